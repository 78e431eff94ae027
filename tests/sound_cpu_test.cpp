// The SPC700 core: instructions and flags, its address space, the boot
// program against a main-CPU side driving the ports, and the console-verified
// instruction test programs of the ROM corpus.
#include "audio/sound_cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "audio/sound_unit.h"
#include "core/cpu65c816.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

constexpr uint16_t kOrigin = 0x0200;

void FreshSoundUnit() {
    KvrTestStartMachine();
    KvrSetAPUCycleUnit(14);
    KvrResetSoundUnit();
    ICPU.CPUExecuting = 1;
    CPU.Cycles = 0;
    CPU.NextEvent = Settings.HBlankStart;
    CPU.V_Counter = 0;
}

void Load(uint16_t at, const std::vector<uint8_t>& code) {
    for (size_t i = 0; i < code.size(); i++) IAPU.APURAM[static_cast<uint16_t>(at + i)] = code[i];
    KvrAPUSetPC(at);
}

void SetP(uint8_t p) {
    APURegisters.ApuP = p;
    KvrAPUSplitP();
}

uint8_t GetP() {
    KvrAPUBuildP();
    return APURegisters.ApuP;
}

// Steps until the program counter leaves [from, to) or the budget runs out.
void RunProgram(uint16_t from, uint16_t to, int budget = 1000) {
    while (budget-- > 0) {
        const uint16_t pc = KvrAPUGetPC();
        if (pc < from || pc >= to) return;
        KvrAPUStep();
    }
}

// ---------------------------------------------------------------------------
// Register-level instruction cases.

struct InstructionCase {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t a, x, y, p;
    std::vector<std::pair<uint16_t, uint8_t>> memory;
    uint8_t expectA, expectX, expectY, expectP;
    std::vector<std::pair<uint16_t, uint8_t>> expectMemory;
};

// Test listings show the case by name rather than as raw bytes.
void PrintTo(const InstructionCase& c, std::ostream* os) { *os << c.name; }

class InstructionTest : public ::testing::TestWithParam<InstructionCase> {};

TEST_P(InstructionTest, RegistersFlagsAndMemory) {
    const InstructionCase& c = GetParam();
    FreshSoundUnit();
    for (auto [address, value] : c.memory) IAPU.APURAM[address] = value;
    Load(kOrigin, c.code);
    APURegisters.ApuA = c.a;
    APURegisters.ApuX = c.x;
    APURegisters.ApuY = c.y;
    SetP(c.p);
    RunProgram(kOrigin, static_cast<uint16_t>(kOrigin + c.code.size()));
    EXPECT_EQ(KvrAPUGetPC(), kOrigin + c.code.size());
    EXPECT_EQ(APURegisters.ApuA, c.expectA);
    EXPECT_EQ(APURegisters.ApuX, c.expectX);
    EXPECT_EQ(APURegisters.ApuY, c.expectY);
    EXPECT_EQ(GetP(), c.expectP);
    for (auto [address, value] : c.expectMemory) EXPECT_EQ(IAPU.APURAM[address], value) << "at " << address;
}

