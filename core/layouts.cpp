// Cartridge layouts: how each kind of cartridge fills the block tables, and
// the fixes some titles need.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "audio/sound_cpu.h"
#include "chips/sa1.h"
#include "core/memory_map.h"
#include "core/settings.h"

namespace {

constexpr uint32_t kBlocksPerBank = 16;

inline uintptr_t Addr(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

// One block: entry, access time and flags.
inline void SetBlock(uint32_t block, uintptr_t entry, uint8_t speed, bool ram, bool rom) {
    Memory.Map[block] = entry;
    Memory.MemorySpeed[block] = speed;
    Memory.BlockIsRAM[block] = ram;
    Memory.BlockIsROM[block] = rom;
}

// Blocks first..last (0-15, within each bank) of banks lo..hi. The entry is
// computed per bank; blocks of one bank share it.
template <typename EntryOf>
void MapRange(uint32_t lo, uint32_t hi, uint32_t first, uint32_t last, uint8_t speed, bool ram, bool rom,
              EntryOf entryOf) {
    for (uint32_t bank = lo; bank <= hi; bank++) {
        const uintptr_t entry = entryOf(bank);
        for (uint32_t b = first; b <= last; b++) SetBlock(bank * kBlocksPerBank + b, entry, speed, ram, rom);
    }
}

template <typename EntryOf>
void MapBothHalves(uint32_t lo, uint32_t hi, uint32_t first, uint32_t last, uint8_t speed, bool ram, bool rom,
                   EntryOf entryOf) {
    MapRange(lo, hi, first, last, speed, ram, rom, entryOf);
    MapRange(lo + 0x80, hi + 0x80, first, last, speed, ram, rom, entryOf);
}

auto Fixed(uintptr_t entry) {
    return [entry](uint32_t) { return entry; };
}

// Work RAM, registers and I/O in the low 32 KiB of banks $00-$3F and $80-$BF;
// $6000-$7FFF is left to the layout.
void MapSystemArea() {
    MapBothHalves(0x00, 0x3F, 0x0, 0x1, 8, true, false, Fixed(Addr(Memory.RAM)));
    MapBothHalves(0x00, 0x3F, 0x2, 0x3, 6, false, false, Fixed(MARK_PPU));
    MapBothHalves(0x00, 0x3F, 0x4, 0x5, 8, false, false, Fixed(MARK_CPU));
}

void MapLoROMSRAMBanks() { MapRange(0x70, 0x77, 0x0, 0xF, 8, true, false, Fixed(MARK_LOROM_SRAM)); }

void MapWorkRAMBanks() {
    MapRange(0x7E, 0x7E, 0x0, 0xF, 8, true, false, Fixed(Addr(Memory.RAM)));
    MapRange(0x7F, 0x7F, 0x0, 0xF, 8, true, false, Fixed(Addr(Memory.RAM) + 0x10000));
}

// $8000-$FFFF of bank b shows the 32 KiB piece (b AND $3F) of the image.
uintptr_t LoROMBase(uint32_t bank) { return Addr(Memory.ROM) + (bank & 0x3F) * 0x8000 - 0x8000; }

// Banks $40-$6F, $78-$7D, $C0-$FF of the LoROM layouts: both halves of a bank
// show the same 32 KiB piece of the upper image area.
void MapLoROMUpperBanks() {
    auto upper = [](uint32_t bank) { return Addr(Memory.ROM) + 0x200000 + (bank & 0x3F) * 0x8000; };
    for (uint32_t lo : {0x40u, 0x78u, 0xC0u}) {
        const uint32_t hi = lo == 0x40 ? 0x6F : lo == 0x78 ? 0x7D : 0xFF;
        MapRange(lo, hi, 0x0, 0x7, 8, false, true, upper);
        MapRange(lo, hi, 0x8, 0xF, 8, false, true, [&](uint32_t bank) { return upper(bank) - 0x8000; });
    }
}

uintptr_t HiROMBase(uint32_t bank) { return Addr(Memory.ROM) + (bank & 0x3F) * 0x10000; }

void MapBanks(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges, uint8_t speed, bool ram, bool rom,
              uintptr_t (*entryOf)(uint32_t)) {
    for (const auto& r : ranges) MapRange(r.first, r.second, 0x0, 0xF, speed, ram, rom, entryOf);
}

// Last step of every layout: ROM blocks are read-only.
void DeriveWriteMap() {
    for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++)
        Memory.WriteMap[i] = Memory.BlockIsROM[i] ? static_cast<uintptr_t>(MARK_NONE) : Memory.Map[i];
}

void MapHiROMCommon(bool dsp) {
    MapSystemArea();
    MapBothHalves(0x00, 0x2F, 0x6, 0x7, 8, false, false, Fixed(dsp ? MARK_DSP : MARK_NONE));
    MapBothHalves(0x30, 0x3F, 0x6, 0x7, 8, true, false, Fixed(MARK_HIROM_SRAM));
    MapBothHalves(0x00, 0x3F, 0x8, 0xF, 8, false, true, HiROMBase);
    MapBanks({{0x40, 0x6F}, {0x78, 0x7D}, {0xC0, 0xFF}}, 8, false, true, HiROMBase);
    MapLoROMSRAMBanks();
    MapWorkRAMBanks();
}

}  // namespace

