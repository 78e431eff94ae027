// The SA-1: its processor on the shared templates, its bus and maps, the
// register window both ways, arithmetic, variable-length bits, DMA,
// character conversion, bank switching, reset and start.
#include "chips/sa1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

#include "chips/sa1_cpu.h"
#include "core/bus.h"
#include "core/cpu65c816.h"
#include "core/cpu_main.h"
#include "core/machine.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

constexpr uint16_t kSA1Code = 0x8100;     // the SA-1's programs
constexpr uint16_t kSA1Handler = 0x8200;  // its IRQ handler

class SA1Test : public ::testing::Test {
protected:
    void SetUp() override { Load(0x10000); }

    // An SA-1 cartridge (map $23, type $35, 32 KiB BW-RAM) of `size` bytes
    // whose every byte tells its offset apart; the main CPU idles at $8000.
    void Load(size_t size, const std::function<void(std::vector<uint8_t>&)>& edit = {}) {
        KvrTestStartMachine();
        std::vector<uint8_t> image = KvrTestCartridge("SA1 UNIT TEST", 0x23, 0x35);
        image.resize(size);
        for (size_t i = 0; i < size; i++)
            if (i < 0x7FC0 || i >= 0x8000) image[i] = static_cast<uint8_t>(i * 7 + (i >> 16) + 1);
        image[0x7FD8] = 0x05;  // 32 KiB of BW-RAM
        image[0] = 0x80;       // BRA *
        image[1] = 0xFE;
        if (edit) edit(image);
        ASSERT_TRUE(KvrMachineLoadImage(image.data(), image.size(), "sa1.sfc"));
        ASSERT_TRUE(Settings.SA1Enabled);
        ASSERT_EQ(Memory.SRAMMask, 0x7FFF);
    }

    static void W(uint16_t address, uint8_t value) { KvrSA1WriteRegister(value, address); }
    static void W16(uint16_t address, uint16_t value) {
        W(address, static_cast<uint8_t>(value));
        W(address + 1, static_cast<uint8_t>(value >> 8));
    }
    static void W24(uint16_t address, uint32_t value) {
        W16(address, static_cast<uint16_t>(value));
        W(address + 2, static_cast<uint8_t>(value >> 16));
    }
    static uint8_t R(uint16_t address) { return KvrSA1ReadRegister(address); }
    static uint8_t* IRAM() { return Memory.FillRAM + 0x3000; }
    static uint64_t Result() {
        uint64_t v = 0;
        for (int i = 4; i >= 0; i--) v = (v << 8) | R(REG_MR + i);
        return v;
    }
    // SA-1 code at a bank-0 ROM address.
    static void Code(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) Memory.ROM[(at++ - 0x8000) & 0x7FFF] = b;
    }
    static void Start(uint16_t at = kSA1Code) {
        W16(REG_CRV, at);
        W(REG_CCNT, 0x20);
        W(REG_CCNT, 0x00);
    }
    static uint16_t PC() { return static_cast<uint16_t>(SA1.SA1PCS - SA1.SA1PCBase); }
    static void Slices(int n) {
        for (int i = 0; i < n; i++) KvrSA1RunSlice();
    }
};

// ---- reset, start and the slice ----

TEST_F(SA1Test, ResetHoldsTheChipWithTheDocumentedRegisters) {
    EXPECT_FALSE(SA1.SA1Executing);
    EXPECT_EQ(Memory.FillRAM[REG_CCNT], 0x20);
    for (uint8_t n = 0; n < 4; n++) EXPECT_EQ(Memory.FillRAM[REG_CXB + n], n);
    EXPECT_EQ(Memory.FillRAM[0x2228], 0xFF);
    // A frame does not run it.
    Code(kSA1Code, {0xE8});  // INX
    const SRegisters before = SA1Registers;
    KvrMachineRunFrame();
    EXPECT_EQ(SA1Registers.XX, before.XX);
    EXPECT_FALSE(SA1.SA1Executing);
}

