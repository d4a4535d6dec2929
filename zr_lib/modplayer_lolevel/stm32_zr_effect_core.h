// What the MOD and the S3M engine do alike: the sequencer record's shared fields, the play step,
// the conversions from period to step and from tempo to frames per tick, and the effect steps
// that both formats define the same way (waveforms, vibrato, tremolo, tone portamento, pattern
// loop, order jump and pattern break, note cut and delay, the row's hand-over to the mixer).
// Each is written once, over the fields both engines' records begin with, and is one function in
// the image for both; where the formats differ (the S3M slide's factor 4, the vibrato's depth
// shift) the engine passes the difference in.
#pragma once
#include <cstdint>
#include <type_traits>

#include "stm32_zr_mod_global.h"
#include "stm32_zr_tracker_behaviour.h"
#include "zr_engine.h"

// A sounding period, and a note's period (unsigned), with ZR_PERIOD_FRACTION_BITS fraction bits:
// 16 bits of whole periods by default, and as many whole bits above the fraction with the option.
using zr_period_t = std::conditional_t<ZR_FRACTIONAL_PERIODS, int32_t, int16_t>;
using zr_notePeriod_t = std::conditional_t<ZR_FRACTIONAL_PERIODS, uint32_t, uint16_t>;
inline constexpr uint32_t ZR_PERIOD_BITS = 16 + ZR_PERIOD_FRACTION_BITS;

// A period worked out in full width, cut to 16 whole bits as the records hold it: as a note's
// period (unsigned), and as a sounding one (the same bits read signed).
[[gnu::always_inline]] inline zr_notePeriod_t zr_notePeriod(uint32_t period) {
    return static_cast<zr_notePeriod_t>(period & ((1u << ZR_PERIOD_BITS) - 1u));
}
[[gnu::always_inline]] inline zr_period_t zr_soundingPeriod(int32_t period) {
    constexpr uint32_t above = 32 - ZR_PERIOD_BITS;
    return static_cast<zr_period_t>(static_cast<int32_t>(static_cast<uint32_t>(period) << above) >> above);
}

// The fields both sequencers keep, in the same units. Each engine's record begins with them
// (its decoded pattern and its own fields follow), so that every function below is one function
// for both engines.
struct zr_sequencer_t {
    uint32_t amiga;  // period-to-step dividend: step = amiga / period
    uint16_t samplesPerTick;
    // With the exact option: the tempo, and the part of a frame (in 1/(16 x tempo)) that the
    // ticks so far have left over, carried into the next tick's length.
    uint8_t tempo;
    uint16_t tickRemainder;
    uint8_t speed;
    uint8_t tick;
    uint8_t row;  // the row the next row start plays
    uint8_t lastRow;
    uint8_t orderIndex;
    uint8_t oldOrderIndex;  // the order position whose pattern is decoded
    uint8_t patternDelay;
    uint8_t patternLoopCount[ZR_MAX_CHANNELS];
    uint8_t patternLoopRow[ZR_MAX_CHANNELS];  // the loop start's row + 1, 0 = none recorded
    int8_t volume[ZR_MAX_CHANNELS];
    uint16_t lastNote[ZR_MAX_CHANNELS];
    zr_notePeriod_t amigaPeriod[ZR_MAX_CHANNELS];     // period of the last note given
    zr_period_t lastAmigaPeriod[ZR_MAX_CHANNELS];     // the sounding period, 0 = nothing sounded yet
    zr_notePeriod_t portamentoNote[ZR_MAX_CHANNELS];  // tone portamento target
    uint8_t portamentoSpeed[ZR_MAX_CHANNELS];
    uint8_t waveControl[ZR_MAX_CHANNELS];  // bits 0-1 vibrato wave, 4-5 tremolo wave; 7 and 3 keep positions
    uint8_t vibratoSpeed[ZR_MAX_CHANNELS];
    uint8_t vibratoDepth[ZR_MAX_CHANNELS];
    int8_t vibratoPos[ZR_MAX_CHANNELS];  // -32..31
    uint8_t tremoloSpeed[ZR_MAX_CHANNELS];
    uint8_t tremoloDepth[ZR_MAX_CHANNELS];
    int8_t tremoloPos[ZR_MAX_CHANNELS];  // -32..31
    // A jump asked by the game (SetOrder), taken at the start of the next play step.
    bool orderRequested;
    uint8_t requestedOrder;
    // The mixer has stopped the channel at the end of a sample without a loop: it stays silent,
    // whatever steps the commands give, until a note (or a retrigger) starts the sample again.
    bool sampleEnded[ZR_MAX_CHANNELS];
};

inline constexpr uint8_t ZR_MAX_VOLUME = 64;

// An effect parameter and its two nibbles.
struct zr_effect_t {
    uint8_t number;
    uint8_t parameter;
    uint8_t x;  // high nibble
    uint8_t y;  // low nibble
};

