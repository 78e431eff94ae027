// SuperFX instruction set. Every handler is an instantiation of a template
// over the opcode's fields and its ALT quarter, so the table carries no mode
// tests at run time.
//
// Pipeline: at dispatch Pipe holds the byte after the opcode and R15 its
// address, so R15 read as an operand is the address after the opcode. A
// handler gets that R15 as pc and returns the R15 that follows: past what it
// consumed (operand bytes come through Pipe), or a jump target, in which case
// the byte already in Pipe runs before the target (the delay slot). R15
// travels in a register from one handler to the next; GSU.R[15] holds pc
// during a handler for the instructions that read it as an operand.
#include "chips/superfx_ops.h"

#include <array>
#include <cstddef>
#include <utility>

#include "chips/superfx.h"

namespace {

// Status bits that the prefix opcodes leave behind for a later instruction; they stay set until an
// instruction ends in Done.
constexpr uint32_t kPrefixBits = SFX_FLAG_ALT1 | SFX_FLAG_ALT2 | SFX_FLAG_B;

// Code the main CPU put into a cache line runs from the cache. Only the main
// CPU marks lines: during a run the mask can only be cleared.
template <bool Cached = true>
inline uint8_t Fetch(uint32_t pc) {
    if (Cached && GSU.CacheLineMask) [[unlikely]] {
        const uint32_t off = (pc - GSU.CacheBase) & 0xFFFF;
        if (off < 0x200 && ((GSU.CacheLineMask >> (off >> 4)) & 1)) return GSU.Cache[off];
    }
    return GSU.ProgramBankPtr[pc & 0xFFFF];
}

inline uint32_t Next(uint32_t pc) { return (pc + 1) & 0xFFFF; }

// The operand byte in Pipe; Pipe refills from the next address.
inline uint32_t Operand(uint32_t& pc) {
    // Pipe already holds the byte at pc, so it is taken before the refill. Afterwards pc is the
    // address of the new Pipe byte, which restores the state a handler starts with.
    const uint32_t v = GSU.Pipe;
    pc = Next(pc);
    GSU.Pipe = Fetch(pc);
    return v;
}

inline uint32_t OperandWord(uint32_t& pc) {
    // The two reads are separate statements because each one moves pc and Pipe; the low byte comes
    // first in the code stream.
    const uint32_t lo = Operand(pc);
    return lo | (Operand(pc) << 8);
}

// The epilogue of every instruction but the prefixes and the branches. The
// status is rewritten only after a prefix, so that instructions do not queue
// behind each other's read-modify-write of it.
inline void Done() {
    // Returns source and destination to R0, the default without a prefix. Handlers must therefore
    // call Src and SetDest before Done, or they would act on R0 whatever the prefix selected.
    if (GSU.Status & kPrefixBits) [[unlikely]]
        GSU.Status &= ~kPrefixBits;
    GSU.SourceReg = GSU.DestReg = 0;
}

inline uint32_t Src() { return GSU.R[GSU.SourceReg & 15]; }

// Register writes give the R15 that follows: next, or the value written to
// R15. Every write to R14 reloads the ROM buffer.
inline uint32_t SetReg(uint32_t n, uint32_t v, uint32_t next) {
    // The destination is known only at run time here. A write to R15 is also stored in the array,
    // but it is the returned value that steers the run, since the loop overwrites R[15] at the
    // next dispatch.
    n &= 15;
    v &= 0xFFFF;
    GSU.R[n] = static_cast<uint16_t>(v);
    if (n == 14) KvrSuperFXReloadRomBuffer();
    return n == 15 ? v : next;
}

// The register number is fixed by the opcode, so the R14 and R15 cases are settled at compile
// time. For R15 nothing is stored: the returned value reaches R[15] through the run loop.
template <uint32_t N>
inline uint32_t SetReg(uint32_t v, uint32_t next) {
    if constexpr (N == 15) {
        return v & 0xFFFF;
    } else {
        GSU.R[N] = static_cast<uint16_t>(v);
        if constexpr (N == 14) KvrSuperFXReloadRomBuffer();
        return next;
    }
}

inline uint32_t SetDest(uint32_t v, uint32_t next) { return SetReg(GSU.DestReg, v, next); }

// Sets S and Z together from a 16-bit result. Carry and overflow keep their old values unless the
// handler sets them itself.
inline void SZ(uint32_t r) { GSU.SignValue = GSU.ZeroValue = r & 0xFFFF; }

inline uint8_t& Ram(uint32_t a) { return GSU.RamBankPtr[a & 0xFFFF]; }

// Extends to 16 bits, not 32: 0xFE becomes 0xFFFE and 0x7F stays 0x007F. Callers that add the
// result to an address must mask the sum to 16 bits.
inline uint32_t SignExtend8(uint32_t v) { return (v & 0x80) ? (v | 0xFF00) : (v & 0xFF); }

inline bool Sign() { return (GSU.SignValue & 0x8000) != 0; }
inline bool Zero() { return (GSU.ZeroValue & 0xFFFF) == 0; }
inline bool Overflow() { return GSU.OverflowValue != 0; }

// ---- control ----

uint32_t Stop(uint32_t pc) {
    GSU.Status &= ~SFX_FLAG_GO;
    // Bit 7 of the window's $3037 masks the interrupt; the IRQ flag is raised only while that bit
    // is clear.
    if (!(GSU.Window[0x37] & 0x80)) GSU.Status |= SFX_FLAG_IRQ;
    GSU.PlotOption = 0;
    // Opcode 1 is nop. A later run dispatches whatever is in Pipe first, so it starts with a
    // harmless nop while the byte at its R15 is being fetched.
    GSU.Pipe = 1;
    Done();
    return Next(pc);
}

uint32_t Nop(uint32_t pc) {
    Done();
    return Next(pc);
}

uint32_t Cache(uint32_t pc) {
    KvrSuperFXCacheStep(static_cast<uint16_t>(pc));
    Done();
    return Next(pc);
}

// The order is that of opcodes 0x05 to 0x0F, because Select casts op - 0x05 straight to this type.
// Reordering the names would change which branch an opcode performs.
enum Cond { kAlways, kGE, kLT, kNE, kEQ, kPL, kMI, kCC, kCS, kVC, kVS };

template <Cond C>
inline bool Taken() {
    if constexpr (C == kAlways) return true;
    // Signed comparison after a cmp or sub. For 0x8000 against 1 the difference is 0x7FFF, so S is
    // clear but V is set; they differ, and -32768 counts as less than 1.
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
uint32_t Branch(uint32_t pc) {
    // The displacement counts from the address after the operand. A branch at 0x8000 with operand
    // 0xFE has pc 0x8002 here, so its target is 0x8002 + 0xFFFE = 0x8000 modulo 64 KiB. The byte
    // at 0x8002 is in Pipe and runs first, whether or not the branch is taken.
    const uint32_t e = SignExtend8(Operand(pc));
    return Taken<C>() ? (pc + e) & 0xFFFF : Next(pc);
}

template <uint32_t N>
uint32_t To(uint32_t pc) {
    // Without B this is a prefix that picks the destination of the next instruction, so Done must
    // not run. After a with it is a register move: with R3 then to R5 copies R3 into R5 and leaves
    // the flags alone.
    if (!(GSU.Status & SFX_FLAG_B)) {
        GSU.DestReg = N;
        return Next(pc);
    }
    const uint32_t next = SetReg<N>(Src(), Next(pc));
    Done();
    return next;
}

template <uint32_t N>
uint32_t With(uint32_t pc) {
    // B turns a directly following to or from into a move. For other instructions the effect is
    // simply that Rn is both source and destination.
    GSU.Status |= SFX_FLAG_B;
    GSU.SourceReg = GSU.DestReg = N;
    return Next(pc);
}

template <uint32_t N>
uint32_t From(uint32_t pc) {
    // The mirror of to: a source prefix without B, and a move from Rn into the register chosen by
    // with when B is set. Unlike to, this move sets S and Z, and V from bit 7 of the value.
    if (!(GSU.Status & SFX_FLAG_B)) {
        GSU.SourceReg = N;
        return Next(pc);
    }
    const uint32_t v = GSU.R[N];
    const uint32_t next = SetDest(v, Next(pc));
    SZ(v);
    GSU.OverflowValue = v & 0x80;
    Done();
    return next;
}

template <uint32_t Bits>
uint32_t Alt(uint32_t pc) {
    // The ALT bits accumulate, so ALT1 followed by ALT2 selects the same quarter as ALT3. Clearing
    // B makes a later to or from a prefix again, while the registers chosen earlier stay selected.
    GSU.Status = (GSU.Status & ~SFX_FLAG_B) | Bits;
    return Next(pc);
}

uint32_t Loop(uint32_t pc) {
    // Adding 0xFFFF is a 16-bit decrement. A count of 0 wraps to 0xFFFF and jumps, so starting
    // with R12 = 0 gives 65536 passes. Carry and overflow are not changed.
    const uint32_t r = (GSU.R[12] + 0xFFFFu) & 0xFFFF;
    GSU.R[12] = static_cast<uint16_t>(r);
    SZ(r);
    Done();
    return r ? GSU.R[13] : Next(pc);
}

template <uint32_t N>
uint32_t Link(uint32_t pc) {
    // The return address counts from the byte after the opcode. A link of 4 at 0x8000 stores
    // 0x8005, which skips a three-byte iwt R15 at 0x8001 and its delay slot at 0x8004.
    GSU.R[11] = static_cast<uint16_t>(pc + N);
    Done();
    return Next(pc);
}

template <uint32_t N>
uint32_t Jmp(uint32_t) {
    Done();
    return GSU.R[N];
}

template <uint32_t N>
uint32_t Ljmp(uint32_t) {
    // Rn gives the bank and the source register the address within it. Pipe was filled before the
    // bank changes, so the delay slot still comes from the old bank, and fetching from the new one
    // starts at the target.
    GSU.ProgramBank = GSU.R[N] & 0x7F;
    GSU.ProgramBankPtr = GSU.RomBankTable[GSU.ProgramBank];
    const uint16_t target = static_cast<uint16_t>(Src());
    // Forces the cache step to drop its lines even when the base is unchanged, since the same
    // address in another bank is different code.
    GSU.CacheActive = 0;
    KvrSuperFXCacheStep(target);
    Done();
    return target;
}

// ---- RAM ----

inline void StoreWord(uint32_t a, uint32_t v) {
    // The high byte goes to the address with bit 0 flipped, not to the next address. A word stored
    // at 0x0101 has its low byte there and its high byte at 0x0100.
    Ram(a) = static_cast<uint8_t>(v);
    Ram(a ^ 1) = static_cast<uint8_t>(v >> 8);
}

inline uint32_t LoadWord(uint32_t a) { return Ram(a) | (static_cast<uint32_t>(Ram(a ^ 1)) << 8); }

template <uint32_t N, bool Byte>
uint32_t Store(uint32_t pc) {
    const uint32_t a = GSU.R[N];
    const uint32_t v = Src();
    if constexpr (Byte)
        Ram(a) = static_cast<uint8_t>(v);
    else
        StoreWord(a, v);
    // Remembered for sbk, which writes a word back to the address used last. Byte accesses record
    // their address too.
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Done();
    return Next(pc);
}

template <uint32_t N, bool Byte>
uint32_t Load(uint32_t pc) {
    const uint32_t a = GSU.R[N];
    const uint32_t v = Byte ? Ram(a) : LoadWord(a);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    // Sets no flags. If the destination is R15 the loaded value is a jump target, and if it is R14
    // the ROM buffer reloads.
    const uint32_t next = SetDest(v, Next(pc));
    Done();
    return next;
}

uint32_t Sbk(uint32_t pc) {
    StoreWord(GSU.LastRamAddress, Src());
    Done();
    return Next(pc);
}

// lms/sms: the operand byte counts words.
template <uint32_t N>
uint32_t Lms(uint32_t pc) {
    // Doubling the operand reaches the even addresses 0x0000 to 0x01FE of the RAM bank. As the
    // address is even, a + 1 names the same byte as the a ^ 1 used by the other word accesses.
    const uint32_t a = Operand(pc) << 1;
    const uint32_t v = Ram(a) | (static_cast<uint32_t>(Ram(a + 1)) << 8);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    const uint32_t next = SetReg<N>(v, Next(pc));
    Done();
    return next;
}

template <uint32_t N>
uint32_t Sms(uint32_t pc) {
    const uint32_t v = GSU.R[N];
    const uint32_t a = Operand(pc) << 1;
    Ram(a) = static_cast<uint8_t>(v);
    Ram(a + 1) = static_cast<uint8_t>(v >> 8);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Done();
    return Next(pc);
}

template <uint32_t N>
uint32_t Lm(uint32_t pc) {
    const uint32_t a = OperandWord(pc);
    const uint32_t v = LoadWord(a);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    // The opcode names the target register, so a to or with prefix has no say here; Done still
    // clears it.
    const uint32_t next = SetReg<N>(v, Next(pc));
    Done();
    return next;
}

template <uint32_t N>
uint32_t Sm(uint32_t pc) {
    const uint32_t v = GSU.R[N];
    const uint32_t a = OperandWord(pc);
    StoreWord(a, v);
    GSU.LastRamAddress = static_cast<uint16_t>(a);
    Done();
    return Next(pc);
}

template <uint32_t N>
uint32_t Ibt(uint32_t pc) {
    // The byte is signed: an operand of 0x80 loads 0xFF80.
    const uint32_t v = SignExtend8(Operand(pc));
    const uint32_t next = SetReg<N>(v, Next(pc));
    Done();
    return next;
}

template <uint32_t N>
uint32_t Iwt(uint32_t pc) {
    const uint32_t v = OperandWord(pc);
    // With N = 15 this is an absolute jump. Both operand bytes have been consumed, so Pipe holds
    // the byte after them, and that byte runs as the delay slot.
    const uint32_t next = SetReg<N>(v, Next(pc));
    Done();
    return next;
}

// ---- ALU ----

// Rd = result with S and Z from it.
inline uint32_t Result(uint32_t r, uint32_t pc) {
    // Callers may pass more than 16 bits, such as the carry out of an add or the upper half of an
    // inverted value; the mask drops them before the register and flags are set.
    r &= 0xFFFF;
    const uint32_t next = SetDest(r, Next(pc));
    SZ(r);
    Done();
    return next;
}

// Rd = f(Rs); f may set the carry.
template <uint32_t (*F)(uint32_t)>
uint32_t Unary(uint32_t pc) {
    return Result(F(Src()), pc);
}

uint32_t Lsr(uint32_t a) {
    GSU.CarryFlag = a & 1;
    return a >> 1;
}
uint32_t Rol(uint32_t a) {
    // CarryFlag must be exactly 0 or 1, because rotates, adc and sbc use it as a number. Any new
    // code that sets it has to keep to that.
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
    // Differs from asr in one case: 0xFFFF (-1) gives 0 rather than 0xFFFF. Other negative values
    // still round down, so 0xFFFD (-3) gives 0xFFFE (-2).
    return a == 0xFFFF ? 0 : (a & 0x8000) | (a >> 1);
}
uint32_t Swap(uint32_t a) { return (a >> 8) | ((a & 0xFF) << 8); }
uint32_t Not(uint32_t a) { return ~a; }
uint32_t Sex(uint32_t a) { return SignExtend8(a); }

// lob and hib: S from bit 7 of the byte kept.
template <bool High>
uint32_t ByteOf(uint32_t pc) {
    const uint32_t r = High ? Src() >> 8 : Src() & 0xFF;
    const uint32_t next = SetDest(r, Next(pc));
    // Shifting by 8 puts bit 7 of the byte where Sign looks. For hib of 0x8012 the result is
    // 0x0080, and S is set although bit 15 of the register is clear.
    GSU.SignValue = r << 8;
    GSU.ZeroValue = r;
    Done();
    return next;
}

template <uint32_t N, bool Imm>
inline uint32_t Arg() {
    if constexpr (Imm)
        return N;
    else
        return GSU.R[N];
}

template <uint32_t N, bool Imm, bool WithCarry>
uint32_t Add(uint32_t pc) {
    const uint32_t a = Src(), b = Arg<N, Imm>();
    const uint32_t r = a + b + (WithCarry ? GSU.CarryFlag : 0);
    GSU.CarryFlag = r >> 16;
    // Overflow means that both operands have the same sign and the result has the other. 0x7FFF +
    // 1 gives 0x8000 with V set and no carry; 0xFFFF + 1 gives 0 with carry and no V.
    GSU.OverflowValue = ~(a ^ b) & (a ^ r) & 0x8000;
    return Result(r, pc);
}

// sub, sbc and cmp: carry set means no borrow.
template <uint32_t N, bool Imm, bool WithCarry, bool Write>
uint32_t Sub(uint32_t pc) {
    const uint32_t a = Src(), b = Arg<N, Imm>();
    const uint32_t r = a - b - (WithCarry ? (GSU.CarryFlag ^ 1) : 0);
    // The subtraction is done in 32 bits, so a borrow wraps far above 0xFFFF: 3 - 5 is 0xFFFFFFFE
    // and clears the carry, while 5 - 3 is 2 and sets it.
    GSU.CarryFlag = r <= 0xFFFF;
    GSU.OverflowValue = (a ^ b) & (a ^ r) & 0x8000;
    if constexpr (Write) return Result(r, pc);
    // Path for cmp: the flags are set as by sub, but no register is written.
    SZ(r);
    Done();
    return Next(pc);
}

enum Logic { kAnd, kBic, kOr, kXor };

template <Logic L, uint32_t N, bool Imm>
uint32_t Bitwise(uint32_t pc) {
    const uint32_t a = Src(), b = Arg<N, Imm>();
    if constexpr (L == kAnd) return Result(a & b, pc);
    if constexpr (L == kBic) return Result(a & ~b, pc);
    if constexpr (L == kOr) return Result(a | b, pc);
    if constexpr (L == kXor) return Result(a ^ b, pc);
}

uint32_t Merge(uint32_t pc) {
    const uint32_t r = (GSU.R[7] & 0xFF00) | (GSU.R[8] >> 8);
    const uint32_t next = SetDest(r, Next(pc));
    // The flags test the upper bits of both bytes, and Z is set when any bit of 0xF0F0 is set, not
    // when the result is zero. R7 = 0x1234 and R8 = 0x5678 merge to 0x1256: S is clear, while Z,
    // carry and V are set.
    GSU.SignValue = (r & 0x8080) ? 0x8000 : 0;
    GSU.ZeroValue = (r & 0xF0F0) ? 0 : 1;
    GSU.CarryFlag = (r & 0xE0E0) != 0;
    GSU.OverflowValue = r & 0xC0C0;
    Done();
    return next;
}

template <uint32_t N, bool Imm, bool Signed>
uint32_t Mult(uint32_t pc) {
    // Only the low bytes take part, so the product always fits 16 bits. 0xFF times 2 gives 0xFFFE
    // signed and 0x01FE unsigned.
    const uint32_t a = Src() & 0xFF, b = Arg<N, Imm>() & 0xFF;
    if constexpr (Signed)
        return Result(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(a)) *
                                            static_cast<int32_t>(static_cast<int8_t>(b))),
                      pc);
    else
        return Result(a * b, pc);
}

