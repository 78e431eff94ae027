/*
 * Turns a 5-5-5 picture into the bytes of a PPM or PNG file in memory, then hands them to the
 * atomic writer in one call. Both formats share the RGB rows; PNG adds a filter byte per row,
 * wraps the rows in a zlib stream and puts that into checksummed chunks.
 */
#include "frontend/picture_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "frontend/atomic_file.h"

namespace {

std::vector<uint8_t> RGBRows(const KvrPictureView& p, bool filterBytes) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(p.Height) * (p.Width * 3 + 1));
    for (int y = 0; y < p.Height; y++) {
        if (filterBytes) out.push_back(0);  // PNG filter type: none
        // Pitch is in bytes and may exceed the row's pixels, so the row is found by byte address
        // before it is read as 16-bit values.
        const uint16_t* line = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(p.Pixels) +
                                                                 static_cast<size_t>(y) * p.Pitch);
        for (int x = 0; x < p.Width; x++) {
            const uint16_t c = line[x];
            // Red is in the top five bits, blue in the lowest. Widening repeats the high bits, so
            // 31 becomes 255 and 16 becomes 132.
            out.push_back(KvrWiden5((c >> 10) & 31));
            out.push_back(KvrWiden5((c >> 5) & 31));
            out.push_back(KvrWiden5(c & 31));
        }
    }
    return out;
}

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
    static uint32_t table[256];
    // Entry 1 is nonzero once the table is built, so it marks that; entry 0 is zero even then and
    // could not.
    if (!table[1]) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    // Highest byte first, the order PNG and the zlib checksum need.
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
    Put32(png, static_cast<uint32_t>(body.size()));
    // Taken after the length is written: the CRC covers the type and body but not the length.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, Crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks: no compressor needed.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
    // The zlib header: deflate with a 32K window. The two bytes read as one big-endian number must
    // be a multiple of 31, so neither can change alone.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        // A stored block's length is 16 bits, so 70000 bytes become blocks of 65535 and 4465. The
        // do-while still writes one final block when there is no input, as the stream needs one.
        const size_t n = std::min<size_t>(raw.size() - pos, 65535);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        // The length goes low byte first, then its complement: 4465 (0x1171) is written 71 11 8E
        // EE.
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes, not of the blocks. The single byte 97 gives a = 98 and b
    // = 98, stored as 00 62 00 62.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);
    return z;
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    return KvrWriteFileAtomic(path, bytes.data(), bytes.size(), error);
}

}  // namespace

bool KvrWritePPM(const std::string& path, const KvrPictureView& picture, std::string* error) {
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", picture.Width, picture.Height);
    // n leaves out the terminating zero, so the pixels follow the last newline directly.
    std::vector<uint8_t> bytes(header, header + n);
    const std::vector<uint8_t> rgb = RGBRows(picture, false);
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    return WriteAll(path, bytes, error);
}

bool KvrWritePNG(const std::string& path, const KvrPictureView& picture, std::string* error) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, static_cast<uint32_t>(picture.Width));
    Put32(ihdr, static_cast<uint32_t>(picture.Height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", StoredZlib(RGBRows(picture, true)));
    Chunk(png, "IEND", {});
    return WriteAll(path, png, error);
}

bool KvrWritePicture(const std::string& path, const KvrPictureView& picture, std::string* error) {
    // The match is case-sensitive: "shot.PPM" is written as a PNG.
    const bool ppm = path.size() >= 4 && path.compare(path.size() - 4, 4, ".ppm") == 0;
    return ppm ? KvrWritePPM(path, picture, error) : KvrWritePNG(path, picture, error);
}