TEST_F(SA1Test, ClearingTheResetBitStartsAtItsVectorInEmulationMode) {
    SA1Registers.SS = 0x1234;
    Code(0x8123, {0xA9, 0xFF, 0x1A, 0xEA});  // LDA #$FF; INC A; NOP
    Start(0x8123);
    EXPECT_TRUE(SA1.SA1Executing);
    EXPECT_EQ(PC(), 0x8123);
    EXPECT_EQ(SA1Registers.PB, 0);
    EXPECT_EQ(SA1Registers.SS, 0x01FF);
    EXPECT_EQ(SA1Registers.PP, 0x0134);
    // The handlers are the 8-bit ones: a one-byte immediate, an 8-bit wrap.
    SA1Registers.AH = 0x12;
    KvrSA1RunSlice();
    EXPECT_EQ(PC(), 0x8127);
    EXPECT_EQ(SA1Registers.AA, 0x1200);
    // Writing $2200 again with bit 5 clear does not restart it.
    W(REG_CCNT, 0x00);
    EXPECT_EQ(PC(), 0x8127);
}

// Each main-CPU instruction is followed by exactly three SA-1 instructions,
// and straight-line code past $FFFF stays in its bank.
TEST_F(SA1Test, ASliceIsThreeInstructionsAndFetchWrapsInTheBank) {
    Code(kSA1Code, {0xE8, 0xE8, 0xE8, 0xE8, 0xE8});  // INX x 5
    Start();
    SA1Registers.XL = 0;
    KvrSA1RunSlice();
    EXPECT_EQ(SA1Registers.XL, 3);
    EXPECT_EQ(PC(), kSA1Code + 3);

    Code(kSA1Code, {0x5C, 0xFF, 0xFF, 0xC0});  // JML $C0:FFFF
    Memory.ROM[0xFFFF] = 0xE8;                 // INX
    Memory.ROM[0x0000] = 0xC8;                 // INY at $C0:0000
    Start();
    SA1Registers.XL = SA1Registers.YL = 0;
    KvrSA1RunSlice();
    EXPECT_EQ(SA1Registers.PB, 0xC0);
    EXPECT_EQ(SA1Registers.XL, 1);
    EXPECT_EQ(SA1Registers.YL, 1);
    EXPECT_EQ(PC(), 1);
}

// Through the frame loop: the SA-1 counts in I-RAM while the main CPU idles.
TEST_F(SA1Test, RunsBesideTheMainCPU) {
    Code(kSA1Code, {0xC2, 0x20, 0xEE, 0x10, 0x00, 0x80, 0xFB});  // REP #$20; INC $0010; BRA -5
    Start();
    KvrMachineRunFrame();
    const uint16_t count = static_cast<uint16_t>(KvrGetWord(0x003010));  // the main CPU's I-RAM
    EXPECT_GT(count, 1000);
    EXPECT_EQ(count, IRAM()[0x10] | (IRAM()[0x11] << 8));
}

// The main CPU's idle skips (WAI, a polling loop) do not jump over time the
// SA-1 is owed while it runs: it gets three instructions per main-CPU
// instruction, so the loop goes on pass by pass. A halted SA-1 lets them skip.
TEST_F(SA1Test, TheMainCPUsIdleSkipsDoNotStarveTheSA1) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "SA-1 running" : "SA-1 halted");
        if (running) Start();
        ASSERT_EQ(SA1.SA1Executing, running ? 1 : 0);
        CPU.Cycles = 100;
        CPU.NextEvent = 1000;
        KvrSkipToNextEvent();
        EXPECT_EQ(CPU.Cycles, running ? 100 : 1000);
    }
}

TEST_F(SA1Test, HaltBitsDoNotStopARunningProgram) {
    Code(kSA1Code, {0xE8, 0x80, 0xFD});  // INX; BRA -3
    Start();
    SA1Registers.XL = 0;
    W(REG_CCNT, 0x40);
    EXPECT_TRUE(SA1.SA1Halted);
    Slices(4);
    EXPECT_TRUE(SA1.SA1Executing);
    EXPECT_GT(SA1Registers.XL, 0);
}

