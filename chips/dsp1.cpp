// DSP-1: not built yet; its ports read 0 and take any write.
#include "chips/dsp1.h"

void KvrDSP1Reset() {}
uint8_t KvrDSP1ReadByte(uint16_t) { return 0; }
void KvrDSP1WriteByte(uint8_t, uint16_t) {}
