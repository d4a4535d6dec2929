// The places where the exact option plays MOD and S3M commands as ProTracker and Scream Tracker
// 3 do instead of as the default state does. Each is one switch, on with the option and off
// without it; the code tests the switch where the two behaviours sit side by side, so that
// without the option every frame stays what the default state makes.
#pragma once

#include "zr_config.h"

// ---- Both formats -------------------------------------------------------------------------

// A pattern delay on a row holds that row before the sequencer moves past the pattern's end, so
// that the last row's delay still plays before a song played once ends (by default the song
// ends first).
inline constexpr bool ZR_DELAY_BEFORE_PATTERN_END = ZR_EXACT;
// Each row start held by a pattern delay plays the row's first-tick commands again, without its
// notes: the fine slides, the retrigger of a row without a note, the step of the sounding
// period (which ends an arpeggio's or a vibrato's detune). By default nothing happens there.
inline constexpr bool ZR_HELD_ROW_REPLAYS_FIRST_TICK = ZR_EXACT;

// Periods carry ZR_PERIOD_FRACTION_BITS fraction bits, so that a note's period may lie between
// two whole ones (a fine-tuned MOD note's, an equal-tempered S3M note's); every amount the
// commands move a period by (slides, portamentos, vibrato depths) and every limit stays a whole
// number of periods, scaled by ZR_PERIOD_ONE, as the trackers slide whole units from wherever the
// period lies (libopenmpt, played as a black box, slides D-2 at fine-tune +1, 378.5, by 101 to
// 377.5, 376.5 ...). By default periods are whole.
inline constexpr bool ZR_FRACTIONAL_PERIODS = ZR_EXACT;
inline constexpr uint32_t ZR_PERIOD_FRACTION_BITS = ZR_FRACTIONAL_PERIODS ? 6 : 0;
inline constexpr int32_t ZR_PERIOD_ONE = 1 << ZR_PERIOD_FRACTION_BITS;

// The sine of the vibrato and the tremolo is 2 x round(127 sin(pi i / 32)), libopenmpt's (played
// as a black box: C-2 with 4F7 at wave position 26 goes to 435.75, a wave of 142 times 7 / 32
// quarters, where ProTracker's 141 gives 435.5; S3M H1F at position 12 is 109 periods deep, 234
// times 15 / 32, where 235 gives 110); by default, and ProTracker's, floor(255 sin(pi i / 32)).
inline constexpr bool ZR_SINE_OF_127 = ZR_EXACT;

// ---- MOD ----------------------------------------------------------------------------------

// A note's period as libopenmpt plays it: a fine-tuned note takes its fine-tune's period in the
// lowest octave (ProTracker's table of that fine-tune: +1 has E 674 and F 637, +4 A 495, where the
// shared table's entry is the neighbouring fine-tune's) halved for each octave above, fractional
// (D-2 at +1: 757 / 2 = 378.5), and at least 113; fine-tune 0 keeps the table's periods but for
// B-3, 453 / 4 = 113.25. By default, and in ProTracker, the table's whole periods in every octave
// (379). Where ProTracker and libopenmpt disagree the option's commands follow ProTracker, and
// fine-tuned notes kept its whole periods; their pitch follows libopenmpt instead, the player the
// option's pitch is held against (so do the two switches on limits and vibrato below).
inline constexpr bool ZR_MOD_PERIODS_FROM_LOWEST_OCTAVE = ZR_EXACT;

// E9x in a row without a note starts the sample again on the row's first tick too.
inline constexpr bool ZR_MOD_RETRIGGER_ON_ROW_TICK = ZR_EXACT;
// A sample number without a note, on a channel whose looping sample sounds, swaps the sample
// where its loop ends (by default at once).
inline constexpr bool ZR_MOD_SAMPLE_SWAP_AT_LOOP_END = ZR_EXACT;
// EDx (x from 1) with a note: the note sounding plays on at its own pitch until tick x, where the
// new one starts; a sample number gives its volume at once. ED0 is a plain note. By default the
// note starts on the row's first tick and again at tick x, and the volume waits for tick x.
inline constexpr bool ZR_MOD_DELAYED_NOTE_WAITS = ZR_EXACT;
// ECx with a note starts the note (by default the note is dropped), and EC0 cuts on the row's
// first tick (by default never).
inline constexpr bool ZR_MOD_CUT_NOTE_PLAYS = ZR_EXACT;
// The row's first tick of a vibrato (4, 6) or tremolo (7) row puts back the sounding period and
// the channel's volume (by default it holds what the effect left).
inline constexpr bool ZR_MOD_ROW_TICK_ENDS_DETUNE = ZR_EXACT;
// E4x and E7x keep the wave's position over new notes when bit 2 of x is set (by default bits 3
// of the vibrato's and 7 of the tremolo's setting, as the wave control byte holds them).
inline constexpr bool ZR_MOD_WAVE_KEEP_BIT_2 = ZR_EXACT;
// Arpeggio finds its base note in the fine-tune's period table from the sounding period, and
// notes past B-3 wrap in a row of 37 (36 notes and a silent one) (by default from the last note
// given, and the step stays past the table's end).
inline constexpr bool ZR_MOD_ARPEGGIO_FROM_TABLE = ZR_EXACT;
// E1x and E2x stop where 1xx and 2xx do (by default they have no bound).
inline constexpr bool ZR_MOD_FINE_SLIDES_BOUNDED = ZR_EXACT;