TEST_F(SA1Test, StartMapsPlainBWRAMAgainAfterABitmapView) {
    W(REG_BMAP, 0x85);
    ASSERT_EQ(SA1.SA1Map[0x006], MARK_BWRAM_BITMAP2);
    Start();
    for (uint32_t block : {0x006u, 0x007u, 0x3F7u, 0x806u, 0xBF7u}) {
        EXPECT_EQ(SA1.SA1Map[block], MARK_BWRAM) << block;
        EXPECT_EQ(SA1.SA1WriteMap[block], MARK_BWRAM) << block;
    }
    EXPECT_EQ(SA1.SA1BWRAM, Memory.SRAM);
    EXPECT_EQ(Memory.FillRAM[REG_BMAP], 0);
    Memory.SRAM[0x10] = 0x42;
    EXPECT_EQ(KvrSA1GetByte(0x006010), 0x42);
}

TEST_F(SA1Test, StopStaysOnItself) {
    Code(kSA1Code, {0xE8, 0xDB});  // INX; STP
    Start();
    SA1Registers.XL = 0;
    Slices(3);
    EXPECT_EQ(PC(), kSA1Code + 1);
    EXPECT_EQ(SA1Registers.XL, 1);
    EXPECT_TRUE(SA1.SA1Flags & SA1_FLAG_STOPPED);
}

// ---- interrupts ----

TEST_F(SA1Test, WaitRepeatsUntilTheMainCPURaisesTheIRQ) {
    Code(kSA1Code, {0x58, 0xCB, 0xE8});                 // CLI; WAI; INX
    Code(kSA1Handler, {0xA9, 0x5A, 0x85, 0x10, 0xDB});  // LDA #$5A; STA $10; STP
    Memory.FillRAM[REG_CIV] = kSA1Handler & 0xFF;
    Memory.FillRAM[REG_CIV + 1] = kSA1Handler >> 8;
    Start();
    SA1Registers.XL = 0;
    Slices(5);
    EXPECT_EQ(PC(), kSA1Code + 1);
    EXPECT_TRUE(SA1.SA1WaitingForInterrupt);
    EXPECT_EQ(SA1Registers.XL, 0);

    // Enabled and raised through $2200 bit 7.
    W(REG_CIE, 0x80);
    EXPECT_FALSE(SA1.SA1IRQActive);  // nothing was flagged yet
    W(REG_CCNT, 0x80);
    EXPECT_EQ(R(REG_CFR) & 0x80, 0x80);
    KvrSA1RunSlice();
    EXPECT_FALSE(SA1.SA1WaitingForInterrupt);
    EXPECT_EQ(IRAM()[0x10], 0x5A);
    // Emulation mode: PC then P on the stack, the return address after the WAI.
    EXPECT_EQ(SA1Registers.SS, 0x01FC);
    EXPECT_EQ(IRAM()[0x1FE] | (IRAM()[0x1FF] << 8), kSA1Code + 2);
    EXPECT_TRUE(SA1Registers.PL & P_IRQ_DISABLE);

    // Cleared through $220B: nothing pending any more.
    W(REG_CIC, 0x80);
    EXPECT_EQ(SA1.SA1IRQActive, 0);
    EXPECT_FALSE(SA1.SA1Flags & SA1_FLAG_IRQ_PENDING);
    EXPECT_EQ(R(REG_CFR) & 0x80, 0);
}

TEST_F(SA1Test, AnIRQRaisedWhileMaskedIsTakenWhenCLIUnmasksIt) {
    Code(kSA1Code, {0xEA, 0x58, 0xEA, 0xEA});  // NOP; CLI; NOP; NOP
    Code(kSA1Handler, {0xC8, 0xDB});           // INY; STP
    Memory.FillRAM[REG_CIV] = kSA1Handler & 0xFF;
    Memory.FillRAM[REG_CIV + 1] = kSA1Handler >> 8;
    Start();
    W(REG_CIE, 0x80);
    W(REG_CCNT, 0x80);
    SA1Registers.YL = 0;
    KvrSA1RunSlice();  // NOP, CLI (enters the handler), INY
    EXPECT_EQ(SA1Registers.YL, 1);
    EXPECT_EQ(IRAM()[0x1FE] | (IRAM()[0x1FF] << 8), kSA1Code + 2);
}

