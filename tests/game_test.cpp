// Music in a game, through the real player and its engines: the song's volume and fades, channel
// mute, the song's position and jumps to an order position, the song's events, a jingle over it,
// its tempo and pitch scales, and sound effects over the song and without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "stm32_zr_jingle.h"
#include "stm32_zr_modplayer.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"
#include "support/s3m_builder.h"
#if ZR_CONFIG_XM
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "support/xm_builder.h"
#include "zr_pack.h"
#endif

namespace {

using zr_test::effect;
using zr_test::ModBuilder;
using zr_test::ModImage;
using zr_test::note;

struct Frame {
    int left, right;
    bool operator==(const Frame&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Frame& f) { return o << "(" << f.left << "," << f.right << ")"; }

constexpr uint16_t PERIOD_C2 = 428;  // step 205 in the MOD engine

// The two ways to make frames: one ZR_Modplayer_PlayDo per frame, or ZR_Modplayer_Fill over
// blocks of free ring slots.
enum class Path { PlayDo, Fill };
Path path = Path::PlayDo;

// Called before frames are made, with the number of frames made so far: before every frame on
// the PlayDo path, at the start of every Fill call on the Fill path. A Fill call ends at each of
// the run's `stops` (and otherwise after 1 to 511 frames, varied), so a hook that acts or looks
// at a frame listed there sees it on both paths.
using FrameHook = std::function<void(size_t frame)>;

// Lets the next Fill make exactly `slots` frames (1..511): the read index is put that far ahead.
void allowSlots(uint32_t slots) {
    ZR_Ring_PublishReadPos(static_cast<uint16_t>((SoundBuffer.writePos + 1 + slots) % ZR_RING_SIZE));
}

// One PlayDo, or one Fill of at most `limit` frames; appends what it made and returns its count.
size_t makeFrames(std::vector<Frame>& frames, size_t limit) {
    const uint16_t from = SoundBuffer.writePos;
    if (path == Path::PlayDo) {
        ZR_Modplayer_PlayDo();
    } else {
        allowSlots(static_cast<uint32_t>(std::min<size_t>(limit, ZR_RING_SIZE - 1)));
        ZR_Modplayer_Fill();
    }
    const uint16_t to = SoundBuffer.writePos;
    for (uint16_t at = from; at != to; at = static_cast<uint16_t>((at + 1) % ZR_RING_SIZE)) {
        frames.push_back({SoundBuffer.left[at], SoundBuffer.right[at]});
    }
    ZR_Ring_PublishReadPos(to);
    return static_cast<uint16_t>((to - from + ZR_RING_SIZE) % ZR_RING_SIZE);
}

// Plays `file` once with ZR_Modplayer_PlaySingle, the ring drained by hand, until nothing more
// is made: the song's end, and then whatever effect voices still sound. Every song here ends by
// itself, so the player's tick countdown is back at 0 for the next test.
std::vector<Frame> play(ZR_MOD_File* file, const FrameHook& hook = {}, std::vector<size_t> stops = {}) {
    zr_test::harnessInitOnce();
    ZR_Modplayer_Stop();
    EXPECT_EQ(ZR_Modplayer_PlaySingle(file), MODFILE_OK);
    std::sort(stops.begin(), stops.end());
    std::vector<Frame> frames;
    uint32_t varied = 1;
    int idle = 0;
    while (idle < 4 && frames.size() < 1000000) {
        if (hook) hook(frames.size());
        varied = varied * 1103515245u + 12345u;
        size_t limit = 1 + (varied >> 16) % (ZR_RING_SIZE - 1);
        const auto next = std::upper_bound(stops.begin(), stops.end(), frames.size());
        if (next != stops.end()) limit = std::min(limit, *next - frames.size());
        if (makeFrames(frames, limit) == 0 && modplayer_status != MODPLAYER_PAUSE) {
            ++idle;
        } else {
            idle = 0;
        }
    }
    return frames;
}

// Frames of the effect voices alone, with no song playing, until none sounds (or `most`).
std::vector<Frame> mixAlone(size_t most = 1000000) {
    std::vector<Frame> frames;
    while (frames.size() < most && makeFrames(frames, most - frames.size()) != 0) {
    }
    return frames;
}

void resetControls() {
    ZR_Modplayer_SetVolume(64);
    ZR_Modplayer_MuteChannels(0);
    for (uint8_t v = 0; v < ZR_MAX_EFFECTS; ++v) ZR_Modplayer_StopEffect(v);
}

class Game : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        path = GetParam();
        zr_test::harnessInitOnce();
        resetControls();
    }
    void TearDown() override {
        resetControls();
        path = Path::PlayDo;
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, Game, ::testing::Values(Path::PlayDo, Path::Fill),
                         [](const auto& info) { return info.param == Path::PlayDo ? "PlayDo" : "Fill"; });

// A short MOD: speed 1 and tempo 255 (402 frames per tick, one row per tick), 64 rows per order
// position, so that a song played once ends after orders x 25,728 frames. Channel 0 plays
// sample 1 (flat `value`, looped) from row 0 of every position.
ModBuilder shortMod(int8_t value, uint8_t orders = 1) {
    ModBuilder b(4);
    std::vector<uint8_t> list;
    for (uint8_t o = 0; o < orders; ++o) list.push_back(o);
    b.orders(list);
    // The loop lies inside the flat bytes, its ends included, so every frame reads `value`.
    zr_test::ModSampleDesc s = zr_test::flatSample(128, value);
    s.loopStartBytes = 2;
    s.loopLengthBytes = 64;
    b.sample(1, s);
    for (uint8_t o = 0; o < orders; ++o) {
        b.at(o, 0, 0, note(PERIOD_C2).sample(1));
        b.at(o, 0, 2, effect(0xF01));
        b.at(o, 0, 3, effect(0xFFF));
    }
    return b;
}

// ---- Volume and fades -------------------------------------------------------------------------

// Channel 0 of a MOD sits at panning 32: the left side takes 16 x value, the right 8 x value. The
// frame is floor(floor(sum x volume / 64) / 16) + 2048: one rounding towards minus infinity.
TEST_P(Game, VolumeScalesTheSongByTheLevelLawRoundedDown) {
    struct Case {
        uint8_t volume;
        int8_t value;
        Frame want;
    } cases[] = {
        {64, 100, {2148, 2098}}, {32, 100, {2098, 2073}},  {1, 100, {2049, 2048}},
        {0, 100, {2048, 2048}},  {64, -100, {1948, 1998}}, {32, -100, {1998, 2023}},
        {1, -100, {2046, 2047}}, {0, -100, {2048, 2048}},  {200, 100, {2148, 2098}},  // above 64: taken as 64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << int(c.volume) << " value " << int(c.value));
        ModImage song(shortMod(c.value).build());
        ZR_Modplayer_SetVolume(c.volume);
        EXPECT_EQ(ZR_Modplayer_GetVolume(), c.volume > 64 ? 64 : c.volume);
        const std::vector<Frame> frames = play(&song.file);
        ASSERT_EQ(frames.size(), 64u * 402u);
        for (size_t i = 20; i < frames.size(); i += 997) ASSERT_EQ(frames[i], c.want) << "frame " << i;
    }
}

TEST_P(Game, AFadeMovesInEqualStepsAndReachesItsVolumeOnItsLastFrame) {
    // A sample value of 100 at volume v plays at 100 x v / 64, rounded down: 64 gives 100, 50
    // gives 78, 32 gives 50, 10 gives 15.
    struct Case {
        uint8_t from, to;
        uint32_t frames;
        int fromLevel, toLevel;
    } cases[] = {{64, 0, 1000, 100, 0},
                 {0, 64, 1000, 0, 100},
                 {64, 32, 3, 100, 50},
                 {10, 50, 20000, 15, 78},
                 {64, 0, 1, 100, 0}};
    constexpr size_t START = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << " -> " << int(c.to) << " in " << c.frames);
        ModImage song(shortMod(100).build());
        ZR_Modplayer_SetVolume(c.from);
        std::map<size_t, uint8_t> volumeBefore;
        const size_t last = START + c.frames - 1;  // the fade's first frame is START
        const std::vector<Frame> frames = play(&song.file,
                                               [&](size_t f) {
                                                   if (f == START) ZR_Modplayer_FadeTo(c.to, c.frames);
                                                   volumeBefore[f] = ZR_Modplayer_GetVolume();
                                               },
                                               {START, last + 1});
        ASSERT_GT(frames.size(), START + c.frames + 1);
        const auto level = [&](size_t i) { return frames[i].left - 2048; };
        EXPECT_EQ(level(START - 1), c.fromLevel);
        EXPECT_EQ(level(last), c.toLevel);
        EXPECT_EQ(level(last + 1), c.toLevel);
        EXPECT_EQ(volumeBefore.at(last + 1), c.to);
        if (c.frames > 1 && c.frames < 100) {
            EXPECT_NE(level(last - 1), level(last)) << "reached before its last frame";
        }
        // Monotonic on the way, and half-way near the middle volume.
        for (size_t i = START; i <= last; ++i) {
            if (c.to < c.from) {
                ASSERT_LE(level(i), level(i - 1)) << i;
            } else {
                ASSERT_GE(level(i), level(i - 1)) << i;
            }
        }
        if (c.frames >= 1000) {
            const int middle = 100 * (c.from + c.to) / 2 / 64;
            EXPECT_NEAR(level(START + c.frames / 2 - 1), middle, 1);
        }
    }
}

TEST_P(Game, SetVolumeEndsAFadeAndTheVolumeHoldsAcrossStopAndTheNextStart) {
    ModImage song(shortMod(100).build());
    const std::vector<Frame> frames = play(&song.file,
                                           [](size_t f) {
                                               if (f == 10) ZR_Modplayer_FadeTo(0, 10000);
                                               if (f == 20) ZR_Modplayer_SetVolume(16);
                                           },
                                           {10, 20});
    EXPECT_EQ(frames[5000].left, 2073);  // 2048 + 100 x 16 / 64
    EXPECT_EQ(play(&song.file)[5000].left, 2073);
}

// ---- Channel mute -----------------------------------------------------------------------------

// Four channels with loops of different lengths and a sample without a loop that ends while it
// is muted: muting some of them for a while changes no channel's position, step or sample at any
// frame, and from the frame it is unmuted the mix is the unmuted mix again.
TEST_P(Game, AMutedChannelKeepsItsPositionAndComesBackInTime) {
    ModBuilder b = shortMod(90);
    std::vector<int8_t> ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int8_t>(i * 7);
    zr_test::ModSampleDesc looped;
    looped.data = ramp;
    looped.loopStartBytes = 100;
    looped.loopLengthBytes = 38;
    b.sample(2, looped);
    zr_test::ModSampleDesc once;
    once.data = std::vector<int8_t>(ramp.begin(), ramp.begin() + 240);
    b.sample(3, once);
    b.at(0, 0, 1, note(113).sample(2));  // a high note: many loop pull-backs while muted
    b.at(0, 0, 2, note(214).sample(3).fx(0xF01));
    b.at(0, 0, 3, note(320).sample(2).fx(0xFFF));
    ModImage song(b.build());

    struct State {
        uint32_t offset[4];
        uint16_t step[4];
        bool operator==(const State&) const = default;
    };
    constexpr size_t FROM = 500, TO = 9000;
    const auto track = [&](uint32_t mask, std::map<size_t, State>& states) {
        return play(&song.file,
                    [&, mask](size_t f) {
                        if (f == FROM) ZR_Modplayer_MuteChannels(mask);
                        if (f == TO) ZR_Modplayer_MuteChannels(0);
                        State s{};
                        for (int c = 0; c < 4; ++c) {
                            s.offset[c] = Mixer.channelSampleOffset[c];
                            s.step[c] = Mixer.channelFrequency[c];
                        }
                        states[f] = s;
                    },
                    {FROM, TO});
    };
    std::map<size_t, State> plainStates;
    const std::vector<Frame> plain = track(0, plainStates);
    for (uint32_t mask : {0x2u, 0x4u, 0xFu, 0x6u}) {
        SCOPED_TRACE(testing::Message() << "mask " << mask);
        std::map<size_t, State> states;
        const std::vector<Frame> muted = track(mask, states);
        ASSERT_EQ(muted.size(), plain.size());
        EXPECT_TRUE(states == plainStates);
        for (size_t i = TO; i < plain.size(); ++i) ASSERT_EQ(muted[i], plain[i]) << "frame " << i;
        bool differs = false;
        for (size_t i = FROM; i < TO; ++i) differs |= !(muted[i] == plain[i]);
        EXPECT_TRUE(differs) << "the mute was not heard";
    }
}

