// A small machine for 65c816 fixtures: bank 0 (and its mirrors) has work RAM
// at $0000-$1FFF, the register blocks at $2000-$5FFF and a code area at
// $8000-$FFFF backed by Memory.ROM; banks $7E-$7F are work RAM.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "audio/sound_cpu.h"
#include "core/cpu65c816.h"
#include "core/machine.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

inline void KvrTestMapFixtureMachine() {
    for (uint32_t bank = 0; bank < 256; bank++) {
        for (uint32_t blk = 0; blk < 16; blk++) {
            const uint32_t i = bank * 16 + blk;
            const bool systemBank = bank < 0x40 || (bank >= 0x80 && bank < 0xC0);
            uintptr_t entry = MARK_NONE;
            uint8_t speed = 8, ram = 0, rom = 0;
            if (bank == 0x7E || bank == 0x7F) {
                entry = reinterpret_cast<uintptr_t>(Memory.RAM + (bank - 0x7E) * 0x10000);
                ram = 1;
            } else if (systemBank && blk < 2) {
                entry = reinterpret_cast<uintptr_t>(Memory.RAM);
                ram = 1;
            } else if (systemBank && blk < 4) {
                entry = MARK_PPU;
                speed = 6;
            } else if (systemBank && blk < 6) {
                entry = MARK_CPU;
                speed = 6;
            } else if (systemBank && blk >= 8) {
                entry = reinterpret_cast<uintptr_t>(Memory.ROM) - 0x8000;
                rom = 1;
            }
            Memory.Map[i] = entry;
            Memory.WriteMap[i] = rom ? MARK_NONE : entry;
            Memory.MemorySpeed[i] = speed;
            Memory.BlockIsRAM[i] = ram;
            Memory.BlockIsROM[i] = rom;
        }
    }
}

// Start the machine, map it, clear RAM and code, point the reset vector at
// $8000 and reset the CPU (emulation mode).
inline void KvrTestFixtureReset() {
    KvrTestStartMachine();
    KvrTestMapFixtureMachine();
    std::memset(Memory.RAM, 0, KVR_RAM_SIZE);
    std::memset(Memory.ROM, 0, 0x8000);
    std::memset(Memory.FillRAM, 0, KVR_FILLRAM_SIZE);
    Memory.ROM[0x7FFC] = 0x00;
    Memory.ROM[0x7FFD] = 0x80;
    PPU.ScreenHeight = 224;
    PPU.HTimerEnabled = 0;
    PPU.VTimerEnabled = 0;
    PPU.HTimerPosition = static_cast<int16_t>(Settings.H_Max + 1);
    IAPU.APUExecuting = 0;
    APU.APUCycles = 0;
    KvrInitCPUState();
}

// Put bytes into the code area at a bank-0 address of $8000-$FFFF.
inline void KvrTestPoke(uint16_t address, std::initializer_list<uint8_t> bytes) {
    uint32_t a = address;
    for (uint8_t b : bytes) Memory.ROM[(a++ - 0x8000) & 0x7FFF] = b;
}

inline void KvrTestSetVector(uint16_t vectorAddress, uint16_t target) {
    KvrTestPoke(vectorAddress, {static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8)});
}

// Native mode with the given M and X widths (true: 8 bits).
inline void KvrTestNative(bool m8, bool x8) {
    Registers.PH = 0;
    Registers.PL = static_cast<uint8_t>((Registers.PL & ~0x30) | (m8 ? 0x20 : 0) | (x8 ? 0x10 : 0));
    if (x8) Registers.XH = Registers.YH = 0;
    KvrSelectOpcodeTable();
}

// One instruction as the loop runs it.
inline void KvrTestStep(int count = 1) {
    for (int i = 0; i < count; i++) KvrMachineStep();
}

inline uint16_t KvrTestPC() { return static_cast<uint16_t>(CPU.PCS - CPU.PCBase); }

inline void KvrTestJump(uint32_t address) {
    Registers.PB = static_cast<uint8_t>(address >> 16);
    ICPU.ShiftedPB = address & 0xFF0000;
    KvrSetPCBase(address);
}
