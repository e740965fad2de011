# Compiles the chosen profile into the program: nothing is read at run time.
# "@PEER_DIR@" in a value stands for the folder where the local peer kit
# keeps its files (its test CA among them).
set(MORWENT_PEER_DIR "${CMAKE_BINARY_DIR}/peer-kit")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MORWENT_PROFILE}")
file(STRINGS "${MORWENT_PROFILE}" profile_lines ENCODING UTF-8)
set(profile_known title access_key music_id config_line1 config_line2 aria2_port rpc_secret
    parse_service_host tianyi_host second_parser_host uc_drive_host music_base_url ca_file)
set(profile_body "")
foreach(line IN LISTS profile_lines)
  if(line MATCHES "^[ \t]*(#.*)?$")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([a-z0-9_]+)[ \t]*=[ \t]*(.*[^ \t]|)[ \t]*$")
    message(FATAL_ERROR "${MORWENT_PROFILE}: not a 'key = value' line: ${line}")
  endif()
  set(key "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  if(NOT key IN_LIST profile_known)
    message(FATAL_ERROR "${MORWENT_PROFILE}: unknown key '${key}'")
  endif()
  string(REPLACE "@PEER_DIR@" "${MORWENT_PEER_DIR}" value "${value}")
  string(APPEND profile_body "  s.${key} = R\"morwent(${value})morwent\";\n")
  set(profile_seen_${key} TRUE)
endforeach()
foreach(key IN LISTS profile_known)
  if(NOT profile_seen_${key})
    message(FATAL_ERROR "${MORWENT_PROFILE}: missing key '${key}'")
  endif()
endforeach()
set(MORWENT_PROFILE_SOURCE "${CMAKE_BINARY_DIR}/generated/builtin_settings.cpp")
file(CONFIGURE OUTPUT "${MORWENT_PROFILE_SOURCE}" CONTENT
"// Generated from ${MORWENT_PROFILE}; edit the profile, not this file.
#include \"state/settings.h\"

namespace morwent {

Settings builtin_settings() {
  Settings s;
${profile_body}  return s;
}

}  // namespace morwent
")
