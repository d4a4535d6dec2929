// XM engine, the mixer: each voice's signed 8-bit values, linearly interpolated, times its two
// gains, into the same 16-bit sums as the MOD and S3M mixers (one voice at full volume adds at
// most 2048 on a side), finished and put into the ring as theirs are.
#include "stm32_zr_modul_xm.h"
#include "stm32_zr_xm_internal.h"
#include "zr_block_mixer.h"

namespace {

// Frames a block mixes per pass: their sums stay in 32 bits on the stack. A platform with wider
// registers (the host) takes longer passes, over which each voice's set-up is spread.
#ifdef ZR_WIDE_XM_PASS_FRAMES
constexpr uint32_t XM_BLOCK_PASS = ZR_WIDE_XM_PASS_FRAMES;
#else
constexpr uint32_t XM_BLOCK_PASS = 64;
#endif

// Where the voice's value index lies past its end: back into the loop, or the voice ends.
// False when it has ended.
[[gnu::always_inline]] inline bool xm_wrap(XM_Voice_t& voice, uint32_t& index) {
    if (index < voice.length) return true;
    if (voice.loopLength == 0) {
        voice.length = 0;
        voice.step = 0;
        return false;
    }
    index = voice.loopStart + (index - voice.loopStart) % voice.loopLength;
    voice.position = (index << XM_FRACTION_BITS) | (voice.position & XM_FRACTION_MASK);
    return true;
}

// One voice's value at its position, interpolated towards the next value (the loop's start after
// the loop's last value; after a sample's last value without a loop, that value again).
[[gnu::always_inline]] inline int32_t xm_value(const uint8_t* table, const XM_Voice_t& voice, uint32_t index) {
    uint32_t next = index + 1;
    if (next >= voice.length) next = voice.loopLength != 0 ? voice.loopStart : index;
    const int32_t current = static_cast<int8_t>(table[voice.begin + index]);
    const int32_t following = static_cast<int8_t>(table[voice.begin + next]);
    return current +
           (((following - current) * static_cast<int32_t>(voice.position & XM_FRACTION_MASK)) >> XM_FRACTION_BITS);
}

template <bool Busy>
[[gnu::always_inline]] inline void xm_mixFrame(const uint8_t* table) {
    int32_t sumL = 0;
    int32_t sumR = 0;
    const uint32_t muteMask = Busy ? MixControl.muteMask : 0;
    for (uint32_t c = Xm.playedChannels; c-- != 0;) {
        XM_Voice_t& voice = Xm_player.voice[c];
        if (voice.step == 0) continue;
        uint32_t index = voice.position >> XM_FRACTION_BITS;
        if (!xm_wrap(voice, index)) continue;
        const int32_t value = xm_value(table, voice, index);
        voice.position += voice.step;
        if (Busy && ZR_Mixer_IsMuted(muteMask, c)) continue;
        sumL += (value * voice.gainLeft) >> 8;
        sumR += (value * voice.gainRight) >> 8;
    }
    if (Busy) {
        ZR_Mixer_FinishFrame(sumL, sumR);
    } else {
        ZR_Mixer_PushFrame(sumL, sumR);
    }
}

}  // namespace

void ZR_XM_Mixer(ZR_MOD_File* modfile) {
    if (MixControl.busy == 0) {
        xm_mixFrame<false>(modfile->table);
    } else {
        xm_mixFrame<true>(modfile->table);
    }
}