// fmult and lmult: the signed 32-bit product of Rs and R6.
template <bool Long>
uint32_t FMult(uint32_t pc) {
    const int32_t p = static_cast<int32_t>(static_cast<int16_t>(Src())) *
                      static_cast<int32_t>(static_cast<int16_t>(GSU.R[6]));
    const uint32_t u = static_cast<uint32_t>(p);
    // The carry receives the highest bit that the upper word loses, so a following adc can round.
    // 3 x 0x4000 is 0xC000: the result is 0 with carry set.
    GSU.CarryFlag = (u >> 15) & 1;
    // The low word goes to R4 before the destination is written, so if R4 is also the destination
    // it ends up with the high word.
    if constexpr (Long) GSU.R[4] = static_cast<uint16_t>(u);
    return Result(u >> 16, pc);
}

template <uint32_t N, bool Inc>
uint32_t IncDec(uint32_t pc) {
    // Adding 0xFFFF decrements modulo 64 KiB. The opcode's own register is changed whatever the
    // prefix selects, and for R14 the write also reloads the ROM buffer.
    const uint32_t r = (GSU.R[N] + (Inc ? 1u : 0xFFFFu)) & 0xFFFF;
    const uint32_t next = SetReg<N>(r, Next(pc));
    SZ(r);
    Done();
    return next;
}

