// Renders a module through the real player on the simulated chip: the player's work functions
// (ZR_Modplayer_Fill, and ZR_Modplayer_PlayDo for each tick's first frame) fill the ring until it
// is full (or the player stops), then TIM7 update periods send the ring's frames to the DAC, the
// two DAC outputs making one output frame each, until the room in the ring is what the next call
// fills. The periods that find a frame waiting are served in one pass (sendRingFrames), with what
// TIM7_IRQHandler does in each; the others run the handler itself.
//
// Besides the sound it follows the song from the engines' sequencer records: which row starts at
// which output frame, and, when the song is played once, where it first comes back to a row it
// has already played (a pattern loop's repeats do not count), which is where playing once stops.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "modplayer_lolevel/stm32_zr_mod_global.h"
#include "stm32_zr_modplayer.h"

namespace zr_tools {

struct RowStart {
    uint64_t frame;   // index of the row's first output frame
    uint8_t order;    // order position
    uint8_t pattern;  // pattern played there
    uint8_t row;
};

struct DacFrame {
    uint16_t left;
    uint16_t right;
};

// An output frame as the host's sound files and sound device take it: each DAC output as signed
// 16-bit PCM, (dac - 2048) x 16 (zr_host::pcmFromDac). An array of them is interleaved PCM,
// left then right.
struct PcmFrame {
    int16_t left;
    int16_t right;
};
static_assert(sizeof(PcmFrame) == 2 * sizeof(int16_t), "PcmFrame arrays are read as interleaved int16_t");

// Up to `periods` TIM7 update periods in one pass, each sending one frame of the ring, with what
// that many runs of TIM7_IRQHandler with a frame waiting leave behind: `out` gets the two DAC
// outputs after each period, the ring's read index moves on by the frames sent, the DAC's data
// and output registers hold the last one (written through the DAC driver), and the timer's flag
// and simulated time are those after as many tim7Update() calls. It sends no more frames than
// the ring holds. It serves only the set-up the player makes, the interrupt live and the DAC
// driving both channels from its dual data register; with any other, or an empty ring, it sends
// nothing and returns 0, and the caller runs tim7Update() for the next period. Returns the
// number of frames sent. Only for a loop that is the ring's one consumer (no interrupt thread).
// The PcmFrame form puts out the same frames as PCM, converted in the same pass.
size_t sendRingFrames(DacFrame* out, size_t periods);
size_t sendRingFrames(PcmFrame* out, size_t periods);

enum class Engine : uint8_t { None, Mod, S3m, Xm };

enum class End : uint8_t {
    Playing,     // not finished yet
    SongEnd,     // the song ran out of order positions (played once)
    LoopsBack,   // played once up to where it comes back to a row already played
    FrameLimit,  // the requested length has been output
    Runaway,     // played once, but neither ended nor came back within MAX_ONCE_FRAMES
};

// A song played once that never ends and never comes back to a played row (a pattern loop
// that restarts for ever) is cut after an hour of output.
inline constexpr uint64_t MAX_ONCE_FRAMES = 3600ull * 41016;

class Renderer {
public:
    // Brings the simulated chip out of reset and the player back to its power-on state, then sets
    // it up: a Renderer plays its module as a program just started would. One at a time.
    Renderer();

    // Starts `file` (which must outlive the Renderer) once or in a loop; returns the player's
    // answer. When it is not MODFILE_OK nothing else may be called.
    MOD_FILE_t start(ZR_MOD_File* file, bool loop);

    // Stop after this many output frames (0: no limit).
    void setFrameLimit(uint64_t frames) { frameLimit_ = frames; }
    // Called at each row start, in play order, before the row's first frame is returned.
    void setRowCallback(std::function<void(const RowStart&)> callback) { onRow_ = std::move(callback); }

    // Jumps to row 0 of order position `order` at the next tick (ZR_Modplayer_SetOrder). Rows
    // played before the jump no longer count as played, so a song played once goes on from there
    // until it comes back to a row it played after the jump.
    MOD_FILE_t setOrder(uint8_t order);

    // Writes up to `capacity` next output frames to `out`; returns how many. 0 means finished.
    // Both forms render the same frames and may be mixed; the PcmFrame form converts them in the
    // pass that reads them from the ring.
    size_t render(DacFrame* out, size_t capacity);
    size_t render(PcmFrame* out, size_t capacity);

    Engine engine() const { return engine_; }
    End end() const { return end_; }
    bool finished() const { return finished_; }
    uint64_t framesOut() const { return framesOut_; }
    // Where a song played once came back to (End::LoopsBack).
    std::optional<RowStart> loopTarget() const { return loopTarget_; }

private:
    // The sequencer fields that tell what a play step will do and what it did.
    struct Position {
        uint8_t tick, speed, row, orderIndex, patternDelay;
        bool orderRequested;
        std::array<uint8_t, ZR_MAX_CHANNELS> loopCount;
    };
    Position position() const;
    uint16_t samplesPerTick() const;
    uint8_t oldOrderIndex() const;
    uint8_t lastRow() const;
    uint8_t nextRow() const;
    uint8_t orderIndex() const;
    uint8_t patternAt(uint8_t order) const;
    bool produce();
    void cutWhenRunaway();
    uint32_t framesBeforeNextCall() const;
    void rowStarted(uint64_t frame, const Position& before);
    template <typename Frame>
    size_t renderFrames(Frame* out, size_t capacity);

    Engine engine_ = Engine::None;
    const ZR_Engine_t* record_ = nullptr;  // the engine in charge, whose sequencer the trace follows
    bool loop_ = false;
    End end_ = End::Playing;
    bool finished_ = false;
    uint64_t frameLimit_ = 0;
    uint64_t framesMixed_ = 0;
    uint64_t framesOut_ = 0;
    uint64_t cutAt_ = 0;  // with cut_: output ends before this frame
    bool cut_ = false;
    uint16_t tickFramesLeft_ = 0;                      // follows the player's own tick countdown
    uint32_t sendBeforeNextCall_ = 0;                  // output frames still to come before the next call
    std::array<std::array<bool, 256>, 256> played_{};  // [order][row]: XM patterns have up to 256 rows
    std::optional<RowStart> loopTarget_;
    std::function<void(const RowStart&)> onRow_;
};

// What --info prints about a module, read from the engine's header record after loading.
struct ModuleInfo {
    Engine engine = Engine::None;
    std::string title;
    unsigned channels = 0;        // channels this build plays
    unsigned fileChannels = 0;    // channels the file holds (S3M: the enabled ones of its 32)
    unsigned channelsNeeded = 0;  // the ZR_MAX_CHANNELS that plays them all
    unsigned samples16 = 0;       // S3M instruments, XM samples with 16-bit sample data
    bool linear = false;          // XM: the linear frequency table
    unsigned orders = 0;
    unsigned patterns = 0;
    unsigned samples = 0;  // MOD: samples with data; S3M, XM: instruments in the header
};
ModuleInfo moduleInfo(const ZR_MOD_File& file, Engine engine);

}  // namespace zr_tools
