// Files written whole or not at all: the bytes go to a temporary file in the
// target's folder, which is flushed and renamed over the target on Commit.
// A reader (or a crash, a full disk, a signal) sees the old file or the new
// one, never a torn one.
#pragma once
#include <cstddef>
#include <string>

class KvrAtomicFile {
public:
    KvrAtomicFile() = default;
    KvrAtomicFile(const KvrAtomicFile&) = delete;
    KvrAtomicFile& operator=(const KvrAtomicFile&) = delete;
    ~KvrAtomicFile() { Abort(); }

    // Creates the temporary file beside path. False (with Error()) on failure.
    bool Open(const std::string& path);
    bool Write(const void* data, size_t size);
    // Overwrites bytes written before (a header completed at the end).
    bool WriteAt(size_t offset, const void* data, size_t size);
    // Flushes, syncs and renames over the target; the temporary is removed on failure.
    bool Commit();
    // Removes the temporary file, keeping the old target.
    void Abort();

    bool IsOpen() const { return fd_ >= 0; }
    // The operating system's reason for the first failure ("No space left on device").
    const std::string& Error() const { return error_; }
    // The temporary file's name while open (empty otherwise); for signal clean-up.
    const std::string& TemporaryPath() const { return temp_; }

private:
    bool Fail();
    int fd_ = -1;
    std::string path_, temp_, error_;
};

// The whole file in one call. On failure error (when given) holds the reason.
bool KvrWriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error = nullptr);
