// The block mixer shared by both engines: a run of frames, one channel at a time, each channel's
// state held in registers over the run. It makes the very frames that as many calls of the
// engine's frame mixer make, and leaves Mixer as they leave it.
//
// The sums are accumulated in the ring's free slots themselves, which the interrupt does not
// read until writePos moves past them: each slot starts at 0x8000, each channel adds its
// contributions (16-bit wrapping additions, so the order of the channels does not matter), and
// a last pass turns the slot into the frame's 12-bit value. With the 0x8000 start that is one
// logical shift: (0x8000 + sum) mod 65536, shifted right by 4, is (sum >> 4) + 2048 for the sum
// taken as signed 16-bit. The frames are published once, at the end of the block.
//
// A channel's run goes from one end to the next: the number of frames before its sample pointer
// reaches the loop end (or the sample end) is worked out once, those frames are mixed without a
// test, and only the frame that reaches the end goes through the frame mixer's own step
// (ZR_Mixer_Advance: pull-back, stop, reads bounded by the image).
//
// Each engine supplies its differences as a traits struct:
//   Byte                        int8_t (MOD) or uint8_t (S3M), the type of a sample byte
//   kZero                       the byte value of the zero line (0 or 128)
//   kGainShift                  the pan gains' scale: 6 (64ths) or 3 (8ths)
//   kStride                     bytes per sample value: 1, or 2 for 16-bit data, of which the
//                               high byte (the second, little-endian) is played
//   flip()                      what each byte read is xor-ed with (0; 0x80 for signed 16-bit data)
//                               (ZR_ByteSamples holds the two for 8-bit data)
//   channels()                  the module's channel count
//   playable(s)                 false for a slot whose sample has no data (the channel is skipped)
//   gains(pan)                  the two pan gains (ZR_PanGains)
//   engine(s)                   the record of the traits that play slot s (ZR_BlockEngineOf)
//   readBounded(modfile, p)     the byte pair of value p, bounded by the image
#pragma once

#include <cstdint>

#include "zr_mix_control.h"
#include "zr_mixer.h"

// kStride and flip() of samples of one byte per value, which every engine plays, and byteFlip(),
// what the frame mixer's copy of the loop that tells kinds of sample apart xors them with.
struct ZR_ByteSamples {
    static constexpr uint32_t kStride = 1;
    static constexpr uint8_t flip() { return 0; }
    static constexpr uint8_t byteFlip() { return 0; }
};

// A channel's two pan gains. One of them is always the full unit (64 or 8): that side gets the
// volume-scaled value unchanged, and only the other side needs a multiplication.
struct ZR_PanGains {
    bool rightIsFull;  // the right gain is the unit, the left one `partial`
    int32_t partial;
};

// One channel's values that stay the same over a run.
struct ZR_BlockVoice {
    const uint8_t* table;
    uint32_t begin;  // sampleBegin, in sample values
    uint32_t step;
    int32_t volume;
    int32_t partialGain;  // the gain of the side that is not full
};

// One channel's contribution to one frame, before the pan gains: the byte pair interpolated,
// scaled by 16 and by volume / 64 (rounded down; one shift by 2 gives the same). `volumeBias` is
// minus the zero line times the volume, so that (current - zero) * volume is one
// multiply-accumulate.
[[gnu::always_inline]] inline int32_t ZR_Block_Value(int32_t current, int32_t next, uint32_t position, int32_t volume,
                                                     int32_t volumeBias) {
    const int32_t between = current + (((next - current) * static_cast<int32_t>(position & 1023u)) >> 10);
    return (between * volume + volumeBias) >> 2;
}

// The contribution added to one frame's two slots.
template <typename Traits>
[[gnu::always_inline]] inline void ZR_Block_AddOne(int32_t value, int32_t partialGain, uint16_t* full,
                                                   uint16_t* partial) {
    *full = static_cast<uint16_t>(*full + value);
    *partial = static_cast<uint16_t>(*partial + ((value * partialGain) >> Traits::kGainShift));
}

// Two slots side by side as one word, and back; the word's low half is the first slot.
[[gnu::always_inline]] inline uint32_t ZR_Block_Load2(const uint16_t* slot) {
    uint32_t word;
    __builtin_memcpy(&word, slot, sizeof word);
    return word;
}
[[gnu::always_inline]] inline void ZR_Block_Store2(uint16_t* slot, uint32_t word) {
    __builtin_memcpy(slot, &word, sizeof word);
}

