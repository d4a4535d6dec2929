// Why a file is no module that this player plays, in words a user understands. The reason comes
// from the engines' own loaders (the answer they give is the one that counts) and from what the
// file's first bytes show it to be, so that zr_play, the build's check of the built-in song and
// any other front end say the same thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zr_tools {

// Empty when the MOD or the S3M engine accepts the image; otherwise one line without a final
// full stop, e.g. "an XM module (FastTracker 2): only MOD and S3M modules play". Loads the image
// with the engines' loaders, so it must not be called while a module plays.
std::string refusalReason(const uint8_t* bytes, size_t size);

}  // namespace zr_tools