namespace {

// `n` frames of a voice that adds nothing (volume 0, or muted): only its position moves on, a
// run up to the sample's or the loop's end at a time, wrapping there as the frame mixer does.
void xm_advanceVoice(XM_Voice_t& voice, uint32_t n) {
    const uint32_t step = voice.step;
    uint32_t i = 0;
    while (i < n) {
        uint32_t index = voice.position >> XM_FRACTION_BITS;
        if (!xm_wrap(voice, index)) return;
        uint32_t run = ((voice.length << XM_FRACTION_BITS) - voice.position + step - 1) / step;
        if (run > n - i) run = n - i;
        voice.position += run * step;
        i += run;
    }
}

// Frames of a voice whose next value lies inside the sample, from `sum` up to `end`: a loop
// with no test but its end. The right sums lie XM_BLOCK_PASS after the left ones. A function of
// its own, so that its few values all stay in registers; returns the position after them.
[[gnu::noinline]] uint32_t xm_run(const int8_t* values, uint32_t position, uint32_t step, int32_t gainL, int32_t gainR,
                                  int32_t* sum, const int32_t* end) {
#ifdef ZR_WIDE_MIX_FRAMES
    // A platform with wider registers (the host) mixes the run's whole groups of frames first.
    const uint32_t wide =
        ZR_Wide_XmRun(values, position, step, gainL, gainR, sum, XM_BLOCK_PASS, static_cast<uint32_t>(end - sum));
    position += wide * step;
    sum += wide;
    if (sum == end) return position;
#endif
    do {
        const int8_t* p = values + (position >> XM_FRACTION_BITS);
        const int32_t current = p[0];
        const int32_t value =
            current + (((p[1] - current) * static_cast<int32_t>(position & XM_FRACTION_MASK)) >> XM_FRACTION_BITS);
        position += step;
        sum[0] += (value * gainL) >> 8;
        sum[XM_BLOCK_PASS] += (value * gainR) >> 8;
    } while (++sum != end);
    return position;
}

// `n` frames of one voice added into the sums, exactly as n frame mixer calls add it: while the
// next value lies inside the sample the loop has no test but its count (the frames of that run
// are counted once by a division); at the sample's or the loop's end one frame at a time.
void xm_mixVoice(const uint8_t* table, XM_Voice_t& voice, uint32_t n, int32_t* sumL, int32_t* sumR, bool heard) {
    const int32_t gainL = heard ? voice.gainLeft : 0;
    const int32_t gainR = heard ? voice.gainRight : 0;
    if (gainL == 0 && gainR == 0) {
        xm_advanceVoice(voice, n);
        return;
    }
    const uint32_t step = voice.step;
    uint32_t i = 0;
    while (i < n) {
        uint32_t index = voice.position >> XM_FRACTION_BITS;
        if (!xm_wrap(voice, index)) return;
        uint32_t position = voice.position;
        const uint32_t runEnd = (voice.length - 1) << XM_FRACTION_BITS;  // below it, value index + 1 is in the sample
        if (position < runEnd) {
            uint32_t run = (runEnd - position + step - 1) / step;
            if (run > n - i) run = n - i;
            const int8_t* values = reinterpret_cast<const int8_t*>(table + voice.begin);
            voice.position = xm_run(values, position, step, gainL, gainR, sumL + i, sumL + i + run);
            i += run;
            continue;
        }
        const int32_t value = xm_value(table, voice, index);
        voice.position += step;
        sumL[i] += (value * gainL) >> 8;
        sumR[i] += (value * gainR) >> 8;
        ++i;
    }
}

#ifdef ZR_WIDE_MIX_FRAMES
// A platform with wider registers (the host): the pass's frames finished as ZR_Mixer_PushFrame
// finishes them, a run up to the ring's end at a time, and published once.
void xm_pushWide(const int32_t* sumL, const int32_t* sumR, uint32_t n) {
    uint32_t pos = SoundBuffer.writePos;
    while (n != 0) {
        const uint32_t run = n < ZR_RING_SIZE - pos ? n : ZR_RING_SIZE - pos;
        ZR_Wide_SumsToFrames<(ZR_MAX_CHANNELS > 16)>(sumL, SoundBuffer.left + pos, run);
        ZR_Wide_SumsToFrames<(ZR_MAX_CHANNELS > 16)>(sumR, SoundBuffer.right + pos, run);
        if constexpr (ZR_RING_KEEPS_PCM16) {
            // The exact build's sound files take these values: XM plays the same frames in every
            // build, so they are the 12-bit frames'.
            for (uint32_t i = pos; i < pos + run; ++i) ZR_Ring_SetPcm16OfFrame(i);
        }
        sumL += run;
        sumR += run;
        n -= run;
        pos = (pos + run) % ZR_RING_SIZE;
    }
    ZR_Ring_PublishWritePos(static_cast<uint16_t>(pos));
}
#endif

template <bool Busy>
void xm_mixPass(const uint8_t* table, uint32_t n) {
    int32_t sums[2 * XM_BLOCK_PASS] = {};  // left, then right
    int32_t* const sumL = sums;
    int32_t* const sumR = sums + XM_BLOCK_PASS;
    const uint32_t muteMask = Busy ? MixControl.muteMask : 0;
    for (uint32_t c = Xm.playedChannels; c-- != 0;) {
        XM_Voice_t& voice = Xm_player.voice[c];
        if (voice.step == 0) continue;
        xm_mixVoice(table, voice, n, sumL, sumR, !(Busy && ZR_Mixer_IsMuted(muteMask, c)));
    }
#ifdef ZR_WIDE_MIX_FRAMES
    if (!Busy) {
        xm_pushWide(sumL, sumR, n);
        return;
    }
#endif
    for (uint32_t i = 0; i < n; ++i) {
        if (Busy) {
            ZR_Mixer_FinishFrame(sumL[i], sumR[i]);
        } else {
            ZR_Mixer_PushFrame(sumL[i], sumR[i]);
        }
    }
}

// Frames of a voice whose next value lies inside the sample, added into the block's slots (16-bit
// lanes that wrap, as the frame's sums do once cut to 16 bits): two frames at a time as one word
// per side, an odd one last. A function of its own, compiled for speed, so that its values stay
// in registers; returns the position after them.
[[gnu::noinline, gnu::optimize("O2")]] uint32_t xm_runSlots(const int8_t* values, uint32_t position, uint32_t step,
                                                            int32_t gainL, int32_t gainR, uint16_t* left,
                                                            uint16_t* right, uint32_t frames) {
    const auto value = [values](uint32_t at) {
        const int8_t* p = ZR_OneBase(values + (at >> XM_FRACTION_BITS));
        const int32_t current = p[0];
        return current + (((p[1] - current) * static_cast<int32_t>(at & XM_FRACTION_MASK)) >> XM_FRACTION_BITS);
    };
#ifdef ZR_WIDE_MIX_FRAMES
    // A platform with wider registers (the host) mixes the run's whole groups of frames first.
    const uint32_t wide = ZR_Wide_XmRunSlots(values, position, step, gainL, gainR, left, right, frames);
    position += wide * step;
    left += wide;
    right += wide;
    frames -= wide;
#endif
    // The second frame's product moved up by 8 bits: its high half is the product shifted down.
    const uint32_t gainLHigh = static_cast<uint32_t>(gainL) << 8;
    const uint32_t gainRHigh = static_cast<uint32_t>(gainR) << 8;
    for (uint16_t* const pairsEnd = left + (frames & ~1u); left != pairsEnd; left += 2, right += 2) {
        const int32_t v0 = value(position);
        position += step;
        const int32_t v1 = value(position);
        position += step;
        ZR_Block_Store2(left, ZR_Add16x2(ZR_Block_Load2(left),
                                         ZR_Pack16x2Shifted<8>(v0 * gainL, static_cast<uint32_t>(v1) * gainLHigh)));
        ZR_Block_Store2(right, ZR_Add16x2(ZR_Block_Load2(right),
                                          ZR_Pack16x2Shifted<8>(v0 * gainR, static_cast<uint32_t>(v1) * gainRHigh)));
    }
    if ((frames & 1u) != 0) {
        const int32_t v = value(position);
        position += step;
        *left = static_cast<uint16_t>(*left + ((v * gainL) >> 8));
        *right = static_cast<uint16_t>(*right + ((v * gainR) >> 8));
    }
    return position;
}

// `n` frames of one voice added into the slots from `left` and `right` on, exactly as n frame
// mixer calls add it to their sums: runs inside the sample as above, and at the sample's or the
// loop's end one frame at a time.
void xm_mixVoiceSlots(const uint8_t* table, XM_Voice_t& voice, uint32_t n, uint16_t* left, uint16_t* right,
                      int32_t gainL, int32_t gainR) {
    const uint32_t step = voice.step;
    uint32_t i = 0;
    while (i < n) {
        uint32_t index = voice.position >> XM_FRACTION_BITS;
        if (!xm_wrap(voice, index)) return;
        const uint32_t position = voice.position;
        const uint32_t runEnd = (voice.length - 1) << XM_FRACTION_BITS;  // below it, value index + 1 is in the sample
        if (position < runEnd) {
            uint32_t run = (runEnd - position + step - 1) / step;
            if (run > n - i) run = n - i;
            const int8_t* values = reinterpret_cast<const int8_t*>(table + voice.begin);
            voice.position = xm_runSlots(values, position, step, gainL, gainR, left + i, right + i, run);
            i += run;
            continue;
        }
        const int32_t value = xm_value(table, voice, index);
        voice.position += step;
        left[i] = static_cast<uint16_t>(left[i] + ((value * gainL) >> 8));
        right[i] = static_cast<uint16_t>(right[i] + ((value * gainR) >> 8));
        ++i;
    }
}

// The block in the ring's slots, as the MOD and S3M block mixers make theirs: set to 0x8000 when
// the first voice that adds to them comes, every voice added, then finished and published.
void xm_mixSlots(const uint8_t* table, uint32_t frames) {
    uint16_t* const left = SoundBuffer.left + SoundBuffer.writePos;
    const uint32_t muteMask = MixControl.muteMask;
    bool sounding = false;
    for (uint32_t c = Xm.playedChannels; c-- != 0;) {
        XM_Voice_t& voice = Xm_player.voice[c];
        if (voice.step == 0) continue;
        const bool heard = !ZR_Mixer_IsMuted(muteMask, c);
        const int32_t gainL = heard ? voice.gainLeft : 0;
        const int32_t gainR = heard ? voice.gainRight : 0;
        if (gainL == 0 && gainR == 0) {
            xm_advanceVoice(voice, frames);
            continue;
        }
        if (!sounding) ZR_Block_SetBoth(left, frames, 0x8000u);
        sounding = true;
        xm_mixVoiceSlots(table, voice, frames, left, left + ZR_RING_SIZE, gainL, gainR);
    }
    ZR_Block_End(left, frames, sounding);
}

}  // namespace

// Voice by voice into the ring's slots; where the frames' sums do not wrap in 16 bits (more than
// 16 channels, which saturate) or the exact option is on, over passes of up to 64 frames of
// 32-bit sums, each frame then finished as the frame mixer finishes it: the same sums, so the
// same frames.
void ZR_XM_MixerBlock(ZR_MOD_File* modfile, uint32_t frames) {
    if (!ZR_EXACT && (ZR_MAX_CHANNELS <= 16 || Xm.playedChannels <= 16)) {
        xm_mixSlots(modfile->table, frames);
        return;
    }
    while (frames != 0) {
        const uint32_t n = frames < XM_BLOCK_PASS ? frames : XM_BLOCK_PASS;
        if (MixControl.busy == 0) {
            xm_mixPass<false>(modfile->table, n);
        } else {
            xm_mixPass<true>(modfile->table, n);
        }
        frames -= n;
    }
}
