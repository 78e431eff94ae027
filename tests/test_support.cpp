/*
 * Starts the core for tests, finds files of the shared ROM folder and builds a minimal cartridge
 * image in memory for tests that need no real ROM.
 */
#include "tests/test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/machine.h"
#include "core/memory_map.h"

void KvrTestStartMachine() {
    KvrMachineStartup();
    // Tests write into the ROM buffer directly: every load must clear it.
    Memory.ROMPristine = false;
}

std::string KvrCorpusPath(const std::string& relative) {
    const std::string path = std::string(LUMIVANE_SHARED_DIR) + "/roms/" + relative;
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}

std::vector<uint8_t> KvrTestCartridge(const char* title, uint8_t map, uint8_t type) {
    std::vector<uint8_t> image(0x8000);
    uint8_t* h = &image[0x7FC0];
    std::memset(h, ' ', 21);
    // Copies at most 21 bytes and no terminator, so a long title cannot reach the map byte at
    // 0x15.
    std::memcpy(h, title, std::min<size_t>(std::strlen(title), 21));
    h[0x15] = map;
    h[0x16] = type;
    h[0x17] = 8;
    h[0x1A] = 0x33;
    h[0x1E] = h[0x1F] = 0xFF;
    h[0x3D] = 0x80;
    return image;
}
