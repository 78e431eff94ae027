// The bus and the cartridge layouts: block tables, access costs, battery RAM
// and the bounds every table entry keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chips/sa1.h"
#include "core/cpu65c816.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

using Layout = void (SMemory::*)();

struct NamedLayout {
    const char* name;
    Layout build;
    bool dsp1;
};

const NamedLayout kLayouts[] = {
    {"LoROM", &SMemory::KvrLayoutLoROM, false},
    {"LoROM+DSP1", &SMemory::KvrLayoutLoROM, true},
    {"HiROM", &SMemory::KvrLayoutHiROM, false},
    {"HiROM+DSP1", &SMemory::KvrLayoutHiROM, true},
    {"ExtendedHiROM", &SMemory::KvrLayoutExtendedHiROM, false},
    {"Map22", &SMemory::KvrLayoutMap22, false},
    {"SuperFX", &SMemory::KvrLayoutSuperFX, false},
    {"SA1", &SMemory::KvrLayoutSA1, false},
    {"MirroredLoROM", &SMemory::KvrLayoutMirroredLoROM, false},
};

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        KvrTestStartMachine();
        // A ROM whose every byte tells its offset apart from its neighbours'.
        for (uint32_t i = 0; i < KVR_ROM_IMAGE_MAX; i++)
            Memory.ROM[i] = static_cast<uint8_t>(i * 7 + (i >> 16) + 1);
        for (uint32_t i = 0; i < KVR_RAM_SIZE; i++) Memory.RAM[i] = static_cast<uint8_t>(i * 3 + 1);
        std::memset(Memory.SRAM, 0, KVR_SRAM_STORAGE);
        Memory.SRAMMask = 0xFFFF;
        Memory.BWRAM = nullptr;
        CPU.Cycles = 0;
        CPU.InDMA = 0;
        CPU.WaitAddress = nullptr;
        CPU.SRAMModified = 0;
    }

    void Build(const NamedLayout& l) {
        Settings.DSP1Enabled = l.dsp1;
        std::memset(Memory.BlockIsRAM, 0, sizeof Memory.BlockIsRAM);
        std::memset(Memory.BlockIsROM, 0, sizeof Memory.BlockIsROM);
        (Memory.*l.build)();
    }
    void Build(Layout build, bool dsp1 = false) { Build(NamedLayout{"", build, dsp1}); }

    static int32_t Cost(void (*access)()) {
        const int32_t before = CPU.Cycles;
        access();
        return CPU.Cycles - before;
    }
};

// Where an address lands: a byte of a buffer, or a marker.
struct Expect {
    uint32_t address;
    uint8_t* const* buffer;  // null: marker
    uint32_t offset;         // offset, or the marker value
};

