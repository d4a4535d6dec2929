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

uint8_t ZR_Modplayer_PlayEffectAt(const ZR_Effect_t* effect, uint8_t priority) {
    if (modplayer_status == MODPLAYER_NO_INIT) return ZR_EFFECT_NONE;
    return ZR_Mix_PlayEffectAt(effect, priority);
}

namespace {

MOD_FILE_t statusOf(uint8_t refused) { return refused != 0 ? MODFILE_ERROR : MODFILE_OK; }

}  // namespace

MOD_FILE_t ZR_Modplayer_SetEffectVolume(uint8_t voice, uint8_t volume) {
    return statusOf(ZR_Mix_SetEffectVolume(voice, volume));
}

MOD_FILE_t ZR_Modplayer_SetEffectPanning(uint8_t voice, uint8_t panning) {
    return statusOf(ZR_Mix_SetEffectPanning(voice, panning));
}

MOD_FILE_t ZR_Modplayer_SetEffectStep(uint8_t voice, uint16_t step) {
    return statusOf(ZR_Mix_SetEffectStep(voice, step));
}

MOD_FILE_t ZR_Modplayer_ReleaseEffect(uint8_t voice) { return statusOf(ZR_Mix_ReleaseEffect(voice)); }

uint8_t ZR_Modplayer_EffectsEnded() { return ZR_Mix_EffectsEnded(); }
