// libFuzzer harness for the core: cartridge images, 65c816 programs, register
// sequences and SPC700 programs, all driven by the fuzz input.
//
// Input layout: byte 0 picks the mode, byte 1 carries option bits, the rest
// is the mode's payload.
//   mode 0  raw image: the payload is the cartridge file as read from disk
//   mode 1  LoROM program: header bytes, then 65c816 code at $00:8000
//   mode 2  HiROM program: header bytes, then 65c816 code at $00:8000
//   mode 3  register program: triples (kind, register, value) turned into
//           LDA #value / STA (or LDA) $21xx / $42xx / $43xx, DMA and HDMA
//           sourced from the payload-filled ROM
//   mode 4  direct register writes: triples written with KvrWritePPURegister /
//           KvrWriteIORegister (or through the bus anywhere in $2000-$5FFF),
//           frames between
//   mode 5  SPC700 program: the payload goes into sound RAM at $0200 (and the
//           rest of RAM is filled from it), the sound CPU runs from there
//   mode 6  large image: a size in 8 KiB units (up to past the ROM buffer),
//           an optional copier header, the three header places and the
//           reset code taken from the payload, the rest repeats it
//
// Byte 0 divided by 7 picks a settings variant (see gVariant).
// Option bits: 0 mouse, 1 Super Scope, 2 multitap (also, as a number 1-5, the
// port option: multitap, joypads, mouse 1, mouse 2, Super Scope), 3 assume interleaved,
// 4 PAL header, 5 run two frames instead of one (program modes).
//
// Build (from the repository root):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
//     -fno-sanitize-recover=undefined -I. -DLUMIVANE_VERSION='"fuzz"'
//     tests/fuzz/fuzz_rom.cpp core/*.cpp video/*.cpp audio/*.cpp chips/*.cpp -o fuzz_rom
// (one command line). The build also makes it as `fuzz_replay` in its replay mode.
// Define KVR_FUZZ_STANDALONE to get a main() that runs files given on the
// command line (no libFuzzer runtime needed, e.g. to replay a case under gdb).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/bus.h"
#include "core/controllers.h"
#include "core/cpu65c816.h"
#include "core/cpu_io.h"
#include "core/host_services.h"
#include "core/machine.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVR_FUZZ_COUNT_ALLOCATIONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KVR_FUZZ_COUNT_ALLOCATIONS 1
#endif
#ifdef KVR_FUZZ_COUNT_ALLOCATIONS
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's sanitizer runtime has the hooks but ships no header for them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif
#endif
#ifdef __clang__
#define KVR_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define KVR_NO_COVERAGE
#endif

namespace {

// Allocations while frames run (the core allocates only at start-up).
bool gCounting;
size_t gAllocations;
#ifdef KVR_FUZZ_COUNT_ALLOCATIONS
void OnMalloc(const volatile void*, size_t) {
    if (gCounting) gAllocations++;
}
void OnFree(const volatile void*) {}
#endif

uint32_t gPadBits;

void Quiet(int, int, const char*) {}
uint32_t Pad(int pad) { return 0x80000000u | ((gPadBits >> (pad * 4)) & 0xFFF); }
bool Mouse(int pad, int* x, int* y, uint32_t* buttons) {
    *x = static_cast<int>(gPadBits * 37u % 700u) - 200;
    *y = static_cast<int>(gPadBits * 11u % 700u) - 200;
    *buttons = gPadBits >> pad;
    return true;
}
bool Scope(int* x, int* y, uint32_t* buttons) { return Mouse(0, x, y, buttons); }

void RecordPads();

void StartOnce() {
    static bool started;
    if (started) return;
    KvrHostServices host = {};
    host.Message = Quiet;
    host.ReadJoypad = Pad;
    host.ReadMousePosition = Mouse;
    host.ReadSuperScope = Scope;
    KvrInstallHostServices(host);
    if (!KvrMachineStartup()) std::abort();
    RecordPads();
#ifdef KVR_FUZZ_COUNT_ALLOCATIONS
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif
    started = true;
}

// Settings variant (byte 0 / 7): bit 0 transparency off, bit 1 no idle-loop
// skipping, bit 2 sound CPU off, bit 3 a sound output rate (stereo), bit 4
// windows and HDMA off.
uint8_t gVariant;

bool Load(const uint8_t* image, size_t size, uint8_t options) {
    KvrMachineStartup();  // the settings start over
    if (gVariant & 1) Settings.Transparency = Settings.SixteenBitOutput = 0;
    if (gVariant & 2) Settings.Shutdown = 0;
    if (gVariant & 4) Settings.APUEnabled = 0;
    SoundOutput.PlaybackRate = (gVariant & 8) ? 32000 : 0;
    SoundOutput.Stereo = (gVariant & 8) ? 1 : 0;
    if (gVariant & 16) Settings.WindowsOff = Settings.HDMADisabled = 1;
    Settings.SoundSkipMethod = gVariant >> 5;
    Settings.MouseRequested = options & 1;
    Settings.SuperScopeRequested = (options >> 1) & 1;
    Settings.MultiTapRequested = (options >> 2) & 1;
    Settings.AssumeInterleaved = (options >> 3) & 1;
    if (!KvrMachineLoadImage(image, size, "fuzz.sfc")) return false;
    // What is plugged in: the menu's port cycling, reached directly.
    if (options & 7) Controllers.PortOption = ((options & 7) - 1) % 5;
    return true;
}

// Oracles ASAN cannot give: the machine buffers carry slack inside their
// allocations (front pads, tails), and the cartridge image is read-only. A
// write into either is a fault even though it stays inside the allocation.
struct Span {
    const uint8_t* p;
    size_t n;
};
Span gPads[6];
uint64_t gImageHash;
uint32_t gHashedBytes;

// Not instrumented: it covers 8 MiB per input and is no part of the core.
KVR_NO_COVERAGE __attribute__((no_sanitize("address", "undefined"))) uint64_t Hash(const uint8_t* p,
                                                                                   size_t n) {
    uint64_t h = 0;
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = ((h << 7) | (h >> 57)) ^ (w * 0x9E3779B97F4A7C15ull);
    }
    return h;
}

