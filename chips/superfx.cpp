// SuperFX: reset, the copy of the chip's state to and from the register
// window, the start check and the run with its bounds, the screen tables,
// and the register window as the main CPU sees it.
#include "chips/superfx.h"

#include <algorithm>
#include <cstring>

#include "chips/superfx_ops.h"
#include "core/cpu65c816.h"
#include "core/memory_map.h"
#include "core/settings.h"

SSuperFXSetup SuperFX;
SSuperFXState GSU;

namespace {

// Covers the registers in the first 0x100 bytes and the 512-byte cache behind them, so clearing
// the window clears the cached code too.
constexpr uint32_t kWindowSize = 0x300;
constexpr uint32_t kBank = 0x10000;
// The ROM as the chip reads it: the image itself ($40-$5F) and, from 2 MiB
// on, every 32 KiB piece doubled into a 64 KiB block ($00-$3F).
constexpr uint32_t kDoubledArea = 0x200000;
constexpr uint32_t kMaxPieces = 64;
static_assert(KVR_ROM_SIZE >= kDoubledArea + kMaxPieces * kBank,
              "the doubled pieces must fit the ROM buffer");
constexpr uint32_t kMaxRAMBanks = KVR_SRAM_STORAGE / kBank;
static_assert(kMaxRAMBanks >= 1 && (kMaxRAMBanks & (kMaxRAMBanks - 1)) == 0,
              "RAM banks must form a power of two");

// Indexed by two bits of the mode register $303A: bit 2 adds 1 and bit 5 adds 2, so 0x20 alone
// gives 192 lines.
constexpr uint32_t kHeights[4] = {128, 160, 192, 256};
// Bytes per 8 x 8 tile by colour mode; mode 2 plots 16 colours in 64-byte tiles.
constexpr uint32_t kTileBytes[4] = {16, 32, 64, 64};

inline uint16_t WindowWord(uint32_t offset) {
    return static_cast<uint16_t>(GSU.Window[offset] | (GSU.Window[offset + 1] << 8));
}

inline void SetWindowWord(uint32_t offset, uint32_t v) {
    GSU.Window[offset] = static_cast<uint8_t>(v);
    GSU.Window[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void BuildBankTables() {
    const uint32_t pieces = GSU.ROMPieces;
    // Banks $40 up show the undoubled image, where one 64 KiB bank holds two 32 KiB pieces. With
    // 32 pieces, bank $25 maps to doubled piece 5 and bank $41 to image offset 0x10000.
    const uint32_t wide = std::max<uint32_t>(1, pieces / 2);
    for (uint32_t i = 0; i < 256; i++) {
        const uint32_t j = i & 0x7F;
        uint32_t offset;
        if (j < 0x40)
            offset = kDoubledArea + (j % pieces) * kBank;
        else if (pieces == 1)
            offset = kDoubledArea;  // a single piece fills its 64 KiB bank twice
        else
            offset = ((j - 0x40) % wide) * kBank;
        GSU.RomBankTable[i] = GSU.ROM + offset;
    }
    for (uint32_t i = 0; i < 4; i++) {
        GSU.RamBankTable[i] = GSU.RAM + (i % GSU.RAMBanks) * kBank;
        // Has to follow the loop above, which filled $70-$73 with ROM pointers; a program can then
        // run from RAM through the same table.
        GSU.RomBankTable[0x70 + i] = GSU.RamBankTable[i];
    }
}

// A start whose R15 lies in a cache line the main CPU filled.
bool InCachedLine(uint16_t pc, uint16_t base) {
    const uint32_t off = static_cast<uint16_t>(pc - base);
    return off < 0x200 && ((GSU.CacheLineMask >> (off >> 4)) & 1);
}

// The chip runs at most one instruction per cycle of its clock (21.4 MHz,
// or half that without the clock select bit): refill the allowance by the
// lines passed since the last call, up to a frame's worth.
void RefillAllowance() {
    const int64_t frameLines = Settings.PAL ? 312 : 262;
    const int32_t line = CPU.V_Counter;
    if (line == GSU.AllowanceLine) return;
    int64_t passed = (static_cast<int64_t>(line) - GSU.AllowanceLine) % frameLines;
    if (passed < 0) passed += frameLines;
    GSU.AllowanceLine = line;
    const uint32_t cycles = static_cast<uint32_t>(std::clamp<int32_t>(Settings.H_Max, 1, 4096));
    const uint32_t perLine = (Memory.FillRAM[0x3039] & 1) ? cycles : cycles / 2;
    const uint64_t cap = static_cast<uint64_t>(perLine) * frameLines;
    const uint64_t next = GSU.Allowance + static_cast<uint64_t>(passed) * perLine;
    GSU.Allowance = static_cast<uint32_t>(std::min(cap, next));
}

// The window as the reset leaves it: all zero.
void ClearWindow() {
    std::memset(GSU.Window, 0, kWindowSize);
    // Only the first access after a reset pays for the clear; the registers are then reloaded so
    // that GSU agrees with the zeroed window.
    GSU.WindowStale = 0;
    KvrSuperFXLoadRegisters();
}

inline void FreshWindow() {
    if (GSU.WindowStale) [[unlikely]]
        ClearWindow();
}

}  // namespace

void KvrSuperFXScreenTables() {
    GSU.EffectiveHeight = (GSU.PlotOption & 0x10) ? 256 : GSU.RealHeight;
    const uint32_t b = kTileBytes[GSU.ColourMode & 3];
    const bool obj = GSU.EffectiveHeight == 256;
    const uint32_t ramSize = GSU.RAMMask + 1;
    // The extent of the layout in use, so that the whole screen lies in RAM.
    GSU.ScreenSize = (obj ? 1024 : 32 * (GSU.EffectiveHeight / 8)) * b;
    uint32_t base = static_cast<uint32_t>(GSU.Window[0x38]) * 1024;
    // A screen that would run past the end of RAM is moved down to end there. With 64 KiB of RAM,
    // 192 lines and 32-byte tiles it takes 24576 bytes, so a base of 49152 becomes 40960.
    if (base + GSU.ScreenSize > ramSize) base = ramSize - std::min(GSU.ScreenSize, ramSize);
    GSU.ScreenBase = base;
    for (uint32_t i = 0; i < 32; i++) {
        // The 256-line layout is four quadrants of 16 x 16 tiles. Column 17, row 18 adds 257 and
        // 544 to give tile 801, the lower right quadrant's tile 33.
        if (obj) {
            GSU.TileRowBase[i] = base + (i & 16) * 32 * b + (i & 15) * 16 * b;
            GSU.TileColumnOffset[i] = (i & 16) * 16 * b + (i & 15) * b;
        } else {
            // Otherwise tiles run down each column: at 160 lines, column 3, row 5 is tile 3 * 20 +
            // 5 = 65.
            GSU.TileRowBase[i] = base + i * b;
            GSU.TileColumnOffset[i] = i * (GSU.EffectiveHeight / 8) * b;
        }
    }
}

// Needs the bank tables already built, since the bank pointers come from them. The screen tables
// come last because they use the height and colour mode set just before.
void KvrSuperFXLoadRegisters() {
    for (uint32_t i = 0; i < 16; i++) GSU.R[i] = WindowWord(i * 2);
    GSU.Status = WindowWord(0x30);
    GSU.ProgramBank = GSU.Window[0x34] & 0x7F;
    GSU.ROMBank = GSU.Window[0x36] & 0x7F;
    GSU.RAMBank = GSU.Window[0x3C] & 3;
    GSU.CacheBase = WindowWord(0x3E);

    // Flags are held as values to be tested later: Z means the low 16 bits of ZeroValue are 0, S
    // is bit 15 of SignValue. The choices here make the store reproduce the same four bits.
    GSU.ZeroValue = (GSU.Status & SFX_FLAG_Z) ? 0 : 1;
    GSU.SignValue = (GSU.Status & SFX_FLAG_S) ? 0x8000 : 0;
    GSU.OverflowValue = GSU.Status & SFX_FLAG_OV;
    GSU.CarryFlag = (GSU.Status & SFX_FLAG_CY) ? 1 : 0;

    GSU.RamBankPtr = GSU.RamBankTable[GSU.RAMBank];
    GSU.RomBankPtr = GSU.RomBankTable[GSU.ROMBank];
    GSU.ProgramBankPtr = GSU.RomBankTable[GSU.ProgramBank];

    const uint8_t mode = GSU.Window[0x3A];
    GSU.RealHeight = kHeights[((mode & 0x04) ? 1 : 0) + ((mode & 0x20) ? 2 : 0)];
    GSU.ColourMode = mode & 3;
    KvrSuperFXInstallPlot(GSU.ColourMode);
    KvrSuperFXScreenTables();
}

void KvrSuperFXStoreRegisters() {
    for (uint32_t i = 0; i < 16; i++) SetWindowWord(i * 2, GSU.R[i]);
    // Only these four flags are rebuilt from their values; the other status bits, GO and IRQ among
    // them, pass through unchanged.
    uint32_t status = GSU.Status & ~(SFX_FLAG_Z | SFX_FLAG_CY | SFX_FLAG_S | SFX_FLAG_OV);
    if (!(GSU.ZeroValue & 0xFFFF)) status |= SFX_FLAG_Z;
    if (GSU.CarryFlag) status |= SFX_FLAG_CY;
    if (GSU.SignValue & 0x8000) status |= SFX_FLAG_S;
    if (GSU.OverflowValue) status |= SFX_FLAG_OV;
    GSU.Status = status;
    SetWindowWord(0x30, status);
    GSU.Window[0x34] = GSU.ProgramBank;
    GSU.Window[0x36] = GSU.ROMBank;
    GSU.Window[0x3C] = GSU.RAMBank;
    SetWindowWord(0x3E, GSU.CacheBase);
}

bool KvrSuperFXStartValid() {
    // Judges the loaded copy in GSU, so KvrSuperFXLoadRegisters must run first.
    const uint16_t pc = GSU.R[15];
    if (static_cast<uint16_t>(pc - GSU.CacheBase) < 0x200 &&
        (GSU.CacheActive || InCachedLine(pc, GSU.CacheBase)))
        return true;
    const uint32_t bank = GSU.ProgramBank;
    // In these banks code is accepted only from $8000 up, unless the cache test above has already
    // passed.
    if (bank < 0x40 && pc < 0x8000) return false;
    if ((bank >= 0x60 && bank <= 0x6F) || bank >= 0x74) return false;
    const uint8_t mode = GSU.Window[0x3A];
    // RAM banks need bit 3 here and then also bit 4 in the final test.
    if (bank >= 0x70 && !(mode & 0x08)) return false;
    return (mode & 0x10) != 0;
}

void KvrSuperFXReset() {
    if (!SuperFX.RegisterWindow || !SuperFX.RAM || !SuperFX.ROM) return;
    // Wipes pointers and tables as well, so everything below is set up again, with sizes and
    // pointers in place before BuildBankTables reads them.
    std::memset(&GSU, 0, sizeof GSU);
    GSU.Window = SuperFX.RegisterWindow;
    GSU.RAM = SuperFX.RAM;
    GSU.RAMBanks = std::clamp<uint32_t>(SuperFX.RAMBanks, 1, kMaxRAMBanks);
    GSU.RAMMask = GSU.RAMBanks * kBank - 1;
    GSU.ROM = SuperFX.ROM;
    GSU.ROMPieces = std::clamp<uint32_t>(SuperFX.ROMBanks, 1, kMaxPieces);
    BuildBankTables();
    GSU.Pipe = 1;
    GSU.Cache = GSU.Window + 0x100;
    GSU.AllowanceLine = CPU.V_Counter;
    GSU.Allowance =
        static_cast<uint32_t>(std::clamp<int32_t>(Settings.H_Max, 1, 4096)) * (Settings.PAL ? 312 : 262);
    ClearWindow();
    // Marks the window for a second clear at its first use, which discards anything put there
    // between the reset and that access.
    GSU.WindowStale = 1;
}

uint32_t KvrSuperFXExecute(uint32_t budget) {
    if (!GSU.Window) return 0;
    FreshWindow();
    KvrSuperFXLoadRegisters();
    if (!KvrSuperFXStartValid()) {
        // A refused start drops GO and writes it back, so the main CPU sees the chip as stopped.
        GSU.Status &= ~SFX_FLAG_GO;
        KvrSuperFXStoreRegisters();
        return 0;
    }
    // Cleared before the run, so the flag found set afterwards was raised by this program.
    GSU.Status &= ~SFX_FLAG_IRQ;
    KvrSuperFXReloadRomBuffer();
    const uint32_t ran = KvrSuperFXRun(std::min(budget, KVR_SUPERFX_CALL_BOUND));
    KvrSuperFXStoreRegisters();
    return ran;
}

// The main CPU cleared GO: the program is abandoned, its cache and pipeline
// with it.
void KvrSuperFXStop() {
    GSU.CacheLineMask = 0;
    GSU.CacheBase = 0;
    GSU.CacheActive = 0;
    GSU.Pipe = 1;
    // The window's copy must go too, or the next load would bring the old cache base back.
    if (GSU.Window) GSU.Window[0x3E] = GSU.Window[0x3F] = 0;
}

void KvrSuperFXMarkCacheLine(uint16_t address) {
    const uint32_t off = (address - 0x3100u) & 0x1FF;
    if ((off & 15) == 15) GSU.CacheLineMask |= 1u << (off >> 4);
}

void KvrSuperFXWriteRegister(uint8_t value, uint16_t address) {
    if (!Settings.SuperFXEnabled || !GSU.Window) return;
    FreshWindow();
    uint8_t* m = Memory.FillRAM;
    switch (address) {
        case 0x301F:
            m[address] = value;
            // Writing the high byte of R15 starts the chip, so the low byte at $301E has to be
            // written first.
            m[0x3030] |= 0x20;
            KvrSuperFXStartCheck();
            return;
        case 0x3030:
            // Only a change of GO acts. The value is stored before the start check, which reads GO
            // from memory.
            if ((value ^ m[0x3030]) & 0x20) {
                m[address] = value;
                if (value & 0x20)
                    KvrSuperFXStartCheck();
                else
                    KvrSuperFXStop();
            } else {
                m[address] = value;
            }
            return;
        case 0x3034:
        case 0x3036:
            m[address] = value & 0x7F;
            return;
        case 0x303B:
            return;
        default:
            m[address] = value;
            if (address >= 0x3100) KvrSuperFXMarkCacheLine(address);
            return;
    }
}

uint8_t KvrSuperFXReadRegister(uint16_t address) {
    if (!Settings.SuperFXEnabled) return 0x30;
    if (!GSU.Window) return 0;
    FreshWindow();
    uint8_t* m = Memory.FillRAM;
    const uint8_t v = m[address];
    if (address == 0x3030) {
        CPU.WaitAddress = CPU.PCAtOpcodeStart;
    } else if (address == 0x3031) {
        KvrClearIRQ(IRQ_FROM_SUPERFX);
        // Reading the high status byte acknowledges the interrupt; the caller still gets bit 7 as
        // it was, because v was read earlier.
        m[0x3031] = v & 0x7F;
    }
    return v;
}

void KvrSuperFXStartCheck() {
    if (!Settings.SuperFXEnabled || !GSU.Window) return;
    FreshWindow();
    // Done even when the chip is idle, so the lines that pass are credited before GO is tested.
    RefillAllowance();
    uint8_t* m = Memory.FillRAM;
    if (!(m[0x3030] & 0x20)) return;
    // Code the main CPU placed in the cache runs without ROM or RAM access.
    const uint16_t pc = static_cast<uint16_t>(m[0x301E] | (m[0x301F] << 8));
    const uint16_t base = static_cast<uint16_t>(m[0x303E] | (m[0x303F] << 8));
    // Without both access bits the start is put off, not refused: GO stays set and a later check
    // can begin the run.
    if ((m[0x303A] & 0x18) != 0x18 && !InCachedLine(pc, base)) return;
    uint32_t budget = KVR_SUPERFX_CALL_BOUND;
    if (Settings.SuperFXLineBudgetFix) budget = (m[0x3039] & 1) ? 700 : 350;
    budget = std::min(budget, GSU.Allowance);
    if (!budget) return;
    // The run must not report more than its budget, as the allowance is unsigned.
    GSU.Allowance -= KvrSuperFXExecute(budget);
    // The interrupt is raised only once the program has ended; one that merely used up its budget
    // still has GO set.
    if (!(m[0x3030] & 0x20) && (m[0x3031] & 0x80)) {
        CPU.IRQActive |= IRQ_FROM_SUPERFX;
        CPU.Flags |= FLAG_IRQ;
    }
}