// The solos of every channel of a 4-channel song, added up, give the full mix within the final
// division's truncation: each solo rounds down on its own, so their sum lies 0 to 3 below.
TEST(GameMute, TheSolosOfAllChannelsAddUpToTheFullMix) {
    const std::filesystem::path path = std::filesystem::path(ZR_SHARED_MODULES) / "freedroid--The_Last_V8.mod";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared module folder absent: " << path;
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), in), bytes.size());
    std::fclose(in);
    ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
    const auto render = [&](uint32_t mute) {
        ZR_Modplayer_MuteChannels(mute);
        std::vector<Frame> out;
        zr_test::HarnessOptions options;
        options.maxFrames = 10 * 41016;
        options.onOutput = [&](uint16_t l, uint16_t r) { out.push_back({l, r}); };
        zr_test::harnessPlay(&file, options);
        return out;
    };
    const std::vector<Frame> full = render(0);
    std::vector<std::vector<Frame>> solos;
    for (uint32_t c = 0; c < 4; ++c) solos.push_back(render(0xFu & ~(1u << c)));
    int worst = 0;
    bool sounded = false;
    for (size_t i = 0; i < full.size(); ++i) {
        int left = 0, right = 0;
        for (const auto& solo : solos) {
            ASSERT_EQ(solo.size(), full.size());
            left += solo[i].left - 2048;
            right += solo[i].right - 2048;
        }
        const int dl = (full[i].left - 2048) - left, dr = (full[i].right - 2048) - right;
        ASSERT_TRUE(dl >= 0 && dl <= 3 && dr >= 0 && dr <= 3) << "frame " << i << ": " << dl << ", " << dr;
        worst = std::max({worst, dl, dr});
        sounded |= full[i].left != 2048;
    }
    EXPECT_TRUE(sounded);
    EXPECT_GT(worst, 0);  // the truncation does show
}

// ---- Position and jumps -----------------------------------------------------------------------

// Three order positions on patterns 2, 0, 1 at `speed`, each with its own sample on channel 0.
ModBuilder threePatternMod(uint8_t speed) {
    ModBuilder b(4);
    b.orders({2, 0, 1});
    const int8_t values[3] = {30, 60, 90};  // of patterns 0, 1, 2
    for (uint8_t p = 0; p < 3; ++p) {
        zr_test::ModSampleDesc s = zr_test::flatSample(128, values[p]);
        s.loopStartBytes = 2;
        s.loopLengthBytes = 64;
        b.sample(static_cast<uint8_t>(p + 1), s);
        b.at(p, 0, 0, note(PERIOD_C2).sample(static_cast<uint8_t>(p + 1)));
        b.at(p, 0, 2, effect(static_cast<uint16_t>(0xF00 | speed)));
        b.at(p, 0, 3, effect(0xFFF));
    }
    return b;
}

// The same three positions in S3M, each pattern's instrument a flat looped sample.
s3m_test::Builder threePatternS3m(uint8_t speed) {
    s3m_test::Builder b;
    b.speed = speed;
    b.tempo = 255;
    b.orders = {2, 0, 1, 255};
    b.patterns.assign(3, s3m_test::Pattern{});
    const uint8_t values[3] = {160, 190, 220};
    for (uint8_t p = 0; p < 3; ++p) {
        s3m_test::Instrument ins;
        ins.data = s3m_test::flatSample(64, values[p]);
        ins.loopEnd = 64;
        ins.flags = 1;
        b.instruments.push_back(ins);
        b.patterns[p].at(0, s3m_test::on(0).withNote(s3m_test::C4, static_cast<uint8_t>(p + 1)));
    }
    return b;
}

// The jump songs: speed 1, and channel 1 can carry a command on row 5 of position 0.
std::vector<uint8_t> jumpMod(uint16_t commandOnRow5) {
    ModBuilder b = threePatternMod(1);
    if (commandOnRow5 != 0) b.at(2, 5, 1, effect(commandOnRow5));  // row 5 of position 0 (pattern 2)
    return b.build();
}

std::vector<uint8_t> jumpS3m(uint8_t command, uint8_t parameter) {
    s3m_test::Builder b = threePatternS3m(1);
    if (command != 0) b.patterns[2].at(5, s3m_test::on(1).withCommand(static_cast<char>('A' + command - 1), parameter));
    return b.build();
}

constexpr size_t TICK = 402;  // frames per tick (and per row) of the jump songs

struct EngineCase {
    const char* name;
    std::function<std::vector<uint8_t>(bool jumpInSong)> song;
    std::function<std::vector<uint8_t>()> delayedRow5;
};

const EngineCase engines[] = {
    {"MOD", [](bool jump) { return jumpMod(jump ? 0xB02 : 0); }, [] { return jumpMod(0xEE4); }},
    {"S3M", [](bool jump) { return jumpS3m(jump ? 2 : 0, 2); }, [] { return jumpS3m(19, 0xE4); }},
};

// A jump asked during row 5 of position 0 lands on row 0 of position 2 at the next tick, and
// from there the song is frame for frame the song whose row 5 holds a position jump to 2.
TEST_P(Game, SetOrderLandsOnRow0AtTheNextTickLikeAPositionJumpInTheSong) {
    for (const EngineCase& engine : engines) {
        SCOPED_TRACE(engine.name);
        ModImage withJump(engine.song(true));
        ModImage plain(engine.song(false));
        const std::vector<Frame> jumped = play(&withJump.file);
        std::map<size_t, ZR_Position_t> positions;
        const std::vector<Frame> asked = play(&plain.file,
                                              [&](size_t f) {
                                                  if (f == 5 * TICK + 100) {
                                                      EXPECT_EQ(ZR_Modplayer_SetOrder(2), MODFILE_OK);
                                                  }
                                                  positions[f] = ZR_Modplayer_GetPosition();
                                              },
                                              {5 * TICK + 100, 6 * TICK, 6 * TICK + 1});
        ASSERT_EQ(asked.size(), jumped.size());
        EXPECT_TRUE(asked == jumped);
        EXPECT_EQ(asked.size(), 6 * TICK + 64 * TICK);  // rows 0..5 of position 0, then position 2
        // positions[f] is read before frame f is mixed, so it tells the row of frame f - 1.
        const ZR_Position_t inRow5 = positions.at(6 * TICK);
        EXPECT_EQ(inRow5.order, 0);
        EXPECT_EQ(inRow5.pattern, 2);
        EXPECT_EQ(inRow5.row, 5);
        EXPECT_EQ(inRow5.frames, 6 * TICK);
        const ZR_Position_t landed = positions.at(6 * TICK + 1);
        EXPECT_EQ(landed.order, 2);
        EXPECT_EQ(landed.pattern, 1);
        EXPECT_EQ(landed.row, 0);
        EXPECT_EQ(landed.frames, 6 * TICK + 1);
        const ZR_Position_t atEnd = ZR_Modplayer_GetPosition();
        EXPECT_EQ(atEnd.frames, asked.size());
    }
}

TEST_P(Game, AJumpDropsAPendingPatternDelayAndOneBeyondTheSongIsRefused) {
    for (const EngineCase& engine : engines) {
        SCOPED_TRACE(engine.name);
        ModImage delayed(engine.delayedRow5());
        std::map<size_t, ZR_Position_t> positions;
        std::vector<MOD_FILE_t> answers;
        play(&delayed.file,
             [&](size_t f) {
                 if (f == 5 * TICK + 100) {
                     answers.push_back(ZR_Modplayer_SetOrder(3));  // three positions: 0..2
                     answers.push_back(ZR_Modplayer_SetOrder(255));
                     answers.push_back(ZR_Modplayer_SetOrder(1));
                 }
                 positions[f] = ZR_Modplayer_GetPosition();
             },
             {5 * TICK + 100, 6 * TICK + 1});
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers[0], MODFILE_ERROR);
        EXPECT_EQ(answers[1], MODFILE_ERROR);
        EXPECT_EQ(answers[2], MODFILE_OK);
        EXPECT_EQ(positions.at(6 * TICK + 1).order, 1);  // not held on row 5 by the delay
        EXPECT_EQ(positions.at(6 * TICK + 1).row, 0);
        EXPECT_EQ(ZR_Modplayer_SetOrder(0), MODFILE_NOTREADY);  // the song has ended
    }
}

// ---- Sound effects ----------------------------------------------------------------------------

ZR_Effect_t effectOf(const std::vector<uint8_t>& bytes, uint16_t step = 1024, uint8_t volume = 64, uint8_t pan = 64) {
    return ZR_Effect_t{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0, step, volume, pan, 0};
}

std::vector<uint8_t> signedRamp(size_t n, int start, int stride) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<int8_t>(start + stride * static_cast<int>(i)));
    return bytes;
}

// At step 1024, volume 64 and centre panning an effect alone plays its bytes one per frame at
// 2048 + byte (unsigned: byte - 128), for exactly as many frames as it has bytes; after Stop
// the ring carries it alone. Panning and volume follow the MOD channels' law.
TEST_P(Game, AnEffectAloneAfterStopPlaysItsOwnBytesForItsOwnLength) {
    ModImage song(shortMod(100).build());
    play(&song.file);  // played to its end: the player is stopped
    ASSERT_EQ(modplayer_status, MODPLAYER_STOP);
    const std::vector<uint8_t> bytes = signedRamp(200, -100, 1);
    // clang-format off
    struct Case {
        uint8_t isUnsigned, volume, pan;
        std::function<Frame(int byte)> want;
    } cases[] = {
        {0, 64, 64, [](int b) { return Frame{2048 + b, 2048 + b}; }},
        {1, 64, 64, [](int b) { return Frame{2048 + (b & 0xFF) - 128, 2048 + (b & 0xFF) - 128}; }},
        {0, 32, 0, [](int b) { return Frame{2048 + ((b * 8) >> 4), 2048}; }},
        {0, 64, 96, [](int b) { return Frame{2048 + ((b * 16 * 32 >> 6) >> 4), 2048 + b}; }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unsigned " << int(c.isUnsigned) << " volume " << int(c.volume) << " pan "
                                        << int(c.pan));
        ZR_Effect_t fx = effectOf(bytes, 1024, c.volume, c.pan);
        fx.isUnsigned = c.isUnsigned;
        ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
        const std::vector<Frame> frames = mixAlone();
        ASSERT_EQ(frames.size(), bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int b = c.isUnsigned ? bytes[i] : static_cast<int8_t>(bytes[i]);
            ASSERT_EQ(frames[i], c.want(b)) << "frame " << i;
        }
        EXPECT_EQ(ZR_Modplayer_EffectsPlaying(), 0);
        EXPECT_EQ(ZR_Modplayer_PlayDo(), MODPLAYER_STOP);
    }
}

// The song with an effect minus the song without it is the effect alone, frame for frame, within
// the final division's truncation; the song's volume leaves the effect as it is.
TEST_P(Game, AnEffectMixesExactlyItsOwnFramesOverTheSong) {
    ModBuilder b = shortMod(40);
    b.at(0, 0, 1, note(214).sample(1));
    ModImage song(b.build());
    const std::vector<uint8_t> bytes = signedRamp(5000, -120, 7);
    ZR_Effect_t fx = effectOf(bytes, 700, 50, 40);
    fx.loopBegin = 1000;
    fx.loopLength = 3000;
    // The looping effect alone over the song's length.
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
    const std::vector<Frame> effectAlone = mixAlone(64 * TICK);
    ASSERT_EQ(effectAlone.size(), 64 * TICK);
    ZR_Modplayer_StopEffect(0);

    const std::vector<Frame> without = play(&song.file);
    for (uint8_t volume : {64, 20}) {
        SCOPED_TRACE(testing::Message() << "song volume " << int(volume));
        const std::vector<Frame> songAtVolume = [&] {
            ZR_Modplayer_SetVolume(volume);
            return play(&song.file);
        }();
        const std::vector<Frame> with = play(&song.file,
                                             [&](size_t f) {
                                                 if (f == 0) {
                                                     ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
                                                 }
                                                 if (f == 64 * TICK - 1) ZR_Modplayer_StopEffect(0);
                                             },
                                             {64 * TICK - 1});
        ASSERT_EQ(with.size(), without.size());
        for (size_t i = 0; i + 1 < with.size(); ++i) {
            const int dl = (with[i].left - songAtVolume[i].left) - (effectAlone[i].left - 2048);
            const int dr = (with[i].right - songAtVolume[i].right) - (effectAlone[i].right - 2048);
            ASSERT_TRUE(dl >= 0 && dl <= 1 && dr >= 0 && dr <= 1) << "frame " << i << ": " << dl << ", " << dr;
        }
    }
}

// The first free voice is taken; with every voice sounding, the one that started first.
TEST_P(Game, WhenEveryVoiceSoundsTheOneThatStartedFirstIsTaken) {
    ModImage song(shortMod(1).build());
    play(&song.file);
    const std::vector<uint8_t> bytes = signedRamp(100, 0, 1);
    ZR_Effect_t looped = effectOf(bytes);
    looped.loopLength = 100;
    static_assert(ZR_MAX_EFFECTS == 2, "the table below is written for two voices");
    struct Step {
        char action;    // 'p' play, 's' stop the given voice
        uint8_t voice;  // the voice the play must take, or the voice to stop
    } steps[] = {{'p', 0}, {'p', 1}, {'p', 0}, {'p', 1}, {'p', 0}, {'s', 0},
                 {'p', 0}, {'p', 1}, {'s', 1}, {'p', 1}, {'p', 0}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        if (steps[i].action == 's') {
            ZR_Modplayer_StopEffect(steps[i].voice);
            EXPECT_EQ(ZR_Modplayer_EffectsPlaying() & (1u << steps[i].voice), 0u);
        } else {
            EXPECT_EQ(ZR_Modplayer_PlayEffect(&looped), steps[i].voice);
        }
    }
    ZR_Effect_t empty = effectOf(bytes);
    empty.length = 0;
    EXPECT_EQ(ZR_Modplayer_PlayEffect(&empty), ZR_EFFECT_NONE);
    ZR_Effect_t still = effectOf(bytes, 0);
    EXPECT_EQ(ZR_Modplayer_PlayEffect(&still), ZR_EFFECT_NONE);
    EXPECT_EQ(ZR_Modplayer_PlayEffect(nullptr), ZR_EFFECT_NONE);
}

