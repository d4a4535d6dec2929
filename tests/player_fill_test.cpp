// ZR_Modplayer_Fill against ZR_Modplayer_PlayDo with the real engines: for each case the player
// is started once and the process forks, so that both sides begin from the very same state
// (engines, ring, tick countdown, the random generator). The child drives the player with Fill
// (and the other calls the case asks for) and writes one record per call: the frames made so
// far, a hash of them, the state returned and a hash of the engines' and mixer's records. The
// parent replays the same calls with one PlayDo per frame and must meet every record exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "stm32_zr_modplayer.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"
#include "support/s3m_builder.h"
#include "support/test_files.h"
#include "zr_pack.h"

namespace {

constexpr uint64_t kFramesPerSecond = 41016;

// ---- What both sides do ----------------------------------------------------------------------

enum class Op : uint8_t { Fill, PlayDo, Pause, Resume, Stop, Restart, SetStep };

// A call made by both sides before the child's call number `atCall` (counted from 1).
struct Event {
    uint64_t atCall;
    Op op;
    uint8_t channel = 0;  // SetStep: the channel whose step is set
    uint16_t step = 0;
};

struct Case {
    std::string name;
    std::vector<uint8_t> image;
    bool loop = false;
    uint64_t frames = 0;                // stop after this many frames (0: until the song ends)
    std::vector<uint32_t> drains{511};  // frames the interrupt takes out before each Fill, cycled
    uint32_t playDoEvery = 0;           // every n-th call is a PlayDo instead of a Fill (0: never)
    std::vector<Event> events = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Record {
    Op op;
    MODPLAYER_STATUS_t status;
    uint32_t event;  // index into the case's events, for an event
    uint64_t frames;
    uint64_t framesHash;
    uint64_t stateHash;
};

ZR_MOD_File playing{};

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

// The bytes of `data` but the one at each offset of `gaps` (padding, which a copy of the record
// may fill with anything).
uint64_t fnvWithout(uint64_t h, const void* data, size_t n, std::initializer_list<size_t> gaps) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        if (std::find(gaps.begin(), gaps.end(), i) == gaps.end()) h = (h ^ p[i]) * 0x100000001b3ull;
    }
    return h;
}

// The XM sequencer: its fields before the channels, each channel's without the padding byte of
// its two envelope states, and the voices (which have none).
uint64_t xmHash(uint64_t h) {
    static_assert(sizeof(XM_EnvelopeState_t) == 4 && offsetof(XM_EnvelopeState_t, value) == 2);
    const size_t head = offsetof(xm_player_t, channel);
    constexpr size_t rowEnd = offsetof(xm_player_t, decodedRow) + 2;
    static_assert(offsetof(xm_player_t, decodeOffset) == rowEnd + 2);
    h = fnvWithout(h, &Xm_player, head, {rowEnd, rowEnd + 1});
    for (const XM_Channel_t& ch : Xm_player.channel) {
        h = fnvWithout(h, &ch, sizeof ch,
                       {offsetof(XM_Channel_t, volumeEnvelope) + 3, offsetof(XM_Channel_t, panningEnvelope) + 3});
    }
    return fnv(h, &Xm_player.voice, sizeof Xm_player.voice);
}

// Everything the player keeps from one frame to the next, bar the ring.
uint64_t stateHash() {
    uint64_t h = fnv(kFnvStart, &Mixer, sizeof Mixer);
    h = fnv(h, &Mod_player, sizeof Mod_player);
    h = fnv(h, &S3m_player, sizeof S3m_player);
    h = xmHash(h);
    return fnv(h, &modplayer_status, sizeof modplayer_status);
}

// Follows the ring's new frames into a running hash.
struct FrameTrail {
    uint16_t seen = 0;  // the ring slot after the last frame hashed
    uint64_t frames = 0;
    uint64_t hash = kFnvStart;
    void take() {
        while (seen != SoundBuffer.writePos) {
            const uint16_t frame[2] = {SoundBuffer.left[seen], SoundBuffer.right[seen]};
            hash = fnv(hash, frame, sizeof frame);
            seen = static_cast<uint16_t>((seen + 1) % ZR_RING_SIZE);
            ++frames;
        }
    }
};

