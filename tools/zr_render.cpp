#include "zr_render.h"

#include <algorithm>
#include <type_traits>

#include "modplayer_lolevel/stm32_zr_modul_mod.h"
#include "modplayer_lolevel/stm32_zr_modul_s3m.h"
#include "modplayer_lolevel/stm32_zr_modul_xm.h"
#include "stm32_zr_dac.h"
#include "zr_chip.h"
#include "zr_host_audio.h"
#include "zr_platform.h"
#include "zr_sim.h"

namespace zr_tools {

namespace {

bool ringEmpty() { return ZR_Ring_LoadWritePos() == ZR_Ring_LoadReadPos(); }

// The DAC driver writes the dual data register, and both channels put out what it holds.
bool dacPlaysBothChannels() {
    constexpr uint32_t bothOn = zr_bits::DAC_CR_EN1 | (zr_bits::DAC_CR_EN1 << zr_bits::DAC_CH2_SHIFT);
    return akt_dac_mode == DUAL_DAC && (DAC->CR & bothOn) == bothOn;
}

// What a channel's output becomes when the driver writes `value`: saturated to 12 bits, as the
// driver saturates it.
uint16_t dacValue(uint16_t value) { return static_cast<uint16_t>(ZR_SatU<12>(value)); }

// An output frame of the two channels' values as the DAC puts them out, in the form asked for.
template <typename Frame>
Frame outputFrame(uint16_t left, uint16_t right);
template <>
DacFrame outputFrame<DacFrame>(uint16_t left, uint16_t right) {
    return {dacValue(left), dacValue(right)};
}
template <>
PcmFrame outputFrame<PcmFrame>(uint16_t left, uint16_t right) {
    return {zr_host::pcmFromDac(dacValue(left)), zr_host::pcmFromDac(dacValue(right))};
}

// `count` frames from the two channels' slots as the DAC puts them out, in the form asked for.
// `kLanes` at a time in a loop of fixed length, which the compiler turns into vector operations at
// -O2; a last part of fewer than kLanes frames as the last kLanes frames once more, where there
// are as many.
template <size_t kLanes, typename Frame>
[[gnu::always_inline]] inline void copyFrames(Frame* __restrict out, const uint16_t* __restrict left,
                                              const uint16_t* __restrict right, size_t count) {
    auto group = [&](size_t i) {
        for (size_t k = 0; k < kLanes; ++k) out[i + k] = outputFrame<Frame>(left[i + k], right[i + k]);
    };
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) group(i);
    if (i == count) return;
    if (count >= kLanes) {
        group(count - kLanes);
        return;
    }
    for (; i < count; ++i) out[i] = outputFrame<Frame>(left[i], right[i]);
}
#if defined(__x86_64__)
// The same loop sixteen frames at a time, compiled for AVX2, where the CPU has it
// (zr_wide::instructions).
template <typename Frame>
[[gnu::target("avx2"), gnu::noinline]] void copyFramesAvx2(Frame* __restrict out, const uint16_t* __restrict left,
                                                           const uint16_t* __restrict right, size_t count) {
    copyFrames<16>(out, left, right, count);
}
#endif
template <typename Frame>
void copyToOutput(Frame* __restrict out, const uint16_t* __restrict left, const uint16_t* __restrict right,
                  size_t count) {
#if defined(__x86_64__)
    if (zr_wide::instructions() == zr_wide::Set::Avx2) {
        copyFramesAvx2(out, left, right, count);
        return;
    }
#endif
    copyFrames<8>(out, left, right, count);
}

// The handler's work for a run of periods, each of which finds a frame waiting: read the frame at
// readPos, write it to the DAC, move readPos on. Done here per frame on plain memory, and on the
// registers once, for the last frame, which is what the registers hold after the run; the
// chip's side of the periods (time, update flag) is one tim7UpdatesServed call.
template <typename Frame>
size_t sendRing(Frame* out, size_t periods) {
    if (!dacPlaysBothChannels()) return 0;
    const ZR_IrqState irq = ZR_Irq_Disable();  // the periods' handler runs, as one
    uint32_t readPos = ZR_Sync_LoadOwn16(&SoundBuffer.readPos);
    const uint32_t waiting = (ZR_Ring_LoadWritePos() - readPos) % ZR_RING_SIZE;
    const size_t count = std::min<size_t>(periods, waiting);
    if (count == 0 || !zr_sim::tim7UpdatesServed(count)) {
        ZR_Irq_Restore(irq);
        return 0;
    }
    const uint32_t last = (readPos + count - 1) % ZR_RING_SIZE;
    for (size_t sent = 0; sent < count;) {  // up to the ring's end, then from its start
        const size_t run = std::min<size_t>(count - sent, ZR_RING_SIZE - readPos);
        if constexpr (std::is_same_v<Frame, PcmFrame> && ZR_RING_KEEPS_PCM16) {
            // The exact option's frames in 16 bits, kept beside the ring.
            for (size_t i = 0; i < run; ++i) out[sent + i] = {ZR_Pcm16.left[readPos + i], ZR_Pcm16.right[readPos + i]};
        } else {
            copyToOutput(out + sent, SoundBuffer.left + readPos, SoundBuffer.right + readPos, run);
        }
        sent += run;
        readPos = (readPos + run) % ZR_RING_SIZE;
    }
    ZR_DAC_SetDAC1u2(SoundBuffer.left[last], SoundBuffer.right[last]);  // the driver saturates them
    ZR_Ring_PublishReadPos(static_cast<uint16_t>(readPos));
    ZR_Irq_Restore(irq);
    return count;
}

}  // namespace

