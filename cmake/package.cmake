# `cmake --install` writes the library as a CMake package: find_package(zr) in a project of its
# own gives the same zr:: targets as add_subdirectory or FetchContent of this folder. A package is
# for one chip: install the host build and the stm32f4 build (its toolchain file) to prefixes of
# their own, and point CMAKE_PREFIX_PATH at the one the project builds for.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(zr_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zr)

set(zr_exported zr_config zr_chip zr_mix zr_engine_headers zr_engines zr_dac zr_pwm_tim2 zr_player)
if(ZR_TARGET_CHIP)
  list(APPEND zr_exported zr_startup)
else()
  list(APPEND zr_exported zr_host_audio zr_host_program zr_host_startup)
endif()
foreach(target ${zr_exported})
  string(REGEX REPLACE "^zr_" "" export_name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
endforeach()
install(TARGETS ${zr_exported} EXPORT zrTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/zr-objects)
install(EXPORT zrTargets NAMESPACE zr:: DESTINATION ${zr_package_dir})

# The headers, each layer's in a folder of its own as in the source tree.
install(DIRECTORY zr_lib/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zr FILES_MATCHING PATTERN "*.h")
install(DIRECTORY platform/include/ ${ZR_PLATFORM_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zr/platform
  FILES_MATCHING PATTERN "*.h")

# The helpers for programs (zr_add_song; zr_firmware_image on the chip), the built-in song's
# module, and for the chip its linker script and size report.
set(zr_package_files cmake/zr_targets.cmake cmake/embed_song.cmake
    zr_lib/modplayer_lolevel/songs/monsterz--music.s3m)
if(ZR_TARGET_CHIP)
  list(APPEND zr_package_files cmake/firmware_image.cmake ${ZR_LINKER_SCRIPT} ${ZR_SIZE_REPORT})
endif()
install(FILES ${zr_package_files} DESTINATION ${zr_package_dir})

set(ZR_PACKAGE_FOR_CHIP ${ZR_TARGET_CHIP})
configure_package_config_file(cmake/zrConfig.cmake.in ${PROJECT_BINARY_DIR}/zrConfig.cmake
  INSTALL_DESTINATION ${zr_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zrConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zrConfig.cmake ${PROJECT_BINARY_DIR}/zrConfigVersion.cmake
  DESTINATION ${zr_package_dir})
