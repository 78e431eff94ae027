// The 65c816 instruction set, written once as templates over the register
// widths and over the processor that runs it.
//
// A processor is a policy struct P with static members:
//   kChargeCycles, kIdleLoops        compile-time switches
//   Reg()                            registers record (fields as SRegisters)
//   Ind()                            unpacked flags, shifted banks, table pointer (as SICPU)
//   PCS(), PCBase()                  the records' fetch pointer and its block base
//   Spill(state), Reload(state)      a running instruction's state (KvrRunState) into
//                                    the records and back, around code outside the handler
//   Read8/Read16/Write8/Write16      the processor's bus (state, [value,] 24-bit address;
//                                    core/bus.h)
//   SetPCBase(address)               re-point the records' fetch pointer
//   FetchCost(n)                     time of n program bytes (when kChargeCycles)
//   RegisterTouched()                INC A, DEC A, INX ... ran (idle-loop bookkeeping)
//   BackBranchMaySkip(target), BackBranch(target)
//                                    a BPL/BMI/BVC/BVS/BNE/BEQ is about to be taken: the
//                                    cheap test, then (outside the handler) the rest and
//                                    the branch itself (the records' fetch pointer to target)
//   Jumped(state, cost)              a JMP abs, BRA, BRL or JML went to state.pcs; cost is
//                                    the cycles of the same jump from there
//   Branched(pc)                     a taken branch set the fetch pointer to pc in its bank
//   Wait(), Stop()                   WAI and STP (the fetch pointer is already back on the opcode)
//   IRQPending(), EnterIRQ()         after CLI, REP, PLP and RTI may have unmasked an IRQ
//   Tables()                         its five handler tables (KvrOpcodeTables<P> below)
//   Continues(state), Leave(state)   after an instruction: whether the handler goes on
//                                    to the next one, and else what it returns
// A handler (KvrOpcodeHandler) takes the fetch pointer at its opcode byte and
// the cycle the instruction begins in, charges its fetches, and returns both
// after the instruction. The program bytes are charged together: they are
// counted as they are fetched and added before anything outside the handler
// can see the clock (a marker access, a call out, a new fetch region, the
// end). Besides the tables, a processor uses kvr65::Fold, Spread and
// SelectTable for its status byte, and kvr65::Interrupt(vector) for its
// interrupt entries.
#pragma once
#include <array>
#include <cstdint>
#include <utility>

#include "core/cpu65c816.h"
#include "core/cpu_opcodes.h"

using KvrOpcodeTableSet = std::array<std::array<KvrOpcodeHandler, 256>, 5>;

namespace kvr65 {

enum class AM : uint8_t {
    Imm,
    Dir,
    DirX,
    DirY,
    Stk,
    DirInd,
    DirXInd,
    DirIndY,
    DirIndL,
    DirIndLY,
    StkIndY,
    Abs,
    AbsX,
    AbsY,
    Long,
    LongX
};

constexpr bool InBankZero(AM m) { return m == AM::Dir || m == AM::DirX || m == AM::DirY || m == AM::Stk; }

// The handler tables: four native ones by the M and X widths, and one for
// emulation mode, whose stack and direct-page rules differ from native 8/8.
enum : unsigned {
    kTableM8X8 = 0,
    kTableM8X16 = 1,
    kTableM16X16 = 2,
    kTableM16X8 = 3,
    kTableEmulation = 4,
};

// Table index from the status byte and the emulation flag.
inline unsigned TableIndex(uint8_t pl, uint8_t ph) {
    if (ph & 1) return kTableEmulation;
    if (pl & P_MEMORY8) return (pl & P_INDEX8) ? kTableM8X8 : kTableM8X16;
    return (pl & P_INDEX8) ? kTableM16X8 : kTableM16X16;
}

template <class P>
inline void SelectTable() {
    P::Ind().CPUOpcodes = P::Tables()[TableIndex(P::Reg().PL, P::Reg().PH)].data();
}

template <class P>
inline void Fold() {
    auto& r = P::Reg();
    auto& f = P::Ind();
    r.PL = static_cast<uint8_t>((r.PL & 0x3C) | (f._Carry & 1) | (f._Zero == 0 ? P_ZERO : 0) |
                                (f._Negative & 0x80) | ((f._Overflow & 1) << 6));
}

template <class P>
inline void Spread() {
    auto& r = P::Reg();
    auto& f = P::Ind();
    f._Zero = (r.PL & P_ZERO) ? 0 : 1;
    f._Negative = r.PL & P_NEGATIVE;
    f._Carry = r.PL & P_CARRY;
    f._Overflow = (r.PL >> 6) & 1;
}

// After anything that may have changed E, M or X: emulation forces M and X,
// 8-bit indexes drop their high bytes, and the table follows.
template <class P>
inline void FixWidths() {
    auto& r = P::Reg();
    if (r.PH & 1) r.PL |= P_MEMORY8 | P_INDEX8;
    if (r.PL & P_INDEX8) {
        r.XH = 0;
        r.YH = 0;
    }
    SelectTable<P>();
}

// The handlers at widths M8 and X8 (true: 8 bits); E: the emulation-mode
// variant (with M8 and X8), for the handlers whose stack or direct-page
// accesses differ there. An instance is one running instruction: its fetch
// pointer and clock stay in registers while the handler runs.
template <class P, bool M8, bool X8, bool E = false>
struct Ops : KvrRunState {
    static_assert(!E || (M8 && X8), "emulation mode has 8-bit registers");
    using Processor = P;

    // Program bytes fetched but not yet charged: a constant at every point of
    // an inlined handler, so the charge is one add of a precomputed cost.
    unsigned owed = 0;
    // Code outside ran (a marker access, a call out): the run ends after this
    // instruction, so its cold paths never rejoin the hot one.
    bool calledOut = false;

    // At the opcode byte, in the instruction's first cycle: the opcode fetch.
    [[gnu::always_inline]] Ops(uint8_t* at, int32_t clock) : KvrRunState{at + 1, clock, at, clock}, owed(1) {}
    // The state as the records hold it (an interrupt entered between instructions).
    [[gnu::always_inline]] explicit Ops(const KvrRunState& s) : KvrRunState(s) {}

    [[gnu::always_inline]] static SRegisters& R() { return P::Reg(); }

