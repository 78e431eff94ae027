// The ROM browser's list of a folder: sub-folders and cartridge images,
// built by the folder rules of this system (Linux file names, sorted,
// bounded).
#pragma once
#include <string>
#include <vector>

// What an entry of a menu stands for; the browser acts on this, never on
// the picture beside it.
enum class KvrEntryKind { Parent, Folder, Cartridge, Action };

// Menu picture numbers (the resource numbers the menus use).
constexpr int KVR_ICON_NONE = 0;
constexpr int KVR_ICON_GAME = 140;
constexpr int KVR_ICON_CONTROL = 141;
constexpr int KVR_ICON_FOLDER = 142;
constexpr int KVR_ICON_RESET = 143;
constexpr int KVR_ICON_VIDEO = 147;
constexpr int KVR_ICON_RESUME = 148;

// One entry of a menu.
struct MenuItem {
    char Text[64];  // what the menu shows (zero-terminated, cut to fit)
    int Icon;       // KVR_ICON_...
    int Centred;    // 1: centred on the screen
    KvrEntryKind Kind;
    std::string FileName;  // the real name of a folder or cartridge (for opening it)
};

// The browser shows at most this many entries, and folders this deep.
constexpr size_t KVR_ROM_LIST_MAX = 256;
constexpr int KVR_BROWSE_DEPTH_MAX = 32;

// True for a cartridge image's name: ends in .smc or .sfc, any case.
bool KvrIsCartridgeName(const std::string& name);
// The menu text of a file name: without the final extension for cartridges,
// bytes that are not UTF-8 shown as '?', cut at a character boundary to fit
// `Text`.
void KvrMenuText(const std::string& name, bool cartridge, char (&text)[64]);

// Lists folder: ".." first when keepParent (a sub-folder), then its
// sub-folders, then its cartridge images, each group sorted by name without
// regard to case; the folder's own "." and ".." entries are left out. At most
// KVR_ROM_LIST_MAX entries; false when the folder cannot be read (error
// says why).
bool KvrBuildROMList(const std::string& folder, bool keepParent, std::vector<MenuItem>& entries,
                     std::string* error = nullptr);
