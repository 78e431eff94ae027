// The SuperFX: the pipeline and its delay slot, R15 and R14 as results, the
// flags of the arithmetic at their edges, the multiplications, plotting and
// its screen tables, the bounds of every plot address, the run bounds and
// the start check.
#include "chips/superfx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu65c816.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

using Code = std::vector<uint8_t>;

// Programs run from ROM bank 0 at $8000 (the doubled piece, as the SuperFX
// layout builds it); the low half of the same bank holds a pattern for the
// ROM buffer.
constexpr uint32_t kBank0 = 0x200000;
constexpr uint16_t kEntry = 0x8000;

uint8_t Pattern(uint32_t i) { return static_cast<uint8_t>(i * 13 + 7); }

class SuperFXTest : public ::testing::Test {
protected:
    void SetUp() override {
        KvrTestStartMachine();
        Settings.SuperFXEnabled = 1;
        Settings.SuperFXLineBudgetFix = 0;
        std::memset(Memory.SRAM, 0, KVR_SRAM_STORAGE);
        for (uint32_t i = 0; i < 0x8000; i++) Memory.ROM[kBank0 + i] = Pattern(i);
        std::memset(Memory.ROM + kBank0 + 0x8000, 0, 0x8000);
        CPU.V_Counter = 0;
        CPU.IRQActive = 0;
        CPU.Flags = 0;
        KvrSuperFXReset();
        // The first access to the window clears what the machine reset left there.
        KvrSuperFXReadRegister(0x303B);
        Poke(0x303A, 0x18);  // ROM and RAM given to the chip
    }
    void TearDown() override { Settings.SuperFXEnabled = 0; }

    static void Poke(uint16_t address, uint8_t v) { Memory.FillRAM[address] = v; }
    static uint8_t Peek(uint16_t address) { return Memory.FillRAM[address]; }
    static uint16_t R(int n) {
        return static_cast<uint16_t>(Peek(0x3000 + 2 * n) | (Peek(0x3001 + 2 * n) << 8));
    }
    static void SetR(int n, uint16_t v) {
        Poke(0x3000 + 2 * n, static_cast<uint8_t>(v));
        Poke(0x3001 + 2 * n, static_cast<uint8_t>(v >> 8));
    }
    static uint16_t Status() { return static_cast<uint16_t>(Peek(0x3030) | (Peek(0x3031) << 8)); }
    static void SetStatus(uint16_t v) {
        Poke(0x3030, static_cast<uint8_t>(v));
        Poke(0x3031, static_cast<uint8_t>(v >> 8));
    }

    static void Load(const Code& code, uint16_t at = kEntry) {
        std::memcpy(Memory.ROM + kBank0 + at, code.data(), code.size());
    }

    // Starts the program at R15 and runs it until stop or budget.
    static uint32_t Run(uint32_t budget = 100000) {
        SetStatus(Status() | SFX_FLAG_GO);
        return KvrSuperFXExecute(budget);
    }
    static uint32_t RunCode(const Code& code, uint32_t budget = 100000) {
        Load(code);
        SetR(15, kEntry);
        return Run(budget);
    }
    static bool Running() { return (Status() & SFX_FLAG_GO) != 0; }
};

// ---- pipeline ----

struct FlowCase {
    const char* name;
    Code code;
    uint16_t r1, r2, r15;  // r15 after stop
};

