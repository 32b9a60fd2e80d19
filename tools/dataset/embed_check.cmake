# End-to-end check of the embedding step, run by ctest:
#   cmake -DGEN=... -DEMBED=... -DWORK=... -P embed_check.cmake
# A sound demo set embeds; the same set with bytes after one image's End
# record fails with a message that names the file, the record and the byte
# offset, and writes nothing.
foreach(var GEN EMBED WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_check: ${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${GEN} ${WORK}/set RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "embed_check: the generator failed (${status})")
endif()

execute_process(COMMAND ${EMBED} ${WORK}/set ${WORK}/sound.cpp RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/sound.cpp)
  message(FATAL_ERROR "embed_check: the demo set was not embedded (${status}):\n${errors}")
endif()

# Slot 0's image has 203 WRITE records: End is record 208 and the image ends at byte 35622.
file(APPEND ${WORK}/set/KX40_EN.img "junk")
execute_process(COMMAND ${EMBED} ${WORK}/set ${WORK}/broken.cpp RESULT_VARIABLE status ERROR_VARIABLE errors)
set(expected "set/KX40_EN.img: record 208, byte 35622: 4 bytes after the End record")
if(status EQUAL 0 OR EXISTS ${WORK}/broken.cpp)
  message(FATAL_ERROR "embed_check: a broken set was embedded")
endif()
string(FIND "${errors}" "${expected}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "embed_check: expected '${expected}' in:\n${errors}")
endif()
message(STATUS "embed_check: the broken set was refused with:\n${errors}")
file(REMOVE_RECURSE ${WORK})
