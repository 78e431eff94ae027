// The SPC700 sound CPU: registers, running state and the catch-up entry
// points the main CPU's loop uses.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

struct SAPURegisters {
    uint8_t ApuP;
    union {
        uint16_t ApuYA;
        struct {
            uint8_t ApuA, ApuY;
        };
    };
    uint8_t ApuX;
    uint8_t ApuS;
    union {
        uint16_t ApuPC;
        uint16_t APUPCR;
    };
};

struct SIAPU {
    uint8_t* APUPCS;
    uint8_t* APURAM;
    uint8_t* APUDirectPage;
    uint8_t APUExecuting;
    uint8_t APUBit;
    uint32_t APUAddress;
    uint8_t* APUWaitAddress1;
    uint8_t* APUWaitAddress2;
    uint32_t APUWaitCounter;
    uint8_t* APUShadowRAM;
    uint8_t* APUCachedSamples;
    uint8_t APU_Carry;
    // N and Z: Z is set when the low byte is 0, N when bit 7 or bit 8 is set.
    // A byte result is stored as it is; bit 8 lets N stand beside a set Z.
    uint16_t APU_Zero;
    uint8_t APU_Overflow;
    uint32_t APUTimerErrorCounter;
    int32_t APUCycleUnit;
    int32_t APUTakenBranchCycles;
    // Where the sound CPU's writes land: APURAM, or a sink while the test
    // register keeps RAM from being written; and the direct page within it.
    uint8_t* APUWriteRAM;
    uint8_t* APUWriteDirectPage;
};

struct SAPU {
    int32_t APUCycles;
    uint8_t APUShowROM;
    uint8_t APUKeyedChannels;
    uint8_t APUOutPorts[4];
    uint8_t APUDSP[128];
    uint8_t APUExtraRAM[64];
    uint16_t APUTimer[3];
    uint16_t APUTimerTarget[3];
    uint8_t APUTimerEnabled[3];
    // The test register ($F0) and what it decides.
    uint8_t APUTestRegister;
    uint8_t APUClockStopped;  // clock-speed setting 2: the sound CPU stands until a reset
    uint8_t APURAMDisabled;   // reads outside the I/O page and the boot program give $5A
    // Timers are brought up to date lazily: the sound-CPU time they were last
    // advanced to, their dividers' phase, and the time of the next output
    // tick (far ahead when none can come).
    int32_t APUTimerSync;
    uint64_t APUTimerPhase;  // see the timers in sound_unit.cpp
    int32_t APUTimerNextEvent;
};

extern SAPURegisters APURegisters;
extern SIAPU IAPU;
extern SAPU APU;

// Status-byte bits of ApuP.
constexpr uint8_t APU_FLAG_CARRY = 0x01;
constexpr uint8_t APU_FLAG_ZERO = 0x02;
constexpr uint8_t APU_FLAG_IRQ = 0x04;
constexpr uint8_t APU_FLAG_HALF_CARRY = 0x08;
constexpr uint8_t APU_FLAG_BREAK = 0x10;
constexpr uint8_t APU_FLAG_DIRECT_PAGE = 0x20;
constexpr uint8_t APU_FLAG_OVERFLOW = 0x40;
constexpr uint8_t APU_FLAG_NEGATIVE = 0x80;

// Sound RAM is 64 KiB; the allocation carries a few bytes after it so that an
// instruction at $FFFE/$FFFF can fetch its operands (refreshed from $0000 first).
constexpr uint32_t APU_RAM_SIZE = 0x10000;
constexpr uint32_t APU_RAM_GUARD = 16;

extern const uint8_t APUBootROM[64];
extern const int32_t APURawCycles[256];
extern int32_t APUScaledCycles[256];
extern const std::array<void (*)(), 256> APUOpcodeHandlers;

// Catch-up: while APU.APUCycles <= limit, step (only when APUExecuting).
void KvrAPURunTo(int32_t limit);
// Idle skip and WAI: step at least once, then while APU.APUCycles < limit.
void KvrAPURunAhead(int32_t limit);
// The sound CPU runs behind the main CPU and is caught up only where the two
// can see each other: the ports, a line event, a skip over time, the frame's
// end. It runs to the start of the main CPU's current instruction
// (CPU.InstructionStart), where a catch-up before every instruction would
// have left it, in far fewer and longer runs.
void KvrAPUCatchUp();
// The timers' step at every scanline end (after APUCycles has moved to the new line).
void KvrAPULineEndTimers();
// Bring the timers up to the sound CPU's current time.
void KvrAPUSyncTimers();
// End of frame: store the program counter and fold the flags into ApuP.
void KvrAPUPackState();
// The sound CPU's cycle unit (14 by default; some cartridges need others).
void KvrSetAPUCycleUnit(int32_t unit);

// Every instruction of the sound CPU as a line to KvrHostTraceAPU while on.
void KvrSetAPUTrace(bool on);
// The next instruction and the registers as one trace line.
void KvrAPUTraceLine(char* out, size_t size);

// One instruction: add its cost, then run its handler.
void KvrAPUStep();
// The numeric program counter.
uint16_t KvrAPUGetPC();
// Point the running program counter at a sound-RAM address.
void KvrAPUSetPC(uint16_t address);
// The catch-ups skip the passes of a polling loop that repeats exactly; a
// caller that changes the sound CPU's registers or memory from outside
// (not through the ports) calls this or KvrAPUSetPC first.
void KvrAPUForgetPolls();
// Passes skipped so far (a figure for tests and benchmarks).
uint64_t KvrAPUSkippedPasses();

// The sound CPU's view of its address space.
uint8_t KvrAPUReadByte(uint16_t address);
void KvrAPUWriteByte(uint8_t value, uint16_t address);
uint8_t KvrAPUReadDirectByte(uint8_t offset);
void KvrAPUWriteDirectByte(uint8_t value, uint8_t offset);

// Fold C, Z, N, V into ApuP, and spread ApuP into the unpacked flags and
// the direct page (bit 5).
void KvrAPUBuildP();
void KvrAPUSplitP();
// Point the direct page (read and write) at page 0 or 1 from ApuP bit 5.
void KvrAPUSetDirectPage();

// The sound-CPU part of the APU reset (called by KvrResetSoundUnit).
void KvrResetSoundCPU();
// Rebuild APUScaledCycles and APUTakenBranchCycles from APUCycleUnit.
void KvrAPURebuildCycleTable();

// The instruction at `address` as text ("MOV A,[$12]+Y"); returns its length.
int KvrAPUDisassemble(uint16_t address, char* out, size_t size);
