// The bus and the cartridge layouts: block tables, access costs, battery RAM
// and the bounds every table entry keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chips/sa1.h"
#include "core/bus.h"
#include "core/cpu65c816.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

using Layout = void (SMemory::*)();

// Pairs a layout with the DSP-1 setting it is built under. The method is held as a pointer to
// member, so Build can run it on the one global Memory; name only labels failures.
struct NamedLayout {
    const char* name;
    Layout build;
    bool dsp1;
};

// Position matters: the row test picks its layouts as kLayouts[0] to kLayouts[8]. An entry put in
// the middle would pair every later layout with the wrong rows, so new ones belong at the end.
// LoROM and HiROM appear twice because the same method maps differently with the DSP-1 on.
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

// Gives every test known buffer contents and cleared CPU state, but no layout: a test calls Build
// itself before it touches the bus. Memory, CPU and Settings are globals, so whatever a test
// changes stays changed until something sets it again.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        KvrTestStartMachine();
        // A ROM whose every byte tells its offset apart from its neighbours'.
        for (uint32_t i = 0; i < KVR_ROM_IMAGE_MAX; i++)
            Memory.ROM[i] = static_cast<uint8_t>(i * 7 + (i >> 16) + 1);
        // The pattern makes neighbouring bytes differ, so a word shows which bytes it came from:
        // RAM[0x1FFF] is 0xFE and RAM[0x2000] is 0x01, which read together give 0x01FE.
        for (uint32_t i = 0; i < KVR_RAM_SIZE; i++) Memory.RAM[i] = static_cast<uint8_t>(i * 3 + 1);
        // Zeroed because the battery RAM tests write single bytes and then expect 0 beside them,
        // as in the word 0x00B2 read from $31:6000.
        std::memset(Memory.SRAM, 0, KVR_SRAM_STORAGE);
        Memory.SRAMMask = 0xFFFF;
        // Starting from null gives the SA-1 test something to prove: it expects the layout itself
        // to point BWRAM at SRAM.
        Memory.BWRAM = nullptr;
        CPU.Cycles = 0;
        // One test ends with this flag still at 1, and a set flag makes picture-processor accesses
        // free, which would upset the cycle counts elsewhere.
        CPU.InDMA = 0;
        CPU.WaitAddress = nullptr;
        CPU.SRAMModified = 0;
    }

    // Sets the DSP-1 switch first, since the layout's result depends on it, and clears the block
    // flags so that one left by the previous layout cannot pass for one this layout set. Map,
    // WriteMap and MemorySpeed are not cleared here; tests that look for untouched entries fill
    // them with a poison value before calling.
    void Build(const NamedLayout& l) {
        Settings.DSP1Enabled = l.dsp1;
        std::memset(Memory.BlockIsRAM, 0, sizeof Memory.BlockIsRAM);
        std::memset(Memory.BlockIsROM, 0, sizeof Memory.BlockIsROM);
        (Memory.*l.build)();
    }
    // For tests that need no name in their failures. Leaving out dsp1 switches the DSP-1 off
    // rather than keeping its last setting.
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
    // Points at the Memory field that holds the buffer pointer, so the buffer's address is read
    // when the check runs.
    uint8_t* const* buffer;  // null: marker
    uint32_t offset;         // offset, or the marker value
};

// Spot checks with literal results, independent of the formulas the row test uses. Each address is
// looked up in the table as it stands after the build, and must give either the exact marker or a
// pointer to the exact byte.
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
    // Some results worked through: LoROM gives each bank 32 KiB, so $01:8000 is ROM offset 0x8000,
    // and $40:0000 and $40:8000 both show offset 0x200000. In ExtendedHiROM bank $FF is the 64th
    // bank from $C0, so it starts at 0x200000 + 0x3F * 0x10000 = 0x5F0000.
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
            // An entry is one of two things: a marker, which is below MARK_COUNT, or the base
            // pointer to which the low 16 bits of the address are added.
            const uintptr_t entry = Memory.Map[KvrBlockOf(e.address)];
            if (!e.buffer) {
                EXPECT_EQ(entry, e.offset);
            } else {
                // Comparing pointers alone is not enough, because KvrDirectPointer also resolves
                // some markers. In the SA-1 layout $00:3000 must be a real FillRAM base, yet a
                // leftover MARK_PPU would yield the same FillRAM + 0x3000.
                ASSERT_GE(entry, MARK_COUNT);
                EXPECT_EQ(KvrDirectPointer(e.address), *e.buffer + e.offset);
            }
        }
    }
}

