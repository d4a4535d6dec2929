// Player control: set-up, starting a module, and the main-loop work function that paces sound.
#pragma once
#include <cstdint>

#include "modplayer_lolevel/zr_engine.h"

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

// Engine in charge, as held in MODPLAYER.mod_filetype: 0 for none, else its place in the player's
// table of engines (MOD, S3M) counted from 1.
inline constexpr uint8_t MODPLAYER_ENGINE_NONE = 0;
inline constexpr uint8_t MODPLAYER_ENGINE_MOD = 1;
inline constexpr uint8_t MODPLAYER_ENGINE_S3M = 2;
inline constexpr uint8_t MODPLAYER_ENGINE_XM = 3;

struct MODPLYAER_t {
    ZR_MOD_File* akt_modfile;
    uint8_t loop_flag;     // 0: play once, 1: repeat without end
    uint8_t mod_filetype;  // MODPLAYER_ENGINE_*
};

extern MODPLYAER_t MODPLAYER;

// The song set aside while a jingle plays (stm32_zr_jingle.h).
struct ZR_SongSave_t;
extern MODPLAYER_STATUS_t modplayer_status;

void ZR_Modplayer_Init();
// Brings the whole player back to its power-on values: the song stops, and the engines' records,
// the mixer records, the ring (emptied, so the outputs hold their last value), the game's controls,
// the random waveform's generator and the tick countdown are as they were before the first
// module, and the state is MODPLAYER_NO_INIT. After ZR_Modplayer_Init the next module then plays
// exactly as it would in a program just started. The timer and the DAC are left running (Init
// sets them up once more, to the same values). Call it from the main loop, like every call here.
void ZR_Modplayer_Reset();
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

// Music in a game. Every call runs in the main loop, like the calls above. In the default state
// (volume 64, no fade, no channel muted, no effect sounding, no jump asked) the frames are
// exactly those the song alone makes.
//
// The song's volume, 0..64 (above 64 taken as 64), scales the song's channels, not the effect
// voices. It holds across Stop and the start of another module until it is set again, so a
// game's level music typically ends with a fade and Stop, and the next song starts after
// ZR_Modplayer_SetVolume(64). SetVolume ends a fade that is under way.
void ZR_Modplayer_SetVolume(uint8_t volume);
// Moves the volume to `volume` in equal steps over the song's next `frames` frames; it is
// `volume` from the last of them on. Frames of effects alone do not count.
void ZR_Modplayer_FadeTo(uint8_t volume, uint32_t frames);
// The volume now, during a fade rounded down.
uint8_t ZR_Modplayer_GetVolume();
// Bit c mutes mixer channel c (S3M: the played channels in the order the module lists them). A
// muted channel goes on advancing, loops and ends included, so unmuting brings it back in time.
void ZR_Modplayer_MuteChannels(uint32_t mask);

// The record of the engine in charge, for tools that follow its sequencer; nullptr while none is.
const ZR_Engine_t* ZR_Modplayer_Engine();
// For tools that follow the song tick by tick: the frames still to be made in the current tick
// (0: the next frame made starts a tick, with its play step). A tempo scale's ticks counted as
// they are scaled.
uint16_t ZR_Modplayer_TickFramesLeft();

// Where the song is (see ZR_Position_t); all zero before a module has started.
ZR_Position_t ZR_Modplayer_GetPosition();
// Jumps to row 0 of order position `order` at the next tick, as a position jump in the song would.
// MODFILE_OK when asked (playing or paused), MODFILE_ERROR for an order position beyond the song,
// MODFILE_NOTREADY when no song is playing or paused.
MOD_FILE_t ZR_Modplayer_SetOrder(uint8_t order);
// Jumps to row 0 of order position `order` when the music reaches the boundary `when`
// (ZR_JumpAt_t): on the first frame of the next row, of the next row whose number in the pattern
// is a multiple of `beatRows` (1..64; the pattern's end also ends a beat), or of the row after the
// current pattern's end (its last row played, or a jump or break of the song to another order
// position), just where a position jump written in the row before would land. ZR_JUMP_NEXT_TICK
// is SetOrder. A row held by a pattern delay is waited out; speed, tempo and the channels go on as
// after a jump in the song. The jump waits through a pause; one due at the end of a song played
// once replaces the song's end; the start of a module drops it. A later JumpAt or SetOrder
// replaces a jump still waiting. MODFILE_OK when asked (playing or paused), MODFILE_ERROR for an
// order position beyond the song, an unknown boundary or a beat of 0 or more than 64 rows,
// MODFILE_NOTREADY when no song is playing or paused; a refused jump changes nothing, a jump
// still waiting included.
MOD_FILE_t ZR_Modplayer_JumpAt(uint8_t order, ZR_JumpAt_t when, uint8_t beatRows);
// Drops a jump still waiting (JumpAt or SetOrder): MODFILE_OK when there was one, else
// MODFILE_NOTREADY.
MOD_FILE_t ZR_Modplayer_CancelJump();
// The order position a jump still waits to land on, or -1 when none waits.
int16_t ZR_Modplayer_JumpWaiting();

