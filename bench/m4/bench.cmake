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

add_library(zr_m4_bench_song_main OBJECT EXCLUDE_FROM_ALL ${bench_dir}/bench_main.cpp)
target_compile_definitions(zr_m4_bench_song_main PRIVATE ZR_BENCH_SECONDS=${ZR_BENCH_SECONDS})
target_link_libraries(zr_m4_bench_song_main PUBLIC zr_player)
target_include_directories(zr_m4_bench_song_main PRIVATE ${PROJECT_SOURCE_DIR}/tests)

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
  zr_firmware_image(zr_m4_bench_${id} QUIET OBJECTS zr_m4_bench_song_main zr_m4_song_${id} ${bench_engine_objects})
  set_target_properties(zr_m4_bench_${id} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(zr_m4_bench zr_m4_bench_${id})
  string(APPEND bench_list "zr_m4_bench_${id}.elf\t${file_name}\n")
endforeach()
# run.sh reads which image plays which module from here.
file(WRITE ${PROJECT_BINARY_DIR}/m4_bench/images.tsv "zr_m4_bench_synth.elf\t(built modules)\n${bench_list}")