TEST_F(SA1Test, TheSA1InterruptsTheMainCPU) {
    W(REG_SIE, 0x80);
    EXPECT_EQ(CPU.IRQActive & IRQ_FROM_SA1, 0);
    Registers.PL |= P_IRQ_DISABLE;
    W(REG_SCNT, 0x80);
    EXPECT_EQ(CPU.IRQActive & IRQ_FROM_SA1, IRQ_FROM_SA1);
    EXPECT_EQ(R(REG_SFR) & 0x80, 0x80);
    W(REG_SIC, 0x80);
    EXPECT_EQ(CPU.IRQActive & IRQ_FROM_SA1, 0);
    EXPECT_EQ(R(REG_SFR) & 0x80, 0);
    // A request made while disabled is raised when the enable bit comes on.
    W(REG_SIE, 0x00);
    W(REG_SCNT, 0x80);
    EXPECT_EQ(CPU.IRQActive & IRQ_FROM_SA1, 0);
    W(REG_SIE, 0x80);
    EXPECT_EQ(CPU.IRQActive & IRQ_FROM_SA1, IRQ_FROM_SA1);
}

// ---- arithmetic ----

struct ArithmeticCase {
    const char* name;
    uint8_t control;  // $2250
    int32_t op1;
    uint32_t op2;
    uint64_t result;  // 40 bits at $2306-$230A
};

TEST_F(SA1Test, ArithmeticGivesTheDocumentedResults) {
    const ArithmeticCase cases[] = {
        {"-3 x 7", 0, -3, 7, 0xFFFFFFFFEB},
        {"-32768 x -32768", 0, -32768, 0x8000, 0x0040000000},
        {"-32768 x 32767", 0, -32768, 32767, 0xFFC0008000},
        {"7 / 2", 1, 7, 2, 0x0000010003},
        {"-7 / 2: remainder takes the dividend's sign", 1, -7, 2, 0xFFFFFFFFFD},
        {"-7 / 4: a negative quotient keeps the remainder", 1, -7, 4, 0xFFFFFDFFFF},
        {"unsigned divisor", 1, 7, 0xFFFF, 0x0000070000},
        {"-32768 / 1", 1, -32768, 1, 0x0000008000},
        {"-32768 / 65535", 1, -32768, 0xFFFF, 0xFF80000000},
        {"7 / 0: dividend in the high word", 1, 7, 0, 0x0000070000},
        {"-7 / 0", 1, -7, 0, 0xFFFFF90000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        W(REG_MCNT, c.control);
        W16(REG_MA, static_cast<uint16_t>(c.op1));
        W16(REG_MB, static_cast<uint16_t>(c.op2));
        EXPECT_EQ(Result(), c.result) << std::hex << Result();
    }
}

TEST_F(SA1Test, CumulativeSumAddsProductsUntilCleared) {
    W(REG_MCNT, 0x02);
    const int32_t pairs[][2] = {{1000, 1000}, {-2000, 3000}, {32767, 32767}, {-32768, -32768}};
    int64_t sum = 0;
    for (const auto& p : pairs) {
        W16(REG_MA, static_cast<uint16_t>(p[0]));
        W16(REG_MB, static_cast<uint16_t>(p[1]));
        sum += static_cast<int64_t>(p[0]) * p[1];
        EXPECT_EQ(Result(), static_cast<uint64_t>(sum) & 0xFFFFFFFFFF);
    }
    W(REG_MCNT, 0x02);
    EXPECT_EQ(Result(), 0u);
    // However long a program sums, the total wraps instead of overflowing.
    SA1.SA1sum = std::numeric_limits<int64_t>::max();
    W16(REG_MA, 0x7FFF);
    W16(REG_MB, 0x7FFF);
    EXPECT_EQ(SA1.SA1sum, std::numeric_limits<int64_t>::min() + 0x3FFF0000);
}

// ---- variable-length bits ----

TEST_F(SA1Test, VariableLengthBitsReadAndAdvance) {
    const uint8_t data[] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE};
    std::memcpy(IRAM() + 0x100, data, sizeof data);
    W(REG_VBD, 0x04);
    W24(REG_VDA, 0x000100);
    EXPECT_EQ(R(REG_VDP), 0x34);
    EXPECT_EQ(R(REG_VDP + 1), 0x12);
    W(REG_VBD, 0x04);
    EXPECT_EQ(R(REG_VDP), 0x23);
    EXPECT_EQ(SA1.SA1VarBitOffset, 4);
    // 12 more bits cross into the next word: the address moves on by 2.
    W(REG_VBD, 0x0C);
    EXPECT_EQ(R(REG_VDP), 0x78);
    EXPECT_EQ(SA1.SA1VarBitOffset, 0);
    EXPECT_EQ(Memory.FillRAM[REG_VDA], 0x02);
    // Width 0 means 16.
    W(REG_VBD, 0x00);
    EXPECT_EQ(R(REG_VDP), 0xBC);
    EXPECT_EQ(R(REG_VDP + 1), 0x9A);
    EXPECT_EQ(Memory.FillRAM[REG_VDA], 0x04);

    // Automatic mode: each read of $230D moves on by the width.
    W(REG_VBD, 0x88);
    W24(REG_VDA, 0x000100);
    EXPECT_EQ(R(REG_VDP + 1), 0x12);
    EXPECT_EQ(R(REG_VDP), 0x12);
    EXPECT_EQ(R(REG_VDP + 1), 0x78);
    EXPECT_EQ(R(REG_VDP), 0x78);
}

