// Register file: ports, latches, address translation and decoded state.
#include <cstring>
#include <vector>

#include "audio/sound_cpu.h"
#include "core/controllers.h"
#include "core/cpu65c816.h"
#include "core/machine.h"
#include "tests/video_fixture.h"

namespace {

using Registers = VideoTest;

TEST_F(Registers, VRAMReadLatchReturnsNewAddressFirstThenPreviousWord) {
    VRAMWords(0x1000, {0x1111, 0x2222, 0x3333});
    VRAMAddress(0x1000);
    // First read after setting the address: the word at the address itself.
    EXPECT_EQ(R(0x2139), 0x11);
    EXPECT_EQ(R(0x213A), 0x11);  // advances (high-byte step)
    // From now on the word before the current address.
    EXPECT_EQ(R(0x2139), 0x11);
    EXPECT_EQ(R(0x213A), 0x11);
    EXPECT_EQ(R(0x2139), 0x22);
    EXPECT_EQ(R(0x213A), 0x22);
    EXPECT_EQ(PPU.GAddress, 0x1003);
}

TEST_F(Registers, VRAMStepAndTranslation) {
    struct Case {
        uint8_t control;
        uint16_t start;
        uint32_t expectedByte;  // where the second word lands
        uint16_t expectedInc;
    };
    const Case cases[] = {
        {0x80, 0x0000, 2, 1},            // step 1 after the high byte
        {0x81, 0x0000, 64, 32},          // step 32
        {0x82, 0x0000, 256, 128},        // step 128
        {0x85, 0x0000, 2 * 8, 1},        // translation group 32 steps by 1, not 32: word 1 -> 8
        {0x89, 0x0000, 2 * 8, 1},        // group 64: word 1 -> 8
        {0x85, 0x001F, 2 * (1 + 0), 1},  // word 0x20 -> 1
    };
    for (const Case& c : cases) {
        std::memset(Memory.VRAM, 0, KVR_VRAM_SIZE);
        W(0x2115, c.control);
        W(0x2116, static_cast<uint8_t>(c.start));
        W(0x2117, static_cast<uint8_t>(c.start >> 8));
        W(0x2118, 0x01);
        W(0x2119, 0x02);
        W(0x2118, 0xAB);
        W(0x2119, 0xCD);
        EXPECT_EQ(PPU.GInc, c.expectedInc) << int(c.control);
        EXPECT_EQ(Memory.VRAM[c.expectedByte], 0xAB) << int(c.control);
        EXPECT_EQ(Memory.VRAM[c.expectedByte + 1], 0xCD) << int(c.control);
    }
}

TEST_F(Registers, VRAMLowByteStepWrapsAt64K) {
    W(0x2115, 0x00);  // advance after the low byte
    W(0x2116, 0xFF);
    W(0x2117, 0xFF);
    W(0x2118, 0x5A);
    W(0x2118, 0xA5);
    EXPECT_EQ(Memory.VRAM[0xFFFE], 0x5A);
    EXPECT_EQ(Memory.VRAM[0x0000], 0xA5);
}

// A DMA run into the data ports leaves what the same bytes written one by
// one leave: VRAM, the tiles to decode again, the address, the mirror bytes.
TEST_F(Registers, VRAMRunMatchesTheBytesWrittenOneByOne) {
    struct Case {
        const char* name;
        uint8_t control;  // $2115
        uint16_t start;   // word address
        std::vector<uint8_t> highOf;
        uint32_t first, count;
        uint16_t index;
        int step;
        bool display;  // written while the picture is drawn
    };
    const Case cases[] = {
        {"whole words", 0x80, 0x1234, {0, 1}, 0, 64, 0x0100, 1, false},
        {"from mid-word, odd length", 0x80, 0x1234, {0, 1}, 3, 37, 0x0100, 1, false},
        {"words past the top of VRAM", 0x80, 0x7FFC, {0, 1}, 0, 20, 0x0200, 1, false},
        {"word address wraps at 64K", 0x80, 0xFFFE, {0, 1}, 1, 9, 0x0200, 1, false},
        {"source wraps in its bank", 0x80, 0x0400, {0, 1}, 0, 12, 0xFFFA, 1, false},
        {"source steps down", 0x80, 0x0400, {0, 1}, 0, 11, 0x0004, -1, false},
        {"fixed source", 0x80, 0x0400, {0, 1}, 1, 8, 0x0300, 0, false},
        {"step after the low byte", 0x00, 0x0400, {0, 1}, 0, 15, 0x0100, 1, false},
        {"step 32", 0x81, 0x0400, {0, 1}, 0, 64, 0x0100, 1, false},
        {"step 128 after the low byte", 0x02, 0x0400, {0, 1}, 1, 33, 0x0100, 1, false},
        {"translated, group 32", 0x84, 0x0400, {0, 1}, 0, 600, 0x0100, 1, false},
        {"translated, group 64", 0x88, 0x0F00, {0, 1}, 1, 601, 0x0100, 1, false},
        {"translated, group 128, low only", 0x0C, 0x0F00, {0}, 0, 300, 0x0100, 1, false},
        {"low bytes only", 0x00, 0x2000, {0}, 0, 33, 0x0100, 1, false},
        {"high bytes only", 0x80, 0x2000, {1}, 0, 33, 0x0100, 1, false},
        {"high bytes, step after low", 0x00, 0x2000, {1}, 0, 9, 0x0100, 1, false},
        {"p, p, p + 1, p + 1", 0x80, 0x2000, {0, 0, 1, 1}, 2, 31, 0x0100, 1, false},
        {"during the picture: nothing lands", 0x80, 0x1000, {0, 1}, 1, 40, 0x0100, 1, true},
        {"translated during the picture", 0x84, 0x1000, {0, 1}, 0, 40, 0x0100, 1, true},
    };
    std::vector<uint8_t> bank(0x10000 + 3);
    for (uint32_t i = 0; i < bank.size(); i++) bank[i] = static_cast<uint8_t>(i * 37 + (i >> 7) + 1);
    struct State {
        std::vector<uint8_t> vram, cached[3];
        uint16_t address;
        uint8_t mirrorLow, mirrorHigh, firstRead;
        bool operator==(const State&) const = default;
    };
    auto snapshot = [] {
        State s{{Memory.VRAM, Memory.VRAM + KVR_VRAM_SIZE}, {}, PPU.GAddress, 0, 0, IPPU.FirstVRAMRead};
        for (int d = 0; d < 3; d++) s.cached[d].assign(IPPU.TileCached[d], IPPU.TileCached[d] + (4096 >> d));
        s.mirrorLow = Memory.FillRAM[0x2118];
        s.mirrorHigh = Memory.FillRAM[0x2119];
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t unitMask = static_cast<uint32_t>(c.highOf.size() - 1);
        auto prepare = [&] {
            CPU.V_Counter = c.display ? 100 : PPU.ScreenHeight + 1;
            for (uint32_t i = 0; i < KVR_VRAM_SIZE; i++) Memory.VRAM[i] = static_cast<uint8_t>(i >> 3);
            for (int d = 0; d < 3; d++) std::memset(IPPU.TileCached[d], 1, 4096 >> d);
            W(0x2115, c.control);
            W(0x2116, static_cast<uint8_t>(c.start));
            W(0x2117, static_cast<uint8_t>(c.start >> 8));
            Memory.FillRAM[0x2118] = Memory.FillRAM[0x2119] = 0xEE;
            IPPU.FirstVRAMRead = 0;
        };
        prepare();
        uint16_t index = c.index;
        for (uint32_t n = c.first; n < c.first + c.count; n++) {
            W(static_cast<uint16_t>(0x2118 + c.highOf[n & unitMask]), bank[index]);
            index = static_cast<uint16_t>(index + c.step);
        }
        const State expected = snapshot();
        prepare();
        EXPECT_EQ(KvrWriteVRAMRun(bank.data(), c.index, c.step, c.highOf.data(), unitMask, c.first, c.count),
                  index);
        const State got = snapshot();
        EXPECT_EQ(got.address, expected.address);
        EXPECT_EQ(got.mirrorLow, expected.mirrorLow);
        EXPECT_EQ(got.mirrorHigh, expected.mirrorHigh);
        EXPECT_EQ(got.firstRead, 1);
        EXPECT_TRUE(got == expected);
    }
}

TEST_F(Registers, OAMDecodeAndHighTable) {
    Sprite(5, 0x1F0, 40, 0x123, 0xF6, true);  // X bit set, palette 3, priority 3, both flips
    const SOBJ& o = PPU.OBJ[5];
    EXPECT_EQ(o.HPosition, 0xF0 - 256);
    EXPECT_EQ(o.VPosition, 40);
    EXPECT_EQ(o.TileName, 0x123);
    EXPECT_EQ(o.PaletteNumber, 3);
    EXPECT_EQ(o.PriorityLevel, 3);
    EXPECT_EQ(o.HFlipped, 1);
    EXPECT_EQ(o.VFlipped, 1);
    EXPECT_EQ(o.LargeSize, 2u << 2);  // the raw bit of sprite 5 (second of its four)
    // Clearing the X bit gives back the positive position.
    Sprite(5, 0x0F0, 40, 0x123, 0xF6, false);
    EXPECT_EQ(PPU.OBJ[5].HPosition, 0xF0);
    EXPECT_EQ(PPU.OBJ[5].LargeSize, 0);
}

TEST_F(Registers, OAMAddressRules) {
    W(0x2103, 0x01);
    EXPECT_EQ(PPU.OAMAddr, 0x100);
    W(0x2102, 0x22);  // a $2102 write clears bit 8
    EXPECT_EQ(PPU.OAMAddr, 0x22);
    // Beyond $10F writes are dropped without flipping.
    W(0x2103, 0x01);
    W(0x2102, 0x10);
    W(0x2104, 0x77);
    EXPECT_EQ(PPU.OAMFlip, 1);
    PPU.OAMAddr = 0x110;
    PPU.OAMFlip = 0;
    W(0x2104, 0x99);
    EXPECT_EQ(PPU.OAMFlip, 0);
    EXPECT_EQ(PPU.OAMAddr, 0x110);
    // Reads wrap at $110.
    W(0x2102, 0x0F);
    W(0x2103, 0x01);
    R(0x2138);
    R(0x2138);
    EXPECT_EQ(PPU.OAMAddr, 0);
}

TEST_F(Registers, ScrollAndMatrixDoubleWrite) {
    W(0x210D, 0x34);
    W(0x210D, 0x12);
    EXPECT_EQ(PPU.Layer[0].ScrollH, 0x1234);
    W(0x210D, 0x56);  // the second byte moves down
    EXPECT_EQ(PPU.Layer[0].ScrollH, 0x5612);
    W(0x2114, 0x01);
    W(0x2114, 0x02);
    EXPECT_EQ(PPU.Layer[3].ScrollV, 0x0201);
    W16(0x211F, 0x1FFF);
    EXPECT_EQ(PPU.CentreX, 0x1FFF);
}

TEST_F(Registers, SignedMultiplier) {
    W16(0x211B, static_cast<uint16_t>(-300));
    W(0x211C, 0x00);
    W(0x211C, 0xFE);  // B high byte -2
    EXPECT_EQ(R(0x2134), 600 & 0xFF);
    EXPECT_EQ(R(0x2135), (600 >> 8) & 0xFF);
    EXPECT_EQ(R(0x2136), 0);
}

TEST_F(Registers, PaletteWriteReadAndBrightness) {
    Colour(7, 0x7C1F);  // blue 31, red 31
    EXPECT_EQ(PPU.CGDATA[7], 0x7C1F);
    EXPECT_EQ(IPPU.ScreenColors[7], Host(0x7C1F));
    EXPECT_EQ(PPU.CGADD, 8);
    W(0x2121, 7);
    EXPECT_EQ(R(0x213B), 0x1F);
    EXPECT_EQ(R(0x213B), 0x7C);
    EXPECT_EQ(PPU.CGADD, 8);
    // Brightness 7 of component 31: 255 * 8 / 16 = 127.5, rounded down, is 15 in 5 bits.
    W(0x2100, 0x07);
    EXPECT_EQ(IPPU.ScreenColors[7], (15 << 10) | 15);
    // Brightness 14 of component 30 keeps 29 (247 * 15 / 16 = 231.6).
    Colour(7, 30);
    W(0x2100, 0x0E);
    EXPECT_EQ(IPPU.ScreenColors[7], 29 << 10);
    W(0x2100, 0x00);
    EXPECT_EQ(IPPU.ScreenColors[7], 0);
}

// Every level's converted palette stays right through palette writes made
// at other levels, in any order: a random walk of brightness and palette
// writes, each level's colours checked against a fresh conversion.
TEST_F(Registers, EveryBrightnessLevelSeesEveryPaletteWrite) {
    auto expected = [](uint16_t c, uint32_t level) {
        if (level == 0) return uint16_t{0};
        auto scale = [&](uint32_t v) {
            return static_cast<uint16_t>(((((v << 3) | (v >> 2)) * (level + 1) * 2 + 15) / 32) >> 3);
        };
        return static_cast<uint16_t>((scale(c & 31) << 10) | (scale((c >> 5) & 31) << 5) | scale(c >> 10));
    };
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    uint32_t level = 15;
    W(0x2100, 0x0F);
    for (int step = 0; step < 400; step++) {
        if (next() % 3 == 0) {
            level = next() % 16;
            W(0x2100, static_cast<uint8_t>(level));
            for (uint32_t n = 0; n < 256; n++)
                ASSERT_EQ(IPPU.ScreenColors[n], expected(PPU.CGDATA[n], level))
                    << "step " << step << " colour " << n;
        } else {
            const uint32_t n = next() % 256;
            Colour(static_cast<uint8_t>(n), static_cast<uint16_t>(next() & 0x7FFF));
            ASSERT_EQ(IPPU.ScreenColors[n], expected(PPU.CGDATA[n], level)) << "step " << step;
        }
    }
}

TEST_F(Registers, WorkRAMPortWrapsAt17Bits) {
    W(0x2181, 0xFF);
    W(0x2182, 0xFF);
    W(0x2183, 0x01);
    EXPECT_EQ(PPU.WRAM, 0x1FFFFu);
    W(0x2180, 0x42);
    EXPECT_EQ(Memory.RAM[0x1FFFF], 0x42);
    EXPECT_EQ(PPU.WRAM, 0u);
    Memory.RAM[0] = 0x24;
    EXPECT_EQ(R(0x2180), 0x24);
    EXPECT_EQ(PPU.WRAM, 1u);
}

TEST_F(Registers, SoundPortsReachEveryMirror) {
    const uint32_t waits = IAPU.APUWaitCounter;
    W(0x2141, 0x11);
    W(0x217E, 0x22);  // port 2 at its 16th mirror
    EXPECT_EQ(IAPU.APURAM[0xF5], 0x11);
    EXPECT_EQ(IAPU.APURAM[0xF6], 0x22);
    EXPECT_EQ(Memory.FillRAM[0x217E], 0x22);
    EXPECT_EQ(IAPU.APUWaitCounter, waits + 2);
    APU.APUOutPorts[3] = 0x9C;
    EXPECT_EQ(R(0x217B), 0x9C);
}

TEST_F(Registers, ReadOnlyAndFixedAnswers) {
    Memory.FillRAM[0x213E] = 0x5A;
    W(0x213E, 0x12);
    EXPECT_EQ(Memory.FillRAM[0x213E], 0x5A);
    EXPECT_EQ(R(0x21C2), 0x20);
    EXPECT_EQ(R(0x21C3), 0x00);
    Settings.SuperFXEnabled = 0;
    Settings.SA1Enabled = 0;
    EXPECT_EQ(R(0x3030), 0x30);  // no SuperFX
    W(0x3030, 0x20);
    EXPECT_EQ(Memory.FillRAM[0x3030], 0x30);  // ignored without the chip (the reset fills page $30 with $30)
}

TEST_F(Registers, BeamLatchReadsZeroAndClearsTimerIRQs) {
    CPU.IRQActive = IRQ_FROM_HTIMER | IRQ_FROM_VTIMER | IRQ_FROM_SUPERFX;
    CPU.V_Counter = 100;
    CPU.Cycles = 681;
    EXPECT_EQ(R(0x2137), 0);
    EXPECT_EQ(CPU.IRQActive, IRQ_FROM_SUPERFX);
    EXPECT_EQ(PPU.VBeamPosLatched, 100);
    EXPECT_EQ(PPU.HBeamPosLatched, 681 * 341 / 1362);
    EXPECT_EQ(R(0x213D), 100);
    EXPECT_EQ(R(0x213D), 0);
    R(0x213C);
    R(0x213F);  // resets both toggles
    EXPECT_EQ(PPU.HBeamFlip, 0);
}

// Each line keeps its layers' scrolls, V one more than the register and
// wrapping within 16 bits, H as written; mode 7 keeps the matrix instead of
// the third and fourth layers; the BG3 fix replaces one exact BG3 scroll
// (and leaves BG4's alone).
TEST_F(Registers, LineRecordKeepsEachLayersScrollAndTheMatrixOnlyInMode7) {
    struct Case {
        uint8_t mode, bg3Fix;
        uint16_t h[4], v[4];
        uint16_t recordH[4], recordV[4];  // 0xAAAA: left as it was
    };
    const Case cases[] = {
        {1,
         0,
         {0x0123, 0xFFFF, 0xE000, 0x0000},
         {0xFFFF, 0x03FF, 0x0000, 0x1234},
         {0x0123, 0xFFFF, 0xE000, 0x0000},
         {0x0000, 0x0400, 0x0001, 0x1235}},
        {1,
         1,
         {0x0001, 0x0002, 0xE000, 0xFFFF},
         {0x7FFF, 0x8000, 0x0000, 0xFFFE},
         {0x0001, 0x0002, 0x0000, 0xAAAA},
         {0x8000, 0x8001, 225, 0xAAAA}},
        {1, 1, {0, 0, 0xE000, 0}, {0, 0, 0x0001, 0}, {0, 0, 0xE000, 0}, {1, 1, 0x0002, 1}},
        {7,
         0,
         {0x1FFF, 0x0010, 0x0020, 0x0030},
         {0xFFFF, 0x0040, 0x0050, 0x0060},
         {0x1FFF, 0x0010, 0xAAAA, 0xAAAA},
         {0x0000, 0x0041, 0xAAAA, 0xAAAA}},
    };
    const uint8_t savedFix = Settings.BG3ScrollFix;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " fix " << int(c.bg3Fix));
        Settings.BG3ScrollFix = c.bg3Fix;
        W(0x2105, c.mode);
        for (uint16_t n = 0; n < 4; n++) {
            W16(static_cast<uint16_t>(0x210D + 2 * n), c.h[n]);
            W16(static_cast<uint16_t>(0x210E + 2 * n), c.v[n]);
        }
        for (uint16_t a = 0x211B; a <= 0x2120; a++) W16(a, static_cast<uint16_t>(0x0111 * (a - 0x211A)));
        const uint8_t line = 37;
        std::memset(&RenderContext.Lines[line], 0xAA, sizeof RenderContext.Lines[line]);
        std::memset(&RenderContext.Matrices[line], 0xAA, sizeof RenderContext.Matrices[line]);
        KvrRecordLineState(line);
        for (int n = 0; n < 4; n++) {
            EXPECT_EQ(RenderContext.Lines[line].BG[n].H, c.recordH[n]) << n;
            EXPECT_EQ(RenderContext.Lines[line].BG[n].V, c.recordV[n]) << n;
        }
        const LineMatrix& m = RenderContext.Matrices[line];
        const bool kept = c.mode == 7;
        EXPECT_EQ(m.MatrixA, kept ? PPU.MatrixA : int16_t(0xAAAA));
        EXPECT_EQ(m.MatrixB, kept ? PPU.MatrixB : int16_t(0xAAAA));
        EXPECT_EQ(m.MatrixC, kept ? PPU.MatrixC : int16_t(0xAAAA));
        EXPECT_EQ(m.MatrixD, kept ? PPU.MatrixD : int16_t(0xAAAA));
        EXPECT_EQ(m.CentreX, kept ? PPU.CentreX : int16_t(0xAAAA));
        EXPECT_EQ(m.CentreY, kept ? PPU.CentreY : int16_t(0xAAAA));
        EXPECT_EQ(IPPU.CurrentLine, line + 1u);
    }
    Settings.BG3ScrollFix = savedFix;
}

