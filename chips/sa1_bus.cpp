// The SA-1's bus: its block tables through the shared fast path, the marker
// blocks (register window, BW-RAM window and the bitmap views), its fetch
// pointer, and the bank registers that remap both processors' ROM.
#include <initializer_list>

#include "chips/sa1_cpu.h"
#include "core/settings.h"

namespace {

// The window covers 8 KiB; only $6000-$7FFF of a bank address it.
inline uint32_t WindowIndex(uint32_t address) { return ((address & 0x7FFF) - 0x6000) & 0x1FFF; }

// A bitmap view packs 2 or 4 bits per pixel into BW-RAM: pixel `offset` of
// the view starting at byte `start`. The byte stays inside the 64 KiB.
struct Pixel {
    uint32_t byte;
    uint32_t shift;
    uint8_t mask;
};
inline Pixel BitmapPixel(uint32_t start, uint32_t offset) {
    if (SA1.SA1BitmapFormat == 2) return {(start + (offset >> 2)) & 0xFFFF, (offset & 3) * 2, 0x03};
    return {(start + (offset >> 1)) & 0xFFFF, (offset & 1) * 4, 0x0F};
}
inline uint8_t ReadPixel(Pixel p) { return (Memory.SRAM[p.byte] >> p.shift) & p.mask; }
inline void WritePixel(Pixel p, uint8_t value) {
    uint8_t& b = Memory.SRAM[p.byte];
    b = static_cast<uint8_t>((b & ~(p.mask << p.shift)) | ((value & p.mask) << p.shift));
}

// Banks $60-$6F: the whole BW-RAM as pixels.
inline Pixel BankPixel(uint32_t address) { return BitmapPixel(0, (address - 0x600000) & 0xFFFFF); }
// $6000-$7FFF with $2225 bit 7: a window of pixels from SA1BWRAM on.
inline Pixel WindowPixel(uint32_t address) {
    return BitmapPixel(static_cast<uint32_t>(SA1.SA1BWRAM - Memory.SRAM), WindowIndex(address));
}

}  // namespace

uint8_t KvrSA1GetByteMarker(uint32_t address, uintptr_t marker) {
    switch (marker) {
        case MARK_PPU:
            return KvrSA1ReadRegister(static_cast<uint16_t>(address));
        case MARK_LOROM_SRAM:
        case MARK_SA1RAM:
            return Memory.SRAM[address & 0xFFFF];
        case MARK_BWRAM:
            return SA1.SA1BWRAM ? SA1.SA1BWRAM[WindowIndex(address)] : 0;
        case MARK_BWRAM_BITMAP:
            return ReadPixel(BankPixel(address));
        case MARK_BWRAM_BITMAP2:
            return SA1.SA1BWRAM ? ReadPixel(WindowPixel(address)) : 0;
        default:
            return 0;
    }
}

void KvrSA1SetByteMarker(uint8_t value, uint32_t address, uintptr_t marker) {
    switch (marker) {
        case MARK_PPU:
            KvrSA1WriteRegister(value, static_cast<uint16_t>(address));
            return;
        case MARK_LOROM_SRAM:
        case MARK_SA1RAM:
            Memory.SRAM[address & 0xFFFF] = value;
            return;
        case MARK_BWRAM:
            if (SA1.SA1BWRAM) SA1.SA1BWRAM[WindowIndex(address)] = value;
            return;
        case MARK_BWRAM_BITMAP:
            WritePixel(BankPixel(address), value);
            return;
        case MARK_BWRAM_BITMAP2:
            if (SA1.SA1BWRAM) WritePixel(WindowPixel(address), value);
            return;
        default:
            return;
    }
}

uint8_t KvrSA1GetByte(uint32_t address) {
    KvrSA1Records s;
    return KvrSA1Bus::Read8(s, address);
}
uint16_t KvrSA1GetWord(uint32_t address) {
    KvrSA1Records s;
    return KvrSA1Bus::Read16(s, address);
}
void KvrSA1SetByte(uint8_t value, uint32_t address) {
    KvrSA1Records s;
    KvrSA1Bus::Write8(s, value, address);
}
void KvrSA1SetWord(uint16_t value, uint32_t address) {
    KvrSA1Records s;
    KvrSA1Bus::Write16(s, value, address);
}