TEST_F(SuperFXTest, BranchesAndJumpsRunTheirDelayByte) {
    const FlowCase cases[] = {
        {"taken branch",
         {0xF1, 0x00, 0x00,  // 8000 iwt r1,#0
          0x05, 0x03,        // 8003 bra $8008
          0xD1,              // 8005 inc r1 (delay slot)
          0xD1, 0xD1,        // 8006 skipped
          0x00, 0x01},       // 8008 stop; nop
         1,
         0,
         0x800A},
        {"not-taken branch falls through after its delay byte",
         {0x60,         // 8000 sub r0 (Z set)
          0x08, 0x02,   // 8001 bne $8005
          0xD1,         // 8003 inc r1 (delay slot)
          0xD1,         // 8004 inc r1
          0x00, 0x01},  // 8005 stop
         2,
         0,
         0x8007},
        {"link #4; iwt r15,#sub; nop returns after the nop",
         {0x94,              // 8000 link #4 (r11 = $8005)
          0xFF, 0x10, 0x80,  // 8001 iwt r15,#$8010
          0x01,              // 8004 nop (delay slot)
          0xD2,              // 8005 inc r2
          0x00, 0x01,        // 8006 stop
          0, 0, 0, 0, 0, 0, 0, 0,
          0xD1,   // 8010 inc r1
          0x9B,   // 8011 jmp r11
          0x01},  // 8012 nop (delay slot)
         1,
         1,
         0x8008},
        {"loop runs its delay byte on every pass",
         {0xAC, 0x03,        // 8000 ibt r12,#3
          0xFD, 0x05, 0x80,  // 8002 iwt r13,#$8005
          0xD1,              // 8005 inc r1
          0x3C,              // 8006 loop
          0xD2,              // 8007 inc r2 (delay slot)
          0x00, 0x01},       // 8008 stop
         3,
         3,
         0x800A},
        {"move into r15 jumps",
         {0xF0, 0x08, 0x80,  // 8000 iwt r0,#$8008
          0x20, 0x1F,        // 8003 with r0; to r15
          0xD1,              // 8005 inc r1 (delay slot)
          0xD1, 0xD1,        // 8006 skipped
          0x00, 0x01},       // 8008 stop
         1,
         0,
         0x800A},
        {"an ALU result in r15 jumps",
         {0xF0, 0x05, 0x80,  // 8000 iwt r0,#$8005
          0x1F, 0x3E, 0x55,  // 8003 to r15; add #5 (r15 = $800A)
          0xD1,              // 8006 inc r1 (delay slot)
          0xD1, 0xD1, 0xD1,  // 8007 skipped
          0x00, 0x01},       // 800A stop
         1,
         0,
         0x800C},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RunCode(c.code);
        EXPECT_FALSE(Running());
        EXPECT_EQ(R(1), c.r1);
        EXPECT_EQ(R(2), c.r2);
        EXPECT_EQ(R(15), c.r15);
    }
}

TEST_F(SuperFXTest, R15ReadsAsTheAddressAfterTheOpcode) {
    RunCode({0x2F, 0x1D,  // 8000 with r15; to r13: r13 = $8002
             0xBF, 0x11,  // 8002 from r15; to r1
             0x50,        // 8004 add r0: r1 = r15 + r0 = $8005
             0x94,        // 8005 link #4: r11 = $8006 + 4
             0x00, 0x01});
    EXPECT_EQ(R(13), 0x8002);
    EXPECT_EQ(R(1), 0x8005);
    EXPECT_EQ(R(11), 0x800A);
}