// P bits: N $80, V $40, P $20, B $10, H $08, I $04, Z $02, C $01.
const InstructionCase kInstructionCases[] = {
    // DIV: V is the quotient's ninth bit (Y >= X), H is (Y & 15) >= (X & 15);
    // past $1FF (Y >= 2X, division by zero among them) A = 255 - (YA - X*512)
    // / (256 - X) and Y = X + (YA - X*512) % (256 - X).
    {"DivByZero", {0x9E}, 0x34, 0x00, 0x12, 0x00, {}, 0xED, 0x00, 0x34, 0xC8, {}},
    {"DivByZeroSmallDividend", {0x9E}, 0x05, 0x00, 0x00, 0x00, {}, 0xFF, 0x00, 0x05, 0xC8, {}},
    {"DivNinthQuotientBitInV", {0x9E}, 0x34, 0x10, 0x12, 0x00, {}, 0x23, 0x10, 0x04, 0x48, {}},
    {"DivQuotient1FF", {0x9E}, 0xFF, 0x02, 0x03, 0x00, {}, 0xFF, 0x02, 0x01, 0xC8, {}},
    {"DivQuotient200", {0x9E}, 0x00, 0x02, 0x04, 0x00, {}, 0xFF, 0x02, 0x02, 0xC8, {}},
    {"DivFFFFByOne", {0x9E}, 0xFF, 0x01, 0xFF, 0x00, {}, 0x01, 0x01, 0xFE, 0x48, {}},
    {"DivExact", {0x9E}, 0x00, 0x02, 0x01, 0x40, {}, 0x80, 0x02, 0x00, 0x80, {}},
    {"DivClearsVAndH", {0x9E}, 0x23, 0x45, 0x00, 0x48, {}, 0x00, 0x45, 0x23, 0x02, {}},
    // MUL: N and Z from Y, the high byte, alone.
    {"MulHighByteOne", {0xCF}, 0x80, 0x00, 0x02, 0x00, {}, 0x00, 0x00, 0x01, 0x00, {}},
    {"MulZero", {0xCF}, 0x00, 0x00, 0x35, 0x80, {}, 0x00, 0x00, 0x00, 0x02, {}},
    {"MulNegativeHighByte", {0xCF}, 0xFF, 0x00, 0xFF, 0x00, {}, 0x01, 0x00, 0xFE, 0x80, {}},
    {"MulZeroHighByteSetsZ", {0xCF}, 0x02, 0x00, 0x03, 0x80, {}, 0x06, 0x00, 0x00, 0x02, {}},
    {"MulLowByteBit7IsNotN", {0xCF}, 0x81, 0x00, 0x01, 0x00, {}, 0x81, 0x00, 0x00, 0x02, {}},
    // ADC and SBC carry the half-carry as the console does.
    {"AdcHalfCarry", {0x88, 0x01}, 0x0F, 0, 0, 0x00, {}, 0x10, 0, 0, 0x08, {}},
    {"AdcNoHalfCarryClearsH", {0x88, 0x10}, 0x10, 0, 0, 0x08, {}, 0x20, 0, 0, 0x00, {}},
    {"AdcToZero", {0x88, 0x81}, 0x7F, 0, 0, 0x00, {}, 0x00, 0, 0, 0x0B, {}},
    {"AdcOverflowWithCarryIn", {0x88, 0x7F}, 0x7F, 0, 0, 0x01, {}, 0xFF, 0, 0, 0xC8, {}},
    {"SbcToZero", {0xA8, 0x7E}, 0x7F, 0, 0, 0x00, {}, 0x00, 0, 0, 0x0B, {}},
    {"SbcOverflow", {0xA8, 0x80}, 0x7F, 0, 0, 0x01, {}, 0xFF, 0, 0, 0xC8, {}},
    {"SbcHalfBorrow", {0xA8, 0x01}, 0x10, 0, 0, 0x09, {}, 0x0F, 0, 0, 0x01, {}},
    {"ClrvClearsVAndH", {0xE0}, 0, 0, 0, 0x49, {}, 0, 0, 0, 0x01, {}},
    // Word arithmetic: carry in ignored, H from bit 11.
    {"AddwWrapsToZero",
     {0x7A, 0x10},
     0xFF,
     0,
     0x7F,
     0x00,
     {{0x10, 0x01}, {0x11, 0x80}},
     0x00,
     0,
     0x00,
     0x0B,
     {}},
    {"AddwIgnoresCarry",
     {0x7A, 0x10},
     0xFF,
     0,
     0x7F,
     0x01,
     {{0x10, 0xFF}, {0x11, 0x7F}},
     0xFE,
     0,
     0xFF,
     0xC8,
     {}},
    {"SubwToZero", {0x9A, 0x10}, 0xFF, 0, 0x7F, 0x00, {{0x10, 0xFF}, {0x11, 0x7F}}, 0x00, 0, 0x00, 0x0B, {}},
    {"SubwOverflow",
     {0x9A, 0x10},
     0xFF,
     0,
     0x7F,
     0x01,
     {{0x10, 0x00}, {0x11, 0x80}},
     0xFF,
     0,
     0xFF,
     0xC8,
     {}},
    {"CmpwLeavesVAndH",
     {0x5A, 0x10},
     0x00,
     0,
     0x10,
     0x48,
     {{0x10, 0x01}, {0x11, 0x10}},
     0x00,
     0,
     0x10,
     0xC8,
     {}},
    {"IncwNegative",
     {0x3A, 0x10},
     0,
     0,
     0,
     0x00,
     {{0x10, 0xFF}, {0x11, 0x7F}},
     0,
     0,
     0,
     0x80,
     {{0x10, 0x00}, {0x11, 0x80}}},
    {"DecwZero", {0x1A, 0x10}, 0, 0, 0, 0x01, {{0x10, 0x01}, {0x11, 0x00}}, 0, 0, 0, 0x03, {{0x10, 0x00}}},
    {"DecwWordWrapsInPage",
     {0x1A, 0xFF},
     0,
     0,
     0,
     0x20,
     {{0x1FF, 0x00}, {0x100, 0x01}},
     0,
     0,
     0,
     0x20,
     {{0x1FF, 0xFF}, {0x100, 0x00}}},
    // DAA: +$60 and C when C is set or A > $99, then +6 when H is set or the
    // low digit > 9; H and V stay. DAS: -$60 and C clear when C is clear or
    // A > $99, then -6 when H is clear or the low digit > 9.
    {"DaaCarry", {0xDF}, 0x9A, 0, 0, 0x00, {}, 0x00, 0, 0, 0x03, {}},
    {"DaaLowDigit", {0xDF}, 0x0A, 0, 0, 0x00, {}, 0x10, 0, 0, 0x00, {}},
    {"DaaHalfCarryIn", {0xDF}, 0x15, 0, 0, 0x08, {}, 0x1B, 0, 0, 0x08, {}},
    {"DaaCarryIn", {0xDF}, 0x15, 0, 0, 0x01, {}, 0x75, 0, 0, 0x01, {}},
    {"DaaBothIn", {0xDF}, 0xFF, 0, 0, 0x49, {}, 0x65, 0, 0, 0x49, {}},
    {"DaaNothingToDo", {0xDF}, 0x99, 0, 0, 0x00, {}, 0x99, 0, 0, 0x80, {}},
    {"DasNoBorrows", {0xBE}, 0x00, 0, 0, 0x09, {}, 0x00, 0, 0, 0x0B, {}},
    {"DasHalfBorrow", {0xBE}, 0x0F, 0, 0, 0x01, {}, 0x09, 0, 0, 0x01, {}},
    {"DasBorrow", {0xBE}, 0xF9, 0, 0, 0x08, {}, 0x99, 0, 0, 0x88, {}},
    {"DasBothDigitsHigh", {0xBE}, 0x9A, 0, 0, 0x09, {}, 0x34, 0, 0, 0x08, {}},
    {"DasBothBorrows", {0xBE}, 0x00, 0, 0, 0x40, {}, 0x9A, 0, 0, 0xC0, {}},
    {"XcnSwaps", {0x9F}, 0x1E, 0, 0, 0x00, {}, 0xE1, 0, 0, 0x80, {}},
    // CMP leaves V; TSET1/TCLR1 take N and Z from A - m and keep C.
    {"CmpKeepsOverflow", {0x68, 0x10}, 0x10, 0, 0, 0x40, {}, 0x10, 0, 0, 0x43, {}},
    {"Tset1", {0x0E, 0x34, 0x12}, 0x0F, 0, 0, 0x00, {{0x1234, 0xF0}}, 0x0F, 0, 0, 0x00, {{0x1234, 0xFF}}},
    {"Tset1Equal",
     {0x0E, 0x34, 0x12},
     0x80,
     0,
     0,
     0x01,
     {{0x1234, 0x80}},
     0x80,
     0,
     0,
     0x03,
     {{0x1234, 0x80}}},
    {"Tset1Negative",
     {0x0E, 0x34, 0x12},
     0x00,
     0,
     0,
     0x02,
     {{0x1234, 0x01}},
     0x00,
     0,
     0,
     0x80,
     {{0x1234, 0x01}}},
    {"Tclr1", {0x4E, 0x34, 0x12}, 0x81, 0, 0, 0x00, {{0x1234, 0xFF}}, 0x81, 0, 0, 0x80, {{0x1234, 0x7E}}},
    {"Tclr1Equal",
     {0x4E, 0x34, 0x12},
     0x3C,
     0,
     0,
     0x81,
     {{0x1234, 0x3C}},
     0x3C,
     0,
     0,
     0x03,
     {{0x1234, 0x00}}},
    // Memory-bit operations on the 13-bit address.
    {"Mov1ToCarry", {0xAA, 0x34, 0xF2}, 0, 0, 0, 0x00, {{0x1234, 0x80}}, 0, 0, 0, 0x01, {}},
    {"Not1", {0xEA, 0x34, 0x12}, 0, 0, 0, 0x00, {{0x1234, 0x00}}, 0, 0, 0, 0x00, {{0x1234, 0x01}}},
    {"Mov1FromCarry", {0xCA, 0x34, 0x72}, 0, 0, 0, 0x01, {{0x1234, 0x00}}, 0, 0, 0, 0x01, {{0x1234, 0x08}}},
    {"And1Not", {0x6A, 0x34, 0xF2}, 0, 0, 0, 0x01, {{0x1234, 0x80}}, 0, 0, 0, 0x00, {}},
    {"Or1Not", {0x2A, 0x34, 0xF2}, 0, 0, 0, 0x00, {{0x1234, 0x00}}, 0, 0, 0, 0x01, {}},
    {"Eor1", {0x8A, 0x34, 0xF2}, 0, 0, 0, 0x01, {{0x1234, 0x80}}, 0, 0, 0, 0x00, {}},
    // Indirect forms: [dp+X] stays inside the page, [dp]+Y crosses it.
    {"IndexedIndirectWraps",
     {0xE7, 0xFE},
     0,
     0x01,
     0,
     0x00,
     {{0xFF, 0x34}, {0x00, 0x12}, {0x1234, 0x5A}},
     0x5A,
     0x01,
     0,
     0x00,
     {}},
    {"IndirectIndexedCrossesPage",
     {0xF7, 0xFF},
     0,
     0,
     0x05,
     0x00,
     {{0xFF, 0x00}, {0x100, 0x30}, {0x3005, 0x77}},
     0x77,
     0,
     0x05,
     0x00,
     {}},
    // With P set the pointer is $01FF/$0200 (the opcode byte here): $D7FF + 1.
    {"IndirectIndexedWithP",
     {0xD7, 0xFF},
     0x42,
     0,
     0x01,
     0x20,
     {{0x1FF, 0xFF}},
     0x42,
     0,
     0x01,
     0x20,
     {{0xD800, 0x42}}},
    {"DirectXWrapsInPage", {0xF4, 0xF0}, 0, 0x20, 0, 0x00, {{0x10, 0x99}}, 0x99, 0x20, 0, 0x80, {}},
    {"AbsoluteYWraps", {0xF6, 0xFF, 0xFF}, 0, 0, 0x02, 0x00, {{0x0001, 0x66}}, 0x66, 0, 0x02, 0x00, {}},
    // Two-operand direct forms: source byte first, destination second.
    {"OrDirectDirect",
     {0x09, 0x10, 0x11},
     0,
     0,
     0,
     0x00,
     {{0x10, 0x0F}, {0x11, 0xF0}},
     0,
     0,
     0,
     0x80,
     {{0x11, 0xFF}}},
    {"AdcDirectImmediate", {0x98, 0x01, 0x11}, 0, 0, 0, 0x01, {{0x11, 0xFE}}, 0, 0, 0, 0x0B, {{0x11, 0x00}}},
    {"CmpDirectDirectWritesNothing",
     {0x69, 0x10, 0x11},
     0,
     0,
     0,
     0x00,
     {{0x10, 0x05}, {0x11, 0x03}},
     0,
     0,
     0,
     0x80,
     {{0x11, 0x03}}},
    {"SbcIndirectIndirect",
     {0xB9},
     0,
     0x20,
     0x21,
     0x01,
     {{0x20, 0x05}, {0x21, 0x03}},
     0,
     0x20,
     0x21,
     0x09,
     {{0x20, 0x02}}},
    {"MovXIncrement",
     {0xAF, 0xAF},
     0x5A,
     0x30,
     0,
     0x00,
     {},
     0x5A,
     0x32,
     0,
     0x00,
     {{0x30, 0x5A}, {0x31, 0x5A}}},
    // Shifts through carry, register moves and their flags.
    {"RolThroughCarry", {0x3C}, 0x80, 0, 0, 0x01, {}, 0x01, 0, 0, 0x01, {}},
    {"RorThroughCarry", {0x7C}, 0x01, 0, 0, 0x01, {}, 0x80, 0, 0, 0x81, {}},
    {"MovXSpSetsFlags", {0x9D}, 0, 0x12, 0, 0x00, {}, 0, 0xFF, 0, 0x80, {}},
    {"MovSpXSetsNone", {0xBD, 0x9D}, 0, 0x00, 0, 0x00, {}, 0, 0x00, 0, 0x02, {}},
    {"StoreSetsNoFlags", {0xC4, 0x10}, 0x00, 0, 0, 0x80, {}, 0x00, 0, 0, 0x80, {{0x10, 0x00}}},
    {"DbnzDirectNoFlags", {0x6E, 0x10, 0xFD}, 0, 0, 0, 0x02, {{0x10, 0x03}}, 0, 0, 0, 0x02, {{0x10, 0x00}}},
    // Direct page 1: $F0-$FF are plain RAM there, not the I/O page.
    {"DirectPageOnePortIsRam",
     {0xC4, 0xF4},
     0x5A,
     0,
     0,
     0x20,
     {{0xF4, 0x11}},
     0x5A,
     0,
     0,
     0x20,
     {{0x1F4, 0x5A}, {0xF4, 0x11}}},
    {"ClrpSetp",
     {0x40, 0xC4, 0x10, 0x20, 0xC4, 0x11},
     0x77,
     0,
     0,
     0x00,
     {},
     0x77,
     0,
     0,
     0x00,
     {{0x110, 0x77}, {0x11, 0x77}}},
    // Moves between direct-page bytes and through the indexed direct forms.
    {"MovDirectDirect",
     {0xFA, 0x10, 0x11},
     0,
     0,
     0,
     0x02,
     {{0x10, 0x5A}, {0x11, 0x00}},
     0,
     0,
     0,
     0x02,
     {{0x11, 0x5A}}},
    {"MovDirectImmediate", {0x8F, 0x77, 0x12}, 0, 0, 0, 0x00, {}, 0, 0, 0, 0x00, {{0x12, 0x77}}},
    {"MovDirectYPlusX", {0xD9, 0x10}, 0, 0x5A, 0x05, 0x00, {}, 0, 0x5A, 0x05, 0x00, {{0x15, 0x5A}}},
    {"MovDirectXPlusY", {0xDB, 0x10}, 0, 0x01, 0x33, 0x00, {}, 0, 0x01, 0x33, 0x00, {{0x11, 0x33}}},
    {"MovXDirectPlusYWraps", {0xF9, 0xFE}, 0, 0, 0x03, 0x00, {{0x01, 0x80}}, 0, 0x80, 0x03, 0x80, {}},
    {"MovYDirectPlusXWraps", {0xFB, 0xFF}, 0, 0x02, 0, 0x00, {{0x01, 0x00}}, 0, 0x02, 0x00, 0x02, {}},
    {"MovAFromXIncrement", {0xBF}, 0x12, 0x30, 0, 0x00, {{0x30, 0x00}}, 0x00, 0x31, 0, 0x02, {}},
    {"MovAbsolutePlusXA", {0xD5, 0xFF, 0x12}, 0x66, 0x01, 0, 0x00, {}, 0x66, 0x01, 0, 0x00, {{0x1300, 0x66}}},
    {"MovIndexedIndirectA",
     {0xC7, 0x20},
     0x66,
     0x02,
     0,
     0x00,
     {{0x22, 0x00}, {0x23, 0x40}},
     0x66,
     0x02,
     0,
     0x00,
     {{0x4000, 0x66}}},
    {"CmpXAbsolute", {0x1E, 0x34, 0x12}, 0, 0x05, 0, 0x01, {{0x1234, 0x06}}, 0, 0x05, 0, 0x80, {}},
    {"CmpYDirectEqual", {0x7E, 0x10}, 0, 0, 0x06, 0x00, {{0x10, 0x06}}, 0, 0, 0x06, 0x03, {}},
    {"PopLeavesFlags", {0x2D, 0xE8, 0x01, 0xAE}, 0x00, 0, 0, 0x00, {}, 0x00, 0, 0, 0x00, {}},
    // The status word holds N and Z apart: every bit popped comes back.
    {"PopPswAllBitsThenNop", {0x8E, 0x00}, 0, 0, 0, 0x00, {{0x100, 0xFF}}, 0, 0, 0, 0xFF, {}},
    {"PopPswNegativeAndZero", {0x8E, 0x00}, 0, 0, 0, 0x00, {{0x100, 0x82}}, 0, 0, 0, 0x82, {}},
    {"PushPswAfterPop", {0x8E, 0x0D}, 0, 0, 0, 0x00, {{0x100, 0xDB}}, 0, 0, 0, 0xDB, {{0x100, 0xDB}}},
};

