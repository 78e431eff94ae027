/*
 * Reads a folder into menu entries: each name is checked with stat, sorted into folders or
 * cartridges, and given a display text beside its real file name. The two groups are sorted
 * separately and then joined under the size limit. Display text may be cut or altered, so files
 * are opened by FileName.
 */
#include "frontend/rom_list.h"

#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The name must be longer than the suffix, so a file called just ".sfc" is no cartridge.
    return s.size() > n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Length of the UTF-8 sequence starting at p (within n bytes), or 0 when
// it is not a valid one.
size_t Utf8Length(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0)
        len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        len = 4, cp = c & 0x07;
    else
        return 0;
    if (len > n) return 0;
    for (size_t i = 1; i < len; i++) {
        // Each following byte must look like 10xxxxxx and adds six bits to the code point.
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is the smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool LessNoCase(const MenuItem& a, const MenuItem& b) {
    const int c = strcasecmp(a.FileName.c_str(), b.FileName.c_str());
    // Names equal but for case fall back to an exact comparison, so "A.sfc" and "a.sfc" keep a
    // fixed order whatever order readdir gives.
    return c != 0 ? c < 0 : a.FileName < b.FileName;
}

MenuItem Entry(const std::string& name, KvrEntryKind kind) {
    MenuItem m{};
    m.Kind = kind;
    m.FileName = name;
    m.Icon = kind == KvrEntryKind::Cartridge ? KVR_ICON_GAME : KVR_ICON_FOLDER;
    KvrMenuText(name, kind == KvrEntryKind::Cartridge, m.Text);
    return m;
}

}  // namespace

bool KvrIsCartridgeName(const std::string& name) {
    return EndsWithNoCase(name, ".smc") || EndsWithNoCase(name, ".sfc");
}

void KvrMenuText(const std::string& name, bool cartridge, char (&text)[64]) {
    std::string shown = name;
    if (cartridge) {
        const size_t dot = shown.find_last_of('.');
        // Only the last extension goes: "Game.v1.sfc" shows as "Game.v1". A dot in first place
        // stays, or the text would be empty.
        if (dot != std::string::npos && dot > 0) shown.erase(dot);
    }
    size_t used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(shown.data());
    for (size_t i = 0; i < shown.size();) {
        size_t len = Utf8Length(p + i, shown.size() - i);
        const bool valid = len != 0;
        // A bad byte is skipped alone, so decoding picks up again at the next one.
        if (!valid) len = 1;
        const size_t out = valid ? len : 1;
        // One byte is kept for the terminating zero. With 62 bytes used, a two-byte character
        // would make 64, over 63, and ends the text.
        if (used + out > sizeof text - 1) break;  // whole characters only
        if (valid)
            std::memcpy(text + used, p + i, len);
        else
            text[used] = '?';
        used += out;
        i += len;
    }
    text[used] = 0;
}

bool KvrBuildROMList(const std::string& folder, bool keepParent, std::vector<MenuItem>& entries,
                     std::string* error) {
    entries.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    std::vector<MenuItem> folders, cartridges;
    while (const dirent* d = readdir(dir.get())) {
        const std::string name = d->d_name;
        if (name.empty() || name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        // PATH_MAX counts the terminating zero, so a path of exactly that length is already too
        // long.
        if (path.size() >= PATH_MAX) continue;
        struct stat st;
        // stat follows links, so a link to a folder is listed as a folder.
        if (stat(path.c_str(), &st) != 0) continue;  // broken links, loops
        if (S_ISDIR(st.st_mode))
            folders.push_back(Entry(name, KvrEntryKind::Folder));
        else if (S_ISREG(st.st_mode) && KvrIsCartridgeName(name))
            cartridges.push_back(Entry(name, KvrEntryKind::Cartridge));
    }
    std::sort(folders.begin(), folders.end(), LessNoCase);
    std::sort(cartridges.begin(), cartridges.end(), LessNoCase);
    if (keepParent) {
        MenuItem up = Entry("..", KvrEntryKind::Parent);
        entries.push_back(up);
    }
    for (auto* group : {&folders, &cartridges})
        for (MenuItem& m : *group) {
            // The ".." entry counts towards the limit. Folders go in first, so cartridges late in
            // the order are dropped first, and a cut list still returns true.
            if (entries.size() >= KVR_ROM_LIST_MAX) return true;
            entries.push_back(std::move(m));
        }
    return true;
}
