// The SA-1's register window as both processors reach it: control and
// interrupt lines, bank and BW-RAM mapping, the arithmetic unit, the
// variable-length bit reader, DMA and character conversion; and reset.
#include "chips/sa1.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/settings.h"

namespace {

inline uint8_t* Mirror() { return Memory.FillRAM; }
inline uint8_t* IRAM() { return Memory.FillRAM + 0x3000; }
constexpr uint32_t kIRAMMask = 0x7FF;  // 2 KiB

inline uint32_t Address24(uint16_t at) {
    const uint8_t* f = Mirror();
    return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16);
}

void RaiseSA1IRQ(uint8_t source) {
    SA1.SA1Flags |= SA1_FLAG_IRQ_PENDING;
    SA1.SA1IRQActive |= source;
}

// ---- arithmetic ($2250-$2254, results at $2306-$230A) ----

void Calculate() {
    const int32_t a = static_cast<int16_t>(SA1.SA1op1);
    switch (SA1.SA1arithmetic_op) {
        case 0:
            SA1.SA1sum = static_cast<int64_t>(a) * static_cast<int16_t>(SA1.SA1op2);
            break;
        case 1: {
            // Signed by unsigned, truncating toward zero: quotient in the low
            // word, remainder (with the dividend's sign) in the high word.
            if (SA1.SA1op2 == 0) {
                SA1.SA1sum = static_cast<int64_t>(a) * 0x10000;
                break;
            }
            const int32_t b = SA1.SA1op2;
            const uint32_t q = static_cast<uint32_t>(a / b) & 0xFFFF;
            const uint32_t r = static_cast<uint32_t>(a % b) & 0xFFFF;
            SA1.SA1sum = static_cast<int32_t>(q | (r << 16));
            break;
        }
        default: {
            // Unsigned addition: a sum that outgrows 64 bits wraps.
            const int64_t product = static_cast<int64_t>(a) * static_cast<int16_t>(SA1.SA1op2);
            SA1.SA1sum =
                static_cast<int64_t>(static_cast<uint64_t>(SA1.SA1sum) + static_cast<uint64_t>(product));
            break;
        }
    }
}

// ---- variable-length bits ($2258-$225B, data at $230C/$230D) ----

// Set while the reader fetches its data: its address may point at its own
// port, whose read would run the reader again.
bool gReadingVarBits;

void ReadVarBits(bool advance) {
    uint8_t* f = Mirror();
    uint32_t address = Address24(REG_VDA);
    uint32_t n = 0;
    if (advance) {
        n = f[REG_VBD] & 15;
        if (n == 0) n = 16;
    }
    uint32_t p = n + SA1.SA1VarBitOffset;
    if (p >= 16) {
        address = (address + (p >> 4) * 2) & 0xFFFFFF;
        p &= 15;
    }
    gReadingVarBits = true;
    const uint32_t lo = KvrSA1GetWord(address);
    const uint32_t hi = KvrSA1GetWord((address + 2) & 0xFFFFFF);
    gReadingVarBits = false;
    const uint32_t data = (lo | (hi << 16)) >> p;
    f[REG_VDP] = static_cast<uint8_t>(data);
    f[REG_VDP + 1] = static_cast<uint8_t>(data >> 8);
    if (advance) {
        SA1.SA1VarBitOffset = static_cast<uint8_t>((SA1.SA1VarBitOffset + n) & 15);
        f[REG_VDA] = static_cast<uint8_t>(address);
        f[REG_VDA + 1] = static_cast<uint8_t>(address >> 8);
        f[REG_VDA + 2] = static_cast<uint8_t>(address >> 16);
    }
}

// ---- DMA ($2230-$2239) ----

// n bytes between a buffer and an area whose offsets wrap under mask (one
// less than a power of two), from offset `at` on; in runs up to the wrap.
void Gather(uint8_t* out, const uint8_t* area, uint32_t mask, uint32_t at, uint32_t n) {
    while (n) {
        const uint32_t from = at & mask;
        const uint32_t run = std::min(n, mask + 1 - from);
        std::memcpy(out, area + from, run);
        out += run;
        at += run;
        n -= run;
    }
}
void Scatter(uint8_t* area, uint32_t mask, uint32_t at, const uint8_t* in, uint32_t n) {
    while (n) {
        const uint32_t to = at & mask;
        const uint32_t run = std::min(n, mask + 1 - to);
        std::memcpy(area + to, in, run);
        in += run;
        at += run;
        n -= run;
    }
}

