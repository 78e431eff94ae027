// Checks on the files and folders a run will write, made before the first
// frame so that a run fails in milliseconds rather than after its work.
#pragma once
#include <string>

// Why a file cannot be written at path, or empty when it can: its folder is
// missing or not writable, it is a folder, or it is the cartridge image
// `rom` itself (which the run must never overwrite).
std::string KvrOutputProblem(const std::string& path, const std::string& rom);

// Makes the folder and its parents as needed; false with the reason.
bool KvrMakeFolder(const std::string& dir, std::string& error);

// True when a and b name the same existing file.
bool KvrSameFile(const std::string& a, const std::string& b);
