// The $2000-$3FFF register area: each unit's reader and writer, chosen by
// address, and the work-RAM port.
#include "core/bus.h"

#include "audio/sound_unit.h"
#include "chips/sa1.h"
#include "chips/superfx.h"
#include "core/registers.h"
#include "core/settings.h"
#include "video/ppu_registers.h"

namespace {

// Addresses fold into 32 KiB, and the result is a reference, so one helper serves loads and
// stores.
inline uint8_t& Mirror(uint16_t address) { return Memory.FillRAM[address & 0x7FFF]; }

// $2180-$2183: a byte port into work RAM with a 17-bit auto-incrementing address.
void WriteWRAMPort(uint8_t value, uint16_t address) {
    switch (address) {
        case REG_WMDATA:
            Memory.RAM[PPU.WRAM & 0x1FFFF] = value;
            // The address wraps from $1FFFF to 0, so a long run of writes circles the 128 KiB of
            // work RAM.
            PPU.WRAM = (PPU.WRAM + 1) & 0x1FFFF;
            break;
        case REG_WMADDL:
            PPU.WRAM = (PPU.WRAM & 0x1FF00) | value;
            break;
        case REG_WMADDM:
            PPU.WRAM = (PPU.WRAM & 0x100FF) | (static_cast<uint32_t>(value) << 8);
            break;
        default:
            // The callers pass only $2180-$2183, so this is the top address byte. The final mask
            // keeps just its bit 0: $FF over $1234 gives $11234.
            PPU.WRAM = ((PPU.WRAM & 0xFFFF) | (static_cast<uint32_t>(value) << 16)) & 0x1FFFF;
            break;
    }
    // ReadWRAMPort answers the address ports from the mirror, so they read back the byte written,
    // not the incremented address.
    Mirror(address) = value;
}

uint8_t ReadWRAMPort(uint16_t address) {
    if (address != REG_WMDATA) return Mirror(address);
    const uint8_t v = Memory.RAM[PPU.WRAM & 0x1FFFF];
    PPU.WRAM = (PPU.WRAM + 1) & 0x1FFFF;
    return v;
}

inline bool InSA1Window(uint16_t a) { return a >= 0x2200 && a <= 0x23FE; }
inline bool InSuperFXWindow(uint16_t a) { return a >= 0x3000 && a <= 0x32FF; }

}  // namespace

// The tests run in ascending order, so each branch relies on the earlier ones having failed. The
// SA-1 test precedes the SuperFX window: with an SA-1, a write to $3000 reaches only the mirror.
void KvrWriteBusRegister(uint8_t value, uint16_t address) {
    if (address < 0x2100) {
        Mirror(address) = value;
    } else if (address < REG_APUIO0) {
        KvrWritePPURegister(value, address);
    } else if (address < REG_WMDATA) {
        KvrWriteSoundPort(value, address);
    } else if (address <= REG_WMADDH) {
        WriteWRAMPort(value, address);
    } else if (Settings.SA1Enabled) {
        // The SA-1 keeps its own part of the mirror.
        if (InSA1Window(address))
            KvrSA1WriteRegister(value, address);
        else
            Mirror(address) = value;
    } else if (InSuperFXWindow(address)) {
        KvrSuperFXWriteRegister(value, address);
    } else {
        Mirror(address) = value;
    }
}

KvrPortWriter KvrBusWriterFor(uint16_t address) {
    if (address >= 0x2100 && address < REG_APUIO0) return KvrPPUWriterFor(address);
    if (address >= REG_APUIO0 && address < REG_WMDATA) return KvrWriteSoundPort;
    if (address >= REG_WMDATA && address <= REG_WMADDH) return WriteWRAMPort;
    // $2184-$21FF has no dedicated writer, so those ports go through the full decoder on each
    // write.
    return KvrWriteBusRegister;
}

uint8_t KvrReadBusRegister(uint16_t address) {
    if (address < 0x2100) return Mirror(address);
    if (address < REG_APUIO0) return KvrReadPPURegister(address);
    if (address < REG_WMDATA) return KvrReadSoundPort(address);
    if (address <= REG_WMADDH) return ReadWRAMPort(address);
    // Unlike writes, reads past $2183 all go to the SA-1 when there is one, inside its window or
    // not.
    if (Settings.SA1Enabled) return KvrSA1ReadRegister(address);
    if (InSuperFXWindow(address)) return KvrSuperFXReadRegister(address);
    // A peripheral port some cartridges probe; these are its idle answers.
    if (address == 0x21C2) return 0x20;
    if (address == 0x21C3) return 0;
    return Mirror(address);
}
