// Turns a module file into the image the chip plays. MOD and S3M files are played as they are;
// an XM file becomes the XM engine's packed image (stm32_zr_modul_xm.h says what it holds):
// the headers made their standard sizes, the samples decoded from their deltas into signed
// 8-bit values (16-bit values rounded to nearest, (v + 128) >> 8, held at 127), ping-pong loops
// written out as forward loops. Host code: zr_pack, zr_play and the web page share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zr_tools {

// The most the chip's 1 MB of flash holds of a song beside the firmware (64 KB kept for it).
inline constexpr size_t ZR_PACK_MAX_IMAGE = 1048576 - 65536;

// True when the bytes start as an XM file does.
bool isXmFile(const uint8_t* bytes, size_t size);

// Packs an XM file into `image`: 0 (XM_LOAD_OK), or the XM engine's refusal code
// (XM_LOAD_VERSION, XM_LOAD_TRUNCATED, ..., XM_LOAD_TOO_LARGE) with `image` left empty.
uint8_t packXm(const uint8_t* bytes, size_t size, std::vector<uint8_t>& image);

// The image of any module: a packed XM for an XM file, the bytes as they are otherwise.
uint8_t packModule(const uint8_t* bytes, size_t size, std::vector<uint8_t>& image);

}  // namespace zr_tools
