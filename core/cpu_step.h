// One main-CPU instruction as the frame loop runs it: shared by the loop and
// the machine's single step.
#pragma once
#include <climits>

#include "core/cpu65c816.h"
#include "core/memory_map.h"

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
