# The host's header-only JSON library for a cross-build. Only the library's
# own folder is put on the include path: a generated folder that holds a link
# to it, so that no other host header can be picked up by the target compiler.
set(_tavrel_json_src "/usr/include/nlohmann")
if(NOT EXISTS "${_tavrel_json_src}/json.hpp")
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "${_tavrel_json_src}/json.hpp is missing (apt-get install nlohmann-json3-dev)")
  return()
endif()

set(_tavrel_json_inc "${CMAKE_BINARY_DIR}/host-headers")
if(NOT EXISTS "${_tavrel_json_inc}/nlohmann/json.hpp")
  file(MAKE_DIRECTORY "${_tavrel_json_inc}")
  file(CREATE_LINK "${_tavrel_json_src}" "${_tavrel_json_inc}/nlohmann" SYMBOLIC COPY_ON_ERROR)
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_tavrel_json_inc}")
endif()
set(nlohmann_json_FOUND TRUE)