[[gnu::always_inline]] inline zr_effect_t zr_effect(uint8_t number, uint8_t parameter) {
    return {number, parameter, static_cast<uint8_t>(parameter >> 4), static_cast<uint8_t>(parameter & 0x0F)};
}

// ---- Conversions --------------------------------------------------------------------------

// Step per output frame: amiga / period as an unsigned 32-bit division of the sign-extended
// period, the quotient cut to 16 bits. Period 0 gives 0; a negative period exceeds `amiga` as
// unsigned and gives 0 as well. With the exact option the quotient is rounded to the nearest
// step (and a negative period gives 0).
[[gnu::always_inline]] inline zr_step_t zr_periodToStep(uint32_t amiga, int32_t period) {
    const uint32_t divisor = static_cast<uint32_t>(period);
    if constexpr (ZR_EXACT) {
        return period <= 0 ? 0 : (amiga + divisor / 2u) / divisor;
    }
    return divisor == 0 ? 0 : static_cast<uint16_t>(amiga / divisor);
}

// The step of a sample played as an effect voice, whose positions are 22.10 in every build.
[[gnu::always_inline]] inline uint16_t zr_effectStep(uint32_t amiga, int32_t period) {
    constexpr uint32_t finer = ZR_POSITION_FRACTION_BITS - 10;
    if constexpr (finer != 0) {
        return static_cast<uint16_t>((zr_periodToStep(amiga, period) + (1u << (finer - 1))) >> finer);
    }
    return static_cast<uint16_t>(zr_periodToStep(amiga, period));
}

// True when the mixer has stopped the channel at its sample's end: the step is 0 and the
// pointer lies at or past the end of a sample without a loop.
inline bool zr_stoppedAtEnd(uint8_t channel) {
    if (Mixer.channelFrequency[channel] != 0) return false;
    const uint32_t s = Mixer.channelSampleNumber[channel];
    return Mixer.sampleLoopLength[s] == 0 &&
           Mixer.sampleBegin[s] + (Mixer.channelSampleOffset[channel] >> ZR_POSITION_FRACTION_BITS) >=
               Mixer.sampleEnd[s];
}

// Whether the channel's sample has ended, noted once the mixer has stopped it there: the note
// holds across a change of sample slot without a note, which would otherwise hide the end.
inline bool zr_sampleEnded(zr_sequencer_t& player, uint8_t channel) {
    if (!player.sampleEnded[channel] && zr_stoppedAtEnd(channel)) player.sampleEnded[channel] = true;
    return player.sampleEnded[channel];
}

// The step of the sounding period goes to the mixer, unless the channel's sample has ended: a
// step would make it sound its last byte again.
inline void zr_setStep(zr_sequencer_t& player, uint8_t channel, int32_t period) {
    if (zr_sampleEnded(player, channel)) return;
    Mixer.channelFrequency[channel] = zr_periodToStep(player.amiga, period);
}

// The sample starts again at `offset` (a position) with the step of `period`.
inline void zr_restartSample(zr_sequencer_t& player, uint8_t channel, uint32_t offset, int32_t period) {
    player.sampleEnded[channel] = false;
    ZR_Mixer_NoteStarts(channel);
    Mixer.channelSampleOffset[channel] = offset;
    Mixer.channelFrequency[channel] = zr_periodToStep(player.amiga, period);
}

// ---- The song's pitch scale -----------------------------------------------------------------

// Every step these engines set is amiga / period, so a pitch scale is the dividend scaled: each
// step set from then on follows it. The steps set already are scaled along at each change, from
// a copy with 16 more fraction bits kept here, so that a glide's many small changes do not add up
// their roundings. One per engine; it holds nothing while no pitch scale is asked for.
struct zr_pitchScale_t {
    uint32_t amiga;                      // the dividend last set here, 0: none
    zr_step_t written[ZR_MAX_CHANNELS];  // each channel's step as last set here
    uint64_t fine[ZR_MAX_CHANNELS];      // the same, with 16 more fraction bits
};

// Steps beyond this (with 16 more fraction bits) are far above hearing: held there, so that the
// product below stays within 64 bits.
inline constexpr uint64_t ZR_PITCH_FINE_LIMIT = uint64_t{1} << 37;

// A channel's step at the new dividend `to`, from the old one, `from`. A step that is its sounding
// period's takes that period's step at the new dividend, as a note started there would; one the
// period does not give (a vibrato's or an arpeggio's of this tick) is scaled in proportion, from
// the finer copy while it is still the step set here. 0 stays 0, and no other step becomes 0.
inline zr_step_t zr_rescaleStep(const zr_sequencer_t& player, zr_pitchScale_t& state, uint8_t channel, bool tracked,
                                uint32_t from, uint32_t to) {
    const zr_step_t step = Mixer.channelFrequency[channel];
    zr_step_t scaled = 0;
    uint64_t fine = 0;
    const int32_t period = player.lastAmigaPeriod[channel];
    if (step == 0) {
        scaled = 0;
    } else if (step == zr_periodToStep(from, period) && zr_periodToStep(to, period) != 0) {
        scaled = zr_periodToStep(to, period);
        fine = uint64_t{scaled} << 16;
    } else {
        fine = tracked && step == state.written[channel] ? state.fine[channel] : uint64_t{step} << 16;
        if (fine > ZR_PITCH_FINE_LIMIT) fine = ZR_PITCH_FINE_LIMIT;
        fine = fine * to / from;
        constexpr uint64_t highest = static_cast<zr_step_t>(~zr_step_t{0});
        const uint64_t rounded = (fine + 0x8000u) >> 16;
        scaled = static_cast<zr_step_t>(rounded > highest ? highest : rounded == 0 ? 1 : rounded);
    }
    state.written[channel] = scaled;
    state.fine[channel] = fine;
    return scaled;
}

