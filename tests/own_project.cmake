# examples/own_project, a project of its own, built through add_subdirectory and through the
# installed package, for the host and the chip (after the firmware build, whose package it
# installs); then its host programs run and its chip images boot under QEMU (firmware_boot_test).
set(ZR_OWN_PROJECT_DIR ${PROJECT_BINARY_DIR}/own-project)
add_test(NAME OwnProjectBuild
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DHOST_BUILD=${PROJECT_BINARY_DIR}
          -DFIRMWARE=${ZR_FIRMWARE_BUILD_DIR} -DWORK=${ZR_OWN_PROJECT_DIR} -DZR_PACK=$<TARGET_FILE:zr_pack>
          -DXM_SONG=${ZR_SHARED_MODULES}/vodovod--flow.xm
          "-DHOST_ARGS=-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}|-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}|-DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}|-DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}|-DZR_MAX_CHANNELS=${ZR_MAX_CHANNELS}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/support/own_project_build.cmake)
# It installs the firmware build's package, so it comes after FirmwareBuild; and the firmware
# checks boot its chip images, so it is one of the set-ups of their fixture too.
set_tests_properties(OwnProjectBuild PROPERTIES FIXTURES_SETUP "own_project;firmware_build" DEPENDS FirmwareBuild
  LABELS build TIMEOUT 900)
zr_add_test(own_project_test SOURCES own_project_test.cpp LIBS zr_tools_test_support FIXTURES own_project)
target_compile_definitions(own_project_test PRIVATE ZR_OWN_PROJECT_DIR="${ZR_OWN_PROJECT_DIR}"
  TRACKER_FW="$<TARGET_FILE:tracker_fw>" ZR_PLAY="$<TARGET_FILE:zr_play>" XM_SONG="${ZR_SHARED_MODULES}/vodovod--flow.xm")
add_dependencies(own_project_test tracker_fw zr_play)
