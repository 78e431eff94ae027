// The window front end without a display: the bitmap loader, the frame
// composition and drawing, the button words, the pad assignment, the waits
// and the pacer on a fake clock, the key map, battery saves, the quit flag.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "frontend/battery_save.h"
#include "frontend/command_line.h"
#include "frontend/input.h"
#include "frontend/input_config.h"
#include "frontend/pacing.h"
#include "frontend/quit.h"
#include "frontend/video_output.h"
#include "frontend/window_frontend.h"
#include "platform/headless/headless.h"
#include "platform/sdl/sdl_backend.h"

namespace {

// mkdtemp replaces the X characters in place, so the template has to be a writable array; the
// returned string copies it before the array goes out of scope. The caller deletes its files first
// and then the folder, because rmdir refuses one that is not empty.
std::string TempDir() {
    char tmpl[] = "/tmp/lumivane-window-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    return tmpl;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the code under test opens it. Opening also truncates, so a shorter file keeps no
    // tail of the previous one.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file. The battery test
// relies on this to see that no save was written.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The host messages of a test, one string each.
std::vector<std::string> gMessages;
void KeepMessage(int, int, const char* text) { gMessages.emplace_back(text); }

// Fixture that records host messages. The services struct is value-initialised, so its other
// members start out zero, and the list is emptied before each test. TearDown installs an empty
// set, so later tests do not go on filling gMessages.
class WithMessages : public ::testing::Test {
protected:
    void SetUp() override {
        gMessages.clear();
        KvrHostServices host = {};
        host.Message = KeepMessage;
        KvrInstallHostServices(host);
    }
    void TearDown() override { KvrInstallHostServices({}); }
    // Looks for a substring, so a message may carry more text around the expected words.
    bool Said(const std::string& text) const {
        for (const std::string& m : gMessages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

// ---- the bitmap loader ----

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    // Low byte first whatever the byte order of the host, as bitmap headers are little-endian:
    // 0x1234 is stored as 34 12.
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    Put16(v, at, x & 0xFFFF);
    Put16(v, at + 2, x >> 16);
}

// Describes a bitmap file to generate; the defaults give a valid 3 x 2 picture and a test changes
// what it wants to break. The cases below fill it by position, so the order of the members
// matters: {5, 4, 24, 0, 37} sets Gap to 37.
struct BitmapSpec {
    int32_t Width = 3, Height = 2;
    uint16_t Bits = 24;
    uint32_t Compression = 0;
    uint32_t Gap = 0;     // bytes between the headers and the pixels
    int32_t Offset = -1;  // the pixel-data offset written (-1: the true one)
    size_t Cut = 0;       // bytes cut off the end
    const char* Magic = "BM";
};

// The colour of pixel (x, y) counted from the top: distinct 8-bit channels.
uint8_t Red(int x, int y) { return static_cast<uint8_t>(8 * (x + 1)); }
// The channels are multiples of 8, so cutting them to five bits with a shift of 3 loses nothing: y
// = 2 gives 24, which becomes 3.
uint8_t Green(int x, int y) { return static_cast<uint8_t>(8 * (y + 1)); }
uint8_t Blue(int x, int y) { return static_cast<uint8_t>(8 * (x + y)); }

// Builds the file in memory: 14 bytes of file header, 40 of info header, the optional gap, then
// the rows. Values from the spec go into the header unchecked, which is how the invalid files are
// made.
std::vector<uint8_t> MakeBitmap(const BitmapSpec& s) {
    // Rounds a row up to a multiple of four bytes: width 3 takes 9 and becomes 12, width 4 stays
    // at 12, width 5 goes from 15 to 16. A negative width counts as 0 here, while the header still
    // receives the negative number.
    const size_t stride = (static_cast<size_t>(s.Width > 0 ? s.Width : 0) * 3 + 3) & ~size_t{3};
    const size_t rows = s.Height > 0 ? static_cast<size_t>(s.Height) : 0;
    std::vector<uint8_t> v(54 + s.Gap + stride * rows, 0xEE);  // padding and gap bytes are junk
    v[0] = static_cast<uint8_t>(s.Magic[0]);
    v[1] = static_cast<uint8_t>(s.Magic[1]);
    Put32(v, 2, static_cast<uint32_t>(v.size()));
    Put32(v, 6, 0);
    // A given Offset changes the header field alone; the pixels stay right behind the gap, so the
    // header then points somewhere else.
    Put32(v, 10, s.Offset >= 0 ? static_cast<uint32_t>(s.Offset) : 54 + s.Gap);
    Put32(v, 14, 40);
    Put32(v, 18, static_cast<uint32_t>(s.Width));
    Put32(v, 22, static_cast<uint32_t>(s.Height));
    Put16(v, 26, 1);
    Put16(v, 28, s.Bits);
    Put32(v, 30, s.Compression);
    Put32(v, 34, static_cast<uint32_t>(stride * rows));
    for (size_t i = 38; i < 54; i++) v[i] = 0;
    for (size_t row = 0; row < rows; row++) {
        // The first row in the file is the lowest line of the picture: with two rows, row 0 holds
        // y = 1 and row 1 holds y = 0.
        const int y = static_cast<int>(rows - 1 - row);  // bottom-up
        for (int x = 0; x < s.Width; x++) {
            uint8_t* p = &v[54 + s.Gap + row * stride + 3 * static_cast<size_t>(x)];
            // A 24-bit bitmap stores blue first and red last.
            p[0] = Blue(x, y);
            p[1] = Green(x, y);
            p[2] = Red(x, y);
        }
    }
    // Cutting comes last, so the size fields written above still state the full length and the
    // header promises more than the file holds.
    v.resize(v.size() - s.Cut);
    return v;
}

using BitmapLoader = WithMessages;

// Takes the vector by value, so the shortened copy leaves the argument of the caller alone. The
// lengths used below end inside the file header (10 of 14 bytes) and inside the info header (30 of
// 54).
std::vector<uint8_t> Prefix(std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
}

// The pitch is in bytes: a surface 3 pixels wide gets 16 instead of 6. A loader that stepped by
// the width would put the second line in the wrong place.
std::unique_ptr<platform::Surface> WidePitchSurface(int w, int h) {
    return platform::headless::CreateSurfaceWithPitch(w, h, w * 2 + 10);
}
// A factory that fails, for the path where the file is good but no surface can be made.
std::unique_ptr<platform::Surface> NoSurface(int, int) { return nullptr; }

TEST_F(BitmapLoader, HonoursTheOffsetAndTheRowPaddingAndTheSurfacePitch) {
    const std::string dir = TempDir();
    struct Case {
        BitmapSpec Spec;
        KvrSurfaceFactory Make;
    } cases[] = {
        {{3, 2}, platform::headless::CreateSurface},             // 9 bytes a row, padded to 12
        {{4, 3}, platform::headless::CreateSurface},             // no padding
        {{5, 4, 24, 0, 37}, platform::headless::CreateSurface},  // pixels 37 bytes after the headers
        {{3, 5, 24, 0, 8}, WidePitchSurface},
    };
    // The same path is rewritten for each case, and the loaded surface is compared pixel by pixel
    // with the colours the file was generated from.
    for (const Case& c : cases) {
        const std::string path = dir + "/a.bmp";
        WriteBytes(path, MakeBitmap(c.Spec));
        auto s = KvrLoadBitmapFile(path, c.Make);
        ASSERT_NE(s, nullptr) << c.Spec.Width << "x" << c.Spec.Height;
        ASSERT_EQ(s->Width(), c.Spec.Width);
        ASSERT_EQ(s->Height(), c.Spec.Height);
        uint16_t* px = s->Lock();
        for (int y = 0; y < c.Spec.Height; y++)
            for (int x = 0; x < c.Spec.Width; x++) {
                // Expected word in 5-5-5 format with red on top. Pixel (0, 0) has red 8, green 8
                // and blue 0, so the word is (1 << 10) | (1 << 5) = 0x0420.
                const uint16_t want = static_cast<uint16_t>(((Red(x, y) >> 3) << 10) |
                                                            ((Green(x, y) >> 3) << 5) | (Blue(x, y) >> 3));
                EXPECT_EQ(platform::Line(px, s->Pitch(), y)[x], want) << x << "," << y;
            }
        s->Unlock();
    }
    std::remove((dir + "/a.bmp").c_str());
    rmdir(dir.c_str());
}

TEST_F(BitmapLoader, RejectsBadFilesWithTheirMessage) {
    const std::string dir = TempDir();
    const std::string path = dir + "/b.bmp";
    BitmapSpec truncated;
    // The default file has 54 + 2 * 12 = 78 bytes, so this leaves 77. The missing byte is row
    // padding, not a pixel, and the file must be refused all the same.
    truncated.Cut = 1;
    BitmapSpec behind;
    behind.Offset = 100000;  // past the end of the file
    BitmapSpec inside;
    inside.Offset = 20;  // inside the headers
    BitmapSpec magic;
    magic.Magic = "MB";
    // Pairs a broken file with the message it must cause. Files with a zero or negative side hold
    // just the 54 header bytes, yet the complaint has to be about the size. The two files with a
    // side of 4097 are complete, so their dimensions alone must get them refused.
    struct Case {
        std::vector<uint8_t> File;
        const char* Message;
    } cases[] = {
        {MakeBitmap(truncated), "Corrupt Bitmap, not enough bitmap info"},
        {MakeBitmap(behind), "Corrupt Bitmap, not enough bitmap info"},
        {MakeBitmap(inside), "Corrupt Bitmap"},
        {MakeBitmap(magic), "Invalid Bitmap"},
        {MakeBitmap({3, 2, 16}), "Invalid Bit Depth"},
        {MakeBitmap({3, 2, 24, 1}), "Invalid Bitmap Compression"},
        {MakeBitmap({0, 2}), "Invalid Bitmap Size"},
        {MakeBitmap({-3, 2}), "Invalid Bitmap Size"},
        {MakeBitmap({3, 0}), "Invalid Bitmap Size"},
        {MakeBitmap({3, -2}), "Invalid Bitmap Size"},
        {MakeBitmap({4097, 1}), "Invalid Bitmap Size"},
        {MakeBitmap({1, 4097}), "Invalid Bitmap Size"},
        {Prefix(MakeBitmap({}), 10), "Header not read properly"},
        {Prefix(MakeBitmap({}), 30), "Corrupt Bitmap"},
    };
    for (const Case& c : cases) {
        // Without this, a message left from an earlier case could satisfy the check for this one.
        gMessages.clear();
        WriteBytes(path, c.File);
        EXPECT_EQ(KvrLoadBitmapFile(path, platform::headless::CreateSurface), nullptr) << c.Message;
        EXPECT_TRUE(Said(c.Message)) << c.Message;
    }
    gMessages.clear();
    // The file is valid this time, so the failure can come from the surface factory alone.
    WriteBytes(path, MakeBitmap({}));
    EXPECT_EQ(KvrLoadBitmapFile(path, NoSurface), nullptr);
    EXPECT_TRUE(Said("Failed to create DirectDraw Surface"));
    gMessages.clear();
    EXPECT_EQ(KvrLoadBitmapFile(dir + "/absent.bmp", platform::headless::CreateSurface), nullptr);
    // Compares the whole list, not a substring: a missing file gives exactly one message.
    EXPECT_EQ(gMessages, std::vector<std::string>{"Error loading Bitmap File: File not Found"});
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

// ---- composing a frame ----

TEST(ComposeFrame, CopiesWithBothPitchesStretchesIntoTheModeAndBlackensTheBorders) {
    // Source, intermediate picture and back buffer each get a pitch wider than their pixels: 600
    // bytes for 512, 700 for 512 and 1400 for 1280. Mixing up two of them would slant the result.
    constexpr int kPitchWords = 300;  // the renderer's lines, wider than the picture
    std::vector<uint16_t> pixels(kPitchWords * 239);
    // Neighbouring columns differ by 7 and neighbouring lines by 131, so a sample taken one column
    // or one line off gives a different value.
    for (int y = 0; y < 239; y++)
        for (int x = 0; x < 256; x++)
            pixels[static_cast<size_t>(y * kPitchWords + x)] =
                static_cast<uint16_t>((x * 7 + y * 131) & 0x7FFF);
    auto picture = platform::headless::CreateSurfaceWithPitch(256, 239, 700);
    auto back = platform::headless::CreateSurfaceWithPitch(640, 480, 1400);
    for (int mode = 0; mode < KVR_VIDEO_MODE_COUNT; mode++) {
        for (int height : {224, 239, 400}) {
            platform::FillRect(*back, {0, 0, 640, 480}, 0x1234);  // stale pixels everywhere
            const KvrPictureView view = {pixels.data(), 256, 239, kPitchWords * 2};
            // Asks for more than the view holds: 512 columns where it has 256 and, in the last
            // round, 400 lines where it has 239. The expected values below clamp both, so nothing
            // is read past the source.
            ASSERT_TRUE(KvrComposeFrame(view, 512, height, *picture, *back, mode));
            const int lines = height > 239 ? 239 : height;
            const platform::Rect r = KvrVideoModes[mode].Target;
            uint16_t* px = back->Lock();
            for (int y = 0; y < 480; y++)
                for (int x = 0; x < 640; x++) {
                    // Outside the target rectangle black is expected, so the stale 0x1234 has to
                    // be overwritten there too.
                    uint16_t want = 0;
                    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) {
                        // Picks the source column under the centre of the target pixel, in whole
                        // numbers. For a rectangle 512 wide, columns 0 and 1 give 0 and column 2
                        // gives 5 * 256 / 1024 = 1. The row is found in the same way, from the
                        // clamped line count.
                        const int sx = (2 * (x - r.Left) + 1) * 256 / (2 * r.Width());
                        const int sy = (2 * (y - r.Top) + 1) * lines / (2 * r.Height());
                        want = pixels[static_cast<size_t>(sy * kPitchWords + sx)];
                    }
                    ASSERT_EQ(platform::Line(px, back->Pitch(), y)[x], want)
                        << "mode " << mode << " height " << height << " at " << x << "," << y;
                }
            back->Unlock();
        }
    }
    // The loop takes its rectangles from the mode table and would follow a changed entry, so these
    // lines pin some values of the table itself.
    EXPECT_STREQ(KvrVideoModes[0].Name, "TV Mode (Small Borders)");
    EXPECT_EQ(KvrVideoModes[0].Target.Left, 16);
    EXPECT_EQ(KvrVideoModes[0].Target.Bottom, 468);
}

// A high-resolution interlaced picture is shown whole, its 512 x 448 into
// the same rectangle.
TEST(ComposeFrame, AHighResolutionInterlacedPictureIsShownWhole) {
    constexpr int kW = 512, kH = 448;
    std::vector<uint16_t> pixels(static_cast<size_t>(kW) * kH);
    // Along a line x ^ y is different for each x, and down a column for each y, so a dropped or
    // doubled column or line shows up in the comparison.
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            pixels[static_cast<size_t>(y * kW + x)] = static_cast<uint16_t>((x ^ y) & 0x7FFF);
    // The intermediate picture has to be made at the maximum size here; 256 x 239 could not hold a
    // 512 x 448 source.
    auto picture = platform::headless::CreateSurface(KVR_PICTURE_MAX_WIDTH, KVR_PICTURE_MAX_LINES);
    auto back = platform::headless::CreateSurface(640, 480);
    const KvrPictureView view = {pixels.data(), kW, kH, kW * 2};
    ASSERT_TRUE(KvrComposeFrame(view, kW, kH, *picture, *back, 2));
    const platform::Rect r = KvrVideoModes[2].Target;
    uint16_t* px = back->Lock();
    // Samples the rectangle instead of visiting each pixel. Both steps are odd, so odd and even
    // target lines and columns are both checked.
    for (int y = r.Top; y < r.Bottom; y += 7)
        for (int x = r.Left; x < r.Right; x += 5) {
            const int sx = (2 * (x - r.Left) + 1) * kW / (2 * r.Width());
            const int sy = (2 * (y - r.Top) + 1) * kH / (2 * r.Height());
            ASSERT_EQ(platform::Line(px, back->Pitch(), y)[x], pixels[static_cast<size_t>(sy * kW + sx)])
                << x << "," << y;
        }
    back->Unlock();
}

// The view claims 256 x 239 pixels but points at a single one, so the call has to return false on
// a zero width or a negative height before it reads the source.
TEST(ComposeFrame, AnEmptyPictureDrawsNothing) {
    uint16_t pixel = 0;
    auto picture = platform::headless::CreateSurface(256, 239);
    auto back = platform::headless::CreateSurface(640, 480);
    EXPECT_FALSE(KvrComposeFrame({&pixel, 256, 239, 512}, 0, 224, *picture, *back, 0));
    EXPECT_FALSE(KvrComposeFrame({&pixel, 256, 239, 512}, 256, -1, *picture, *back, 0));
}

TEST(ShadedRect, BlendsTheCornerColoursWithTheirAlphaAndClips) {
    auto s = platform::headless::CreateSurface(8, 4);
    // Red 10, green 20 and blue 30 in five bits each, so a changed or swapped channel alters the
    // word.
    const uint16_t grey = (10 << 10) | (20 << 5) | 30;
    platform::FillRect(*s, {0, 0, 8, 4}, grey);
    const uint32_t clear[4] = {0x00FF0000, 0x00FF0000, 0x00FF0000, 0x00FF0000};
    // The rectangle reaches past the 8 x 4 surface on all four sides, so drawing must clip it. The
    // colours carry alpha in their top byte: this is pure red with alpha 0.
    platform::ShadedRect(*s, {-5, -5, 20, 20}, clear);
    EXPECT_EQ(s->Lock()[0], grey) << "alpha 0 leaves the picture";
    const uint32_t red[4] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    // Row 1, column 2 is the first pixel of this rectangle and must become full red, 31 in the top
    // channel. Row 0 of the same column lies just above it and must stay grey.
    platform::ShadedRect(*s, {2, 1, 4, 3}, red);
    EXPECT_EQ(platform::Line(s->Lock(), s->Pitch(), 1)[2], 31 << 10);
    EXPECT_EQ(platform::Line(s->Lock(), s->Pitch(), 0)[2], grey) << "outside the rectangle";
    // Left black, right white, opaque: the columns climb evenly.
    const uint32_t ramp[4] = {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF};
    // Entries 0 and 2 are the left corners, 1 and 3 the right ones. Reading the lowest five bits
    // is enough, since the colours are greys.
    platform::ShadedRect(*s, {0, 0, 8, 4}, ramp);
    const uint16_t* line = s->Lock();
    for (int x = 1; x < 8; x++) EXPECT_GT(line[x] & 31, line[x - 1] & 31) << x;
    // Half alpha over black: half the colour.
    platform::FillRect(*s, {0, 0, 8, 4}, 0);
    const uint32_t half[4] = {0x80F8F8F8, 0x80F8F8F8, 0x80F8F8F8, 0x80F8F8F8};
    // 0xF8 is 31 in five bits. Mixed with black at alpha 0x80, about half, it comes to a little
    // over 15, and the expected 15 shows that the fraction is dropped.
    platform::ShadedRect(*s, {0, 0, 8, 4}, half);
    EXPECT_EQ(s->Lock()[0] & 31, 15);
}

// ---- button words ----

TEST(ButtonWords, EachHostButtonAndDirectionGivesItsConsoleBit) {
    // Pairs a bit of the host state word with the console bit it must become. Bits 8 to 11 map to
    // 0: those host buttons exist but do not reach the console.
    struct Case {
        uint32_t State;
        uint32_t Console;
    } cases[] = {
        {1u << 0, 0x0080},
        {1u << 1, 0x8000},
        {1u << 2, 0x0040},
        {1u << 3, 0x4000},
        {1u << 4, 0x1000},
        {1u << 5, 0x2000},
        {1u << 6, 0x0020},
        {1u << 7, 0x0010},
        {1u << 8, 0},
        {1u << 9, 0},
        {1u << 10, 0},
        {1u << 11, 0},
        {KVR_STATE_UP, 0x0800},
        {KVR_STATE_DOWN, 0x0400},
        {KVR_STATE_LEFT, 0x0200},
        {KVR_STATE_RIGHT, 0x0100},
    };
    // Collects the inputs and their expected outputs. The combined state must give the OR of the
    // single results, so no button hides another, not even opposite directions pressed together.
    uint32_t all = 0, allConsole = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(KvrConsoleWord(c.State), c.Console) << std::hex << c.State;
        all |= c.State;
        allConsole |= c.Console;
    }
    EXPECT_EQ(KvrConsoleWord(all), allConsole);
    // Bit 31 has to stay free because callers OR KVR_PAD_PRESENT into the word.
    EXPECT_EQ(allConsole & 0x8000000Fu, 0u) << "bits 0-3 and 31 are never buttons";
}

TEST(ButtonWords, TheStickLeavesTheDeadZoneBeyondCentrePlusMinus64) {
    // The centre is 127 and a distance of 64 still counts as rest: 191 and 63 give nothing, 192
    // gives right and 62 gives left or up. The two axes are judged separately.
    struct Case {
        uint8_t X, Y;
        uint32_t State;
    } cases[] = {
        {127, 127, 0},
        {0, 0, KVR_STATE_LEFT | KVR_STATE_UP},
        {191, 127, 0},
        {192, 127, KVR_STATE_RIGHT},
        {63, 63, 0},
        {62, 62, KVR_STATE_LEFT | KVR_STATE_UP},
        {255, 255, KVR_STATE_RIGHT | KVR_STATE_DOWN},
    };
    for (const Case& c : cases) {
        platform::InputState s;
        s.X = c.X;
        s.Y = c.Y;
        EXPECT_EQ(KvrStateWord(s), c.State) << int(c.X) << "," << int(c.Y);
    }
    platform::InputState s;
    s.X = s.Y = 0;
    // Both axes at 0 mean left (0x0200) and up (0x0800), together 0x0A00; the present flag adds
    // bit 31.
    EXPECT_EQ(KvrConsoleWord(KvrStateWord(s)) | KVR_PAD_PRESENT, 0x80000A00u);
    s.Buttons = 0xFFFF;
    EXPECT_EQ(KvrStateWord(s) & 0xFFF, 0xFFFu) << "only twelve buttons";
}

// ---- the pad assignment ----

class FakeDevice final : public platform::InputDevice {
public:
    FakeDevice(int id, platform::DeviceKind kind = platform::DeviceKind::Joystick) : id_(id), kind_(kind) {}
    platform::DeviceKind Kind() const override { return kind_; }
    int Id() const override { return id_; }
    const std::string& Name() const override { return name_; }
    // The poll is counted first, so with releaseAfter = 10 polls 1 to 10 report the buttons and
    // the 11th reports none; -1 keeps them held. The state is filled in even when broken makes the
    // result false, so a caller has to check the result to ignore the buttons.
    bool Poll(platform::InputState& s) override {
        polls++;
        if (releaseAfter >= 0 && polls > releaseAfter) buttons = 0;
        s = platform::InputState{};
        s.Buttons = buttons;
        return !broken;
    }
    uint16_t buttons = 0;
    bool broken = false;
    int polls = 0;
    int releaseAfter = -1;

private:
    int id_;
    platform::DeviceKind kind_;
    std::string name_ = "fake";
};

// Devices handed to the input layer, still reachable by the test.
FakeDevice* Attach(int id) {
    // The raw pointer is taken before the move, which leaves d empty. It owns nothing and must not
    // be used once the input layer has let go of the device.
    auto d = std::make_unique<FakeDevice>(id);
    FakeDevice* p = d.get();
    KvrAttachController(std::move(d));
    return p;
}

// Fixture for the pad tests. The input layer is reached through free functions and keeps its
// devices between calls, so it is cleared before and after each test. A fake keyboard with id -1
// is installed, and the game menu is removed at the end.
class Pads : public ::testing::Test {
protected:
    void SetUp() override {
        KvrInputClear();
        auto k = std::make_unique<FakeDevice>(-1, platform::DeviceKind::Keyboard);
        keyboard = k.get();
        KvrSetKeyboard(std::move(k));
    }
    void TearDown() override {
        KvrInputClear();
        KvrSetGameMenu(nullptr);
    }
    FakeDevice* keyboard = nullptr;
};

// Bits of the host state word. A, B and Y become 0x0080, 0x8000 and 0x4000 on the console; the
// menu bit has no console counterpart.
constexpr uint16_t kButtonA = 1u << 0, kButtonB = 1u << 1, kButtonY = 1u << 3, kMenu = 1u << 8;

TEST_F(Pads, PadOneReadsTheKeyboardAndTheFirstControllerTheOthersTheirOwn) {
    for (int pad = 0; pad < 4; pad++)
        EXPECT_EQ(KvrReadJoypad(pad), KVR_PAD_PRESENT) << "present with no buttons";
    EXPECT_EQ(KvrReadJoypad(4), 0u) << "the fifth pad reads nothing";
    // The order of attaching decides the pad: the first controller shares pad 0 with the keyboard,
    // the second gets pad 1. Pad 0 therefore reports A from the keyboard and B from the controller
    // in one word.
    FakeDevice* first = Attach(10);
    FakeDevice* second = Attach(11);
    keyboard->buttons = kButtonA;
    first->buttons = kButtonB;
    second->buttons = kButtonY;
    EXPECT_EQ(KvrReadJoypad(0), KVR_PAD_PRESENT | 0x0080 | 0x8000);
    EXPECT_EQ(KvrReadJoypad(1), KVR_PAD_PRESENT | 0x4000);
    EXPECT_EQ(KvrReadJoypad(2), KVR_PAD_PRESENT);
    // The device still holds Y and fills the state in, so an empty word here means that the failed
    // result was respected.
    second->broken = true;
    EXPECT_EQ(KvrReadJoypad(1), KVR_PAD_PRESENT) << "a failed poll reads no buttons";
    EXPECT_EQ(KvrPollInputDevice(2), 0u);
    EXPECT_EQ(KvrPollInputDevice(7), 0u);
}

TEST_F(Pads, ControllersKeepTheirPadsAndAWaitingOneTakesAFreedPad) {
    // Ids 20 to 23 fill pads 0 to 3, and 24 counts as attached while it waits. When 21 leaves, 24
    // takes pad 1. When 20 leaves nobody is waiting, so pad 0 stays empty and the others do not
    // shift down.
    for (int id = 20; id < 25; id++) Attach(id);  // the fifth waits
    EXPECT_EQ(KvrControllerInSlot(3), 23);
    EXPECT_TRUE(KvrControllerAttached(24));
    KvrDetachController(21);
    EXPECT_EQ(KvrControllerInSlot(0), 20);
    EXPECT_EQ(KvrControllerInSlot(1), 24) << "the waiting controller moves in";
    EXPECT_EQ(KvrControllerInSlot(2), 22) << "the others keep their pads";
    KvrDetachController(20);
    EXPECT_EQ(KvrControllerInSlot(0), -1);
    Attach(30);
    EXPECT_EQ(KvrControllerInSlot(0), 30) << "a new controller takes the lowest free pad";
    // Id 99 was not attached, so there is nothing to remove.
    KvrDetachController(99);
    EXPECT_FALSE(KvrControllerAttached(21));
}

// A global, so that the menu callback can reach the counter without capturing anything.
int gMenuRuns;
TEST_F(Pads, HostButtonNineRunsTheGameMenuAndTheWordKeepsTheOtherButtons) {
    gMenuRuns = 0;
    // The menu bit is held together with A through both reads. It is absent from the returned word
    // with and without a menu installed, and the one read with a menu runs it once.
    keyboard->buttons = kMenu | kButtonA;
    EXPECT_EQ(KvrReadJoypad(0), KVR_PAD_PRESENT | 0x0080) << "without a menu nothing happens";
    KvrSetGameMenu([] { gMenuRuns++; });
    EXPECT_EQ(KvrReadJoypad(0), KVR_PAD_PRESENT | 0x0080);
    EXPECT_EQ(gMenuRuns, 1);
}

// ---- waits and the pacer on a fake clock ----

class FakeClock final : public KvrClock {
public:
    // A clock that moves when told to: sleeping advances it by exactly the time asked for, so
    // waits of seconds finish at once and can be measured. It also counts sleeps and event pumps,
    // and can report a quit.
    explicit FakeClock(uint64_t startNs) : now(startNs) {}
    // The cut to 32 bits makes the millisecond count wrap, as the kNearWrap tests need;
    // Nanoseconds goes on without a jump.
    uint32_t Ticks() override { return static_cast<uint32_t>(now / 1000000u); }
    uint64_t Nanoseconds() override { return now; }
    void SleepNanoseconds(uint64_t ns) override {
        slept += ns;
        sleeps++;
        now += ns;
    }
    // With quitAfter = 3 the first three calls return true and the fourth reports the quit. A
    // negative value means no quit at all.
    bool PumpEvents() override {
        pumps++;
        return !(quitAfter >= 0 && pumps > quitAfter);
    }
    uint64_t now;
    uint64_t slept = 0;
    int sleeps = 0, pumps = 0, quitAfter = -1;
};

// A millisecond counter 100 ms before it wraps.
constexpr uint64_t kNearWrap = (uint64_t{0xFFFFFFFF} - 100) * 1000000u;

TEST(Waits, SleepTheirTimeInShortStepsAcrossTheTickCounterWrap) {
    // Runs the same wait from 0 and from shortly before the wrap. In the second case the tick
    // count falls back to 0 about 100 ms into the wait, so elapsed time has to come from a
    // difference and not from comparing with an end time.
    for (uint64_t start : {uint64_t{0}, kNearWrap}) {
        FakeClock clock(start);
        EXPECT_TRUE(KvrSleepingWait(clock, 1000));
        EXPECT_GE(clock.slept, 1000u * 1000000u);
        EXPECT_LT(clock.slept, 1006u * 1000000u) << "it does not overshoot";
        // 200 pumps in 1000 ms means events are handled at least every 5 ms on average.
        EXPECT_GE(clock.pumps, 200) << "events are handled every few milliseconds";
        EXPECT_LE(clock.slept / static_cast<uint64_t>(clock.sleeps), uint64_t{KVR_WAIT_STEP_MS} * 1000000u);
    }
}

TEST(Waits, EndAtOnceOnAQuit) {
    FakeClock clock(kNearWrap);
    // Pumps 1 to 3 succeed and the fourth reports the quit, so at most three steps are slept out
    // of the 3000 ms asked for.
    clock.quitAfter = 3;
    EXPECT_FALSE(KvrSleepingWait(clock, 3000));
    EXPECT_LE(clock.slept, 3u * KVR_WAIT_STEP_MS * 1000000u);
}

TEST_F(Pads, WaitForReleasePumpsAndSleepsUntilEveryDeviceIsUp) {
    FakeDevice* pad = Attach(40);
    pad->buttons = kButtonB;
    // Ten polls find B held and the eleventh finds it up: ten sleeps between them, and at least
    // one pump for each look.
    pad->releaseAfter = 10;
    FakeClock clock(kNearWrap);
    EXPECT_TRUE(KvrWaitInputRelease(clock));
    EXPECT_EQ(clock.sleeps, 10);
    EXPECT_EQ(clock.slept, 10u * KVR_WAIT_STEP_MS * 1000000u);
    EXPECT_GE(clock.pumps, 11);

    keyboard->buttons = kButtonA;  // held for good: only a quit ends the wait
    // The clock is used a second time and its pump count runs on, so the limit is set relative to
    // the current count.
    clock.quitAfter = clock.pumps + 5;
    EXPECT_FALSE(KvrWaitInputRelease(clock));
}

TEST(Pacer, HoldsFramesToTheRateWithoutDriftAndWithoutARushAfterAStall) {
    for (double hz : {KVR_NTSC_HZ, KVR_PAL_HZ}) {
        FakeClock clock(kNearWrap);
        KvrFramePacer pacer;
        pacer.SetRate(hz);
        pacer.Start(clock);
        const uint64_t start = clock.now;
        for (int frame = 0; frame < 600; frame++) {
            // The work counts towards the frame, so the pacer may sleep just the rest of the
            // period. The total over 600 frames must match within a microsecond, which leaves less
            // than 2 ns of error per frame; rounding to milliseconds would drift far beyond that.
            clock.now += 2000000;  // each frame takes 2 ms
            pacer.Pace(clock, false);
        }
        const double seconds = static_cast<double>(clock.now - start) / 1e9;
        EXPECT_NEAR(seconds, 600 / hz, 1e-6) << hz;
    }
    FakeClock clock(0);
    KvrFramePacer pacer;
    pacer.SetRate(KVR_NTSC_HZ);
    pacer.Start(clock);
    // The first call after the stall is late and must not sleep, and the schedule has to restart
    // from there. If the missed frames stayed owed, the following calls would return at once until
    // they were caught up.
    clock.now += 1000000000;  // a one-second stall
    pacer.Pace(clock, false);
    const int sleepsBefore = clock.sleeps;
    pacer.Pace(clock, false);
    EXPECT_EQ(clock.sleeps, sleepsBefore + 1) << "after a stall the next frame waits its period again";
    // The total covers both calls since the stall, so one period here also shows that the late
    // call did not sleep.
    EXPECT_NEAR(static_cast<double>(clock.slept), 1e9 / KVR_NTSC_HZ, 1e3);
    const uint64_t slept = clock.slept;
    for (int i = 0; i < 100; i++) pacer.Pace(clock, true);
    EXPECT_EQ(clock.slept, slept) << "fast-forward never sleeps";
}

// ---- the key map ----

TEST(KeyMap, TheDefaultsAreTheDocumentedKeysAndButtons) {
    const KvrInputConfig c = KvrDefaultInputConfig();
    // Control numbers match the bits of the state word: 1 is the console's B, 0 its A, and 8 the
    // menu.
    struct Case {
        int Control;
        const char* Key;
    } keys[] = {
        {platform::kUp, "Up"}, {platform::kRight, "Right"}, {1, "Z"}, {0, "X"}, {3, "A"},     {2, "S"},
        {4, "Return"},         {5, "Right Shift"},          {6, "Q"}, {7, "W"}, {8, "Escape"}};
    for (const Case& k : keys)
        EXPECT_EQ(c.Keyboard.Codes[k.Control], std::vector<int>{platform::KeyCode(k.Key)}) << k.Key;
    EXPECT_EQ(c.FullscreenKeys, std::vector<int>{platform::KeyCode("F11")});
    EXPECT_EQ(c.FastForwardKeys, std::vector<int>{platform::KeyCode("Tab")});
    EXPECT_EQ(c.Controller.Codes[1], std::vector<int>{platform::PadCode("a")}) << "south is the console's B";
    EXPECT_EQ(c.Controller.Codes[0], std::vector<int>{platform::PadCode("b")}) << "east is the console's A";
    // A control can have several codes: left answers to the direction pad and to the negative half
    // of the left stick's horizontal axis.
    EXPECT_EQ(c.Controller.Codes[platform::kLeft],
              (std::vector<int>{platform::PadCode("dpleft"), platform::PadCode("-leftx")}));
    EXPECT_NE(platform::PadCode("lefttrigger"), -1);
    EXPECT_EQ(platform::KeyCode("Enter"), platform::KeyCode("Return"));
}

TEST(KeyMap, AnIniFileReplacesTheControlsItNamesAndABrokenOneChangesNothing) {
    KvrInputConfig c = KvrDefaultInputConfig();
    std::string error;
    // The text mixes upper and lower case and puts spaces around names, the equals sign and the
    // comma, all of which must be accepted. The keys bound to one control keep the order in which
    // they are written.
    ASSERT_TRUE(KvrParseInputConfig(
        "# mine\n[Keyboard]\n a = K , J\nstart=\n\n[controller]\nMenu = back, start\n", c, error))
        << error;
    EXPECT_EQ(c.Keyboard.Codes[0], (std::vector<int>{platform::KeyCode("K"), platform::KeyCode("J")}));
    EXPECT_TRUE(c.Keyboard.Codes[4].empty()) << "an empty value unbinds";
    EXPECT_EQ(c.Keyboard.Codes[1], std::vector<int>{platform::KeyCode("Z")})
        << "the others keep their defaults";
    EXPECT_EQ(c.Controller.Codes[8],
              (std::vector<int>{platform::PadCode("back"), platform::PadCode("start")}));

    // In order: an unknown key, an unknown section, a control before the first section, an unknown
    // control, an unclosed bracket, a control the controller section does not take, and a line
    // without an equals sign.
    const char* broken[] = {
        "[keyboard]\nA = NoSuchKey\n", "[joystick]\nA = a\n", "A = X\n",
        "[keyboard]\nTurbo = X\n",     "[keyboard\n",         "[controller]\nFullscreen = a\n",
        "[keyboard]\njust words\n"};
    for (const char* text : broken) {
        KvrInputConfig d = KvrDefaultInputConfig();
        error.clear();
        EXPECT_FALSE(KvrParseInputConfig(text, d, error)) << text;
        // rfind with position 0 matches at the very start, so the message has to begin with the
        // line number.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
        EXPECT_EQ(d.Keyboard.Codes[0], KvrDefaultInputConfig().Keyboard.Codes[0]);
    }
}

TEST(KeyMap, TheFileComesFromTheConfigurationFolderWithOneWarningWhenMissingOrBroken) {
    const std::string dir = TempDir();
    std::string warning;
    // The folder is still empty, so this yields the defaults and a warning that names the file.
    KvrInputConfig c = KvrLoadInputConfig(dir, warning);
    EXPECT_NE(warning.find("lumivane.ini"), std::string::npos);
    EXPECT_EQ(warning.find('\n'), std::string::npos) << "one line";
    std::ofstream(dir + "/lumivane.ini") << "[keyboard]\nB = Space\n";
    c = KvrLoadInputConfig(dir, warning);
    EXPECT_TRUE(warning.empty()) << warning;
    EXPECT_EQ(c.Keyboard.Codes[1], std::vector<int>{platform::KeyCode("Space")});
    std::ofstream(dir + "/lumivane.ini") << "[keyboard]\nB = Space\nB = ???\n";
    c = KvrLoadInputConfig(dir, warning);
    EXPECT_NE(warning.find("line 3"), std::string::npos) << warning;
    EXPECT_EQ(c.Keyboard.Codes[1], std::vector<int>{platform::KeyCode("Z")}) << "all defaults";
    std::remove((dir + "/lumivane.ini").c_str());
    rmdir(dir.c_str());

    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned. An
    // unset variable is remembered by the null pointer, so that it can be unset again and not left
    // empty.
    const std::string saved = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(KvrConfigDirectory(), "/somewhere/config/lumivane");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(KvrConfigDirectory(), "/home/player/.config/lumivane");
    if (xdg)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// ---- battery saves ----

std::vector<uint8_t> gBattery;
// Builds the view from the current vector on each call. The tests refill gBattery, which may move
// its storage, so a view kept from earlier could point at freed memory.
KvrBatteryView FakeBattery() { return {gBattery.data(), static_cast<uint32_t>(gBattery.size())}; }

TEST(BatterySave, TheSaveLivesBesideTheRomUnderItsName) {
    // The last extension is replaced and .srm is added where there is none. A dot in a folder name
    // (v1.0) or at the start of the file name (.hidden) does not begin an extension, and a.b.sfc
    // loses just its last part.
    struct Case {
        const char* Rom;
        const char* Save;
    } cases[] = {{"/games/Super Game.sfc", "/games/Super Game.srm"},
                 {"game.smc", "game.srm"},
                 {"/games/v1.0/game", "/games/v1.0/game.srm"},
                 {"/games/.hidden", "/games/.hidden.srm"},
                 {"a.b.sfc", "a.b.srm"}};
    for (const Case& c : cases) EXPECT_EQ(KvrBatteryPathFor(c.Rom), c.Save);
}

TEST(BatterySave, LoadsAsFarAsItFitsAndWritesOnlyWhatTheGameChanged) {
    const std::string dir = TempDir();
    const std::string rom = dir + "/game.sfc", srm = dir + "/game.srm";
    KvrBatterySave save;
    save.Battery = FakeBattery;

    gBattery.assign(8, 0xAA);
    // No save file exists yet, so the RAM keeps its 0xAA bytes and they become the state that Save
    // compares with. With no change since then, Save succeeds without creating a file.
    save.Attach(rom, true);
    EXPECT_TRUE(save.Save());
    EXPECT_TRUE(ReadBytes(srm).empty()) << "nothing written while the game left its RAM alone";
    gBattery[3] = 1;
    EXPECT_TRUE(save.Save());
    EXPECT_EQ(ReadBytes(srm), gBattery);

    WriteBytes(srm, {1, 2, 3});  // shorter than the RAM
    gBattery.assign(8, 0xAA);
    // The three bytes of the file replace the start of the RAM and the other five keep their old
    // value. Nothing changes after that, so the following Save leaves the file at three bytes.
    save.Attach(rom, true);
    EXPECT_EQ(gBattery, (std::vector<uint8_t>{1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    save.Save();
    EXPECT_EQ(ReadBytes(srm).size(), 3u) << "not cut to size behind the player's back";
    WriteBytes(srm, std::vector<uint8_t>(20, 7));  // longer
    // Of the 20 bytes in the file the first eight fill the RAM and the rest are ignored.
    save.Attach(rom, true);
    EXPECT_EQ(gBattery, std::vector<uint8_t>(8, 7));

    // With false the save is switched off: the RAM changes, Save still reports success, and the
    // file keeps its 20 bytes.
    save.Attach(rom, false);  // --no-save
    gBattery[0] = 9;
    EXPECT_TRUE(save.Save());
    EXPECT_EQ(ReadBytes(srm), std::vector<uint8_t>(20, 7));

    // A save that cannot be written keeps the old file and says so.
    save.Attach(rom, true);
    // This takes write permission from the folder, not from the file. Save is expected to fail
    // even so, which means it needs to create something in the folder and does not just overwrite
    // the old file in place.
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    gBattery[0] = 10;
    const bool writable = access(dir.c_str(), W_OK) == 0;  // root writes anyway
    if (!writable) {
        EXPECT_FALSE(save.Save());
        EXPECT_EQ(ReadBytes(srm), std::vector<uint8_t>(20, 7));
    }
    // Permission has to come back first, since deleting a file needs write access to its folder.
    chmod(dir.c_str(), 0700);
    std::remove(srm.c_str());
    rmdir(dir.c_str());

    // No folder at all: the write fails, nothing else happens.
    KvrBatterySave lost;
    lost.Battery = FakeBattery;
    lost.Attach("/nonexistent-folder/game.sfc", true);
    // The RAM must differ from its state at Attach, otherwise Save would have nothing to write and
    // would report success.
    gBattery[1] = 3;
    EXPECT_FALSE(lost.Save());
}

TEST(BatterySave, ACartridgeWithoutBatteryRamHasNoSave) {
    KvrBatterySave save;
    // An empty view gives an empty path, and Save reports success: having nothing to save is not
    // an error.
    save.Battery = [] { return KvrBatteryView{nullptr, 0}; };
    save.Attach("/tmp/game.sfc", true);
    EXPECT_TRUE(save.Path().empty());
    EXPECT_TRUE(save.Save());
}

// ---- the command line and the quit flag ----

TEST(WindowCommandLine, TakesFramesCaptureNoSaveAndTheVideoMode) {
    const char* argv[] = {"lumivane",  "--frames",     "30", "--capture", "c.ppm",
                          "--no-save", "--video-mode", "2",  "g.sfc"};
    KvrCommandLine cl;
    std::string error;
    ASSERT_TRUE(KvrParseCommandLine(9, argv, cl, error)) << error;
    EXPECT_TRUE(cl.FramesGiven);
    EXPECT_EQ(cl.Run.Frames, 30u);
    EXPECT_EQ(cl.Capture, "c.ppm");
    EXPECT_TRUE(cl.NoSave);
    EXPECT_EQ(cl.VideoMode, 2);
    // Mode 2 was accepted above, so 3 is the first number past the end. A word and an empty string
    // must be refused too, and not read as mode 0.
    for (const char* bad : {"3", "-1", "vga", ""}) {
        const char* a[] = {"lumivane", "--video-mode", bad, "g.sfc"};
        KvrCommandLine c;
        EXPECT_FALSE(KvrParseCommandLine(4, a, c, error)) << bad;
    }
    KvrCommandLine plain;
    const char* p[] = {"lumivane", "g.sfc"};
    ASSERT_TRUE(KvrParseCommandLine(2, p, plain, error));
    EXPECT_FALSE(plain.FramesGiven) << "the window runs until closed";
}

TEST(Quit, TheWindowOrAStopSignalAsksAndEverySleepingWaitSeesIt) {
    KvrClearQuit();
    KvrRequestQuit();
    EXPECT_TRUE(KvrQuitRequested());
    // A request made by the program carries no signal number, so this stays 0.
    EXPECT_EQ(KvrQuitSignal(), 0);
    KvrSystemClock system;
    // Asks for ten real seconds, but the flag is already set, so the wait has to return false
    // without sleeping them out.
    EXPECT_FALSE(KvrSleepingWait(system, 10000)) << "the real clock's wait sees the flag";
    KvrClearQuit();
    EXPECT_FALSE(KvrQuitRequested());
    // A signal stays for the process: in a child of its own.
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        // The block runs in a child process, so the handlers and the raised signal do not touch
        // the test program. Exit code 0 means that after KvrClearQuit the quit was still
        // requested, the signal number was kept and the wait ended early. A signal without a
        // handler would kill the child, which does not count as exit code 0 either.
        EXPECT_EXIT(
            {
                KvrInstallQuitSignals();
                std::raise(s);
                KvrClearQuit();
                KvrSystemClock clock;
                std::exit(KvrQuitRequested() && KvrQuitSignal() == s && !KvrSleepingWait(clock, 10000) ? 0
                                                                                                       : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << s;
    }
}

}  // namespace

// ---- SDL game controllers (a virtual one; no display needed) ----

namespace {

TEST(SdlController, TheStandardLayoutReachesTheConsoleByPositionAndUnpluggingReadsNothing) {
    std::string error;
    ASSERT_TRUE(platform::sdl::InitControllers(error)) << error;
    // The value returned is a device index, used for opening and detaching. The open pad is known
    // by a separate id, which ControllerId looks up from the index.
    const int index = platform::sdl::AttachVirtualController();
    ASSERT_GE(index, 0) << platform::ErrorText();
    ASSERT_TRUE(platform::sdl::IsController(index));
    auto pad = platform::sdl::OpenController(index, KvrDefaultInputConfig().Controller, error);
    ASSERT_NE(pad, nullptr) << error;
    EXPECT_EQ(pad->Id(), platform::sdl::ControllerId(index));
    // Buttons map by position, not by letter: the host's a sits at the bottom, where the console
    // has B (0x8000), and x on the left, where it has Y (0x4000). On the stick 16000 is still in
    // the dead zone and 20000 is beyond it.
    struct Case {
        const char* Input;
        int Value;
        uint32_t Console;
    } cases[] = {
        {"a", 1, 0x8000},
        {"b", 1, 0x0080},
        {"x", 1, 0x4000},
        {"y", 1, 0x0040},
        {"start", 1, 0x1000},
        {"back", 1, 0x2000},
        {"leftshoulder", 1, 0x0020},
        {"rightshoulder", 1, 0x0010},
        {"dpup", 1, 0x0800},
        {"dpright", 1, 0x0100},
        {"-leftx", -32768, 0x0200},
        {"+lefty", 32767, 0x0400},
        {"+leftx", 16000, 0},
        {"+leftx", 20000, 0x0100},
        {"lefttrigger", 32767, 0},
        {"guide", 1, 0},
    };
    for (const Case& c : cases) {
        const int code = platform::PadCode(c.Input);
        ASSERT_TRUE(platform::sdl::SetVirtualControllerInput(pad->Id(), code, c.Value)) << c.Input;
        // Lets the controller layer take in the value just set, so that the Poll below sees it.
        platform::sdl::UpdateControllers();
        platform::InputState s;
        ASSERT_TRUE(pad->Poll(s));
        EXPECT_EQ(KvrConsoleWord(KvrStateWord(s)), c.Console) << c.Input;
        // The guide button gives no console bit, but it must set the menu bit in the state word,
        // so that is checked separately.
        if (std::string(c.Input) == "guide") {
            EXPECT_NE(KvrStateWord(s) & KVR_STATE_MENU, 0u);
        }
        // Puts the input back to rest, so the next case sees its own input alone.
        platform::sdl::SetVirtualControllerInput(pad->Id(), code, 0);
    }
    // The pad object outlives the device behind it. After the update its Poll must return false,
    // which the input layer turns into a pad without buttons.
    ASSERT_TRUE(platform::sdl::DetachVirtualController(index));
    platform::sdl::UpdateControllers();
    platform::InputState s;
    EXPECT_FALSE(pad->Poll(s)) << "an unplugged controller cannot be read";
}

}  // namespace

namespace {

// The frame driver's event handling, on the headless window.
class Events : public ::testing::Test {
protected:
    // The quit flag, the pads and the video targets are shared by the whole program, so they are
    // reset before the test window is put in place.
    void SetUp() override {
        KvrClearQuit();
        KvrInputClear();
        KvrSetVideoTargets(&window, nullptr);
    }
    void TearDown() override {
        // The window is a member of the fixture and dies with it, so the video layer must give up
        // its pointer first.
        KvrSetVideoTargets(nullptr, nullptr);
        KvrInputClear();
        KvrClearQuit();
    }
    // Queues an event on the headless window, where KvrPumpEvents finds it. The meaning of the
    // code depends on the type: a key code for KeyDown, a device index for DeviceAdded and a
    // controller id for DeviceRemoved.
    void Push(platform::EventType type, int code = 0) {
        platform::Event e;
        e.Type = type;
        e.Code = code;
        window.Push(e);
    }
    platform::headless::MemoryWindow window;
};

TEST_F(Events, AtMost256APassAndAQuitBeforeEverythingElse) {
    // One pass takes 256 of the 300 events, so 44 must still be in the queue for the loop below to
    // count.
    for (int i = 0; i < 300; i++) Push(platform::EventType::Other);
    EXPECT_TRUE(KvrPumpEvents());
    int left = 0;
    for (platform::Event e; window.NextEvent(e);) left++;
    EXPECT_EQ(left, 300 - 256);

    // The quit sits behind 1000 key events, far past what one pass handles. The pump therefore has
    // to look for it separately, before it works through the keys.
    for (int i = 0; i < 1000; i++) Push(platform::EventType::KeyDown, platform::KeyCode("F11"));
    Push(platform::EventType::Quit);
    EXPECT_FALSE(KvrPumpEvents());
    EXPECT_TRUE(KvrQuitRequested());
    EXPECT_FALSE(window.IsFullscreen()) << "the quit came first: no key was handled";
    EXPECT_FALSE(KvrPumpEvents()) << "the quit stays requested";
}

TEST_F(Events, TheFullscreenKeyTogglesAndFocusLossDoesNothing) {
    // The lost focus is queued ahead of the key in the same pass, so it must neither end the pass
    // nor request a quit.
    Push(platform::EventType::FocusLost);
    Push(platform::EventType::KeyDown, platform::KeyCode("F11"));
    EXPECT_TRUE(KvrPumpEvents());
    EXPECT_TRUE(window.IsFullscreen());
    platform::Event repeat;
    repeat.Type = platform::EventType::KeyDown;
    repeat.Code = platform::KeyCode("F11");
    // The same key event as before except for this flag. Without the check for it, holding the key
    // down would switch fullscreen back and forth.
    repeat.Repeat = true;
    window.Push(repeat);
    EXPECT_TRUE(KvrPumpEvents());
    EXPECT_TRUE(window.IsFullscreen()) << "a held key's repeats do not toggle";
}

TEST_F(Events, ControllersArePluggedInAndOutWhilePlaying) {
    std::string error;
    ASSERT_TRUE(platform::sdl::InitControllers(error)) << error;
    const int index = platform::sdl::AttachVirtualController();
    ASSERT_GE(index, 0) << platform::ErrorText();
    const int id = platform::sdl::ControllerId(index);
    // Adding goes by device index, while the slots and the removal below go by id, so the pump has
    // to translate. The second, identical event must not occupy pad 1.
    Push(platform::EventType::DeviceAdded, index);
    Push(platform::EventType::DeviceAdded, index);  // the same one twice (start-up and its event)
    EXPECT_TRUE(KvrPumpEvents());
    EXPECT_EQ(KvrControllerInSlot(0), id);
    EXPECT_EQ(KvrControllerInSlot(1), -1);
    ASSERT_TRUE(platform::sdl::SetVirtualControllerInput(id, platform::PadCode("start"), 1));
    platform::sdl::UpdateControllers();
    EXPECT_EQ(KvrReadJoypad(0), KVR_PAD_PRESENT | 0x1000);
    Push(platform::EventType::DeviceRemoved, id);
    EXPECT_TRUE(KvrPumpEvents());
    EXPECT_EQ(KvrControllerInSlot(0), -1);
    // Start was not released before the removal, so this also shows that the buttons of a removed
    // controller do not stay pressed.
    EXPECT_EQ(KvrReadJoypad(0), KVR_PAD_PRESENT);
    platform::sdl::DetachVirtualController(index);
}

}  // namespace
