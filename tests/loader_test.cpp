// Loading cartridge images: copier headers, split files, header scoring,
// interleaved images, identification, checksums and the information line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/sound_cpu.h"
#include "chips/superfx.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The loader's messages in the order they arrived. Tests index into it, count in it and read its
// last entry, so a test that loads several images clears it before a load whose messages it
// counts.
std::vector<std::string> gMessages;
// The text is copied into a string of its own, so the pointer need not outlive the call. The two
// integers are ignored.
void CollectMessage(int, int, const char* text) { gMessages.emplace_back(text); }

using Image = std::vector<uint8_t>;

// The defaults describe a 1 MiB LoROM cartridge: size code $0A prints as 8 Mbits, and S-RAM code 3
// gives the mask $1FFF, which is 8 KiB. A test changes just the fields it is about.
struct Header {
    uint32_t base = 0x7FC0;
    std::string title = "LUMIVANE TEST";
    uint8_t map = 0x20;
    uint8_t type = 0x02;
    uint8_t sizeCode = 0x0A;
    uint8_t sramCode = 0x03;
    uint8_t region = 0x01;
    uint8_t maker = 0x33;
    // Selects a reset vector of $8000 or $0000. The scorer takes 4 points off a header whose
    // vector lies in the lower half of the bank.
    bool resetHigh = true;
    std::string makerCode = "01";  // extended header maker code
};

// Writes a plausible internal header (with a placeholder checksum pair).
void PutHeader(Image& img, const Header& h) {
    // Nothing is bounds checked: the image must reach from base - $10 to base + $3D. For $7FC0
    // that is $7FB0 to $7FFD, so 32 KiB is enough.
    uint8_t* p = img.data() + h.base;
    // The spaces pad a maker code shorter than two characters; the last four of the six bytes are
    // overwritten by the game code below.
    std::memset(p - 0x10, ' ', 6);
    std::memcpy(p - 0x10, h.makerCode.data(), std::min<size_t>(2, h.makerCode.size()));
    std::memcpy(p - 0x0E, "LUMV", 4);
    // The title field is exactly 21 bytes, padded with spaces and cut if longer, because the map
    // byte follows it directly at $15.
    std::memset(p, ' ', 21);
    std::memcpy(p, h.title.data(), std::min<size_t>(21, h.title.size()));
    p[0x15] = h.map;
    p[0x16] = h.type;
    p[0x17] = h.sizeCode;
    p[0x18] = h.sramCode;
    p[0x19] = h.region;
    p[0x1A] = h.maker;
    // Complement $FFFF and checksum $0000 add up to $FFFF, so the scorer accepts the pair as
    // matching even though the sum is not the image's own.
    p[0x1C] = p[0x1D] = 0xFF;
    p[0x1E] = p[0x1F] = 0x00;
    p[0x3C] = 0x00;
    p[0x3D] = h.resetHigh ? 0x80 : 0x00;
}

// Stores the image's own checksum in the header at base; the four bytes of
// a checksum pair always add up to the same, so the sum does not move.
void SealChecksum(Image& img, uint32_t base) {
    // PutHeader must have run first: its placeholder bytes sum to $1FE, the same as any sealed
    // pair (two times $FF). Over four zero bytes the sum would change once the pair was stored.
    const uint16_t sum = KvrImageChecksum(img.data(), static_cast<uint32_t>(img.size()));
    img[base + 0x1E] = static_cast<uint8_t>(sum);
    img[base + 0x1F] = static_cast<uint8_t>(sum >> 8);
    // The operand is promoted to int before the complement, so the casts are what cut the result
    // back to its low and high byte.
    img[base + 0x1C] = static_cast<uint8_t>(~sum);
    img[base + 0x1D] = static_cast<uint8_t>(~sum >> 8);
}

// Every 32 KiB block filled with a value of its own (block index + 1), so
// reordering shows.
Image BlockImage(uint32_t size) {
    Image img(size);
    // The shift by 15 gives the block number, so offset $8000 holds 2. In a 1 MiB image the values
    // run from 1 to 32; none is zero, which keeps image data distinct from cleared buffer.
    for (uint32_t i = 0; i < size; i++) img[i] = static_cast<uint8_t>((i >> 15) + 1);
    return img;
}

// Gives each test a started machine, a host that records messages and a scratch directory. Tests
// build an image in memory, put it on disk with Write, load it through Memory.LoadROM and then
// look at Memory, Settings and the messages.
class LoaderTest : public ::testing::Test {
protected:
    fs::path dir;