// Every row of every layout, block by block: entry, access time and flags.
// Rows are listed as the layouts are described; a later row overrides an
// earlier one (the DSP-1 variants), and together they must cover all banks.
struct Row {
    uint32_t bankLo, bankHi;
    uint32_t addrLo, addrHi;         // 4 KiB aligned, inclusive
    uint8_t* const* buffer;          // null: marker
    // Signed, because a base may lie before its buffer: bank $00 of LoROM starts at -0x8000, so
    // that address $8000 lands on offset 0.
    int64_t (*base)(uint32_t bank);  // offset of address 0 of the bank in buffer
    uintptr_t marker;
    uint8_t time;
    bool ram, rom;
};

// Also fills the base field of marker rows, where it is not called.
int64_t Zero(uint32_t) { return 0; }
// Bank $01 gives 0, so $01:8000 is offset 0x8000. The mask folds banks $80-$BF onto $00-$3F, and
// widening to 64 bits before the subtraction keeps bank $00 at -0x8000 instead of wrapping to a
// large unsigned number.
int64_t LoROMPiece(uint32_t bank) { return int64_t{bank & 0x3F} * 0x8000 - 0x8000; }
// No 0x8000 is taken off here, since this half of the bank starts at address 0: $41:0000 is offset
// 0x208000.
int64_t UpperLow(uint32_t bank) { return 0x200000 + (bank & 0x3F) * 0x8000; }
// Serves the upper half of the same banks and shows the same 32 KiB piece again: $41:8000 is
// 0x200000 + 0x8000 - 0x8000 + 0x8000 = 0x208000, the byte $41:0000 also reaches.
int64_t UpperHigh(uint32_t bank) { return 0x200000 + int64_t{bank & 0x3F} * 0x8000 - 0x8000; }
// Banks are 64 KiB here, so no half is shifted. The mask makes $00, $40 and $C0 all start at
// offset 0, while bank $78 becomes 0x38 and starts at 0x380000.
int64_t HiROMBank(uint32_t bank) { return (bank & 0x3F) * 0x10000; }
// Valid only for banks from $C0 up; a lower one would wrap in the unsigned subtraction.
int64_t FromC0(uint32_t bank) { return (bank - 0xC0) * 0x10000; }
int64_t ExtendedC0(uint32_t bank) { return 0x200000 + (bank - 0xC0) * 0x10000; }

