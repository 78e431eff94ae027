// SuperFX instruction set. Every handler is an instantiation of a template
// over the opcode's fields and its ALT quarter, so the table carries no mode
// tests at run time.
//
// Pipeline: at dispatch Pipe holds the byte after the opcode and R15 its
// address, so R15 read as an operand is the address after the opcode. A
// handler advances R15 past what it consumes (operand bytes come through
// Pipe); writing R15 instead of advancing it is a jump, and the byte already
// in Pipe runs before the target (the delay slot).
#include "chips/superfx_ops.h"

#include <array>
#include <cstddef>
#include <utility>

#include "chips/superfx.h"

namespace {

constexpr uint32_t kPrefixBits = SFX_FLAG_ALT1 | SFX_FLAG_ALT2 | SFX_FLAG_B;

inline uint8_t Fetch(uint32_t pc) {
    // Code the main CPU put into a cache line runs from the cache.
    if (GSU.CacheLineMask) [[unlikely]] {
        const uint32_t off = (pc - GSU.CacheBase) & 0xFFFF;
        if (off < 0x200 && ((GSU.CacheLineMask >> (off >> 4)) & 1)) return GSU.Cache[off];
    }
    return GSU.ProgramBankPtr[pc & 0xFFFF];
}

// The operand byte in Pipe; Pipe refills from the next address.
inline uint32_t Operand() {
    const uint32_t v = GSU.Pipe;
    GSU.R[15]++;
    GSU.Pipe = Fetch(GSU.R[15]);
    return v;
}

inline void Next() { GSU.R[15]++; }

// The epilogue of every instruction but the prefixes and the branches.
inline void Done() {
    GSU.Status &= ~kPrefixBits;
    GSU.SourceReg = GSU.DestReg = 0;
}

inline uint32_t Src() { return GSU.R[GSU.SourceReg & 15]; }

inline void SetReg(uint32_t n, uint32_t v) {
    GSU.R[n & 15] = static_cast<uint16_t>(v);
    if ((n & 15) == 14) KvrSuperFXReloadRomBuffer();
}

inline void SetDest(uint32_t v) { SetReg(GSU.DestReg, v); }

inline void SZ(uint32_t r) { GSU.SignValue = GSU.ZeroValue = r & 0xFFFF; }

inline uint8_t& Ram(uint32_t a) { return GSU.RamBankPtr[a & 0xFFFF]; }

inline uint32_t SignExtend8(uint32_t v) { return (v & 0x80) ? (v | 0xFF00) : (v & 0xFF); }

inline bool Sign() { return (GSU.SignValue & 0x8000) != 0; }
inline bool Zero() { return (GSU.ZeroValue & 0xFFFF) == 0; }
inline bool Overflow() { return GSU.OverflowValue != 0; }

// ---- control ----

void Stop() {
    GSU.Status &= ~SFX_FLAG_GO;
    if (!(GSU.Window[0x37] & 0x80)) GSU.Status |= SFX_FLAG_IRQ;
    GSU.PlotOption = 0;
    GSU.Pipe = 1;
    Done();
    Next();
}

void Nop() {
    Done();
    Next();
}

void Cache() {
    KvrSuperFXCacheStep();
    Next();
    Done();
}

enum Cond { kAlways, kGE, kLT, kNE, kEQ, kPL, kMI, kCC, kCS, kVC, kVS };

template <Cond C>
inline bool Taken() {
    if constexpr (C == kAlways) return true;
    if constexpr (C == kGE) return Sign() == Overflow();
    if constexpr (C == kLT) return Sign() != Overflow();
    if constexpr (C == kNE) return !Zero();
    if constexpr (C == kEQ) return Zero();
    if constexpr (C == kPL) return !Sign();
    if constexpr (C == kMI) return Sign();
    if constexpr (C == kCC) return !GSU.CarryFlag;
    if constexpr (C == kCS) return GSU.CarryFlag != 0;
    if constexpr (C == kVC) return !Overflow();
    if constexpr (C == kVS) return Overflow();
}

// Branches keep the prefix state.
template <Cond C>
void Branch() {
    const uint32_t e = SignExtend8(Operand());
    if (Taken<C>())
        GSU.R[15] = static_cast<uint16_t>(GSU.R[15] + e);
    else
        Next();
}

template <uint32_t N>
void To() {
    if (GSU.Status & SFX_FLAG_B) {
        const uint32_t v = Src();
        Next();
        SetReg(N, v);
        Done();
    } else {
        GSU.DestReg = N;
        Next();
    }
}

template <uint32_t N>
void With() {
    GSU.Status |= SFX_FLAG_B;
    GSU.SourceReg = GSU.DestReg = N;
    Next();
}

template <uint32_t N>
void From() {
    if (GSU.Status & SFX_FLAG_B) {
        const uint32_t v = GSU.R[N];
        Next();
        SetDest(v);
        SZ(v);
        GSU.OverflowValue = v & 0x80;
        Done();
    } else {
        GSU.SourceReg = N;
        Next();
    }
}

template <uint32_t Bits>
void Alt() {
    GSU.Status = (GSU.Status & ~SFX_FLAG_B) | Bits;
    Next();
}

void Loop() {
    const uint32_t r = static_cast<uint16_t>(GSU.R[12] - 1);
    GSU.R[12] = static_cast<uint16_t>(r);
    SZ(r);
    if (r)
        GSU.R[15] = GSU.R[13];
    else
        Next();
    Done();
}

template <uint32_t N>
void Link() {
    GSU.R[11] = static_cast<uint16_t>(GSU.R[15] + N);
    Next();
    Done();
}

template <uint32_t N>
void Jmp() {
    GSU.R[15] = GSU.R[N];
    Done();
}

template <uint32_t N>
void Ljmp() {
    GSU.ProgramBank = GSU.R[N] & 0x7F;
    GSU.ProgramBankPtr = GSU.RomBankTable[GSU.ProgramBank];
    GSU.R[15] = static_cast<uint16_t>(Src());
    GSU.CacheActive = 0;
    KvrSuperFXCacheStep();
    Done();
}

// ---- RAM ----

inline void StoreWord(uint32_t a, uint32_t v) {
    Ram(a) = static_cast<uint8_t>(v);
    Ram(a ^ 1) = static_cast<uint8_t>(v >> 8);
}

inline uint32_t LoadWord(uint32_t a) { return Ram(a) | (static_cast<uint32_t>(Ram(a ^ 1)) << 8); }

template <uint32_t N, bool Byte>
void Store() {
    const uint32_t a = GSU.R[N];
    const uint32_t v = Src();
    if constexpr (Byte)
        Ram(a) = static_cast<uint8_t>(v);
    else
        StoreWord(a, v);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Next();
    Done();
}

template <uint32_t N, bool Byte>
void Load() {
    const uint32_t a = GSU.R[N];
    const uint32_t v = Byte ? Ram(a) : LoadWord(a);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Next();
    SetDest(v);
    Done();
}

void Sbk() {
    StoreWord(GSU.LastRamAddress, Src());
    Next();
    Done();
}

// lms/sms: the operand byte counts words.
template <uint32_t N>
void Lms() {
    const uint32_t a = Operand() << 1;
    const uint32_t v = Ram(a) | (static_cast<uint32_t>(Ram(a + 1)) << 8);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Next();
    SetReg(N, v);
    Done();
}

template <uint32_t N>
void Sms() {
    const uint32_t v = GSU.R[N];
    const uint32_t a = Operand() << 1;
    Ram(a) = static_cast<uint8_t>(v);
    Ram(a + 1) = static_cast<uint8_t>(v >> 8);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Next();
    Done();
}

inline uint32_t OperandWord() {
    const uint32_t lo = Operand();
    return lo | (Operand() << 8);
}

template <uint32_t N>
void Lm() {
    const uint32_t a = OperandWord();
    const uint32_t v = LoadWord(a);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Next();
    SetReg(N, v);
    Done();
}

template <uint32_t N>
void Sm() {
    const uint32_t v = GSU.R[N];
    const uint32_t a = OperandWord();
    StoreWord(a, v);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Next();
    Done();
}

template <uint32_t N>
void Ibt() {
    const uint32_t v = SignExtend8(Operand());
    Next();
    SetReg(N, v);
    Done();
}

template <uint32_t N>
void Iwt() {
    const uint32_t v = OperandWord();
    Next();
    SetReg(N, v);
    Done();
}

// ---- ALU ----

// Rd = f(Rs) with S and Z from the result; f may set the carry.
template <uint32_t (*F)(uint32_t)>
void Unary() {
    const uint32_t r = F(Src()) & 0xFFFF;
    Next();
    SetDest(r);
    SZ(r);
    Done();
}

uint32_t Lsr(uint32_t a) {
    GSU.CarryFlag = a & 1;
    return a >> 1;
}
uint32_t Rol(uint32_t a) {
    const uint32_t r = (a << 1) | GSU.CarryFlag;
    GSU.CarryFlag = (a >> 15) & 1;
    return r;
}
uint32_t Ror(uint32_t a) {
    const uint32_t r = (a >> 1) | (GSU.CarryFlag << 15);
    GSU.CarryFlag = a & 1;
    return r;
}
uint32_t Asr(uint32_t a) {
    GSU.CarryFlag = a & 1;
    return (a & 0x8000) | (a >> 1);
}
uint32_t Div2(uint32_t a) {
    GSU.CarryFlag = a & 1;
    return a == 0xFFFF ? 0 : (a & 0x8000) | (a >> 1);
}
uint32_t Swap(uint32_t a) { return (a >> 8) | ((a & 0xFF) << 8); }
uint32_t Not(uint32_t a) { return ~a; }
uint32_t Sex(uint32_t a) { return SignExtend8(a); }

// lob and hib: S from bit 7 of the byte kept.
void Lob() {
    const uint32_t r = Src() & 0xFF;
    Next();
    SetDest(r);
    GSU.SignValue = r << 8;
    GSU.ZeroValue = r;
    Done();
}

void Hib() {
    const uint32_t r = Src() >> 8;
    Next();
    SetDest(r);
    GSU.SignValue = r << 8;
    GSU.ZeroValue = r;
    Done();
}

template <uint32_t N, bool Imm>
inline uint32_t Arg() {
    if constexpr (Imm)
        return N;
    else
        return GSU.R[N];
}

template <uint32_t N, bool Imm, bool WithCarry>
void Add() {
    const uint32_t a = Src(), b = Arg<N, Imm>();
    const uint32_t r = a + b + (WithCarry ? GSU.CarryFlag : 0);
    GSU.CarryFlag = r >> 16;
    GSU.OverflowValue = ~(a ^ b) & (a ^ r) & 0x8000;
    Next();
    SetDest(r);
    SZ(r);
    Done();
}

// sub, sbc and cmp: carry set means no borrow.
template <uint32_t N, bool Imm, bool WithCarry, bool Write>
void Sub() {
    const uint32_t a = Src(), b = Arg<N, Imm>();
    const uint32_t r = a - b - (WithCarry ? (GSU.CarryFlag ^ 1) : 0);
    GSU.CarryFlag = r <= 0xFFFF;
    GSU.OverflowValue = (a ^ b) & (a ^ r) & 0x8000;
    Next();
    if constexpr (Write) SetDest(r);
    SZ(r);
    Done();
}

enum Logic { kAnd, kBic, kOr, kXor };

template <Logic L, uint32_t N, bool Imm>
void Bitwise() {
    const uint32_t a = Src(), b = Arg<N, Imm>();
    uint32_t r;
    if constexpr (L == kAnd) r = a & b;
    if constexpr (L == kBic) r = a & ~b & 0xFFFF;
    if constexpr (L == kOr) r = a | b;
    if constexpr (L == kXor) r = a ^ b;
    Next();
    SetDest(r);
    SZ(r);
    Done();
}

void Merge() {
    const uint32_t r = (GSU.R[7] & 0xFF00) | (GSU.R[8] >> 8);
    Next();
    SetDest(r);
    GSU.SignValue = (r & 0x8080) ? 0x8000 : 0;
    GSU.ZeroValue = (r & 0xF0F0) ? 0 : 1;
    GSU.CarryFlag = (r & 0xE0E0) != 0;
    GSU.OverflowValue = r & 0xC0C0;
    Done();
}

template <uint32_t N, bool Imm, bool Signed>
void Mult() {
    const uint32_t a = Src() & 0xFF, b = Arg<N, Imm>() & 0xFF;
    uint32_t r;
    if constexpr (Signed)
        r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(a)) *
                                  static_cast<int32_t>(static_cast<int8_t>(b)));
    else
        r = a * b;
    r &= 0xFFFF;
    Next();
    SetDest(r);
    SZ(r);
    Done();
}

