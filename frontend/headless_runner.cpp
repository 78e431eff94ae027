#include "frontend/headless_runner.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/picture_file.h"
#include "frontend/rom_file.h"
#include "frontend/trace_log.h"

namespace {

const KvrHeadlessOptions* gOptions;
uint32_t gFrame;  // frame being run, from 1

void Message(int, int, const char* text) { KvrTraceLogWrite(text); }

uint32_t ReadJoypad(int pad) { return 0x80000000u | (gOptions ? gOptions->Input.Buttons(pad, gFrame) : 0); }

}  // namespace

int KvrRunHeadless(const KvrHeadlessOptions& options) {
    gOptions = &options;
    gFrame = 0;
    KvrHostServices host = {};
    host.Message = Message;
    host.ReadJoypad = ReadJoypad;
    KvrInstallHostServices(host);

    if (const char* reason = KvrUnusableRomReason(options.Rom)) {
        std::fprintf(stderr, "lumivane: cannot load '%s': %s\n", options.Rom.c_str(), reason);
        return 1;
    }
    if (!KvrMachineStartup()) {
        std::fprintf(stderr, "lumivane: start-up failed: out of memory\n");
        return 1;
    }
    KvrHostTrace("After DoKorvixInit()");
    KvrHostPostInit();
    if (!KvrMachineLoadFile(options.Rom.c_str())) {
        std::fprintf(stderr, "lumivane: cannot load '%s': not a usable cartridge image\n",
                     options.Rom.c_str());
        return 1;
    }
    KvrHostTrace("Before Emulation");

    const auto start = std::chrono::steady_clock::now();
    char name[32];
    std::string error;
    for (gFrame = 1; gFrame <= options.Frames; gFrame++) {
        if (options.Input.ResetAt(gFrame)) KvrMachineReset();
        KvrHostPollEvents();
        KvrMachineRunFrame();
        if (!options.DumpDir.empty() && gFrame % options.DumpEvery == 0) {
            std::snprintf(name, sizeof name, "/%06u.ppm", gFrame);
            if (!KvrWritePPM(options.DumpDir + name, KvrMachinePicture(), &error)) {
                std::fprintf(stderr, "lumivane: cannot write '%s%s': %s\n", options.DumpDir.c_str(), name,
                             error.c_str());
                return 1;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!options.Screenshot.empty() && !KvrWritePicture(options.Screenshot, KvrMachinePicture(), &error)) {
        std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", options.Screenshot.c_str(), error.c_str());
        return 1;
    }
    if (options.Report) {
        const KvrMachineFigures f = KvrMachineFiguresNow();
        std::printf("frames=%u\n", options.Frames);
        std::printf("cpu_pc=%02X:%04X\n", f.CPUBank, f.CPUPC);
        std::printf("apu_pc=%04X\n", f.APUPC);
        std::printf("seconds=%.6f\n", seconds);
        std::printf("fps=%.1f\n", seconds > 0 ? options.Frames / seconds : 0.0);
    }
    return 0;
}
