// SuperFX coprocessor (entry points; the chip itself comes later).
#pragma once
#include <cstdint>

struct SSuperFXSetup {
    uint32_t Flags;
    uint8_t* RegisterWindow;  // $3000 of the register mirror
    uint32_t RAMBanks;
    uint8_t* RAM;
    uint32_t ROMBanks;  // 32 KiB units
    uint8_t* ROM;
};

extern SSuperFXSetup SuperFX;

void KvrSuperFXReset();
void KvrSuperFXExecute(uint32_t budget);
void KvrSuperFXStop();
void KvrSuperFXMarkCacheLine(uint16_t address);