// Spreads each layout's rows over a table with one owner per 4 KiB block, then compares the
// block's Map entry, WriteMap entry, speed and both flags with that owner. The expected rows are
// put together from shared pieces, so a change to a piece such as system or workRAM reaches every
// layout that uses it.
TEST_F(MemoryTest, EveryLayoutRowMapsTimesAndFlagsItsBlocks) {
    uint8_t* const* rom = &Memory.ROM;
    uint8_t* const* ram = &Memory.RAM;
    uint8_t* const* sram = &Memory.SRAM;
    uint8_t* const* fill = &Memory.FillRAM;
    auto m = [](uint32_t lo, uint32_t hi, uint32_t a, uint32_t b, uintptr_t marker, uint8_t time, bool isRam,
                bool isRom) { return Row{lo, hi, a, b, nullptr, Zero, marker, time, isRam, isRom}; };
    // Buffer rows get a time of 8; a row that needs another time must be changed after it is made,
    // as the SA-1 case does.
    auto p = [](uint32_t lo, uint32_t hi, uint32_t a, uint32_t b, uint8_t* const* buf,
                int64_t (*base)(uint32_t), bool isRam,
                bool isRom) { return Row{lo, hi, a, b, buf, base, 0, 8, isRam, isRom}; };
    // Both halves of the system banks.
    auto both = [](std::vector<Row> rows) {
        std::vector<Row> out;
        // Taken by value, so the row can go in once as given and once moved up by 0x80 banks:
        // $00-$3F also yields $80-$BF. The base function then sees the real upper bank, which is
        // why those used here mask it, ignore it or return a constant.
        for (Row r : rows) {
            out.push_back(r);
            r.bankLo += 0x80;
            r.bankHi += 0x80;
            out.push_back(r);
        }
        return out;
    };
    // Keeps the order of its parts. That order carries meaning, because a later row takes over the
    // blocks of an earlier one.
    auto join = [](std::initializer_list<std::vector<Row>> parts) {
        std::vector<Row> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // The time listed here is what the table holds, not always what an access costs: MARK_CPU
    // blocks hold 8, while the access test finds that a byte there costs 6.
    const std::vector<Row> system = both({p(0x00, 0x3F, 0x0000, 0x1FFF, ram, Zero, true, false),
                                          m(0x00, 0x3F, 0x2000, 0x3FFF, MARK_PPU, 6, false, false),
                                          m(0x00, 0x3F, 0x4000, 0x5FFF, MARK_CPU, 8, false, false)});
    const std::vector<Row> sram70 = {m(0x70, 0x77, 0x0000, 0xFFFF, MARK_LOROM_SRAM, 8, true, false)};
    const std::vector<Row> workRAM = {
        p(0x7E, 0x7E, 0x0000, 0xFFFF, ram, Zero, true, false),
        p(
            0x7F, 0x7F, 0x0000, 0xFFFF, ram, [](uint32_t) -> int64_t { return 0x10000; }, true, false)};
    std::vector<Row> upperLoROM;
    // The gaps are deliberate: $70-$77 belong to battery RAM and $7E-$7F to work RAM, which have
    // rows of their own.
    for (auto [lo, hi] : {std::pair{0x40u, 0x6Fu}, std::pair{0x78u, 0x7Du}, std::pair{0xC0u, 0xFFu}}) {
        upperLoROM.push_back(p(lo, hi, 0x0000, 0x7FFF, rom, UpperLow, false, true));
        upperLoROM.push_back(p(lo, hi, 0x8000, 0xFFFF, rom, UpperHigh, false, true));
    }
    // The argument is the marker expected at $6000-$7FFF of banks $00-$2F and their upper mirrors.
    // Banks $30-$3F hold battery RAM there with or without the DSP-1.
    auto hiROM = [&](uintptr_t low6000) {
        return join({system,
                     both({m(0x00, 0x2F, 0x6000, 0x7FFF, low6000, 8, false, false),
                           m(0x30, 0x3F, 0x6000, 0x7FFF, MARK_HIROM_SRAM, 8, true, false),
                           p(0x00, 0x3F, 0x8000, 0xFFFF, rom, HiROMBank, false, true)}),
                     {p(0x40, 0x6F, 0x0000, 0xFFFF, rom, HiROMBank, false, true),
                      p(0x78, 0x7D, 0x0000, 0xFFFF, rom, HiROMBank, false, true),
                      p(0xC0, 0xFF, 0x0000, 0xFFFF, rom, HiROMBank, false, true)},
                     sram70,
                     workRAM});
    };
    // Unlike HiROM, the argument covers $6000-$7FFF in all of $00-$3F, as LoROM reaches its
    // battery RAM through banks $70-$77.
    auto loROM = [&](uintptr_t low6000) {
        return join({system,
                     both({m(0x00, 0x3F, 0x6000, 0x7FFF, low6000, 8, false, false),
                           p(0x00, 0x3F, 0x8000, 0xFFFF, rom, LoROMPiece, false, true)}),
                     upperLoROM, sram70, workRAM});
    };

    struct Case {
        NamedLayout layout;
        std::vector<Row> rows;
    };
    // Rows added by join after a base layout are its exceptions. With the DSP-1 in LoROM, block
    // $308 is first owned by a ROM row and then by the MARK_DSP row for $30-$3F, so it must lose
    // its ROM flag and take the marker in WriteMap too.
    const Case cases[] = {
        {kLayouts[0], loROM(MARK_NONE)},
        {kLayouts[1], join({loROM(MARK_DSP), both({m(0x30, 0x3F, 0x6000, 0xFFFF, MARK_DSP, 8, false, false)}),
                            {m(0xE0, 0xEF, 0x0000, 0xFFFF, MARK_DSP, 8, false, false)}})},
        {kLayouts[2], hiROM(MARK_NONE)},
        {kLayouts[3], hiROM(MARK_DSP)},
        {kLayouts[4], join({hiROM(MARK_NONE), {p(0xC0, 0xFF, 0x0000, 0xFFFF, rom, ExtendedC0, false, true)}})},
        {kLayouts[5], join({system,
                            both({m(0x00, 0x3F, 0x6000, 0x7FFF, MARK_DSP, 8, false, false),
                                  p(0x00, 0x3F, 0x8000, 0xFFFF, rom, LoROMPiece, false, true)}),
                            {m(0x40, 0x6F, 0x0000, 0xFFFF, MARK_BWRAM_READ, 8, false, true),
                             m(0x78, 0x7D, 0x0000, 0xFFFF, MARK_BWRAM_READ, 8, false, true),
                             p(0xC0, 0xFF, 0x0000, 0xFFFF, rom, FromC0, false, true)},
                            sram70, workRAM})},
        {kLayouts[6], join({system,
                            both({p(0x00, 0x3F, 0x6000, 0x7FFF, sram, [](uint32_t) -> int64_t { return -0x6000; },
                                    true, false),
                                  p(0x00, 0x3F, 0x8000, 0xFFFF, rom, LoROMPiece, false, true)}),
                            {p(0x40, 0x6F, 0x0000, 0xFFFF, rom, HiROMBank, false, true),
                             p(0x72, 0x7D, 0x0000, 0xFFFF, rom, HiROMBank, false, true),
                             p(0xC0, 0xFF, 0x0000, 0xFFFF, rom, HiROMBank, false, true),
                             p(0x70, 0x70, 0x0000, 0xFFFF, sram, Zero, true, false),
                             p(0x71, 0x71, 0x0000, 0xFFFF, sram, [](uint32_t) -> int64_t { return 0x10000; }, true,
                               false)},
                            workRAM})},
        {kLayouts[7], [&] {
             std::vector<Row> fillRow = both({p(0x00, 0x3F, 0x3000, 0x3FFF, fill, Zero, false, false)});
             // These blocks sit between register blocks and keep the register time of 6, which the
             // row helper cannot express.
             for (Row& r : fillRow) r.time = 6;
             // The system rows come first so that the FillRAM row can take $3000-$3FFF from
             // MARK_PPU. Banks $40-$7D use a base of 0 throughout, so each shows the first 64 KiB
             // of SRAM, and neither flag is set for them.
             return join({system, both({m(0x00, 0x3F, 0x2000, 0x2FFF, MARK_PPU, 6, false, false)}), fillRow,
                          both({m(0x00, 0x3F, 0x6000, 0x7FFF, MARK_BWRAM, 8, false, false),
                                p(0x00, 0x3F, 0x8000, 0xFFFF, rom, LoROMPiece, false, true)}),
                          {p(0x40, 0x7D, 0x0000, 0xFFFF, sram, Zero, false, false)}, workRAM,
                          {p(0xC0, 0xFF, 0x0000, 0xFFFF, rom, FromC0, false, true)}});
         }()},
        {kLayouts[8], join({system, both({m(0x00, 0x3F, 0x6000, 0x7FFF, MARK_NONE, 8, false, false)}),
                            {p(0x00, 0x3F, 0x8000, 0xFFFF, rom, [](uint32_t b) -> int64_t { return int64_t{b} * 0x8000 - 0x8000; },
                               false, true),
                             p(0x80, 0x9F, 0x8000, 0xFFFF, rom,
                               [](uint32_t b) -> int64_t { return 0x200000 + (b - 0x80) * 0x8000 - 0x8000; }, false,
                               true),
                             p(0xA0, 0xBF, 0x8000, 0xFFFF, rom,
                               [](uint32_t b) -> int64_t { return 0x100000 + (b - 0xA0) * 0x8000 - 0x8000; }, false,
                               true)},
                            upperLoROM, sram70, workRAM})},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        // Poison the speeds: a block the layout leaves alone would keep 0.
        for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++) Memory.MemorySpeed[i] = 0;
        Build(c.layout);
        // Building the SA-1 layout points this at SRAM; clearing it keeps that from carrying over
        // to the next layout.
        Memory.BWRAM = nullptr;
        // Null means no row claims the block. The pointers refer into c.rows, which must not be
        // changed while they are in use.
        const Row* owner[KVR_NUM_BLOCKS] = {};
        for (const Row& r : c.rows)
            for (uint32_t bank = r.bankLo; bank <= r.bankHi; bank++)
                for (uint32_t a = r.addrLo; a <= r.addrHi; a += 0x1000) owner[bank * 16 + (a >> 12)] = &r;
        // Caps the output at eight blocks per layout, since one wrong base can spoil hundreds of
        // them.
        int bad = 0;
        for (uint32_t block = 0; block < KVR_NUM_BLOCKS && bad < 8; block++) {
            const Row* r = owner[block];
            // A block without a row is an error in its own right: it shows that the expected rows
            // leave part of the address space undescribed.
            if (!r) {
                ADD_FAILURE() << std::hex << "block $" << block << " has no row";
                bad++;
                continue;
            }
            const uint32_t bank = block >> 4;
            // Added up as integers, because a base such as ROM - 0x8000 lies before the buffer and
            // pointer arithmetic may not go there. A negative offset wraps in the unsigned sum and
            // gives the right address.
            const uintptr_t want =
                r->buffer ? reinterpret_cast<uintptr_t>(*r->buffer) + static_cast<intptr_t>(r->base(bank))
                          : r->marker;
            // WriteMap repeats Map except in blocks flagged as ROM, where it must be MARK_NONE.
            // That includes MARK_BWRAM_READ in Map22, whose rows carry the ROM flag although they
            // are markers.
            const bool ok = Memory.Map[block] == want && Memory.MemorySpeed[block] == r->time &&
                            Memory.BlockIsRAM[block] == r->ram && Memory.BlockIsROM[block] == r->rom &&
                            Memory.WriteMap[block] == (r->rom ? static_cast<uintptr_t>(MARK_NONE) : want);
            if (!ok) {
                ADD_FAILURE() << std::hex << "block $" << block << ": entry " << Memory.Map[block] << " want "
                              << want << ", time " << int(Memory.MemorySpeed[block]) << " want "
                              << int(r->time) << ", ram " << int(Memory.BlockIsRAM[block]) << " rom "
                              << int(Memory.BlockIsROM[block]) << ", write " << Memory.WriteMap[block];
                bad++;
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
        // Repeated before every build, since otherwise an entry from the previous layout could
        // hide a block this one leaves alone. Such a block keeps the poison in its maps and a
        // speed of 0, and both fail below.
        for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++) {
            Memory.Map[i] = Memory.WriteMap[i] = 0xDEAD0000;  // not a value any layout writes
            Memory.MemorySpeed[i] = 0;
        }
        Build(l);
        // The base of a MARK_BWRAM block is worked out from this pointer, as BWRAM - 0x6000, so it
        // has to be set before the bases are asked for.
        Memory.BWRAM = Memory.SRAM;  // as an SA-1 cartridge leaves it
        int bad = 0;
        for (uint32_t i = 0; i < KVR_NUM_BLOCKS && bad < 5; i++) {
            const uint32_t address = i << 12;
            // Markers are numbers and have no range to check. A base must have 0x10003 bytes
            // behind it: offset 0xFFFF plus the three bytes after it. For bank $00 of LoROM the
            // base is ROM - 0x8000, so there must be valid storage that far ahead of ROM as well.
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
            // Null is a proper answer for markers without memory behind them, such as MARK_NONE,
            // so only a pointer that is returned gets checked.
            if (uint8_t* base = KvrBlockBasePointer(address)) {
                EXPECT_TRUE(KvrInsideMemoryBuffers(base, 0x10003)) << std::hex << i;
            }
            // Unlike the block base, a fetch base has to exist for every kind of entry, so this
            // check has no exception.
            KvrSetPCBase(address);
            EXPECT_TRUE(KvrInsideMemoryBuffers(CPU.PCBase, 0x10003)) << std::hex << i;
        }
        // The SA-1 has a pair of tables of its own, and they are checked only after the layout
        // that serves it.
        if (l.build == &SMemory::KvrLayoutSA1) {
            for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++)
                for (uintptr_t entry : {SA1.SA1Map[i], SA1.SA1WriteMap[i]})
                    if (entry >= MARK_COUNT) {
                        EXPECT_TRUE(KvrInsideMemoryBuffers(reinterpret_cast<uint8_t*>(entry), 0x10003)) << i;
                    }
        }
    }
}

