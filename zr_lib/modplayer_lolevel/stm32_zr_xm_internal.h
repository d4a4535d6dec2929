// What the XM engine's files share: reads of the validated image, the sample headers' fields,
// and the steps one file calls in another.
#pragma once
#include <cstdint>

#include "stm32_zr_modul_xm.h"

// Little-endian fields of the image, at offsets the loader has checked.
[[gnu::always_inline]] inline uint16_t xm_le16(const uint8_t* t, uint32_t at) {
    return static_cast<uint16_t>(t[at] | (t[at + 1] << 8));
}
[[gnu::always_inline]] inline uint32_t xm_le32(const uint8_t* t, uint32_t at) {
    return t[at] | (t[at + 1] << 8) | (t[at + 2] << 16) | (static_cast<uint32_t>(t[at + 3]) << 24);
}

// A sample as the channel plays it, from its header: where its values lie and how it loops.
struct xm_sample_t {
    uint32_t begin;
    uint32_t length;
    uint32_t loopStart;
    uint32_t loopLength;
    uint8_t volume;
    int8_t finetune;
    uint8_t panning;
    int8_t relativeNote;
};

// Sample `index` of instrument `instrument` (0-based): its header offset, and its fields with its
// data's place (the loader has checked that every sample's data lie inside the image).
uint32_t xm_sampleHeader(uint8_t instrument, uint8_t index);
xm_sample_t xm_sampleOf(const uint8_t* table, uint8_t instrument, uint8_t index);

// The image the engine plays (set by ZR_XM_Init).
extern const ZR_MOD_File* xm_modfile;

// Xm_position from the sequencer, after a play step or a start.
void xm_publishPosition();

// The rows of a pattern; the row decoder keeps the pattern it last found.
uint16_t xm_patternRows(uint8_t pattern);

// Per tick, after the commands: envelopes, fadeout, auto-vibrato, and the voice's step and gains.
void xm_updateVoice(uint8_t channel);
// Restarts the instrument's envelopes, fadeout and auto-vibrato (a note with an instrument).
void xm_restartInstrument(XM_Channel_t& ch);
// The note is released: envelopes leave their sustain, fadeout starts (or, without a volume
// envelope, the volume drops to 0).
void xm_keyOff(XM_Channel_t& ch);
// True when the channel's instrument has its volume envelope switched on.
bool xm_volumeEnvelopeOn(const XM_Channel_t& ch);
