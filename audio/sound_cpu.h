// The SPC700 sound CPU: registers, running state and the catch-up entry
// points the main CPU's loop uses.
#pragma once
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
    uint16_t ApuPC;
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
    uint8_t APU_Zero;
    uint8_t APU_Overflow;
    uint32_t APUTimerErrorCounter;
    int32_t APUCycleUnit;
    int32_t APUTakenBranchCycles;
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
};

extern SAPURegisters APURegisters;
extern SIAPU IAPU;
extern SAPU APU;

// Catch-up: while APU.APUCycles <= limit, step (only when APUExecuting).
void KvrAPURunTo(int32_t limit);
// Idle skip and WAI: step at least once, then while APU.APUCycles < limit.
void KvrAPURunAhead(int32_t limit);
// The timers' step at every scanline end.
void KvrAPULineEndTimers();
// End of frame: store the program counter and fold the flags into ApuP.
void KvrAPUPackState();
// The sound CPU's cycle unit (14 by default; some cartridges need others).
void KvrSetAPUCycleUnit(int32_t unit);
