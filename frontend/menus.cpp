/*
 * Runs the menus as blocking calls: KvrMenu draws, flips, reads input and sleeps in a loop until
 * an entry is chosen, the menu is cancelled or the program is to quit. Messages, the cartridge
 * browser, the settings menus and the pause menu are all built on that loop. They share the
 * services set through KvrSetMenuServices and the remembered choices in gMemories. KVR_MENU_QUIT
 * is passed up through each level, so callers must test for it before treating a result as a
 * choice or a cancel.
 */
#include "frontend/menus.h"

#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/input.h"
#include "frontend/menu_model.h"
#include "frontend/pacing.h"
#include "frontend/quit.h"
#include "frontend/video_output.h"

namespace {

// A copy of the caller's services. The font, pictures, clock and callbacks may each be missing;
// the code below tests them before use.
KvrMenuServices gServices;
KvrMenuMemories gMemories;
KvrSystemClock gFallbackClock;

// Host state bits the menus read.
constexpr uint32_t kButton1 = 1u << 0;  // cancel
constexpr uint32_t kButton2 = 1u << 1;  // accept
constexpr uint32_t kButton4 = 1u << 3;  // up
constexpr uint32_t kButton5 = 1u << 4;  // down

constexpr uint16_t kWhite = 0x7FFF;
constexpr uint16_t kBlack = 0;
// Must equal the row height of 32 used in KvrLayoutMenu, or texts and highlight drift out of the
// box.
constexpr int kRow = 32;

KvrClock& Clock() { return gServices.Clock ? *gServices.Clock : gFallbackClock; }

// Number 0 means no picture and is not looked up.
platform::Surface* Picture(int number) {
    return gServices.Pictures && number ? gServices.Pictures->Find(number) : nullptr;
}

int Extent(const char* text) { return gServices.Font ? gServices.Font->Extent(text) : 0; }
int Extent(const std::string& text) { return Extent(text.c_str()); }

void Text(platform::Surface& back, int x, int y, const char* text, uint16_t colour) {
    if (gServices.Font) gServices.Font->Draw(back, x, y, text, colour);
}

// The text cut at its end ("...") to at most max pixels.
std::string FitEnd(const std::string& text, int max) {
    if (!gServices.Font || Extent(text) <= max) return text;
    std::string head = text;
    // Removes one UTF-8 character a turn: first its continuation bytes (10xxxxxx), then its lead
    // byte, so a cut never leaves half a character.
    while (!head.empty()) {
        while (head.size() > 1 && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80) head.pop_back();
        head.pop_back();
        if (Extent(head + "...") <= max) return head + "...";
    }
    return "...";
}

// The text cut in the middle ("...") to at most max pixels (a file name
// keeps its start and its end).
std::string Fit(const std::string& text, int max) {
    if (!gServices.Font || Extent(text) <= max) return text;
    std::string head = text.substr(0, text.size() / 2), tail = text.substr(text.size() / 2);
    // The halves were split by bytes. Continuation bytes at the start of the tail belong to the
    // head's last character and move there.
    while (!tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) {
        head += tail[0];
        tail.erase(0, 1);
    }
    // Takes characters in turn from the head's end and the tail's start. "abcdefgh" is tried as
    // "abc...efgh", then "abc...fgh", and so on until it fits.
    for (bool fromHead = true; !head.empty() || !tail.empty(); fromHead = !fromHead) {
        if (fromHead && !head.empty()) {
            while (head.size() > 1 && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
                head.pop_back();
            head.pop_back();
        } else if (!tail.empty()) {
            tail.erase(0, 1);
            while (!tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) tail.erase(0, 1);
        }
        const std::string cut = head + "..." + tail;
        if (Extent(cut) <= max) return cut;
    }
    return "...";
}

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text in lines of at most max pixels, broken after a space or a '/'
// where one is near (a message's long path); at most 9 lines, the last cut.
std::vector<std::string> Wrap(const std::string& text, int max) {
    std::vector<std::string> lines;
    std::string rest = text;
    while (!rest.empty() && Extent(rest) > max && lines.size() < 8) {
        // Byte counts: fit is the longest start of rest that fits, brk the last position in it
        // just after a space or a '/'.
        size_t fit = 0, brk = 0;
        for (size_t i = 1; i <= rest.size(); i++) {
            if (i < rest.size() && Continuation(rest[i])) continue;  // inside a character
            if (Extent(rest.substr(0, i)) > max) break;
            fit = i;
            if (rest[i - 1] == ' ' || rest[i - 1] == '/') brk = i;
        }
        if (fit == 0) {  // not even one character fits: take one anyway
            fit = 1;
            while (fit < rest.size() && Continuation(rest[fit])) fit++;
        }
        // If "see /roms/s" is all that fits of "see /roms/snes", fit is 11 and brk 10, so the line
        // is "see /roms/" and "snes" goes to the next.
        const size_t cut = brk ? brk : fit;
        std::string line = rest.substr(0, cut);
        while (line.size() > 1 && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        rest.erase(0, cut);
        while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    // After eight full lines the rest may still be too wide, and Fit then shortens it in its
    // middle; otherwise Fit returns it unchanged.
    if (!rest.empty()) lines.push_back(Fit(rest, max));
    return lines;
}

void Blit(int number, int x, int y) {
    platform::Window* w = KvrVideoWindow();
    platform::Surface* p = Picture(number);
    if (w && p) KvrDrawPicture(*p, w->BackBuffer(), x, y);
}

// Where an entry's text starts.
int EntryX(const KvrMenuLayout& l, const MenuItem& e, int extent) {
    // An icon is drawn at Left + 6 and is 40 wide, so text at Left + 54 leaves 8 pixels after it.
    // An icon number without a picture takes no room.
    return e.Centred == 1 ? 320 - extent / 2 : Picture(e.Icon) ? l.Left + 54 : l.Left + 8;
}

// The texts as drawn: each cut to fit inside the box.
struct Shown {
    std::vector<std::string> Titles, Entries;
};
Shown FitTexts(const KvrMenuLayout& l, std::span<const std::string> titles,
               std::span<const MenuItem> entries) {
    Shown s;
    for (const std::string& t : titles) s.Titles.push_back(FitEnd(t, l.Width - 16));
    for (const MenuItem& e : entries) {
        // The extent passed to EntryX matters only for centred entries, so 0 does here. In a
        // 512-pixel box an entry with an icon has 512 - 54 - 8 = 450 pixels.
        const int room = e.Centred == 1 ? l.Width - 16 : l.Right - EntryX(l, e, 0) - 8;
        s.Entries.push_back(Fit(e.Text, room));
    }
    return s;
}

// Paints the whole screen anew on each pass, from back to front: backdrop, box, highlight, hints,
// arrows, icons, texts. A later step covers an earlier one, so the order matters.
void Draw(const KvrMenuLayout& l, const KvrMenuCursor& c, const Shown& shown,
          std::span<const MenuItem> entries, bool cancelAllowed, bool interactive) {
    platform::Window* w = KvrVideoWindow();
    if (!w) return;
    platform::Surface& back = w->BackBuffer();
    KvrDrawShadedRect(0, 0, 640, 480, 0xFFFFFFFF, 0xFF7F7F7F, 0xFF7F7F7F, 0xFF000000);
    KvrDrawShadedRect(l.Left, l.Top, l.Right, l.Bottom, 0x7F0033FF, 0x7F0033FF, 0x7F0033FF, 0x7F0033FF);
    // A message has no entries and so no highlight. Otherwise the titles' rows are skipped: Top
    // 64, one title and Selection 2 put it at 64 + 32 * 3 = 160.
    if (l.Entries > 0) {
        const int y = l.Top + kRow * (l.Titles + c.Selection);
        KvrDrawShadedRect(l.Left, y, l.Right, y + kRow, 0xCC004CFF, 0xCC004CFF, 0xCC00004C, 0xCC00004C);
    }
    if (interactive) {
        // Both forms of the bar are centred on 320: two pieces of 90 from 230 to 410, or one of 90
        // and the end of 2 from 274 to 366.
        if (cancelAllowed) {
            Blit(KVR_PICTURE_ACCEPT, 230, 434);
            Blit(KVR_PICTURE_CANCEL, 320, 434);
        } else {
            Blit(KVR_PICTURE_ACCEPT, 274, 434);
            Blit(KVR_PICTURE_BAR_END, 364, 434);
        }
    }
    // The 20-pixel arrow ends 6 pixels above the box's bottom, inside the row that a scrolling
    // layout keeps free.
    if (KvrMenuMoreBelow(l, c)) Blit(KVR_PICTURE_DOWN, 309, l.Bottom - 26);
    if (KvrMenuMoreAbove(c)) Blit(KVR_PICTURE_UP, 309, l.Top + 6);
    for (int i = 0; i < l.Visible && c.Offset + i < l.Entries; i++)
        Blit(entries[static_cast<size_t>(c.Offset + i)].Icon, l.Left + 6, l.Top + kRow * (l.Titles + i));
    // Once the list has scrolled, the titles give way to the up arrow, though their rows stay
    // reserved. Titles are black above entries and white in a message.
    if (c.Offset == 0) {
        for (int i = 0; i < l.Titles; i++) {
            const char* t = shown.Titles[static_cast<size_t>(i)].c_str();
            Text(back, 320 - Extent(t) / 2, l.Top + kRow * i, t, l.Entries ? kBlack : kWhite);
        }
    }
    for (int i = 0; i < l.Visible && c.Offset + i < l.Entries; i++) {
        const auto n = static_cast<size_t>(c.Offset + i);
        const char* t = shown.Entries[n].c_str();
        Text(back, EntryX(l, entries[n], Extent(t)), l.Top + kRow * (l.Titles + i), t, kWhite);
    }
}

// One pass's input: the first device with anything pressed decides.
KvrMenuInput ReadInput(bool cancelAllowed) {
    // Taken once a pass and merged into device 0, so a key pressed and released between two polls
    // still counts.
    const uint32_t taps = gServices.TakeKeyPresses ? gServices.TakeKeyPresses() : 0;
    for (int d = 0; d < KVR_INPUT_DEVICES; d++) {
        uint32_t s = KvrPollInputDevice(d);
        if (d == 0) s |= taps;
        if (!s) continue;
        // Directions are tested before buttons, so a direction held together with accept moves the
        // highlight instead of choosing.
        if (s & KVR_STATE_UP) return KvrMenuInput::Up;
        if (s & KVR_STATE_DOWN) return KvrMenuInput::Down;
        if (s & kButton4) return KvrMenuInput::Up;
        if (s & kButton5) return KvrMenuInput::Down;
        if (s & kButton2) return KvrMenuInput::Accept;
        // Where cancel is not allowed, the button counts as Other, and this device still keeps
        // later ones from being read.
        if ((s & kButton1) && cancelAllowed) return KvrMenuInput::Cancel;
        return KvrMenuInput::Other;
    }
    return KvrMenuInput::None;
}

int Quit() {
    KvrRequestQuit();
    return KVR_MENU_QUIT;
}

// Sleeps until the next pass is due; a pass that came late starts the
// schedule again (no rush of passes after a stall).
void Pace(KvrClock& clock, uint64_t& due) {
    // Counted from the previous due time, not from now, so a pass that ran slightly late is made
    // up by a shorter sleep and the average rate holds.
    due += KVR_MENU_PASS_NS;
    const uint64_t now = clock.Nanoseconds();
    if (now >= due) {
        if (now - due > 4 * KVR_MENU_PASS_NS) due = now;
        return;
    }
    clock.SleepNanoseconds(due - now);
}

// Adds a '/' only where the folder does not end in one, so "/" and "a" give "/a", not "//a".
std::string JoinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

void KvrSetMenuServices(const KvrMenuServices& services) { gServices = services; }
const KvrMenuServices& KvrMenuServicesInUse() { return gServices; }
KvrMenuMemories& KvrMenuMemory() { return gMemories; }

MenuItem KvrMenuEntry(const std::string& text, int icon, bool centred, KvrEntryKind kind) {
    MenuItem m{};
    // Text is a fixed array: a longer text is cut to its size, and the result is always
    // terminated.
    std::snprintf(m.Text, sizeof m.Text, "%s", text.c_str());
    m.Icon = icon;
    m.Centred = centred ? 1 : 0;
    m.Kind = kind;
    return m;
}

// Returns the chosen entry's index, KVR_MENU_CANCEL or KVR_MENU_QUIT; accepting a menu without
// entries gives 0. With interactive false it draws one picture and returns 0 at once.
int KvrMenu(std::span<const std::string> titles, std::span<const MenuItem> entries, int width, int rows,
            int selection, bool cancelAllowed, bool interactive) {
    // Once quitting is requested, further menus return without drawing, so nested callers unwind
    // quickly.
    if (KvrQuitRequested()) return KVR_MENU_QUIT;
    int widest = 0;
    for (const std::string& t : titles) widest = std::max(widest, Extent(t.c_str()));
    for (const MenuItem& e : entries) widest = std::max(widest, Extent(e.Text));
    const KvrMenuLayout l =
        KvrLayoutMenu(static_cast<int>(titles.size()), static_cast<int>(entries.size()), width, rows, widest);
    // Widths do not change while the menu is open, so the texts are cut once here and not on every
    // pass.
    const Shown shown = FitTexts(l, titles, entries);
    KvrMenuCursor cursor = KvrMenuStart(l, selection);
    // A new gate for each call, so a menu opened from another menu also ignores its first five
    // passes.
    KvrMenuGate gate;
    KvrClock& clock = Clock();
    uint64_t due = clock.Nanoseconds();
    for (;;) {
        Draw(l, cursor, shown, entries, cancelAllowed, interactive);
        KvrFlipScreen();
        if (!interactive) return 0;
        if (!clock.PumpEvents()) return Quit();
        KvrHostPollEvents();
        // The first passes read nothing, and taps made before the menu opened are dropped.
        KvrMenuInput input = KvrMenuInput::None;
        if (gate.Counter >= 0)
            input = ReadInput(cancelAllowed);
        else if (gServices.TakeKeyPresses)
            while (gServices.TakeKeyPresses()) {
            }
        // A menu without entries is a message: there is no highlight to move and accept only
        // acknowledges it.
        const KvrMenuStep step = entries.empty() ? KvrMessageHandle(gate, input, cancelAllowed)
                                                 : KvrMenuHandle(l, cursor, gate, input, cancelAllowed);
        if (step != KvrMenuStep::Stay) {
            // Waits for the buttons to be let go, so that the press which closed this menu does
            // not act on whatever follows. A false result is treated as quitting.
            if (!KvrWaitInputRelease(clock)) return Quit();
            return step == KvrMenuStep::Cancel ? KVR_MENU_CANCEL
                   : entries.empty()           ? 0
                                               : KvrMenuChoice(cursor);
        }
        Pace(clock, due);
    }
}

// The text is passed as titles with no entries. Wrap gives at most 9 lines, and the two blank ones
// make 11, the most rows a layout allows. The 16 matches the margin FitTexts takes off a
// full-width box.
int KvrShowMessage(const std::string& text, bool wait) {
    std::vector<std::string> lines = {" "};
    for (std::string& l : Wrap(text, 512 - 16)) lines.push_back(std::move(l));
    lines.push_back(" ");
    return KvrMenu(lines, {}, -1, -1, 0, false, wait);
}

// Shows only the last part of the path: "/roms/snes/" gives "snes", while the root stays "/".
std::string KvrBrowserTitle(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    const size_t slash = f.rfind('/');
    return "Lumivane Beta v0.10 - " + (slash == std::string::npos || f.size() == 1 ? f : f.substr(slash + 1));
}

namespace {

// Each folder level is one recursive call. Up returns to the level above, which shows its list
// again; Loaded, Cancelled and Quit end every level.
KvrBrowseResult Browse(const std::string& folder, bool cancelAllowed, bool subFolder, int depth) {
    const std::string title[1] = {KvrBrowserTitle(folder)};
    // This level's own list: a sub-folder's browser has its own.
    std::vector<MenuItem> list;
    for (;;) {
        std::string error;
        // Read again on each turn, so changes in the folder show after a message or a return from
        // a sub-folder. References into list must not be kept past this point.
        const bool read = KvrBuildROMList(folder, subFolder, list, &error);
        if (!read || list.empty()) {
            const std::string why =
                read ? "No cartridge images in " + folder : "Cannot open " + folder + ": " + error;
            if (KvrShowMessage(why, true) == KVR_MENU_QUIT) return KvrBrowseResult::Quit;
            // An empty or unreadable sub-folder goes back to its parent; at the top level it
            // cancels if that is allowed.
            if (subFolder) return KvrBrowseResult::Up;
            if (cancelAllowed) return KvrBrowseResult::Cancelled;
            continue;  // at start-up: look again (the user may have put cartridges there)
        }
        const int choice = KvrMenu(title, list, 512, -1, 0, cancelAllowed, true);
        // Tested before the range check, which turns any other result outside the list into
        // Cancelled.
        if (choice == KVR_MENU_QUIT) return KvrBrowseResult::Quit;
        if (choice < 0 || choice >= static_cast<int>(list.size())) return KvrBrowseResult::Cancelled;
        const MenuItem& item = list[static_cast<size_t>(choice)];
        if (item.Kind == KvrEntryKind::Parent) return KvrBrowseResult::Up;
        const std::string path = JoinPath(folder, item.FileName);
        if (item.Kind == KvrEntryKind::Folder) {
            // depth counts from 0 at the top. The path must be shorter than PATH_MAX to leave room
            // for its terminating zero.
            if (depth + 1 >= KVR_BROWSE_DEPTH_MAX || path.size() >= PATH_MAX) {
                if (KvrShowMessage("Folders nest too deep here", true) == KVR_MENU_QUIT)
                    return KvrBrowseResult::Quit;
                continue;
            }
            const KvrBrowseResult r = Browse(path, cancelAllowed, true, depth + 1);
            if (r != KvrBrowseResult::Up) return r;
            continue;
        }
        // A missing LoadROM counts as a failed load. Quitting may have been requested meanwhile,
        // so that is checked before the error message; after the message the list is shown again.
        if (gServices.LoadROM && gServices.LoadROM(path)) return KvrBrowseResult::Loaded;
        if (KvrQuitRequested()) return KvrBrowseResult::Quit;
        if (KvrShowMessage(std::string("Cannot load ") + item.Text, true) == KVR_MENU_QUIT)
            return KvrBrowseResult::Quit;
    }
}

}  // namespace

KvrBrowseResult KvrROMBrowser(const std::string& folder, bool cancelAllowed, bool subFolder) {
    return Browse(folder, cancelAllowed, subFolder, 0);
}

// Entry k skips Count of every Period frames, 2.5 * k in 60. Odd k would give a half frame, so it
// is stated over 120: k = 3 is 7.5 of 60, or {15, 120}.
const KvrFrameSkipPair KvrFrameSkipPairs[KVR_FRAME_SKIP_CHOICES] = {
    {0, 0},   {5, 120},  {5, 60},  {15, 120}, {10, 60}, {25, 120},  {15, 60}, {35, 120},
    {20, 60}, {45, 120}, {25, 60}, {55, 120}, {30, 60}, {65, 120},  {35, 60}, {75, 120},
    {40, 60}, {85, 120}, {45, 60}, {95, 120}, {50, 60}, {105, 120}, {55, 60}, {115, 120},
};

std::string KvrFrameSkipText(int k) {
    if (k <= 0) return "Skip 0 Frames";
    // 2.5 x k: a whole number without decimals.
    const int tenths = 25 * k;
    char text[40];
    if (tenths % 10)
        std::snprintf(text, sizeof text, "Skip %d.%d Frames of 60", tenths / 10, tenths % 10);
    else
        std::snprintf(text, sizeof text, "Skip %d Frames of 60", tenths / 10);
    return text;
}

// The entries are in the order of KvrFrameSkipPairs, so the chosen index selects the pair
// directly. Cancel and quit fall outside the range and change nothing.
int KvrFrameSkipMenu() {
    std::vector<MenuItem> items;
    for (int k = 0; k < KVR_FRAME_SKIP_CHOICES; k++) items.push_back(KvrMenuEntry(KvrFrameSkipText(k)));
    const std::string title[1] = {"Frame Skip"};
    const int c = KvrMenu(title, items, 512, -1, gMemories.FrameSkip, true, true);
    if (c >= 0 && c < KVR_FRAME_SKIP_CHOICES) {
        gMemories.FrameSkip = c;
        KvrMachineSetFrameSkip(KvrFrameSkipPairs[c].Count, KvrFrameSkipPairs[c].Period);
    }
    return c;
}

int KvrTransparencyMenu() {
    // The order matters: index 0 is off and 1 is on, and the index is used as the setting itself.
    const MenuItem items[2] = {KvrMenuEntry("Off", KVR_ICON_NONE, true),
                               KvrMenuEntry("On", KVR_ICON_NONE, true)};
    const std::string title[1] = {"Transparency"};
    const int c = KvrMenu(title, items, -1, -1, gMemories.Transparency, true, true);
    if (c == 0 || c == 1) {
        gMemories.Transparency = c;
        if (!KvrMachineSetTransparency(c == 1) &&
            KvrShowMessage("Cannot change the transparency", true) == KVR_MENU_QUIT)
            return KVR_MENU_QUIT;
    }
    return c;
}

int KvrVideoModeMenu() {
    std::vector<MenuItem> items;
    // One entry per mode in table order, so the index is also the mode number given to
    // KvrSetVideoMode.
    for (const KvrVideoMode& m : KvrVideoModes) items.push_back(KvrMenuEntry(m.Name));
    const std::string title[1] = {"Video Mode"};
    const int c = KvrMenu(title, items, -1, -1, gMemories.VideoMode, true, true);
    if (c >= 0 && c < KVR_VIDEO_MODE_COUNT) {
        gMemories.VideoMode = c;
        KvrSetVideoMode(c);
    }
    return c;
}

void KvrGameMenu() {
    // Never inside itself (nothing in it runs a frame, but a caller might).
    static bool open;
    if (open) return;
    open = true;
    // Clears the flag on every way out of the function; a return that left it set would keep the
    // menu from ever opening again.
    struct Closer {
        ~Closer() { open = false; }
    } closer;
    // The case numbers below are positions in this array, so a change of order must be made in
    // both places.
    const MenuItem entries[8] = {
        KvrMenuEntry("Return to Game", KVR_ICON_RESUME), KvrMenuEntry("Game Menu", KVR_ICON_GAME),
        KvrMenuEntry("Reset SNES", KVR_ICON_RESET),      KvrMenuEntry("Controller Config", KVR_ICON_CONTROL),
        KvrMenuEntry("Frameskip", KVR_ICON_VIDEO),       KvrMenuEntry("Transparency", KVR_ICON_VIDEO),
        KvrMenuEntry("Video Mode", KVR_ICON_VIDEO),      KvrMenuEntry("Credits", KVR_ICON_VIDEO),
    };
    const std::string title[1] = {"Game Paused"};
    for (;;) {
        int sub = 0;
        switch (KvrMenu(title, entries, 512, -1, 0, true, true)) {
            case 1:
                // The result is not needed: whether a cartridge was loaded, the browser was
                // cancelled or quitting was requested, the pause menu closes.
                KvrROMBrowser(gServices.ROMFolder, true, false);
                return;
            case 2:
                KvrMachineReset();
                return;
            case 4:
                sub = KvrFrameSkipMenu();
                break;
            case 5:
                sub = KvrTransparencyMenu();
                break;
            case 6:
                sub = KvrVideoModeMenu();
                break;
            default:  // return to the game, controller config, credits, cancel, quit
                return;
        }
        // A setting chosen or cancelled leads back to the pause menu, which opens again on its
        // first entry; only quitting leaves from here.
        if (sub == KVR_MENU_QUIT) return;
    }
}