TEST_P(Game, ALoopingEffectGoesBackToItsLoopStartEvenWithAStepLongerThanTheLoop) {
    ModImage song(shortMod(1).build());
    play(&song.file);
    const std::vector<uint8_t> bytes = {10, 20, 30, 40, 50};
    struct Case {
        uint16_t step;
        uint32_t loopBegin, loopLength;
        std::vector<int> want;  // frame - 2048
    } cases[] = {
        {1024, 2, 3, {10, 20, 30, 40, 50, 30, 40, 50, 30}},
        {3072, 1, 2, {10, 20, 30, 20, 30, 20}},                         // indexes 0, 3 -> 1, 4 -> 2, 5 -> 1, ...
        {512, 3, 9, {10, 15, 20, 25, 30, 35, 40, 45, 50, 50, 40, 45}},  // the loop is cut at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step);
        ZR_Effect_t fx = effectOf(bytes, c.step);
        fx.loopBegin = c.loopBegin;
        fx.loopLength = c.loopLength;
        ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
        const std::vector<Frame> frames = mixAlone(c.want.size());
        ASSERT_EQ(frames.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(frames[i].left - 2048, c.want[i]) << "frame " << i;
        ZR_Modplayer_StopEffect(0);
    }
}

// While the song is paused the ring carries the effect alone; after Resume the song goes on
// exactly where it paused.
TEST_P(Game, EffectsSoundWhileTheSongIsPausedAndTheSongResumesInTime) {
    ModBuilder b = shortMod(50);
    b.at(0, 3, 1, note(214).sample(1));
    ModImage song(b.build());
    const std::vector<Frame> plain = play(&song.file);
    const std::vector<uint8_t> bytes = signedRamp(300, 5, 0);
    ZR_Effect_t fx = effectOf(bytes);
    std::map<size_t, MODPLAYER_STATUS_t> states;
    const std::vector<Frame> paused = play(&song.file,
                                           [&](size_t f) {
                                               if (f == 1000) {
                                                   ZR_Modplayer_Pause();
                                                   ZR_Modplayer_PlayEffect(&fx);
                                               }
                                               if (f == 1000 + bytes.size()) ZR_Modplayer_Resume();
                                               states[f] = modplayer_status;
                                           },
                                           {1000, 1000 + bytes.size(), 1100});
    ASSERT_EQ(paused.size(), plain.size() + bytes.size());
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(paused[i], plain[i]) << i;
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(paused[1000 + i], (Frame{2053, 2053})) << i;
    for (size_t i = 1000; i < plain.size(); ++i) ASSERT_EQ(paused[i + bytes.size()], plain[i]) << i;
    EXPECT_EQ(states.at(1100), MODPLAYER_PAUSE);
}

// Frames of effects alone do not move a fade: it counts the song's frames.
TEST_P(Game, AFadeWaitsWhileOnlyEffectsSound) {
    ModImage song(shortMod(1).build());
    play(&song.file);
    ZR_Modplayer_FadeTo(0, 100);
    const std::vector<uint8_t> bytes = signedRamp(300, 5, 0);
    ZR_Effect_t fx = effectOf(bytes);
    ZR_Modplayer_PlayEffect(&fx);
    EXPECT_EQ(mixAlone().size(), bytes.size());
    EXPECT_EQ(ZR_Modplayer_GetVolume(), 64);
}

// A sample of the playing module serves as an effect: its own bytes, loop, default volume and
// the pitch the song gives C-2 (MOD) or C-4 (S3M).
TEST_P(Game, ASampleOfTheModuleServesAsAnEffect) {
    ModBuilder b = shortMod(1);
    zr_test::ModSampleDesc s;
    s.data = std::vector<int8_t>(400, -7);
    s.volume = 40;
    s.loopStartBytes = 100;
    s.loopLengthBytes = 200;
    s.fineTuneByte = 15;  // -1: period 431 at C-2
    b.sample(3, s);
    ModImage mod(b.build());
    play(&mod.file);
    ZR_Effect_t fx{};
    ASSERT_EQ(ZR_Modplayer_SampleEffect(3, &fx), MODFILE_OK);
    EXPECT_EQ(fx.data, mod.bytes.data() + b.sampleDataOffset() + 128);  // after sample 1's 128 bytes
    EXPECT_EQ(fx.length, 400u);
    EXPECT_EQ(fx.loopBegin, 100u);
    EXPECT_EQ(fx.loopLength, 200u);
    EXPECT_EQ(fx.step, 204);  // 88,064 / 431
    EXPECT_EQ(fx.volume, 40);
    EXPECT_EQ(fx.isUnsigned, 0);
    for (uint8_t missing : {0, 2, 32, 255})
        EXPECT_EQ(ZR_Modplayer_SampleEffect(missing, &fx), MODFILE_ERROR) << int(missing);

    s3m_test::Builder sb;
    sb.speed = 1;
    sb.tempo = 255;
    s3m_test::Instrument ins;
    ins.data = s3m_test::flatSample(300, 140);
    ins.c2spd = 16726;
    ins.volume = 33;
    sb.instruments.push_back(ins);
    ModImage s3m(sb.build());
    play(&s3m.file);
    ASSERT_EQ(ZR_Modplayer_SampleEffect(1, &fx), MODFILE_OK);
    EXPECT_EQ(fx.data, s3m.bytes.data() + sb.layout.sampleData[0]);
    EXPECT_EQ(fx.length, 300u);
    EXPECT_EQ(fx.loopLength, 0u);
    EXPECT_EQ(fx.step, 417);  // C-4 at 16,726 Hz: 357,376 / 856
    EXPECT_EQ(fx.volume, 33);
    EXPECT_EQ(fx.isUnsigned, 1);
    EXPECT_EQ(ZR_Modplayer_SampleEffect(2, &fx), MODFILE_ERROR);
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
    const std::vector<Frame> frames = mixAlone();
    EXPECT_EQ(frames.size(), 737u);    // 300 bytes at 417/1024 of a byte per frame: 736.7, rounded up
    EXPECT_EQ(frames[10].left, 2054);  // byte 140 is 12 above the middle: 12 x 16 x 33 / 64 / 16 = 6
}

// An S3M instrument serves as an effect of its own sound whatever its data: 8-bit or 16-bit,
// signed or unsigned (the header's format word), it plays as the effect of the unsigned bytes it
// stands for (the high bytes of 16-bit values) does, loop included.
TEST_P(Game, AnS3mInstrumentOfAnyFormatServesAsAnEffectOfItsOwnSound) {
    std::vector<uint8_t> heard(300);  // the unsigned bytes the instrument sounds as
    for (size_t k = 0; k < heard.size(); ++k) heard[k] = static_cast<uint8_t>(28 + (k * 23) % 200);
    struct Case {
        const char* name;
        bool sixteenBit, isSigned;
    };
    const Case cases[] = {{"8-bit unsigned", false, false},
                          {"8-bit signed", false, true},
                          {"16-bit unsigned", true, false},
                          {"16-bit signed", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s3m_test::Builder sb;
        sb.speed = 1;
        sb.tempo = 255;
        sb.sampleFormat = c.isSigned ? 1 : 2;
        s3m_test::Instrument ins;
        for (size_t k = 0; k < heard.size(); ++k) {
            if (c.sixteenBit) ins.data.push_back(static_cast<uint8_t>(k * 37 + 11));  // never heard
            ins.data.push_back(static_cast<uint8_t>(heard[k] ^ (c.isSigned ? 0x80 : 0)));
        }
        if (c.sixteenBit) ins.length = static_cast<uint32_t>(heard.size());
        ins.flags = c.sixteenBit ? 4 | 1 : 1;
        ins.loopBegin = 100;
        ins.loopEnd = 250;
        sb.instruments.push_back(ins);
        ModImage s3m(sb.build());
        play(&s3m.file);
        ZR_Effect_t fx{};
        ASSERT_EQ(ZR_Modplayer_SampleEffect(1, &fx), MODFILE_OK);
        EXPECT_EQ(fx.data, s3m.bytes.data() + sb.layout.sampleData[0]);
        EXPECT_EQ(fx.length, 300u);
        EXPECT_EQ(fx.loopBegin, 100u);
        EXPECT_EQ(fx.loopLength, 150u);
        EXPECT_EQ(fx.isUnsigned, c.isSigned ? 0 : 1);
        EXPECT_EQ(fx.sixteenBit, c.sixteenBit ? 1 : 0);
        ZR_Effect_t reference = effectOf(heard, fx.step, fx.volume, fx.panning);
        reference.isUnsigned = 1;
        reference.loopBegin = 100;
        reference.loopLength = 150;
        ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
        const std::vector<Frame> frames = mixAlone(3000);
        ZR_Modplayer_StopEffect(0);
        ASSERT_EQ(ZR_Modplayer_PlayEffect(&reference), 0);
        EXPECT_EQ(frames, mixAlone(3000));
        ZR_Modplayer_StopEffect(0);
    }
}

// The step of a note: the semitone ratio, the octave shifts both ways, and the two limits.
TEST(GameEffectNote, NoteStepFollowsTheNoteAndTheSamplesMiddleCRate) {
    struct Case {
        uint8_t note;
        uint32_t rate;
        uint16_t step;
    };
    const Case cases[] = {
        {48, 8363, 208},      // C-4 at 8,363 Hz: 8363 x 1024 / 41015.625 = 208.8
        {60, 8363, 417},      // an octave up doubles it (417.6)
        {36, 8363, 104},      // an octave down halves it (104.4)
        {57, 8363, 351},      // 2^(9/12) x 208.8 = 351.1
        {48, 41016, 1024},    // a sample at the output rate: one byte per frame
        {119, 65535, 65535},  // beyond a 16-bit step: the largest there is
        {0, 1, 0},            // far below one step in 1024 per frame
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZR_Modplayer_NoteStep(c.note, c.rate), c.step) << "note " << int(c.note) << " at " << c.rate << " Hz";
    }
    static_assert(ZR_Modplayer_NoteStep(48, 8363) == 208, "usable where the note is known at build time");
}

// ---- Jumps that wait for the music ------------------------------------------------------------

// The beat songs: speed 2 and tempo 255, so a row is two ticks of 402 frames; three order
// positions on patterns 2, 0, 1, each with its own sample on channel 0 (as the jump songs), and
// commands of position 0 (pattern 2) by row: on channel 2 'B', a position jump to `parameter`; on
// channel 1 'D', a pattern break to row 0, 'E', a pattern delay of `parameter` rows, and 'C', a
// cue of value `parameter`; on channel 3 'c', a cue.
constexpr size_t ROW = 2 * TICK;

struct RowCommand {
    uint8_t row;
    char kind;
    uint8_t parameter;
};

std::vector<uint8_t> beatMod(const std::vector<RowCommand>& commands) {
    ModBuilder b = threePatternMod(2);
    for (const RowCommand& c : commands) {
        const uint16_t fx = c.kind == 'B'                    ? 0xB00 | c.parameter
                            : c.kind == 'D'                  ? 0xD00
                            : c.kind == 'C' || c.kind == 'c' ? 0xE00 | c.parameter
                                                             : 0xEE0 | c.parameter;
        b.at(2, c.row, c.kind == 'B' ? 2 : c.kind == 'c' ? 3 : 1, effect(fx));
    }
    return b.build();
}

std::vector<uint8_t> beatS3m(const std::vector<RowCommand>& commands) {
    s3m_test::Builder b = threePatternS3m(2);
    for (const RowCommand& c : commands) {
        const s3m_test::Entry e = c.kind == 'B'   ? s3m_test::on(2).withCommand('B', c.parameter)
                                  : c.kind == 'D' ? s3m_test::on(1).withCommand('C', 0)
                                  : c.kind == 'C' ? s3m_test::on(1).withCommand('Z', c.parameter)
                                  : c.kind == 'c' ? s3m_test::on(3).withCommand('Z', c.parameter)
                                                  : s3m_test::on(1).withCommand('S', 0xE0 | c.parameter);
        b.patterns[2].at(c.row, e);
    }
    return b.build();
}

#if ZR_CONFIG_XM
// An XM module packed as the tools pack it.
std::vector<uint8_t> packed(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> image;
    EXPECT_EQ(zr_tools::packXm(file.data(), file.size(), image), XM_LOAD_OK);
    return image;
}

// A flat instrument of `value`, looped over its 64 values.
xm_test::Instrument flatXmInstrument(int16_t value) {
    xm_test::Sample s;
    s.values.assign(64, value);
    s.loopType = 1;
    s.loopLength = 64;
    return xm_test::instrumentOf(s);
}

// The XM beat songs' frame: speed 2 and 255 BPM, three order positions on patterns 2, 0, 1.
xm_test::Song xmBeatSong() {
    xm_test::Song song;
    song.speed = 2;
    song.bpm = 255;
    song.orders = {2, 0, 1};
    song.patterns.assign(3, xm_test::Pattern{});
    return song;
}
constexpr int16_t XM_BEAT_VALUES[3] = {30, 60, 90};  // of patterns 0, 1, 2

// The beat song as an XM, its commands in the same channels: B, D00, EEx and E0x (the cue).
std::vector<uint8_t> beatXm(const std::vector<RowCommand>& commands) {
    xm_test::Song song = xmBeatSong();
    const auto& values = XM_BEAT_VALUES;
    for (uint8_t p = 0; p < 3; ++p) {
        song.instruments.push_back(flatXmInstrument(values[p]));
        song.patterns[p].at(0, 0, xm_test::cell(xm_test::C4, static_cast<uint8_t>(p + 1)));
    }
    for (const RowCommand& c : commands) {
        const xm_test::Cell e = c.kind == 'B'                    ? xm_test::cell(0, 0, 0, 'B', c.parameter)
                                : c.kind == 'D'                  ? xm_test::cell(0, 0, 0, 'D', 0)
                                : c.kind == 'C' || c.kind == 'c' ? xm_test::cell(0, 0, 0, 'E', c.parameter)
                                                                 : xm_test::cell(0, 0, 0, 'E', 0xE0 | c.parameter);
        song.patterns[2].at(c.row, c.kind == 'B' ? 2 : c.kind == 'c' ? 3 : 1, e);
    }
    return packed(song.build());
}
#endif

// The first frame of tick k of a song at tempo (BPM) 255: MOD and S3M ticks are 41,015 / 102 =
// 402 frames; an XM tick is 1,640,625 / 4,080 = 402.11 frames, each taking the fraction the ticks
// before left, so tick k starts on frame k x 1,640,625 / 4,080, rounded down.
size_t tickFrameMod(size_t k) { return k * TICK; }
size_t tickFrameXm(size_t k) { return k * 1640625 / 4080; }

struct BeatEngine {
    const char* name;
    std::vector<uint8_t> (*song)(const std::vector<RowCommand>&);
    size_t (*tickFrame)(size_t tick);
    // Tick k's first frame plus `offset`.
    size_t at(size_t tick, size_t offset = 0) const { return tickFrame(tick) + offset; }
};
const BeatEngine beatEngines[] = {
    {"MOD", beatMod, tickFrameMod},
    {"S3M", beatS3m, tickFrameMod},
#if ZR_CONFIG_XM
    {"XM", beatXm, tickFrameXm},
#endif
};

// A JumpAt to position 2 before frame `at`.
struct JumpAsk {
    size_t at;
    ZR_JumpAt_t when;
    uint8_t beatRows;
};

// `file` played with the jump asked, the position and the jump waiting read before each frame;
// the Fill path stops at the frame asked and the landing frame and the one after it.
std::vector<Frame> playJumpingAt(ZR_MOD_File* file, const JumpAsk& ask, size_t landing,
                                 std::map<size_t, ZR_Position_t>& positions, std::map<size_t, int16_t>& waiting) {
    return play(file,
                [&](size_t f) {
                    if (f == ask.at) {
                        EXPECT_EQ(ZR_Modplayer_JumpAt(2, ask.when, ask.beatRows), MODFILE_OK);
                    }
                    positions[f] = ZR_Modplayer_GetPosition();
                    waiting[f] = ZR_Modplayer_JumpWaiting();
                },
                {ask.at, landing, landing + 1});
}

// A jump to position 2 asked at frame `askAt` (`askOffset` frames into tick `askTick`) of a song
// with `commands` lands on the first frame of the row boundary asked for, tick `landingTick`, and
// from there the song is frame for frame the song whose row `refRow` holds a position jump to 2
// (it lands at the next row start, as in the song). Row r of position 0 starts with tick 2r (MOD
// and S3M: on frame r x 804); frames are asked before frame `askAt` is made.
TEST_P(Game, AJumpThatWaitsLandsOnTheFirstFrameOfItsBoundary) {
    struct Case {
        const char* what;
        std::vector<RowCommand> commands;
        size_t askTick, askOffset;
        ZR_JumpAt_t when;
        uint8_t beatRows;
        uint8_t refRow;
        size_t landingTick;
    };
    // clang-format off
    const Case cases[] = {
        // Asked in row 5's second tick: row 6 begins with tick 12 (MOD: 6 x 804 = 4,824).
        {"next row", {}, 11, 100, ZR_JUMP_NEXT_ROW, 0, 5, 12},
        // Asked in row 5's first tick: its second tick is no row start; row 6 is.
        {"next row, first tick", {}, 10, 10, ZR_JUMP_NEXT_ROW, 0, 5, 12},
        // Beats of 4 rows: row 8, tick 16 (MOD: 6,432).
        {"beat of 4", {}, 10, 300, ZR_JUMP_NEXT_BEAT, 4, 7, 16},
        // Asked just before row 8's first frame is made: row 8's start is still to come.
        {"beat of 4, on the beat", {}, 16, 0, ZR_JUMP_NEXT_BEAT, 4, 7, 16},
        // One frame later row 8 has started: the next beat is row 12 (MOD: 9,648).
        {"beat of 4, just after", {}, 16, 1, ZR_JUMP_NEXT_BEAT, 4, 11, 24},
        // Beats of 5 from row 61: row 65 lies beyond the pattern, whose end (MOD: 64 x 804 = 51,456) comes first.
        {"beat of 5 at the end", {}, 122, 7, ZR_JUMP_NEXT_BEAT, 5, 63, 128},
        {"beat of 64", {}, 6, 0, ZR_JUMP_NEXT_BEAT, 64, 63, 128},
        {"beat of 1", {}, 40, 500, ZR_JUMP_NEXT_BEAT, 1, 20, 42},
        {"pattern end", {}, 10, 100, ZR_JUMP_PATTERN_END, 0, 63, 128},
        // Row 5 is held for two more rows: row 6 begins with tick 2 x (6 + 2) = 16 (MOD: 6,432).
        {"next row after a pattern delay", {{5, 'E', 2}}, 10, 100, ZR_JUMP_NEXT_ROW, 0, 5, 16},
        // The song's own break in row 9 ends the pattern at row 10 (MOD: 8,040).
        {"pattern end at a break", {{9, 'D', 0}}, 10, 100, ZR_JUMP_PATTERN_END, 0, 9, 20},
        {"beat at a break", {{9, 'D', 0}}, 10, 100, ZR_JUMP_NEXT_BEAT, 16, 9, 20},
    };
    // clang-format on
    for (const BeatEngine& engine : beatEngines) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << engine.name << ": " << c.what);
            std::vector<RowCommand> withJump;
            for (const RowCommand& command : c.commands) {
                if (command.row != c.refRow) withJump.push_back(command);
                if (command.row == c.refRow && command.kind == 'E') withJump.push_back(command);
            }
            withJump.push_back({c.refRow, 'B', 2});
            ModImage reference(engine.song(withJump));
            ModImage song(engine.song(c.commands));
            const std::vector<Frame> want = play(&reference.file);
            std::map<size_t, ZR_Position_t> positions;
            std::map<size_t, int16_t> waiting;
            const size_t askAt = engine.at(c.askTick, c.askOffset);
            const size_t landing = engine.at(c.landingTick);
            const std::vector<Frame> got =
                playJumpingAt(&song.file, {askAt, c.when, c.beatRows}, landing, positions, waiting);
            ASSERT_EQ(got.size(), engine.at(c.landingTick + 128));  // then the 64 rows of position 2
            ASSERT_EQ(want.size(), got.size());
            EXPECT_TRUE(got == want);
            // positions[f] is read before frame f is made: the row of frame f - 1.
            EXPECT_EQ(positions.at(landing).order, 0);
            EXPECT_EQ(waiting.at(landing), 2);
            EXPECT_EQ(positions.at(landing + 1).order, 2);
            EXPECT_EQ(positions.at(landing + 1).pattern, 1);
            EXPECT_EQ(positions.at(landing + 1).row, 0);
            EXPECT_EQ(waiting.at(landing + 1), -1);
        }
    }
}

