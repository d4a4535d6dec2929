// The edge cases every engine's channel mixer shares: stepping, interpolation's rounding, the loop
// end's pull-back, the end of a sample, and reads bounded by the image. One table runs over the
// MOD engine, the S3M engine with unsigned bytes and with signed bytes, each through its frame
// mixer and its block mixer. Only reads beyond the image differ by format: MOD repeats the
// image's last byte, S3M reads the zero line.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "support/mod_builder.h"
#include "support/s3m_builder.h"

namespace {

// One module whose first sample (mixer slot 0) holds `values` (-128..127), mixed on channel 0.
class Rig {
public:
    virtual ~Rig() = default;
    // Loops over values [loopBegin, loopEnd) when loopEnd is not 0. With `endsImage` the sample's
    // data end the image, and one byte that must never sound lies just past it.
    virtual void load(const std::vector<int>& values, uint32_t loopBegin, uint32_t loopEnd, bool endsImage) = 0;
    virtual void mixFrame() = 0;
    virtual void mixBlock(uint32_t frames) = 0;
    virtual bool readsZeroLineBeyondImage() const = 0;
    virtual const char* name() const = 0;
    virtual uint8_t emptySlot() const = 0;

    uint32_t imageSize() const { return file.size; }

protected:
    std::vector<uint8_t> bytes;
    ZR_MOD_File file{};