// Frames of one channel whose sample pointer stays before its end: no test but the count. Two
// frames at a time, their slots added to as one word per side (two 16-bit lanes). A function of
// its own, compiled for speed, so that all its values stay in registers.
template <typename Traits>
[[gnu::noinline, gnu::optimize("O2")]] uint32_t ZR_Block_MixPlain(const ZR_BlockVoice& voice, uint32_t position,
                                                                  uint16_t* full, uint16_t* partial, uint32_t frames) {
    const auto* const base = reinterpret_cast<const typename Traits::Byte*>(voice.table) +
                             Traits::kStride * voice.begin + (Traits::kStride - 1);
    const auto flip = Traits::flip();
    const uint32_t step = voice.step;
    const int32_t volume = voice.volume;
    const int32_t volumeBias = -Traits::kZero * volume;
    const int32_t gain = voice.partialGain;
    // The second frame's partial value goes to the word's high half: multiplied by the gain
    // moved up by (16 - shift), its high half is the value shifted down by the gain's scale.
    const uint32_t gainHigh = static_cast<uint32_t>(gain) << (16 - Traits::kGainShift);
    auto value = [&](uint32_t at) {
        const typename Traits::Byte* p = ZR_OneBase(base + Traits::kStride * (at >> 10));
        return ZR_Block_Value(p[0] ^ flip, p[Traits::kStride] ^ flip, at, volume, volumeBias);
    };
#ifdef ZR_WIDE_MIX_FRAMES
    // A platform with wider registers (the host) mixes the run's whole groups of frames first.
    const uint32_t wide = ZR_Wide_MixPlain<Traits>(base, position, step, volume, gain, full, partial, frames);
    position += wide * step;
    full += wide;
    partial += wide;
    frames -= wide;
#endif
    for (uint16_t* const pairsEnd = full + (frames & ~1u); full != pairsEnd; full += 2, partial += 2) {
        const uint32_t at0 = position + step;
        position = at0 + step;
        const int32_t v0 = value(at0);
        const int32_t v1 = value(position);
        ZR_Block_Store2(full, ZR_Add16x2(ZR_Block_Load2(full), ZR_Pack16x2(v0, v1)));
        const uint32_t partialPair =
            ZR_Pack16x2Shifted<Traits::kGainShift>(v0 * gain, static_cast<uint32_t>(v1) * gainHigh);
        ZR_Block_Store2(partial, ZR_Add16x2(ZR_Block_Load2(partial), partialPair));
    }
    if ((frames & 1u) != 0) {
        position += step;
        ZR_Block_AddOne<Traits>(value(position), gain, full, partial);
    }
    return position;
}

// Frames before the pointer of a channel at `position` (already mixed) reaches `limit` (its end
// as a 22.10 offset from sampleBegin): those whose advanced position lies below it. A channel
// already at or past its end has none; its next frame goes through the frame mixer's step.
[[gnu::always_inline]] inline uint32_t ZR_Block_FramesBeforeEnd(uint32_t position, uint32_t step, uint32_t limit) {
    return position < limit ? (limit - 1u - position) / step : 0u;
}

// What the channel body below needs of an engine: its plain run, its byte-pair read bounded by
// the image, the byte value of its zero line and its pan gains' scale. One constant record per
// engine (ZR_BlockEngineOf).
struct ZR_BlockEngine {
    uint32_t (*mixPlain)(const ZR_BlockVoice& voice, uint32_t position, uint16_t* full, uint16_t* partial,
                         uint32_t frames);
    ZR_BytePair (*readBounded)(const ZR_MOD_File* modfile, uint32_t p);
    int32_t zero;
    int32_t gainShift;
};

template <typename Traits>
inline constexpr ZR_BlockEngine ZR_BlockEngineOf{&ZR_Block_MixPlain<Traits>, &Traits::readBounded, Traits::kZero,
                                                 Traits::kGainShift};

