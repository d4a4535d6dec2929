# The MOD engine: loader, sequencer, row and tick commands, mixer; small images built in the
# tests, plus the real modules beside the project and libopenmpt as a black-box reference.

# Helpers shared by the engine suites (the S3M suites reuse them).
if(NOT TARGET zr_test_support)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(OPENMPT IMPORTED_TARGET libopenmpt)
  endif()
  add_library(zr_test_support STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/support/openmpt_trace.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/player_harness.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/song_walk.cpp)
  target_include_directories(zr_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(zr_test_support PUBLIC zr_player GTest::gtest)
  if(OPENMPT_FOUND)
    target_compile_definitions(zr_test_support PRIVATE ZR_HAVE_OPENMPT=1)
    target_link_libraries(zr_test_support PRIVATE PkgConfig::OPENMPT)
  else()
    message(STATUS "libopenmpt not found: the comparisons with it will be skipped")
  endif()
endif()

foreach(suite mod_loader_test mod_sequencer_test mod_commands_test mod_mixer_test mod_random_test
    mod_modules_test mod_truncation_test)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${suite}.cpp)
    zr_add_test(${suite} SOURCES ${suite}.cpp LIBS zr_test_support)
  endif()
endforeach()