TEST_F(MemoryTest, EachLayoutMapsItsAddresses) {
    uint8_t* const* rom = &Memory.ROM;
    uint8_t* const* sram = &Memory.SRAM;
    uint8_t* const* ram = &Memory.RAM;
    uint8_t* const* fill = &Memory.FillRAM;
    struct Case {
        Layout build;
        bool dsp1;
        std::initializer_list<Expect> expects;
    };
    const Case cases[] = {
        {&SMemory::KvrLayoutLoROM,
         false,
         {{0x008000, rom, 0},
          {0x018000, rom, 0x8000},
          {0x808000, rom, 0},
          {0x400000, rom, 0x200000},
          {0x408000, rom, 0x200000},
          {0x3FFFFF, rom, 0x1FFFFF},
          {0x006000, nullptr, MARK_NONE},
          {0x700000, nullptr, MARK_LOROM_SRAM},
          {0x001234, ram, 0x1234},
          {0x7F0000, ram, 0x10000},
          {0x002100, nullptr, MARK_PPU},
          {0x004200, nullptr, MARK_CPU}}},
        {&SMemory::KvrLayoutLoROM,
         true,
         {{0x006000, nullptr, MARK_DSP},
          {0x308000, nullptr, MARK_DSP},
          {0xE00000, nullptr, MARK_DSP},
          {0x208000, rom, 0x100000}}},
        {&SMemory::KvrLayoutHiROM,
         false,
         {{0xC00000, rom, 0},
          {0x400000, rom, 0},
          {0x008000, rom, 0x8000},
          {0xC12345, rom, 0x12345},
          {0x306000, nullptr, MARK_HIROM_SRAM},
          {0x206000, nullptr, MARK_NONE},
          {0x7E0000, ram, 0}}},
        {&SMemory::KvrLayoutHiROM,
         true,
         {{0x206000, nullptr, MARK_DSP}, {0x306000, nullptr, MARK_HIROM_SRAM}}},
        {&SMemory::KvrLayoutExtendedHiROM,
         false,
         {{0xC00000, rom, 0x200000}, {0x400000, rom, 0}, {0x008000, rom, 0x8000}, {0xFF0000, rom, 0x5F0000}}},
        {&SMemory::KvrLayoutMap22,
         false,
         {{0x008000, rom, 0},
          {0x808000, rom, 0},
          {0xC00000, rom, 0},
          {0x006000, nullptr, MARK_DSP},
          {0x400000, nullptr, MARK_BWRAM_READ}}},
        {&SMemory::KvrLayoutSuperFX,
         false,
         {{0x006000, sram, 0},
          {0x700000, sram, 0},
          {0x710000, sram, 0x10000},
          {0x3F6000, sram, 0},
          {0x008000, rom, 0},
          {0x400000, rom, 0},
          {0x720000, rom, 0x320000}}},
        {&SMemory::KvrLayoutSA1,
         false,
         {{0x401234, sram, 0x1234},
          {0x411234, sram, 0x1234},
          {0x003000, fill, 0x3000},
          {0x002200, nullptr, MARK_PPU},
          {0x006000, nullptr, MARK_BWRAM},
          {0xC00000, rom, 0},
          {0x018000, rom, 0x8000}}},
        {&SMemory::KvrLayoutMirroredLoROM,
         false,
         {{0x008000, rom, 0},
          {0x808000, rom, 0x200000},
          {0xA08000, rom, 0x100000},
          {0x408000, rom, 0x200000}}},
    };
    for (const Case& c : cases) {
        Build(c.build, c.dsp1);
        for (const Expect& e : c.expects) {
            SCOPED_TRACE(testing::Message() << std::hex << "address $" << e.address << " dsp1 " << c.dsp1);
            const uintptr_t entry = Memory.Map[KvrBlockOf(e.address)];
            if (!e.buffer) {
                EXPECT_EQ(entry, e.offset);
            } else {
                ASSERT_GE(entry, MARK_COUNT);
                EXPECT_EQ(KvrDirectPointer(e.address), *e.buffer + e.offset);
            }
        }
    }
}

// The bounds every layout promises: whatever 16-bit offset (plus the few
// bytes an instruction fetch runs ahead) is added to a base stays inside a
// buffer, and WriteMap is Map with ROM write-protected.
TEST_F(MemoryTest, EveryLayoutKeepsItsTablesInsideTheBuffers) {
    for (const NamedLayout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++) {
            Memory.Map[i] = Memory.WriteMap[i] = 0xDEAD0000;  // not a value any layout writes
            Memory.MemorySpeed[i] = 0;
        }
        Build(l);
        Memory.BWRAM = Memory.SRAM;  // as an SA-1 cartridge leaves it
        int bad = 0;
        for (uint32_t i = 0; i < KVR_NUM_BLOCKS && bad < 5; i++) {
            const uint32_t address = i << 12;
            for (uintptr_t entry : {Memory.Map[i], Memory.WriteMap[i]}) {
                if (entry == 0xDEAD0000 ||
                    (entry >= MARK_COUNT &&
                     !KvrInsideMemoryBuffers(reinterpret_cast<uint8_t*>(entry), 0x10003))) {
                    ADD_FAILURE() << std::hex << "block $" << i << " entry " << entry;
                    bad++;
                }
            }
            EXPECT_TRUE(Memory.MemorySpeed[i] == 6 || Memory.MemorySpeed[i] == 8) << std::hex << i;
            EXPECT_EQ(Memory.WriteMap[i], Memory.BlockIsROM[i] ? MARK_NONE : Memory.Map[i]) << std::hex << i;
            if (uint8_t* base = KvrBlockBasePointer(address))
                EXPECT_TRUE(KvrInsideMemoryBuffers(base, 0x10003)) << std::hex << i;
            KvrSetPCBase(address);
            EXPECT_TRUE(KvrInsideMemoryBuffers(CPU.PCBase, 0x10003)) << std::hex << i;
        }
        if (l.build == &SMemory::KvrLayoutSA1) {
            for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++)
                for (uintptr_t entry : {SA1.SA1Map[i], SA1.SA1WriteMap[i]})
                    if (entry >= MARK_COUNT)
                        EXPECT_TRUE(KvrInsideMemoryBuffers(reinterpret_cast<uint8_t*>(entry), 0x10003)) << i;
        }
    }
}