// fmult and lmult: the signed 32-bit product of Rs and R6.
template <bool Long>
void FMult() {
    const int32_t p = static_cast<int32_t>(static_cast<int16_t>(Src())) *
                      static_cast<int32_t>(static_cast<int16_t>(GSU.R[6]));
    const uint32_t u = static_cast<uint32_t>(p);
    const uint32_t r = u >> 16;
    GSU.CarryFlag = (u >> 15) & 1;
    Next();
    if constexpr (Long) GSU.R[4] = static_cast<uint16_t>(u);
    SetDest(r);
    SZ(r);
    Done();
}

template <uint32_t N, bool Inc>
void IncDec() {
    const uint32_t r = (GSU.R[N] + (Inc ? 1u : 0xFFFFu)) & 0xFFFF;
    Next();
    SetReg(N, r);
    SZ(r);
    Done();
}

// ---- ROM buffer ----

enum GetB { kGetB, kGetBH, kGetBL, kGetBS };

template <GetB G>
void GetByte() {
    const uint32_t b = GSU.RomBuffer;
    uint32_t r;
    if constexpr (G == kGetB) r = b;
    if constexpr (G == kGetBH) r = (b << 8) | (Src() & 0xFF);
    if constexpr (G == kGetBL) r = (Src() & 0xFF00) | b;
    if constexpr (G == kGetBS) r = SignExtend8(b);
    Next();
    SetDest(r);
    Done();
}

