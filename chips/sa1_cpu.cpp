// The SA-1's instantiation of the 65c816 templates: its records, its
// processor policy and handler tables, its interrupt entry, start and the
// slice the main loop gives it.
#include "chips/sa1_cpu.h"

#include "core/settings.h"

SRegisters SA1Registers;
SSA1 SA1;

// WAI with an SA-1 IRQ already pending goes on at once; otherwise it stays
// on the WAI until the slice wakes it.
void KvrSA1CPU::Wait() {
    if (SA1.SA1IRQActive) {
        SA1.SA1PCS++;
        return;
    }
    SA1.SA1WaitingForInterrupt = 1;
}

void KvrSA1CPU::Stop() { SA1.SA1Flags |= SA1_FLAG_STOPPED; }

const KvrOpcodeTableSet& KvrSA1CPU::Tables() { return KvrOpcodeTables<KvrSA1CPU>; }

void KvrSA1FoldFlags() { kvr65::Fold<KvrSA1CPU>(); }
void KvrSA1SpreadFlags() { kvr65::Spread<KvrSA1CPU>(); }
void KvrSA1SelectOpcodeTable() { kvr65::SelectTable<KvrSA1CPU>(); }

void KvrSA1EnterIRQ() {
    const uint8_t* f = Memory.FillRAM;
    kvr65::Interrupt<KvrSA1CPU>([f] { return static_cast<uint16_t>(f[REG_CIV] | (f[REG_CIV + 1] << 8)); });
}

void KvrSA1Start() {
    SRegisters& r = SA1Registers;
    const uint8_t* f = Memory.FillRAM;
    r.PB = 0;
    r.PCR = static_cast<uint16_t>(f[REG_CRV] | (f[REG_CRV + 1] << 8));
    r.DB = 0;
    r.DD = 0;
    r.SS = 0x01FF;
    r.XH = 0;
    r.YH = 0;
    r.PP = 0x0134;  // emulation mode, M, X, I; decimal clear
    SA1.SA1ShiftedPB = 0;
    SA1.SA1ShiftedDB = 0;
    SA1.SA1WaitingForInterrupt = 0;
    // Plain BW-RAM at $6000-$7FFF, whatever view the last program left.
    Memory.FillRAM[REG_BMAP] = 0;
    KvrSA1MapBWRAM(0);
    KvrSA1SetPCBase(r.PCR);
    KvrSA1SpreadFlags();
    KvrSA1SelectOpcodeTable();
    SA1.SA1Executing = 1;
}

namespace {

// Linear execution past $FFFF wraps within the program bank.
[[gnu::always_inline]] inline void WrapFetchPointer() {
    const uintptr_t pc = static_cast<uintptr_t>(SA1.SA1PCS - SA1.SA1PCBase);
    if (pc >= 0x10000) [[unlikely]]
        KvrSA1SetPCBase(SA1.SA1ShiftedPB + static_cast<uint16_t>(pc));
}

}  // namespace

void KvrSA1RunSlice() {
    if (SA1.SA1Flags & SA1_FLAG_IRQ_PENDING) [[unlikely]] {
        if (SA1.SA1IRQActive) {
            if (SA1.SA1WaitingForInterrupt) {
                SA1.SA1WaitingForInterrupt = 0;
                SA1.SA1PCS++;
                WrapFetchPointer();
            }
            if (!(SA1Registers.PL & P_IRQ_DISABLE)) KvrSA1EnterIRQ();
        } else {
            SA1.SA1Flags &= ~SA1_FLAG_IRQ_PENDING;
        }
    }
    for (int i = 0; i < 3; i++) {
        SA1.SA1PCS = SA1.SA1Opcodes[*SA1.SA1PCS](SA1.SA1PCS, 0).pcs;
        WrapFetchPointer();
    }
}
