// General DMA, HDMA and the CPU-side register page ($4016/$4017, $4200-$437F).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/sound_cpu.h"
#include "chips/sa1.h"
#include "core/bus.h"
#include "core/controllers.h"
#include "core/cpu65c816.h"
#include "core/cpu_io.h"
#include "core/dma_engine.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

namespace {

// ---------------------------------------------------------------- fixture

struct FakeHost {
    uint32_t pads[5];
    bool mouseAnswers;
    int mouseX, mouseY;
    uint32_t mouseButtons;
    bool scopeAnswers;
    int scopeX, scopeY;
    uint32_t scopeButtons;
};
FakeHost gHost;

uint32_t FakeReadJoypad(int pad) { return pad >= 0 && pad < 5 ? gHost.pads[pad] : 0; }
bool FakeReadMouse(int, int* x, int* y, uint32_t* buttons) {
    if (!gHost.mouseAnswers) return false;
    *x = gHost.mouseX;
    *y = gHost.mouseY;
    *buttons = gHost.mouseButtons;
    return true;
}
bool FakeReadScope(int* x, int* y, uint32_t* buttons) {
    if (!gHost.scopeAnswers) return false;
    *x = gHost.scopeX;
    *y = gHost.scopeY;
    *buttons = gHost.scopeButtons;
    return true;
}

void MapBank(uint8_t bank, uint8_t* base, bool ram) {
    for (uint32_t b = bank * 16u; b < bank * 16u + 16; b++) {
        Memory.Map[b] = Memory.WriteMap[b] = reinterpret_cast<uintptr_t>(base);
        Memory.BlockIsRAM[b] = ram;
        Memory.MemorySpeed[b] = 8;
    }
}

class DmaIo : public ::testing::Test {
protected:
    void SetUp() override {
        KvrTestStartMachine();
        gHost = FakeHost{};
        KvrHostServices host{};
        host.ReadJoypad = FakeReadJoypad;
        host.ReadMousePosition = FakeReadMouse;
        host.ReadSuperScope = FakeReadScope;
        KvrInstallHostServices(host);

        std::memset(Memory.FillRAM, 0, KVR_FILLRAM_SIZE);
        std::memset(Memory.RAM, 0, KVR_RAM_SIZE);
        std::memset(Memory.VRAM, 0, KVR_VRAM_SIZE);
        for (uint32_t b = 0; b < KVR_NUM_BLOCKS; b++) {
            Memory.Map[b] = Memory.WriteMap[b] = MARK_NONE;
            Memory.MemorySpeed[b] = 8;
            Memory.BlockIsRAM[b] = Memory.BlockIsROM[b] = 0;
        }
        // Bank $00: low RAM, the picture-processor page, the CPU register page.
        Memory.Map[0] = Memory.Map[1] = reinterpret_cast<uintptr_t>(Memory.RAM);
        Memory.Map[2] = Memory.Map[3] = MARK_PPU;
        Memory.Map[4] = Memory.Map[5] = MARK_CPU;
        for (int b = 0; b < 6; b++) Memory.WriteMap[b] = Memory.Map[b];
        Memory.BlockIsRAM[0] = Memory.BlockIsRAM[1] = 1;
        MapBank(0x7E, Memory.RAM, true);
        MapBank(0x7F, Memory.RAM + 0x10000, true);

        CPU = SCPUState{};
        CPU.NextEvent = INT32_MAX;  // keep line events out of the transfers
        IAPU.APUExecuting = 0;
        SA1.SA1CharRow = 0;
        KvrResetVideoRegisters();
        // The fields this page keeps in the picture-processor records.
        PPU.ScreenHeight = 224;
        PPU.VTimerEnabled = PPU.HTimerEnabled = 0;
        PPU.IRQHBeamPos = PPU.IRQVBeamPos = 0;
        PPU.HTimerPosition = static_cast<int16_t>(Settings.H_Max + 1);
        Controllers.Joypad1ButtonReadPos = Controllers.Joypad2ButtonReadPos =
            Controllers.Joypad3ButtonReadPos = 0;
        Controllers.MouseSpeed[0] = Controllers.MouseSpeed[1] = 0;
        Controllers.PortOption = 1;
        IPPU.HDMA = 0;
        std::memset(Controllers.Joypads, 0, sizeof Controllers.Joypads);
        std::memset(Controllers.Mouse, 0, sizeof Controllers.Mouse);
        KvrResetDMA();
        std::memset(Memory.FillRAM + 0x4200, 0, 0x100);
    }
    void TearDown() override { KvrInstallHostServices(KvrDefaultHostServices()); }

    static void Io(uint16_t address, uint8_t value) { KvrWriteIORegister(value, address); }
    static uint8_t IoRead(uint16_t address) { return KvrReadIORegister(address); }

    // Program channel c through its registers.
    static void Channel(int c, uint8_t control, uint8_t port, uint32_t source, uint16_t count) {
        const uint16_t r = static_cast<uint16_t>(0x4300 + 16 * c);
        Io(r + 0, control);
        Io(r + 1, port);
        Io(r + 2, static_cast<uint8_t>(source));
        Io(r + 3, static_cast<uint8_t>(source >> 8));
        Io(r + 4, static_cast<uint8_t>(source >> 16));
        Io(r + 5, static_cast<uint8_t>(count));
        Io(r + 6, static_cast<uint8_t>(count >> 8));
    }

    static void Ppu(uint16_t address, uint8_t value) { KvrWriteBusRegister(value, address); }
    static void WorkRamAddress(uint32_t address) {
        Ppu(0x2181, static_cast<uint8_t>(address));
        Ppu(0x2182, static_cast<uint8_t>(address >> 8));
        Ppu(0x2183, static_cast<uint8_t>(address >> 16));
    }

