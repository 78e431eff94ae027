/*
 * Opens files by path for reading and refuses what is not a regular file, with the reason as text.
 * OpenRegular does the opening and checking; KvrInputFileProblem closes the file again at once,
 * while KvrReadInputFile goes on to read it under a byte limit. A separate helper prints the
 * warning for oversized cartridges.
 */
#include "frontend/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/machine.h"

namespace {

// Opens without waiting for a writer (FIFOs) and checks the kind of file.
int OpenRegular(const std::string& path, struct stat& st, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Asks about the open descriptor, not the path, so type and size belong to the very file that
    // is read.
    if (fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
        ::close(fd);
        return -1;
    }
    // The caller now owns the descriptor and must close it.
    return fd;
}

}  // namespace

std::string KvrInputFileProblem(const std::string& path, unsigned long long* size) {
    struct stat st;
    std::string error;
    const int fd = OpenRegular(path, st, error);
    if (fd < 0) return error;
    if (size) *size = static_cast<unsigned long long>(st.st_size);
    ::close(fd);
    return {};
}

bool KvrReadInputFile(const std::string& path, size_t limit, std::string& out, std::string& error) {
    struct stat st;
    const int fd = OpenRegular(path, st, error);
    if (fd < 0) return false;
    // Refuses a large file before reading any of it; one of exactly limit bytes passes.
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        error = "is larger than " + std::to_string(limit) + " bytes";
        ::close(fd);
        return false;
    }
    // The refusals above leave out untouched, but a failure from here on can leave part of the
    // file in it.
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // A file that grows while it is read is still bounded.
        if (out.size() + static_cast<size_t>(n) > limit) {
            error = "is larger than " + std::to_string(limit) + " bytes";
            ::close(fd);
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

void KvrWarnIfCartridgeCut(const std::string& path, unsigned long long size) {
    // A file of exactly the maximum size gets no warning.
    if (size > KVR_CARTRIDGE_FILE_MAX)
        std::fprintf(stderr, "lumivane: warning: '%s' is %llu bytes; only its first %u bytes are read\n",
                     path.c_str(), size, KVR_CARTRIDGE_FILE_MAX);
}
