/*
 * Puts the machine's picture on the window and loads bitmap files into surfaces. At the end of a
 * frame the picture is copied to the picture surface, stretched into the mode's rectangle on the
 * back buffer and flipped. Fast-forward may only note a frame's size as pending, and
 * KvrVideoFinishFrame draws it later. The window and picture surface are borrowed globals that
 * must be set before anything can be shown, and a run of flip failures is reported once.
 */
#include "frontend/video_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/host_services.h"
#include "frontend/input_file.h"
#include "frontend/pacing.h"
#include "frontend/trace_log.h"

// Edges are left, top, right and bottom; all three targets keep 4:3, for example 624 - 16 = 608 by
// 468 - 12 = 456.
const KvrVideoMode KvrVideoModes[KVR_VIDEO_MODE_COUNT] = {
    {"TV Mode (Small Borders)", {16, 12, 624, 468}},
    {"TV Mode (Large Borders)", {32, 24, 608, 456}},
    {"VGA Mode", {0, 0, 640, 480}},
};

namespace {

int gMode;
platform::Window* gWindow;
platform::Surface* gPicture;
uint32_t gLastFlip;
bool gFlipFailed;
// A fast-forwarded frame not drawn yet.
struct {
    bool Waiting;
    int Width, Height;
} gPending;

// Fast-forward shows about 60 pictures a second, whatever the frame rate.
constexpr uint32_t kFastFlipMs = 16;

void Message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Message(const char* format, ...) {
    // Longer messages are cut to 255 characters.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    KvrHostMessage(0, 0, text);
}

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened first: as an int, a value of 128 or more shifted by 24 would reach
    // the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct File {
    FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
};

}  // namespace

void KvrSetVideoMode(int mode) { gMode = mode >= 0 && mode < KVR_VIDEO_MODE_COUNT ? mode : 0; }
int KvrGetVideoMode() { return gMode; }

// Both pointers are borrowed and must outlive their use here; a frame pending for the old targets
// is dropped.
void KvrSetVideoTargets(platform::Window* window, platform::Surface* picture) {
    gWindow = window;
    gPicture = picture;
    gFlipFailed = false;
    gPending.Waiting = false;
}

platform::Window* KvrVideoWindow() { return gWindow; }

bool KvrComposeFrame(const KvrPictureView& picture, int width, int height, platform::Surface& pictureSurface,
                     platform::Surface& back, int mode) {
    // Up to 512 x 478: the high-resolution and interlaced pictures are shown whole.
    width = std::min({width, KVR_PICTURE_MAX_WIDTH, picture.Width, pictureSurface.Width()});
    height = std::min({height, KVR_PICTURE_MAX_LINES, picture.Height, pictureSurface.Height()});
    // Pitch counts bytes and a pixel takes two, so a 256-pixel row needs a pitch of at least 512.
    if (width <= 0 || height <= 0 || !picture.Pixels || picture.Pitch < width * 2) return false;
    uint16_t* to = pictureSurface.Lock();
    if (!to) return false;
    // Each side's own line distance: the renderer's and the surface's.
    const auto* from = reinterpret_cast<const uint8_t*>(picture.Pixels);
    for (int y = 0; y < height; y++)
        std::memcpy(platform::Line(to, pictureSurface.Pitch(), y),
                    from + static_cast<ptrdiff_t>(y) * picture.Pitch, static_cast<size_t>(width) * 2);
    pictureSurface.Unlock();

    const platform::Rect& r = KvrVideoModes[mode >= 0 && mode < KVR_VIDEO_MODE_COUNT ? mode : 0].Target;
    const int w = back.Width(), h = back.Height();
    // Four bars blank what the picture leaves uncovered. In mode 0 on a 640 x 480 buffer they are
    // rows 0-11 and 468-479, then columns 0-15 and 624-639 between them; in mode 2 all four are
    // empty.
    platform::FillRect(back, {0, 0, w, r.Top}, 0);
    platform::FillRect(back, {0, r.Bottom, w, h}, 0);
    platform::FillRect(back, {0, r.Top, r.Left, r.Bottom}, 0);
    platform::FillRect(back, {r.Right, r.Top, w, r.Bottom}, 0);
    platform::StretchBlit(pictureSurface, {0, 0, width, height}, back, r);
    return true;
}