    // The B-bus ports are the picture processor's; without them the
    // transfer contents cannot be seen.
    static bool PortsLive() {
        WorkRamAddress(0x1FFFF);
        Memory.RAM[0x1FFFF] = 0;
        Ppu(0x2180, 0x5A);
        const bool live = Memory.RAM[0x1FFFF] == 0x5A;
        Memory.RAM[0x1FFFF] = 0;
        WorkRamAddress(0);
        return live;
    }
};

#define REQUIRE_PORTS() \
    if (!PortsLive()) GTEST_SKIP() << "picture-processor ports not built yet"

// ---------------------------------------------------------------- general DMA

TEST_F(DmaIo, FullBankTransferWithCountZero) {
    REQUIRE_PORTS();
    for (uint32_t i = 0; i < 0x10000; i++) Memory.RAM[0x10000 + i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    Ppu(0x2115, 0x80);
    Ppu(0x2116, 0);
    Ppu(0x2117, 0);
    Channel(0, 0x01, 0x18, 0x7F0000, 0);
    const int32_t before = CPU.Cycles;
    Io(0x420B, 0x01);

    EXPECT_EQ(0, std::memcmp(Memory.VRAM, Memory.RAM + 0x10000, 0x10000));
    EXPECT_EQ(before + 0x10000 * 8, CPU.Cycles);
    EXPECT_EQ(0, Memory.FillRAM[0x4305]);
    EXPECT_EQ(0, Memory.FillRAM[0x4306]);
    EXPECT_EQ(0, DMAChannels[0].ByteCount);
    EXPECT_EQ(0x0000, DMAChannels[0].SourceAddress);  // moved by 65536: back where it was
    EXPECT_EQ(0, CPU.InDMA);
}

struct WrapCase {
    const char* name;
    uint8_t control;  // $43x0
    uint16_t start;
    uint8_t first, second;  // expected RAM bytes moved
    uint16_t end;           // SourceAddress afterwards
};

TEST_F(DmaIo, SourceAddressStaysInItsBank) {
    REQUIRE_PORTS();
    const WrapCase cases[] = {
        {"increment", 0x00, 0xFFFF, 0xEE, 0x11, 0x0001},
        {"decrement", 0x10, 0x0000, 0x11, 0xEE, 0xFFFE},
        {"fixed", 0x08, 0xFFFF, 0xEE, 0xEE, 0xFFFF},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Memory.RAM[0xFFFF] = 0xEE;
        Memory.RAM[0x0000] = 0x11;
        Memory.RAM[0x10000] = Memory.RAM[0x10001] = 0;
        WorkRamAddress(0x10000);
        Channel(2, c.control, 0x80, 0x7E0000 | c.start, 2);
        Io(0x420B, 0x04);
        EXPECT_EQ(c.first, Memory.RAM[0x10000]);
        EXPECT_EQ(c.second, Memory.RAM[0x10001]);
        EXPECT_EQ(c.end, DMAChannels[2].SourceAddress);
        EXPECT_EQ(c.end & 0xFF, Memory.FillRAM[0x4322]);
        EXPECT_EQ(c.end >> 8, Memory.FillRAM[0x4323]);
    }
}

struct PatternCase {
    const char* name;
    uint8_t pattern;
    uint8_t port;
    uint8_t vmain;  // $2115
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> vram;  // expected VRAM bytes from offset 0
};

TEST_F(DmaIo, PatternsVisitTheirPortsInOrder) {
    REQUIRE_PORTS();
    const PatternCase cases[] = {
        {"0 into $2118, step after low", 0, 0x18, 0x00, {1, 2, 3}, {1, 0, 2, 0, 3, 0}},
        {"1 into $2118 alternates low and high", 1, 0x18, 0x80, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"1 stops in mid-unit", 1, 0x18, 0x80, {1, 2, 3}, {1, 2, 3, 0}},
        {"2 into $2119 writes only high bytes", 2, 0x19, 0x80, {1, 2, 3}, {0, 1, 0, 2, 0, 3}},
        {"3 writes p, p, p + 1, p + 1", 3, 0x18, 0x80, {1, 2, 3, 4}, {2, 3, 0, 4}},
        {"4 writes p to p + 3",
         4,
         0x16,
         0x80,
         {2, 0, 0xAA, 0xBB, 0, 0, 0xCC, 0xDD},
         {0xCC, 0xDD, 0, 0, 0xAA, 0xBB}},
        {"5 moves nothing", 5, 0x18, 0x80, {1, 2, 3, 4}, {0, 0, 0, 0}},
        {"6 moves nothing", 6, 0x18, 0x80, {1, 2, 3, 4}, {0, 0, 0, 0}},
        {"7 moves nothing", 7, 0x18, 0x80, {1, 2, 3, 4}, {0, 0, 0, 0}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(Memory.VRAM, 0, 16);
        std::memcpy(Memory.RAM + 0x3000, c.bytes.data(), c.bytes.size());
        Ppu(0x2115, c.vmain);
        Ppu(0x2116, 0);
        Ppu(0x2117, 0);
        Channel(0, c.pattern, c.port, 0x7E3000, static_cast<uint16_t>(c.bytes.size()));
        const int32_t before = CPU.Cycles;
        Io(0x420B, 0x01);
        EXPECT_EQ(before + static_cast<int32_t>(c.bytes.size()) * 8, CPU.Cycles);
        EXPECT_EQ(c.vram, std::vector<uint8_t>(Memory.VRAM, Memory.VRAM + c.vram.size()));
    }
}

// Whatever port a transfer feeds, through whatever path, it leaves what its
// bytes written to the ports one by one leave.
TEST_F(DmaIo, TransfersLeaveWhatTheirBytesWrittenOneByOneLeave) {
    REQUIRE_PORTS();
    struct Case {
        const char* name;
        uint8_t control;  // $43x0: pattern and source step
        uint8_t port;
        uint8_t vmain;
        uint16_t source, count;
    };
    const Case cases[] = {
        {"words into VRAM", 0x01, 0x18, 0x80, 0x1000, 301},
        {"words into VRAM, source steps down", 0x11, 0x18, 0x80, 0x1000, 64},
        {"words into VRAM, fixed source", 0x09, 0x18, 0x80, 0x1000, 64},
        {"words into VRAM, translated", 0x01, 0x18, 0x85, 0x1000, 512},
        {"words into VRAM, step after the low byte", 0x01, 0x18, 0x01, 0x1000, 99},
        {"low bytes into VRAM", 0x00, 0x18, 0x00, 0x1000, 77},
        {"high bytes into VRAM", 0x02, 0x19, 0x80, 0x1000, 77},
        {"p, p, p + 1, p + 1 into VRAM", 0x03, 0x18, 0x80, 0x1000, 70},
        {"address and data ports", 0x04, 0x16, 0x80, 0x1000, 64},
        {"palette address and data", 0x01, 0x21, 0x80, 0x1000, 90},
        {"palette data", 0x00, 0x22, 0x80, 0x1000, 512},
        {"sprite table", 0x00, 0x04, 0x80, 0x1000, 600},
        {"sprite address and data", 0x04, 0x02, 0x80, 0x1000, 64},
        {"work-RAM port", 0x00, 0x80, 0x80, 0x1000, 100},
        {"scroll registers", 0x03, 0x0D, 0x80, 0x1000, 40},
    };
    for (uint32_t i = 0; i < 0x4000; i++) Memory.RAM[i] = static_cast<uint8_t>(i * 29 + (i >> 5));
    struct State {
        std::vector<uint8_t> vram, oam, ports, work;
        std::vector<uint16_t> palette;
        uint16_t vramAddress, oamAddress;
        uint8_t cgAddress, cgFlip, oamFlip;
        bool operator==(const State&) const = default;
    };
    auto snapshot = [] {
        return State{{Memory.VRAM, Memory.VRAM + KVR_VRAM_SIZE},
                     {PPU.OAMData, PPU.OAMData + sizeof PPU.OAMData},
                     {Memory.FillRAM + 0x2100, Memory.FillRAM + 0x2200},
                     {Memory.RAM + 0x10000, Memory.RAM + 0x10400},
                     {PPU.CGDATA, PPU.CGDATA + 256},
                     PPU.GAddress,
                     PPU.OAMAddr,
                     PPU.CGADD,
                     PPU.CGFLIP,
                     PPU.OAMFlip};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepare = [&] {
            KvrResetVideoRegisters();
            std::memset(Memory.VRAM, 0, KVR_VRAM_SIZE);
            std::memset(Memory.RAM + 0x10000, 0, 0x400);
            Ppu(0x2115, c.vmain);
            Ppu(0x2116, 0x40);
            Ppu(0x2117, 0x12);
            Ppu(0x2121, 0x10);
            Ppu(0x2102, 0x08);
            Ppu(0x2103, 0x00);
            WorkRamAddress(0x10000);
        };
        prepare();
        const int step = (c.control & 0x08) ? 0 : (c.control & 0x10) ? -1 : 1;
        static constexpr uint8_t kOffsets[5][4] = {
            {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 2, 3}};
        uint16_t source = c.source;
        for (uint32_t n = 0; n < c.count; n++) {
            Ppu(static_cast<uint16_t>(0x2100 | static_cast<uint8_t>(c.port + kOffsets[c.control & 7][n & 3])),
                Memory.RAM[source]);
            source = static_cast<uint16_t>(source + step);
        }
        const State expected = snapshot();
        prepare();
        Channel(0, c.control, c.port, 0x7E0000u | c.source, c.count);
        Io(0x420B, 0x01);
        EXPECT_EQ(source, DMAChannels[0].SourceAddress);
        const State got = snapshot();
        EXPECT_EQ(got.vramAddress, expected.vramAddress);
        EXPECT_EQ(got.cgAddress, expected.cgAddress);
        EXPECT_EQ(got.oamAddress, expected.oamAddress);
        EXPECT_TRUE(got == expected);
    }
}

TEST_F(DmaIo, TransferCostsEightCyclesPerByteWhateverThePattern) {
    // Holds with or without the real ports behind the B bus.
    for (uint8_t pattern = 0; pattern < 8; pattern++) {
        SCOPED_TRACE(static_cast<int>(pattern));
        Channel(1, pattern, 0x04, 0x7E2000, 100);
        const int32_t before = CPU.Cycles;
        Io(0x420B, 0x02);
        EXPECT_EQ(before + 800, CPU.Cycles);
        EXPECT_EQ(0x2000 + 100, DMAChannels[1].SourceAddress);
    }
}

TEST_F(DmaIo, ChannelsRunLowestFirst) {
    REQUIRE_PORTS();
    Memory.RAM[0x2000] = 0xA0;
    Memory.RAM[0x2100] = 0xA3;
    Memory.RAM[0x2200] = 0xA7;
    WorkRamAddress(0x10000);
    Channel(7, 0, 0x80, 0x7E2200, 1);
    Channel(3, 0, 0x80, 0x7E2100, 1);
    Channel(0, 0, 0x80, 0x7E2000, 1);
    Io(0x420B, 0x89);
    EXPECT_EQ(0xA0, Memory.RAM[0x10000]);
    EXPECT_EQ(0xA3, Memory.RAM[0x10001]);
    EXPECT_EQ(0xA7, Memory.RAM[0x10002]);
    EXPECT_EQ(0, Memory.FillRAM[0x420B]);  // not stored
}

TEST_F(DmaIo, MarkerBlockSourceReadsFromRom) {
    REQUIRE_PORTS();
    Memory.ROM[0x1234] = 0x77;
    WorkRamAddress(0x10000);
    Channel(0, 0, 0x80, 0x501234, 1);  // bank $50 is MARK_NONE
    Io(0x420B, 0x01);
    EXPECT_EQ(0x77, Memory.RAM[0x10000]);
}

TEST_F(DmaIo, BBusAddressWrapsWithinPage) {
    REQUIRE_PORTS();
    Memory.RAM[0x2000] = 0x11;
    Memory.RAM[0x2001] = 0x8F;
    Memory.FillRAM[0x2200] = 0x33;
    Channel(0, 1, 0xFF, 0x7E2000, 2);  // $21FF, then $2100 (not $2200)
    Io(0x420B, 0x01);
    EXPECT_EQ(0x8F, Memory.FillRAM[0x2100]);
    EXPECT_EQ(0x33, Memory.FillRAM[0x2200]);
}

TEST_F(DmaIo, BBusToABusChargesTheDestinationAndMovesTheAddress) {
    REQUIRE_PORTS();
    for (int i = 0; i < 5; i++) Memory.RAM[0x10100 + i] = static_cast<uint8_t>(0x40 + i);
    WorkRamAddress(0x10100);
    Channel(0, 0x80, 0x80, 0x7E5000, 5);
    const int32_t before = CPU.Cycles;
    Io(0x420B, 0x01);
    EXPECT_EQ(before + 5 * 8, CPU.Cycles);
    for (int i = 0; i < 5; i++) EXPECT_EQ(0x40 + i, Memory.RAM[0x5000 + i]) << i;
    EXPECT_EQ(0x5005, DMAChannels[0].SourceAddress);
    EXPECT_EQ(0x05, Memory.FillRAM[0x4302]);
    EXPECT_EQ(0x50, Memory.FillRAM[0x4303]);
}

TEST_F(DmaIo, LongTransferRunsTheLineEventsItCovers) {
    // Needs the execution loop's line events.
    CPU.Cycles = CPU.NextEvent = Settings.H_Max;
    CPU.WhichEvent = EVENT_LINE_END;
    CPU.V_Counter = 5;
    KvrScanlineEvent();
    if (CPU.V_Counter != 6) GTEST_SKIP() << "line events not built yet";

    CPU.V_Counter = 10;
    CPU.Cycles = 0;
    CPU.NextEvent = Settings.HBlankStart;
    CPU.WhichEvent = EVENT_HBLANK_BEGIN;
    Channel(0, 0, 0x04, 0x7E2000, 4096);  // 32768 cycles: 24 lines and 32 cycles
    Io(0x420B, 0x01);
    EXPECT_EQ(34, CPU.V_Counter);
    EXPECT_EQ(32768 - 24 * Settings.H_Max, CPU.Cycles);
    EXPECT_EQ(Settings.HBlankStart, CPU.NextEvent);
}

// Eight cycles a byte, each byte on its own line: a transfer into VRAM that
// starts on the last line of the picture loses the bytes moved there and
// lands those moved from the start of V-blank on.
TEST_F(DmaIo, TransferBytesLandOnTheLineTheyAreMovedOn) {
    REQUIRE_PORTS();
    CPU.Cycles = CPU.NextEvent = Settings.H_Max;
    CPU.WhichEvent = EVENT_LINE_END;
    CPU.V_Counter = 5;
    KvrScanlineEvent();
    if (CPU.V_Counter != 6) GTEST_SKIP() << "line events not built yet";

    CPU.V_Counter = 224;
    CPU.Cycles = 0;
    CPU.NextEvent = Settings.HBlankStart;
    CPU.WhichEvent = EVENT_HBLANK_BEGIN;
    Ppu(0x2100, 0x0F);
    Ppu(0x2115, 0x80);
    Ppu(0x2116, 0);
    Ppu(0x2117, 0);
    for (int i = 0; i < 512; i++) Memory.RAM[0x1000 + i] = static_cast<uint8_t>(i | 1);
    Channel(0, 0x01, 0x18, 0x7E1000, 512);
    Io(0x420B, 0x01);
    // The line end comes after 1364 / 8 = 170.5 bytes.
    for (int i = 0; i < 170; i++) EXPECT_EQ(0, Memory.VRAM[i]) << i;
    for (int i = 172; i < 512; i++) EXPECT_EQ(static_cast<uint8_t>(i | 1), Memory.VRAM[i]) << i;
    EXPECT_EQ(227, CPU.V_Counter);  // 4096 cycles: three lines
}

// A channel has one set of registers: HDMA on it stops a general transfer
// there at the next HDMA step, leaving the count of the bytes not moved, and
// a transfer whose channel HDMA used while the earlier channels ran does not
// start. Other channels run on.
TEST_F(DmaIo, HDMAOnTheSameChannelStopsAGeneralTransfer) {
    CPU.Cycles = CPU.NextEvent = Settings.H_Max;
    CPU.WhichEvent = EVENT_LINE_END;
    CPU.V_Counter = 5;
    KvrScanlineEvent();
    if (CPU.V_Counter != 6) GTEST_SKIP() << "line events not built yet";
    struct Case {
        const char* name;
        uint8_t start;     // $420B
        uint16_t left[3];  // the counts afterwards (a channel not started keeps its own)
    };
    const Case cases[] = {
        {"stopped at the H-blank, the next channel runs", 0x06, {4096, 4096 - 129, 0}},
        {"never started after a channel that crossed the H-blank", 0x03, {0, 4096, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPU.V_Counter = 100;
        CPU.Cycles = 0;
        CPU.NextEvent = Settings.HBlankStart;
        CPU.WhichEvent = EVENT_HBLANK_BEGIN;
        // Into $2134, which ignores writes: only the counts tell.
        Channel(0, 0x00, 0x34, 0x7E1000, 4096);
        Channel(1, 0x00, 0x34, 0x7E1000, 4096);
        Channel(2, 0x00, 0x34, 0x7E1000, 256);
        // Channel 1 in HDMA as well: a one-line table at $7E:0000.
        Memory.RAM[0] = 0x01;
        Memory.RAM[1] = 0xAA;
        Memory.RAM[2] = 0x00;
        Io(0x4318, 0x00);
        Io(0x4319, 0x00);
        DMAChannels[1].LinesLeft = 0;
        IPPU.HDMA = 0x02;
        Io(0x420B, c.start);
        for (int ch = 0; ch < 3; ch++) EXPECT_EQ(c.left[ch], DMAChannels[ch].ByteCount) << ch;
        EXPECT_EQ(static_cast<uint16_t>(0x1000 + 4096 - DMAChannels[1].ByteCount),
                  DMAChannels[1].SourceAddress);
    }
}

TEST_F(DmaIo, NestedAndOutOfRangeRequestsAreIgnored) {
    Channel(0, 0, 0x04, 0x7E2000, 10);
    CPU.InDMA = 1;
    const int32_t before = CPU.Cycles;
    KvrRunDMAChannel(0);
    KvrRunDMAChannel(8);
    KvrRunDMAChannel(-1);
    EXPECT_EQ(before, CPU.Cycles);
    EXPECT_EQ(10, DMAChannels[0].ByteCount);
}

// ---------------------------------------------------------------- type-1 character conversion

// Reference: pixel x (0 = left) of line y of a character goes to bit 7 - x of
// each plane byte.
std::vector<uint8_t> ReferenceTile(const uint8_t* pixels /* 64, row-major */, int depth) {
    std::vector<uint8_t> tile(depth * 8, 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            for (int k = 0; k < depth; k++)
                if (pixels[y * 8 + x] >> k & 1) tile[(k / 2) * 16 + 2 * y + (k & 1)] |= 0x80 >> x;
    return tile;
}

TEST_F(DmaIo, CharacterConversionBuildsBitPlanes) {
    struct Case {
        const char* name;
        uint8_t format;  // $2231
        int depth;
        int perLine;
    };
    const Case cases[] = {{"2 bpp, 1 per line", 0x03, 2, 1},
                          {"4 bpp, 2 per line", 0x05, 4, 2},
                          {"8 bpp, 4 per line", 0x08, 8, 4}};
    uint8_t* bitmap = Memory.SRAM;
    MapBank(0x40, bitmap, true);
    uint8_t* scratch = Memory.ROM + 0x7F0000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pixel (x, y) of character n on bitmap row 0 and 1.
        auto pixel = [&](int n, int x, int y) {
            return static_cast<uint8_t>((x * 3 + y * 5 + n * 7) & ((1 << c.depth) - 1));
        };
        const int lineBytes = c.perLine * c.depth;
        const int chars = c.perLine * 2;
        std::memset(bitmap, 0, 0x10000);
        for (int n = 0; n < chars; n++)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    const int row = n / c.perLine, col = n % c.perLine;
                    const int at = row * lineBytes * 8 + y * lineBytes + col * c.depth + x * c.depth / 8;
                    bitmap[at] |= static_cast<uint8_t>(pixel(n, x, y) << ((x * c.depth) % 8));
                }
        Memory.FillRAM[0x2231] = c.format;
        Settings.SA1Enabled = 1;
        SA1.SA1CharRow = 1;
        const int tileBytes = 8 * c.depth;
        // Start at the second character of the first row; convert to the end of row 1.
        const uint16_t count = static_cast<uint16_t>((chars - 1) * tileBytes);
        std::memset(scratch, 0xFF, count + 1);
        Channel(0, 1, 0x18, 0x400000 | tileBytes, count);
        Io(0x420B, 0x01);
        for (int n = 1; n < chars; n++) {
            uint8_t pixels[64];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) pixels[y * 8 + x] = pixel(n, x, y);
            const std::vector<uint8_t> want = ReferenceTile(pixels, c.depth);
            const uint8_t* got = scratch + (n - 1) * tileBytes;
            EXPECT_EQ(want, std::vector<uint8_t>(got, got + tileBytes)) << "character " << n;
        }
        EXPECT_EQ(0xFF, scratch[count]);  // nothing past the transfer
    }
}

TEST_F(DmaIo, CharacterConversionStaysInsideItsBuffers) {
    // Widest rows, a source near the end of the last bank of work RAM (no
    // slack behind it) and a count that ends mid-character.
    MapBank(0x40, Memory.RAM + 0x10000, true);
    Memory.FillRAM[0x2231] = 0x1C;  // 8 bpp, 128 characters per line
    Settings.SA1Enabled = 1;
    SA1.SA1CharRow = 1;
    uint8_t* scratch = Memory.ROM + 0x7F0000;
    scratch[0xFFFF] = 0x5C;
    Channel(0, 1, 0x18, 0x40FFC0, 0xFFFF);
    Io(0x420B, 0x01);
    EXPECT_EQ(0x5C, scratch[0xFFFF]);
}

TEST_F(DmaIo, CharacterConversionNeedsAnSA1CartridgeAndItsState) {
    MapBank(0x40, Memory.SRAM, true);
    Memory.FillRAM[0x2231] = 0x03;
    struct Case {
        uint8_t sa1, row, bank;
    };
    const Case plain[] = {{1, 0, 0x40}, {0, 1, 0x40}, {1, 1, 0x50}};
    for (const Case& c : plain) {
        SCOPED_TRACE(testing::Message() << int(c.sa1) << int(c.row) << int(c.bank));
        Settings.SA1Enabled = c.sa1;
        SA1.SA1CharRow = c.row;
        std::memset(Memory.ROM + 0x7F0000, 0xEE, 16);
        Channel(0, 1, 0x18, static_cast<uint32_t>(c.bank) << 16, 16);
        Io(0x420B, 0x01);
        EXPECT_EQ(0xEE, Memory.ROM[0x7F0000]);
    }
}

// ---------------------------------------------------------------- HDMA

class Hdma : public DmaIo {
protected:
    // One HDMA channel c writing pattern 0 into the work-RAM port from a table at $7E:table.
    void StartChannel(int c, uint8_t control, uint16_t table, const std::vector<uint8_t>& bytes) {
        std::memcpy(Memory.RAM + table, bytes.data(), bytes.size());
        Channel(c, control, 0x80, 0x7E0000 | table, 0xBEEF);
        Io(0x420C, static_cast<uint8_t>(1 << c));
        KvrStartHDMA();
    }
    // Run lines and note how many work-RAM bytes each one wrote.
    std::vector<int> RunLines(int lines) {
        std::vector<int> perLine;
        for (int i = 0; i < lines; i++) {
            const uint32_t before = PPU.WRAM;
            IPPU.HDMA = KvrRunHDMALine(IPPU.HDMA);
            perLine.push_back(static_cast<int>(PPU.WRAM - before));
        }
        return perLine;
    }
    std::vector<uint8_t> Written(int n) { return {Memory.RAM + 0x10000, Memory.RAM + 0x10000 + n}; }
};

TEST_F(Hdma, OnceAndRepeatEntries) {
    REQUIRE_PORTS();
    WorkRamAddress(0x10000);
    StartChannel(1, 0x00, 0x1000, {0x05, 0xA1, 0x85, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0x00});
    const std::vector<int> want = {1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
    EXPECT_EQ(want, RunLines(11));
    EXPECT_EQ((std::vector<uint8_t>{0xA1, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}), Written(6));
    EXPECT_EQ(0, IPPU.HDMA);
    // The data address is left just past the last entry's data.
    EXPECT_EQ(0x08, Memory.FillRAM[0x4315]);
    EXPECT_EQ(0x10, Memory.FillRAM[0x4316]);
}

TEST_F(Hdma, CountEightyTransfersOnceThenWaits128Lines) {
    REQUIRE_PORTS();
    WorkRamAddress(0x10000);
    StartChannel(0, 0x00, 0x1000, {0x80, 0xC1, 0x01, 0xC2, 0x00});
    const std::vector<int> lines = RunLines(130);
    EXPECT_EQ(1, lines[0]);
    for (int i = 1; i < 128; i++) ASSERT_EQ(0, lines[i]) << "line " << i;
    EXPECT_EQ(1, lines[128]);
    EXPECT_EQ(0, lines[129]);
    EXPECT_EQ((std::vector<uint8_t>{0xC1, 0xC2}), Written(2));
    EXPECT_EQ(0, IPPU.HDMA);
}

TEST_F(Hdma, ZeroFirstCountDropsTheChannelAtOnce) {
    StartChannel(3, 0x00, 0x1000, {0x00});
    Memory.FillRAM[0x4335] = Memory.FillRAM[0x4336] = 0;
    EXPECT_EQ(0, KvrRunHDMALine(0x08));
    EXPECT_EQ(0xEF, Memory.FillRAM[0x4335]);
    EXPECT_EQ(0xBE, Memory.FillRAM[0x4336]);
}

TEST_F(Hdma, IndirectTables) {
    REQUIRE_PORTS();
    WorkRamAddress(0x10000);
    Memory.RAM[0x10000 + 0x4000] = 0xD1;  // $7F:4000
    Memory.RAM[0x10000 + 0x5000] = 0xE1;  // $7F:5000
    Memory.RAM[0x10000 + 0x5001] = 0xE2;
    Io(0x4327, 0x7F);  // indirect data bank
    StartChannel(2, 0x40, 0x1000, {0x03, 0x00, 0x40, 0x82, 0x00, 0x50, 0x00});
    const std::vector<int> want = {1, 0, 0, 1, 1, 0};
    EXPECT_EQ(want, RunLines(6));
    EXPECT_EQ((std::vector<uint8_t>{0xD1, 0xE1, 0xE2}), Written(3));
    EXPECT_EQ(0x7F, IoRead(0x4327));
    EXPECT_EQ(0x02, Memory.FillRAM[0x4325]);
    EXPECT_EQ(0x50, Memory.FillRAM[0x4326]);
    EXPECT_EQ(0x1006, DMAChannels[2].TableCursor);
}

TEST_F(Hdma, IndirectDataWrapsWithinItsBank) {
    REQUIRE_PORTS();
    WorkRamAddress(0x0100);
    Memory.RAM[0x1FFFF] = 0x91;  // $7F:FFFF
    Memory.RAM[0x10000] = 0x92;  // $7F:0000
    Io(0x4307, 0x7F);
    StartChannel(0, 0x40, 0x1000, {0x82, 0xFF, 0xFF, 0x00});
    RunLines(2);
    EXPECT_EQ(0x91, Memory.RAM[0x0100]);
    EXPECT_EQ(0x92, Memory.RAM[0x0101]);
}

TEST_F(Hdma, DataOutsideDirectMemoryEndsTheChannel) {
    Io(0x4307, 0x50);  // MARK_NONE bank
    StartChannel(0, 0x40, 0x1000, {0x81, 0x00, 0x10, 0x00});
    EXPECT_EQ(0, KvrRunHDMALine(0x01));
}

TEST_F(Hdma, UnitsAdvanceTheTableAndChargeTheirBytes) {
    // Direct mode: the table cursor follows the data; each unit costs 8 per byte.
    struct Case {
        uint8_t pattern;
        uint16_t unit;
    };
    const Case cases[] = {{0, 1}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 2}, {6, 2}, {7, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pattern));
        StartChannel(4, c.pattern, 0x1000, {0x82, 1, 2, 3, 4, 5, 6, 7, 8, 0});
        Memory.MemorySpeed[0x7E1] = 0;  // table reads free, so only the units count
        const int32_t before = CPU.Cycles;
        EXPECT_EQ(0x10, KvrRunHDMALine(0x10));
        EXPECT_EQ(before + 8 * c.unit, CPU.Cycles);
        EXPECT_EQ(0x1001 + c.unit, DMAChannels[4].TableCursor);
        EXPECT_EQ(1, DMAChannels[4].LinesLeft);
        Memory.MemorySpeed[0x7E1] = 8;
    }
}

TEST_F(Hdma, StartTakesTheEnableMaskUnlessDisabled) {
    Memory.FillRAM[0x420C] = 0x81;
    DMAChannels[0].SourceAddress = 0x1234;
    DMAChannels[0].LinesLeft = 9;
    KvrStartHDMA();
    EXPECT_EQ(0x81, IPPU.HDMA);
    EXPECT_EQ(1, IPPU.HDMAStarted);
    EXPECT_EQ(0x1234, DMAChannels[0].TableCursor);
    EXPECT_EQ(0, DMAChannels[0].LinesLeft);
    EXPECT_EQ(1, DMAChannels[0].EntryStart);
    Settings.HDMADisabled = 1;
    KvrStartHDMA();
    EXPECT_EQ(0, IPPU.HDMA);
}

// ---------------------------------------------------------------- channel registers

TEST_F(DmaIo, ChannelRegistersDecodeAndReadBack) {
    Io(0x4350, 0xDB);  // to CPU, indirect, step down, fixed, pattern 3
    const SDMA& d = DMAChannels[5];
    EXPECT_EQ(1, d.ToCPU);
    EXPECT_EQ(1, d.Indirect);
    EXPECT_EQ(1, d.StepDown);
    EXPECT_EQ(1, d.FixedSource);
    EXPECT_EQ(3, d.Pattern);
    Io(0x4355, 0x34);
    Io(0x4356, 0x12);
    EXPECT_EQ(0x1234, d.ByteCount);
    EXPECT_EQ(0x1234, d.DataAddress);
    Io(0x4357, 0x9A);
    Io(0x4358, 0x78);
    Io(0x4359, 0x56);
    EXPECT_EQ(0x5678, d.TableCursor);
    Io(0x435A, 0x85);
    EXPECT_EQ(5, d.LinesLeft);
    EXPECT_EQ(0, d.OncePerEntry);
    Io(0x435A, 0x05);
    EXPECT_EQ(1, d.OncePerEntry);
    Io(0x435F, 0x42);
    EXPECT_EQ(0x42, Memory.FillRAM[0x435F]);

    DMAChannels[5].DataBank = 0x3C;
    DMAChannels[5].LinesLeft = 0x11;
    EXPECT_EQ(0x3C, IoRead(0x4357));
    IPPU.HDMA = 0;
    EXPECT_EQ(0x05, IoRead(0x435A));  // the mirror while the channel is idle
    IPPU.HDMA = 0x20;
    EXPECT_EQ(0x11, IoRead(0x435A));
}

TEST_F(DmaIo, ResetFillsTheChannels) {
    for (int c = 0; c < 8; c++) Memory.FillRAM[0x4300 + 16 * c + 0xC] = 0x12;
    KvrResetDMA();
    for (int c = 0; c < 8; c++) {
        EXPECT_EQ(0xFF, DMAChannels[c].PortIndex);
        EXPECT_EQ(1, DMAChannels[c].FixedSource);
        EXPECT_EQ(0xFFFF, DMAChannels[c].SourceAddress);
        EXPECT_EQ(0xFF, Memory.FillRAM[0x4300 + 16 * c + 0xB]);
        EXPECT_EQ(0x12, Memory.FillRAM[0x4300 + 16 * c + 0xC]);
        EXPECT_EQ(0xFF, Memory.FillRAM[0x4300 + 16 * c + 0xF]);
    }
}

// ---------------------------------------------------------------- VRAM port

// VRAM belongs to the picture processor while it draws: writes through
// $2118/$2119 land only in V-blank or forced blank; the address moves on
// either way.
TEST_F(DmaIo, VRAMWritesLandOnlyInVBlankOrForcedBlank) {
    REQUIRE_PORTS();
    struct Case {
        int32_t line;
        bool forcedBlank;
        bool lands;
    };
    const Case cases[] = {{0, false, false},  {1, false, false},  {100, false, false}, {224, false, false},
                          {225, false, true}, {261, false, true}, {100, true, true},   {0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " forced blank " << c.forcedBlank);
        std::memset(Memory.VRAM, 0, 16);
        CPU.V_Counter = c.line;
        Ppu(0x2100, c.forcedBlank ? 0x80 : 0x0F);
        Ppu(0x2115, 0x80);
        Ppu(0x2116, 0);
        Ppu(0x2117, 0);
        Ppu(0x2118, 0x12);
        Ppu(0x2119, 0x34);
        EXPECT_EQ(c.lands ? 0x12 : 0, Memory.VRAM[0]);
        EXPECT_EQ(c.lands ? 0x34 : 0, Memory.VRAM[1]);
        EXPECT_EQ(1, PPU.GAddress);
    }
    // A transfer into the port during the picture writes nothing either.
    CPU.V_Counter = 100;
    Ppu(0x2100, 0x0F);
    Ppu(0x2116, 0);
    Ppu(0x2117, 0);
    std::memset(Memory.RAM, 0xAB, 64);
    std::memset(Memory.VRAM, 0, 64);
    Channel(0, 0x01, 0x18, 0x7E0000, 64);
    Io(0x420B, 0x01);
    for (int i = 0; i < 64; i++) EXPECT_EQ(0, Memory.VRAM[i]) << i;
    EXPECT_EQ(32, PPU.GAddress);
}

// ---------------------------------------------------------------- joypad ports

constexpr uint32_t kPresent = 0x80000000u;
constexpr uint32_t kB = 0x8000, kStart = 0x1000, kRight = 0x0100, kA = 0x0080, kR = 0x0010;

std::vector<int> SerialReads(uint16_t port, int n) {
    std::vector<int> bits;
    for (int i = 0; i < n; i++) bits.push_back(KvrReadIORegister(port));
    return bits;
}

TEST_F(DmaIo, SerialReadAfterRisingStrobe) {
    gHost.pads[0] = kPresent | kB | kStart | kRight | kA | kR;
    gHost.pads[1] = kPresent | kA;
    KvrLatchJoypads();
    Io(0x4016, 1);
    Io(0x4016, 0);
    //                             B  Y  Se St Up Dn Lt Rt A  X  L  R  -  -  -  -  present
    const std::vector<int> pad1 = {1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<int> pad2 = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    const int32_t before = CPU.Cycles;
    EXPECT_EQ(pad1, SerialReads(0x4016, 17));
    EXPECT_EQ(before + 17 * 6, CPU.Cycles);
    EXPECT_EQ(pad2, SerialReads(0x4017, 17));

    // With the ports swapped $4016 reads the second controller.
    Io(0x4016, 1);
    Io(0x4016, 0);
    Settings.PortsSwapped = 1;
    EXPECT_EQ(pad2, SerialReads(0x4016, 17));
}

// With the strobe held the pads keep reloading: every read is the live B
// button, and the serial reads start over at B once the strobe drops.
TEST_F(DmaIo, StrobeHeldReadsTheLiveFirstButton) {
    gHost.pads[0] = kPresent | kB | kA;
    gHost.pads[1] = kPresent | kA;
    KvrLatchJoypads();
    Io(0x4016, 1);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), SerialReads(0x4016, 3));
    EXPECT_EQ((std::vector<int>{0, 0, 0}), SerialReads(0x4017, 3));
    Controllers.Joypads[0] = kPresent | kA;  // B let go, pad 2 presses it
    Controllers.Joypads[1] = kPresent | kB;
    EXPECT_EQ(0, IoRead(0x4016));
    EXPECT_EQ(1, IoRead(0x4017));
    Io(0x4016, 0);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1}), SerialReads(0x4016, 9));
    Io(0x4016, 1);
    Controllers.PortOption = 0;  // multitap
    EXPECT_EQ(2, IoRead(0x4017));
}

