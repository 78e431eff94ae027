#include "frontend/headless_runner.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/picture_file.h"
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

// A clear reason for a ROM path that cannot be a cartridge image, or null.
const char* UnusableRomReason(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "no such file";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_size == 0) return "is empty";
    return nullptr;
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

    if (const char* reason = UnusableRomReason(options.Rom)) {
        std::fprintf(stderr, "lumivane: cannot load '%s': %s\n", options.Rom.c_str(), reason);
        return 1;
    }
    if (!OpenTraces(options)) return 1;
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
    KvrMachineSetTrace(false, false);
    for (auto [path, file] :
         {std::pair{&options.TraceCPU, &gTraceCPU}, std::pair{&options.TraceAPU, &gTraceAPU}}) {
        if (file->Close()) continue;
        std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", path->c_str(), std::strerror(errno));
        return 1;
    }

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
