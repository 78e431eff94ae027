// Coprocessors not built yet: each entry point does what a cartridge without
// the chip needs, which is nothing.
#include "chips/dsp1.h"
#include "chips/sa1.h"
#include "chips/superfx.h"

SSuperFXSetup SuperFX;
SSA1 SA1;

void KvrSuperFXReset() {}
void KvrSuperFXExecute(uint32_t) {}
void KvrSuperFXStop() {}
void KvrSuperFXMarkCacheLine(uint16_t) {}

void KvrSA1Reset() { SA1.SA1Executing = 0; }
void KvrSA1RunSlice() {}
uint8_t KvrSA1ReadRegister(uint16_t) { return 0; }
void KvrSA1WriteRegister(uint8_t, uint16_t) {}

void KvrDSP1Reset() {}
uint8_t KvrDSP1ReadByte(uint16_t) { return 0; }
void KvrDSP1WriteByte(uint8_t, uint16_t) {}