// What the song tells the game, polled from the main loop: each row as it starts, each change of
// order position (a pattern event: the song's first row, and every row at another order
// position than the row before), and each cue written in the song (MOD and XM: E0x, value x, the
// Amiga filter switch; S3M: Zxx, value xx; they sound nowhere, here or in other players), one per
// channel that holds one, in channel order, after the row's pattern and row events.
enum ZR_SongEventKind_t : uint8_t {
    ZR_SONG_ROW = 1,
    ZR_SONG_PATTERN = 2,
    ZR_SONG_CUE = 4,
};
struct ZR_SongEvent_t {
    uint32_t frame;  // the song frame (as ZR_Position_t::frames counts them) the row starts on
    uint8_t kind;    // ZR_SONG_*
    uint8_t value;   // a cue's value, else 0
    uint8_t order;   // where the row lies
    uint8_t pattern;
    uint8_t row;
};
// Events queued at once, at most; while the queue is full, newer events are lost (and counted).
inline constexpr uint8_t ZR_SONG_EVENTS = 16;
// Queues the events of the kinds in `kinds` (ZR_SONG_* bits) from the next play step on; 0, the
// default, queues none and empties the queue. The queue is filled as the frames are made, up to
// 511 frames (a ring) before they are heard: an event is heard once ZR_Modplayer_HeardFrame()
// has passed its frame, so a game that acts on the event's frame, not on its arrival, stays in
// time with the sound.
void ZR_Modplayer_WatchSong(uint8_t kinds);
// The oldest queued event into `event`: true, or false when none is queued.
bool ZR_Modplayer_NextSongEvent(ZR_SongEvent_t* event);
// Events lost to a full queue since the last call; the count starts again at 0.
uint16_t ZR_Modplayer_SongEventsLost();
// The song frames the DAC has sent: those made (ZR_Position_t::frames) less those still waiting
// in the ring. Exact while the song plays; during a pause the ring holds effect frames too.
uint32_t ZR_Modplayer_HeardFrame();
// Tempo and pitch scales for the song, in 16.16 fixed point (ZR_SCALE_UNITY and its range are
// in zr_engine.h). The tempo scale divides every tick's length: a tick of n frames lasts
// n x 65,536 / scale frames, the fraction carried from tick to tick so that the song never drifts
// (any run of ticks at one scale lasts its unscaled frames x 65,536 / scale, less than one frame
// short), each tick at least one frame and at most 65,536. Rows, beats and jumps stay on tick
// boundaries, so JumpAt still lands on its boundary's first frame. The pitch scale multiplies the
// step of every channel of the song (not the effect voices'): notes, slides and vibrato alike
// sound `scale` times as high (an octave up at 2 x ZR_SCALE_UNITY).
//
// Both are taken up at the start of each tick: a new scale applies from the first tick that
// starts after the call. With `frames` above 1 the scale glides there over the next `frames`
// frames the player makes, as FadeTo does: the tick that starts on the glide's frame e (0 the
// first frame made after the call) takes from + (scale - from) x (e + 1) / frames, rounded
// towards from, and every tick from frame frames - 1 on takes `scale`; a later call starts a new
// glide from the scale then in force. The scales apply to whatever module plays (a jingle too),
// hold across Pause, Stop and the start of another module until they are set again (a glide
// waits while no frame is made), and Reset brings both back to ZR_SCALE_UNITY. MODFILE_OK,
// MODFILE_ERROR for a scale outside ZR_SCALE_LOWEST..ZR_SCALE_HIGHEST, MODFILE_NOTREADY before
// ZR_Modplayer_Init; a refused call changes nothing. While neither has been set every frame is
// exactly what it was without them; set back to ZR_SCALE_UNITY they cost nothing again (a step
// set under another pitch scale keeps its rounding until the song sets it anew).
MOD_FILE_t ZR_Modplayer_SetTempoScale(uint32_t scale, uint32_t frames);
MOD_FILE_t ZR_Modplayer_SetPitchScale(uint32_t scale, uint32_t frames);
// The scale in force: the one the last tick took (a scale just set is in force from the next
// tick); ZR_SCALE_UNITY before Init.
uint32_t ZR_Modplayer_GetTempoScale();
uint32_t ZR_Modplayer_GetPitchScale();

