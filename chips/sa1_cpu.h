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
    static const uintptr_t* ReadMap() { return SA1.SA1Map; }
    static const uintptr_t* WriteMap() { return SA1.SA1WriteMap; }
    static void Charge(uint32_t, int) {}
    static void OnRead(uint32_t) {}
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

// The SA-1 record's flags, table and shifted banks under the names the
// templates use (those of SICPU).
struct KvrSA1FlagNames {
    void (*const*& CPUOpcodes)();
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

struct KvrSA1CPU {
    static constexpr bool kChargeCycles = false;
    static constexpr bool kIdleLoops = false;

    static SRegisters& Reg() { return SA1Registers; }
    static const KvrSA1FlagNames& Ind() { return kSA1FlagNames; }
    static uint8_t*& PCS() { return SA1.SA1PCS; }
    static uint8_t*& PCBase() { return SA1.SA1PCBase; }

    [[gnu::always_inline]] static uint8_t Read8(uint32_t a) { return KvrSA1Bus::Read8(a); }
    [[gnu::always_inline]] static uint16_t Read16(uint32_t a) { return KvrSA1Bus::Read16(a); }
    [[gnu::always_inline]] static void Write8(uint8_t v, uint32_t a) { KvrSA1Bus::Write8(v, a); }
    [[gnu::always_inline]] static void Write16(uint16_t v, uint32_t a) { KvrSA1Bus::Write16(v, a); }
    static void SetPCBase(uint32_t a) { KvrSA1SetPCBase(a); }

    // No time is kept and nothing jumps ahead.
    static void Charge(int32_t) {}
    static int32_t FetchCost() { return 0; }
    static int32_t FetchCost2() { return 0; }
    static void RegisterTouched() {}
    static void BackBranch(uint16_t) {}
    static void Jumped(int32_t) {}

    static void Wait();
    static void Stop();
    static void TakePendingIRQ();
    static const KvrOpcodeTableSet& Tables();
};
