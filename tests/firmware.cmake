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