void SMemory::KvrLayoutLoROM() {
    const bool dsp = Settings.DSP1Enabled != 0;
    MapSystemArea();
    MapBothHalves(0x00, 0x3F, 0x6, 0x7, 8, false, false, Fixed(dsp ? MARK_DSP : MARK_NONE));
    MapBothHalves(0x00, 0x3F, 0x8, 0xF, 8, false, true, LoROMBase);
    MapLoROMUpperBanks();
    if (dsp) {
        MapBothHalves(0x30, 0x3F, 0x6, 0xF, 8, false, false, Fixed(MARK_DSP));
        MapRange(0xE0, 0xEF, 0x0, 0xF, 8, false, false, Fixed(MARK_DSP));
    }
    MapLoROMSRAMBanks();
    MapWorkRAMBanks();
    DeriveWriteMap();
}

void SMemory::KvrLayoutHiROM() {
    MapHiROMCommon(Settings.DSP1Enabled != 0);
    DeriveWriteMap();
}

void SMemory::KvrLayoutExtendedHiROM() {
    MapHiROMCommon(false);
    MapRange(0xC0, 0xFF, 0x0, 0xF, 8, false, true,
             [](uint32_t bank) { return Addr(Memory.ROM) + 0x200000 + (bank - 0xC0) * 0x10000; });
    DeriveWriteMap();
}

void SMemory::KvrLayoutMap22() {
    MapSystemArea();
    MapBothHalves(0x00, 0x3F, 0x6, 0x7, 8, false, false, Fixed(MARK_DSP));
    MapBothHalves(0x00, 0x3F, 0x8, 0xF, 8, false, true, LoROMBase);
    MapRange(0x40, 0x6F, 0x0, 0xF, 8, false, true, Fixed(MARK_BWRAM_READ));
    MapRange(0x78, 0x7D, 0x0, 0xF, 8, false, true, Fixed(MARK_BWRAM_READ));
    MapRange(0xC0, 0xFF, 0x0, 0xF, 8, false, true,
             [](uint32_t bank) { return Addr(Memory.ROM) + (bank - 0xC0) * 0x10000; });
    MapLoROMSRAMBanks();
    MapWorkRAMBanks();
    DeriveWriteMap();
}

void SMemory::KvrLayoutSuperFX() {
    MapSystemArea();
    MapBothHalves(0x00, 0x3F, 0x6, 0x7, 8, true, false, Fixed(Addr(SRAM) - 0x6000));
    MapBothHalves(0x00, 0x3F, 0x8, 0xF, 8, false, true, LoROMBase);
    MapBanks({{0x40, 0x6F}, {0x72, 0x7D}, {0xC0, 0xFF}}, 8, false, true, HiROMBase);
    MapRange(0x70, 0x70, 0x0, 0xF, 8, true, false, Fixed(Addr(SRAM)));
    // The second 64 KiB of the SuperFX RAM has storage of its own.
    static_assert(KVR_SRAM_STORAGE >= 0x20000, "bank $71 needs the second 64 KiB");
    MapRange(0x71, 0x71, 0x0, 0xF, 8, true, false, Fixed(Addr(SRAM) + 0x10000));
    MapWorkRAMBanks();

    // The SuperFX reads its ROM from $200000 up: the first 2 MiB with every
    // 32 KiB piece twice, as its banks see them.
    for (uint32_t i = 0; i < 64; i++) {
        std::memcpy(ROM + 0x200000 + i * 0x10000, ROM + i * 0x8000, 0x8000);
        std::memcpy(ROM + 0x208000 + i * 0x10000, ROM + i * 0x8000, 0x8000);
    }
    DeriveWriteMap();
}