// The SA-1 looks at the same buffers through a different table. Where the main CPU has work RAM at
// $0000, the SA-1 finds FillRAM + 0x3000, the bytes the main CPU reaches at $3000. The four banks
// are the first and last of both system halves.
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
    // Indexes are bank * 16 plus the 4 KiB block, so 0x600 is $60:0000 and 0x6FF is the last block
    // of bank $6F.
    EXPECT_EQ(SA1.SA1Map[0x600], MARK_BWRAM_BITMAP);
    EXPECT_EQ(SA1.SA1WriteMap[0x6FF], MARK_BWRAM_BITMAP);
    EXPECT_EQ(SA1.SA1Map[0x700], reinterpret_cast<uintptr_t>(Memory.SRAM));
    EXPECT_EQ(SA1.SA1Map[0x7E0], Memory.Map[0x7E0]);
}

TEST_F(MemoryTest, SuperFXLayoutDoublesEveryPieceOfTheFirstTwoMegabytes) {
    // Taken before the build, because the layout writes its copies into the ROM buffer from
    // 0x200000 up. The 64 pieces of 32 KiB make up the first 2 MiB.
    uint8_t first[64], last[64];
    for (uint32_t i = 0; i < 64; i++)
        first[i] = Memory.ROM[i * 0x8000], last[i] = Memory.ROM[i * 0x8000 + 0x7FFF];
    Build(&SMemory::KvrLayoutSuperFX);
    for (uint32_t i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        // Piece i fills both halves of a 64 KiB bank. Piece 1, from offset 0x8000, must turn up at
        // 0x210000 and again at 0x218000.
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

    // $7E:0FFF: a word across a 4 KiB block edge is two byte accesses, the
    // high byte through the next block even inside one 8 KiB region.
    Memory.Map[0x7E1] = MARK_NONE;
    CPU.Cycles = 0;
    // With the next block unmapped, the high byte must read 0 and the word is 0x00FE. Had both
    // bytes come through the first base, RAM[0x1000] would have made it 0x01FE.
    EXPECT_EQ(KvrGetWord(0x7E0FFF), Memory.RAM[0x0FFF]);
    EXPECT_EQ(CPU.Cycles, 16);

    // Word writes split the same way.
    KvrSetWord(0xBEEF, 0x7EFFFF);
    // The low byte goes to the last byte of bank $7E and the high byte to $7F:0000, which is RAM
    // offset 0x10000.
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
            // A MARK_BWRAM_READ block is flagged as ROM but has no direct pointer, so there is no
            // byte to compare.
            if (!p || !q) {
                ASSERT_EQ(Memory.Map[KvrBlockOf(address)], MARK_BWRAM_READ);
                continue;
            }
            const uint8_t before = *p, beforeNext = *q;
            CPU.Cycles = 0;
            // The complement differs from the old byte in every bit, so a write that got through
            // could not go unnoticed. The dropped write is still charged 8, and the word after it
            // 16.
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
    // A mask of 0x07FF stands for 2 KiB. The low eleven bits of $70:0800 and $77:F800 are 0, so
    // both must show the byte written at $70:0000.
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
    // A mask of 0 would turn any address into offset 0, so this is the byte a write would hit if
    // it were masked instead of dropped.
    Memory.SRAM[0] = 0x77;
    CPU.Cycles = 0;
    KvrSetByte(0x11, 0x700000);
    KvrSetWord(0x2222, 0x700000);
    EXPECT_EQ(CPU.Cycles, 8 + 16);
    EXPECT_EQ(Memory.SRAM[0], 0x77);
    EXPECT_EQ(CPU.SRAMModified, 0);
}

// Each bank from $30 adds 0x2000, and the window starts at $6000: $32:7FFE is 2 * 0x2000 + 0x1FFE
// = 0x5FFE. The mask applies to that sum, so with 0x1FFF bank $31's offset 0x2000 falls back to 0.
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
    // Only its address is used, as a recognisable value for WaitAddress.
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
    // Only a picture-processor port is tried here. The CPU registers keep their cost during DMA,
    // as the MARK_CPU row of the next test shows.
    CPU.InDMA = 1;
    CPU.Cycles = 0;
    KvrGetByte(0x002100);
    KvrSetWord(0, 0x002100);
    EXPECT_EQ(CPU.Cycles, 0);
}

