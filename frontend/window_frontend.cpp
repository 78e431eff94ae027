#include "frontend/window_frontend.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>

#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/battery_save.h"
#include "frontend/input.h"
#include "frontend/input_config.h"
#include "frontend/input_file.h"
#include "frontend/menu_pictures.h"
#include "frontend/menus.h"
#include "frontend/pacing.h"
#include "frontend/picture_file.h"
#include "frontend/quit.h"
#include "frontend/sound_device.h"
#include "frontend/startup.h"
#include "frontend/trace_log.h"
#include "frontend/video_output.h"
#include "frontend/window_module.h"
#include "frontend/window_sound.h"
#include "platform/sdl/sdl_backend.h"

namespace {

// Events handled per pass of a loop at most: a flood cannot stall a frame.
constexpr int kEventsPerPass = 256;
// Key presses kept for the menus (one is taken each pass).
constexpr size_t kKeyPressesKept = 16;

struct WindowState {
    std::unique_ptr<platform::Window> Window;
    std::unique_ptr<platform::Font> MenuFont;  // 32 pixels, bold
    std::unique_ptr<platform::Font> HintFont;  // the words of the hint pictures
    KvrMenuPictures Pictures;
    std::unique_ptr<platform::SoundOutput> Sound;
    std::unique_ptr<platform::Surface> Splash;
    std::string RomFolder;
    std::string CurrentRom;           // the cartridge in use ("" before the first)
    std::deque<uint32_t> KeyPresses;  // host state bits of each key pressed, for the menus
    uint64_t Presented = 0;           // pictures shown
    uint64_t MenuNs = 0;              // time spent in the game menu
    KvrInputConfig Input = KvrDefaultInputConfig();
    KvrFramePacer Pacer;
    bool Saving = true;
    std::set<std::string> UnknownJoysticks;  // reported once each
    std::string LastMessage;
    bool SavedAtEnd = false;  // the last save was tried (atexit leaves it alone)
    bool Returned = false;    // the run ended by returning, not by an exit() inside it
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

// Presents a finished picture, except once the program is ending: the last
// screen (a menu the window was closed from) stays as it was.
bool EndFrame(int width, int height, bool sixteenBit) {
    if (KvrQuitRequested()) return false;
    const bool shown = KvrVideoEndFrame(width, height, sixteenBit);
    if (shown) g.Presented++;
    return shown;
}

void InstallWindowHost() {
    KvrHostServices host = {};
    host.Message = Message;
    host.EndFrame = EndFrame;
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
            // Host controls bound to the key (state bit n = control n), for the menus.
            if (!e.Repeat) {
                uint32_t bits = 0;
                for (int c = 0; c < platform::kControlCount; c++)
                    if (std::count(g.Input.Keyboard.Codes[c].begin(), g.Input.Keyboard.Codes[c].end(),
                                   e.Code))
                        bits |= 1u << c;
                if (bits && g.KeyPresses.size() < kKeyPressesKept) g.KeyPresses.push_back(bits);
            }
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
        KvrSoundMute(KvrFastForwardActive());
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
    std::printf("presented=%llu\n", static_cast<unsigned long long>(g.Presented));
    std::printf("menu_seconds=%.6f\n", static_cast<double>(g.MenuNs) / 1e9);
    std::fflush(stdout);
}

uint32_t TakeKeyPresses() {
    if (g.KeyPresses.empty()) return 0;
    const uint32_t taps = g.KeyPresses.front();
    g.KeyPresses.pop_front();
    return taps;
}

// The game menu, from the joypad read inside a frame: the sound is muted
// while the game waits.
void GameMenu() {
    const uint64_t start = platform::Nanoseconds();
    KvrSoundMute(true);
    KvrGameMenu();
    KvrSoundMute(KvrFastForwardActive());
    g.MenuNs += platform::Nanoseconds() - start;
}

// Each sound step on the screen (it flashes by) and in the trace log.
void ShowSoundStep(const char* step, int, const std::string& description) {
    KvrTraceLogWrite((std::string("Sound: ") + step + " " + description).c_str());
    KvrShowMessage(step, false);
    KvrShowMessage(description, false);
}

// The sound device; false when a quit came while its failure was shown.
bool InitSound() {
    g.Sound = platform::sdl::CreateSoundOutput();
    const int result = KvrInitDirectSound(*g.Sound, ShowSoundStep);
    if (result >= 0) return true;
    const std::string why = KvrSoundResultText(result, *g.Sound);
    Note("no sound device (" + why + "); running without sound");
    g.Sound.reset();
    return KvrShowMessage("InitDirectSound Failed", true) != KVR_MENU_QUIT &&
           KvrShowMessage(why, true) != KVR_MENU_QUIT;
}

// The main sequence. Returns the exit status; a quit (the window closed)
// at any wait ends it with 0.
int MainSequence(const KvrCommandLine& o) {
    // 1. The menu fonts and pictures.
    std::string error;
    g.MenuFont = platform::sdl::OpenFont(32, true, error);
    if (g.MenuFont) g.HintFont = platform::sdl::OpenFont(17, true, error);
    if (!g.MenuFont || !g.HintFont) {
        Note("cannot draw the menus: " + error);
        return 1;
    }
    KvrMakeMenuPictures(g.Pictures, g.HintFont.get());
    KvrMenuServices menus;
    menus.Font = g.MenuFont.get();
    menus.Pictures = &g.Pictures;
    menus.Clock = &gClock;
    menus.TakeKeyPresses = TakeKeyPresses;
    menus.LoadROM = KvrWindowLoadROM;
    menus.ROMFolder = g.RomFolder;
    KvrSetMenuServices(menus);
    KvrMenuMemory().VideoMode = o.VideoMode;
    // 2. The input devices.
    InitInput();
    // 3. The sound device, playing the game's sound.
    if (!InitSound()) return 0;
    KvrAttachWindowSound(KvrSoundOutputInUse(), KvrConfigDirectory());
    // 4. The random numbers.
    std::srand(platform::Ticks() % 0xFFFF);
    // 5. The second set of pictures.
    if (!g.Pictures.Find(KVR_PICTURE_DONT_SAVE)) KvrMakeDontSavePicture(g.Pictures, g.HintFont.get());
    KvrHostTrace("After Initalization");

    // 6, 7. The splash for a second.
    g.Splash = KvrLoadBitmapFile(ProgramDirectory() + "/splash.bmp", platform::sdl::CreateSurface);
    KvrHostTrace("After LoadBitmap()");
    KvrShowSplash(g.Splash.get());
    if (!KvrSleepingWait(gClock, 1000)) return 0;

    // 8, 9. The core.
    if (!DoKorvixInit(platform::sdl::CreateSurface)) {
        Note("start-up failed: " + g.LastMessage);
        return 1;
    }
    KvrHostTrace("After DoKorvixInit()");
    KvrSetVideoTargets(g.Window.get(), KvrPictureSurface());
    KvrSetVideoMode(o.VideoMode);
    KvrHostPostInit();

    // 10. The browser on the ROM folder, without cancel; a ROM on the
    // command line takes its place.
    if (o.Run.Rom.empty()) {
        if (KvrROMBrowser(g.RomFolder, false, false) != KvrBrowseResult::Loaded) return 0;
    } else if (!KvrWindowLoadROM(o.Run.Rom)) {
        return 1;
    }
    KvrSetGameMenu(GameMenu);

    // 11. The emulation.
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

bool KvrWindowLoadROM(const std::string& path) {
    // What can be known before the machine is touched fails with the game left as it was.
    if (const std::string problem = RomProblem(path); !problem.empty()) {
        Note("cannot load '" + path + "': " + problem);
        return false;
    }
    unsigned long long size = 0;
    KvrInputFileProblem(path, &size);
    KvrWarnIfCartridgeCut(path, size);
    KvrShowMessage("Loading...", false);
    // A ROM change writes the old game's save first.
    KvrCurrentBatterySave().Detach();
    if (!KvrMachineLoadFile(path.c_str())) {
        Note("cannot load '" + path + "': not a usable cartridge image");
        // The reset took the old game: it comes back as it was started.
        if (!g.CurrentRom.empty() && KvrMachineLoadFile(g.CurrentRom.c_str()))
            KvrCurrentBatterySave().Attach(g.CurrentRom, g.Saving);
        else
            g.CurrentRom.clear();
        return false;
    }
    g.CurrentRom = path;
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
        if (g.Returned) return;
        if (!g.SavedAtEnd) KvrCurrentBatterySave().Save();
        // Ended from inside the run: the window, the fonts and the sound
        // thread cannot be taken down without the display, so nothing is.
        std::_Exit(1);
    });
    InstallWindowHost();
    g.Saving = !o.NoSave;
    g.RomFolder = o.RomDir.empty() ? ProgramDirectory() + "/SNES" : o.RomDir;
    // A path that cannot be a ROM fails before a window opens.
    if (!o.Run.Rom.empty()) {
        if (const std::string problem = RomProblem(o.Run.Rom); !problem.empty()) {
            std::fprintf(stderr, "lumivane: cannot load '%s': %s\n", o.Run.Rom.c_str(), problem.c_str());
            return 1;
        }
    }
    std::string error;
    int status = 1;
    if (SetUpWindow(o, error)) {
        KvrSetVideoTargets(g.Window.get(), nullptr);
        status = MainSequence(o);
    } else
        std::fprintf(stderr, "lumivane: %s\n", error.c_str());
    KvrSetGameMenu(nullptr);
    KvrSetMenuServices({});
    KvrSetVideoTargets(nullptr, nullptr);
    KvrInputClear();
    KvrDetachWindowSound();
    KvrForgetSoundOutput();
    g.Sound.reset();
    g.MenuFont.reset();
    g.HintFont.reset();
    g.Splash.reset();
    g.Window.reset();
    platform::sdl::Shutdown();
    g.Returned = true;
    // A stop signal ends the run as it does headless: 128 + the signal.
    if (const int signal = KvrQuitSignal()) return 128 + signal;
    return status;
}

// The module's entry (frontend/window_module.h).
extern "C" __attribute__((visibility("default"))) int KvrWindowModuleMain(const KvrCommandLine* options,
                                                                          size_t optionsSize) {
    if (optionsSize != sizeof(KvrCommandLine)) {
        std::fprintf(stderr, "lumivane: %s is from another build of the program; rebuild it\n",
                     kKvrWindowModuleFile);
        return 1;
    }
    return KvrRunWindow(*options);
}