// A waiting jump can be dropped, replaced by a later one, and waits through a pause.
TEST_P(Game, AWaitingJumpIsCancelledReplacedAndWaitsThroughAPause) {
    for (const BeatEngine& engine : beatEngines) {
        SCOPED_TRACE(engine.name);
        ModImage plain(engine.song({}));
        const std::vector<Frame> plainFrames = play(&plain.file);
        ASSERT_EQ(plainFrames.size(), engine.at(3 * 128));

        // Asked in row 5 for the pattern's end, dropped in row 30: the song as it is.
        std::vector<MOD_FILE_t> answers;
        const std::vector<Frame> cancelled =
            play(&plain.file,
                 [&](size_t f) {
                     if (f == engine.at(10)) {
                         answers.push_back(ZR_Modplayer_JumpAt(2, ZR_JUMP_PATTERN_END, 0));
                     }
                     if (f == engine.at(60)) {
                         EXPECT_EQ(ZR_Modplayer_JumpWaiting(), 2);
                         answers.push_back(ZR_Modplayer_CancelJump());
                         answers.push_back(ZR_Modplayer_CancelJump());
                         EXPECT_EQ(ZR_Modplayer_JumpWaiting(), -1);
                     }
                 },
                 {engine.at(10), engine.at(60)});
        EXPECT_EQ(answers, (std::vector<MOD_FILE_t>{MODFILE_OK, MODFILE_OK, MODFILE_NOTREADY}));
        EXPECT_TRUE(cancelled == plainFrames);

        // The pattern's end asked in row 5, then the next row to position 1 in row 10: the song
        // whose row 10 jumps to position 1 (row 11 begins with tick 22; MOD: 8,844).
        ModImage toOne(engine.song({{10, 'B', 1}}));
        const std::vector<Frame> wantReplaced = play(&toOne.file);
        const std::vector<Frame> replaced = play(&plain.file,
                                                 [&](size_t f) {
                                                     if (f == engine.at(10)) {
                                                         ZR_Modplayer_JumpAt(2, ZR_JUMP_PATTERN_END, 0);
                                                     }
                                                     if (f == engine.at(20, 1)) {
                                                         ZR_Modplayer_JumpAt(1, ZR_JUMP_NEXT_ROW, 0);
                                                     }
                                                 },
                                                 {engine.at(10), engine.at(20, 1)});
        EXPECT_TRUE(replaced == wantReplaced);

        // Asked while paused in row 5 (for 50 calls that make nothing): it lands after the
        // resume, on row 6, as the song whose row 5 jumps to 2.
        ModImage toTwo(engine.song({{5, 'B', 2}}));
        const std::vector<Frame> wantPaused = play(&toTwo.file);
        int pausedCalls = -1;
        const std::vector<Frame> paused =
            play(&plain.file,
                 [&](size_t f) {
                     if (f == engine.at(10, 200) && pausedCalls < 0) {
                         ZR_Modplayer_Pause();
                         EXPECT_EQ(ZR_Modplayer_JumpAt(2, ZR_JUMP_NEXT_ROW, 0), MODFILE_OK);
                         pausedCalls = 0;
                     }
                     if (pausedCalls >= 0 && ++pausedCalls == 50) ZR_Modplayer_Resume();
                 },
                 {engine.at(10, 200)});
        EXPECT_TRUE(paused == wantPaused);
    }
}

// Refused asks change nothing: before a song, after its end, and with values out of range while
// a jump waits.
TEST_P(Game, AJumpOutOfRangeOrWithoutASongIsRefusedAndChangesNothing) {
    ZR_Modplayer_Reset();
    EXPECT_EQ(ZR_Modplayer_JumpAt(0, ZR_JUMP_NEXT_ROW, 0), MODFILE_NOTREADY);  // not even set up
    ZR_Modplayer_Init();
    EXPECT_EQ(ZR_Modplayer_JumpAt(0, ZR_JUMP_NEXT_ROW, 0), MODFILE_NOTREADY);  // no song yet
    EXPECT_EQ(ZR_Modplayer_CancelJump(), MODFILE_NOTREADY);
    EXPECT_EQ(ZR_Modplayer_JumpWaiting(), -1);
    for (const BeatEngine& engine : beatEngines) {
        SCOPED_TRACE(engine.name);
        ModImage plain(engine.song({}));
        ModImage toOne(engine.song({{63, 'B', 1}}));
        const std::vector<Frame> want = play(&toOne.file);
        struct Refused {
            uint8_t order;
            uint8_t when;
            uint8_t beatRows;
        };
        const Refused refused[] = {{3, ZR_JUMP_NEXT_ROW, 0},
                                   {255, ZR_JUMP_PATTERN_END, 0},
                                   {0, 4, 1},
                                   {0, 255, 4},
                                   {0, ZR_JUMP_NEXT_BEAT, 0},
                                   {0, ZR_JUMP_NEXT_BEAT, 65},
                                   {3, ZR_JUMP_NEXT_TICK, 0}};
        const std::vector<Frame> got =
            play(&plain.file,
                 [&](size_t f) {
                     if (f != engine.at(4)) return;
                     ASSERT_EQ(ZR_Modplayer_JumpAt(1, ZR_JUMP_PATTERN_END, 0), MODFILE_OK);
                     for (const Refused& r : refused) {
                         EXPECT_EQ(ZR_Modplayer_JumpAt(r.order, ZR_JumpAt_t(r.when), r.beatRows), MODFILE_ERROR)
                             << int(r.order) << " " << int(r.when) << " " << int(r.beatRows);
                         EXPECT_EQ(ZR_Modplayer_JumpWaiting(), 1);
                     }
                 },
                 {engine.at(4)});
        EXPECT_TRUE(got == want);  // the first jump still landed at the pattern's end
        EXPECT_EQ(ZR_Modplayer_JumpAt(0, ZR_JUMP_NEXT_ROW, 0), MODFILE_NOTREADY);  // the song has ended
        EXPECT_EQ(ZR_Modplayer_CancelJump(), MODFILE_NOTREADY);
    }
}