// The engine's steps at `scale` (16.16) times the pitch of its dividend `base`. A start or a
// restore of the engine's records puts a dividend of its own there: every step then counts as
// set by the engine.
inline void zr_scalePitch(zr_sequencer_t& player, zr_pitchScale_t& state, uint32_t base, uint32_t scale) {
    const uint32_t amiga = static_cast<uint32_t>((static_cast<uint64_t>(base) * scale + 0x8000u) >> 16);
    if (player.amiga == amiga || player.amiga == 0) return;
    const bool tracked = player.amiga == state.amiga;
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        Mixer.channelFrequency[c] = zr_rescaleStep(player, state, c, tracked, player.amiga, amiga);
    }
    player.amiga = amiga;
    state.amiga = amiga;
}

// Frames per tick at a tempo: 41015 / ((2 x tempo) / 5), both divisions truncated. Tempos 0 to
// 2 make the divisor 0 and give 0 (the player then waits 65,536 frames for the next tick).
[[gnu::always_inline]] inline uint16_t zr_samplesPerTick(uint8_t tempo) {
    const uint32_t ticksPerSecond = (2u * tempo) / 5u;
    return ticksPerSecond == 0 ? 0 : static_cast<uint16_t>(41015u / ticksPerSecond);
}

// The lowest tempo the trackers set; the exact option ignores a tempo below it, as they do.
inline constexpr uint8_t ZR_EXACT_LOWEST_TEMPO = 32;

// A tempo command or the module's first tempo. By default the tick length follows at once; with
// the exact option each play step works out its own tick's length from it (zr_exactTickLength).
inline void zr_setTempo(zr_sequencer_t& player, uint8_t tempo) {
    if constexpr (ZR_EXACT) {
        if (tempo >= ZR_EXACT_LOWEST_TEMPO) player.tempo = tempo;
        return;
    }
    player.samplesPerTick = zr_samplesPerTick(tempo);
}

// The trackers' tick lasts 2.5 / tempo seconds: 2.5 x 41,015.625 / tempo = 1,640,625 /
// (16 x tempo) frames. Each tick takes the whole frames of that plus the remainder left by the
// ticks before, and leaves its own remainder to the next, so that the ticks never drift: any n
// ticks at one tempo last n x 1,640,625 / (16 x tempo) frames, less than one frame short.
inline constexpr uint32_t ZR_EXACT_TICK_DIVIDEND = 1640625;

inline void zr_exactTickLength(zr_sequencer_t& player) {
    const uint32_t divisor = 16u * player.tempo;
    const uint32_t total = ZR_EXACT_TICK_DIVIDEND + player.tickRemainder;
    player.samplesPerTick = static_cast<uint16_t>(total / divisor);
    player.tickRemainder = static_cast<uint16_t>(total % divisor);
}

[[gnu::always_inline]] inline int8_t zr_clampVolume(int32_t volume) {
    if (volume > ZR_MAX_VOLUME) volume = ZR_MAX_VOLUME;
    if (volume < 0) volume = 0;
    return static_cast<int8_t>(volume);
}

// The channel's volume, clamped to 0..64, and the mixer's with it.
inline void zr_setVolume(zr_sequencer_t& player, uint8_t channel, int32_t volume) {
    player.volume[channel] = zr_clampVolume(volume);
    Mixer.channelVolume[channel] = static_cast<uint8_t>(player.volume[channel]);
}

// Start byte of a sample-offset command: parameter x 256, at most the sample's length.
[[gnu::always_inline]] inline uint16_t zr_sampleOffset(uint8_t parameter, uint32_t length) {
    const uint16_t offset = static_cast<uint16_t>(parameter * 256);
    return length < offset ? static_cast<uint16_t>(length) : offset;
}

// ---- Vibrato and tremolo ------------------------------------------------------------------

// 2 x round(127 sin(pi i / 32)) for i = 0..31 (ZR_SINE_OF_127).
inline constexpr uint8_t zr_sineOf127[32] = {0,   24,  50,  74,  98,  120, 142, 162, 180, 196, 212,
                                             224, 234, 244, 250, 252, 254, 252, 250, 244, 234, 224,
                                             212, 196, 180, 162, 142, 120, 98,  74,  50,  24};

