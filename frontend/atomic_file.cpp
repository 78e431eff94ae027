/*
 * Collects bytes in a uniquely named file beside the target and puts it in the target's place with
 * one rename. Open comes first, then the writes, then Commit. A failed step leaves fd_ at -1 and
 * temp_ empty, so later writes return false at once and the first reason stays in error_.
 */
#include "frontend/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool KvrAtomicFile::Fail() {
    // The text is taken before Abort, whose close and unlink can change errno.
    if (error_.empty()) error_ = std::strerror(errno);
    Abort();
    return false;
}

bool KvrAtomicFile::Open(const std::string& path) {
    Abort();
    error_.clear();
    path_ = path;
    temp_ = path + ".tmp-XXXXXX";
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) {
        temp_.clear();
        return Fail();
    }
    // mkstemp makes the file private; a finished file gets the usual mode.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old value goes straight back; 022 gives 0666 &
    // ~022 = 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return true;
}

bool KvrAtomicFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool KvrAtomicFile::WriteAt(size_t offset, const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        p += n;
        offset += static_cast<size_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool KvrAtomicFile::Commit() {
    if (fd_ < 0) return false;
    // EINVAL means the file does not support syncing, which does not stop the commit.
    if (fsync(fd_) != 0 && errno != EINVAL) return Fail();
    const int fd = fd_;
    // Forgotten before close, so Abort cannot close the same number a second time.
    fd_ = -1;
    if (::close(fd) != 0) {
        fd_ = -1;
        const int e = errno;
        unlink(temp_.c_str());
        temp_.clear();
        error_ = std::strerror(e);
        return false;
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        // Kept aside, as unlink may overwrite errno.
        const int e = errno;
        unlink(temp_.c_str());
        temp_.clear();
        error_ = std::strerror(e);
        return false;
    }
    temp_.clear();
    // The rename itself reaches the disk with the folder.
    const size_t slash = path_.find_last_of('/');
    // "a/b.srm" gives "a", "/b.srm" gives "/" and "b.srm" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The new file is already in place, so a failure here is not reported.
        fsync(dir);
        ::close(dir);
    }
    return true;
}

void KvrAtomicFile::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

bool KvrWriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error) {
    KvrAtomicFile f;
    const bool ok = f.Open(path) && f.Write(data, size) && f.Commit();
    if (!ok && error) *error = f.Error();
    return ok;
}
