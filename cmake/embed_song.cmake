# Writes OUTPUT, a C++ source holding INPUT's bytes as MOD_File_Zaduvu_Table and the
# descriptor MOD_File_Zaduvu. Run as: cmake -DINPUT=... -DOUTPUT=... -P embed_song.cmake
file(SIZE "${INPUT}" size)
if(size EQUAL 0)
  message(FATAL_ERROR "song file ${INPUT} is empty")
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${name} by cmake/embed_song.cmake. Do not edit.
#include \"songs/zaduvu.h\"

alignas(4) const uint8_t MOD_File_Zaduvu_Table[${size}] = {
${bytes}
};

ZR_MOD_File MOD_File_Zaduvu = {MOD_File_Zaduvu_Table, ${size}u};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
