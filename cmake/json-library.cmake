# kestan_json: nlohmann-json (Debian's nlohmann-json3-dev), header-only.
#
# A cross build cannot take the build machine's /usr/include whole (its C
# library lives there), so it is given a folder of its own that holds only
# nlohmann-json's headers, through a link.
set(kestan_json_headers /usr/include/nlohmann)
add_library(kestan_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS ${kestan_json_headers}/json.hpp)
    message(FATAL_ERROR "nlohmann-json is not installed (${kestan_json_headers}/json.hpp): run scripts/setup")
  endif()
  set(kestan_json_dir ${CMAKE_BINARY_DIR}/third-party/nlohmann-json)
  file(MAKE_DIRECTORY ${kestan_json_dir})
  file(CREATE_LINK ${kestan_json_headers} ${kestan_json_dir}/nlohmann SYMBOLIC)
  target_include_directories(kestan_json SYSTEM INTERFACE ${kestan_json_dir})
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  target_link_libraries(kestan_json INTERFACE nlohmann_json::nlohmann_json)
endif()
