// The player as the web page drives it, compiled to WebAssembly. One instance of the module
// serves every module the page plays, measures or writes to a WAV file: each module starts from
// the simulated chip's and the player's power-on state (zr_tools::Renderer), as one zr_play
// process does.
//
// The page calls these functions from a worker or an audio worklet, never from its main thread.
// Frames come out as zr_play writes them, through the renderer's PCM form: 16-bit stereo PCM,
// (dac - 2048) x 16, interleaved.
// Beside the sound, the page reads the rows as they start, the channels' states for its scopes
// and the patterns for its pattern view (zr_web_song.cpp).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "zr_facts.h"
#include "zr_host_audio.h"
#include "zr_pack.h"
#include "zr_refusal.h"
#include "zr_render.h"
#include "zr_sim.h"
#include "zr_web_song.h"

namespace {

// Frames that one zr_web_render call can return (0.8 s of output).
constexpr uint32_t MAX_RENDER_FRAMES = 1u << 15;

struct WebPlayer {
    uint8_t* bytes = nullptr;
    ZR_MOD_File file{};
    // What the player plays: the file itself, or the packed image of an XM file (as zr_play).
    std::vector<uint8_t> image;
    ZR_MOD_File played{};
    std::optional<zr_tools::Renderer> renderer;
    std::deque<zr_tools::RowStart> rows;  // rows started but not yet heard, after the one heard now
    std::vector<double> rowsTaken;        // rows started since zr_web_take_rows, for the page
    std::vector<double> taken;            // the rows zr_web_take_rows handed over
    const std::vector<uint8_t>* patterns = nullptr;
    zr_web::ChannelState channels[ZR_MAX_CHANNELS];
    zr_tools::PcmFrame pcm[MAX_RENDER_FRAMES];
    zr_tools::PcmFrame last{};  // the frame put out last, which a pause holds
    std::string text;
};
WebPlayer web;

bool ringEmpty() { return ZR_Ring_LoadWritePos() == ZR_Ring_LoadReadPos(); }

// While the player is paused, the interrupt plays out what the ring holds and the DAC then holds
// its last value, as on the board. The ring's frames come through the renderer one at a time,
// so that it never meets the empty ring of a paused player (which it would take for the song's
// end); the held frames after them repeat the last one put out and do not count as played.
uint32_t renderPaused(uint32_t frames) {
    uint32_t n = 0;
    while (n < frames && !ringEmpty() && web.renderer->render(&web.pcm[n], 1) == 1) ++n;
    for (; n < frames; ++n) web.pcm[n] = n > 0 ? web.pcm[n - 1] : web.last;
    return n;
}

// The rows the player has queued as it made their frames. A row event's frame counts the song's
// frames, which are the output frames (as zr_play --trace counts them) while no effect voice
// sounds: the page plays none. The player's own account holds under the tempo scale too.
void takeRowEvents() {
    ZR_SongEvent_t event;
    while (ZR_Modplayer_NextSongEvent(&event)) {
        if (event.kind != ZR_SONG_ROW) continue;
        web.rows.push_back({event.frame, event.order, event.pattern, event.row});
        web.rowsTaken.insert(web.rowsTaken.end(), {static_cast<double>(event.frame), static_cast<double>(event.order),
                                                   static_cast<double>(event.pattern), static_cast<double>(event.row)});
    }
}

}  // namespace

