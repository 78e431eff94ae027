// SuperFX coprocessor: the set-up record, the main CPU's register window
// $3000-$32FF and the run entry points.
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

// The main CPU's side of the register window.
uint8_t KvrSuperFXReadRegister(uint16_t address);
void KvrSuperFXWriteRegister(uint8_t value, uint16_t address);
// Runs a started program; called on a start and at every scanline end.
void KvrSuperFXStartCheck();