TEST_F(SuperFXTest, EveryWriteToR14ReloadsTheRomBuffer) {
    // r14 ends at $0123 through each path; getb then reads the buffer.
    const uint8_t want = Pattern(0x123);
    struct Case {
        const char* name;
        Code code;
    } cases[] = {
        {"iwt", {0xFE, 0x23, 0x01}},
        {"move", {0xF1, 0x23, 0x01, 0x21, 0x1E}},
        {"moves", {0xF1, 0x23, 0x01, 0x2E, 0xB1}},
        {"add into r14", {0xF1, 0x20, 0x01, 0xB1, 0x1E, 0x3E, 0x53}},
        {"inc", {0xFE, 0x22, 0x01, 0xDE}},
        {"dec", {0xFE, 0x24, 0x01, 0xEE}},
        {"lms", {0xF1, 0x23, 0x01, 0x3E, 0xA1, 0x20, 0x3D, 0xAE, 0x20}},  // sms ($40),r1; lms r14,($40)
        {"lm", {0xF1, 0x23, 0x01, 0x3E, 0xF1, 0x40, 0x00, 0x3D, 0xFE, 0x40, 0x00}},
        {"ldw", {0xF1, 0x23, 0x01, 0xF2, 0x40, 0x00, 0xB1, 0x32, 0x1E, 0x42}},  // stw (r2) of r1; ldw (r2)
        {"swap", {0xF1, 0x01, 0x23, 0xB1, 0x1E, 0x4D}},
        {"lmult's high half", {0xF6, 0x00, 0x40, 0xF1, 0x8C, 0x04, 0xB1, 0x1E, 0x3D, 0x9F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Code code = c.code;
        // Spoil the buffer first with another address, then take the path.
        code.insert(code.begin(), {0xFE, 0x00, 0x00});
        code.insert(code.end(), {0xEF, 0x00, 0x01});  // getb; stop
        RunCode(code);
        EXPECT_EQ(R(14), 0x123);
        EXPECT_EQ(R(0), want);
    }

    // The main CPU's write through the window: the run starts with the buffer at R14.
    SetUp();
    Load({0xEF, 0x00, 0x01});
    SetR(14, 0x0123);
    SetR(15, kEntry);
    Run();
    EXPECT_EQ(R(0), want);
}

TEST_F(SuperFXTest, RombKeepsTheBufferUntilR14IsWritten) {
    Memory.ROM[kBank0 + 0x10000 + 0x123] = 0x99;  // bank 1, low half
    RunCode({0xFE, 0x23, 0x01,                    // iwt r14,#$0123 (bank 0)
             0xA1, 0x01,                          // ibt r1,#1
             0xB1, 0x3F, 0xDF,                    // from r1; romb
             0xEF,                                // getb: still bank 0's byte
             0xDE, 0xEE,                          // inc r14; dec r14: reloads from bank 1
             0x13, 0xEF,                          // to r3; getb
             0x00, 0x01});
    EXPECT_EQ(R(0), Pattern(0x123));
    EXPECT_EQ(R(3), 0x99);
}

// ---- arithmetic ----

struct FlagCase {
    const char* name;
    uint8_t alt;  // 0 add/sub, 1 adc/sbc, 3 cmp (sub family only)
    bool sub;
    uint16_t a, b;
    bool carryIn;
    uint16_t result;  // r1 after the instruction (cmp keeps a)
    bool s, z, c, v;
};

TEST_F(SuperFXTest, AddSubtractAndCompareFlagsAtTheEdges) {
    const FlagCase cases[] = {
        {"add 7FFF+1", 0, false, 0x7FFF, 0x0001, false, 0x8000, true, false, false, true},
        {"add FFFF+1", 0, false, 0xFFFF, 0x0001, false, 0x0000, false, true, true, false},
        {"add 8000+8000", 0, false, 0x8000, 0x8000, false, 0x0000, false, true, true, true},
        {"add 7FFF+7FFF", 0, false, 0x7FFF, 0x7FFF, false, 0xFFFE, true, false, false, true},
        {"add 8000+FFFF", 0, false, 0x8000, 0xFFFF, false, 0x7FFF, false, false, true, true},
        {"adc 7FFF+0+1", 1, false, 0x7FFF, 0x0000, true, 0x8000, true, false, false, true},
        {"adc FFFF+0+1", 1, false, 0xFFFF, 0x0000, true, 0x0000, false, true, true, false},
        {"adc FFFF+FFFF+1", 1, false, 0xFFFF, 0xFFFF, true, 0xFFFF, true, false, true, false},
        {"adc 7FFF+8000+0", 1, false, 0x7FFF, 0x8000, false, 0xFFFF, true, false, false, false},
        {"sub 8000-1", 0, true, 0x8000, 0x0001, false, 0x7FFF, false, false, true, true},
        {"sub 0-1", 0, true, 0x0000, 0x0001, false, 0xFFFF, true, false, false, false},
        {"sub 7FFF-FFFF", 0, true, 0x7FFF, 0xFFFF, false, 0x8000, true, false, false, true},
        {"sub FFFF-FFFF", 0, true, 0xFFFF, 0xFFFF, false, 0x0000, false, true, true, false},
        {"sbc 8000-0-borrow", 1, true, 0x8000, 0x0000, false, 0x7FFF, false, false, true, true},
        {"sbc 0-0-borrow", 1, true, 0x0000, 0x0000, false, 0xFFFF, true, false, false, false},
        {"sbc 1-1-no borrow", 1, true, 0x0001, 0x0001, true, 0x0000, false, true, true, false},
        {"sbc 8000-7FFF-no borrow", 1, true, 0x8000, 0x7FFF, true, 0x0001, false, false, true, true},
        {"cmp 7FFF,8000", 3, true, 0x7FFF, 0x8000, false, 0x7FFF, true, false, false, true},
        {"cmp 8000,7FFF", 3, true, 0x8000, 0x7FFF, false, 0x8000, false, false, true, true},
        {"cmp FFFF,FFFF", 3, true, 0xFFFF, 0xFFFF, false, 0xFFFF, false, true, true, false},
        {"cmp 0,FFFF", 3, true, 0x0000, 0xFFFF, false, 0x0000, false, false, false, false},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SetR(1, c.a);
        SetR(2, c.b);
        SetStatus(c.carryIn ? static_cast<uint16_t>(SFX_FLAG_CY) : 0);
        Code code = {0x21};  // with r1
        if (c.alt) code.push_back(static_cast<uint8_t>(0x3C + c.alt));
        code.push_back(c.sub ? 0x62 : 0x52);
        code.insert(code.end(), {0x00, 0x01});
        RunCode(code);
        EXPECT_EQ(R(1), c.result);
        const uint16_t st = Status();
        EXPECT_EQ((st & SFX_FLAG_S) != 0, c.s);
        EXPECT_EQ((st & SFX_FLAG_Z) != 0, c.z);
        EXPECT_EQ((st & SFX_FLAG_CY) != 0, c.c);
        EXPECT_EQ((st & SFX_FLAG_OV) != 0, c.v);
    }
}

TEST_F(SuperFXTest, ConditionalBranchesFollowTheFlags) {
    // bge after 5 - 3 is taken, after 3 - 5 not; blt the reverse.
    struct Case {
        uint8_t branch;
        uint16_t a, b;
        bool taken;
    } cases[] = {{0x06, 5, 3, true},     {0x06, 3, 5, false},      {0x07, 5, 3, false},
                 {0x07, 3, 5, true},     {0x06, 0x8000, 1, false},  // overflow: -32768 - 1 is below
                 {0x07, 0x8000, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.branch) << " " << c.a << "-" << c.b);
        SetUp();
        SetR(1, c.a);
        SetR(2, c.b);
        RunCode({0x21, 0x62,      // with r1; sub r2
                 c.branch, 0x02,  // branch over one byte
                 0x01,            // delay slot
                 0xD3,            // inc r3 when not taken
                 0x00, 0x01});
        EXPECT_EQ(R(3), c.taken ? 0 : 1);
    }
}

TEST_F(SuperFXTest, FractionalAndLongMultiplySigns) {
    struct Case {
        uint16_t a, r6;
        uint16_t high, low;
        bool carry;
    } cases[] = {
        {0x4000, 0x4000, 0x1000, 0x0000, false}, {0x8000, 0x8000, 0x4000, 0x0000, false},
        {0xFFFF, 0x0001, 0xFFFF, 0xFFFF, true},  {0x8000, 0x7FFF, 0xC000, 0x8000, true},
        {0x7FFF, 0xFFFE, 0xFFFF, 0x0002, false}, {0x0003, 0xFFFF, 0xFFFF, 0xFFFD, true},
    };
    for (const Case& c : cases) {
        for (const bool lmult : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << c.a << " x " << c.r6 << (lmult ? " lmult" : " fmult"));
            SetUp();
            SetR(1, c.a);
            SetR(6, c.r6);
            SetR(4, 0x5555);
            Code code = {0xB1, 0x12};  // from r1; to r2
            if (lmult) code.push_back(0x3D);
            code.insert(code.end(), {0x9F, 0x00, 0x01});
            RunCode(code);
            EXPECT_EQ(R(2), c.high);
            EXPECT_EQ(R(4), lmult ? c.low : 0x5555);
            EXPECT_EQ((Status() & SFX_FLAG_CY) != 0, c.carry);
            EXPECT_EQ((Status() & SFX_FLAG_S) != 0, (c.high & 0x8000) != 0);
        }
    }
}