// Wave value 0..255 of waveform `selector` (0 sine, 1 ramp, 2 square, 3 random) at a position
// -32..31. The magnitude index is the position's low five bits; the ramp falls in the lower half.
inline uint8_t zr_waveValue(uint8_t selector, int8_t position) {
    const uint8_t i = static_cast<uint8_t>(position) & 31;
    switch (selector & 3) {
        case 0: return ZR_SINE_OF_127 ? zr_sineOf127[i] : zr_sine[i];
        case 1: return position < 0 ? static_cast<uint8_t>(255 - i * 8) : static_cast<uint8_t>(i * 8);
        case 2: return 255;
        default: return static_cast<uint8_t>(ZR_Random() & 0xFF);
    }
}

// 64 positions make a cycle: past 31 the position wraps to the lower half.
[[gnu::always_inline]] inline int8_t zr_advanceWave(int8_t position, uint8_t speed) {
    int32_t next = static_cast<int8_t>(static_cast<uint8_t>(position + speed));
    if (next > 31) next -= 64;
    return static_cast<int8_t>(next);
}

// The wave's offset at its position, `depth` times the wave value shifted down by `depthShift`:
// the upper half adds to the period (lower pitch) or volume, the lower half takes away; with
// `rampFalls` the ramp wave goes the other way.
inline int32_t zr_waveOffset(uint8_t selector, int8_t position, uint8_t depth, uint8_t depthShift, bool rampFalls) {
    const int32_t size = static_cast<uint16_t>(zr_waveValue(selector, position) * depth) >> depthShift;
    const bool adds = (position >= 0) != (rampFalls && (selector & 3) == 1);
    return adds ? size : -size;
}

// The vibrato's step at its position around the sounding period, which itself stays; the offset
// in whole periods, or with `finerBits` in that many bits finer (the product shifted down by that
// much less).
inline void zr_vibratoAt(zr_sequencer_t& player, uint8_t channel, uint8_t depthShift, bool rampFalls,
                         uint8_t finerBits = 0) {
    const int32_t offset = zr_waveOffset(player.waveControl[channel], player.vibratoPos[channel],
                                         player.vibratoDepth[channel], depthShift - finerBits, rampFalls) *
                           (ZR_PERIOD_ONE >> finerBits);
    zr_setStep(player, channel, player.lastAmigaPeriod[channel] + offset);
}

// One vibrato step: the step at the wave's position, which then moves on.
inline void zr_vibrato(zr_sequencer_t& player, uint8_t channel, uint8_t depthShift, bool rampFalls = false,
                       uint8_t finerBits = 0) {
    zr_vibratoAt(player, channel, depthShift, rampFalls, finerBits);
    player.vibratoPos[channel] = zr_advanceWave(player.vibratoPos[channel], player.vibratoSpeed[channel]);
}

// The tremolo's volume at its position around the channel's volume, which itself stays; the
// mixer volume keeps within 0..64. The depth's product is shifted down by `depthShift`.
inline void zr_tremoloAt(zr_sequencer_t& player, uint8_t channel, uint8_t depthShift, bool rampFalls) {
    const int32_t offset =
        zr_waveOffset(static_cast<uint8_t>(player.waveControl[channel] >> 4), player.tremoloPos[channel],
                      player.tremoloDepth[channel], depthShift, rampFalls);
    Mixer.channelVolume[channel] = static_cast<uint8_t>(zr_clampVolume(player.volume[channel] + offset));
}

// One tremolo step, by default a product shifted down by 6.
inline void zr_tremolo(zr_sequencer_t& player, uint8_t channel, uint8_t depthShift = 6, bool rampFalls = false) {
    zr_tremoloAt(player, channel, depthShift, rampFalls);
    player.tremoloPos[channel] = zr_advanceWave(player.tremoloPos[channel], player.tremoloSpeed[channel]);
}

// A vibrato or tremolo command's speed (x) and depth (y); a nibble of 0 keeps the last one.
[[gnu::always_inline]] inline void zr_setSpeedDepth(uint8_t& speed, uint8_t& depth, const zr_effect_t& fx) {
    if (fx.x != 0) speed = fx.x;
    if (fx.y != 0) depth = fx.y;
}

inline void zr_setVibratoWave(zr_sequencer_t& player, uint8_t channel, uint8_t y) {
    player.waveControl[channel] = static_cast<uint8_t>((player.waveControl[channel] & 0xF0) | y);
}

inline void zr_setTremoloWave(zr_sequencer_t& player, uint8_t channel, uint8_t y) {
    player.waveControl[channel] = static_cast<uint8_t>((player.waveControl[channel] & 0x0F) | (y << 4));
}

// A new note restarts both waves, unless the wave control's keep bits say otherwise: by default
// bits 7 and 3 keep the vibrato's and the tremolo's positions; the engine may name others (0:
// none).
inline void zr_restartWaves(zr_sequencer_t& player, uint8_t channel, uint8_t vibratoKeep = 0x80,
                            uint8_t tremoloKeep = 0x08) {
    if ((player.waveControl[channel] & vibratoKeep) == 0) player.vibratoPos[channel] = 0;
    if ((player.waveControl[channel] & tremoloKeep) == 0) player.tremoloPos[channel] = 0;
}

