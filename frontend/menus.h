// The menus: one full-screen menu routine on the back buffer (the gradient,
// the box, the highlight, hints, arrows, icons and text, then the input)
// and what is built on it: messages, the ROM browser, the game menu and
// its frame-skip, transparency and video-mode menus.
//
// A menu returns the chosen entry, KVR_MENU_CANCEL, or KVR_MENU_QUIT when
// the window was closed (or a stop signal came) while it was open; the
// quit flag (frontend/quit.h) is then set too, and every caller passes the
// quit on instead of acting on a choice.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "frontend/menu_pictures.h"
#include "frontend/rom_list.h"

class KvrClock;

constexpr int KVR_MENU_CANCEL = -1;
constexpr int KVR_MENU_QUIT = -2;

// What the menus draw and read with; set once by the front end (tests set
// their own). The back buffer is the video window's (frontend/video_output.h).
struct KvrMenuServices {
    platform::Font* Font = nullptr;  // the menu font: 32 pixels, bold
    const KvrMenuPictures* Pictures = nullptr;
    KvrClock* Clock = nullptr;  // paces the passes and pumps the window's events
    // The host state bits of the oldest key press not taken yet (0: none),
    // so each tap counts once however short it was (null: held keys only).
    uint32_t (*TakeKeyPresses)() = nullptr;
    // Shows "Loading...", resets and loads the cartridge; false when it cannot be used.
    bool (*LoadROM)(const std::string& path) = nullptr;
    std::string ROMFolder;  // where the game menu's browser opens
};
void KvrSetMenuServices(const KvrMenuServices& services);
const KvrMenuServices& KvrMenuServicesInUse();

// Menu passes run at about 60 a second by the clock.
constexpr uint64_t KVR_MENU_PASS_NS = 1000000000u / 60;

// The menu routine. titles are drawn centred above the entries; width and
// rows -1 are automatic; selection is the entry highlighted first. Without
// interactive it draws once and returns 0. A menu without entries is a
// message: accept acknowledges it (result 0).
int KvrMenu(std::span<const std::string> titles, std::span<const MenuItem> entries, int width, int rows,
            int selection, bool cancelAllowed, bool interactive);
// A box of the lines " ", text, " "; with wait it stays until accepted.
// Returns 0, or KVR_MENU_QUIT.
int KvrShowMessage(const std::string& text, bool wait);

// A menu entry (the text cut to fit `Text`).
MenuItem KvrMenuEntry(const std::string& text, int icon = KVR_ICON_NONE, bool centred = false,
                      KvrEntryKind kind = KvrEntryKind::Action);

enum class KvrBrowseResult { Loaded, Cancelled, Up, Quit };
// The ROM browser on folder: its sub-folders (each a browser of its own, at
// most KVR_BROWSE_DEPTH_MAX deep) and cartridge images; a cartridge chosen
// is loaded with the LoadROM service (on failure "Cannot load NAME" waits,
// then the list comes back). A top level without anything to show says so
// ("No cartridge images in FOLDER") and, without cancel, looks again once
// that is acknowledged.
KvrBrowseResult KvrROMBrowser(const std::string& folder, bool cancelAllowed, bool subFolder);
// "Lumivane Beta v0.10 - " and the folder's last part.
std::string KvrBrowserTitle(const std::string& folder);

// The game menu ("Game Paused"): run from the joypad read, inside a frame.
void KvrGameMenu();
int KvrFrameSkipMenu();
int KvrTransparencyMenu();
int KvrVideoModeMenu();

constexpr int KVR_FRAME_SKIP_CHOICES = 24;
struct KvrFrameSkipPair {
    int Count, Period;  // Count of every Period frames are skipped
};
extern const KvrFrameSkipPair KvrFrameSkipPairs[KVR_FRAME_SKIP_CHOICES];
// "Skip 0 Frames", "Skip 2.5 Frames of 60", ... "Skip 57.5 Frames of 60".
std::string KvrFrameSkipText(int choice);

// The last choice of each menu, highlighted when it opens again.
struct KvrMenuMemories {
    int FrameSkip = 0;
    int Transparency = 0;
    int VideoMode = 0;
};
KvrMenuMemories& KvrMenuMemory();
