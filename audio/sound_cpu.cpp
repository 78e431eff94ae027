// The SPC700 instruction core: address space, flags, the 256 handlers, the
// cycle tables and the catch-up loops the main CPU drives.
#include "audio/sound_cpu.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "audio/sound_unit.h"
#include "core/cpu65c816.h"
#include "core/host_services.h"
#include "core/settings.h"

SAPURegisters APURegisters;
SIAPU IAPU;
SAPU APU;

// The console's boot program (IPL): clears the direct page, signals $AA/$BB on
// ports 0-1, then receives blocks through the ports and jumps to the address
// the main CPU sends last. Reset vector $FFC0.
const uint8_t APUBootROM[64] = {
    0xCD, 0xEF,        // $FFC0 mov x,#$ef
    0xBD,              // $FFC2 mov sp,x
    0xE8, 0x00,        // $FFC3 mov a,#$00
    0xC6,              // $FFC5 mov (x),a
    0x1D,              // $FFC6 dec x
    0xD0, 0xFC,        // $FFC7 bne $ffc5
    0x8F, 0xAA, 0xF4,  // $FFC9 mov $f4,#$aa
    0x8F, 0xBB, 0xF5,  // $FFCC mov $f5,#$bb
    0x78, 0xCC, 0xF4,  // $FFCF cmp $f4,#$cc
    0xD0, 0xFB,        // $FFD2 bne $ffcf
    0x2F, 0x19,        // $FFD4 bra $ffef
    0xEB, 0xF4,        // $FFD6 mov y,$f4
    0xD0, 0xFC,        // $FFD8 bne $ffd6
    0x7E, 0xF4,        // $FFDA cmp y,$f4
    0xD0, 0x0B,        // $FFDC bne $ffe9
    0xE4, 0xF5,        // $FFDE mov a,$f5
    0xCB, 0xF4,        // $FFE0 mov $f4,y
    0xD7, 0x00,        // $FFE2 mov [$00]+y,a
    0xFC,              // $FFE4 inc y
    0xD0, 0xF3,        // $FFE5 bne $ffda
    0xAB, 0x01,        // $FFE7 inc $01
    0x10, 0xEF,        // $FFE9 bpl $ffda
    0x7E, 0xF4,        // $FFEB cmp y,$f4
    0x10, 0xEB,        // $FFED bpl $ffda
    0xBA, 0xF6,        // $FFEF movw ya,$f6
    0xDA, 0x00,        // $FFF1 movw $00,ya
    0xBA, 0xF4,        // $FFF3 movw ya,$f4
    0xC4, 0xF4,        // $FFF5 mov $f4,a
    0xDD,              // $FFF7 mov a,y
    0x5D,              // $FFF8 mov x,a
    0xD0, 0xDB,        // $FFF9 bne $ffd6
    0x1F, 0x00, 0x00,  // $FFFB jmp [$0000+x]
    0xC0, 0xFF,        // $FFFE reset vector
};

// Sound-CPU cycles per opcode, not counting a taken branch.
const int32_t APURawCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6,  8,  // 0x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4,  6,  // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5,  4,  // 2x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3,  8,  // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6,  6,  // 4x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4,  3,  // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5,  5,  // 6x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3,  6,  // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4,  5,  // 8x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9x
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4,  4,  // Ax
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3,  4,  // Bx
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4,  9,  // Cx
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 4, 5, 2, 2, 6,  3,  // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4,  3,  // Ex
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4,  3,  // Fx
};

int32_t APUScaledCycles[256];

void KvrAPURebuildCycleTable() {
    // A unit below 1 would let the catch-up loops spin without advancing.
    // The test register's clock setting stretches every cycle (x2 or x10;
    // setting 2 stops the clock, which the sound unit handles).
    static constexpr int32_t kStretch[4] = {1, 2, 1, 10};
    const int32_t unit = (IAPU.APUCycleUnit > 0 ? IAPU.APUCycleUnit : 1) * kStretch[APU.APUTestRegister >> 6];
    for (int i = 0; i < 256; i++) APUScaledCycles[i] = APURawCycles[i] * unit;
    IAPU.APUTakenBranchCycles = 2 * unit;
    KvrAPUForgetPolls();  // a skipped pass takes the old table's time
}

void KvrSetAPUCycleUnit(int32_t unit) {
    IAPU.APUCycleUnit = unit;
    KvrAPURebuildCycleTable();
}

// ---------------------------------------------------------------------------
// Flags

void KvrAPUBuildP() {
    const uint16_t nz = IAPU.APU_Zero;
    APURegisters.ApuP = static_cast<uint8_t>(
        (APURegisters.ApuP & 0x3C) | (IAPU.APU_Carry & 1) | ((nz & 0xFF) == 0 ? APU_FLAG_ZERO : 0) |
        ((nz & 0x180) ? APU_FLAG_NEGATIVE : 0) | ((IAPU.APU_Overflow & 1) << 6));
}

void KvrAPUSetDirectPage() {
    const uint32_t page = (APURegisters.ApuP & APU_FLAG_DIRECT_PAGE) ? 0x100 : 0;
    IAPU.APUDirectPage = IAPU.APURAM + page;
    IAPU.APUWriteDirectPage = IAPU.APUWriteRAM + page;
}

// Every combination of N and Z survives: N goes to bit 8, beside a low byte
// that is 0 exactly when Z is set.
void KvrAPUSplitP() {
    const uint8_t p = APURegisters.ApuP;
    IAPU.APU_Zero = static_cast<uint16_t>(((p & APU_FLAG_NEGATIVE) << 1) | ((p & APU_FLAG_ZERO) ? 0 : 1));
    IAPU.APU_Carry = p & 1;
    IAPU.APU_Overflow = (p >> 6) & 1;
    KvrAPUSetDirectPage();
}

// ---------------------------------------------------------------------------
// Address space

uint16_t KvrAPUGetPC() { return static_cast<uint16_t>(IAPU.APUPCS - IAPU.APURAM); }

void KvrAPUSetPC(uint16_t address) {
    IAPU.APUPCS = IAPU.APURAM + address;
    KvrAPUForgetPolls();
}

namespace {

// The instruction doing this read becomes the newest wait address.
inline void MarkWaitAddress() {
    IAPU.APUWaitAddress2 = IAPU.APUWaitAddress1;
    IAPU.APUWaitAddress1 = IAPU.APUPCS;
}

// A counter read returns its four bits and clears it.
inline uint8_t TakeTimerCounter(uint8_t reg) {
    uint8_t* ram = IAPU.APURAM;
    const uint8_t value = ram[reg] & 0x0F;
    ram[reg] = 0;
    MarkWaitAddress();
    return value;
}

// Only a tick that has come by now may show, so the timers are brought up
// to date first when one is due; out of line, so that nothing is held
// across the call in the callers' fast paths.
[[gnu::noinline]] uint8_t SyncAndTakeTimerCounter(uint8_t reg) {
    KvrAPUSyncTimers();
    return TakeTimerCounter(reg);
}

// Tested in the order of how often programs poll them: counters, ports.
[[gnu::always_inline]] inline uint8_t ReadIOPage(uint8_t reg) {
    if (reg >= 0xFD) {
        if (APU.APUCycles >= APU.APUTimerNextEvent) [[unlikely]]
            return SyncAndTakeTimerCounter(reg);
        return TakeTimerCounter(reg);
    }
    if (reg >= 0xF4 && reg <= 0xF7) {
        MarkWaitAddress();
        return IAPU.APURAM[reg];
    }
    // $F2, $F8 and $F9 read back what was written; $F0, $F1 and $FA-$FC are
    // write-only.
    constexpr uint16_t kReadBack = (1 << 2) | (1 << 8) | (1 << 9);
    if ((kReadBack >> (reg & 15)) & 1) return IAPU.APURAM[reg];
    if (reg == 0xF3) return KvrReadDSPRegister();
    return 0;
}

void WriteIOPage(uint8_t value, uint8_t reg) {
    uint8_t* ram = IAPU.APURAM;
    switch (reg) {
        case 0xF0:
            KvrWriteAPUTest(value);
            break;
        case 0xF1:
            KvrWriteAPUControl(value);
            break;
        case 0xF3:
            KvrWriteDSPRegister(value);
            break;
        case 0xF4:
        case 0xF5:
        case 0xF6:
        case 0xF7:
            APU.APUOutPorts[reg - 0xF4] = value;
            break;
        case 0xFA:
        case 0xFB:
        case 0xFC:
            KvrWriteAPUTimerTarget(reg - 0xFA, value);
            break;
        case 0xFD:
        case 0xFE:
        case 0xFF:
            break;
        default:
            ram[reg] = value;
            break;
    }
}

}  // namespace

uint8_t KvrAPUReadByte(uint16_t address) {
    if ((address & 0xFFF0) == 0x00F0) return ReadIOPage(static_cast<uint8_t>(address));
    return IAPU.APURAM[address];
}

