// Cartridge image loading and identification: copier headers, split images,
// header scoring, interleaved images, the internal header and the
// information line.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audio/sound_cpu.h"
#include "chips/superfx.h"
#include "core/cpu65c816.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/settings.h"

namespace {

// A header sits $40 bytes before the end of a 32 KiB block: the first block for LoROM, the second
// for HiROM.
constexpr uint32_t kBlock32K = 0x8000;
constexpr uint32_t kHeaderLo = 0x7FC0;
constexpr uint32_t kHeaderHi = 0xFFC0;

// One scratch block for the de-interleave, kept for the whole run.
uint8_t gScratch[kBlock32K];

inline uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline bool AllPrintable(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

// Score of the header at base (an image offset well inside the ROM buffer).
int ScoreHeader(const uint8_t* rom, uint32_t base) {
    const uint8_t* h = rom + base;
    int score = 0;
    // Checksum and complement add up to $FFFF in an intact header. An area filled with $00 or with
    // $FF fails the test, so blank space earns nothing.
    if (static_cast<uint16_t>(Word(h + 0x1C) + Word(h + 0x1E)) == 0xFFFF) score += 2;
    if (h[0x1A] == 0x33) score += 2;
    if ((h[0x15] & 0x0F) < 4) score += 2;
    // This is the high byte of the reset vector. A start address below $8000 lies outside the ROM
    // half of bank 0, so it counts heavily against the header.
    if (!(h[0x3D] & 0x80)) score -= 4;
    // The mask keeps the result in 0-31 even for codes under 7. Code $0C gives 5 (32 Mbits) and
    // passes, $0D gives 6 (64 Mbits) and loses a point, and 0 wraps to 25 and loses one too.
    const uint32_t shift = static_cast<uint32_t>(h[0x17] - 7) & 31;
    if (shift >= 6 && shift <= 30) score -= 1;  // more than 48 Mbits is implausible
    if (!AllPrintable(h - 0x10, 6)) score -= 1;
    if (!AllPrintable(h, 22)) score -= 1;
    return score;
}

void Message(int type, int number, const char* text) { KvrHostMessage(type, number, text); }

// Accepts null as an empty path, and cuts a path that is too long while keeping it terminated.
void CopyPath(char* out, const char* from) { std::snprintf(out, KVR_PATH_MAX, "%s", from ? from : ""); }

// The name of the next part of a split image, or false when the naming
// scheme does not continue ("name.1" -> "name.2", "sf1234xa" -> "sf1234xb").
bool NextPartName(char* name, char* ext) {
    // Edits the name or extension in place, so the caller has to rebuild the path afterwards. The
    // digit stops at 9, since '9' has no one-character successor.
    const size_t extLen = std::strlen(ext);
    if (extLen == 1 && ext[0] >= '0' && ext[0] <= '8') {
        ext[0]++;
        return true;
    }
    const size_t len = std::strlen(name);
    if (len != 7 && len != 8) return false;
    if ((name[0] != 's' && name[0] != 'S') || (name[1] != 'f' && name[1] != 'F')) return false;
    for (size_t i = 2; i < 6; i++)
        if (name[i] < '0' || name[i] > '9') return false;
    const char last = name[len - 1];
    const bool letter = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z');
    if (!letter) return false;
    name[len - 1]++;
    return true;
}

// Path parts and the path built from them (static: large, and the loader
// is not re-entered).
struct PathParts {
    char drive[KVR_PATH_MAX];
    char dir[KVR_PATH_MAX];
    char name[KVR_PATH_MAX];
    char ext[KVR_PATH_MAX];
    char path[KVR_PATH_MAX];
};
PathParts gParts;
char gText[KVR_PATH_MAX + 256];

}  // namespace

// ImageSize must be set first. An image that fits the buffer gets the 2 extra points, so with
// equal headers LoROM wins up to 3 MiB; above that the 4 points for HiROM outweigh them.
int SMemory::LoROMScore(bool copierHeader) {
    return ScoreHeader(ROM, kHeaderLo + (copierHeader ? 0x200 : 0)) + (ImageSize <= 0x1000000 ? 2 : 0);
}

int SMemory::HiROMScore(bool copierHeader) {
    return ScoreHeader(ROM, kHeaderHi + (copierHeader ? 0x200 : 0)) + (ImageSize > 0x300000 ? 4 : 0);
}

uint16_t KvrImageChecksum(const uint8_t* image, uint32_t total) {
    // Leaving early also keeps the power-of-two search below from treating an empty image as one
    // byte.
    if (total == 0) return 0;
    uint32_t p = 1;
    while (p <= total / 2) p <<= 1;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < p; i++) sum += image[i];
    const uint32_t rest = total - p;
    if (rest) {
        uint32_t tail = 0;
        for (uint32_t i = p; i < total; i++) tail += image[i];
        // Example: 3 MiB splits into p = 2 MiB and a rest of 1 MiB, so the tail is added twice, as
        // if the image were 4 MiB. The division rounds down for uneven tails.
        sum += (p / rest) * tail;
    }
    return static_cast<uint16_t>(sum);
}

