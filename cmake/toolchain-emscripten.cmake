# The web build: Debian's Emscripten, found through the emcc on the PATH.
#
# Emscripten's JS optimizer needs the acorn module that Debian installs under
# /usr/share/nodejs, which Node does not search by default. Every compile and
# link goes through `env NODE_PATH=...` so that a plain `cmake --build` works
# without the variable in the caller's environment.

find_program(KESTAN_EMCC emcc REQUIRED)
file(REAL_PATH ${KESTAN_EMCC} kestan_emcc_real)
get_filename_component(kestan_emscripten_root ${kestan_emcc_real} DIRECTORY)
set(kestan_emscripten_platform ${kestan_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)
if(NOT EXISTS ${kestan_emscripten_platform})
  message(FATAL_ERROR "toolchain-emscripten: no ${kestan_emscripten_platform} beside ${kestan_emcc_real}")
endif()
include(${kestan_emscripten_platform})

set(KESTAN_NODE_MODULES /usr/share/nodejs CACHE PATH "Where the Node modules that Emscripten's tools need live (acorn)")
set(CMAKE_C_COMPILER_LAUNCHER env NODE_PATH=${KESTAN_NODE_MODULES})
set(CMAKE_CXX_COMPILER_LAUNCHER env NODE_PATH=${KESTAN_NODE_MODULES})
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=${KESTAN_NODE_MODULES})