void KvrAPUWriteByte(uint8_t value, uint16_t address) {
    if ((address & 0xFFF0) == 0x00F0) {
        WriteIOPage(value, static_cast<uint8_t>(address));
    } else if (address >= 0xFFC0) {
        // The hidden RAM always takes the byte (unless the test register
        // keeps RAM from being written); the visible copy only while the
        // boot program is switched off.
        if (IAPU.APUWriteRAM != IAPU.APURAM) return;
        APU.APUExtraRAM[address - 0xFFC0] = value;
        if (!APU.APUShowROM) IAPU.APURAM[address] = value;
    } else {
        IAPU.APUWriteRAM[address] = value;
    }
}

uint8_t KvrAPUReadDirectByte(uint8_t offset) {
    if (offset >= 0xF0 && IAPU.APUDirectPage == IAPU.APURAM) return ReadIOPage(offset);
    return IAPU.APUDirectPage[offset];
}

// The page test is the read's, so that a read-modify-write decides once.
void KvrAPUWriteDirectByte(uint8_t value, uint8_t offset) {
    if (offset >= 0xF0 && IAPU.APUDirectPage == IAPU.APURAM)
        WriteIOPage(value, offset);
    else
        IAPU.APUWriteDirectPage[offset] = value;
}

// ---------------------------------------------------------------------------
// Instruction helpers