// Every byte address wraps inside its own area: I-RAM, BW-RAM (inside its
// mask) or the ROM bank the source starts in. The bytes go through a buffer,
// so overlapping areas copy as if all were read first.
void RunDMA() {
    static uint8_t buffer[0x10000];
    const uint8_t* f = Mirror();
    const uint8_t control = f[REG_DCNT];
    const uint32_t source = Address24(REG_SDA);
    const uint32_t destination = Address24(REG_DDA);
    const uint32_t sramMask = Memory.SRAMMask;
    uint32_t length = f[REG_DTC] | (f[REG_DTC + 1] << 8);
    length &= (control & 4) ? sramMask : 0x3FF;
    if ((control & 3) == 1) length &= sramMask;
    if ((control & 3) >= 2) length &= 0x3FF;

    if ((control & 3) == 0) {
        uintptr_t entry = SA1.SA1Map[KvrBlockOf(source)];
        if (entry < MARK_COUNT) entry = reinterpret_cast<uintptr_t>(Memory.ROM);
        Gather(buffer, reinterpret_cast<const uint8_t*>(entry), 0xFFFF, source, length);
    } else if ((control & 3) == 1) {
        Gather(buffer, Memory.SRAM, sramMask, source, length);
    } else {
        Gather(buffer, IRAM(), kIRAMMask, source, length);
    }
    if (control & 4)
        Scatter(Memory.SRAM, sramMask, destination, buffer, length);
    else
        Scatter(IRAM(), kIRAMMask, destination, buffer, length);
    Mirror()[REG_CFR] |= SA1_IRQ_FROM_DMA;
    if (f[REG_CIE] & SA1_IRQ_FROM_DMA) RaiseSA1IRQ(SA1_IRQ_FROM_DMA);
}

// ---- character conversion type 2 ($224F) ----

// One 8 x 8 character of one-byte pixels (four rows of the row buffer) into
// bit-plane tile format in I-RAM at the DMA destination; the second
// character of the double buffer goes 64 bytes further.
void ConvertCharacters() {
    const uint8_t* f = Mirror();
    if ((f[REG_CDMA] & 3) != 0) return;  // only 8 bits per pixel is converted
    const bool second = SA1.SA1CharRow == 0;
    const uint8_t* pixels = SA1.SA1CharRows + (second ? 64 : 0);
    const uint32_t destination = (f[REG_DDA] | (f[REG_DDA + 1] << 8)) + (second ? 64 : 0);
    static constexpr uint8_t kPlaneOffset[8] = {0, 1, 16, 17, 32, 33, 48, 49};
    uint8_t tile[64] = {};
    for (uint32_t r = 0; r < 8; r++) {
        for (uint32_t j = 0; j < 8; j++) {
            const uint8_t pixel = pixels[r * 8 + j];
            for (uint32_t k = 0; k < 8; k++) {
                uint8_t& plane = tile[r * 2 + kPlaneOffset[k]];
                plane = static_cast<uint8_t>((plane << 1) | ((pixel >> k) & 1));
            }
        }
    }
    for (uint32_t i = 0; i < 64; i++) IRAM()[(destination + i) & kIRAMMask] = tile[i];
}

// Bits 7, 6 and 5 of a control byte, one at a time.
constexpr uint8_t kLineBits[3] = {0x80, 0x40, 0x20};

void WriteControl(uint8_t value, uint8_t old) {
    uint8_t* f = Mirror();
    SA1.SA1Halted = (value & 0x60) != 0;
    if (!(value & 0x20) && (old & 0x20)) KvrSA1Start();
    if (value & 0x80) {
        f[REG_CFR] |= 0x80;
        if (f[REG_CIE] & 0x80) RaiseSA1IRQ(SA1_IRQ_FROM_CPU);
    }
    if (value & 0x10) f[REG_CFR] |= 0x10;  // NMI request: a flag only
}

}  // namespace

uint8_t KvrSA1ReadRegister(uint16_t address) {
    const uint8_t* f = Mirror();
    switch (address) {
        case REG_SFR:
            return static_cast<uint8_t>((f[REG_SCNT] & 0x5F) | (CPU.IRQActive & 0xA0));
        case REG_CFR:
            return static_cast<uint8_t>((f[REG_CCNT] & 0x0F) | (f[REG_CFR] & 0xF0));
        case REG_MR:
        case REG_MR + 1:
        case REG_MR + 2:
        case REG_MR + 3:
        case REG_MR + 4:
            return static_cast<uint8_t>(static_cast<uint64_t>(SA1.SA1sum) >> (8 * (address - REG_MR)));
        case REG_VDP + 1: {
            const uint8_t v = f[address];
            if ((f[REG_VBD] & 0x80) && !gReadingVarBits) ReadVarBits(true);
            return v;
        }
        default:
            return f[address & 0x7FFF];
    }
}

