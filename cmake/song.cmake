# The built-in song: a source generated from the module file ZR_SONG.
if(NOT EXISTS "${ZR_SONG}")
  message(FATAL_ERROR "ZR_SONG names no file: ${ZR_SONG}")
endif()

# Before it is embedded, zr_song_check makes sure an engine accepts it; otherwise the build stops
# with one line naming the file and why. The cross build cannot run what it compiles, so it
# builds the checker from the same sources for the build machine, as a project of its own.
if(ZR_TARGET_CHIP)
  include(ExternalProject)
  set(song_check_dir ${PROJECT_BINARY_DIR}/song_check)
  set(song_check ${song_check_dir}/zr_song_check)
  ExternalProject_Add(zr_song_check_host
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${song_check_dir}
    CMAKE_ARGS -DZR_SONG_CHECK_ONLY=ON -DCMAKE_BUILD_TYPE=Release
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target zr_song_check
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${song_check}
    INSTALL_COMMAND ""
    LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
  set(song_check_depends zr_song_check_host ${song_check})
else()
  include(${PROJECT_SOURCE_DIR}/cmake/song_check.cmake)
  set(song_check $<TARGET_FILE:zr_song_check>)
  set(song_check_depends zr_song_check)
endif()

# The checker also writes the image the chip plays (an XM file packed, any other as it is), which
# is what is embedded; it keeps the file's name.
set(ZR_SONG_SOURCE ${PROJECT_BINARY_DIR}/generated/zaduvu.cpp)
get_filename_component(song_name ${ZR_SONG} NAME)
set(song_image ${PROJECT_BINARY_DIR}/generated/image/${song_name})
add_custom_command(
  OUTPUT ${ZR_SONG_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/image
  COMMAND ${song_check} ${ZR_SONG} ${song_image}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${song_image} -DOUTPUT=${ZR_SONG_SOURCE} -P ${PROJECT_SOURCE_DIR}/cmake/embed_song.cmake
  DEPENDS ${ZR_SONG} ${PROJECT_SOURCE_DIR}/cmake/embed_song.cmake ${song_check_depends}
  COMMENT "Checking and embedding the built-in song ${ZR_SONG}")
add_library(zr_song OBJECT ${ZR_SONG_SOURCE})
target_link_libraries(zr_song PUBLIC zr_mix)

# The demo application as an object module.
add_library(main OBJECT ${PROJECT_SOURCE_DIR}/main.cpp)
target_link_libraries(main PUBLIC zr_player)
