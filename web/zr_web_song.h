// The song as the page shows it beside the sound: its patterns and its channels' states.
#pragma once

#include <cstdint>
#include <vector>

#include "zr_mixer.h"

namespace zr_web {

// The patterns of the module just started, decoded by its engine: the engine (MODPLAYER_ENGINE_*),
// the played channels, the order count (16 bits, little-endian) and the pattern at each order
// position, the count of patterns that follow, then each as its number, its rows (16 bits) and
// its cells, row by row and channel by channel, five bytes each: note (0 none, 1 C-0, 254 off),
// instrument (0 none), volume column (255 none; XM: the column's byte), effect, parameter.
// Decoding moves the engine's pattern decoder: the player must be started afresh after it.
const std::vector<uint8_t>& patterns(ZR_MOD_File* file);

// What one channel plays now, read from the mixer's records, for a scope: its sample's values
// lie at `begin`, `begin` + 1, ... up to `end` (excluded), value p in the image's byte
// stride x p + stride - 1, read as signed after an exclusive or with `flip`; a loop of
// `loopLength` values ends at `end`. `position` and `step` count values (fractions included),
// `gain` is 0 to 1 (both sides' gains together). A step of 0 is a silent channel.
struct ChannelState {
    double begin, end, loopLength, position, step, gain, stride, flip;
};

// The states of the played channels into `out` (room for ZR_MAX_CHANNELS); their count.
uint32_t channelStates(ChannelState* out);

}  // namespace zr_web
