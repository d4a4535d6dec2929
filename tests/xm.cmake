# XM engine: the packer and loader, the row decoder, the sequencer and its commands, envelopes,
# the mixer, and the shared XM files against libopenmpt.
zr_add_test(xm_loader_test SOURCES xm_loader_test.cpp LIBS zr_player zr_pack_image)
zr_add_test(xm_commands_test SOURCES xm_commands_test.cpp LIBS zr_player zr_pack_image)
zr_add_test(xm_songs_test SOURCES xm_songs_test.cpp LIBS zr_player zr_pack_image zr_test_files)
if(ZR_OPENMPT_FOUND)
  target_link_libraries(xm_songs_test PRIVATE PkgConfig::ZR_OPENMPT)
  target_compile_definitions(xm_songs_test PRIVATE ZR_HAVE_OPENMPT)
endif()
zr_add_test(xm_hostile_test SOURCES xm_hostile_test.cpp LIBS zr_player zr_pack_image zr_test_files)
