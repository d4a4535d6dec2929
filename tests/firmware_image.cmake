# Checks of the cross-built firmware image. They read the stm32f4 build (the README's test
# command builds it first) and skip, naming the Debian packages, when it is absent.
set(ZR_FIRMWARE_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/stm32f4" CACHE PATH
    "Build folder of the stm32f4 preset whose tracker_fw.elf the firmware checks test")
zr_add_test(firmware_image_test SOURCES firmware/image_test.cpp firmware/elf_image.cpp LIBS zr_firmware_options)
target_compile_definitions(firmware_image_test PRIVATE ZR_FIRMWARE_BUILD_DIR="${ZR_FIRMWARE_BUILD_DIR}")