TEST_F(DmaIo, MultitapDataLines) {
    gHost.pads[1] = kPresent | kB;
    gHost.pads[2] = kPresent | 0x4000 | 0x2000;  // Y, Select
    gHost.pads[3] = kPresent | kB;
    gHost.pads[4] = kPresent;
    KvrLatchJoypads();
    Controllers.PortOption = 0;
    Io(0x4016, 1);
    Io(0x4016, 0);
    Io(0x4201, 0x80);  // pads 2 and 3
    EXPECT_EQ((std::vector<int>{1, 2, 2}), SerialReads(0x4017, 3));
    Io(0x4201, 0x00);  // pads 4 and 5, on their own read position
    EXPECT_EQ((std::vector<int>{1, 0, 0}), SerialReads(0x4017, 3));
}

TEST_F(DmaIo, AutomaticReadFillsTheResultRegisters) {
    gHost.pads[0] = kPresent | 0x1230;
    gHost.pads[1] = kPresent | 0x4560;
    gHost.pads[2] = kPresent | 0x7890;
    gHost.pads[3] = kPresent | 0xABC0;
    gHost.pads[4] = kPresent | 0xDEF0;
    struct Case {
        uint8_t select;  // $4201
        uint8_t swapped;
        uint16_t want[4];
    };
    const Case cases[] = {
        {0x00, 0, {0x1230, 0x4560, 0xABC0, 0xDEF0}},
        {0x80, 0, {0x1230, 0x4560, 0x1230, 0x7890}},
        {0x00, 1, {0x4560, 0x1230, 0xABC0, 0xDEF0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.select) << " swapped " << int(c.swapped));
        Settings.PortsSwapped = c.swapped;
        Io(0x4200, 0x01);
        Io(0x4201, c.select);
        KvrLatchJoypads();
        for (int i = 0; i < 4; i++) {
            const uint16_t got = Memory.FillRAM[0x4218 + 2 * i] | (Memory.FillRAM[0x4219 + 2 * i] << 8);
            EXPECT_EQ(c.want[i], got) << i;
        }
        EXPECT_EQ(16, Controllers.Joypad1ButtonReadPos);
        EXPECT_EQ(c.select ? 16 : 0, Controllers.Joypad2ButtonReadPos);
        EXPECT_EQ(c.select ? 0 : 16, Controllers.Joypad3ButtonReadPos);
    }
    // Without the automatic read the result registers keep their bytes.
    Io(0x4200, 0x00);
    Memory.FillRAM[0x4218] = 0x5A;
    KvrLatchJoypads();
    EXPECT_EQ(0x5A, Memory.FillRAM[0x4218]);
}

