# The host programs' live output when SDL cannot be loaded: the audio layer built to look for a
# library that is not there.
zr_add_host_audio(zr_host_audio_without_sdl ZR_SDL_LIBRARY="libzr-no-such-sdl.so.0")
zr_add_test(host_audio_test SOURCES host_audio_test.cpp LIBS zr_host_audio_without_sdl)