TEST_F(SuperFXTest, InstructionsWithUnusualResults) {
    struct Case {
        const char* name;
        Code code;
        int reg;
        uint16_t value;
        uint16_t flagsSet, flagsClear;
    } cases[] = {
        {"merge",
         {0xF7, 0x00, 0x80, 0xF8, 0x00, 0x01, 0x70},
         0,
         0x8001,
         SFX_FLAG_Z | SFX_FLAG_S | SFX_FLAG_CY | SFX_FLAG_OV,
         0},
        {"div2 of FFFF", {0xF0, 0xFF, 0xFF, 0x3D, 0x96}, 0, 0x0000, SFX_FLAG_CY | SFX_FLAG_Z, SFX_FLAG_S},
        {"asr of FFFF", {0xF0, 0xFF, 0xFF, 0x96}, 0, 0xFFFF, SFX_FLAG_CY | SFX_FLAG_S, SFX_FLAG_Z},
        {"with/to is a move without flags", {0xF3, 0x00, 0x80, 0x23, 0x15}, 5, 0x8000, 0, SFX_FLAG_S},
        {"with/from moves with S, Z and V from bit 7",
         {0xF5, 0x80, 0x00, 0x23, 0xB5},
         3,
         0x0080,
         SFX_FLAG_OV,
         SFX_FLAG_S | SFX_FLAG_Z},
        {"hib takes S from bit 15", {0xF0, 0x34, 0x92, 0xC0}, 0, 0x0092, SFX_FLAG_S, SFX_FLAG_Z},
        {"lob takes S from bit 7", {0xF0, 0x92, 0x34, 0x9E}, 0, 0x0092, SFX_FLAG_S, SFX_FLAG_Z},
        {"mult is signed", {0xF0, 0xFE, 0x00, 0xA1, 0x03, 0x81}, 0, 0xFFFA, SFX_FLAG_S, 0},
        {"umult is not", {0xF0, 0xFE, 0x00, 0xA1, 0x03, 0x3D, 0x81}, 0, 0x02FA, 0, SFX_FLAG_S},
        {"getbs sign-extends",
         {0xFE, 0x0A, 0x00, 0x3F, 0xEF},
         0,
         static_cast<uint16_t>(0xFF00 | Pattern(10)),
         0,
         0},
    };
    ASSERT_TRUE(Pattern(10) & 0x80);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Code code = c.code;
        code.insert(code.end(), {0x00, 0x01});
        RunCode(code);
        EXPECT_EQ(R(c.reg), c.value);
        EXPECT_EQ(Status() & c.flagsSet, c.flagsSet);
        EXPECT_EQ(Status() & c.flagsClear, 0);
    }
}