TEST_F(Registers, PictureChangeFlushesPendingLinesFirst) {
    KvrBeginScreenRefresh();
    for (uint8_t l = 0; l < 10; l++) KvrRecordLineState(l);
    W(0x210D, 0x08);  // scroll: captured per line, no flush
    EXPECT_EQ(IPPU.PreviousLine, 0u);
    W(0x212C, 0x01);  // a changing designation draws lines 0-9 first
    EXPECT_EQ(IPPU.PreviousLine, 10u);
    W(0x212C, 0x01);  // unchanged: nothing
    KvrRecordLineState(10);
    W(0x212C, 0x01);
    EXPECT_EQ(IPPU.PreviousLine, 10u);
}

// $213F bit 7 tells the field: it turns over with every frame the machine
// runs, interlaced or not, drawn or not, and $2133 bit 0 weaves the fields.
TEST_F(Registers, FieldFlagTurnsOverEveryFrame) {
    std::vector<uint8_t> image = KvrTestCartridge("FIELD FLAG", 0x20, 0x00);
    image[0] = 0x80;  // $8000: BRA $8000
    image[1] = 0xFE;
    ASSERT_TRUE(KvrMachineLoadImage(image.data(), image.size(), "field.sfc"));
    struct Case {
        uint8_t setini;
        uint8_t draw;  // IPPU.RenderThisFrame
    };
    uint8_t last = R(0x213F) & 0x80;
    for (const Case c : {Case{0x00, 1}, Case{0x00, 1}, Case{0x01, 1}, Case{0x01, 0}, Case{0x01, 1}}) {
        W(0x2133, c.setini);
        IPPU.RenderThisFrame = c.draw;
        KvrMachineRunFrame();
        const uint8_t field = R(0x213F) & 0x80;
        EXPECT_NE(field, last) << int(c.setini) << " " << int(c.draw);
        last = field;
    }
    IPPU.RenderThisFrame = 1;
    const KvrPictureView p = KvrMachinePicture();
    EXPECT_EQ(p.Width, 512);
    EXPECT_EQ(p.Height, 448);
}

}  // namespace