TEST_F(MemoryTest, SA1SeesItsOwnRAMInBothHalves) {
    Build(&SMemory::KvrLayoutSA1);
    EXPECT_EQ(Memory.BWRAM, Memory.SRAM);
    for (uint32_t bank : {0x00u, 0x3Fu, 0x80u, 0xBFu}) {
        SCOPED_TRACE(bank);
        const uint32_t block = bank * 16;
        EXPECT_EQ(SA1.SA1Map[block], reinterpret_cast<uintptr_t>(Memory.FillRAM + 0x3000));
        EXPECT_EQ(SA1.SA1WriteMap[block], SA1.SA1Map[block]);
        EXPECT_EQ(SA1.SA1Map[block + 1], MARK_NONE);
        EXPECT_FALSE(SA1.SA1BlockIsRAM[block]);
        EXPECT_FALSE(SA1.SA1BlockIsRAM[block + 1]);
        EXPECT_TRUE(Memory.BlockIsRAM[block]);  // the main CPU still has work RAM there
    }
    EXPECT_EQ(SA1.SA1Map[0x600], MARK_BWRAM_BITMAP);
    EXPECT_EQ(SA1.SA1WriteMap[0x6FF], MARK_BWRAM_BITMAP);
    EXPECT_EQ(SA1.SA1Map[0x700], reinterpret_cast<uintptr_t>(Memory.SRAM));
    EXPECT_EQ(SA1.SA1Map[0x7E0], Memory.Map[0x7E0]);
}

TEST_F(MemoryTest, SuperFXLayoutDoublesEveryPieceOfTheFirstTwoMegabytes) {
    uint8_t first[64], last[64];
    for (uint32_t i = 0; i < 64; i++)
        first[i] = Memory.ROM[i * 0x8000], last[i] = Memory.ROM[i * 0x8000 + 0x7FFF];
    Build(&SMemory::KvrLayoutSuperFX);
    for (uint32_t i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        for (uint32_t copy : {0x200000u, 0x208000u}) {
            EXPECT_EQ(Memory.ROM[copy + i * 0x10000], first[i]);
            EXPECT_EQ(Memory.ROM[copy + i * 0x10000 + 0x7FFF], last[i]);
        }
    }
}

