#include "frontend/headless_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/input_file.h"
#include "frontend/output_paths.h"
#include "frontend/picture_file.h"
#include "frontend/stop_signal.h"
#include "frontend/trace_log.h"

namespace {

const KvrHeadlessOptions* gOptions;
uint32_t gFrame;  // frame being run, from 1

void Message(int, int, const char* text) { KvrTraceLogWrite(text); }

// Instruction traces: large, written through a big buffer.
struct TraceFile {
    FILE* File = nullptr;
    bool Failed = false;
    bool Open(const std::string& path) {
        File = std::fopen(path.c_str(), "w");
        if (File) std::setvbuf(File, nullptr, _IOFBF, 1 << 20);
        return File != nullptr;
    }
    void Line(const char* text) {
        if (File && (std::fputs(text, File) < 0 || std::fputc('\n', File) < 0)) Failed = true;
    }
    bool Close() {
        if (!File) return true;
        const bool ok = std::fclose(File) == 0 && !Failed;
        File = nullptr;
        return ok;
    }
} gTraceCPU, gTraceAPU;

void TraceCPU(const char* line) { gTraceCPU.Line(line); }
void TraceAPU(const char* line) { gTraceAPU.Line(line); }

// Opens the trace files an option names; false (with a message) when one cannot be written.
bool OpenTraces(const KvrHeadlessOptions& o) {
    for (auto [path, file] : {std::pair{&o.TraceCPU, &gTraceCPU}, std::pair{&o.TraceAPU, &gTraceAPU}}) {
        if (path->empty() || file->Open(*path)) continue;
        std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", path->c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

uint32_t ReadJoypad(int pad) { return 0x80000000u | (gOptions ? gOptions->Input.Buttons(pad, gFrame) : 0); }

bool Refuse(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", path.c_str(), why.c_str());
    return false;
}

// Everything the run will write, checked before it starts.
bool CheckOutputs(const KvrHeadlessOptions& o) {
    for (const std::string* path : {&o.Screenshot, &o.TraceCPU, &o.TraceAPU}) {
        if (path->empty()) continue;
        const std::string why = KvrOutputProblem(*path, o.Rom);
        if (!why.empty()) return Refuse(*path, why);
    }
    if (!o.DumpDir.empty()) {
        std::string why;
        if (!KvrMakeFolder(o.DumpDir, why)) return Refuse(o.DumpDir, why);
        why = KvrOutputProblem(o.DumpDir + "/000001.ppm", "");
        if (!why.empty()) return Refuse(o.DumpDir, why);
        // A cartridge image stored under a frame's name would be replaced.
        char name[32];
        for (uint32_t f = o.DumpEvery; f <= o.Frames; f += o.DumpEvery) {
            std::snprintf(name, sizeof name, "/%06u.ppm", f);
            if (KvrSameFile(o.DumpDir + name, o.Rom))
                return Refuse(o.DumpDir + name, "is the cartridge image being run");
            if (f > 0xFFFFFFFFu - o.DumpEvery) break;
        }
    }
    return true;
}

// stdout carries the report: a write that fails is a failed run.
bool FlushStandardOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "lumivane: cannot write the report: %s\n", std::strerror(errno ? errno : EIO));
    return false;
}

}  // namespace

int KvrRunHeadless(const KvrHeadlessOptions& options) {
    gOptions = &options;
    gFrame = 0;
    KvrHostServices host = {};
    host.Message = Message;
    host.ReadJoypad = ReadJoypad;
    host.TraceCPU = TraceCPU;
    host.TraceAPU = TraceAPU;
    KvrInstallHostServices(host);
    KvrInstallStopSignals();

    unsigned long long size = 0;
    std::string problem = KvrInputFileProblem(options.Rom, &size);
    if (problem.empty() && size == 0) problem = "is empty";
    if (!problem.empty()) {
        std::fprintf(stderr, "lumivane: cannot load '%s': %s\n", options.Rom.c_str(), problem.c_str());
        return 1;
    }
    if (size > KVR_CARTRIDGE_FILE_MAX)
        std::fprintf(stderr, "lumivane: warning: '%s' is %llu bytes; only its first %u bytes are read\n",
                     options.Rom.c_str(), size, KVR_CARTRIDGE_FILE_MAX);
    if (!CheckOutputs(options) || !OpenTraces(options)) return 1;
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
    KvrMachineSetTrace(!options.TraceCPU.empty(), !options.TraceAPU.empty());

    const auto start = std::chrono::steady_clock::now();
    char name[32];
    std::string error;
    uint32_t framesRun = 0;
    for (gFrame = 1; gFrame <= options.Frames && !KvrStopSignal(); gFrame++) {
        if (options.Input.ResetAt(gFrame)) KvrMachineReset();
        KvrHostPollEvents();
        KvrMachineRunFrame();
        framesRun = gFrame;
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
    KvrMachineSetTrace(false, false);
    for (auto [path, file] :
         {std::pair{&options.TraceCPU, &gTraceCPU}, std::pair{&options.TraceAPU, &gTraceAPU}}) {
        if (file->Close()) continue;
        std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", path->c_str(), std::strerror(errno));
        return 1;
    }
    // A stop request ends the run after the frame it came in: what is
    // written is complete, nothing more is started.
    if (const int signal = KvrStopSignal()) {
        std::fprintf(stderr, "lumivane: stopped by signal %d after frame %u\n", signal, framesRun);
        return 128 + signal;
    }

    if (!options.Screenshot.empty() && !KvrWritePicture(options.Screenshot, KvrMachinePicture(), &error)) {
        std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", options.Screenshot.c_str(), error.c_str());
        return 1;
    }
    if (options.Report) {
        const KvrMachineFigures f = KvrMachineFiguresNow();
        std::printf("frames=%u\n", framesRun);
        std::printf("cpu_pc=%02X:%04X\n", f.CPUBank, f.CPUPC);
        std::printf("apu_pc=%04X\n", f.APUPC);
        std::printf("seconds=%.6f\n", seconds);
        std::printf("fps=%.1f\n", seconds > 0 ? framesRun / seconds : 0.0);
        if (!FlushStandardOutput()) return 1;
    }
    return 0;
}
