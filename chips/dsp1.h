// DSP-1 coprocessor ports (the chip itself comes later).
#pragma once
#include <cstdint>

void KvrDSP1Reset();
uint8_t KvrDSP1ReadByte(uint16_t address);
void KvrDSP1WriteByte(uint8_t value, uint16_t address);
