// The 65c816 instruction core: arithmetic, compares, block moves, software
// interrupts, width switching, idle-loop detection, and the templates run
// on a second, unrelated processor.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "audio/sound_unit.h"
#include "core/cpu_main.h"
#include "core/cpu_ops.h"
#include "tests/cpu_fixture.h"

namespace {

class CpuTest : public ::testing::Test {
protected:
    void SetUp() override { KvrTestFixtureReset(); }

    // Run one immediate ALU instruction with A, C and D preset.
    void RunImmediate(uint8_t opcode, bool m8, uint16_t a, uint16_t operand, bool carry, bool decimal) {
        KvrTestNative(m8, true);
        if (decimal)
            Registers.PL |= 0x08;
        else
            Registers.PL &= ~0x08;
        Registers.AA = a;
        ICPU._Carry = carry;
        if (m8)
            KvrTestPoke(0x8000, {opcode, static_cast<uint8_t>(operand)});
        else
            KvrTestPoke(0x8000, {opcode, static_cast<uint8_t>(operand), static_cast<uint8_t>(operand >> 8)});
        KvrTestJump(0x8000);
        KvrTestStep();
    }
    bool N() { return ICPU._Negative & 0x80; }
    bool Z() { return ICPU._Zero == 0; }
};

struct ArithmeticCase {
    uint8_t opcode;  // $69 ADC #, $E9 SBC #
    bool m8;
    bool decimal;
    uint16_t a, operand;
    bool carryIn;
    uint16_t result;
    bool carryOut;
    bool overflow;
};

TEST_F(CpuTest, AddAndSubtractInBothModesAndWidths) {
    const ArithmeticCase cases[] = {
        // decimal, 8 bits
        {0x69, true, true, 0x09, 0x01, false, 0x10, false, false},
        {0x69, true, true, 0x99, 0x01, false, 0x00, true, false},
        {0x69, true, true, 0x58, 0x46, true, 0x05, true, true},
        {0x69, true, true, 0x49, 0x51, false, 0x00, true, true},
        {0x69, true, true, 0x79, 0x01, false, 0x80, false, true},
        {0xE9, true, true, 0x10, 0x01, true, 0x09, true, false},
        {0xE9, true, true, 0x00, 0x01, true, 0x99, false, false},
        {0xE9, true, true, 0x46, 0x12, true, 0x34, true, false},
        {0xE9, true, true, 0x40, 0x13, false, 0x26, true, false},
        // decimal, 16 bits
        {0x69, false, true, 0x1234, 0x8766, false, 0x0000, true, false},
        {0x69, false, true, 0x0999, 0x0001, false, 0x1000, false, false},
        {0x69, false, true, 0x9999, 0x0000, true, 0x0000, true, false},
        {0xE9, false, true, 0x1000, 0x0001, true, 0x0999, true, false},
        {0xE9, false, true, 0x0000, 0x0001, true, 0x9999, false, false},
        // binary
        {0x69, true, false, 0x7F, 0x01, false, 0x80, false, true},
        {0x69, true, false, 0xFF, 0x01, false, 0x00, true, false},
        {0xE9, true, false, 0x80, 0x01, true, 0x7F, true, true},
        {0xE9, true, false, 0x00, 0x01, true, 0xFF, false, false},
        {0x69, false, false, 0x7FFF, 0x0001, false, 0x8000, false, true},
        {0xE9, false, false, 0x0000, 0x0001, true, 0xFFFF, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "op " << int(c.opcode) << " a " << c.a << " b "
                                          << c.operand << " m8 " << c.m8 << " dec " << c.decimal);
        RunImmediate(c.opcode, c.m8, c.a, c.operand, c.carryIn, c.decimal);
        const uint16_t result = c.m8 ? Registers.AL : Registers.AA;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ICPU._Carry, c.carryOut);
        EXPECT_EQ(ICPU._Overflow, c.overflow);
        EXPECT_EQ(Z(), c.result == 0);
    }
}

TEST_F(CpuTest, EightBitOperationsKeepTheHighByte) {
    RunImmediate(0x69, true, 0x12FF, 0x01, false, false);
    EXPECT_EQ(Registers.AA, 0x1200);
}

struct CompareCase {
    bool m8;
    uint16_t a, operand;
    bool carry, negative, zero;
};

TEST_F(CpuTest, CompareSetsCarryUnsignedAndSignFromTheDifference) {
    const CompareCase cases[] = {
        {true, 0x7F, 0x80, false, true, false},      {true, 0x80, 0x80, true, false, true},
        {true, 0x00, 0x01, false, true, false},      {true, 0xFF, 0x01, true, true, false},
        {true, 0x90, 0x10, true, true, false},       {false, 0x8000, 0x7FFF, true, false, false},
        {false, 0x0001, 0x8001, false, true, false}, {false, 0x1234, 0x1234, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.a << " vs " << c.operand);
        RunImmediate(0xC9, c.m8, c.a, c.operand, !c.carry, false);
        EXPECT_EQ(ICPU._Carry, c.carry);
        EXPECT_EQ(N(), c.negative);
        EXPECT_EQ(Z(), c.zero);
        EXPECT_EQ(c.m8 ? Registers.AL : Registers.AA, c.a);
    }
}

TEST_F(CpuTest, BlockMovesRepeatUntilTheCountRunsOut) {
    for (int i = 0; i < 8; i++) Memory.RAM[0x10000 + 0x100 + i] = static_cast<uint8_t>(0xA0 + i);  // $7F:0100
    KvrTestNative(false, false);
    // MVN $7E,$7F: four bytes from $7F:0100 up to $7E:0200.
    KvrTestPoke(0x8000, {0x54, 0x7E, 0x7F, 0xEA});
    KvrTestJump(0x8000);
    Registers.AA = 3;
    Registers.XX = 0x0100;
    Registers.YY = 0x0200;
    int steps = 0;
    while (KvrTestPC() == 0x8000 && steps < 100) KvrTestStep(), steps++;
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(KvrTestPC(), 0x8003);
    EXPECT_EQ(Registers.AA, 0xFFFF);
    EXPECT_EQ(Registers.XX, 0x0104);
    EXPECT_EQ(Registers.YY, 0x0204);
    EXPECT_EQ(Registers.DB, 0x7E);
    for (int i = 0; i < 4; i++) EXPECT_EQ(Memory.RAM[0x200 + i], 0xA0 + i);
    EXPECT_EQ(Memory.RAM[0x204], 0);

    // MVP with A = 0 moves exactly one byte and steps down.
    KvrTestPoke(0x8010, {0x44, 0x7E, 0x7F});
    KvrTestJump(0x8010);
    Registers.AA = 0;
    Registers.XX = 0x0107;
    Registers.YY = 0x0300;
    KvrTestStep();
    EXPECT_EQ(KvrTestPC(), 0x8013);
    EXPECT_EQ(Registers.AA, 0xFFFF);
    EXPECT_EQ(Registers.XX, 0x0106);
    EXPECT_EQ(Registers.YY, 0x02FF);
    EXPECT_EQ(Memory.RAM[0x300], 0xA7);
}

TEST_F(CpuTest, BlockMoveWithEightBitIndexesStepsOnlyTheLowBytes) {
    KvrTestNative(true, true);
    KvrTestPoke(0x8000, {0x44, 0x00, 0x00});  // MVP $00,$00
    KvrTestJump(0x8000);
    Registers.AA = 1;
    Registers.XX = 0x0000;
    Registers.YY = 0x0010;
    KvrTestStep(2);
    EXPECT_EQ(Registers.XX, 0x00FE);
    EXPECT_EQ(Registers.YY, 0x000E);
    EXPECT_EQ(Registers.AA, 0xFFFF);
}

struct SoftwareInterruptCase {
    uint8_t opcode;
    bool emulation;
    uint16_t vector;
    uint16_t pushedPC;
};

TEST_F(CpuTest, BreakAndCoprocessorPushTheirReturnAddressAndStatus) {
    const SoftwareInterruptCase cases[] = {
        {0x00, false, 0xFFE6, 0x8012},
        {0x02, false, 0xFFE4, 0x8012},
        {0x00, true, 0xFFFE, 0x8012},
        {0x02, true, 0xFFF4, 0x8012},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "op " << int(c.opcode) << " emu " << c.emulation);
        KvrTestFixtureReset();
        KvrTestSetVector(c.vector, 0x9000);
        if (!c.emulation) KvrTestNative(true, true);
        Registers.SS = 0x01FF;
        Registers.PL |= 0x08;   // D, cleared by the entry
        Registers.PL &= ~0x04;  // I, set by the entry
        ICPU._Carry = 1;
        KvrTestPoke(0x8010, {c.opcode, 0x42});
        KvrTestJump(0x018010);
        const int32_t before = CPU.Cycles;
        KvrTestStep();
        EXPECT_EQ(KvrTestPC(), 0x9000);
        EXPECT_EQ(Registers.PB, 0);
        EXPECT_EQ(Registers.PL & 0x0C, 0x04);
        const uint8_t* stack = Memory.RAM + 0x100;
        const int depth = c.emulation ? 3 : 4;
        EXPECT_EQ(Registers.SS, 0x01FF - depth);
        const int pc = c.emulation ? 0xFE : 0xFD;
        EXPECT_EQ(stack[pc] | (stack[pc + 1] << 8), c.pushedPC);
        if (!c.emulation) {
            EXPECT_EQ(stack[0xFF], 0x01);  // the program bank
        }
        const uint8_t pushedP = stack[0xFF - depth + 1];
        EXPECT_EQ(pushedP & 0x09, 0x09);  // C and D as they were
        if (c.emulation) {
            EXPECT_EQ(pushedP & 0x30, 0x30);  // the break flag and bit 5
        }
        // Opcode fetch, then the entry (12 native, 6 emulation) and its bus traffic.
        EXPECT_GE(CPU.Cycles - before, c.emulation ? 6 : 12);
    }
}