void RecordPads() {
    gPads[0] = {Memory.RAM + KVR_RAM_SIZE, 0x10};
    gPads[1] = {Memory.SRAM - 0x8000, 0x8000};
    gPads[2] = {Memory.SRAM + KVR_SRAM_STORAGE, 0x10};
    gPads[3] = {Memory.FillRAM - 0x8000, 0x8000};
    gPads[4] = {Memory.ROM + KVR_ROM_SIZE, 0x10};
    gPads[5] = {Memory.VRAM + KVR_VRAM_SIZE, 0x10};
}

KVR_NO_COVERAGE void CheckPads(const char* when) {
    for (const Span& s : gPads)
        for (size_t i = 0; i < s.n; i++)
            if (s.p[i]) {
                std::fprintf(stderr, "FAULT: padding byte written (%s): pad %d offset %zu value %02X\n", when,
                             static_cast<int>(&s - gPads), i, s.p[i]);
                std::abort();
            }
}

// Every block base and the fetch pointer's base must leave a whole bank's
// worth of bytes (plus an operand's reach) inside one machine buffer.
KVR_NO_COVERAGE void CheckBases(const char* when) {
    for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++) {
        for (const uintptr_t e : {Memory.Map[i], Memory.WriteMap[i]}) {
            if (e < MARK_COUNT || KvrInsideMemoryBuffers(reinterpret_cast<const uint8_t*>(e), 0x10003))
                continue;
            std::fprintf(stderr, "FAULT: block %03X base outside the buffers (%s)\n", i, when);
            std::abort();
        }
    }
    if (CPU.PCBase && !KvrInsideMemoryBuffers(CPU.PCBase, 0x10003)) {
        std::fprintf(stderr, "FAULT: fetch base outside the buffers (%s)\n", when);
        std::abort();
    }
}

void RunFrames(int frames) {
    CheckBases("after loading");
    // The whole ROM area the layouts can map (not the conversion scratch at the top).
    gHashedBytes = 0x7F0000;
    gImageHash = Hash(Memory.ROM, gHashedBytes);
    gAllocations = 0;
    gCounting = true;
    for (int i = 0; i < frames; i++) {
        gPadBits = 0x0F0F0F0F * static_cast<uint32_t>(i + 1);
        KvrMachineRunFrame();
    }
    gCounting = false;
    if (gAllocations) {
        std::fprintf(stderr, "FAULT: %zu allocations while frames ran\n", gAllocations);
        std::abort();
    }
    if (Hash(Memory.ROM, gHashedBytes) != gImageHash) {
        std::fprintf(stderr, "FAULT: the cartridge image changed while running\n");
        std::abort();
    }
    CheckPads("after frames");
    CheckBases("after frames");
}

