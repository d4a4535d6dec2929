# The host programs run as programs: zr_play on built songs and on the shared modules,
# tracker_fw against zr_play, and zr_play against libopenmpt.
# tracker_fw runs its interrupt on a thread of its own: its suite also runs under ThreadSanitizer.
set(labels_tools_tracker_fw_test concurrency)
# The command-line suite builds S3M fixtures with the engine tests' builder.
set(libs_tools_cli_test zr_player)
foreach(suite tools_zr_play_test tools_zr_play_game_test tools_cli_test tools_shared_modules_test tools_tracker_fw_test tools_openmpt_envelope_test)
  zr_add_test(${suite} SOURCES ${suite}.cpp LIBS zr_tools_test_support ${libs_${suite}} LABELS ${labels_${suite}})
  target_compile_definitions(${suite} PRIVATE
    ZR_PLAY="$<TARGET_FILE:zr_play>" TRACKER_FW="$<TARGET_FILE:tracker_fw>" ZR_PACK="$<TARGET_FILE:zr_pack>"
    ZR_SONG_FILE="${ZR_SONG}" ZR_VERSION="${PROJECT_VERSION}")
  # The player's headers and build options (ZR_CONFIG_MAX_CHANNELS), for the modules built here.
  target_link_libraries(${suite} PRIVATE zr_player)
  add_dependencies(${suite} zr_play tracker_fw zr_pack)
endforeach()
if(ZR_OPENMPT_FOUND)
  target_link_libraries(tools_openmpt_envelope_test PRIVATE PkgConfig::ZR_OPENMPT)
  target_compile_definitions(tools_openmpt_envelope_test PRIVATE ZR_HAVE_OPENMPT)
endif()

# The demo firmware with a built-in "song" that neither engine accepts: its main loop then makes
# no frames at all, and the host start-up must still deliver the seconds asked for (the outputs
# held at the level the DAC set-up left).
set(refused_song ${CMAKE_CURRENT_BINARY_DIR}/refused_song.bin)
string(REPEAT "z" 2048 refused_bytes)
file(WRITE ${refused_song} "${refused_bytes}")
set(refused_source ${CMAKE_CURRENT_BINARY_DIR}/refused_song.cpp)
add_custom_command(OUTPUT ${refused_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${refused_song} -DOUTPUT=${refused_source} -P ${PROJECT_SOURCE_DIR}/cmake/embed_song.cmake
  DEPENDS ${refused_song} ${PROJECT_SOURCE_DIR}/cmake/embed_song.cmake)
add_library(refused_song OBJECT ${refused_source})
target_link_libraries(refused_song PUBLIC zr_mix)
add_executable(tracker_fw_refused_song)
target_link_libraries(tracker_fw_refused_song PRIVATE main refused_song zr_host_startup)
target_compile_definitions(tools_tracker_fw_test PRIVATE TRACKER_FW_REFUSED_SONG="$<TARGET_FILE:tracker_fw_refused_song>")
add_dependencies(tools_tracker_fw_test tracker_fw_refused_song)

# The example game loop (examples/game_loop) against the demo firmware.
zr_add_test(examples_test SOURCES examples_test.cpp LIBS zr_tools_test_support zr_player)
target_include_directories(examples_test PRIVATE ${PROJECT_SOURCE_DIR}/examples/game_loop)
target_compile_definitions(examples_test PRIVATE GAME_LOOP="$<TARGET_FILE:game_loop>" FILL_LOOP="$<TARGET_FILE:fill_loop>"
  TRACKER_FW="$<TARGET_FILE:tracker_fw>")
add_dependencies(examples_test game_loop fill_loop tracker_fw)

# The player started afresh within one process, against zr_play in processes of their own.
zr_add_test(player_reset_test SOURCES player_reset_test.cpp LIBS zr_tools_test_support zr_render)
target_compile_definitions(player_reset_test PRIVATE ZR_PLAY="$<TARGET_FILE:zr_play>")
add_dependencies(player_reset_test zr_play)

# The renderer under the player's tempo and pitch scales.
zr_add_test(render_scales_test SOURCES render_scales_test.cpp LIBS zr_tools_test_support zr_render)