// The vector is fetched after the pushes: a stack that runs over the vector
// (RAM mapped at $F000-$FFFF here) supplies the new PC.
TEST_F(CpuTest, InterruptEntryReadsItsVectorAfterThePushes) {
    const uintptr_t ram = reinterpret_cast<uintptr_t>(Memory.RAM + 0x11000) - 0xF000;
    Memory.Map[0x00F] = Memory.WriteMap[0x00F] = ram;
    Memory.BlockIsRAM[0x00F] = 1;
    Memory.BlockIsROM[0x00F] = 0;
    uint8_t* page = Memory.RAM + 0x11000 - 0xF000;  // page[a] is bank 0 address a
    page[0xFFE6] = 0x00;
    page[0xFFE7] = 0x90;  // BRK vector $9000 before the pushes
    KvrTestNative(true, true);
    Registers.SS = 0xFFE9;  // PB at $FFE9, PC at $FFE7-$FFE8, P at $FFE6
    KvrTestPoke(0x8010, {0x00, 0x00});
    KvrTestJump(0x8010);
    KvrTestStep();
    EXPECT_EQ(page[0xFFE7], 0x12);  // low byte of the return address $8012
    EXPECT_EQ(KvrTestPC(), page[0xFFE6] | (page[0xFFE7] << 8));
}

TEST_F(CpuTest, ReturnFromInterruptRestoresBankStatusAndWidths) {
    KvrTestNative(false, false);
    Registers.SS = 0x01F0;
    // Stack: P = $30 (M, X), PC = $1234, PB = $00.
    Memory.RAM[0x1F1] = 0x30;
    Memory.RAM[0x1F2] = 0x34;
    Memory.RAM[0x1F3] = 0x12;
    Memory.RAM[0x1F4] = 0x00;
    Registers.XX = 0xABCD;
    KvrTestPoke(0x8000, {0x40});
    KvrTestJump(0x8000);
    KvrTestStep();
    EXPECT_EQ(Registers.SS, 0x01F4);
    EXPECT_EQ(KvrTestPC(), 0x1234);
    EXPECT_EQ(Registers.XX, 0x00CD);
    EXPECT_EQ(ICPU.CPUOpcodes, KvrMainCPU::Tables()[0].data());
}

TEST_F(CpuTest, EveryOpcodeHasAHandlerInEveryMode) {
    const auto& tables = KvrMainCPU::Tables();
    for (int t = 0; t < 4; t++)
        for (int op = 0; op < 256; op++) EXPECT_NE(tables[t][op], nullptr) << "table " << t << " op " << op;
    // Accumulator and memory operations follow M (8 bits in tables 0 and 1),
    // index operations follow X (8 bits in tables 0 and 3), the rest is one
    // handler for all four.
    const auto widthOf = [](int op) {
        const int lo = op & 0x1F;
        const bool aluColumn = (op & 3) == 1 || lo == 0x03 || lo == 0x07 || lo == 0x0F || lo == 0x12 ||
                               lo == 0x13 || lo == 0x17 || lo == 0x1F;
        const bool rmwColumn =
            (op < 0x80 || op >= 0xC0) && (lo == 0x06 || lo == 0x0E || lo == 0x16 || lo == 0x1E);
        const bool shiftA = op < 0x80 && (op & 0x9F) == 0x0A;
        constexpr uint8_t accumulator[] = {0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C, 0x89, 0x1A,
                                           0x3A, 0x48, 0x68, 0x8A, 0x98, 0x64, 0x74, 0x9C, 0x9E};
        constexpr uint8_t index[] = {0xA0, 0xA2, 0xA4, 0xA6, 0xAC, 0xAE, 0xB4, 0xB6, 0xBC, 0xBE,
                                     0xC0, 0xC4, 0xCC, 0xE0, 0xE4, 0xEC, 0x84, 0x86, 0x8C, 0x8E,
                                     0x94, 0x96, 0xE8, 0xC8, 0xCA, 0x88, 0xAA, 0xA8, 0x9B, 0xBB,
                                     0xBA, 0xDA, 0x5A, 0xFA, 0x7A, 0x44, 0x54};
        for (uint8_t a : accumulator)
            if (op == a) return 'M';
        for (uint8_t i : index)
            if (op == i) return 'X';
        return (aluColumn || rmwColumn || shiftA) ? 'M' : '-';
    };
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(::testing::Message() << "opcode $" << std::hex << op);
        const auto& t = tables;
        switch (widthOf(op)) {
            case 'M':
                EXPECT_EQ(t[0][op], t[1][op]);
                EXPECT_EQ(t[2][op], t[3][op]);
                EXPECT_NE(t[0][op], t[2][op]);
                break;
            case 'X':
                EXPECT_EQ(t[0][op], t[3][op]);
                EXPECT_EQ(t[1][op], t[2][op]);
                EXPECT_NE(t[0][op], t[1][op]);
                break;
            default:
                EXPECT_EQ(t[0][op], t[1][op]);
                EXPECT_EQ(t[0][op], t[2][op]);
                EXPECT_EQ(t[0][op], t[3][op]);
        }
    }
    // Emulation mode has handlers of its own for the stack instructions and
    // the direct-page modes that wrap there, and shares native 8/8's others.
    constexpr uint8_t ownInEmulation[] =
        {
            0x00, 0x02, 0x08, 0x0B, 0x1B, 0x20, 0x22, 0x28, 0x2B, 0x40, 0x48, 0x4B, 0x5A, 0x60,
            0x62, 0x68, 0x6B, 0x7A, 0x8B, 0x9A, 0xAB, 0xD4, 0xDA, 0xF4, 0xFA, 0xFC,  // stack
            0x01, 0x21, 0x41, 0x61, 0x81, 0xA1, 0xC1, 0xE1, 0x11, 0x31, 0x51, 0x71, 0x91, 0xB1,
            0xD1, 0xF1,                                      // (dp,X), (dp),Y
            0x12, 0x32, 0x52, 0x72, 0x92, 0xB2, 0xD2, 0xF2,  // (dp)
            0x15, 0x35, 0x55, 0x75, 0x95, 0xB5, 0xD5, 0xF5, 0x16, 0x36, 0x56, 0x76, 0xD6, 0xF6,  // dp,X
            0x34, 0x74, 0x94, 0xB4, 0x96, 0xB6,  // dp,X and dp,Y
        };
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(::testing::Message() << "opcode $" << std::hex << op);
        bool own = false;
        for (uint8_t o : ownInEmulation) own |= o == op;
        ASSERT_NE(tables[kvr65::kTableEmulation][op], nullptr);
        if (own) {
            EXPECT_NE(tables[kvr65::kTableEmulation][op], tables[0][op]);
        } else {
            EXPECT_EQ(tables[kvr65::kTableEmulation][op], tables[0][op]);
        }
    }
}

TEST_F(CpuTest, WidthChangesSwitchTheHandlerTable) {
    const auto& tables = KvrMainCPU::Tables();
    KvrTestNative(false, false);
    EXPECT_EQ(ICPU.CPUOpcodes, tables[2].data());
    Registers.XX = 0x1234;
    Registers.YY = 0x5678;
    // SEP #$30; REP #$20; REP #$10; SEP #$20; SEC; XCE; REP #$30
    KvrTestPoke(0x8000, {0xE2, 0x30, 0xC2, 0x20, 0xC2, 0x10, 0xE2, 0x20, 0x38, 0xFB, 0xC2, 0x30});
    KvrTestJump(0x8000);
    KvrTestStep();
    EXPECT_EQ(ICPU.CPUOpcodes, tables[0].data());
    EXPECT_EQ(Registers.XX, 0x0034);
    EXPECT_EQ(Registers.YY, 0x0078);
    KvrTestStep();
    EXPECT_EQ(ICPU.CPUOpcodes, tables[3].data());
    KvrTestStep();
    EXPECT_EQ(ICPU.CPUOpcodes, tables[2].data());
    KvrTestStep();
    EXPECT_EQ(ICPU.CPUOpcodes, tables[1].data());
    Registers.SS = 0x0FF0;
    Registers.XX = 0x1234;
    KvrTestStep(2);  // SEC; XCE into emulation
    EXPECT_EQ(Registers.PH & 1, 1);
    EXPECT_EQ(ICPU._Carry, 0);  // the old E
    EXPECT_EQ(Registers.SH, 1);
    EXPECT_EQ(Registers.XH, 0);
    EXPECT_EQ(Registers.PL & 0x30, 0x30);
    EXPECT_EQ(ICPU.CPUOpcodes, tables[kvr65::kTableEmulation].data());
    KvrTestStep();  // REP #$30 cannot widen in emulation mode
    EXPECT_EQ(Registers.PL & 0x30, 0x30);
    EXPECT_EQ(ICPU.CPUOpcodes, tables[kvr65::kTableEmulation].data());
}