// ---- What the song tells the game -------------------------------------------------------------

struct Event {
    uint32_t frame;
    int kind, value, order, pattern, row;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Event& e) {
    return o << "{frame " << e.frame << " kind " << e.kind << " value " << e.value << " at " << e.order << "/"
             << e.pattern << "/" << e.row << "}";
}

void drainEvents(std::vector<Event>& into) {
    ZR_SongEvent_t e;
    while (ZR_Modplayer_NextSongEvent(&e)) into.push_back({e.frame, e.kind, e.value, e.order, e.pattern, e.row});
}

// The beat song with cues in rows 3 (7), 10 (0, and 15 on a later channel) and 30 (beyond the
// song: never played), a pattern delay of two rows in row 5 and a position jump to 2 in row 20.
// Each row's events come with its first frame: rows 0..5 with tick 2r (MOD: r x 804), row 5 held
// for three rows, so row r of 6..20 with tick 2 (r + 2), then position 2 (pattern 1) from tick 46
// on (MOD: 23 x 804 = 18,492).
// The cues sound nowhere: the frames are those of the song without them.
TEST_P(Game, RowsPatternsAndCuesComeWithTheFramesTheyStartOn) {
    const std::vector<RowCommand> plainCommands = {{5, 'E', 2}, {20, 'B', 2}};
    std::vector<RowCommand> commands = plainCommands;
    for (const RowCommand& cue : std::vector<RowCommand>{{3, 'C', 7}, {10, 'C', 0}, {10, 'c', 15}, {30, 'C', 9}}) {
        commands.push_back(cue);
    }
    for (const BeatEngine& engine : beatEngines) {
        std::vector<Event> all;
        const auto rowFrame = [&](int r) { return static_cast<uint32_t>(engine.at(2 * (r <= 5 ? r : r + 2))); };
        all.push_back({0, ZR_SONG_PATTERN, 0, 0, 2, 0});
        for (int r = 0; r <= 20; ++r) {
            all.push_back({rowFrame(r), ZR_SONG_ROW, 0, 0, 2, r});
            if (r == 3) all.push_back({rowFrame(r), ZR_SONG_CUE, 7, 0, 2, r});
            if (r == 10) all.push_back({rowFrame(r), ZR_SONG_CUE, 0, 0, 2, r});
            if (r == 10) all.push_back({rowFrame(r), ZR_SONG_CUE, 15, 0, 2, r});
        }
        all.push_back({static_cast<uint32_t>(engine.at(46)), ZR_SONG_PATTERN, 0, 2, 1, 0});
        for (int r = 0; r < 64; ++r) {
            all.push_back({static_cast<uint32_t>(engine.at(46 + 2 * static_cast<size_t>(r))), ZR_SONG_ROW, 0, 2, 1, r});
        }
        ModImage plain(engine.song(plainCommands));
        ModImage cued(engine.song(commands));
        const std::vector<Frame> plainFrames = play(&plain.file);
        for (uint8_t kinds : {ZR_SONG_ROW | ZR_SONG_PATTERN | ZR_SONG_CUE, int(ZR_SONG_CUE), int(ZR_SONG_PATTERN), 0}) {
            SCOPED_TRACE(testing::Message() << engine.name << ", kinds " << int(kinds));
            std::vector<Event> got;
            ZR_Modplayer_WatchSong(kinds);
            const std::vector<Frame> frames = play(&cued.file, [&](size_t) { drainEvents(got); });
            drainEvents(got);
            ZR_Modplayer_WatchSong(0);
            EXPECT_TRUE(frames == plainFrames);
            std::vector<Event> want;
            for (const Event& e : all) {
                if ((e.kind & kinds) != 0) want.push_back(e);
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(ZR_Modplayer_SongEventsLost(), 0);
        }
    }
}

// A full queue keeps its oldest events and counts the lost ones; WatchSong(0) empties it.
TEST_P(Game, AFullEventQueueKeepsTheOldestAndCountsTheLost) {
    ModImage song(beatMod({}));
    ZR_Modplayer_WatchSong(ZR_SONG_ROW);
    std::vector<Event> got;
    uint16_t lost = 0;
    play(&song.file,
         [&](size_t f) {
             if (f == 20 * ROW) {  // rows 0..19 started, 16 kept
                 lost = ZR_Modplayer_SongEventsLost();
                 drainEvents(got);
                 ZR_Modplayer_WatchSong(0);
             }
         },
         {20 * ROW});
    ASSERT_EQ(got.size(), ZR_SONG_EVENTS);
    for (int r = 0; r < ZR_SONG_EVENTS; ++r) EXPECT_EQ(got[r].row, r);
    EXPECT_EQ(lost, 4);
    EXPECT_EQ(ZR_Modplayer_SongEventsLost(), 0);
    ZR_SongEvent_t e;
    EXPECT_FALSE(ZR_Modplayer_NextSongEvent(&e));
}

// The frame heard lags the frames made by what waits in the ring: a row event is heard once the
// DAC has sent its frame. Row 1 starts on frame 804: the first Fill makes frames 0..510, 300 are
// sent, the second Fill makes 511..810 (row 1 among them), and 505 more must be sent before the
// DAC has passed frame 804.
TEST(GameEvents, AnEventIsHeardWhenTheDacHasSentItsFrame) {
    zr_test::harnessInitOnce();
    ZR_Modplayer_Reset();
    ZR_Modplayer_Init();
    ModImage song(beatMod({}));
    ZR_Modplayer_WatchSong(ZR_SONG_ROW);
    ASSERT_EQ(ZR_Modplayer_PlaySingle(&song.file), MODFILE_OK);
    const auto send = [](uint32_t frames) {
        ZR_Ring_PublishReadPos(static_cast<uint16_t>((ZR_Ring_LoadReadPos() + frames) % ZR_RING_SIZE));
    };
    EXPECT_EQ(ZR_Modplayer_HeardFrame(), 0u);
    ZR_Modplayer_Fill();
    EXPECT_EQ(ZR_Modplayer_GetPosition().frames, 511u);
    EXPECT_EQ(ZR_Modplayer_HeardFrame(), 0u);
    send(300);
    EXPECT_EQ(ZR_Modplayer_HeardFrame(), 300u);
    ZR_Modplayer_Fill();
    EXPECT_EQ(ZR_Modplayer_GetPosition().frames, 811u);
    std::vector<Event> got;
    drainEvents(got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].row, 1);
    EXPECT_EQ(got[1].frame, ROW);
    send(504);
    EXPECT_EQ(ZR_Modplayer_HeardFrame(), ROW);  // frames 0..803 sent: row 1 not heard yet
    send(1);
    EXPECT_GT(ZR_Modplayer_HeardFrame(), got[1].frame);
    ZR_Modplayer_WatchSong(0);
    ZR_Modplayer_Reset();  // the song stopped within a tick: start afresh for the next test
    ZR_Modplayer_Init();
}

// ---- A jingle over the song -------------------------------------------------------------------

// The MOD beat song with a random vibrato on channel 0 (E43, then 448 in every row), so that the
// song draws on the random generator in every tick: a resumed song must find it as it left it.
std::vector<uint8_t> randomBeatMod() {
    ModBuilder b(4);
    b.orders({2, 0, 1});
    const int8_t values[3] = {30, 60, 90};
    for (uint8_t p = 0; p < 3; ++p) {
        zr_test::ModSampleDesc s = zr_test::flatSample(128, values[p]);
        for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<int8_t>(values[p] - 2 * (i % 32));
        s.loopStartBytes = 2;
        s.loopLengthBytes = 64;
        b.sample(static_cast<uint8_t>(p + 1), s);
        b.at(p, 0, 0, note(PERIOD_C2).sample(static_cast<uint8_t>(p + 1)).fx(0xE43));
        for (uint8_t r = 1; r < 64; ++r) b.at(p, r, 0, effect(0x448));
        b.at(p, 0, 2, effect(0xF02));
        b.at(p, 0, 3, effect(0xFFF));
    }
    return b.build();
}

// An S3M of one pattern at `speed` and tempo 255.
s3m_test::Builder onePatternS3m(uint8_t speed) {
    s3m_test::Builder b;
    b.speed = speed;
    b.tempo = 255;
    b.orders = {0, 255};
    b.patterns.assign(1, s3m_test::Pattern{});
    return b;
}

// One pattern at speed 1 and tempo 255: 64 x 402 = 25,728 frames.
std::vector<uint8_t> jingleS3m() {
    s3m_test::Builder b = onePatternS3m(1);
    s3m_test::Instrument ins;
    ins.data = s3m_test::flatSample(64, 100);
    ins.loopEnd = 64;
    ins.flags = 1;
    b.instruments.push_back(ins);
    b.patterns[0].at(0, s3m_test::on(0).withNote(s3m_test::C4, 1));
    b.patterns[0].at(0, s3m_test::on(1).withNote(s3m_test::note(5, 0), 1));
    return b.build();
}

// Every run of these tests starts from the power-on state, the random generator included.
std::vector<Frame> playFresh(ZR_MOD_File* file, const FrameHook& hook = {}, std::vector<size_t> stops = {}) {
    zr_test::harnessInitOnce();
    ZR_Modplayer_Reset();
    ZR_Modplayer_Init();
    return play(file, hook, std::move(stops));
}

#if ZR_CONFIG_XM
// The XM beat song with a vibrato (448) on channel 0 in every row and a volume envelope that
// loops, so that a resumed song must find its channels' waves and envelopes as it left them.
std::vector<uint8_t> vibratoBeatXm() {
    xm_test::Song song = xmBeatSong();
    const auto& values = XM_BEAT_VALUES;
    for (uint8_t p = 0; p < 3; ++p) {
        xm_test::Instrument ins = flatXmInstrument(values[p]);
        for (size_t i = 0; i < 64; ++i) ins.samples[0].values[i] = static_cast<int16_t>(values[p] - 2 * (i % 32));
        ins.volume.points = {{0, 64}, {7, 20}, {13, 50}};
        ins.volume.flags = 1 | 4;
        ins.volume.loopStart = 1;
        ins.volume.loopEnd = 2;
        song.instruments.push_back(ins);
        song.patterns[p].at(0, 0, xm_test::cell(xm_test::C4, static_cast<uint8_t>(p + 1), 0, '4', 0x48));
        for (uint16_t r = 1; r < 64; ++r) song.patterns[p].at(r, 0, xm_test::cell(0, 0, 0, '4', 0x48));
    }
    return packed(song.build());
}

// One pattern at speed 1 and 255 BPM: 64 ticks, 25,735 frames.
std::vector<uint8_t> jingleXm() {
    xm_test::Song song;
    song.speed = 1;
    song.bpm = 255;
    song.instruments.push_back(flatXmInstrument(100));
    song.patterns[0].at(0, 0, xm_test::cell(xm_test::C4, 1));
    song.patterns[0].at(0, 1, xm_test::cell(xm_test::note(5, 0), 1));
    return packed(song.build());
}
#endif

ZR_SongSave_t songSave;

struct JingleCase {
    const char* name;
    std::vector<uint8_t> song, jingle;
    size_t jingleFrames;  // the jingle's length, played alone
};
std::vector<JingleCase> jingleCases() {
    return {
        {"MOD song, MOD jingle", randomBeatMod(), shortMod(70).build(), 64 * TICK},
            {"MOD song, S3M jingle", randomBeatMod(), jingleS3m(), 64 * TICK},
            {"S3M song, MOD jingle", beatS3m({}), shortMod(70).build(), 64 * TICK},
            {"S3M song, S3M jingle", beatS3m({}), jingleS3m(), 64 * TICK},
#if ZR_CONFIG_XM
            {"XM song, XM jingle", vibratoBeatXm(), jingleXm(), tickFrameXm(64)},
            {"XM song, MOD jingle", vibratoBeatXm(), shortMod(70).build(), 64 * TICK},
            {"MOD song, XM jingle", randomBeatMod(), jingleXm(), tickFrameXm(64)},
            {"S3M song, XM jingle", beatS3m({}), jingleXm(), tickFrameXm(64)},
#endif
    };
}

// `hook`, with the tempo and pitch scales set before the first frame.
FrameHook withScales(uint32_t tempo, uint32_t pitch, FrameHook hook = {}) {
    return [tempo, pitch, hook](size_t f) {
        if (f == 0) {
            EXPECT_EQ(ZR_Modplayer_SetTempoScale(tempo, 0), MODFILE_OK);
            EXPECT_EQ(ZR_Modplayer_SetPitchScale(pitch, 0), MODFILE_OK);
        }
        if (hook) hook(f);
    };
}

