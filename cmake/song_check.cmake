# zr_song_check: the engines' own loaders, built for the machine that runs the build, look at the
# module that becomes the built-in song. The refusal reasons are a library of their own, which
# zr_play and other front ends share.
add_library(zr_refusal STATIC ${PROJECT_SOURCE_DIR}/tools/zr_refusal.cpp ${PROJECT_SOURCE_DIR}/tools/zr_pack.cpp)
target_include_directories(zr_refusal PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(zr_refusal PUBLIC zr_player)

add_executable(zr_song_check ${PROJECT_SOURCE_DIR}/tools/zr_song_check.cpp)
target_link_libraries(zr_song_check PRIVATE zr_refusal)
set_target_properties(zr_song_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
