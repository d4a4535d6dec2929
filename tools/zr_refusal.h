// Why a file is no module that this player plays, in words a user understands. The reason comes
// from the engines' own loaders (the answer they give is the one that counts) and from what the
// file's first bytes show it to be, so that zr_play, the build's check of the built-in song and
// any other front end say the same thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zr_tools {

// The largest module read: more than any MOD or S3M module holds (a MOD of 32 channels, 256
// patterns and 31 samples of 128 KB stays below 7 MB; an S3M's patterns and sample starts lie in
// its first 1 MB, its samples reach 8 MB beyond). Reading stops there, whatever the file is, and
// a larger file is refused.
inline constexpr size_t LARGEST_MODULE = size_t{16} << 20;

// Empty when the MOD or the S3M engine accepts the image, or the XM engine its packed image (an
// XM file is packed first, as zr_play packs it); otherwise one line without a final full stop,
// e.g. "an IT module (Impulse Tracker): only MOD, S3M and XM modules play". Loads the image with
// the engines' loaders, so it must not be called while a module plays.
std::string refusalReason(const uint8_t* bytes, size_t size);

// The reason for an XM refusal code of the packer or the XM engine (XM_LOAD_...); empty for 0.
std::string xmReason(uint8_t result);

}  // namespace zr_tools
