// The main CPU as a processor for the 65c816 templates (core/cpu_ops.h).
#pragma once
#include "core/bus.h"
#include "core/cpu65c816.h"
#include "core/cpu_ops.h"
#include "core/memory_map.h"

struct KvrMainCPU {
    static constexpr bool kChargeCycles = true;
    static constexpr bool kIdleLoops = true;

    static SRegisters& Reg() { return Registers; }
    static SICPU& Ind() { return ICPU; }
    static uint8_t*& PCS() { return CPU.PCS; }
    static uint8_t*& PCBase() { return CPU.PCBase; }

    // The bus fast path, inlined into every handler.
    [[gnu::always_inline]] static uint8_t Read8(uint32_t a) { return KvrMainBus::Read8(a); }
    [[gnu::always_inline]] static uint16_t Read16(uint32_t a) { return KvrMainBus::Read16(a); }
    [[gnu::always_inline]] static void Write8(uint8_t v, uint32_t a) { KvrMainBus::Write8(v, a); }
    [[gnu::always_inline]] static void Write16(uint16_t v, uint32_t a) { KvrMainBus::Write16(v, a); }
    static void SetPCBase(uint32_t a) { KvrSetPCBase(a); }

    static void Charge(int32_t n) { CPU.Cycles += n; }
    static int32_t FetchCost() { return static_cast<int32_t>(CPU.MemSpeed); }
    static int32_t FetchCost2() { return static_cast<int32_t>(CPU.MemSpeedx2); }

    static void RegisterTouched() { CPU.WaitAddress = nullptr; }
    static void BackBranch(uint16_t target);
    // A jump has just gone to `CPU.PCS`; cost is what the same jump takes
    // from there (its fetches at the new speed).
    static void Jumped(int32_t cost) {
        if (CPU.PCS != CPU.PCAtOpcodeStart) [[likely]]
            return;
        CPU.IdleJumpPCS = CPU.PCS;
        CPU.IdleJumpCost = cost;
        CPU.Flags |= FLAG_IDLE_JUMP;
    }
    static void Wait();
    static void Stop() { CPU.Stopped = 1; }
    static void TakePendingIRQ();
    static const KvrOpcodeTableSet& Tables();
};

// Jump the cycle counter to the next event and let the sound CPU catch up
// (idle loops and WAI).
void KvrSkipToNextEvent();
