zr_add_test(player_control_test SOURCES player_control_test.cpp LIBS zr_engine_doubles)
zr_add_test(player_fill_test SOURCES player_fill_test.cpp LIBS zr_test_support zr_pack_image)
zr_add_test(mixer_block_test SOURCES mixer_block_test.cpp LIBS zr_player)
zr_add_test(sample_end_test SOURCES sample_end_test.cpp LIBS zr_player)