    // The messages are cleared last, after the machine has started and the collector is installed,
    // so index 0 is the first message of the test's own load.
    void SetUp() override {
        KvrTestStartMachine();
        KvrHostServices host{};
        host.Message = CollectMessage;
        KvrInstallHostServices(host);
        gMessages.clear();
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("lumivane_loader_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Without this the collector would stay installed and go on filling gMessages in tests
        // outside this fixture.
        KvrInstallHostServices(KvrDefaultHostServices());
        std::error_code ec;
        // With an error code the removal reports failure instead of throwing, so leftover files do
        // not fail a test.
        fs::remove_all(dir, ec);
    }

    // Writes copierHeader filler bytes and then the image, and returns the full path. An existing
    // file of that name is replaced, so loops reuse one name. The stream is closed on return, so
    // the data is on disk before the loader opens it.
    std::string Write(const std::string& name, const Image& img, size_t copierHeader = 0) {
        const fs::path path = dir / name;
        std::ofstream out(path, std::ios::binary);
        const std::string junk(copierHeader, '\x5C');
        out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        out.write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
        return path.string();
    }

    // Matches whole messages; a text with a varying part, such as a handle number, needs a prefix
    // check instead.
    bool Saw(const std::string& text) const {
        return std::find(gMessages.begin(), gMessages.end(), text) != gMessages.end();
    }
    int Count(const std::string& text) const {
        return static_cast<int>(std::count(gMessages.begin(), gMessages.end(), text));
    }
    // Compares as many bytes as img has and says nothing about the buffer after them. img must not
    // be larger than the ROM buffer.
    bool ROMEquals(const Image& img) const { return std::memcmp(Memory.ROM, img.data(), img.size()) == 0; }
};

TEST_F(LoaderTest, ReportsTheSteps) {
    Image img(0x100000);
    PutHeader(img, Header{});
    const std::string path = Write("steps.smc", img);
    ASSERT_TRUE(Memory.LoadROM(path.c_str()));
    // Stops the test here if messages are missing, since the lines below index into the vector.
    ASSERT_GE(gMessages.size(), 7u);
    EXPECT_EQ(gMessages[0], "Begin LoadROM()");
    EXPECT_EQ(gMessages[1], "Opening file: " + path);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the handle's value differs from run to run.
    EXPECT_EQ(gMessages[2].rfind("File opened successfully, Handle = ", 0), 0u);
    EXPECT_EQ(gMessages[3], "Reading File...");
    EXPECT_EQ(gMessages[4], "File size: 1048576");
    EXPECT_EQ(gMessages[5], "No ROM file header found.");
    EXPECT_STREQ(Memory.ROMFilename, path.c_str());
}

TEST_F(LoaderTest, FailsWithoutAFileOrWithAnEmptyOne) {
    EXPECT_FALSE(Memory.LoadROM((dir / "missing.smc").c_str()));
    // This message follows a successful open, so its absence shows that the load ended at the
    // open.
    EXPECT_FALSE(Saw("Reading File..."));
    EXPECT_FALSE(Memory.LoadROM(Write("empty.smc", Image()).c_str()));
    // A copier header and nothing else is no cartridge either.
    EXPECT_FALSE(Memory.LoadROM(Write("header_only.smc", Image(), 512).c_str()));
}

TEST_F(LoaderTest, CopierHeadersAreDetectedBySize) {
    Image img = BlockImage(0x100000);
    PutHeader(img, Header{});
    struct Case {
        size_t header;
        const char* message;
    };
    // The headerless case comes second, so the header count must drop from 1 back to 0. The file
    // sizes are $100200 and $100000: 512 bytes over a multiple of 8 KiB, and none over.
    for (const Case& c :
         {Case{512, "Found ROM file header (and ignored it)."}, Case{0, "No ROM file header found."}}) {
        SCOPED_TRACE(c.header);
        gMessages.clear();
        ASSERT_TRUE(Memory.LoadROM(Write("hdr.smc", img, c.header).c_str()));
        EXPECT_TRUE(Saw(c.message));
        EXPECT_EQ(Memory.CopierHeaders, c.header ? 1u : 0u);
        EXPECT_EQ(Memory.ImageSize, 0x100000u);
        EXPECT_TRUE(ROMEquals(img));
        EXPECT_EQ(Memory.ROM[0x100000], 0);  // the rest of the buffer is cleared
    }
}

TEST_F(LoaderTest, SuggestsACopierHeaderWhenOneWouldScoreBetter) {
    // The header sits 512 bytes late, but the file size shows no copier header.
    Image img(0x100000);
    Header h;
    // The header lands at $81C0, where a LoROM header would be if 512 extra bytes stood in front
    // of the image.
    h.base = 0x7FC0 + 0x200;
    PutHeader(img, h);
    const std::string hint =
        "The image may carry a copier header that was not found: if the game doesn't work, remove the first "
        "512 "
        "bytes of the file\n";
    ASSERT_TRUE(Memory.LoadROM(Write("late.smc", img).c_str()));
    EXPECT_EQ(Count(hint), 1);
    gMessages.clear();
    // Here the file does have 512 extra bytes, and they are removed, yet the header still sits at
    // $81C0 in what remains. The position would score better as before, so it is the header
    // already found that silences the hint.
    ASSERT_TRUE(Memory.LoadROM(Write("late_hdr.smc", img, 512).c_str()));
    EXPECT_EQ(Count(hint), 0);  // a header was found: no advice
}

TEST_F(LoaderTest, SplitImagesJoin) {
    Image img = BlockImage(0x100000);
    PutHeader(img, Header{});
    // Two halves of 512 KiB. The internal header at $7FC0 is in the first, so the second is not a
    // cartridge by itself.
    const Image first(img.begin(), img.begin() + 0x80000), second(img.begin() + 0x80000, img.end());
    struct Case {
        std::string a, b;
    };
    // The two naming schemes: a part number as the extension, and a part letter at the end of the
    // name before it.
    for (const Case& c : {Case{"game.1", "game.2"}, Case{"SF1234XA.smc", "SF1234XB.smc"}}) {
        SCOPED_TRACE(c.a);
        gMessages.clear();
        // The second part has to be on disk before the first is loaded, because the loader looks
        // for it during that call.
        Write(c.b, second, 512);
        ASSERT_TRUE(Memory.LoadROM(Write(c.a, first, 512).c_str()));
        EXPECT_EQ(Memory.ImageSize, 0x100000u);
        EXPECT_EQ(Memory.CopierHeaders, 2u);
        EXPECT_TRUE(Saw("Found multiple ROM file headers (and ignored them)."));
        EXPECT_EQ(Count("Reading File..."), 2);
        EXPECT_TRUE(ROMEquals(img));
        EXPECT_STREQ(Memory.ROMFilename, (dir / c.a).c_str());
    }
    // A name outside both schemes is read alone.
    Write("single.2", second);
    // single.2 exists beside it, but the name single.smc does not lead there, so the size stays at
    // one half.
    ASSERT_TRUE(Memory.LoadROM(Write("single.smc", first).c_str()));
    EXPECT_EQ(Memory.ImageSize, 0x80000u);
}

TEST_F(LoaderTest, HeaderPositionFollowsTheScores) {
    // Headers in both positions; LoROM's size bonus (+2) balances the
    // HiROM header's maker byte, and a missing reset vector tips it.
    struct Case {
        uint8_t hiMaker;
        bool loReset;
        bool hiROM;
    };
    // With a $00 maker the LoROM header scores 6: checksum pair, map and size, 2 each. The HiROM
    // header scores 6 with maker $33 and 4 without it. In the third case the missing reset vector
    // takes LoROM down to 2, and HiROM wins.
    for (const Case& c : {Case{0x33, true, false}, Case{0x00, true, false}, Case{0x33, false, true}}) {
        SCOPED_TRACE(testing::Message() << int(c.hiMaker) << " " << c.loReset);
        Image img(0x100000);
        Header lo, hi;
        lo.maker = 0x00;
        lo.resetHigh = c.loReset;
        hi.base = 0xFFC0;
        hi.maker = c.hiMaker;
        hi.map = 0x21;
        PutHeader(img, lo);
        PutHeader(img, hi);
        ASSERT_TRUE(Memory.LoadROM(Write("score.smc", img).c_str()));
        // The first case is a true tie, and the expectations below show that a tie goes to LoROM.
        if (c.hiMaker == 0x33 && c.loReset) {
            EXPECT_EQ(Memory.HiROMScore(false), Memory.LoROMScore(false));
        }
        EXPECT_EQ(Memory.HiROM, c.hiROM);
        EXPECT_EQ(Memory.LoROM, !c.hiROM);
    }
    // Only a HiROM header: HiROM.
    Image img(0x100000);
    Header hi;
    hi.base = 0xFFC0;
    hi.map = 0x21;
    PutHeader(img, hi);
    ASSERT_TRUE(Memory.LoadROM(Write("hirom.smc", img).c_str()));
    EXPECT_EQ(Memory.HiROM, 1);
    // In the HiROM layout bank $C0 begins at the first byte of the image.
    EXPECT_EQ(Memory.Map[KvrBlockOf(0xC00000)], reinterpret_cast<uintptr_t>(Memory.ROM));
}

TEST_F(LoaderTest, ScorerCountsEachFeature) {
    Image img(0x100000);
    Header h;
    PutHeader(img, h);
    ASSERT_TRUE(Memory.LoadROM(Write("s.smc", img).c_str()));
    std::memcpy(Memory.ROM, img.data(), img.size());
    // checksum pair +2, maker $33 +2, map nibble +2, size bonus +2.
    EXPECT_EQ(Memory.LoROMScore(false), 8);
    uint8_t* p = Memory.ROM + 0x7FC0;
    p[0x3D] = 0x00;
    // The reset vector in the lower half costs 4 points: 8 - 4.
    EXPECT_EQ(Memory.LoROMScore(false), 4);
    p[0x17] = 0x0D;  // 64 Mbits: implausible
    EXPECT_EQ(Memory.LoROMScore(false), 3);
    p[0x17] = 0x06;  // (6 - 7) mod 32 = 31: not penalised
    EXPECT_EQ(Memory.LoROMScore(false), 4);
    p[0x05] = 0x80;
    p[-0x10] = 0x01;
    // An unprintable character in the title and one in the maker code together cost 2 points: 4 -
    // 2.
    EXPECT_EQ(Memory.LoROMScore(false), 2);
    // Scores of the position a copier header would move it to.
    std::memmove(Memory.ROM + 0x200, Memory.ROM, 0x10000);
    // The header has moved from $7FC0 to $81C0. Passing true scores that place, so the same bytes
    // give the same 2 points.
    EXPECT_EQ(Memory.LoROMScore(true), 2);
}

// An image stored in interleaved order: the file's block T[k] holds the
// image's block k (n = 16 for 32 blocks).
Image Interleave(const Image& real) {
    // The block count must be a power of two from 2 to 128. Then 2n equals the count, and the loop
    // below fills each block of the file once; 32 blocks take n from 64 through 32 to 16.
    const uint32_t blocks = static_cast<uint32_t>(real.size() / 0x8000);
    uint32_t n = 64;
    while (blocks <= n) n >>= 1;
    Image file(real.size());
    for (uint32_t i = 0; i < n; i++) {
        // Even blocks go to the upper half of the file and odd ones to the lower. Image block 1,
        // which holds a HiROM header at $FFC0, becomes file block 0, so the header shows up at
        // $7FC0 with a HiROM map byte.
        std::memcpy(&file[(i + n) * 0x8000], &real[(2 * i) * 0x8000], 0x8000);
        std::memcpy(&file[i * 0x8000], &real[(2 * i + 1) * 0x8000], 0x8000);
    }
    return file;
}

TEST_F(LoaderTest, InterleavedHiROMImageIsConverted) {
    Image real = BlockImage(0x100000);
    Header h;
    h.base = 0xFFC0;
    h.map = 0x21;
    PutHeader(real, h);
    const Image file = Interleave(real);
    ASSERT_TRUE(Memory.LoadROM(Write("inter.smc", file).c_str()));
    EXPECT_TRUE(Saw("ROM image is in interleaved format - converting..."));
    // The converted image scores as HiROM, in agreement with its map byte, so there is no second
    // pass.
    EXPECT_FALSE(Saw("ROM lied about its type! Trying again."));
    EXPECT_EQ(Memory.HiROM, 1);
    EXPECT_TRUE(ROMEquals(real));
}

TEST_F(LoaderTest, ImageThatLiesAboutInterleavingIsReadAgainAsItIs) {
    // After conversion a better LoROM header turns up: the loader gives up
    // the conversion, and never converts again.
    Image real = BlockImage(0x100000);
    Header h;
    h.base = 0xFFC0;
    h.map = 0x21;
    // Without the maker points the HiROM header scores 6 and the default LoROM header 8. In the
    // file, block 0 holds the HiROM header and the LoROM one is in block 16, so the better header
    // appears only after conversion.
    h.maker = 0x00;
    PutHeader(real, h);
    PutHeader(real, Header{});
    const Image file = Interleave(real);
    ASSERT_TRUE(Memory.LoadROM(Write("liar.smc", file).c_str()));
    EXPECT_EQ(Count("ROM image is in interleaved format - converting..."), 1);
    EXPECT_EQ(Count("ROM lied about its type! Trying again."), 1);
    // Opened twice: giving up the conversion starts the load over from the file.
    EXPECT_EQ(Count("Opening file: " + (dir / "liar.smc").string()), 2);
    // This setting outlives the load, which is why the honest image below is not converted either.
    EXPECT_EQ(Settings.RejectInterleaved, 1);
    EXPECT_EQ(Settings.AssumeInterleaved, 0);
    EXPECT_EQ(Memory.LoROM, 1);
    EXPECT_EQ(Memory.HiROM, 0);
    EXPECT_TRUE(ROMEquals(file));

    // An honestly interleaved image is now left as it is.
    Image honest = BlockImage(0x100000);
    Header hh;
    hh.base = 0xFFC0;
    hh.map = 0x21;
    PutHeader(honest, hh);
    const Image honestFile = Interleave(honest);
    gMessages.clear();
    ASSERT_TRUE(Memory.LoadROM(Write("honest.smc", honestFile).c_str()));
    EXPECT_FALSE(Saw("ROM image is in interleaved format - converting..."));
    EXPECT_TRUE(ROMEquals(honestFile));
}

TEST_F(LoaderTest, ThreeMegabyteImageIsReorderedAsIfItHad128Blocks) {
    // 96 blocks: n = 64, so the table reaches blocks 96-127, which hold zeros.
    Image img = BlockImage(0x300000);
    // The whole area is cleared first, so blocks 96 to 127, which the 3 MiB image does not fill,
    // are known to be zero when they are moved.
    std::memset(Memory.ROM, 0, KVR_ROM_IMAGE_MAX);
    std::memcpy(Memory.ROM, img.data(), img.size());
    Memory.ROM[128 * 0x8000] = 0xEE;  // beyond the table: untouched
    KvrDeinterleave(Memory.ROM, 0x300000, false);
    for (uint32_t i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        // For i = 0, block 0 comes from block 64 and holds 65. From i = 32 on, the even source is
        // block 96 or later, past the image, so zeros are expected.
        const uint32_t even = i + 64, odd = i;  // source blocks of 2i and 2i + 1
        const uint8_t evenValue = even < 96 ? static_cast<uint8_t>(even + 1) : 0;
        EXPECT_EQ(Memory.ROM[(2 * i) * 0x8000], evenValue);
        EXPECT_EQ(Memory.ROM[(2 * i) * 0x8000 + 0x7FFF], evenValue);
        EXPECT_EQ(Memory.ROM[(2 * i + 1) * 0x8000 + 0x4000], static_cast<uint8_t>(odd + 1));
    }
    EXPECT_EQ(Memory.ROM[128 * 0x8000], 0xEE);
}

TEST_F(LoaderTest, WideInterleaveTouchesOnlyItsSixMegabytes) {
    std::memset(Memory.ROM, 0, KVR_ROM_SIZE);
    // Marks the first byte of each block with the block's old number, so the checks below read
    // directly as where a block came from.
    for (uint32_t b = 0; b < 192; b++) Memory.ROM[b * 0x8000] = static_cast<uint8_t>(b);
    Memory.ROM[192 * 0x8000] = 0xEE;
    KvrDeinterleave(Memory.ROM, 0x600000, true);
    // Two separate shuffles show here. Blocks 0 to 63 are interleaved among themselves with n =
    // 32, so block 0 comes from 32 and block 63 from 31. Blocks 64 to 191 use n = 64 counted from
    // block 64, so 64 comes from 128 and 191 from 127.
    EXPECT_EQ(Memory.ROM[0], 32);
    EXPECT_EQ(Memory.ROM[1 * 0x8000], 0);
    EXPECT_EQ(Memory.ROM[63 * 0x8000], 31);
    EXPECT_EQ(Memory.ROM[64 * 0x8000], 128);
    EXPECT_EQ(Memory.ROM[65 * 0x8000], 64);
    EXPECT_EQ(Memory.ROM[191 * 0x8000], 127);
    EXPECT_EQ(Memory.ROM[192 * 0x8000], 0xEE);
}

TEST_F(LoaderTest, ChecksumCountsTheTailOfAnUnevenImage) {
    // 1.5 MiB: the top 512 KiB counts twice.
    Image img(0x180000, 0);
    // The four nonzero bytes are the first and last of the 1 MiB part and of the 512 KiB tail, so
    // a range that is off by one byte changes the sum. Expected: $11 + 2 * $23 = $57.
    img[0] = 0x10;
    img[0xFFFFF] = 0x01;
    img[0x100000] = 0x20;
    img[0x17FFFF] = 0x03;
    EXPECT_EQ(KvrImageChecksum(img.data(), static_cast<uint32_t>(img.size())), 0x11 + 2 * 0x23);
    // 16-bit wrap, and the degenerate sizes.
    Image ones(0x10000, 0xFF);
    // The full sum is $FF0000, whose low 16 bits are zero.
    EXPECT_EQ(KvrImageChecksum(ones.data(), 0x10000), static_cast<uint16_t>(0xFF * 0x10000));
    EXPECT_EQ(KvrImageChecksum(ones.data(), 1), 0xFF);
    EXPECT_EQ(KvrImageChecksum(ones.data(), 3), 0xFF * 4);  // p = 2, r = 1: the tail twice

    // Through the loader: a sealed 1.5 MiB image says "checksum ok".
    Image rom = BlockImage(0x180000);
    PutHeader(rom, Header{});
    // Sealing comes after the header is in place, as the header's bytes are part of the sum.
    SealChecksum(rom, 0x7FC0);
    ASSERT_TRUE(Memory.LoadROM(Write("sum.smc", rom).c_str()));
    EXPECT_EQ(Memory.ImageChecksum, Memory.HeaderChecksum);
    EXPECT_NE(gMessages.back().find("[checksum ok]"), std::string::npos) << gMessages.back();
}

TEST_F(LoaderTest, InformationLine) {
    Image img(0x100000);
    Header h;
    h.base = 0xFFC0;
    h.title = "INFO LINE";
    // $31 is also the character '1', which is how the map byte becomes visible at the end of the
    // printed title; its low digit gives Mode 21.
    h.map = 0x31;
    h.type = 0x02;
    h.sizeCode = 0x0A;
    h.sramCode = 0x03;
    h.region = 0x02;
    PutHeader(img, h);
    SealChecksum(img, 0xFFC0);
    ASSERT_TRUE(Memory.LoadROM(Write("info.smc", img).c_str()));
    // The stored title keeps the map byte ('1') as its 22nd character.
    EXPECT_EQ(gMessages.back(),
              "\"INFO LINE" + std::string(12, ' ') +
                  "1\" [checksum ok] HiROM, 8Mbits, Type: ROM+RAM+BAT, Mode: 21, TV: PAL, S-RAM: 8Kb");
    // Region 2 is a PAL region, hence 50 frames per second.
    EXPECT_EQ(Memory.FramesPerSecond, 50u);
    EXPECT_EQ(Memory.SRAMMask, 0x1FFF);

    struct Case {
        uint8_t type, sizeCode, sramSize;
        uint16_t mask;
        const char* expected;
    };
    const Case cases[] = {
        {0x00, 0x06, 0, 0, "ROM only, Mode: 21, TV: NTSC, S-RAM: 0Kb"},
        {0x35, 0x1F, 17, 0xFFFF, "ROM+RAM+BAT+SA-1, Mode: 21, TV: NTSC, S-RAM: Corrupt"},
        {0x03, 0x08, 16, 0xFFFF, "ROM+DSP1, Mode: 21, TV: NTSC, S-RAM: 64Kb"},
        {0xF4, 0x0C, 1, 0x07FF, "ROM+RAM+CoPro-Custom, Mode: 21, TV: NTSC, S-RAM: 2Kb"},
        {0x01, 0x0B, 1, 0x07FF, "ROM+RAM, Mode: 21, TV: NTSC, S-RAM: 2Kb"},
    };
    // Runs parallel to cases, one entry per row. The size is 1 shifted left by the code minus 7:
    // code $08 gives 2 Mbits and $0C gives 32, while $06 and $1F are out of range.
    const char* sizes[] = {"Corrupt", "Corrupt", "2Mbits", "32Mbits", "16Mbits"};
    // The image loaded above switched PAL on, and the rows expect NTSC.
    Settings.PAL = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        // The fields are set directly and the line is formatted without another load, so the map
        // mode in the text is still the one from the image above.
        Memory.CartType = c.type;
        Memory.SizeCode = c.sizeCode;
        Memory.SRAMSize = c.sramSize;
        Memory.SRAMMask = c.mask;
        char line[512];
        KvrFormatROMInfo(line, sizeof line);
        const std::string s(line);
        EXPECT_NE(s.find(std::string(sizes[i]) + ", Type: " + c.expected), std::string::npos) << s;
    }
}