INSTANTIATE_TEST_SUITE_P(Core, InstructionTest, ::testing::ValuesIn(kInstructionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// DIV against the divider's own description: nine steps of a 17-bit rotate
// of YA against X << 9, the ninth quotient bit landing in V.
TEST(DivTest, MatchesTheBitSerialDivider) {
    FreshSoundUnit();
    for (uint32_t x = 0; x < 256; x++) {
        for (uint32_t ya = 0; ya < 0x10000; ya += 97) {
            uint32_t yva = ya;
            const uint32_t shifted = x << 9;
            for (int i = 0; i < 9; i++) {
                yva = ((yva << 1) | (yva >> 16)) & 0x1FFFF;
                if (yva >= shifted) yva ^= 1;
                if (yva & 1) yva = (yva - shifted) & 0x1FFFF;
            }
            Load(kOrigin, {0x9E});
            APURegisters.ApuYA = static_cast<uint16_t>(ya);
            APURegisters.ApuX = static_cast<uint8_t>(x);
            SetP(0);
            KvrAPUStep();
            ASSERT_EQ(APURegisters.ApuA, yva & 0xFF) << std::hex << ya << " / " << x;
            ASSERT_EQ(APURegisters.ApuY, (yva >> 9) & 0xFF) << std::hex << ya << " / " << x;
            ASSERT_EQ(IAPU.APU_Overflow, (yva >> 8) & 1) << std::hex << ya << " / " << x;
            ASSERT_EQ((GetP() & APU_FLAG_HALF_CARRY) != 0, ((ya >> 8) & 15) >= (x & 15));
        }
    }
}

// Every status byte survives being spread and folded, N and Z together
// included, and the direct page follows bit 5.
TEST(FlagsTest, SplitAndBuildKeepEveryStatusByte) {
    FreshSoundUnit();
    for (int p = 0; p < 256; p++) {
        APURegisters.ApuP = static_cast<uint8_t>(p);
        KvrAPUSplitP();
        EXPECT_EQ(IAPU.APUDirectPage, IAPU.APURAM + ((p & 0x20) ? 0x100 : 0)) << p;
        APURegisters.ApuP = 0;  // the unpacked flags alone must carry C, Z, N, V
        KvrAPUBuildP();
        EXPECT_EQ(APURegisters.ApuP, p & 0xC3) << p;
    }
}

// Instructions that write no N or Z leave both as they were, whatever the
// combination; those that write P directly keep all eight bits.
TEST(FlagsTest, EveryStatusCombinationSurvivesTheInstructionsThatLeaveIt) {
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t keep;  // P bits the instruction leaves alone
    } cases[] = {
        {"Nop", {0x00}, 0xFF},
        {"Clrc", {0x60}, 0xFE},
        {"Setc", {0x80}, 0xFE},
        {"Notc", {0xED}, 0xFE},
        {"Clrv", {0xE0}, 0xB7},
        {"Ei", {0xA0}, 0xFB},
        {"Di", {0xC0}, 0xFB},
        {"StoreAbsolute", {0xC5, 0x00, 0x30}, 0xFF},
        {"PushPsw", {0x0D}, 0xFF},
        {"PushA", {0x2D}, 0xFF},
        {"Mov1ToCarry", {0xAA, 0x00, 0x30}, 0xFE},
        {"Mov1FromCarry", {0xCA, 0x00, 0x30}, 0xFF},
        {"And1", {0x4A, 0x00, 0x30}, 0xFE},
        {"Or1", {0x0A, 0x00, 0x30}, 0xFE},
        {"Eor1", {0x8A, 0x00, 0x30}, 0xFE},
        {"Not1", {0xEA, 0x00, 0x30}, 0xFF},
        {"DbnzY", {0xFE, 0x00}, 0xFF},
        {"MovSpX", {0xBD}, 0xFF},
        {"Incw", {0x3A, 0x10}, 0x7D},
        {"Cmp", {0x68, 0x10}, 0x7C},
    };
    for (const auto& c : cases) {
        for (int p = 0; p < 256; p++) {
            FreshSoundUnit();
            Load(kOrigin, c.code);
            APURegisters.ApuY = 2;
            APURegisters.ApuX = 0x40;
            SetP(static_cast<uint8_t>(p));
            KvrAPUStep();
            EXPECT_EQ(GetP() & c.keep, p & c.keep) << c.name << " P=$" << std::hex << p;
        }
    }
}

// RETI and POP PSW take the whole byte.
TEST(FlagsTest, PoppedStatusKeepsAllEightBits) {
    for (uint8_t opcode : {0x8E, 0x7F}) {
        for (int p = 0; p < 256; p++) {
            FreshSoundUnit();
            Load(kOrigin, {opcode});
            APURegisters.ApuS = 0xFC;
            IAPU.APURAM[0x1FD] = static_cast<uint8_t>(p);
            IAPU.APURAM[0x1FE] = 0x00;
            IAPU.APURAM[0x1FF] = 0x30;
            IAPU.APURAM[0x3000] = 0x00;  // NOP after RETI
            IAPU.APURAM[kOrigin + 1] = 0x00;
            KvrAPUStep();
            KvrAPUStep();
            EXPECT_EQ(GetP(), p) << std::hex << int(opcode) << " " << p;
            EXPECT_EQ(IAPU.APUDirectPage, IAPU.APURAM + ((p & 0x20) ? 0x100 : 0)) << p;
        }
    }
}

TEST(FlagsTest, BuildKeepsStoredBitsAndFoldsTheOthers) {
    FreshSoundUnit();
    APURegisters.ApuP = 0xFF;
    IAPU.APU_Carry = 0;
    IAPU.APU_Overflow = 1;
    IAPU.APU_Zero = 0;
    KvrAPUBuildP();
    EXPECT_EQ(APURegisters.ApuP, 0x3C | 0x40 | 0x02);
}

// ---------------------------------------------------------------------------
// Address space

TEST(AddressSpaceTest, CountersClearOnReadAndIgnoreWrites) {
    FreshSoundUnit();
    IAPU.APURAM[0xFD] = 7;
    EXPECT_EQ(KvrAPUReadByte(0x00FD), 7);
    EXPECT_EQ(IAPU.APURAM[0xFD], 0);
    IAPU.APURAM[0xFE] = 3;
    IAPU.APURAM[0xFF] = 5;
    KvrAPUWriteByte(9, 0x00FE);
    KvrAPUWriteDirectByte(9, 0xFF);
    EXPECT_EQ(IAPU.APURAM[0xFE], 3);
    EXPECT_EQ(IAPU.APURAM[0xFF], 5);
    EXPECT_EQ(KvrAPUReadDirectByte(0xFE), 3);
    EXPECT_EQ(KvrAPUReadDirectByte(0xFE), 0);
}

TEST(AddressSpaceTest, TimerTargetZeroMeans256) {
    FreshSoundUnit();
    const struct {
        uint16_t address;
        uint8_t value;
        int timer;
        uint16_t target;
    } cases[] = {{0xFA, 0, 0, 256}, {0xFB, 1, 1, 1}, {0xFC, 0x80, 2, 128}, {0xFC, 0, 2, 256}};
    for (const auto& c : cases) {
        KvrAPUWriteByte(c.value, c.address);
        EXPECT_EQ(APU.APUTimerTarget[c.timer], c.target) << c.address;
        EXPECT_EQ(IAPU.APURAM[c.address], c.value);  // the RAM under the register
        EXPECT_EQ(KvrAPUReadByte(c.address), 0);     // the register is write-only
    }
}

TEST(AddressSpaceTest, PortsSplitByDirection) {
    FreshSoundUnit();
    IAPU.APURAM[0xF5] = 0x11;  // the main CPU's last write to port 1
    KvrAPUWriteByte(0x22, 0x00F5);
    EXPECT_EQ(APU.APUOutPorts[1], 0x22);
    EXPECT_EQ(IAPU.APURAM[0xF5], 0x11);
    EXPECT_EQ(KvrAPUReadByte(0x00F5), 0x11);
}

TEST(AddressSpaceTest, BootWindowKeepsWritesInTheHiddenRam) {
    FreshSoundUnit();
    ASSERT_EQ(APU.APUShowROM, 1);
    KvrAPUWriteByte(0x12, 0xFFC0);
    EXPECT_EQ(KvrAPUReadByte(0xFFC0), APUBootROM[0]);
    EXPECT_EQ(APU.APUExtraRAM[0], 0x12);
    KvrAPUWriteByte(0x00, 0x00F1);  // hide the boot program
    EXPECT_EQ(APU.APUShowROM, 0);
    EXPECT_EQ(KvrAPUReadByte(0xFFC0), 0x12);
    EXPECT_EQ(KvrAPUReadByte(0xFFC1), APUBootROM[1]);  // the hidden RAM starts as a copy
    KvrAPUWriteByte(0x34, 0xFFC1);
    EXPECT_EQ(KvrAPUReadByte(0xFFC1), 0x34);
    KvrAPUWriteByte(0x80, 0x00F1);  // and show it again
    EXPECT_EQ(KvrAPUReadByte(0xFFC1), APUBootROM[1]);
    EXPECT_EQ(APU.APUExtraRAM[1], 0x34);
}

// Every register of the I/O page, through the full and the page-0 direct
// functions; with the direct page at page 1 the same offsets are plain RAM.
TEST(AddressSpaceTest, IoPageTable) {
    const struct {
        uint8_t reg;
        uint8_t ramAfterWrite;  // the RAM byte after writing $5A
        uint8_t read;           // what a read then returns
        uint8_t ramAfterRead;
        bool marksWait;
    } cases[] = {
        // $F0, $F1 and $FA-$FC are write-only and read 0; the RAM under them
        // takes the byte.
        {0xF0, 0x5A, 0x00, 0x5A, false},
        {0xF1, 0x5A, 0x00, 0x5A, false},
        {0xF2, 0x5A, 0x5A, 0x5A, false},
        {0xF3, 0x33, 0x5A, 0x33, false},  // the DSP register $5A
        {0xF4, 0x34, 0x34, 0x34, true},
        {0xF5, 0x35, 0x35, 0x35, true},
        {0xF6, 0x36, 0x36, 0x36, true},
        {0xF7, 0x37, 0x37, 0x37, true},
        {0xF8, 0x5A, 0x5A, 0x5A, false},
        {0xF9, 0x5A, 0x5A, 0x5A, false},
        {0xFA, 0x5A, 0x00, 0x5A, false},
        {0xFB, 0x5A, 0x00, 0x5A, false},
        {0xFC, 0x5A, 0x00, 0x5A, false},
        // The counters are four bits wide.
        {0xFD, 0x3D, 0x0D, 0x00, true},
        {0xFE, 0x3E, 0x0E, 0x00, true},
        {0xFF, 0x3F, 0x0F, 0x00, true},
    };
    for (bool direct : {false, true}) {
        for (const auto& c : cases) {
            FreshSoundUnit();
            for (int i = 0; i < 16; i++) IAPU.APURAM[0xF0 + i] = static_cast<uint8_t>(0x30 + i);
            IAPU.APURAM[0xF2] = 0x5A;  // DSP address for the $F3 row
            APU.APUDSP[0x5A] = 0x11;
            constexpr uint8_t value = 0x5A;
            if (direct)
                KvrAPUWriteDirectByte(value, c.reg);
            else
                KvrAPUWriteByte(value, c.reg);
            EXPECT_EQ(IAPU.APURAM[c.reg], c.ramAfterWrite) << std::hex << int(c.reg) << " direct " << direct;
            if (c.reg >= 0xF4 && c.reg <= 0xF7) {
                EXPECT_EQ(APU.APUOutPorts[c.reg - 0xF4], 0x5A);
            }
            if (c.reg >= 0xFA && c.reg <= 0xFC) {
                EXPECT_EQ(APU.APUTimerTarget[c.reg - 0xFA], 0x5A);
            }
            IAPU.APUWaitAddress1 = nullptr;
            KvrAPUSetPC(0x1234);
            EXPECT_EQ(direct ? KvrAPUReadDirectByte(c.reg) : KvrAPUReadByte(c.reg), c.read)
                << std::hex << int(c.reg) << " direct " << direct;
            EXPECT_EQ(IAPU.APURAM[c.reg], c.ramAfterRead) << std::hex << int(c.reg);
            EXPECT_EQ(IAPU.APUWaitAddress1 == IAPU.APURAM + 0x1234, c.marksWait) << std::hex << int(c.reg);
        }
    }
    // Page 1: no decoding, no side effects.
    FreshSoundUnit();
    SetP(APU_FLAG_DIRECT_PAGE);
    for (int reg = 0xF0; reg <= 0xFF; reg++) {
        IAPU.APURAM[0xFD] = 7;
        KvrAPUWriteDirectByte(static_cast<uint8_t>(reg), static_cast<uint8_t>(reg));
        EXPECT_EQ(IAPU.APURAM[0x100 + reg], reg);
        EXPECT_EQ(KvrAPUReadDirectByte(static_cast<uint8_t>(reg)), reg);
        EXPECT_EQ(IAPU.APURAM[0xFD], 7);
    }
    EXPECT_EQ(APU.APUShowROM, 1);
    EXPECT_EQ(APU.APUOutPorts[0], 0);
    EXPECT_EQ(IAPU.APUWaitAddress1, nullptr);
}

// The memory-bit instructions read their byte whatever C is (the read of a
// timer counter, which clears it, shows it), and give C = C op bit.
TEST(AddressSpaceTest, MemoryBitAlwaysReadsItsByte) {
    const struct {
        const char* name;
        uint8_t opcode;
        uint8_t carryAfter[2][2];  // [C before][bit]
    } cases[] = {
        {"And1", 0x4A, {{0, 0}, {0, 1}}}, {"And1Not", 0x6A, {{0, 0}, {1, 0}}},
        {"Or1", 0x0A, {{0, 1}, {1, 1}}},  {"Or1Not", 0x2A, {{1, 0}, {1, 1}}},
        {"Eor1", 0x8A, {{0, 1}, {1, 0}}}, {"Mov1", 0xAA, {{0, 1}, {0, 1}}},
    };
    for (const auto& c : cases) {
        for (int carry = 0; carry < 2; carry++) {
            for (int bit = 0; bit < 2; bit++) {
                FreshSoundUnit();
                IAPU.APURAM[0xFD] = static_cast<uint8_t>(0x02 | bit);  // bit 0 is the one tested
                Load(kOrigin, {c.opcode, 0xFD, 0x00});                 // $00FD.0
                SetP(static_cast<uint8_t>(carry));
                KvrAPUStep();
                EXPECT_EQ(IAPU.APURAM[0xFD], 0) << c.name << carry << bit;
                EXPECT_EQ(IAPU.APU_Carry, c.carryAfter[carry][bit]) << c.name << carry << bit;
            }
        }
    }
}

TEST(AddressSpaceTest, ResetState) {
    FreshSoundUnit();
    EXPECT_EQ(KvrAPUGetPC(), 0xFFC0);
    EXPECT_EQ(APURegisters.ApuS, 0xFF);
    EXPECT_EQ(IAPU.APURAM[0xF1], 0x80);
    EXPECT_EQ(IAPU.APURAM[0x1234], 0xFF);
    EXPECT_EQ(0, std::memcmp(IAPU.APURAM + 0xFFC0, APUBootROM, 64));
    EXPECT_EQ(0, std::memcmp(APU.APUExtraRAM, APUBootROM, 64));
    EXPECT_EQ(IAPU.APUDirectPage, IAPU.APURAM);
    EXPECT_EQ(IAPU.APUExecuting, Settings.APUEnabled);
}

TEST(AddressSpaceTest, InstructionAtTopOfMemoryFetchesFromPageZero) {
    FreshSoundUnit();
    KvrAPUWriteByte(0x00, 0x00F1);  // hidden RAM at $FFC0-$FFFF
    KvrAPUWriteByte(0xE5, 0xFFFF);  // MOV A,!abs with its operand at $0000-$0001
    IAPU.APURAM[0x0000] = 0x34;
    IAPU.APURAM[0x0001] = 0x12;
    IAPU.APURAM[0x1234] = 0x99;
    KvrAPUSetPC(0xFFFF);
    KvrAPUStep();
    EXPECT_EQ(APURegisters.ApuA, 0x99);
    KvrAPUPackState();
    EXPECT_EQ(APURegisters.ApuPC, 0x0002);
    IAPU.APURAM[0x0002] = 0x00;  // NOP
    KvrAPUStep();
    EXPECT_EQ(KvrAPUGetPC(), 0x0003);
}

// Arbitrary programs, stack pointers and direct pages: every access stays in
// the sound RAM (the sanitizer build checks it) and the PC stays 16-bit.
TEST(AddressSpaceTest, ArbitraryCodeStaysInsideSoundRam) {
    FreshSoundUnit();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 64; round++) {
        for (uint32_t i = 0; i < APU_RAM_SIZE; i++) IAPU.APURAM[i] = next();
        KvrAPUWriteByte(next() & 0x80, 0x00F1);
        APURegisters.ApuYA = static_cast<uint16_t>(next() << 8 | next());
        APURegisters.ApuX = next();
        APURegisters.ApuS = next();
        SetP(next());
        KvrAPUSetPC(round < 8 ? static_cast<uint16_t>(0xFFFD + round) : static_cast<uint16_t>(next() << 8));
        for (int step = 0; step < 20000; step++) {
            KvrAPUStep();
            ASSERT_LT(static_cast<uintptr_t>(IAPU.APUPCS - IAPU.APURAM), APU_RAM_SIZE + 3u);
        }
        KvrAPUPackState();
        EXPECT_EQ(APURegisters.ApuPC, KvrAPUGetPC());
    }
}

