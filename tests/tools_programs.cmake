# The host programs run as programs: zr_play on built songs and on the shared modules,
# tracker_fw against zr_play, and zr_play against libopenmpt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZR_TEST_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(ZR_TEST_OPENMPT IMPORTED_TARGET libopenmpt)

add_library(zr_tools_test_support STATIC tools_support.cpp)
target_link_libraries(zr_tools_test_support PUBLIC PkgConfig::ZR_TEST_SNDFILE)
target_compile_definitions(zr_tools_test_support PRIVATE ZR_SHARED_MODULES="${ZR_SHARED_MODULES}")

# tracker_fw runs its interrupt on a thread of its own: its suite also runs under ThreadSanitizer.
set(labels_tools_tracker_fw_test concurrency)
foreach(suite tools_zr_play_test tools_shared_modules_test tools_tracker_fw_test tools_openmpt_envelope_test)
  zr_add_test(${suite} SOURCES ${suite}.cpp LIBS zr_tools_test_support LABELS ${labels_${suite}})
  target_compile_definitions(${suite} PRIVATE
    ZR_PLAY="$<TARGET_FILE:zr_play>" TRACKER_FW="$<TARGET_FILE:tracker_fw>" ZR_SONG_FILE="${ZR_SONG}")
  add_dependencies(${suite} zr_play tracker_fw)
endforeach()
if(ZR_TEST_OPENMPT_FOUND)
  target_link_libraries(tools_openmpt_envelope_test PRIVATE PkgConfig::ZR_TEST_OPENMPT)
  target_compile_definitions(tools_openmpt_envelope_test PRIVATE ZR_HAVE_OPENMPT)
endif()
