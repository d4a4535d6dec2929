# Sound audit: every shared module against libopenmpt, with libopenmpt's tempo and pitch set to
# what our integer rules make of the song.
zr_add_test(audit_openmpt_matched_test SOURCES audit_openmpt_matched_test.cpp LIBS zr_tools_test_support)
target_compile_definitions(audit_openmpt_matched_test PRIVATE ZR_PLAY="$<TARGET_FILE:zr_play>")
add_dependencies(audit_openmpt_matched_test zr_play)
if(ZR_OPENMPT_FOUND)
  target_link_libraries(audit_openmpt_matched_test PRIVATE PkgConfig::ZR_OPENMPT)
  target_compile_definitions(audit_openmpt_matched_test PRIVATE ZR_HAVE_OPENMPT)
endif()
