// The main CPU as a processor for the 65c816 templates (core/cpu_ops.h).
#pragma once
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

    // The bus, with its pointer-block case forced inline into every handler
    // (the same rules as KvrGetByte and friends; markers go the slow way).
    [[gnu::always_inline]] static uint8_t Read8(uint32_t a) {
        const uint32_t block = KvrBlockOf(a);
        const uintptr_t entry = Memory.Map[block];
        if (entry < MARK_COUNT) [[unlikely]]
            return KvrGetByteMarker(a, entry);
        CPU.Cycles += Memory.MemorySpeed[block];
        if (Memory.BlockIsRAM[block]) CPU.WaitAddress = CPU.PCAtOpcodeStart;
        return reinterpret_cast<const uint8_t*>(entry + (a & 0xFFFF))[0];
    }
    [[gnu::always_inline]] static uint16_t Read16(uint32_t a) {
        const uint32_t block = KvrBlockOf(a);
        const uintptr_t entry = Memory.Map[block];
        if (entry < MARK_COUNT || (a & 0x1FFF) == 0x1FFF) [[unlikely]]
            return KvrGetWord(a);
        CPU.Cycles += 2 * Memory.MemorySpeed[block];
        if (Memory.BlockIsRAM[block]) CPU.WaitAddress = CPU.PCAtOpcodeStart;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(entry + (a & 0xFFFF));
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    [[gnu::always_inline]] static void Write8(uint8_t v, uint32_t a) {
        const uint32_t block = KvrBlockOf(a);
        const uintptr_t entry = Memory.WriteMap[block];
        CPU.WaitAddress = nullptr;
        if (entry < MARK_COUNT) [[unlikely]]
            return KvrSetByteMarker(v, a, entry);
        CPU.Cycles += Memory.MemorySpeed[block];
        reinterpret_cast<uint8_t*>(entry + (a & 0xFFFF))[0] = v;
    }
    [[gnu::always_inline]] static void Write16(uint16_t v, uint32_t a) {
        const uint32_t block = KvrBlockOf(a);
        const uintptr_t entry = Memory.WriteMap[block];
        if (entry < MARK_COUNT || (a & 0x1FFF) == 0x1FFF) [[unlikely]]
            return KvrSetWord(v, a);
        CPU.WaitAddress = nullptr;
        CPU.Cycles += 2 * Memory.MemorySpeed[block];
        const uint32_t lo = a & 0xFFFF;
        reinterpret_cast<uint8_t*>(entry + lo)[0] = static_cast<uint8_t>(v);
        reinterpret_cast<uint8_t*>(entry + ((lo + 1) & 0xFFFF))[0] = static_cast<uint8_t>(v >> 8);
    }
    static void SetPCBase(uint32_t a) { KvrSetPCBase(a); }

    static void Charge(int32_t n) { CPU.Cycles += n; }
    static int32_t FetchCost() { return static_cast<int32_t>(CPU.MemSpeed); }
    static int32_t FetchCost2() { return static_cast<int32_t>(CPU.MemSpeedx2); }

    static void RegisterTouched() { CPU.WaitAddress = nullptr; }
    static void BackBranch(uint16_t target);
    static void Wait();
    static void Stop() {}
    static void TakePendingIRQ();
    static const KvrOpcodeTableSet& Tables();
};

// Jump the cycle counter to the next event and let the sound CPU catch up
// (idle loops and WAI).
void KvrSkipToNextEvent();