// A jingle started at frame K (within a tick, in row 5 of the song) plays from its start; at its
// end, in the same work call, the song goes on: the frames are the song's first K, the jingle's
// own, then the song's from frame K on, as if it had never stopped. Ended early (after 1,000 of
// its frames), the jingle gives the song back there. So too under a tempo and a pitch scale (1.5
// and 0.8), which the jingle plays at as well.
TEST_P(Game, AJingleGivesTheSongBackAtTheFrameWhereItStopped) {
    constexpr size_t K = 5 * ROW + 123;
    const struct { uint32_t tempo, pitch; } scales[] = {{ZR_SCALE_UNITY, ZR_SCALE_UNITY}, {98304, 52429}};
    for (const JingleCase& c : jingleCases()) {
        for (const auto& scale : scales) {
            SCOPED_TRACE(testing::Message() << c.name << ", tempo " << scale.tempo << ", pitch " << scale.pitch);
            ModImage song(c.song);
            ModImage jingle(c.jingle);
            const std::vector<Frame> songAlone = playFresh(&song.file, withScales(scale.tempo, scale.pitch));
            const std::vector<Frame> jingleAlone = playFresh(&jingle.file, withScales(scale.tempo, scale.pitch));
            if (scale.tempo == ZR_SCALE_UNITY) {
                ASSERT_EQ(jingleAlone.size(), c.jingleFrames);
            }
            for (size_t cut : {jingleAlone.size(), size_t{1000}}) {
                SCOPED_TRACE(testing::Message() << "jingle frames " << cut);
                std::map<size_t, bool> playing;
                const auto hook = [&](size_t f) {
                    if (f == K) {
                        EXPECT_EQ(ZR_Modplayer_PlayJingle(&jingle.file, &songSave, 0), MODFILE_OK);
                    }
                    if (f == K + cut && cut < jingleAlone.size()) {
                        ZR_Modplayer_EndJingle();
                    }
                    playing[f] = ZR_Modplayer_JinglePlaying();
                };
                const std::vector<Frame> got =
                    playFresh(&song.file, withScales(scale.tempo, scale.pitch, hook), {K, K + cut, K + cut + 1});
                std::vector<Frame> want(songAlone.begin(), songAlone.begin() + K);
                want.insert(want.end(), jingleAlone.begin(), jingleAlone.begin() + static_cast<std::ptrdiff_t>(cut));
                want.insert(want.end(), songAlone.begin() + K, songAlone.end());
                ASSERT_EQ(got.size(), want.size());
                size_t firstDiff = 0;
                while (firstDiff < got.size() && got[firstDiff] == want[firstDiff]) ++firstDiff;
                EXPECT_EQ(firstDiff, got.size()) << "first differing frame";
                EXPECT_TRUE(playing.at(K));  // read just after it started
                EXPECT_FALSE(playing.at(K + cut + 1));
                EXPECT_EQ(ZR_Modplayer_GetPosition().frames, songAlone.size());  // the song's count goes on
            }
        }
    }
    ZR_Modplayer_Reset();
    ZR_Modplayer_Init();
}

// A cross-fade around the jingle: the song fades out over 2,000 frames from frame K, the jingle
// plays at full volume, and the song comes back at volume 0 and fades in over 3,000 frames from
// its first frame back, exactly as the song alone with the same fades, the jingle left out.
void crossFade(const JingleCase& c) {
    constexpr size_t K = 7 * ROW + 50, OUT = 2000, IN = 3000;
    ModImage song(c.song);
    ModImage jingle(c.jingle);
    const std::vector<Frame> jingleAlone = playFresh(&jingle.file);
    const std::vector<Frame> faded = playFresh(&song.file,
                                               [&](size_t f) {
                                                   if (f == K) ZR_Modplayer_FadeTo(0, OUT);
                                                   if (f == K + OUT) {
                                                       ZR_Modplayer_SetVolume(0);
                                                       ZR_Modplayer_FadeTo(64, IN);
                                                   }
                                               },
                                               {K, K + OUT});
    uint8_t volumeAtJingle = 255;
    const std::vector<Frame> got =
        playFresh(&song.file,
                  [&](size_t f) {
                      if (f == K) ZR_Modplayer_FadeTo(0, OUT);
                      if (f == K + OUT) {
                          volumeAtJingle = ZR_Modplayer_GetVolume();
                          ZR_Modplayer_SetVolume(64);
                          ASSERT_EQ(ZR_Modplayer_PlayJingle(&jingle.file, &songSave, IN), MODFILE_OK);
                      }
                  },
                  {K, K + OUT});
    EXPECT_EQ(volumeAtJingle, 0);
    std::vector<Frame> want(faded.begin(), faded.begin() + K + OUT);
    want.insert(want.end(), jingleAlone.begin(), jingleAlone.end());
    want.insert(want.end(), faded.begin() + K + OUT, faded.end());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    // The fades are heard: the song alone is louder over the fade in's first half.
    const std::vector<Frame> songAlone = playFresh(&song.file);
    long fadedLevel = 0, fullLevel = 0;
    for (size_t i = K + OUT; i < K + OUT + IN / 2; ++i) {
        fadedLevel += std::abs(faded[i].left - 2048);
        fullLevel += std::abs(songAlone[i].left - 2048);
    }
    EXPECT_LT(2 * fadedLevel, fullLevel);
    ZR_Modplayer_SetVolume(64);
}

TEST_P(Game, ACrossFadeAroundAJingleFollowsTheFadesFrameForFrame) {
    for (const JingleCase& c : jingleCases()) {
        SCOPED_TRACE(c.name);
        crossFade(c);
    }
}

// A jingle is refused without a song playing, while paused, during another jingle and without a
// save area (MODFILE_NOTREADY), and for bytes no engine takes (MODFILE_ERROR, the song going on
// as it was).
TEST_P(Game, AJingleWithoutASongOrThatNoEngineTakesIsRefused) {
    ModImage song(randomBeatMod());
    ModImage jingle(shortMod(70).build());
    std::vector<uint8_t> noise(3000, 0x5A);
    ModImage notAModule(noise);
    ZR_Modplayer_Reset();
    EXPECT_EQ(ZR_Modplayer_PlayJingle(&jingle.file, &songSave, 0), MODFILE_NOTREADY);
    const std::vector<Frame> songAlone = playFresh(&song.file);
    EXPECT_EQ(ZR_Modplayer_PlayJingle(&jingle.file, &songSave, 0), MODFILE_NOTREADY);  // the song has ended
    std::vector<MOD_FILE_t> answers;
    const std::vector<Frame> got =
        playFresh(&song.file,
                  [&](size_t f) {
                      if (f != 3 * ROW + 1) return;
                      answers.push_back(ZR_Modplayer_PlayJingle(&jingle.file, nullptr, 0));
                      answers.push_back(ZR_Modplayer_PlayJingle(&notAModule.file, &songSave, 0));
                      ZR_Modplayer_Pause();
                      answers.push_back(ZR_Modplayer_PlayJingle(&jingle.file, &songSave, 0));
                      ZR_Modplayer_Resume();
                      answers.push_back(ZR_Modplayer_PlayJingle(&jingle.file, &songSave, 0));
                      answers.push_back(ZR_Modplayer_PlayJingle(&jingle.file, &songSave, 0));
                      ZR_Modplayer_EndJingle();
                  },
                  {3 * ROW + 1});
    EXPECT_EQ(answers, (std::vector<MOD_FILE_t>{MODFILE_NOTREADY, MODFILE_ERROR, MODFILE_NOTREADY, MODFILE_OK,
                                                MODFILE_NOTREADY}));
    EXPECT_TRUE(got == songAlone);  // the refused one and the one ended at once change nothing
}

// ---- Effects the game steers ------------------------------------------------------------------

// A looping effect alone (a flat 80, panned centre) steered frame for frame: at frame 40 volume
// 32 (level 40), at 80 panning 0 (the right side silent), at 120 volume 64 and panning 128; and
// a ramp at step 1024 then 2048 from frame 30 (two bytes per frame). Each change counts from the
// next frame made.
TEST_P(Game, AnEffectIsSteeredFromTheNextFrameOn) {
    ModImage song(shortMod(1).build());
    play(&song.file);
    const std::vector<uint8_t> flat(64, 80);
    ZR_Effect_t fx = effectOf(flat);
    fx.loopLength = 64;
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
    std::vector<Frame> frames = mixAlone(40);
    EXPECT_EQ(ZR_Modplayer_SetEffectVolume(0, 32), MODFILE_OK);
    for (const Frame& f : mixAlone(40)) frames.push_back(f);
    EXPECT_EQ(ZR_Modplayer_SetEffectPanning(0, 0), MODFILE_OK);
    for (const Frame& f : mixAlone(40)) frames.push_back(f);
    EXPECT_EQ(ZR_Modplayer_SetEffectVolume(0, 200), MODFILE_OK);   // taken as 64
    EXPECT_EQ(ZR_Modplayer_SetEffectPanning(0, 255), MODFILE_OK);  // taken as 128
    for (const Frame& f : mixAlone(40)) frames.push_back(f);
    ASSERT_EQ(frames.size(), 160u);
    const Frame want[4] = {{2128, 2128}, {2088, 2088}, {2088, 2048}, {2048, 2128}};
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], want[i / 40]) << "frame " << i;
    ZR_Modplayer_StopEffect(0);

    const std::vector<uint8_t> ramp = signedRamp(100, 0, 1);
    ZR_Effect_t rising = effectOf(ramp);
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&rising), 0);
    std::vector<Frame> steps = mixAlone(30);
    EXPECT_EQ(ZR_Modplayer_SetEffectStep(0, 2048), MODFILE_OK);
    for (const Frame& f : mixAlone(1000)) steps.push_back(f);
    ASSERT_EQ(steps.size(), 30u + 35u);  // bytes 31, 33, .. 99: the next step would pass byte 99
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(steps[i].left - 2048, int(i));
    for (size_t i = 30; i < steps.size(); ++i) EXPECT_EQ(steps[i].left - 2048, int(31 + 2 * (i - 30))) << i;
    // A voice that does not sound, one beyond the voices, and step 0 are refused.
    EXPECT_EQ(ZR_Modplayer_SetEffectVolume(0, 10), MODFILE_ERROR);
    EXPECT_EQ(ZR_Modplayer_SetEffectPanning(ZR_MAX_EFFECTS, 10), MODFILE_ERROR);
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&rising), 0);
    EXPECT_EQ(ZR_Modplayer_SetEffectStep(0, 0), MODFILE_ERROR);
    EXPECT_EQ(ZR_Modplayer_ReleaseEffect(ZR_MAX_EFFECTS), MODFILE_ERROR);
    ZR_Modplayer_StopEffect(0);
}

// A new effect takes a voice only from one of lower or equal priority, the one that started
// first among them; PlayEffect starts at priority 0.
TEST_P(Game, AnEffectTakesAVoiceOnlyFromOneOfLowerOrEqualPriority) {
    ModImage song(shortMod(1).build());
    play(&song.file);
    const std::vector<uint8_t> bytes = signedRamp(100, 0, 1);
    ZR_Effect_t looped = effectOf(bytes);
    looped.loopLength = 100;
    static_assert(ZR_MAX_EFFECTS == 2, "the table below is written for two voices");
    struct Step {
        int priority;   // -1: PlayEffect
        uint8_t voice;  // the voice it must take, or ZR_EFFECT_NONE
    } steps[] = {
        {5, 0},
        {1, 1},  // both free
        {0, ZR_EFFECT_NONE},
        {-1, ZR_EFFECT_NONE},  // 0 takes from neither
        {1, 1},                // only voice 1 (priority 1) is low enough
        {3, 1},                // voice 1 again: 1 <= 3, voice 0's 5 is above
        {5, 0},                // both low enough: voice 0 started first
        {5, 1},                // now voice 1 is the older of the two fives
        {4, ZR_EFFECT_NONE},
        {9, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        const uint8_t got = steps[i].priority < 0
                                ? ZR_Modplayer_PlayEffect(&looped)
                                : ZR_Modplayer_PlayEffectAt(&looped, static_cast<uint8_t>(steps[i].priority));
        EXPECT_EQ(got, steps[i].voice);
    }
    EXPECT_EQ(ZR_Modplayer_EffectsPlaying(), 3);
    ZR_Modplayer_StopEffect(0);
    ZR_Modplayer_StopEffect(1);
}

// A looping effect released plays on from where it is to its last byte and ends; the game learns
// that it ended, once. Bytes 10, 20, .. 100 at step 1024, loop over bytes 2..4: frames 0..4 play
// bytes 0..4, 5..7 the loop's 2..4; released there, 8..12 play bytes 5..9, and the voice ends.
TEST_P(Game, AReleasedLoopPlaysOnToItsEndAndTheGameLearnsThatItEnded) {
    ModImage song(shortMod(1).build());
    play(&song.file);
    const std::vector<uint8_t> bytes = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    ZR_Effect_t fx = effectOf(bytes);
    fx.loopBegin = 2;
    fx.loopLength = 3;
    ZR_Modplayer_EffectsEnded();  // what the tests before left
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
    std::vector<Frame> frames = mixAlone(8);
    EXPECT_EQ(ZR_Modplayer_EffectsEnded(), 0);
    EXPECT_EQ(ZR_Modplayer_ReleaseEffect(0), MODFILE_OK);
    for (const Frame& f : mixAlone(100)) frames.push_back(f);
    const std::vector<int> want = {10, 20, 30, 40, 50, 30, 40, 50, 60, 70, 80, 90, 100};
    ASSERT_EQ(frames.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(frames[i].left - 2048, want[i]) << "frame " << i;
    EXPECT_EQ(ZR_Modplayer_EffectsPlaying(), 0);
    EXPECT_EQ(ZR_Modplayer_EffectsEnded(), 1);
    EXPECT_EQ(ZR_Modplayer_EffectsEnded(), 0);
    EXPECT_EQ(ZR_Modplayer_ReleaseEffect(0), MODFILE_ERROR);  // no longer sounds
    // A stopped effect has not ended by itself.
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&fx), 0);
    ZR_Modplayer_StopEffect(0);
    EXPECT_EQ(ZR_Modplayer_EffectsEnded(), 0);
}