namespace {

// Poll skipping (see the branches below) keeps these: the last start time
// the current catch-up allows (below every time outside one), the latest
// time at which a pass of the last loop seen still fits before it, the
// catch-ups and single steps so far, and the control transfers so far.
int32_t gRunLimit = INT32_MIN;
int32_t gPollBefore = INT32_MIN;
uint32_t gRunNumber;
uint64_t gTransfers;

inline uint8_t Operand1() { return IAPU.APUPCS[1]; }
inline uint8_t Operand2() { return IAPU.APUPCS[2]; }
inline uint16_t OperandWord() { return static_cast<uint16_t>(IAPU.APUPCS[1] | (IAPU.APUPCS[2] << 8)); }
inline void Advance(int bytes) { IAPU.APUPCS += bytes; }
inline uint16_t NextPC(int bytes) { return static_cast<uint16_t>(IAPU.APUPCS - IAPU.APURAM + bytes); }
inline void Jump(uint16_t address) {
    IAPU.APUPCS = IAPU.APURAM + address;
    gTransfers++;
}

inline uint8_t& A() { return APURegisters.ApuA; }
inline uint8_t& X() { return APURegisters.ApuX; }
inline uint8_t& Y() { return APURegisters.ApuY; }

inline void SetNZ(uint8_t value) { IAPU.APU_Zero = value; }
inline void SetNZWord(uint16_t value) {
    IAPU.APU_Zero = static_cast<uint16_t>((value >> 8) | (value != 0 ? 1 : 0));
}
inline void SetHalfCarry(bool set) {
    APURegisters.ApuP =
        static_cast<uint8_t>((APURegisters.ApuP & ~APU_FLAG_HALF_CARRY) | (set ? APU_FLAG_HALF_CARRY : 0));
}
inline bool Negative() { return (IAPU.APU_Zero & 0x180) != 0; }
inline bool Zero() { return (IAPU.APU_Zero & 0xFF) == 0; }

// Stack: page 1, straight RAM.
inline void Push(uint8_t value) {
    IAPU.APUWriteRAM[0x100 + APURegisters.ApuS] = value;
    APURegisters.ApuS--;
}
inline uint8_t Pop() {
    APURegisters.ApuS++;
    return IAPU.APURAM[0x100 + APURegisters.ApuS];
}
inline void PushWord(uint16_t value) {
    const uint8_t s = APURegisters.ApuS;
    IAPU.APUWriteRAM[0x100 + s] = static_cast<uint8_t>(value >> 8);
    IAPU.APUWriteRAM[0x100 + static_cast<uint8_t>(s - 1)] = static_cast<uint8_t>(value);
    APURegisters.ApuS = static_cast<uint8_t>(s - 2);
}
inline uint16_t PopWord() {
    const uint8_t s = static_cast<uint8_t>(APURegisters.ApuS + 2);
    APURegisters.ApuS = s;
    return static_cast<uint16_t>(IAPU.APURAM[0x100 + static_cast<uint8_t>(s - 1)] |
                                 (IAPU.APURAM[0x100 + s] << 8));
}

// Pointer of [dp+X]: both bytes inside the page, read without I/O decoding.
inline uint16_t IndexedIndirect(uint8_t d) {
    const uint8_t lo = static_cast<uint8_t>(d + X());
    const uint8_t* dp = IAPU.APUDirectPage;
    return static_cast<uint16_t>(dp[lo] | (dp[static_cast<uint8_t>(lo + 1)] << 8));
}
// Address of [dp]+Y: the high byte follows the low one, even across the page.
inline uint16_t IndirectIndexed(uint8_t d) {
    const uint8_t* dp = IAPU.APUDirectPage;
    return static_cast<uint16_t>((dp[d] | (dp[d + 1] << 8)) + Y());
}

// A direct word with no I/O register in it: page 1, or both bytes below $F0.
inline bool PlainDirectWord(uint8_t d) { return d < 0xEF || IAPU.APUDirectPage != IAPU.APURAM; }

// The I/O page's side of the word and read-modify-write forms is out of
// line, so that their RAM side keeps nothing across a call.
[[gnu::noinline]] uint16_t ReadDirectWordIO(uint8_t d) {
    const uint8_t lo = KvrAPUReadDirectByte(d);
    return static_cast<uint16_t>(lo | (KvrAPUReadDirectByte(static_cast<uint8_t>(d + 1)) << 8));
}
[[gnu::noinline]] void WriteDirectWordIO(uint16_t value, uint8_t d) {
    KvrAPUWriteDirectByte(static_cast<uint8_t>(value), d);
    KvrAPUWriteDirectByte(static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(d + 1));
}

inline uint16_t ReadDirectWord(uint8_t d) {
    if (!PlainDirectWord(d)) [[unlikely]]
        return ReadDirectWordIO(d);
    const uint8_t* dp = IAPU.APUDirectPage;
    return static_cast<uint16_t>(dp[d] | (dp[static_cast<uint8_t>(d + 1)] << 8));
}
inline void WriteDirectWord(uint16_t value, uint8_t d) {
    if (!PlainDirectWord(d)) [[unlikely]] {
        WriteDirectWordIO(value, d);
        return;
    }
    uint8_t* dp = IAPU.APUWriteDirectPage;
    dp[d] = static_cast<uint8_t>(value);
    dp[static_cast<uint8_t>(d + 1)] = static_cast<uint8_t>(value >> 8);
}

template <typename F>
[[gnu::noinline]] void ModifyDirectWordIO(uint8_t d, F f) {
    WriteDirectWordIO(f(ReadDirectWordIO(d)), d);
}
template <typename F>
inline void ModifyDirectWord(uint8_t d, F f) {
    if (!PlainDirectWord(d)) [[unlikely]] {
        ModifyDirectWordIO(d, f);
        return;
    }
    const uint8_t* dp = IAPU.APUDirectPage;
    const uint16_t w = f(static_cast<uint16_t>(dp[d] | (dp[static_cast<uint8_t>(d + 1)] << 8)));
    uint8_t* out = IAPU.APUWriteDirectPage;
    out[d] = static_cast<uint8_t>(w);
    out[static_cast<uint8_t>(d + 1)] = static_cast<uint8_t>(w >> 8);
}

// Read-modify-write of a direct-page byte, and of a byte at a full address.
template <typename F>
[[gnu::noinline]] void ModifyDirectIO(uint8_t d, F f) {
    KvrAPUWriteDirectByte(f(KvrAPUReadDirectByte(d)), d);
}
template <typename F>
inline void ModifyDirect(uint8_t d, F f) {
    if (d >= 0xF0 && IAPU.APUDirectPage == IAPU.APURAM) [[unlikely]] {
        ModifyDirectIO(d, f);
        return;
    }
    IAPU.APUWriteDirectPage[d] = f(IAPU.APUDirectPage[d]);
}
template <typename F>
[[gnu::noinline]] void ModifyAbsoluteIO(uint16_t a, F f) {
    KvrAPUWriteByte(f(KvrAPUReadByte(a)), a);
}
template <typename F>
inline void ModifyAbsolute(uint16_t a, F f) {
    if ((a & 0xFFF0) == 0x00F0 || a >= 0xFFC0) [[unlikely]] {
        ModifyAbsoluteIO(a, f);
        return;
    }
    IAPU.APUWriteRAM[a] = f(IAPU.APURAM[a]);
}

// ---------------------------------------------------------------------------
// Arithmetic

enum class Alu { Or, And, Eor, Cmp, Adc, Sbc };

inline uint8_t Adc(uint8_t a, uint8_t m) {
    const uint32_t c = IAPU.APU_Carry & 1;
    const uint32_t r = a + m + c;
    SetHalfCarry(((a & 0x0F) + (m & 0x0F) + c) > 0x0F);
    IAPU.APU_Carry = r > 0xFF;
    IAPU.APU_Overflow = ((~(a ^ m) & (a ^ r)) & 0x80) != 0;
    SetNZ(static_cast<uint8_t>(r));
    return static_cast<uint8_t>(r);
}

inline uint8_t Sbc(uint8_t a, uint8_t m) {
    const int32_t borrow = 1 - (IAPU.APU_Carry & 1);
    const int32_t r = static_cast<int32_t>(a) - m - borrow;
    SetHalfCarry((static_cast<int32_t>(a & 0x0F) - (m & 0x0F) - borrow) >= 0);
    IAPU.APU_Carry = r >= 0;
    IAPU.APU_Overflow = (((a ^ m) & (a ^ r)) & 0x80) != 0;
    SetNZ(static_cast<uint8_t>(r));
    return static_cast<uint8_t>(r);
}

inline void Compare(uint8_t reg, uint8_t m) {
    IAPU.APU_Carry = reg >= m;
    SetNZ(static_cast<uint8_t>(reg - m));
}

template <Alu K>
inline uint8_t Apply(uint8_t a, uint8_t m) {
    if constexpr (K == Alu::Or) {
        a |= m;
        SetNZ(a);
        return a;
    } else if constexpr (K == Alu::And) {
        a &= m;
        SetNZ(a);
        return a;
    } else if constexpr (K == Alu::Eor) {
        a ^= m;
        SetNZ(a);
        return a;
    } else if constexpr (K == Alu::Cmp) {
        Compare(a, m);
        return a;
    } else if constexpr (K == Alu::Adc) {
        return Adc(a, m);
    } else {
        return Sbc(a, m);
    }
}

// Rows $0x-$Bx, columns 4-9: the twelve forms of the six ALU operations.
template <Alu K, bool ODD, int COL>
inline void AluForm() {
    constexpr bool kWrites = K != Alu::Cmp;
    if constexpr (!ODD) {
        if constexpr (COL == 4) {  // A,dp
            A() = Apply<K>(A(), KvrAPUReadDirectByte(Operand1()));
            Advance(2);
        } else if constexpr (COL == 5) {  // A,!abs
            A() = Apply<K>(A(), KvrAPUReadByte(OperandWord()));
            Advance(3);
        } else if constexpr (COL == 6) {  // A,(X)
            A() = Apply<K>(A(), KvrAPUReadDirectByte(X()));
            Advance(1);
        } else if constexpr (COL == 7) {  // A,[dp+X]
            A() = Apply<K>(A(), KvrAPUReadByte(IndexedIndirect(Operand1())));
            Advance(2);
        } else if constexpr (COL == 8) {  // A,#imm
            A() = Apply<K>(A(), Operand1());
            Advance(2);
        } else {  // dp,dp: first operand byte is the source
            const uint8_t src = KvrAPUReadDirectByte(Operand1());
            const uint8_t dst = Operand2();
            if constexpr (kWrites)
                ModifyDirect(dst, [src](uint8_t v) { return Apply<K>(v, src); });
            else
                Apply<K>(KvrAPUReadDirectByte(dst), src);
            Advance(3);
        }
    } else {
        if constexpr (COL == 4) {  // A,dp+X
            A() = Apply<K>(A(), KvrAPUReadDirectByte(static_cast<uint8_t>(Operand1() + X())));
            Advance(2);
        } else if constexpr (COL == 5) {  // A,!abs+X
            A() = Apply<K>(A(), KvrAPUReadByte(static_cast<uint16_t>(OperandWord() + X())));
            Advance(3);
        } else if constexpr (COL == 6) {  // A,!abs+Y
            A() = Apply<K>(A(), KvrAPUReadByte(static_cast<uint16_t>(OperandWord() + Y())));
            Advance(3);
        } else if constexpr (COL == 7) {  // A,[dp]+Y
            A() = Apply<K>(A(), KvrAPUReadByte(IndirectIndexed(Operand1())));
            Advance(2);
        } else if constexpr (COL == 8) {  // dp,#imm: immediate first, destination second
            const uint8_t imm = Operand1();
            const uint8_t dst = Operand2();
            if constexpr (kWrites)
                ModifyDirect(dst, [imm](uint8_t v) { return Apply<K>(v, imm); });
            else
                Apply<K>(KvrAPUReadDirectByte(dst), imm);
            Advance(3);
        } else {  // (X),(Y)
            const uint8_t src = KvrAPUReadDirectByte(Y());
            if constexpr (kWrites)
                ModifyDirect(X(), [src](uint8_t v) { return Apply<K>(v, src); });
            else
                Apply<K>(KvrAPUReadDirectByte(X()), src);
            Advance(1);
        }
    }
}

// Shifts, rotates, INC and DEC on one byte.
enum class Rmw { Asl, Rol, Lsr, Ror, Dec, Inc };

template <Rmw K>
inline uint8_t Modify(uint8_t v) {
    if constexpr (K == Rmw::Asl) {
        IAPU.APU_Carry = v >> 7;
        v = static_cast<uint8_t>(v << 1);
    } else if constexpr (K == Rmw::Rol) {
        const uint8_t c = IAPU.APU_Carry & 1;
        IAPU.APU_Carry = v >> 7;
        v = static_cast<uint8_t>((v << 1) | c);
    } else if constexpr (K == Rmw::Lsr) {
        IAPU.APU_Carry = v & 1;
        v = static_cast<uint8_t>(v >> 1);
    } else if constexpr (K == Rmw::Ror) {
        const uint8_t c = IAPU.APU_Carry & 1;
        IAPU.APU_Carry = v & 1;
        v = static_cast<uint8_t>((v >> 1) | (c << 7));
    } else if constexpr (K == Rmw::Dec) {
        v--;
        IAPU.APUWaitCounter++;
    } else {
        v++;
        IAPU.APUWaitCounter++;
    }
    SetNZ(v);
    return v;
}

// Rows 0-B with columns B and C: dp, !abs (even rows); dp+X, A (odd rows).
template <Rmw K, bool ODD, int COL>
inline void RmwForm() {
    if constexpr (!ODD && COL == 0xB) {
        ModifyDirect(Operand1(), [](uint8_t v) { return Modify<K>(v); });
        Advance(2);
    } else if constexpr (!ODD && COL == 0xC) {
        ModifyAbsolute(OperandWord(), [](uint8_t v) { return Modify<K>(v); });
        Advance(3);
    } else if constexpr (ODD && COL == 0xB) {
        ModifyDirect(static_cast<uint8_t>(Operand1() + X()), [](uint8_t v) { return Modify<K>(v); });
        Advance(2);
    } else {
        A() = Modify<K>(A());
        Advance(1);
    }
}

// ---------------------------------------------------------------------------
// Branches

// Idle-loop detection after a taken branch of the polling kinds.
inline void CheckWaitLoop() {
    if (!Settings.Shutdown) return;
    if (IAPU.APUPCS != IAPU.APUWaitAddress1 && IAPU.APUPCS != IAPU.APUWaitAddress2) return;
    if (IAPU.APUWaitCounter == 0) {
        if (ICPU.CPUExecuting) {
            IAPU.APUExecuting = 0;
        } else {
            CPU.Cycles = CPU.NextEvent;
            APU.APUCycles = CPU.Cycles;
        }
    } else if (IAPU.APUWaitCounter >= 2) {
        IAPU.APUWaitCounter = 1;
    } else {
        IAPU.APUWaitCounter--;
    }
}

// ---------------------------------------------------------------------------
// Poll skipping
//
// A polling loop whose body only reads, and reads nothing that moves by
// itself but the timer counters, repeats exactly until a counter read sees
// the next tick or something outside the sound CPU changes what it reads
// (the main CPU writing a port, for one). Neither can happen inside one
// catch-up before the next tick, so when a pass has been seen to leave the
// state as it found it, the passes that fit before the catch-up's end and
// before the pass that would see the tick are added as time at once. What a
// pass leaves is everything it could read or change: the registers and
// flags, the idle-check state, the wait addresses, the direct page, and the
// bytes of the loop and of what it reads.

// How an instruction may take part in a polling loop.
enum class PollRole : uint8_t {
    Impure,    // writes, or has effects a repeat would change
    Plain,     // registers and flags only
    ReadDp1,   // reads the direct-page byte of its first operand
    ReadDp2,   // ... of its second operand
    ReadDp12,  // ... of both
    ReadAbs,   // reads the byte at its word operand
    // The loop's closing transfer:
    Branch,        // rel at byte 1, taken cost added
    BranchReadDp,  // BBS/BBC/CBNE: reads the first operand, rel at byte 2
    Bra,           // BRA: no extra cost
    Jmp,           // JMP !abs
};

struct PollOp {
    PollRole role;
    uint8_t length;
    bool waitChecked;  // a taken branch that runs the idle check
};

constexpr std::array<PollOp, 256> MakePollOps() {
    std::array<PollOp, 256> t{};
    for (auto& op : t) op = {PollRole::Impure, 0, false};
    for (int op : {0x00, 0x5D, 0x7D, 0xDD, 0xFD, 0x9D, 0x60, 0x80, 0xE0, 0xED})
        t[op] = {PollRole::Plain, 1, false};
    for (int op : {0x8D, 0xCD, 0xE8, 0x68, 0xC8, 0xAD, 0x08, 0x28, 0x48}) t[op] = {PollRole::Plain, 2, false};
    for (int op : {0xE4, 0xF8, 0xEB, 0x64, 0x3E, 0x7E, 0x04, 0x24, 0x44})
        t[op] = {PollRole::ReadDp1, 2, false};
    for (int op : {0xE5, 0xE9, 0xEC, 0x65, 0x1E, 0x5E, 0x05, 0x25, 0x45})
        t[op] = {PollRole::ReadAbs, 3, false};
    t[0x78] = {PollRole::ReadDp2, 3, false};   // CMP dp,#imm
    t[0x69] = {PollRole::ReadDp12, 3, false};  // CMP dp,dp
    for (int hi = 1; hi < 16; hi += 2) t[hi << 4] = {PollRole::Branch, 2, hi != 5 && hi != 7};
    for (int hi = 0; hi < 16; hi++) t[hi << 4 | 3] = {PollRole::BranchReadDp, 3, false};
    t[0x2E] = {PollRole::BranchReadDp, 3, true};  // CBNE dp,rel
    t[0x2F] = {PollRole::Bra, 2, false};
    t[0x5F] = {PollRole::Jmp, 3, false};
    return t;
}
constexpr std::array<PollOp, 256> kPollOps = MakePollOps();

// The loop from `head` to the transfer at `from` back to it, as decoded.
struct PollLoop {
    const uint8_t* head = nullptr;
    const uint8_t* from = nullptr;
    const uint8_t* directPage = nullptr;
    int32_t takenCycles = 0;      // the cycle table it was timed with
    uint64_t code = 0, mask = 0;  // the loop's bytes
    bool pure = false;
    bool waitChecked = false;
    int reads = 0;
    uint16_t readAt[4] = {};
    int32_t pass = 0;              // cycles of one pass
    int32_t closerStart = 0;       // from a pass's start to its closing instruction's start
    int32_t lastCounterRead = -1;  // from a pass's start to its last counter read, or -1
};

// What a pass could read or change, at the loop head.
struct PollState {
    uint64_t registers = 0, flags = 0;
    const uint8_t *wait1 = nullptr, *wait2 = nullptr, *directPage = nullptr;
    uint32_t bytes = 0;
    bool operator==(const PollState&) const = default;
};

// The last arrival at the head of the loop in gPollLoop.
struct PollArrival {
    PollState state;
    uint64_t transfers = 0;
    uint32_t run = 0;
    bool valid = false;
};

// The last arrival, when it repeated the one before and could be skipped
// from: what the next arrival must find for its pass to have repeated too.
struct PollRepeat {
    const uint8_t* head = nullptr;  // none
    const uint8_t* from = nullptr;
    uint32_t bytes = 0;
    uint32_t waitCounter = 0;
    uint8_t executing = 0, cpuExecuting = 0, shutdown = 0;
};

PollLoop gPollLoop;
PollArrival gPollArrival;
PollRepeat gPollRepeat;
// A pass of the last loop seen: a catch-up with less left needs no look.
int32_t gPollRoom;
uint64_t gSkippedPasses;
// The last transfer found closing a loop that cannot be skipped: not looked
// at again before the frame ends (or the polls are forgotten).
const uint8_t* gImpureFrom;

// A limit within a pass of the bottom of the range wraps to a threshold
// that only costs looks which find no room.
inline void SetRunLimit(int32_t limit) {
    gRunLimit = limit;
    gPollBefore = static_cast<int32_t>(static_cast<int64_t>(limit) - gPollRoom);
}
// Outside a catch-up nothing is skipped.
inline void ClearRunLimit() {
    gRunLimit = INT32_MIN;
    gPollBefore = INT32_MIN;
}

inline uint64_t LoadCode(const uint8_t* at) {
    uint64_t w;
    std::memcpy(&w, at, sizeof w);  // within the guard bytes after the image
    return w;
}

// Reads one pass makes, and whether they keep the loop pure: the DSP data
// port moves with the sound being made, so it never is.
bool AddPollRead(PollLoop& loop, uint16_t address, bool io, int32_t at) {
    if (io) {
        if (address == 0xF3) return false;
        if (address >= 0xFD) loop.lastCounterRead = at;
    }
    if (loop.reads == 4) return false;
    loop.readAt[loop.reads++] = address;
    return true;
}

[[gnu::noinline]] PollLoop DecodePollLoop(const uint8_t* head, const uint8_t* from) {
    PollLoop loop;
    loop.head = head;
    loop.from = from;
    loop.directPage = IAPU.APUDirectPage;
    loop.takenCycles = IAPU.APUTakenBranchCycles;
    const uint8_t* ram = IAPU.APURAM;
    const uint32_t start = static_cast<uint32_t>(head - ram);
    const uint32_t closer = static_cast<uint32_t>(from - ram);
    const PollOp last = kPollOps[*from];
    const uint32_t end = closer + last.length;
    // One word of code, clear of the top of memory and its wrap.
    if (head > from || end - start > 8 || end > 0xFFFC || last.role < PollRole::Branch) return loop;
    loop.mask = ~0ull >> (64 - 8 * (end - start));
    loop.code = LoadCode(head) & loop.mask;
    const bool page0 = IAPU.APUDirectPage == ram;
    const uint32_t page = page0 ? 0 : 0x100;
    int32_t time = 0;
    uint32_t at = start;
    for (;;) {
        const uint8_t opcode = ram[at];
        const PollOp op = kPollOps[opcode];
        if (op.role == PollRole::Impure || (at != closer && op.role >= PollRole::Branch)) return loop;
        time += APUScaledCycles[opcode];
        const uint8_t b1 = ram[at + 1], b2 = ram[at + 2];
        bool ok = true;
        switch (op.role) {
            case PollRole::ReadDp1:
            case PollRole::BranchReadDp:
                ok = AddPollRead(loop, static_cast<uint16_t>(page + b1), page0 && b1 >= 0xF0, time);
                break;
            case PollRole::ReadDp2:
                ok = AddPollRead(loop, static_cast<uint16_t>(page + b2), page0 && b2 >= 0xF0, time);
                break;
            case PollRole::ReadDp12:
                ok = AddPollRead(loop, static_cast<uint16_t>(page + b1), page0 && b1 >= 0xF0, time) &&
                     AddPollRead(loop, static_cast<uint16_t>(page + b2), page0 && b2 >= 0xF0, time);
                break;
            case PollRole::ReadAbs: {
                const uint16_t address = static_cast<uint16_t>(b1 | (b2 << 8));
                ok = AddPollRead(loop, address, (address & 0xFFF0) == 0x00F0, time);
                break;
            }
            default:
                break;
        }
        if (!ok) return loop;
        if (at == closer) break;
        at += op.length;
        if (at > closer) return loop;
    }
    // The closing transfer must lead back to the head.
    uint32_t target;
    int32_t extra = 0;
    if (last.role == PollRole::Jmp) {
        target = static_cast<uint32_t>(from[1] | (from[2] << 8));
    } else {
        target = (end + static_cast<uint32_t>(static_cast<int8_t>(from[last.length - 1]))) & 0xFFFF;
        if (last.role != PollRole::Bra) extra = IAPU.APUTakenBranchCycles;
    }
    if (target != start) return loop;
    loop.pass = time + extra;
    loop.closerStart = time - APUScaledCycles[*from];
    loop.waitChecked = last.waitChecked;
    loop.pure = loop.pass > 0;
    return loop;
}

uint32_t PollBytes(const PollLoop& loop) {
    uint32_t bytes = 0;
    for (int i = 0; i < loop.reads; i++) bytes = bytes << 8 | IAPU.APURAM[loop.readAt[i]];
    return bytes;
}

PollState CapturePollState(uint32_t bytes) {
    PollState s;
    const SAPURegisters& r = APURegisters;
    s.registers = static_cast<uint64_t>(r.ApuA) | static_cast<uint64_t>(r.ApuY) << 8 |
                  static_cast<uint64_t>(r.ApuX) << 16 | static_cast<uint64_t>(r.ApuS) << 24 |
                  static_cast<uint64_t>(r.ApuP) << 32 | static_cast<uint64_t>(IAPU.APU_Carry) << 40 |
                  static_cast<uint64_t>(IAPU.APU_Overflow) << 48 |
                  static_cast<uint64_t>(IAPU.APUExecuting) << 56;
    s.flags = static_cast<uint64_t>(IAPU.APU_Zero) | static_cast<uint64_t>(IAPU.APUWaitCounter) << 16;
    s.wait1 = IAPU.APUWaitAddress1;
    s.wait2 = IAPU.APUWaitAddress2;
    s.directPage = IAPU.APUDirectPage;
    s.bytes = bytes;
    return s;
}

// A counter that still holds ticks changes when read; and where the idle
// check acts, only the state it leaves alone (suspended, nothing counted,
// behind a running main CPU) repeats.
bool PollSettled(const PollLoop& loop) {
    for (int i = 0; i < loop.reads; i++) {
        const uint16_t a = loop.readAt[i];
        if (a >= 0xFD && a <= 0xFF && IAPU.APURAM[a] != 0) return false;
    }
    const uint8_t* head = loop.head;
    if (loop.waitChecked && Settings.Shutdown &&
        (head == IAPU.APUWaitAddress1 || head == IAPU.APUWaitAddress2))
        return ICPU.CPUExecuting && IAPU.APUWaitCounter == 0 && !IAPU.APUExecuting;
    return true;
}

// Whole passes, each starting where the last one ended, that run before
// the catch-up's last start and whose counter reads come before the next
// tick.
bool SkipPasses(const PollLoop& loop) {
    const int64_t now = APU.APUCycles;
    int64_t room = static_cast<int64_t>(gRunLimit) - now - loop.closerStart;
    if (loop.lastCounterRead >= 0)
        room = std::min(room, static_cast<int64_t>(APU.APUTimerNextEvent) - 1 - now - loop.lastCounterRead);
    if (room < 0) return false;
    const int64_t passes = 1 + room / loop.pass;
    const int64_t end = now + passes * loop.pass;
    if (end > INT32_MAX) return false;  // at the top of the range: left to the interpreter
    APU.APUCycles = static_cast<int32_t>(end);
    gSkippedPasses += static_cast<uint64_t>(passes);
    return true;
}

// Arrival at a loop head by the transfer at `from`: a pass proven to have
// run alone (one transfer, within this catch-up and the one before) from
// the state now present is repeated as time. After a repeat, the next pass
// repeats too unless something from outside came between: the main CPU at
// a port or a timer tick (the activity count, the run flag) or a change of
// the bytes the loop reads.
[[gnu::noinline]] void ArriveAtPollHeadSlowly(const uint8_t* from) {
    const uint8_t* head = IAPU.APUPCS;
    PollLoop& loop = gPollLoop;
    PollArrival& last = gPollArrival;
    gPollRepeat.head = nullptr;
    if (loop.head != head || loop.from != from || loop.directPage != IAPU.APUDirectPage ||
        loop.takenCycles != IAPU.APUTakenBranchCycles || (LoadCode(head) & loop.mask) != loop.code) {
        loop = DecodePollLoop(head, from);
        last.valid = false;
        if (loop.pure && gPollRoom != loop.pass) {
            gPollRoom = loop.pass;
            if (gRunLimit != INT32_MIN) SetRunLimit(gRunLimit);
        }
    }
    if (!loop.pure) {
        gImpureFrom = from;
        return;
    }
    const uint32_t bytes = PollBytes(loop);
    const PollState state = CapturePollState(bytes);
    const bool proven =
        last.valid && gTransfers - last.transfers == 1 && gRunNumber - last.run <= 1 && last.state == state;
    last = {state, gTransfers, gRunNumber, true};
    if (!proven || !PollSettled(loop)) return;
    gPollRepeat = {
        head, from, bytes, IAPU.APUWaitCounter, IAPU.APUExecuting, ICPU.CPUExecuting, Settings.Shutdown};
    SkipPasses(loop);
}

// Nothing from outside since the last repeat.
inline bool PollUnchanged(const PollRepeat& r, const PollLoop& loop) {
    return IAPU.APUWaitCounter == r.waitCounter && IAPU.APUExecuting == r.executing &&
           ICPU.CPUExecuting == r.cpuExecuting && Settings.Shutdown == r.shutdown &&
           (LoadCode(r.head) & loop.mask) == loop.code && PollBytes(loop) == r.bytes;
}

// The arrival after a repeat, with nothing changed since: skipped at once.
[[gnu::noinline]] void ArriveAtPollHead(const uint8_t* from) {
    const uint8_t* head = IAPU.APUPCS;
    const PollRepeat& r = gPollRepeat;
    PollArrival& last = gPollArrival;
    const PollLoop& loop = gPollLoop;
    if (head == r.head && from == r.from && gTransfers - last.transfers == 1 && gRunNumber - last.run <= 1 &&
        PollUnchanged(r, loop)) [[likely]] {
        last.transfers = gTransfers;
        last.run = gRunNumber;
        SkipPasses(loop);
        return;
    }
    ArriveAtPollHeadSlowly(from);
}

// A catch-up that finds the sound CPU still at the head of the last repeat,
// nothing run since (no transfer, and every instruction moves the program
// counter) and nothing changed from outside, skips from there before its
// first instruction; true when it did.
[[gnu::noinline]] bool SkipFromPollHead() {
    const PollRepeat& r = gPollRepeat;
    PollArrival& last = gPollArrival;
    if (gTransfers != last.transfers || !PollUnchanged(r, gPollLoop)) return false;
    last.run = gRunNumber;
    return SkipPasses(gPollLoop);
}

// After a taken transfer from `from`: a loop head is where the transfer
// started (a loop of one instruction) or a wait address (a read of a port
// or counter), and worth a look only when a pass fits in what is left.
inline void CheckPollLoop(const uint8_t* from) {
    if (APU.APUCycles > gPollBefore) return;
    const uint8_t* head = IAPU.APUPCS;
    if (head != from && head != IAPU.APUWaitAddress1 && head != IAPU.APUWaitAddress2) return;
    if (from == gImpureFrom) return;
    ArriveAtPollHead(from);
}

// Branch by `bytes`-long instruction whose last byte is the displacement.
template <bool WAIT_CHECK, bool POLL = true>
inline void Branch(bool taken, int bytes) {
    if (taken) {
        const uint8_t* from = IAPU.APUPCS;
        const int8_t rel = static_cast<int8_t>(from[bytes - 1]);
        Jump(static_cast<uint16_t>(NextPC(bytes) + rel));
        APU.APUCycles += IAPU.APUTakenBranchCycles;
        if constexpr (WAIT_CHECK) CheckWaitLoop();
        if constexpr (POLL) CheckPollLoop(from);
    } else {
        Advance(bytes);
    }
}

// ---------------------------------------------------------------------------
// Memory-bit operand: 13-bit address, 3-bit bit number.
inline uint16_t MemBitOperand() {
    const uint16_t w = OperandWord();
    IAPU.APUBit = static_cast<uint8_t>(w >> 13);
    IAPU.APUAddress = w & 0x1FFF;
    return static_cast<uint16_t>(IAPU.APUAddress);
}
inline uint8_t MemBit(uint16_t address) { return (KvrAPUReadByte(address) >> IAPU.APUBit) & 1; }

// DIV YA,X as the divider does it: nine quotient bits, of which the ninth
// goes to V. A quotient past $1FF (Y >= 2X, division by zero included)
// gives the divider's own numbers, not the true quotient.
inline void Divide() {
    const uint32_t ya = APURegisters.ApuYA;
    const uint32_t x = X();
    const uint32_t y = Y();
    SetHalfCarry((y & 0x0F) >= (x & 0x0F));
    IAPU.APU_Overflow = y >= x;
    if (y < 2 * x) {
        A() = static_cast<uint8_t>(ya / x);
        Y() = static_cast<uint8_t>(ya % x);
    } else {
        const uint32_t rest = ya - (x << 9);
        A() = static_cast<uint8_t>(255 - rest / (256 - x));
        Y() = static_cast<uint8_t>(x + rest % (256 - x));
    }
    SetNZ(A());
}

inline void CallTo(uint16_t target, int bytes) {
    PushWord(NextPC(bytes));
    Jump(target);
}

// TCALL and BRK vectors: ordinary reads, so the boot program answers them
// while it is visible.
inline uint16_t VectorWord(uint16_t address) {
    return static_cast<uint16_t>(IAPU.APURAM[address] | (IAPU.APURAM[address + 1] << 8));
}

template <int OP>
void Op() {
    constexpr int hi = OP >> 4;
    constexpr int lo = OP & 15;
    constexpr bool odd = hi & 1;
    if constexpr (lo == 1) {  // TCALL n
        CallTo(VectorWord(0xFFDE - 2 * hi), 1);
    } else if constexpr (lo == 2) {  // SET1 / CLR1 dp.b
        constexpr uint8_t mask = static_cast<uint8_t>(1 << (hi >> 1));
        ModifyDirect(Operand1(), [](uint8_t v) {
            return odd ? static_cast<uint8_t>(v & ~mask) : static_cast<uint8_t>(v | mask);
        });
        Advance(2);
    } else if constexpr (lo == 3) {  // BBS / BBC dp.b,rel
        constexpr uint8_t mask = static_cast<uint8_t>(1 << (hi >> 1));
        const bool set = (KvrAPUReadDirectByte(Operand1()) & mask) != 0;
        Branch<false>(odd ? !set : set, 3);
    } else if constexpr (hi <= 0xB && lo >= 4 && lo <= 9) {
        AluForm<static_cast<Alu>(hi >> 1), odd, lo>();
    } else if constexpr (hi <= 0xB && (lo == 0xB || lo == 0xC)) {
        RmwForm<static_cast<Rmw>(hi >> 1), odd, lo>();
    } else if constexpr (lo == 0 && odd) {  // conditional branches
        if constexpr (hi == 1)
            Branch<true>(!Negative(), 2);  // BPL
        else if constexpr (hi == 3)
            Branch<true>(Negative(), 2);  // BMI
        else if constexpr (hi == 5)
            Branch<false>(!IAPU.APU_Overflow, 2);  // BVC
        else if constexpr (hi == 7)
            Branch<false>(IAPU.APU_Overflow, 2);  // BVS
        else if constexpr (hi == 9)
            Branch<true>(!IAPU.APU_Carry, 2);  // BCC
        else if constexpr (hi == 0xB)
            Branch<true>(IAPU.APU_Carry, 2);  // BCS
        else if constexpr (hi == 0xD)
            Branch<true>(!Zero(), 2);  // BNE
        else
            Branch<true>(Zero(), 2);    // BEQ
    } else if constexpr (OP == 0x00) {  // NOP
        Advance(1);
    } else if constexpr (OP == 0x20 || OP == 0x40) {  // CLRP, SETP
        if constexpr (OP == 0x20)
            APURegisters.ApuP &= static_cast<uint8_t>(~APU_FLAG_DIRECT_PAGE);
        else
            APURegisters.ApuP |= APU_FLAG_DIRECT_PAGE;
        KvrAPUSetDirectPage();
        Advance(1);
    } else if constexpr (OP == 0x60) {  // CLRC
        IAPU.APU_Carry = 0;
        Advance(1);
    } else if constexpr (OP == 0x80) {  // SETC
        IAPU.APU_Carry = 1;
        Advance(1);
    } else if constexpr (OP == 0xED) {  // NOTC
        IAPU.APU_Carry ^= 1;
        Advance(1);
    } else if constexpr (OP == 0xE0) {  // CLRV: V and H
        IAPU.APU_Overflow = 0;
        SetHalfCarry(false);
        Advance(1);
    } else if constexpr (OP == 0xA0) {  // EI
        APURegisters.ApuP |= APU_FLAG_IRQ;
        Advance(1);
    } else if constexpr (OP == 0xC0) {  // DI
        APURegisters.ApuP &= static_cast<uint8_t>(~APU_FLAG_IRQ);
        Advance(1);
    } else if constexpr (OP == 0x0A || OP == 0x2A) {  // OR1 C,m.b / OR1 C,/m.b: the byte is always read
        const uint8_t t = MemBit(MemBitOperand());
        IAPU.APU_Carry |= OP == 0x0A ? t : t ^ 1;
        Advance(3);
    } else if constexpr (OP == 0x4A || OP == 0x6A) {  // AND1 C,m.b / AND1 C,/m.b
        const uint8_t t = MemBit(MemBitOperand());
        IAPU.APU_Carry &= OP == 0x4A ? t : t ^ 1;
        Advance(3);
    } else if constexpr (OP == 0x8A) {  // EOR1 C,m.b
        if (MemBit(MemBitOperand())) IAPU.APU_Carry ^= 1;
        Advance(3);
    } else if constexpr (OP == 0xAA) {  // MOV1 C,m.b
        IAPU.APU_Carry = MemBit(MemBitOperand());
        Advance(3);
    } else if constexpr (OP == 0xCA || OP == 0xEA) {  // MOV1 m.b,C / NOT1 m.b
        const uint16_t a = MemBitOperand();
        const uint8_t mask = static_cast<uint8_t>(1 << IAPU.APUBit);
        uint8_t v = KvrAPUReadByte(a);
        if constexpr (OP == 0xCA)
            v = IAPU.APU_Carry ? static_cast<uint8_t>(v | mask) : static_cast<uint8_t>(v & ~mask);
        else
            v ^= mask;
        KvrAPUWriteByte(v, a);
        Advance(3);
    } else if constexpr (OP == 0x1A || OP == 0x3A) {  // DECW / INCW dp
        ModifyDirectWord(Operand1(), [](uint16_t w) {
            w = static_cast<uint16_t>(w + (OP == 0x3A ? 1 : -1));
            SetNZWord(w);
            return w;
        });
        Advance(2);
    } else if constexpr (OP == 0x5A) {  // CMPW YA,dp
        const uint16_t m = ReadDirectWord(Operand1());
        const int32_t r = static_cast<int32_t>(APURegisters.ApuYA) - m;
        IAPU.APU_Carry = r >= 0;
        SetNZWord(static_cast<uint16_t>(r));
        Advance(2);
    } else if constexpr (OP == 0x7A) {  // ADDW YA,dp (carry in ignored)
        const uint16_t m = ReadDirectWord(Operand1());
        const uint16_t ya = APURegisters.ApuYA;
        const uint32_t r = static_cast<uint32_t>(ya) + m;
        SetHalfCarry(((ya & 0x0FFF) + (m & 0x0FFF)) > 0x0FFF);
        IAPU.APU_Carry = r > 0xFFFF;
        IAPU.APU_Overflow = ((~(ya ^ m) & (ya ^ r)) & 0x8000) != 0;
        APURegisters.ApuYA = static_cast<uint16_t>(r);
        SetNZWord(APURegisters.ApuYA);
        Advance(2);
    } else if constexpr (OP == 0x9A) {  // SUBW YA,dp (borrow in ignored)
        const uint16_t m = ReadDirectWord(Operand1());
        const uint16_t ya = APURegisters.ApuYA;
        const int32_t r = static_cast<int32_t>(ya) - m;
        SetHalfCarry((static_cast<int32_t>(ya & 0x0FFF) - (m & 0x0FFF)) >= 0);
        IAPU.APU_Carry = r >= 0;
        IAPU.APU_Overflow = (((ya ^ m) & (ya ^ r)) & 0x8000) != 0;
        APURegisters.ApuYA = static_cast<uint16_t>(r);
        SetNZWord(APURegisters.ApuYA);
        Advance(2);
    } else if constexpr (OP == 0xBA) {  // MOVW YA,dp
        APURegisters.ApuYA = ReadDirectWord(Operand1());
        SetNZWord(APURegisters.ApuYA);
        Advance(2);
    } else if constexpr (OP == 0xDA) {  // MOVW dp,YA
        WriteDirectWord(APURegisters.ApuYA, Operand1());
        Advance(2);
    } else if constexpr (OP == 0xFA) {  // MOV dp,dp
        const uint8_t v = KvrAPUReadDirectByte(Operand1());
        KvrAPUWriteDirectByte(v, Operand2());
        Advance(3);
    } else if constexpr (OP == 0x8F) {  // MOV dp,#imm
        KvrAPUWriteDirectByte(Operand1(), Operand2());
        Advance(3);
    } else if constexpr (OP == 0xCB || OP == 0xD8) {  // MOV dp,Y / MOV dp,X
        KvrAPUWriteDirectByte(OP == 0xCB ? Y() : X(), Operand1());
        Advance(2);
    } else if constexpr (OP == 0xDB) {  // MOV dp+X,Y
        KvrAPUWriteDirectByte(Y(), static_cast<uint8_t>(Operand1() + X()));
        Advance(2);
    } else if constexpr (OP == 0xD9) {  // MOV dp+Y,X
        KvrAPUWriteDirectByte(X(), static_cast<uint8_t>(Operand1() + Y()));
        Advance(2);
    } else if constexpr (OP == 0xEB || OP == 0xF8) {  // MOV Y,dp / MOV X,dp
        const uint8_t v = KvrAPUReadDirectByte(Operand1());
        (OP == 0xEB ? Y() : X()) = v;
        SetNZ(v);
        Advance(2);
    } else if constexpr (OP == 0xFB) {  // MOV Y,dp+X
        Y() = KvrAPUReadDirectByte(static_cast<uint8_t>(Operand1() + X()));
        SetNZ(Y());
        Advance(2);
    } else if constexpr (OP == 0xF9) {  // MOV X,dp+Y
        X() = KvrAPUReadDirectByte(static_cast<uint8_t>(Operand1() + Y()));
        SetNZ(X());
        Advance(2);
    } else if constexpr (OP == 0xCC || OP == 0xC9) {  // MOV !abs,Y / MOV !abs,X
        KvrAPUWriteByte(OP == 0xCC ? Y() : X(), OperandWord());
        Advance(3);
    } else if constexpr (OP == 0xEC || OP == 0xE9) {  // MOV Y,!abs / MOV X,!abs
        const uint8_t v = KvrAPUReadByte(OperandWord());
        (OP == 0xEC ? Y() : X()) = v;
        SetNZ(v);
        Advance(3);
    } else if constexpr (OP == 0x8D || OP == 0xCD || OP == 0xE8) {  // MOV Y/X/A,#imm
        const uint8_t v = Operand1();
        (OP == 0x8D ? Y() : OP == 0xCD ? X() : A()) = v;
        SetNZ(v);
        Advance(2);
    } else if constexpr (OP == 0xC4) {  // MOV dp,A
        KvrAPUWriteDirectByte(A(), Operand1());
        Advance(2);
    } else if constexpr (OP == 0xC5) {  // MOV !abs,A
        KvrAPUWriteByte(A(), OperandWord());
        Advance(3);
    } else if constexpr (OP == 0xC6) {  // MOV (X),A
        KvrAPUWriteDirectByte(A(), X());
        Advance(1);
    } else if constexpr (OP == 0xC7) {  // MOV [dp+X],A
        KvrAPUWriteByte(A(), IndexedIndirect(Operand1()));
        Advance(2);
    } else if constexpr (OP == 0xD4) {  // MOV dp+X,A
        KvrAPUWriteDirectByte(A(), static_cast<uint8_t>(Operand1() + X()));
        Advance(2);
    } else if constexpr (OP == 0xD5 || OP == 0xD6) {  // MOV !abs+X,A / MOV !abs+Y,A
        KvrAPUWriteByte(A(), static_cast<uint16_t>(OperandWord() + (OP == 0xD5 ? X() : Y())));
        Advance(3);
    } else if constexpr (OP == 0xD7) {  // MOV [dp]+Y,A
        KvrAPUWriteByte(A(), IndirectIndexed(Operand1()));
        Advance(2);
    } else if constexpr (OP == 0xE4) {  // MOV A,dp
        A() = KvrAPUReadDirectByte(Operand1());
        SetNZ(A());
        Advance(2);
    } else if constexpr (OP == 0xE5) {  // MOV A,!abs
        A() = KvrAPUReadByte(OperandWord());
        SetNZ(A());
        Advance(3);
    } else if constexpr (OP == 0xE6) {  // MOV A,(X)
        A() = KvrAPUReadDirectByte(X());
        SetNZ(A());
        Advance(1);
    } else if constexpr (OP == 0xE7) {  // MOV A,[dp+X]
        A() = KvrAPUReadByte(IndexedIndirect(Operand1()));
        SetNZ(A());
        Advance(2);
    } else if constexpr (OP == 0xF4) {  // MOV A,dp+X
        A() = KvrAPUReadDirectByte(static_cast<uint8_t>(Operand1() + X()));
        SetNZ(A());
        Advance(2);
    } else if constexpr (OP == 0xF5 || OP == 0xF6) {  // MOV A,!abs+X / MOV A,!abs+Y
        A() = KvrAPUReadByte(static_cast<uint16_t>(OperandWord() + (OP == 0xF5 ? X() : Y())));
        SetNZ(A());
        Advance(3);
    } else if constexpr (OP == 0xF7) {  // MOV A,[dp]+Y
        A() = KvrAPUReadByte(IndirectIndexed(Operand1()));
        SetNZ(A());
        Advance(2);
    } else if constexpr (OP == 0x5D || OP == 0x7D || OP == 0xDD || OP == 0xFD || OP == 0x9D) {
        // MOV X,A / MOV A,X / MOV A,Y / MOV Y,A / MOV X,SP
        uint8_t v;
        if constexpr (OP == 0x5D)
            v = X() = A();
        else if constexpr (OP == 0x7D)
            v = A() = X();
        else if constexpr (OP == 0xDD)
            v = A() = Y();
        else if constexpr (OP == 0xFD)
            v = Y() = A();
        else
            v = X() = APURegisters.ApuS;
        SetNZ(v);
        Advance(1);
    } else if constexpr (OP == 0xBD) {  // MOV SP,X
        APURegisters.ApuS = X();
        Advance(1);
    } else if constexpr (OP == 0xAF) {  // MOV (X)+,A
        KvrAPUWriteDirectByte(A(), X());
        X()++;
        Advance(1);
    } else if constexpr (OP == 0xBF) {  // MOV A,(X)+
        A() = KvrAPUReadDirectByte(X());
        X()++;
        SetNZ(A());
        Advance(1);
    } else if constexpr (OP == 0xC8 || OP == 0xAD) {  // CMP X,#imm / CMP Y,#imm
        Compare(OP == 0xC8 ? X() : Y(), Operand1());
        Advance(2);
    } else if constexpr (OP == 0x1E || OP == 0x5E) {  // CMP X,!abs / CMP Y,!abs
        Compare(OP == 0x1E ? X() : Y(), KvrAPUReadByte(OperandWord()));
        Advance(3);
    } else if constexpr (OP == 0x3E || OP == 0x7E) {  // CMP X,dp / CMP Y,dp
        Compare(OP == 0x3E ? X() : Y(), KvrAPUReadDirectByte(Operand1()));
        Advance(2);
    } else if constexpr (OP == 0x1D || OP == 0x3D || OP == 0xDC || OP == 0xFC) {
        // DEC X / INC X / DEC Y / INC Y
        uint8_t& r = (OP == 0x1D || OP == 0x3D) ? X() : Y();
        r = Modify < (OP == 0x3D || OP == 0xFC) ? Rmw::Inc : Rmw::Dec > (r);
        Advance(1);
    } else if constexpr (OP == 0x0E || OP == 0x4E) {  // TSET1 / TCLR1 !abs: N, Z as CMP A,m; C kept
        const uint16_t a = OperandWord();
        const uint8_t m = KvrAPUReadByte(a);
        SetNZ(static_cast<uint8_t>(A() - m));
        KvrAPUWriteByte(OP == 0x0E ? static_cast<uint8_t>(m | A()) : static_cast<uint8_t>(m & ~A()), a);
        Advance(3);
    } else if constexpr (OP == 0x2F) {  // BRA
        const uint8_t* from = IAPU.APUPCS;
        Jump(static_cast<uint16_t>(NextPC(2) + static_cast<int8_t>(Operand1())));
        CheckPollLoop(from);
    } else if constexpr (OP == 0x2E) {  // CBNE dp,rel
        Branch<true>(KvrAPUReadDirectByte(Operand1()) != A(), 3);
    } else if constexpr (OP == 0xDE) {  // CBNE dp+X,rel
        Branch<true, false>(KvrAPUReadDirectByte(static_cast<uint8_t>(Operand1() + X())) != A(), 3);
    } else if constexpr (OP == 0x6E) {  // DBNZ dp,rel
        uint8_t v = 0;
        ModifyDirect(Operand1(), [&v](uint8_t m) { return v = static_cast<uint8_t>(m - 1); });
        Branch<false, false>(v != 0, 3);
    } else if constexpr (OP == 0xFE) {  // DBNZ Y,rel
        Y()--;
        Branch<false, false>(Y() != 0, 2);
    } else if constexpr (OP == 0x5F) {  // JMP !abs
        const uint8_t* from = IAPU.APUPCS;
        Jump(OperandWord());
        CheckPollLoop(from);
    } else if constexpr (OP == 0x1F) {  // JMP [!abs+X]
        const uint16_t a = static_cast<uint16_t>(OperandWord() + X());
        const uint8_t lo8 = KvrAPUReadByte(a);
        Jump(static_cast<uint16_t>(lo8 | (KvrAPUReadByte(static_cast<uint16_t>(a + 1)) << 8)));
    } else if constexpr (OP == 0x3F) {  // CALL !abs
        CallTo(OperandWord(), 3);
    } else if constexpr (OP == 0x4F) {  // PCALL u
        CallTo(static_cast<uint16_t>(0xFF00 + Operand1()), 2);
    } else if constexpr (OP == 0x6F) {  // RET
        Jump(PopWord());
    } else if constexpr (OP == 0x7F) {  // RETI: all of P, the direct page with it
        APURegisters.ApuP = Pop();
        KvrAPUSplitP();
        Jump(PopWord());
    } else if constexpr (OP == 0x0F) {  // BRK: through the TCALL 0 vector
        PushWord(NextPC(1));
        KvrAPUBuildP();
        Push(APURegisters.ApuP);
        APURegisters.ApuP = static_cast<uint8_t>((APURegisters.ApuP | APU_FLAG_BREAK) & ~APU_FLAG_IRQ);
        Jump(VectorWord(0xFFDE));
    } else if constexpr (OP == 0x0D) {  // PUSH PSW
        KvrAPUBuildP();
        Push(APURegisters.ApuP);
        Advance(1);
    } else if constexpr (OP == 0x2D || OP == 0x4D || OP == 0x6D) {  // PUSH A/X/Y
        Push(OP == 0x2D ? A() : OP == 0x4D ? X() : Y());
        Advance(1);
    } else if constexpr (OP == 0x8E) {  // POP PSW
        APURegisters.ApuP = Pop();
        KvrAPUSplitP();
        KvrAPUSetDirectPage();
        Advance(1);
    } else if constexpr (OP == 0xAE || OP == 0xCE || OP == 0xEE) {  // POP A/X/Y
        (OP == 0xAE ? A() : OP == 0xCE ? X() : Y()) = Pop();
        Advance(1);
    } else if constexpr (OP == 0x9F) {  // XCN A
        A() = static_cast<uint8_t>((A() >> 4) | (A() << 4));
        SetNZ(A());
        Advance(1);
    } else if constexpr (OP == 0xCF) {  // MUL YA: N and Z from Y alone
        APURegisters.ApuYA = static_cast<uint16_t>(A() * Y());
        SetNZ(Y());
        Advance(1);
    } else if constexpr (OP == 0x9E) {  // DIV YA,X
        Divide();
        Advance(1);
    } else if constexpr (OP == 0xDF) {  // DAA A: from the incoming C and H
        uint8_t a = A();
        if (IAPU.APU_Carry || a > 0x99) {
            a = static_cast<uint8_t>(a + 0x60);
            IAPU.APU_Carry = 1;
        }
        if ((APURegisters.ApuP & APU_FLAG_HALF_CARRY) || (a & 0x0F) > 9) a = static_cast<uint8_t>(a + 0x06);
        A() = a;
        SetNZ(a);
        Advance(1);
    } else if constexpr (OP == 0xBE) {  // DAS A: borrow is C clear, half borrow H clear
        uint8_t a = A();
        if (!IAPU.APU_Carry || a > 0x99) {
            a = static_cast<uint8_t>(a - 0x60);
            IAPU.APU_Carry = 0;
        }
        if (!(APURegisters.ApuP & APU_FLAG_HALF_CARRY) || (a & 0x0F) > 9) a = static_cast<uint8_t>(a - 0x06);
        A() = a;
        SetNZ(a);
        Advance(1);
    } else if constexpr (OP == 0xEF || OP == 0xFF) {  // SLEEP, STOP
        IAPU.APUExecuting = 0;
        Advance(1);
    } else {
        static_assert(OP < 0, "opcode without a handler");
    }
}

template <size_t... I>
constexpr std::array<void (*)(), 256> MakeHandlerTable(std::index_sequence<I...>) {
    return {{&Op<static_cast<int>(I)>...}};
}

// Past $FFFC the operands of the next instruction may lie at $0000-$0001: the
// guard bytes after the image take a copy of them, and a position that has
// run past the image is brought back into it.
uint8_t* NormalisePC() {
    uint8_t* ram = IAPU.APURAM;
    uint32_t offset = static_cast<uint32_t>(IAPU.APUPCS - ram) & 0xFFFF;
    IAPU.APUPCS = ram + offset;
    gTransfers++;
    if (offset >= 0xFFFD) std::memcpy(ram + APU_RAM_SIZE, ram, 2);
    return IAPU.APUPCS;
}

inline void StepInline() {
    uint8_t* pc = IAPU.APUPCS;
    if (static_cast<uintptr_t>(pc - IAPU.APURAM) >= 0xFFFD) [[unlikely]]
        pc = NormalisePC();
    const uint8_t op = *pc;
    APU.APUCycles += APUScaledCycles[op];
    APUOpcodeHandlers[op]();
}

}  // namespace

