# Music in a game: volume and fades, channel mute, position and jumps, sound effects, through
# the real player and both engines.
zr_add_test(game_test SOURCES game_test.cpp LIBS zr_test_support zr_pack_image)
