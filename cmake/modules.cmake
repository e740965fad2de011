# morwent_module(<name> DIR <folder> [DEPS ...]): a static library of every
# .cpp directly inside <folder>, named morwent_<name>. Each module builds on
# its own, so a module in progress never breaks the others.
function(morwent_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${M_DIR}/*.cpp")
  add_library(morwent_${name} STATIC ${sources})
  target_include_directories(morwent_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(morwent_${name} PUBLIC morwent_flags ${M_DEPS})
  if(NOT sources)
    target_sources(morwent_${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
endfunction()

# morwent_tests(<name> <libs...>): test_<name> from tests/<name>/*.cpp, run by ctest.
function(morwent_tests name)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARGN} morwent_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
