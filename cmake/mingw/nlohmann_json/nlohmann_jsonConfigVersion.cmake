# Version of the host's JSON library, read from its header.
file(STRINGS "/usr/include/nlohmann/json.hpp" _tavrel_json_ver
     REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
if(NOT _tavrel_json_ver)
  file(STRINGS "/usr/include/nlohmann/detail/abi_macros.hpp" _tavrel_json_ver
       REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
endif()
set(_tavrel_json_parts "")
foreach(_part MAJOR MINOR PATCH)
  string(REGEX MATCH "VERSION_${_part} ([0-9]+)" _m "${_tavrel_json_ver}")
  list(APPEND _tavrel_json_parts "${CMAKE_MATCH_1}")
endforeach()
list(JOIN _tavrel_json_parts "." PACKAGE_VERSION)

if(PACKAGE_FIND_VERSION AND PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
