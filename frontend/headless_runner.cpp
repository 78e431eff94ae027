#include "frontend/headless_runner.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "audio/sound_cpu.h"
#include "core/cpu65c816.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "frontend/picture_file.h"
#include "frontend/startup.h"
#include "frontend/trace_log.h"
#include "platform/headless/headless.h"
#include "video/renderer.h"

namespace {

const KvrHeadlessOptions* gOptions;
uint32_t gFrame;      // frame being run, from 1
KvrPicture gPicture;  // the last presented picture

void Message(int, int, const char* text) { KvrTraceLogWrite(text); }

bool EndFrame(int width, int height, bool) {
    if (!IPPU.RenderThisFrame) return false;
    const uint16_t* src = KvrMainPicture();
    if (!src) return false;
    const int lines = height < 1                                    ? 1
                      : height > static_cast<int>(KVR_SCREEN_LINES) ? KVR_SCREEN_LINES
                                                                    : height;
    const uint32_t pitch = KvrPicturePitch() / 2;
    (void)width;  // the picture is 256 pixels wide in this design
    gPicture.Width = KVR_SCREEN_WIDTH;
    gPicture.Height = lines;
    for (int y = 0; y < lines; y++)
        std::memcpy(&gPicture.Pixels[y * KVR_SCREEN_WIDTH], src + y * pitch, KVR_SCREEN_WIDTH * 2);
    if (platform::Surface* s = KvrPictureSurface()) {
        if (uint16_t* dst = s->Lock()) {
            for (int y = 0; y < lines && y < s->Height(); y++)
                std::memcpy(reinterpret_cast<uint8_t*>(dst) + y * s->Pitch(),
                            &gPicture.Pixels[y * KVR_SCREEN_WIDTH], KVR_SCREEN_WIDTH * 2);
            s->Unlock();
        }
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
    gPicture = KvrPicture();
    KvrHostServices host = {};
    host.Message = Message;
    host.EndFrame = EndFrame;
    host.ReadJoypad = ReadJoypad;
    KvrInstallHostServices(host);

    if (const char* reason = UnusableRomReason(options.Rom)) {
        std::fprintf(stderr, "lumivane: cannot load '%s': %s\n", options.Rom.c_str(), reason);
        return 1;
    }
    if (!DoKorvixInit(platform::headless::CreateSurface)) {
        std::fprintf(stderr, "lumivane: start-up failed: out of memory\n");
        return 1;
    }
    KvrHostTrace("After DoKorvixInit()");
    KvrHostPostInit();
    KvrReset();
    if (!Memory.LoadROM(options.Rom.c_str())) {
        std::fprintf(stderr, "lumivane: cannot load '%s': not a usable cartridge image\n",
                     options.Rom.c_str());
        return 1;
    }
    KvrHostTrace("Before Emulation");

    const auto start = std::chrono::steady_clock::now();
    char name[32];
    for (gFrame = 1; gFrame <= options.Frames; gFrame++) {
        KvrHostPollEvents();
        KvrRunFrame();
        if (!options.DumpDir.empty() && gFrame % options.DumpEvery == 0) {
            std::snprintf(name, sizeof name, "/%06u.ppm", gFrame);
            if (!KvrWritePPM(options.DumpDir + name, gPicture)) {
                std::fprintf(stderr, "lumivane: cannot write '%s%s'\n", options.DumpDir.c_str(), name);
                return 1;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!options.Screenshot.empty() && !KvrWritePicture(options.Screenshot, gPicture)) {
        std::fprintf(stderr, "lumivane: cannot write '%s'\n", options.Screenshot.c_str());
        return 1;
    }
    if (options.Report) {
        std::printf("frames=%u\n", options.Frames);
        std::printf("cpu_pc=%02X:%04X\n", Registers.PB, Registers.PCR);
        std::printf("apu_pc=%04X\n", APURegisters.ApuPC);
        std::printf("seconds=%.6f\n", seconds);
        std::printf("fps=%.1f\n", seconds > 0 ? options.Frames / seconds : 0.0);
    }
    return 0;
}
