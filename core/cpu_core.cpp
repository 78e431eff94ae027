// The main CPU's instantiation of the 65c816 templates: its records, its
// processor policy, the four handler tables, flag packing and the interrupt
// entries.
#include "audio/sound_cpu.h"
#include "chips/sa1.h"
#include "core/cpu_main.h"
#include "core/settings.h"

SRegisters Registers;
SICPU ICPU;
SCPUState CPU;

namespace {

void IdleBranch(uint16_t target) {
    if (!KvrMainCPU::BackBranchMaySkip(target)) return;
    if (CPU.WaitCounter) {
        CPU.WaitCounter = CPU.WaitCounter >= 2 ? 1 : 0;
        return;
    }
    CPU.WaitAddress = nullptr;
    KvrSkipToNextEvent();
}

}  // namespace

// The branch is taken first, so that nothing of it lives across the skip.
void KvrMainCPU::BackBranch(uint16_t target) {
    CPU.PCS = CPU.PCBase + target;
    IdleBranch(target);
}

void KvrSkipToNextEvent() {
    // A running SA-1 gets three instructions per main-CPU instruction: a
    // jump over the time would starve it, so the loop goes on pass by pass.
    if (SA1.SA1Executing) return;
    KvrAPUCatchUp();
    if (CPU.Cycles < CPU.NextEvent) CPU.Cycles = CPU.NextEvent;
    if (IAPU.APUExecuting) {
        ICPU.CPUExecuting = 0;
        KvrAPURunAhead(CPU.NextEvent);
        ICPU.CPUExecuting = 1;
    }
}

void KvrMainCPU::Wait() {
    if (CPU.IRQActive) {
        // An IRQ is already asserted: the wait is over. A source raised
        // without waking the WAI (the SuperFX's) must not leave it marked as
        // waiting, or the next NMI would step past a byte of later code.
        CPU.WaitingForInterrupt = 0;
        CPU.PCS++;
        CPU.Cycles += 12;
        return;
    }
    CPU.WaitingForInterrupt = 1;
    if (Settings.Shutdown) KvrSkipToNextEvent();
}

const KvrOpcodeTableSet& KvrMainCPU::Tables() { return KvrOpcodeTables<KvrMainCPU>; }

void KvrFoldFlags() { kvr65::Fold<KvrMainCPU>(); }
void KvrSpreadFlags() { kvr65::Spread<KvrMainCPU>(); }
void KvrSelectOpcodeTable() { kvr65::SelectTable<KvrMainCPU>(); }

namespace {

// An SA-1 cartridge may replace the IRQ and NMI vectors ($2209 bits 6 and 5)
// with the words at $220E and $220C.
uint16_t InterruptVector(uint8_t replaceBit, uint16_t replacement, uint16_t native, uint16_t emulation) {
    const uint8_t* f = Memory.FillRAM;
    if (Settings.SA1Enabled && (f[0x2209] & replaceBit))
        return static_cast<uint16_t>(f[replacement] | (f[replacement + 1] << 8));
    return KvrGetWord((Registers.PH & 1) ? emulation : native);
}

}  // namespace

void KvrEnterIRQ() {
    CPU.EnteringInterrupt = 1;
    kvr65::Interrupt<KvrMainCPU>([] { return InterruptVector(0x40, 0x220E, 0xFFEE, 0xFFFE); });
    CPU.EnteringInterrupt = 0;
}

void KvrEnterNMI() {
    CPU.EnteringInterrupt = 1;
    kvr65::Interrupt<KvrMainCPU>([] { return InterruptVector(0x20, 0x220C, 0xFFEA, 0xFFFA); });
    CPU.EnteringInterrupt = 0;
}
