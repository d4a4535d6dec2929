# The firmware image for the STM32F407VG, built by the stm32f4 preset: tracker_fw.elf, .bin and
# .hex from the player's object modules, the built-in song, the chip layer and the start-up
# code of platform/stm32f4, with a size report. The PWM driver is built beside it and linked
# into nothing. The host build adds nothing here (its tracker_fw is the demo on the simulated
# chip, built in tools/; the checks of this image are tests/firmware_*.cmake).
if(NOT ZR_TARGET_CHIP)
  return()
endif()

# zr_firmware_image(NAME [QUIET] OBJECTS lib...): NAME.elf linked from the object libraries, plus
# NAME.bin (the flash contents from 0x08000000) and NAME.hex, and the size report (not with QUIET).
function(zr_firmware_image name)
  cmake_parse_arguments(ARG "QUIET" "" "OBJECTS" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_OBJECTS} zr_startup)
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${ZR_LINKER_SCRIPT})
  # Our own start-up replaces the C library's (no crt0, no _init/_fini); the map file lists
  # what went into the image.
  target_link_options(${name} PRIVATE
    -T${ZR_LINKER_SCRIPT} -nostartfiles -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map)
  set(report "")
  if(NOT ARG_QUIET)
    target_link_options(${name} PRIVATE -Wl,--print-memory-usage)
    set(report COMMAND ${CMAKE_COMMAND} -DSIZE=${CMAKE_SIZE} -DIMAGE=$<TARGET_FILE:${name}>
               -P ${CMAKE_SOURCE_DIR}/platform/stm32f4/size_report.cmake)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.hex
    ${report}
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.hex
               ${CMAKE_CURRENT_BINARY_DIR}/${name}.map
    VERBATIM)
endfunction()

zr_firmware_image(tracker_fw OBJECTS
  stm32_zr_modul_mod stm32_zr_modul_s3m ${ZR_XM_OBJECTS} stm32_zr_modplayer stm32_zr_dac main zr_chip zr_song)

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
include(${CMAKE_SOURCE_DIR}/bench/m4/bench.cmake)