namespace {

using RegisterTable = VideoTest;

// Every picture-processor write row: does a changed value draw the pending
// lines first, is an unchanged one free, and does the byte reach the mirror.
TEST_F(RegisterTable, WriteRowsFlushOnlyWhenThePictureChanges) {
    enum : uint8_t { kFlushIfChanged, kNoFlush, kNotStored };
    struct Row {
        uint16_t first, last;
        uint8_t rule;
    };
    const Row rows[] = {
        {0x2100, 0x2101, kFlushIfChanged}, {0x2102, 0x2103, kNoFlush},
        {0x2105, 0x210C, kFlushIfChanged}, {0x210D, 0x2121, kNoFlush},
        {0x211A, 0x211A, kFlushIfChanged}, {0x2123, 0x2133, kFlushIfChanged},
        {0x2134, 0x213F, kNotStored},
    };
    for (const Row& row : rows) {
        for (uint32_t a = row.first; a <= row.last; a++) {
            const uint16_t address = static_cast<uint16_t>(a);
            if (row.rule == kNoFlush && address == 0x211A) continue;  // its own row
            KvrResetVideoRegisters();
            IPPU.RenderThisFrame = 1;
            KvrBeginScreenRefresh();
            for (uint8_t l = 0; l < 4; l++) KvrRecordLineState(l);
            const uint8_t value = 0x5C;  // rotation bit clear: $2102/$2103 keep the first sprite
            Memory.FillRAM[address] = 0x33;
            W(address, value);
            const bool flushed = IPPU.PreviousLine == 4;
            EXPECT_EQ(flushed, row.rule == kFlushIfChanged) << std::hex << a;
            EXPECT_EQ(Memory.FillRAM[address], row.rule == kNotStored ? 0x33 : value) << std::hex << a;
            if (row.rule == kFlushIfChanged) {
                KvrRecordLineState(4);
                W(address, value);  // the same byte again changes nothing
                EXPECT_EQ(IPPU.PreviousLine, 4u) << std::hex << a;
            }
        }
    }
}

// OAM and palette data compare with the stored data, not with the mirror;
// palette writes flush only when colours are kept pre-scaled.
TEST_F(RegisterTable, DataPortsFlushOnChangedData) {
    struct Case {
        uint16_t address;
        uint8_t sixteenBit;
        bool flush;
    };
    const Case cases[] = {{0x2104, 1, true}, {0x2104, 0, true}, {0x2122, 1, true}, {0x2122, 0, false}};
    const uint8_t saved = Settings.SixteenBitOutput;
    for (const Case& c : cases) {
        Settings.SixteenBitOutput = c.sixteenBit;
        KvrResetVideoRegisters();
        IPPU.RenderThisFrame = 1;
        W(0x2102, 0);
        W(0x2121, 0);
        KvrBeginScreenRefresh();
        for (uint8_t l = 0; l < 4; l++) KvrRecordLineState(l);
        const uint8_t same = c.address == 0x2104 ? PPU.OAMData[0] : static_cast<uint8_t>(PPU.CGDATA[0]);
        W(c.address, same);  // equal to the data: no flush
        EXPECT_EQ(IPPU.PreviousLine, 0u) << std::hex << c.address;
        W(0x2102, 0);
        W(0x2121, 0);
        W(c.address, static_cast<uint8_t>(same ^ 0x11));
        EXPECT_EQ(IPPU.PreviousLine == 4, c.flush) << std::hex << c.address << " " << int(c.sixteenBit);
        EXPECT_EQ(Memory.FillRAM[c.address], same ^ 0x11);
    }
    Settings.SixteenBitOutput = saved;
    KvrResetVideoRegisters();
}

// Reads that answer the last byte written.
TEST_F(RegisterTable, MirrorReadRows) {
    const uint16_t ranges[][2] = {{0x2100, 0x2101}, {0x2104, 0x2115}, {0x2118, 0x2120},
                                  {0x2122, 0x2133}, {0x2181, 0x2183}, {0x2000, 0x20FF}};
    for (const auto& r : ranges)
        for (uint32_t a = r[0]; a <= r[1]; a++) {
            const uint8_t v = static_cast<uint8_t>(a * 7 + 1);
            Memory.FillRAM[a] = v;
            EXPECT_EQ(R(static_cast<uint16_t>(a)), v) << std::hex << a;
        }
}

// The reset's decoded state and the mirror it leaves behind.
TEST_F(RegisterTable, ResetValues) {
    W(0x2105, 0x17);
    W(0x2115, 0x8E);
    W(0x2121, 0x40);
    KvrResetVideoRegisters();
    EXPECT_EQ(PPU.BGMode, 0);
    EXPECT_EQ(PPU.GInc, 1);
    EXPECT_EQ(PPU.GFullGraphicCount, 0);
    EXPECT_EQ(PPU.CGADD, 0);
    EXPECT_EQ(PPU.ScreenHeight, 224);
    EXPECT_EQ(PPU.ForcedBlanking, 1);
    EXPECT_EQ(PPU.Window1Left, 1);
    EXPECT_EQ(PPU.Window1Right, 0);
    EXPECT_EQ(PPU.Window2Left, 1);
    EXPECT_EQ(PPU.Window2Right, 0);
    EXPECT_EQ(PPU.HTimerPosition, Settings.H_Max + 1);
    for (int t = 0; t < 6; t++) {
        EXPECT_EQ(PPU.ClipWindow1Inside[t], 1);
        EXPECT_EQ(PPU.ClipWindow2Inside[t], 1);
    }
    struct Colour {
        uint32_t i;
        uint16_t cg;
    };
    for (const Colour c : {Colour{0, 0}, Colour{1, 4}, Colour{9, 0x84}, Colour{255, 0x639C}})
        EXPECT_EQ(PPU.CGDATA[c.i], c.cg) << c.i;
    // Brightness 0 after the reset: every pre-scaled colour is black.
    EXPECT_EQ(IPPU.ScreenColors[9], 0);
    EXPECT_EQ(IPPU.RenderedScreenWidth, 256u);
    // The controller ports have a reset of their own, run next by the console's.
    KvrResetControllers();
    EXPECT_EQ(Controllers.PrevMouseY[1], 112);
    // Mirror: each page holds its own number, the register pages are clear.
    EXPECT_EQ(Memory.FillRAM[0x1234], 0x12);
    EXPECT_EQ(Memory.FillRAM[0x4210], 0x00);
    EXPECT_EQ(Memory.FillRAM[0x4016], 0x00);
    EXPECT_EQ(Memory.FillRAM[0x21C2], 0x00);
    EXPECT_EQ(Memory.FillRAM[0x3000], 0x30);
}

}  // namespace

