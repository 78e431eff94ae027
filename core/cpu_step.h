// One main-CPU instruction as the frame loop runs it: shared by the loop and
// the machine's single step.
#pragma once
#include <climits>

#include "core/cpu65c816.h"
#include "core/memory_map.h"

// A run of instructions lasts at most this many cycles.
constexpr int32_t kLongestRun = 4096;
// No fetch region is faster than this per byte (FastROM, the register area).
constexpr uint32_t kFastestFetch = 6;
// A run passes at most kLongestRun / kFastestFetch program bytes without a
// jump: one that lands this far from its bank's end stays inside the bank.
constexpr uint32_t kBankTail = 0x300;
static_assert(kLongestRun / kFastestFetch + 4 < kBankTail);

// KvrSetPCBase has set a new fetch region: the cost of its bytes, and where
// a run must mind the bank's end (everywhere in a region faster than
// kFastestFetch, which runs instructions one by one).
inline void KvrFetchRegionChanged() {
    for (int n = 0; n < 5; n++) CPU.FetchCost[n] = n * static_cast<int32_t>(CPU.MemSpeed);
    CPU.PCRunEnd = CPU.MemSpeed >= kFastestFetch ? CPU.PCEnd - kBankTail : CPU.PCBase;
}

// The limit of a run starting now that ends at nextEvent at the latest: also
// before linear execution could reach the end of the fetch region's bank.
inline int32_t KvrRunLimit(int32_t nextEvent) {
    int64_t room = kLongestRun;
    if (CPU.PCS >= CPU.PCRunEnd) [[unlikely]] {
        if (CPU.MemSpeed < kFastestFetch) return INT32_MIN;
        room = static_cast<int64_t>(CPU.PCEnd - CPU.PCS) * CPU.MemSpeed;
    }
    const int64_t cap = static_cast<int64_t>(CPU.Cycles) + room;
    return nextEvent < cap ? nextEvent : static_cast<int32_t>(cap);
}

// Linear execution past $FFFF wraps within the program bank; this keeps
// CPU.PCS inside [PCBase, PCEnd) between instructions.
inline void KvrWrapFetchPointer() {
    const uintptr_t pc = static_cast<uintptr_t>(CPU.PCS - CPU.PCBase);
    if (pc >= 0x10000) [[unlikely]]
        KvrSetPCBase(ICPU.ShiftedPB + static_cast<uint16_t>(pc));
}

// One instruction on the records (the limit keeps the handler from going on).
[[gnu::always_inline]] inline void KvrExecuteInstruction() {
    CPU.RunLimit = INT32_MIN;
    CPU.PCAtOpcodeStart = CPU.PCS;
    const KvrRun r = ICPU.CPUOpcodes[*CPU.PCS](CPU.PCS, CPU.Cycles);
    CPU.PCS = r.pcs;
    CPU.Cycles = r.cycles;
    KvrWrapFetchPointer();
}