// 1xx, 2xx, E1x and E2x (E1x and E2x with ZR_MOD_FINE_SLIDES_BOUNDED) stop at the periods of B-3
// and C-1 at the sample's fine-tune, the first at least 113 (libopenmpt, played as a black box,
// holds B-3 at fine-tune -1, 114.25, under 101, and C-1 at +7, 814, under 2FF); by default at 113
// and 856 whatever the fine-tune.
inline constexpr bool ZR_MOD_LIMITS_OF_THE_FINE_TUNE = ZR_EXACT;
// The vibrato's depth in quarter periods, (wave x depth) / 32 quarters (libopenmpt, played as a
// black box, takes C-2 with 4F4 to 435.75, 429.5 and 420.5); by default, and in ProTracker,
// (wave x depth) / 128 whole periods.
inline constexpr bool ZR_MOD_VIBRATO_IN_QUARTERS = ZR_EXACT;

// ---- S3M ----------------------------------------------------------------------------------

// In a module saved by Scream Tracker 3, every command's non-zero parameter goes into one
// memory per channel, which D, E, F, I, J, K, L and Q take when given 0.
inline constexpr bool ZR_S3M_SHARED_MEMORY = ZR_EXACT;
// Qxy counts the ticks since the last retrigger (or note) across rows, the row's first tick
// included (by default it retriggers on the ticks of the row that are multiples of y).
inline constexpr bool ZR_S3M_RETRIGGER_COUNTS_TICKS = ZR_EXACT;
// Dxy with both nibbles set (neither F) slides down by y (by default it does nothing).
inline constexpr bool ZR_S3M_SLIDE_DOWN_WITH_BOTH_NIBBLES = ZR_EXACT;
// The row's first tick of H, K, U and R sets the pitch or volume of the wave at its position,
// without moving it on (by default the step and volume the effect left stand).
inline constexpr bool ZR_S3M_WAVES_ON_ROW_TICK = ZR_EXACT;
// R (tremolo) is half as deep as MOD's 7xy (by default as deep).
inline constexpr bool ZR_S3M_TREMOLO_HALF_DEPTH = ZR_EXACT;
// The ramp wave (S31, S41) falls in pitch period, and in volume, over its first half (by default
// it rises, as MOD's).
inline constexpr bool ZR_S3M_RAMP_FALLS = ZR_EXACT;
// A new note always restarts the waves: S3x and S4x have no keep bits (by default bit 3 of the
// vibrato's setting keeps the tremolo's position).
inline constexpr bool ZR_S3M_WAVES_ALWAYS_RESTART = ZR_EXACT;
// SDx: the instrument and the volume column wait for tick x with the note; SD0, or an x the row
// does not reach, drops the cell's note, instrument and volume (by default the instrument and the
// volume column act on the row's first tick, and the note's period is taken there).
inline constexpr bool ZR_S3M_DELAYED_CELL_WAITS = ZR_EXACT;
// A note's period as the tracker that saved the module works it out. Scream Tracker 3: the
// octave-0 period (with its B of 14,512) times 8,363 over the middle-C rate, truncated, then
// shifted down by the octave, a whole period. Others (Impulse Tracker): equal-tempered, the
// middle-C rate times 2^((note - C-4) / 12) in whole Hz, truncated, and that rate's period,
// 14,317,456 / Hz, rounded to the period's fraction bits. By default the note's own period of
// the table (whose B is 906 at octave 4) times 8,363 over the rate, truncated.
inline constexpr bool ZR_S3M_TRACKERS_PERIODS = ZR_EXACT;
// J's base ticks, the row's first included, play the note's own period, not the one a slide has
// left (by default the sounding period).
inline constexpr bool ZR_S3M_ARPEGGIO_BASE_IS_NOTE = ZR_EXACT;