bool KvrVideoEndFrame(int width, int height, bool sixteenBit) {
    // The default answer is the frame-skip decision: false for a skipped frame.
    if (!KvrDefaultHostServices().EndFrame(width, height, sixteenBit)) return false;
    if (!gWindow || !gPicture) return false;
    // Fast-forward shows about 60 pictures a second; the ones in between are
    // neither drawn nor shown (the last one is kept for KvrVideoFinishFrame).
    if (KvrFastForwardActive() && platform::Ticks() - gLastFlip < kFastFlipMs) {
        // Only the size is kept, not the pixels; true is returned although nothing was drawn.
        gPending = {true, width, height};
        return true;
    }
    gPending.Waiting = false;
    if (!KvrComposeFrame(KvrMachinePicture(), width, height, *gPicture, gWindow->BackBuffer(), gMode))
        return false;
    KvrFlipScreen();
    return true;
}

void KvrVideoFinishFrame() {
    if (!gPending.Waiting || !gWindow || !gPicture) return;
    // Cleared before drawing, so a repeated call does nothing even if this one fails.
    gPending.Waiting = false;
    if (KvrComposeFrame(KvrMachinePicture(), gPending.Width, gPending.Height, *gPicture,
                        gWindow->BackBuffer(), gMode))
        KvrFlipScreen();
}

bool KvrFlipScreen() {
    if (!gWindow) return false;
    // Taken before the flip, so failed ones also count toward the fast-forward interval.
    gLastFlip = platform::Ticks();
    if (gWindow->Flip()) {
        gFlipFailed = false;
        return true;
    }
    // Once per run of failures: a lost display must not flood the log.
    if (!gFlipFailed) {
        const std::string line = "cannot show the picture: " + KvrVideoErrorText();
        std::fprintf(stderr, "lumivane: %s\n", line.c_str());
        KvrTraceLogWrite(line.c_str());
    }
    gFlipFailed = true;
    return false;
}

void KvrDrawShadedRect(int x1, int y1, int x2, int y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) {
    if (!gWindow) return;
    const uint32_t corners[4] = {c1, c2, c3, c4};
    platform::ShadedRect(gWindow->BackBuffer(), {x1, y1, x2, y2}, corners);
}