    // ---- the running state ----
    [[gnu::always_inline]] void Spill() {
        SettleFetches();
        P::Spill(*this);
    }
    [[gnu::always_inline]] void Reload() {
        P::Reload(*this);
        calledOut = true;
    }
    // Code outside the handler sees and may change the records.
    template <class F>
    [[gnu::always_inline]] void Outside(F f) {
        Spill();
        f();
        Reload();
    }
    [[gnu::always_inline]] void Charge(int32_t n) {
        if constexpr (P::kChargeCycles) cycles += n;
    }
    [[gnu::always_inline]] void SettleFetches() {
        if constexpr (P::kChargeCycles) {
            if (owed) cycles += P::FetchCost(owed);
        }
        owed = 0;
    }
    [[gnu::always_inline]] uint16_t PC() const { return static_cast<uint16_t>(pcs - P::PCBase()); }
    // The bytes so far were fetched at the old region's speed.
    [[gnu::always_inline]] void SetPCBase(uint32_t a) {
        SettleFetches();
        P::SetPCBase(a);
        pcs = P::PCS();
    }
    // Move the fetch pointer back by n bytes, wrapping inside the bank, never
    // below its base.
    [[gnu::always_inline]] void StepBack(unsigned n) {
        const uint32_t pc = static_cast<uint32_t>(pcs - P::PCBase());
        pcs = P::PCBase() + ((pc - n) & 0xFFFF);
    }
    [[gnu::always_inline]] void TakePendingIRQ() {
        if (P::IRQPending()) [[unlikely]]
            Outside([] { P::EnterIRQ(); });
    }

    // ---- the bus ----
    [[gnu::always_inline]] uint8_t Read8(uint32_t a) { return P::Read8(*this, a); }
    [[gnu::always_inline]] uint16_t Read16(uint32_t a) { return P::Read16(*this, a); }
    [[gnu::always_inline]] void Write8(uint8_t v, uint32_t a) { P::Write8(*this, v, a); }
    [[gnu::always_inline]] void Write16(uint16_t v, uint32_t a) { P::Write16(*this, v, a); }

    // A word inside one bank: the direct page, the stack and the pointers read
    // from bank 0 or the program bank wrap to the bank's start, where a data
    // word would go on into the next bank.
    [[gnu::always_inline]] uint16_t ReadWordInBank(uint32_t a) {
        if ((a & 0xFFFF) == 0xFFFF) [[unlikely]]
            return static_cast<uint16_t>(Read8(a) | (Read8(a & 0xFF0000) << 8));
        return Read16(a);
    }
    [[gnu::always_inline]] void WriteWordInBank(uint16_t v, uint32_t a) {
        if ((a & 0xFFFF) == 0xFFFF) [[unlikely]] {
            Write8(static_cast<uint8_t>(v), a);
            Write8(static_cast<uint8_t>(v >> 8), a & 0xFF0000);
            return;
        }
        Write16(v, a);
    }

    // The stack as the instructions of the 6502 use it (SE: emulation mode,
    // where S stays in page 1 byte by byte). S is in bank 0; a push writes at
    // S and then decrements, a pull increments and then reads.
    template <bool SE = false>
    [[gnu::always_inline]] void Push8(uint8_t v) {
        auto& r = R();
        Write8(v, r.SS);
        if constexpr (SE)
            r.SL--;
        else
            r.SS--;
    }
    template <bool SE = false>
    [[gnu::always_inline]] uint8_t Pull8() {
        auto& r = R();
        if constexpr (SE)
            r.SL++;
        else
            r.SS++;
        return Read8(r.SS);
    }
    template <bool SE = false>
    [[gnu::always_inline]] void Push16(uint16_t v) {
        auto& r = R();
        if constexpr (SE) {
            Push8<true>(static_cast<uint8_t>(v >> 8));
            Push8<true>(static_cast<uint8_t>(v));
        } else {
            WriteWordInBank(v, static_cast<uint16_t>(r.SS - 1));
            r.SS -= 2;
        }
    }
    template <bool SE = false>
    [[gnu::always_inline]] uint16_t Pull16() {
        auto& r = R();
        if constexpr (SE) {
            const uint8_t lo = Pull8<true>();
            return static_cast<uint16_t>(lo | (Pull8<true>() << 8));
        } else {
            const uint16_t v = ReadWordInBank(static_cast<uint16_t>(r.SS + 1));
            r.SS += 2;
            return v;
        }
    }
    // The 65c816's own multi-byte stack instructions (PEA, PEI, PER, PHD, PLD,
    // JSL, RTL, JSR (a,X)) use the native 16-bit stack while they run even in
    // emulation mode; only the S they leave is put back into page 1.
    [[gnu::always_inline]] void EndWideStackAccess() {
        if constexpr (E) R().SH = 1;
    }

    // Interrupt entry: the pushed return address is the current PC. The vector
    // is read after the pushes, as the processor does (vector(*this) gives it).
    // In emulation mode bit 4 of the pushed status is the break flag: set by
    // BRK and COP (as X always is there), clear for IRQ and NMI.
    template <bool software, class Vector>
    [[gnu::always_inline]] void EnterInterrupt(Vector vector) {
        auto& r = R();
        auto& f = P::Ind();
        if constexpr (!E) Push8(r.PB);
        Push16<E>(PC());
        Fold<P>();
        Push8<E>(E && !software ? static_cast<uint8_t>(r.PL & ~P_INDEX8) : r.PL);
        r.PL = static_cast<uint8_t>((r.PL & ~P_DECIMAL) | P_IRQ_DISABLE);
        r.PB = 0;
        f.ShiftedPB = 0;
        SetPCBase(vector(*this));
        Charge(E ? 6 : 12);
    }

    // ---- operand fetch ----
    [[gnu::always_inline]] uint8_t Fetch8() {
        const uint8_t v = *pcs;
        pcs++;
        owed += 1;
        return v;
    }
    [[gnu::always_inline]] uint16_t Fetch16() {
        const uint8_t* p = pcs;
        const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        pcs += 2;
        owed += 2;
        return v;
    }
    [[gnu::always_inline]] uint32_t Fetch24() {
        const uint8_t* p = pcs;
        const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        pcs += 3;
        owed += 3;
        return v;
    }