// ---- ROM buffer ----

enum GetB { kGetB, kGetBH, kGetBL, kGetBS };

template <GetB G>
uint32_t GetByte(uint32_t pc) {
    // Read before the destination is written, because a destination of R14 replaces the buffer
    // with the byte at the new address. The flags are left alone.
    const uint32_t b = GSU.RomBuffer;
    uint32_t r;
    if constexpr (G == kGetB) r = b;
    if constexpr (G == kGetBH) r = (b << 8) | (Src() & 0xFF);
    if constexpr (G == kGetBL) r = (Src() & 0xFF00) | b;
    if constexpr (G == kGetBS) r = SignExtend8(b);
    const uint32_t next = SetDest(r, Next(pc));
    Done();
    return next;
}

uint32_t Ramb(uint32_t pc) {
    GSU.RAMBank = Src() & 3;
    // Later loads and stores use the new bank. Plotting does not: it addresses the RAM from its
    // start.
    GSU.RamBankPtr = GSU.RamBankTable[GSU.RAMBank];
    Done();
    return Next(pc);
}

// The ROM buffer keeps its byte until R14 is next written.
uint32_t Romb(uint32_t pc) {
    GSU.ROMBank = Src() & 0x7F;
    GSU.RomBankPtr = GSU.RomBankTable[GSU.ROMBank];
    Done();
    return Next(pc);
}