// table[k] names the block that belongs at position k. The tables are filled first, then the loop
// applies them with swaps through one scratch block, so no second copy of the image is needed.
void KvrDeinterleave(uint8_t* rom, uint32_t imageSize, bool wide) {
    static uint8_t table[192];
    uint32_t entries;
    if (wide) {
        // The wide form treats the first 2 MiB and the following 4 MiB as two separately
        // interleaved areas. It works on all 192 blocks whatever imageSize says.
        for (uint32_t j = 0; j < 32; j++) {
            table[2 * j] = static_cast<uint8_t>(j + 32);
            table[2 * j + 1] = static_cast<uint8_t>(j);
        }
        for (uint32_t j = 0; j < 64; j++) {
            table[64 + 2 * j] = static_cast<uint8_t>(j + 128);
            table[65 + 2 * j] = static_cast<uint8_t>(j + 64);
        }
        entries = 192;
    } else {
        // n becomes half the image rounded up to a power of two, at most 64. For 1 MiB (32 blocks)
        // it falls from 64 to 16. For 3 MiB (96 blocks) it stays 64, so blocks 96-127 take part,
        // and LoadROM must have zeroed them beforehand.
        const uint32_t blocks = imageSize / kBlock32K;
        uint32_t n = 64;
        while (n && blocks <= n) n >>= 1;  // an image under 32 KiB has nothing to convert
        for (uint32_t i = 0; i < n; i++) {
            table[2 * i] = static_cast<uint8_t>(i + n);
            table[2 * i + 1] = static_cast<uint8_t>(i);
        }
        entries = 2 * n;
    }
    // Every table value is below 192: the blocks touched lie in the first 6 MiB.
    for (uint32_t i = 0; i < entries; i++) {
        // Positions below i are finished, so the search starts at i. With table 2,0,3,1 and blocks
        // A B C D, the first swap gives C B A D and table 0,2,3,1; the end result is C A D B.
        // Exchanging the two table entries records where the displaced block went.
        for (uint32_t j = i; j < entries; j++) {
            if (table[j] != i) continue;
            uint8_t* a = rom + i * kBlock32K;
            uint8_t* b = rom + table[i] * kBlock32K;
            if (a != b) {
                std::memcpy(gScratch, a, kBlock32K);
                std::memcpy(a, b, kBlock32K);
                std::memcpy(b, gScratch, kBlock32K);
            }
            const uint8_t t = table[i];
            table[i] = table[j];
            table[j] = t;
            break;
        }
    }
}

