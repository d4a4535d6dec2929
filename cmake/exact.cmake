# The exact option's build of the library's lower layers, beside the default one whatever
# ZR_EXACT says: the mix layer, the engines and the player control compiled with
# ZR_CONFIG_EXACT=1, for zr_play --exact (zr_play_exact) and the tests of the option.
set(zr_lib_dir ${PROJECT_SOURCE_DIR}/zr_lib)
add_library(zr_mix_exact STATIC ${zr_lib_dir}/mix/zr_mix.cpp ${zr_lib_dir}/mix/zr_mix_control.cpp)
target_include_directories(zr_mix_exact PUBLIC ${zr_lib_dir}/mix)
target_compile_definitions(zr_mix_exact PUBLIC ZR_CONFIG_EXACT=1)
target_link_libraries(zr_mix_exact PUBLIC zr_chip)
# The XM engine has no exact behaviours of its own; it is built with the others so that the
# player control finds it.
add_library(zr_engines_exact STATIC ${zr_lib_dir}/modplayer_lolevel/stm32_zr_modul_mod.cpp
  ${zr_lib_dir}/modplayer_lolevel/stm32_zr_modul_s3m.cpp ${zr_lib_dir}/modplayer_lolevel/stm32_zr_modul_xm.cpp
  ${zr_lib_dir}/modplayer_lolevel/stm32_zr_xm_sequencer.cpp ${zr_lib_dir}/modplayer_lolevel/stm32_zr_xm_voice.cpp
  ${zr_lib_dir}/modplayer_lolevel/stm32_zr_xm_mixer.cpp)
target_include_directories(zr_engines_exact PUBLIC ${zr_lib_dir}/modplayer_lolevel)
target_link_libraries(zr_engines_exact PUBLIC zr_mix_exact)
add_library(zr_player_exact STATIC ${ZR_PLAYER_SOURCES})
target_include_directories(zr_player_exact PUBLIC ${zr_lib_dir})
target_link_libraries(zr_player_exact PUBLIC zr_engines_exact zr_dac)
foreach(layer zr_mix_exact zr_engines_exact zr_player_exact)
  zr_own_target(${layer})
endforeach()
