# The Cortex-M4 bench images, built by the stm32f4 preset on demand (target zr_m4_bench;
# bench/m4/run.sh builds and runs them): one image with the mixer and interrupt figures on built
# modules, and one image per module in ZR_BENCH_MODULES, embedded as the built-in song is.
set(ZR_BENCH_MODULES "${PROJECT_SOURCE_DIR}/../shared/modules" CACHE PATH "Folder of the modules the M4 bench plays")
set(ZR_BENCH_SECONDS 600 CACHE STRING "Longest output, in seconds, over which the M4 bench averages the frame path of a song")

set(bench_dir ${PROJECT_SOURCE_DIR}/bench/m4)
set(bench_engine_objects zr_player)
add_custom_target(zr_m4_bench)

add_library(zr_m4_bench_synth_main OBJECT EXCLUDE_FROM_ALL ${bench_dir}/bench_main.cpp)
target_compile_definitions(zr_m4_bench_synth_main PRIVATE ZR_BENCH_SYNTH)
target_link_libraries(zr_m4_bench_synth_main PUBLIC zr_player)
# The built modules name their channel counts with the tests' MOD tag (tests/support/mod_tag.h).
target_include_directories(zr_m4_bench_synth_main PRIVATE ${PROJECT_SOURCE_DIR}/tests)
zr_firmware_image(zr_m4_bench_synth QUIET OBJECTS zr_m4_bench_synth_main ${bench_engine_objects})
set_target_properties(zr_m4_bench_synth PROPERTIES EXCLUDE_FROM_ALL ON)
add_dependencies(zr_m4_bench zr_m4_bench_synth)

# Per module three images: the ticks (this main calls the engines, so it is optimised with them
# at link time), and PlayDo and Fill, whose main, like the firmware's, stays outside the
# link-time optimisation and calls only the player, so that the link makes ZR_Modplayer_PlayDo
# and ZR_Modplayer_Fill as it makes them in tracker_fw and examples/fill_loop.
set(bench_song_forms ticks playdo fill)
foreach(form ${bench_song_forms})
  string(TOUPPER ${form} FORM)
  add_library(zr_m4_bench_${form}_main OBJECT EXCLUDE_FROM_ALL ${bench_dir}/bench_main.cpp)
  target_compile_definitions(zr_m4_bench_${form}_main PRIVATE ZR_BENCH_${FORM} ZR_BENCH_SECONDS=${ZR_BENCH_SECONDS})
  target_link_libraries(zr_m4_bench_${form}_main PUBLIC zr_player)
  target_include_directories(zr_m4_bench_${form}_main PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endforeach()
foreach(form playdo fill)
  set_property(TARGET zr_m4_bench_${form}_main PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
endforeach()

file(GLOB bench_modules CONFIGURE_DEPENDS ${ZR_BENCH_MODULES}/*.mod ${ZR_BENCH_MODULES}/*.MOD ${ZR_BENCH_MODULES}/*.s3m
     ${ZR_BENCH_MODULES}/*.S3M ${ZR_BENCH_MODULES}/*.xm ${ZR_BENCH_MODULES}/*.XM)
list(SORT bench_modules)
set(bench_list "")
foreach(module ${bench_modules})
  get_filename_component(file_name ${module} NAME)
  string(MAKE_C_IDENTIFIER ${file_name} id)
  set(source ${PROJECT_BINARY_DIR}/m4_bench/${id}.cpp)
  file(READ ${module} head LIMIT 17 HEX)
  if(head STREQUAL "457874656e646564204d6f64756c653a20")  # "Extended Module: "
    # An XM file plays packed, as the built-in song does: the song check writes the image.
    set(image ${PROJECT_BINARY_DIR}/m4_bench/image/${file_name})
    add_custom_command(
      OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/m4_bench/image
      COMMAND ${song_check} ${module} ${image}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${image} -DOUTPUT=${source} -P ${PROJECT_SOURCE_DIR}/cmake/embed_song.cmake
      DEPENDS ${module} ${PROJECT_SOURCE_DIR}/cmake/embed_song.cmake ${song_check_depends}
      COMMENT "Packing and embedding ${file_name} for the M4 bench")
  else()
    add_custom_command(
      OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${module} -DOUTPUT=${source} -P ${PROJECT_SOURCE_DIR}/cmake/embed_song.cmake
      DEPENDS ${module} ${PROJECT_SOURCE_DIR}/cmake/embed_song.cmake
      COMMENT "Embedding ${file_name} for the M4 bench")
  endif()
  add_library(zr_m4_song_${id} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(zr_m4_song_${id} PUBLIC zr_player)
  set_property(TARGET zr_m4_song_${id} PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
  foreach(form ${bench_song_forms})
    zr_firmware_image(zr_m4_bench_${form}_${id} QUIET OBJECTS zr_m4_bench_${form}_main zr_m4_song_${id}
                      ${bench_engine_objects})
    set_target_properties(zr_m4_bench_${form}_${id} PROPERTIES EXCLUDE_FROM_ALL ON)
    add_dependencies(zr_m4_bench zr_m4_bench_${form}_${id})
    string(APPEND bench_list "zr_m4_bench_${form}_${id}.elf\t${file_name}\n")
  endforeach()
endforeach()
# The hostile S3M of the mixer image played through PlayDo and through Fill, in images built as
# those above (run.sh builds them in a 32-channel build as well).
foreach(form playdo fill)
  string(TOUPPER ${form} FORM)
  add_library(zr_m4_bench_${form}_hostile_main OBJECT EXCLUDE_FROM_ALL ${bench_dir}/bench_main.cpp)
  target_compile_definitions(zr_m4_bench_${form}_hostile_main PRIVATE ZR_BENCH_${FORM} ZR_BENCH_HOSTILE
                             ZR_BENCH_SECONDS=${ZR_BENCH_SECONDS})
  target_link_libraries(zr_m4_bench_${form}_hostile_main PUBLIC zr_player)
  target_include_directories(zr_m4_bench_${form}_hostile_main PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set_property(TARGET zr_m4_bench_${form}_hostile_main PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
  zr_firmware_image(zr_m4_bench_${form}_hostile QUIET OBJECTS zr_m4_bench_${form}_hostile_main ${bench_engine_objects})
  set_target_properties(zr_m4_bench_${form}_hostile PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(zr_m4_bench zr_m4_bench_${form}_hostile)
endforeach()
add_custom_target(zr_m4_bench_hostile DEPENDS zr_m4_bench_playdo_hostile zr_m4_bench_fill_hostile)

# The firmware images whose PlayDo and Fill the bench's images must match.
add_dependencies(zr_m4_bench tracker_fw fill_loop)
# run.sh reads which image plays which module from here.
file(WRITE ${PROJECT_BINARY_DIR}/m4_bench/images.tsv "zr_m4_bench_synth.elf\t(built modules)\n${bench_list}")
