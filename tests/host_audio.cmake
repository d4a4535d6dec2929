# The host programs' sound output where libsndfile and SDL cannot be loaded: the audio layer built
# to look for libraries that are not there. The suite itself links libsndfile, to hold the WAV
# files written without it against libsndfile's own.
zr_add_host_audio(zr_host_audio_without_libraries ZR_SNDFILE_LIBRARY="libzr-no-such-sndfile.so.1"
  ZR_SDL_LIBRARY="libzr-no-such-sdl.so.0")
zr_add_test(host_audio_test SOURCES host_audio_test.cpp LIBS zr_host_audio_without_libraries zr_tools_test_support)
