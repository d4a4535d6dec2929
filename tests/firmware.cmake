# Checks of the cross-built firmware images: their contents, and a boot on QEMU's netduinoplus2
# read back with gdb-multiarch against the host build's frames. They read the stm32f4 build, so
# the fixture FirmwareBuild brings that build up to date before any of them runs: an image left
# from older sources is rebuilt, never tested. Without the cross compiler and without an image
# the fixture skips and the checks skip, naming the Debian packages.
set(ZR_FIRMWARE_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/stm32f4" CACHE PATH
    "Build folder of the stm32f4 preset whose tracker_fw.elf the firmware checks test")
add_test(NAME FirmwareBuild
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DFIRMWARE=${ZR_FIRMWARE_BUILD_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/support/firmware_build.cmake)
set_tests_properties(FirmwareBuild PROPERTIES
  FIXTURES_SETUP firmware_build SKIP_REGULAR_EXPRESSION "^SKIPPED:" LABELS build TIMEOUT 900)

zr_add_test(firmware_image_test SOURCES firmware/image_test.cpp firmware/elf_image.cpp
  LIBS zr_player FIXTURES firmware_build)
zr_add_test(firmware_boot_test SOURCES firmware/boot_test.cpp firmware/elf_image.cpp
  LIBS zr_player FIXTURES firmware_build)
foreach(suite firmware_image_test firmware_boot_test)
  target_compile_definitions(${suite} PRIVATE ZR_FIRMWARE_BUILD_DIR="${ZR_FIRMWARE_BUILD_DIR}")
endforeach()
target_include_directories(firmware_boot_test PRIVATE ${PROJECT_SOURCE_DIR}/examples/game_loop
                                                      ${PROJECT_SOURCE_DIR}/examples/music_game)
target_compile_definitions(firmware_boot_test PRIVATE ZR_OWN_PROJECT_DIR="${ZR_FIRMWARE_BUILD_DIR}/own-project")

# The chip against zr_play over ten seconds of shared XM songs: cross builds of fill_loop with
# this build's options, one folder per set of options (shared by the host builds that have them),
# reconfigured for each song.
set(chip_frames_name "ch${ZR_MAX_CHANNELS}-fx${ZR_EFFECT_VOICES}")
if(ZR_EXACT)
  string(APPEND chip_frames_name "-exact")
endif()
zr_add_test(chip_frames_test SOURCES firmware/chip_frames_test.cpp firmware/elf_image.cpp
  LIBS zr_player zr_tools_test_support)
target_compile_definitions(chip_frames_test PRIVATE
  ZR_PLAY="$<TARGET_FILE:zr_play>" ZR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZR_FIRMWARE_BUILD_DIR="${ZR_FIRMWARE_BUILD_DIR}"
  ZR_CHIP_FRAMES_DIR="${PROJECT_SOURCE_DIR}/build/chip-frames/${chip_frames_name}"
  ZR_CHIP_FRAMES_OPTIONS="-DZR_MAX_CHANNELS=${ZR_MAX_CHANNELS} -DZR_EFFECT_VOICES=${ZR_EFFECT_VOICES} -DZR_EXACT=$<BOOL:${ZR_EXACT}>")
add_dependencies(chip_frames_test zr_play)