// Word reads that cross an 8 KiB edge are two byte reads through two table
// lookups; inside an 8 KiB region the second byte comes through the same base.
TEST_F(MemoryTest, WordReadsAcrossBlockEdges) {
    Build(&SMemory::KvrLayoutLoROM);
    // $00:FFFF is ROM[$7FFF]; $01:0000 is work RAM, not ROM[$8000].
    CPU.Cycles = 0;
    EXPECT_EQ(KvrGetWord(0x00FFFF), Memory.ROM[0x7FFF] | (Memory.RAM[0] << 8));
    EXPECT_EQ(CPU.Cycles, 16);
    // $00:7FFF is unmapped and reads 0; $00:8000 is ROM[0].
    ASSERT_NE(Memory.ROM[0], 0);
    EXPECT_EQ(KvrGetWord(0x007FFF), Memory.ROM[0] << 8);
    // $00:1FFF is work RAM, $00:2000 a register (which reads 0 here).
    EXPECT_EQ(KvrGetWord(0x001FFF), Memory.RAM[0x1FFF]);
    // 24-bit wrap: $FF:FFFF then $00:0000.
    EXPECT_EQ(KvrGetWord(0xFFFFFF), Memory.ROM[0x200000 + 0x3F * 0x8000 + 0x7FFF] | (Memory.RAM[0] << 8));
    // $7E:1FFF and $7E:2000 share a base: the split must not change the value.
    EXPECT_EQ(KvrGetWord(0x7E1FFF), Memory.RAM[0x1FFF] | (Memory.RAM[0x2000] << 8));

    // $7E:0FFF: one lookup, the next byte through the same base even when the
    // next 4 KiB block says otherwise.
    Memory.Map[0x7E1] = MARK_NONE;
    CPU.Cycles = 0;
    EXPECT_EQ(KvrGetWord(0x7E0FFF), Memory.RAM[0x0FFF] | (Memory.RAM[0x1000] << 8));
    EXPECT_EQ(CPU.Cycles, 16);

    // Word writes split the same way.
    KvrSetWord(0xBEEF, 0x7EFFFF);
    EXPECT_EQ(Memory.RAM[0xFFFF], 0xEF);
    EXPECT_EQ(Memory.RAM[0x10000], 0xBE);
}

TEST_F(MemoryTest, ROMIsWriteProtectedInEveryLayout) {
    for (const NamedLayout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        Build(l);
        for (uint32_t address : {0x008000u, 0x808000u, 0xC00000u}) {
            SCOPED_TRACE(address);
            if (!Memory.BlockIsROM[KvrBlockOf(address)]) continue;
            uint8_t* p = KvrDirectPointer(address);
            uint8_t* q = KvrDirectPointer(address + 1);
            if (!p || !q) {
                ASSERT_EQ(Memory.Map[KvrBlockOf(address)], MARK_BWRAM_READ);
                continue;
            }
            const uint8_t before = *p, beforeNext = *q;
            CPU.Cycles = 0;
            KvrSetByte(static_cast<uint8_t>(~before), address);
            EXPECT_EQ(CPU.Cycles, 8);
            KvrSetWord(0x1234, address);
            EXPECT_EQ(CPU.Cycles, 8 + 16);
            EXPECT_EQ(*p, before);
            EXPECT_EQ(*q, beforeNext);
        }
    }
}

TEST_F(MemoryTest, UnmappedBlocksReadZeroAndDropWrites) {
    Build(&SMemory::KvrLayoutHiROM);
    ASSERT_EQ(Memory.Map[KvrBlockOf(0x206000)], MARK_NONE);
    CPU.Cycles = 0;
    EXPECT_EQ(KvrGetByte(0x206000), 0);
    EXPECT_EQ(KvrGetWord(0x206000), 0);
    KvrSetByte(0x55, 0x206000);
    EXPECT_EQ(CPU.Cycles, 8 + 16 + 8);
}

TEST_F(MemoryTest, LoROMBatteryRAMIsMaskedToItsSize) {
    Build(&SMemory::KvrLayoutLoROM);
    Memory.SRAMMask = 0x07FF;
    KvrSetByte(0x5A, 0x700000);
    EXPECT_EQ(KvrGetByte(0x700800), 0x5A);
    EXPECT_EQ(KvrGetByte(0x77F800), 0x5A);
    EXPECT_EQ(CPU.SRAMModified, 1);
    KvrSetWord(0x1234, 0x7007FF);  // each byte is masked on its own: the high one wraps to 0
    EXPECT_EQ(Memory.SRAM[0x7FF], 0x34);
    EXPECT_EQ(Memory.SRAM[0x000], 0x12);
    EXPECT_EQ(KvrGetWord(0x700FFF), 0x1234);

    // No battery RAM: writes are dropped but still cost their time.
    Memory.SRAMMask = 0;
    CPU.SRAMModified = 0;
    Memory.SRAM[0] = 0x77;
    CPU.Cycles = 0;
    KvrSetByte(0x11, 0x700000);
    KvrSetWord(0x2222, 0x700000);
    EXPECT_EQ(CPU.Cycles, 8 + 16);
    EXPECT_EQ(Memory.SRAM[0], 0x77);
    EXPECT_EQ(CPU.SRAMModified, 0);
}

