// ZR_S3M_Mixer: its level and the 0..15 panning law, the channels it plays, and 16-bit and
// signed samples. The edge cases it shares with MOD (interpolation, loop and sample ends, reads
// bounded by the image) are in channel_mixer_test.cpp.
#include <gtest/gtest.h>

#include "support/s3m_builder.h"

using namespace s3m_test;

namespace {

class S3mMixer : public testing::Test {
protected:
    Engine e;
    Builder b;

    // Loads a module whose instrument 2 holds `data` (looping from loopBegin to loopEnd when
    // loopEnd is not 0) and whose instrument 1 is 16-bit.
    void load(const std::vector<uint8_t>& data, uint8_t channels = 1, uint32_t loopBegin = 0, uint32_t loopEnd = 0) {
        b.setChannels(channels);
        Instrument ins;
        ins.data = data;
        ins.loopBegin = loopBegin;
        ins.loopEnd = loopEnd;
        ins.flags = loopEnd != 0 ? 1 : 0;
        Instrument wide;
        wide.data = flatSample(64, 255);
        wide.flags = 4;
        b.instruments = {wide, ins};
        ASSERT_EQ(e.load(b), S3M_LOAD_OK);
    }
    // Puts channel `ch` on sample slot 1 so that the next frame's advance lands on whole position
    // `position` with fraction `fraction`.
    static void place(uint8_t ch, uint32_t position, uint32_t fraction, uint16_t stepValue, uint8_t volume, uint8_t pan,
                      uint8_t slot = 1) {
        Mixer.channelSampleNumber[ch] = slot;
        Mixer.channelFrequency[ch] = stepValue;
        Mixer.channelSampleOffset[ch] = position * 1024 + fraction - stepValue;
        Mixer.channelVolume[ch] = volume;
        Mixer.channelPanning[ch] = pan;
    }
};

struct FigureCase {
    uint8_t current, next;
    uint8_t volume, panning;
    uint16_t left, right;
};

TEST_F(S3mMixer, OneChannelFigures) {
    const FigureCase cases[] = {
        {255, 255, 64, 7, 2175, 2159},  {255, 255, 64, 8, 2159, 2175},  {255, 255, 64, 0, 2175, 2048},
        {255, 255, 64, 15, 2048, 2175}, {255, 255, 64, 3, 2175, 2095},  {255, 255, 64, 12, 2095, 2175},
        {128, 128, 64, 7, 2048, 2048},  {128, 128, 33, 15, 2048, 2048}, {0, 0, 64, 3, 1920, 2000},
        {0, 0, 64, 8, 1936, 1920},      {255, 255, 32, 8, 2103, 2111},  {255, 255, 1, 8, 2049, 2049},
        {0, 0, 1, 8, 2046, 2046},       {200, 100, 64, 0, 2120, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.current) << "," << int(c.next) << " vol " << int(c.volume) << " pan "
                                        << int(c.panning));
        load({c.current, c.next, 128, 128});
        place(0, 1, 0, 1024, c.volume, c.panning);
        const auto [left, right] = e.frame();
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

TEST_F(S3mMixer, FourteenChannelsStayInsideTheLevelBudget) {
    b.setChannels(14);
    for (const auto& [value, expected] : {std::pair<uint8_t, int>{255, 3826}, {0, 256}}) {
        load({value, value, value, value}, 14);
        for (uint8_t ch = 0; ch < 14; ++ch) place(ch, 1, 0, 1024, 64, value == 255 ? 7 : 8);
        const auto [left, right] = e.frame();
        EXPECT_EQ(value == 255 ? left : right, expected);
    }
}

// A channel beyond the module's channels is neither mixed nor advanced.
TEST_F(S3mMixer, ChannelsBeyondTheModuleAreNotPlayed) {
    load({255, 255, 255, 255, 255, 255}, 3);
    place(3, 1, 0, 1024, 64, 7);
    const uint32_t before = Mixer.channelSampleOffset[3];
    EXPECT_EQ(e.frame(), std::make_pair(uint16_t{2048}, uint16_t{2048}));
    EXPECT_EQ(Mixer.channelSampleOffset[3], before);
    EXPECT_EQ(SoundBuffer.writePos, 1);
}

// ---- 16-bit samples ----------------------------------------------------------------------------

// The high byte (unsigned) of value k of the test waveform, and its low byte (noise the mixer
// must never hear).
uint8_t highByte(uint32_t k) { return static_cast<uint8_t>(128 + ((k * 23) % 200) - 100); }
uint8_t lowByte(uint32_t k) { return static_cast<uint8_t>(k * 37 + 11); }

using Frames = std::vector<std::pair<uint16_t, uint16_t>>;

// Plays row 0's notes for `ticks` ticks and returns every frame.
Frames render(const std::vector<uint8_t>& image, int ticks = 8) {
    Engine e;
    EXPECT_EQ(e.load(image), S3M_LOAD_OK);
    Frames frames;
    for (int t = 0; t < ticks; ++t) {
        e.tick();
        for (uint16_t f = 0; f < S3m_player.samplesPerTick; ++f) frames.push_back(e.frame());
    }
    return frames;
}

// An instrument of `values` values of the test waveform as 16-bit data (little-endian, signed
// or unsigned), or as the 8-bit bytes it should sound like: its high bytes, unsigned.
Instrument waveform(uint32_t values, bool sixteenBit, bool isSigned, uint32_t loopBegin, uint32_t loopEnd) {
    Instrument ins;
    for (uint32_t k = 0; k < values; ++k) {
        if (sixteenBit) {
            ins.data.push_back(lowByte(k));
            ins.data.push_back(static_cast<uint8_t>(highByte(k) ^ (isSigned ? 0x80 : 0)));
        } else {
            ins.data.push_back(highByte(k));
        }
    }
    if (sixteenBit) ins.length = values;
    ins.loopBegin = loopBegin;
    ins.loopEnd = loopEnd;
    ins.flags = static_cast<uint8_t>((loopEnd != 0 ? 1 : 0) | (sixteenBit ? 4 : 0));
    return ins;
}

struct WideCase {
    const char* name;
    bool isSigned;
    uint32_t loopBegin, loopEnd;  // loopEnd 0: no loop
    uint32_t lengthField;         // the header's length (values)
    uint32_t storedBytes;         // bytes of data in the image, the sample stored last
    uint32_t plays;               // values the sample should play
};

class S3mSixteenBit : public ::testing::TestWithParam<WideCase> {};

// A 16-bit sample plays, frame for frame, as the 8-bit sample of its high bytes would: with and
// without a loop, signed or unsigned data, ending at the image's last byte (its last partner
// read as the zero line), and cut short where it runs past the image.
TEST_P(S3mSixteenBit, SoundsAsItsHighBytes) {
    const WideCase& c = GetParam();
    auto module = [&](bool sixteenBit) {
        Builder b;
        b.setChannels(2);
        b.minimumSize = 0;  // the sample is stored last: the image ends with it
        b.sampleGap = 1100;
        b.sampleFormat = sixteenBit && c.isSigned ? 1 : 2;
        Instrument ins = waveform(sixteenBit ? c.lengthField : c.plays, sixteenBit, c.isSigned, c.loopBegin, c.loopEnd);
        if (sixteenBit) ins.data.resize(c.storedBytes);
        b.instruments = {ins};
        b.patterns[0].at(0, on(0).withNote(C4, 1)).at(0, on(1).withNote(note(5, 7), 1));
        std::vector<uint8_t> image = b.build();
        // Position 0 reads the byte before the sample, in the sample's format: a signed 0 there
        // sounds as the unsigned reference's 0.
        if (sixteenBit && c.isSigned) image[b.layout.sampleData[0] - 1] = 0x80;
        return image;
    };
    const std::vector<uint8_t> wide = module(true);
    const Frames heard = render(wide);
    EXPECT_TRUE(S3m.instruments[0].sixteenBit);
    EXPECT_EQ(S3m.instruments[0].length, c.plays);
    EXPECT_EQ(heard, render(module(false)));
}

INSTANTIATE_TEST_SUITE_P(Samples, S3mSixteenBit,
                         ::testing::Values(WideCase{"unsigned_once", false, 0, 0, 300, 600, 300},
                                           WideCase{"signed_once", true, 0, 0, 300, 600, 300},
                                           WideCase{"unsigned_loop", false, 40, 300, 300, 600, 300},
                                           WideCase{"signed_loop", true, 40, 300, 300, 600, 300},
                                           WideCase{"runs_past_the_image", false, 0, 0, 900, 401, 200},
                                           WideCase{"loop_cut_by_the_image", true, 100, 900, 900, 500, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// 8-bit and 16-bit instruments in one song, on two channels: together they sound as the two
// 8-bit samples of the same bytes would.
TEST(S3mSixteenBitSong, EightAndSixteenBitInstrumentsPlayTogether) {
    auto module = [](bool sixteenBit) {
        Builder b;
        b.setChannels(2);
        Instrument eight;
        for (uint32_t k = 0; k < 500; ++k) eight.data.push_back(static_cast<uint8_t>(255 - highByte(k)));
        b.instruments = {eight, waveform(400, sixteenBit, false, 100, 400), eight};
        b.patterns[0].at(0, on(0).withNote(C4, 1)).at(0, on(1).withNote(C4, 2)).at(2, on(0).withNote(note(5, 0), 3));
        return b.build();
    };
    const Frames heard = render(module(true), 30);
    EXPECT_TRUE(S3m.hasSixteenBitSamples);
    EXPECT_EQ(heard, render(module(false), 30));
}

// Signed 8-bit data (the header's sample format word 1) sound as the unsigned bytes they stand
// for, in each copy of the frame mixer's loop (the plain one, the game controls' one) and in the
// block mixer: alone or beside a 16-bit instrument, once or looping, ending at the image's last
// byte.
TEST(S3mSignedBytes, SoundAsTheUnsignedBytesTheyStandFor) {
    enum class Mix { Frame, Controls, Block };
    struct Case {
        const char* name;
        bool withWide;
        uint32_t loopBegin, loopEnd;
    };
    const Case cases[] = {{"once", false, 0, 0},
                          {"looping", false, 50, 300},
                          {"once, beside a 16-bit instrument", true, 0, 0},
                          {"looping, beside a 16-bit instrument", true, 50, 300}};
    auto module = [](const Case& c, bool isSigned) {
        Builder b;
        b.setChannels(2);
        b.minimumSize = 0;  // the 8-bit sample is stored last: the image ends with it
        b.sampleFormat = isSigned ? 1 : 2;
        Instrument eight = waveform(300, false, false, c.loopBegin, c.loopEnd);
        if (isSigned) {
            for (uint8_t& byte : eight.data) byte ^= 0x80;
        }
        b.instruments = {waveform(256, true, isSigned, 0, 0), eight};
        b.patterns[0].at(0, on(0).withNote(C4, 2)).at(0, on(1).withNote(note(5, 7), c.withWide ? 1 : 2));
        std::vector<uint8_t> image = b.build();
        // Position 0 reads the byte before each sample (the high byte of the value before a 16-bit
        // one): the zero line in either format.
        for (const uint32_t at : b.layout.sampleData) image[at - 1] = isSigned ? 0 : 128;
        return image;
    };
    auto play = [](const std::vector<uint8_t>& image, Mix mix) {
        Engine e;
        EXPECT_EQ(e.load(image), S3M_LOAD_OK);
        MixControl.busy = mix == Mix::Controls ? 1 : 0;
        Frames frames;
        for (int t = 0; t < 8; ++t) {
            e.tick();
            for (uint32_t done = 0; done < S3m_player.samplesPerTick;) {
                const uint32_t n = mix == Mix::Block ? std::min<uint32_t>(200, S3m_player.samplesPerTick - done) : 1;
                ZR_Ring_Reset();
                if (mix == Mix::Block) {
                    ZR_S3M_MixerBlock(&e.file, n);
                } else {
                    ZR_S3M_Mixer(&e.file);
                }
                for (uint32_t i = 0; i < n; ++i) frames.emplace_back(SoundBuffer.left[i], SoundBuffer.right[i]);
                done += n;
            }
        }
        MixControl.busy = 0;
        return frames;
    };
    for (const Case& c : cases) {
        for (const Mix mix : {Mix::Frame, Mix::Controls, Mix::Block}) {
            SCOPED_TRACE(testing::Message() << c.name << ", mixer " << static_cast<int>(mix));
            const Frames reference = play(module(c, false), mix);
            EXPECT_EQ(play(module(c, true), mix), reference);
            EXPECT_TRUE(S3m.signedSamples);
        }
    }
}

}  // namespace