namespace {

using VRAMReads = VideoTest;

// Reads through the address translation: the first read after an address
// write takes the untranslated word, later ones the translated previous word
// one word further back.
TEST_F(VRAMReads, TranslatedReadsLookOneWordFurtherBack) {
    for (uint32_t i = 0; i < KVR_VRAM_SIZE; i++) Memory.VRAM[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    struct Case {
        uint8_t control;
        uint16_t shift, group;
    };
    for (const Case c : {Case{0x84, 5, 32}, Case{0x88, 6, 64}, Case{0x8C, 7, 128}}) {
        auto translated = [&](uint32_t a) {
            const uint32_t mask = c.group * 8 - 1, m = a & mask;
            return ((a & ~mask) + (m >> c.shift) + (m & (c.group - 1)) * 8) & 0xFFFF;
        };
        W(0x2115, c.control);
        W(0x2116, 0x23);
        W(0x2117, 0x41);
        EXPECT_EQ(R(0x2139), Memory.VRAM[2 * 0x4123]);
        EXPECT_EQ(R(0x213A), Memory.VRAM[2 * 0x4123 + 1]);  // advances to $4124
        const uint32_t p = 2 * translated(0x4123);
        EXPECT_EQ(R(0x2139), Memory.VRAM[(p - 2) & 0xFFFF]) << int(c.control);
        EXPECT_EQ(R(0x213A), Memory.VRAM[(p - 1) & 0xFFFF]) << int(c.control);
        EXPECT_EQ(PPU.GAddress, 0x4125) << int(c.control);
    }
}

}  // namespace