    // ---- addressing ----
    // Direct page + offset + index, in bank 0. In emulation mode with DL = 0
    // the sum stays in the direct page, as on the 6502.
    [[gnu::always_inline]] uint32_t DirectIndexed(uint32_t offset, uint32_t index) {
        auto& r = R();
        if constexpr (E) {
            if (r.DL == 0) return r.DD | ((offset + index) & 0xFF);
        }
        return (r.DD + offset + index) & 0xFFFF;
    }
    // The 16-bit pointer at a direct-page address; with samePage (emulation
    // mode only) its high byte comes from the same page, wrapping from the
    // page's last byte to its first.
    [[gnu::always_inline]] uint16_t DirectPointer(uint32_t at, bool samePage) {
        if (E && samePage)
            return static_cast<uint16_t>(Read8(at) | (Read8((at & 0xFF00) | ((at + 1) & 0xFF)) << 8));
        return ReadWordInBank(at);
    }

    // The address of a memory operand. A sum past $FFFFFF keeps its carry
    // (bit 24): the bus wraps it, and only a marker access needs it masked.
    template <AM mode>
    [[gnu::always_inline]] uint32_t Addr() {
        auto& r = R();
        const uint32_t db = P::Ind().ShiftedDB;
        if constexpr (mode == AM::Dir) {
            return (r.DD + Fetch8()) & 0xFFFF;
        } else if constexpr (mode == AM::DirX) {
            const uint32_t a = DirectIndexed(Fetch8(), r.XX);
            Charge(6);
            return a;
        } else if constexpr (mode == AM::DirY) {
            const uint32_t a = DirectIndexed(Fetch8(), r.YY);
            Charge(6);
            return a;
        } else if constexpr (mode == AM::Stk) {
            const uint32_t a = (r.SS + Fetch8()) & 0xFFFF;
            Charge(6);
            return a;
        } else if constexpr (mode == AM::DirInd) {
            const uint32_t p = (r.DD + Fetch8()) & 0xFFFF;
            return DirectPointer(p, r.DL == 0) + db;
        } else if constexpr (mode == AM::DirXInd) {
            // The emulation-mode pointer keeps its high byte in its page
            // whatever DL is.
            const uint32_t p = DirectIndexed(Fetch8(), r.XX);
            Charge(6);
            return DirectPointer(p, true) + db;
        } else if constexpr (mode == AM::DirIndY) {
            const uint32_t p = (r.DD + Fetch8()) & 0xFFFF;
            return DirectPointer(p, r.DL == 0) + db + r.YY;
        } else if constexpr (mode == AM::DirIndL || mode == AM::DirIndLY) {
            // The 65c816's long pointers never wrap inside the page.
            const uint32_t p = (r.DD + Fetch8()) & 0xFFFF;
            const uint32_t lo = ReadWordInBank(p);
            const uint32_t a = lo | (Read8((p + 2) & 0xFFFF) << 16);
            if constexpr (mode == AM::DirIndLY) return a + r.YY;
            return a;
        } else if constexpr (mode == AM::StkIndY) {
            const uint32_t p = (r.SS + Fetch8()) & 0xFFFF;
            Charge(12);
            return ReadWordInBank(p) + db + r.YY;
        } else if constexpr (mode == AM::Abs) {
            return Fetch16() + db;
        } else if constexpr (mode == AM::AbsX) {
            return Fetch16() + db + r.XX;
        } else if constexpr (mode == AM::AbsY) {
            return Fetch16() + db + r.YY;
        } else if constexpr (mode == AM::Long) {
            return Fetch24();
        } else if constexpr (mode == AM::LongX) {
            return Fetch24() + r.XX;
        } else {
            static_assert(mode == AM::Long, "no address for this mode");
            return 0;
        }
    }

    // Operand at width W8 (true: 8 bits).
    template <bool W8, AM mode>
    [[gnu::always_inline]] uint16_t Operand() {
        if constexpr (mode == AM::Imm) {
            if constexpr (W8)
                return Fetch8();
            else
                return Fetch16();
        } else {
            const uint32_t a = Addr<mode>();
            if constexpr (W8)
                return Read8(a);
            else
                return ReadData16<mode>(a);
        }
    }

    // A data word: the direct-page and stack modes address bank 0, where the
    // second byte wraps to $0000; the others go on into the next bank.
    template <AM mode>
    [[gnu::always_inline]] uint16_t ReadData16(uint32_t a) {
        if constexpr (InBankZero(mode))
            return ReadWordInBank(a);
        else
            return Read16(a);
    }
    template <AM mode>
    [[gnu::always_inline]] void WriteData16(uint16_t v, uint32_t a) {
        if constexpr (InBankZero(mode))
            WriteWordInBank(v, a);
        else
            Write16(v, a);
    }

    // ---- flags ----
    [[gnu::always_inline]] void ZN8(uint8_t v) {
        P::Ind()._Zero = v;
        P::Ind()._Negative = v;
    }
    [[gnu::always_inline]] void ZN16(uint16_t v) {
        P::Ind()._Zero = v != 0;
        P::Ind()._Negative = static_cast<uint8_t>(v >> 8);
    }
    template <bool W8>
    [[gnu::always_inline]] void ZN(uint16_t v) {
        if constexpr (W8)
            ZN8(static_cast<uint8_t>(v));
        else
            ZN16(v);
    }

    // ---- arithmetic ----
    // a + b + C at width; b is already inverted for SBC. Decimal mode adjusts
    // each nibble: up by 6 on a decimal carry (ADC), down by 6 without a
    // carry (SBC); V comes from the sum before the top digit is adjusted.
    template <bool W8, bool subtract>
    [[gnu::always_inline]] uint16_t AddWithCarry(uint32_t a, uint32_t b) {
        auto& f = P::Ind();
        constexpr uint32_t mask = W8 ? 0xFF : 0xFFFF;
        constexpr uint32_t sign = W8 ? 0x80 : 0x8000;
        if (R().PL & P_DECIMAL) [[unlikely]] {
            uint16_t result;
            Outside([&] { result = DecimalAdd<W8, subtract>(a, b); });
            return result;
        }
        const uint32_t sum = a + b + (f._Carry & 1);
        f._Carry = sum > mask;
        f._Overflow = ((~(a ^ b) & (a ^ sum) & sign) != 0);
        return static_cast<uint16_t>(sum & mask);
    }
    // Out of line (and called with the state in the records), so the binary
    // sum's registers stay free of it.
    template <bool W8, bool subtract>
    [[gnu::noipa]] static uint16_t DecimalAdd(uint32_t a, uint32_t b) {
        auto& f = P::Ind();
        constexpr uint32_t sign = W8 ? 0x80 : 0x8000;
        constexpr int digits = W8 ? 2 : 4;
        uint32_t carry = f._Carry & 1;
        uint32_t result = 0;
        uint32_t unadjusted = 0;
        for (int i = 0; i < digits; i++) {
            const int shift = 4 * i;
            uint32_t d = ((a >> shift) & 0xF) + ((b >> shift) & 0xF) + carry;
            unadjusted = result | (d << shift);
            if constexpr (subtract) {
                if (d <= 0xF) d = (d - 6) & 0xF;
                carry = d > 0xF;
            } else {
                if (d > 9) d += 6;
                carry = d > 0xF;
            }
            result |= (d & 0xF) << shift;
        }
        f._Carry = static_cast<uint8_t>(carry);
        f._Overflow = ((~(a ^ b) & (a ^ unadjusted) & sign) != 0);
        return static_cast<uint16_t>(result);
    }

