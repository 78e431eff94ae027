// The sound unit: control register, timers, DSP register file, key-on and
// key-off bookkeeping, envelopes, volumes and echo settings.
#include "audio/sound_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/sound_cpu.h"
#include "core/cpu65c816.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

void FreshSoundUnit() {
    KvrTestStartMachine();
    KvrSetAPUCycleUnit(14);
    KvrResetSoundUnit();
    CPU.V_Counter = 0;
}

// The sound CPU's way in: address to $F2, data to $F3.
void WriteDSP(uint8_t reg, uint8_t value) {
    KvrAPUWriteByte(reg, 0x00F2);
    KvrAPUWriteByte(value, 0x00F3);
}
uint8_t ReadDSP(uint8_t reg) {
    KvrAPUWriteByte(reg, 0x00F2);
    return KvrAPUReadByte(0x00F3);
}

// One scanline end as the main CPU's loop performs it.
void LineEnd() {
    if (++CPU.V_Counter > 262) CPU.V_Counter = 0;
    KvrAPULineEndTimers();
}

// ---------------------------------------------------------------------------
// Control register and timers

// A timer's stage-2 count, brought up to date (the timers count lazily).
uint16_t StageCount(int timer) {
    KvrAPUSyncTimers();
    return APU.APUTimer[timer];
}

// Timers 0 and 1 count a stage every 2,684.66 master cycles (8 kHz), just
// under two lines, from the reset on: with period 2 the counter ticks in
// every fourth line.
TEST(TimerTest, Timer0WithPeriodTwoTicksEveryFourLines) {
    FreshSoundUnit();
    KvrAPUWriteByte(2, 0x00FA);
    KvrAPUWriteByte(0x01, 0x00F1);
    std::vector<int> tickLines;
    for (int line = 1; line <= 16; line++) {
        LineEnd();
        if (IAPU.APURAM[0xFD] != tickLines.size() % 16) tickLines.push_back(line);
    }
    EXPECT_EQ(tickLines, (std::vector<int>{4, 8, 12, 16}));
    EXPECT_EQ(KvrAPUReadByte(0x00FD), 4);
    EXPECT_EQ(KvrAPUReadByte(0x00FD), 0);
}

TEST(TimerTest, Timer2WithPeriodOneTicksFourTimesPerLine) {
    FreshSoundUnit();
    KvrAPUWriteByte(1, 0x00FC);
    KvrAPUWriteByte(0x04, 0x00F1);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 4);
    LineEnd();
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 12);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 0);  // four bits
}

TEST(TimerTest, Timer2KeepsTheRemainderAboveItsPeriod) {
    FreshSoundUnit();
    KvrAPUWriteByte(3, 0x00FC);
    KvrAPUWriteByte(0x04, 0x00F1);
    for (int i = 0; i < 3; i++) LineEnd();  // 12 stages: exactly 4 ticks
    EXPECT_EQ(IAPU.APURAM[0xFF], 4);
    EXPECT_EQ(StageCount(2), 0);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 5);
    EXPECT_EQ(StageCount(2), 1);
}

// Timers 0 and 1 count at 8 kHz of console time: a stage every
// 21,477,272 / 8,000 = 2,684.66 master cycles, about two lines of 1,362.
TEST(TimerTest, Timer1UsesTheFullPeriodWhenTargetIsZero) {
    FreshSoundUnit();
    KvrAPUWriteByte(0, 0x00FB);
    KvrAPUWriteByte(0x02, 0x00F1);
    EXPECT_EQ(APU.APUTimerTarget[1], 256);
    // 256 stages take 687,272.6 master cycles: 503 lines of 1,364 are not
    // enough, 504 are.
    for (int line = 0; line < 503; line++) LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFE], 0);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFE], 1);
}

TEST(TimerTest, EnablingTwiceDoesNotRestartButReenablingDoes) {
    FreshSoundUnit();
    KvrAPUWriteByte(4, 0x00FA);
    KvrAPUWriteByte(0x01, 0x00F1);
    for (int i = 0; i < 6; i++) LineEnd();  // three stages
    EXPECT_EQ(StageCount(0), 3);
    KvrAPUWriteByte(0x01, 0x00F1);
    EXPECT_EQ(StageCount(0), 3);
    LineEnd();
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFD], 1);
    // Off, new period (0 = 256), on again: stage and counter start afresh.
    KvrAPUWriteByte(0x00, 0x00F1);
    KvrAPUWriteByte(0, 0x00FA);
    KvrAPUWriteByte(0x01, 0x00F1);
    EXPECT_EQ(StageCount(0), 0);
    EXPECT_EQ(IAPU.APURAM[0xFD], 0);
    EXPECT_EQ(APU.APUTimerTarget[0], 256);
}

TEST(TimerTest, DisabledTimersStandStill) {
    FreshSoundUnit();
    KvrAPUWriteByte(1, 0x00FA);
    KvrAPUWriteByte(1, 0x00FC);
    IAPU.APURAM[0xFD] = 5;
    for (int i = 0; i < 10; i++) LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFD], 5);
    EXPECT_EQ(IAPU.APURAM[0xFF], 0);
    EXPECT_EQ(StageCount(0), 0);
    EXPECT_EQ(StageCount(2), 0);
}

TEST(TimerTest, ATickWakesTheSoundCPU) {
    FreshSoundUnit();
    KvrAPUWriteByte(1, 0x00FC);
    KvrAPUWriteByte(0x04, 0x00F1);
    IAPU.APUExecuting = 0;
    IAPU.APUWaitCounter = 0;
    LineEnd();
    EXPECT_EQ(IAPU.APUExecuting, 1);
    EXPECT_EQ(IAPU.APUWaitCounter, 4u);
}