TEST_F(DmaIo, MouseWordPacksMotionAndButtons) {
    Settings.MouseEnabled = 1;
    Controllers.PortOption = 2;
    Controllers.PrevMouseX[0] = Controllers.PrevMouseX[1] = 128;
    Controllers.PrevMouseY[0] = Controllers.PrevMouseY[1] = 112;
    Controllers.MouseSpeed[0] = 1;
    gHost.mouseAnswers = true;
    gHost.mouseX = 200;  // +72, limited to 63
    gHost.mouseY = 100;  // -12
    gHost.mouseButtons = 3;
    KvrUpdateMouse(0);
    const uint32_t want = 0x10 | 1 | 0x40 | 0x80 | (63u << 16) | ((0x80u | 12) << 24);
    EXPECT_EQ(want, Controllers.Mouse[0]);
    EXPECT_EQ(want, Controllers.Joypads[0]);
    EXPECT_EQ(191, Controllers.PrevMouseX[0]);
    EXPECT_EQ(100, Controllers.PrevMouseY[0]);

    // The strobe steps the sensitivity of the port the mouse is on: 1, 2, 0.
    Io(0x4016, 1);
    IoRead(0x4016);
    EXPECT_EQ(2, Controllers.MouseSpeed[0]);
    IoRead(0x4016);
    EXPECT_EQ(0, Controllers.MouseSpeed[0]);

    // The other port's update leaves the mouse's word alone.
    gHost.mouseX = 0;
    KvrUpdateMouse(1);
    EXPECT_EQ(want, Controllers.Joypads[0]);
    EXPECT_EQ(0u, Controllers.Mouse[1]);

    // Positions far from the last one move by at most 63, without overflow.
    gHost.mouseX = INT32_MIN;
    gHost.mouseY = INT32_MAX;
    KvrUpdateMouse(0);
    EXPECT_EQ((0x80u | 63) << 16 | (63u << 24), Controllers.Mouse[0] & 0xFFFF0000u);

    // No answer from the host: nothing changes.
    gHost.mouseAnswers = false;
    Controllers.PortOption = 3;
    KvrUpdateMouse(1);
    EXPECT_EQ(0u, Controllers.Mouse[1]);
}

