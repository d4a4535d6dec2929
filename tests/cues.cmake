# The commands that carry cues sound nowhere: the song with them and without them, played by
# libopenmpt and libxmp as black boxes.
zr_add_test(cue_reference_test SOURCES cue_reference_test.cpp LIBS zr_test_support)
if(ZR_OPENMPT_FOUND)
  target_link_libraries(cue_reference_test PRIVATE PkgConfig::ZR_OPENMPT)
  target_compile_definitions(cue_reference_test PRIVATE ZR_HAVE_OPENMPT)
endif()
pkg_check_modules(ZR_TEST_XMP IMPORTED_TARGET libxmp)
if(ZR_TEST_XMP_FOUND)
  target_link_libraries(cue_reference_test PRIVATE PkgConfig::ZR_TEST_XMP)
  target_compile_definitions(cue_reference_test PRIVATE ZR_HAVE_XMP)
endif()