TEST(ControlTest, PortClearBitsAndStoredValue) {
    FreshSoundUnit();
    for (int i = 0; i < 4; i++) IAPU.APURAM[0xF4 + i] = static_cast<uint8_t>(0x10 + i);
    KvrAPUWriteByte(0x90, 0x00F1);
    EXPECT_EQ(IAPU.APURAM[0xF4], 0);
    EXPECT_EQ(IAPU.APURAM[0xF5], 0);
    EXPECT_EQ(IAPU.APURAM[0xF6], 0x12);
    KvrAPUWriteByte(0xA0, 0x00F1);
    EXPECT_EQ(IAPU.APURAM[0xF6], 0);
    EXPECT_EQ(IAPU.APURAM[0xF7], 0);
    EXPECT_EQ(IAPU.APURAM[0xF1], 0xA0);
}

// A line end as the main CPU's loop does it: the sound CPU's clock moves
// back by a line first.
void LoopLineEnd() {
    if (IAPU.APUExecuting)
        APU.APUCycles -= Settings.H_Max;
    else
        APU.APUCycles = 0;
    LineEnd();
}

// The sound CPU at time `at` of the line: a counter read, a control write.
uint8_t ReadCounterAt(int32_t at, int timer) {
    APU.APUCycles = at;
    return KvrAPUReadByte(static_cast<uint16_t>(0xFD + timer));
}
void WriteAt(int32_t at, uint8_t value, uint16_t address) {
    APU.APUCycles = at;
    KvrAPUWriteByte(value, address);
}

// Timer 2 counts at 64 kHz of console time: every 21,477,272 / 64,000 =
// 335.58 master cycles, so at 335.6, 671.2, 1006.7 and 1342.3 of the first
// 1,364-cycle line and at 313.9 of the next; a read sees exactly the counts
// that have come by its time.
TEST(TimerTest, ACounterReadSeesTheCountsUpToItsTime) {
    FreshSoundUnit();
    ASSERT_EQ(Settings.H_Max, 1364);
    KvrAPUWriteByte(1, 0x00FC);
    KvrAPUWriteByte(0x04, 0x00F1);
    const struct {
        int32_t at;
        uint8_t read;
    } reads[] = {{335, 0},  {336, 1},  {671, 0},  {672, 1}, {1006, 0},
                 {1007, 1}, {1342, 0}, {1343, 1}, {1363, 0}};
    for (const auto& r : reads) EXPECT_EQ(ReadCounterAt(r.at, 2), r.read) << r.at;
    APU.APUCycles = 1363;
    LoopLineEnd();  // the sound CPU still stands before the line end
    EXPECT_EQ(IAPU.APURAM[0xFF], 0);
    EXPECT_EQ(ReadCounterAt(313, 2), 0);
    EXPECT_EQ(ReadCounterAt(314, 2), 1);
}

// Switching a timer on restarts its stage 2 and counter, not its divider;
// switching it off holds the counter; a control write between two reads
// takes effect at its own time.
TEST(TimerTest, StoppedAndRestartedWithinALine) {
    FreshSoundUnit();
    ASSERT_EQ(Settings.H_Max, 1364);
    KvrAPUWriteByte(1, 0x00FC);
    WriteAt(300, 0x04, 0x00F1);
    EXPECT_EQ(ReadCounterAt(335, 2), 0);
    EXPECT_EQ(ReadCounterAt(336, 2), 1);   // the divider's next count, not a whole period on
    WriteAt(700, 0x00, 0x00F1);            // off after the count at 671.2
    EXPECT_EQ(ReadCounterAt(1100, 2), 1);  // held; the count at 1006.7 is lost
    EXPECT_EQ(ReadCounterAt(1100, 2), 0);
    WriteAt(1100, 0x04, 0x00F1);
    APU.APUCycles = 1364;
    LoopLineEnd();
    // Counts at 1342.3, then at 313.9 and 649.5 of the new line, then off and
    // on again before they are read: the counter starts afresh.
    WriteAt(700, 0x00, 0x00F1);
    WriteAt(720, 0x04, 0x00F1);
    EXPECT_EQ(ReadCounterAt(985, 2), 0);
    EXPECT_EQ(ReadCounterAt(986, 2), 1);
}

// Lowering the period below the stage count: the 8-bit count runs through
// 256 before it meets the period again.
TEST(TimerTest, APeriodBelowTheCountWaitsForTheWrap) {
    FreshSoundUnit();
    KvrAPUWriteByte(10, 0x00FC);
    KvrAPUWriteByte(0x04, 0x00F1);
    LineEnd();
    LineEnd();
    ASSERT_EQ(StageCount(2), 8);
    KvrAPUWriteByte(4, 0x00FC);
    // 62 lines of 1,364 cycles hold 252 counts of 335.58; the count reaches
    // 256 (and wraps to 0) in the 63rd line and meets the period 4 counts later.
    for (int i = 0; i < 60; i++) LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 0);
    EXPECT_EQ(StageCount(2), 252);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 0);
    EXPECT_EQ(StageCount(2), 0);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 1);
    EXPECT_EQ(StageCount(2), 0);
}

// Reset, from a running state: counters read 0, periods are 256, timers
// off, the test register back at $0A, the input ports clear.
TEST(TimerTest, ResetState) {
    FreshSoundUnit();
    for (uint16_t a = 0xFA; a <= 0xFC; a++) KvrAPUWriteByte(1, a);
    KvrAPUWriteByte(0x07, 0x00F1);
    KvrAPUWriteByte(0x4A, 0x00F0);
    for (int i = 0; i < 5; i++) LineEnd();
    ASSERT_NE(IAPU.APURAM[0xFF], 0);
    for (int i = 0; i < 4; i++) KvrWriteSoundPort(0x12, static_cast<uint16_t>(0x2140 + i));
    KvrResetSoundUnit();
    for (int t = 0; t < 3; t++) {
        EXPECT_EQ(KvrAPUReadByte(static_cast<uint16_t>(0xFD + t)), 0) << t;
        EXPECT_EQ(APU.APUTimerTarget[t], 256) << t;
        EXPECT_EQ(APU.APUTimerEnabled[t], 0) << t;
        EXPECT_EQ(StageCount(t), 0) << t;
    }
    for (uint16_t a = 0xF4; a <= 0xF7; a++) EXPECT_EQ(KvrAPUReadByte(a), 0) << a;
    EXPECT_EQ(APU.APUTestRegister, 0x0A);
    EXPECT_EQ(APUScaledCycles[0x00], 28);
    // Switched on without a period written: 256 counts of timer 2, just
    // under 63 lines.
    KvrAPUWriteByte(0x04, 0x00F1);
    for (int i = 0; i < 62; i++) LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 0);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 1);
}