void Ramb() {
    GSU.RAMBank = Src() & 3;
    GSU.RamBankPtr = GSU.RamBankTable[GSU.RAMBank];
    Next();
    Done();
}

// The ROM buffer keeps its byte until R14 is next written.
void Romb() {
    GSU.ROMBank = Src() & 0x7F;
    GSU.RomBankPtr = GSU.RomBankTable[GSU.ROMBank];
    Next();
    Done();
}

// ---- plotting ----

inline void SetColour(uint32_t c) {
    c &= 0xFF;
    if (GSU.PlotOption & 0x04) c = (c >> 4) * 0x11;
    if (GSU.PlotOption & 0x08)
        GSU.ColourReg = static_cast<uint8_t>((GSU.ColourReg & 0xF0) | (c & 0x0F));
    else
        GSU.ColourReg = static_cast<uint8_t>(c);
}

void Color() {
    SetColour(Src());
    Next();
    Done();
}

void Getc() {
    SetColour(GSU.RomBuffer);
    Next();
    Done();
}

void Cmode() {
    GSU.PlotOption = Src() & 0x1F;
    KvrSuperFXScreenTables();
    Next();
    Done();
}

// Byte offsets of the bit planes of one tile row.
constexpr uint32_t kPlaneOffset[8] = {0, 1, 16, 17, 32, 33, 48, 49};

