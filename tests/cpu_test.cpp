// The 65c816 instruction core: arithmetic, compares, block moves, software
// interrupts, width switching, idle-loop detection, and the templates run
// on a second, unrelated processor.
#include <gtest/gtest.h>

#include <cstring>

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
        if (decimal) Registers.PL |= 0x08;
        else Registers.PL &= ~0x08;
        Registers.AA = a;
        ICPU._Carry = carry;
        if (m8) KvrTestPoke(0x8000, {opcode, static_cast<uint8_t>(operand)});
        else KvrTestPoke(0x8000, {opcode, static_cast<uint8_t>(operand), static_cast<uint8_t>(operand >> 8)});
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
        {true, 0x7F, 0x80, false, true, false},   {true, 0x80, 0x80, true, false, true},
        {true, 0x00, 0x01, false, true, false},   {true, 0xFF, 0x01, true, true, false},
        {true, 0x90, 0x10, true, true, false},    {false, 0x8000, 0x7FFF, true, false, false},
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
        {0x00, false, 0xFFE6, 0x8012}, {0x02, false, 0xFFE4, 0x8012},
        {0x00, true, 0xFFFE, 0x8011},  {0x02, true, 0xFFF4, 0x8011},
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
        // Opcode fetch, then the entry (12 native, 6 emulation) and its bus traffic.
        EXPECT_GE(CPU.Cycles - before, c.emulation ? 6 : 12);
    }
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
    // Accumulator operations follow M, index operations follow X, the rest
    // is shared.
    EXPECT_EQ(tables[0][0xA9], tables[1][0xA9]);
    EXPECT_EQ(tables[0][0x4C], tables[2][0x4C]);
    EXPECT_NE(tables[0][0xA9], tables[3][0xA9]);
    EXPECT_EQ(tables[0][0xA2], tables[3][0xA2]);
    EXPECT_NE(tables[0][0xA2], tables[1][0xA2]);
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
    EXPECT_EQ(ICPU.CPUOpcodes, tables[0].data());
    KvrTestStep();  // REP #$30 cannot widen in emulation mode
    EXPECT_EQ(Registers.PL & 0x30, 0x30);
    EXPECT_EQ(ICPU.CPUOpcodes, tables[0].data());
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

// ---- the templates on an unrelated processor ----

SRegisters gFakeRegs;
SICPU gFakeFlags;
uint8_t* gFakePCS;
uint8_t* gFakePCBase;
uint8_t gFakeMemory[0x10000 + 4];
int gFakeStops;

struct FakeCPU {
    static constexpr bool kChargeCycles = false;
    static constexpr bool kIdleLoops = false;
    static SRegisters& Reg() { return gFakeRegs; }
    static SICPU& Ind() { return gFakeFlags; }
    static uint8_t*& PCS() { return gFakePCS; }
    static uint8_t*& PCBase() { return gFakePCBase; }
    static uint8_t Read8(uint32_t a) { return gFakeMemory[a & 0xFFFF]; }
    static uint16_t Read16(uint32_t a) { return static_cast<uint16_t>(Read8(a) | (Read8(a + 1) << 8)); }
    static void Write8(uint8_t v, uint32_t a) { gFakeMemory[a & 0xFFFF] = v; }
    static void Write16(uint16_t v, uint32_t a) {
        Write8(static_cast<uint8_t>(v), a);
        Write8(static_cast<uint8_t>(v >> 8), a + 1);
    }
    static void SetPCBase(uint32_t a) {
        gFakePCBase = gFakeMemory;
        gFakePCS = gFakeMemory + (a & 0xFFFF);
    }
    static void Charge(int32_t) {}
    static int32_t FetchCost() { return 0; }
    static int32_t FetchCost2() { return 0; }
    static void RegisterTouched() {}
    static void BackBranch(uint16_t) {}
    static void Wait() {}
    static void Stop() { gFakeStops++; }
    static void TakePendingIRQ() {}
    static const KvrOpcodeTableSet& Tables() { return KvrOpcodeTables<FakeCPU>; }
};

TEST(CpuTemplates, RunOnASecondProcessorWithItsOwnStateAndBus) {
    KvrTestFixtureReset();
    const SRegisters mainBefore = Registers;
    const int32_t cyclesBefore = CPU.Cycles;
    std::memset(gFakeMemory, 0, sizeof gFakeMemory);
    gFakeStops = 0;
    // Sum 1..10 into $0010 (16-bit), through a subroutine, then STP.
    const uint8_t program[] = {
        0x18, 0xFB,              // CLC; XCE
        0xC2, 0x30,              // REP #$30
        0xA2, 0x0A, 0x00,        // LDX #10
        0x9C, 0x10, 0x00,        // STZ $0010
        0x20, 0x20, 0x02,        // loop: JSR add
        0xCA,                    // DEX
        0xD0, 0xFA,              // BNE loop
        0xDB,                    // STP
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
    for (int i = 0; i < 200 && !gFakeStops; i++) gFakeFlags.CPUOpcodes[*gFakePCS++]();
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

}  // namespace