// The reader's address may point at its own port: the nested read answers
// from the mirror instead of running the reader again.
TEST_F(SA1Test, VariableLengthBitsAtTheirOwnPortDoNotRecurse) {
    W(REG_VBD, 0x81);
    W24(REG_VDA, 0x00230C);
    const uint8_t offset = SA1.SA1VarBitOffset;
    (void)R(REG_VDP + 1);
    EXPECT_EQ(SA1.SA1VarBitOffset, (offset + 1) & 15);
    for (int i = 0; i < 40; i++) (void)KvrSA1GetWord(0x00230C);
    EXPECT_EQ(SA1.SA1VarBitOffset, (offset + 41) & 15);
}

// ---- DMA ----

struct DMACase {
    const char* name;
    uint8_t control;  // $2230
    uint32_t source;
    uint32_t destination;
    uint16_t length;
    // Where the copied bytes come from and go: a byte's address in its area
    // is wrapped by the given mask; `copied` bytes arrive.
    uint8_t* (*from)();
    uint32_t fromMask;
    uint8_t* (*to)();
    uint32_t toMask;
    uint32_t copied;
};

uint8_t* ROMArea() { return Memory.ROM; }
uint8_t* ROMBankC0() { return Memory.ROM; }
uint8_t* BWRAMArea() { return Memory.SRAM; }
uint8_t* IRAMArea() { return Memory.FillRAM + 0x3000; }

