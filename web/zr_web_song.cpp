// What the page shows of the song besides its sound: the patterns, decoded by the engines' own
// decoders, for the pattern view, and what each channel plays at a moment, for its scope. Both
// only read the engines' and the mixer's records.
#include "zr_web_song.h"

#include <array>
#include <vector>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "stm32_zr_modplayer.h"
#include "zr_mixer.h"

namespace zr_web {
namespace {

// A cell as the page reads it, whatever the format: the note (0 none, 1 C-0 and up, NOTE_OFF a
// key off or note cut), the instrument (0 none), the volume column (VOLUME_NONE none; XM: the
// column's byte), the effect and its parameter as the format numbers them.
constexpr uint8_t NOTE_OFF = 254;
constexpr uint8_t VOLUME_NONE = 255;
struct Cell {
    uint8_t note, instrument, volume, effect, parameter;
};
static_assert(sizeof(Cell) == 5);

std::vector<uint8_t> song;

void put16(uint32_t value) {
    song.push_back(static_cast<uint8_t>(value));
    song.push_back(static_cast<uint8_t>(value >> 8));
}

void putCell(const Cell& cell) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&cell);
    song.insert(song.end(), bytes, bytes + sizeof cell);
}

// MOD notes are the engine's period table entries 8 i (i = 1: C-1, ProTracker's lowest).
Cell modCell(uint8_t row, uint8_t c) {
    const MOD_Pattern_t& p = Mod_player.currentPattern;
    const uint16_t note = p.note[row][c];
    return {static_cast<uint8_t>(note == MOD_NO_NOTE ? 0 : 12 + note / 8), p.sampleNumber[row][c], VOLUME_NONE,
            p.effectNumber[row][c], p.effectParameter[row][c]};
}

// S3M notes count octave x 12 + semitone from C-0.
Cell s3mCell(uint8_t row, uint8_t c) {
    const S3M_Pattern_t& p = S3m_player.currentPattern;
    const uint16_t note = p.note[row][c];
    const uint8_t shown = note == S3M_NOTE_OFF ? NOTE_OFF : note == S3M_NOTE_NONE ? 0 : static_cast<uint8_t>(note + 1);
    return {shown, p.instrumentNumber[row][c], p.volume[row][c], p.effectNumber[row][c], p.effectParameter[row][c]};
}

// XM notes count from 1 (C-0) already.
Cell xmCell(const XM_Cell_t& cell) {
    return {cell.note == XM_NOTE_OFF ? NOTE_OFF : cell.note, cell.instrument, cell.volume, cell.effect, cell.parameter};
}

// Rows then cells of pattern `pattern`, row by row.
void putPattern(ZR_MOD_File* file, uint8_t engine, uint8_t pattern, uint8_t channels) {
    if (engine == MODPLAYER_ENGINE_XM) {
        const XM_Pattern_t found = xm_pattern(pattern);
        put16(found.rows);
        std::array<XM_Cell_t, ZR_MAX_CHANNELS> cells;
        for (uint16_t row = 0; row < found.rows; ++row) {
            xm_decodeRow(file, pattern, row, cells.data());
            for (uint8_t c = 0; c < channels; ++c) putCell(xmCell(cells[c]));
        }
        return;
    }
    put16(ZR_ROWS_PER_PATTERN);
    if (engine == MODPLAYER_ENGINE_MOD) {
        mod_loadPattern(file, pattern);
    } else {
        s3m_loadPattern(file, pattern);
    }
    for (uint8_t row = 0; row < ZR_ROWS_PER_PATTERN; ++row) {
        for (uint8_t c = 0; c < channels; ++c)
            putCell(engine == MODPLAYER_ENGINE_MOD ? modCell(row, c) : s3mCell(row, c));
    }
}

uint8_t playedChannels(uint8_t engine) {
    if (engine == MODPLAYER_ENGINE_MOD) return Mod.numberOfChannels;
    if (engine == MODPLAYER_ENGINE_S3M) return S3m.numberOfChannels;
    return Xm.playedChannels;
}

uint16_t songLength(uint8_t engine) {
    if (engine == MODPLAYER_ENGINE_MOD) return Mod.songLength;
    if (engine == MODPLAYER_ENGINE_S3M) return S3m.songLength;
    return Xm.songLength;
}

}  // namespace

const std::vector<uint8_t>& patterns(ZR_MOD_File* file) {
    song.clear();
    const ZR_Engine_t* record = ZR_Modplayer_Engine();
    if (record == nullptr) return song;
    const uint8_t engine = MODPLAYER.mod_filetype;
    const uint8_t channels = playedChannels(engine);
    const uint16_t orders = songLength(engine);
    song.push_back(engine);
    song.push_back(channels);
    put16(orders);
    std::array<bool, 256> listed{};
    uint16_t count = 0;
    for (uint16_t i = 0; i < orders; ++i) {
        const uint8_t pattern = record->orders[i % record->orderSlots];
        song.push_back(pattern);
        count += !listed[pattern];
        listed[pattern] = true;
    }
    put16(count);
    for (uint16_t p = 0; p < listed.size(); ++p) {
        if (!listed[p]) continue;
        song.push_back(static_cast<uint8_t>(p));
        putPattern(file, engine, static_cast<uint8_t>(p), channels);
    }
    return song;
}

uint32_t channelStates(ChannelState* out) {
    const uint8_t engine = MODPLAYER.mod_filetype;
    if (engine == MODPLAYER_ENGINE_NONE) return 0;
    const uint8_t channels = playedChannels(engine);
    for (uint8_t c = 0; c < channels; ++c) {
        ChannelState& state = out[c];
        if (engine == MODPLAYER_ENGINE_XM) {
            const XM_Voice_t& v = Xm_player.voice[c];
            constexpr double one = 1u << XM_FRACTION_BITS;
            state = {static_cast<double>(v.begin),
                     static_cast<double>(v.begin + v.length),
                     static_cast<double>(v.loopLength),
                     v.position / one,
                     v.step / one,
                     (v.gainLeft + v.gainRight) / 4096.0,
                     1,
                     0};
            continue;
        }
        const uint32_t s = Mixer.channelSampleNumber[c];
        const uint32_t loop = Mixer.sampleLoopLength[s];
        constexpr double one = 1u << ZR_POSITION_FRACTION_BITS;
        const bool wide = engine == MODPLAYER_ENGINE_S3M && S3m.instruments[s].sixteenBit;
        const bool unsignedData = engine == MODPLAYER_ENGINE_S3M && !S3m.signedSamples;
        state = {static_cast<double>(Mixer.sampleBegin[s]),
                 static_cast<double>(loop != 0 ? Mixer.sampleLoopEnd[s] : Mixer.sampleEnd[s]),
                 static_cast<double>(loop),
                 Mixer.channelSampleOffset[c] / one,
                 Mixer.channelFrequency[c] / one,
                 Mixer.channelVolume[c] / 64.0,
                 static_cast<double>(wide ? 2 : 1),
                 static_cast<double>(unsignedData ? 0x80 : 0)};
    }
    return channels;
}

}  // namespace zr_web