// The access time of every kind of entry, for each of the four accesses,
// outside and inside a DMA transfer. Only the picture-processor ports are free
// during DMA; the battery RAM windows the SA-1 watches charge one byte's time
// for a word write.
TEST_F(MemoryTest, AccessTimeOfEveryEntry) {
    struct Case {
        const char* name;
        uintptr_t marker;  // MARK_COUNT: a base pointer of the given speed
        uint8_t speed;
        uint16_t offset;  // where in the bank: handlers see the low 16 bits
        int readByte, readWord, writeByte, writeWord;
        bool freeInDMA;
    };
    // The register rows are given a speed of 8 and still expect 6 per byte, which shows that their
    // cost is fixed and does not come from MemorySpeed. The two pointer rows show the opposite:
    // their cost follows the table.
    const Case cases[] = {
        {"RAM speed 8", MARK_COUNT, 8, 0x6000, 8, 16, 8, 16, false},
        {"RAM speed 6", MARK_COUNT, 6, 0x6000, 6, 12, 6, 12, false},
        {"PPU", MARK_PPU, 8, 0x2000, 6, 12, 6, 12, true},
        {"CPU", MARK_CPU, 8, 0x4400, 6, 12, 6, 12, false},
        {"DSP", MARK_DSP, 8, 0x6000, 8, 16, 8, 16, false},
        {"LoROM SRAM", MARK_LOROM_SRAM, 8, 0x6000, 8, 16, 8, 16, false},
        {"HiROM SRAM", MARK_HIROM_SRAM, 8, 0x6000, 8, 16, 8, 16, false},
        {"none", MARK_NONE, 8, 0x6000, 8, 16, 8, 16, false},
        {"BWRAM read", MARK_BWRAM_READ, 8, 0x6000, 8, 16, 8, 8, false},
        {"BWRAM", MARK_BWRAM, 8, 0x6000, 8, 16, 8, 16, false},
        {"bitmap", MARK_BWRAM_BITMAP, 8, 0x6000, 8, 16, 8, 16, false},
        {"bitmap 2", MARK_BWRAM_BITMAP2, 8, 0x6000, 8, 16, 8, 16, false},
        {"SA-1 RAM", MARK_SA1RAM, 8, 0x6000, 8, 16, 8, 8, false},
    };
    Build(&SMemory::KvrLayoutLoROM);
    // The LoROM layout does not need this pointer, but the loop plants MARK_BWRAM in a block and
    // really reads and writes through it.
    Memory.BWRAM = Memory.SRAM;
    for (const Case& c : cases) {
        const uint32_t at = 0x200000u | c.offset;
        const uint32_t block = KvrBlockOf(at);
        const uintptr_t entry = c.marker == MARK_COUNT ? reinterpret_cast<uintptr_t>(Memory.RAM) : c.marker;
        // Reads look in Map and writes in WriteMap, so both need the entry under test.
        Memory.Map[block] = Memory.WriteMap[block] = entry;
        Memory.MemorySpeed[block] = c.speed;
        for (int dma = 0; dma < 2; dma++) {
            SCOPED_TRACE(testing::Message() << c.name << (dma ? " in DMA" : ""));
            CPU.InDMA = static_cast<uint8_t>(dma);
            const bool free = dma && c.freeInDMA;
            // The counter keeps running and each access is judged by the difference between two
            // readings, so one wrong cost does not spoil the next check.
            const int32_t t0 = CPU.Cycles;
            KvrGetByte(at);
            const int32_t t1 = CPU.Cycles;
            KvrGetWord(at);
            const int32_t t2 = CPU.Cycles;
            KvrSetByte(0, at);
            const int32_t t3 = CPU.Cycles;
            KvrSetWord(0, at);
            const int32_t t4 = CPU.Cycles;
            EXPECT_EQ(t1 - t0, free ? 0 : c.readByte);
            EXPECT_EQ(t2 - t1, free ? 0 : c.readWord);
            EXPECT_EQ(t3 - t2, free ? 0 : c.writeByte);
            EXPECT_EQ(t4 - t3, free ? 0 : c.writeWord);
        }
        CPU.InDMA = 0;
        // Puts back the block just replaced. Cases use different offsets and so different blocks,
        // and a planted entry would otherwise stay behind.
        Build(&SMemory::KvrLayoutLoROM);
    }
}

