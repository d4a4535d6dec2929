# Music in a game: volume and fades, channel mute, position and jumps, the song's events, jingles,
# tempo and pitch scales and sound effects, through the real player and its three engines.
zr_add_test(game_test SOURCES game_test.cpp LIBS zr_test_support zr_pack_image)
