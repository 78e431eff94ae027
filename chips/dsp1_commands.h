// DSP-1 commands: the table of parameter counts and the arithmetic, run by
// the port in chips/dsp1.cpp.
#pragma once
#include <cstdint>

struct KvrDSP1Command {
    uint8_t Parameters;  // 16-bit words the command takes
    void (*Run)();       // reads DSP1.Parameters, writes DSP1.Results and ResultsLeft
};

// The command of a code, or null for a code that is not a command.
const KvrDSP1Command* KvrDSP1FindCommand(uint8_t code);

// One line of the raster commands: r0-r3 for line V, then V + 1.
void KvrDSP1RasterStep();