TEST(AddressSpaceTest, BranchBackwardFromPageZeroWraps) {
    FreshSoundUnit();
    Load(0x0000, {0x2F, 0x80});  // BRA -128 from $0002
    KvrAPUStep();
    EXPECT_EQ(KvrAPUGetPC(), 0xFF82);
}

// ---------------------------------------------------------------------------
// Disassembler

TEST(DisassemblerTest, OperandFormats) {
    FreshSoundUnit();
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{0xF7, 0x12}, "MOV A,[$12]+Y"},
        {{0x89, 0x10, 0x20}, "ADC $20,$10"},
        {{0x78, 0xCC, 0xF4}, "CMP $F4,#$CC"},
        {{0xD0, 0xFE}, "BNE $0200"},
        {{0x13, 0xFD, 0xFD}, "BBC $FD.0,$0200"},
        {{0x6A, 0x34, 0xF2}, "AND1 C,/$1234.7"},
        {{0x1F, 0x00, 0x03}, "JMP [!$0300+X]"},
        {{0x4F, 0xA0}, "PCALL $A0"},
        {{0xA1}, "TCALL 10"},
        {{0xE2, 0x44}, "SET1 $44.7"},
        {{0xDB, 0x9A}, "MOV $9A+X,Y"},
        {{0x8F, 0x01, 0xF1}, "MOV $F1,#$01"},
    };
    for (const auto& c : cases) {
        Load(kOrigin, c.bytes);
        char text[32];
        EXPECT_EQ(KvrAPUDisassemble(kOrigin, text, sizeof text), static_cast<int>(c.bytes.size()));
        EXPECT_STREQ(text, c.text);
    }
    char tiny[4];
    KvrAPUDisassemble(kOrigin, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "MOV");
}

// The disassembler's lengths and the core's agree for every instruction that
// runs straight on.
TEST(DisassemblerTest, LengthsMatchTheCore) {
    for (int op = 0; op < 256; op++) {
        const int hi = op >> 4, lo = op & 15;
        const bool flow = lo == 1 || lo == 3 || (lo == 0 && (hi & 1)) || op == 0x2E || op == 0xDE ||
                          op == 0x6E || op == 0xFE || (lo == 0xF && hi <= 7);
        FreshSoundUnit();
        Load(kOrigin, {static_cast<uint8_t>(op), 0x10, 0x30});
        char text[32];
        const int length = KvrAPUDisassemble(kOrigin, text, sizeof text);
        EXPECT_GE(length, 1);
        EXPECT_LE(length, 3);
        EXPECT_GT(std::strlen(text), 1u) << std::hex << op;
        if (flow) continue;
        KvrAPUStep();
        EXPECT_EQ(KvrAPUGetPC(), kOrigin + length) << std::hex << op << " " << text;
    }
}

// ---------------------------------------------------------------------------
// Stack, calls and returns

TEST(StackTest, WordPushAtZeroWrapsInPageOne) {
    FreshSoundUnit();
    Load(kOrigin, {0x3F, 0x00, 0x30});  // CALL $3000
    APURegisters.ApuS = 0x00;
    KvrAPUStep();
    EXPECT_EQ(KvrAPUGetPC(), 0x3000);
    EXPECT_EQ(IAPU.APURAM[0x0100], 0x02);
    EXPECT_EQ(IAPU.APURAM[0x01FF], 0x03);
    EXPECT_EQ(APURegisters.ApuS, 0xFE);
    Load(0x3000, {0x6F});  // RET
    KvrAPUStep();
    EXPECT_EQ(KvrAPUGetPC(), 0x0203);
    EXPECT_EQ(APURegisters.ApuS, 0x00);
}

// Where each control transfer lands, and what it leaves on the stack.
TEST(StackTest, ControlTransferTargets) {
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t x;
        uint16_t target;
        uint8_t s;
    } cases[] = {
        {"JmpIndexedIndirect", {0x1F, 0x00, 0x03}, 0x02, 0x1234, 0xFF},
        {"JmpAbsolute", {0x5F, 0x78, 0x56}, 0, 0x5678, 0xFF},
        {"Pcall", {0x4F, 0xA0}, 0, 0xFFA0, 0xFD},
        {"Call", {0x3F, 0x00, 0x40}, 0, 0x4000, 0xFD},
        {"BraBack", {0x2F, 0xFC}, 0, 0x01FE, 0xFF},
        {"BbsTaken", {0x03, 0x10, 0x05}, 0, 0x0208, 0xFF},
        {"CbneTaken", {0x2E, 0x10, 0x05}, 0, 0x0208, 0xFF},
        {"DbnzDirectTaken", {0x6E, 0x11, 0xF0}, 0, 0x01F3, 0xFF},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        IAPU.APURAM[0x10] = 0x01;
        IAPU.APURAM[0x11] = 0x05;
        IAPU.APURAM[0x0302] = 0x34;
        IAPU.APURAM[0x0303] = 0x12;
        Load(kOrigin, c.code);
        APURegisters.ApuX = c.x;
        APURegisters.ApuA = 0;
        KvrAPUStep();
        EXPECT_EQ(KvrAPUGetPC(), c.target) << c.name;
        EXPECT_EQ(APURegisters.ApuS, c.s) << c.name;
        if (c.s == 0xFD) {
            const uint16_t back = static_cast<uint16_t>(IAPU.APURAM[0x1FE] | IAPU.APURAM[0x1FF] << 8);
            EXPECT_EQ(back, kOrigin + c.code.size()) << c.name;
        }
    }
}