TEST_F(CpuTest, RepAndSepReachTheUnpackedFlags) {
    KvrTestNative(true, true);
    KvrTestPoke(0x8000, {0xE2, 0xC3, 0x08, 0xC2, 0xC3, 0x08});  // SEP #$C3; PHP; REP #$C3; PHP
    KvrTestJump(0x8000);
    Registers.SS = 0x01FF;
    KvrTestStep(4);
    EXPECT_EQ(Memory.RAM[0x1FF] & 0xC3, 0xC3);
    EXPECT_EQ(Memory.RAM[0x1FE] & 0xC3, 0x00);
}

// A loop that polls a RAM byte and branches back is skipped on its third
// recognition without a scanline event in between.
TEST_F(CpuTest, IdleLoopIsSkippedOnTheThirdRecognition) {
    KvrTestNative(true, true);
    KvrTestPoke(0x8000, {0xA5, 0x10, 0xF0, 0xFC});  // loop: LDA $10; BEQ loop
    KvrTestJump(0x8000);
    CPU.Cycles = 0;
    CPU.NextEvent = 1022;
    CPU.WaitCounter = 7;
    KvrTestStep(4);
    EXPECT_LT(CPU.Cycles, 200);
    KvrTestStep(2);
    EXPECT_EQ(CPU.Cycles, 1022);
    EXPECT_EQ(KvrTestPC(), 0x8000);
}

struct IdleCase {
    const char* name;
    std::initializer_list<uint8_t> code;
    bool skipped;
};