inline uint32_t PixelAddress(uint32_t x, uint32_t y) {
    return GSU.TileRowBase[y >> 3] + GSU.TileColumnOffset[x >> 3] + (y & 7) * 2;
}

template <uint32_t Planes>
void Plot() {
    const uint32_t x = GSU.R[1] & 0xFF, y = GSU.R[2] & 0xFF;
    Next();
    Done();
    GSU.R[1]++;
    if (y >= GSU.EffectiveHeight) return;

    uint32_t c = GSU.ColourReg;
    const uint32_t option = GSU.PlotOption;
    if constexpr (Planes != 8) {
        if ((option & 0x02) && ((x ^ y) & 1)) c >>= 4;
        if (!(option & 0x01) && !(c & 0x0F)) return;
    } else {
        if (!(option & 0x01) && ((option & 0x10) ? !(c & 0x0F) : !c)) return;
    }

    const uint32_t address = PixelAddress(x, y);
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
    uint8_t* ram = GSU.RAM;
    const uint32_t mask = GSU.RAMMask;
    for (uint32_t k = 0; k < Planes; k++) {
        uint8_t& b = ram[(address + kPlaneOffset[k]) & mask];
        b = ((c >> k) & 1) ? (b | bit) : (b & ~bit);
    }
}

template <uint32_t Planes>
void Rpix() {
    const uint32_t x = GSU.R[1] & 0xFF, y = GSU.R[2] & 0xFF;
    Next();
    if (y < GSU.EffectiveHeight) {
        const uint32_t address = PixelAddress(x, y);
        const uint32_t shift = 7 - (x & 7);
        const uint8_t* ram = GSU.RAM;
        const uint32_t mask = GSU.RAMMask;
        uint32_t c = 0;
        for (uint32_t k = 0; k < Planes; k++)
            c |= ((ram[(address + kPlaneOffset[k]) & mask] >> shift) & 1u) << k;
        SetDest(c);
    }
    Done();
}