    template <Alu op, bool W8>
    [[gnu::always_inline]] void ApplyAlu(uint16_t v) {
        auto& r = R();
        auto& f = P::Ind();
        if constexpr (op == Alu::ORA) {
            if constexpr (W8)
                ZN8(r.AL |= static_cast<uint8_t>(v));
            else
                ZN16(r.AA |= v);
        } else if constexpr (op == Alu::AND) {
            if constexpr (W8)
                ZN8(r.AL &= static_cast<uint8_t>(v));
            else
                ZN16(r.AA &= v);
        } else if constexpr (op == Alu::EOR) {
            if constexpr (W8)
                ZN8(r.AL ^= static_cast<uint8_t>(v));
            else
                ZN16(r.AA ^= v);
        } else if constexpr (op == Alu::LDA) {
            if constexpr (W8)
                ZN8(r.AL = static_cast<uint8_t>(v));
            else
                ZN16(r.AA = v);
        } else if constexpr (op == Alu::ADC) {
            if constexpr (W8)
                ZN8(r.AL = static_cast<uint8_t>(AddWithCarry<true, false>(r.AL, v & 0xFF)));
            else
                ZN16(r.AA = AddWithCarry<false, false>(r.AA, v));
        } else if constexpr (op == Alu::SBC) {
            if constexpr (W8)
                ZN8(r.AL = static_cast<uint8_t>(AddWithCarry<true, true>(r.AL, ~v & 0xFF)));
            else
                ZN16(r.AA = AddWithCarry<false, true>(r.AA, static_cast<uint16_t>(~v)));
        } else if constexpr (op == Alu::CMP) {
            Compare<W8>(W8 ? r.AL : r.AA, v);
        } else if constexpr (op == Alu::BIT) {
            if constexpr (W8) {
                f._Zero = r.AL & v;
                f._Negative = static_cast<uint8_t>(v);
                f._Overflow = (v >> 6) & 1;
            } else {
                f._Zero = (r.AA & v) != 0;
                f._Negative = static_cast<uint8_t>(v >> 8);
                f._Overflow = (v >> 14) & 1;
            }
        }
    }

    template <bool W8>
    [[gnu::always_inline]] void Compare(uint16_t reg, uint16_t v) {
        P::Ind()._Carry = reg >= v;
        ZN<W8>(static_cast<uint16_t>(reg - v));
    }

    // ---- handlers: accumulator group ----
    template <Alu op, AM mode>
    [[gnu::always_inline]] void AluOp() {
        ApplyAlu<op, M8>(Operand<M8, mode>());
    }
    [[gnu::always_inline]] void BitImm() {
        const uint16_t v = Operand<M8, AM::Imm>();
        P::Ind()._Zero = M8 ? (R().AL & v) : ((R().AA & v) != 0);
    }

    template <AM mode>
    [[gnu::always_inline]] void STA() {
        const uint32_t a = Addr<mode>();
        if constexpr (M8)
            Write8(R().AL, a);
        else
            WriteData16<mode>(R().AA, a);
    }
    template <AM mode>
    [[gnu::always_inline]] void STZ() {
        const uint32_t a = Addr<mode>();
        if constexpr (M8)
            Write8(0, a);
        else
            WriteData16<mode>(0, a);
    }

    // ---- index loads, stores, compares ----
    [[gnu::always_inline]] uint16_t& IndexReg(Reg8 which) { return which == Reg8::X ? R().XX : R().YY; }

    template <Reg8 which, AM mode>
    [[gnu::always_inline]] void LoadIndex() {
        const uint16_t v = Operand<X8, mode>();
        if constexpr (X8) {
            if constexpr (which == Reg8::X)
                R().XL = static_cast<uint8_t>(v);
            else
                R().YL = static_cast<uint8_t>(v);
            ZN8(static_cast<uint8_t>(v));
        } else {
            IndexReg(which) = v;
            ZN16(v);
        }
    }
    template <Reg8 which, AM mode>
    [[gnu::always_inline]] void StoreIndex() {
        const uint32_t a = Addr<mode>();
        const uint16_t v = IndexReg(which);
        if constexpr (X8)
            Write8(static_cast<uint8_t>(v), a);
        else
            WriteData16<mode>(v, a);
    }
    template <Reg8 which, AM mode>
    [[gnu::always_inline]] void CompareIndex() {
        const uint16_t v = Operand<X8, mode>();
        Compare<X8>(IndexReg(which), v);
    }

    // ---- read-modify-write ----
    template <Rmw op, bool W8>
    [[gnu::always_inline]] uint16_t Modify(uint16_t v) {
        auto& f = P::Ind();
        constexpr uint16_t top = W8 ? 0x80 : 0x8000;
        constexpr uint16_t mask = W8 ? 0xFF : 0xFFFF;
        uint16_t r;
        if constexpr (op == Rmw::ASL) {
            f._Carry = (v & top) != 0;
            r = (v << 1) & mask;
        } else if constexpr (op == Rmw::LSR) {
            f._Carry = v & 1;
            r = v >> 1;
        } else if constexpr (op == Rmw::ROL) {
            r = ((v << 1) | (f._Carry & 1)) & mask;
            f._Carry = (v & top) != 0;
        } else if constexpr (op == Rmw::ROR) {
            r = (v >> 1) | ((f._Carry & 1) ? top : 0);
            f._Carry = v & 1;
        } else if constexpr (op == Rmw::INC) {
            r = (v + 1) & mask;
        } else if constexpr (op == Rmw::DEC) {
            r = (v - 1) & mask;
        } else if constexpr (op == Rmw::TSB || op == Rmw::TRB) {
            const uint16_t a = W8 ? R().AL : R().AA;
            if constexpr (W8)
                f._Zero = static_cast<uint8_t>(a & v);
            else
                f._Zero = (a & v) != 0;
            return op == Rmw::TSB ? (v | a) : (v & ~a & mask);
        }
        ZN<W8>(r);
        return r;
    }

