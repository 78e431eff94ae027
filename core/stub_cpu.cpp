// Placeholder until the 65c816 core and its execution loop land: the records
// exist and a frame ends at once.
#include "core/cpu65c816.h"

SRegisters Registers;
SICPU ICPU;
SCPUState CPU;
uint32_t EffectiveAddress;

void KvrFoldFlags() {}
void KvrSpreadFlags() {}
void KvrSelectOpcodeTable() {}
void KvrEnterIRQ() {}
void KvrEnterNMI() {}
void KvrRunFrame() {}
void KvrScanlineEvent() {}
void KvrPlanNextEvent() {}
void KvrSetIRQ(uint8_t source) { CPU.IRQActive |= source; }
void KvrClearIRQ(uint8_t source) { CPU.IRQActive &= static_cast<uint8_t>(~source); }
void KvrInitCPUState() {}
void KvrReset() {}
