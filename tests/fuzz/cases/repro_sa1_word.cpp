// Reproducer: in the SA-1 layout a 16-bit read at $2FFF takes its high byte
// from the register reader instead of I-RAM at $3000, which block 3 maps
// directly (the word split happens at 8 KiB, the blocks are 4 KiB).
//
// clang++ -std=c++20 -g -fsanitize=address,undefined -I. -DLUMIVANE_VERSION='"x"' \
//   tests/fuzz/cases/repro_sa1_word.cpp core/*.cpp video/*.cpp audio/*.cpp chips/*.cpp -o /tmp/repro_sa1
// /tmp/repro_sa1   (expected: both bytes 77)
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/sound_unit.h"
#include "core/cpu65c816.h"
#include "core/host_services.h"
#include "core/bus.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "video/renderer.h"

namespace {
std::vector<uint8_t> gImage(0x8000);
size_t gPos;
KvrFileHandle Open(const char*, const char*) {
    gPos = 0;
    return &gPos;
}
size_t Read(void* dest, size_t n, KvrFileHandle) {
    const size_t k = n < gImage.size() - gPos ? n : gImage.size() - gPos;
    std::memcpy(dest, gImage.data() + gPos, k);
    gPos += k;
    return k;
}
void Close(KvrFileHandle) {}
uint16_t gMain[256 * 239], gSub[256 * 239];
uint8_t gDepth[256 * 239], gSubDepth[256 * 239];
}  // namespace

int main() {
    // LoROM header: map $23, type $35 (SA-1), reset vector $8000.
    uint8_t* h = &gImage[0x7FC0];
    std::memcpy(h, "SA1 WORD TEST        ", 21);
    h[0x15] = 0x23;
    h[0x16] = 0x35;
    h[0x17] = 8;
    h[0x1A] = 0x33;
    h[0x1E] = h[0x1F] = 0xFF;
    h[0x3D] = 0x80;
    KvrHostServices host = {};
    host.OpenFile = Open;
    host.ReadFile = Read;
    host.CloseFile = Close;
    KvrInstallHostServices(host);
    KvrSetStartupSettings();
    if (!Memory.Init() || !KvrInitAPU()) return 1;
    KvrSetRenderBuffers(gMain, gSub, gDepth, gSubDepth, 512);
    KvrGraphicsInit();
    KvrReset();
    if (!Memory.LoadROM("sa1.sfc") || !Settings.SA1Enabled) return 1;
    KvrSetByte(0x77, 0x3000);
    std::printf("byte at $3000: %02X, high byte of the word at $2FFF: %02X\n", KvrGetByte(0x3000),
                KvrGetWord(0x2FFF) >> 8);
    return 0;
}
