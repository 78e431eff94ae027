/*
 * Builds the key and button map from built-in tables and an INI text. KvrLoadInputConfig starts
 * with the defaults, reads the file and passes its text to KvrParseInputConfig, which edits a copy
 * and hands it back only when no line failed. Defaults and file values go the same way: Codes
 * turns a list of names into platform codes, and Slot picks the list that receives them. One bad
 * line therefore drops all of the file's changes, and the caller gets a warning beside a usable
 * map.
 */
#include "frontend/input_config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "frontend/input_file.h"

namespace {

// Control names; the keyboard-only ones come after the host controls.
constexpr int kFullscreen = platform::kControlCount;
// These two numbers lie past the host controls, so they must not index a ControlMap's Codes; Slot
// sends them to lists of their own.
constexpr int kFastForward = platform::kControlCount + 1;
struct ControlName {
    const char* Name;
    int Control;
};
constexpr ControlName kControls[] = {
    {"A", 0},
    {"B", 1},
    {"X", 2},
    {"Y", 3},
    {"Start", 4},
    {"Select", 5},
    {"L", 6},
    {"R", 7},
    {"Menu", 8},
    {"Button10", 9},
    {"Button11", 10},
    {"Button12", 11},
    {"Up", platform::kUp},
    {"Down", platform::kDown},
    {"Left", platform::kLeft},
    {"Right", platform::kRight},
    {"Fullscreen", kFullscreen},
    {"FastForward", kFastForward},
};

struct Default {
    int Control;
    const char* Names;
};
constexpr Default kKeyboardDefaults[] = {
    {platform::kUp, "Up"},
    {platform::kDown, "Down"},
    {platform::kLeft, "Left"},
    {platform::kRight, "Right"},
    {1, "Z"},
    {0, "X"},
    {3, "A"},
    {2, "S"},
    {4, "Return"},
    {5, "Right Shift"},
    {6, "Q"},
    {7, "W"},
    {8, "Escape"},
    {kFullscreen, "F11"},
    {kFastForward, "Tab"},
};
// SDL's standard layout by position: its south button is the console's B,
// east A, west Y, north X.
constexpr Default kControllerDefaults[] = {
    {0, "b"},
    {1, "a"},
    {2, "y"},
    {3, "x"},
    {4, "start"},
    {5, "back"},
    {6, "leftshoulder"},
    {7, "rightshoulder"},
    {8, "guide"},
    {9, "leftstick"},
    {10, "rightstick"},
    {11, "misc1"},
    {platform::kUp, "dpup, -lefty"},
    {platform::kDown, "dpdown, +lefty"},
    {platform::kLeft, "dpleft, -leftx"},
    {platform::kRight, "dpright, +leftx"},
};

// Also drops the carriage return of CRLF files. The casts matter because isspace must not be given
// a negative char value.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
    return s.substr(a, b - a);
}

// Ignores case, and both names must end together: "up" matches "Up", but "U" does not.
bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The codes of a comma-separated list of names; false names the bad one.
bool Codes(const std::string& list, bool keyboard, std::vector<int>& out, std::string& bad) {
    // Clearing first makes a value replace the old bindings, and an empty value unbind the
    // control. On false the list is left part filled, so the parser must drop its copy.
    out.clear();
    std::stringstream s(list);
    std::string name;
    while (std::getline(s, name, ',')) {
        name = Trim(name);
        if (name.empty()) continue;
        const int code = keyboard ? platform::KeyCode(name) : platform::PadCode(name);
        if (code < 0) {
            bad = name;
            return false;
        }
        out.push_back(code);
    }
    return true;
}

std::vector<int>* Slot(KvrInputConfig& c, bool keyboard, int control) {
    if (control == kFullscreen) return keyboard ? &c.FullscreenKeys : nullptr;
    if (control == kFastForward) return keyboard ? &c.FastForwardKeys : nullptr;
    return keyboard ? &c.Keyboard.Codes[control] : &c.Controller.Codes[control];
}

}  // namespace