// Reads only the fields LoadROM has filled in, so it must run after SRAMMask, ImageChecksum and
// Settings.PAL are final.
void KvrFormatROMInfo(char* out, size_t size) {
    static const char* const kKinds[3] = {"ROM", "ROM+RAM", "ROM+RAM+BAT"};
    static const char* const kChips[16] = {
        "DSP1",    "SuperFX", "OBC1",     "SA-1",     "S-DD1",    "CoPro#5",  "CoPro#6",  "CoPro#7",
        "CoPro#8", "CoPro#9", "CoPro#10", "CoPro#11", "CoPro#12", "CoPro#13", "CoPro#14", "CoPro-Custom"};

    char sizeText[32];
    // The range check also keeps the shift valid. Code $0A prints 8Mbits.
    if (Memory.SizeCode < 7 || Memory.SizeCode > 30)
        std::snprintf(sizeText, sizeof sizeText, "Corrupt");
    else
        std::snprintf(sizeText, sizeof sizeText, "%dMbits", 1 << (Memory.SizeCode - 7));

    char typeText[48];
    // The low digit selects the memory kind and the high digit the chip: $35 gives 5 % 3 = 2 and
    // chip 3, so "ROM+RAM+BAT+SA-1".
    const uint8_t kind = Memory.CartType & 0x0F;
    if (Memory.CartType == 0)
        std::snprintf(typeText, sizeof typeText, "ROM only");
    else if (kind > 2)
        std::snprintf(typeText, sizeof typeText, "%s+%s", kKinds[kind % 3], kChips[Memory.CartType >> 4]);
    else
        std::snprintf(typeText, sizeof typeText, "%s", kKinds[kind % 3]);

    char modeText[8];
    // Bit 4 is dropped, so $21 and $31 both print as 21.
    std::snprintf(modeText, sizeof modeText, "%02x", Memory.MapByte & 0xEF);

    char sramText[32];
    if (Memory.SRAMSize > 16)
        std::snprintf(sramText, sizeof sramText, "Corrupt");
    else
        std::snprintf(sramText, sizeof sramText, "%dKb", (Memory.SRAMMask + 1) / 1024);

    const bool ok = static_cast<uint16_t>(Memory.HeaderChecksum + Memory.HeaderComplement) == 0xFFFF &&
                    Memory.HeaderChecksum == Memory.ImageChecksum;
    std::snprintf(out, size, "\"%s\" [%s] %s, %s, Type: %s, Mode: %s, TV: %s, S-RAM: %s", Memory.Title,
                  ok ? "checksum ok" : "bad checksum", Memory.HiROM ? "HiROM" : "LoROM", sizeText, typeText,
                  modeText, Settings.PAL ? "PAL" : "NTSC", sramText);
}