    void adopt(std::vector<uint8_t> image, bool endsImage) {
        bytes = std::move(image);
        file.size = static_cast<uint32_t>(bytes.size());
        if (endsImage) bytes.push_back(0x5A);  // outside the image as its descriptor gives it
        file.table = bytes.data();
    }
};

class ModRig : public Rig {
public:
    void load(const std::vector<int>& values, uint32_t loopBegin, uint32_t loopEnd, bool endsImage) override {
        zr_test::ModSampleDesc s;
        for (const int v : values) s.data.push_back(static_cast<int8_t>(v));
        s.loopStartBytes = static_cast<uint16_t>(loopBegin);
        s.loopLengthBytes = static_cast<uint16_t>(loopEnd - loopBegin);
        zr_test::ModBuilder b(4);
        b.sample(1, s);
        if (!endsImage) b.sample(3, zr_test::flatSample(16, 100));  // something stored after sample 1
        adopt(b.build(), endsImage);
        ASSERT_EQ(ZR_MOD_Init(&file), 0);
    }
    void mixFrame() override { ZR_MOD_Mixer(&file); }
    void mixBlock(uint32_t frames) override { ZR_MOD_MixerBlock(&file, frames); }
    bool readsZeroLineBeyondImage() const override { return false; }
    const char* name() const override { return "MOD"; }
    // Sample 2 is empty in every module built here.
    uint8_t emptySlot() const override { return 1; }
};

class S3mRig : public Rig {
public:
    explicit S3mRig(bool signedBytes) : signedBytes_(signedBytes) {}
    void load(const std::vector<int>& values, uint32_t loopBegin, uint32_t loopEnd, bool endsImage) override {
        s3m_test::Builder b;
        b.setChannels(1);
        b.sampleFormat = signedBytes_ ? 1 : 2;
        if (endsImage) {
            b.minimumSize = 0;  // no padding after the sample: its data end the image
            b.sampleGap = 1100;
        }
        s3m_test::Instrument ins;
        for (const int v : values) ins.data.push_back(static_cast<uint8_t>(signedBytes_ ? v : v + 128));
        ins.loopBegin = loopBegin;
        ins.loopEnd = loopEnd;
        ins.flags = loopEnd != 0 ? 1 : 0;
        b.instruments = {ins};
        s3m_test::Engine::powerUp();
        adopt(b.build(), endsImage);
        ASSERT_EQ(ZR_S3M_Init(&file), S3M_LOAD_OK);
    }
    void mixFrame() override { ZR_S3M_Mixer(&file); }
    void mixBlock(uint32_t frames) override { ZR_S3M_MixerBlock(&file, frames); }
    bool readsZeroLineBeyondImage() const override { return true; }
    const char* name() const override { return signedBytes_ ? "S3M, signed bytes" : "S3M, unsigned bytes"; }
    // Beyond the module's one instrument.
    uint8_t emptySlot() const override { return 5; }

private:
    bool signedBytes_;
};

std::vector<std::unique_ptr<Rig>> everyRig() {
    std::vector<std::unique_ptr<Rig>> rigs;
    rigs.push_back(std::make_unique<ModRig>());
    rigs.push_back(std::make_unique<S3mRig>(false));
    rigs.push_back(std::make_unique<S3mRig>(true));
    return rigs;
}

// Channel 0 on slot 0, hard left at full volume (the left output is 2048 + the mixed value in
// both engines), so that the next frame's advance lands on whole position `position` with
// `fraction`. Position p reads stored value p - 1: sampleBegin lies one byte before the data.
void place(uint32_t position, uint32_t fraction, uint32_t step, uint8_t volume = 64, uint8_t slot = 0) {
    Mixer.channelSampleNumber[0] = slot;
    Mixer.channelFrequency[0] = static_cast<zr_step_t>(step);
    Mixer.channelSampleOffset[0] = position * 1024 + fraction - step;
    Mixer.channelVolume[0] = volume;
    Mixer.channelPanning[0] = 0;
}

struct EdgeCase {
    const char* name;
    std::vector<int> values;
    uint32_t loopBegin = 0, loopEnd = 0;
    bool endsImage = false;
    uint32_t position = 1, fraction = 0, step = 1024;
    // The mixed values heard in successive frames (left output - 2048), and, where the S3M engine
    // differs (reads beyond the image), its own; empty: the same.
    std::vector<int> heard;
    std::vector<int> heardS3m = {};
    // Whole positions after each frame (empty: not checked), and whether the channel has stopped.
    std::vector<uint32_t> positions = {};
    bool stops = false;
};

const EdgeCase kEdgeCases[] = {
    {.name = "one value per frame", .values = {2, 12, 22, 32, 42}, .heard = {2, 12, 22, 32}},
    // Position 1.5 lies half-way from value 0 to value 1, and so on by halves.
    {.name = "half a value per frame",
     .values = {2, 12, 22, 32, 42},
     .fraction = 512,
     .step = 512,
     .heard = {7, 12, 17, 22}},
    // 12 + (-1 x fraction) / 1024 rounds towards minus infinity: 11 at any fraction from 1 up.
    {.name = "falling by one, smallest fraction",
     .values = {12, 11, 11, 11},
     .fraction = 1,
     .step = 1,
     .heard = {11, 11}},
    {.name = "falling by one, largest fraction",
     .values = {12, 11, 11, 11},
     .fraction = 1023,
     .step = 1,
     .heard = {11, 11}},
    // -28 + 100 x 1023 / 1024 = 71.9, rounded down to 71; one frame later the next value, 72.
    {.name = "rising edge rounds down", .values = {-28, 72, 72, 72}, .fraction = 1023, .step = 1, .heard = {71, 72}},
    // 72 - 100 x 1/4 = 47, then 22, -3 and -28.
    {.name = "quarter steps down a ramp",
     .values = {72, -28, -28, -28},
     .fraction = 256,
     .step = 256,
     .heard = {47, 22, -3, -28}},
    // Position 3 reads value 2 (22); position 4 is the sample's end: the last value sounds once
    // more and the channel stops; then silence.
    {.name = "a sample without a loop stops at its end",
     .values = {2, 12, 22, 32},
     .position = 3,
     .heard = {22, 32, 0},
     .positions = {3, 4, 4},
     .stops = true},
    // Values 2..5 loop: position 6 is the loop end, pulled back by the loop's length (4) in that
    // very frame to position 2 (value 1, 20), its fraction of 100 kept (adding nothing to 20).
    {.name = "exactly at the loop end: pulled back in that frame",
     .values = {10, 20, 30, 40, 50, 60, 70, 80},
     .loopBegin = 2,
     .loopEnd = 6,
     .position = 6,
     .fraction = 100,
     .heard = {20, 30},
     .positions = {2, 3}},
    // Three loop lengths beyond the loop end: one loop length (4) back per frame while the step
    // still adds one, 19 -> 15 -> 12 -> 9 -> 6 -> 3.
    {.name = "far beyond the loop end: one loop length per frame",
     .values = {10, 20, 30, 40, 50, 60, 70, 80},
     .loopBegin = 2,
     .loopEnd = 6,
     .position = 19,
     .heard = {},
     .positions = {15, 12, 9, 6, 3}},
    // The sample ends the image; its end (position 4) at half a value. MOD interpolates towards the
    // last value itself (127); S3M half-way to the zero line: 127 - 63.5, rounded down, 63.
    {.name = "the partner of the image's last value",
     .values = {0, 0, 72, 127},
     .endsImage = true,
     .position = 4,
     .fraction = 512,
     .heard = {127},
     .heardS3m = {63},
     .stops = true},
};

TEST(ChannelMixer, EdgeCasesOfEveryEngine) {
    for (const auto& rig : everyRig()) {
        for (const EdgeCase& c : kEdgeCases) {
            const std::vector<int>& want =
                rig->readsZeroLineBeyondImage() && !c.heardS3m.empty() ? c.heardS3m : c.heard;
            const size_t frames = std::max(want.size(), c.positions.size());
            // The frame mixer, one frame at a time: every value and position.
            {
                SCOPED_TRACE(testing::Message() << rig->name() << ", frame mixer: " << c.name);
                rig->load(c.values, c.loopBegin, c.loopEnd, c.endsImage);
                place(c.position, c.fraction, c.step);
                for (size_t i = 0; i < frames; ++i) {
                    ZR_Ring_Reset();
                    rig->mixFrame();
                    if (i < want.size()) {
                        EXPECT_EQ(SoundBuffer.left[0] - 2048, want[i]) << "frame " << i;
                    }
                    if (i < c.positions.size()) {
                        EXPECT_EQ(Mixer.channelSampleOffset[0] >> 10, c.positions[i]) << "frame " << i;
                    }
                }
                EXPECT_EQ(Mixer.channelFrequency[0] == 0, c.stops);
            }
            // The block mixer, all frames in one block: the same values and the same end state.
            {
                SCOPED_TRACE(testing::Message() << rig->name() << ", block mixer: " << c.name);
                rig->load(c.values, c.loopBegin, c.loopEnd, c.endsImage);
                place(c.position, c.fraction, c.step);
                ZR_Ring_Reset();
                rig->mixBlock(static_cast<uint32_t>(frames));
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(SoundBuffer.left[i] - 2048, want[i]) << "frame " << i;
                }
                if (!c.positions.empty()) {
                    EXPECT_EQ(Mixer.channelSampleOffset[0] >> 10, c.positions.back());
                }
                EXPECT_EQ(Mixer.channelFrequency[0] == 0, c.stops);
            }
        }
    }
}

