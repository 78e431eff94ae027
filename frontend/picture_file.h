// Writing pictures of 16-bit 5-5-5 pixels as PPM (P6) or PNG.
#pragma once
#include <cstdint>
#include <string>

struct KvrPicture {
    int Width = 256;
    int Height = 224;
    uint16_t Pixels[256 * 239] = {};  // Width pixels per line
};

// A 5-bit component widened to 8 bits.
inline uint8_t KvrWiden5(uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

bool KvrWritePPM(const std::string& path, const KvrPicture& picture);
bool KvrWritePNG(const std::string& path, const KvrPicture& picture);
// PPM when the name ends in ".ppm", PNG otherwise.
bool KvrWritePicture(const std::string& path, const KvrPicture& picture);
