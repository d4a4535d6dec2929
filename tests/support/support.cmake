# The test-support libraries the suites link (and the fuzz and bench programs, for reading files).

# Reading files and naming cases after them (header only).
add_library(zr_test_files INTERFACE)
target_include_directories(zr_test_files INTERFACE ${CMAKE_CURRENT_LIST_DIR}/..)

# Playing images through the player, walking a song's rows, libopenmpt's row trace.
add_library(zr_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/openmpt_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_harness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/song_walk.cpp)
target_link_libraries(zr_test_support PUBLIC zr_player zr_test_files GTest::gtest)
if(ZR_OPENMPT_FOUND)
  target_compile_definitions(zr_test_support PRIVATE ZR_HAVE_OPENMPT=1)
  target_link_libraries(zr_test_support PRIVATE PkgConfig::ZR_OPENMPT)
else()
  message(STATUS "libopenmpt not found: the comparisons with it will be skipped")
endif()

# The player control built without the engines (their headers only), for the doubles below.
add_library(zr_player_core STATIC ${ZR_PLAYER_SOURCES})
target_include_directories(zr_player_core PUBLIC ${PROJECT_SOURCE_DIR}/zr_lib)
target_link_libraries(zr_player_core PUBLIC zr_engine_headers zr_dac)

# Doubles of both engines for the player control linked without them. An object library, so
# that its entry points are linked in before the player control's archive looks for them.
add_library(zr_engine_doubles OBJECT ${CMAKE_CURRENT_LIST_DIR}/engine_doubles.cpp)
target_include_directories(zr_engine_doubles PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(zr_engine_doubles PUBLIC zr_player_core)

# Running the host programs, reading their WAV files, loudness envelopes.
add_library(zr_tools_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/../tools_support.cpp)
target_link_libraries(zr_tools_test_support PUBLIC zr_test_files zr_player PkgConfig::SNDFILE util)  # util: openpty
target_compile_definitions(zr_tools_test_support PRIVATE ZR_SHARED_MODULES="${ZR_SHARED_MODULES}")