// ---- Tempo and pitch scales -------------------------------------------------------------------

// Played from the power-on state and left there, so that no scale reaches the next test.
struct ScalesFromPowerOn {
    ScalesFromPowerOn() {
        zr_test::harnessInitOnce();
        ZR_Modplayer_Reset();
        ZR_Modplayer_Init();
    }
    ~ScalesFromPowerOn() {
        ZR_Modplayer_Reset();
        ZR_Modplayer_Init();
    }
};

// A call of a scale: before frame `at` is made, to `scale`, gliding over `frames` frames.
struct ScaleCall {
    size_t at;
    uint32_t scale;
    uint32_t frames;
};

// The first frame of each of the first `ticks` ticks of a song whose ticks start, unscaled, on
// tickFrame(k), under the tempo calls given, worked out as the header says the scale works: a
// call made `left` frames before the next tick's start glides from the scale in force, and the
// tick starting e frames after the call takes from + (to - from) x (e + 1) / frames (rounded
// towards from) until e reaches frames - 1; each tick of n frames lasts (n x 65,536 + the
// fraction left) / scale frames. Also the scale each tick took.
struct ScaledTicks {
    std::vector<size_t> start;
    std::vector<uint32_t> scale;
};
ScaledTicks scaledTicks(size_t (*tickFrame)(size_t), size_t ticks, const std::vector<ScaleCall>& calls) {
    ScaledTicks out;
    uint32_t now = ZR_SCALE_UNITY, from = now, to = now;
    uint64_t glide = 0, sinceCall = 0, fraction = 0;
    size_t frame = 0, nextCall = 0;
    for (size_t k = 0; k < ticks; ++k) {
        while (nextCall < calls.size() && calls[nextCall].at <= frame) {
            from = now;
            to = calls[nextCall].scale;
            glide = std::max<uint32_t>(calls[nextCall].frames, 1);
            sinceCall = frame - calls[nextCall].at;
            ++nextCall;
        }
        if (glide != 0) {
            if (sinceCall >= glide - 1) {
                now = to;
                glide = 0;
            } else {
                now = static_cast<uint32_t>(from + (int64_t(to) - from) * int64_t(sinceCall + 1) / int64_t(glide));
            }
        }
        const uint64_t total = uint64_t(tickFrame(k + 1) - tickFrame(k)) * 65536 + fraction;
        const size_t length = now == ZR_SCALE_UNITY ? tickFrame(k + 1) - tickFrame(k) : size_t(total / now);
        if (now != ZR_SCALE_UNITY) fraction = total % now;
        if (now == ZR_SCALE_UNITY && glide == 0) fraction = 0;
        out.start.push_back(frame);
        out.scale.push_back(now);
        frame += length;
        sinceCall += length;
    }
    out.start.push_back(frame);
    return out;
}

// The rows' first frames as the song's events tell them.
std::vector<size_t> rowFrames(const std::vector<Event>& events) {
    std::vector<size_t> rows;
    for (const Event& e : events) {
        if (e.kind == ZR_SONG_ROW) rows.push_back(e.frame);
    }
    return rows;
}

// A tempo scale set before the song divides every tick by it, the fraction carried, so that the
// song never drifts: the beat songs' 384 ticks, row r starting with tick 2r on frame
// tickFrame(2r) unscaled, start row r on frame tickFrame(2r) x 65,536 / scale (rounded down), and
// the song lasts tickFrame(384) x 65,536 / scale frames. MOD at 1.5: ticks of 402 / 1.5 = 268
// frames, 102,912 in all; at 4: ticks of 100 and 101 frames in turn, row r on frame 201 r; at
// a quarter: ticks of 1,608 frames.
TEST_P(Game, ATempoScaleDividesEveryTickAndTheSongNeverDrifts) {
    ScalesFromPowerOn fresh;
    const uint32_t scales[] = {ZR_SCALE_LOWEST, 49152, 65537, 98304, 100003, 196608, ZR_SCALE_HIGHEST};
    for (const BeatEngine& engine : beatEngines) {
        ModImage song(engine.song({}));
        for (uint32_t scale : scales) {
            SCOPED_TRACE(testing::Message() << engine.name << ", scale " << scale);
            ASSERT_EQ(ZR_Modplayer_SetTempoScale(scale, 0), MODFILE_OK);
            std::vector<Event> events;
            ZR_Modplayer_WatchSong(ZR_SONG_ROW);
            const std::vector<Frame> frames = play(&song.file, [&](size_t) { drainEvents(events); });
            drainEvents(events);
            ZR_Modplayer_WatchSong(0);
            const auto scaled = [&](size_t tick) { return size_t(uint64_t(engine.at(tick)) * 65536 / scale); };
            EXPECT_EQ(frames.size(), scaled(384));
            EXPECT_EQ(ZR_Modplayer_GetPosition().frames, scaled(384));
            const std::vector<size_t> rows = rowFrames(events);
            ASSERT_EQ(rows.size(), 192u);
            for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], scaled(2 * r)) << "row " << r;
            EXPECT_EQ(ZR_Modplayer_GetTempoScale(), scale);
            if (scale == 98304 && engine.tickFrame == tickFrameMod) {
                EXPECT_EQ(frames.size(), 102912u);
            }
        }
    }
}

// A new tempo scale is taken up by the first tick that starts after the call, and a glide moves
// tick by tick as a fade does. Worked out for MOD (ticks of 402 frames):
// - glide from 1 to 2 over 804 frames, asked on tick 4's first frame, 1,608: tick 4 takes
//   65,536 + 65,536 x 1 / 804 = 65,617 and lasts 401 frames (fraction 33,055), tick 5 (at 2,009,
//   e = 401) 98,304 and 268, tick 6 (at 2,277, e = 669) 120,149 and 219, tick 7 (at 2,496,
//   e = 888, past the glide's last frame 803) 2 and 201; the rows of ticks 4, 6, 8 start on
//   1,608, 2,277 and 2,697;
// - 2 at once, asked 100 frames into tick 5 (frame 2,110): tick 5 keeps its 402 frames, tick 6
//   (2,412) and all later ones last 201;
// - a glide to a half over 10,000 frames asked at 2,110, and 3 asked at 6,000 in its middle: the
//   glide gives way on the first tick after 6,000;
// - a glide of 1 frame is a change at once.
TEST_P(Game, ATempoScaleIsTakenUpAtTheNextTickAndGlidesLikeAFade) {
    ScalesFromPowerOn fresh;
    struct Case {
        const char* what;
        std::vector<ScaleCall> calls;
        std::vector<size_t> wantMod;  // the first frames of MOD rows 2, 3, 4, where given
    };
    const Case cases[] = {
        {"glide to 2", {{1608, 131072, 804}}, {1608, 2277, 2697}},
        {"2 at once mid-tick", {{2110, 131072, 0}}, {1608, 2412, 2814}},
        {"glide to a half, then 3", {{2110, 32768, 10000}, {6000, 196608, 0}}, {}},
        {"glide of one frame", {{2110, 196608, 1}}, {}},
        {"down and back up", {{500, 40000, 3000}, {9000, ZR_SCALE_UNITY, 3000}}, {}},
    };
    for (const BeatEngine& engine : beatEngines) {
        ModImage song(engine.song({}));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << engine.name << ": " << c.what);
            const ScaledTicks model = scaledTicks(engine.tickFrame, 384, c.calls);
            std::vector<size_t> stops;
            for (const ScaleCall& call : c.calls) stops.push_back(call.at);
            for (size_t k = 0; k < 384; ++k) stops.push_back(model.start[k] + 1);
            std::vector<Event> events;
            std::map<size_t, uint32_t> scaleAfter;  // read just after each tick's first frame
            ZR_Modplayer_WatchSong(ZR_SONG_ROW);
            const std::vector<Frame> frames = play(
                &song.file,
                [&](size_t f) {
                    for (const ScaleCall& call : c.calls) {
                        if (f == call.at) {
                            EXPECT_EQ(ZR_Modplayer_SetTempoScale(call.scale, call.frames), MODFILE_OK);
                        }
                    }
                    drainEvents(events);
                    scaleAfter[f] = ZR_Modplayer_GetTempoScale();
                },
                stops);
            drainEvents(events);
            ZR_Modplayer_WatchSong(0);
            EXPECT_EQ(frames.size(), model.start[384]);
            const std::vector<size_t> rows = rowFrames(events);
            ASSERT_EQ(rows.size(), 192u);
            for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], model.start[2 * r]) << "row " << r;
            for (size_t k = 0; k < 384; ++k) ASSERT_EQ(scaleAfter.at(model.start[k] + 1), model.scale[k]) << k;
            if (engine.tickFrame == tickFrameMod && !c.wantMod.empty()) {
                EXPECT_EQ((std::vector<size_t>{rows[2], rows[3], rows[4]}), c.wantMod);
            }
            ASSERT_EQ(ZR_Modplayer_SetTempoScale(ZR_SCALE_UNITY, 0), MODFILE_OK);
        }
    }
}

// A jump that waits for the music lands on its boundary under a tempo scale too: frame for frame
// the scaled song whose row holds the position jump, on the scaled first frame of its tick.
TEST_P(Game, AJumpThatWaitsLandsOnItsBoundaryUnderATempoScale) {
    ScalesFromPowerOn fresh;
    struct Case {
        ZR_JumpAt_t when;
        uint8_t beatRows;
        size_t askTick;
        uint8_t refRow;
        size_t landingTick;
    };
    const Case cases[] = {
        {ZR_JUMP_NEXT_ROW, 0, 11, 5, 12}, {ZR_JUMP_NEXT_BEAT, 4, 10, 7, 16}, {ZR_JUMP_PATTERN_END, 0, 10, 63, 128}};
    for (const BeatEngine& engine : beatEngines) {
        for (uint32_t scale : {98304u, 39322u}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << engine.name << ", scale " << scale << ", boundary " << int(c.when));
                const auto scaled = [&](size_t tick) { return size_t(uint64_t(engine.at(tick)) * 65536 / scale); };
                ASSERT_EQ(ZR_Modplayer_SetTempoScale(scale, 0), MODFILE_OK);
                ModImage reference(engine.song({{c.refRow, 'B', 2}}));
                ModImage song(engine.song({}));
                const std::vector<Frame> want = play(&reference.file);
                const size_t askAt = scaled(c.askTick) + 10, landing = scaled(c.landingTick);
                std::map<size_t, ZR_Position_t> positions;
                std::map<size_t, int16_t> waiting;
                const std::vector<Frame> got =
                    playJumpingAt(&song.file, {askAt, c.when, c.beatRows}, landing, positions, waiting);
                EXPECT_TRUE(got == want);
                EXPECT_EQ(positions.at(landing).order, 0);
                EXPECT_EQ(positions.at(landing + 1).order, 2);
            }
        }
    }
}

// A melody of a ramp sample, which sounds its pitch: notes on channel 0 (row 0) and channel 1
// (row 20) an octave up (+1), as written (0) or down (-1); speed 2, tempo 255; with `vibrato`,
// channel 0 holds a vibrato (speed 4, depth 8) in every row.
std::vector<uint8_t> melodyMod(int octave, bool vibrato) {
    const uint16_t period = octave > 0 ? 214 : octave < 0 ? 856 : 428;
    ModBuilder b(4);
    b.orders({0});
    zr_test::ModSampleDesc s;
    for (int i = 0; i < 64; ++i) s.data.push_back(static_cast<int8_t>(i * 4 - 128));
    s.loopStartBytes = 0;
    s.loopLengthBytes = 64;
    b.sample(1, s);
    b.at(0, 0, 0, note(period).sample(1).fx(vibrato ? 0x448 : 0));
    for (uint8_t r = 1; vibrato && r < 64; ++r) b.at(0, r, 0, effect(0x448));
    b.at(0, 20, 1, note(period).sample(1));
    b.at(0, 0, 2, effect(0xF02));
    b.at(0, 0, 3, effect(0xFFF));
    return b.build();
}

std::vector<uint8_t> melodyS3m(int octave, bool vibrato) {
    s3m_test::Builder b = onePatternS3m(2);
    s3m_test::Instrument ins;
    for (int i = 0; i < 64; ++i) ins.data.push_back(static_cast<uint8_t>(i * 4));
    ins.loopEnd = 64;
    ins.flags = 1;
    b.instruments.push_back(ins);
    const uint8_t n = s3m_test::note(static_cast<uint8_t>(4 + octave), 0);
    s3m_test::Entry first = s3m_test::on(0).withNote(n, 1);
    if (vibrato) first.withCommand('H', 0x48);
    b.patterns[0].at(0, first);
    for (uint8_t r = 1; vibrato && r < 64; ++r) b.patterns[0].at(r, s3m_test::on(0).withCommand('H', 0x48));
    b.patterns[0].at(20, s3m_test::on(1).withNote(n, 1));
    return b.build();
}