// The fetch base and the DMA base of every kind of entry.
// Register blocks are fetched and DMA'd from the mirror at the address
// itself: code placed in the DMA registers runs from FillRAM[$43xx].
TEST_F(MemoryTest, RegisterBlocksAddressTheMirrorAtTheirOwnAddress) {
    Build(&SMemory::KvrLayoutLoROM);
    for (uint32_t address : {0x002100u, 0x004300u, 0x80437Fu}) {
        KvrSetPCBase(address);
        EXPECT_EQ(CPU.PCS, Memory.FillRAM + (address & 0xFFFF)) << std::hex << address;
        EXPECT_EQ(KvrDirectPointer(address), Memory.FillRAM + (address & 0xFFFF)) << std::hex << address;
    }
}

TEST_F(MemoryTest, FetchAndBlockBasesOfEveryEntry) {
    Build(&SMemory::KvrLayoutLoROM);
    Memory.BWRAM = Memory.SRAM + 0x2000;  // a window other than the first
    struct Case {
        uintptr_t marker;
        uint8_t* fetchBase;
        int speed;
        uint8_t* blockBase;  // null: none
    };
    // The address used is $21:6543. A battery RAM base of SRAM reaches offset 0x6543, while SRAM -
    // 0x6000 reaches 0x543, as the HiROM window starts at $6000. Entries with a null block base
    // still have a fetch base, work RAM.
    const Case cases[] = {
        {MARK_PPU, Memory.FillRAM, 6, Memory.FillRAM},
        {MARK_CPU, Memory.FillRAM, 6, Memory.FillRAM},
        {MARK_DSP, Memory.FillRAM, 8, Memory.FillRAM},
        {MARK_LOROM_SRAM, Memory.SRAM, 8, Memory.SRAM},
        {MARK_HIROM_SRAM, Memory.SRAM - 0x6000, 8, Memory.SRAM - 0x6000},
        {MARK_NONE, Memory.RAM, 8, nullptr},
        {MARK_BWRAM_READ, Memory.RAM, 8, nullptr},
        {MARK_BWRAM, Memory.BWRAM - 0x6000, 8, Memory.BWRAM - 0x6000},
        {MARK_BWRAM_BITMAP, Memory.RAM, 8, nullptr},
        {MARK_BWRAM_BITMAP2, Memory.RAM, 8, nullptr},
        {MARK_SA1RAM, Memory.SRAM, 8, Memory.SRAM},
    };
    const uint32_t address = 0x216543;
    const uint32_t block = KvrBlockOf(address);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        Memory.Map[block] = c.marker;
        // Held at 8 for every marker, so the 6 expected for the two register markers cannot have
        // come from the table.
        Memory.MemorySpeed[block] = 8;
        const int32_t before = CPU.Cycles;
        KvrSetPCBase(address);
        EXPECT_EQ(CPU.PCBase, c.fetchBase);
        EXPECT_EQ(CPU.PCS, c.fetchBase + 0x6543);
        EXPECT_EQ(CPU.MemSpeed, static_cast<uint32_t>(c.speed));
        EXPECT_EQ(CPU.MemSpeedx2, static_cast<uint32_t>(2 * c.speed));
        EXPECT_EQ(KvrBlockBasePointer(address), c.blockBase);
        EXPECT_EQ(KvrDirectPointer(address), c.blockBase ? c.blockBase + 0x6543 : nullptr);
        EXPECT_EQ(CPU.Cycles, before);  // none of them charges time
    }
    // A base pointer is its own fetch and DMA base, at the block's speed.
    Memory.Map[block] = reinterpret_cast<uintptr_t>(Memory.ROM + 0x1000);
    Memory.MemorySpeed[block] = 6;
    KvrSetPCBase(address);
    EXPECT_EQ(CPU.PCBase, Memory.ROM + 0x1000);
    EXPECT_EQ(CPU.PCS, Memory.ROM + 0x1000 + 0x6543);
    EXPECT_EQ(CPU.MemSpeed, 6u);
    EXPECT_EQ(CPU.MemSpeedx2, 12u);
    EXPECT_EQ(KvrBlockBasePointer(address), Memory.ROM + 0x1000);
    EXPECT_EQ(KvrDirectPointer(address), Memory.ROM + 0x1000 + 0x6543);
}

TEST_F(MemoryTest, FastROMSpeedReachesOnlyUpperROM) {
    Build(&SMemory::KvrLayoutHiROM);
    CPU.FastROMSpeed = 6;
    // Has to follow the build, because a layout writes 8 into its ROM blocks. Only ROM in banks
    // $80 and up takes the new speed: the same ROM seen at $00:8000 keeps 8, and so does work RAM
    // at $80:0000.
    KvrApplyFastROMSpeed();
    EXPECT_EQ(Memory.MemorySpeed[KvrBlockOf(0x808000)], 6);
    EXPECT_EQ(Memory.MemorySpeed[KvrBlockOf(0xC00000)], 6);
    EXPECT_EQ(Memory.MemorySpeed[KvrBlockOf(0x008000)], 8);
    EXPECT_EQ(Memory.MemorySpeed[KvrBlockOf(0x800000)], 8);  // work RAM mirror
}

}  // namespace