// A synthetic cartridge: header at headerAt, every vector at $8000 + the
// given offsets, code at codeAt, the rest of the image filled by repeating
// the payload so that DMA from ROM sees varied data.
std::vector<uint8_t> Cartridge(bool hi, const uint8_t* p, size_t n, uint8_t options) {
    uint8_t map = 0, cart = 0, sram = 0, banks = 0, vec = 0;
    if (n >= 5) {
        map = p[0];
        cart = p[1];
        sram = p[2];
        banks = p[3];
        vec = p[4];
        p += 5;
        n -= 5;
    }
    const uint32_t unit = hi ? 0x10000 : 0x8000;
    const uint32_t size = unit * (1 + (banks & 3));
    std::vector<uint8_t> rom(size, 0);
    for (uint32_t i = 0; n && i < size; i++) rom[i] = p[i % n];
    const uint32_t codeAt = hi ? 0x8000 : 0;
    const size_t codeMax = 0x7FC0;
    std::memcpy(rom.data() + codeAt, p, n < codeMax ? n : codeMax);
    if (n < codeMax) std::memset(rom.data() + codeAt + n, 0x80, 2), rom[codeAt + n + 1] = 0xFE;  // BRA *

    const uint32_t h = hi ? 0xFFC0 : 0x7FC0;
    std::memcpy(rom.data() + h, "LUMIVANE FUZZ CART    ", 21);
    rom[h + 0x15] = (map & 0x80) ? (map & 0x7F) : (hi ? 0x21 : 0x20);  // raw map byte: any layout
    rom[h + 0x16] = cart;
    rom[h + 0x17] = 8 + (banks & 3);
    rom[h + 0x18] = sram & 0x0F;
    rom[h + 0x19] = (options & 0x10) ? 2 : 1;
    rom[h + 0x1A] = 0x33;
    rom[h + 0x1C] = 0x00;
    rom[h + 0x1D] = 0x00;
    rom[h + 0x1E] = 0xFF;
    rom[h + 0x1F] = 0xFF;
    // Native and emulation vectors: COP, BRK, ABORT, NMI, (reset), IRQ.
    const uint16_t nmi = 0x8000 + ((vec & 0x0F) << 4);
    const uint16_t irq = 0x8000 + ((vec & 0xF0));
    for (uint32_t v = h + 0x24; v < h + 0x40; v += 2) {
        const bool isIrq = v == h + 0x2E || v == h + 0x3E;
        const uint16_t to = isIrq ? irq : nmi;
        rom[v] = static_cast<uint8_t>(to);
        rom[v + 1] = static_cast<uint8_t>(to >> 8);
    }
    rom[h + 0x3C] = 0x00;
    rom[h + 0x3D] = 0x80;
    return rom;
}

// Turn triples into a program of register accesses.
std::vector<uint8_t> RegisterProgram(const uint8_t* p, size_t n) {
    std::vector<uint8_t> code;
    // SEI; CLC; XCE; native mode, 8-bit A.
    const uint8_t prologue[] = {0x78, 0x18, 0xFB, 0xE2, 0x30};
    code.insert(code.end(), prologue, prologue + sizeof prologue);
    for (size_t i = 0; i + 3 <= n && code.size() < 0x7000; i += 3) {
        const uint8_t kind = p[i], reg = p[i + 1], value = p[i + 2];
        const uint8_t page = (kind & 3) == 0 ? 0x21 : (kind & 3) == 1 ? 0x42 : 0x43;
        if (kind & 0x80) {
            code.insert(code.end(), {0xAD, reg, page});  // LDA abs
        } else {
            code.insert(code.end(), {0xA9, value, 0x8D, reg, page});  // LDA #; STA abs
        }
        if ((kind & 0x60) == 0x60) code.insert(code.end(), {0xCB});  // WAI
    }
    code.insert(code.end(), {0x80, 0xFE});
    return code;
}

void RunSoundProgram(const uint8_t* p, size_t n) {
    KvrMachineReset();
    uint8_t* ram = IAPU.APURAM;
    for (uint32_t i = 0; i < APU_RAM_SIZE; i++) ram[i] = n ? p[((i + 0x10000 - 0x200) & 0xFFFF) % n] : 0;
    if (n >= 4) {
        APURegisters.ApuA = p[0];
        APURegisters.ApuX = p[1];
        APURegisters.ApuY = p[2];
        APURegisters.ApuP = p[3];
        KvrAPUSplitP();
        IAPU.APUDirectPage = ram + ((p[3] & APU_FLAG_DIRECT_PAGE) ? 0x100 : 0);
    }
    IAPU.APUExecuting = 1;
    KvrAPUSetPC(0x0200);
    APU.APUCycles = 0;
    for (int32_t limit = 1 << 14; limit <= (1 << 20); limit += 1 << 14) {
        KvrAPURunTo(limit);
        KvrAPULineEndTimers();
    }
    KvrAPUPackState();
}

