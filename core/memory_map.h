// The main CPU's 24-bit address space as 4096 blocks of 4 KiB, and the bus.
//
// A block entry below MARK_COUNT is a marker that sends the access to a
// handler; any other entry is a base address such that base + (address AND
// $FFFF) is the byte. Entries are kept as integers. Every buffer a base can
// point into is padded so that [base, base + $10003) lies inside one
// allocation for every base the layouts and KvrSetPCBase produce; code that
// forms base + (16-bit offset) therefore never leaves its buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cpu65c816.h"
#include "core/host_services.h"
#include "core/machine.h"

enum : uintptr_t {
    MARK_PPU = 0,
    MARK_CPU = 1,
    MARK_DSP = 2,
    MARK_LOROM_SRAM = 3,
    MARK_HIROM_SRAM = 4,
    MARK_NONE = 5,
    MARK_BWRAM_READ = 6,
    MARK_BWRAM = 7,
    MARK_BWRAM_BITMAP = 8,
    MARK_BWRAM_BITMAP2 = 9,
    MARK_SA1RAM = 10,
    MARK_COUNT = 11,
};

constexpr uint32_t KVR_NUM_BLOCKS = 0x1000;
constexpr uint32_t KVR_RAM_SIZE = 0x20000;
constexpr uint32_t KVR_VRAM_SIZE = 0x10000;
constexpr uint32_t KVR_SRAM_SIZE = 0x10000;     // battery RAM as the cartridges see it
constexpr uint32_t KVR_SRAM_STORAGE = 0x20000;  // plus the SuperFX's second 64 KiB (bank $71)
constexpr uint32_t KVR_FILLRAM_SIZE = 0x8000;
constexpr uint32_t KVR_ROM_SIZE = 0x800200;  // 8 MiB + a copier header's worth
static_assert(KVR_ROM_SIZE == KVR_CARTRIDGE_FILE_MAX);
constexpr uint32_t KVR_ROM_IMAGE_MAX = 0x800000;

struct SMemory {
    uint8_t* RAM;
    uint8_t* ROM;
    uint8_t* VRAM;
    uint8_t* SRAM;
    uint8_t* BWRAM;    // current 8 KiB BWRAM window; null until an SA-1 cartridge
    uint8_t* FillRAM;  // register mirror, indexed by the 16-bit address
    bool ROMPristine;  // the ROM buffer is as allocated (all zero): a load need not clear it
    uint8_t HiROM;
    uint8_t LoROM;
    uint16_t SRAMMask;
    uint8_t SRAMSize;
    uintptr_t Map[KVR_NUM_BLOCKS];
    uintptr_t WriteMap[KVR_NUM_BLOCKS];
    uint8_t MemorySpeed[KVR_NUM_BLOCKS];
    uint8_t BlockIsRAM[KVR_NUM_BLOCKS];
    uint8_t BlockIsROM[KVR_NUM_BLOCKS];

    // Cartridge identity.
    char Title[23];
    uint8_t MapByte;
    uint8_t CartType;
    uint8_t SizeCode;
    uint32_t FramesPerSecond;
    uint32_t CopierHeaders;
    uint32_t ImageSize;
    uint16_t HeaderChecksum;
    uint16_t HeaderComplement;
    char ROMFilename[KVR_PATH_MAX];
    uint16_t ImageChecksum;  // sum over the bytes read, for the information line

    bool Init();

    // ROM loading and identification.
    bool LoadROM(const char* filename);
    int LoROMScore(bool copierHeader);
    int HiROMScore(bool copierHeader);

    // Cartridge layouts and the title-based fixes.
    void KvrLayoutLoROM();
    void KvrLayoutHiROM();
    void KvrLayoutExtendedHiROM();
    void KvrLayoutMap22();
    void KvrLayoutSuperFX();
    void KvrLayoutSA1();
    void KvrLayoutMirroredLoROM();
    void KvrApplyTitleFixes();
};

extern SMemory Memory;

// Loader helpers, exposed for tests and benchmarks.
// 16-bit sum of total bytes; a tail beyond the largest power of two counts
// as often as it fits into that power.
uint16_t KvrImageChecksum(const uint8_t* image, uint32_t total);
// Reorder the 32 KiB blocks of an interleaved image in place (rom is the
// whole ROM buffer; only its first 6 MiB are touched).
void KvrDeinterleave(uint8_t* rom, uint32_t imageSize, bool wide);
// The information line of the loaded cartridge.
void KvrFormatROMInfo(char* out, size_t size);

// True when [p, p + n) lies inside one of the buffers Memory.Init made,
// padding included (for tests of the base invariant).
bool KvrInsideMemoryBuffers(const uint8_t* p, size_t n);

// Marker accesses (the slow paths of the bus).
uint8_t KvrGetByteMarker(uint32_t address, uintptr_t marker);
uint16_t KvrGetWordMarker(uint32_t address, uintptr_t marker);
void KvrSetByteMarker(uint8_t value, uint32_t address, uintptr_t marker);
void KvrSetWordMarker(uint16_t value, uint32_t address, uintptr_t marker);

inline uint32_t KvrBlockOf(uint32_t address) { return (address >> 12) & 0xFFF; }

// Point the CPU's fetch pointer at address (24-bit).
void KvrSetPCBase(uint32_t address);
// The base such that base + (address AND $FFFF) is the byte, or null.
uint8_t* KvrBlockBasePointer(uint32_t address);
// The same for a marker entry of the main CPU's maps (fetches and DMA).
uint8_t* KvrMarkerBasePointer(uintptr_t marker);
// The byte's own location, or null.
uint8_t* KvrDirectPointer(uint32_t address);
// Copy CPU.FastROMSpeed into the ROM blocks of banks $80-$FF.
void KvrApplyFastROMSpeed();
