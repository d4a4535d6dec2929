// On the host the interrupt runs on its own thread. Masking it means holding the lock under
// which the simulated chip runs every interrupt handler, so a masked section and a handler
// never overlap, as on the chip.
#pragma once

struct ZR_IrqState {};

ZR_IrqState ZR_Irq_Disable();
void ZR_Irq_Restore(ZR_IrqState state);
