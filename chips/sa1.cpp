// SA-1: not built yet. The register window answers from the mirror and the
// second processor never runs.
#include "chips/sa1.h"

SSA1 SA1;

void KvrSA1Reset() { SA1.SA1Executing = 0; }
void KvrSA1RunSlice() {}
uint8_t KvrSA1ReadRegister(uint16_t) { return 0; }
void KvrSA1WriteRegister(uint8_t, uint16_t) {}