// TCALL n and BRK (through the TCALL 0 vector) read their vectors as any
// read: from the boot program while it is visible, from the RAM otherwise.
TEST(StackTest, VectorsAreOrdinaryReads) {
    const struct {
        const char* name;
        uint8_t opcode;
        bool bootVisible;
        uint16_t target;
    } cases[] = {
        {"Tcall0Ram", 0x01, false, 0x4500},
        {"Tcall15Ram", 0xF1, false, 0x2310},
        {"BrkRam", 0x0F, false, 0x4500},
        {"Tcall0Boot", 0x01, true, static_cast<uint16_t>(APUBootROM[0x1E] | APUBootROM[0x1F] << 8)},
        {"Tcall15Boot", 0xF1, true, static_cast<uint16_t>(APUBootROM[0x00] | APUBootROM[0x01] << 8)},
        {"BrkBoot", 0x0F, true, static_cast<uint16_t>(APUBootROM[0x1E] | APUBootROM[0x1F] << 8)},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        KvrAPUWriteByte(0x00, 0xFFDE);  // TCALL 0 vector, into the RAM under the boot program
        KvrAPUWriteByte(0x45, 0xFFDF);
        KvrAPUWriteByte(0x10, 0xFFC0);  // TCALL 15 vector
        KvrAPUWriteByte(0x23, 0xFFC1);
        KvrAPUWriteByte(c.bootVisible ? 0x80 : 0x00, 0x00F1);
        Load(kOrigin, {c.opcode});
        KvrAPUStep();
        EXPECT_EQ(KvrAPUGetPC(), c.target) << c.name;
        EXPECT_EQ(IAPU.APURAM[0x01FE], 0x01) << c.name;  // return address, low byte
    }
}

TEST(StackTest, BrkPushesStatusAndSetsBreak) {
    FreshSoundUnit();
    KvrAPUWriteByte(0x00, 0x00F1);
    KvrAPUWriteByte(0x00, 0xFFDE);
    KvrAPUWriteByte(0x60, 0xFFDF);
    Load(kOrigin, {0x0F});
    SetP(APU_FLAG_IRQ | APU_FLAG_CARRY | APU_FLAG_NEGATIVE | APU_FLAG_ZERO);
    KvrAPUStep();
    EXPECT_EQ(KvrAPUGetPC(), 0x6000);
    EXPECT_EQ(IAPU.APURAM[0x1FD], APU_FLAG_IRQ | APU_FLAG_CARRY | APU_FLAG_NEGATIVE | APU_FLAG_ZERO);
    EXPECT_EQ(GetP(), APU_FLAG_BREAK | APU_FLAG_CARRY | APU_FLAG_NEGATIVE | APU_FLAG_ZERO);
}

// P's bit 5 is the direct page: RETI, like POP PSW, moves it.
TEST(StackTest, RetiMovesTheDirectPageWithP) {
    FreshSoundUnit();
    Load(kOrigin, {0x7F});
    IAPU.APURAM[0x1FD] = 0x20 | 0x01;  // P with the direct-page bit
    IAPU.APURAM[0x1FE] = 0x00;
    IAPU.APURAM[0x1FF] = 0x30;
    APURegisters.ApuS = 0xFC;
    KvrAPUStep();
    EXPECT_EQ(KvrAPUGetPC(), 0x3000);
    EXPECT_EQ(APURegisters.ApuP & 0x20, 0x20);
    EXPECT_EQ(IAPU.APU_Carry, 1);
    EXPECT_EQ(IAPU.APUDirectPage, IAPU.APURAM + 0x100);
    Load(0x3000, {0xC4, 0x10});  // MOV $10,A lands in page 1
    APURegisters.ApuA = 0x77;
    KvrAPUStep();
    EXPECT_EQ(IAPU.APURAM[0x110], 0x77);
    Load(0x3002, {0x8E});  // POP PSW back to page 0
    IAPU.APURAM[0x100] = 0x00;
    APURegisters.ApuS = 0xFF;
    KvrAPUStep();
    EXPECT_EQ(IAPU.APUDirectPage, IAPU.APURAM);
}

// ---------------------------------------------------------------------------
// Cycle accounting

TEST(CycleTest, BranchCosts) {
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t p;
        int32_t cycles;  // sound-CPU cycles
    } cases[] = {
        {"BneTaken", {0xD0, 0x10}, 0x00, 4},
        {"BneNotTaken", {0xD0, 0x10}, 0x02, 2},
        {"Bra", {0x2F, 0x10}, 0x00, 4},
        {"BbsTaken", {0x03, 0x10, 0x10}, 0x00, 7},
        {"DbnzYTaken", {0xFE, 0x10}, 0x00, 6},
        {"CbneTaken", {0x2E, 0x10, 0x10}, 0x00, 7},
        {"CbneNotTaken", {0x2E, 0x11, 0x10}, 0x00, 5},
        {"DbnzDirectNotTaken", {0x6E, 0x10, 0x10}, 0x00, 5},
        {"BbcNotTaken", {0x13, 0x10, 0x10}, 0x00, 5},
        {"Jmp", {0x5F, 0x00, 0x30}, 0x00, 3},
        {"Mul", {0xCF}, 0x00, 9},
        {"Div", {0x9E}, 0x00, 12},
    };
    for (int32_t unit : {14, 17, 30}) {
        for (const auto& c : cases) {
            FreshSoundUnit();
            KvrSetAPUCycleUnit(unit);
            IAPU.APURAM[0x10] = 0x01;
            IAPU.APURAM[0x11] = 0x00;
            APURegisters.ApuY = 2;
            Load(kOrigin, c.code);
            SetP(c.p);
            APU.APUCycles = 0;
            KvrAPUStep();
            EXPECT_EQ(APU.APUCycles, c.cycles * unit) << c.name << " unit " << unit;
        }
    }
}

TEST(CycleTest, ResetRebuildsTheScaledTable) {
    FreshSoundUnit();
    IAPU.APUCycleUnit = 30;
    KvrResetSoundUnit();
    EXPECT_EQ(APUScaledCycles[0x9E], 12 * 30);
    EXPECT_EQ(IAPU.APUTakenBranchCycles, 60);
    KvrSetAPUCycleUnit(14);
    EXPECT_EQ(APUScaledCycles[0x00], 28);
}

// A unit below 1 counts as 1, so the catch-up loops always advance; start-up
// gives the unit 14 unless something has set it already.
TEST(CycleTest, UnitBelowOneAndTheStartUpDefault) {
    FreshSoundUnit();
    for (int32_t unit : {0, -5}) {
        KvrSetAPUCycleUnit(unit);
        EXPECT_EQ(APUScaledCycles[0x9E], 12) << unit;
        EXPECT_EQ(IAPU.APUTakenBranchCycles, 2) << unit;
    }
    KvrSetAPUCycleUnit(0);
    ASSERT_TRUE(KvrInitAPU());
    EXPECT_EQ(IAPU.APUCycleUnit, 14);
    EXPECT_EQ(APUScaledCycles[0x00], 28);
    KvrSetAPUCycleUnit(17);
    ASSERT_TRUE(KvrInitAPU());
    EXPECT_EQ(IAPU.APUCycleUnit, 17);
    KvrSetAPUCycleUnit(14);
}