// A looping channel that drifted far beyond the image while silent, its step outrunning the
// pull-back of one loop length a frame: it stays beyond, and every read is bounded (MOD: the
// image's last byte; S3M: the zero line), never the byte past the image.
TEST(ChannelMixer, LoopingChannelFarBeyondTheImage) {
    for (const auto& rig : everyRig()) {
        SCOPED_TRACE(rig->name());
        rig->load({0, 0, 0, 0, 0, 0, 0, 64}, 0, 8, true);
        place(5000, 0, 60000);
        const int want = rig->readsZeroLineBeyondImage() ? 0 : 64;
        for (int i = 0; i < 100; ++i) {
            ZR_Ring_Reset();
            rig->mixFrame();
            ASSERT_GE(Mixer.sampleBegin[0] + (Mixer.channelSampleOffset[0] >> 10), rig->imageSize()) << "frame " << i;
            EXPECT_EQ(SoundBuffer.left[0] - 2048, want) << "frame " << i;
        }
    }
}

// Step 0: silent and not advanced. Volume 0: silent but advanced. A slot without data, whatever
// stale bounds it holds: skipped, not advanced.
TEST(ChannelMixer, StoppedSilentAndEmptyChannels) {
    for (const auto& rig : everyRig()) {
        SCOPED_TRACE(rig->name());
        rig->load(std::vector<int>(8, 100), 0, 0, false);
        struct Case {
            const char* name;
            uint32_t step;
            uint8_t volume;
            bool emptySlot;
            uint32_t advance;
        } cases[] = {
            {"step 0", 0, 64, false, 0}, {"volume 0", 1024, 0, false, 1024}, {"empty slot", 1024, 64, true, 0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const uint8_t slot = c.emptySlot ? rig->emptySlot() : 0;
            if (c.emptySlot) {
                Mixer.sampleBegin[slot] = 0;
                Mixer.sampleEnd[slot] = 100;
            }
            place(1, 0, c.step, c.volume, slot);
            const uint32_t before = Mixer.channelSampleOffset[0];
            ZR_Ring_Reset();
            rig->mixFrame();
            EXPECT_EQ(SoundBuffer.left[0], 2048);
            EXPECT_EQ(SoundBuffer.right[0], 2048);
            EXPECT_EQ(Mixer.channelSampleOffset[0], before + c.advance);
        }
    }
}

}  // namespace
