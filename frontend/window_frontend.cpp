#include "frontend/window_frontend.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/battery_save.h"
#include "frontend/input.h"
#include "frontend/input_config.h"
#include "frontend/input_file.h"
#include "frontend/pacing.h"
#include "frontend/picture_file.h"
#include "frontend/quit.h"
#include "frontend/startup.h"
#include "frontend/trace_log.h"
#include "frontend/video_output.h"
#include "frontend/window_sound.h"
#include "platform/sdl/sdl_backend.h"

namespace {

// Events handled per pass of a loop at most: a flood cannot stall a frame.
constexpr int kEventsPerPass = 256;

struct WindowState {
    std::unique_ptr<platform::Window> Window;
    std::unique_ptr<platform::Font> MenuFont;
    std::unique_ptr<platform::Surface> Splash;
    KvrInputConfig Input = KvrDefaultInputConfig();
    KvrFramePacer Pacer;
    bool Saving = true;
    std::set<std::string> UnknownJoysticks;  // reported once each
    std::string LastMessage;
    bool SavedAtEnd = false;  // the last save was tried (atexit leaves it alone)
    bool Reporting = false;   // inside a video error's wait
} g;

KvrSystemClock gClock(KvrPumpEvents);

// Why path cannot be a cartridge image, or empty.
std::string RomProblem(const std::string& path) {
    unsigned long long size = 0;
    std::string problem = KvrInputFileProblem(path, &size);
    if (problem.empty() && size == 0) problem = "is empty";
    return problem;
}

// One line on stderr and in the trace log.
void Note(const std::string& text) {
    std::fprintf(stderr, "lumivane: %s\n", text.c_str());
    KvrTraceLogWrite(text.c_str());
}

// The window's host services: the trace log, presentation, the joypads and
// the battery save; the rest keep their defaults.
void Message(int, int, const char* text) {
    g.LastMessage = text ? text : "";
    KvrTraceLogWrite(text);
}
void AutoSaveSRAM() { KvrCurrentBatterySave().Save(); }

void InstallWindowHost() {
    KvrHostServices host = {};
    host.Message = Message;
    host.EndFrame = KvrVideoEndFrame;
    host.ReadJoypad = KvrReadJoypad;
    host.AutoSaveSRAM = AutoSaveSRAM;
    host.SoundOutput = KvrWindowSoundOutput;
    KvrInstallHostServices(host);
}

std::string ProgramDirectory() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string p = path;
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

bool AnyHeld(const std::vector<int>& keys) {
    return std::any_of(keys.begin(), keys.end(), [](int k) { return platform::KeyHeld(k); });
}

void AttachController(int index) {
    if (!platform::sdl::IsController(index)) return;
    const int id = platform::sdl::ControllerId(index);
    if (id >= 0 && KvrControllerAttached(id)) return;  // already opened at start-up
    std::string error;
    auto c = platform::sdl::OpenController(index, g.Input.Controller, error);
    if (!c) {
        Note("cannot open game controller " + std::to_string(index) + ": " + error);
        return;
    }
    const std::string name = c->Name();
    const int slot = KvrAttachController(std::move(c));
    KvrTraceLogWrite(("Device created successfully: " + name +
                      (slot >= 0 ? ", pad " + std::to_string(slot + 1) : ", waiting for a free pad"))
                         .c_str());
    KvrTraceLogWrite("Device max - 255 min - 0 center - 127");
}

void HandleEvent(const platform::Event& e) {
    switch (e.Type) {
        case platform::EventType::Quit:
            KvrRequestQuit();
            break;
        case platform::EventType::KeyDown:
            if (!e.Repeat &&
                std::count(g.Input.FullscreenKeys.begin(), g.Input.FullscreenKeys.end(), e.Code) &&
                !KvrVideoWindow()->SetFullscreen(!KvrVideoWindow()->IsFullscreen()))
                Note("cannot switch full screen: " + platform::ErrorText());
            break;
        case platform::EventType::DeviceAdded:
            AttachController(e.Code);
            break;
        case platform::EventType::DeviceRemoved:
            KvrDetachController(e.Code);
            break;
        case platform::EventType::UnknownJoystick: {
            const std::string what = platform::sdl::JoystickDescription(e.Code);
            if (g.UnknownJoysticks.insert(what).second)
                Note("joystick " + what + " has no controller mapping; add one to " + KvrConfigDirectory() +
                     "/gamecontrollerdb.txt or SDL_GAMECONTROLLERCONFIG");
            break;
        }
        case platform::EventType::FocusLost:
            // Nothing: the player may switch away; the game keeps running.
        default:
            break;
    }
}

// Devices: the key map, the controller database, the keyboard and every
// controller attached now (later ones arrive as events).
void InitInput() {
    const std::string dir = KvrConfigDirectory();
    std::string warning;
    g.Input = KvrLoadInputConfig(dir, warning);
    if (!warning.empty()) Note(warning);
    std::string error;
    if (!platform::sdl::InitControllers(error)) Note("no game controllers: " + error);
    const std::string db = dir + "/gamecontrollerdb.txt";
    if (!dir.empty() && KvrInputFileProblem(db).empty()) {
        const int n = platform::sdl::AddControllerMappings(db, error);
        if (n < 0)
            Note(db + ": " + error);
        else
            KvrTraceLogWrite(("Controller mappings from " + db + ": " + std::to_string(n)).c_str());
    }
    KvrInputClear();
    KvrSetKeyboard(platform::sdl::CreateKeyboard(g.Input.Keyboard));
    for (int i = 0; i < platform::sdl::JoystickCount(); i++) AttachController(i);
}

// The window set-up: the video system, the window, its renderer, back
// buffer and texture. The menus' shaded rectangles are drawn in software on
// the back buffer, so there is no device to make for them.
bool SetUpWindow(const KvrCommandLine& o, std::string& error) {
    if (!platform::sdl::InitVideo(error)) {
        error = "cannot open the window: " + error;
        return false;
    }
    platform::WindowOptions wo;
    wo.Fullscreen = o.Fullscreen;
    g.Window = platform::sdl::CreateWindow(wo, error);
    if (g.Window) KvrTraceLogWrite(("Video: " + platform::sdl::VideoDescription()).c_str());
    return g.Window != nullptr;
}

bool WriteCapture(const std::string& path) {
    platform::Surface& back = g.Window->BackBuffer();
    const uint16_t* px = back.Lock();
    if (!px) {
        Note("cannot write '" + path + "': the back buffer is lost");
        return false;
    }
    std::string error;
    const bool ok = KvrWritePicture(path, {px, back.Width(), back.Height(), back.Pitch()}, &error);
    back.Unlock();
    if (!ok) Note("cannot write '" + path + "': " + error);
    return ok;
}

// The frame driver: events, the poll hook, one frame, the pacing; until a
// quit or the frames asked for. Returns the frames run.
uint64_t RunFrameDriver(const KvrCommandLine& o) {
    uint64_t frames = 0;
    g.Pacer.Start(gClock);
    while (KvrPumpEvents()) {
        if (o.FramesGiven && frames >= o.Run.Frames) break;
        KvrSetFastForward(AnyHeld(g.Input.FastForwardKeys));
        KvrHostPollEvents();
        KvrMachineRunFrame();
        frames++;
        if (o.FramesGiven && frames >= o.Run.Frames) break;
        g.Pacer.Pace(gClock, KvrFastForwardActive());
    }
    return frames;
}

void Report(uint64_t frames, double seconds) {
    const KvrMachineFigures f = KvrMachineFiguresNow();
    std::printf("frames=%llu\n", static_cast<unsigned long long>(frames));
    std::printf("cpu_pc=%02X:%04X\n", f.CPUBank, f.CPUPC);
    std::printf("apu_pc=%04X\n", f.APUPC);
    std::printf("seconds=%.6f\n", seconds);
    std::printf("fps=%.1f\n", seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
    std::fflush(stdout);
}

int MainSequence(const KvrCommandLine& o) {
    // Fonts (the menu bitmaps come with the menus).
    std::string error;
    g.MenuFont = platform::sdl::OpenFont(32, true, error);
    if (!g.MenuFont) KvrHostMessage(0, 0, ("No menu font: " + error).c_str());
    InitInput();
    KvrOpenWindowSound(KvrConfigDirectory());
    std::srand(platform::Ticks() % 0xFFFF);
    KvrHostTrace("After Initalization");

    g.Splash = KvrLoadBitmapFile(ProgramDirectory() + "/splash.bmp", platform::sdl::CreateSurface);
    KvrHostTrace("After LoadBitmap()");
    KvrShowSplash(g.Splash.get());
    if (!KvrSleepingWait(gClock, 1000)) return 0;

    if (!DoKorvixInit(platform::sdl::CreateSurface)) {
        Note("start-up failed: " + g.LastMessage);
        return 1;
    }
    KvrHostTrace("After DoKorvixInit()");
    KvrSetVideoTargets(g.Window.get(), KvrPictureSurface());
    KvrSetVideoMode(o.VideoMode);
    KvrHostPostInit();

    // A ROM on the command line takes the browser's place.
    if (!KvrWindowLoadROM(o.Run.Rom)) return 1;
    KvrHostTrace("Before Emulation");
    const uint64_t start = platform::Nanoseconds();
    const uint64_t frames = RunFrameDriver(o);
    const double seconds = static_cast<double>(platform::Nanoseconds() - start) / 1e9;
    KvrVideoFinishFrame();

    // A save that failed at the end is a failed run (the warning says why).
    int status = KvrCurrentBatterySave().Save() ? 0 : 1;
    g.SavedAtEnd = true;
    if (!o.Capture.empty() && !WriteCapture(o.Capture)) status = 1;
    if (o.Run.Report) Report(frames, seconds);
    return status;
}

}  // namespace

bool KvrPumpEvents() {
    if (KvrQuitRequested()) return false;
    platform::Window* w = KvrVideoWindow();
    if (!w) return true;
    // A quit is seen first, however many events are ahead of it.
    if (w->QuitWaiting()) {
        KvrRequestQuit();
        return false;
    }
    platform::Event e;
    for (int i = 0; i < kEventsPerPass && w->NextEvent(e); i++) {
        HandleEvent(e);
        if (KvrQuitRequested()) return false;
    }
    return true;
}

KvrClock& KvrWindowClock() { return gClock; }

void KvrShowMessageBox(const char* text) {
    if (!g.Window) return;
    // The menu look: the screen's gradient and a box of three rows, the text in the middle one.
    KvrDrawShadedRect(0, 0, 640, 480, 0xFFFFFFFF, 0xFF7F7F7F, 0xFF7F7F7F, 0xFF000000);
    const int extent = g.MenuFont ? g.MenuFont->Extent(text) : 0;
    const int width = std::min(extent + 64, 512);
    const int left = 320 - width / 2, top = 240 - 3 * 32 / 2;
    KvrDrawShadedRect(left, top, left + width, top + 3 * 32, 0x7F0033FF, 0x7F0033FF, 0x7F0033FF, 0x7F0033FF);
    if (g.MenuFont) g.MenuFont->Draw(g.Window->BackBuffer(), 320 - extent / 2, top + 32, text, 0x7FFF);
    KvrFlipScreen();
}

bool KvrWindowLoadROM(const std::string& path) {
    // A ROM change writes the old game's save first.
    KvrCurrentBatterySave().Detach();
    KvrShowMessageBox("Loading...");
    if (const std::string problem = RomProblem(path); !problem.empty()) {
        Note("cannot load '" + path + "': " + problem);
        return false;
    }
    if (!KvrMachineLoadFile(path.c_str())) {
        Note("cannot load '" + path + "': not a usable cartridge image");
        return false;
    }
    KvrCurrentBatterySave().Attach(path, g.Saving);
    g.Pacer.SetRate(KvrMachineIsPAL() ? KVR_PAL_HZ : KVR_NTSC_HZ);
    return true;
}

int KvrRunWindow(const KvrCommandLine& o) {
    KvrInstallQuitSignals();
    // Xlib ends the process with exit() when the display goes away: the
    // game's save must not go with it.
    KvrCurrentBatterySave();
    std::atexit([] {
        if (!g.SavedAtEnd) KvrCurrentBatterySave().Save();
    });
    InstallWindowHost();
    g.Saving = !o.NoSave;
    // A path that cannot be a ROM fails before a window opens.
    if (const std::string problem = RomProblem(o.Run.Rom); !problem.empty()) {
        std::fprintf(stderr, "lumivane: cannot load '%s': %s\n", o.Run.Rom.c_str(), problem.c_str());
        return 1;
    }
    unsigned long long size = 0;
    KvrInputFileProblem(o.Run.Rom, &size);
    if (size > KVR_CARTRIDGE_FILE_MAX)
        std::fprintf(stderr, "lumivane: warning: '%s' is %llu bytes; only its first %u bytes are read\n",
                     o.Run.Rom.c_str(), size, KVR_CARTRIDGE_FILE_MAX);
    std::string error;
    int status = 1;
    if (SetUpWindow(o, error)) {
        KvrSetVideoTargets(g.Window.get(), nullptr);
        status = MainSequence(o);
    } else
        std::fprintf(stderr, "lumivane: %s\n", error.c_str());
    KvrSetVideoTargets(nullptr, nullptr);
    KvrInputClear();
    KvrCloseWindowSound();
    g.MenuFont.reset();
    g.Splash.reset();
    g.Window.reset();
    platform::sdl::Shutdown();
    // A stop signal ends the run as it does headless: 128 + the signal.
    if (const int signal = KvrQuitSignal()) return 128 + signal;
    return status;
}