TEST_F(SuperFXTest, WordAccessesPairAnAddressWithItsNeighbourByXor) {
    SetR(1, 0x2001);
    SetR(0, 0xBEEF);
    RunCode({0x31, 0x00, 0x01});  // stw (r1)
    EXPECT_EQ(Memory.SRAM[0x2001], 0xEF);
    EXPECT_EQ(Memory.SRAM[0x2000], 0xBE);
    // sbk writes back at the address of the last load.
    SetUp();
    SetR(1, 0x3005);
    SetR(0, 0x1234);
    RunCode({0x3D, 0x41,        // ldb (r1): r0 = byte, last address = $3005
             0xF0, 0xCD, 0xAB,  // iwt r0,#$ABCD
             0x90,              // sbk
             0x00, 0x01});
    EXPECT_EQ(Memory.SRAM[0x3005], 0xCD);
    EXPECT_EQ(Memory.SRAM[0x3004], 0xAB);
}

TEST_F(SuperFXTest, BankSeventyOneIsTheSecondRamBankForBothProcessors) {
    ASSERT_EQ(SuperFX.RAMBanks, 2u);
    RunCode({0xA0, 0x01, 0x3E, 0xDF,                    // ibt r0,#1; ramb
             0xF0, 0x5A, 0xA5, 0xF1, 0x34, 0x12, 0x31,  // iwt r0,#$A55A; iwt r1,#$1234; stw (r1)
             0x00, 0x01});
    EXPECT_EQ(Memory.SRAM[0x11234], 0x5A);
    EXPECT_EQ(Memory.SRAM[0x11235], 0xA5);
    EXPECT_EQ(Memory.SRAM[0x1234], 0x00);
}

// ---- plotting ----

// Plots colour c at (x, y) after cmode(por).
Code PlotProgram(uint8_t por, uint8_t colour, uint8_t x, uint8_t y) {
    return {0xA0, por,    0x3D, 0x4E,  // ibt r0,#por; cmode
            0xA0, colour, 0x4E,        // ibt r0,#colour; color
            0xA1, x,      0xA2, y,     // ibt r1,#x; ibt r2,#y (sign extension does not matter: low bytes)
            0x4C,                      // plot
            0x00, 0x01};
}

