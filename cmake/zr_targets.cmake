# Helpers for the library's targets and for programs built on it. Installed with the package
# (cmake/package.cmake), so that a project of its own has the same functions.
include_guard(GLOBAL)

# zr_own_target(TARGET): what the library's own code compiles with beyond the build
# configuration: warnings on, and standard C++ (no compiler extensions).
function(zr_own_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()

# zr_add_song(NAME FILE module [SYMBOL name]): an object library NAME holding the module file's
# bytes (a MOD, an S3M or an XM's packed image, from zr_pack) as a constant array and its
# descriptor, ZR_MOD_File SYMBOL (MOD_File_Zaduvu by default, the name "songs/zaduvu.h" declares).
# Link it like a library; the song is read in place.
function(zr_add_song name)
  cmake_parse_arguments(ARG "" "FILE;SYMBOL" "" ${ARGN})
  if(NOT ARG_SYMBOL)
    set(ARG_SYMBOL MOD_File_Zaduvu)
  endif()
  if(NOT EXISTS "${ARG_FILE}")
    message(FATAL_ERROR "zr_add_song(${name}): no module file ${ARG_FILE}")
  endif()
  # The player reads an XM module from its packed image only: the plain file would be refused
  # when it is played, with nothing said at build time.
  file(READ "${ARG_FILE}" tag LIMIT 17 HEX)
  if(tag STREQUAL "457874656e646564204d6f64756c653a20")  # "Extended Module: "
    message(FATAL_ERROR "zr_add_song(${name}): ${ARG_FILE} is an XM file, which the player plays from "
                        "its packed image: pack it with zr_pack (zr_pack song.xm -o song.zrxm) and name the image")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_song.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_FILE} -DOUTPUT=${source} -DSYMBOL=${ARG_SYMBOL}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_song.cmake
    DEPENDS ${ARG_FILE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_song.cmake
    COMMENT "Embedding ${ARG_FILE} as ${ARG_SYMBOL}")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PUBLIC zr::engines)
  set_property(TARGET ${name} PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
endfunction()
