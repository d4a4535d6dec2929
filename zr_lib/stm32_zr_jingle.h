// A jingle over the song: a second module that interrupts the song, plays once, and gives the
// song back at the very frame where it stopped, its state kept in a save area of the game's.
#pragma once
#include <cstdint>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "stm32_zr_modplayer.h"
#ifndef ZR_CONFIG_XM
#define ZR_CONFIG_XM 1
#endif
#if ZR_CONFIG_XM
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#endif

inline constexpr uint32_t ZR_SONG_STATE_BYTES_MOD_S3M =
    ZR_MOD_STATE_BYTES > ZR_S3M_STATE_BYTES ? ZR_MOD_STATE_BYTES : ZR_S3M_STATE_BYTES;
#if ZR_CONFIG_XM
inline constexpr uint32_t ZR_SONG_STATE_BYTES =
    ZR_XM_STATE_BYTES > ZR_SONG_STATE_BYTES_MOD_S3M ? ZR_XM_STATE_BYTES : ZR_SONG_STATE_BYTES_MOD_S3M;
#else
inline constexpr uint32_t ZR_SONG_STATE_BYTES = ZR_SONG_STATE_BYTES_MOD_S3M;
#endif

// Everything the song is made of while a jingle plays: the records of the engine in charge, the
// mixer's channels, the player's own (module, loop, tick countdown and frame counts, the watch of
// jumps and events, a tempo scale's fraction of a frame) and the random waveform's generator. Static storage of the
// game's choosing (on the chip, the CCM's 64 KB will do); the game's controls (volume, mute, effect voices) are not
// part of it and go on as set.
struct ZR_SongSave_t {
    alignas(8) uint8_t engine[ZR_SONG_STATE_BYTES];
    mixer_t mixer;
    MODPLYAER_t player;
    uint64_t random;
    uint32_t framesBeforeTick;
    uint32_t tickFrames;
    alignas(8) uint8_t watch[32];  // the player's watch of jumps and events
    uint32_t fadeInFrames;
    uint32_t tickFraction;  // what a tempo scale's ticks have left over
    uint16_t countdown;
};

// Sets the song that plays aside into `save` and plays `jingle` once from its start, after the
// frames of the song already in the ring. When the jingle ends, within the work call that meets
// its end, the song comes back exactly as it was and makes the very frame it would have made
// next had it never stopped. With `fadeInFrames` the song comes back at volume 0 and fades to the
// volume then set over that many frames (ZR_Modplayer_FadeTo), so that a fade out before the
// jingle and this fade in make a cross-fade around it. A jump waiting for a boundary goes on
// waiting in the song. MODFILE_OK, MODFILE_ERROR when no engine takes the jingle (the song goes
// on), MODFILE_NOTREADY unless a song plays (not paused, and not during another jingle) or
// without a save area.
MOD_FILE_t ZR_Modplayer_PlayJingle(ZR_MOD_File* jingle, ZR_SongSave_t* save, uint32_t fadeInFrames);
// True while a jingle plays over a song set aside.
bool ZR_Modplayer_JinglePlaying();
// Ends the jingle at once: the song comes back with its next frame, as at the jingle's end.
void ZR_Modplayer_EndJingle();
