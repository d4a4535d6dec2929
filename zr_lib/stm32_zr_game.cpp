// Music in a game: the player's calls over the mix layer's controls (the song's volume and its
// fades, channel mute, effect voices). What each does is said in stm32_zr_modplayer.h.
#include "stm32_zr_modplayer.h"

void ZR_Modplayer_SetVolume(uint8_t volume) { ZR_Mix_SetVolume(volume); }

void ZR_Modplayer_FadeTo(uint8_t volume, uint32_t frames) { ZR_Mix_FadeTo(volume, frames); }

uint8_t ZR_Modplayer_GetVolume() { return ZR_Mix_GetVolume(); }

void ZR_Modplayer_MuteChannels(uint32_t mask) { ZR_Mix_MuteChannels(mask); }

uint8_t ZR_Modplayer_PlayEffect(const ZR_Effect_t* effect) {
    if (modplayer_status == MODPLAYER_NO_INIT) return ZR_EFFECT_NONE;
    return ZR_Mix_PlayEffect(effect);
}

void ZR_Modplayer_StopEffect(uint8_t voice) { ZR_Mix_StopEffect(voice); }

uint8_t ZR_Modplayer_EffectsPlaying() { return ZR_Mix_EffectsPlaying(); }