TEST_F(DmaIo, SuperScopeClampsAndLatches) {
    Settings.SuperScopeEnabled = 1;
    Controllers.PortOption = 4;
    gHost.scopeAnswers = true;
    gHost.scopeX = 300;
    gHost.scopeY = 400;
    gHost.scopeButtons = 0x5;  // fire, pause
    Memory.FillRAM[0x213F] = 0x01;
    KvrLatchJoypads();
    EXPECT_EQ(0xFFu | 0x8000 | 0x2000, Controllers.Joypads[1]);
    EXPECT_EQ(255, PPU.HBeamPosLatched);
    EXPECT_EQ(PPU.ScreenHeight, PPU.VBeamPosLatched);  // last line + 1
    EXPECT_EQ(1, PPU.HVBeamCounterLatched);
    EXPECT_EQ(0x41, Memory.FillRAM[0x213F]);
}

TEST_F(DmaIo, PortOptionStep) {
    struct Case {
        int32_t from;
        uint8_t mouse, scope, multitap;
        int32_t to;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 1}, {1, 1, 0, 0, 2}, {2, 1, 0, 0, 3}, {2, 0, 1, 0, 4}, {3, 1, 1, 0, 4}, {3, 0, 0, 1, 0},
        {4, 1, 1, 0, 1}, {4, 0, 0, 1, 0}, {0, 1, 1, 1, 1}, {9, 0, 0, 0, 1}, {1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.from << " m" << int(c.mouse) << " s" << int(c.scope) << " t" << int(c.multitap));
        Settings.MouseEnabled = c.mouse;
        Settings.SuperScopeEnabled = c.scope;
        Settings.MultiTapEnabled = c.multitap;
        Controllers.PortOption = c.from;
        KvrNextPortOption();
        EXPECT_EQ(c.to, Controllers.PortOption);
    }
}

