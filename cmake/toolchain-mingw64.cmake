# Cross build for 64-bit Windows with Debian's MinGW-w64.
#
# The -posix variant of the compiler is the one whose C++ library has
# std::thread and std::mutex. Everything is linked statically, so the
# programs need no DLL beyond those that ship with Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTAN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTAN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTAN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTAN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTAN_MINGW_TRIPLET})
# Build-time tools (Python, the art generator) come from the build machine;
# libraries and headers only from the MinGW tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Release builds: -O2 like the Linux builds rather than CMake's -O3, at which
# GCC 12 reports out-of-bounds copies inside the standard library that cannot
# happen (false -Warray-bounds and -Wrestrict), and which -Werror would turn
# into errors. The shipped programs are stripped.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