// A large image built from a short payload. Not instrumented: it is no
// part of the core, and its byte loop cost more than the run it prepares.
KVR_NO_COVERAGE std::vector<uint8_t> LargeImage(const uint8_t* p, size_t n) {
    if (n < 4) return {};
    const uint32_t units = (p[0] | (p[1] << 8)) % 1100u + 1;  // up to 8.6 MiB
    const bool copier = p[2] & 1;
    const uint8_t where = p[2] >> 1;
    p += 3;
    n -= 3;
    std::vector<uint8_t> image(units * 0x2000 + (copier ? 512 : 0));
    uint8_t* rom = image.data() + (copier ? 512 : 0);
    const size_t size = units * 0x2000;
    // The payload repeated, each 8 KiB unit told apart by its number.
    for (size_t i = 0; i < size; i += n) std::memcpy(rom + i, p, std::min(n, size - i));
    for (size_t i = 0; i < size; i++) rom[i] ^= static_cast<uint8_t>(i >> 13);
    // The header and vectors from the start of the payload at one or more of the three places.
    static const uint32_t kHeaders[3] = {0x7FC0, 0xFFC0, 0x40FFC0};
    for (int k = 0; k < 3; k++) {
        if (!((where >> k) & 1) || kHeaders[k] + 64 > size) continue;
        for (uint32_t i = 0; i < 64 && i < n; i++) rom[kHeaders[k] + i] = p[i];
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    StartOnce();
    const uint8_t mode = data[0] % 7;
    gVariant = static_cast<uint8_t>(data[0] / 7);
    const uint8_t options = data[1];
    const uint8_t* p = data + 2;
    const size_t n = size - 2;
    const int frames = 1 + ((options >> 5) & 1);

    switch (mode) {
        case 0:
            if (n > KVR_ROM_SIZE + 0x2000) return 0;
            if (Load(p, n, options)) RunFrames(2);
            break;
        case 1:
        case 2: {
            const std::vector<uint8_t> rom = Cartridge(mode == 2, p, n, options);
            if (Load(rom.data(), rom.size(), options)) RunFrames(frames);
            break;
        }
        case 3: {
            const std::vector<uint8_t> code = RegisterProgram(p, n);
            std::vector<uint8_t> cart(5 + code.size());
            cart[0] = 0x20;
            cart[3] = 1;
            std::memcpy(cart.data() + 5, code.data(), code.size());
            const std::vector<uint8_t> rom = Cartridge(false, cart.data(), cart.size(), options);
            if (Load(rom.data(), rom.size(), options)) RunFrames(frames);
            break;
        }
        case 4: {
            const uint8_t idle[] = {0x20, 0, 0, 0, 0, 0x80, 0xFE};
            const std::vector<uint8_t> rom = Cartridge(false, idle, sizeof idle, options);
            if (!Load(rom.data(), rom.size(), options)) break;
            int budget = 3;  // frames run between writes
            // Writes here run outside any frame's cycle budget (a $420B write
            // moves up to 512 KiB at once): bound their number.
            for (size_t i = 0; i + 3 <= n && i < 3 * 256; i += 3) {
                const uint8_t kind = p[i], reg = p[i + 1], value = p[i + 2];
                if ((kind & 3) == 0)
                    KvrWriteBusRegister(value, 0x2100 | reg);
                else if ((kind & 3) == 3)  // through the bus, anywhere in $2000-$5FFF
                    KvrSetByte(value,
                               0x2000u + (((kind >> 2) & 0x1Fu) << 8) + (kind & 0x80 ? 0x2000u : 0) + reg);
                else
                    KvrWriteIORegister(value, ((kind & 3) == 1 ? 0x4200 : 0x4300) | reg);
                if ((kind & 0x80) && budget > 0) RunFrames(1), budget--;
            }
            RunFrames(1);
            break;
        }
        case 5:
            RunSoundProgram(p, n);
            CheckPads("after the sound program");
            break;
        case 6: {
            const std::vector<uint8_t> image = LargeImage(p, n);
            if (!image.empty() && Load(image.data(), image.size(), options)) RunFrames(1);
            break;
        }
    }
    return 0;
}

#ifdef KVR_FUZZ_STANDALONE
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        FILE* f = std::fopen(argv[i], "rb");
        if (!f) {
            std::fprintf(stderr, "%s: cannot open\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> bytes;
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(f);
        std::printf("%s: %zu bytes\n", argv[i], bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return 0;
}
#endif
