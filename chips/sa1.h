// SA-1 coprocessor (state the rest of the machine touches; the chip itself
// comes later).
#pragma once
#include <cstdint>

#include "core/memory_map.h"

struct SSA1 {
    uint8_t SA1Executing;
    uint8_t SA1Halted;
    uint8_t SA1CharRow;
    uint8_t SA1BitmapFormat;
    uint8_t* SA1BWRAM;
    uintptr_t SA1Map[KVR_NUM_BLOCKS];
    uintptr_t SA1WriteMap[KVR_NUM_BLOCKS];
    uint8_t SA1BlockIsRAM[KVR_NUM_BLOCKS];
};

extern SSA1 SA1;

void KvrSA1Reset();
void KvrSA1RunSlice();
uint8_t KvrSA1ReadRegister(uint16_t address);
void KvrSA1WriteRegister(uint8_t value, uint16_t address);