size_t sendRingFrames(DacFrame* out, size_t periods) { return sendRing(out, periods); }
size_t sendRingFrames(PcmFrame* out, size_t periods) { return sendRing(out, periods); }

namespace {

std::string printable(const uint8_t* text, size_t capacity) {
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
        const uint8_t c = text[i];
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

Renderer::Renderer() {
    zr_sim::reset();
    ZR_Modplayer_Reset();
    SystemInit();
    ZR_Modplayer_Init();
}

MOD_FILE_t Renderer::start(ZR_MOD_File* file, bool loop) {
    loop_ = loop;
    const MOD_FILE_t result = loop ? ZR_Modplayer_PlayLoop(file) : ZR_Modplayer_PlaySingle(file);
    if (result == MODFILE_OK) {
        record_ = ZR_Modplayer_Engine();
        engine_ = record_ == &ZR_MOD_Engine ? Engine::Mod : record_ == &ZR_XM_Engine ? Engine::Xm : Engine::S3m;
    }
    return result;
}

Renderer::Position Renderer::position() const {
    const zr_sequencer_t& p = *record_->sequencer;
    Position pos{p.tick, p.speed, p.row, p.orderIndex, p.patternDelay, p.orderRequested, {}};
    for (size_t c = 0; c < ZR_MAX_CHANNELS; ++c) pos.loopCount[c] = p.patternLoopCount[c];
    return pos;
}

uint16_t Renderer::samplesPerTick() const { return record_->samplesPerTick(); }
uint8_t Renderer::oldOrderIndex() const { return record_->sequencer->oldOrderIndex; }
uint8_t Renderer::lastRow() const { return record_->sequencer->lastRow; }
uint8_t Renderer::nextRow() const { return record_->sequencer->row; }
uint8_t Renderer::orderIndex() const { return record_->sequencer->orderIndex; }
uint8_t Renderer::patternAt(uint8_t order) const { return record_->orders[order % record_->orderSlots]; }

// One call of the work function, when it can make a frame. The tick countdown is followed here
// as the player keeps it (the player's own starts at 0 and is only ever 0 after a song end), so
// the call that runs a play step is known in advance and the sequencer's position can be read
// just before and just after it.
//
// Inside a tick, with no more room in the ring than the tick has frames left, the call is one
// ZR_Modplayer_Fill: it makes those frames at once and runs no play step. A tick's first frame is
// one ZR_Modplayer_PlayDo, so that the position can be read around its play step.
bool Renderer::produce() {
    if (modplayer_status != MODPLAYER_PLAY || ZR_Ring_IsFull()) return false;
    const uint32_t room = (ZR_Ring_LoadReadPos() - ZR_Ring_LoadWritePos() - 1u) % ZR_RING_SIZE;
    if (tickFramesLeft_ != 0 && room <= tickFramesLeft_) {
        ZR_Modplayer_Fill();
        framesMixed_ += room;
        tickFramesLeft_ = static_cast<uint16_t>(tickFramesLeft_ - room);
        cutWhenRunaway();
        return true;
    }
    const bool tickStarts = tickFramesLeft_ == 0;
    Position before{};
    if (tickStarts) before = position();
    if (ZR_Modplayer_PlayDo() != MODPLAYER_PLAY) {  // the song has ended; no frame was mixed
        tickFramesLeft_ = 0;
        if (end_ == End::Playing && !cut_) end_ = End::SongEnd;
        return false;
    }
    const uint64_t frame = framesMixed_++;
    tickFramesLeft_ = ZR_Modplayer_TickFramesLeft();  // a tempo scale's ticks as it scales them
    if (tickStarts) {
        // A play step that finds tick equal to speed starts a row; a pending pattern delay then
        // holds the row instead of playing it again. A jump asked by setOrder starts row 0 at
        // once, and drops the delay.
        if (before.orderRequested || (before.tick == before.speed && before.patternDelay == 0)) {
            rowStarted(frame, before);
        }
    }
    cutWhenRunaway();
    return true;
}

void Renderer::cutWhenRunaway() {
    if (!loop_ && !cut_ && framesMixed_ > MAX_ONCE_FRAMES) {
        cut_ = true;
        cutAt_ = MAX_ONCE_FRAMES;
        end_ = End::Runaway;
        ZR_Modplayer_Stop();
    }
}

// Frames to send before the work function is called again: as many as the current tick has left
// (at most a ring), so that the next call fills them in one block; one before a tick starts, or
// while the player does not play.
uint32_t Renderer::framesBeforeNextCall() const {
    if (modplayer_status != MODPLAYER_PLAY || tickFramesLeft_ == 0) return 1;
    return tickFramesLeft_ < ZR_RING_SIZE - 1 ? tickFramesLeft_ : ZR_RING_SIZE - 1;
}

void Renderer::rowStarted(uint64_t frame, const Position& before) {
    // The row commands may already have moved orderIndex (a position jump); the position whose
    // pattern was decoded and played is oldOrderIndex, and lastRow is the row played.
    const RowStart start{frame, oldOrderIndex(), patternAt(oldOrderIndex()), lastRow()};
    if (!loop_ && !cut_) {
        bool& played = played_[start.order][start.row];
        if (played) {
            // Played once, the song stops where it comes back: this row's frames are not output.
            cut_ = true;
            cutAt_ = frame;
            end_ = End::LoopsBack;
            loopTarget_ = start;
            ZR_Modplayer_Stop();
            return;
        }
        played = true;
        // A pattern loop that jumps back replays rows on purpose: they count as new again.
        bool loopJump = false;
        const Position after = position();
        for (size_t c = 0; c < ZR_MAX_CHANNELS; ++c) {
            loopJump |= after.loopCount[c] != before.loopCount[c] && after.loopCount[c] != 0;
        }
        if (loopJump && orderIndex() == start.order && nextRow() <= start.row) {
            for (unsigned r = nextRow(); r <= start.row; ++r) played_[start.order][r] = false;
        }
    }
    // A row that starts at the frame limit or after it is mixed into the ring ahead of time but
    // never sent: it is not reported (at 125 BPM an XM tick starts on the frame where 10 s end).
    if (onRow_ && (frameLimit_ == 0 || frame < frameLimit_)) onRow_(start);
}

MOD_FILE_t Renderer::setOrder(uint8_t order) {
    const MOD_FILE_t result = ZR_Modplayer_SetOrder(order);
    if (result == MODFILE_OK) played_ = {};
    return result;
}

size_t Renderer::render(DacFrame* out, size_t capacity) { return renderFrames(out, capacity); }
size_t Renderer::render(PcmFrame* out, size_t capacity) { return renderFrames(out, capacity); }

template <typename Frame>
size_t Renderer::renderFrames(Frame* out, size_t capacity) {
    size_t n = 0;
    while (n < capacity && !finished_) {
        if (frameLimit_ != 0 && framesOut_ >= frameLimit_) {
            end_ = End::FrameLimit;
            finished_ = true;
            break;
        }
        if (sendBeforeNextCall_ == 0) {
            while (produce()) {
            }
            sendBeforeNextCall_ = framesBeforeNextCall();
        }
        if (cut_ && framesOut_ >= cutAt_) {  // end_ says why
            finished_ = true;
            break;
        }
        if (ringEmpty() && modplayer_status != MODPLAYER_PLAY) {  // played out
            if (end_ == End::Playing) end_ = End::SongEnd;
            finished_ = true;
            break;
        }
        // Until the next call or check, nothing but the handler runs: the frames the ring holds
        // for those periods go out in one pass.
        uint64_t periods = std::min<uint64_t>(capacity - n, sendBeforeNextCall_);
        if (frameLimit_ != 0) periods = std::min(periods, frameLimit_ - framesOut_);
        if (cut_) periods = std::min(periods, cutAt_ - framesOut_);
        size_t sent = sendRingFrames(out + n, periods);
        if (sent == 0) {  // the ring is empty, or the chip is set up otherwise: one period
            zr_sim::tim7Update();
            out[n] = outputFrame<Frame>(zr_sim::dacOutput1(), zr_sim::dacOutput2());
            sent = 1;
        }
        n += sent;
        framesOut_ += sent;
        sendBeforeNextCall_ -= static_cast<uint32_t>(sent);
    }
    return n;
}

namespace {

uint16_t wordAt(const ZR_MOD_File& file, uint32_t at) {
    return at + 1 < file.size ? static_cast<uint16_t>(file.table[at] | (file.table[at + 1] << 8)) : 0;
}

// The S3M header's channel settings: an enabled channel has a setting of 15 or less.
void s3mFileChannels(const ZR_MOD_File& file, ModuleInfo& info) {
    for (uint32_t c = 0; c < 32; ++c) {
        if (file.table[64 + c] > 15) continue;
        ++info.fileChannels;
        info.channelsNeeded = c + 1;
    }
}

// Sample instruments (type 1) whose flags (byte 31) mark 16-bit data.
unsigned s3mSixteenBitSamples(const ZR_MOD_File& file) {
    const uint32_t orders = wordAt(file, 32), instruments = wordAt(file, 34);
    unsigned count = 0;
    for (uint32_t i = 0; i < instruments; ++i) {
        const uint32_t header = wordAt(file, 96 + orders + 2 * i) * 16u;
        if (header == 0 || header + 32 > file.size) continue;
        count += file.table[header] == 1 && (file.table[header + 31] & 0x04) != 0;
    }
    return count;
}

// Samples whose file held 16-bit values: the packer keeps the file's type byte in each header.
unsigned xmSixteenBitSamples(const ZR_MOD_File& file) {
    unsigned count = 0;
    for (uint8_t i = 0; i < Xm.numberOfInstruments; ++i) {
        const uint32_t headers = Xm.instrumentOffset[i] + XM_INSTRUMENT_HEADER_SIZE;
        for (uint8_t s = 0; s < xm_sampleCount(i); ++s) {
            count += (file.table[headers + XM_SAMPLE_HEADER_SIZE * s + XM_SMP_ORIGINAL_TYPE] & 0x10) != 0;
        }
    }
    return count;
}

}  // namespace

ModuleInfo moduleInfo(const ZR_MOD_File& file, Engine engine) {
    ModuleInfo info;
    info.engine = engine;
    if (engine == Engine::Mod) {
        info.title = printable(Mod.name, sizeof Mod.name);
        info.channels = Mod.numberOfChannels;
        info.fileChannels = info.channelsNeeded = Mod.numberOfChannels;
        info.orders = Mod.songLength;
        info.patterns = Mod.numberOfPatterns;
        for (const auto& sample : Mod.samples) info.samples += sample.length != 0;
    } else if (engine == Engine::S3m) {
        info.title = printable(S3m.name, sizeof S3m.name);
        info.channels = S3m.numberOfChannels;
        s3mFileChannels(file, info);
        info.samples16 = s3mSixteenBitSamples(file);
        info.orders = S3m.songLength;
        // The engine keeps no pattern count; the header's word at offset 36 is it.
        info.patterns = file.size > 37 ? file.table[36] | (file.table[37] << 8) : 0;
        info.samples = S3m.numberOfInstruments;
    } else if (engine == Engine::Xm) {
        info.title = printable(file.table + XM_ID_LENGTH, 20);  // the image holds it where the file does
        info.channels = Xm.playedChannels;
        info.fileChannels = info.channelsNeeded = Xm.channels;
        info.orders = Xm.songLength;
        info.patterns = Xm.numberOfPatterns;
        info.samples = Xm.numberOfInstruments;
        info.linear = Xm.linear;
        info.samples16 = xmSixteenBitSamples(file);
    }
    return info;
}

}  // namespace zr_tools
