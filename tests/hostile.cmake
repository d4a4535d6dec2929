# Hostile modules: damaged real modules, the fuzzers' regression fixtures and the bound on the
# work of one ZR_Modplayer_PlayDo call. hostile_play.h is shared with the fuzz targets (fuzz/).
zr_add_test(hostile_sweep_test SOURCES hostile_sweep_test.cpp LIBS zr_player)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/hostile_regression_test.cpp)
  zr_add_test(hostile_regression_test SOURCES hostile_regression_test.cpp LIBS zr_player)
endif()