KvrInputConfig KvrDefaultInputConfig() {
    KvrInputConfig c;
    std::string unused;
    // Slot is dereferenced unchecked, so kControllerDefaults must not list kFullscreen or
    // kFastForward. Codes' result is ignored, so a table name the platform does not know would end
    // its list early without a message.
    for (const Default& d : kKeyboardDefaults) Codes(d.Names, true, *Slot(c, true, d.Control), unused);
    for (const Default& d : kControllerDefaults) Codes(d.Names, false, *Slot(c, false, d.Control), unused);
    return c;
}

bool KvrParseInputConfig(const std::string& text, KvrInputConfig& out, std::string& error) {
    // Starting from out keeps the bindings of controls the text does not mention. The copy matters
    // because Codes empties a list before it can fail.
    KvrInputConfig c = out;
    std::stringstream in(text);
    std::string line;
    int number = 0;
    int section = -1;  // 1 keyboard, 0 controller, 2 sound (frontend/sound_config.h reads it)
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        number++;
        line = Trim(line);
        // Comments take whole lines: in "A = X # jump" the name looked up would be "X # jump".
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail("a section needs its closing ']'");
            // A lone "[" has failed the test above, so the line has at least two characters and
            // size() - 2 cannot wrap.
            const std::string name = Trim(line.substr(1, line.size() - 2));
            if (SameName(name, "keyboard"))
                section = 1;
            else if (SameName(name, "controller"))
                section = 0;
            else if (SameName(name, "sound"))
                section = 2;
            else
                return fail("unknown section [" + name +
                            "] (there are [keyboard], [controller] and [sound])");
            continue;
        }
        // Skipped before any syntax check, so mistakes in [sound] are not reported here.
        if (section == 2) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("expected NAME = VALUE");
        if (section < 0) return fail("a setting before [keyboard] or [controller]");
        const std::string name = Trim(line.substr(0, eq));
        const ControlName* control = nullptr;
        for (const ControlName& n : kControls)
            if (SameName(name, n.Name)) control = &n;
        // Null covers both an unknown name and Fullscreen or FastForward under [controller]; they
        // get the same message.
        std::vector<int>* slot = control ? Slot(c, section == 1, control->Control) : nullptr;
        if (!slot)
            return fail("unknown " + std::string(section ? "key" : "controller") + " setting '" + name + "'");
        std::string bad;
        // A control set twice keeps its last list: "A = X" then "A = Z" leaves Z alone.
        if (!Codes(line.substr(eq + 1), section == 1, *slot, bad))
            return fail("unknown " + std::string(section ? "key" : "controller input") + " '" + bad + "'");
    }
    out = c;
    return true;
}

std::string KvrConfigDirectory() {
    // XDG: only an absolute XDG_CONFIG_HOME counts.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/lumivane";
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the user's passwd entry. The entry is in getpwuid's own
    // storage, so the path is copied into a string before returning.
    if (!home || !home[0]) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !home[0]) return "";
    return std::string(home) + "/.config/lumivane";
}

KvrInputConfig KvrLoadInputConfig(const std::string& dir, std::string& warning) {
    KvrInputConfig c = KvrDefaultInputConfig();
    warning.clear();
    if (dir.empty()) {
        warning = "no configuration folder (HOME is not set); using the default keys";
        return c;
    }
    const std::string path = dir + "/lumivane.ini";
    std::string text, error;
    struct stat st;
    // Only a missing file gets this message; other stat failures go on to KvrReadInputFile, which
    // reports its own reason.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        warning = "no " + path + "; using the default keys";
        return c;
    }
    if (!KvrReadInputFile(path, KVR_TEXT_FILE_MAX, text, error)) {
        warning = path + ": " + error + "; using the default keys";
        return c;
    }
    if (!KvrParseInputConfig(text, c, error)) warning = path + ": " + error + "; using the default keys";
    return c;
}
