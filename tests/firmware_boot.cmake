# The firmware image booted on QEMU's netduinoplus2 and read back with gdb-multiarch, against the
# host build's frames.
set(ZR_FIRMWARE_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/stm32f4" CACHE PATH
    "Build folder of the stm32f4 preset whose tracker_fw.elf the firmware checks test")
zr_add_test(firmware_boot_test SOURCES firmware/boot_test.cpp firmware/elf_image.cpp LIBS zr_player)
target_compile_definitions(firmware_boot_test PRIVATE ZR_FIRMWARE_BUILD_DIR="${ZR_FIRMWARE_BUILD_DIR}")
target_include_directories(firmware_boot_test PRIVATE ${CMAKE_SOURCE_DIR}/examples/game_loop)
