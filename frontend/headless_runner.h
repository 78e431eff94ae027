// The headless runner: core start-up, load a ROM, run frames, write pictures.
#pragma once
#include <cstdint>
#include <string>

#include "frontend/joypad_script.h"

struct KvrHeadlessOptions {
    std::string Rom;
    uint32_t Frames = 600;
    std::string Screenshot;  // PNG, or PPM for ".ppm"
    std::string DumpDir;     // DIR/NNNNNN.ppm
    uint32_t DumpEvery = 1;
    std::string AudioOut;  // WAV: the run's sound, 32 kHz 16-bit stereo
    bool Report = false;
    std::string TraceCPU;  // instruction traces, one line per instruction
    std::string TraceAPU;
    KvrJoypadScript Input;
};

// Returns the process exit status: 0 done, 1 load or run failure.
int KvrRunHeadless(const KvrHeadlessOptions& options);
