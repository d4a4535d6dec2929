// A sample without a loop that has reached its end stays silent, through both engines and both
// mixers, whatever the rows and ticks after it do to the channel's step, until a note starts it
// again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "support/mod_builder.h"
#include "support/s3m_builder.h"

namespace {

// What rows 1 to 3 do on the channel whose short sample ended in row 0; row 4 has a new note.
enum class After { EmptyRows, Arpeggio, Vibrato, PortamentoUp, SampleAlone, TonePortamento };

struct Case {
    const char* name;
    After after;
};

constexpr Case kCases[] = {
    {"rows without a note", After::EmptyRows},
    {"arpeggio", After::Arpeggio},
    {"vibrato", After::Vibrato},
    {"portamento up", After::PortamentoUp},
    {"a longer sample named without a note", After::SampleAlone},
    {"tone portamento to a note", After::TonePortamento},
};

constexpr int kSpeed = 6;        // ticks per row
constexpr uint32_t kTick = 820;  // frames per tick at tempo 125
constexpr int kNewNoteRow = 4;

// A MOD on channel 0: sample 1 of 64 bytes of 100 (it ends within the first tick at C-2), sample
// 2 of 2,000 bytes.
std::vector<uint8_t> modSong(After after) {
    using namespace zr_test;
    ModBuilder b(4);
    b.sample(1, flatSample(64, 100)).sample(2, flatSample(2000, 100));
    const bool arpeggio = after == After::Arpeggio;
    b.at(0, 0, 0, note(428).sample(1).fx(arpeggio ? 0x037 : 0x000));
    for (uint8_t row = 1; row < kNewNoteRow; ++row) {
        switch (after) {
            case After::EmptyRows: break;
            case After::Arpeggio: b.at(0, row, 0, effect(0x037)); break;
            case After::Vibrato: b.at(0, row, 0, effect(0x448)); break;
            case After::PortamentoUp: b.at(0, row, 0, effect(0x102)); break;
            case After::SampleAlone:
                if (row == 1) b.at(0, row, 0, sampleOnly(2));
                break;
            case After::TonePortamento: b.at(0, row, 0, note(320).fx(0x310)); break;
        }
    }
    b.at(0, kNewNoteRow, 0, note(428).sample(1));
    return b.build();
}

// The same song as an S3M: unsigned bytes of 228 (100 above the zero line), C-4.
std::vector<uint8_t> s3mSong(After after) {
    using namespace s3m_test;
    Builder b;
    Instrument shortOne, longOne;
    shortOne.data = flatSample(64, 228);
    longOne.data = flatSample(2000, 228);
    b.instruments = {shortOne, longOne};
    Pattern& p = b.patterns[0];
    const bool arpeggio = after == After::Arpeggio;
    Entry first = on(0).withNote(C4, 1);
    if (arpeggio) first.withCommand('J', 0x37);
    p.at(0, first);
    for (uint8_t row = 1; row < kNewNoteRow; ++row) {
        switch (after) {
            case After::EmptyRows: break;
            case After::Arpeggio: p.at(row, on(0).withCommand('J', 0x37)); break;
            case After::Vibrato: p.at(row, on(0).withCommand('H', 0x48)); break;
            case After::PortamentoUp: p.at(row, on(0).withCommand('F', 0x02)); break;
            case After::SampleAlone:
                if (row == 1) p.at(row, on(0).withNote(NO_NOTE_BYTE, 2));
                break;
            case After::TonePortamento: p.at(row, on(0).withNote(note(4, 7)).withCommand('G', 0x10)); break;
        }
    }
    p.at(kNewNoteRow, on(0).withNote(C4, 1));
    return b.build();
}

struct Engine {
    const char* name;
    std::vector<uint8_t> (*song)(After);
    uint8_t (*init)(ZR_MOD_File*);
    uint8_t (*play)(ZR_MOD_File*, uint8_t);
    void (*mixer)(ZR_MOD_File*);
    void (*mixerBlock)(ZR_MOD_File*, uint32_t);
};

const Engine kEngines[] = {
    {"MOD", modSong, ZR_MOD_Init, ZR_MOD_Play, ZR_MOD_Mixer, ZR_MOD_MixerBlock},
    {"S3M", s3mSong, ZR_S3M_Init, ZR_S3M_Play, ZR_S3M_Mixer, ZR_S3M_MixerBlock},
};

// The left output of every frame of the first `ticks` ticks, through the frame mixer or the block
// mixer (blocks of up to 256 frames).
std::vector<uint16_t> render(const Engine& engine, std::vector<uint8_t> image, int ticks, bool block) {
    ZR_MOD_File file{image.data(), static_cast<uint32_t>(image.size())};
    EXPECT_EQ(engine.init(&file), 0);
    std::vector<uint16_t> left;
    for (int t = 0; t < ticks; ++t) {
        engine.play(&file, 1);
        for (uint32_t done = 0; done < kTick;) {
            const uint32_t n = block ? std::min<uint32_t>(256, kTick - done) : 1;
            ZR_Ring_Reset();
            if (block) {
                engine.mixerBlock(&file, n);
            } else {
                engine.mixer(&file);
            }
            left.insert(left.end(), SoundBuffer.left, SoundBuffer.left + n);
            done += n;
        }
    }
    return left;
}

TEST(SampleEnd, StaysSilentUntilTheNextNote) {
    for (const Engine& engine : kEngines) {
        for (const bool block : {false, true}) {
            for (const Case& c : kCases) {
                SCOPED_TRACE(std::string(engine.name) + (block ? ", block mixer, " : ", frame mixer, ") + c.name);
                const std::vector<uint16_t> left =
                    render(engine, engine.song(c.after), (kNewNoteRow + 1) * kSpeed, block);
                ASSERT_GT(left[10], 2100) << "the note sounds";
                // The sample (64 bytes at about 0.2 bytes a frame) ends in the first tick.
                const uint32_t newNote = kNewNoteRow * kSpeed * kTick;
                uint32_t sounding = 0;
                for (uint32_t f = kTick; f < newNote; ++f) sounding += left[f] != 2048;
                EXPECT_EQ(sounding, 0u) << "frames of the ended sample heard again";
                EXPECT_GT(left[newNote + 10], 2100) << "the next note starts the sample again";
            }
        }
    }
}

}  // namespace