void KvrSA1SetPCBase(uint32_t address) {
    const uintptr_t entry = SA1.SA1Map[KvrBlockOf(address)];
    uint8_t* base;
    if (entry >= MARK_COUNT)
        base = reinterpret_cast<uint8_t*>(entry);
    else if (entry == MARK_BWRAM)
        base = SA1.SA1BWRAM ? SA1.SA1BWRAM - 0x6000 : nullptr;
    else
        base = KvrMarkerBasePointer(entry);
    SA1.SA1PCBase = base ? base : Memory.RAM;
    SA1.SA1PCS = SA1.SA1PCBase + (address & 0xFFFF);
}

void KvrSA1MapBWRAM(uint8_t value) {
    const bool bitmap = value & 0x80;
    const uintptr_t entry = bitmap ? MARK_BWRAM_BITMAP2 : MARK_BWRAM;
    for (uint32_t bank = 0; bank < 0x40; bank++) {
        for (uint32_t half : {0x000u, 0x800u}) {
            const uint32_t block = half + bank * 16;
            for (uint32_t b : {block + 6, block + 7}) SA1.SA1Map[b] = SA1.SA1WriteMap[b] = entry;
        }
    }
    // A bitmap window of 2 KiB steps reaches past the 64 KiB of BW-RAM: the
    // pixel reads wrap inside it (see WindowPixel).
    SA1.SA1BWRAM = Memory.SRAM + (bitmap ? ((value & 0x7Fu) * 0x800u) & 0xFFFF : (value & 7u) * 0x2000u);
}

namespace {

// The smallest power of two holding the image (at least one 32 KiB bank):
// cartridges repeat their ROM through the whole bank space.
uint32_t ROMMirrorMask() {
    uint32_t size = 0x8000;
    while (size < Memory.ImageSize && size < KVR_ROM_IMAGE_MAX) size <<= 1;
    return size - 1;
}

// Block `block` (0-15) of `bank` in both processors' read maps shows ROM
// from romStart on, where bank address `bankStart` is romStart.
void MapROMBlock(uint32_t bank, uint32_t block, uint32_t romStart, uint32_t bankStart, uint32_t mirror) {
    const uint32_t at = block * 0x1000;
    const uint32_t rom = (romStart + (at - bankStart)) & mirror;
    const uintptr_t entry = reinterpret_cast<uintptr_t>(Memory.ROM) + rom - at;
    const uint32_t i = bank * 16 + block;
    Memory.Map[i] = SA1.SA1Map[i] = entry;
}

}  // namespace

void KvrSA1SetROMBank(uint32_t area, uint8_t value) {
    if (area > 3) return;
    const uint32_t mirror = ROMMirrorMask();
    const uint32_t megabyte = (value & 7u) << 20;
    // Banks $C0 + 16n to $CF + 16n: 64 KiB each.
    for (uint32_t k = 0; k < 16; k++)
        for (uint32_t block = 0; block < 16; block++)
            MapROMBlock(0xC0 + area * 16 + k, block, megabyte + k * 0x10000, 0, mirror);
    // $8000-$FFFF of 32 banks ($00, $20, $80, $A0 up): 32 KiB each.
    const uint32_t first = area < 2 ? area * 32 : 0x80 + (area - 2) * 32;
    for (uint32_t k = 0; k < 32; k++)
        for (uint32_t block = 8; block < 16; block++)
            MapROMBlock(first + k, block, megabyte + k * 0x8000, 0x8000, mirror);
}

void KvrSA1RestoreMapping() {
    if (!Settings.SA1Enabled) return;
    Memory.KvrLayoutSA1();
    SA1.SA1BWRAM = Memory.SRAM;
}
