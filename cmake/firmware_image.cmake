# zr_firmware_image(NAME [QUIET] OBJECTS lib...): NAME.elf linked from the libraries (object
# libraries, such as the application's main and its song, and the player's libraries) with the
# chip's start-up and linker script, plus NAME.bin (the flash contents from 0x08000000) and
# NAME.hex, and the size report (not with QUIET). For programs for the chip, installed with the
# package.
include_guard(GLOBAL)
function(zr_firmware_image name)
  cmake_parse_arguments(ARG "QUIET" "" "OBJECTS" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_OBJECTS} zr::startup)
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${ZR_LINKER_SCRIPT})
  # Our own start-up replaces the C library's (no crt0, no _init/_fini); the map file lists
  # what went into the image.
  target_link_options(${name} PRIVATE
    -T${ZR_LINKER_SCRIPT} -nostartfiles -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map)
  set(report "")
  if(NOT ARG_QUIET)
    target_link_options(${name} PRIVATE -Wl,--print-memory-usage)
    set(report COMMAND ${CMAKE_COMMAND} -DSIZE=${CMAKE_SIZE} -DIMAGE=$<TARGET_FILE:${name}>
               -P ${ZR_SIZE_REPORT})
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.hex
    ${report}
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.hex
               ${CMAKE_CURRENT_BINARY_DIR}/${name}.map
    VERBATIM)
endfunction()
