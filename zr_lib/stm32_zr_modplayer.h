// Player control: set-up, starting a module, and the main-loop work function that paces sound.
#pragma once
#include <cstdint>

#include "modplayer_lolevel/stm32_zr_mod_global.h"

enum MODPLAYER_STATUS_t : uint8_t {
    MODPLAYER_NO_INIT = 0,
    MODPLAYER_INIT_OK = 1,
    MODPLAYER_PLAY = 2,
    MODPLAYER_PAUSE = 3,
    MODPLAYER_STOP = 4,
};

enum MOD_FILE_t : uint8_t {
    MODFILE_OK = 0,
    MODFILE_NOTREADY = 1,
    MODFILE_ERROR = 2,
};

// Engine in charge, as held in MODPLAYER.mod_filetype.
inline constexpr uint8_t MODPLAYER_ENGINE_NONE = 0;
inline constexpr uint8_t MODPLAYER_ENGINE_MOD = 1;
inline constexpr uint8_t MODPLAYER_ENGINE_S3M = 2;

struct MODPLYAER_t {
    ZR_MOD_File* akt_modfile;
    uint8_t loop_flag;     // 0: play once, 1: repeat without end
    uint8_t mod_filetype;  // MODPLAYER_ENGINE_*
};

extern MODPLYAER_t MODPLAYER;
extern MODPLAYER_STATUS_t modplayer_status;

void ZR_Modplayer_Init();
MOD_FILE_t ZR_Modplayer_PlaySingle(ZR_MOD_File* modfile);
MOD_FILE_t ZR_Modplayer_PlayLoop(ZR_MOD_File* modfile);
MODPLAYER_STATUS_t ZR_Modplayer_PlayDo();
// Fills every slot of the ring that is free when it is called, tick by tick, with the very
// frames, in the very order, that as many ZR_Modplayer_PlayDo calls would make, and returns the
// state afterwards (MODPLAYER_STOP at the call that meets the end of a song played once). Each
// tick's play step runs just before the tick's first frame, as with ZR_Modplayer_PlayDo; the two
// may be mixed freely, and the state calls work between them as between PlayDo calls.
//
// How to use it: call it at least once every 12 ms (the ring's 511 frames), from the main loop
// or from an interrupt of lower priority than TIM7, never from two places at once; between two
// calls the application is free to do other work. A call with a pattern to decode and a whole
// ring to fill takes the longest, still well inside those 12 ms.
MODPLAYER_STATUS_t ZR_Modplayer_Fill();
void ZR_Modplayer_Pause();
void ZR_Modplayer_Resume();
void ZR_Modplayer_Stop();

// Handler of interrupt channel 55: sends one frame from the ring to both DAC channels.
extern "C" void TIM7_IRQHandler();