extern "C" {

// Room for a module of `size` bytes, to be filled before zr_web_start. The module before it, if
// any, is put away: its player stops and its bytes are freed.
uint8_t* zr_web_module(uint32_t size) {
    web.renderer.reset();
    web.rows.clear();
    web.rowsTaken.clear();
    std::free(web.bytes);
    web.bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    web.file = {web.bytes, size};
    return web.bytes;
}

// Starts the module once (0) or in a loop (1), `seconds` long (0: no limit); returns the
// player's answer (MODFILE_OK is 0). Once per module.
uint32_t zr_web_start(uint32_t loop, double seconds) {
    if (web.renderer || web.bytes == nullptr) return MODFILE_NOTREADY;
    web.played = web.file;
    if (web.file.size > zr_tools::LARGEST_MODULE) return MODFILE_ERROR;  // as zr_play refuses it
    if (zr_tools::isXmFile(web.bytes, web.file.size)) {
        if (zr_tools::packXm(web.bytes, web.file.size, web.image) != 0) return MODFILE_ERROR;
        web.played = ZR_MOD_File{web.image.data(), static_cast<uint32_t>(web.image.size())};
    }
    web.renderer.emplace();
    web.last = {zr_host::pcmFromDac(zr_sim::dacOutput1()), zr_host::pcmFromDac(zr_sim::dacOutput2())};
    const MOD_FILE_t result = web.renderer->start(&web.played, loop != 0);
    if (result != MODFILE_OK) return result;
    // As zr_play -t: the whole timer periods that fit into the seconds of chip time.
    if (seconds > 0) web.renderer->setFrameLimit(static_cast<uint64_t>(std::floor(seconds * zr_host::CHIP_RATE_HZ)));
    ZR_Modplayer_WatchSong(ZR_SONG_ROW);
    return MODFILE_OK;
}

// Renders up to `frames` next output frames into zr_web_pcm(); returns how many (0: finished).
uint32_t zr_web_render(uint32_t frames) {
    if (!web.renderer) return 0;
    if (frames > MAX_RENDER_FRAMES) frames = MAX_RENDER_FRAMES;
    const uint32_t n = modplayer_status == MODPLAYER_PAUSE
                           ? renderPaused(frames)
                           : static_cast<uint32_t>(web.renderer->render(web.pcm, frames));
    takeRowEvents();
    if (n > 0) web.last = web.pcm[n - 1];
    return n;
}

const int16_t* zr_web_pcm() { return &web.pcm[0].left; }

void zr_web_pause() { ZR_Modplayer_Pause(); }
void zr_web_resume() { ZR_Modplayer_Resume(); }
void zr_web_stop() { ZR_Modplayer_Stop(); }
uint32_t zr_web_status() { return modplayer_status; }

// Frames of the song put out so far (a pause's held frames not counted).
double zr_web_frames_played() { return web.renderer ? static_cast<double>(web.renderer->framesOut()) : 0.0; }

// The row being heard now: order << 16 | pattern << 8 | row, or -1 before the first row.
int32_t zr_web_position() {
    const double played = zr_web_frames_played();
    while (web.rows.size() > 1 && static_cast<double>(web.rows[1].frame) < played) web.rows.pop_front();
    if (web.rows.empty() || static_cast<double>(web.rows.front().frame) >= played) return -1;
    const auto& row = web.rows.front();
    return row.order << 16 | row.pattern << 8 | row.row;
}

// The rows started since the last call, as [first frame, order, pattern, row] each, at
// zr_web_taken_rows(); returns how many. A row's first frame is an output frame (as
// zr_web_frames_played counts them): the row is heard once that frame has been. The player
// queues up to ZR_SONG_EVENTS rows between two zr_web_render calls: renders of a few thousand
// frames at most see every row.
uint32_t zr_web_take_rows() {
    web.taken.swap(web.rowsTaken);
    web.rowsTaken.clear();
    return static_cast<uint32_t>(web.taken.size() / 4);
}
const double* zr_web_taken_rows() { return web.taken.data(); }

// Frames of the song the mixer has made: those played and those waiting in the ring. The
// channels' states (zr_web_channels) are those of this frame.
double zr_web_frames_mixed() {
    const uint32_t waiting = (ZR_RING_SIZE + ZR_Ring_LoadWritePos() - ZR_Ring_LoadReadPos()) % ZR_RING_SIZE;
    return zr_web_frames_played() + (web.renderer ? waiting : 0);
}

// The played channels' states now (zr_web::ChannelState, eight doubles each) at
// zr_web_channel_states(); returns how many channels.
uint32_t zr_web_channels() { return web.renderer ? zr_web::channelStates(web.channels) : 0; }
const double* zr_web_channel_states() { return &web.channels[0].begin; }

// The song's tempo and pitch scales (16.16), gliding there over `frames` frames (0 or 1: from the
// next tick on), as zr_play --tempo and --pitch set them.
void zr_web_scales(uint32_t tempo, uint32_t pitch, uint32_t frames) {
    ZR_Modplayer_SetTempoScale(tempo, frames);
    ZR_Modplayer_SetPitchScale(pitch, frames);
}

// Mutes the channels of `mask` (bit c: channel c, counted from 0), from the next frame made.
void zr_web_mute(uint32_t mask) { ZR_Modplayer_MuteChannels(mask); }

// The image the player plays (the file, or the packed image of an XM file), which the channel
// states point into.
const uint8_t* zr_web_image() { return web.played.table; }
uint32_t zr_web_image_size() { return web.played.size; }

// The started module's patterns (zr_web::patterns), at zr_web_patterns(); returns their size.
// The player must be started afresh before it plays.
uint32_t zr_web_decode_patterns() {
    web.patterns = &zr_web::patterns(&web.played);
    return static_cast<uint32_t>(web.patterns->size());
}
const uint8_t* zr_web_patterns() { return web.patterns != nullptr ? web.patterns->data() : nullptr; }

// What zr_play --info says of the started module after its "file:" line: "key: value" lines,
// then one line per sample or instrument. frames, duration and end are those of the render so
// far, which are the song's own once it has been rendered once to its end.
const char* zr_web_info() {
    web.text = web.renderer ? zr_tools::infoLines(web.played, *web.renderer) : "";
    return web.text.c_str();
}

// Why neither engine accepts the module, in zr_play's words (the file's name goes before it).
const char* zr_web_refusal() {
    web.text = web.bytes != nullptr ? zr_tools::refusalReason(web.bytes, web.file.size) : "";
    return web.text.c_str();
}

}  // extern "C"
