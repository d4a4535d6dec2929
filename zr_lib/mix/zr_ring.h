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
[[gnu::always_inline]] inline bool ZR_Ring_IsFull() {
    return static_cast<uint16_t>((SoundBuffer.writePos + 1) % ZR_RING_SIZE) == ZR_Ring_LoadReadPos();
}
// Producer side: append one frame and publish it. Always inlined: it is the tail of every
// mixer call, and a call would cost more than its body.
[[gnu::always_inline]] inline void ZR_Ring_Push(uint16_t left, uint16_t right) {
    const uint16_t pos = SoundBuffer.writePos;
    SoundBuffer.left[pos] = left;
    SoundBuffer.right[pos] = right;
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
