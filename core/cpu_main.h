// The main CPU as a processor for the 65c816 templates (core/cpu_ops.h).
#pragma once
#include <climits>

#include "core/bus.h"
#include "core/cpu65c816.h"
#include "core/cpu_ops.h"
#include "core/cpu_step.h"
#include "core/memory_map.h"
#include "core/settings.h"

// Read8/Read16/Write8/Write16: the bus fast path, inlined into every handler.
struct KvrMainCPU : KvrMainBus {
    static constexpr bool kChargeCycles = true;
    static constexpr bool kIdleLoops = true;

    static SRegisters& Reg() { return Registers; }
    static SICPU& Ind() { return ICPU; }
    static uint8_t*& PCS() { return CPU.PCS; }
    static uint8_t*& PCBase() { return CPU.PCBase; }

    static void Spill(const KvrRunState& s) {
        CPU.PCS = s.pcs;
        CPU.Cycles = s.cycles;
        CPU.PCAtOpcodeStart = s.opcode;
        CPU.InstructionStart = s.start;
    }
    // What ran outside may have raised a flag, started the SA-1 or moved the
    // next event: the loop looks again after this instruction.
    static void Reload(KvrRunState& s) {
        s.pcs = CPU.PCS;
        s.cycles = CPU.Cycles;
        s.opcode = CPU.PCAtOpcodeStart;
        s.start = CPU.InstructionStart;
        CPU.RunLimit = INT32_MIN;
    }

    // A run of instructions checks only the clock: its limit keeps linear
    // execution inside the fetch region's bank (see KvrRunLimit), and a jump
    // whose landing is too near the bank's end, or into a region faster than
    // the limit assumes, ends the run there.
    static void Landed(uint32_t pc) {
        if (pc >= 0x10000 - kBankTail) [[unlikely]]
            CPU.RunLimit = INT32_MIN;
    }
    static void SetPCBase(uint32_t a) {
        KvrSetPCBase(a);
        if (CPU.MemSpeed < kFastestFetch) [[unlikely]]
            CPU.RunLimit = INT32_MIN;
        Landed(a & 0xFFFF);
    }
    static void Branched(uint16_t pc) { Landed(pc); }

    static int32_t FetchCost(unsigned bytes) { return CPU.FetchCost[bytes]; }

    static void RegisterTouched() { CPU.WaitAddress = nullptr; }
    // A branch back to the instruction that last read RAM may be an idle loop.
    static bool BackBranchMaySkip(uint16_t target) {
        return CPU.PCBase + target == CPU.WaitAddress && Settings.Shutdown;
    }
    static void BackBranch(uint16_t target);
    // A jump has just gone to s.pcs; cost is what the same jump takes from
    // there (its fetches at the new speed).
    static void Jumped(const KvrRunState& s, int32_t cost) {
        if (s.pcs != s.opcode) [[likely]]
            return;
        CPU.IdleJumpPCS = s.pcs;
        CPU.IdleJumpCost = cost;
        CPU.Flags |= FLAG_IDLE_JUMP;
        CPU.RunLimit = INT32_MIN;
    }
    [[gnu::cold]] static void Wait();
    static void Stop() { CPU.Stopped = 1; }
    static bool IRQPending() {
        return CPU.IRQActive && !(Registers.PL & P_IRQ_DISABLE) && !Settings.DisableIRQ;
    }
    static void EnterIRQ() { KvrEnterIRQ(); }
    static const KvrOpcodeTableSet& Tables();

    // Each handler goes straight on to the next instruction (a tail call)
    // while the clock stays below CPU.RunLimit; the one that stops leaves
    // where it began in the records. The limit is at most kLongestRun cycles
    // ahead, so even without tail calls (unoptimised builds) the chain stays
    // short.
    static bool Continues(const KvrRunState& s) { return s.cycles < CPU.RunLimit; }
    static KvrRun Leave(const KvrRunState& s) {
        CPU.PCAtOpcodeStart = s.opcode;
        CPU.InstructionStart = s.start;
        return {s.pcs, s.cycles};
    }
};

// Jump the cycle counter to the next event and let the sound CPU catch up
// (idle loops and WAI).
void KvrSkipToNextEvent();