// Sound effects on ZR_MAX_EFFECTS voices (the CMake option ZR_EFFECT_VOICES), mixed after the song's channels with the
// same interpolation and level law; they sound while a song plays, while it is paused and after it has stopped
// (ZR_Modplayer_PlayDo then fills the ring with them alone). Stop and the start of a module leave them sounding (a
// start empties the ring, so up to 511 frames of them are lost). Returns the voice, or ZR_EFFECT_NONE before
// ZR_Modplayer_Init or for an effect without bytes or with step 0, or longer than ZR_EFFECT_MAX_LENGTH. When every
// voice sounds, the one that started first is taken. The step of an effect played at a note, for `ZR_Effect_t::step`:
// `note` counts semitones from C-0 (C-4 = 48, as S3M notes), `middleCRate` is the rate in Hz at which the sample's
// bytes sound as C-4 (8363 for most tracker samples). Rounded down, as the engines' own steps are; 65535 where the note
// is too high for a 16-bit step, 0 (which PlayEffect refuses) where it is too low. constexpr, so a note known at build
// time costs nothing on the chip.
constexpr uint16_t ZR_Modplayer_NoteStep(uint8_t note, uint32_t middleCRate) {
    // 2^(k/12) in 16.16 fixed point for the semitones of one octave.
    constexpr uint32_t semitoneRatio[12] = {65536, 69433, 73562,  77936,  82570,  87480,
                                            92682, 98193, 104032, 110218, 116772, 123715};
    // step = rate x 2^((note - 48) / 12) x 1024 / 41,015.625, and 1024 / 41,015.625 is
    // 65,536 / 2,625,000: the ratio's 16.16 scale takes the 65,536.
    const uint32_t octave = note / 12u;
    uint64_t scaled = static_cast<uint64_t>(middleCRate) * semitoneRatio[note % 12u];
    uint64_t divisor = 2625000u;
    if (octave >= 4) {
        scaled <<= octave - 4;
    } else {
        divisor <<= 4 - octave;
    }
    const uint64_t step = scaled / divisor;
    return static_cast<uint16_t>(step > 65535u ? 65535u : step);
}
uint8_t ZR_Modplayer_PlayEffect(const ZR_Effect_t* effect);
void ZR_Modplayer_StopEffect(uint8_t voice);
// Bit v set while voice v sounds.
uint8_t ZR_Modplayer_EffectsPlaying();
// Effects the game steers. PlayEffectAt starts an effect at a priority: it takes a free voice, or
// the one that started first among those sounding an effect of the same or lower priority, and
// gives ZR_EFFECT_NONE when every voice sounds one of higher priority (PlayEffect starts at
// priority 0, so that effects of higher priority are not cut by it).
uint8_t ZR_Modplayer_PlayEffectAt(const ZR_Effect_t* effect, uint8_t priority);
// The volume (0..64), panning (0 left .. 128 right) or step of a sounding voice, from the next
// frame made on (the ring lies up to 511 frames ahead of the DAC); an effect that follows an
// object sets them from the game loop. MODFILE_OK, or MODFILE_ERROR when the voice does not sound
// (or for step 0).
MOD_FILE_t ZR_Modplayer_SetEffectVolume(uint8_t voice, uint8_t volume);
MOD_FILE_t ZR_Modplayer_SetEffectPanning(uint8_t voice, uint8_t panning);
MOD_FILE_t ZR_Modplayer_SetEffectStep(uint8_t voice, uint16_t step);
// The release of a looping effect: its loop ends, and it plays on from where it is to its last
// byte (an engine's hum that dies away). MODFILE_OK, or MODFILE_ERROR when the voice does not sound.
MOD_FILE_t ZR_Modplayer_ReleaseEffect(uint8_t voice);
// Bit v set for each voice whose effect has ended by itself since the last call (cleared by it).
uint8_t ZR_Modplayer_EffectsEnded();
// Fills `effect` with sample (MOD) or instrument (S3M) `number`, counted from 1, of the module
// last started: its data (signed or unsigned as the module stores them, 16-bit ones as such) and
// loop, its default volume, centre panning, and the step of C-2 (MOD, with the sample's fine-tune)
// or C-4 (S3M, at the instrument's middle-C rate). MODFILE_OK, or
// MODFILE_ERROR for an empty or missing sample, MODFILE_NOTREADY when no module is loaded.
MOD_FILE_t ZR_Modplayer_SampleEffect(uint8_t number, ZR_Effect_t* effect);

// Handler of interrupt channel 55: sends one frame from the ring to both DAC channels.
extern "C" void TIM7_IRQHandler();