TEST_F(SuperFXTest, PlotPlacesBitsByModeAndLayout) {
    struct Case {
        const char* name;
        uint8_t scmr, por, colour, x, y;
        uint32_t address;  // of plane 0
        uint8_t planes;    // bits of the colour that land, low plane first
    } cases[] = {
        {"2bpp at the origin", 0x18, 0, 0x03, 0, 0, 0, 0x03},
        {"2bpp dither at (1,0) takes the high nibble", 0x18, 0x02, 0x31, 1, 0, 0, 0x03},
        {"2bpp dither at (0,0) keeps the low nibble", 0x18, 0x02, 0x31, 0, 0, 0, 0x01},
        {"4bpp column layout, 128 lines", 0x19, 0, 0x0F, 9, 10, (1 * 16 + 1) * 32 + 2 * 2, 0x0F},
        {"4bpp column layout, 160 lines", 0x1D, 0, 0x0F, 9, 10, (1 * 20 + 1) * 32 + 2 * 2, 0x0F},
        {"4bpp column layout, 192 lines", 0x39, 0, 0x0F, 9, 10, (1 * 24 + 1) * 32 + 2 * 2, 0x0F},
        {"mode 2 lays out 64-byte tiles", 0x1A, 0, 0x0F, 9, 10, (1 * 16 + 1) * 64 + 2 * 2, 0x0F},
        {"8bpp", 0x1B, 0, 0xA5, 0, 0, 0, 0xA5},
        {"cmode OBJ switch: (0,128) lands 512 tiles in", 0x19, 0x10, 0x0F, 0, 128, 512 * 32, 0x0F},
        {"OBJ layout by the height code", 0x3D, 0, 0x0F, 130, 8, (256 + 16) * 32, 0x0F},
        {"high nibble option", 0x19, 0x04, 0x70, 0, 0, 0, 0x07},
        {"colour 0 is transparent", 0x19, 0, 0x10, 0, 0, 0, 0x00},
        {"unless plotting colour 0 is asked for", 0x19, 0x01, 0x10, 0, 0, 0, 0x00},
    };
    constexpr uint32_t kPlane[8] = {0, 1, 16, 17, 32, 33, 48, 49};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Poke(0x303A, c.scmr);
        // Pre-set the pixel's planes where the plot must clear bits.
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (c.x & 7));
        const bool clearFirst = (c.por & 1) != 0;
        if (clearFirst)
            for (uint32_t k = 0; k < 8; k++) Memory.SRAM[c.address + kPlane[k]] = bit;
        RunCode(PlotProgram(c.por, c.colour, c.x, c.y));
        uint8_t got = 0;
        for (uint32_t k = 0; k < 8; k++) got |= ((Memory.SRAM[c.address + kPlane[k]] & bit) ? 1 : 0) << k;
        const uint32_t planes = (c.scmr & 3) == 0 ? 2 : (c.scmr & 3) == 3 ? 8 : 4;
        const uint8_t mask = static_cast<uint8_t>((1u << planes) - 1);
        EXPECT_EQ(got & mask, c.planes);
        EXPECT_EQ(R(1) & 0xFF, (c.x + 1) & 0xFF);
    }
}

TEST_F(SuperFXTest, PlotBelowTheScreenStillAdvancesR1) {
    RunCode(PlotProgram(0, 0x03, 5, 128));
    EXPECT_EQ(R(1), 6);
    for (uint32_t i = 0; i < KVR_SRAM_STORAGE; i++) ASSERT_EQ(Memory.SRAM[i], 0) << i;
}

TEST_F(SuperFXTest, ReadPixelReturnsWhatPlotWrote) {
    Poke(0x303A, 0x1B);  // 8bpp
    SetR(3, 0xFFFF);
    RunCode({0xA0, 0x00, 0x3D, 0x4E,        // cmode 0
             0xF0, 0xC3, 0x00, 0x4E,        // colour $C3
             0xA1, 0x21, 0xA2, 0x42, 0x4C,  // plot (33, 66)
             0xA1, 0x21, 0x13, 0x3D, 0x4C,  // r1 = 33; to r3; rpix
             0x00, 0x01});
    EXPECT_EQ(R(3), 0xC3);
}

TEST_F(SuperFXTest, AScreenBaseChangeBetweenRunsMovesThePlot) {
    Poke(0x303A, 0x19);
    RunCode(PlotProgram(0, 0x01, 0, 0));
    EXPECT_EQ(Memory.SRAM[0], 0x80);
    Memory.SRAM[0] = 0;
    Poke(0x3038, 8);  // same mode and height, another base
    RunCode(PlotProgram(0, 0x01, 0, 0));
    EXPECT_EQ(Memory.SRAM[0], 0);
    EXPECT_EQ(Memory.SRAM[8 * 1024], 0x80);
}

