# kestan_manual(PROGRAM REFERENCE): the manual page PROGRAM(1) and the bash
# completion, generated from the program's reference by
# front/cli/manual/generate.py, installed for the Debian package. The
# reference is the one source of what the program offers: --help is built
# from it too.
function(kestan_manual program reference)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(generator ${KESTAN_ROOT}/front/cli/manual/generate.py)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
  set(completion ${CMAKE_CURRENT_BINARY_DIR}/${program}.bash-completion)
  add_custom_command(
    OUTPUT ${page} ${page}.gz ${completion}
    COMMAND Python3::Interpreter ${generator} ${reference} --version ${PROJECT_VERSION} --man ${page}
            --completion ${completion}
    # -n: no name or time stamp in the archive, so the package is reproducible.
    COMMAND gzip -9nkf ${page}
    DEPENDS ${reference} ${generator}
    COMMENT "Generating the manual page and the bash completion of ${program}"
    VERBATIM)
  add_custom_target(${program}_manual ALL DEPENDS ${page}.gz ${completion})
  install(FILES ${page}.gz DESTINATION share/man/man1 COMPONENT programs)
  install(FILES ${completion} DESTINATION share/bash-completion/completions RENAME ${program} COMPONENT programs)
endfunction()