TEST_F(MemoryTest, HiROMBatteryRAMGivesEachBank8KiB) {
    Build(&SMemory::KvrLayoutHiROM);
    Memory.SRAMMask = 0xFFFF;
    KvrSetByte(0xA1, 0x306000);
    KvrSetByte(0xB2, 0x316000);
    KvrSetWord(0xD4C3, 0x327FFE);
    EXPECT_EQ(Memory.SRAM[0x0000], 0xA1);
    EXPECT_EQ(Memory.SRAM[0x2000], 0xB2);
    EXPECT_EQ(Memory.SRAM[0x5FFE], 0xC3);
    EXPECT_EQ(Memory.SRAM[0x5FFF], 0xD4);
    EXPECT_EQ(KvrGetByte(0xB16000), 0xB2);  // the upper half mirrors the lower
    EXPECT_EQ(KvrGetWord(0x327FFE), 0xD4C3);
    EXPECT_EQ(KvrGetWord(0x316000), 0x00B2);
    // With 8 KiB of battery RAM every bank shows the same bytes.
    Memory.SRAMMask = 0x1FFF;
    EXPECT_EQ(KvrGetByte(0x316000), 0xA1);
}

TEST_F(MemoryTest, RAMReadsNoteTheOpcodeAndWritesClearIt) {
    Build(&SMemory::KvrLayoutLoROM);
    uint8_t opcode;
    CPU.PCAtOpcodeStart = &opcode;
    KvrGetByte(0x008000);  // ROM: no note
    EXPECT_EQ(CPU.WaitAddress, nullptr);
    KvrGetWord(0x7E0010);
    EXPECT_EQ(CPU.WaitAddress, &opcode);
    KvrSetByte(0, 0x006000);  // any write, even one that is dropped
    EXPECT_EQ(CPU.WaitAddress, nullptr);
    KvrGetByte(0x001000);
    EXPECT_EQ(CPU.WaitAddress, &opcode);
    KvrSetWord(0, 0x7E0000);
    EXPECT_EQ(CPU.WaitAddress, nullptr);
}

TEST_F(MemoryTest, RegisterAccessCostsNothingDuringDMA) {
    Build(&SMemory::KvrLayoutLoROM);
    CPU.Cycles = 0;
    KvrGetByte(0x002100);
    KvrGetWord(0x004200);
    EXPECT_EQ(CPU.Cycles, 6 + 12);
    CPU.InDMA = 1;
    CPU.Cycles = 0;
    KvrGetByte(0x002100);
    KvrSetWord(0, 0x002100);
    EXPECT_EQ(CPU.Cycles, 0);
}

TEST_F(MemoryTest, FastROMSpeedReachesOnlyUpperROM) {
    Build(&SMemory::KvrLayoutHiROM);
    CPU.FastROMSpeed = 6;
    KvrApplyFastROMSpeed();
    EXPECT_EQ(Memory.MemorySpeed[KvrBlockOf(0x808000)], 6);
    EXPECT_EQ(Memory.MemorySpeed[KvrBlockOf(0xC00000)], 6);
    EXPECT_EQ(Memory.MemorySpeed[KvrBlockOf(0x008000)], 8);
    EXPECT_EQ(Memory.MemorySpeed[KvrBlockOf(0x800000)], 8);  // work RAM mirror
}

}  // namespace