// ---- Tone portamento ----------------------------------------------------------------------

// The sounding period moves toward the target by `speed` whole periods without passing it; the
// step is written on every call, also once the target is reached. The period is compared signed
// against the unsigned target.
inline void zr_tonePortamento(zr_sequencer_t& player, uint8_t channel, int32_t speed) {
    const int32_t target = static_cast<int32_t>(player.portamentoNote[channel]);
    const int32_t amount = speed * ZR_PERIOD_ONE;
    if (player.lastAmigaPeriod[channel] < target) {
        int32_t period = player.lastAmigaPeriod[channel] + amount;
        if (period > target) period = target;
        player.lastAmigaPeriod[channel] = static_cast<zr_period_t>(period);
    }
    if (player.lastAmigaPeriod[channel] > target) {
        int32_t period = player.lastAmigaPeriod[channel] - amount;
        if (period < target) period = target;
        player.lastAmigaPeriod[channel] = static_cast<zr_period_t>(period);
    }
    zr_setStep(player, channel, player.lastAmigaPeriod[channel]);
}

// ---- The row ------------------------------------------------------------------------------

// What a row's commands decide about handing the channel to the mixer.
struct zr_handOver_t {
    bool restart;     // a note starts its sample again, at sampleOffset
    bool holdStep;    // the step a vibrato (or nothing, for a delayed note) left stands
    bool holdVolume;  // the mixer volume a tremolo or tremor sets stands
    uint16_t sampleOffset;
};

// Order jumps and pattern breaks taken so far in the row being played.
struct zr_rowJumps_t {
    bool jump;
    bool brk;
};

// A row start: the row to play, and the next one, which the jumps and loops may overwrite.
inline void zr_startRow(zr_sequencer_t& player, zr_rowJumps_t& jumps) {
    player.lastRow = player.row;
    ++player.row;
    jumps = {false, false};
}

// The row's first tick: the row start, then each channel's cell, `playCell(channel, jumps)`.
// `channels` is the module's count itself, read in every pass: a copy held in a register for the
// whole loop makes GCC spill other values in it, and the row and tick steps run slower.
template <typename PlayCell>
[[gnu::always_inline]] inline void zr_playRow(zr_sequencer_t& player, const uint8_t& channels, PlayCell playCell) {
    static zr_rowJumps_t jumps;
    zr_startRow(player, jumps);
    for (uint8_t channel = 0; channel < channels; ++channel) playCell(channel, jumps);
}

// A tone portamento command: the last note given becomes the target and the note in the cell
// (if any) does not restart the sample. A speed of 0 keeps the last one.
inline void zr_setTonePortamento(zr_sequencer_t& player, uint8_t channel, uint8_t speed, zr_handOver_t& out) {
    if (speed != 0) player.portamentoSpeed[channel] = speed;
    player.portamentoNote[channel] = player.amigaPeriod[channel];
    out.restart = false;
}

// Order jump: to `position` (0 when it lies beyond the song), row 0.
inline void zr_orderJump(zr_sequencer_t& player, zr_rowJumps_t& jumps, uint8_t position, uint16_t songLength) {
    player.orderIndex = position < songLength ? position : 0;
    player.row = 0;
    jumps.jump = true;
}

// Pattern break: row 10 x + y (0 beyond 63) of the next order position; after an earlier jump or
// break in the same row only the row is set. Neither command ends the song.
inline void zr_patternBreak(zr_sequencer_t& player, zr_rowJumps_t& jumps, const zr_effect_t& fx, uint16_t songLength) {
    player.row = static_cast<uint8_t>(10 * fx.x + fx.y);
    if (player.row > 63) player.row = 0;
    if (!jumps.jump && !jumps.brk) {
        const uint16_t next = static_cast<uint16_t>(player.orderIndex + 1);
        player.orderIndex = next >= songLength ? 0 : static_cast<uint8_t>(next);
    }
    jumps.brk = true;
}

// Pattern loop of a channel: y = 0 notes the start (the row after it, as `row` already holds),
// y > 0 counts the passes and goes back to the start while passes are left. A loop end without
// a recorded start goes back to row 0 of the pattern.
inline void zr_patternLoop(zr_sequencer_t& player, uint8_t channel, uint8_t y) {
    if (y == 0) {
        player.patternLoopRow[channel] = player.row;
        return;
    }
    if (player.patternLoopCount[channel] != 0) {
        --player.patternLoopCount[channel];
    } else {
        player.patternLoopCount[channel] = y;
    }
    if (player.patternLoopCount[channel] == 0) return;
    const uint8_t start = player.patternLoopRow[channel];
    player.row = start == 0 ? 0 : static_cast<uint8_t>(start - 1);
}