MODPLAYER_STATUS_t applyEvent(const Event& e, FrameTrail& trail) {
    switch (e.op) {
        case Op::Pause: ZR_Modplayer_Pause(); break;
        case Op::Resume: ZR_Modplayer_Resume(); break;
        case Op::Stop: ZR_Modplayer_Stop(); break;
        case Op::Restart:
            ZR_Modplayer_PlaySingle(&playing);
            trail.seen = SoundBuffer.writePos;  // the start empties the ring
            break;
        case Op::SetStep: Mixer.channelFrequency[e.channel] = e.step; break;
        case Op::Fill:
        case Op::PlayDo: break;
    }
    return modplayer_status;
}

// The child's side: Fill, with the drains, PlayDo calls and events of the case.
void fillSide(const Case& c, int fd) {
    FrameTrail trail;
    trail.seen = SoundBuffer.writePos;
    size_t nextEvent = 0;
    auto write = [fd](const Record& r) {
        if (::write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(3);
    };
    const uint64_t limit = c.frames ? c.frames : 60 * 60 * kFramesPerSecond;
    for (uint64_t call = 1; trail.frames < limit && call < 100'000'000; ++call) {
        while (nextEvent < c.events.size() && c.events[nextEvent].atCall <= call) {
            const Event& e = c.events[nextEvent];
            const MODPLAYER_STATUS_t status = applyEvent(e, trail);
            write({e.op, status, static_cast<uint32_t>(nextEvent++), trail.frames, trail.hash, stateHash()});
        }
        // The interrupt's part: take some frames out of the ring.
        const uint32_t waiting = (SoundBuffer.writePos - SoundBuffer.readPos) % ZR_RING_SIZE;
        const uint32_t drain = std::min(waiting, c.drains[call % c.drains.size()]);
        ZR_Ring_PublishReadPos(static_cast<uint16_t>((SoundBuffer.readPos + drain) % ZR_RING_SIZE));
        const bool playDo = c.playDoEvery != 0 && call % c.playDoEvery == 0;
        const MODPLAYER_STATUS_t status = playDo ? ZR_Modplayer_PlayDo() : ZR_Modplayer_Fill();
        trail.take();
        write({playDo ? Op::PlayDo : Op::Fill, status, 0, trail.frames, trail.hash, stateHash()});
        if (status != MODPLAYER_PLAY && nextEvent == c.events.size()) break;
    }
}

// The parent's side: one PlayDo per frame, the ring emptied after each, up to each record.
void playDoSide(const Case& c, const std::vector<Record>& records) {
    FrameTrail trail;
    trail.seen = SoundBuffer.writePos;
    auto playDo = [&trail] {
        const MODPLAYER_STATUS_t status = ZR_Modplayer_PlayDo();
        trail.take();
        ZR_Ring_PublishReadPos(SoundBuffer.writePos);
        return status;
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        SCOPED_TRACE("record " + std::to_string(i) + " at frame " + std::to_string(r.frames));
        MODPLAYER_STATUS_t status = modplayer_status;
        if (r.op == Op::Fill || r.op == Op::PlayDo) {
            while (trail.frames < r.frames) {
                status = playDo();
                ASSERT_EQ(status, MODPLAYER_PLAY) << "PlayDo ended before Fill's frame count";
            }
            // A call that made no frame, or met the song's end: the same call without a frame.
            if (r.status != MODPLAYER_PLAY || status != MODPLAYER_PLAY) status = playDo();
        } else {
            status = applyEvent(c.events[r.event], trail);
        }
        ASSERT_EQ(trail.frames, r.frames);
        ASSERT_EQ(status, r.status);
        ASSERT_EQ(trail.hash, r.framesHash) << "the frames differ";
        ASSERT_EQ(stateHash(), r.stateHash) << "the player's state differs";
    }
}

void runCase(const Case& c) {
    zr_test::harnessInitOnce();
    ZR_Modplayer_Stop();
    playing = {c.image.data(), static_cast<uint32_t>(c.image.size())};
    ASSERT_EQ(c.loop ? ZR_Modplayer_PlayLoop(&playing) : ZR_Modplayer_PlaySingle(&playing), MODFILE_OK);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        fillSide(c, fds[1]);
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::vector<Record> records;
    Record r;
    while (read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) records.push_back(r);
    close(fds[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the Fill side did not finish";
    ASSERT_FALSE(records.empty());
    playDoSide(c, records);
    ZR_Modplayer_Stop();
}

// ---- Fixtures --------------------------------------------------------------------------------

std::vector<int8_t> ramp(size_t n, int step) {
    std::vector<int8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int8_t>(static_cast<int>(i) * step);
    return out;
}

// Four MOD channels whose samples end and loop inside blocks: a sample without a loop, a loop
// well inside its sample, a 4-byte loop (its step is set to 65,535 on the way, much longer than
// the loop), and a sample without a loop stored last in the image, whose last byte is the
// image's. Volume 0 for a while on the looping channel, tempo and speed changes inside rows, two
// patterns played once.
std::vector<uint8_t> modEndsFixture() {
    zr_test::ModBuilder b(4);
    b.sample(1, {.name = "once", .data = ramp(301, 3)});
    b.sample(2, {.name = "loop", .data = ramp(1000, 5), .loopStartBytes = 100, .loopLengthBytes = 250});
    b.sample(3, {.name = "short loop", .data = ramp(64, 17), .loopStartBytes = 60, .loopLengthBytes = 4});
    b.sample(4, {.name = "last", .data = ramp(513, 7)});
    b.orders({0, 1});
    for (uint8_t p = 0; p < 2; ++p) {
        for (uint8_t row = 0; row < 64; row += 4) {
            b.at(p, row, 0, zr_test::note(row % 8 ? 113 : 170).sample(1));
            if (row % 16 == 0) b.at(p, row, 1, zr_test::note(120).sample(2));
            if (row % 32 == 0) b.at(p, row, 2, zr_test::note(428).sample(3));
            if (row % 12 == 0) b.at(p, row, 3, zr_test::note(113).sample(4));
        }
        b.at(p, 8, 1, zr_test::effect(0xC00));   // silent: the channel goes on advancing past its loop end
        b.at(p, 14, 1, zr_test::effect(0xC40));  // audible again: pulled back one loop length per frame
        b.at(p, 2, 3, zr_test::effect(0xF02));   // speed 2 inside the row
        b.at(p, 6, 3, zr_test::effect(0xF40));   // tempo 64: 1,640 frames per tick
        b.at(p, 20, 3, zr_test::effect(0xF21));  // tempo 33: 3,417 frames per tick
        b.at(p, 30, 3, zr_test::effect(0xF7D));  // tempo 125
        b.at(p, 40, 1, zr_test::effect(0x10A));  // portamento up: the step grows every tick
        b.at(p, 50, 0, zr_test::effect(0x4A8));  // vibrato
    }
    return b.build();
}

// Three S3M channels with unsigned bytes: a loop of 3 bytes played at a step of several bytes
// per frame, a sample without a loop stored last, and a tempo of 2, which gives a tick of
// 65,536 frames (samplesPerTick 0), then back to 125.
std::vector<uint8_t> s3mFixture() {
    using namespace s3m_test;
    Builder b;
    b.setChannels(3);
    b.speed = 2;
    Instrument looped;
    looped.data = flatSample(400, 160);
    for (size_t i = 0; i < looped.data.size(); ++i) looped.data[i] = static_cast<uint8_t>(i * 11);
    looped.flags = 1;
    looped.loopBegin = 390;
    looped.loopEnd = 393;
    Instrument once;
    once.data = flatSample(777, 60);
    for (size_t i = 0; i < once.data.size(); i += 3) once.data[i] = 250;
    b.instruments = {looped, once};
    Pattern p;
    p.at(0, on(0).withNote(note(7, 0), 1));
    p.at(0, on(1).withNote(note(5, 3), 2));
    p.at(0, on(2).withNote(note(3, 9), 2).withVolume(0));
    p.at(1, on(2).withCommand('T', 2));
    p.at(2, on(2).withCommand('T', 125).withVolume(40));
    p.at(3, on(1).withNote(note(6, 0), 2));
    p.at(5, on(0).withNote(note(8, 11), 1));
    b.patterns = {p};
    b.orders = {0, 255};
    return b.build();
}

// ---- The cases -------------------------------------------------------------------------------

std::vector<Case> fixtureCases() {
    const std::vector<uint32_t> mixedDrains{511, 1, 37, 300, 0, 511, 128, 5, 400, 2};
    std::vector<Case> cases;
    cases.push_back({.name = "mod_blocks_of_every_size",
                     .image = modEndsFixture(),
                     .drains = mixedDrains,
                     .events = {{5, Op::SetStep, 2, 65535}}});
    cases.push_back({.name = "mod_one_ring_per_call", .image = modEndsFixture()});
    cases.push_back({.name = "mod_fill_mixed_with_playdo",
                     .image = modEndsFixture(),
                     .drains = {3, 1, 200, 7, 511},
                     .playDoEvery = 3});
    cases.push_back(
        {.name = "mod_pause_stop_restart",
         .image = modEndsFixture(),
         .drains = mixedDrains,
         .events = {
             {20, Op::Pause}, {23, Op::Resume}, {40, Op::Stop}, {42, Op::Restart}, {60, Op::Stop}, {61, Op::Restart}}});
    cases.push_back({.name = "mod_looped",
                     .image = modEndsFixture(),
                     .loop = true,
                     .frames = 60 * kFramesPerSecond,
                     .drains = mixedDrains});
    cases.push_back({.name = "s3m_short_loop_and_long_tick", .image = s3mFixture(), .drains = mixedDrains});
    cases.push_back({.name = "s3m_one_ring_per_call", .image = s3mFixture(), .playDoEvery = 5});
    return cases;
}

class FillAgainstPlayDo : public ::testing::TestWithParam<Case> {};

TEST_P(FillAgainstPlayDo, SameFramesAndStates) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Fixtures, FillAgainstPlayDo, ::testing::ValuesIn(fixtureCases()),
                         [](const auto& info) { return info.param.name; });

// Every shared module, its first 20 s in blocks of many sizes mixed with PlayDo calls, and once
// to its end (a song that never ends: its first five minutes) a whole ring at a time.
std::vector<std::filesystem::path> sharedModules() { return zr_test::moduleFilesIn(ZR_SHARED_MODULES); }

std::string testName(const std::filesystem::path& file) { return zr_test::testName(file.filename().string()); }

class SharedModule : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    // The image the chip would hold: an XM file packed, any other as it is.
    std::vector<uint8_t> image() const {
        const std::vector<uint8_t> bytes = zr_test::readFile(GetParam());
        std::vector<uint8_t> packed;
        zr_tools::packModule(bytes.data(), bytes.size(), packed);
        return packed;
    }
    bool playable(const std::vector<uint8_t>& bytes) {
        zr_test::harnessInitOnce();
        ZR_Modplayer_Stop();
        ZR_MOD_File file{bytes.data(), static_cast<uint32_t>(bytes.size())};
        const bool ok = ZR_Modplayer_PlaySingle(&file) == MODFILE_OK;
        ZR_Modplayer_Stop();
        return ok;
    }
};

TEST_P(SharedModule, First20Seconds) {
    Case c{.name = testName(GetParam()),
           .image = image(),
           .frames = 20 * kFramesPerSecond,
           .drains = {511, 97, 300, 1, 511, 64, 450},
           .playDoEvery = 7};
    if (!playable(c.image)) GTEST_SKIP() << "neither engine accepts " << GetParam();
    runCase(c);
}

TEST_P(SharedModule, ToTheEnd) {
    Case c{.name = testName(GetParam()), .image = image(), .frames = 300 * kFramesPerSecond};
    if (!playable(c.image)) GTEST_SKIP() << "neither engine accepts " << GetParam();
    runCase(c);
}

// The folder holds modules of the three formats, each at least as long as a header, so that the
// suites over it cover every engine.
TEST(SharedModules, Present) {
    const auto files = sharedModules();
    if (files.empty()) GTEST_SKIP() << "no MOD, S3M or XM files in " << ZR_SHARED_MODULES;
    size_t mods = 0, s3ms = 0, xms = 0;
    for (const auto& file : files) {
        const std::string extension = zr_test::lowerExtension(file);
        mods += extension == ".mod";
        s3ms += extension == ".s3m";
        xms += extension == ".xm";
        EXPECT_GE(std::filesystem::file_size(file), 1084u) << file;
    }
    EXPECT_EQ(mods + s3ms + xms, files.size());
    EXPECT_GT(mods, 0u) << "no MOD in " << ZR_SHARED_MODULES;
    EXPECT_GT(s3ms, 0u) << "no S3M in " << ZR_SHARED_MODULES;
    EXPECT_GT(xms, 0u) << "no XM in " << ZR_SHARED_MODULES;
}

INSTANTIATE_TEST_SUITE_P(Modules, SharedModule, ::testing::ValuesIn(sharedModules()),
                         [](const auto& info) { return testName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedModule);

}  // namespace