TEST_F(LoaderTest, TitleIsTrimmedAndMadePrintable) {
    Image img(0x100000);
    Header h;
    // Ten characters, with $80 and $1F just outside the printable range on either side. Each
    // becomes a question mark, so neither is dropped or trimmed like the padding.
    h.title = std::string("ODD\x80TITLE\x1F", 10);
    PutHeader(img, h);
    ASSERT_TRUE(Memory.LoadROM(Write("title.smc", img).c_str()));
    EXPECT_STREQ(Memory.Title, "ODD?TITLE?");  // map byte $20 is a space: trimmed too
    EXPECT_EQ(gMessages.back().rfind("\"ODD?TITLE?\" [bad checksum] LoROM", 0), 0u) << gMessages.back();
}

TEST_F(LoaderTest, CartridgeKindsChooseTheirLayouts) {
    struct Case {
        const char* name;
        uint32_t base;
        uint8_t map, type;
        std::string title;
        uint32_t probe;   // an address whose entry tells the layout apart
        uintptr_t entry;  // marker, or an offset into ROM when rom is set
        bool rom;
        uint8_t superFX, sa1, dsp1;
    };
    // A row with this entry, the SA-1 one, falls through to the last branch below, which expects
    // the block to point at FillRAM.
    const uintptr_t kNoEntry = 0;
    const Case cases[] = {
        {"LoROM", 0x7FC0, 0x20, 0x02, "PLAIN", 0x408000, 0x200000, true, 0, 0, 0},
        {"LoROM DSP-1", 0x7FC0, 0x20, 0x03, "PLAIN", 0x308000, MARK_DSP, false, 0, 0, 1},
        {"SuperFX", 0x7FC0, 0x20, 0x15, "FX", 0x400000, 0, true, 1, 0, 0},
        {"SA-1", 0x7FC0, 0x23, 0x35, "SA1", 0x003000, kNoEntry, false, 0, 1, 0},
        {"mirrored", 0x7FC0, 0x20, 0x02, "DERBY STALLION 96", 0x808000, 0x200000, true, 0, 0, 0},
        {"HiROM", 0xFFC0, 0x21, 0x02, "HI", 0xC00000, 0, true, 0, 0, 0},
        {"HiROM DSP-1", 0xFFC0, 0x21, 0x05, "HI", 0x006000, MARK_DSP, false, 0, 0, 1},
        {"extended HiROM", 0xFFC0, 0x35, 0x02, "EXT", 0xC00000, 0x200000, true, 0, 0, 0},
        {"map $22", 0xFFC0, 0x32, 0x02, "ALPHA", 0x400000, MARK_BWRAM_READ, false, 0, 0, 0},
        {"map $22, Street Fighter", 0xFFC0, 0x22, 0x02, "Super Street Fighter2", 0x400000, 0, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(0x100000);
        Header h;
        h.base = c.base;
        h.map = c.map;
        h.type = c.type;
        h.title = c.title;
        PutHeader(img, h);
        Settings.SA1Enabled = 1;  // nothing may linger from an earlier cartridge
        ASSERT_TRUE(Memory.LoadROM(Write("kind.smc", img).c_str()));
        const uintptr_t entry = Memory.Map[KvrBlockOf(c.probe)];
        if (c.rom)
            EXPECT_EQ(KvrDirectPointer(c.probe & 0xFFF000), Memory.ROM + c.entry);
        else if (c.entry != kNoEntry)
            EXPECT_EQ(entry, c.entry);
        else
            EXPECT_EQ(entry, reinterpret_cast<uintptr_t>(Memory.FillRAM));
        EXPECT_EQ(Settings.SuperFXEnabled, c.superFX);
        EXPECT_EQ(Settings.SA1Enabled, c.sa1);
        EXPECT_EQ(Settings.DSP1Enabled, c.dsp1);
        if (c.superFX) {
            // The header asks for 8 KiB of S-RAM, but a SuperFX cartridge gets 64 KiB whatever it
            // says. The bank count is 1 MiB divided by 32 KiB.
            EXPECT_EQ(Memory.SRAMMask, 0xFFFF);
            EXPECT_EQ(Memory.SRAMSize, 16);
            EXPECT_EQ(SuperFX.ROMBanks, 32u);
        }
    }
}

TEST_F(LoaderTest, TitleFixesFollowTheTitle) {
    struct Case {
        std::string title;
        std::string makerCode;
        uint8_t bg3, nmi, lineBudget;
        int32_t cycleUnit;
    };
    // STAR FOXES shows that the whole title must match and that a fix from the previous load is
    // switched off again. MORTAL KOMBAT 3 EXTRA carries maker DE, which alone gives 17, yet gets
    // 30: the title outranks the maker.
    const Case cases[] = {
        {"STAR FOX", "01", 1, 0, 0, 14},
        {"STAR FOXES", "01", 0, 0, 0, 14},
        {"STAR WING", "01", 1, 0, 0, 14},
        {"DAFFY DUCK: MARV MISS", "01", 0, 1, 0, 14},
        {"FX SKIING NINTENDO 96", "01", 0, 0, 1, 14},
        {"ANY GAME", "DE", 0, 0, 0, 17},
        {"HOOK", "01", 0, 0, 0, 17},
        {"MORTAL KOMBAT 3 EXTRA", "DE", 0, 0, 0, 30},
        {"EARTHWORM JIM 2", "01", 0, 0, 0, 30},
        {"PLAIN", "01", 0, 0, 0, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Image img(0x100000);
        Header h;
        h.title = c.title;
        h.makerCode = c.makerCode;
        PutHeader(img, h);
        ASSERT_TRUE(Memory.LoadROM(Write("fix.smc", img).c_str()));
        EXPECT_EQ(Settings.BG3ScrollFix, c.bg3);
        EXPECT_EQ(Settings.NMIOnEnableFix, c.nmi);
        EXPECT_EQ(Settings.SuperFXLineBudgetFix, c.lineBudget);
        EXPECT_EQ(IAPU.APUCycleUnit, c.cycleUnit);
    }

    // Controller options follow the request, except for the titles that
    // cannot use them; battery RAM follows the header except for one title.
    Settings.MouseRequested = Settings.MultiTapRequested = 1;
    for (const char* title : {"PLAIN", "SUPER PICROSS", "BREATH OF FIRE 2"}) {
        SCOPED_TRACE(title);
        Image img(0x100000);
        Header h;
        h.title = title;
        PutHeader(img, h);
        ASSERT_TRUE(Memory.LoadROM(Write("pad.smc", img).c_str()));
        const bool picross = std::strcmp(title, "SUPER PICROSS") == 0;
        EXPECT_EQ(Settings.MouseEnabled, !picross);
        EXPECT_EQ(Settings.MultiTapEnabled, !picross);
        // The header's code 3 gives $1FFF; the one title gets 64 KiB in spite of it.
        EXPECT_EQ(Memory.SRAMMask, std::strcmp(title, "BREATH OF FIRE 2") == 0 ? 0xFFFF : 0x1FFF);
    }
}

TEST_F(LoaderTest, OversizedFileIsCutAtTheBuffer) {
    // 9 MiB: 0x800200 bytes are read; that count looks like a copier header.
    Image big(0x900000, 0x42);
    PutHeader(big, Header{});
    ASSERT_TRUE(Memory.LoadROM(Write("big.smc", big).c_str()));
    // 8389120 is $800200, the 8 MiB buffer plus room for a copier header. Removing 512 bytes
    // leaves exactly $800000, and the image then starts at byte $200 of the file.
    EXPECT_TRUE(Saw("File size: 8389120"));
    EXPECT_EQ(Memory.ImageSize, 0x800000u);
    EXPECT_EQ(Memory.CopierHeaders, 1u);
    EXPECT_EQ(Memory.ROM[0x7FFFFF], 0x42);
}

TEST_F(LoaderTest, TinyImagesLoadWithoutReachingPastTheBuffer) {
    for (size_t size : {size_t{1}, size_t{0x2000}, size_t{0x8000}, size_t{0x10000}}) {
        SCOPED_TRACE(size);
        // Set again on each pass so that conversion is asked for even when the image has fewer
        // than the two blocks a swap needs.
        Settings.AssumeInterleaved = 1;
        Settings.RejectInterleaved = 0;
        Image img(size, 0xFF);
        ASSERT_TRUE(Memory.LoadROM(Write("tiny.smc", img).c_str()));
        // Sizes are rounded down to 8 KiB, so the one-byte file loads with an image size of 0,
        // unlike an empty file, which is refused.
        EXPECT_EQ(Memory.ImageSize, size & ~size_t{8191});
        // Anything under 32 KiB would divide to zero banks; the count is kept at one or more.
        EXPECT_GE(SuperFX.ROMBanks, 1u);
    }
}

// Every ROM of the corpus loads; the layout matches what its folder says.
TEST_F(LoaderTest, CorpusImagesLoadWithTheirLayouts) {
    const std::string root = KvrCorpusPath("krom");
    if (root.empty()) GTEST_SKIP() << "no ROM corpus";
    // Puts the default services back so that the corpus loads do not pile up in gMessages.
    KvrInstallHostServices(KvrDefaultHostServices());
    int loaded = 0, hi = 0, lo = 0, fx = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".sfc") continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        // An image whose conversion was given up leaves RejectInterleaved set, which would change
        // how the files after it are read.
        Settings.RejectInterleaved = Settings.AssumeInterleaved = 0;
        ASSERT_TRUE(Memory.LoadROM(path.c_str()));
        loaded++;
        const uintptr_t rom = reinterpret_cast<uintptr_t>(Memory.ROM);
        if (path.find("/BANK/HiROM") != std::string::npos) {
            hi++;
            EXPECT_EQ(Memory.HiROM, 1);
            EXPECT_EQ(Memory.Map[KvrBlockOf(0xC00000)], rom);  // the HiROM layout
        } else if (path.find("/BANK/LoROM") != std::string::npos) {
            lo++;
            EXPECT_EQ(Memory.HiROM, 0);
            // A map entry is a base to which the 16-bit address is added, so $8000 is taken off in
            // advance: rom - $8000 + $8000 is the first byte of the image.
            EXPECT_EQ(Memory.Map[KvrBlockOf(0x008000)], rom - 0x8000);
            EXPECT_EQ(Memory.Map[KvrBlockOf(0xC00000)], rom + 0x200000);  // the LoROM layout
        } else if (path.find("/CHIP/GSU/") != std::string::npos) {
            fx++;
            EXPECT_EQ(Settings.SuperFXEnabled, 1);
            EXPECT_EQ(Memory.Map[KvrBlockOf(0x700000)], reinterpret_cast<uintptr_t>(Memory.SRAM));
        }
    }
    // The checks above hang on folder names in the paths. These counts fail the test if a folder
    // is missing or renamed, where it would otherwise pass without having checked a layout.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(hi, 0);
    EXPECT_GT(lo, 0);
    EXPECT_GT(fx, 0);
    std::printf("corpus: %d images loaded (%d HiROM, %d LoROM, %d SuperFX checked)\n", loaded, hi, lo, fx);
}

}  // namespace