// ---- plotting ----

inline void SetColour(uint32_t c) {
    c &= 0xFF;
    // Option bit 2 copies the high nibble into both halves, so 0xA3 becomes 0xAA. Bit 3 then lets
    // just the low nibble through: with 0x50 in the colour register the result is 0x5A.
    if (GSU.PlotOption & 0x04) c = (c >> 4) * 0x11;
    if (GSU.PlotOption & 0x08)
        GSU.ColourReg = static_cast<uint8_t>((GSU.ColourReg & 0xF0) | (c & 0x0F));
    else
        GSU.ColourReg = static_cast<uint8_t>(c);
}

uint32_t Color(uint32_t pc) {
    SetColour(Src());
    Done();
    return Next(pc);
}

uint32_t Getc(uint32_t pc) {
    SetColour(GSU.RomBuffer);
    Done();
    return Next(pc);
}

uint32_t Cmode(uint32_t pc) {
    GSU.PlotOption = Src() & 0x1F;
    // Must follow the new PlotOption, so that the tables are built with the option just set.
    KvrSuperFXScreenTables();
    Done();
    return Next(pc);
}

// Byte offsets of the bit planes of one tile row.
constexpr uint32_t kPlaneOffset[8] = {0, 1, 16, 17, 32, 33, 48, 49};

