// The SA-1 as a processor for the 65c816 templates (core/cpu_ops.h) and as
// a view over the bus fast path (core/bus.h): its own block tables, no
// cycles, no idle-loop bookkeeping.
#pragma once
#include "chips/sa1.h"
#include "core/bus.h"
#include "core/cpu_ops.h"

// Marker blocks of the SA-1's maps (chips/sa1_bus.cpp).
uint8_t KvrSA1GetByteMarker(uint32_t address, uintptr_t marker);
void KvrSA1SetByteMarker(uint8_t value, uint32_t address, uintptr_t marker);

struct KvrSA1BusView {
    // The SA-1's maps differ inside 8 KiB regions (I-RAM next to nothing).
    static constexpr uint32_t kWordSplitMask = 0x0FFF;
    struct Maps {};
    static Maps Tables() { return {}; }
    static const uintptr_t* ReadMap(Maps) { return SA1.SA1Map; }
    static const uintptr_t* WriteMap(Maps) { return SA1.SA1WriteMap; }
    template <class S>
    static void Charge(S&, Maps, uint32_t, int) {}
    template <class S>
    static void OnRead(S&, Maps, uint32_t) {}
    static void OnWrite() {}
    static uint8_t GetByteMarker(uint32_t a, uintptr_t m) { return KvrSA1GetByteMarker(a, m); }
    // Words are two byte accesses, low byte first.
    static uint16_t GetWordMarker(uint32_t a, uintptr_t m) {
        const uint8_t lo = KvrSA1GetByteMarker(a, m);
        return static_cast<uint16_t>(lo | (KvrSA1GetByteMarker((a + 1) & 0xFFFFFF, m) << 8));
    }
    static void SetByteMarker(uint8_t v, uint32_t a, uintptr_t m) { KvrSA1SetByteMarker(v, a, m); }
    static void SetWordMarker(uint16_t v, uint32_t a, uintptr_t m) {
        KvrSA1SetByteMarker(static_cast<uint8_t>(v), a, m);
        KvrSA1SetByteMarker(static_cast<uint8_t>(v >> 8), (a + 1) & 0xFFFFFF, m);
    }
};
using KvrSA1Bus = KvrBusPath<KvrSA1BusView>;

// The SA-1's state as its records hold it, for accesses from outside a handler.
struct KvrSA1Records {
    static void Spill() {}
    static void Reload() {}
};

// The SA-1 record's flags, table and shifted banks under the names the
// templates use (those of SICPU).
struct KvrSA1FlagNames {
    const KvrOpcodeHandler*& CPUOpcodes;
    uint8_t& _Carry;
    uint8_t& _Zero;
    uint8_t& _Negative;
    uint8_t& _Overflow;
    uint8_t& CPUExecuting;
    uint32_t& ShiftedPB;
    uint32_t& ShiftedDB;
};
inline constexpr KvrSA1FlagNames kSA1FlagNames{SA1.SA1Opcodes,   SA1.SA1_Carry,    SA1.SA1_Zero,
                                               SA1.SA1_Negative, SA1.SA1_Overflow, SA1.SA1CPUExecuting,
                                               SA1.SA1ShiftedPB, SA1.SA1ShiftedDB};

// Read8/Read16/Write8/Write16: the bus fast path, inlined into every handler.
struct KvrSA1CPU : KvrSA1Bus {
    static constexpr bool kChargeCycles = false;
    static constexpr bool kIdleLoops = false;

    static SRegisters& Reg() { return SA1Registers; }
    static const KvrSA1FlagNames& Ind() { return kSA1FlagNames; }
    static uint8_t*& PCS() { return SA1.SA1PCS; }
    static uint8_t*& PCBase() { return SA1.SA1PCBase; }

    // Only the fetch pointer goes out: the SA-1 keeps no time.
    static void Spill(const KvrRunState& s) { SA1.SA1PCS = s.pcs; }
    static void Reload(KvrRunState& s) { s.pcs = SA1.SA1PCS; }

    static void SetPCBase(uint32_t a) { KvrSA1SetPCBase(a); }

    // No time is kept and nothing jumps ahead.
    static void RegisterTouched() {}
    static bool BackBranchMaySkip(uint16_t) { return false; }
    static void BackBranch(uint16_t) {}
    static void Jumped(const KvrRunState&, int32_t) {}
    static void Branched(uint16_t) {}

    static void Wait();
    static void Stop();
    static bool IRQPending() {
        return (SA1.SA1Flags & SA1_FLAG_IRQ_PENDING) && SA1.SA1IRQActive &&
               !(SA1Registers.PL & P_IRQ_DISABLE);
    }
    static void EnterIRQ() { KvrSA1EnterIRQ(); }
    static const KvrOpcodeTableSet& Tables();
    // One instruction per call: the slice counts them.
    static bool Continues(const KvrRunState&) { return false; }
    static KvrRun Leave(const KvrRunState& s) { return {s.pcs, s.cycles}; }
};