TEST(CycleTest, RunToStopsPastTheLimitOrWhereTheSoundCpuStopsItself) {
    FreshSoundUnit();
    Load(kOrigin, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // NOPs
    APU.APUCycles = 0;
    KvrAPURunTo(100);
    // NOP 28: steps while the count is <= 100, so four run.
    EXPECT_EQ(APU.APUCycles, 4 * 28);
    EXPECT_EQ(KvrAPUGetPC(), kOrigin + 4);
    FreshSoundUnit();
    Load(kOrigin, {0x00, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // NOP SLEEP NOP...
    APU.APUCycles = 0;
    KvrAPURunTo(100);
    // NOP 28, SLEEP 42: nothing after the SLEEP runs.
    EXPECT_EQ(APU.APUCycles, 28 + 42);
    EXPECT_EQ(KvrAPUGetPC(), kOrigin + 2);
    EXPECT_EQ(IAPU.APUExecuting, 0);
    KvrAPURunTo(1000);
    EXPECT_EQ(KvrAPUGetPC(), kOrigin + 2);
}

TEST(CycleTest, PackStateStoresThePcAndFoldsTheFlags) {
    FreshSoundUnit();
    KvrAPUSetPC(0x1234);
    IAPU.APU_Carry = 1;
    IAPU.APU_Zero = 0;
    KvrAPUPackState();
    EXPECT_EQ(APURegisters.ApuPC, 0x1234);
    EXPECT_EQ(APURegisters.APUPCR, 0x1234);
    EXPECT_EQ(APURegisters.ApuP, 0x03);
}

// ---------------------------------------------------------------------------
// Wait-loop skipping

// The main CPU's access to a port: wakes the sound CPU.
void MainTouchesPort(int port, int value = -1) {
    if (value >= 0) IAPU.APURAM[0xF4 + port] = static_cast<uint8_t>(value);
    IAPU.APUExecuting = Settings.APUEnabled;
    IAPU.APUWaitCounter++;
}

// MOV A,$F4 / CMP A,#$42 / BNE back to the MOV.
const std::vector<uint8_t> kPollLoop = {0xE4, 0xF4, 0x68, 0x42, 0xD0, 0xFA};

int StepsUntilSuspended(int limit) {
    for (int i = 1; i <= limit; i++) {
        KvrAPUStep();
        if (!IAPU.APUExecuting) return i;
    }
    return -1;
}

TEST(WaitLoopTest, SuspendsAtTheFirstIdleBranch) {
    FreshSoundUnit();
    Load(kOrigin, kPollLoop);
    IAPU.APURAM[0xF4] = 0;
    EXPECT_EQ(StepsUntilSuspended(30), 3);
    EXPECT_EQ(KvrAPUGetPC(), kOrigin);
}

// A suspended wait stops its catch-up at once and, woken by the main CPU at
// a port, goes on from the moment it was woken: where it answers does not
// depend on where the main CPU's catch-ups happened to fall.
TEST(WaitLoopTest, AWaitStopsAtOnceAndGoesOnFromItsWaking) {
    for (const int32_t firstCatchUp : {100, 400, 900}) {
        FreshSoundUnit();
        // MOV A,$F4 / CMP A,#$42 / BNE back / MOV $F5,#1 / BRA $.
        std::vector<uint8_t> code = kPollLoop;
        code.insert(code.end(), {0x8F, 0x01, 0xF5, 0x2F, 0xFE});
        Load(kOrigin, code);
        IAPU.APURAM[0xF4] = 0;
        APU.APUCycles = 0;
        CPU.Cycles = CPU.InstructionStart = firstCatchUp;
        KvrAPUCatchUp();
        ASSERT_EQ(IAPU.APUExecuting, 0) << firstCatchUp;
        // MOV A,$F4 (3 cycles), CMP (2), BNE taken (4), the cycle 14 units: then it waits.
        EXPECT_EQ(APU.APUCycles, 42 + 28 + 56) << firstCatchUp;
        CPU.Cycles = 1000;
        CPU.InstructionStart = 990;
        KvrWriteSoundPort(0x42, 0x2140);
        EXPECT_EQ(APU.APUCycles, 1000) << firstCatchUp;
        CPU.InstructionStart = 1300;
        KvrAPUCatchUp();
        EXPECT_EQ(APU.APUOutPorts[1], 1) << firstCatchUp;
        EXPECT_EQ(KvrAPUGetPC(), kOrigin + 9) << firstCatchUp;
    }
}

// Only BPL, BMI, BCC, BCS, BNE, BEQ and the two CBNE forms look for an idle
// loop; BVC, BVS, BBS, BBC, DBNZ and BRA never suspend the sound CPU.
TEST(WaitLoopTest, OnlyThePollingBranchesSuspend) {
    const struct {
        const char* name;
        std::vector<uint8_t> code;  // a loop back to its first byte
        uint8_t port, p;
        bool suspends;
    } cases[] = {
        {"Bpl", {0xE4, 0xF4, 0x10, 0xFC}, 0x00, 0x00, true},
        {"Bmi", {0xE4, 0xF4, 0x30, 0xFC}, 0x80, 0x00, true},
        {"Bcc", {0xE4, 0xF4, 0x90, 0xFC}, 0x00, 0x00, true},
        {"Bcs", {0xE4, 0xF4, 0xB0, 0xFC}, 0x00, 0x01, true},
        {"Bne", {0xE4, 0xF4, 0xD0, 0xFC}, 0x01, 0x00, true},
        {"Beq", {0xE4, 0xF4, 0xF0, 0xFC}, 0x00, 0x00, true},
        {"Cbne", {0xE4, 0xF4, 0x2E, 0x10, 0xFB}, 0x00, 0x00, true},
        {"CbneX", {0xE4, 0xF4, 0xDE, 0x10, 0xFB}, 0x00, 0x00, true},
        {"CbneOnThePort", {0x2E, 0xF4, 0xFD}, 0x01, 0x00, true},
        {"Bvc", {0xE4, 0xF4, 0x50, 0xFC}, 0x00, 0x00, false},
        {"Bvs", {0xE4, 0xF4, 0x70, 0xFC}, 0x00, 0x40, false},
        {"Bbs", {0xE4, 0xF4, 0x03, 0x10, 0xFB}, 0x00, 0x00, false},
        {"Bbc", {0xE4, 0xF4, 0x13, 0x11, 0xFB}, 0x00, 0x00, false},
        {"BbcOnThePort", {0x13, 0xF4, 0xFD}, 0x00, 0x00, false},
        {"DbnzDirect", {0xE4, 0xF4, 0x6E, 0x11, 0xFB}, 0x00, 0x00, false},
        {"DbnzY", {0xE4, 0xF4, 0xFE, 0xFC}, 0x00, 0x00, false},
        {"Bra", {0xE4, 0xF4, 0x2F, 0xFC}, 0x00, 0x00, false},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        Load(kOrigin, c.code);
        IAPU.APURAM[0xF4] = c.port;
        IAPU.APURAM[0x10] = 0x01;  // differs from A; bit 0 set
        IAPU.APURAM[0x11] = 0x00;  // bit 0 clear; DBNZ from 0 loops 255 times
        SetP(c.p);
        APURegisters.ApuX = 0;
        APURegisters.ApuY = 0;
        EXPECT_EQ(StepsUntilSuspended(60) > 0, c.suspends) << c.name;
        EXPECT_EQ(KvrAPUGetPC(), kOrigin) << c.name;
    }
}

TEST(WaitLoopTest, ActivityCountDelaysTheSuspension) {
    FreshSoundUnit();
    Load(kOrigin, kPollLoop);
    IAPU.APURAM[0xF4] = 0;
    IAPU.APUWaitCounter = 3;
    EXPECT_EQ(StepsUntilSuspended(30), 9);  // 3 -> 1 -> 0 -> suspended
}

TEST(WaitLoopTest, WakesOnAPortAccessAndLeavesTheLoop) {
    FreshSoundUnit();
    std::vector<uint8_t> code = kPollLoop;
    code.insert(code.end(), {0x2F, 0xFE});  // then BRA $
    Load(kOrigin, code);
    IAPU.APURAM[0xF4] = 0;
    CPU.Cycles = 1000;
    APU.APUCycles = 0;
    KvrAPURunTo(CPU.Cycles);
    EXPECT_EQ(IAPU.APUExecuting, 0);
    const uint16_t pc = KvrAPUGetPC();
    KvrAPURunTo(CPU.Cycles + 2000);
    EXPECT_EQ(KvrAPUGetPC(), pc);  // suspended: nothing runs
    MainTouchesPort(0, 0x42);
    EXPECT_EQ(IAPU.APUWaitCounter, 1u);
    CPU.Cycles += 400;
    KvrAPURunTo(CPU.Cycles);
    EXPECT_EQ(IAPU.APUExecuting, 1);
    EXPECT_GE(KvrAPUGetPC(), kOrigin + kPollLoop.size());
}

TEST(WaitLoopTest, CountingLoopIsNotIdle) {
    FreshSoundUnit();
    // MOV A,$F4 / INC $10 / CMP A,#$42 / BNE back: the INC keeps it awake.
    Load(kOrigin, {0xE4, 0xF4, 0xAB, 0x10, 0x68, 0x42, 0xD0, 0xF8});
    IAPU.APURAM[0xF4] = 0;
    EXPECT_EQ(StepsUntilSuspended(400), -1);
}

TEST(WaitLoopTest, IdleMainCpuSkipsBothToTheNextEvent) {
    FreshSoundUnit();
    Load(kOrigin, kPollLoop);
    IAPU.APURAM[0xF4] = 0;
    CPU.Cycles = 100;
    CPU.NextEvent = 1022;
    APU.APUCycles = 100;
    KvrAPURunAhead(CPU.NextEvent);
    EXPECT_EQ(CPU.Cycles, 1022);
    EXPECT_EQ(APU.APUCycles, 1022);
    EXPECT_EQ(ICPU.CPUExecuting, 1);
    EXPECT_EQ(IAPU.APUExecuting, 1);
}

TEST(WaitLoopTest, OffWhenShutdownIsOff) {
    FreshSoundUnit();
    Settings.Shutdown = 0;
    Load(kOrigin, kPollLoop);
    IAPU.APURAM[0xF4] = 0;
    EXPECT_EQ(StepsUntilSuspended(300), -1);
    Settings.Shutdown = 1;
}

// ---------------------------------------------------------------------------
// Poll skipping: a catch-up adds the passes of a loop that repeats exactly
// as time. Everything a program, the main CPU or the sound output can see
// after each catch-up is as it is when every instruction runs one by one.

struct SoundCpuState {
    std::vector<uint8_t> ram;
    std::vector<int64_t> numbers;
    bool operator==(const SoundCpuState&) const = default;
};

SoundCpuState CaptureSoundCpu() {
    SoundCpuState s;
    s.ram.assign(IAPU.APURAM, IAPU.APURAM + APU_RAM_SIZE);
    s.ram.insert(s.ram.end(), APU.APUDSP, APU.APUDSP + sizeof APU.APUDSP);
    s.ram.insert(s.ram.end(), APU.APUOutPorts, APU.APUOutPorts + sizeof APU.APUOutPorts);
    auto offset = [](const uint8_t* p) { return p ? static_cast<int64_t>(p - IAPU.APURAM) : -1; };
    const SAPURegisters& r = APURegisters;
    s.numbers = {r.ApuA,
                 r.ApuX,
                 r.ApuY,
                 r.ApuS,
                 r.ApuP,
                 IAPU.APU_Carry,
                 IAPU.APU_Zero,
                 IAPU.APU_Overflow,
                 KvrAPUGetPC(),
                 APU.APUCycles,
                 IAPU.APUExecuting,
                 IAPU.APUWaitCounter,
                 offset(IAPU.APUWaitAddress1),
                 offset(IAPU.APUWaitAddress2),
                 offset(IAPU.APUDirectPage),
                 APU.APUTimer[0],
                 APU.APUTimer[1],
                 APU.APUTimer[2],
                 APU.APUTimerSync,
                 static_cast<int64_t>(APU.APUTimerPhase),
                 APU.APUTimerNextEvent,
                 CPU.Cycles,
                 ICPU.CPUExecuting};
    return s;
}

// The main CPU's port access after a catch-up: a write, or a read (-1).
struct PortAccess {
    int line;
    int32_t at;
    int port;
    int value;
};

struct PollCase {
    const char* name;
    std::vector<uint8_t> code;  // at kOrigin
    bool idleMain;              // catch-ups by KvrAPURunAhead, as for an idle main CPU
    bool skips;                 // passes are skipped
    std::vector<PortAccess> accesses;
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

// Catch-ups within each line, by the line's number: close together, so
// that passes straddle them, and far apart; the last one at the line end.
const std::vector<int32_t> kCatchUps[] = {{40, 80, 120, 160, 500, 900, 1364}, {1364}, {700, 1364}};
constexpr int kPollLines = 40;

void CatchUp(int32_t limit, bool idleMain, bool stepwise) {
    CPU.Cycles = limit;
    CPU.NextEvent = limit;
    if (!stepwise) {
        if (idleMain)
            KvrAPURunAhead(limit);
        else
            KvrAPURunTo(limit);
        return;
    }
    if (!IAPU.APUExecuting) return;
    if (idleMain) {
        ICPU.CPUExecuting = 0;
        do KvrAPUStep();
        while (APU.APUCycles < limit && IAPU.APUExecuting);
        ICPU.CPUExecuting = 1;
    } else {
        // A sound CPU that stops itself stops at once.
        while (APU.APUCycles <= limit && IAPU.APUExecuting) KvrAPUStep();
    }
}

// Each line's catch-ups; the last one at the line end.
using CatchUpSchedule = std::vector<std::vector<int32_t>>;

CatchUpSchedule FixedSchedule() {
    CatchUpSchedule lines;
    for (int line = 0; line < kPollLines; line++) lines.push_back(kCatchUps[line % 3]);
    return lines;
}

std::vector<SoundCpuState> RunPollCase(const PollCase& c, bool stepwise,
                                       const CatchUpSchedule& schedule = FixedSchedule(), int32_t start = 0) {
    FreshSoundUnit();
    Load(kOrigin, c.code);
    APU.APUCycles = start;
    std::vector<SoundCpuState> states;
    size_t next = 0;
    for (int line = 0; line < static_cast<int>(schedule.size()); line++) {
        for (int32_t at : schedule[line]) {
            CatchUp(at, c.idleMain, stepwise);
            for (; next < c.accesses.size() && c.accesses[next].line == line && c.accesses[next].at == at;
                 next++) {
                const PortAccess& p = c.accesses[next];
                const uint16_t address = static_cast<uint16_t>(0x2140 + p.port);
                if (p.value < 0)
                    KvrReadSoundPort(address);
                else
                    KvrWriteSoundPort(static_cast<uint8_t>(p.value), address);
            }
            states.push_back(CaptureSoundCpu());
        }
        CPU.Cycles -= Settings.H_Max;
        if (IAPU.APUExecuting)
            APU.APUCycles -= Settings.H_Max;
        else
            APU.APUCycles = 0;
        KvrAPULineEndTimers();
    }
    EXPECT_EQ(next, c.accesses.size()) << "a port access at no catch-up";
    return states;
}

class PollSkipTest : public ::testing::TestWithParam<PollCase> {};

void ExpectSameStates(const std::vector<SoundCpuState>& stepwise,
                      const std::vector<SoundCpuState>& skipping) {
    ASSERT_EQ(stepwise.size(), skipping.size());
    for (size_t i = 0; i < stepwise.size(); i++) {
        ASSERT_EQ(stepwise[i].numbers, skipping[i].numbers) << "catch-up " << i;
        ASSERT_TRUE(stepwise[i].ram == skipping[i].ram) << "catch-up " << i;
    }
}

TEST_P(PollSkipTest, EveryCatchUpEndsAsWithoutSkipping) {
    const PollCase& c = GetParam();
    const std::vector<SoundCpuState> stepwise = RunPollCase(c, true);
    const uint64_t before = KvrAPUSkippedPasses();
    const std::vector<SoundCpuState> skipping = RunPollCase(c, false);
    EXPECT_EQ(KvrAPUSkippedPasses() > before, c.skips);
    ExpectSameStates(stepwise, skipping);
}

// The main CPU at every catch-up: writing port 0, now the number the
// handshake waits for, now another, or reading port 1 (which counts as
// activity for the idle check but changes nothing the loop reads).
std::vector<PortAccess> BusyAccesses() {
    std::vector<PortAccess> accesses;
    int wanted = 1;
    for (int line = 0; line < kPollLines; line++) {
        int i = 0;
        for (int32_t at : kCatchUps[line % 3]) {
            if (++i % 3 == 0)
                accesses.push_back({line, at, 1, -1});
            else
                accesses.push_back({line, at, 0, (line + i) % 4 == 0 ? wanted++ : wanted + 1});
        }
    }
    return accesses;
}

// Timer 0 every 4 ticks of 8 kHz (about 8 lines), or timers 0 and 2.
#define KVR_TIMER0 0x8F, 0x04, 0xFA, 0x8F, 0x01, 0xF1
#define KVR_TIMERS02 0x8F, 0x04, 0xFA, 0x8F, 0x03, 0xFC, 0x8F, 0x05, 0xF1

// MOV X,$F4 / BBC $F5.0,back / MOV $F6,X / BRA back.
const std::vector<uint8_t> kPortKeptLoop = {0xF8, 0xF4, 0x13, 0xF5, 0xFB, 0xD8, 0xF6, 0x2F, 0xF7};
const std::vector<PortAccess> kPortKeptAccesses = {
    {3, 40, 0, 0x11},   {3, 80, 0, 0x12},    {3, 500, 0, 0x13}, {4, 1364, 0, 0x14}, {9, 120, 0, 0x15},
    {12, 160, 1, 0x01}, {13, 1364, 1, 0x00}, {15, 40, 0, 0x16}, {21, 500, 0, 0x17}};

const PollCase kPollCases[] = {
    // BBC $FD.0,$ / INC $10 / BRA back: the music drivers' tick wait.
    {"CounterByBbc", {KVR_TIMER0, 0x13, 0xFD, 0xFD, 0xAB, 0x10, 0x2F, 0xF9}, false, true, {}},
    {"CounterByBbcIdleMain", {KVR_TIMER0, 0x13, 0xFD, 0xFD, 0xAB, 0x10, 0x2F, 0xF9}, true, true, {}},
    // The same loop with timer 2 ticking in between: its ticks end no pass.
    {"CounterByBbcBesideTimer2",
     {KVR_TIMERS02, 0x13, 0xFD, 0xFD, 0xE4, 0xFF, 0xAB, 0x10, 0x2F, 0xF7},
     false,
     true,
     {}},
    // MOV A,$FD / BEQ back / INC $10 / BRA back: the idle check suspends the
    // sound CPU, which stops at once; behind an idle main CPU the idle check
    // itself ends the catch-up. A suspended loop has no passes to skip (as
    // for the other loops the idle check watches below).
    {"CounterByBeq", {KVR_TIMER0, 0xE4, 0xFD, 0xF0, 0xFC, 0xAB, 0x10, 0x2F, 0xF8}, false, false, {}},
    {"CounterByBeqIdleMain", {KVR_TIMER0, 0xE4, 0xFD, 0xF0, 0xFC, 0xAB, 0x10, 0x2F, 0xF8}, true, false, {}},
    // MOV X,!$00FD / BEQ back: through the absolute address, kept in X.
    {"CounterByAbsolute",
     {KVR_TIMER0, 0xE9, 0xFD, 0x00, 0xF0, 0xFB, 0xAB, 0x10, 0x2F, 0xF7},
     false,
     false,
     {}},
    // BBC $F4.7,$ / MOV A,$F4 / MOV $F5,A / BRA back, the main CPU writing.
    {"PortByBbc",
     {0xF3, 0xF4, 0xFD, 0xE4, 0xF4, 0xC4, 0xF5, 0x2F, 0xF7},
     false,
     true,
     {{3, 120, 0, 0x80}, {3, 160, 0, 0x00}, {9, 40, 0, 0x81}, {9, 900, 0, 0x01}, {21, 500, 1, 0x55}}},
    {"PortByBbcIdleMain",
     {0xF3, 0xF4, 0xFD, 0xE4, 0xF4, 0xC4, 0xF5, 0x2F, 0xF7},
     true,
     true,
     {{3, 120, 0, 0x80}, {3, 160, 0, 0x00}, {9, 40, 0, 0x81}, {9, 900, 0, 0x01}, {21, 500, 1, 0x55}}},
    // MOV $10,#0, then MOV A,$F4 / CMP A,$10 / BNE back / INC $10 / MOV $F5,A /
    // BRA back: the boot program's handshake, waiting for the next number.
    {"PortByCompare",
     {0x8F, 0x00, 0x10, 0xE4, 0xF4, 0x64, 0x10, 0xD0, 0xFA, 0xAB, 0x10, 0xC4, 0xF5, 0x2F, 0xF4},
     false,
     false,
     {{3, 80, 0, 1}, {3, 120, 0, 2}, {7, 1364, 0, 3}, {12, 900, 0, 3}, {13, 1364, 0, 4}, {24, 160, 0, 5}}},
    // CMP $F4,#$CC / BNE back / MOV $F5,#1 / BRA back.
    {"PortByCompareDirect",
     {0x78, 0xCC, 0xF4, 0xD0, 0xFB, 0x8F, 0x01, 0xF5, 0x2F, 0xF6},
     false,
     false,
     {{5, 700, 0, 0xCC}, {6, 500, 0, 0x00}, {30, 40, 0, 0xCC}}},
    // MOV A,#7 / CBNE $F4,$ / MOV $F5,A / BRA back: leaves when the port reads 7.
    {"PortByCbne",
     {0xE8, 0x07, 0x2E, 0xF4, 0xFD, 0xC4, 0xF5, 0x2F, 0xF9},
     false,
     false,
     {{1, 1364, 0, 0x03}, {6, 500, 0, 0x07}}},
    // The handshake with the main CPU at every catch-up, so that its
    // accesses land inside passes and between the passes' reads.
    {"PortByCompareBusy",
     {0x8F, 0x00, 0x10, 0xE4, 0xF4, 0x64, 0x10, 0xD0, 0xFA, 0xAB, 0x10, 0xC4, 0xF5, 0x2F, 0xF4},
     false,
     false,
     BusyAccesses()},
    // Port 0 kept in X while waiting for port 1, the main CPU changing port 0
    // meanwhile.
    {"PortKeptWhileWaiting", kPortKeptLoop, false, true, kPortKeptAccesses},
    {"PortKeptWhileWaitingIdleMain", kPortKeptLoop, true, true, kPortKeptAccesses},
    // MOV A,$F4 / NOTC / BVC back: a pure loop that never repeats its state.
    {"CarryToggles", {0xE4, 0xF4, 0xED, 0x50, 0xFB}, false, false, {}},
    {"JmpToItself", {0x5F, 0x00, 0x02}, false, true, {{3, 40, 0, 0x01}}},
    {"BraToItself", {0x2F, 0xFE}, true, true, {}},
    // SETP / MOV $FD,#0 / BBC $FD.0,$: with the direct page at page 1 the
    // loop reads RAM at $01FD.
    {"PageOneReadsRam", {0x40, 0x8F, 0x00, 0xFD, 0x13, 0xFD, 0xFD}, false, true, {}},
    // A loop that writes, one that reads the DSP's data port, and one that
    // polls RAM (no wait address: not looked at) run every pass.
    {"WritingLoop", {KVR_TIMER0, 0xE4, 0xFD, 0xC4, 0x10, 0xF0, 0xFA, 0x2F, 0xF8}, false, false, {}},
    {"DspDataPort", {0x8F, 0x08, 0xF2, 0x13, 0xF3, 0xFD}, false, false, {}},
    {"RamByBeq", {0xE4, 0x20, 0xF0, 0xFC}, false, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Loops, PollSkipTest, ::testing::ValuesIn(kPollCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counter poll started at every offset within a pass, so that some
// pass reads the counter exactly when the tick comes.
TEST(PollSkipRandomTest, CounterReadAtTheTick) {
    const PollCase c{"tick", {KVR_TIMER0, 0x13, 0xFD, 0xFD, 0xAB, 0x10, 0x2F, 0xF9}, false, true, {}};
    const CatchUpSchedule schedule(12, std::vector<int32_t>{Settings.H_Max});
    for (int32_t start = 0; start < 98; start++) {
        SCOPED_TRACE(start);
        ExpectSameStates(RunPollCase(c, true, schedule, start), RunPollCase(c, false, schedule, start));
    }
}

// The handshake and the idle-checked counter poll under catch-ups and main-CPU
// accesses at random points.
TEST(PollSkipRandomTest, RandomCatchUpsAndAccesses) {
    const std::vector<uint8_t> programs[] = {
        {0x8F, 0x00, 0x10, 0xE4, 0xF4, 0x64, 0x10, 0xD0, 0xFA, 0xAB, 0x10, 0xC4, 0xF5, 0x2F, 0xF4},
        {KVR_TIMER0, 0xE4, 0xFD, 0xF0, 0xFC, 0xE4, 0xF4, 0xC4, 0xF5, 0x2F, 0xF6},
        {KVR_TIMER0, 0x13, 0xFD, 0xFD, 0xE4, 0xF4, 0xC4, 0xF5, 0x2F, 0xF7},
        kPortKeptLoop,
    };
    std::mt19937 random(14);
    for (int round = 0; round < 48; round++) {
        PollCase c{"random", programs[round % 4], round % 8 >= 4, false, {}};
        CatchUpSchedule schedule;
        int wanted = 1;
        for (int line = 0; line < kPollLines; line++) {
            // Scattered points, a run of them about a pass apart, or one point
            // in the line with a write to port 0 after it.
            std::vector<int32_t> at;
            const uint32_t pattern = random() % 3;
            if (pattern == 2) {
                at.push_back(300 + static_cast<int32_t>(random() % 1000));
                c.accesses.push_back({line, at.back(), 0, wanted++});
            } else if (pattern == 1) {
                for (int n = static_cast<int>(random() % 6); n > 0; n--)
                    at.push_back(1 + static_cast<int32_t>(random() % 1363));
                std::sort(at.begin(), at.end());
                at.erase(std::unique(at.begin(), at.end()), at.end());
            } else {
                const int32_t step = 100 + static_cast<int32_t>(random() % 80);
                for (int32_t t = step; t < 800; t += step) at.push_back(t);
            }
            at.push_back(Settings.H_Max);
            for (int32_t t : at) {
                if (pattern == 2) break;
                const uint32_t r = random() % 8;
                if (r == 0) c.accesses.push_back({line, t, 0, random() % 2 ? wanted++ : wanted + 1});
                if (r == 1) c.accesses.push_back({line, t, 1, static_cast<int>(random() % 2)});
                if (r >= 2) c.accesses.push_back({line, t, 1, -1});
            }
            schedule.push_back(at);
        }
        SCOPED_TRACE(round);
        ExpectSameStates(RunPollCase(c, true, schedule), RunPollCase(c, false, schedule));
    }
}

// ---------------------------------------------------------------------------
// The boot program against a main-CPU side driving the ports.

class MainCpuSide {
public:
    // One main-CPU instruction of `cycles`: the sound CPU catches up first.
    void Instruction(int cycles) {
        KvrAPURunTo(CPU.Cycles);
        CPU.Cycles += cycles;
        if (CPU.Cycles >= Settings.H_Max) LineEnd();
    }
    void LineEnd() {
        KvrAPURunTo(CPU.Cycles);
        CPU.Cycles -= Settings.H_Max;
        if (IAPU.APUExecuting)
            APU.APUCycles -= Settings.H_Max;
        else
            APU.APUCycles = 0;
        if (++CPU.V_Counter > 262) CPU.V_Counter = 0;
        KvrAPULineEndTimers();
        lines++;
    }
    void Write(int port, uint8_t value) {
        Instruction(32);
        IAPU.APURAM[0xF4 + port] = value;
        IAPU.APUExecuting = Settings.APUEnabled;
        IAPU.APUWaitCounter++;
    }
    uint8_t Read(int port) {
        Instruction(32);
        IAPU.APUExecuting = Settings.APUEnabled;
        IAPU.APUWaitCounter++;
        return APU.APUOutPorts[port];
    }
    bool WaitFor(int port, uint8_t value, int budget = 200000) {
        while (budget-- > 0) {
            if (Read(port) == value) return true;
            Instruction(16);
        }
        return false;
    }
    // The boot program's transfer: one block, then a jump.
    bool Upload(uint16_t dest, const uint8_t* data, size_t size, uint16_t entry) {
        if (!WaitFor(0, 0xAA) || !WaitFor(1, 0xBB)) return false;
        Write(2, static_cast<uint8_t>(dest));
        Write(3, static_cast<uint8_t>(dest >> 8));
        Write(1, 1);
        Write(0, 0xCC);
        if (!WaitFor(0, 0xCC)) return false;
        for (size_t i = 0; i < size; i++) {
            Write(1, data[i]);
            Write(0, static_cast<uint8_t>(i));
            if (!WaitFor(0, static_cast<uint8_t>(i))) return false;
        }
        uint8_t kick = static_cast<uint8_t>(size + 1);
        if (kick == 0) kick = 1;
        Write(2, static_cast<uint8_t>(entry));
        Write(3, static_cast<uint8_t>(entry >> 8));
        Write(1, 0);
        Write(0, kick);
        return WaitFor(0, kick);
    }
    long lines = 0;
};

TEST(BootProgramTest, SignalsReadyAndClearsTheDirectPage) {
    FreshSoundUnit();
    MainCpuSide main;
    ASSERT_TRUE(main.WaitFor(0, 0xAA));
    ASSERT_TRUE(main.WaitFor(1, 0xBB));
    EXPECT_EQ(APURegisters.ApuS, 0xEF);
    for (int i = 0x01; i <= 0xEF; i++) ASSERT_EQ(IAPU.APURAM[i], 0) << i;
    EXPECT_EQ(IAPU.APURAM[0x00], 0xFF);
    // The handshake loop is idle: the sound CPU sleeps between port accesses.
    for (int i = 0; i < 3000; i++) main.Instruction(6);
    EXPECT_EQ(IAPU.APUExecuting, 0);
    EXPECT_GE(KvrAPUGetPC(), 0xFFCF);
    EXPECT_LE(KvrAPUGetPC(), 0xFFD3);
}

TEST(BootProgramTest, UploadsABlockAndJumpsToIt) {
    FreshSoundUnit();
    MainCpuSide main;
    // At $0300: MOV $F6,#$5A / MOV A,$0400 / MOV $F7,A / BRA $.
    std::vector<uint8_t> block = {0x8F, 0x5A, 0xF6, 0xE5, 0x00, 0x04, 0xC4, 0xF7, 0x2F, 0xFE};
    block.resize(0x180, 0x00);
    block[0x100] = 0xC3;  // lands at $0400, across the page change of the transfer
    ASSERT_TRUE(main.Upload(0x0300, block.data(), block.size(), 0x0300));
    for (int i = 0; i < 200; i++) main.Instruction(6);
    EXPECT_EQ(0, std::memcmp(IAPU.APURAM + 0x0300, block.data(), block.size()));
    EXPECT_EQ(APU.APUOutPorts[2], 0x5A);
    EXPECT_EQ(APU.APUOutPorts[3], 0xC3);
    EXPECT_EQ(KvrAPUGetPC(), 0x0308);
}

TEST(BootProgramTest, SecondBlockThenJump) {
    FreshSoundUnit();
    MainCpuSide main;
    const uint8_t first[] = {0x11, 0x22, 0x33};
    ASSERT_TRUE(main.WaitFor(0, 0xAA));
    ASSERT_TRUE(main.WaitFor(1, 0xBB));
    // First block to $2000 ...
    main.Write(2, 0x00);
    main.Write(3, 0x20);
    main.Write(1, 1);
    main.Write(0, 0xCC);
    ASSERT_TRUE(main.WaitFor(0, 0xCC));
    for (int i = 0; i < 3; i++) {
        main.Write(1, first[i]);
        main.Write(0, static_cast<uint8_t>(i));
        ASSERT_TRUE(main.WaitFor(0, static_cast<uint8_t>(i)));
    }
    // ... then a second block to $2100 through the "new command" path ...
    main.Write(2, 0x00);
    main.Write(3, 0x21);
    main.Write(1, 1);
    main.Write(0, 5);
    ASSERT_TRUE(main.WaitFor(0, 5));
    const uint8_t second[] = {0x8F, 0x77, 0xF5, 0x2F, 0xFE};  // MOV $F5,#$77 / BRA $
    for (int i = 0; i < 5; i++) {
        main.Write(1, second[i]);
        main.Write(0, static_cast<uint8_t>(i));
        ASSERT_TRUE(main.WaitFor(0, static_cast<uint8_t>(i)));
    }
    // ... and the jump.
    main.Write(2, 0x00);
    main.Write(3, 0x21);
    main.Write(1, 0);
    main.Write(0, 7);
    ASSERT_TRUE(main.WaitFor(0, 7));
    for (int i = 0; i < 100; i++) main.Instruction(6);
    EXPECT_EQ(IAPU.APURAM[0x2000], 0x11);
    EXPECT_EQ(IAPU.APURAM[0x2002], 0x33);
    EXPECT_EQ(APU.APUOutPorts[1], 0x77);
    EXPECT_EQ(KvrAPUGetPC(), 0x2103);
}

// ---------------------------------------------------------------------------
// Instruction test programs that ran on the console. Each uploads its
// sound-CPU program through the boot program, then reports test n on port 0
// as n (pass) or $80 + n (fail), and ends in a loop on itself.

struct CorpusProgram {
    const char* name;
    const char* path;
    uint8_t cases;
};
void PrintTo(const CorpusProgram& c, std::ostream* os) { *os << c.name; }

class ConsoleVerifiedTest : public ::testing::TestWithParam<CorpusProgram> {};

TEST_P(ConsoleVerifiedTest, EveryCasePasses) {
    const CorpusProgram& program = GetParam();
    const std::string path = KvrCorpusPath(program.path);
    if (path.empty()) GTEST_SKIP() << "corpus absent";
    std::vector<uint8_t> image;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            image.insert(image.end(), buffer, buffer + n);
        std::fclose(f);
    }
    ASSERT_GE(image.size(), 0x8000u);
    // The main-CPU upload loop: LDX #dest / ... / LDA long,X / ... / CPX #size.
    ASSERT_EQ(image[0x233], 0xA2);
    ASSERT_EQ(image[0x250], 0xBF);
    ASSERT_EQ(image[0x261], 0xE0);
    const uint16_t dest = static_cast<uint16_t>(image[0x234] | (image[0x235] << 8));
    const uint32_t source = image[0x251] | (image[0x252] << 8) | (image[0x253] << 16);
    const uint32_t offset = ((source >> 16) & 0x7F) * 0x8000 + (source & 0x7FFF);
    const uint16_t size = static_cast<uint16_t>(image[0x262] | (image[0x263] << 8));
    ASSERT_LE(offset + size, image.size());

    FreshSoundUnit();
    MainCpuSide main;
    ASSERT_TRUE(main.Upload(dest, image.data() + offset, size, dest));
    // Port 0 holds the boot program's echo until the first case reports.
    const uint8_t echo = APU.APUOutPorts[0];
    uint8_t last = echo;
    for (long line = 0; line < 1000000 && last != program.cases; line++) {
        for (int i = 0; i < 1362 / 48; i++) main.Instruction(48);
        last = main.Read(0);
        if (last == echo) continue;
        ASSERT_EQ(last & 0x80, 0) << "case " << (last & 0x7F) << " failed, flags $" << std::hex
                                  << int(APU.APUOutPorts[1]);
    }
    EXPECT_EQ(last, program.cases);
}

const CorpusProgram kCorpusPrograms[] = {
    {"ADC", "krom/CPUTest/SPC700/ADC/SPC700ADC.sfc", 0x1A},
    {"AND", "krom/CPUTest/SPC700/AND/SPC700AND.sfc", 0x1C},
    {"DEC", "krom/CPUTest/SPC700/DEC/SPC700DEC.sfc", 0x0E},
    {"EOR", "krom/CPUTest/SPC700/EOR/SPC700EOR.sfc", 0x1A},
    {"INC", "krom/CPUTest/SPC700/INC/SPC700INC.sfc", 0x0E},
    {"ORA", "krom/CPUTest/SPC700/ORA/SPC700ORA.sfc", 0x1C},
    {"SBC", "krom/CPUTest/SPC700/SBC/SPC700SBC.sfc", 0x1A},
};

INSTANTIATE_TEST_SUITE_P(Corpus, ConsoleVerifiedTest, ::testing::ValuesIn(kCorpusPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