// The end of a channel's row: its position (when a note starts), step, sample slot (when the
// cell names one) and volume go to the mixer. A row without a note puts back the step of the
// sounding period, which ends a vibrato of the row before.
inline void zr_handOver(zr_sequencer_t& player, uint8_t channel, const zr_handOver_t& out, bool newSample,
                        uint8_t slot) {
    if (out.restart) {
        zr_restartSample(player, channel, static_cast<uint32_t>(out.sampleOffset) << ZR_POSITION_FRACTION_BITS,
                         player.lastAmigaPeriod[channel]);
    } else if (!zr_sampleEnded(player, channel) && player.lastAmigaPeriod[channel] != 0 && !out.holdStep) {
        zr_setStep(player, channel, player.lastAmigaPeriod[channel]);
    }
    if (newSample) Mixer.channelSampleNumber[channel] = slot;
    if (!out.holdVolume) Mixer.channelVolume[channel] = static_cast<uint8_t>(player.volume[channel]);
}

// ---- Later ticks --------------------------------------------------------------------------

// A later tick of the row: `tickChannel(channel)` for each channel but those that have had no
// note since the module started, or whose period has slid to exactly 0. `channels` as above.
template <typename TickChannel>
[[gnu::always_inline]] inline void zr_playTick(const zr_sequencer_t& player, const uint8_t& channels,
                                               TickChannel tickChannel) {
    for (uint8_t channel = 0; channel < channels; ++channel) {
        if (player.lastAmigaPeriod[channel] == 0) continue;
        tickChannel(channel);
    }
}

// Arpeggio: base, base + x, base + y by tick mod 3. `arpeggioNote(nibble)` sets the step of the
// note `nibble` semitones above the last one, or leaves it where that note lies beyond the table.
// The base is the sounding period, or with `BaseIsNote` the period of the last note given.
template <bool BaseIsNote = false, typename ArpeggioNote>
[[gnu::always_inline]] inline void zr_arpeggio(zr_sequencer_t& player, uint8_t channel, const zr_effect_t& fx,
                                               ArpeggioNote arpeggioNote) {
    if (fx.parameter == 0) return;
    switch (player.tick % 3) {
        case 0:
            zr_setStep(player, channel, BaseIsNote ? player.amigaPeriod[channel] : player.lastAmigaPeriod[channel]);
            break;
        case 1: arpeggioNote(fx.x); break;
        default: arpeggioNote(fx.y); break;
    }
}

// Note cut at tick y: the sample runs on at volume 0.
inline void zr_noteCut(zr_sequencer_t& player, uint8_t channel, uint8_t y) {
    if (player.tick != y) return;
    player.volume[channel] = 0;
    Mixer.channelVolume[channel] = 0;
}

// The delayed note sounds: from its sample's beginning when the cell has a note, at the period
// the row start computed and the volume the engine has just set.
inline void zr_startDelayedNote(zr_sequencer_t& player, uint8_t channel, bool hasNote) {
    if (hasNote) {
        zr_restartSample(player, channel, 0, player.lastAmigaPeriod[channel]);
    } else {
        zr_setStep(player, channel, player.lastAmigaPeriod[channel]);
    }
    Mixer.channelVolume[channel] = static_cast<uint8_t>(player.volume[channel]);
}

// ---- Start ----------------------------------------------------------------------------------

// The sequencer as a module starts: first order position, first row, a row start on the first
// play step (tick = speed), and every channel's loop, period, waves and mixer fields cleared.
inline void zr_initSequencer(zr_sequencer_t& player, uint32_t amiga, uint8_t channels) {
    player.amiga = amiga;
    player.tick = player.speed;
    player.row = 0;
    player.orderIndex = 0;
    player.oldOrderIndex = 255;
    player.patternDelay = 0;
    player.orderRequested = false;
    if constexpr (ZR_EXACT) player.tickRemainder = 0;
    for (uint8_t c = 0; c < channels && c < ZR_MAX_CHANNELS; ++c) {
        player.patternLoopCount[c] = 0;
        player.patternLoopRow[c] = 0;
        player.lastAmigaPeriod[c] = 0;
        player.waveControl[c] = 0;
        player.vibratoSpeed[c] = 0;
        player.vibratoDepth[c] = 0;
        player.vibratoPos[c] = 0;
        player.tremoloSpeed[c] = 0;
        player.tremoloDepth[c] = 0;
        player.tremoloPos[c] = 0;
        player.sampleEnded[c] = false;
        Mixer.channelSampleOffset[c] = 0;
        Mixer.channelFrequency[c] = 0;
        Mixer.channelVolume[c] = 0;
    }
}

// The volume change of a retrigger with volume slide (S3M Qxy, XM Rxy), by x: the volume formed
// in full width, clamped by the caller.
inline int32_t zr_retriggerVolume(int32_t volume, uint8_t change) {
    switch (change) {
        case 1: return volume - 1;
        case 2: return volume - 2;
        case 3: return volume - 4;
        case 4: return volume - 8;
        case 5: return volume - 16;
        case 6: return volume * 2 / 3;
        case 7: return volume / 2;
        case 9: return volume + 1;
        case 10: return volume + 2;
        case 11: return volume + 4;
        case 12: return volume + 8;
        case 13: return volume + 16;
        case 14: return volume * 3 / 2;
        case 15: return volume * 2;
        default: return volume;  // 8: unchanged
    }
}

