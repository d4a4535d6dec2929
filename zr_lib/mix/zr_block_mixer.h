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
//   kStride                     bytes per sample value: 1, or 2 for 16-bit data, of which the
//                               high byte (the second, little-endian) is played
//   flip()                      for 16-bit data what each high byte is xor-ed with (0; 0x80 for
//                               signed data); ZR_ByteSamples holds the two for 8-bit data
//   channels()                  the module's channel count
//   playable(s)                 false for a slot whose sample has no data (the channel is skipped)
//   gains(pan)                  the two pan gains (ZR_PanGains), in 64ths for every engine
//   engine(s)                   the record of the traits that play slot s (ZR_BlockEngineOf)
//   Run                         what the plain run reads: ZR_ByteRun for one-byte values,
//                               ZR_BlockRun<Traits> for others
//   readBounded(modfile, p)     the byte pair of value p, bounded by the image
#pragma once

#include <cstdint>

#include "zr_mix_control.h"
#include "zr_mixer.h"

// kStride and flip() of samples of one byte per value, which every engine plays.
struct ZR_ByteSamples {
    static constexpr uint32_t kStride = 1;
    static constexpr uint8_t flip() { return 0; }
};

// The block mixer's pan gains are 64ths for every engine (an engine of coarser gains scales them
// up: the products shifted down come out the same), so that engines whose sample bytes are alike
// share one plain run.
inline constexpr int ZR_BLOCK_GAIN_SHIFT = 6;

