# The firmware image for the STM32F407VG, built by the stm32f4 preset: tracker_fw.elf, .bin and
# .hex from the player's object modules, the built-in song, the chip layer and the start-up
# code of platform/stm32f4, with a size report. The PWM driver is built beside it and linked
# into nothing. The host build adds nothing here (its tracker_fw is the demo on the simulated
# chip, built in tools/; the checks of this image are tests/firmware_*.cmake).
if(NOT ZR_TARGET_CHIP)
  return()
endif()

zr_firmware_image(tracker_fw OBJECTS main zr_song zr_player)

# Writing the image to a board (neither tool is needed for the build):
#   cmake --build --preset stm32f4 --target flash          (Debian: stlink-tools)
#   cmake --build --preset stm32f4 --target flash-openocd  (Debian: openocd)
add_custom_target(flash
  COMMAND sh -c "command -v st-flash >/dev/null || { echo 'flash needs st-flash (Debian: stlink-tools)'; exit 1; }"
  COMMAND st-flash --reset write ${CMAKE_CURRENT_BINARY_DIR}/tracker_fw.bin 0x08000000
  DEPENDS tracker_fw USES_TERMINAL VERBATIM)
add_custom_target(flash-openocd
  COMMAND sh -c "command -v openocd >/dev/null || { echo 'flash-openocd needs openocd (Debian: openocd)'; exit 1; }"
  COMMAND openocd -f interface/stlink.cfg -f target/stm32f4x.cfg
          -c "program ${CMAKE_CURRENT_BINARY_DIR}/tracker_fw.elf verify reset exit"
  DEPENDS tracker_fw USES_TERMINAL VERBATIM)

# The Cortex-M4 bench images (bench/m4/run.sh builds and runs them; not part of the default build).
include(${PROJECT_SOURCE_DIR}/bench/m4/bench.cmake)
