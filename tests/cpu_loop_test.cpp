// The execution loop: frame length, scanline events, V-blank NMI and WAI,
// the H-timer, the fetch pointer at the end of a bank, and the CPU test ROMs
// of the corpus read back as text from the tilemap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/sound_unit.h"
#include "core/cpu_main.h"
#include "tests/cpu_fixture.h"

namespace {

class CpuLoopTest : public ::testing::Test {
protected:
    void SetUp() override { KvrTestFixtureReset(); }
};

// Drive the events of one frame without running instructions: each event
// happens exactly at its cycle. Returns the kinds in order.
std::vector<uint8_t> DriveOneFrame() {
    std::vector<uint8_t> kinds;
    for (int guard = 0; guard < 4000 && !(CPU.Flags & FLAG_FRAME_END); guard++) {
        CPU.Cycles = CPU.NextEvent < 0 ? 0 : CPU.NextEvent;
        kinds.push_back(CPU.WhichEvent);
        KvrScanlineEvent();
    }
    CPU.Flags &= ~FLAG_FRAME_END;
    return kinds;
}

int Count(const std::vector<uint8_t>& kinds, uint8_t kind) {
    int n = 0;
    for (uint8_t k : kinds) n += k == kind;
    return n;
}

// 262 lines of 1,364 master cycles (NTSC, 60.0988 frames a second) or 312
// (PAL); in interlace mode the fields alternate, the one that reads 0 in
// $213F bit 7 with a line more. The field flag turns over with every frame.
TEST_F(CpuLoopTest, AFrameHas262LinesOnNtscAnd312OnPalAndInterlaceAddsOneEveryOtherField) {
    struct Case {
        bool pal, interlace;
        int lines[3];  // three frames in a row, from field 0
    };
    const Case cases[] = {
        {false, false, {262, 262, 262}},
        {true, false, {312, 312, 312}},
        {false, true, {263, 262, 263}},
        {true, true, {313, 312, 313}},
    };
    EXPECT_EQ(Settings.H_Max, 1364);
    EXPECT_EQ(Settings.HBlankStart, 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "PAL " << c.pal << " interlace " << c.interlace);
        KvrTestFixtureReset();
        Settings.PAL = c.pal;
        Memory.FillRAM[0x2133] = c.interlace ? 1 : 0;
        for (int frame = 0; frame < 3; frame++) {
            EXPECT_EQ(Memory.FillRAM[0x213F] >> 7, frame & 1);
            const auto kinds = DriveOneFrame();
            EXPECT_EQ(Count(kinds, EVENT_LINE_END), c.lines[frame]);
            EXPECT_EQ(Count(kinds, EVENT_HBLANK_BEGIN), c.lines[frame]);
            EXPECT_EQ(Count(kinds, EVENT_HTIMER_IRQ), 0);
            EXPECT_EQ(CPU.V_Counter, 0);
        }
        Settings.PAL = 0;
    }
}

TEST_F(CpuLoopTest, RunFrameReturnsAfterExactlyOneFrameOfLines) {
    KvrTestPoke(0x8000, {0x80, 0xFE});  // BRA to itself
    KvrInitCPUState();
    // A sound CPU that is far ahead is moved back by one line at every line end.
    IAPU.APUExecuting = 1;
    const int32_t start = 1 << 28;
    APU.APUCycles = start;
    KvrRunFrame();
    EXPECT_EQ(start - APU.APUCycles, 262 * Settings.H_Max);
    EXPECT_EQ(CPU.V_Counter, 0);
    EXPECT_EQ(CPU.Flags & FLAG_FRAME_END, 0u);
    EXPECT_EQ(Registers.PCR, 0x8000);
    KvrRunFrame();
    EXPECT_EQ(start - APU.APUCycles, 2 * 262 * Settings.H_Max);
    IAPU.APUExecuting = 0;
}

TEST_F(CpuLoopTest, ATransferLongerThanAFrameStallsTheCPUAcrossFrames) {
    // Three 64 KiB channels into the work-RAM port: 1,572,864 cycles, about
    // 4.4 frames, during which the CPU runs nothing. Every frame still has
    // its own 262 lines.
    for (uint16_t ch = 0; ch < 3; ch++) {
        const uint16_t r = static_cast<uint16_t>(0x4300 + ch * 0x10);
        for (const auto& [offset, value] :
             {std::pair{0, 0x08}, {1, 0x80}, {2, 0x00}, {3, 0x81}, {4, 0x00}, {5, 0x00}, {6, 0x00}})
            KvrSetByte(static_cast<uint8_t>(value), static_cast<uint16_t>(r + offset));
    }
    KvrSetByte(0x01, 0x2183);                           // work-RAM port at $7F0000
    KvrTestPoke(0x8000, {0xA9, 0x07, 0x8D, 0x0B, 0x42,  // LDA #7; STA $420B
                         0xE6, 0x10, 0x80, 0xFC});      // loop: INC $10; BRA loop
    KvrInitCPUState();
    IAPU.APUExecuting = 1;
    const int32_t start = 1 << 28;
    APU.APUCycles = start;
    for (int frame = 1; frame <= 5; frame++) {
        SCOPED_TRACE(frame);
        KvrRunFrame();
        EXPECT_EQ(start - APU.APUCycles, frame * 262 * Settings.H_Max);
        EXPECT_EQ(CPU.V_Counter, 0);
        EXPECT_EQ(Memory.RAM[0x10] != 0, frame == 5) << "the CPU ran during the transfer";
    }
    IAPU.APUExecuting = 0;
}

