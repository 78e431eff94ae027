// The machine as one unit. Front ends, tests, the fuzz harness and the
// benchmarks drive the console only through these calls and the host
// services (core/host_services.h); everything else in core/, video/,
// audio/ and chips/ is the machine's inside.
#pragma once
#include <cstddef>
#include <cstdint>

// The largest cartridge file the loader reads: 8 MiB and a copier header.
constexpr unsigned KVR_CARTRIDGE_FILE_MAX = 0x800200;

// A picture is 256 pixels wide, or 512 when some of its lines are drawn in a
// high-resolution mode (mode 5 or 6, or pseudo-high-resolution) or the
// screen is interlaced; it has 224 or 239 lines, twice as many when
// interlaced (the two fields woven together).
constexpr int KVR_PICTURE_WIDTH = 256;
constexpr int KVR_PICTURE_MAX_WIDTH = 512;
constexpr int KVR_PICTURE_MAX_LINES = 478;

// The finished picture: 16-bit pixels (red in bits 10-14, green 5-9, blue
// 0-4), Width x Height, Pitch bytes from one line to the next.
struct KvrPictureView {
    const uint16_t* Pixels;
    int Width;
    int Height;
    int Pitch;
};

// The sound of the last frame: Frames stereo pairs (left, right) at Rate Hz.
struct KvrSoundView {
    const int16_t* Samples;
    uint32_t Frames;
    uint32_t Rate;
};

// The cartridge's battery RAM, for saving and restoring it (Size 0: none).
struct KvrBatteryView {
    uint8_t* Data;
    uint32_t Size;
};

// The figures a run reports.
struct KvrMachineFigures {
    uint8_t CPUBank;
    uint16_t CPUPC;
    uint16_t APUPC;
    uint64_t Frames;
};

// The core's start-up steps in order: settings, memory, sound unit, the
// host's picture surface (makeSurface, when given; false reports the
// failure), depth and picture buffers, renderer tables, sound mute. Each
// failure is reported through KvrHostMessage; false when the machine cannot
// run. Called again after a success, it starts the settings over and keeps
// everything else.
bool KvrMachineStartup(bool (*makeSurface)() = nullptr);

// Reset the console, then load a cartridge (from a file, or from bytes in
// memory under a name); false when it cannot be used.
bool KvrMachineLoadFile(const char* path);
bool KvrMachineLoadImage(const uint8_t* data, size_t size, const char* name);

// The console's reset (the game menu's "Reset").
void KvrMachineReset();
// Colour math on or off (the menus' "Transparency"): the lines of this
// frame drawn so far stay as they are, the rest follow the new setting.
// Safe inside a frame. False (the old setting kept) when the renderer's
// tables cannot be rebuilt.
bool KvrMachineSetTransparency(bool on);
bool KvrMachineTransparency();
// Frame skipping: count of every period frames are not drawn (0: none).
void KvrMachineSetFrameSkip(int count, int period);
// One emulated frame; presentation and joypads happen inside it through the
// host services.
void KvrMachineRunFrame();
// One main-CPU instruction as the frame loop runs it, without the events
// around it (for tests).
void KvrMachineStep();

// The last presented picture (the buffers of the start-up; all black before
// the first frame).
KvrPictureView KvrMachinePicture();
// The samples of the last frame, 32 kHz stereo (also handed to
// KvrHostSoundOutput at its end); valid until the next frame.
KvrSoundView KvrMachineSound();
KvrBatteryView KvrMachineBatteryRAM();
KvrMachineFigures KvrMachineFiguresNow();
// True for a PAL cartridge (50 frames per second), false for NTSC (60).
bool KvrMachineIsPAL();

// Instruction traces: when on, every instruction of the main CPU (or the
// sound CPU) is given as one line of text to KvrHostTraceCPU (KvrHostTraceAPU).
void KvrMachineSetTrace(bool cpu, bool apu);