const std::array<void (*)(), 256> APUOpcodeHandlers = MakeHandlerTable(std::make_index_sequence<256>());

void KvrAPUStep() {
    gRunNumber++;
    ClearRunLimit();
    StepInline();
}

uint64_t KvrAPUSkippedPasses() { return gSkippedPasses; }

void KvrAPUForgetPolls() {
    gTransfers++;
    gPollArrival.valid = false;
    gPollLoop.head = nullptr;
    gPollRepeat.head = nullptr;
    gImpureFrom = nullptr;
}

namespace {

bool gTrace;

// The traced step: one line per instruction, then the instruction. Out of
// line with its line buffer, so that the untraced loops need no stack frame.
// Traced runs skip no passes: the trace shows every instruction.
[[gnu::noinline]] void TracedStep() {
    char line[128];
    KvrAPUTraceLine(line, sizeof line);
    KvrHostTraceAPU(line);
    StepInline();
}

[[gnu::noinline]] void TracedRunTo(int32_t limit) {
    gRunNumber++;
    ClearRunLimit();
    while (APU.APUCycles <= limit && IAPU.APUExecuting) TracedStep();
}

// A sound CPU that stops itself (an idle wait behind a running main CPU,
// SLEEP, STOP, a stopped clock) stops at once: where it waits for the main
// CPU must not depend on where the catch-up that found it ends.
[[gnu::noinline]] void RunLoop(int32_t limit) {
    do StepInline();
    while (APU.APUCycles <= limit && IAPU.APUExecuting);
}

[[gnu::noinline]] void RunAheadLoop(int32_t limit) {
    do StepInline();
    while (APU.APUCycles < limit && IAPU.APUExecuting);
}

}  // namespace

