# S3M engine: loader and pattern decoder, sequencer, row and tick commands, mixer, and the real
# modules played through the player.
zr_add_test(s3m_loader_test SOURCES s3m_loader_test.cpp LIBS zr_player)
zr_add_test(s3m_sequencer_test SOURCES s3m_sequencer_test.cpp LIBS zr_player)
zr_add_test(s3m_commands_test SOURCES s3m_commands_test.cpp LIBS zr_player)
zr_add_test(s3m_mixer_test SOURCES s3m_mixer_test.cpp LIBS zr_player)
zr_add_test(s3m_songs_test SOURCES s3m_songs_test.cpp LIBS zr_test_support)
# The edge cases both engines' channel mixers share, over MOD and S3M alike.
zr_add_test(channel_mixer_test SOURCES channel_mixer_test.cpp LIBS zr_test_support)
