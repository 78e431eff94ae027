// A first look at a ROM path before the loader opens it.
#pragma once
#include <string>

// A clear reason why path cannot be a cartridge image ("no such file", "is a
// directory", ...), or null when it may be one.
const char* KvrUnusableRomReason(const std::string& path);