    template <Rmw op, AM mode>
    [[gnu::always_inline]] void RmwMem() {
        const uint32_t a = Addr<mode>();
        Charge(6);
        if constexpr (M8)
            Write8(static_cast<uint8_t>(Modify<op, true>(Read8(a))), a);
        else
            WriteData16<mode>(Modify<op, false>(ReadData16<mode>(a)), a);
    }
    template <Rmw op>
    [[gnu::always_inline]] void RmwAcc() {
        Charge(6);
        if constexpr (op == Rmw::INC || op == Rmw::DEC) P::RegisterTouched();
        if constexpr (M8)
            R().AL = static_cast<uint8_t>(Modify<op, true>(R().AL));
        else
            R().AA = Modify<op, false>(R().AA);
    }
    template <Reg8 which, bool up>
    [[gnu::always_inline]] void StepIndex() {
        Charge(6);
        P::RegisterTouched();
        uint16_t& reg = IndexReg(which);
        if constexpr (X8) {
            const uint8_t v = static_cast<uint8_t>(reg + (up ? 1 : -1));
            reg = v;
            ZN8(v);
        } else {
            reg = static_cast<uint16_t>(reg + (up ? 1 : -1));
            ZN16(reg);
        }
    }

    // ---- transfers ----
    template <Reg8 from, Reg8 to>
    [[gnu::always_inline]] void Transfer() {
        Charge(6);
        auto& r = R();
        constexpr bool W8 = (to == Reg8::A) ? M8 : X8;
        const uint16_t v = from == Reg8::A ? r.AA : (from == Reg8::X ? r.XX : r.YY);
        uint16_t& dst = to == Reg8::A ? r.AA : (to == Reg8::X ? r.XX : r.YY);
        if constexpr (W8) {
            dst = static_cast<uint16_t>((dst & 0xFF00) | (v & 0xFF));
            ZN8(static_cast<uint8_t>(v));
        } else {
            dst = v;
            ZN16(v);
        }
    }
    [[gnu::always_inline]] void TSX() {
        Charge(6);
        if constexpr (X8)
            ZN8(R().XL = R().SL);
        else
            ZN16(R().XX = R().SS);
    }
    [[gnu::always_inline]] void TXS() {
        Charge(6);
        R().SS = R().XX;
        if constexpr (E) R().SH = 1;
    }
    [[gnu::always_inline]] void TCS() {
        Charge(6);
        R().SS = R().AA;
        if constexpr (E) R().SH = 1;
    }
    [[gnu::always_inline]] void TCD() {
        Charge(6);
        ZN16(R().DD = R().AA);
    }
    [[gnu::always_inline]] void TDC() {
        Charge(6);
        ZN16(R().AA = R().DD);
    }
    [[gnu::always_inline]] void TSC() {
        Charge(6);
        ZN16(R().AA = R().SS);
    }
    [[gnu::always_inline]] void XBA() {
        Charge(12);
        auto& r = R();
        const uint8_t t = r.AL;
        r.AL = r.AH;
        r.AH = t;
        ZN8(r.AL);
    }

    // ---- stack ----
    // The pushes and pulls of the 6502 (and PHB, PHK, PLB) keep S in page 1
    // in emulation mode; PHD, PLD, PEA, PEI and PER address the stack with 16
    // bits and put only the final S back.
    [[gnu::always_inline]] void PHA() {
        Charge(6);
        if constexpr (M8)
            Push8<E>(R().AL);
        else
            Push16(R().AA);
    }
    template <Reg8 which>
    [[gnu::always_inline]] void PushIndex() {
        Charge(6);
        if constexpr (X8)
            Push8<E>(static_cast<uint8_t>(IndexReg(which)));
        else
            Push16(IndexReg(which));
    }
    [[gnu::always_inline]] void PHB() {
        Charge(6);
        Push8<E>(R().DB);
    }
    [[gnu::always_inline]] void PHK() {
        Charge(6);
        Push8<E>(R().PB);
    }
    [[gnu::always_inline]] void PHD() {
        Charge(6);
        PushWide(R().DD);
    }
    [[gnu::always_inline]] void PHP() {
        Charge(6);
        Fold<P>();
        Push8<E>(R().PL);
    }
    [[gnu::always_inline]] void PLA() {
        Charge(12);
        if constexpr (M8)
            ZN8(R().AL = Pull8<E>());
        else
            ZN16(R().AA = Pull16());
    }
    template <Reg8 which>
    [[gnu::always_inline]] void PullIndex() {
        Charge(12);
        if constexpr (X8) {
            const uint8_t v = Pull8<E>();
            IndexReg(which) = v;
            ZN8(v);
        } else {
            ZN16(IndexReg(which) = Pull16());
        }
    }
    [[gnu::always_inline]] void PLB() {
        Charge(12);
        R().DB = Pull8<E>();
        P::Ind().ShiftedDB = static_cast<uint32_t>(R().DB) << 16;
        ZN8(R().DB);
    }
    [[gnu::always_inline]] void PLD() {
        Charge(12);
        ZN16(R().DD = Pull16());
        EndWideStackAccess();
    }
    // In emulation mode the pulled M and X do not take effect: both stay 1.
    [[gnu::always_inline]] void PLP() {
        Charge(12);
        R().PL = Pull8<E>();
        Spread<P>();
        FixWidths<P>();
        TakePendingIRQ();
    }
    [[gnu::always_inline]] void PushWide(uint16_t v) {
        Push16(v);
        EndWideStackAccess();
    }
    [[gnu::always_inline]] void PEA() { PushWide(Fetch16()); }
    // The pointer is read with 16 bits, as [dp] is: no page wrap in emulation mode.
    [[gnu::always_inline]] void PEI() {
        const uint32_t p = (R().DD + Fetch8()) & 0xFFFF;
        PushWide(ReadWordInBank(p));
    }
    [[gnu::always_inline]] void PER() {
        const uint16_t off = Fetch16();
        Charge(6);
        PushWide(static_cast<uint16_t>(PC() + off));
    }

