// Plays a fixture XM (xm_builder.h) through the packer and the XM engine's calls, a play step or a
// frame at a time, so that tests can look at the channel records between them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "support/xm_builder.h"
#include "zr_pack.h"

namespace xm_test {

struct XmRun {
    std::vector<uint8_t> image;
    ZR_MOD_File file{};

    // Packs and loads the song: 0, or the packer's or the engine's refusal.
    uint8_t load(const Song& song) { return loadFile(song.build()); }
    uint8_t loadFile(const std::vector<uint8_t>& bytes) {
        ZR_XM_Reset();
        const uint8_t packed = zr_tools::packXm(bytes.data(), bytes.size(), image);
        if (packed != 0) return packed;
        file = ZR_MOD_File{image.data(), static_cast<uint32_t>(image.size())};
        return ZR_XM_Init(&file);
    }
    // `n` play steps (ticks); false where the song ended.
    bool ticks(uint32_t n, uint8_t loop = 1) {
        for (uint32_t i = 0; i < n; ++i) {
            if (ZR_XM_Play(&file, loop) != 0) return false;
        }
        return true;
    }
    // One frame of the mixer, taken straight out of the ring: left and right, 0..4095.
    std::pair<int, int> frame() {
        ZR_XM_Mixer(&file);
        const uint16_t pos = static_cast<uint16_t>((SoundBuffer.writePos + ZR_RING_SIZE - 1) % ZR_RING_SIZE);
        SoundBuffer.readPos = SoundBuffer.writePos;
        return {SoundBuffer.left[pos], SoundBuffer.right[pos]};
    }
    XM_Channel_t& channel(uint8_t c) { return Xm_player.channel[c]; }
    XM_Voice_t& voice(uint8_t c) { return Xm_player.voice[c]; }
};

// A song of one instrument (a square wave, no envelopes) and one pattern with `cells` on
// channel 0, row by row from row 0.
inline Song songWith(const std::vector<Cell>& cells, Instrument ins = instrumentOf(square())) {
    Song song;
    song.instruments.push_back(ins);
    for (size_t r = 0; r < cells.size(); ++r) song.patterns[0].at(static_cast<uint16_t>(r), 0, cells[r]);
    return song;
}

}  // namespace xm_test