// ---------------------------------------------------------------------------
// Test register ($F0)

// Test bit 3 clear or bit 0 set holds the timers' dividers low: no more
// counts, and stopping one while its output is high is one count more.
// Timer 2's output is high in the second half of each 341 units, timer
// 0's in the second of its two lines.
TEST(TestRegisterTest, TimerGate) {
    const struct {
        const char* name;
        uint8_t test;
        int32_t at;
        uint16_t stage2, stage0;  // stage counts two lines after the start
    } cases[] = {
        {"BitThreeClearLow", 0x02, 100, 0, 0}, {"BitThreeClearHigh", 0x02, 200, 1, 0},
        {"BitZeroSetLow", 0x0B, 400, 1, 0},    {"BitZeroSetHigh", 0x0B, 600, 2, 0},
        {"Timer0High", 0x02, 1462, 4, 1},      {"Open", 0x0A, 600, 8, 1},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        ASSERT_EQ(Settings.H_Max, 1364);
        KvrAPUWriteByte(0, 0x00FA);  // periods of 256: only the stage counts move
        KvrAPUWriteByte(0, 0x00FC);
        KvrAPUWriteByte(0x05, 0x00F1);
        WriteAt(c.at, c.test, 0x00F0);
        for (int line = 0; line < 2; line++) {
            APU.APUCycles = std::max(APU.APUCycles, Settings.H_Max);
            LoopLineEnd();
        }
        EXPECT_EQ(StageCount(2), c.stage2) << c.name;
        EXPECT_EQ(StageCount(0), c.stage0) << c.name;
        // Open again: timer 2 counts four a line once more.
        WriteAt(0, 0x0A, 0x00F0);
        APU.APUCycles = Settings.H_Max;
        LoopLineEnd();
        EXPECT_EQ(StageCount(2), c.stage2 + 4) << c.name;
    }
}

// The speed bits: (1 << clock) + (2 << timer) divider steps per cycle, 3
// normally; the clock setting stretches every cycle x2 or x10 (cycle costs
// and timer time alike), and setting 2 stops the clock.
TEST(TestRegisterTest, SpeedBits) {
    const struct {
        uint8_t test;
        uint16_t stage2, stage0;  // stage counts over three lines
        int32_t nopCost;
    } cases[] = {
        {0x0A, 12, 1, 28}, {0x1A, 20, 2, 28}, {0x2A, 36, 4, 28}, {0x3A, 69, 8, 28},
        {0x4A, 8, 1, 56},  {0xCA, 4, 0, 280}, {0x8A, 0, 0, 28},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        KvrAPUWriteByte(0, 0x00FA);
        KvrAPUWriteByte(0, 0x00FC);
        KvrAPUWriteByte(c.test, 0x00F0);
        KvrAPUWriteByte(0x05, 0x00F1);
        for (int i = 0; i < 3; i++) LineEnd();
        EXPECT_EQ(StageCount(2), c.stage2) << std::hex << int(c.test);
        EXPECT_EQ(StageCount(0), c.stage0) << std::hex << int(c.test);
        EXPECT_EQ(APUScaledCycles[0x00], c.nopCost) << std::hex << int(c.test);
        EXPECT_EQ(IAPU.APUTakenBranchCycles, c.nopCost) << std::hex << int(c.test);
    }
}

// Clock setting 2 stops the sound CPU for good: port accesses no longer
// wake it, only a reset does.
TEST(TestRegisterTest, StoppedClockWaitsForAReset) {
    FreshSoundUnit();
    IAPU.APUExecuting = 1;
    KvrAPUWriteByte(0x8A, 0x00F0);
    EXPECT_EQ(IAPU.APUExecuting, 0);
    KvrWriteSoundPort(0x12, 0x2140);
    KvrReadSoundPort(0x2141);
    EXPECT_EQ(IAPU.APUExecuting, 0);
    KvrResetSoundUnit();
    EXPECT_EQ(APU.APUClockStopped, 0);
    KvrWriteSoundPort(0x12, 0x2140);
    EXPECT_EQ(IAPU.APUExecuting, Settings.APUEnabled);
}

void LoadCode(uint16_t at, const std::vector<uint8_t>& code) {
    for (size_t i = 0; i < code.size(); i++) IAPU.APURAM[static_cast<uint16_t>(at + i)] = code[i];
    KvrAPUSetPC(at);
}