#if ZR_CONFIG_XM
std::vector<uint8_t> melodyXm(int octave, bool vibrato) {
    xm_test::Song song;
    song.speed = 2;
    song.bpm = 255;
    xm_test::Sample s;
    for (int i = 0; i < 64; ++i) s.values.push_back(static_cast<int16_t>(i * 4 - 128));
    s.loopType = 1;
    s.loopLength = 64;
    song.instruments.push_back(xm_test::instrumentOf(s));
    const uint8_t n = xm_test::note(static_cast<uint8_t>(4 + octave), 0);
    song.patterns[0].at(0, 0, xm_test::cell(n, 1, 0, vibrato ? '4' : '0', vibrato ? 0x48 : 0));
    for (uint16_t r = 1; vibrato && r < 64; ++r) song.patterns[0].at(r, 0, xm_test::cell(0, 0, 0, '4', 0x48));
    song.patterns[0].at(20, 1, xm_test::cell(n, 1));
    return packed(song.build());
}
#endif

struct MelodyEngine {
    const char* name;
    std::vector<uint8_t> (*melody)(int octave, bool vibrato);
    uint32_t (*step)(uint8_t channel);  // the channel's step as the mixer takes it
    size_t (*tickFrame)(size_t tick);
    std::vector<uint8_t> song(int octave) const { return melody(octave, false); }
};
const MelodyEngine melodyEngines[] = {
    {"MOD", melodyMod, [](uint8_t c) { return uint32_t{Mixer.channelFrequency[c]}; }, tickFrameMod},
    {"S3M", melodyS3m, [](uint8_t c) { return uint32_t{Mixer.channelFrequency[c]}; }, tickFrameMod},
#if ZR_CONFIG_XM
    {"XM", melodyXm, [](uint8_t c) { return Xm_player.voice[c].step; }, tickFrameXm},
#endif
};

// At twice the pitch the song is, frame for frame, the song written an octave up; at half the
// pitch, the song an octave down (the octave's steps are the note's doubled or halved, in every
// engine's arithmetic).
TEST_P(Game, APitchScaleSoundsTheSongThatManyTimesHigher) {
    ScalesFromPowerOn fresh;
    for (const MelodyEngine& engine : melodyEngines) {
        ModImage written(engine.song(0));
        for (int octave : {1, -1}) {
            SCOPED_TRACE(testing::Message() << engine.name << ", octave " << octave);
            ModImage moved(engine.song(octave));
            const std::vector<Frame> want = play(&moved.file);
            ASSERT_EQ(ZR_Modplayer_SetPitchScale(octave > 0 ? 2 * ZR_SCALE_UNITY : ZR_SCALE_UNITY / 2, 0), MODFILE_OK);
            const std::vector<Frame> got = play(&written.file);
            ASSERT_EQ(ZR_Modplayer_SetPitchScale(ZR_SCALE_UNITY, 0), MODFILE_OK);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
            EXPECT_FALSE(got == play(&written.file));  // and the pitch is heard
        }
    }
}

// A pitch change is taken up by the next tick: asked 100 frames into tick 5, channel 0's step is
// the written song's until tick 6 starts (frame 2,412) and the octave's from its first frame on;
// a glide up to 2 over 8,000 frames moves the step up tick by tick, half-way near 1.5 times, and
// ends on the octave's step.
TEST_P(Game, APitchChangeIsTakenUpAtTheNextTickAndGlides) {
    ScalesFromPowerOn fresh;
    for (const MelodyEngine& engine : melodyEngines) {
        SCOPED_TRACE(engine.name);
        ModImage written(engine.song(0));
        ModImage up(engine.song(1));
        uint32_t stepUp = 0, stepWritten = 0;
        play(&up.file,
             [&](size_t f) {
                 if (f == 100) stepUp = engine.step(0);
             },
             {100});
        play(&written.file,
             [&](size_t f) {
                 if (f == 100) stepWritten = engine.step(0);
             },
             {100});
        ASSERT_NE(stepUp, stepWritten);

        const size_t ask = 5 * TICK + 100, boundary = 6 * TICK;  // XM: tick 6 starts on 2,412 too
        std::map<size_t, uint32_t> steps;
        play(&written.file,
             [&](size_t f) {
                 if (f == ask) {
                     ASSERT_EQ(ZR_Modplayer_SetPitchScale(2 * ZR_SCALE_UNITY, 0), MODFILE_OK);
                 }
                 steps[f] = engine.step(0);
             },
             {ask, boundary, boundary + 1});
        EXPECT_EQ(steps.at(boundary), stepWritten);  // read before the tick's first frame
        EXPECT_EQ(steps.at(boundary + 1), stepUp);
        ASSERT_EQ(ZR_Modplayer_SetPitchScale(ZR_SCALE_UNITY, 0), MODFILE_OK);

        std::vector<uint32_t> glide;
        play(&written.file,
             [&](size_t f) {
                 if (f == ask) ZR_Modplayer_SetPitchScale(2 * ZR_SCALE_UNITY, 8000);
                 if (f > ask && f <= ask + 9000 && (glide.empty() || glide.back() != engine.step(0))) {
                     glide.push_back(engine.step(0));
                 }
             },
             {ask, ask + 1});
        ASSERT_GT(glide.size(), 10u);
        EXPECT_TRUE(std::is_sorted(glide.begin(), glide.end()));
        EXPECT_EQ(glide.front(), stepWritten);
        EXPECT_EQ(glide.back(), stepUp);
        EXPECT_NEAR(double(glide[glide.size() / 2]), 1.5 * stepWritten, 0.1 * stepWritten);
        ASSERT_EQ(ZR_Modplayer_SetPitchScale(ZR_SCALE_UNITY, 0), MODFILE_OK);
    }
}

// A vibrato under a pitch scale: in every tick channel 0's step is the scale times the step the
// song written makes (XM: exactly, rounded down; MOD and S3M, whose dividend is scaled, within
// one step of it), held at 1.5 from the start and gliding there from 1 over 6,000 frames from
// tick 20 on, the vibrato moving all the while.
TEST_P(Game, AVibratoKeepsItsShapeUnderAPitchScale) {
    ScalesFromPowerOn fresh;
    constexpr uint32_t SCALE = 98304;
    for (const MelodyEngine& engine : melodyEngines) {
        ModImage song(engine.melody(0, true));
        const size_t ticks = 120;
        std::vector<size_t> stops;
        for (size_t k = 0; k < ticks; ++k) stops.push_back(engine.tickFrame(k) + 1);
        const auto stepsPerTick = [&](const std::vector<ScaleCall>& calls) {
            std::vector<uint32_t> steps;
            std::vector<size_t> all = stops;
            for (const ScaleCall& call : calls) all.push_back(call.at);
            play(
                &song.file,
                [&](size_t f) {
                    for (const ScaleCall& call : calls) {
                        if (f == call.at) ZR_Modplayer_SetPitchScale(call.scale, call.frames);
                    }
                    if (std::binary_search(stops.begin(), stops.end(), f)) steps.push_back(engine.step(0));
                },
                all);
            ZR_Modplayer_SetPitchScale(ZR_SCALE_UNITY, 0);
            return steps;
        };
        const std::vector<uint32_t> written = stepsPerTick({});
        const std::vector<uint32_t> held = stepsPerTick({{0, SCALE, 0}});
        const size_t glideFrom = engine.tickFrame(20);
        const std::vector<uint32_t> glided = stepsPerTick({{glideFrom, SCALE, 6000}});
        ASSERT_EQ(written.size(), ticks);
        ASSERT_EQ(held.size(), ticks);
        ASSERT_EQ(glided.size(), ticks);
        EXPECT_GT(std::set<uint32_t>(written.begin(), written.end()).size(), 4u) << "the vibrato moves";
        const bool exact = std::string(engine.name) == "XM";
        for (size_t k = 0; k < ticks; ++k) {
            SCOPED_TRACE(testing::Message() << engine.name << ", tick " << k);
            const double want = written[k] * 1.5;
            if (exact) {
                EXPECT_EQ(held[k], uint64_t{written[k]} * SCALE >> 16);
            } else {
                EXPECT_NEAR(held[k], want, 1.5);
            }
            if (k < 20) {
                EXPECT_EQ(glided[k], written[k]);
            }
            if (engine.tickFrame(k) >= glideFrom + 6000) {
                EXPECT_EQ(glided[k], held[k]);
            }
        }
    }
}

// The scales: refused before Init and out of range, with nothing changed; set while stopped or
// paused they wait for the next tick made, and they hold across Stop and the next start; Reset
// brings them back to 1. Effect voices, and a sample taken as an effect, keep their own pitch.
TEST_P(Game, ScalesAreRefusedOutOfRangeAndHoldAcrossPauseStopAndStart) {
    ScalesFromPowerOn fresh;
    ZR_Modplayer_Reset();
    EXPECT_EQ(ZR_Modplayer_SetTempoScale(2 * ZR_SCALE_UNITY, 0), MODFILE_NOTREADY);
    EXPECT_EQ(ZR_Modplayer_SetPitchScale(2 * ZR_SCALE_UNITY, 0), MODFILE_NOTREADY);
    EXPECT_EQ(ZR_Modplayer_GetTempoScale(), ZR_SCALE_UNITY);
    ZR_Modplayer_Init();
    ModImage song(beatMod({}));
    const size_t plainLength = play(&song.file).size();
    ASSERT_EQ(plainLength, 384 * TICK);

    // Set while stopped: the next song is half as long, and so is the one after it.
    ASSERT_EQ(ZR_Modplayer_SetTempoScale(2 * ZR_SCALE_UNITY, 0), MODFILE_OK);
    EXPECT_EQ(ZR_Modplayer_GetTempoScale(), ZR_SCALE_UNITY);  // no tick has taken it yet
    EXPECT_EQ(play(&song.file).size(), 384 * TICK / 2);
    EXPECT_EQ(ZR_Modplayer_GetTempoScale(), 2 * ZR_SCALE_UNITY);
    for (uint32_t wrong : {0u, ZR_SCALE_LOWEST - 1, ZR_SCALE_HIGHEST + 1, UINT32_MAX}) {
        EXPECT_EQ(ZR_Modplayer_SetTempoScale(wrong, 100), MODFILE_ERROR) << wrong;
        EXPECT_EQ(ZR_Modplayer_SetPitchScale(wrong, 0), MODFILE_ERROR) << wrong;
    }
    EXPECT_EQ(play(&song.file).size(), 384 * TICK / 2);
    EXPECT_EQ(ZR_Modplayer_GetPitchScale(), ZR_SCALE_UNITY);

    // Set during a pause at frame 3,000 (in tick 7, 216 frames before tick 8): made of nothing
    // while paused, it is taken up by tick 8 after the resume. Half the tempo from there on.
    ASSERT_EQ(ZR_Modplayer_SetTempoScale(ZR_SCALE_UNITY, 0), MODFILE_OK);
    int pausedCalls = -1;
    const size_t paused = play(&song.file,
                               [&](size_t f) {
                                   if (f == 3000 && pausedCalls < 0) {
                                       ZR_Modplayer_Pause();
                                       EXPECT_EQ(ZR_Modplayer_SetTempoScale(ZR_SCALE_UNITY / 2, 0), MODFILE_OK);
                                       pausedCalls = 0;
                                   }
                                   if (pausedCalls >= 0 && ++pausedCalls == 30) {
                                       EXPECT_EQ(ZR_Modplayer_GetTempoScale(), ZR_SCALE_UNITY);
                                       ZR_Modplayer_Resume();
                                   }
                               },
                               {3000})
                              .size();
    EXPECT_EQ(paused, 8 * TICK + (384 - 8) * 2 * TICK);

    // Effects keep their pitch under a pitch scale: a ramp alone plays one byte per frame, and
    // the song's sample 1 as an effect has the step of C-2 written (88,064 / 428 = 205).
    ASSERT_EQ(ZR_Modplayer_SetPitchScale(2 * ZR_SCALE_UNITY, 0), MODFILE_OK);
    play(&song.file);
    ZR_Effect_t fx{};
    ASSERT_EQ(ZR_Modplayer_SampleEffect(1, &fx), MODFILE_OK);
    EXPECT_EQ(fx.step, 205);
    const std::vector<uint8_t> bytes = signedRamp(100, -50, 1);
    ZR_Effect_t ramp = effectOf(bytes);
    ASSERT_EQ(ZR_Modplayer_PlayEffect(&ramp), 0);
    const std::vector<Frame> alone = mixAlone();
    ASSERT_EQ(alone.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(alone[i].left - 2048, int8_t(bytes[i])) << i;

    ZR_Modplayer_Reset();
    EXPECT_EQ(ZR_Modplayer_GetTempoScale(), ZR_SCALE_UNITY);
    EXPECT_EQ(ZR_Modplayer_GetPitchScale(), ZR_SCALE_UNITY);
    ZR_Modplayer_Init();
    EXPECT_EQ(play(&song.file).size(), plainLength);
}

}  // namespace