// ---------------------------------------------------------------- status, NMI and IRQ flags

// Bit 7 is V-blank, from the line after the picture to the end of the frame
// (not line 0); bit 6 H-blank; bit 0 the automatic joypad read.
TEST_F(DmaIo, StatusByte) {
    struct Case {
        int32_t line, cycles;
        uint8_t want;
    };
    const Case cases[] = {
        {0, 0, 0x00},   {1, 0, 0x00},      {100, 1023, 0x00}, {100, 1024, 0x40}, {224, 0, 0x00},
        {225, 0, 0x81}, {227, 1300, 0xC1}, {228, 0, 0x80},    {261, 0, 0x80},
    };
    uint8_t opcode = 0;
    CPU.PCAtOpcodeStart = &opcode;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " cycle " << c.cycles);
        CPU.V_Counter = c.line;
        CPU.Cycles = c.cycles;
        EXPECT_EQ(c.want, KvrPPUStatusByte());
        CPU.WaitAddress = nullptr;
        EXPECT_EQ(c.want, IoRead(0x4212));
        EXPECT_EQ(&opcode, CPU.WaitAddress);
    }
}

TEST_F(DmaIo, NMIFlagClearsOnRead) {
    uint8_t opcode = 0;
    CPU.PCAtOpcodeStart = &opcode;
    CPU.V_Counter = 230;
    Memory.FillRAM[0x4210] = 0x80;
    CPU.NMIActive = 1;
    // NMI flag, open bus (bit 6 of the address byte $42: BIT $4210 sets V)
    // and the CPU version 2; the CPU test ROMs rely on the V flag.
    EXPECT_EQ(0xC2, IoRead(0x4210));
    EXPECT_EQ(0x42, IoRead(0x4210));
    EXPECT_EQ(0, CPU.NMIActive);
    EXPECT_EQ(&opcode, CPU.WaitAddress);
}

