// SuperFX coprocessor: the set-up record, the chip's working state, the main
// CPU's register window $3000-$32FF and the run entry points.
#pragma once
#include <cstdint>

struct SSuperFXSetup {
    uint32_t Flags;
    uint8_t* RegisterWindow;  // $3000 of the register mirror
    uint32_t RAMBanks;        // 64 KiB units
    uint8_t* RAM;
    uint32_t ROMBanks;  // 32 KiB units
    uint8_t* ROM;
};

extern SSuperFXSetup SuperFX;

// Status register bits (the window's $3030/$3031).
enum : uint32_t {
    SFX_FLAG_Z = 0x0002,
    SFX_FLAG_CY = 0x0004,
    SFX_FLAG_S = 0x0008,
    SFX_FLAG_OV = 0x0010,
    SFX_FLAG_GO = 0x0020,
    SFX_FLAG_ALT1 = 0x0100,
    SFX_FLAG_ALT2 = 0x0200,
    SFX_FLAG_B = 0x1000,
    SFX_FLAG_IRQ = 0x8000,
};

// A call that runs until stop gives up after this many instructions; GO
// stays set and the next line end goes on.
constexpr uint32_t KVR_SUPERFX_CALL_BOUND = 1u << 20;

// The chip's working state. Between runs the registers live in the window;
// the fields marked "kept" are not in the window and survive from run to run.
struct SSuperFXState {
    // R15 is the program counter (a run carries it in a register and stores
    // it here at every dispatch and at the end), R14 the ROM address.
    uint16_t R[16];
    uint8_t ColourReg;   // kept
    uint8_t PlotOption;  // kept; bits: 0 plot colour 0, 1 dither, 2 high nibble, 3 freeze, 4 OBJ
    uint32_t Status;
    uint8_t ProgramBank;
    uint8_t ROMBank;
    uint8_t RAMBank;
    uint16_t CacheBase;
    uint32_t CacheLineMask;   // kept; lines of the cache that hold code
    uint16_t LastRamAddress;  // kept
    uint8_t DestReg;          // kept; register numbers, 0 outside a prefix
    uint8_t SourceReg;        // kept
    uint8_t RomBuffer;        // kept; the ROM byte at (ROMBank, R14)
    uint8_t Pipe;             // kept; the byte fetched after the current opcode
    uint8_t CacheActive;      // kept

    // Flags held lazily: S is bit 15 of SignValue, Z is set when the low 16
    // bits of ZeroValue are 0, V when OverflowValue is non-zero.
    uint32_t SignValue;
    uint32_t ZeroValue;
    uint32_t CarryFlag;
    uint32_t OverflowValue;

    uint8_t* Window;
    uint8_t* RAM;
    uint32_t RAMBanks;  // 1 or 2
    uint32_t RAMMask;   // RAMBanks x 64 KiB - 1
    uint8_t* ROM;
    uint32_t ROMPieces;  // 32 KiB pieces the chip addresses, 1-64

    // Plotting: colour mode 0-3, offsets into the RAM (not pointers: every
    // plot address is masked into the RAM before use).
    uint32_t ColourMode;
    uint32_t ScreenBase;
    uint32_t ScreenSize;
    uint32_t RealHeight;
    uint32_t EffectiveHeight;
    uint32_t TileRowBase[32];
    uint32_t TileColumnOffset[32];

    uint8_t* RamBankPtr;
    uint8_t* RomBankPtr;
    uint8_t* ProgramBankPtr;
    uint8_t* RamBankTable[4];
    uint8_t* RomBankTable[256];
    uint8_t* Cache;  // $3100 of the window

    // Instructions the chip may still run before the next line: a frame's
    // worth of its clock at most, refilled line by line.
    uint32_t Allowance;
    int32_t AllowanceLine;

    // Set by the reset: the machine reset fills the register mirror after
    // the chip's reset, so the window is cleared again on its first use.
    uint8_t WindowStale;
};

extern SSuperFXState GSU;

void KvrSuperFXReset();
// Runs a started program (GO set in the window) for at most budget
// instructions, and never more than KVR_SUPERFX_CALL_BOUND; returns how
// many ran.
uint32_t KvrSuperFXExecute(uint32_t budget);
void KvrSuperFXStop();
// A main-CPU write to the cache window at address ($3100-$32FF).
void KvrSuperFXMarkCacheLine(uint16_t address);

// The main CPU's side of the register window.
uint8_t KvrSuperFXReadRegister(uint16_t address);
void KvrSuperFXWriteRegister(uint8_t value, uint16_t address);
// Runs a started program; called on a start and at every scanline end.
void KvrSuperFXStartCheck();

// Internal steps, exposed for tests.
void KvrSuperFXLoadRegisters();
void KvrSuperFXStoreRegisters();
bool KvrSuperFXStartValid();
void KvrSuperFXScreenTables();
