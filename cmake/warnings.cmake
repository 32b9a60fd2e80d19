# One place for the warning policy. Whether warnings stop the build is the
# presets' choice (CMAKE_COMPILE_WARNING_AS_ERROR), so a user with a newer
# compiler can still build from the plain command line.
#
# kestan_warnings: every target of ours.
# kestan_core_warnings: the portable core also refuses shadowed names and
# silent narrowing, where a wrong width would corrupt a frame or a count.
function(kestan_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  endif()
endfunction()

function(kestan_core_warnings target)
  kestan_warnings(${target})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wshadow -Wconversion -Wsign-conversion)
  endif()
endfunction()

# A core layer: one static library per folder, built with the core's warnings.
# `kestan_layer(NAME SOURCES... DEPENDS layers...)`
function(kestan_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;DEPENDS")
  add_library(kestan_${name} STATIC ${layer_SOURCES})
  target_include_directories(kestan_${name} PUBLIC ${KESTAN_ROOT})
  foreach(dep IN LISTS layer_DEPENDS)
    target_link_libraries(kestan_${name} PUBLIC kestan_${dep})
  endforeach()
  kestan_core_warnings(kestan_${name})
endfunction()
