#include "platform/platform.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace platform {
namespace {

// The part of r that lies on a surface of width x height.
Rect Clip(const Rect& r, int width, int height) {
    Rect c = {std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, width), std::min(r.Bottom, height)};
    if (c.Right < c.Left) c.Right = c.Left;
    if (c.Bottom < c.Top) c.Bottom = c.Top;
    return c;
}

// The source coordinate under the centre of destination pixel i of n, for a
// source span of m: floor((i + 0.5) x m / n), in 64 bits.
int Sample(int i, int n, int m) { return static_cast<int>((int64_t{2} * i + 1) * m / (int64_t{2} * n)); }

uint32_t Widen5(uint32_t c) { return (c << 3) | (c >> 2); }

// a + (b - a) x t / 65536 for one 8-bit channel at shift s of two ARGB colours.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t t, int s) {
    // |y - x| <= 255 and t <= 65536: the product fits 32 bits.
    const int32_t x = static_cast<int32_t>((a >> s) & 0xFF), y = static_cast<int32_t>((b >> s) & 0xFF);
    return static_cast<uint32_t>(x + (y - x) * static_cast<int32_t>(t) / 65536);
}

uint32_t MixColour(uint32_t a, uint32_t b, uint32_t t) {
    return (Mix(a, b, t, 24) << 24) | (Mix(a, b, t, 16) << 16) | (Mix(a, b, t, 8) << 8) | Mix(a, b, t, 0);
}

}  // namespace

void FillRect(Surface& dst, const Rect& r, uint16_t colour) {
    const Rect c = Clip(r, dst.Width(), dst.Height());
    if (c.Width() == 0 || c.Height() == 0) return;
    uint16_t* p = dst.Lock();
    if (!p) return;
    for (int y = c.Top; y < c.Bottom; y++) std::fill_n(Line(p, dst.Pitch(), y) + c.Left, c.Width(), colour);
    dst.Unlock();
}

void Blit(Surface& src, Surface& dst, int x, int y) {
    const Rect c = Clip({x, y, x + src.Width(), y + src.Height()}, dst.Width(), dst.Height());
    if (c.Width() == 0 || c.Height() == 0) return;
    uint16_t* s = src.Lock();
    if (!s) return;
    uint16_t* d = dst.Lock();
    if (d) {
        for (int row = c.Top; row < c.Bottom; row++) {
            const uint16_t* from = Line(s, src.Pitch(), row - y) + (c.Left - x);
            std::copy_n(from, c.Width(), Line(d, dst.Pitch(), row) + c.Left);
        }
        dst.Unlock();
    }
    src.Unlock();
}

void StretchBlit(Surface& src, const Rect& from, Surface& dst, const Rect& to) {
    const Rect f = Clip(from, src.Width(), src.Height());
    const Rect c = Clip(to, dst.Width(), dst.Height());
    if (f.Width() == 0 || f.Height() == 0 || c.Width() == 0 || c.Height() == 0) return;
    // Column table, kept between calls so a frame allocates nothing.
    static thread_local std::vector<int> columns;
    columns.resize(static_cast<size_t>(c.Width()));
    for (int x = c.Left; x < c.Right; x++)
        columns[static_cast<size_t>(x - c.Left)] = f.Left + Sample(x - to.Left, to.Width(), f.Width());
    uint16_t* s = src.Lock();
    if (!s) return;
    uint16_t* d = dst.Lock();
    if (d) {
        for (int y = c.Top; y < c.Bottom; y++) {
            const uint16_t* line = Line(s, src.Pitch(), f.Top + Sample(y - to.Top, to.Height(), f.Height()));
            uint16_t* out = Line(d, dst.Pitch(), y) + c.Left;
            for (int i = 0; i < c.Width(); i++) out[i] = line[columns[static_cast<size_t>(i)]];
        }
        dst.Unlock();
    }
    src.Unlock();
}

void ShadedRect(Surface& dst, const Rect& r, const uint32_t corners[4]) {
    const Rect c = Clip(r, dst.Width(), dst.Height());
    if (c.Width() == 0 || c.Height() == 0) return;
    // Each visible column's place across the rectangle (16-bit fraction),
    // kept between calls.
    static thread_local std::vector<uint32_t> across;
    across.resize(static_cast<size_t>(c.Width()));
    for (int x = c.Left; x < c.Right; x++)
        across[static_cast<size_t>(x - c.Left)] = static_cast<uint32_t>(Sample(x - r.Left, r.Width(), 65536));
    uint16_t* p = dst.Lock();
    if (!p) return;
    auto blend = [](uint32_t argb, uint16_t old) {
        const uint32_t a = argb >> 24;
        auto one = [&](uint32_t src8, uint32_t dst5) {
            return ((src8 * a + Widen5(dst5) * (255 - a) + 127) / 255) >> 3;
        };
        return static_cast<uint16_t>((one((argb >> 16) & 0xFF, (old >> 10) & 31) << 10) |
                                     (one((argb >> 8) & 0xFF, (old >> 5) & 31) << 5) |
                                     one(argb & 0xFF, old & 31));
    };
    for (int y = c.Top; y < c.Bottom; y++) {
        const auto v = static_cast<uint32_t>(Sample(y - r.Top, r.Height(), 65536));
        const uint32_t left = MixColour(corners[0], corners[2], v);
        const uint32_t right = MixColour(corners[1], corners[3], v);
        uint16_t* line = Line(p, dst.Pitch(), y);
        if (left == right) {  // one colour across the row (boxes, bars)
            for (int x = c.Left; x < c.Right; x++) line[x] = blend(left, line[x]);
        } else {
            for (int x = c.Left; x < c.Right; x++)
                line[x] = blend(MixColour(left, right, across[static_cast<size_t>(x - c.Left)]), line[x]);
        }
    }
    dst.Unlock();
}

uint32_t Ticks() { return static_cast<uint32_t>(Nanoseconds() / 1000000u); }

uint64_t Nanoseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepNanoseconds(uint64_t ns) {
    timespec t = {static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
    // One call: a signal (a quit request) ends the sleep early on purpose.
    nanosleep(&t, nullptr);
}

}  // namespace platform
