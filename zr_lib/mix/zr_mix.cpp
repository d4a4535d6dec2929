// The mix layer's shared records: the engines' hand-over to the mixers, and the ring.
#include <cstring>

#include "zr_mix_control.h"
#include "zr_mixer.h"
#include "zr_ring.h"

mixer_t Mixer;
// Word-aligned, so that the block mixers reach two slots side by side with one aligned word access
// wherever a pair starts at an even slot.
alignas(4) soundBuffer_t SoundBuffer;

void ZR_Mix_Reset() {
    std::memset(&Mixer, 0, sizeof Mixer);
    if constexpr (ZR_EXACT) {
        std::memset(ZR_RampLevel, 0, sizeof ZR_RampLevel);
        std::memset(ZR_PendingSample, 0, sizeof ZR_PendingSample);
    }
    const ZR_IrqState irq = ZR_Irq_Disable();
    std::memset(SoundBuffer.left, 0, sizeof SoundBuffer.left);
    std::memset(SoundBuffer.right, 0, sizeof SoundBuffer.right);
    ZR_Ring_PublishWritePos(0);
    ZR_Ring_PublishReadPos(0);
    ZR_Irq_Restore(irq);
    ZR_MixControl_Reset();
}