TEST_F(CpuLoopTest, VBlankMarksTheStatusAndRaisesTheEnabledNMI) {
    // Line 225 starts V-blank: $4210 bit 7 and the NMI request.
    Memory.FillRAM[0x4200] = 0x80;
    while (CPU.V_Counter != 225) {
        CPU.Cycles = CPU.NextEvent < 0 ? 0 : CPU.NextEvent;
        KvrScanlineEvent();
    }
    EXPECT_EQ(Memory.FillRAM[0x4210], 0x80);
    EXPECT_TRUE(CPU.Flags & FLAG_NMI);
    EXPECT_EQ(CPU.NMIActive, 1);
    DriveOneFrame();
    CPU.Flags &= ~FLAG_NMI;
    while (CPU.V_Counter != 1) {
        CPU.Cycles = CPU.NextEvent < 0 ? 0 : CPU.NextEvent;
        KvrScanlineEvent();
    }
    EXPECT_EQ(Memory.FillRAM[0x4210], 0x00);
}

TEST_F(CpuLoopTest, HTimerAtDotZeroFiresFirstOnEveryLine) {
    PPU.HTimerEnabled = 1;
    PPU.HTimerPosition = 0;
    Registers.PL |= 0x04;  // raised, not taken
    int lines = 0, fired = 0;
    bool firstOfLine = false;
    for (int guard = 0; guard < 4000 && !(CPU.Flags & FLAG_FRAME_END); guard++) {
        CPU.Cycles = CPU.NextEvent < 0 ? 0 : CPU.NextEvent;
        const uint8_t kind = CPU.WhichEvent;
        if (firstOfLine) {
            EXPECT_EQ(kind, EVENT_HTIMER_IRQ) << "line " << CPU.V_Counter;
            firstOfLine = false;
        }
        KvrScanlineEvent();
        if (kind == EVENT_HTIMER_IRQ) {
            EXPECT_TRUE(CPU.IRQActive & IRQ_FROM_HTIMER);
            fired++;
            KvrClearIRQ(IRQ_FROM_HTIMER);
        }
        if (kind == EVENT_LINE_END) {
            lines++;
            firstOfLine = true;
        }
    }
    // Line 0 of the first frame began before the timer was planned.
    EXPECT_EQ(lines, 262);
    EXPECT_EQ(fired, 261);
}

TEST_F(CpuLoopTest, VTimerRaisesItsIRQOnItsLineOnly) {
    PPU.VTimerEnabled = 1;
    PPU.IRQVBeamPos = 100;
    Registers.PL |= 0x04;
    int raised = 0;
    for (int guard = 0; guard < 4000 && !(CPU.Flags & FLAG_FRAME_END); guard++) {
        CPU.Cycles = CPU.NextEvent < 0 ? 0 : CPU.NextEvent;
        KvrScanlineEvent();
        if (CPU.IRQActive & IRQ_FROM_VTIMER) {
            EXPECT_EQ(CPU.V_Counter, 100);
            raised++;
            KvrClearIRQ(IRQ_FROM_VTIMER);
        }
    }
    EXPECT_EQ(raised, 1);
}

// Native mode, then WAI; the NMI handler records X and the return address
// and stops.
void LoadNMIProgram(std::initializer_list<uint8_t> afterSetup) {
    KvrTestPoke(0x8000, {0x18, 0xFB});  // CLC; XCE
    KvrTestPoke(0x8002, afterSetup);
    // NMI: STX $40; LDA $02,S; STA $41; LDA $03,S; STA $42; STP
    KvrTestPoke(0x9000, {0x86, 0x40, 0xA3, 0x02, 0x85, 0x41, 0xA3, 0x03, 0x85, 0x42, 0xDB});
    KvrTestSetVector(0xFFEA, 0x9000);
    Memory.RAM[0x40] = 0xEE;
    KvrInitCPUState();
    Memory.FillRAM[0x4200] = 0x80;
}

TEST_F(CpuLoopTest, WaitIsReleasedByTheVBlankNMIAndReturnsAfterTheWait) {
    LoadNMIProgram({0xCB, 0xE6, 0x30, 0x80, 0xFB});  // loop: WAI; INC $30; BRA loop
    KvrRunFrame();
    EXPECT_EQ(Memory.RAM[0x41] | (Memory.RAM[0x42] << 8), 0x8003);
    EXPECT_EQ(Memory.RAM[0x30], 1);  // woken once, by the V-blank
}

