/*
 * Runs a cartridge without a window or sound device and writes what the options ask for. The
 * callbacks take no context argument, so the options, the frame number and the open files are
 * shared through file-level variables that must be set before the first frame. Paths are checked
 * and files opened before the machine starts. After the loop the traces are closed, then the sound
 * is committed, and only then come the screenshot and the report.
 */
#include "frontend/headless_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/atomic_file.h"
#include "frontend/input_file.h"
#include "frontend/output_paths.h"
#include "frontend/picture_file.h"
#include "frontend/stop_signal.h"
#include "frontend/trace_log.h"

namespace {

// Borrowed from the caller of KvrRunHeadless; ReadJoypad reads through it, so the options must
// outlive the run.
const KvrHeadlessOptions* gOptions;
uint32_t gFrame;  // frame being run, from 1

void Message(int, int, const char* text) { KvrTraceLogWrite(text); }

// Instruction traces: large, written through a big buffer.
struct TraceFile {
    FILE* File = nullptr;
    // Remembers a failed write, since Line has no way to report it; Close gives the result.
    bool Failed = false;
    bool Open(const std::string& path) {
        File = std::fopen(path.c_str(), "w");
        // Must come before the first output; the buffer is 1 << 20 = 1048576 bytes.
        if (File) std::setvbuf(File, nullptr, _IOFBF, 1 << 20);
        return File != nullptr;
    }
    void Line(const char* text) {
        if (File && (std::fputs(text, File) < 0 || std::fputc('\n', File) < 0)) Failed = true;
    }
    bool Close() {
        // A trace that was not asked for has no file, and closing it counts as success.
        if (!File) return true;
        // Buffered lines may reach the disk only in fclose, so a full disk can show up here first.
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

// The run's sound as a WAV file: written as it comes under a temporary name,
// the header completed and the file renamed at the end.
KvrAtomicFile* gWav;
// Sample bytes written so far, without the header; 64 bits wide so that the limit check cannot
// wrap.
uint64_t gWavBytes;
uint32_t gWavRate;
bool gWavTooLong;

// The RIFF size field holds 36 plus the data size in 32 bits, so the data may take at most
// 4294967295 - 36 = 4294967259 bytes.
constexpr uint64_t kWavDataMax = 0xFFFFFFFFull - 36;

void WavHeader(uint8_t* h, uint32_t rate, uint32_t dataBytes) {
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](int at, uint16_t v) {
        h[at] = static_cast<uint8_t>(v);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 2);
    put32(24, rate);
    // Two channels of two bytes make 4 bytes a frame: 32000 Hz gives 128000 bytes a second.
    put32(28, rate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, dataBytes);
}

void SoundOutput(const int16_t* samples, uint32_t frames, uint32_t rate) {
    if (!gWav || !gWav->IsOpen() || gWavTooLong) return;
    gWavRate = rate;
    uint8_t bytes[4096];
    // A frame is a left and right pair, so frames * 2 samples are due. The buffer takes 2048 of
    // them: 1500 frames go out as 2048 and then 952 samples.
    for (uint32_t done = 0; done < frames * 2;) {
        const uint32_t n = std::min<uint32_t>(frames * 2 - done, sizeof bytes / 2);
        if (gWavBytes + n * 2 > kWavDataMax) {
            gWavTooLong = true;
            return;
        }
        for (uint32_t i = 0; i < n; i++) {
            const uint16_t v = static_cast<uint16_t>(samples[done + i]);
            bytes[2 * i] = static_cast<uint8_t>(v);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        // A failed Write has closed the file and kept its reason, so later calls return at the
        // IsOpen test and FinishWav reports it.
        if (!gWav->Write(bytes, n * 2)) return;
        gWavBytes += n * 2;
        done += n;
    }
}

bool OpenWav(KvrAtomicFile& wav, const std::string& path) {
    gWav = nullptr;
    gWavBytes = 0;
    gWavRate = KvrMachineSound().Rate;
    gWavTooLong = false;
    if (path.empty()) return true;
    uint8_t header[44];
    // Holds the first 44 bytes until FinishWav overwrites them with the final length and rate.
    WavHeader(header, gWavRate, 0);
    if (!wav.Open(path) || !wav.Write(header, sizeof header)) {
        std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", path.c_str(), wav.Error().c_str());
        return false;
    }
    gWav = &wav;
    return true;
}

bool FinishWav(KvrAtomicFile& wav, const std::string& path) {
    if (!gWav) return true;
    gWav = nullptr;
    uint8_t header[44];
    WavHeader(header, gWavRate, static_cast<uint32_t>(gWavBytes));
    // Without Commit the target stays untouched, and the destructor of wav removes the temporary
    // file.
    if (!gWavTooLong && wav.IsOpen() && wav.WriteAt(0, header, sizeof header) && wav.Commit()) return true;
    std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", path.c_str(),
                 gWavTooLong ? "too long for a WAV file" : wav.Error().c_str());
    return false;
}

// The top bit is set even when no button is held or no options are installed.
uint32_t ReadJoypad(int pad) { return 0x80000000u | (gOptions ? gOptions->Input.Buttons(pad, gFrame) : 0); }

bool Refuse(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", path.c_str(), why.c_str());
    return false;
}

// Everything the run will write, checked before it starts.
bool CheckOutputs(const KvrHeadlessOptions& o) {
    for (const std::string* path : {&o.Screenshot, &o.TraceCPU, &o.TraceAPU, &o.AudioOut}) {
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
        // Steps through the same numbers the run will write: with DumpEvery 3 and Frames 10 these
        // are 3, 6 and 9.
        for (uint32_t f = o.DumpEvery; f <= o.Frames; f += o.DumpEvery) {
            std::snprintf(name, sizeof name, "/%06u.ppm", f);
            if (KvrSameFile(o.DumpDir + name, o.Rom))
                return Refuse(o.DumpDir + name, "is the cartridge image being run");
            // Stops before f + DumpEvery passes 32 bits, where it would wrap to a small number and
            // the loop could go on without end.
            if (f > 0xFFFFFFFFu - o.DumpEvery) break;
        }
    }
    return true;
}

// stdout carries the report: a write that fails is a failed run.
bool FlushStandardOutput() {
    // ferror also catches an earlier printf that failed, even when this last flush succeeds; errno
    // may then be 0, and EIO is reported.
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
    host.SoundOutput = SoundOutput;
    KvrInstallHostServices(host);
    KvrInstallStopSignals();

    unsigned long long size = 0;
    std::string problem = KvrInputFileProblem(options.Rom, &size);
    if (problem.empty() && size == 0) problem = "is empty";
    if (!problem.empty()) {
        std::fprintf(stderr, "lumivane: cannot load '%s': %s\n", options.Rom.c_str(), problem.c_str());
        return 1;
    }
    KvrWarnIfCartridgeCut(options.Rom, size);
    // A return before FinishWav commits leaves the old sound file in place, as this object's
    // destructor drops the temporary one.
    KvrAtomicFile wav;
    // The order matters: opening a trace with "w" empties the file at once, so the paths are
    // checked before the first is opened.
    if (!CheckOutputs(options) || !OpenTraces(options) || !OpenWav(wav, options.AudioOut)) return 1;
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
    // The stop request is looked at between frames, so a frame once begun is run and dumped in
    // full. After 600 frames gFrame stands at 601, which is why framesRun is kept.
    for (gFrame = 1; gFrame <= options.Frames && !KvrStopSignal(); gFrame++) {
        // Done before the frame, so the frame named in the script is the first one after the
        // reset.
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
    // Tracing goes off before its files are closed, so no line is lost to a closed one.
    KvrMachineSetTrace(false, false);
    for (auto [path, file] :
         {std::pair{&options.TraceCPU, &gTraceCPU}, std::pair{&options.TraceAPU, &gTraceAPU}}) {
        if (file->Close()) continue;
        std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", path->c_str(), std::strerror(errno));
        return 1;
    }
    if (!FinishWav(wav, options.AudioOut)) return 1;
    // A stop request ends the run after the frame it came in: what is
    // written is complete, nothing more is started.
    if (const int signal = KvrStopSignal()) {
        std::fprintf(stderr, "lumivane: stopped by signal %d after frame %u\n", signal, framesRun);
        // The usual shell convention: signal 2 gives 130.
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
        // A run too short to measure prints 0.0 instead of dividing by zero; 600 frames in 2.5
        // seconds give 240.0.
        std::printf("fps=%.1f\n", seconds > 0 ? framesRun / seconds : 0.0);
        if (!FlushStandardOutput()) return 1;
    }
    return 0;
}
