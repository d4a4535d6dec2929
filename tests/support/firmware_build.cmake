# Run as: cmake -DSOURCE=... -DFIRMWARE=... -P firmware_build.cmake
# Brings the stm32f4 build in FIRMWARE up to date (configuring it first when FIRMWARE is the
# preset's own folder and has not been configured), so that the firmware checks read images of
# the sources as they are. It fails when the build fails, and when an image is there that cannot
# be rebuilt: either would leave the checks testing something other than the sources.
set(toolchain "gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi")
find_program(cross arm-none-eabi-g++)
if(NOT cross)
  if(EXISTS ${FIRMWARE}/tracker_fw.elf)
    message(FATAL_ERROR "${FIRMWARE}/tracker_fw.elf cannot be rebuilt: arm-none-eabi-g++ not found. "
                        "Install the Debian packages ${toolchain}, or remove ${FIRMWARE}.")
  endif()
  message("SKIPPED: arm-none-eabi-g++ not found, so no firmware image is built and the firmware checks skip "
          "(Debian packages ${toolchain})")
  return()
endif()

if(NOT EXISTS ${FIRMWARE}/CMakeCache.txt)
  get_filename_component(preset_dir ${SOURCE}/build/stm32f4 ABSOLUTE)
  get_filename_component(firmware_dir ${FIRMWARE} ABSOLUTE)
  if(NOT firmware_dir STREQUAL preset_dir)
    message(FATAL_ERROR "${FIRMWARE} is no configured build: configure it with "
                        "cmake --preset stm32f4 -B ${FIRMWARE}, or leave ZR_FIRMWARE_BUILD_DIR at ${preset_dir}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --preset stm32f4 WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring the stm32f4 preset failed")
  endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${FIRMWARE} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the firmware in ${FIRMWARE} failed")
endif()
message("the firmware build in ${FIRMWARE} is up to date")