// One sounding channel (its step is not 0, its sample `s` playable) over `frames` frames into the
// slots from `left` and `right` on. One body for both engines, out of line: it runs once per
// channel and block, and its engine's differences come through `engine` (the frames between two
// ends through its plain run, compiled per engine).
[[gnu::noinline]] inline void ZR_Block_MixChannel(const ZR_BlockEngine& engine, ZR_MOD_File* modfile, uint32_t channel,
                                                  uint32_t s, ZR_PanGains gains, uint32_t frames, uint16_t* left,
                                                  uint16_t* right) {
    const uint32_t step = Mixer.channelFrequency[channel];
    uint32_t position = Mixer.channelSampleOffset[channel];
    const int32_t volume = Mixer.channelVolume[channel];
    if (volume == 0) {  // silent: it advances, with no loop or end handling
        Mixer.channelSampleOffset[channel] = position + step * frames;
        return;
    }
    // A muted channel is mixed at volume 0: it goes through its loop and end as usual and adds
    // nothing to the slots.
    const int32_t heard = ZR_Mixer_IsMuted(MixControl.muteMask, channel) ? 0 : volume;
    uint16_t* full = gains.rightIsFull ? right : left;
    uint16_t* partial = gains.rightIsFull ? left : right;
    const uint8_t* const table = modfile->table;
    const uint32_t begin = Mixer.sampleBegin[s];
    const ZR_BlockVoice voice{table, begin, step, heard, gains.partial};
    const bool loops = Mixer.sampleLoopLength[s] != 0;
    const uint32_t limit = ((loops ? Mixer.sampleLoopEnd[s] : Mixer.sampleEnd[s]) - begin) << 10;
    // The frame at an end reads through the bounded read also where the frame mixer reads
    // without a bound: before the end both give the same bytes, and this frame comes once per
    // loop pass or sample end.
    const auto read = [&engine, modfile](uint32_t p) { return engine.readBounded(modfile, p); };

    while (frames != 0) {
        uint32_t plain = ZR_Block_FramesBeforeEnd(position, step, limit);
        if (plain > frames) plain = frames;
        if (plain != 0) {
            position = engine.mixPlain(voice, position, full, partial, plain);
            full += plain;
            partial += plain;
            frames -= plain;
            if (frames == 0) break;
        }
        // The frame that reaches the end: the frame mixer's own step.
        position += step;
        const ZR_BytePair pair = ZR_Mixer_Advance(channel, s, position, read, read);
        const int32_t value = ZR_Block_Value(pair.current, pair.next, position, heard, -engine.zero * heard);
        *full = static_cast<uint16_t>(*full + value);
        *partial = static_cast<uint16_t>(*partial + ((value * gains.partial) >> engine.gainShift));
        ++full;
        ++partial;
        --frames;
        if (Mixer.channelFrequency[channel] == 0) return;  // stopped at its end; offset stored
    }
    Mixer.channelSampleOffset[channel] = position;
}

// The block's slots set to 0x8000 before the channels are added, and turned into frames after:
// (0x8000 + sum) shifted right by 4, a word (two slots) at a time.
[[gnu::noinline, gnu::optimize("O2")]] inline void ZR_Block_Clear(uint16_t* slot, uint32_t frames) {
#ifdef ZR_WIDE_MIX_FRAMES
    const uint32_t wide = ZR_Wide_Clear(slot, frames);
    slot += wide;
    frames -= wide;
#endif
    for (uint32_t i = 0; i < frames; ++i) slot[i] = 0x8000u;
}
[[gnu::noinline, gnu::optimize("O2")]] inline void ZR_Block_Finish(uint16_t* slot, uint32_t frames) {
#ifdef ZR_WIDE_MIX_FRAMES
    const uint32_t wide = ZR_Wide_Finish(slot, frames);
    slot += wide;
    frames -= wide;
#endif
    if ((reinterpret_cast<uintptr_t>(slot) & 2u) != 0 && frames != 0) {
        *slot = static_cast<uint16_t>(*slot >> 4);
        ++slot;
        --frames;
    }
    for (; frames >= 2; frames -= 2, slot += 2) ZR_Block_Store2(slot, (ZR_Block_Load2(slot) >> 4) & 0x0FFF0FFFu);
    if (frames != 0) *slot = static_cast<uint16_t>(*slot >> 4);
}

// The whole block: the slots cleared, every channel added, the slots turned into frames and
// published.
template <typename Traits>
inline void ZR_Block_Mix(ZR_MOD_File* modfile, uint32_t frames) {
    // The block's sums wrap in 16 bits; more than 16 channels can go beyond, where the frame
    // mixers cut the sum at the 16-bit range instead (ZR_Mixer_SumTo16): such a module, which
    // only a build with more channels plays, is mixed frame by frame.
    if constexpr (ZR_MAX_CHANNELS > 16) {
        if (Traits::channels() > 16) {
            while (frames-- != 0) Traits::mixFrame(modfile);
            return;
        }
    }
    const uint16_t writePos = SoundBuffer.writePos;
    uint16_t* const left = SoundBuffer.left + writePos;
    uint16_t* const right = SoundBuffer.right + writePos;
    ZR_Block_Clear(left, frames);
    ZR_Block_Clear(right, frames);
    for (uint32_t channel = Traits::channels(); channel-- != 0;) {
        if (Mixer.channelFrequency[channel] == 0) continue;  // stopped: its sample header is not looked at
        const uint32_t s = Mixer.channelSampleNumber[channel];
        if (!Traits::playable(s)) continue;
        ZR_Block_MixChannel(Traits::engine(s), modfile, channel, s, Traits::gains(Mixer.channelPanning[channel]),
                            frames, left, right);
    }
    // The song's gain, a fade and the effect voices finish each frame on its own.
    if (MixControl.gain != ZR_GAIN_UNITY || MixControl.fadeFramesLeft != 0 || MixControl.activeVoices != 0) {
        ZR_Mixer_FinishBlock(left, right, frames);
    } else {
        ZR_Block_Finish(left, frames);
        ZR_Block_Finish(right, frames);
    }
    ZR_Ring_PublishWritePos(static_cast<uint16_t>((writePos + frames) % ZR_RING_SIZE));
}
