// The machine as one unit: start-up, cartridges, frames and what they give.
#include "core/machine.h"

#include <cstdlib>
#include <cstring>

#include "audio/mixer.h"
#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/cpu65c816.h"
#include "core/cpu_step.h"
#include "core/frame_skip.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/random.h"
#include "core/settings.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

namespace {

constexpr uint32_t kPixels = KVR_SCREEN_WIDTH * KVR_SCREEN_LINES;  // 61184
constexpr uint32_t kWidePixels = KVR_WIDE_WIDTH * KVR_WIDE_LINES;  // 244736

// The renderer's buffers, kept for the life of the process.
uint8_t* gDepth;
uint8_t* gSubDepth;
uint16_t* gMain;
uint16_t* gSub;
uint16_t* gWide;
uint64_t gFrames;

// The SA-1 and the SuperFX write battery RAM through plain pointers, past
// the markers that flag a change for the save countdown: once a second a
// hash of it tells instead. The first frame after a load takes the
// baseline, after the host has put the save in.
struct BatteryWatch {
    uint64_t Hash = 0;
    uint32_t Frames = 0;
    bool BaselineDue = true;
} gBatteryWatch;

uint64_t BatteryHash(const KvrBatteryView& b) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a, a word at a time
    uint32_t i = 0;
    for (; i + 8 <= b.Size; i += 8) {
        uint64_t w;
        std::memcpy(&w, b.Data + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    for (; i < b.Size; i++) h = (h ^ b.Data[i]) * 0x100000001B3ull;
    return h;
}

bool BatteryWrittenPastMarkers() { return Settings.SA1Enabled || Settings.SuperFXEnabled; }

void WatchBatteryRAM(bool beforeFrame) {
    BatteryWatch& w = gBatteryWatch;
    if (!BatteryWrittenPastMarkers()) return;
    const KvrBatteryView b = KvrMachineBatteryRAM();
    if (!b.Data) return;
    if (beforeFrame) {
        if (w.BaselineDue) w = {BatteryHash(b), 0, false};
        return;
    }
    const uint32_t fps = Memory.FramesPerSecond ? Memory.FramesPerSecond : (Settings.PAL ? 50 : 60);
    if (++w.Frames < fps) return;
    w.Frames = 0;
    const uint64_t h = BatteryHash(b);
    if (h == w.Hash) return;
    w.Hash = h;
    CPU.SRAMModified = 1;
}

// calloc: fresh pages come zeroed from the system and are only faulted in
// when first drawn to, which keeps start-up short.
template <typename T>
T* Buffer(T*& slot, uint32_t pixels = kPixels) {
    if (!slot) slot = static_cast<T*>(std::calloc(pixels, sizeof(T)));
    return slot;
}

// A cartridge image in memory, served to the loader as the file `name`.
struct ImageFile {
    const uint8_t* Data;
    size_t Size;
    size_t Position;
    const char* Name;
} gImage;

KvrFileHandle OpenImage(const char* path, const char*) {
    if (!path || std::strcmp(path, gImage.Name) != 0) return nullptr;
    gImage.Position = 0;
    return &gImage;
}
size_t ReadImage(void* dest, size_t count, KvrFileHandle) {
    const size_t left = gImage.Size - gImage.Position;
    const size_t n = count < left ? count : left;
    if (n) std::memcpy(dest, gImage.Data + gImage.Position, n);
    gImage.Position += n;
    return n;
}
void CloseImage(KvrFileHandle) {}

}  // namespace

bool KvrMachineStartup(bool (*makeSurface)()) {
    static bool started;
    KvrSetStartupSettings();
    if (started) {
        // Again (tests): the settings start over, the buffers and tables stay.
        KvrSetSoundMute(true);
        KvrSeedRandom(1);
        return true;
    }

    KvrHostTrace("Before Korvix Init");
    bool ok = Memory.Init();
    if (!ok) KvrHostMessage(0, 0, "Out of Memory, Memory.Init()");
    KvrHostTrace("After Memory.Init()");

    if (!KvrInitAPU()) {
        ok = false;
        KvrHostMessage(0, 0, "Out of Memory, KvrInitAPU()");
    }
    KvrHostTrace("After KvrInitAPU()");

    if (makeSurface && !makeSurface()) {
        ok = false;
        KvrHostMessage(0, 0, "Failed to create DirectDraw screen surface");
    }
    KvrHostTrace("After CreateSurface()");

    Buffer(gDepth);
    Buffer(gSubDepth);
    KvrHostTrace("After new zbuffer");
    Buffer(gMain);
    Buffer(gSub);
    Buffer(gWide, kWidePixels);
    KvrHostTrace("After new screen");

    const bool buffers = gDepth && gSubDepth && gMain && gSub && gWide;
    bool graphics = false;
    if (buffers) {
        KvrSetRenderBuffers(gMain, gSub, gDepth, gSubDepth, KVR_SCREEN_WIDTH * 2, gWide);
        graphics = KvrGraphicsInit();
    }
    KvrHostTrace("After KvrGraphicsInit()");
    if (!buffers || !graphics) {
        ok = false;
        KvrHostMessage(0, 0, "Out of Memory. Allocationg GFX buffers.");
    }

    KvrSetSoundMute(true);
    // A fixed seed: a run is the same every time.
    KvrSeedRandom(1);
    gFrames = 0;
    IPPU.PresentedWide = 0;
    IPPU.PresentedHeight = 224;
    started = ok;
    return ok;
}

bool KvrMachineLoadFile(const char* path) {
    KvrReset();
    // Each cartridge starts from the power-on pattern of its own battery RAM
    // (its save, if any, is loaded by the host): another game's is not its.
    std::memset(Memory.SRAM, 0xAA, KVR_SRAM_STORAGE);
    gBatteryWatch = {};
    return Memory.LoadROM(path);
}

bool KvrMachineLoadImage(const uint8_t* data, size_t size, const char* name) {
    const KvrHostServices saved = KvrHost;
    gImage = {data, size, 0, name ? name : "image.sfc"};
    KvrHost.OpenFile = OpenImage;
    KvrHost.ReadFile = ReadImage;
    KvrHost.CloseFile = CloseImage;
    const bool ok = KvrMachineLoadFile(gImage.Name);
    KvrHost = saved;
    return ok;
}

void KvrMachineReset() { KvrSoftReset(); }

bool KvrMachineSetTransparency(bool on) {
    if (IPPU.RenderThisFrame) KvrFlushPendingLines();
    const uint8_t old = Settings.Transparency;
    Settings.Transparency = on ? 1 : 0;
    if (KvrGraphicsInit()) return true;
    Settings.Transparency = old;
    KvrGraphicsInit();
    return false;
}

bool KvrMachineTransparency() { return Settings.Transparency != 0; }

void KvrMachineSetFrameSkip(int count, int period) {
    FrameSkip.SkipCount = count > 0 ? count : 0;
    FrameSkip.SkipPeriod = period > 0 ? period : 0;
}

void KvrMachineRunFrame() {
    WatchBatteryRAM(true);
    KvrRunFrame();
    WatchBatteryRAM(false);
    // The frame's last samples, then the frame's sound goes to the host.
    KvrMixerCatchUp(CPU.Cycles);
    KvrMixerEndFrame();
    const KvrSoundView sound = KvrMachineSound();
    KvrHostSoundOutput(sound.Samples, sound.Frames, sound.Rate);
    gFrames++;
}

void KvrMachineStep() {
    CPU.InstructionStart = CPU.Cycles;
    KvrExecuteInstruction();
}

KvrPictureView KvrMachinePicture() {
    const KvrPicture p = KvrPresentedPicture();
    return {p.Pixels, static_cast<int>(p.Width), static_cast<int>(p.Height), static_cast<int>(p.Pitch)};
}

KvrSoundView KvrMachineSound() { return {KvrMixerFrameSamples(), KvrMixerFrameCount(), KVR_MIXER_RATE}; }

KvrBatteryView KvrMachineBatteryRAM() {
    // Battery-backed kinds: ROM+RAM+battery, ROM+chip+RAM+battery, ROM+chip+battery.
    const uint8_t kind = Memory.CartType & 0x0F;
    const bool battery = kind == 0x2 || kind == 0x5 || kind == 0x6 || kind == 0xA;
    if (!battery || !Memory.SRAMMask || !Memory.SRAM) return {nullptr, 0};
    return {Memory.SRAM, static_cast<uint32_t>(Memory.SRAMMask) + 1};
}

KvrMachineFigures KvrMachineFiguresNow() {
    return {Registers.PB, Registers.PCR, APURegisters.ApuPC, gFrames};
}

bool KvrMachineIsPAL() { return Settings.PAL != 0; }

void KvrMachineSetTrace(bool cpu, bool apu) {
    KvrSetCPUTrace(cpu);
    KvrSetAPUTrace(apu);
}
