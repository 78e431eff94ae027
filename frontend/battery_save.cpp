#include "frontend/battery_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/atomic_file.h"
#include "frontend/input_file.h"
#include "frontend/trace_log.h"

namespace {

void Warn(const std::string& text) {
    std::fprintf(stderr, "lumivane: %s\n", text.c_str());
    KvrTraceLogWrite(text.c_str());
}

// Reads at most size bytes; the file's whole length in length. False with the reason.
bool ReadUpTo(const std::string& path, uint8_t* data, size_t size, size_t& got, uint64_t& length,
              std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) why = std::strerror(errno);
    if (ok && !S_ISREG(st.st_mode)) {
        ok = false;
        why = "not a regular file";
    }
    got = 0;
    length = ok ? static_cast<uint64_t>(st.st_size) : 0;
    while (ok && got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            why = std::strerror(errno);
        }
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

}  // namespace

std::string KvrBatteryPathFor(const std::string& rom) {
    const size_t slash = rom.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = rom.rfind('.');
    // A dot that starts the name (".game") is part of it, not an extension.
    const bool ext = dot != std::string::npos && dot > name;
    return (ext ? rom.substr(0, dot) : rom) + ".srm";
}

void KvrBatterySave::Attach(const std::string& rom, bool saving) {
    path_.clear();
    onDisk_.clear();
    saving_ = saving;
    const KvrBatteryView ram = Battery();
    if (!ram.Data || !ram.Size) return;
    path_ = KvrBatteryPathFor(rom);
    std::vector<uint8_t> file(ram.Size);
    size_t got = 0;
    uint64_t length = 0;
    std::string why;
    struct stat st;
    if (lstat(path_.c_str(), &st) != 0 && errno == ENOENT) {
        // No save yet: the first write creates it once the game changes its RAM.
        onDisk_.assign(ram.Data, ram.Data + ram.Size);
        return;
    }
    // Only a regular file is read (a FIFO would block the start).
    why = KvrInputFileProblem(path_);
    if (!why.empty() || !ReadUpTo(path_, file.data(), file.size(), got, length, why)) {
        // A save we cannot read is never replaced by one the game made without it.
        Warn("cannot read the save '" + path_ + "': " + why +
             "; the game starts without it and will not overwrite it");
        saving_ = false;
        return;
    }
    std::memcpy(ram.Data, file.data(), got);
    // Written again only once the game changes it (a file of another size is
    // not cut to size behind the player's back).
    onDisk_.assign(ram.Data, ram.Data + ram.Size);
    if (length != ram.Size)
        Warn("the save '" + path_ + "' holds " + std::to_string(length) +
             " bytes, the cartridge's battery RAM " + std::to_string(ram.Size) + "; loaded the first " +
             std::to_string(got));
    else
        KvrTraceLogWrite(("Loaded the save " + path_).c_str());
}

bool KvrBatterySave::Save() {
    if (path_.empty() || !saving_) return true;
    const KvrBatteryView ram = Battery();
    if (!ram.Data || !ram.Size) return true;
    if (onDisk_.size() == ram.Size && std::memcmp(onDisk_.data(), ram.Data, ram.Size) == 0) return true;
    std::string error;
    if (!KvrWriteFileAtomic(path_, ram.Data, ram.Size, &error)) {
        Warn("cannot write the save '" + path_ + "': " + error + "; the save on disk is left as it was");
        return false;
    }
    onDisk_.assign(ram.Data, ram.Data + ram.Size);
    KvrTraceLogWrite(("Saved " + path_).c_str());
    return true;
}

void KvrBatterySave::Detach() {
    Save();
    path_.clear();
    onDisk_.clear();
}

KvrBatterySave& KvrCurrentBatterySave() {
    static KvrBatterySave save;
    return save;
}