void KvrSetAPUTrace(bool on) { gTrace = on; }

void KvrAPURunTo(int32_t limit) {
    if (!IAPU.APUExecuting) return;
    if (gTrace) [[unlikely]] {
        TracedRunTo(limit);
        return;
    }
    // Behind the main CPU the catch-up is often a single instruction: that
    // one runs before the loop and its register set-up.
    if (APU.APUCycles > limit) return;
    gRunNumber++;
    SetRunLimit(limit);
    if (IAPU.APUPCS == gPollRepeat.head && SkipFromPollHead() && APU.APUCycles > limit) return;
    StepInline();
    if (APU.APUCycles <= limit && IAPU.APUExecuting) RunLoop(limit);
}

void KvrAPUCatchUp() {
    if (IAPU.APUExecuting && APU.APUCycles <= CPU.InstructionStart) KvrAPURunTo(CPU.InstructionStart);
}

void KvrAPURunAhead(int32_t limit) {
    if (!IAPU.APUExecuting) return;
    ICPU.CPUExecuting = 0;
    gRunNumber++;
    if (gTrace) [[unlikely]] {
        ClearRunLimit();
        do TracedStep();
        while (APU.APUCycles < limit && IAPU.APUExecuting);
    } else {
        // After the first instruction the last start is one before the limit.
        if (limit > INT32_MIN)
            SetRunLimit(limit - 1);
        else
            ClearRunLimit();
        // Passes skipped at the start stand for the first instruction.
        if (IAPU.APUPCS == gPollRepeat.head && SkipFromPollHead()) {
            if (APU.APUCycles < limit && IAPU.APUExecuting) RunAheadLoop(limit);
        } else {
            StepInline();
            if (APU.APUCycles < limit && IAPU.APUExecuting) RunAheadLoop(limit);
        }
    }
    ICPU.CPUExecuting = 1;
}