TEST_F(CpuTest, IdleLoopSkipNeedsAnUntouchedRegisterLoop) {
    const IdleCase cases[] = {
        {"LDA; NOP; BVC", {0xA5, 0x10, 0xEA, 0x50, 0xFB}, true},
        {"LDA; INX; BVC", {0xA5, 0x10, 0xE8, 0x50, 0xFB}, false},
        {"LDA; STA; BVC", {0xA5, 0x10, 0x85, 0x11, 0x50, 0xFA}, false},
        {"LDA; BRA", {0xA5, 0x10, 0x80, 0xFC}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        KvrTestNative(true, true);
        KvrTestPoke(0x8000, c.code);
        KvrTestJump(0x8000);
        CPU.NextEvent = 100000;
        CPU.WaitCounter = 0;
        for (int i = 0; i < 60 && CPU.Cycles < CPU.NextEvent; i++) KvrTestStep();
        EXPECT_EQ(CPU.Cycles >= CPU.NextEvent, c.skipped);
    }
}

struct SkipCase {
    const char* name;
    std::initializer_list<uint8_t> code;
    int steps;
    int32_t soundStart;  // APU.APUCycles before
};

// An idle skip or a WAI jumps to the next event and runs the sound CPU up to
// it, always at least one instruction, without moving the main CPU back.
TEST_F(CpuTest, IdleSkipAndWaitRunTheSoundCPUUpToTheEvent) {
    const SkipCase cases[] = {
        {"idle loop, sound behind", {0xA5, 0x10, 0xF0, 0xFC}, 2, 0},
        {"idle loop, sound ahead", {0xA5, 0x10, 0xF0, 0xFC}, 2, 5000},
        {"WAI, sound behind", {0xCB}, 1, 0},
        {"WAI, sound ahead", {0xCB}, 1, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        KvrResetSoundUnit();
        Settings.Shutdown = 1;
        IAPU.APUExecuting = 1;
        APU.APUCycles = c.soundStart;
        KvrTestNative(true, true);
        KvrTestPoke(0x8000, c.code);
        KvrTestJump(0x8000);
        CPU.Cycles = 100;
        CPU.NextEvent = 1022;
        CPU.WaitCounter = 0;
        KvrTestStep(c.steps);
        EXPECT_EQ(CPU.Cycles, 1022);
        EXPECT_GE(APU.APUCycles, 1022);
        EXPECT_GT(APU.APUCycles, c.soundStart);
        EXPECT_EQ(ICPU.CPUExecuting, 1);
        EXPECT_EQ(KvrTestPC(), 0x8000);
    }
    IAPU.APUExecuting = 0;
}

TEST_F(CpuTest, PendingIRQIsTakenWhenCLIUnmasksIt) {
    KvrTestNative(true, true);
    KvrTestSetVector(0xFFEE, 0x9000);
    Registers.PL |= 0x04;
    KvrSetIRQ(IRQ_FROM_HTIMER);
    KvrTestPoke(0x8000, {0xEA, 0x58, 0xEA});  // NOP; CLI; NOP
    KvrTestJump(0x8000);
    KvrTestStep();
    EXPECT_EQ(KvrTestPC(), 0x8001);
    KvrTestStep();
    EXPECT_EQ(KvrTestPC(), 0x9000);
    EXPECT_EQ(Memory.RAM[0x1FD] | (Memory.RAM[0x1FE] << 8), 0x8002);  // after the CLI
    KvrClearIRQ(IRQ_FROM_HTIMER);
    EXPECT_EQ(CPU.IRQActive, 0);
}

struct PendingIRQCase {
    const char* name;
    std::initializer_list<uint8_t> code;
    bool maskedBefore;  // I set going in
    bool disableIRQ;
    bool taken;
    uint16_t returnTo;  // pushed by the IRQ entry
};

// An IRQ source already active is taken right after CLI, REP, PLP and RTI
// unmask it, never after SEP, and never while IRQs are disabled.
TEST_F(CpuTest, PendingIRQIsTakenAfterTheInstructionsThatUnmaskIt) {
    const PendingIRQCase cases[] = {
        {"CLI", {0x58}, true, false, true, 0x8001},
        {"REP #$04", {0xC2, 0x04}, true, false, true, 0x8002},
        {"REP #$01 keeps I", {0xC2, 0x01}, true, false, false, 0},
        {"SEP #$01", {0xE2, 0x01}, false, false, false, 0},
        {"PLP", {0x28}, true, false, true, 0x8001},
        {"RTI", {0x40}, true, false, true, 0xA000},
        {"CLI with IRQs disabled", {0x58}, true, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        KvrTestNative(true, true);
        Settings.DisableIRQ = c.disableIRQ;
        KvrTestSetVector(0xFFEE, 0x9000);
        if (c.maskedBefore)
            Registers.PL |= 0x04;
        else
            Registers.PL &= ~0x04;
        CPU.IRQActive = IRQ_FROM_HTIMER;
        // What PLP and RTI pull: P = $30 (I clear), PC = $A000, PB = 0.
        Registers.SS = 0x01F0;
        Memory.RAM[0x1F1] = 0x30;
        Memory.RAM[0x1F2] = 0x00;
        Memory.RAM[0x1F3] = 0xA0;
        Memory.RAM[0x1F4] = 0x00;
        KvrTestPoke(0x8000, c.code);
        KvrTestJump(0x8000);
        KvrTestStep();
        EXPECT_EQ(KvrTestPC() == 0x9000, c.taken);
        if (c.taken) {
            const uint16_t s = Registers.SS;
            EXPECT_EQ(Memory.RAM[s + 2] | (Memory.RAM[s + 3] << 8), c.returnTo);
            EXPECT_TRUE(Registers.PL & 0x04);
        }
    }
}

struct VectorCase {
    const char* name;
    bool sa1;
    uint8_t replace;  // $2209
    bool nmi;
    uint16_t target;
};

// An SA-1 cartridge replaces the IRQ vector with $220E (bit 6 of $2209) and
// the NMI vector with $220C (bit 5); each bit only for its own interrupt.
TEST_F(CpuTest, SA1ReplacementVectorsApplyToTheirOwnInterrupt) {
    const VectorCase cases[] = {
        {"no SA-1", false, 0x60, false, 0x9000},     {"SA-1 IRQ", true, 0x40, false, 0xC0DE},
        {"SA-1 NMI", true, 0x20, true, 0xBEEF},      {"IRQ bit only", true, 0x40, true, 0x9100},
        {"NMI bit only", true, 0x20, false, 0x9000}, {"no SA-1 NMI", false, 0x60, true, 0x9100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        KvrTestNative(true, true);
        KvrTestSetVector(0xFFEE, 0x9000);
        KvrTestSetVector(0xFFEA, 0x9100);
        Settings.SA1Enabled = c.sa1;
        Memory.FillRAM[0x2209] = c.replace;
        Memory.FillRAM[0x220C] = 0xEF;
        Memory.FillRAM[0x220D] = 0xBE;
        Memory.FillRAM[0x220E] = 0xDE;
        Memory.FillRAM[0x220F] = 0xC0;
        KvrTestJump(0x8000);
        if (c.nmi)
            KvrEnterNMI();
        else
            KvrEnterIRQ();
        EXPECT_EQ(KvrTestPC(), c.target);
        EXPECT_EQ(Registers.PB, 0);
    }
}

TEST_F(CpuTest, PullingTheStatusInEmulationModeKeepsEightBitWidths) {
    // PLP of $00 in emulation mode: M and X stay set, as does the table.
    Registers.SS = 0x01F0;
    Memory.RAM[0x1F1] = 0x00;
    KvrTestPoke(0x8000, {0x28});
    KvrTestJump(0x8000);
    KvrTestStep();
    EXPECT_EQ(Registers.PL & 0x30, 0x30);
    EXPECT_EQ(ICPU.CPUOpcodes, KvrMainCPU::Tables()[kvr65::kTableEmulation].data());
    // RTI in emulation mode forces them.
    Registers.SS = 0x01F0;
    Memory.RAM[0x1F1] = 0x00;
    Memory.RAM[0x1F2] = 0x00;
    Memory.RAM[0x1F3] = 0x90;
    KvrTestPoke(0x8001, {0x40});
    KvrTestStep();
    EXPECT_EQ(Registers.PL & 0x30, 0x30);
    EXPECT_EQ(Registers.SS, 0x01F3);
    EXPECT_EQ(KvrTestPC(), 0x9000);
}

// ---- emulation mode: the stack in page 1 and the direct-page wraps ----

// One instruction from $8000 with the given registers and low-RAM bytes
// ($0000-$03FF, the rest of it holding $EE); afterwards low RAM must hold
// exactly the bytes given plus those the instruction wrote, and each
// register with an expectation (-1: none) its value.
struct StackDirectCase {
    const char* name;
    bool native;  // native 8/8 instead of emulation mode
    std::initializer_list<uint8_t> code;
    uint16_t s, d, a;
    uint8_t x, y;
    std::initializer_list<std::pair<uint16_t, uint8_t>> before, written;
    int32_t sOut, pcOut, aOut, xOut, dOut, dbOut, pOut;
};

constexpr int32_t kAny = -1;

TEST_F(CpuTest, EmulationModeStackAndDirectPageFollowTheChip) {
    // BRK $9000, COP $9100; JSR ($9000,X) with X = 2 finds $9100.
    const std::initializer_list<std::pair<uint16_t, uint8_t>> none = {};
    const std::initializer_list<std::pair<uint16_t, uint8_t>> pointers = {
        {0x00FF, 0x80}, {0x0000, 0x02}, {0x0100, 0x03}, {0x0280, 0xAA}, {0x0281, 0xCC}, {0x0380, 0xBB}};
    // clang-format off
    const StackDirectCase cases[] = {
        // The 6502's stack instructions: every byte in page 1.
        {"PHA at $0100 goes on at $01FF", false, {0x48}, 0x0100, 0, 0x5A, 0, 0, none, {{0x0100, 0x5A}}, 0x01FF, 0x8001, kAny, kAny, kAny, kAny, kAny},
        {"PHP at $0100", false, {0x08}, 0x0100, 0, 0, 0, 0, none, {{0x0100, 0x34}}, 0x01FF, kAny, kAny, kAny, kAny, kAny, kAny},
        {"PHX at $0100", false, {0xDA}, 0x0100, 0, 0, 0x77, 0, none, {{0x0100, 0x77}}, 0x01FF, kAny, kAny, kAny, kAny, kAny, kAny},
        {"PHB at $0100", false, {0x8B}, 0x0100, 0, 0, 0, 0, none, {{0x0100, 0x00}}, 0x01FF, kAny, kAny, kAny, kAny, kAny, kAny},
        {"PHK at $0100", false, {0x4B}, 0x0100, 0, 0, 0, 0, none, {{0x0100, 0x00}}, 0x01FF, kAny, kAny, kAny, kAny, kAny, kAny},
        {"PLA at $01FF reads $0100", false, {0x68}, 0x01FF, 0, 0, 0, 0, {{0x0100, 0x42}, {0x0200, 0x99}}, none, 0x0100, kAny, 0x42, kAny, kAny, kAny, kAny},
        {"PLX at $01FF reads $0100", false, {0xFA}, 0x01FF, 0, 0, 0, 0, {{0x0100, 0x42}, {0x0200, 0x99}}, none, 0x0100, kAny, kAny, 0x42, kAny, kAny, kAny},
        {"PLB at $01FF reads $0100", false, {0xAB}, 0x01FF, 0, 0, 0, 0, {{0x0100, 0x7E}, {0x0200, 0x12}}, none, 0x0100, kAny, kAny, kAny, kAny, 0x7E, kAny},
        {"PLP at $01FF reads $0100, M and X stay set", false, {0x28}, 0x01FF, 0, 0, 0, 0, {{0x0100, 0xC3}, {0x0200, 0x00}}, none, 0x0100, kAny, kAny, kAny, kAny, kAny, 0xF3},
        {"JSR at $0100 splits the return address over the page", false, {0x20, 0x00, 0x90}, 0x0100, 0, 0, 0, 0, none, {{0x0100, 0x80}, {0x01FF, 0x02}}, 0x01FE, 0x9000, kAny, kAny, kAny, kAny, kAny},
        {"RTS at $01FE pulls $01FF and $0100", false, {0x60}, 0x01FE, 0, 0, 0, 0, {{0x01FF, 0xFF}, {0x0100, 0x8F}, {0x0200, 0x12}}, none, 0x0100, 0x9000, kAny, kAny, kAny, kAny, kAny},
        {"RTS at $01FF pulls $0100 and $0101", false, {0x60}, 0x01FF, 0, 0, 0, 0, {{0x0100, 0xFF}, {0x0101, 0x8F}, {0x0200, 0x12}}, none, 0x0101, 0x9000, kAny, kAny, kAny, kAny, kAny},
        {"RTI at $01FE", false, {0x40}, 0x01FE, 0, 0, 0, 0, {{0x01FF, 0x03}, {0x0100, 0x00}, {0x0101, 0x90}}, none, 0x0101, 0x9000, kAny, kAny, kAny, kAny, 0x33},
        {"BRK at $0101 skips its signature and sets B", false, {0x00, 0xEA}, 0x0101, 0, 0, 0, 0, none, {{0x0101, 0x80}, {0x0100, 0x02}, {0x01FF, 0x34}}, 0x01FE, 0x9000, kAny, kAny, kAny, kAny, kAny},
        {"COP at $0100", false, {0x02, 0xEA}, 0x0100, 0, 0, 0, 0, none, {{0x0100, 0x80}, {0x01FF, 0x02}, {0x01FE, 0x34}}, 0x01FD, 0x9100, kAny, kAny, kAny, kAny, kAny},
        // The 65c816's own: 16-bit addresses while they run, S put back in page 1.
        {"PHD at $0100 writes $0100 and $00FF", false, {0x0B}, 0x0100, 0x1234, 0, 0, 0, none, {{0x0100, 0x12}, {0x00FF, 0x34}}, 0x01FE, kAny, kAny, kAny, kAny, kAny, kAny},
        {"PEA at $0100", false, {0xF4, 0xCD, 0xAB}, 0x0100, 0, 0, 0, 0, none, {{0x0100, 0xAB}, {0x00FF, 0xCD}}, 0x01FE, 0x8003, kAny, kAny, kAny, kAny, kAny},
        {"PER at $0100", false, {0x62, 0x10, 0x00}, 0x0100, 0, 0, 0, 0, none, {{0x0100, 0x80}, {0x00FF, 0x13}}, 0x01FE, kAny, kAny, kAny, kAny, kAny, kAny},
        {"PEI at $0100", false, {0xD4, 0x10}, 0x0100, 0, 0, 0, 0, {{0x0010, 0xCD}, {0x0011, 0xAB}}, {{0x0100, 0xAB}, {0x00FF, 0xCD}}, 0x01FE, kAny, kAny, kAny, kAny, kAny, kAny},
        {"PEI's pointer goes on past the page", false, {0xD4, 0xFF}, 0x01F0, 0, 0, 0, 0, {{0x00FF, 0x34}, {0x0100, 0x12}, {0x0000, 0x99}}, {{0x01F0, 0x12}, {0x01EF, 0x34}}, 0x01EE, kAny, kAny, kAny, kAny, kAny, kAny},
        {"PLD at $01FF reads $0200 and $0201", false, {0x2B}, 0x01FF, 0, 0, 0, 0, {{0x0200, 0x34}, {0x0201, 0x12}, {0x0100, 0x99}, {0x0101, 0x99}}, none, 0x0101, kAny, kAny, kAny, 0x1234, kAny, kAny},
        {"JSL at $0100", false, {0x22, 0x00, 0x90, 0x00}, 0x0100, 0, 0, 0, 0, none, {{0x0100, 0x00}, {0x00FF, 0x80}, {0x00FE, 0x03}}, 0x01FD, 0x9000, kAny, kAny, kAny, kAny, kAny},
        {"RTL at $01FF reads $0200-$0202", false, {0x6B}, 0x01FF, 0, 0, 0, 0, {{0x0200, 0xFF}, {0x0201, 0x8F}, {0x0202, 0x00}, {0x0100, 0x99}, {0x0101, 0x99}}, none, 0x0102, 0x9000, kAny, kAny, kAny, kAny, kAny},
        {"JSR (a,X) at $0100", false, {0xFC, 0x00, 0x90}, 0x0100, 0, 0, 2, 0, none, {{0x0100, 0x80}, {0x00FF, 0x02}}, 0x01FE, 0x9100, kAny, kAny, kAny, kAny, kAny},
        {"TXS stays in page 1", false, {0x9A}, 0x0100, 0, 0, 0xF0, 0, none, none, 0x01F0, kAny, kAny, kAny, kAny, kAny, kAny},
        {"TCS stays in page 1", false, {0x1B}, 0x0100, 0, 0x1234, 0, 0, none, none, 0x0134, kAny, kAny, kAny, kAny, kAny, kAny},
        // Direct page: with DL = 0 the 6502's modes stay in the page.
        {"dp,X wraps in page 0", false, {0xB5, 0xF0}, 0x01FF, 0x0000, 0, 0x20, 0, {{0x0010, 0x11}, {0x0110, 0x22}}, none, kAny, kAny, 0x11, kAny, kAny, kAny, kAny},
        {"dp,X wraps in the direct page", false, {0xB5, 0xF0}, 0x01FF, 0x0100, 0, 0x20, 0, {{0x0110, 0x11}, {0x0210, 0x22}}, none, kAny, kAny, 0x11, kAny, kAny, kAny, kAny},
        {"dp,X goes on with DL != 0", false, {0xB5, 0xF0}, 0x01FF, 0x0001, 0, 0x20, 0, {{0x0111, 0x33}, {0x0011, 0x44}}, none, kAny, kAny, 0x33, kAny, kAny, kAny, kAny},
        {"dp,Y wraps", false, {0xB6, 0xF0}, 0x01FF, 0, 0, 0, 0x20, {{0x0010, 0x55}, {0x0110, 0x66}}, none, kAny, kAny, kAny, 0x55, kAny, kAny, kAny},
        {"STA dp,X wraps", false, {0x95, 0xF0}, 0x01FF, 0, 0x77, 0x20, 0, none, {{0x0010, 0x77}}, kAny, kAny, kAny, kAny, kAny, kAny, kAny},
        {"(dp,X): index and pointer wrap", false, {0xA1, 0xF0}, 0x01FF, 0, 0, 0x0F, 0, pointers, none, kAny, kAny, 0xAA, kAny, kAny, kAny, kAny},
        {"(dp,X) with DL != 0: high byte from the page start", false, {0xA1, 0xFE}, 0x01FF, 0x0001, 0, 0, 0, pointers, none, kAny, kAny, 0xAA, kAny, kAny, kAny, kAny},
        {"(dp,X) with DL != 0 indexes across the page", false, {0xA1, 0xFF}, 0x01FF, 0x0001, 0, 0x10, 0, {{0x0110, 0x80}, {0x0111, 0x02}, {0x0010, 0x80}, {0x0011, 0x03}, {0x0280, 0xAA}, {0x0380, 0xBB}}, none, kAny, kAny, 0xAA, kAny, kAny, kAny, kAny},
        {"(dp): pointer wraps with DL = 0", false, {0xB2, 0xFF}, 0x01FF, 0, 0, 0, 0, pointers, none, kAny, kAny, 0xAA, kAny, kAny, kAny, kAny},
        {"(dp): pointer goes on with DL != 0", false, {0xB2, 0xFE}, 0x01FF, 0x0001, 0, 0, 0, pointers, none, kAny, kAny, 0xBB, kAny, kAny, kAny, kAny},
        {"(dp),Y: pointer wraps with DL = 0", false, {0xB1, 0xFF}, 0x01FF, 0, 0, 0, 1, pointers, none, kAny, kAny, 0xCC, kAny, kAny, kAny, kAny},
        {"[dp] never wraps", false, {0xA7, 0xFF}, 0x01FF, 0, 0, 0, 0, {{0x00FF, 0x80}, {0x0100, 0x03}, {0x0101, 0x00}, {0x0000, 0x02}, {0x0380, 0xBB}}, none, kAny, kAny, 0xBB, kAny, kAny, kAny, kAny},
        // Native 8/8 for contrast: 16-bit stack and direct page.
        {"native PHA at $0100 goes on at $00FF", true, {0x48}, 0x0100, 0, 0x5A, 0, 0, none, {{0x0100, 0x5A}}, 0x00FF, kAny, kAny, kAny, kAny, kAny, kAny},
        {"native dp,X crosses the page", true, {0xB5, 0xF0}, 0x01FF, 0, 0, 0x20, 0, {{0x0010, 0x11}, {0x0110, 0x22}}, none, kAny, kAny, 0x22, kAny, kAny, kAny, kAny},
        {"native (dp,X) pointer crosses the page", true, {0xA1, 0xF0}, 0x01FF, 0, 0, 0x0F, 0, pointers, none, kAny, kAny, 0xBB, kAny, kAny, kAny, kAny},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        KvrTestSetVector(0xFFFE, 0x9000);
        KvrTestSetVector(0xFFF4, 0x9100);
        KvrTestPoke(0x9002, {0x00, 0x91});
        if (c.native) KvrTestNative(true, true);
        uint8_t expected[0x400];
        std::memset(Memory.RAM, 0xEE, sizeof expected);
        for (const auto& [at, v] : c.before) Memory.RAM[at] = v;
        std::memcpy(expected, Memory.RAM, sizeof expected);
        for (const auto& [at, v] : c.written) expected[at] = v;
        Registers.SS = c.s;
        Registers.DD = c.d;
        Registers.AA = c.a;
        Registers.XX = c.x;
        Registers.YY = c.y;
        KvrTestPoke(0x8000, c.code);
        KvrTestJump(0x8000);
        KvrTestStep();
        for (uint32_t at = 0; at < sizeof expected; at++)
            EXPECT_EQ(Memory.RAM[at], expected[at]) << "at $" << std::hex << at;
        const auto check = [](const char* what, int32_t want, int32_t got) {
            if (want != kAny) {
                EXPECT_EQ(got, want) << what;
            }
        };
        KvrFoldFlags();
        check("S", c.sOut, Registers.SS);
        check("PC", c.pcOut, KvrTestPC());
        check("A", c.aOut, Registers.AL);
        check("X", c.xOut, Registers.XX);
        check("D", c.dOut, Registers.DD);
        check("DB", c.dbOut, Registers.DB);
        check("P", c.pOut, Registers.PL);
        if (!c.native) {
            EXPECT_EQ(Registers.SH, 1) << "S left page 1";
        }
    }
}

// IRQ and NMI push the status with the break flag (bit 4) clear; in
// emulation mode their pushes stay in page 1 too.
TEST_F(CpuTest, InterruptsInEmulationModePushTheBreakFlagClear) {
    for (const bool nmi : {false, true}) {
        SCOPED_TRACE(nmi ? "NMI" : "IRQ");
        KvrTestFixtureReset();
        KvrTestSetVector(nmi ? 0xFFFA : 0xFFFE, 0x9000);
        KvrTestJump(0x8123);
        Registers.SS = 0x0101;
        if (nmi)
            KvrEnterNMI();
        else
            KvrEnterIRQ();
        EXPECT_EQ(KvrTestPC(), 0x9000);
        EXPECT_EQ(Registers.SS, 0x01FE);
        EXPECT_EQ(Memory.RAM[0x101], 0x81);
        EXPECT_EQ(Memory.RAM[0x100], 0x23);
        EXPECT_EQ(Memory.RAM[0x1FF], 0x24);  // $34 as it was, less B
    }
}

// Direct-page, stack and bank-0 pointer words wrap from $FFFF to $0000 of
// bank 0 (here RAM at $F000-$FFFF of bank 0 and a different block at
// $01:0000, so a word that runs on into bank 1 is caught).
TEST_F(CpuTest, BankZeroWordsWrapAtTheBankEnd) {
    struct Case {
        const char* name;
        bool m8;
        std::initializer_list<uint8_t> code;  // at $8000
        uint16_t s, d, a, x;
        uint16_t aOut, sOut;
        int32_t pcOut;
        uint16_t zeroWord;  // the word at $0000 afterwards
    };
    const Case cases[] = {
        {"LDA dp (16 bits) at $FFFF",
         false,
         {0xA5, 0xFF},
         0x01FF,
         0xFF00,
         0,
         0,
         0x12AB,
         0x01FF,
         kAny,
         0x5612},
        {"LDA dp,X (16 bits)", false, {0xB5, 0xFE}, 0x01FF, 0xFF00, 0, 1, 0x12AB, 0x01FF, kAny, 0x5612},
        {"STA dp (16 bits)", false, {0x85, 0xFF}, 0x01FF, 0xFF00, 0xBEEF, 0, 0xBEEF, 0x01FF, kAny, 0x56BE},
        {"INC dp (16 bits)", false, {0xE6, 0xFF}, 0x01FF, 0xFF00, 0, 0, 0, 0x01FF, kAny, 0x5612},
        {"PHA (16 bits) at $0000", false, {0x48}, 0x0000, 0, 0xBEEF, 0, 0xBEEF, 0xFFFE, kAny, 0x56BE},
        {"PLA (16 bits) at $FFFE", false, {0x68}, 0xFFFE, 0, 0, 0, 0x12AB, 0x0000, kAny, 0x5612},
        {"LDA (dp) pointer at $FFFF", true, {0xB2, 0xFF}, 0x01FF, 0xFF00, 0, 0, 0x0077, 0x01FF, kAny, 0x5612},
        {"JMP ($FFFF)", true, {0x6C, 0xFF, 0xFF}, 0x01FF, 0, 0, 0, 0, 0x01FF, 0x12AB, 0x5612},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        uint8_t* high = Memory.RAM + 0x11000;   // bank 0 $F000-$FFFF
        uint8_t* bank1 = Memory.RAM + 0x12000;  // bank 1 $0000-$0FFF
        Memory.Map[0x00F] = Memory.WriteMap[0x00F] = reinterpret_cast<uintptr_t>(high) - 0xF000;
        Memory.Map[0x010] = Memory.WriteMap[0x010] = reinterpret_cast<uintptr_t>(bank1);
        Memory.BlockIsRAM[0x00F] = Memory.BlockIsRAM[0x010] = 1;
        Memory.BlockIsROM[0x00F] = 0;
        KvrTestNative(c.m8, true);
        high[0xFFF] = 0xAB;  // $00:FFFF
        Memory.RAM[0] = 0x12;
        Memory.RAM[1] = 0x56;
        bank1[0] = 0xCD;
        Memory.RAM[0x12AB] = 0x77;  // data of the (dp) pointer $12AB
        Registers.SS = c.s;
        Registers.DD = c.d;
        Registers.AA = c.a;
        Registers.XX = c.x;
        // The code runs from $8000 (ROM); $FFFF is RAM here, so JMP's target
        // $12AB is bank-0 RAM.
        KvrTestPoke(0x8000, c.code);
        KvrTestJump(0x8000);
        KvrTestStep();
        if (c.pcOut != kAny) {
            EXPECT_EQ(KvrTestPC(), c.pcOut);
        } else {
            EXPECT_EQ(c.m8 ? Registers.AL : Registers.AA, c.aOut);
        }
        EXPECT_EQ(Registers.SS, c.sOut);
        EXPECT_EQ(Memory.RAM[0] | (Memory.RAM[1] << 8), c.zeroWord);
        EXPECT_EQ(bank1[0], 0xCD) << "a word ran on into bank 1";
    }
}

TEST_F(CpuTest, WdmIsATwoByteNoOperation) {
    KvrTestPoke(0x8000, {0x42, 0xE8, 0xE8});  // WDM $E8; INX
    KvrTestJump(0x8000);
    Registers.XX = 0;
    KvrTestStep(2);
    EXPECT_EQ(Registers.XL, 1);
    EXPECT_EQ(KvrTestPC(), 0x8003);
}

TEST_F(CpuTest, BranchTargetsWrapWithinTheBank) {
    // BRA -3 at $8000 lands at $7FFF (RAM area of bank 0 is not code here,
    // but the pointer must still be PCBase + target).
    KvrTestPoke(0x8000, {0x80, 0xFD});
    KvrTestJump(0x8000);
    KvrTestStep();
    EXPECT_EQ(KvrTestPC(), 0x7FFF);
    EXPECT_EQ(CPU.PCS, CPU.PCBase + 0x7FFF);
}

TEST_F(CpuTest, JumpsCallsAndReturns) {
    KvrTestNative(true, true);
    Registers.SS = 0x01FF;
    // $8000 JSL $008100; $8004 STP; $8100 JSR $8200; $8103 RTL; $8200 RTS
    KvrTestPoke(0x8000, {0x22, 0x00, 0x81, 0x00, 0xDB});
    KvrTestPoke(0x8100, {0x20, 0x00, 0x82, 0x6B});
    KvrTestPoke(0x8200, {0x60});
    KvrTestJump(0x8000);
    KvrTestStep();
    EXPECT_EQ(KvrTestPC(), 0x8100);
    EXPECT_EQ(Memory.RAM[0x1FD] | (Memory.RAM[0x1FE] << 8), 0x8003);  // last operand byte
    KvrTestStep();
    EXPECT_EQ(KvrTestPC(), 0x8200);
    KvrTestStep(2);
    EXPECT_EQ(KvrTestPC(), 0x8004);
    EXPECT_EQ(Registers.SS, 0x01FF);
    KvrTestStep(3);  // STP stays put
    EXPECT_EQ(KvrTestPC(), 0x8004);
}

// Arbitrary bytes as a program: whatever it does, every fetch and access
// stays inside the buffers (checked by the sanitizer build) and frames end.
TEST_F(CpuTest, ArbitraryCodeRunsWholeFrames) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 24; round++) {
        SCOPED_TRACE(round);
        KvrTestFixtureReset();
        // The register blocks answer nothing, so only the core is exercised.
        for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++)
            if (Memory.Map[i] < MARK_COUNT) Memory.Map[i] = Memory.WriteMap[i] = MARK_NONE;
        for (uint32_t i = 0; i < 0x8000; i++) Memory.ROM[i] = next();
        for (uint32_t i = 0; i < KVR_RAM_SIZE; i++) Memory.RAM[i] = next();
        // Start near the end of the bank now and then.
        const uint16_t start = (round % 3 == 0) ? static_cast<uint16_t>(0xFFF0 + (round & 15)) : 0x8000;
        KvrTestSetVector(0xFFFC, start);
        KvrInitCPUState();
        Registers.AA = static_cast<uint16_t>(next() << 8 | next());
        Settings.Shutdown = round & 1;
        for (int frame = 0; frame < 2; frame++) {
            KvrRunFrame();
            EXPECT_EQ(CPU.V_Counter, 0);
            const uintptr_t offset = static_cast<uintptr_t>(CPU.PCS - CPU.PCBase);
            EXPECT_LT(offset, 0x10000u);
        }
    }
}

// ---- results and flags at both widths ----

struct ResultCase {
    const char* name;
    bool m8, x8;
    std::initializer_list<uint8_t> code;
    uint16_t a, x, y, mem;  // mem: the word at $0010
    uint8_t pIn;            // N V Z C going in (other bits ignored)
    uint16_t aOut, xOut, yOut, memOut;
    uint8_t pOut;  // N V Z C coming out
};

constexpr uint8_t kN = 0x80, kV = 0x40, kZ = 0x02, kC = 0x01;

TEST_F(CpuTest, ResultsAndFlagsFollowTheOperationWidth) {
    const ResultCase cases[] = {
        {"LDA #$8000", false, true, {0xA9, 0x00, 0x80}, 0, 0, 0, 0, kZ, 0x8000, 0, 0, 0, kN},
        {"LDA #0 keeps B", true, true, {0xA9, 0x00}, 0x1234, 0, 0, 0, 0, 0x1200, 0, 0, 0, kZ},
        {"ORA $10", false, true, {0x05, 0x10}, 0x0001, 0, 0, 0x8000, 0, 0x8001, 0, 0, 0x8000, kN},
        {"EOR #$FF", true, true, {0x49, 0xFF}, 0x00FF, 0, 0, 0, kN, 0, 0, 0, 0, kZ},
        {"CPX #$80 (8)", false, true, {0xE0, 0x80}, 0, 0x7F, 0, 0, kC, 0, 0x7F, 0, 0, kN},
        {"CPX #$0080 (16)", true, false, {0xE0, 0x80, 0x00}, 0, 0x0100, 0, 0, 0, 0, 0x0100, 0, 0, kC},
        {"CPY #$1234", true, false, {0xC0, 0x34, 0x12}, 0, 0, 0x1234, 0, 0, 0, 0, 0x1234, 0, kZ | kC},
        {"CPY #$01 (8)", false, true, {0xC0, 0x01}, 0, 0, 0, 0, kC, 0, 0, 0, 0, kN},
        {"CPY $10 (16)", true, false, {0xC4, 0x10}, 0, 0, 0x8000, 0x8001, kC, 0, 0, 0x8000, 0x8001, kN},
        {"BIT # Z only", true, true, {0x89, 0x00}, 0x00FF, 0, 0, 0, kN | kV, 0x00FF, 0, 0, 0, kN | kV | kZ},
        {"BIT # 16", false, true, {0x89, 0x00, 0x80}, 0x8000, 0, 0, 0, kZ, 0x8000, 0, 0, 0, 0},
        {"BIT $10 (8)",
         true,
         true,
         {0x24, 0x10},
         0x0001,
         0,
         0,
         0x00C0,
         0,
         0x0001,
         0,
         0,
         0x00C0,
         kN | kV | kZ},
        {"BIT $10 (16)", false, true, {0x24, 0x10}, 0x4000, 0, 0, 0x4000, kN | kZ, 0x4000, 0, 0, 0x4000, kV},
        {"TSB $10", true, true, {0x04, 0x10}, 0x00F0, 0, 0, 0x000F, kN, 0x00F0, 0, 0, 0x00FF, kN | kZ},
        {"TRB $10 (16)", false, true, {0x14, 0x10}, 0x00F0, 0, 0, 0xFFFF, kZ, 0x00F0, 0, 0, 0xFF0F, 0},
        {"ASL A (16)", false, true, {0x0A}, 0x8001, 0, 0, 0, 0, 0x0002, 0, 0, 0, kC},
        {"LSR A (8)", true, true, {0x4A}, 0x1201, 0, 0, 0, 0, 0x1200, 0, 0, 0, kZ | kC},
        {"ROL A (16)", false, true, {0x2A}, 0x8000, 0, 0, 0, 0, 0, 0, 0, 0, kZ | kC},
        {"ROR $10 (8)", true, true, {0x66, 0x10}, 0, 0, 0, 0x0001, kC, 0, 0, 0, 0x0080, kN | kC},
        {"ASL $10 (8) keeps $11", true, true, {0x06, 0x10}, 0, 0, 0, 0x5580, 0, 0, 0, 0, 0x5500, kZ | kC},
        {"INC $10 (16)", false, true, {0xE6, 0x10}, 0, 0, 0, 0xFFFF, 0, 0, 0, 0, 0, kZ},
        {"DEC A (8)", true, true, {0x3A}, 0x0100, 0, 0, 0, 0, 0x01FF, 0, 0, 0, kN},
        {"DEX (8)", true, true, {0xCA}, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, kN},
        {"INY (16)", true, false, {0xC8}, 0, 0, 0xFFFF, 0, 0, 0, 0, 0, 0, kZ},
        {"TAX (A16 X8)", false, true, {0xAA}, 0x1280, 0, 0, 0, 0, 0x1280, 0x0080, 0, 0, kN},
        {"TAY (A8 X16)", true, false, {0xA8}, 0x8000, 0, 0, 0, 0, 0x8000, 0, 0x8000, 0, kN},
        {"TXA (A8 X16)", true, false, {0x8A}, 0xFF00, 0x1234, 0, 0, 0, 0xFF34, 0x1234, 0, 0, 0},
        {"TXA (A16 X8)", false, true, {0x8A}, 0xFF00, 0x0080, 0, 0, 0, 0x0080, 0x0080, 0, 0, 0},
        {"TXY (16)", true, false, {0x9B}, 0, 0x8000, 0, 0, 0, 0, 0x8000, 0x8000, 0, kN},
        {"TYX (8)", true, true, {0xBB}, 0, 0x12, 0, 0, 0, 0, 0, 0, 0, kZ},
        {"TSX (8)", true, true, {0xBA}, 0, 0, 0, 0, 0, 0, 0xF0, 0, 0, kN},
        {"TSC (A8)", true, true, {0x3B}, 0xFFFF, 0, 0, 0, 0, 0x01F0, 0, 0, 0, 0},
        {"TDC (A8)", true, true, {0x7B}, 0x1234, 0, 0, 0, 0, 0, 0, 0, 0, kZ},
        {"XBA (A16)", false, true, {0xEB}, 0x0080, 0, 0, 0, 0, 0x8000, 0, 0, 0, kZ},
        {"TXS keeps flags", true, true, {0x9A}, 0, 0, 0, 0, kZ, 0, 0, 0, 0, kZ},
        {"LDX $10,Y (16)", true, false, {0xB6, 0x0E}, 0, 0, 2, 0x8001, 0, 0, 0x8001, 2, 0x8001, kN},
        {"LDA ($0E,X)", true, true, {0xA1, 0x0E}, 0, 2, 0, 0x0010, 0, 0x0010, 2, 0, 0x0010, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvrTestFixtureReset();
        KvrTestNative(c.m8, c.x8);
        Registers.SS = 0x01F0;
        Registers.AA = c.a;
        Registers.XX = c.x;
        Registers.YY = c.y;
        Memory.RAM[0x10] = static_cast<uint8_t>(c.mem);
        Memory.RAM[0x11] = static_cast<uint8_t>(c.mem >> 8);
        Registers.PL = static_cast<uint8_t>((Registers.PL & 0x3C) | c.pIn);
        KvrSpreadFlags();
        KvrTestPoke(0x8000, c.code);
        KvrTestJump(0x8000);
        KvrTestStep();
        KvrFoldFlags();
        EXPECT_EQ(Registers.AA, c.aOut);
        EXPECT_EQ(Registers.XX, c.xOut);
        EXPECT_EQ(Registers.YY, c.yOut);
        EXPECT_EQ(Memory.RAM[0x10] | (Memory.RAM[0x11] << 8), c.memOut);
        EXPECT_EQ(Registers.PL & 0xC3, c.pOut);
        EXPECT_EQ(KvrTestPC(), 0x8000 + c.code.size());
    }
}

// ---- instruction time, opcode by opcode ----

// What an instruction costs apart from the opcode fetch: operand bytes,
// internal time and data bytes moved over the bus. The fixture runs code,
// data, pointers and the stack at 8 cycles a byte, so the whole instruction
// takes 8 x (1 + operand + data) + internal.
struct Cost {
    int operand, internal, data;
};

// The reference: written from the instruction set, not from the tables.
Cost ExpectedCost(uint8_t op, bool m8, bool x8, bool emulation) {
    const int m = m8 ? 1 : 2, x = x8 ? 1 : 2;
    // The eight accumulator groups: cc = 01 columns plus $x2, $x3, $x7, $xF.
    const unsigned lo = op & 0x1F;
    const unsigned group = op >> 5;
    const bool isAluColumn = (op & 0x03) == 0x01 || lo == 0x03 || lo == 0x07 || lo == 0x0F || lo == 0x12 ||
                             lo == 0x13 || lo == 0x17 || lo == 0x1F;
    if (isAluColumn && !(op == 0x89)) {
        // STA has no immediate form ($89 is BIT #).
        switch (lo) {
            case 0x01:
                return {1, 6, 2 + m};  // (d,X)
            case 0x03:
                return {1, 6, m};  // d,S
            case 0x05:
                return {1, 0, m};  // d
            case 0x07:
                return {1, 0, 3 + m};  // [d]
            case 0x09:
                return {m, 0, 0};  // #
            case 0x0D:
                return {2, 0, m};  // a
            case 0x0F:
                return {3, 0, m};  // al
            case 0x11:
                return {1, 0, 2 + m};  // (d),Y
            case 0x12:
                return {1, 0, 2 + m};  // (d)
            case 0x13:
                return {1, 12, 2 + m};  // (d,S),Y
            case 0x15:
                return {1, 6, m};  // d,X
            case 0x17:
                return {1, 0, 3 + m};  // [d],Y
            case 0x19:
                return {2, 0, m};  // a,Y
            case 0x1D:
                return {2, 0, m};  // a,X
            case 0x1F:
                return {3, 0, m};  // al,X
        }
    }
    (void)group;
    // Shifts, rotates, INC and DEC on memory: read, modify, write.
    if (op < 0x80 || op >= 0xC0) {
        const bool rmwRow = (op < 0x80) || (op >= 0xC0);
        if (rmwRow) {
            switch (lo) {
                case 0x06:
                    return {1, 6, 2 * m};
                case 0x0E:
                    return {2, 6, 2 * m};
                case 0x16:
                    return {1, 12, 2 * m};
                case 0x1E:
                    return {2, 6, 2 * m};
                default:
                    break;
            }
        }
    }
    const int interrupt = emulation ? 6 : 12;
    const int pb = emulation ? 0 : 1;
    switch (op) {
        case 0x00:
        case 0x02:
            return {0, interrupt, pb + 2 + 1 + 2};  // BRK, COP: pushes, vector
        case 0x40:
            return {0, 12, 1 + 2 + pb};  // RTI
        case 0x04:
        case 0x14:
            return {1, 6, 2 * m};  // TSB, TRB d
        case 0x0C:
        case 0x1C:
            return {2, 6, 2 * m};  // TSB, TRB a
        case 0x24:
            return {1, 0, m};
        case 0x2C:
            return {2, 0, m};
        case 0x34:
            return {1, 6, m};
        case 0x3C:
            return {2, 0, m};
        case 0x89:
            return {m, 0, 0};  // BIT #
        case 0x0A:
        case 0x2A:
        case 0x4A:
        case 0x6A:  // shifts on A
        case 0x1A:
        case 0x3A:  // INC A, DEC A
        case 0xE8:
        case 0xC8:
        case 0xCA:
        case 0x88:  // INX INY DEX DEY
        case 0xAA:
        case 0xA8:
        case 0x8A:
        case 0x98:
        case 0x9B:
        case 0xBB:
        case 0xBA:
        case 0x5B:
        case 0x7B:
        case 0x3B:
        case 0x9A:
        case 0x1B:  // transfers
        case 0x18:
        case 0x38:
        case 0xD8:
        case 0xF8:
        case 0x78:
        case 0x58:
        case 0xB8:
        case 0xFB:
        case 0xEA:  // flags, XCE, NOP
            return {0, 6, 0};
        case 0xEB:
            return {0, 12, 0};  // XBA
        case 0x48:
            return {0, 6, m};  // PHA
        case 0xDA:
        case 0x5A:
            return {0, 6, x};  // PHX, PHY
        case 0x8B:
        case 0x4B:
        case 0x08:
            return {0, 6, 1};  // PHB, PHK, PHP
        case 0x0B:
            return {0, 6, 2};  // PHD
        case 0x68:
            return {0, 12, m};  // PLA
        case 0xFA:
        case 0x7A:
            return {0, 12, x};  // PLX, PLY
        case 0xAB:
        case 0x28:
            return {0, 12, 1};  // PLB, PLP
        case 0x2B:
            return {0, 12, 2};  // PLD
        case 0xF4:
            return {2, 0, 2};  // PEA
        case 0xD4:
            return {1, 0, 4};  // PEI
        case 0x62:
            return {2, 6, 2};  // PER
        case 0xC2:
        case 0xE2:
            return {1, 6, 0};  // REP, SEP
        // Branches: the fixture's flags take BPL, BVC, BCC, BNE and BRA.
        case 0x10:
        case 0x50:
        case 0x90:
        case 0xD0:
        case 0x80:
            return {1, 6, 0};
        case 0x30:
        case 0x70:
        case 0xB0:
        case 0xF0:
            return {1, 0, 0};
        case 0x82:
            return {2, 6, 0};  // BRL
        case 0x4C:
            return {2, 0, 0};  // JMP a
        case 0x6C:
            return {2, 0, 2};  // JMP (a)
        case 0x7C:
            return {2, 6, 2};  // JMP (a,X)
        case 0x5C:
            return {3, 0, 0};  // JML al
        case 0xDC:
            return {2, 12, 3};  // JML [a]
        case 0x20:
            return {2, 6, 2};  // JSR a
        case 0xFC:
            return {2, 6, 4};  // JSR (a,X)
        case 0x22:
            return {3, 0, 3};  // JSL
        case 0x60:
            return {0, 18, 2};  // RTS
        case 0x6B:
            return {0, 12, 3};  // RTL
        case 0x54:
        case 0x44:
            return {2, 12, 2};  // MVN, MVP: one byte
        case 0xCB:
        case 0xDB:
            return {0, 0, 0};  // WAI (nothing pending), STP
        case 0x42:
            return {1, 0, 0};  // WDM and its skipped byte
        // Index loads, stores and compares at X width; STZ at M width.
        case 0xA0:
        case 0xA2:
        case 0xC0:
        case 0xE0:
            return {x, 0, 0};
        case 0xA4:
        case 0xA6:
        case 0xC4:
        case 0xE4:
        case 0x84:
        case 0x86:
            return {1, 0, x};
        case 0xB4:
        case 0xB6:
        case 0x94:
        case 0x96:
            return {1, 6, x};
        case 0xAC:
        case 0xAE:
        case 0xCC:
        case 0xEC:
        case 0x8C:
        case 0x8E:
        case 0xBC:
        case 0xBE:
            return {2, 0, x};
        case 0x64:
            return {1, 0, m};
        case 0x74:
            return {1, 6, m};
        case 0x9C:
        case 0x9E:
            return {2, 0, m};
        default:
            break;
    }
    ADD_FAILURE() << "no reference cost for opcode " << std::hex << int(op);
    return {0, 0, 0};
}

struct WidthCase {
    const char* name;
    bool emulation, m8, x8;
};

TEST_F(CpuTest, EveryOpcodeTakesItsTimeInEveryMode) {
    const WidthCase modes[] = {
        {"emulation", true, true, true},  {"M8 X8", false, true, true},   {"M8 X16", false, true, false},
        {"M16 X16", false, false, false}, {"M16 X8", false, false, true},
    };
    for (const auto& mode : modes) {
        for (int op = 0; op < 256; op++) {
            SCOPED_TRACE(::testing::Message() << mode.name << " opcode $" << std::hex << op);
            KvrTestFixtureReset();
            Settings.Shutdown = 0;
            if (!mode.emulation) KvrTestNative(mode.m8, mode.x8);
            // Everything the instruction touches is work RAM in bank 0:
            // zero operands and pointers, small indexes, the stack in page 1.
            Registers.SS = 0x01F0;
            Registers.DD = 0;
            Registers.XX = 2;
            Registers.YY = 2;
            Registers.AA = 0;
            ICPU._Carry = 0;
            ICPU._Zero = 1;
            ICPU._Negative = 0;
            ICPU._Overflow = 0;
            KvrTestPoke(0x8000, {static_cast<uint8_t>(op)});
            KvrTestJump(0x8000);
            CPU.Cycles = 0;
            KvrTestStep();
            const Cost c = ExpectedCost(static_cast<uint8_t>(op), mode.m8, mode.x8, mode.emulation);
            EXPECT_EQ(CPU.Cycles, 8 * (1 + c.operand + c.data) + c.internal);
        }
    }
}

// ---- the templates on an unrelated processor ----

SRegisters gFakeRegs;
SICPU gFakeFlags;
uint8_t* gFakePCS;
uint8_t* gFakePCBase;
uint8_t gFakeMemory[0x10000 + 4];
int gFakeStops;
uint32_t gFakeInterruptingWrite = 0x10000;  // a write there enters the interrupt at $0300

struct FakeCPU {
    static constexpr bool kChargeCycles = false;
    static constexpr bool kIdleLoops = false;
    static SRegisters& Reg() { return gFakeRegs; }
    static SICPU& Ind() { return gFakeFlags; }
    static uint8_t*& PCS() { return gFakePCS; }
    static uint8_t*& PCBase() { return gFakePCBase; }
    static void Spill(const KvrRunState& s) { gFakePCS = s.pcs; }
    static void Reload(KvrRunState& s) { s.pcs = gFakePCS; }
    template <class S>
    static uint8_t Read8(S&, uint32_t a) {
        return gFakeMemory[a & 0xFFFF];
    }
    template <class S>
    static uint16_t Read16(S& s, uint32_t a) {
        return static_cast<uint16_t>(Read8(s, a) | (Read8(s, a + 1) << 8));
    }
    template <class S>
    static void Write8(S& s, uint8_t v, uint32_t a) {
        gFakeMemory[a & 0xFFFF] = v;
        if (a != gFakeInterruptingWrite) return;
        s.Spill();
        kvr65::Interrupt<FakeCPU>([] { return uint16_t{0x0300}; });
        s.Reload();
    }
    template <class S>
    static void Write16(S& s, uint16_t v, uint32_t a) {
        Write8(s, static_cast<uint8_t>(v), a);
        Write8(s, static_cast<uint8_t>(v >> 8), a + 1);
    }
    static void SetPCBase(uint32_t a) {
        gFakePCBase = gFakeMemory;
        gFakePCS = gFakeMemory + (a & 0xFFFF);
    }
    static void RegisterTouched() {}
    static bool BackBranchMaySkip(uint16_t) { return false; }
    static void BackBranch(uint16_t) {}
    static void Jumped(const KvrRunState&, int32_t) {}
    static void Branched(uint16_t) {}
    static void Wait() {}
    static void Stop() { gFakeStops++; }
    static bool IRQPending() { return false; }
    static void EnterIRQ() {}
    static const KvrOpcodeTableSet& Tables() { return KvrOpcodeTables<FakeCPU>; }
    static bool Continues(const KvrRunState&) { return false; }
    static KvrRun Leave(const KvrRunState& s) { return {s.pcs, s.cycles}; }
};

// One instruction of the fake processor.
void FakeStep() { gFakePCS = gFakeFlags.CPUOpcodes[*gFakePCS](gFakePCS, 0).pcs; }

TEST(CpuTemplates, RunOnASecondProcessorWithItsOwnStateAndBus) {
    KvrTestFixtureReset();
    const SRegisters mainBefore = Registers;
    const int32_t cyclesBefore = CPU.Cycles;
    std::memset(gFakeMemory, 0, sizeof gFakeMemory);
    gFakeStops = 0;
    // Sum 1..10 into $0010 (16-bit), through a subroutine, then STP.
    const uint8_t program[] = {
        0x18, 0xFB,        // CLC; XCE
        0xC2, 0x30,        // REP #$30
        0xA2, 0x0A, 0x00,  // LDX #10
        0x9C, 0x10, 0x00,  // STZ $0010
        0x20, 0x20, 0x02,  // loop: JSR add
        0xCA,              // DEX
        0xD0, 0xFA,        // BNE loop
        0xDB,              // STP
    };
    const uint8_t add[] = {
        0x8A,              // TXA
        0x18,              // CLC
        0x6D, 0x10, 0x00,  // ADC $0010
        0x8D, 0x10, 0x00,  // STA $0010
        0x60,              // RTS
    };
    std::memcpy(gFakeMemory + 0x200, program, sizeof program);
    std::memcpy(gFakeMemory + 0x220, add, sizeof add);
    gFakeRegs = SRegisters{};
    gFakeRegs.PP = 0x0134;
    gFakeRegs.SS = 0x01FF;
    kvr65::Spread<FakeCPU>();
    kvr65::SelectTable<FakeCPU>();
    FakeCPU::SetPCBase(0x200);
    for (int i = 0; i < 200 && !gFakeStops; i++) FakeStep();
    EXPECT_EQ(gFakeStops, 1);
    EXPECT_EQ(gFakeMemory[0x10] | (gFakeMemory[0x11] << 8), 55);
    EXPECT_EQ(gFakeRegs.PH & 1, 0);
    EXPECT_EQ(gFakeFlags.CPUOpcodes, KvrOpcodeTables<FakeCPU>[2].data());
    EXPECT_EQ(gFakePCS - gFakePCBase, 0x210);
    // The main CPU saw none of it.
    EXPECT_EQ(CPU.Cycles, cyclesBefore);
    EXPECT_EQ(std::memcmp(&Registers, &mainBefore, sizeof Registers), 0);
    EXPECT_NE(KvrOpcodeTables<FakeCPU>[0][0xA9], KvrMainCPU::Tables()[0][0xA9]);
}

// A write that enters an interrupt at once (as a register write may) in the
// middle of a block move: the interrupt returns to the move while bytes
// remain, and after it once the last byte is moved.
TEST(CpuTemplates, AnInterruptRaisedByABlockMoveWriteReturnsToTheMove) {
    struct Case {
        uint16_t count;     // A before
        uint16_t returnTo;  // pushed
    };
    for (const Case c : {Case{1, 0x0200}, Case{0, 0x0203}}) {
        SCOPED_TRACE(c.count);
        std::memset(gFakeMemory, 0, sizeof gFakeMemory);
        const uint8_t program[] = {0x54, 0x00, 0x00};  // MVN $00,$00
        std::memcpy(gFakeMemory + 0x200, program, sizeof program);
        gFakeMemory[0x400] = 0x77;
        gFakeRegs = SRegisters{};
        gFakeRegs.PP = 0x0030;  // native, 8-bit
        gFakeRegs.SS = 0x01FF;
        gFakeRegs.AA = c.count;
        gFakeRegs.XX = 0x0400;
        gFakeRegs.YY = 0x0010;
        kvr65::Spread<FakeCPU>();
        kvr65::SelectTable<FakeCPU>();
        FakeCPU::SetPCBase(0x200);
        gFakeInterruptingWrite = 0x0010;
        FakeStep();
        gFakeInterruptingWrite = 0x10000;
        EXPECT_EQ(gFakeMemory[0x10], 0x77);
        EXPECT_EQ(gFakePCS - gFakePCBase, 0x300);
        EXPECT_EQ(gFakeMemory[0x1FD] | (gFakeMemory[0x1FE] << 8), c.returnTo);
    }
}

}  // namespace
