# Carries the bytes of the system's aria2c and 7zz in morwent_tools: a
# generated assembly file pulls them in with .incbin, and its object is
# rebuilt whenever one of the two programs changes.
enable_language(ASM)
set(MORWENT_ARIA2C "/usr/bin/aria2c" CACHE FILEPATH "aria2c carried inside the program")
set(MORWENT_7ZZ "/usr/bin/7zz" CACHE FILEPATH "7zz carried inside the program")
foreach(tool IN ITEMS "${MORWENT_ARIA2C}" "${MORWENT_7ZZ}")
  if(NOT EXISTS "${tool}")
    message(FATAL_ERROR "${tool} is missing; scripts/setup installs it")
  endif()
endforeach()
set(MORWENT_TOOL_DATA "${CMAKE_BINARY_DIR}/generated/tool_files_data.S")
configure_file("${CMAKE_SOURCE_DIR}/src/tools/tool_files_data.S.in" "${MORWENT_TOOL_DATA}" @ONLY)
set_source_files_properties("${MORWENT_TOOL_DATA}" PROPERTIES OBJECT_DEPENDS "${MORWENT_ARIA2C};${MORWENT_7ZZ}")
target_sources(morwent_tools PRIVATE "${MORWENT_TOOL_DATA}")