inline uint32_t PixelAddress(uint32_t x, uint32_t y) {
    // Adds the tile's row and column offsets to the line inside the tile, two bytes per line. For
    // x = 10, y = 9 this is TileRowBase[1] + TileColumnOffset[1] + 2.
    return GSU.TileRowBase[y >> 3] + GSU.TileColumnOffset[x >> 3] + (y & 7) * 2;
}

template <uint32_t Planes>
void PlotPixel() {
    const uint32_t x = GSU.R[1] & 0xFF, y = GSU.R[2] & 0xFF;
    // Comes after x is read and before the early returns. The full 16-bit register advances,
    // although the low byte alone gives the position.
    GSU.R[1]++;
    if (y >= GSU.EffectiveHeight) return;

    uint32_t c = GSU.ColourReg;
    const uint32_t option = GSU.PlotOption;
    if constexpr (Planes != 8) {
        // Dithering alternates the two nibbles in a checkerboard: pixels where x + y is odd take
        // the high one. It must precede the transparency test, which looks at the nibble actually
        // drawn.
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
        // The mask applies to each plane's address, not just the first, so that a tile at the end
        // of the RAM wraps instead of writing past it.
        uint8_t& b = ram[(address + kPlaneOffset[k]) & mask];
        b = ((c >> k) & 1) ? (b | bit) : (b & ~bit);
    }
}

