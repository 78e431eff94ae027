// Placeholder until DMA and the CPU-side registers land.
#include "core/cpu_io.h"
#include "core/dma_engine.h"

SDMA DMAChannels[8];

void KvrWriteIORegister(uint8_t, uint16_t) {}
// A read gives 0 whatever was written before, since writes are dropped.
uint8_t KvrReadIORegister(uint16_t) { return 0; }
void KvrLatchJoypads() {}
uint8_t KvrPPUStatusByte() { return 0; }
void KvrNextPortOption() {}
void KvrUpdateMouse(int) {}
void KvrRunDMAChannel(int) {}
void KvrStartHDMA() {}
// The mask comes back unchanged, so no channel's bit is cleared here.
uint8_t KvrRunHDMALine(uint8_t mask) { return mask; }
void KvrResetDMA() {}