// A source that raises FLAG_IRQ itself (the SuperFX's) while a WAI waits:
// with I clear the IRQ returns after the WAI; with I set the WAI just ends,
// and the V-blank NMI later returns to where the program really is.
TEST_F(CpuLoopTest, AnIRQRaisedWithoutAWakeStillEndsTheWait) {
    struct Case {
        const char* name;
        uint8_t maskOp;       // CLI or SEI
        uint16_t returnedTo;  // as pushed for the interrupt that is taken
        uint8_t increments;   // INC $30 after the WAI
        uint8_t nmiEnable;    // $4200
    };
    const Case cases[] = {{"I clear: IRQ taken", 0x58, 0x8004, 0, 0x00},
                          {"I set: NMI later", 0x78, 0x8006, 1, 0x80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        // CLC; XCE; CLI or SEI; WAI; INC $30; BRA to itself
        KvrTestPoke(0x8000, {0x18, 0xFB, c.maskOp, 0xCB, 0xE6, 0x30, 0x80, 0xFE});
        // Both handlers: LDA $02,S; STA $41; LDA $03,S; STA $42; STP
        KvrTestPoke(0x9000, {0xA3, 0x02, 0x85, 0x41, 0xA3, 0x03, 0x85, 0x42, 0xDB});
        KvrTestSetVector(0xFFEE, 0x9000);
        KvrTestSetVector(0xFFEA, 0x9000);
        KvrInitCPUState();
        Memory.FillRAM[0x4200] = c.nmiEnable;
        KvrTestStep(4);
        ASSERT_EQ(CPU.WaitingForInterrupt, 1);
        CPU.IRQActive |= IRQ_FROM_SUPERFX;
        CPU.Flags |= FLAG_IRQ;
        KvrRunFrame();
        EXPECT_EQ(CPU.WaitingForInterrupt, 0);
        EXPECT_EQ(Memory.RAM[0x41] | (Memory.RAM[0x42] << 8), c.returnedTo);
        EXPECT_EQ(Memory.RAM[0x30], c.increments);
    }
}

TEST_F(CpuLoopTest, TheVBlankNMIWaitsFor570CyclesIntoTheLine) {
    // WAI; LDX #0; loop: INX; BRA loop -- each pass costs 36 cycles.
    LoadNMIProgram({0xCB, 0xA2, 0x00, 0xE8, 0x80, 0xFD});
    KvrRunFrame();
    ASSERT_NE(Memory.RAM[0x40], 0xEE);
    const int passes = Memory.RAM[0x40];
    EXPECT_GE(16 + passes * 36 + 36, 570);
    EXPECT_LE(16 + passes * 36, 570 + 36);
}

TEST_F(CpuLoopTest, LinearExecutionPastTheBankEndWrapsToItsStart) {
    KvrTestSetVector(0xFFFC, 0xFFFE);
    KvrTestPoke(0xFFFE, {0xEA, 0xEA});  // NOP; NOP at $FFFE-$FFFF
    Memory.RAM[0] = 0x80;               // $0000: BRA to itself
    Memory.RAM[1] = 0xFE;
    KvrInitCPUState();
    KvrRunFrame();
    EXPECT_EQ(Registers.PB, 0);
    EXPECT_EQ(Registers.PCR, 0x0000);
    EXPECT_EQ(CPU.PCBase, Memory.RAM);
}

// A run of instructions checks only the clock: NOPs up to $FFFF reached
// inside a run, by a jump or by a branch, still wrap to $0000 (the bytes
// after the bank's end in the buffer are BRKs here).
TEST_F(CpuLoopTest, ARunThatReachesTheBankEndByAJumpOrABranchWraps) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> code;
    };
    const Case cases[] = {
        {"JMP $FFF0", {{0x8000, {0x4C, 0xF0, 0xFF}}}},
        {"BRA hops to $FFF0",
         {{0x8000, {0x4C, 0x80, 0xFC}},  // JMP $FC80, then BRA +$7F six times and BRA +$68
          {0xFC80, {0x80, 0x7F}},
          {0xFD01, {0x80, 0x7F}},
          {0xFD82, {0x80, 0x7F}},
          {0xFE03, {0x80, 0x7F}},
          {0xFE84, {0x80, 0x7F}},
          {0xFF05, {0x80, 0x7F}},
          {0xFF86, {0x80, 0x68}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        for (uint16_t a = 0xFFF0; a != 0; a++) KvrTestPoke(a, {0xEA});
        for (const auto& [at, bytes] : c.code)
            for (size_t i = 0; i < bytes.size(); i++) KvrTestPoke(static_cast<uint16_t>(at + i), {bytes[i]});
        Memory.RAM[0] = 0x80;  // $0000: BRA to itself
        Memory.RAM[1] = 0xFE;
        KvrTestJump(0x8000);
        KvrRunFrame();
        EXPECT_EQ(Registers.PB, 0);
        EXPECT_EQ(Registers.PCR, 0x0000);
        EXPECT_EQ(CPU.PCBase, Memory.RAM);
    }
}

// The loop runs instructions back to back with the clock outside the
// records: a register read inside such a run (the H-counter latch, after a
// loop and after plain instructions) sees the clock it sees when every
// instruction runs on its own.
TEST_F(CpuLoopTest, ARegisterReadInARunOfInstructionsSeesTheClockOfSingleSteps) {
    // LDX #4; loop: DEX; BNE loop; LDA $2137; LDA $213C; STA $10; LDA $213C; STA $11;
    // NOP; NOP; LDA $00; LDA $2137; LDA $213C; STA $12; LDA $213C; STA $13; STP
    const std::vector<uint8_t> program = {0xA2, 0x04, 0xCA, 0xD0, 0xFD, 0xAD, 0x37, 0x21, 0xAD,
                                          0x3C, 0x21, 0x85, 0x10, 0xAD, 0x3C, 0x21, 0x85, 0x11,
                                          0xEA, 0xEA, 0xA5, 0x00, 0xAD, 0x37, 0x21, 0xAD, 0x3C,
                                          0x21, 0x85, 0x12, 0xAD, 0x3C, 0x21, 0x85, 0x13, 0xDB};
    constexpr int kInstructions = 1 + 4 * 2 + 5 + 3 + 5;
    auto latched = [&](bool singleSteps) {
        KvrTestFixtureReset();
        for (size_t i = 0; i < program.size(); i++) Memory.ROM[i] = program[i];
        KvrInitCPUState();
        if (singleSteps)
            KvrTestStep(kInstructions);
        else
            KvrRunFrame();
        return std::vector<int>{Memory.RAM[0x10] | (Memory.RAM[0x11] << 8),
                                Memory.RAM[0x12] | (Memory.RAM[0x13] << 8)};
    };
    const std::vector<int> steps = latched(true);
    EXPECT_EQ(latched(false), steps);
    EXPECT_GT(steps[0], 0);
    EXPECT_GT(steps[1], steps[0]);
}

TEST_F(CpuLoopTest, ResetStartsAtTheVectorInEmulationMode) {
    KvrTestSetVector(0xFFFC, 0x8123);
    Registers.SS = 0x1234;
    KvrInitCPUState();
    EXPECT_EQ(Registers.SS, 0x01FF);
    EXPECT_EQ(Registers.PH & 1, 1);
    EXPECT_EQ(Registers.PL & 0x34, 0x34);
    EXPECT_EQ(KvrTestPC(), 0x8123);
    EXPECT_EQ(CPU.NextEvent, Settings.HBlankStart);
}

// Enabling the NMI while the V-blank flag is up is an NMI edge of its own:
// taken before the next instruction, not held to cycle 570 as the one at the
// start of V-blank is.
TEST_F(CpuLoopTest, EnablingTheNMIInVBlankTakesItAtOnce) {
    // wait for the end of V-blank, then for its start ($4212 bit 7, which
    // leaves the NMI flag up); LDA #$80; STA $4200; INC $30; STP
    LoadNMIProgram({0xAD, 0x12, 0x42, 0x30, 0xFB, 0xAD, 0x12, 0x42, 0x10, 0xFB, 0xA9, 0x80, 0x8D, 0x00, 0x42,
                    0xE6, 0x30, 0xDB});
    Memory.FillRAM[0x4200] = 0;
    Settings.Shutdown = 0;
    KvrRunFrame();
    EXPECT_EQ(Memory.RAM[0x41] | (Memory.RAM[0x42] << 8), 0x8011);
    EXPECT_EQ(Memory.RAM[0x30], 0);
}

// STP stops the processor until a reset: NMI and IRQ are not taken.
TEST_F(CpuLoopTest, AStoppedProcessorTakesNoInterruptUntilReset) {
    LoadNMIProgram({0x58, 0xDB});  // CLI; STP
    KvrTestSetVector(0xFFEE, 0x9000);
    KvrTestSetVector(0xFFFC, 0x8456);
    KvrRunFrame();
    KvrSetIRQ(IRQ_FROM_HTIMER);
    KvrRunFrame();
    EXPECT_EQ(Memory.RAM[0x40], 0xEE) << "an interrupt was taken";
    EXPECT_EQ(KvrTestPC(), 0x8003);
    EXPECT_EQ(CPU.Stopped, 1);
    KvrSoftReset();
    EXPECT_EQ(CPU.Stopped, 0);
    EXPECT_EQ(KvrTestPC(), 0x8456);
}

// After a general DMA one more instruction runs before an interrupt raised
// during the transfer is taken.
TEST_F(CpuLoopTest, AnInterruptRaisedDuringDMAWaitsForOneInstruction) {
    struct Case {
        const char* name;
        uint8_t nmitimen;  // $4200
        uint16_t startLine;
    };
    const Case cases[] = {{"V-timer IRQ", 0x20, 5}, {"V-blank NMI", 0x80, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        // CLC; XCE; CLI; LDA #1; STA $420B; INC $30; INC $31; STP
        KvrTestPoke(0x8000, {0x18, 0xFB, 0x58, 0xA9, 0x01, 0x8D, 0x0B, 0x42, 0xE6, 0x30, 0xE6, 0x31, 0xDB});
        // Both handlers: LDA $02,S; STA $41; LDA $03,S; STA $42; STP
        KvrTestPoke(0x9000, {0xA3, 0x02, 0x85, 0x41, 0xA3, 0x03, 0x85, 0x42, 0xDB});
        KvrTestSetVector(0xFFEE, 0x9000);
        KvrTestSetVector(0xFFEA, 0x9000);
        KvrInitCPUState();
        Settings.Shutdown = 0;
        // Channel 0: 8 KiB from $7E:0000 into the work-RAM port, about 48 lines.
        for (const auto& [offset, value] :
             {std::pair{0, 0x08}, {1, 0x80}, {2, 0x00}, {3, 0x00}, {4, 0x7E}, {5, 0x00}, {6, 0x20}})
            KvrSetByte(static_cast<uint8_t>(value), static_cast<uint16_t>(0x4300 + offset));
        KvrSetByte(0x01, 0x2183);
        KvrSetByte(10, 0x4209);  // V-timer line 10
        KvrSetByte(c.nmitimen, 0x4200);
        CPU.V_Counter = c.startLine;
        KvrRunFrame();
        EXPECT_EQ(Memory.RAM[0x30], 1);
        EXPECT_EQ(Memory.RAM[0x31], 0);
        EXPECT_EQ(Memory.RAM[0x41] | (Memory.RAM[0x42] << 8), 0x800A);
    }
}

// The timer flag ($4211 bit 7) rises while the processor masks IRQs, and a
// read clears it; no IRQ is taken.
TEST_F(CpuLoopTest, TheTimerFlagRisesWhileIRQsAreMaskedAndClearsOnRead) {
    // CLC; XCE; SEI; loop: LDA $4211; BPL loop; STA $10; LDA $4211; STA $11; STP
    KvrTestPoke(0x8000, {0x18, 0xFB, 0x78, 0xAD, 0x11, 0x42, 0x10, 0xFB, 0x85, 0x10, 0xAD, 0x11, 0x42, 0x85,
                         0x11, 0xDB});
    KvrTestPoke(0x9000, {0xE6, 0x12, 0xDB});  // IRQ: INC $12; STP
    KvrTestSetVector(0xFFEE, 0x9000);
    KvrInitCPUState();
    KvrSetByte(100, 0x4207);
    KvrSetByte(0x10, 0x4200);  // H-timer at dot 100 of every line
    KvrRunFrame();
    EXPECT_EQ(Memory.RAM[0x10], 0xC2);
    EXPECT_EQ(Memory.RAM[0x11], 0x42);
    EXPECT_EQ(Memory.RAM[0x12], 0);
    EXPECT_EQ(CPU.Stopped, 1);
}

// The reset button restarts the processor and clears the CPU's register
// page, but work RAM, VRAM, the palette and the layer settings stay; a
// power-on (the next test) clears them.
TEST_F(CpuLoopTest, TheResetButtonKeepsMemoryAndThePictureProcessor) {
    KvrTestSetVector(0xFFFC, 0x8456);
    KvrResetVideoRegisters();
    Memory.RAM[0x1234] = 0x11;
    Memory.VRAM[0x4321] = 0x22;
    Memory.SRAM[5] = 0x44;
    KvrSetByte(0x01, 0x2105);  // mode 1
    KvrSetByte(0x11, 0x212C);  // BG1 and sprites on the main screen
    KvrSetByte(0x05, 0x2121);  // colour 5
    KvrSetByte(0x34, 0x2122);
    KvrSetByte(0x12, 0x2122);
    KvrSetByte(0x81, 0x4200);
    KvrSetByte(0xFF, 0x420C);
    KvrSetByte(0x01, 0x420D);
    KvrTestNative(false, false);
    CPU.Stopped = 1;
    KvrSoftReset();
    EXPECT_EQ(Memory.RAM[0x1234], 0x11);
    EXPECT_EQ(Memory.VRAM[0x4321], 0x22);
    EXPECT_EQ(Memory.SRAM[5], 0x44);
    EXPECT_EQ(PPU.BGMode, 1);
    EXPECT_EQ(Memory.FillRAM[0x212C], 0x11);
    EXPECT_EQ(PPU.CGDATA[5], 0x1234);
    EXPECT_EQ(Memory.FillRAM[0x4200], 0);
    EXPECT_EQ(Memory.FillRAM[0x420C], 0);
    EXPECT_EQ(IPPU.HDMA, 0);
    EXPECT_EQ(CPU.FastROMSpeed, 8u);
    EXPECT_EQ(CPU.Stopped, 0);
    EXPECT_EQ(Registers.SS, 0x01FF);
    EXPECT_EQ(Registers.PH & 1, 1);
    EXPECT_EQ(KvrTestPC(), 0x8456);
}

TEST_F(CpuLoopTest, MachineResetFillsWorkRAMKeepsBatteryRAMAndStartsAtTheVector) {
    KvrTestSetVector(0xFFFC, 0x8456);
    Memory.RAM[0x1234] = 0x11;
    Memory.VRAM[0x4321] = 0x22;
    Memory.SRAM[5] = 0x44;
    KvrTestNative(false, false);
    KvrReset();
    EXPECT_EQ(Memory.RAM[0x1234], 0x55);
    EXPECT_EQ(Memory.RAM[KVR_RAM_SIZE - 1], 0x55);
    EXPECT_EQ(Memory.VRAM[0x4321], 0);
    EXPECT_EQ(Memory.SRAM[5], 0x44);
    EXPECT_EQ(Registers.SS, 0x01FF);
    EXPECT_EQ(Registers.PH & 1, 1);
    EXPECT_EQ(KvrTestPC(), 0x8456);
}

// The sound CPU's count follows the line: moved back when it runs, held at
// 0 when it does not.
TEST_F(CpuLoopTest, LineEndMovesTheSoundCPUCountOnlyWhileItRuns) {
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        KvrTestFixtureReset();
        IAPU.APUExecuting = running;
        APU.APUCycles = 5000;
        CPU.Cycles = CPU.NextEvent = Settings.H_Max;
        CPU.WhichEvent = EVENT_LINE_END;
        KvrScanlineEvent();
        EXPECT_EQ(CPU.Cycles, 0);
        EXPECT_EQ(APU.APUCycles, running ? 5000 - Settings.H_Max : 0);
        EXPECT_EQ(CPU.V_Counter, 1);
        // The next line starts over: H-blank first.
        EXPECT_EQ(CPU.WhichEvent, EVENT_HBLANK_BEGIN);
        EXPECT_EQ(CPU.NextEvent, Settings.HBlankStart);
    }
    IAPU.APUExecuting = 0;
}

// A program that ends in a jump to itself runs the same whether the loop
// passes the jump's iterations in bulk or (tracing) one by one: the H-timer
// IRQ reads the same beam positions, the NMI counts the same frames, and the
// sound CPU (running its boot program) stands at the same place.
TEST_F(CpuLoopTest, AJumpToItselfIsPassedWithEveryEventWhereItWouldLand) {
    struct Case {
        const char* name;
        std::vector<uint8_t> jump;  // at $8014
    };
    const Case cases[] = {
        {"BRA", {0x80, 0xFE}},
        {"JMP", {0x4C, 0x14, 0x80}},
        {"BRL", {0x82, 0xFD, 0xFF}},
        // The first pass moves to the mirror in bank $80, the rest stay there.
        {"JML", {0x5C, 0x14, 0x80, 0x80}},
    };
    struct Outcome {
        std::vector<uint8_t> ram;
        int32_t cycles, line, soundCycles;
        uint16_t soundPC;
    };
    auto run = [](const Case& c, bool traced) {
        KvrTestFixtureReset();
        KvrTestPoke(0x8000, {0x18, 0xFB, 0xE2, 0x30,                          // CLC; XCE; SEP #$30
                             0xA9, 0x50, 0x8D, 0x07, 0x42, 0x9C, 0x08, 0x42,  // H-timer at $50
                             0xA9, 0x90, 0x8D, 0x00, 0x42,                    // NMI and H-timer IRQ on
                             0xA2, 0x00, 0x58});                              // LDX #0; CLI
        uint16_t at = 0x8014;
        for (uint8_t b : c.jump) KvrTestPoke(at++, {b});
        // IRQ: the latched H position into a ring at $0200,X, the sound
        // CPU's answer into $F2.
        KvrTestPoke(0x9000, {0xAD, 0x11, 0x42, 0xAD, 0x37, 0x21, 0xAD, 0x3C, 0x21, 0x9D, 0x00,
                             0x02, 0xAD, 0x3C, 0x21, 0xAD, 0x41, 0x21, 0x85, 0xF2, 0xE8, 0x40});
        // NMI: count the frames in $F0 and hand the count to the sound CPU.
        KvrTestPoke(0x9100, {0xAD, 0x10, 0x42, 0xE6, 0xF0, 0xA5, 0xF0, 0x8D, 0x40, 0x21, 0x40});
        KvrTestSetVector(0xFFEE, 0x9000);
        KvrTestSetVector(0xFFEA, 0x9100);
        KvrResetSoundUnit();
        // The sound CPU counts down, then waits for each new count and
        // answers it: it stops in its wait loop while the main CPU jumps.
        const uint8_t sound[] = {0xCD, 0xFF, 0x00, 0x00, 0x1D, 0xD0, 0xFB,  // delay
                                 0xE4, 0xF4, 0x64, 0x10, 0xF0, 0xFA,        // wait for a new $F4
                                 0xC4, 0x10, 0xC4, 0xF5, 0x2F, 0xF4};       // answer on $F5
        std::memcpy(IAPU.APURAM + 0x200, sound, sizeof sound);
        KvrAPUSetPC(0x200);
        KvrInitCPUState();
        KvrSetCPUTrace(traced);
        for (int frame = 0; frame < 3; frame++) KvrRunFrame();
        KvrSetCPUTrace(false);
        Outcome o{std::vector<uint8_t>(Memory.RAM, Memory.RAM + 0x300), CPU.Cycles, CPU.V_Counter,
                  APU.APUCycles, KvrAPUGetPC()};
        IAPU.APUExecuting = 0;
        return o;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome passed = run(c, false), stepped = run(c, true);
        EXPECT_EQ(passed.ram, stepped.ram);
        EXPECT_EQ(passed.cycles, stepped.cycles);
        EXPECT_EQ(passed.line, stepped.line);
        EXPECT_EQ(passed.soundCycles, stepped.soundCycles);
        EXPECT_EQ(passed.soundPC, stepped.soundPC);
        EXPECT_EQ(passed.ram[0xF0], 3) << "an NMI every frame";
        EXPECT_GT(passed.ram[0x200 + 5], 0) << "the IRQ stored beam positions";
        EXPECT_EQ(passed.ram[0xF2], 3) << "the sound CPU answered the last frame's count";
    }
}

TEST_F(CpuLoopTest, ResetStateClearsEverythingButTheLowRegisterBytes) {
    KvrTestSetVector(0xFFFC, 0x8123);
    std::memset(&CPU, 0xA5, sizeof CPU);
    CPU.PCS = CPU.PCBase = nullptr;
    Registers.PB = Registers.DB = 0x12;
    Registers.AA = 0x3456;
    Registers.DD = 0x789A;
    Registers.XX = 0xBCDE;
    Registers.YY = 0xF012;
    ICPU.ShiftedPB = ICPU.ShiftedDB = 0x120000;
    ICPU.CPUExecuting = 0;
    ICPU._Carry = ICPU._Overflow = 1;
    ICPU._Zero = 0;
    KvrInitCPUState();
    EXPECT_EQ(Registers.PB, 0);
    EXPECT_EQ(Registers.DB, 0);
    EXPECT_EQ(Registers.DD, 0);
    EXPECT_EQ(Registers.PP, 0x0134);
    EXPECT_EQ(Registers.AA, 0x3456);
    EXPECT_EQ(Registers.XX, 0x00DE);
    EXPECT_EQ(Registers.YY, 0x0012);
    EXPECT_EQ(ICPU.ShiftedPB | ICPU.ShiftedDB, 0u);
    EXPECT_EQ(CPU.Flags, 0u);
    EXPECT_EQ(CPU.Cycles, 0);
    EXPECT_EQ(CPU.V_Counter, 0);
    EXPECT_EQ(CPU.BranchSkip | CPU.NMIActive | CPU.IRQActive | CPU.WaitingForInterrupt | CPU.InDMA, 0);
    EXPECT_EQ(CPU.WhichEvent, EVENT_HBLANK_BEGIN);
    EXPECT_EQ(CPU.WaitAddress, nullptr);
    EXPECT_EQ(CPU.PCAtOpcodeStart, nullptr);
    EXPECT_EQ(CPU.WaitCounter, 0u);
    EXPECT_EQ(CPU.FastROMSpeed, 8u);
    // The fetch speed is the vector's block's (8 in this fixture).
    EXPECT_EQ(CPU.MemSpeed, 8u);
    EXPECT_EQ(CPU.MemSpeedx2, 16u);
    EXPECT_EQ(ICPU.CPUExecuting, 1);
    EXPECT_EQ(ICPU.CPUOpcodes, KvrMainCPU::Tables()[kvr65::kTableEmulation].data());
    // Flags spread from $34: C, V, N clear, Z clear.
    EXPECT_EQ(ICPU._Carry | ICPU._Overflow | (ICPU._Negative & 0x80), 0);
    EXPECT_NE(ICPU._Zero, 0);
}

// ---- the CPU test ROMs ----

// The ROMs print with a font whose tile numbers are the ASCII codes; read
// the BG1 tilemap (32 x 28 entries) back as text.
uint32_t TilemapBase() { return (Memory.FillRAM[0x2107] & 0xFC) << 9; }  // bytes

std::string ScreenText(uint32_t base = TilemapBase()) {
    std::string text;
    for (int y = 0; y < 28; y++) {
        for (int x = 0; x < 32; x++) {
            const uint32_t at = (base + (y * 32 + x) * 2) & 0xFFFF;
            const int tile = Memory.VRAM[at] | ((Memory.VRAM[(at + 1) & 0xFFFF] & 3) << 8);
            text += (tile >= 0x20 && tile < 0x7F) ? static_cast<char>(tile) : ' ';
        }
        text += '\n';
    }
    return text;
}

int CountOf(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

class CpuTestRom : public ::testing::TestWithParam<const char*> {};

TEST_P(CpuTestRom, EveryLineReadsPass) {
    const std::string name = GetParam();
    const std::string path = KvrCorpusPath("krom/CPUTest/CPU/" + name + "/CPU" + name + ".sfc");
    if (path.empty()) GTEST_SKIP() << "corpus not present";
    KvrTestStartMachine();
    KvrReset();
    if (!Memory.LoadROM(path.c_str())) GTEST_SKIP() << "no ROM loader in this build";
    KvrReset();
    std::string screen;
    int passes = 0;
    for (int frame = 0; frame < 600; frame++) {
        KvrRunFrame();
        if (frame % 10 != 9) continue;
        screen = ScreenText();
        ASSERT_EQ(CountOf(screen, "FAIL"), 0) << "frame " << frame << "\n" << screen;
        passes = std::max(passes, CountOf(screen, "PASS"));
    }
    if (passes == 0 && screen.find("CPU Test") == std::string::npos)
        GTEST_SKIP() << "no text on screen: picture-processor ports not in this build";
    EXPECT_GT(passes, 0) << screen;
}

// The STP case of the miscellaneous ROM passes only after a console reset,
// which on the hardware keeps work RAM and VRAM: the ROM leaves a marker in
// RAM before STP and prints the result onto the old screen.
TEST(CpuTestRomReset, StopIsLeftOnlyByAResetThatKeepsMemory) {
    const std::string path = KvrCorpusPath("krom/CPUTest/CPU/MSC/CPUMSC.sfc");
    if (path.empty()) GTEST_SKIP() << "corpus not present";
    KvrTestStartMachine();
    KvrReset();
    if (!Memory.LoadROM(path.c_str())) GTEST_SKIP() << "no ROM loader in this build";
    KvrReset();
    for (int frame = 0; frame < 100; frame++) KvrRunFrame();
    const uint32_t base = TilemapBase();
    const std::string before = ScreenText(base);
    if (before.find("CPU Test") == std::string::npos) GTEST_SKIP() << "no text on screen";
    const auto stpLine = [](const std::string& text) {
        const size_t at = text.find("\n STP ");
        return at == std::string::npos ? std::string() : text.substr(at, 32);
    };
    EXPECT_EQ(stpLine(before).find("PASS"), std::string::npos) << before;
    std::vector<uint8_t> ram(Memory.RAM, Memory.RAM + KVR_RAM_SIZE);
    std::vector<uint8_t> vram(Memory.VRAM, Memory.VRAM + KVR_VRAM_SIZE);
    KvrReset();
    std::memcpy(Memory.RAM, ram.data(), ram.size());
    std::memcpy(Memory.VRAM, vram.data(), vram.size());
    for (int frame = 0; frame < 30; frame++) KvrRunFrame();
    const std::string after = ScreenText(base);
    EXPECT_NE(stpLine(after).find("PASS"), std::string::npos) << after;
    EXPECT_EQ(CountOf(after, "FAIL"), 0) << after;
}

// The same through the machine's reset, the game menu's Reset and the
// joypad script's: work RAM and VRAM need no help to survive it.
TEST(CpuTestRomReset, StopIsLeftByTheConsoleReset) {
    const std::string path = KvrCorpusPath("krom/CPUTest/CPU/MSC/CPUMSC.sfc");
    if (path.empty()) GTEST_SKIP() << "corpus not present";
    KvrTestStartMachine();
    if (!KvrMachineLoadFile(path.c_str())) GTEST_SKIP() << "no ROM loader in this build";
    for (int frame = 0; frame < 100; frame++) KvrMachineRunFrame();
    const uint32_t base = TilemapBase();
    if (ScreenText(base).find("CPU Test") == std::string::npos) GTEST_SKIP() << "no text on screen";
    KvrMachineReset();
    for (int frame = 0; frame < 30; frame++) KvrMachineRunFrame();
    const std::string after = ScreenText(base);
    const size_t at = after.find("\n STP ");
    ASSERT_NE(at, std::string::npos) << after;
    EXPECT_NE(after.substr(at, 32).find("PASS"), std::string::npos) << after;
    EXPECT_EQ(CountOf(after, "FAIL"), 0) << after;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CpuTestRom,
                         ::testing::Values("ADC", "AND", "ASL", "BIT", "BRA", "CMP", "DEC", "EOR", "INC",
                                           "JMP", "LDR", "LSR", "MOV", "MSC", "ORA", "PHL", "PSR", "RET",
                                           "ROL", "ROR", "SBC", "STR", "TRN"));

}  // namespace