// ---- the table ----

template <uint32_t I>
constexpr KvrSuperFXHandler Select() {
    constexpr uint32_t alt = I >> 8, op = I & 0xFF, n = op & 15, hi = op >> 4;
    constexpr bool a1 = (alt & 1) != 0, a2 = (alt & 2) != 0;
    if constexpr (op == 0x00) return &Stop;
    if constexpr (op == 0x01) return &Nop;
    if constexpr (op == 0x02) return &Cache;
    if constexpr (op == 0x03) return &Unary<Lsr>;
    if constexpr (op == 0x04) return &Unary<Rol>;
    if constexpr (op >= 0x05 && op <= 0x0F) return &Branch<static_cast<Cond>(op - 0x05)>;
    if constexpr (hi == 0x1) return &To<n>;
    if constexpr (hi == 0x2) return &With<n>;
    if constexpr (hi == 0x3) {
        if constexpr (n < 12) return &Store<n, a1>;
        if constexpr (n == 12) return &Loop;
        if constexpr (n == 13) return &Alt<SFX_FLAG_ALT1>;
        if constexpr (n == 14) return &Alt<SFX_FLAG_ALT2>;
        if constexpr (n == 15) return &Alt<SFX_FLAG_ALT1 | SFX_FLAG_ALT2>;
    }
    if constexpr (hi == 0x4) {
        if constexpr (n < 12) return &Load<n, a1>;
        if constexpr (n == 12) return a1 ? &Rpix<2> : &Plot<2>;  // replaced by the colour mode's unit
        if constexpr (n == 13) return &Unary<Swap>;
        if constexpr (n == 14) return a1 ? &Cmode : &Color;
        if constexpr (n == 15) return &Unary<Not>;
    }
    if constexpr (hi == 0x5) return &Add<n, a2, a1>;
    if constexpr (hi == 0x6) {
        if constexpr (alt == 3) return &Sub<n, false, false, false>;  // cmp
        if constexpr (alt != 3) return &Sub<n, a2, a1, true>;
    }
    if constexpr (hi == 0x7) {
        if constexpr (n == 0) return &Merge;
        if constexpr (n != 0) return &Bitwise < a1 ? kBic : kAnd, n, a2 > ;
    }
    if constexpr (hi == 0x8) return &Mult<n, a2, !a1>;
    if constexpr (hi == 0x9) {
        if constexpr (n == 0) return &Sbk;
        if constexpr (n >= 1 && n <= 4) return &Link<n>;
        if constexpr (n == 5) return &Unary<Sex>;
        if constexpr (n == 6) return a1 ? &Unary<Div2> : &Unary<Asr>;
        if constexpr (n == 7) return &Unary<Ror>;
        if constexpr (n >= 8 && n <= 13) return a1 ? &Ljmp<n> : &Jmp<n>;
        if constexpr (n == 14) return &Lob;
        if constexpr (n == 15) return a1 ? &FMult<true> : &FMult<false>;
    }
    if constexpr (hi == 0xA) {
        if constexpr (alt == 0) return &Ibt<n>;
        if constexpr (alt == 2) return &Sms<n>;
        if constexpr (a1) return &Lms<n>;
    }
    if constexpr (hi == 0xB) return &From<n>;
    if constexpr (hi == 0xC) {
        if constexpr (n == 0) return &Hib;
        if constexpr (n != 0) return &Bitwise < a1 ? kXor : kOr, n, a2 > ;
    }
    if constexpr (hi == 0xD) {
        if constexpr (n < 15) return &IncDec<n, true>;
        if constexpr (n == 15) return alt == 2 ? &Ramb : alt == 3 ? &Romb : &Getc;
    }
    if constexpr (hi == 0xE) {
        if constexpr (n < 15) return &IncDec<n, false>;
        if constexpr (n == 15) return &GetByte<static_cast<GetB>(alt)>;
    }
    if constexpr (hi == 0xF) {
        if constexpr (alt == 0) return &Iwt<n>;
        if constexpr (alt == 2) return &Sm<n>;
        if constexpr (a1) return &Lm<n>;
    }
    return &Nop;  // not reached: every (ALT, opcode) pair is named above
}