// R1 moves on even when nothing is drawn.
template <uint32_t Planes>
uint32_t Plot(uint32_t pc) {
    Done();
    PlotPixel<Planes>();
    return Next(pc);
}

template <uint32_t Planes>
uint32_t Rpix(uint32_t pc) {
    const uint32_t x = GSU.R[1] & 0xFF, y = GSU.R[2] & 0xFF;
    uint32_t next = Next(pc);
    // Below the drawable height nothing is read and the destination register keeps its value.
    if (y < GSU.EffectiveHeight) {
        const uint32_t address = PixelAddress(x, y);
        const uint32_t shift = 7 - (x & 7);
        const uint8_t* ram = GSU.RAM;
        const uint32_t mask = GSU.RAMMask;
        uint32_t c = 0;
        for (uint32_t k = 0; k < Planes; k++)
            c |= ((ram[(address + kPlaneOffset[k]) & mask] >> shift) & 1u) << k;
        next = SetDest(c, next);
    }
    Done();
    return next;
}

// ---- the table ----

template <uint32_t I>
constexpr KvrSuperFXHandler Select() {
    // The index has the ALT bits at 8 and 9 and the opcode below, the layout the run loop forms
    // from Status. Index 0x153 is ALT1 with opcode 0x53: n is 3, and the result is add with carry
    // of R3.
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
    // In the arithmetic rows ALT2 turns n from a register number into an immediate and ALT1
    // selects the variant, here adding the carry.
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
        if constexpr (n == 14) return &ByteOf<false>;
        if constexpr (n == 15) return a1 ? &FMult<true> : &FMult<false>;
    }
    if constexpr (hi == 0xA) {
        if constexpr (alt == 0) return &Ibt<n>;
        if constexpr (alt == 2) return &Sms<n>;
        if constexpr (a1) return &Lms<n>;
    }
    if constexpr (hi == 0xB) return &From<n>;
    if constexpr (hi == 0xC) {
        if constexpr (n == 0) return &ByteOf<true>;
        if constexpr (n != 0) return &Bitwise < a1 ? kXor : kOr, n, a2 > ;
    }
    if constexpr (hi == 0xD) {
        if constexpr (n < 15) return &IncDec<n, true>;
        if constexpr (n == 15) return alt == 2 ? &Ramb : alt == 3 ? &Romb : &Getc;
    }
    if constexpr (hi == 0xE) {
        if constexpr (n < 15) return &IncDec<n, false>;
        // The cast relies on the order of GetB matching the ALT values 0 to 3.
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

// Rewrites the shared table in place, which is why it is not const. ALT2 behaves like no prefix
// for plot, and ALT3 like ALT1 for rpix, so each unit fills two entries.
void KvrSuperFXInstallPlot(uint32_t mode) {
    const PlotUnits& u = kPlotUnits[mode & 3];
    SuperFXOpcodes[0x04C] = SuperFXOpcodes[0x24C] = u.plot;
    SuperFXOpcodes[0x14C] = SuperFXOpcodes[0x34C] = u.rpix;
}

void KvrSuperFXReloadRomBuffer() { GSU.RomBuffer = GSU.RomBankPtr[GSU.R[14]]; }

void KvrSuperFXCacheStep(uint16_t pc) {
    const uint16_t base = pc & 0xFFF0;
    // The base is rounded down to 16 bytes, so 0x8013 gives 0x8010. A repeat with the same base
    // keeps the lines. A new base must clear them, as they would otherwise be looked up at offsets
    // from the wrong address.
    if (base != GSU.CacheBase || !GSU.CacheActive) {
        GSU.CacheLineMask = 0;
        GSU.CacheBase = base;
        GSU.CacheActive = 1;
    }
}

namespace {

template <bool Cached>
uint32_t RunLoop(uint32_t budget) {
    uint32_t pc = GSU.R[15];
    uint32_t left = budget;
    // stop clears GO; the status is read for the ALT bits anyway.
    for (;;) {
        const uint32_t status = GSU.Status;
        // GO is tested before each instruction, so stop itself is counted. When the budget ends
        // first, the prefix bits, selected registers, Pipe and R15 all persist, and the next call
        // can continue even between a prefix and its instruction.
        if (!(status & SFX_FLAG_GO) || !left) break;
        left--;
        const uint32_t op = GSU.Pipe;
        // Pipe refills before the handler runs. A jump therefore leaves the byte after it in Pipe,
        // and the next pass executes that byte while fetching from the target.
        GSU.Pipe = Fetch<Cached>(pc);
        GSU.R[15] = static_cast<uint16_t>(pc);
        pc = SuperFXOpcodes[(status & (SFX_FLAG_ALT1 | SFX_FLAG_ALT2)) | op](pc);
    }
    GSU.R[15] = static_cast<uint16_t>(pc);
    return budget - left;
}

}  // namespace

uint32_t KvrSuperFXRun(uint32_t budget) {
    // One test per run is enough to pick the loop: a run can clear cache lines but not add any, so
    // a mask that starts at 0 stays 0.
    return GSU.CacheLineMask ? RunLoop<true>(budget) : RunLoop<false>(budget);
}
