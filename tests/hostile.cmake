# Hostile modules: damaged real modules, the fuzzers' regression fixtures and the bound on the
# work of one ZR_Modplayer_PlayDo call. hostile_play.h is shared with the fuzz targets (fuzz/).
zr_add_test(hostile_sweep_test SOURCES hostile_sweep_test.cpp LIBS zr_player zr_pack_image zr_test_files)
zr_add_test(hostile_regression_test SOURCES hostile_regression_test.cpp LIBS zr_player zr_test_files)
# Damaged images: every truncation of two shared modules of each engine, random MOD images, the
# shared S3Ms whole.
zr_add_test(truncation_test SOURCES truncation_test.cpp LIBS zr_test_support)