void KvrSA1WriteRegister(uint8_t value, uint16_t address) {
    // $2300-$23FF is the read side; the SA-1's writes elsewhere in
    // $2000-$2FFF reach nothing.
    if (address < REG_CCNT || address >= REG_SFR) return;
    uint8_t* f = Mirror();
    // Stored first: the actions below read their own register's new value
    // (DMA addresses, lengths, the last row byte); `old` is the previous one.
    const uint8_t old = f[address];
    f[address] = value;
    switch (address) {
        case REG_CCNT:
            WriteControl(value, old);
            break;
        case REG_SIE:
            for (uint8_t bit : {IRQ_FROM_SA1, IRQ_FROM_SA1_DMA})
                if (((value ^ old) & bit) && (f[REG_SFR] & bit) && (value & bit)) KvrSetIRQ(bit);
            break;
        case REG_SIC:
            for (uint8_t bit : {IRQ_FROM_SA1, IRQ_FROM_SA1_DMA}) {
                if (!(value & bit)) continue;
                f[REG_SFR] &= static_cast<uint8_t>(~bit);
                KvrClearIRQ(bit);
            }
            break;
        case REG_SCNT:
            if (value & 0x80) {
                f[REG_SFR] |= 0x80;
                if (f[REG_SIE] & 0x80) KvrSetIRQ(IRQ_FROM_SA1);
            }
            break;
        case REG_CIE:
            for (uint8_t bit : kLineBits)
                if (((value ^ old) & bit) && (f[REG_CFR] & bit) && (value & bit)) RaiseSA1IRQ(bit);
            break;
        case REG_CIC:
            for (uint8_t bit : kLineBits) {
                if (!(value & bit)) continue;
                SA1.SA1IRQActive &= static_cast<uint8_t>(~bit);
                f[REG_CFR] &= static_cast<uint8_t>(~bit);
            }
            if (value & 0x10) f[REG_CFR] &= static_cast<uint8_t>(~0x10);
            if (!SA1.SA1IRQActive) SA1.SA1Flags &= ~SA1_FLAG_IRQ_PENDING;
            break;
        case REG_CXB:
        case REG_CXB + 1:
        case REG_CXB + 2:
        case REG_CXB + 3:
            KvrSA1SetROMBank(address - REG_CXB, value);
            break;
        case REG_BMAPS:
            Memory.BWRAM = Memory.SRAM + (value & 7u) * 0x2000u;
            break;
        case REG_BMAP:
            if (value != old) KvrSA1MapBWRAM(value);
            break;
        case REG_CDMA:
            if (value & 0x80) SA1.SA1CharRow = 0;
            break;
        case REG_DDA + 1:
            if ((f[REG_DCNT] & 0xA4) == 0x80) {
                RunDMA();
            } else if ((f[REG_DCNT] & 0xB0) == 0xB0) {
                // Type-1 character conversion: the main CPU's DMA does the work.
                f[REG_SFR] |= 0x20;
                if (f[REG_SIE] & 0x20) KvrSetIRQ(IRQ_FROM_SA1_DMA);
                SA1.SA1CharRow = 1;
            }
            break;
        case REG_DDA + 2:
            if ((f[REG_DCNT] & 0xA4) == 0x84) RunDMA();
            break;
        case REG_BBF:
            SA1.SA1BitmapFormat = (value & 0x80) ? 2 : 4;
            break;
        case REG_BRF + 15:
            if ((f[REG_DCNT] & 0xB0) == 0xA0) {
                std::memcpy(SA1.SA1CharRows + (SA1.SA1CharRow & 7) * 16, f + REG_BRF, 16);
                SA1.SA1CharRow = static_cast<uint8_t>((SA1.SA1CharRow + 1) & 7);
                if ((SA1.SA1CharRow & 3) == 0) ConvertCharacters();
            }
            break;
        case REG_MCNT:
            if (value & 2) SA1.SA1sum = 0;
            SA1.SA1arithmetic_op = value & 3;
            break;
        case REG_MA:
            SA1.SA1op1 = static_cast<uint16_t>((SA1.SA1op1 & 0xFF00) | value);
            break;
        case REG_MA + 1:
            SA1.SA1op1 = static_cast<uint16_t>((SA1.SA1op1 & 0x00FF) | (value << 8));
            break;
        case REG_MB:
            SA1.SA1op2 = static_cast<uint16_t>((SA1.SA1op2 & 0xFF00) | value);
            break;
        case REG_MB + 1:
            SA1.SA1op2 = static_cast<uint16_t>((SA1.SA1op2 & 0x00FF) | (value << 8));
            Calculate();
            break;
        case REG_VBD:
            ReadVarBits(true);
            break;
        case REG_VDA:
        case REG_VDA + 1:
        case REG_VDA + 2:
            SA1.SA1VarBitOffset = 0;
            ReadVarBits(false);
            break;
        default:
            break;  // stored only: timers, write protection and the rest
    }
}

void KvrSA1Reset() {
    SA1.SA1Flags = 0;
    SA1.SA1Executing = 0;
    SA1.SA1NMIActive = 0;
    SA1.SA1IRQActive = 0;
    SA1.SA1WaitingForInterrupt = 0;
    SA1.SA1op1 = SA1.SA1op2 = 0;
    SA1.SA1arithmetic_op = 0;
    SA1.SA1sum = 0;
    // Held in reset until the main CPU clears $2200 bit 5, so the wake-up
    // rule cannot start a program that never was.
    SA1.SA1Halted = 1;
    KvrSA1SelectOpcodeTable();
    KvrSA1SetPCBase(0);
    if (!Settings.SA1Enabled) return;  // other cartridges keep a plain mirror
    uint8_t* f = Mirror();
    std::memset(f + 0x2200, 0, 0x200);
    f[REG_CCNT] = 0x20;
    for (uint8_t n = 0; n < 4; n++) f[REG_CXB + n] = n;
    f[0x2228] = 0xFF;
}
