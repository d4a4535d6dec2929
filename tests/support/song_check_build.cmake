# Run as: cmake -DSOURCE=... -DPRESET=host|stm32f4 -DBINARY=... -DSONG=... -P song_check_build.cmake
# Configures PRESET into BINARY with ZR_SONG=SONG, builds the built-in song and expects the build
# to stop with the check's line.
if(PRESET STREQUAL "stm32f4")
  find_program(cross arm-none-eabi-g++)
  if(NOT cross)
    message("SKIPPED: arm-none-eabi-g++ not found (Debian packages gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi)")
    return()
  endif()
endif()
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} --preset ${PRESET} -B ${BINARY} -DZR_SONG=${SONG}
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target zr_song -j 4
  RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE ${BINARY})
if(built EQUAL 0)
  message(FATAL_ERROR "the build took ${SONG} as its song:\n${out}")
endif()
set(expected "ZR_SONG ${SONG} is no song the firmware can play: no MOD tag")
string(FIND "${out}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the build stopped, but without the line \"${expected}...\":\n${out}")
endif()
message("the build stopped with: ${expected}...")
