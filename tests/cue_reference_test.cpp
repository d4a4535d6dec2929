// The commands that carry a song's cues (MOD and XM E0x, S3M Zxx) sound nowhere: libopenmpt and libxmp,
// as black boxes, play a song with them exactly as the same song without them, so that a song
// written for other players keeps its sound when its cues are added.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef ZR_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif
#ifdef ZR_HAVE_XMP
#include <xmp.h>
#endif

#include "support/mod_builder.h"
#include "support/s3m_builder.h"
#include "support/xm_builder.h"

namespace {

using zr_test::effect;
using zr_test::ModBuilder;
using zr_test::note;

constexpr int RATE = 44100;
constexpr size_t FRAMES = 6 * RATE;

// Two channels playing a looped ramp, and the cue commands (when `cues`) on rows 1, 9, 17, ...
// of the second, in the middle of its sounding notes.
std::vector<uint8_t> mod(bool cues) {
    ModBuilder b(4);
    b.orders({0});
    zr_test::ModSampleDesc s;
    s.data.resize(2000);
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<int8_t>((i * 37) % 200 - 100);
    s.loopStartBytes = 100;
    s.loopLengthBytes = 1800;
    b.sample(1, s);
    for (uint8_t r = 0; r < 64; r += 4) {
        b.at(0, r, 0, note(428).sample(1));
        b.at(0, r, 1, note(320).sample(1));
    }
    if (cues) {
        for (uint8_t r = 1; r < 64; r += 8) b.at(0, r, 1, effect(static_cast<uint16_t>(0xE00 | (r % 16))));
    }
    return b.build();
}

std::vector<uint8_t> s3m(bool cues) {
    s3m_test::Builder b;
    b.orders = {0, 255};
    b.patterns.assign(1, s3m_test::Pattern{});
    s3m_test::Instrument ins;
    ins.data.resize(2000);
    for (size_t i = 0; i < ins.data.size(); ++i) ins.data[i] = static_cast<uint8_t>((i * 37) % 200 + 28);
    ins.loopBegin = 100;
    ins.loopEnd = 1900;
    ins.flags = 1;
    b.instruments.push_back(ins);
    for (uint8_t r = 0; r < 64; r += 4) {
        b.patterns[0].at(r, s3m_test::on(0).withNote(s3m_test::C4, 1));
        b.patterns[0].at(r, s3m_test::on(1).withNote(s3m_test::note(5, 0), 1));
    }
    if (cues) {
        for (uint8_t r = 1; r < 64; r += 8)
            b.patterns[0].at(r, s3m_test::on(1).withCommand('Z', static_cast<uint8_t>(r * 31)));
    }
    return b.build();
}

// The same in an XM: an instrument of the ramp, looped, and E0x with x = row % 16 on rows 1, 9, ...
// of the second channel; a second pattern in the order list runs the cues past a row with a
// note on the same channel.
std::vector<uint8_t> xm(bool cues) {
    xm_test::Song song;
    song.channels = 2;
    song.orders = {0, 0};
    xm_test::Sample s;
    for (int i = 0; i < 2000; ++i) s.values.push_back(static_cast<int16_t>((i * 37) % 200 - 100));
    s.loopType = 1;
    s.loopStart = 100;
    s.loopLength = 1800;
    song.instruments.push_back(xm_test::instrumentOf(s));
    for (uint16_t r = 0; r < 64; r += 4) {
        song.patterns[0].at(r, 0, xm_test::cell(xm_test::C4, 1));
        song.patterns[0].at(r, 1, xm_test::cell(xm_test::note(5, 0), 1));
    }
    if (cues) {
        for (uint16_t r = 1; r < 64; r += 8) {
            song.patterns[0].at(r, 1, xm_test::cell(0, 0, 0, 'E', static_cast<uint8_t>(r % 16)));
        }
        song.patterns[0].at(12, 1, xm_test::cell(xm_test::note(5, 0), 1, 0, 'E', 0x07));
    }
    return song.build();
}

struct Player {
    const char* name;
    // The first FRAMES frames as the player renders them; empty when it refuses the bytes.
    std::vector<float> (*render)(const std::vector<uint8_t>& bytes);
};

#ifdef ZR_HAVE_OPENMPT
// Float output: libopenmpt dithers its 16-bit output, which would differ from run to run.
std::vector<float> openmpt(const std::vector<uint8_t>& bytes) {
    openmpt_module* m = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr);
    if (m == nullptr) return {};
    std::vector<float> out(2 * FRAMES);
    out.resize(2 * openmpt_module_read_interleaved_float_stereo(m, RATE, FRAMES, out.data()));
    openmpt_module_destroy(m);
    return out;
}
#endif

#ifdef ZR_HAVE_XMP
std::vector<float> xmp(const std::vector<uint8_t>& bytes) {
    xmp_context c = xmp_create_context();
    std::vector<float> out;
    if (xmp_load_module_from_memory(c, const_cast<uint8_t*>(bytes.data()), static_cast<long>(bytes.size())) == 0) {
        std::vector<int16_t> pcm(2 * FRAMES);
        if (xmp_start_player(c, RATE, 0) == 0) {
            xmp_play_buffer(c, pcm.data(), static_cast<int>(pcm.size() * sizeof(int16_t)), 0);
            xmp_end_player(c);
            out.assign(pcm.begin(), pcm.end());
        }
        xmp_release_module(c);
    }
    xmp_free_context(c);
    return out;
}
#endif

const Player players[] = {
#ifdef ZR_HAVE_OPENMPT
    {"libopenmpt", openmpt},
#endif
#ifdef ZR_HAVE_XMP
    {"libxmp", xmp},
#endif
    {nullptr, nullptr},
};

TEST(CueCommands, OtherPlayersPlayASongWithCuesAsTheSongWithout) {
    if (players[0].name == nullptr) GTEST_SKIP() << "neither libopenmpt nor libxmp in this build";
    for (const Player& player : players) {
        if (player.name == nullptr) break;
        const struct {
            const char* name;
            std::vector<uint8_t> (*song)(bool cues);
        } formats[] = {{"MOD E0x", mod}, {"S3M Zxx", s3m}, {"XM E0x", xm}};
        for (const auto& format : formats) {
            SCOPED_TRACE(testing::Message() << player.name << ", " << format.name);
            const std::vector<float> plain = player.render(format.song(false));
            const std::vector<float> cued = player.render(format.song(true));
            ASSERT_EQ(plain.size(), 2 * FRAMES) << "refused or short";
            bool sounds = false;
            for (float v : plain) sounds |= v != 0;
            EXPECT_TRUE(sounds);
            EXPECT_TRUE(plain == cued);
        }
    }
}

}  // namespace