// Test bit 1 clear: the sound CPU's writes leave RAM alone (the hidden RAM
// under the boot program included); reads and the I/O registers work on.
TEST(TestRegisterTest, RamWriteDisable) {
    FreshSoundUnit();
    KvrAPUWriteByte(0x00, 0x00F1);  // the RAM under the boot program is visible
    KvrAPUWriteByte(0x33, 0xFFC0);
    IAPU.APURAM[0x1234] = 0x11;
    IAPU.APURAM[0x0010] = 0x22;
    IAPU.APURAM[0x01FF] = 0x44;
    KvrAPUWriteByte(0x08, 0x00F0);
    KvrAPUWriteByte(0x99, 0x1234);
    KvrAPUWriteDirectByte(0x99, 0x10);
    KvrAPUWriteByte(0x99, 0xFFC0);
    LoadCode(0x0300, {0x2D, 0xAF});  // PUSH A / MOV (X)+,A
    APURegisters.ApuA = 0x99;
    APURegisters.ApuX = 0x10;
    APURegisters.ApuS = 0xFF;
    KvrAPUStep();
    KvrAPUStep();
    EXPECT_EQ(KvrAPUReadByte(0x1234), 0x11);
    EXPECT_EQ(KvrAPUReadDirectByte(0x10), 0x22);
    EXPECT_EQ(KvrAPUReadByte(0xFFC0), 0x33);
    EXPECT_EQ(APU.APUExtraRAM[0], 0x33);
    EXPECT_EQ(IAPU.APURAM[0x01FF], 0x44);
    EXPECT_EQ(APURegisters.ApuS, 0xFE);
    EXPECT_EQ(APURegisters.ApuX, 0x11);
    KvrAPUWriteByte(0x55, 0x00F5);
    EXPECT_EQ(APU.APUOutPorts[1], 0x55);
    KvrAPUWriteByte(0x4C, 0x00F2);
    EXPECT_EQ(KvrAPUReadByte(0x00F2), 0x4C);
    KvrAPUWriteByte(0x0A, 0x00F0);
    KvrAPUWriteByte(0x99, 0x1234);
    KvrAPUWriteDirectByte(0x98, 0x10);
    EXPECT_EQ(KvrAPUReadByte(0x1234), 0x99);
    EXPECT_EQ(KvrAPUReadByte(0x0010), 0x98);
}

// Test bit 2 disables RAM: the sound CPU reads $5A everywhere but in the I/O
// page and the visible boot program, fetches included, and writes nothing;
// switched back, the RAM is as it was.
TEST(TestRegisterTest, RamDisable) {
    FreshSoundUnit();
    IAPU.APURAM[0x1234] = 0x11;
    IAPU.APURAM[0x0010] = 0x22;
    IAPU.APURAM[0x0300] = 0x00;
    KvrWriteSoundPort(0x77, 0x2140);
    KvrAPUWriteByte(0x0E, 0x00F0);
    EXPECT_EQ(KvrAPUReadByte(0x1234), 0x5A);
    EXPECT_EQ(KvrAPUReadDirectByte(0x10), 0x5A);
    EXPECT_EQ(KvrAPUReadByte(0xFFC0), APUBootROM[0]);
    EXPECT_EQ(KvrAPUReadByte(0x00F4), 0x77);
    KvrAPUWriteByte(0x99, 0x1234);
    KvrAPUWriteByte(0x98, 0xFFC0);
    // The NOP at $0300 reads as $5A, CMPW YA,$5A: YA against $5A5A.
    KvrAPUSetPC(0x0300);
    APURegisters.ApuYA = 0x5A5A;
    KvrAPUStep();
    EXPECT_EQ(KvrAPUGetPC(), 0x0302);
    EXPECT_EQ(IAPU.APU_Carry, 1);
    EXPECT_EQ(IAPU.APU_Zero & 0xFF, 0);
    KvrAPUWriteByte(0x00, 0x00F1);  // the boot program hidden: $5A there too
    EXPECT_EQ(KvrAPUReadByte(0xFFC0), 0x5A);
    KvrAPUWriteByte(0x0A, 0x00F0);
    EXPECT_EQ(KvrAPUReadByte(0x1234), 0x11);
    EXPECT_EQ(KvrAPUReadByte(0x0010), 0x22);
    EXPECT_EQ(IAPU.APURAM[0x0300], 0x00);
    EXPECT_EQ(KvrAPUReadByte(0xFFC0), APUBootROM[0]);  // the hidden RAM, a copy of it since the reset
    EXPECT_EQ(KvrAPUReadByte(0x00F4), 0x77);
}

// While P is set the test register ignores writes (which reach it only by
// absolute addressing then).
TEST(TestRegisterTest, IgnoredWhileTheDirectPageFlagIsSet) {
    FreshSoundUnit();
    APURegisters.ApuP = APU_FLAG_DIRECT_PAGE;
    KvrAPUSplitP();
    KvrAPUWriteByte(0x00, 0x00F0);
    EXPECT_EQ(APU.APUTestRegister, 0x0A);
    KvrAPUWriteByte(0x99, 0x1234);
    EXPECT_EQ(IAPU.APURAM[0x1234], 0x99);
    APURegisters.ApuP = 0;
    KvrAPUSplitP();
    KvrAPUWriteByte(0x00, 0x00F0);
    EXPECT_EQ(APU.APUTestRegister, 0x00);
}

// ---------------------------------------------------------------------------
// DSP registers

TEST(DspTest, ResetState) {
    FreshSoundUnit();
    EXPECT_EQ(ReadDSP(APU_FLG), 0x60);
    EXPECT_EQ(ReadDSP(APU_KON), 0);
    EXPECT_EQ(SoundOutput.Mute, 1);
    EXPECT_EQ(SoundData.EchoLength, 1);
    EXPECT_EQ(SoundData.NoFilter, 1);
    EXPECT_EQ(FIRTaps[0], 127);
    EXPECT_EQ(SoundData.EchoEnable, 0);
    EXPECT_EQ(SoundData.Voice[5].OutputBuffer, MixBuffer);
    KvrSetSoundMute(false);
    EXPECT_EQ(SoundOutput.Mute, 0);
}

TEST(DspTest, ResetClearsDecodedVolumesSoALaterZeroWriteHolds) {
    FreshSoundUnit();
    WriteDSP(0x0C, 0x40);  // master left
    WriteDSP(0x2C, 0x40);  // echo left
    WriteDSP(0x2D, 0x0E);  // pitch modulation
    ASSERT_NE(SoundData.MasterVolumeLeft, 0);
    KvrResetSoundUnit();
    WriteDSP(0x0C, 0x00);
    WriteDSP(0x2C, 0x00);
    WriteDSP(0x2D, 0x00);
    EXPECT_EQ(SoundData.MasterVolumeLeft, 0);
    EXPECT_EQ(SoundData.EchoVolumeLeft, 0);
    EXPECT_EQ(SoundData.PitchModulation, 0);
    EXPECT_EQ(SoundData.Levels[0], 0);
}

