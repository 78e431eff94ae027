// SA-1: the cartridge's second 65c816 with its own view of the cartridge,
// its register window at $2200-$23FF (shared with the main CPU), an
// arithmetic unit, a variable-length bit reader, DMA and character
// conversion, and interrupt lines both ways.
#pragma once
#include <cstdint>

#include "core/cpu65c816.h"
#include "core/memory_map.h"

// Register window addresses, by their documented names.
enum : uint16_t {
    // Written by the main CPU.
    REG_CCNT = 0x2200,  // SA-1 control: IRQ, reset, wait, NMI request
    REG_SIE = 0x2201,   // main-CPU interrupt enables
    REG_SIC = 0x2202,   // main-CPU interrupt clears
    REG_CRV = 0x2203,   // SA-1 reset vector (2 bytes)
    REG_CNV = 0x2205,   // SA-1 NMI vector
    REG_CIV = 0x2207,   // SA-1 IRQ vector
    // Written by the SA-1.
    REG_SCNT = 0x2209,   // main-CPU control: IRQ request, vector replacement
    REG_CIE = 0x220A,    // SA-1 interrupt enables
    REG_CIC = 0x220B,    // SA-1 interrupt clears
    REG_SNV = 0x220C,    // replacement NMI vector of the main CPU
    REG_SIV = 0x220E,    // replacement IRQ vector of the main CPU
    REG_CXB = 0x2220,    // ROM banks of the four 1 MiB areas ($2220-$2223)
    REG_BMAPS = 0x2224,  // main CPU's BW-RAM window
    REG_BMAP = 0x2225,   // SA-1's BW-RAM window (bit 7: bitmap view)
    REG_DCNT = 0x2230,   // DMA control
    REG_CDMA = 0x2231,   // character conversion parameters
    REG_SDA = 0x2232,    // DMA source (3 bytes)
    REG_DDA = 0x2235,    // DMA destination (3 bytes)
    REG_DTC = 0x2238,    // DMA length (2 bytes)
    REG_BBF = 0x223F,    // bitmap format
    REG_BRF = 0x2240,    // bitmap row registers ($2240-$224F)
    REG_MCNT = 0x2250,   // arithmetic control
    REG_MA = 0x2251,     // arithmetic operand 1 (2 bytes)
    REG_MB = 0x2253,     // arithmetic operand 2 (2 bytes, the high byte starts)
    REG_VBD = 0x2258,    // variable-length bits: width, automatic advance
    REG_VDA = 0x2259,    // variable-length data address (3 bytes)
    // Read side.
    REG_SFR = 0x2300,  // main CPU's interrupt flags
    REG_CFR = 0x2301,  // SA-1's interrupt flags
    REG_MR = 0x2306,   // arithmetic result (5 bytes)
    REG_VDP = 0x230C,  // variable-length data (2 bytes)
};

// SA1Flags bits.
constexpr uint32_t SA1_FLAG_STOPPED = 0x1;        // set by STP
constexpr uint32_t SA1_FLAG_IRQ_PENDING = 0x800;  // an SA-1 IRQ is waiting

// SA-1 IRQ sources (SA1IRQActive; the same bits in $2301 and $220A/$220B).
constexpr uint8_t SA1_IRQ_FROM_CPU = 0x80;
constexpr uint8_t SA1_IRQ_FROM_TIMER = 0x40;
constexpr uint8_t SA1_IRQ_FROM_DMA = 0x20;

// The SA-1's architectural registers: a second record of the main CPU's
// kind, since both run the same instruction templates.
extern SRegisters SA1Registers;

struct SSA1 {
    const KvrOpcodeHandler* SA1Opcodes;  // current handler table (chosen from E, M, X)
    uint8_t SA1_Carry;
    uint8_t SA1_Zero;  // Z set exactly when this is 0
    uint8_t SA1_Negative;
    uint8_t SA1_Overflow;
    uint8_t SA1CPUExecuting;
    uint32_t SA1ShiftedPB;
    uint32_t SA1ShiftedDB;
    uint32_t SA1Flags;
    uint8_t SA1Executing;  // the SA-1 runs only while this is set
    uint8_t SA1NMIActive;
    uint8_t SA1IRQActive;  // pending SA-1 IRQ sources
    uint8_t SA1WaitingForInterrupt;
    uint8_t SA1Halted;  // $2200 holds it in reset or waiting
    uint8_t* SA1PCS;
    uint8_t* SA1PCBase;
    uint8_t* SA1BWRAM;  // the SA-1's window onto BW-RAM at $6000-$7FFF
    uintptr_t SA1Map[KVR_NUM_BLOCKS];
    uintptr_t SA1WriteMap[KVR_NUM_BLOCKS];
    uint8_t SA1BlockIsRAM[KVR_NUM_BLOCKS];
    uint16_t SA1op1, SA1op2;
    uint32_t SA1arithmetic_op;  // 0 multiply, 1 divide, 2 or 3 cumulative sum
    int64_t SA1sum;
    uint8_t SA1BitmapFormat;   // 2 or 4 bits per pixel (0 reads as 4)
    uint8_t SA1CharRow;        // character-conversion row 0-7
    uint8_t SA1VarBitOffset;   // bit position 0-15 of the variable-length reader
    uint8_t SA1CharRows[128];  // type-2 conversion: eight rows of $2240-$224F
};

extern SSA1 SA1;

// Whole-machine reset and the main loop's slice (three SA-1 instructions).
void KvrSA1Reset();
void KvrSA1RunSlice();
// Put back the SA-1 layout's own bank mapping (before the reset vector is read).
void KvrSA1RestoreMapping();

// The register window, for both processors.
uint8_t KvrSA1ReadRegister(uint16_t address);
void KvrSA1WriteRegister(uint8_t value, uint16_t address);

// The SA-1's bus (24-bit addresses) and its fetch pointer.
uint8_t KvrSA1GetByte(uint32_t address);
uint16_t KvrSA1GetWord(uint32_t address);
void KvrSA1SetByte(uint8_t value, uint32_t address);
void KvrSA1SetWord(uint16_t value, uint32_t address);
void KvrSA1SetPCBase(uint32_t address);

void KvrSA1EnterIRQ();
void KvrSA1Start();
void KvrSA1SetROMBank(uint32_t area, uint8_t value);
void KvrSA1MapBWRAM(uint8_t value);
void KvrSA1FoldFlags();
void KvrSA1SpreadFlags();
void KvrSA1SelectOpcodeTable();