// Returns false when the first file cannot be opened or nothing was read. By then ImageSize is
// already 0, so the earlier cartridge's identity is no longer complete. On success the console has
// been reset with the new image.
bool SMemory::LoadROM(const char* filename) {
    PathParts& pp = gParts;
    Message(0, 0, "Begin LoadROM()");
    ImageSize = 0;
    int retries = 0;
    uint32_t total = 0;
    bool wide = false;

    // Runs once, or a second time when a conversion turns out to be wrong.
    for (;;) {
        // The split parts serve to name later pieces of a split image. The first file is opened
        // under exactly the name given, because the rebuilt path is overwritten here.
        KvrHostSplitPath(filename, pp.drive, pp.dir, pp.name, pp.ext);
        KvrHostMakePath(pp.path, pp.drive, pp.dir, pp.name, pp.ext);
        CopyPath(pp.path, filename);

        std::snprintf(gText, sizeof gText, "Opening file: %s", pp.path);
        Message(0, 0, gText);
        KvrFileHandle file = KvrHostOpenFile(pp.path, "rb");
        if (!file) return false;
        std::snprintf(gText, sizeof gText, "File opened successfully, Handle = %lu",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(file)));
        Message(0, 0, gText);
        CopyPath(ROMFilename, pp.path);
        CopierHeaders = 0;
        total = 0;

        for (;;) {
            Message(0, 0, "Reading File...");
            size_t count = KvrHostReadFile(ROM + total, KVR_ROM_SIZE - total, file);
            if (count > KVR_ROM_SIZE - total) count = KVR_ROM_SIZE - total;  // a host that overreports
            std::snprintf(gText, sizeof gText, "File size: %i", static_cast<int>(count));
            Message(0, 0, gText);
            KvrHostCloseFile(file);

            // ROM data comes in multiples of 8 KiB, so 512 bytes over means a copier header:
            // $100200 bytes become $100000. Each part of a split image is checked by itself. The
            // ranges overlap, hence memmove.
            if (count % 8192 == 512) {
                std::memmove(ROM + total, ROM + total + 512, count - 512);
                CopierHeaders++;
                count -= 512;
            }
            total += static_cast<uint32_t>(count);

            // Stops when the buffer is full. Otherwise a next part that cannot be named or opened
            // is the normal end of the image and not an error.
            if (total >= KVR_ROM_SIZE) break;
            if (!NextPartName(pp.name, pp.ext)) break;
            KvrHostMakePath(pp.path, pp.drive, pp.dir, pp.name, pp.ext);
            file = KvrHostOpenFile(pp.path, "rb");
            if (!file) break;
        }

        // Nothing to identify: an empty file is no cartridge.
        if (total == 0) return false;

        // Rounds down to whole 8 KiB units, so $8100 bytes count as $8000. The checksum further
        // down still uses the unrounded total.
        ImageSize = total & ~8191u;
        Message(3, 1,
                CopierHeaders == 0   ? "No ROM file header found."
                : CopierHeaders == 1 ? "Found ROM file header (and ignored it)."
                                     : "Found multiple ROM file headers (and ignored them).");

        // What an earlier cartridge left past this image reads as zero; a
        // buffer never loaded is zero already (and untouched pages cost nothing).
        if (total < KVR_ROM_IMAGE_MAX && !ROMPristine) std::memset(ROM + total, 0, KVR_ROM_IMAGE_MAX - total);
        ROMPristine = false;

        int hi = HiROMScore(false);
        int lo = LoROMScore(false);
        // Compares each header with the place 512 bytes further on. This only warns; the image is
        // not changed.
        if (CopierHeaders == 0 && ((hi > lo && HiROMScore(true) > hi) || (hi <= lo && LoROMScore(true) > lo)))
            Message(3, 20,
                    "The image may carry a copier header that was not found: if the game doesn't work, "
                    "remove the first 512 bytes of the file\n");

        bool interleaved = Settings.AssumeInterleaved != 0;
        wide = false;
        // A tie goes to LoROM.
        if (lo >= hi) {
            LoROM = 1;
            HiROM = 0;
            // This is the map mode byte, $15 into the header. Interleaving puts the upper half of
            // a HiROM bank first, which moves its header to $7FC0. Mode 1 or 5 found here
            // therefore reveals a HiROM image in the wrong block order.
            const uint8_t map = ROM[0x7FD5];
            if ((map & 0xF0) == 0x20 || (map & 0xF0) == 0x30) {
                switch (map & 0x0F) {
                    case 1:
                        interleaved = true;
                        break;
                    case 2:
                        if (std::memcmp(ROM + 0x7FC0, "SUPER FORMATION SOCCE", 21) != 0) {
                            LoROM = 0;
                            HiROM = 1;
                        }
                        break;
                    case 5:
                        interleaved = true;
                        wide = true;
                        break;
                    default:
                        break;
                }
            }
        } else {
            // The reverse case: a LoROM mode in a header at the HiROM position also points to
            // interleaved blocks.
            const uint8_t map = ROM[0xFFD5];
            if (((map & 0xF0) == 0x20 || (map & 0xF0) == 0x30) && ((map & 0x0F) == 0 || (map & 0x0F) == 3))
                interleaved = true;
            LoROM = 0;
            HiROM = 1;
        }

        if (interleaved && !Settings.RejectInterleaved) {
            Message(3, 3, "ROM image is in interleaved format - converting...");
            KvrDeinterleave(ROM, ImageSize, wide);
            if (wide) {
                LoROM = 0;
                HiROM = 1;
            } else {
                // Reordering moves the header, so the detected layout is exchanged and both scores
                // are taken again from the new order.
                const uint8_t t = LoROM;
                LoROM = HiROM;
                HiROM = t;
            }
            hi = HiROMScore(false);
            lo = LoROMScore(false);
            // The converted image should score best in the layout now chosen. If it does not, the
            // blocks were probably in order from the start.
            const bool doubtful = (HiROM && (hi <= lo || hi < 0)) || (LoROM && (lo < hi || lo < 0));
            if (retries == 0 && doubtful) {
                Message(3, 2, "ROM lied about its type! Trying again.");
                // The buffer has been reordered, so the file is read again from scratch. With this
                // setting on, the second pass skips the conversion and cannot come back here.
                Settings.RejectInterleaved = 1;
                Settings.AssumeInterleaved = 0;
                retries++;
                continue;
            }
        }
        break;
    }

    // The SuperFX wraps bank numbers by this count: never hand it 0.
    SuperFX.ROMBanks = ImageSize >= kBlock32K ? ImageSize / kBlock32K : 1;
    // Starts from what the user asked for on each load, because a SuperFX or SA-1 cartridge
    // switches these devices off for itself only.
    Settings.MultiTapEnabled = Settings.MultiTapRequested;
    Settings.MouseEnabled = Settings.MouseRequested;
    Settings.SuperScopeEnabled = Settings.SuperScopeRequested;
    Settings.DSP1Enabled = 0;
    Settings.SuperFXEnabled = 0;
    Settings.SA1Enabled = 0;  // not left over from an earlier SA-1 cartridge
    // Cleared before a layout runs, so no block keeps its kind from the previous cartridge.
    std::memset(BlockIsRAM, 0, sizeof BlockIsRAM);
    std::memset(BlockIsROM, 0, sizeof BlockIsROM);

    auto dsp1Test = [this] {
        // Matches types $03 to $0F: $05 turns the DSP-1 on, while $02 (plain battery RAM) and $15
        // (another chip) do not.
        if ((CartType & 0x0F) > 2 && CartType < 0x10) Settings.DSP1Enabled = 1;
    };
    auto clearControllers = [] {
        Settings.MultiTapEnabled = Settings.MouseEnabled = Settings.SuperScopeEnabled = 0;
    };

    // From here on the header is read where the final layout puts it, after any conversion.
    const uint32_t header = HiROM ? kHeaderHi : kHeaderLo;
    const uint8_t* h = ROM + header;
    SRAMSize = h[0x18];
    MapByte = h[0x15];
    CartType = h[0x16];
    SizeCode = h[0x17];
    HeaderChecksum = Word(h + 0x1E);
    HeaderComplement = Word(h + 0x1C);
    std::memcpy(Title, h, 22);
    Title[22] = 0;

    if (HiROM) {
        dsp1Test();
        // Bit 4 is masked off, so $25 and $35 choose the same layout.
        if ((MapByte & 0xEF) == 0x25)
            KvrLayoutExtendedHiROM();
        else if ((MapByte & 0xEF) == 0x22 && std::strncmp(Title, "Super Street Fighter", 20) != 0)
            KvrLayoutMap22();
        else
            KvrLayoutHiROM();
    } else {
        HiROM = 0;
        Settings.SuperFXEnabled = (CartType & 0xF0) == 0x10;
        Settings.SA1Enabled = 0;
        dsp1Test();
        if (Settings.SuperFXEnabled) {
            KvrLayoutSuperFX();
            clearControllers();
            Settings.DSP1Enabled = 0;
        } else if ((MapByte & 0xEF) == 0x23 && (CartType & 0x0F) > 3 && (CartType & 0xF0) == 0x30) {
            // Reached for map mode $23 or $33 with a type from $34 to $3F.
            Settings.SA1Enabled = 1;
            clearControllers();
            Settings.DSP1Enabled = 0;
            KvrLayoutSA1();
        } else if ((MapByte & 0xEF) == 0x25) {
            KvrLayoutExtendedHiROM();
        } else if (std::memcmp(ROM + 0x7FC0, "SOUND NOVEL-TCOOL", 17) == 0 ||
                   std::memcmp(ROM + 0x7FC0, "DERBY STALLION 96", 17) == 0) {
            KvrLayoutMirroredLoROM();
            Settings.DSP1Enabled = 0;
        } else {
            KvrLayoutLoROM();
        }
    }

    ImageChecksum = KvrImageChecksum(ROM, total);

    // Region codes 0 and 1 run at 60 frames per second; higher ones are taken as PAL.
    Settings.PAL = ROM[header + 0x19] > 1;
    FramesPerSecond = Settings.PAL ? 50 : 60;

    // Trailing spaces go before the title fixes run, so those see a title without padding.
    for (int i = static_cast<int>(std::strlen(Title)) - 1; i >= 0 && Title[i] == ' '; i--) Title[i] = 0;

    if (Settings.SuperFXEnabled) {
        // The SuperFX gets the full 64 KiB whatever the header says.
        SRAMSize = 16;
        SRAMMask = 0xFFFF;
    } else if (SRAMSize == 0) {
        SRAMMask = 0;
    } else {
        // Size 3 gives 8 KiB and a mask of $1FFF. From 6 on the mask stays at $FFFF, the most that
        // 16 bits and the 64 KiB of battery RAM allow.
        SRAMMask = SRAMSize >= 6 ? 0xFFFF : static_cast<uint16_t>((1024u << SRAMSize) - 1);
    }

    KvrSetAPUCycleUnit(14);
    KvrApplyTitleFixes();

    // Done after the title fixes, which therefore see the raw bytes. The cast matters where char
    // is signed: bytes from $80 up would otherwise be negative.
    for (char* c = Title; *c; c++) {
        const uint8_t b = static_cast<uint8_t>(*c);
        if (b < 0x20 || b >= 0x7F) *c = '?';
    }

    KvrFormatROMInfo(gText, sizeof gText);
    Message(3, 0, gText);

    KvrHostFrameTick();
    // The reset comes last, when the maps, masks and chip settings it may depend on are final.
    KvrReset();
    return true;
}