    // ---- flags ----
    [[gnu::always_inline]] void CLC() {
        Charge(6);
        P::Ind()._Carry = 0;
    }
    [[gnu::always_inline]] void SEC() {
        Charge(6);
        P::Ind()._Carry = 1;
    }
    [[gnu::always_inline]] void CLV() {
        Charge(6);
        P::Ind()._Overflow = 0;
    }
    [[gnu::always_inline]] void CLD() {
        Charge(6);
        R().PL &= ~P_DECIMAL;
    }
    [[gnu::always_inline]] void SED() {
        Charge(6);
        R().PL |= P_DECIMAL;
    }
    [[gnu::always_inline]] void SEI() {
        Charge(6);
        R().PL |= P_IRQ_DISABLE;
    }
    [[gnu::always_inline]] void CLI() {
        Charge(6);
        R().PL &= ~P_IRQ_DISABLE;
        TakePendingIRQ();
    }
    [[gnu::always_inline]] void REP() {
        const uint8_t v = Fetch8();
        Charge(6);
        auto& f = P::Ind();
        R().PL &= static_cast<uint8_t>(~v);
        if (v & P_CARRY) f._Carry = 0;
        if (v & P_ZERO) f._Zero = 1;
        if (v & P_OVERFLOW) f._Overflow = 0;
        if (v & P_NEGATIVE) f._Negative = 0;
        FixWidths<P>();
        TakePendingIRQ();
    }
    [[gnu::always_inline]] void SEP() {
        const uint8_t v = Fetch8();
        Charge(6);
        auto& f = P::Ind();
        R().PL |= v;
        if (v & P_CARRY) f._Carry = 1;
        if (v & P_ZERO) f._Zero = 0;
        if (v & P_OVERFLOW) f._Overflow = 1;
        if (v & P_NEGATIVE) f._Negative = P_NEGATIVE;
        FixWidths<P>();
    }
    [[gnu::always_inline]] void XCE() {
        Charge(6);
        auto& r = R();
        auto& f = P::Ind();
        const uint8_t e = r.PH & 1;
        r.PH = static_cast<uint8_t>((r.PH & ~1) | (f._Carry & 1));
        f._Carry = e;
        if (r.PH & 1) {
            r.PL |= P_MEMORY8 | P_INDEX8;
            r.SH = 1;
        }
        FixWidths<P>();
    }

    // ---- branches and jumps ----
    template <Cond c>
    [[gnu::always_inline]] bool Taken() {
        const auto& f = P::Ind();
        if constexpr (c == Cond::PL)
            return !(f._Negative & 0x80);
        else if constexpr (c == Cond::MI)
            return f._Negative & 0x80;
        else if constexpr (c == Cond::VC)
            return !f._Overflow;
        else if constexpr (c == Cond::VS)
            return f._Overflow;
        else if constexpr (c == Cond::CC)
            return !f._Carry;
        else if constexpr (c == Cond::CS)
            return f._Carry;
        else if constexpr (c == Cond::NE)
            return f._Zero != 0;
        else if constexpr (c == Cond::EQ)
            return f._Zero == 0;
        else
            return true;
    }
    template <Cond c>
    [[gnu::always_inline]] void Branch() {
        const int8_t off = static_cast<int8_t>(Fetch8());
        if (!Taken<c>()) return;
        Charge(6);
        const uint16_t target = static_cast<uint16_t>(PC() + off);
        if constexpr (P::kIdleLoops && c != Cond::CC && c != Cond::CS && c != Cond::RA) {
            // Taken outside, so nothing of the branch lives across the call.
            if (P::BackBranchMaySkip(target)) [[unlikely]] {
                Outside([target] { P::BackBranch(target); });
                return;
            }
        }
        pcs = P::PCBase() + target;
        P::Branched(target);
        if constexpr (P::kIdleLoops && c == Cond::RA) P::Jumped(*this, P::FetchCost(2) + 6);
    }
    [[gnu::always_inline]] void BRL() {
        const uint16_t off = Fetch16();
        Charge(6);
        SetPCBase(P::Ind().ShiftedPB + static_cast<uint16_t>(PC() + off));
        if constexpr (P::kIdleLoops) P::Jumped(*this, P::FetchCost(3) + 6);
    }
    [[gnu::always_inline]] void JMPAbs() {
        SetPCBase(P::Ind().ShiftedPB + Fetch16());
        if constexpr (P::kIdleLoops) P::Jumped(*this, P::FetchCost(3));
    }
    // The pointers of JMP (a) and JML [a] are in bank 0, those of (a,X) in
    // the program bank; each wraps inside its bank.
    [[gnu::always_inline]] void JMPInd() {
        const uint16_t p = Fetch16();
        SetPCBase(P::Ind().ShiftedPB + ReadWordInBank(p));
    }
    [[gnu::always_inline]] uint16_t ProgramBankPointer(uint16_t p) {
        const uint32_t pb = P::Ind().ShiftedPB;
        return ReadWordInBank(pb + static_cast<uint16_t>(p + R().XX));
    }
    [[gnu::always_inline]] void JMPIndX() {
        const uint16_t p = Fetch16();
        Charge(6);
        SetPCBase(P::Ind().ShiftedPB + ProgramBankPointer(p));
    }
    [[gnu::always_inline]] void JumpLong(uint32_t a) {
        R().PB = static_cast<uint8_t>(a >> 16);
        P::Ind().ShiftedPB = a & 0xFF0000;
        SetPCBase(a);
    }
    [[gnu::always_inline]] void JML() {
        JumpLong(Fetch24());
        if constexpr (P::kIdleLoops) P::Jumped(*this, P::FetchCost(4));
    }
    [[gnu::always_inline]] void JMLInd() {
        const uint16_t p = Fetch16();
        Charge(12);
        const uint32_t lo = ReadWordInBank(p);
        JumpLong(lo | (Read8(static_cast<uint16_t>(p + 2)) << 16));
    }
    // JSR and RTS are the 6502's (page 1 in emulation mode); JSR (a,X), JSL
    // and RTL are the 65c816's own and address the stack with 16 bits.
    [[gnu::always_inline]] void JSR() {
        const uint16_t t = Fetch16();
        Charge(6);
        Push16<E>(static_cast<uint16_t>(PC() - 1));
        SetPCBase(P::Ind().ShiftedPB + t);
    }
    [[gnu::always_inline]] void JSRIndX() {
        const uint16_t p = Fetch16();
        Charge(6);
        PushWide(static_cast<uint16_t>(PC() - 1));
        SetPCBase(P::Ind().ShiftedPB + ProgramBankPointer(p));
    }
    [[gnu::always_inline]] void JSL() {
        const uint32_t a = Fetch24();
        Push8(R().PB);
        PushWide(static_cast<uint16_t>(PC() - 1));
        JumpLong(a);
    }
    [[gnu::always_inline]] void RTS() {
        const uint16_t t = Pull16<E>();
        Charge(18);
        SetPCBase(P::Ind().ShiftedPB + static_cast<uint16_t>(t + 1));
    }
    [[gnu::always_inline]] void RTL() {
        const uint16_t t = Pull16();
        const uint8_t pb = Pull8();
        EndWideStackAccess();
        Charge(12);
        JumpLong((static_cast<uint32_t>(pb) << 16) | static_cast<uint16_t>(t + 1));
    }
    [[gnu::always_inline]] void RTI() {
        auto& r = R();
        r.PL = Pull8<E>();
        Spread<P>();
        const uint16_t pc = Pull16<E>();
        if constexpr (!E) {
            r.PB = Pull8();
            P::Ind().ShiftedPB = static_cast<uint32_t>(r.PB) << 16;
        }
        SetPCBase(P::Ind().ShiftedPB + pc);
        Charge(12);
        FixWidths<P>();
        TakePendingIRQ();
    }