TEST(DspTest, KeyOnKeyOffAndEndBookkeeping) {
    FreshSoundUnit();
    WriteDSP(APU_KON, 0x08);
    EXPECT_EQ(ReadDSP(APU_KON), 0x08);
    APU.APUDSP[APU_ENDX] = 0xFF;
    APU.APUDSP[APU_KOF] = 0xFF;
    WriteDSP(APU_KON, 0xFF);
    EXPECT_EQ(ReadDSP(APU_KON), 0xFF);
    EXPECT_EQ(APU.APUDSP[APU_ENDX], 0x00);
    EXPECT_EQ(APU.APUDSP[APU_KOF], 0x00);
    EXPECT_EQ(APU.APUKeyedChannels, 0xFF);
    WriteDSP(APU_KON, 0x00);  // nothing to key: KON keeps its bits
    EXPECT_EQ(ReadDSP(APU_KON), 0xFF);
    WriteDSP(APU_KOF, 0x08);
    EXPECT_EQ(ReadDSP(APU_KON), 0xF7);
    EXPECT_EQ(ReadDSP(APU_KOF), 0x08);
    EXPECT_EQ(APU.APUKeyedChannels, 0xF7);
    // A voice that is not keyed: KOF is stored but KON is left alone.
    APU.APUDSP[APU_KON] = 0x08;
    WriteDSP(APU_KOF, 0x08);
    EXPECT_EQ(ReadDSP(APU_KON), 0x08);
}

TEST(DspTest, EndFlagsClearOnWriteAndOnRead) {
    FreshSoundUnit();
    WriteDSP(APU_ENDX, 0xFF);
    EXPECT_EQ(APU.APUDSP[APU_ENDX], 0);
    APU.APUDSP[APU_ENDX] = 0x81;
    EXPECT_EQ(ReadDSP(APU_ENDX), 0x81);
    EXPECT_EQ(ReadDSP(APU_ENDX), 0x00);
}

TEST(DspTest, PitchIsFourteenBitsShiftedAndAlwaysStored) {
    FreshSoundUnit();
    const struct {
        uint8_t reg, value;
        int voice;
        int32_t pitch;
    } cases[] = {
        {0x12, 0x34, 1, 0x0034 << 3},
        {0x13, 0xFF, 1, 0x3F34 << 3},  // the high byte keeps six bits
        {0x12, 0x34, 1, 0x3F34 << 3},  // unchanged value: recomputed all the same
        {0x73, 0x10, 7, 0x1000 << 3},
    };
    for (const auto& c : cases) {
        SoundData.Voice[c.voice].VoicePitch = -1;
        WriteDSP(c.reg, c.value);
        EXPECT_EQ(SoundData.Voice[c.voice].VoicePitch, c.pitch) << std::hex << int(c.reg);
        EXPECT_EQ(APU.APUDSP[c.reg], c.value);
    }
}

TEST(DspTest, SoftResetThroughFlag) {
    FreshSoundUnit();
    WriteDSP(APU_GAIN, 0x40);
    WriteDSP(APU_KON, 0x01);
    ASSERT_EQ(SoundData.Voice[0].EnvelopeState, APU_ENV_DIRECT);
    APU.APUDSP[APU_ENDX] = 0x55;
    WriteDSP(APU_KOF, 0x02);
    WriteDSP(APU_FLG, 0xE0);
    EXPECT_EQ(ReadDSP(APU_FLG), 0xE0);
    EXPECT_EQ(ReadDSP(APU_KON), 0);
    EXPECT_EQ(ReadDSP(APU_KOF), 0);
    EXPECT_EQ(APU.APUDSP[APU_ENDX], 0);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeState, 0);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeLevel, 0);
    EXPECT_EQ(SoundOutput.Mute, 1);
}

TEST(DspTest, FlagWithoutResetSetsMuteEchoWriteAndNoise) {
    FreshSoundUnit();
    WriteDSP(APU_FLG, 0x1F);
    EXPECT_EQ(SoundOutput.Mute, 0);
    EXPECT_EQ(SoundData.EchoWriteEnabled, 1);
    EXPECT_EQ(SoundData.Levels[4], 32000);
    WriteDSP(APU_FLG, 0x63);
    EXPECT_EQ(SoundOutput.Mute, 1);
    EXPECT_EQ(SoundData.EchoWriteEnabled, 0);
    EXPECT_EQ(SoundData.Levels[4], 25);
}

TEST(DspTest, EchoEnableNeedsEchoWrites) {
    FreshSoundUnit();
    WriteDSP(APU_EON, 0x05);
    EXPECT_EQ(SoundData.EchoVoices, 5);
    EXPECT_EQ(SoundData.EchoEnable, 0);  // FLG bit 5 still set from the reset
    SoundData.EchoBuffer[10] = 99;
    WriteDSP(APU_FLG, 0x00);  // echo writes on: the mask comes into force
    EXPECT_EQ(SoundData.EchoEnable, 5);
    EXPECT_EQ(SoundData.EchoBuffer[10], 0);
    EXPECT_EQ(SoundData.Voice[0].OutputBuffer, EchoMixBuffer);
    EXPECT_EQ(SoundData.Voice[1].OutputBuffer, MixBuffer);
    EXPECT_EQ(SoundData.Voice[2].OutputBuffer, EchoMixBuffer);
    Settings.EchoOff = 1;
    WriteDSP(APU_EON, 0x07);
    EXPECT_EQ(SoundData.EchoEnable, 0);
    // Without an output rate the echo line has no length.
    WriteDSP(APU_EDL, 0x05);
    EXPECT_EQ(SoundData.EchoLength, 0);
    EXPECT_EQ(SoundData.EchoPosition, 0);
}

