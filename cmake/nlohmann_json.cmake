# nlohmann-json, header-only: from its package's CMake files; in a cross build, whose target root
# holds no copy, from the build machine's headers alone (never the rest of its /usr/include).
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 REQUIRED)
  return()
endif()
find_path(KELVRA_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(kelvra_nlohmann_dir ${CMAKE_BINARY_DIR}/nlohmann-json-include)
file(MAKE_DIRECTORY ${kelvra_nlohmann_dir})
file(CREATE_LINK ${KELVRA_NLOHMANN_JSON_INCLUDE}/nlohmann ${kelvra_nlohmann_dir}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${kelvra_nlohmann_dir})
