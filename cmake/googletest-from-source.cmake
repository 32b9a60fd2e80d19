# Answers find_package(GTest) in a cross build with GoogleTest compiled from
# the sources that Debian's libgtest-dev ships in /usr/src/googletest: the
# package's ready-made libraries are for the build machine only.
#
# The windows preset loads this file through CMAKE_PROJECT_TOP_LEVEL_INCLUDES,
# so the project's own CMake files stay the same for every platform.
set(KESTAN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")

macro(kestan_provide_googletest method package)
  if("${package}" STREQUAL "GTest")
    if(NOT TARGET GTest::gtest)
      # GoogleTest keeps its own threads on Windows; it must not mix in the
      # POSIX threads that the MinGW compiler also offers.
      set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      add_subdirectory(${KESTAN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
      # Not our code: its warnings are its maintainers' to judge, so the
      # presets' warnings-as-errors stops at it.
      set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
      # GoogleTest names its targets GTest::... itself, as its package would.
      foreach(lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${lib})
          add_library(GTest::${lib} ALIAS ${lib})
        endif()
      endforeach()
    endif()
    set(GTest_FOUND TRUE)
  else()
    find_package(${package} ${ARGN} BYPASS_PROVIDER)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER kestan_provide_googletest SUPPORTED_METHODS FIND_PACKAGE)