template <std::size_t... I>
constexpr std::array<KvrSuperFXHandler, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
    return {Select<I>()...};
}

struct PlotUnits {
    KvrSuperFXHandler plot, rpix;
};
// Modes 1 and 2 plot 16 colours; mode 2 only lays its tiles out wider.
constexpr PlotUnits kPlotUnits[4] = {
    {&Plot<2>, &Rpix<2>}, {&Plot<4>, &Rpix<4>}, {&Plot<4>, &Rpix<4>}, {&Plot<8>, &Rpix<8>}};

}  // namespace

// Constant-initialised: the table is static data before any code runs.
std::array<KvrSuperFXHandler, 1024> SuperFXOpcodes = MakeTable(std::make_index_sequence<1024>{});

void KvrSuperFXInstallPlot(uint32_t mode) {
    const PlotUnits& u = kPlotUnits[mode & 3];
    SuperFXOpcodes[0x04C] = SuperFXOpcodes[0x24C] = u.plot;
    SuperFXOpcodes[0x14C] = SuperFXOpcodes[0x34C] = u.rpix;
}

void KvrSuperFXReloadRomBuffer() { GSU.RomBuffer = GSU.RomBankPtr[GSU.R[14]]; }

void KvrSuperFXCacheStep() {
    const uint16_t base = GSU.R[15] & 0xFFF0;
    if (base != GSU.CacheBase || !GSU.CacheActive) {
        GSU.CacheLineMask = 0;
        GSU.CacheBase = base;
        GSU.CacheActive = 1;
    }
}

uint32_t KvrSuperFXRun(uint32_t budget) {
    // stop clears GO; the status is read for the ALT bits anyway.
    uint32_t left = budget;
    for (;;) {
        const uint32_t status = GSU.Status;
        if (!(status & SFX_FLAG_GO) || !left) break;
        left--;
        const uint32_t op = GSU.Pipe;
        GSU.Pipe = Fetch(GSU.R[15]);
        SuperFXOpcodes[(status & (SFX_FLAG_ALT1 | SFX_FLAG_ALT2)) | op]();
    }
    return budget - left;
}