    // ---- software interrupts ----
    // BRK and COP skip their signature byte in both modes: the return
    // address is the byte after it.
    template <uint16_t nativeVector, uint16_t emulationVector>
    [[gnu::always_inline]] void SoftwareInterrupt() {
        pcs++;
        EnterInterrupt<true>([](Ops& o) { return o.Read16(E ? emulationVector : nativeVector); });
    }

    // ---- block moves ----
    // The write comes last: a register write that raises an interrupt at
    // once then finds the fetch pointer already where the move resumes.
    template <bool next>
    [[gnu::always_inline]] void BlockMove() {
        auto& r = R();
        const uint8_t dst = Fetch8();
        const uint8_t src = Fetch8();
        r.DB = dst;
        P::Ind().ShiftedDB = static_cast<uint32_t>(dst) << 16;
        const uint8_t v = Read8((static_cast<uint32_t>(src) << 16) + r.XX);
        const uint32_t to = P::Ind().ShiftedDB + r.YY;
        Charge(12);
        const int step = next ? 1 : -1;
        if constexpr (X8) {
            r.XL = static_cast<uint8_t>(r.XL + step);
            r.YL = static_cast<uint8_t>(r.YL + step);
        } else {
            r.XX = static_cast<uint16_t>(r.XX + step);
            r.YY = static_cast<uint16_t>(r.YY + step);
        }
        r.AA--;
        if (r.AA != 0xFFFF) StepBack(3);
        Write8(v, to);
    }