// Bit 7 is the timer IRQ, cleared by the read; bits 0-6 are open bus, the
// $42 of the address an absolute read leaves on the bus.
TEST_F(DmaIo, TimerIRQFlag) {
    struct Case {
        const char* name;
        uint8_t active;
        int32_t line;
        uint8_t want;
    };
    const Case cases[] = {
        {"nothing", 0, 99, 0x42},
        {"on the V-timer line without an IRQ", 0, 100, 0x42},
        {"H-timer IRQ", IRQ_FROM_HTIMER, 99, 0xC2},
        {"V-timer IRQ on its line", IRQ_FROM_VTIMER, 100, 0xC2},
        {"other sources do not count", IRQ_FROM_SA1, 99, 0x42},
    };
    Io(0x4209, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPU.IRQActive = c.active;
        CPU.V_Counter = c.line;
        EXPECT_EQ(c.want, IoRead(0x4211));
        EXPECT_EQ(c.active & ~3, CPU.IRQActive);
    }
}

// ---------------------------------------------------------------- arithmetic

TEST_F(DmaIo, MultiplierAndDivider) {
    KvrResetIORegisters();
    Io(0x4202, 0xFF);
    Io(0x4203, 0xFF);
    CPU.Cycles += 8 * 6;  // eight CPU cycles later
    EXPECT_EQ(0x01, IoRead(0x4216));
    EXPECT_EQ(0xFE, IoRead(0x4217));

    struct Case {
        uint16_t dividend;
        uint8_t divisor;
        uint16_t quotient, remainder;
    };
    const Case cases[] = {
        {0x1234, 0, 0xFFFF, 0x1234}, {0x1234, 0x10, 0x0123, 0x0004}, {0xFFFF, 0xFF, 0x0101, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dividend << " / " << int(c.divisor));
        Io(0x4204, static_cast<uint8_t>(c.dividend));
        Io(0x4205, static_cast<uint8_t>(c.dividend >> 8));
        Io(0x4206, c.divisor);
        CPU.Cycles += 16 * 6;
        EXPECT_EQ(c.quotient, IoRead(0x4214) | (IoRead(0x4215) << 8));
        EXPECT_EQ(c.remainder, IoRead(0x4216) | (IoRead(0x4217) << 8));
    }
}