void SMemory::KvrLayoutSA1() {
    MapSystemArea();
    MapBothHalves(0x00, 0x3F, 0x2, 0x2, 6, false, false, Fixed(MARK_PPU));
    MapBothHalves(0x00, 0x3F, 0x3, 0x3, 6, false, false, Fixed(Addr(FillRAM)));
    MapBothHalves(0x00, 0x3F, 0x6, 0x7, 8, false, false, Fixed(MARK_BWRAM));
    MapBothHalves(0x00, 0x3F, 0x8, 0xF, 8, false, true, LoROMBase);
    MapRange(0x40, 0x7D, 0x0, 0xF, 8, false, false, Fixed(Addr(SRAM)));
    MapWorkRAMBanks();
    MapRange(0xC0, 0xFF, 0x0, 0xF, 8, false, true,
             [](uint32_t bank) { return Addr(Memory.ROM) + (bank - 0xC0) * 0x10000; });
    DeriveWriteMap();

    std::memcpy(SA1.SA1Map, Map, sizeof Map);
    std::memcpy(SA1.SA1WriteMap, WriteMap, sizeof WriteMap);
    std::memcpy(SA1.SA1BlockIsRAM, BlockIsRAM, sizeof BlockIsRAM);
    // The SA-1 sees its 2 KiB I-RAM where the main CPU sees work RAM, in
    // both halves of the address space.
    for (uint32_t bank = 0; bank < 0x40; bank++) {
        for (uint32_t half : {0x000u, 0x800u}) {
            const uint32_t block = half + bank * kBlocksPerBank;
            SA1.SA1Map[block] = SA1.SA1WriteMap[block] = Addr(FillRAM) + 0x3000;
            SA1.SA1Map[block + 1] = SA1.SA1WriteMap[block + 1] = MARK_NONE;
            SA1.SA1BlockIsRAM[block] = SA1.SA1BlockIsRAM[block + 1] = 0;
        }
    }
    for (uint32_t block = 0x600; block < 0x700; block++)
        SA1.SA1Map[block] = SA1.SA1WriteMap[block] = MARK_BWRAM_BITMAP;
    BWRAM = SRAM;
}

void SMemory::KvrLayoutMirroredLoROM() {
    MapSystemArea();
    MapBothHalves(0x00, 0x3F, 0x6, 0x7, 8, false, false, Fixed(MARK_NONE));
    MapRange(0x00, 0x3F, 0x8, 0xF, 8, false, true,
             [](uint32_t bank) { return Addr(Memory.ROM) + bank * 0x8000 - 0x8000; });
    MapRange(0x80, 0x9F, 0x8, 0xF, 8, false, true,
             [](uint32_t bank) { return Addr(Memory.ROM) + 0x200000 + (bank - 0x80) * 0x8000 - 0x8000; });
    MapRange(0xA0, 0xBF, 0x8, 0xF, 8, false, true,
             [](uint32_t bank) { return Addr(Memory.ROM) + 0x100000 + (bank - 0xA0) * 0x8000 - 0x8000; });
    MapLoROMUpperBanks();
    MapLoROMSRAMBanks();
    MapWorkRAMBanks();
    DeriveWriteMap();
}

void SMemory::KvrApplyTitleFixes() {
    auto is = [this](const char* t) { return std::strcmp(Title, t) == 0; };
    auto begins = [this](const char* t) { return std::strncmp(Title, t, std::strlen(t)) == 0; };

    if (is("BREATH OF FIRE 2")) SRAMMask = 0xFFFF;

    if (is("TETRIS&Dr.MARIO") || is("JIGSAW PARTY") || is("SUPER PICROSS") || is("KIRBY NO KIRA KIZZU") ||
        is("BLOCK") || is("SUPER BOMBLISS(J)")) {
        Settings.MultiTapEnabled = Settings.MouseEnabled = Settings.SuperScopeEnabled = 0;
    }

    const uint8_t* maker = ROM + (HiROM ? 0xFFB0 : 0x7FB0);
    if ((maker[0] == 'D' && maker[1] == 'E') || is("SUPER FORMATION SOCCE") || is("HOOK") ||
        is("SUPER EMPIRE STRIKES"))
        KvrSetAPUCycleUnit(17);

    if (is("EARTHWORM JIM 2") || is("ULTIMATE KOMBAT 3") || begins("MORTAL KOMBAT 3")) KvrSetAPUCycleUnit(30);

    Settings.NMIOnEnableFix = is("DAFFY DUCK: MARV MISS");
    Settings.BG3ScrollFix = is("STAR FOX") || is("STAR WING");
    Settings.SuperFXLineBudgetFix = is("FX SKIING NINTENDO 96");
}