TEST(DspTest, FilterIdentityAndFeedback) {
    FreshSoundUnit();
    const struct {
        uint8_t reg, value;
        int32_t noFilter;
    } cases[] = {{0x0F, 0x00, 1}, {0x1F, 0x01, 0}, {0x1F, 0x00, 1}, {0x0F, 0x7F, 1}, {0x0F, 0x7E, 0}};
    for (const auto& c : cases) {
        WriteDSP(c.reg, c.value);
        EXPECT_EQ(SoundData.NoFilter, c.noFilter) << std::hex << int(c.reg) << " " << int(c.value);
    }
    WriteDSP(0x7F, 0x80);
    EXPECT_EQ(FIRTaps[7], -128);
    WriteDSP(APU_EFB, 0xC0);
    EXPECT_EQ(SoundData.EchoFeedback, -64);
    WriteDSP(APU_PMON, 0xFF);
    EXPECT_EQ(SoundData.PitchModulation, 0xFE);
    WriteDSP(APU_NON, 0x81);
    EXPECT_EQ(SoundData.Voice[0].NoiseOn, 1);
    EXPECT_EQ(SoundData.Voice[6].NoiseOn, 0);
    EXPECT_EQ(SoundData.Voice[7].NoiseOn, 1);
}

TEST(DspTest, VolumesInMono) {
    FreshSoundUnit();
    WriteDSP(0x20, 0xC0);  // voice 2 left -64
    WriteDSP(0x21, 0x20);  // right 32
    EXPECT_EQ(SoundData.Voice[2].VolumeLeft, 48);
    EXPECT_EQ(SoundData.Voice[2].VolumeRight, 32);
    WriteDSP(APU_MVOL_LEFT, 0x80);
    WriteDSP(APU_MVOL_RIGHT, 0x7F);
    EXPECT_EQ(SoundData.MasterVolumeLeft, 127);  // (128 + 127) / 2
    EXPECT_EQ(SoundData.MasterVolumeRight, 127);
    EXPECT_EQ(SoundData.Levels[1], 127);
    WriteDSP(APU_EVOL_RIGHT, 0xF6);
    EXPECT_EQ(SoundData.EchoVolumeLeft, 5);
    EXPECT_EQ(SoundData.EchoVolumeRight, -10);
    EXPECT_EQ(SoundData.Levels[3], -10);
    Settings.MasterVolumeOff = 1;
    WriteDSP(APU_MVOL_LEFT, 0x10);
    EXPECT_EQ(SoundData.MasterVolumeLeft, 127);
    EXPECT_EQ(SoundData.Levels[0], 127);
}

TEST(DspTest, ScaledVolumeFollowsTheEnvelopeLevel) {
    FreshSoundUnit();
    WriteDSP(0x00, 0x40);
    WriteDSP(0x01, 0x40);
    WriteDSP(APU_GAIN, 0x20);  // direct gain 32
    WriteDSP(APU_KON, 0x01);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeLevel, 32);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeFraction, 32 << 24);
    EXPECT_EQ(SoundData.Voice[0].ScaledLeft, 64 * 32 / 128);
    WriteDSP(0x01, 0xC0);  // right -64: scaled toward zero
    EXPECT_EQ(SoundData.Voice[0].VolumeRight, -64);
    EXPECT_EQ(SoundData.Voice[0].ScaledRight, -16);
}

// Which writes act only on a new value and which act every time: the decoded
// field is spoiled between two writes of the same byte.
TEST(DspTest, RepeatedWritesActOnlyWhereEveryWriteCounts) {
    const struct {
        const char* name;
        uint8_t reg, value;
        void (*spoil)();
        bool (*spoiled)();
        bool everyWrite;
    } cases[] = {
        {"VolumeLeft", 0x20, 0x40, [] { SoundData.Voice[2].VolumeLeft = 99; },
         [] { return SoundData.Voice[2].VolumeLeft == 99; }, false},
        {"VolumeRight", 0x21, 0x40, [] { SoundData.Voice[2].VolumeRight = 99; },
         [] { return SoundData.Voice[2].VolumeRight == 99; }, false},
        {"PitchLow", 0x22, 0x40, [] { SoundData.Voice[2].VoicePitch = 99; },
         [] { return SoundData.Voice[2].VoicePitch == 99; }, true},
        {"PitchHigh", 0x23, 0x04, [] { SoundData.Voice[2].VoicePitch = 99; },
         [] { return SoundData.Voice[2].VoicePitch == 99; }, true},
        {"Adsr1", 0x25, 0x8A, [] { SoundData.Voice[2].AttackTime = 99; },
         [] { return SoundData.Voice[2].AttackTime == 99; }, false},
        {"Gain", 0x27, 0x30, [] { SoundData.Voice[2].EnvelopeLevel = 99; },
         [] { return SoundData.Voice[2].EnvelopeLevel == 99; }, false},
        {"FilterTap", 0x2F, 0x40, [] { FIRTaps[2] = 99; }, [] { return FIRTaps[2] == 99; }, true},
        {"MasterLeft", APU_MVOL_LEFT, 0x40, [] { SoundData.MasterVolumeLeft = 99; },
         [] { return SoundData.MasterVolumeLeft == 99; }, false},
        {"MasterRight", APU_MVOL_RIGHT, 0x40, [] { SoundData.MasterVolumeRight = 99; },
         [] { return SoundData.MasterVolumeRight == 99; }, false},
        {"EchoLeft", APU_EVOL_LEFT, 0x40, [] { SoundData.EchoVolumeLeft = 99; },
         [] { return SoundData.EchoVolumeLeft == 99; }, false},
        {"EchoRight", APU_EVOL_RIGHT, 0x40, [] { SoundData.EchoVolumeRight = 99; },
         [] { return SoundData.EchoVolumeRight == 99; }, false},
        {"Feedback", APU_EFB, 0x40, [] { SoundData.EchoFeedback = 99; },
         [] { return SoundData.EchoFeedback == 99; }, true},
        {"PitchModulation", APU_PMON, 0x40, [] { SoundData.PitchModulation = 99; },
         [] { return SoundData.PitchModulation == 99; }, false},
        {"NoiseEnable", APU_NON, 0x04, [] { SoundData.Voice[2].NoiseOn = 99; },
         [] { return SoundData.Voice[2].NoiseOn == 99; }, false},
        {"EchoEnable", APU_EON, 0x04, [] { SoundData.EchoVoices = 99; },
         [] { return SoundData.EchoVoices == 99; }, false},
        {"EchoDelay", APU_EDL, 0x04, [] { SoundData.EchoLength = 99; },
         [] { return SoundData.EchoLength == 99; }, true},
        {"Flags", APU_FLG, 0x20, [] { SoundOutput.Mute = 99; }, [] { return SoundOutput.Mute == 99; }, true},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        WriteDSP(c.reg, c.value);
        ASSERT_EQ(APU.APUDSP[c.reg], c.value) << c.name;
        c.spoil();
        WriteDSP(c.reg, c.value);
        EXPECT_EQ(c.spoiled(), !c.everyWrite) << c.name;
        WriteDSP(c.reg, static_cast<uint8_t>(c.value + 1));
        EXPECT_FALSE(c.spoiled()) << c.name << ": a new value always acts";
    }
}

