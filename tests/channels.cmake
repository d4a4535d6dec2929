# The channel count of the build (ZR_MAX_CHANNELS): what a module with more channels than the
# default plays, in the default build and in the host-ch32 build.
zr_add_test(channel_count_test SOURCES channel_count_test.cpp LIBS zr_test_support)