// What an engine's plain run reads (Traits::Run): the traits' bytes, zero line, stride and flip,
// its gains in the block mixer's scale.
template <typename Traits>
struct ZR_BlockRun : Traits {
    static constexpr int kGainShift = ZR_BLOCK_GAIN_SHIFT;
};
// The run of one-byte values, the same type for every engine whose bytes are alike, so that
// they share one copy of it.
template <typename ByteType, int32_t Zero>
struct ZR_ByteRun : ZR_ByteSamples {
    using Byte = ByteType;
    static constexpr int32_t kZero = Zero;
    static constexpr int kGainShift = ZR_BLOCK_GAIN_SHIFT;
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
// frames at a time, their slots added to as one word per side (two 16-bit lanes), and an odd one
// last on its own. A function of its own, compiled for speed, so that all its values stay in
// registers.
template <typename Traits>
[[gnu::noinline, gnu::optimize("O2")]] uint32_t ZR_Block_MixPlain(const ZR_BlockVoice& voice, uint32_t position,
                                                                  uint16_t* full, uint16_t* partial, uint32_t frames) {
    const auto* const base = reinterpret_cast<const typename Traits::Byte*>(voice.table) +
                             Traits::kStride * voice.begin + (Traits::kStride - 1);
    const uint32_t step = voice.step;
    const int32_t volume = voice.volume;
    const int32_t volumeBias = Traits::kStride == 1 ? -Traits::kZero * volume : 0;
    const int32_t gain = voice.partialGain;
    // The second frame's partial value goes to the word's high half: multiplied by the gain
    // moved up by (16 - shift), its high half is the value shifted down by the gain's scale.
    const uint32_t gainHigh = static_cast<uint32_t>(gain) << (16 - ZR_BLOCK_GAIN_SHIFT);
    // 16-bit data: both high bytes of a word of two values flipped, and by 0x80 once more, so that
    // read as signed bytes they are the unsigned bytes less 128, the zero line taken away already
    // (its bias is 0 and needs no register).
    const uint32_t wordFlip = (static_cast<uint32_t>(Traits::flip()) ^ 0x80u) * 0x01000100u;
    // 16-bit data: the first value's low byte, where the word of a frame's two values starts.
    const uint8_t* const valuesBase = ZR_OneBase(reinterpret_cast<const uint8_t*>(base) - (Traits::kStride - 1));
    auto value = [&](uint32_t at) {
        if constexpr (Traits::kStride == 1) {
            const typename Traits::Byte* p = ZR_OneBase(base + (at >> 10));
            return ZR_Block_Value(p[0], p[1], at, volume, volumeBias);
        } else {
            // The frame's two 16-bit values as one word (a load at the index moved up by a bit),
            // their high bytes taken out of it: no register for a second base.
            uint32_t word;
            __builtin_memcpy(&word, valuesBase + 2 * (at >> 10), sizeof word);
            word ^= wordFlip;
            return ZR_Block_Value(static_cast<int32_t>(word << 16) >> 24, static_cast<int32_t>(word) >> 24, at, volume,
                                  volumeBias);
        }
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
            ZR_Pack16x2Shifted<ZR_BLOCK_GAIN_SHIFT>(v0 * gain, static_cast<uint32_t>(v1) * gainHigh);
        ZR_Block_Store2(partial, ZR_Add16x2(ZR_Block_Load2(partial), partialPair));
    }
    if ((frames & 1u) != 0) {
        position += step;
        const int32_t v = value(position);
        *full = static_cast<uint16_t>(*full + v);
        *partial = static_cast<uint16_t>(*partial + ((v * gain) >> ZR_BLOCK_GAIN_SHIFT));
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
// the image and the byte value of its zero line. One constant record per
// engine (ZR_BlockEngineOf).
struct ZR_BlockEngine {
    uint32_t (*mixPlain)(const ZR_BlockVoice& voice, uint32_t position, uint16_t* full, uint16_t* partial,
                         uint32_t frames);
    ZR_BytePair (*readBounded)(const ZR_MOD_File* modfile, uint32_t p);
    int32_t zero;
};

template <typename Traits>
inline constexpr ZR_BlockEngine ZR_BlockEngineOf{&ZR_Block_MixPlain<typename Traits::Run>, &Traits::readBounded,
                                                 Traits::kZero};

// The engine's read bounded by the image, as the single step's reads (inlined there, where it
// is called twice).
struct ZR_Block_BoundedRead {
    const ZR_BlockEngine& engine;
    ZR_MOD_File* modfile;
    [[gnu::always_inline]] ZR_BytePair operator()(uint32_t p) const { return engine.readBounded(modfile, p); }
};

// One sounding channel (its step and volume are not 0, its sample `s` playable) over `frames`
// frames into the slots from `left` and `right` on. One body for both engines, out of line: it
// runs once per channel and block, and its engine's differences come through `engine` (the
// frames between two ends through its plain run, compiled per engine).
[[gnu::noinline]] inline void ZR_Block_MixChannel(const ZR_BlockEngine& engine, ZR_MOD_File* modfile, uint32_t channel,
                                                  uint32_t s, ZR_PanGains gains, uint32_t frames, uint16_t* left,
                                                  uint16_t* right) {
    const uint32_t step = Mixer.channelFrequency[channel];
    uint32_t position = Mixer.channelSampleOffset[channel];
    const int32_t volume = Mixer.channelVolume[channel];
    // A muted channel is mixed at volume 0: it goes through its loop and end as usual and adds
    // nothing to the slots.
    const int32_t heard = ZR_Mixer_IsMuted(MixControl.muteMask, channel) ? 0 : volume;
    uint16_t* full = gains.rightIsFull ? right : left;
    uint16_t* partial = gains.rightIsFull ? left : right;
    const uint8_t* const table = modfile->table;
    const uint32_t begin = Mixer.sampleBegin[s];
    const ZR_BlockVoice voice{table, begin, step, heard, gains.partial};
    const uint32_t loopBack = static_cast<uint32_t>(Mixer.sampleLoopLength[s]) << 10;
    const uint32_t limit = ((loopBack != 0 ? Mixer.sampleLoopEnd[s] : Mixer.sampleEnd[s]) - begin) << 10;
    // The frame at an end reads through the bounded read also where the frame mixer reads
    // without a bound: before the end both give the same bytes, and this frame comes once per
    // loop pass or sample end.
    const ZR_Block_BoundedRead read{engine, modfile};

    while (frames != 0) {
        uint32_t plain = ZR_Block_FramesBeforeEnd(position, step, limit);
        // The next frame passes the loop end, and pulled back by the loop's length it lies
        // before it: the frame mixer's pull-back made ahead of that frame's step leaves the same
        // position, and the frame is a plain frame too.
        const uint32_t next = position + step;  // as the frame mixer steps, modulo 2^32
        if (plain == 0 && loopBack != 0 && next >= limit && next >= loopBack && next - loopBack < limit) {
            position -= loopBack;
            plain = ZR_Block_FramesBeforeEnd(position, step, limit);
        }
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
        *partial = static_cast<uint16_t>(*partial + ((value * gains.partial) >> ZR_BLOCK_GAIN_SHIFT));
        ++full;
        ++partial;
        --frames;
        if (Mixer.channelFrequency[channel] == 0) return;  // stopped at its end; offset stored
    }
    Mixer.channelSampleOffset[channel] = position;
}

// The block's slots, a word (two slots) at a time wherever two lie side by side in one: the
// platform's word operations take the whole words, and a slot before the first or after the
// last is done on its own. `each(slot)` does one slot, `words(slot, count)` `count` words.
template <typename One, typename Words>
[[gnu::always_inline]] inline void ZR_Block_ByWords(uint16_t* slot, uint32_t frames, One each, Words words) {
    if ((reinterpret_cast<uintptr_t>(slot) & 2u) != 0 && frames != 0) {
        each(slot);
        ++slot;
        --frames;
    }
    words(slot, frames / 2);
    if ((frames & 1u) != 0) each(slot + frames - 1);
}

// The block's slots set to `value` (0x8000 before the channels are added; the silent frame's
// 2048 where no channel sounds), and turned into frames after the channels: (0x8000 + sum)
// shifted right by 4.
[[gnu::noinline]] inline void ZR_Block_Set(uint16_t* slot, uint32_t frames, uint16_t value) {
#ifdef ZR_WIDE_MIX_FRAMES
    const uint32_t wide = ZR_Wide_Set(slot, frames, value);
    slot += wide;
    frames -= wide;
#endif
    ZR_Block_ByWords(
        slot, frames, [value](uint16_t* one) { *one = value; },
        [value](uint16_t* pairs, uint32_t count) { ZR_Slots_SetPairs(pairs, count, value * 0x10001u); });
}
[[gnu::noinline]] inline void ZR_Block_Finish(uint16_t* slot, uint32_t frames) {
#ifdef ZR_WIDE_MIX_FRAMES
    const uint32_t wide = ZR_Wide_Finish(slot, frames);
    slot += wide;
    frames -= wide;
#endif
    ZR_Block_ByWords(
        slot, frames, [](uint16_t* one) { *one = static_cast<uint16_t>(*one >> 4); },
        [](uint16_t* pairs, uint32_t count) { ZR_Slots_ShiftPairs4(pairs, count); });
}

// Both sides' slots of a block set to `value` (the right side lies a ring's length after the left).
[[gnu::noinline]] inline void ZR_Block_SetBoth(uint16_t* left, uint32_t frames, uint16_t value) {
    ZR_Block_Set(left, frames, value);
    ZR_Block_Set(left + ZR_RING_SIZE, frames, value);
}

// The block's end, the same for both engines: the slots that the channels added to (`sounding`)
// turned into frames, or the silent frame where none did, and the frames published.
[[gnu::noinline]] inline void ZR_Block_End(uint16_t* left, uint32_t frames, bool sounding) {
    uint16_t* const right = left + ZR_RING_SIZE;
    // The song's gain, a fade and the effect voices finish each frame on its own.
    if (MixControl.gain != ZR_GAIN_UNITY || MixControl.fadeFramesLeft != 0 || MixControl.activeVoices != 0) {
        if (!sounding) ZR_Block_SetBoth(left, frames, 0x8000u);
        ZR_Mixer_FinishBlock(left, right, frames);
    } else if (sounding) {
        ZR_Block_Finish(left, frames);
        ZR_Block_Finish(right, frames);
    } else {  // no channel sounds: the silent frame, 2048 on both sides
        ZR_Block_SetBoth(left, frames, 0x0800u);
    }
    const uint32_t writePos = static_cast<uint32_t>(left - SoundBuffer.left);
    ZR_Ring_PublishWritePos(static_cast<uint16_t>((writePos + frames) % ZR_RING_SIZE));
}

// The whole block: the slots set to 0x8000, every channel added, the slots turned into frames
// and published; where no channel adds to them, the silent frame straight away.
template <typename Traits>
inline void ZR_Block_Mix(ZR_MOD_File* modfile, uint32_t frames) {
    // The exact option's sums do not fit the ring's 16-bit slots: its blocks are mixed frame by
    // frame.
    if constexpr (ZR_EXACT) {
        while (frames-- != 0) Traits::mixFrame(modfile);
        return;
    }
    // The block's sums wrap in 16 bits; more than 16 channels can go beyond, where the frame
    // mixers cut the sum at the 16-bit range instead (ZR_Mixer_SumTo16): such a module, which
    // only a build with more channels plays, is mixed frame by frame.
    if constexpr (ZR_MAX_CHANNELS > 16) {
        if (Traits::channels() > 16) {
            while (frames-- != 0) Traits::mixFrame(modfile);
            return;
        }
    }
    uint16_t* const left = SoundBuffer.left + SoundBuffer.writePos;
    // The slots are set to 0x8000 when the first channel that adds to them comes.
    bool sounding = false;
    for (uint32_t channel = Traits::channels(); channel-- != 0;) {
        const uint32_t step = Mixer.channelFrequency[channel];
        if (step == 0) continue;  // stopped: its sample header is not looked at
        const uint32_t s = Mixer.channelSampleNumber[channel];
        if (!Traits::playable(s)) continue;
        if (Mixer.channelVolume[channel] == 0) {  // silent: it advances, with no loop or end handling
            Mixer.channelSampleOffset[channel] += step * frames;
            continue;
        }
        if (!sounding) ZR_Block_SetBoth(left, frames, 0x8000u);
        sounding = true;
        ZR_Block_MixChannel(Traits::engine(s), modfile, channel, s, Traits::gains(Mixer.channelPanning[channel]),
                            frames, left, left + ZR_RING_SIZE);
    }
    ZR_Block_End(left, frames, sounding);
}