TEST(DspTest, DropsWritesAboveTheRegisterFileAndMirrorsReads) {
    FreshSoundUnit();
    WriteDSP(0x94, 0x33);
    EXPECT_EQ(APU.APUDSP[0x14], 0);
    WriteDSP(0x14, 0x44);
    EXPECT_EQ(ReadDSP(0x94), 0x44);
}

// ---------------------------------------------------------------------------
// Envelopes

struct EnvelopeCase {
    const char* name;
    uint8_t adsr1, adsr2, gain;
    int32_t state, mode, level;
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class KeyOnEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(KeyOnEnvelopeTest, StartsInTheRightPhase) {
    const EnvelopeCase& c = GetParam();
    FreshSoundUnit();
    WriteDSP(0x35, c.adsr1);
    WriteDSP(0x36, c.adsr2);
    WriteDSP(0x37, c.gain);
    WriteDSP(APU_KON, 0x08);
    const SSoundVoice& v = SoundData.Voice[3];
    EXPECT_EQ(v.EnvelopeState, c.state);
    EXPECT_EQ(v.EnvelopeMode, c.mode);
    EXPECT_EQ(v.EnvelopeLevel, c.level);
    EXPECT_EQ(v.EnvelopeFraction, c.level << 24);
}

const EnvelopeCase kEnvelopeCases[] = {
    {"Attack", 0x80, 0x00, 0x00, APU_ENV_ATTACK, APU_ENV_ATTACK, 0},
    {"InstantAttackToDecay", 0x8F, 0x00, 0x00, APU_ENV_DECAY, APU_ENV_ATTACK, 127},
    {"InstantAttackFullSustain", 0x8F, 0xE0, 0x00, APU_ENV_SUSTAIN, APU_ENV_ATTACK, 127},
    {"InstantAttackHalfSustain", 0x8F, 0x60, 0x00, APU_ENV_DECAY, APU_ENV_ATTACK, 127},
    {"DirectGain", 0x00, 0x00, 0x55, APU_ENV_DIRECT, APU_ENV_DIRECT, 0x55},
    {"LinearIncrease", 0x00, 0x00, 0xC5, APU_ENV_INCREASE, APU_ENV_INCREASE, 0},
    {"BentIncrease", 0x00, 0x00, 0xE5, APU_ENV_BENT_INCREASE, APU_ENV_BENT_INCREASE, 0},
    {"LinearDecrease", 0x00, 0x00, 0x85, APU_ENV_DECREASE, APU_ENV_DECREASE, 0},
    {"ExponentialDecrease", 0x00, 0x00, 0xA5, APU_ENV_EXP_DECREASE, APU_ENV_EXP_DECREASE, 0},
};

INSTANTIATE_TEST_SUITE_P(Voices, KeyOnEnvelopeTest, ::testing::ValuesIn(kEnvelopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeTest, AdsrTimesAndSustainLevel) {
    FreshSoundUnit();
    WriteDSP(0x05, 0xA3);  // attack 3 (1000 ms), decay 2 (440 ms)
    WriteDSP(0x06, 0x45);  // sustain level 3, sustain release 5 (14000 ms)
    WriteDSP(APU_KON, 0x01);
    const SSoundVoice& v = SoundData.Voice[0];
    EXPECT_EQ(v.AttackTime, 1000);
    EXPECT_EQ(v.DecayTime, 440);
    EXPECT_EQ(v.SustainReleaseTime, 14000);
    EXPECT_EQ(v.SustainLevel, 3);
    EXPECT_EQ(v.SustainRange, 8);
    EXPECT_EQ(v.EnvelopeTarget, 127);
    EXPECT_EQ(v.EnvelopeDirection, 1);
    EXPECT_EQ(v.EnvelopeStep, 0);  // no output rate
}

TEST(EnvelopeTest, KeyOffReleasesAndGainCannotOverrideARelease) {
    FreshSoundUnit();
    WriteDSP(0x05, 0x8F);
    WriteDSP(APU_KON, 0x01);
    WriteDSP(APU_KOF, 0x01);
    const SSoundVoice& v = SoundData.Voice[0];
    EXPECT_EQ(v.EnvelopeState, APU_ENV_RELEASE);
    EXPECT_EQ(v.EnvelopeMode, APU_ENV_RELEASE);
    EXPECT_EQ(v.EnvelopeDirection, -1);
    EXPECT_EQ(v.EnvelopeTarget, 0);
    WriteDSP(0x05, 0x00);  // to gain mode
    WriteDSP(0x07, 0x30);
    EXPECT_EQ(v.EnvelopeMode, APU_ENV_RELEASE);
    EXPECT_EQ(v.EnvelopeLevel, 127);
    // A silent voice ignores key-off.
    WriteDSP(APU_KOF, 0x00);
    WriteDSP(APU_KON, 0x02);
    SoundData.Voice[1].EnvelopeState = 0;
    WriteDSP(APU_KOF, 0x02);
    EXPECT_EQ(SoundData.Voice[1].EnvelopeMode, APU_ENV_DIRECT);
    EXPECT_EQ(SoundData.Voice[1].EnvelopeState, 0);
}

TEST(EnvelopeTest, GainChangeWhilePlayingSwitchesTheState) {
    FreshSoundUnit();
    WriteDSP(0x07, 0x40);
    WriteDSP(APU_KON, 0x01);
    ASSERT_EQ(SoundData.Voice[0].EnvelopeState, APU_ENV_DIRECT);
    WriteDSP(0x07, 0xC2);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeState, APU_ENV_INCREASE);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeDirection, 1);
    WriteDSP(0x07, 0x80);  // linear time "never": no direction
    EXPECT_EQ(SoundData.Voice[0].EnvelopeState, APU_ENV_DECREASE);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeDirection, 0);
}

