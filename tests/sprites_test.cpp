// Sprite drawing: whole pictures against a model of the sprite layer and
// its per-line limits, wherever the batches of lines are cut.
#include <cstdint>
#include <vector>

#include "tests/video_fixture.h"

namespace {

// Sizes per $2101 size code: small and large (width, height).
struct Dim {
    int w, h;
};
constexpr Dim kDims[8][2] = {
    {{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
    {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}},
};

// Colour index of pixel (x, y) of sprite tile t: every tile different, with
// transparent pixels, so overlaps, flips and rows all show.
uint32_t TilePixel(uint32_t t, uint32_t x, uint32_t y) { return (3 * t + x + 5 * y + (x * y) % 3) % 16; }

struct Spr {
    int x;  // -256 .. 255
    int y;  // 0 .. 255
    uint16_t name;
    uint8_t attr;
    bool large;
};

class SpriteDrawing : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        HideSprites();
        W(0x2105, 0x01);
        W(0x212C, 0x10);
        for (uint16_t t = 0; t < 512; t++)
            Tile4(static_cast<uint16_t>(t * 16), [t](uint32_t x, uint32_t y) { return TilePixel(t, x, y); });
        for (int i = 0; i < 128; i++)
            Colour(static_cast<uint8_t>(128 + i), static_cast<uint16_t>(0x421 + 37 * i));
        Colour(0, 0x7C00);
    }

    // Sprites at random places (partly off every edge; from line 40 on
    // `spread` lines when fewer than 256), sizes, flips and palettes. With
    // roomy, each is taken only while no line gets near the per-line limits.
    static std::vector<Spr> Scatter(uint32_t seed, uint32_t count, uint8_t sizeCode, bool halfHeight,
                                    uint32_t spread, bool roomy) {
        auto next = [&seed]() {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0x7FFF;
        };
        std::vector<Spr> out;
        int sprites[256] = {}, slivers[256] = {};
        for (uint32_t tries = 0; out.size() < count && tries < 4000; tries++) {
            Spr s;
            s.large = next() & 1;
            const Dim d = kDims[sizeCode][s.large];
            s.x = static_cast<int>(next() % (256 + d.w)) - d.w + 1;
            s.y = static_cast<int>(spread < 256 ? 40 + next() % spread : next() % 256);
            // The tile grid position keeps columns and rows inside names 0-511
            // without reaching past the end of a 16-tile row.
            const uint32_t col = next() % (17 - d.w / 8), row = next() % (33 - d.h / 8);
            s.name = static_cast<uint16_t>(16 * row + col);
            s.attr = static_cast<uint8_t>(next() & 0xFE);
            const int lines = halfHeight ? d.h / 2 : d.h;
            int visible = 0;
            for (int c = s.x; c < s.x + d.w; c += 8) visible += c > -8 && c < 256;
            bool fits = true;
            for (int k = 0; k < lines; k++) {
                const int y = (s.y + k) & 255;
                fits = fits && sprites[y] < 30 && slivers[y] + visible <= 32;
            }
            if (roomy && !fits) continue;
            for (int k = 0; k < lines; k++) {
                sprites[(s.y + k) & 255]++;
                slivers[(s.y + k) & 255] += visible;
            }
            out.push_back(s);
        }
        return out;
    }

    // The list as sprites 0 on; the others above the screen even when 32 tall.
    static void Place(const std::vector<Spr>& list) {
        for (uint32_t i = 0; i < 128; i++) {
            if (i >= list.size()) {
                Sprite(i, 0, 0xE0, 0, 0, false);
                continue;
            }
            const Spr& s = list[i];
            Sprite(i, s.x & 0x1FF, static_cast<uint8_t>(s.y), s.name, s.attr, s.large);
        }
    }

    // A frame whose batches end after every line l with l % split ==
    // split - 1 (split 0: the whole frame in one batch).
    static void SplitFrame(uint32_t split) {
        Memory.FillRAM[0x213F] ^= 0x80;
        KvrBeginScreenRefresh();
        for (uint32_t l = 0; l < 224; l++) {
            KvrRecordLineState(static_cast<uint8_t>(l));
            if (split && l % split == split - 1) KvrFlushPendingLines();
        }
        KvrFinishScreenRefresh();
    }

    static std::vector<uint16_t> Picture() {
        std::vector<uint16_t> p(256 * 224);
        for (uint32_t y = 0; y < 224; y++)
            for (uint32_t x = 0; x < 256; x++) p[y * 256 + x] = Pixel(x, y);
        return p;
    }