// A retrigger: the sample starts again from its first byte at the channel's next step (an ended
// one too; the step itself is left as it is).
inline void zr_retrigger(zr_sequencer_t& player, uint8_t channel) {
    player.sampleEnded[channel] = false;
    ZR_Mixer_NoteStarts(channel);
    Mixer.channelSampleOffset[channel] = 0;
}

// ---- What the game asks of the sequencer ------------------------------------------------

// A jump to row 0 of order position `order` at the next play step: 0 accepted, 1 beyond the song.
inline uint8_t zr_requestOrder(zr_sequencer_t& player, uint8_t order, uint16_t songLength) {
    if (order >= songLength) return 1;
    player.requestedOrder = order;
    player.orderRequested = true;
    return 0;
}

// A jump still waiting for the next play step is dropped: 1 when there was one, else 0.
inline uint8_t zr_cancelJump(zr_sequencer_t& player) {
    const bool waiting = player.orderRequested;
    player.orderRequested = false;
    return waiting ? 1 : 0;
}

// Whether the next play step starts a row at the boundary `when` (ZR_JUMP_*), with beats of
// `beatRows` rows: any row start that plays a new row (not one held by a pattern delay) for
// ZR_JUMP_NEXT_ROW, one whose row is a multiple of the beat for ZR_JUMP_NEXT_BEAT, one that
// leaves the pattern (past its last row, or to another order position by a jump or break of the
// song) for ZR_JUMP_PATTERN_END, which also ends a beat. Read between two play steps, so that
// a jump asked then for the next play step (zr_requestOrder) lands on the boundary's first frame.
inline bool zr_nextStepIsBoundary(const zr_sequencer_t& player, uint8_t when, uint8_t beatRows) {
    if (when == ZR_JUMP_NEXT_TICK) return true;
    if (player.tick != player.speed || player.patternDelay != 0) return false;
    const bool leavesPattern = player.row >= ZR_ROWS_PER_PATTERN || player.orderIndex != player.oldOrderIndex;
    switch (when) {
        case ZR_JUMP_NEXT_ROW: return true;
        case ZR_JUMP_NEXT_BEAT: return leavesPattern || player.row % beatRows == 0;
        default: return leavesPattern;
    }
}

// Each channel's cue in the row being played, as `cueOf(channel, value)` finds it (true with the
// value where the channel's cell holds the format's cue command), into `values`, at most `most`
// of them; their count.
template <typename CueOf>
inline uint8_t zr_rowCues(uint8_t channels, CueOf cueOf, uint8_t* values, uint8_t most) {
    uint8_t count = 0;
    for (uint8_t channel = 0; channel < channels && count < most; ++channel) {
        if (cueOf(channel, values[count])) ++count;
    }
    return count;
}

// An engine's records (its module record and its sequencer) into a save area, one after the
// other, and back.
template <typename Module, typename Sequencer>
inline void zr_saveRecords(uint8_t* area, const Module& module, const Sequencer& sequencer) {
    __builtin_memcpy(area, &module, sizeof module);
    __builtin_memcpy(area + sizeof module, &sequencer, sizeof sequencer);
}
template <typename Module, typename Sequencer>
inline void zr_restoreRecords(const uint8_t* area, Module& module, Sequencer& sequencer) {
    __builtin_memcpy(&module, area, sizeof module);
    __builtin_memcpy(&sequencer, area + sizeof module, sizeof sequencer);
}

// The jump asked for: this play step becomes the row start of row 0 of the requested position,
// as after an order jump in the song. Speed, tempo and every channel's note, volume and effect
// memories go on; a pending pattern delay and the channels' pattern loops belong to the pattern
// left behind and are dropped.
inline void zr_takeOrderRequest(zr_sequencer_t& player) {
    player.orderRequested = false;
    player.orderIndex = player.requestedOrder;
    player.row = 0;
    player.tick = player.speed;
    player.patternDelay = 0;
    for (uint8_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
        player.patternLoopCount[c] = 0;
        player.patternLoopRow[c] = 0;
    }
}

// The order position and row being played (the engine adds the pattern): before the first row
// decodes its pattern (oldOrderIndex 255), the position and row the first row start will play.
inline void zr_position(const zr_sequencer_t& player, ZR_Position_t* position) {
    const bool started = player.oldOrderIndex != 255;
    position->order = started ? player.oldOrderIndex : player.orderIndex;
    position->row = started ? player.lastRow : player.row;
}

// How a sample slot sounds as a sound effect, in the engine's terms.
struct zr_sampleSound_t {
    uint32_t length;
    uint32_t loopBegin;  // values from the sample's first value
    uint16_t step;
    uint8_t volume;
    uint8_t isUnsigned;
    uint8_t sixteenBit;  // two bytes per value
};