TEST(EnvelopeTest, EnvelopeReadout) {
    const struct {
        const char* name;
        uint8_t adsr1, gain;
        uint8_t readout;
        uint8_t expected;
    } cases[] = {
        {"Off", 0x8F, 0x00, 0, 0},
        {"DecayLevel", 0x8F, 0x00, 1, 127},
        {"DirectGainReadsZero", 0x00, 0x40, 1, 0},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        Settings.EnvelopeReadout = c.readout;
        WriteDSP(0x05, c.adsr1);
        WriteDSP(0x07, c.gain);
        WriteDSP(APU_KON, 0x01);
        EXPECT_EQ(ReadDSP(0x08), c.expected) << c.name;
        EXPECT_EQ(ReadDSP(0x88), c.expected) << c.name;  // the address's bit 7 is ignored
    }
}

TEST(VoiceTest, SampleDirectoryEntryAtKeyOn) {
    const struct {
        uint8_t dir, srcn;
        uint16_t entry;
    } cases[] = {{0x12, 0x03, 0x120C}, {0xFF, 0xFF, 0x02FC}, {0xFF, 0x3F, 0xFFFC}};
    for (const auto& c : cases) {
        FreshSoundUnit();
        IAPU.APURAM[c.entry] = 0x34;
        IAPU.APURAM[static_cast<uint16_t>(c.entry + 1)] = 0x12;
        WriteDSP(APU_DIR, c.dir);
        WriteDSP(0x44, c.srcn);
        WriteDSP(APU_KON, 0x10);
        EXPECT_EQ(SoundData.Voice[4].SampleNumber, c.srcn);
        EXPECT_EQ(SoundData.Voice[4].SampleAddress, 0x1234) << std::hex << c.entry;
        EXPECT_EQ(SoundData.Voice[4].FirstBlock, 1);
    }
}

// A voice reset clears the envelope, volume and pitch state and the mixer's
// working fields, but leaves the sample being decoded where it was.
TEST(VoiceTest, ResetVoicesLeavesTheSampleDecodingState) {
    FreshSoundUnit();
    WriteDSP(0x10, 0x40);
    WriteDSP(0x12, 0x00);
    WriteDSP(0x13, 0x10);
    WriteDSP(0x15, 0x8A);
    WriteDSP(0x14, 0x07);
    WriteDSP(APU_KON, 0x02);
    SSoundVoice& v = SoundData.Voice[1];
    ASSERT_EQ(v.EnvelopeState, APU_ENV_ATTACK);
    v.BlockHeader = 0x12;
    v.Block[5] = -7;
    v.Previous[1] = 99;
    v.LastBlock = 1;
    v.BlockPointer = 0x345;
    v.SampleCursor = 11;
    v.EnvelopeCounter = 22;
    v.MixPosition = 33;
    v.MixFlag = 1;
    const int32_t address = v.SampleAddress;
    WriteDSP(APU_FLG, 0x80);
    EXPECT_EQ(v.EnvelopeState, 0);
    EXPECT_EQ(v.EnvelopeMode, 0);
    EXPECT_EQ(v.VolumeLeft, 0);
    EXPECT_EQ(v.VoicePitch, 0);
    EXPECT_EQ(v.AttackTime, 0);
    EXPECT_EQ(v.SustainLevel, 0);
    EXPECT_EQ(v.EnvelopeDirection, 0);
    EXPECT_EQ(v.SampleCursor, 0);
    EXPECT_EQ(v.EnvelopeCounter, 0);
    EXPECT_EQ(v.MixPosition, 0);
    EXPECT_EQ(v.MixFlag, 0);
    EXPECT_EQ(v.BlockHeader, 0x12);
    EXPECT_EQ(v.Block[5], -7);
    EXPECT_EQ(v.Previous[1], 99);
    EXPECT_EQ(v.FirstBlock, 1);
    EXPECT_EQ(v.LastBlock, 1);
    EXPECT_EQ(v.BlockPointer, 0x345);
    EXPECT_EQ(v.SampleNumber, 7);
    EXPECT_EQ(v.SampleAddress, address);
    // A new key-on starts the sample from its first block.
    WriteDSP(APU_FLG, 0x20);
    WriteDSP(APU_KON, 0x02);
    EXPECT_EQ(v.BlockHeader, 0);
    EXPECT_EQ(v.Block[5], 0);
    EXPECT_EQ(v.Previous[1], 0);
    EXPECT_EQ(v.LastBlock, 0);
    EXPECT_EQ(v.BlockPointer, 0);
}

}  // namespace
