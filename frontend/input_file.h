// Reading the files a user names (scripts, configuration, saves, pictures):
// only regular files, never more than a limit, without blocking on a FIFO
// or a device; every refusal says why.
#pragma once
#include <cstddef>
#include <string>

// Scripts and configuration files are at most this large.
constexpr size_t KVR_TEXT_FILE_MAX = 1 << 20;

// Reads all of path into out when it is a regular file of at most limit
// bytes. Otherwise false, with error holding the reason ("No such file or
// directory", "is a directory", "is larger than 1048576 bytes", ...).
bool KvrReadInputFile(const std::string& path, size_t limit, std::string& out, std::string& error);

// Why path cannot be opened for reading as a regular file, or empty when it
// can; size receives its size.
std::string KvrInputFileProblem(const std::string& path, unsigned long long* size = nullptr);

// A cartridge file of size bytes that the loader reads only in part: one
// warning line naming it.
void KvrWarnIfCartridgeCut(const std::string& path, unsigned long long size);
