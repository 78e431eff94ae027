// SuperFX instruction set: the handler table over (ALT bits, opcode), the
// plot units of the colour modes and the run loop.
#pragma once
#include <array>
#include <cstdint>

// A handler takes R15 as it stands at dispatch (the address after the
// opcode) and returns R15 after the instruction.
using KvrSuperFXHandler = uint32_t (*)(uint32_t pc);

// 1024 handlers indexed by (status AND $300) OR opcode. Slot $4C of each
// ALT quarter holds the plot (ALT0, ALT2) or read-pixel (ALT1, ALT3) unit of
// the colour mode in use.
extern std::array<KvrSuperFXHandler, 1024> SuperFXOpcodes;

// Put the plot and read-pixel units of colour mode 0-3 into slot $4C.
void KvrSuperFXInstallPlot(uint32_t mode);

// Runs the loaded state while GO is set, for at most budget instructions
// (stop clears GO). Returns the number of instructions run.
uint32_t KvrSuperFXRun(uint32_t budget);

// The byte at (ROMBank, R14) into RomBuffer.
void KvrSuperFXReloadRomBuffer();

// The cache step of the cache and ljmp instructions, for R15 = pc.
void KvrSuperFXCacheStep(uint16_t pc);