std::unique_ptr<platform::Surface> KvrLoadBitmapFile(const std::string& path, KvrSurfaceFactory make) {
    // Only a regular file is opened (a FIFO or a device would block or never end).
    File file{KvrInputFileProblem(path).empty() ? std::fopen(path.c_str(), "rb") : nullptr};
    // A path refused by KvrInputFileProblem also ends here, with the same message. Once the file
    // is open, each return closes it through File's destructor.
    if (!file.f) {
        Message("Error loading Bitmap File: File not Found");
        return nullptr;
    }
    uint8_t head[14];
    if (std::fread(head, 1, sizeof head, file.f) != sizeof head) {
        Message("Header not read properly");
        return nullptr;
    }
    // The letters "BM", 0x42 and 0x4D, read low byte first.
    if (Le16(head) != 0x4D42) {
        Message("Invalid Bitmap");
        return nullptr;
    }
    const uint32_t offset = Le32(head + 10);
    uint8_t info[40];
    if (std::fread(info, 1, sizeof info, file.f) != sizeof info) {
        Message("Corrupt Bitmap");
        return nullptr;
    }
    const uint32_t infoSize = Le32(info);
    const auto width = static_cast<int32_t>(Le32(info + 4));
    const auto height = static_cast<int32_t>(Le32(info + 8));
    const uint16_t bitCount = Le16(info + 14);
    const uint32_t compression = Le32(info + 16);
    Message("Read info Header\n  %i x %i x %i Size = %i\n", width, height, bitCount,
            static_cast<int>(Le32(info + 20)));
    if (bitCount != 24) {
        Message("Invalid Bit Depth");
        return nullptr;
    }
    if (compression != 0) {
        Message("Invalid Bitmap Compression %u", compression);
        return nullptr;
    }
    // Negative heights, which mark top-down rows, are refused too. The upper limit bounds the
    // allocation: 4096 x 4096 needs 12,288 x 4096 = 50,331,648 bytes, which still fits the int
    // casts in the messages.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        Message("Invalid Bitmap Size %i x %i", width, height);
        return nullptr;
    }
    // The pixels cannot start inside the two headers.
    if (infoSize < 40 || uint64_t{offset} < 14 + uint64_t{infoSize}) {
        // With the smallest info header, 14 + 40 = 54 is the first offset accepted.
        Message("Corrupt Bitmap");
        return nullptr;
    }
    // Rows are padded to whole 4-byte words.
    const uint64_t stride = (uint64_t{static_cast<uint32_t>(width)} * 3 + 3) & ~uint64_t{3};
    // A width of 5 gives 15 bytes, padded to 16; a width of 4 gives 12 and needs no padding.
    const uint64_t size = stride * static_cast<uint32_t>(height);
    std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[size]);
    if (!bits) {
        Message("Error allocating bitmap memory");
        return nullptr;
    }
    size_t n = 0;
    if (std::fseek(file.f, static_cast<long>(offset), SEEK_SET) == 0)
        n = std::fread(bits.get(), 1, size, file.f);
    Message("Read %i Bits\n  n= %i", static_cast<int>(size), static_cast<int>(n));
    // A failed seek leaves n at 0 and so is caught here too.
    if (n != size) {
        Message("Corrupt Bitmap, not enough bitmap info");
        return nullptr;
    }
    std::unique_ptr<platform::Surface> surface = make ? make(width, height) : nullptr;
    if (!surface) {
        Message("Failed to create DirectDraw Surface");
        return nullptr;
    }
    uint16_t* px = surface->Lock();
    if (!px) {
        Message("Failed to lock DirectDraw Surface");
        return nullptr;
    }
    Message("Bitmap %i x %i, Size %i\n", width, height, static_cast<int>(size));
    // Rows are stored bottom-up, pixels as blue, green, red.
    for (int y = 0; y < height; y++) {
        const uint8_t* row = bits.get() + static_cast<size_t>(height - 1 - y) * stride;
        uint16_t* line = platform::Line(px, surface->Pitch(), y);
        // Each channel keeps its top five bits, red highest: 255, 128, 0 as red, green, blue gives
        // 31, 16, 0, or 0x7E00.
        for (int x = 0; x < width; x++, row += 3)
            line[x] = static_cast<uint16_t>(((row[2] >> 3) << 10) | ((row[1] >> 3) << 5) | (row[0] >> 3));
    }
    surface->Unlock();
    return surface;
}

void KvrShowSplash(platform::Surface* splash) {
    if (!gWindow) return;
    platform::Surface& back = gWindow->BackBuffer();
    platform::FillRect(back, {0, 0, back.Width(), back.Height()}, 0);
    // A null splash still shows a black screen.
    if (splash) platform::Blit(*splash, back, 0, 0);
    KvrFlipScreen();
}

std::string KvrVideoErrorText() { return platform::ErrorText(); }

void KvrReportVideoError(const char* text, KvrClock& clock) {
    const std::string line = std::string(text) + ": " + KvrVideoErrorText();
    std::fprintf(stderr, "lumivane: %s\n", line.c_str());
    KvrTraceLogWrite(line.c_str());
    KvrSleepingWait(clock, 3000);
}
