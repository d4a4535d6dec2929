# Writes OUTPUT, a C++ source holding INPUT's bytes as SYMBOL_Table and the descriptor SYMBOL
# (MOD_File_Zaduvu when SYMBOL is not given). Run as:
#   cmake -DINPUT=... -DOUTPUT=... [-DSYMBOL=...] -P embed_song.cmake
if(NOT SYMBOL)
  set(SYMBOL MOD_File_Zaduvu)
endif()
file(SIZE "${INPUT}" size)
if(size EQUAL 0)
  message(FATAL_ERROR "song file ${INPUT} is empty")
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${name} by cmake/embed_song.cmake. Do not edit.
#include \"zr_mixer.h\"

extern const uint8_t ${SYMBOL}_Table[];
extern ZR_MOD_File ${SYMBOL};

alignas(4) const uint8_t ${SYMBOL}_Table[${size}] = {
${bytes}
};

ZR_MOD_File ${SYMBOL} = {${SYMBOL}_Table, ${size}u};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