// Every screen base, colour mode, height and layout: the screen lies inside
// the RAM and plotting at its corners writes nowhere else.
TEST_F(SuperFXTest, PlotsStayInsideTheScreenAndTheRamForEveryBaseModeAndHeight) {
    Code code = {0xB4, 0x3D, 0x4E,   // from r4; cmode
                 0xA0, 0xFF, 0x4E};  // colour $FF
    const uint8_t points[][2] = {{0, 0}, {255, 0}, {0, 255}, {255, 255}, {7, 127}, {248, 191}, {128, 159}};
    for (const auto& p : points)
        code.insert(code.end(), {0xA1, p[0], 0xA2, p[1], 0x4C, 0xA1, p[0], 0x3D, 0x4C});  // plot; rpix
    code.insert(code.end(), {0x00, 0x01});
    Load(code);
    const uint32_t ram = (GSU.RAMMask + 1);
    ASSERT_LE(ram, KVR_SRAM_STORAGE);
    uint64_t* words = reinterpret_cast<uint64_t*>(Memory.SRAM);
    for (uint32_t scbr = 0; scbr < 256; scbr++) {
        for (uint8_t mode = 0; mode < 4; mode++) {
            for (uint8_t height : {0x00, 0x04, 0x20, 0x24}) {
                for (uint16_t obj : {0x00, 0x10}) {
                    Poke(0x3038, static_cast<uint8_t>(scbr));
                    Poke(0x303A, static_cast<uint8_t>(0x18 | mode | height));
                    SetR(4, obj);
                    SetR(15, kEntry);
                    Run();
                    ASSERT_FALSE(Running());
                    const uint32_t lo = GSU.ScreenBase, hi = GSU.ScreenBase + GSU.ScreenSize;
                    ASSERT_LE(hi, ram) << scbr << " " << int(mode) << " " << int(height) << " " << obj;
                    for (uint32_t w = 0; w < KVR_SRAM_STORAGE / 8; w++) {
                        if (!words[w]) continue;
                        const uint32_t at = w * 8;
                        ASSERT_GE(at + 8, lo + 1)
                            << scbr << " " << int(mode) << " " << int(height) << " " << obj;
                        ASSERT_LE(at, hi - 1) << scbr << " " << int(mode) << " " << int(height) << " " << obj;
                        words[w] = 0;
                    }
                }
            }
        }
    }
}

// ---- runs, bounds and the start ----

TEST_F(SuperFXTest, AShortBudgetStopsMidWayAndTheNextRunResumes) {
    const Code code = {0xF1, 0x00, 0x00,  // 8000 iwt r1,#0
                       0xFC, 0xE8, 0x03,  // 8003 iwt r12,#1000
                       0xFD, 0x09, 0x80,  // 8006 iwt r13,#$8009
                       0xD1,              // 8009 inc r1
                       0x3C, 0x01,        // 800A loop; nop
                       0x00, 0x01};
    RunCode(code, 350);
    EXPECT_TRUE(Running());
    EXPECT_GT(R(1), 0);
    EXPECT_LT(R(1), 1000);
    while (Running()) Run(350);
    EXPECT_EQ(R(1), 1000);
    EXPECT_EQ(R(12), 0);
}

TEST_F(SuperFXTest, ARunawayProgramReturnsWithinTheBoundWithGoSet) {
    Load({0x05, 0xFE, 0x01});  // bra to itself; nop in the delay slot
    SetR(15, kEntry);
    EXPECT_LE(Run(0xFFFFFFFFu), KVR_SUPERFX_CALL_BOUND);
    EXPECT_TRUE(Running());

    // Started by the main CPU: bounded by the allowance of the line, and
    // the next lines go on from where it stopped.
    SetUp();
    Load({0x05, 0xFE, 0x01});
    KvrSuperFXWriteRegister(0x00, 0x301E);
    KvrSuperFXWriteRegister(0x80, 0x301F);
    EXPECT_TRUE(Running());
    EXPECT_EQ(GSU.Allowance, 0u);
    KvrSuperFXStartCheck();  // same line: nothing left to run
    EXPECT_EQ(GSU.Allowance, 0u);
    CPU.V_Counter = 1;
    KvrSuperFXStartCheck();
    EXPECT_TRUE(Running());
    EXPECT_EQ(GSU.Allowance, 0u);
    EXPECT_GE(R(15), kEntry);
    EXPECT_LE(R(15), kEntry + 3);
    EXPECT_FALSE(CPU.IRQActive & IRQ_FROM_SUPERFX);
}

TEST_F(SuperFXTest, StopRaisesTheIrqUnlessMasked) {
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked);
        SetUp();
        Load({0x01, 0x00, 0x01});
        Poke(0x3037, masked ? 0x80 : 0x00);
        KvrSuperFXWriteRegister(0x00, 0x301E);
        KvrSuperFXWriteRegister(0x80, 0x301F);
        EXPECT_FALSE(Running());
        EXPECT_EQ((CPU.IRQActive & IRQ_FROM_SUPERFX) != 0, !masked);
        EXPECT_EQ((Peek(0x3031) & 0x80) != 0, !masked);
        KvrSuperFXReadRegister(0x3031);
        EXPECT_FALSE(CPU.IRQActive & IRQ_FROM_SUPERFX);
    }
}

