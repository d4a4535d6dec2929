# The built-in song: a source generated from the module file ZR_SONG.
if(NOT EXISTS "${ZR_SONG}")
  message(FATAL_ERROR "ZR_SONG names no file: ${ZR_SONG}")
endif()
set(ZR_SONG_SOURCE ${CMAKE_BINARY_DIR}/generated/zaduvu.cpp)
add_custom_command(
  OUTPUT ${ZR_SONG_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${ZR_SONG} -DOUTPUT=${ZR_SONG_SOURCE} -P ${CMAKE_SOURCE_DIR}/cmake/embed_song.cmake
  DEPENDS ${ZR_SONG} ${CMAKE_SOURCE_DIR}/cmake/embed_song.cmake
  COMMENT "Embedding the built-in song ${ZR_SONG}")
add_library(zr_song OBJECT ${ZR_SONG_SOURCE})
target_link_libraries(zr_song PUBLIC zr_firmware_options)

# The demo application as an object module.
add_library(main OBJECT ${CMAKE_SOURCE_DIR}/main.cpp)
target_link_libraries(main PUBLIC zr_firmware_options)