// The unit takes one step per CPU cycle (counted here at the fastest, 6
// master cycles) and its registers show every step. Multiplying adds B << k
// for each set bit k of A while $4214/$4215 shift B * 256 + A right; dividing
// shifts the divisor down from B << 16 and makes one quotient bit a step.
TEST_F(DmaIo, ArithmeticReadEarlyShowsTheStepReached) {
    struct Case {
        const char* name;
        bool divide;
        uint16_t a;  // $4202, or the dividend $4204/$4205
        uint8_t b;   // $4203 or $4206
        int steps;
        uint16_t quotient, product;  // $4214/$4215, $4216/$4217
    };
    const Case cases[] = {
        {"multiply, no step yet", false, 0x35, 0xC7, 0, 0xC735, 0x0000},
        {"multiply, one step", false, 0x35, 0xC7, 1, 0x639A, 0x00C7},
        {"multiply, three steps", false, 0x35, 0xC7, 3, 0x18E6, 0x03E3},
        {"multiply, seven steps", false, 0x35, 0xC7, 7, 0x018E, 0x2933},
        {"multiply, done", false, 0x35, 0xC7, 8, 0x00C7, 0x2933},
        {"multiply, long done", false, 0x35, 0xC7, 40, 0x00C7, 0x2933},
        {"divide, no step yet", true, 0x1234, 0x10, 0, 0x0000, 0x1234},
        {"divide, eight steps", true, 0x1234, 0x10, 8, 0x0001, 0x0234},
        {"divide, twelve steps", true, 0x1234, 0x10, 12, 0x0012, 0x0034},
        {"divide, done", true, 0x1234, 0x10, 16, 0x0123, 0x0004},
        {"divide by zero", true, 0x1234, 0x00, 16, 0xFFFF, 0x1234},
        {"quotient past $FF", true, 0xFFFF, 0x01, 16, 0xFFFF, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvrResetIORegisters();
        if (c.divide) {
            Io(0x4204, static_cast<uint8_t>(c.a));
            Io(0x4205, static_cast<uint8_t>(c.a >> 8));
            Io(0x4206, c.b);
        } else {
            Io(0x4202, static_cast<uint8_t>(c.a));
            Io(0x4203, c.b);
        }
        CPU.Cycles += 6 * c.steps + 5;
        EXPECT_EQ(c.quotient, IoRead(0x4214) | (IoRead(0x4215) << 8));
        EXPECT_EQ(c.product, IoRead(0x4216) | (IoRead(0x4217) << 8));
    }
}

// A write of $4203 or $4206 loads the product register at once; while the
// unit is busy it starts nothing, so the running operation goes on with its
// own operands from there.
TEST_F(DmaIo, ArithmeticWritesWhileBusy) {
    KvrResetIORegisters();
    Io(0x4202, 0x35);
    Io(0x4203, 0xC7);
    CPU.Cycles += 3 * 6;
    Io(0x4202, 0xFF);
    Io(0x4203, 0x01);  // product back to 0; bits 3-7 of $35 still to add
    CPU.Cycles += 5 * 6;
    EXPECT_EQ(0x00C7, IoRead(0x4214) | (IoRead(0x4215) << 8));
    EXPECT_EQ((0xC7 << 4) + (0xC7 << 5), IoRead(0x4216) | (IoRead(0x4217) << 8));
    Io(0x4203, 0x02);  // finished: this one starts, with the new $4202
    CPU.Cycles += 8 * 6;
    EXPECT_EQ(0x01FE, IoRead(0x4216) | (IoRead(0x4217) << 8));

    KvrResetIORegisters();
    Io(0x4204, 0x34);
    Io(0x4205, 0x12);
    Io(0x4206, 0x10);
    CPU.Cycles += 8 * 6;  // quotient $0001 so far, remainder $0234
    Io(0x4204, 0x00);
    Io(0x4205, 0x10);
    Io(0x4206, 0x01);  // remainder = $1000, the divisor stays $10
    CPU.Cycles += 8 * 6;
    EXPECT_EQ(0x01FF, IoRead(0x4214) | (IoRead(0x4215) << 8));
    EXPECT_EQ(0x0010, IoRead(0x4216) | (IoRead(0x4217) << 8));
}

// Which writes reach the mirror, and what the page charges on top of the bus.
TEST_F(DmaIo, WritesStoreAndCostByRow) {
    struct Case {
        uint16_t address;
        bool stored;
        int extra;  // cycles beyond the bus's own
    };
    const Case cases[] = {
        {0x4000, true, 6}, {0x4016, true, 6},  {0x41FF, true, 6},  {0x4200, true, 0},  {0x4201, true, 0},
        {0x4202, true, 0}, {0x4203, true, 0},  {0x4204, true, 0},  {0x4205, true, 0},  {0x4206, true, 0},
        {0x4207, true, 0}, {0x4208, true, 0},  {0x4209, true, 0},  {0x420A, true, 0},  {0x420B, false, 0},
        {0x420C, true, 0}, {0x420D, true, 0},  {0x420E, true, 0},  {0x420F, true, 0},  {0x4210, false, 0},
        {0x4211, true, 0}, {0x4212, false, 0}, {0x4218, false, 0}, {0x421F, false, 0}, {0x4220, true, 0},
        {0x42FF, true, 0}, {0x4300, true, 0},  {0x4301, true, 0},  {0x4305, true, 0},  {0x4307, true, 0},
        {0x430A, true, 0}, {0x430B, true, 0},  {0x430F, true, 0},  {0x4380, true, 0},  {0x5FFF, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        // Values that start nothing: no DMA channel, no timer, no strobe edge.
        const uint8_t value = c.address == 0x4200 ? 0x40 : c.address == 0x420B ? 0x00 : 0x40;
        Memory.FillRAM[c.address] = 0x11;
        CPU.Cycles = 0;
        Io(c.address, value);
        EXPECT_EQ(CPU.Cycles, c.extra);
        EXPECT_EQ(Memory.FillRAM[c.address], c.stored ? value : (c.address == 0x4210 ? 0 : 0x11));
    }
}

// What each read answers: the mirror, a channel field, a timer position or a
// fixed value; and which reads cost the page's extra 6 cycles.
TEST_F(DmaIo, ReadsAnswerByRow) {
    for (uint32_t a = 0x4000; a < 0x4400; a++) Memory.FillRAM[a] = static_cast<uint8_t>(a * 5 + 3);
    PPU.IRQHBeamPos = 0x1A5;
    PPU.IRQVBeamPos = 0x0C3;
    IPPU.HDMA = 0x04;
    DMAChannels[2].DataBank = 0x77;
    DMAChannels[2].LinesLeft = 0x21;
    DMAChannels[3].DataBank = 0x66;
    DMAChannels[3].LinesLeft = 0x31;
    auto mirror = [](uint16_t a) { return static_cast<uint8_t>(a * 5 + 3); };
    struct Case {
        uint16_t address;
        uint8_t want;
        int extra;
    };
    const Case cases[] = {
        {0x4000, mirror(0x4000), 6}, {0x41FF, mirror(0x41FF), 6}, {0x4201, mirror(0x4201), 0},
        {0x4206, mirror(0x4206), 0}, {0x4207, 0xA5, 0},           {0x4208, 0x01, 0},
        {0x4209, 0xC3, 0},           {0x420A, 0x00, 0},           {0x420B, 0x00, 0},
        {0x420C, 0x04, 0},           {0x420D, mirror(0x420D), 0}, {0x420F, mirror(0x420F), 0},
        {0x4213, mirror(0x4213), 0}, {0x421F, mirror(0x421F), 0}, {0x4220, mirror(0x4220), 0},
        {0x42FF, mirror(0x42FF), 0}, {0x4320, mirror(0x4320), 0}, {0x4325, mirror(0x4325), 0},
        {0x4327, 0x77, 0},           {0x432A, 0x21, 0},           {0x4337, 0x66, 0},
        {0x433A, mirror(0x433A), 0}, {0x432B, mirror(0x432B), 0}, {0x437B, mirror(0x437B), 0},
        {0x4380, mirror(0x4380), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        CPU.Cycles = 0;
        EXPECT_EQ(IoRead(c.address), c.want);
        EXPECT_EQ(CPU.Cycles, c.extra);
    }
}

TEST_F(DmaIo, ReadOnlyRegistersIgnoreWrites) {
    for (uint16_t a = 0x4212; a <= 0x421F; a++) {
        Memory.FillRAM[a] = 0x5A;
        Io(a, 0xFF);
        EXPECT_EQ(0x5A, Memory.FillRAM[a]) << std::hex << a;
    }
}

TEST_F(DmaIo, HDMAEnableWrite) {
    Io(0x420C, 0xFF);
    EXPECT_EQ(0xFF, Memory.FillRAM[0x420C]);
    EXPECT_EQ(0xFF, IPPU.HDMA);
    EXPECT_EQ(0xFF, IoRead(0x420C));
    Settings.HDMADisabled = 1;
    Io(0x420C, 0xFF);
    EXPECT_EQ(0, Memory.FillRAM[0x420C]);
    EXPECT_EQ(0, IPPU.HDMA);
}

TEST_F(DmaIo, FastROMSwitch) {
    Memory.BlockIsROM[0x808] = 1;
    Memory.MemorySpeed[0x808] = 8;
    Io(0x420D, 0x01);
    EXPECT_EQ(6u, CPU.FastROMSpeed);
    EXPECT_EQ(6, Memory.MemorySpeed[0x808]);
    Io(0x420D, 0x00);
    EXPECT_EQ(8, Memory.MemorySpeed[0x808]);
}

// ---------------------------------------------------------------- timers

TEST_F(DmaIo, HTimerPositionInCycles) {
    struct Case {
        uint16_t dot;
        int16_t cycle;
    };
    // Four master cycles a dot. 256 lands on H-blank start and 341 on the
    // line end: both move one earlier.
    const Case cases[] = {{0, 0},      {255, 1020}, {256, 1023}, {257, 1028},
                          {340, 1360}, {341, 1363}, {511, 2044}};
    Io(0x4200, 0x10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dot);
        Io(0x4207, static_cast<uint8_t>(c.dot));
        Io(0x4208, static_cast<uint8_t>(c.dot >> 8));
        EXPECT_EQ(c.cycle, PPU.HTimerPosition);
        EXPECT_EQ(c.dot & 0xFF, IoRead(0x4207));
        EXPECT_EQ(c.dot >> 8, IoRead(0x4208));
    }
    Io(0x4200, 0x00);
    EXPECT_EQ(Settings.H_Max + 1, PPU.HTimerPosition);
}

TEST_F(DmaIo, TimerWritesBringTheHTimerEventForward) {
    struct Case {
        const char* name;
        uint8_t enable;  // $4200
        int32_t cycles, line;
        bool moved;
    };
    const Case cases[] = {
        {"H-timer ahead", 0x10, 100, 50, true},
        {"H-timer already passed", 0x10, 900, 50, false},
        {"H and V timer, on the line", 0x30, 100, 40, true},
        {"H and V timer, other line", 0x30, 100, 50, false},
        {"H-timer off", 0x00, 100, 50, false},
        {"H-timer exactly now", 0x10, 800, 50, true},
        {"V-timer only", 0x20, 100, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Io(0x4200, c.enable);
        Io(0x4209, 40);
        CPU.Cycles = c.cycles;
        CPU.V_Counter = c.line;
        CPU.NextEvent = Settings.HBlankStart;
        CPU.WhichEvent = EVENT_HBLANK_BEGIN;
        Io(0x4207, 200);  // cycle 800
        EXPECT_EQ(c.moved ? 800 : Settings.HBlankStart, CPU.NextEvent);
        EXPECT_EQ(c.moved ? EVENT_HTIMER_IRQ : EVENT_HBLANK_BEGIN, CPU.WhichEvent);
    }
    // A V-timer write reaching the current line does the same.
    Io(0x4200, 0x30);
    Io(0x4207, 200);
    CPU.Cycles = 100;
    CPU.V_Counter = 77;
    CPU.NextEvent = Settings.HBlankStart;
    Io(0x4209, 77);
    EXPECT_EQ(800, CPU.NextEvent);
}

// Only switching both timers off drops a pending timer IRQ ($4211 bit 7);
// a write that leaves a timer on (to enable the NMI or the joypad read, say)
// keeps it.
TEST_F(DmaIo, InterruptEnableClearsTimerIRQsOnlyWithBothTimersOff) {
    struct Case {
        uint8_t value;
        bool kept;
    };
    const Case cases[] = {{0x30, true}, {0x10, true},  {0x20, true},
                          {0xB1, true}, {0x00, false}, {0x81, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        CPU.IRQActive = IRQ_FROM_HTIMER | IRQ_FROM_VTIMER | IRQ_FROM_SA1;
        Io(0x4200, c.value);
        EXPECT_EQ(c.kept ? (IRQ_FROM_HTIMER | IRQ_FROM_VTIMER | IRQ_FROM_SA1) : IRQ_FROM_SA1, CPU.IRQActive);
        EXPECT_EQ((c.value >> 5) & 1, PPU.VTimerEnabled);
        EXPECT_EQ((c.value >> 4) & 1, PPU.HTimerEnabled);
        EXPECT_EQ(c.value, Memory.FillRAM[0x4200]);
    }
}

// The NMI line is the V-blank flag ($4210 bit 7) AND the enable: a rising
// enable while the flag is up raises an NMI at once, again after every new
// rising edge; without the flag (read, or outside V-blank) nothing happens.
TEST_F(DmaIo, EnablingTheNMIWhileTheFlagIsUpRaisesIt) {
    struct Step {
        const char* name;
        uint8_t flag;  // $4210 before the write
        uint8_t value;
        bool raised;
    };
    const Step steps[] = {
        {"enable with the flag up", 0x80, 0x80, true},
        {"still enabled: no new edge", 0x80, 0x81, false},
        {"disable", 0x80, 0x01, false},
        {"enable again: a second NMI", 0x80, 0x80, true},
        {"off", 0x80, 0x00, false},
        {"enable after the flag was read", 0x00, 0x80, false},
    };
    CPU.V_Counter = 240;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        CPU.Flags = 0;
        CPU.NMIActive = 0;
        Memory.FillRAM[0x4210] = s.flag;
        Io(0x4200, s.value);
        EXPECT_EQ(s.raised ? FLAG_NMI : 0u, CPU.Flags);
        EXPECT_EQ(s.raised ? 1 : 0, CPU.NMIActive);
    }
}

TEST_F(DmaIo, NMIEnableFixRaisesTheMissedNMI) {
    Settings.NMIOnEnableFix = 1;
    CPU.V_Counter = PPU.ScreenHeight + 1;
    CPU.Flags = 0x40;
    Io(0x4200, 0x80);
    EXPECT_EQ(FLAG_NMI, CPU.Flags);
    EXPECT_EQ(1, CPU.NMIActive);
    // Only on the rising edge of the enable bit.
    CPU.Flags = 0;
    CPU.NMIActive = 0;
    Io(0x4200, 0x80);
    EXPECT_EQ(0u, CPU.Flags);
}

}  // namespace
