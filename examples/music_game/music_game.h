// The music game's sounds and its pass of the main loop, shared with the example's tests: a short
// fanfare (a module of its own, made here at build time) for the jingle, an engine's hum that
// follows a moving object, and what each pass of the loop asks of the player.
#pragma once

#include <array>
#include <cstdint>

#include "stm32_zr_jingle.h"
#include "stm32_zr_modplayer.h"

namespace music_game {

inline constexpr uint32_t FRAMES_PER_SECOND = 41016;

// ---- The fanfare: a 4-channel MOD of one pattern at speed 1 (64 rows of 820 frames, 1.28 s) --

inline constexpr uint32_t MOD_HEADER = 1084;
inline constexpr uint32_t PATTERN_BYTES = 64 * 4 * 4;
inline constexpr uint32_t WAVE_BYTES = 64;
inline constexpr uint32_t FANFARE_BYTES = MOD_HEADER + PATTERN_BYTES + WAVE_BYTES;

constexpr void putCell(std::array<uint8_t, FANFARE_BYTES>& m, uint32_t row, uint32_t channel, uint16_t period,
                       uint8_t sample, uint8_t effect, uint8_t parameter) {
    const uint32_t at = MOD_HEADER + (row * 4 + channel) * 4;
    m[at] = static_cast<uint8_t>((sample & 0xF0) | (period >> 8));
    m[at + 1] = static_cast<uint8_t>(period & 0xFF);
    m[at + 2] = static_cast<uint8_t>(((sample & 0x0F) << 4) | effect);
    m[at + 3] = parameter;
}

constexpr std::array<uint8_t, FANFARE_BYTES> makeFanfare() {
    std::array<uint8_t, FANFARE_BYTES> m{};
    const char title[] = "fanfare";
    for (uint32_t i = 0; title[i] != 0; ++i) m[i] = static_cast<uint8_t>(title[i]);
    // Sample 1: a square wave of 64 bytes, looped whole.
    m[20 + 22] = 0;
    m[20 + 23] = WAVE_BYTES / 2;  // length in words
    m[20 + 25] = 48;              // volume
    m[20 + 29] = WAVE_BYTES / 2;  // loop length in words, from 0
    m[950] = 1;                   // one order position, pattern 0
    m[951] = 127;
    m[1080] = 'M';
    m[1081] = '.';
    m[1082] = 'K';
    m[1083] = '.';
    putCell(m, 0, 3, 0, 0, 0xF, 1);                  // speed 1
    const uint16_t chord[4] = {428, 339, 285, 214};  // C-2, E-2, G-2, C-3, one after the other
    for (uint32_t n = 0; n < 4; ++n) putCell(m, 8 * n, n, chord[n], 1, 0, 0);
    putCell(m, 56, 0, 0, 0, 0xC, 0);  // all four fall silent for the last rows
    putCell(m, 56, 1, 0, 0, 0xC, 0);
    putCell(m, 56, 2, 0, 0, 0xC, 0);
    putCell(m, 56, 3, 0, 0, 0xC, 0);
    for (uint32_t i = 0; i < WAVE_BYTES; ++i) m[MOD_HEADER + PATTERN_BYTES + i] = i < WAVE_BYTES / 2 ? 60 : 196;
    return m;
}

inline constexpr std::array<uint8_t, FANFARE_BYTES> FANFARE = makeFanfare();

// ---- The hum: a looping triangle wave, released when the object leaves ----------------------

inline constexpr uint32_t HUM_BYTES = 256;

constexpr std::array<uint8_t, HUM_BYTES> makeHum() {
    std::array<uint8_t, HUM_BYTES> bytes{};
    for (uint32_t i = 0; i < HUM_BYTES; ++i) {
        const int32_t ramp = static_cast<int32_t>(i % 64);
        const int32_t value = (i % 128) < 64 ? ramp * 2 - 64 : 64 - ramp * 2;
        bytes[i] = static_cast<uint8_t>(static_cast<int8_t>(value));
    }
    return bytes;
}

inline constexpr std::array<uint8_t, HUM_BYTES> HUM = makeHum();

// Looped over its first 128 bytes; the rest is what sounds after the release.
constexpr ZR_Effect_t humEffect() { return ZR_Effect_t{HUM.data(), HUM_BYTES, 0, 128, 1024, 40, 64, 0}; }

// ---- The game --------------------------------------------------------------------------------

// The object moves from left to right and back every four seconds: its place 0..128, which is
// the hum's panning; the hum's pitch rises as it goes right.
constexpr uint8_t objectPlace(uint32_t frame) {
    const uint32_t period = 4 * FRAMES_PER_SECOND;
    const uint32_t phase = frame % period;
    const uint32_t half = period / 2;
    return static_cast<uint8_t>((phase < half ? phase : period - phase) * 128u / half);
}

constexpr uint16_t humStep(uint8_t place) { return static_cast<uint16_t>(1024 + 4 * place); }

struct Game {
    ZR_MOD_File fanfare{FANFARE.data(), FANFARE_BYTES};
    uint8_t hum = ZR_EFFECT_NONE;
    uint32_t nextSection = 8 * FRAMES_PER_SECOND;
    bool jinglePlayed = false;
    bool fadingForJingle = false;
    bool released = false;
    bool danger = false;  // the tempo raised
    bool calm = false;    // and brought back
};

// One pass of the main loop, before its ZR_Modplayer_Fill: the song's frames are the game's clock.
// Every eight seconds the song goes on to its next order position on the next beat (4 rows); at
// 20 s it fades out in a fifth of a second, the fanfare plays, and the song comes back where it
// was, fading in over half a second; at 28 s the danger rises and the tempo with it, by a quarter
// over two seconds, and at 36 s it is over and the tempo comes back over four; the hum follows the
// object until 40 s, when it is released.
inline void pass(Game& game, ZR_SongSave_t& save) {
    const uint32_t now = ZR_Modplayer_GetPosition().frames;
    if (game.hum == ZR_EFFECT_NONE && !game.released) {
        const ZR_Effect_t hum = humEffect();
        game.hum = ZR_Modplayer_PlayEffectAt(&hum, 1);
    }
    if (game.hum != ZR_EFFECT_NONE && !game.released) {
        const uint8_t place = objectPlace(now);
        ZR_Modplayer_SetEffectPanning(game.hum, place);
        ZR_Modplayer_SetEffectStep(game.hum, humStep(place));
        if (now >= 40 * FRAMES_PER_SECOND) {
            ZR_Modplayer_ReleaseEffect(game.hum);
            game.released = true;
        }
    }
    if (!ZR_Modplayer_JinglePlaying() && now >= game.nextSection) {
        // Past the song's last order position the jump is refused and the song goes on.
        const ZR_Position_t at = ZR_Modplayer_GetPosition();
        ZR_Modplayer_JumpAt(static_cast<uint8_t>(at.order + 1), ZR_JUMP_NEXT_BEAT, 4);
        game.nextSection += 8 * FRAMES_PER_SECOND;
    }
    if (!game.danger && now >= 28 * FRAMES_PER_SECOND) {
        ZR_Modplayer_SetTempoScale(ZR_SCALE_UNITY * 5 / 4, 2 * FRAMES_PER_SECOND);
        game.danger = true;
    }
    if (game.danger && !game.calm && now >= 36 * FRAMES_PER_SECOND) {
        ZR_Modplayer_SetTempoScale(ZR_SCALE_UNITY, 4 * FRAMES_PER_SECOND);
        game.calm = true;
    }
    if (!game.jinglePlayed && !game.fadingForJingle && now >= 20 * FRAMES_PER_SECOND) {
        ZR_Modplayer_FadeTo(0, FRAMES_PER_SECOND / 5);
        game.fadingForJingle = true;
    }
    if (game.fadingForJingle && ZR_Modplayer_GetVolume() == 0) {
        ZR_Modplayer_SetVolume(64);
        ZR_Modplayer_PlayJingle(&game.fanfare, &save, FRAMES_PER_SECOND / 2);
        game.fadingForJingle = false;
        game.jinglePlayed = true;
    }
}

}  // namespace music_game
