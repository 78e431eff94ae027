// The program's command line.
#pragma once
#include <string>

#include "frontend/headless_runner.h"

struct KvrCommandLine {
    bool Help = false;
    bool Version = false;
    bool Headless = false;
    bool Fullscreen = false;
    std::string RomDir;      // empty: "SNES" beside the program
    KvrHeadlessOptions Run;  // Run.Rom is the ROM for both modes
    // The window: --frames given (the run then ends by itself), the back
    // buffer written at exit, battery saves never written, the video mode.
    bool FramesGiven = false;
    std::string Capture;
    bool NoSave = false;
    int VideoMode = 0;
};

// Returns false on a usage error and describes it in error.
bool KvrParseCommandLine(int argc, const char* const* argv, KvrCommandLine& out, std::string& error);

extern const char* const KvrUsageText;
