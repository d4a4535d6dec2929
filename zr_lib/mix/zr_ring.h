// The stereo ring of finished 12-bit frames (silence = 2048) between the main loop, which mixes
// them, and the sample-clock interrupt, which sends them to the DAC. Single producer (main loop),
// single consumer (interrupt), no lock.
#pragma once

#include <cstddef>
#include <cstdint>

// Interrupt masking and ordered index accesses, from the platform in use.
#include "zr_config.h"
#include "zr_platform.h"

struct soundBuffer_t {
    uint16_t left[ZR_RING_SIZE];
    uint16_t right[ZR_RING_SIZE];
    uint16_t writePos;
    volatile uint16_t readPos;
};

static_assert(offsetof(soundBuffer_t, right) == 2 * ZR_RING_SIZE);
static_assert(offsetof(soundBuffer_t, writePos) == 4 * ZR_RING_SIZE);
static_assert(offsetof(soundBuffer_t, readPos) == 4 * ZR_RING_SIZE + 2);

extern soundBuffer_t SoundBuffer;

// Ring index access. Each side publishes its own index with release order after it has written
// (or read) the frame, and reads the other side's index with acquire order. Always inlined: each
// is one load or store on the Cortex-M4, and at -Os GCC would otherwise make calls of them once
// they are used in enough places (the interrupt handler and the mixers among them).
[[gnu::always_inline]] inline uint16_t ZR_Ring_LoadWritePos() { return ZR_Sync_LoadAcquire16(&SoundBuffer.writePos); }
[[gnu::always_inline]] inline uint16_t ZR_Ring_LoadReadPos() { return ZR_Sync_LoadAcquire16(&SoundBuffer.readPos); }
[[gnu::always_inline]] inline void ZR_Ring_PublishWritePos(uint16_t pos) {
    ZR_Sync_StoreRelease16(&SoundBuffer.writePos, pos);
}
[[gnu::always_inline]] inline void ZR_Ring_PublishReadPos(uint16_t pos) {
    ZR_Sync_StoreRelease16(&SoundBuffer.readPos, pos);
}
// Full: the slot after writePos is readPos. Both indices lie below ZR_RING_SIZE, so their
// difference modulo the ring tells it (one shift on the chip, no masking of either index).
[[gnu::always_inline]] inline bool ZR_Ring_IsFull() {
    return (SoundBuffer.writePos + 1u - ZR_Ring_LoadReadPos()) % ZR_RING_SIZE == 0;
}
// The exact option on the host: beside each frame of the ring its two values in 16 bits,
// rounded from the same sums and held at the range, which the host's sound files take in place
// of the 12-bit frames. The chip keeps none.
inline constexpr bool ZR_RING_KEEPS_PCM16 = ZR_EXACT && ZR_PLATFORM_KEEPS_PCM16;
struct ZR_Pcm16_t {
    int16_t left[ZR_RING_SIZE];
    int16_t right[ZR_RING_SIZE];
};
inline ZR_Pcm16_t ZR_Pcm16;

// The 16-bit values of the frame at slot `pos`, held at the 16-bit range.
[[gnu::always_inline]] inline void ZR_Ring_SetPcm16(uint32_t pos, int32_t left, int32_t right) {
    if constexpr (ZR_RING_KEEPS_PCM16) {
        const auto held = [](int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); };
        ZR_Pcm16.left[pos] = held(left);
        ZR_Pcm16.right[pos] = held(right);
    }
}

// The 16-bit values of the 12-bit frame at slot `pos` (the frame times 16), where they are kept:
// for frames not mixed with the exact option's sums.
[[gnu::always_inline]] inline void ZR_Ring_SetPcm16OfFrame(uint32_t pos) {
    if constexpr (ZR_RING_KEEPS_PCM16) {
        ZR_Ring_SetPcm16(pos, (SoundBuffer.left[pos] - 2048) * 16, (SoundBuffer.right[pos] - 2048) * 16);
    }
}

// Producer side: append one frame, with its 16-bit values where they are kept, and publish it.
[[gnu::always_inline]] inline void ZR_Ring_PushPcm16(uint16_t left, uint16_t right, int32_t left16, int32_t right16) {
    const uint16_t pos = SoundBuffer.writePos;
    ZR_Ring_SetPcm16(pos, left16, right16);
    SoundBuffer.left[pos] = left;
    SoundBuffer.right[pos] = right;
    ZR_Ring_PublishWritePos(static_cast<uint16_t>((pos + 1) % ZR_RING_SIZE));
}

// Producer side: append one frame and publish it (its 16-bit values, where they are kept, those
// of the 12-bit frame). Always inlined: it is the tail of every mixer call, and a call would cost
// more than its body.
[[gnu::always_inline]] inline void ZR_Ring_Push(uint16_t left, uint16_t right) {
    const uint16_t pos = SoundBuffer.writePos;
    SoundBuffer.left[pos] = left;
    SoundBuffer.right[pos] = right;
    ZR_Ring_SetPcm16OfFrame(pos);
    ZR_Ring_PublishWritePos(static_cast<uint16_t>((pos + 1) % ZR_RING_SIZE));
}
// Empties the ring when a module starts (write index first, then read index). The interrupt is
// held off meanwhile, so its own update of readPos can never land between the two stores.
inline void ZR_Ring_Reset() {
    const ZR_IrqState irq = ZR_Irq_Disable();
    ZR_Ring_PublishWritePos(0);
    ZR_Ring_PublishReadPos(0);
    ZR_Irq_Restore(irq);
}