TEST_F(SA1Test, DMAStaysInsideEachArea) {
    const DMACase cases[] = {
        {"ROM to I-RAM", 0x80, 0x008010, 0x000100, 16, ROMArea, 0xFFFFFF, IRAMArea, 0x7FF, 16},
        {"BW-RAM to I-RAM: the length is cut to $3FF", 0x81, 0x400000, 0x000100, 0x0500, BWRAMArea, 0x7FFF,
         IRAMArea, 0x7FF, 0x100},
        {"into the upper half of I-RAM", 0x80, 0x008010, 0x000600, 32, ROMArea, 0xFFFFFF, IRAMArea, 0x7FF,
         32},
        {"I-RAM source wraps at 2 KiB", 0x82, 0x0007F8, 0x000200, 16, IRAMArea, 0x7FF, IRAMArea, 0x7FF, 16},
        {"I-RAM destination wraps at 2 KiB", 0x80, 0x008010, 0x0007F8, 16, ROMArea, 0xFFFFFF, IRAMArea, 0x7FF,
         16},
        {"BW-RAM source wraps at its end", 0x81, 0x407FF8, 0x000100, 16, BWRAMArea, 0x7FFF, IRAMArea, 0x7FF,
         16},
        {"BW-RAM destination wraps at its end", 0x84, 0xC00010, 0x407FF8, 16, ROMBankC0, 0xFFFF, BWRAMArea,
         0x7FFF, 16},
        {"ROM source wraps inside its bank", 0x80, 0xC0FFF8, 0x000100, 16, ROMBankC0, 0xFFFF, IRAMArea, 0x7FF,
         16},
        {"overlapping I-RAM copies as if read first", 0x82, 0x000100, 0x000104, 16, IRAMArea, 0x7FF, IRAMArea,
         0x7FF, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < 0x800; i++) IRAM()[i] = static_cast<uint8_t>(i * 5 + 3);
        for (uint32_t i = 0; i < 0x10000; i++) Memory.SRAM[i] = static_cast<uint8_t>(i * 11 + 9);
        const std::vector<uint8_t> iram(IRAM(), IRAM() + 0x800), sram(Memory.SRAM, Memory.SRAM + 0x10000);
        const uint8_t* before = c.from == IRAMArea    ? iram.data()
                                : c.from == BWRAMArea ? sram.data()
                                                      : c.from();
        const uint32_t fromBase = c.from == ROMArea ? 0 : c.source;
        Memory.FillRAM[REG_CFR] = 0;

        W(REG_DCNT, c.control);
        W24(REG_SDA, c.source);
        W16(REG_DTC, c.length);
        Memory.FillRAM[REG_DDA + 1] = 0;  // the old destination high byte must not matter
        W(REG_DDA, static_cast<uint8_t>(c.destination));
        W(REG_DDA + 1, static_cast<uint8_t>(c.destination >> 8));
        W(REG_DDA + 2, static_cast<uint8_t>(c.destination >> 16));

        uint8_t* to = c.to();
        int bad = 0;
        for (uint32_t i = 0; i < c.copied && bad < 3; i++) {
            const uint32_t src = c.from == ROMArea ? (c.source - 0x8000 + i) : ((fromBase + i) & c.fromMask);
            const uint32_t dst = (c.destination + i) & c.toMask;
            if (to[dst] != before[src]) {
                ADD_FAILURE() << "byte " << i << " at " << std::hex << dst;
                bad++;
            }
        }
        // The byte after the copy is untouched.
        const uint32_t next = (c.destination + c.copied) & c.toMask;
        const std::vector<uint8_t>& old = c.to == IRAMArea ? iram : sram;
        EXPECT_EQ(to[next], old[next]);
        EXPECT_EQ(R(REG_CFR) & 0x20, 0x20);
    }
}

TEST_F(SA1Test, DMAEndRaisesTheSA1IRQWhenEnabled) {
    W(REG_CIE, 0x20);
    W(REG_DCNT, 0x80);
    W16(REG_DTC, 4);
    W24(REG_SDA, 0x008000);
    W16(REG_DDA, 0x0000);
    EXPECT_EQ(SA1.SA1IRQActive, SA1_IRQ_FROM_DMA);
    EXPECT_TRUE(SA1.SA1Flags & SA1_FLAG_IRQ_PENDING);
}

// ---- character conversion ----

// Plane k of pixel line y of an 8 x 8 character of one-byte pixels.
uint8_t PlaneByte(const uint8_t* pixels, int y, int k) {
    uint8_t v = 0;
    for (int x = 0; x < 8; x++) v = static_cast<uint8_t>(v | (((pixels[y * 8 + x] >> k) & 1) << (7 - x)));
    return v;
}