TEST_F(SuperFXTest, TheStartCheck) {
    struct Case {
        const char* name;
        uint8_t pbr;
        uint16_t pc;
        uint8_t scmr;
        uint16_t cacheBase;
        bool cacheActive;
        uint32_t lines;
        bool valid;
    } cases[] = {
        {"bank 0 below $8000 without the cache", 0x00, 0x1234, 0x18, 0, false, 0, false},
        {"bank 0 ROM", 0x00, 0x8000, 0x18, 0, false, 0, true},
        {"bank 0 ROM without ROM access", 0x00, 0x8000, 0x08, 0, false, 0, false},
        {"bank $40 low half", 0x40, 0x0000, 0x18, 0, false, 0, true},
        {"bank $5F", 0x5F, 0x1234, 0x18, 0, false, 0, true},
        {"bank $60", 0x60, 0x8000, 0x18, 0, false, 0, false},
        {"bank $6F", 0x6F, 0x8000, 0x18, 0, false, 0, false},
        {"RAM bank $70", 0x70, 0x0200, 0x18, 0, false, 0, true},
        {"RAM bank $73", 0x73, 0x0200, 0x18, 0, false, 0, true},
        {"RAM without RAM access", 0x70, 0x0200, 0x10, 0, false, 0, false},
        {"bank $74", 0x74, 0x8000, 0x18, 0, false, 0, false},
        {"bank $7F", 0x7F, 0x8000, 0x18, 0, false, 0, false},
        {"active cache", 0x00, 0x1234, 0x00, 0x1230, true, 0, true},
        {"active cache, outside it", 0x00, 0x1434, 0x18, 0x1230, true, 0, false},
        {"a line the main CPU filled", 0x00, 0x0010, 0x00, 0, false, 0x2, true},
        {"a line the main CPU did not fill", 0x00, 0x0000, 0x00, 0, false, 0x2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Poke(0x3034, c.pbr);
        SetR(15, c.pc);
        Poke(0x303A, c.scmr);
        Poke(0x303E, static_cast<uint8_t>(c.cacheBase));
        Poke(0x303F, static_cast<uint8_t>(c.cacheBase >> 8));
        GSU.CacheActive = c.cacheActive;
        GSU.CacheLineMask = c.lines;
        KvrSuperFXLoadRegisters();
        EXPECT_EQ(KvrSuperFXStartValid(), c.valid);
    }

    // A rejected start does not run and clears GO.
    SetUp();
    SetR(15, 0x1234);
    EXPECT_EQ(Run(), 0u);
    EXPECT_FALSE(Running());
    EXPECT_EQ(R(15), 0x1234);
}

TEST_F(SuperFXTest, CodeTheMainCpuPutIntoTheCacheRuns) {
    Poke(0x303A, 0x00);  // neither ROM nor RAM for the chip
    const Code code = {0xF1, 0x34, 0x12, 0xD1, 0x00, 0x01, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (uint32_t i = 0; i < code.size(); i++)
        KvrSuperFXWriteRegister(code[i], static_cast<uint16_t>(0x3100 + i));
    KvrSuperFXWriteRegister(0x00, 0x301E);
    KvrSuperFXWriteRegister(0x00, 0x301F);
    EXPECT_FALSE(Running());
    EXPECT_EQ(R(1), 0x1235);
    EXPECT_EQ(R(15), 0x0006);

    // The main CPU stopping a running program drops the cache: the same
    // start is refused.
    Poke(0x3030, SFX_FLAG_GO);
    KvrSuperFXWriteRegister(0x00, 0x3030);
    SetR(1, 0);
    KvrSuperFXWriteRegister(0x00, 0x301E);
    KvrSuperFXWriteRegister(0x00, 0x301F);
    EXPECT_EQ(R(1), 0);
    EXPECT_EQ(Peek(0x303E), 0);
    EXPECT_EQ(Peek(0x303F), 0);
}

TEST_F(SuperFXTest, TheCacheInstructionForgetsInjectedLines) {
    // The main CPU fills cache line 0 ("inc r1; stop"). The program in ROM
    // moves the cache base onto its own code at $8010, which must then run
    // from ROM, not from that line.
    for (uint32_t i = 0; i < 16; i++)
        KvrSuperFXWriteRegister(i == 0 ? 0xD1 : i == 1 ? 0x00 : 0x01, 0x3100 + i);
    RunCode({0xFF, 0x10, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             0x02,  // 8010 cache: base $8010, lines dropped
             0xD2, 0x00, 0x01});
    EXPECT_FALSE(Running());
    EXPECT_EQ(GSU.CacheBase, 0x8010);
    EXPECT_EQ(GSU.CacheLineMask, 0u);
    EXPECT_EQ(R(2), 1);
    EXPECT_EQ(R(1), 0);
}

}  // namespace
