// Writing pictures of 16-bit 5-5-5 pixels as PPM (P6) or PNG, whole or not
// at all (frontend/atomic_file.h).
#pragma once
#include <cstdint>
#include <string>

#include "core/machine.h"

// A 5-bit component widened to 8 bits.
inline uint8_t KvrWiden5(uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

// On failure error (when given) holds the operating system's reason.
bool KvrWritePPM(const std::string& path, const KvrPictureView& picture, std::string* error = nullptr);
bool KvrWritePNG(const std::string& path, const KvrPictureView& picture, std::string* error = nullptr);
// PPM when the name ends in ".ppm", PNG otherwise.
bool KvrWritePicture(const std::string& path, const KvrPictureView& picture, std::string* error = nullptr);