TEST_F(SA1Test, TypeTwoConversionWritesBitPlaneCharacters) {
    uint8_t pixels[128];
    for (int i = 0; i < 128; i++) pixels[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    for (uint16_t destination : {0x0200, 0xFFFF}) {
        SCOPED_TRACE(destination);
        std::memset(IRAM(), 0, 0x1000);
        W(REG_CDMA, 0x80);  // 8 bits per pixel, first row
        W(REG_DCNT, 0xA0);
        W16(REG_DDA, destination);
        for (int row = 0; row < 8; row++)
            for (int b = 0; b < 16; b++) W(REG_BRF + b, pixels[row * 16 + b]);
        for (int c = 0; c < 2; c++)
            for (int y = 0; y < 8; y++)
                for (int k = 0; k < 8; k++) {
                    const uint32_t at = (destination + c * 64 + (k >> 1) * 16 + y * 2 + (k & 1)) & 0x7FF;
                    EXPECT_EQ(IRAM()[at], PlaneByte(pixels + c * 64, y, k)) << c << " " << y << " " << k;
                }
        // Nothing lands beyond the 2 KiB.
        for (int i = 0x800; i < 0x1000; i++) ASSERT_EQ(IRAM()[i], 0) << i;
    }
    // Only 8 bits per pixel is converted.
    std::memset(IRAM(), 0, 0x800);
    W(REG_CDMA, 0x81);
    for (int row = 0; row < 4; row++) W(REG_BRF + 15, 0xFF);
    for (int i = 0; i < 0x800; i++) ASSERT_EQ(IRAM()[i], 0) << i;
}

// The row that completes a character is taken with its own last byte.
TEST_F(SA1Test, TheLastRowByteTakesPartInTheConversion) {
    W(REG_CDMA, 0x80);
    W(REG_DCNT, 0xA0);
    W16(REG_DDA, 0x0000);
    for (int b = 0; b < 16; b++) Memory.FillRAM[REG_BRF + b] = 0;
    for (int row = 0; row < 4; row++) W(REG_BRF + 15, row == 3 ? 0x01 : 0x00);
    // $224F of the last row is pixel 7 of line 7: plane 0, bit 0.
    EXPECT_EQ(IRAM()[14], 0x01);
}

TEST_F(SA1Test, TypeOneConversionIsAnnouncedToTheMainCPU) {
    W(REG_SIE, 0x20);
    Registers.PL |= P_IRQ_DISABLE;
    W(REG_DCNT, 0xB0);
    W(REG_DDA + 1, 0x00);
    EXPECT_EQ(SA1.SA1CharRow, 1);
    EXPECT_EQ(R(REG_SFR) & 0x20, 0x20);
    EXPECT_EQ(CPU.IRQActive & IRQ_FROM_SA1_DMA, IRQ_FROM_SA1_DMA);
    W(REG_CDMA, 0x80);
    EXPECT_EQ(SA1.SA1CharRow, 0);
}

// ---- the bus and the maps ----

TEST_F(SA1Test, TheSA1SeesItsOwnMemory) {
    Memory.FillRAM[0x3FFF] = 0x22;
    Memory.FillRAM[0x4000] = 0x33;  // beyond the block: not the word's high byte
    KvrSA1SetByte(0x5A, 0x000010);
    EXPECT_EQ(IRAM()[0x10], 0x5A);
    EXPECT_EQ(KvrGetByte(0x003010), 0x5A);  // the main CPU's I-RAM at $3000
    EXPECT_EQ(KvrSA1GetByte(0x001234), 0);  // nothing at $1000-$1FFF
    EXPECT_EQ(KvrSA1GetByte(0x004200), 0);  // no CPU registers
    // A word across $0FFF takes its high byte from the next (empty) block.
    EXPECT_EQ(KvrSA1GetWord(0x000FFF), 0x22);
    // The register window: writes outside $2200-$22FF change nothing.
    Memory.FillRAM[0x2100] = 0x0F;
    KvrSA1SetByte(0x80, 0x002100);
    EXPECT_EQ(Memory.FillRAM[0x2100], 0x0F);
    KvrSA1SetByte(0x12, 0x002251);
    EXPECT_EQ(SA1.SA1op1 & 0xFF, 0x12);
    // BW-RAM in banks $40 up.
    Memory.SRAM[0x1234] = 0x77;
    EXPECT_EQ(KvrSA1GetByte(0x401234), 0x77);
    EXPECT_EQ(KvrSA1GetByte(0x411234), 0x77);
}

TEST_F(SA1Test, BitmapViewsPackPixels) {
    std::memset(Memory.SRAM, 0, 0x10000);
    W(REG_BBF, 0x80);  // 2 bits per pixel
    KvrSA1SetByte(3, 0x600001);
    EXPECT_EQ(Memory.SRAM[0], 0x0C);
    Memory.SRAM[0] = 0xFF;
    KvrSA1SetByte(0, 0x600001);
    EXPECT_EQ(Memory.SRAM[0], 0xF3);
    EXPECT_EQ(KvrSA1GetByte(0x600000), 3);
    EXPECT_EQ(KvrSA1GetByte(0x600001), 0);
    KvrSA1SetByte(0xFF, 0x6FFFFF);  // the last pixel: the top bits of the 64 KiB
    EXPECT_EQ(Memory.SRAM[0xFFFF], 0xC0);

    W(REG_BBF, 0x00);  // 4 bits per pixel
    Memory.SRAM[0] = 0;
    KvrSA1SetByte(0xA, 0x600001);
    EXPECT_EQ(Memory.SRAM[0], 0xA0);
    EXPECT_EQ(KvrSA1GetByte(0x600001), 0xA);

    // The window at $6000-$7FFF: 2 KiB steps, the last one wrapping inside BW-RAM.
    W(REG_BMAP, 0x81);
    EXPECT_EQ(SA1.SA1Map[0x007], MARK_BWRAM_BITMAP2);
    KvrSA1SetByte(0x5, 0x006002);
    EXPECT_EQ(Memory.SRAM[0x801], 0x05);
    W(REG_BMAP, 0xFF);
    KvrSA1SetByte(0xC, 0x007FFF);
    EXPECT_EQ(Memory.SRAM[(0xF800 + 0xFFF) & 0xFFFF] >> 4, 0xC);
    // Without bit 7: 8 KiB steps of plain bytes.
    W(REG_BMAP, 0x03);
    EXPECT_EQ(SA1.SA1Map[0x806], MARK_BWRAM);
    Memory.SRAM[0x6010] = 0x99;
    EXPECT_EQ(KvrSA1GetByte(0x006010), 0x99);
    // The main CPU's window follows $2224.
    W(REG_BMAPS, 0x03);
    EXPECT_EQ(KvrGetByte(0x006010), 0x99);
}

// ---- ROM banks ----

TEST_F(SA1Test, BankRegistersRemapBothProcessorsAndMirrorSmallImages) {
    Load(0x200000);
    struct {
        uint16_t reg;
        uint8_t value;
        uint32_t address;
        uint32_t rom;
    } cases[] = {
        {REG_CXB, 1, 0x008000, 0x100000},     {REG_CXB, 1, 0xC01234, 0x101234},
        {REG_CXB + 1, 0, 0x208000, 0x000000}, {REG_CXB + 1, 0, 0x3FFFFF, 0x0FFFFF},
        {REG_CXB + 2, 1, 0x808000, 0x100000}, {REG_CXB + 3, 0, 0xF00010, 0x000010},
        {REG_CXB, 5, 0x008000, 0x100000},     {REG_CXB, 6, 0xCFFFFF, 0x0FFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        W(c.reg, c.value);
        EXPECT_EQ(KvrGetByte(c.address), Memory.ROM[c.rom]);
        EXPECT_EQ(KvrSA1GetByte(c.address), Memory.ROM[c.rom]);
        EXPECT_EQ(Memory.WriteMap[KvrBlockOf(c.address)], MARK_NONE);
    }
}

// "Reset SNES" after a game switched bank 0 away: the main CPU reads the
// image's own reset vector.
TEST_F(SA1Test, ResetAfterABankSwitchReadsTheImagesResetVector) {
    Load(0x200000, [](std::vector<uint8_t>& image) {
        image[0x107FFC] = 0x00;  // bank 1's vector points elsewhere
        image[0x107FFD] = 0x90;
    });
    W(REG_CXB, 1);
    ASSERT_EQ(KvrGetWord(0x00FFFC), 0x9000);
    W(REG_BMAP, 0x80);
    KvrMachineReset();
    EXPECT_EQ(KvrMachineFiguresNow().CPUPC, 0x8000);
    EXPECT_EQ(static_cast<uint16_t>(CPU.PCS - CPU.PCBase), 0x8000);
    EXPECT_EQ(KvrSA1GetByte(0x008000), Memory.ROM[0]);
    EXPECT_EQ(SA1.SA1Map[0x006], MARK_BWRAM);
}

}  // namespace