    // ---- the rest ----
    [[gnu::always_inline]] void WAI() {
        StepBack(1);
        Outside([] { P::Wait(); });
    }
    [[gnu::always_inline]] void STP() {
        StepBack(1);
        P::Stop();
    }
    // WDM is a two-byte instruction on the real processor.
    [[gnu::always_inline]] void WDM() { Fetch8(); }
    [[gnu::always_inline]] void NOP() { Charge(6); }
};

// A hardware interrupt (IRQ, NMI) in whichever mode the processor is, taken
// between instructions (or from code outside a handler): on the records.
// vector() runs outside the entry's own state.
template <class P, class Vector>
inline void Interrupt(Vector vector) {
    auto enter = [&vector](auto&& o) {
        o.template EnterInterrupt<false>([&vector](auto& self) {
            uint16_t v = 0;
            self.Outside([&] { v = vector(); });
            return v;
        });
        o.Spill();
    };
    KvrRunState s{};
    P::Reload(s);
    if (P::Reg().PH & 1)
        enter(Ops<P, true, true, true>(s));
    else
        enter(Ops<P, true, true>(s));
}

// A handler: one instruction of Ops O through its member F (inlined, so the
// state stays in registers), then on to the next one while the processor
// lets it (the call is in tail position here, where the compiler makes it a
// jump).
template <class O, auto F>
KvrRun Enter(uint8_t* pcs, int32_t cycles) {
    using P = typename O::Processor;
    O o(pcs, cycles);
    (o.*F)();
    o.SettleFetches();
    // Apart, so that only the path that called out needs a stack frame.
    if (o.calledOut) [[unlikely]]
        return P::Leave(o);
    if (P::Continues(o)) [[likely]]
        return P::Ind().CPUOpcodes[*o.pcs](o.pcs, o.cycles);
    return P::Leave(o);
}

// The addressing of a memory operand, from the opcode description.
constexpr AM AddressOf(Mode m) {
    switch (m) {
        case Mode::ImmM:
        case Mode::ImmX:
            return AM::Imm;
        case Mode::Dir:
            return AM::Dir;
        case Mode::DirX:
            return AM::DirX;
        case Mode::DirY:
            return AM::DirY;
        case Mode::Stk:
            return AM::Stk;
        case Mode::DirInd:
            return AM::DirInd;
        case Mode::DirXInd:
            return AM::DirXInd;
        case Mode::DirIndY:
            return AM::DirIndY;
        case Mode::DirIndL:
            return AM::DirIndL;
        case Mode::DirIndLY:
            return AM::DirIndLY;
        case Mode::StkIndY:
            return AM::StkIndY;
        case Mode::Abs:
            return AM::Abs;
        case Mode::AbsX:
            return AM::AbsX;
        case Mode::AbsY:
            return AM::AbsY;
        case Mode::Long:
            return AM::Long;
        default:
            return AM::LongX;
    }
}

// Whether an opcode behaves differently in emulation mode than in native
// 8/8: the stack instructions and the direct-page modes that wrap there.
constexpr bool DiffersInEmulation(const OpInfo& op) {
    switch (op.Addressing) {
        case Mode::DirX:
        case Mode::DirY:
        case Mode::DirXInd:
        case Mode::DirInd:
        case Mode::DirIndY:
            return true;
        default:
            break;
    }
    switch (op.Handler) {
        case H::PushIdx:
        case H::PullIdx:
        case H::BRK:
        case H::COP:
        case H::PHP:
        case H::PHD:
        case H::PHA:
        case H::PHB:
        case H::PHK:
        case H::PLA:
        case H::PLB:
        case H::PLD:
        case H::PLP:
        case H::PEA:
        case H::PEI:
        case H::PER:
        case H::JSR:
        case H::JSRIndX:
        case H::JSL:
        case H::RTS:
        case H::RTL:
        case H::RTI:
        case H::TCS:
        case H::TXS:
            return true;
        default:
            return false;
    }
}

// The handler of opcode N in the table for widths M8, X8 (and emulation
// mode when E). Handlers that depend on neither width exist once, those that
// depend on one width twice; the emulation table shares native 8/8's
// handlers wherever the two behave alike.
template <class P, bool M8, bool X8, unsigned N, bool E = false>
constexpr KvrOpcodeHandler HandlerFor() {
    constexpr OpInfo op = kOpcodes[N];
    constexpr bool kE = E && DiffersInEmulation(op);
    using A = Ops<P, M8, true, kE>;    // accumulator and memory width
    using I = Ops<P, true, X8, kE>;    // index width
    using S = Ops<P, true, true, kE>;  // neither
    constexpr AM am = AddressOf(op.Addressing);
    constexpr uint8_t p = op.Param;
    constexpr Reg8 reg = static_cast<Reg8>(p & 15);
    if constexpr (op.Handler == H::Alu)
        return &Enter<A, &A::template AluOp<static_cast<Alu>(p), am>>;
    else if constexpr (op.Handler == H::Sta)
        return &Enter<A, &A::template STA<am>>;
    else if constexpr (op.Handler == H::Stz)
        return &Enter<A, &A::template STZ<am>>;
    else if constexpr (op.Handler == H::BitImm)
        return &Enter<A, &A::BitImm>;
    else if constexpr (op.Handler == H::RmwMem)
        return &Enter<A, &A::template RmwMem<static_cast<Rmw>(p), am>>;
    else if constexpr (op.Handler == H::RmwAcc)
        return &Enter<A, &A::template RmwAcc<static_cast<Rmw>(p)>>;
    else if constexpr (op.Handler == H::LoadIdx)
        return &Enter<I, &I::template LoadIndex<reg, am>>;
    else if constexpr (op.Handler == H::StoreIdx)
        return &Enter<I, &I::template StoreIndex<reg, am>>;
    else if constexpr (op.Handler == H::CmpIdx)
        return &Enter<I, &I::template CompareIndex<reg, am>>;
    else if constexpr (op.Handler == H::Inx)
        return &Enter<I, &I::template StepIndex<reg, true>>;
    else if constexpr (op.Handler == H::Dex)
        return &Enter<I, &I::template StepIndex<reg, false>>;
    else if constexpr (op.Handler == H::Transfer) {
        constexpr Reg8 from = static_cast<Reg8>(p >> 4);
        if constexpr (reg == Reg8::A)
            return &Enter<A, &A::template Transfer<from, reg>>;
        else
            return &Enter<I, &I::template Transfer<from, reg>>;
    } else if constexpr (op.Handler == H::Branch)
        return &Enter<S, &S::template Branch<static_cast<Cond>(p)>>;
    else if constexpr (op.Handler == H::PushIdx)
        return &Enter<I, &I::template PushIndex<reg>>;
    else if constexpr (op.Handler == H::PullIdx)
        return &Enter<I, &I::template PullIndex<reg>>;
    else if constexpr (op.Handler == H::BRK)
        return &Enter<S, &S::template SoftwareInterrupt<0xFFE6, 0xFFFE>>;
    else if constexpr (op.Handler == H::COP)
        return &Enter<S, &S::template SoftwareInterrupt<0xFFE4, 0xFFF4>>;
    else if constexpr (op.Handler == H::MVP)
        return &Enter<I, &I::template BlockMove<false>>;
    else if constexpr (op.Handler == H::MVN)
        return &Enter<I, &I::template BlockMove<true>>;
    else if constexpr (op.Handler == H::PHA)
        return &Enter<A, &A::PHA>;
    else if constexpr (op.Handler == H::PLA)
        return &Enter<A, &A::PLA>;
    else if constexpr (op.Handler == H::TSX)
        return &Enter<I, &I::TSX>;
// clang-format off
#define KVR_SINGLE(NAME) else if constexpr (op.Handler == H::NAME) return &Enter<S, &S::NAME>;
    KVR_SINGLE(PHP) KVR_SINGLE(PHD) KVR_SINGLE(TCS) KVR_SINGLE(JSR) KVR_SINGLE(JSL)
    KVR_SINGLE(PLP) KVR_SINGLE(PLD) KVR_SINGLE(TSC) KVR_SINGLE(RTI) KVR_SINGLE(WDM) KVR_SINGLE(PHK)
    KVR_SINGLE(CLI) KVR_SINGLE(TCD) KVR_SINGLE(JML) KVR_SINGLE(RTS) KVR_SINGLE(PER) KVR_SINGLE(RTL)
    KVR_SINGLE(JMPInd) KVR_SINGLE(SEI) KVR_SINGLE(TDC) KVR_SINGLE(JMPIndX) KVR_SINGLE(BRL) KVR_SINGLE(PHB)
    KVR_SINGLE(TXS) KVR_SINGLE(PLB) KVR_SINGLE(CLV) KVR_SINGLE(REP) KVR_SINGLE(WAI) KVR_SINGLE(PEI)
    KVR_SINGLE(CLD) KVR_SINGLE(STP) KVR_SINGLE(JMLInd) KVR_SINGLE(SEP) KVR_SINGLE(NOP) KVR_SINGLE(XBA)
    KVR_SINGLE(PEA) KVR_SINGLE(SED) KVR_SINGLE(XCE) KVR_SINGLE(JSRIndX) KVR_SINGLE(CLC) KVR_SINGLE(SEC)
    else if constexpr (op.Handler == H::JMP) return &Enter<S, &S::JMPAbs>;
#undef KVR_SINGLE
    // clang-format on
    else static_assert(N > 255, "an opcode without a handler");
}

// The five tables, in the order of kTableM8X8 ... kTableEmulation.
template <class P, bool M8, bool X8, bool E, unsigned... N>
constexpr std::array<KvrOpcodeHandler, 256> BuildTable(std::integer_sequence<unsigned, N...>) {
    return {HandlerFor<P, M8, X8, N, E>()...};
}
template <class P, bool M8, bool X8, bool E = false>
constexpr std::array<KvrOpcodeHandler, 256> BuildTable() {
    return BuildTable<P, M8, X8, E>(std::make_integer_sequence<unsigned, 256>());
}

template <class P>
constexpr KvrOpcodeTableSet BuildTables() {
    return {BuildTable<P, true, true>(), BuildTable<P, true, false>(), BuildTable<P, false, false>(),
            BuildTable<P, false, true>(), BuildTable<P, true, true, true>()};
}

}  // namespace kvr65

// The handler tables of processor P.
template <class P>
inline constexpr KvrOpcodeTableSet KvrOpcodeTables = kvr65::BuildTables<P>();
