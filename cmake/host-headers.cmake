# Header-only libraries from Debian (Boost.Beast and Asio, nlohmann-json) for
# a target. The native build finds them where Debian puts them. The MinGW
# build must not search /usr/include, whose C library headers are the build
# machine's, not Windows': it sees only the library's own folder, through a
# link of its own in the build tree.
#
#   kestan_host_headers(TARGET FOLDER HEADER)   e.g. (kestan_x boost boost/version.hpp)
function(kestan_host_headers target folder header)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  find_path(KESTAN_HOST_HEADERS_${folder} ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KESTAN_HOST_HEADERS_${folder})
    message(FATAL_ERROR "${header} not found in /usr/include (scripts/setup installs it)")
  endif()
  set(alone ${CMAKE_BINARY_DIR}/host-headers/${folder})
  file(MAKE_DIRECTORY ${alone})
  if(NOT EXISTS ${alone}/${folder})
    file(CREATE_LINK ${KESTAN_HOST_HEADERS_${folder}}/${folder} ${alone}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} SYSTEM PUBLIC ${alone})
endfunction()