void KvrAPUPackState() {
    APURegisters.ApuPC = static_cast<uint16_t>(IAPU.APUPCS - IAPU.APURAM);
    KvrAPUBuildP();
    gImpureFrom = nullptr;
}

void KvrResetSoundCPU() {
    uint8_t* ram = IAPU.APURAM;
    IAPU.APUWriteRAM = ram;
    std::memcpy(ram + 0xFFC0, APUBootROM, sizeof APUBootROM);
    std::memcpy(APU.APUExtraRAM, APUBootROM, sizeof APUBootROM);
    std::memset(ram + APU_RAM_SIZE, 0, APU_RAM_GUARD);
    IAPU.APUPCS = ram + (ram[0xFFFE] | (ram[0xFFFF] << 8));
    APU.APUCycles = 0;
    APURegisters.ApuYA = 0;
    APURegisters.ApuX = 0;
    APURegisters.ApuS = 0xFF;
    APURegisters.ApuP = 0;
    KvrAPUSplitP();
    APURegisters.ApuPC = 0;
    IAPU.APUExecuting = Settings.APUEnabled;
    IAPU.APUWaitAddress1 = nullptr;
    IAPU.APUWaitAddress2 = nullptr;
    IAPU.APUWaitCounter = 0;
    APU.APUShowROM = 1;
    ram[0xF1] = 0x80;
    KvrAPUForgetPolls();
}