// A sample slot as a sound effect, from where the loader placed the sample (cut to the image)
// and its loop in Mixer: its first stored value follows sampleBegin. Centred.
inline void zr_sampleEffect(const ZR_MOD_File* modfile, uint8_t slot, const zr_sampleSound_t& sound,
                            ZR_Effect_t* effect) {
    effect->data = modfile->table + (Mixer.sampleBegin[slot] + 1) * (sound.sixteenBit != 0 ? 2u : 1u);
    effect->length = sound.length;
    effect->loopLength = Mixer.sampleLoopLength[slot];
    effect->loopBegin = effect->loopLength != 0 ? sound.loopBegin : 0;
    effect->step = sound.step;
    effect->volume = sound.volume;
    effect->panning = 64;
    effect->isUnsigned = sound.isUnsigned;
    effect->sixteenBit = sound.sixteenBit;
}

// Sample `number` (from 1) of the module's `count` as a sound effect, `soundOf(slot)` giving the
// slot's sound: 0 done, 1 no such sample (0, beyond the count, or a slot without data).
template <typename SoundOf>
inline uint8_t zr_sampleEffectOf(const ZR_MOD_File* modfile, uint8_t number, uint32_t count, SoundOf soundOf,
                                 ZR_Effect_t* effect) {
    if (number == 0 || number > count) return 1;
    const uint8_t slot = static_cast<uint8_t>(number - 1);
    const zr_sampleSound_t sound = soundOf(slot);
    if (sound.length == 0) return 1;
    zr_sampleEffect(modfile, slot, sound, effect);
    return 0;
}

// ---- The play step ------------------------------------------------------------------------

// What a play step has the engine do once the sequencer has moved on.
enum zr_stepAction_t : uint8_t {
    ZR_STEP_TICK,         // a later tick of the row: the tick commands
    ZR_STEP_HOLD,         // a row start held by a pattern delay: nothing
    ZR_STEP_ROW,          // a row start: the row's commands
    ZR_STEP_NEW_PATTERN,  // a row start at a new order position: its pattern decoded, then the row
    ZR_STEP_END,          // the song played once has ended
};

// The sequencer's part of a play step, the same for both engines: after a jump the game asked
// for, on the first tick of a row, past the pattern's last row on to the next order position
// (past the last, back to the first, which ends a song played once), and the pattern delay.
inline zr_stepAction_t zr_stepSequencer(zr_sequencer_t& player, uint16_t songLength, uint8_t loop) {
    if (player.orderRequested) zr_takeOrderRequest(player);
    if (player.tick != player.speed) return ZR_STEP_TICK;
    player.tick = 0;
    if (ZR_DELAY_BEFORE_PATTERN_END && player.patternDelay != 0) {
        --player.patternDelay;
        return ZR_STEP_HOLD;
    }
    if (player.row == ZR_ROWS_PER_PATTERN) {
        player.row = 0;
        // Counted in full width: with 256 positions the 8-bit index would wrap to 0 before
        // it could equal the song length, and such a song would never end.
        const uint16_t next = static_cast<uint16_t>(player.orderIndex + 1);
        player.orderIndex = static_cast<uint8_t>(next);
        if (next == songLength) {
            player.orderIndex = 0;
            if (loop == 0) return ZR_STEP_END;
        }
    }
    if (player.patternDelay != 0) {
        --player.patternDelay;
        return ZR_STEP_HOLD;
    }
    const bool newPosition = player.orderIndex != player.oldOrderIndex;
    player.oldOrderIndex = player.orderIndex;
    return newPosition ? ZR_STEP_NEW_PATTERN : ZR_STEP_ROW;
}

// One play step: the sequencer moves on, then the engine decodes a new position's pattern and
// plays the row, replays a held row's first tick (`processHeld`, with the exact option), or runs
// the tick commands; the tick count moves after them. Result 1: the song played once has ended.
template <typename LoadPattern, typename ProcessRow, typename ProcessTick, typename ProcessHeld>
[[gnu::always_inline]] inline uint8_t zr_playStep(zr_sequencer_t& player, uint16_t songLength, uint8_t loop,
                                                  LoadPattern loadPattern, ProcessRow processRow,
                                                  ProcessTick processTick, ProcessHeld processHeld) {
    switch (zr_stepSequencer(player, songLength, loop)) {
        case ZR_STEP_END: return 1;
        case ZR_STEP_TICK: processTick(); break;
        case ZR_STEP_HOLD:
            if constexpr (ZR_HELD_ROW_REPLAYS_FIRST_TICK) processHeld();
            break;
        case ZR_STEP_NEW_PATTERN:
            loadPattern(player.orderIndex);
            processRow();
            break;
        case ZR_STEP_ROW: processRow(); break;
    }
    if constexpr (ZR_EXACT) zr_exactTickLength(player);
    ++player.tick;
    return 0;
}
