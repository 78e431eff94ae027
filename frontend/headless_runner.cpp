#include "frontend/headless_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/atomic_file.h"
#include "frontend/picture_file.h"
#include "frontend/trace_log.h"

namespace {

const KvrHeadlessOptions* gOptions;
uint32_t gFrame;  // frame being run, from 1

void Message(int, int, const char* text) { KvrTraceLogWrite(text); }

uint32_t ReadJoypad(int pad) { return 0x80000000u | (gOptions ? gOptions->Input.Buttons(pad, gFrame) : 0); }

// The run's sound as a WAV file: written as it comes under a temporary name,
// the header completed and the file renamed at the end.
KvrAtomicFile* gWav;
uint64_t gWavBytes;
bool gWavTooLong;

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
    put32(28, rate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, dataBytes);
}

void SoundOutput(const int16_t* samples, uint32_t frames, uint32_t) {
    if (!gWav || !gWav->IsOpen() || gWavTooLong || !frames) return;
    uint8_t bytes[4096];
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
        if (!gWav->Write(bytes, n * 2)) return;
        gWavBytes += n * 2;
        done += n;
    }
}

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
    host.SoundOutput = SoundOutput;
    KvrInstallHostServices(host);

    if (const char* reason = UnusableRomReason(options.Rom)) {
        std::fprintf(stderr, "lumivane: cannot load '%s': %s\n", options.Rom.c_str(), reason);
        return 1;
    }
    KvrAtomicFile wav;
    gWav = nullptr;
    gWavBytes = 0;
    gWavTooLong = false;
    if (!options.AudioOut.empty()) {
        uint8_t header[44];
        WavHeader(header, 32000, 0);
        if (!wav.Open(options.AudioOut) || !wav.Write(header, sizeof header)) {
            std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", options.AudioOut.c_str(),
                         wav.Error().c_str());
            return 1;
        }
        gWav = &wav;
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
    if (gWav) {
        gWav = nullptr;
        uint8_t header[44];
        WavHeader(header, KvrMachineSound().Rate, static_cast<uint32_t>(gWavBytes));
        if (gWavTooLong || !wav.IsOpen() || !wav.WriteAt(0, header, sizeof header) || !wav.Commit()) {
            std::fprintf(stderr, "lumivane: cannot write '%s': %s\n", options.AudioOut.c_str(),
                         gWavTooLong ? "too long for a WAV file" : wav.Error().c_str());
            return 1;
        }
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