    // The sprite layer by hand. On each line the first 32 sprites in range
    // (OAM order) are kept; 34 slivers are fetched from the last kept one
    // back to the first, each sprite's from its leftmost one on the screen.
    // The first kept sprite with an opaque fetched pixel at (x, y) shows;
    // nothing inside [hideFrom, hideTo]. With math, palettes 4-7 get the
    // fixed colour's full red added.
    static std::vector<uint16_t> Model(const std::vector<Spr>& list, uint8_t sizeCode, bool halfHeight,
                                       uint32_t field, int hideFrom, int hideTo, bool math) {
        std::vector<uint16_t> p(256 * 224, IPPU.ScreenColors[0]);
        for (int y = 0; y < 224; y++) {
            struct Kept {
                const Spr* s;
                int firstVisible, slivers;
            };
            std::vector<Kept> kept;
            for (const Spr& s : list) {
                const Dim d = kDims[sizeCode][s.large];
                const int lines = halfHeight ? d.h / 2 : d.h;
                const int top = s.y >= 224 ? s.y - 256 : s.y;
                if (y < top || y >= top + lines || kept.size() == 32) continue;
                int firstVisible = 0;
                while (s.x + 8 * firstVisible <= -8) firstVisible++;
                kept.push_back({&s, firstVisible, 0});
            }
            int budget = 34;
            for (size_t j = kept.size(); j-- > 0;) {
                const Spr& s = *kept[j].s;
                int visible = 0;
                for (int c = s.x; c < s.x + kDims[sizeCode][s.large].w; c += 8) visible += c > -8 && c < 256;
                kept[j].slivers = visible < budget ? visible : budget;
                budget -= kept[j].slivers;
            }
            for (int x = 0; x < 256; x++) {
                if (x >= hideFrom && x <= hideTo) continue;
                for (const Kept& k : kept) {
                    const Spr* s = k.s;
                    const Dim d = kDims[sizeCode][s->large];
                    if (x < s->x || x >= s->x + d.w || (x - s->x) / 8 - k.firstVisible >= k.slivers) continue;
                    const int top = s->y >= 224 ? s->y - 256 : s->y;
                    int row = halfHeight ? 2 * (y - top) + static_cast<int>(field) : y - top;
                    int col = x - s->x;
                    if (s->attr & 0x80) row = d.h - 1 - row;
                    if (s->attr & 0x40) col = d.w - 1 - col;
                    const uint32_t tile =
                        s->name + 16u * static_cast<uint32_t>(row / 8) + static_cast<uint32_t>(col / 8);
                    const uint32_t v =
                        TilePixel(tile, static_cast<uint32_t>(col % 8), static_cast<uint32_t>(row % 8));
                    if (!v) continue;
                    const uint32_t palette = (s->attr >> 1) & 7;
                    const uint16_t colour = IPPU.ScreenColors[128 + 16 * palette + v];
                    p[static_cast<uint32_t>(y * 256 + x)] =
                        math && palette >= 4 ? static_cast<uint16_t>(colour | Host(31)) : colour;
                    break;
                }
            }
        }
        return p;
    }
};

// Every sprite size, flips, wrapping from the bottom, the left and right
// edges, OBJ interlace, windows over the sprites and crowded lines, each
// picture drawn in one batch, a batch per line and batches cut across tile
// rows.
TEST_F(SpriteDrawing, PicturesMatchTheModelWhereverBatchesEnd) {
    struct Case {
        const char* what;
        uint32_t seed, count;
        uint8_t sizeCode;
        bool halfHeight;
        uint32_t spread;       // lines the sprites start on (256: all; fewer: crowded from line 40)
        uint8_t flags;         // $213E bits 7 and 6 the scene sets
        int hideFrom, hideTo;  // window 1 hiding the sprites (hideFrom > hideTo: none)
        bool math;             // colour math on sprites: the fixed colour's red added
    };
    const Case cases[] = {
        {"8 and 16", 1, 128, 0, false, 256, 0x00, 1, 0, false},
        {"16 and 32", 2, 100, 3, false, 256, 0x00, 1, 0, false},
        {"32 and 64", 3, 60, 5, false, 256, 0x00, 1, 0, false},
        {"16x32 and 32x64", 4, 80, 6, false, 256, 0x00, 1, 0, false},
        {"OBJ interlace", 5, 80, 4, true, 256, 0x00, 1, 0, false},
        {"a window over the middle", 6, 100, 1, false, 256, 0x00, 37, 150, false},
        {"a window at the left edge", 7, 100, 7, false, 256, 0x00, 0, 20, false},
        {"too many slivers", 8, 24, 5, false, 60, 0x80, 1, 0, false},
        {"too many sprites", 9, 128, 0, false, 16, 0xC0, 1, 0, false},
        {"too many slivers with OBJ interlace", 10, 64, 3, true, 60, 0x80, 1, 0, false},
        {"too many slivers under a window", 11, 40, 1, false, 30, 0x80, 100, 180, false},
        {"colour math on palettes 4-7", 12, 100, 3, false, 256, 0x00, 1, 0, true},
        {"colour math on crowded lines", 13, 40, 5, false, 40, 0xC0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        W(0x2101, static_cast<uint8_t>(c.sizeCode << 5));
        W(0x2133, c.halfHeight ? 0x02 : 0x00);
        if (c.hideFrom <= c.hideTo) {
            W(0x2126, static_cast<uint8_t>(c.hideFrom));
            W(0x2127, static_cast<uint8_t>(c.hideTo));
            W(0x2125, 0x02);  // window 1 on sprites
            W(0x212E, 0x10);
        }
        if (c.math) {
            W(0x2130, 0x00);  // the fixed colour as the addend
            W(0x2131, 0x10);  // add on sprites
            W(0x2132, 0x20 | 31);
        }
        const std::vector<Spr> list = Scatter(c.seed, c.count, c.sizeCode, c.halfHeight, c.spread, !c.flags);
        ASSERT_GT(list.size(), c.count / 2);
        Place(list);
        for (uint32_t split : {0u, 1u, 3u, 8u, 13u}) {
            SplitFrame(split);
            EXPECT_EQ(R(0x213E) & 0xC0, c.flags) << "split " << split;
            const std::vector<uint16_t> want = Model(
                list, c.sizeCode, c.halfHeight, Memory.FillRAM[0x213F] >> 7, c.hideFrom, c.hideTo, c.math);
            const std::vector<uint16_t> got = Picture();
            uint32_t wrong = 0, firstWrong = 0, drawn = 0;
            for (uint32_t i = 0; i < got.size(); i++) {
                drawn += want[i] != IPPU.ScreenColors[0];
                if (got[i] != want[i] && !wrong++) firstWrong = i;
            }
            EXPECT_GT(drawn, 2000u);
            EXPECT_EQ(wrong, 0u) << "split " << split << ", first at " << firstWrong % 256 << ","
                                 << firstWrong / 256;
        }
    }
}

}  // namespace
