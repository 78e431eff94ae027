/*
 * Paints the menus' small pictures pixel by pixel into 16-bit surfaces and later copies them to
 * the screen. Each builder starts from a surface filled with the clear value and draws on it
 * through a Canvas, which holds the surface's lock for as long as it lives. The finished surface
 * goes to KvrMenuPictures, which owns it under its number. Colours keep 8 bits a channel until
 * Pack reduces them; packed colours leave the top bit 0, so they can never equal the clear value
 * that KvrDrawPicture skips.
 */
#include "frontend/menu_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "frontend/rom_list.h"
#include "platform/headless/headless.h"

namespace {

struct Colour {
    int R, G, B;  // 0-255
};

// Five bits a channel, red in bits 10-14, green in 5-9, blue in 0-4. The clamp keeps an
// out-of-range channel from spilling into its neighbour. {255, 255, 255} gives 0x7FFF.
uint16_t Pack(Colour c) {
    auto five = [](int v) { return static_cast<uint16_t>(std::clamp(v, 0, 255) >> 3); };
    return static_cast<uint16_t>((five(c.R) << 10) | (five(c.G) << 5) | five(c.B));
}

// Integer arithmetic, rounded down: 168 at 60 percent is 100.
Colour Scale(Colour c, int percent) {
    return {c.R * percent / 100, c.G * percent / 100, c.B * percent / 100};
}

// Drawing on one picture; every pixel access is bounded by the picture.
class Canvas {
public:
    // The destructor gives the lock back, but only if Lock succeeded. With a null px_ At returns
    // null throughout, so drawing does nothing.
    explicit Canvas(platform::Surface& s) : s_(s), px_(s.Lock()) {}
    ~Canvas() {
        if (px_) s_.Unlock();
    }
    int W() const { return s_.Width(); }
    int H() const { return s_.Height(); }

    uint16_t* At(int x, int y) {
        if (!px_ || x < 0 || y < 0 || x >= W() || y >= H()) return nullptr;
        return platform::Line(px_, s_.Pitch(), y) + x;
    }
    void Set(int x, int y, uint16_t v) {
        if (uint16_t* p = At(x, y)) *p = v;
    }
    void Fill(uint16_t v) {
        for (int y = 0; y < H(); y++)
            for (int x = 0; x < W(); x++) Set(x, y, v);
    }
    void Rect(int x0, int y0, int x1, int y1, Colour c) {  // x1, y1 inside
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) Set(x, y, Pack(c));
    }
    // Blends c over the pixel with coverage a (0-16); a clear pixel takes c
    // when at least half covered.
    void Blend(int x, int y, Colour c, int a) {
        uint16_t* p = At(x, y);
        if (!p || a <= 0) return;
        // The clear value is a marker, not a colour, so it cannot be mixed with c; the pixel is
        // either taken over whole or left clear.
        if (*p == KVR_PICTURE_CLEAR) {
            if (a >= 8) *p = Pack(c);
            return;
        }
        *p = a >= 16 ? Pack(c) : Mix(*p, c, a);
    }
    // A shape given by its inside test, antialiased by 4 x 4 samples a pixel.
    void Shape(const std::function<bool(double, double)>& inside, Colour c) {
        for (int y = 0; y < H(); y++)
            for (int x = 0; x < W(); x++) {
                // The number of samples inside, 0 to 16, is already the coverage that Blend
                // expects. The samples lie at 0.125, 0.375, 0.625 and 0.875 of the pixel both
                // ways.
                int a = 0;
                for (int sy = 0; sy < 4; sy++)
                    for (int sx = 0; sx < 4; sx++)
                        if (inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) a++;
                Blend(x, y, c, a);
            }
    }
    void Disc(double cx, double cy, double r, Colour c) {
        Shape([=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, c);
    }
    // A point is inside when it lies on the same side of all three edges. Both signs are accepted,
    // so the corners may be given clockwise or anticlockwise.
    void Triangle(double ax, double ay, double bx, double by, double cx, double cy, Colour c) {
        auto side = [](double px, double py, double qx, double qy, double x, double y) {
            return (qx - px) * (y - py) - (qy - py) * (x - px);
        };
        Shape(
            [=](double x, double y) {
                const double d1 = side(ax, ay, bx, by, x, y), d2 = side(bx, by, cx, cy, x, y),
                             d3 = side(cx, cy, ax, ay, x, y);
                return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
            },
            c);
    }
    // Clears the corners outside a rounded rectangle of radius r.
    void RoundCorners(int r) {
        for (int y = 0; y < r; y++)
            for (int x = 0; x < r; x++) {
                // One corner is tested and mirrored to the other three. For r = 3 the limit is 12:
                // (0, 0) gives 18, (1, 0) and (0, 1) give 13, so those three pixels are cleared,
                // while (1, 1) with 8 stays.
                const int dx = r - x, dy = r - y;
                if (dx * dx + dy * dy > r * r + r) {
                    Set(x, y, KVR_PICTURE_CLEAR);
                    Set(W() - 1 - x, y, KVR_PICTURE_CLEAR);
                    Set(x, H() - 1 - y, KVR_PICTURE_CLEAR);
                    Set(W() - 1 - x, H() - 1 - y, KVR_PICTURE_CLEAR);
                }
            }
    }

private:
    static uint16_t Mix(uint16_t old, Colour c, int a) {
        const uint16_t n = Pack(c);
        // Weighted mean of one 5-bit channel; the added 8 rounds to nearest. Old 0, new 31 and a =
        // 8 give (248 + 0 + 8) / 16 = 16.
        auto ch = [&](int s) { return ((((n >> s) & 31) * a + ((old >> s) & 31) * (16 - a) + 8) / 16) << s; };
        return static_cast<uint16_t>(ch(10) | ch(5) | ch(0));
    }
    platform::Surface& s_;
    uint16_t* px_;
};

// The icons' labels: capitals 6 pixels high, most 4 wide, in our own shapes.
struct Letter {
    char Ch;
    // Label and LabelWidth take the width from the first row alone, so all six rows of a letter
    // must have the same length.
    const char* Rows[6];
};
constexpr Letter kLetters[] = {
    {'A', {".##.", "#..#", "#..#", "####", "#..#", "#..#"}},
    {'C', {".###", "#...", "#...", "#...", "#...", ".###"}},
    {'D', {"###.", "#..#", "#..#", "#..#", "#..#", "###."}},
    {'E', {"####", "#...", "###.", "#...", "#...", "####"}},
    {'F', {"####", "#...", "###.", "#...", "#...", "#..."}},
    {'G', {".###", "#...", "#...", "#.##", "#..#", ".###"}},
    {'I', {"###", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'L', {"#...", "#...", "#...", "#...", "#...", "####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#..#", "##.#", "#.##", "#..#", "#..#", "#..#"}},
    {'O', {".##.", "#..#", "#..#", "#..#", "#..#", ".##."}},
    {'R', {"###.", "#..#", "#..#", "###.", "#.#.", "#..#"}},
    {'S', {".###", "#...", ".##.", "...#", "...#", "###."}},
    {'T', {"###", ".#.", ".#.", ".#.", ".#.", ".#."}},
    {'U', {"#..#", "#..#", "#..#", "#..#", "#..#", ".##."}},
    {'V', {"#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."}},
};

// Null for a character without a shape. LabelWidth and Label both skip such characters, which
// keeps the centring in step with what is drawn.
const Letter* FindLetter(char c) {
    for (const Letter& l : kLetters)
        if (l.Ch == c) return &l;
    return nullptr;
}

int LabelWidth(const char* text) {
    int w = 0;
    for (const char* p = text; *p; p++)
        if (const Letter* l = FindLetter(*p)) w += static_cast<int>(std::strlen(l->Rows[0])) + 1;
    // Each letter counted one pixel of gap, and the last gap is dropped. "GAME" is 5 + 5 + 6 + 5 -
    // 1 = 20 wide, so on a 40-pixel icon it starts at x = 10.
    return w > 0 ? w - 1 : 0;
}

void Label(Canvas& c, const char* text, int y, Colour ink, Colour shadow) {
    int x = (c.W() - LabelWidth(text)) / 2;
    for (const char* p = text; *p; p++) {
        const Letter* l = FindLetter(*p);
        if (!l) continue;
        const int w = static_cast<int>(std::strlen(l->Rows[0]));
        // The whole letter's shadow goes down first; in a single pass the shadow of one pixel
        // would cover ink already set to its lower right.
        for (int pass = 0; pass < 2; pass++)
            for (int r = 0; r < 6; r++)
                for (int i = 0; i < w; i++)
                    if (l->Rows[r][i] == '#') {
                        if (pass == 0)
                            c.Set(x + i + 1, y + r + 1, Pack(shadow));
                        else
                            c.Set(x + i, y + r, Pack(ink));
                    }
        x += w + 1;
    }
}

std::unique_ptr<platform::Surface> NewPicture(int w, int h) {
    auto s = platform::headless::CreateSurface(w, h);
    // The temporary Canvas ends with this statement, so the surface is unlocked again before a
    // caller opens its own Canvas on it.
    Canvas(*s).Fill(KVR_PICTURE_CLEAR);
    return s;
}

// ---- the icons (40 x 30): a rounded tile, a picture, the label below ----

constexpr Colour kWhite = {255, 255, 255};
constexpr Colour kInk = {250, 250, 250};

std::unique_ptr<platform::Surface> Icon(Colour theme, const char* label,
                                        const std::function<void(Canvas&)>& draw) {
    auto s = NewPicture(40, 30);
    Canvas c(*s);
    // The gradient runs from a lightened theme colour down to 60 percent of it. A theme channel of
    // 110 starts at 110 * 13 / 10 + 20 = 163; the minimum stops bright themes at 255.
    const Colour top = {std::min(255, theme.R * 13 / 10 + 20), std::min(255, theme.G * 13 / 10 + 20),
                        std::min(255, theme.B * 13 / 10 + 20)};
    const Colour bottom = Scale(theme, 60);
    for (int y = 0; y < 30; y++) {
        // Divided by 29, not 30, so that row 0 is exactly top and row 29 exactly bottom.
        const Colour row = {top.R + (bottom.R - top.R) * y / 29, top.G + (bottom.G - top.G) * y / 29,
                            top.B + (bottom.B - top.B) * y / 29};
        c.Rect(0, y, 39, y, row);
    }
    const Colour edge = Scale(theme, 40);
    c.Rect(0, 0, 39, 0, edge);
    c.Rect(0, 29, 39, 29, edge);
    c.Rect(0, 0, 0, 29, edge);
    c.Rect(39, 0, 39, 29, edge);
    draw(c);
    Label(c, label, 22, kInk, Scale(theme, 30));
    // Last, because the gradient and the edge cover the full rectangle and would paint the cleared
    // corners again.
    c.RoundCorners(3);
    return s;
}

void Cartridge(Canvas& c) {
    const Colour body = {168, 168, 178}, dark = {96, 96, 108};
    // The body is one pixel smaller at the left, right and bottom, so the dark rectangle remains
    // as an outline there; both start at y = 3, leaving the top open.
    c.Rect(12, 3, 28, 19, dark);
    c.Rect(13, 3, 27, 18, body);
    c.Rect(14, 5, 26, 12, {236, 226, 190});
    c.Rect(14, 8, 26, 9, {210, 60, 60});
    for (int x = 15; x <= 25; x += 2) c.Rect(x, 15, x, 18, dark);
}

void Folder(Canvas& c) {
    c.Rect(9, 4, 17, 6, {214, 160, 36});
    c.Rect(9, 6, 31, 19, {214, 160, 36});
    // The lighter front starts one pixel further right and three rows lower, so the darker back
    // shows as a left edge and a strip above.
    c.Rect(10, 9, 31, 19, {250, 204, 72});
    c.Rect(10, 9, 31, 9, {255, 232, 140});
}

void ResetArrow(Canvas& c) {
    const double cx = 20, cy = 11.5;
    c.Shape(
        [=](double x, double y) {
            const double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
            // Keeps a ring between radii 4.8 and 7.6 around the centre.
            if (d < 4.8 || d > 7.6) return false;
            // A gap at the top right, where the arrow head goes.
            return !(dx > 0 && dy < 0 && -dy > dx * 0.4);
        },
        kWhite);
    c.Triangle(19, 1.5, 19, 9.5, 25, 5.5, kWhite);
}

void Pad(Canvas& c) {
    const Colour body = {226, 226, 236}, dark = {60, 60, 72};
    // Bar and two round ends form one inside test. Drawn as separate shapes, their partly covered
    // edge pixels would be blended twice where they meet.
    c.Shape(
        [](double x, double y) {
            return (y >= 7 && y <= 17 && x >= 10 && x <= 30) ||
                   (x - 10) * (x - 10) + (y - 12) * (y - 12) <= 25 ||
                   (x - 30) * (x - 30) + (y - 12) * (y - 12) <= 25;
        },
        body);
    c.Rect(8, 11, 14, 12, dark);
    c.Rect(10, 9, 11, 14, dark);
    c.Disc(28.5, 10.5, 1.8, {210, 50, 50});
    c.Disc(31.5, 13.5, 1.8, {230, 190, 40});
    c.Rect(18, 12, 20, 12, dark);
    c.Rect(22, 12, 24, 12, dark);
}

void Monitor(Canvas& c) {
    c.Rect(8, 2, 31, 16, {40, 40, 52});
    // Rows 4 to 9 are blue, darkening from 240 - 32 = 208 to 240 - 72 = 168 in the blue channel;
    // rows 10 to 14 are green.
    for (int y = 4; y <= 14; y++)
        c.Rect(10, y, 29, y, y < 10 ? Colour{90, 150, 240 - 8 * y} : Colour{70, 170, 80});
    c.Disc(24, 7, 2, {255, 230, 120});
    c.Rect(18, 17, 21, 18, {40, 40, 52});
    c.Rect(14, 19, 25, 19, {40, 40, 52});
}

void Play(Canvas& c) { c.Triangle(15, 3, 15, 20, 29, 11.5, kWhite); }

// The arrow points down into the box when in is true and up out of it otherwise; shaft and head
// swap ends.
void Tray(Canvas& c, bool in) {
    const Colour box = {220, 220, 232};
    c.Rect(10, 15, 29, 19, box);
    c.Rect(12, 15, 27, 16, Scale(box, 50));
    if (in) {
        c.Rect(18, 2, 21, 8, kWhite);
        c.Triangle(14, 8, 26, 8, 20, 14, kWhite);
    } else {
        c.Triangle(14, 8, 26, 8, 20, 2, kWhite);
        c.Rect(18, 8, 21, 14, kWhite);
    }
}

// ---- the hint bar: pieces 27 high that join into one rounded bar ----

constexpr Colour kBarTop = {52, 56, 84}, kBarBottom = {14, 14, 26}, kBarEdge = {170, 176, 200};

// The fixed 26 is the last row, so this fits only pieces 27 high. A side without an end is left
// flat, so that the next piece continues the bar without a seam.
void Bar(Canvas& c, bool leftEnd, bool rightEnd) {
    for (int y = 0; y < c.H(); y++) {
        const Colour row = {kBarTop.R + (kBarBottom.R - kBarTop.R) * y / 26,
                            kBarTop.G + (kBarBottom.G - kBarTop.G) * y / 26,
                            kBarTop.B + (kBarBottom.B - kBarTop.B) * y / 26};
        c.Rect(0, y, c.W() - 1, y, row);
    }
    c.Rect(0, 0, c.W() - 1, 0, kBarEdge);
    c.Rect(0, 26, c.W() - 1, 26, kBarEdge);
    // inward is the step from the end column towards the middle: 1 at the left, -1 at the right.
    auto end = [&](int x, int inward) {
        c.Rect(x, 1, x, 25, kBarEdge);
        // The rounded ends: the corner pixel clear, the one beside it the edge.
        c.Set(x, 0, KVR_PICTURE_CLEAR);
        c.Set(x, 26, KVR_PICTURE_CLEAR);
        c.Set(x + inward, 1, Pack(kBarEdge));
        c.Set(x + inward, 25, Pack(kBarEdge));
    };
    if (leftEnd) end(0, 1);
    if (rightEnd) end(c.W() - 1, -1);
}

void Badge(Canvas& c, platform::Surface& s, platform::Font* words, const char* letter, Colour colour,
           const char* word) {
    // The order makes the shading: a dark rim, the full colour, a lighter disc off centre, then
    // the colour again over nearly all of it, which leaves a thin glint at the upper left.
    c.Disc(15, 13.5, 10.5, Scale(colour, 45));
    c.Disc(15, 13.5, 9.5, colour);
    c.Disc(13.5, 11, 5,
           {std::min(255, colour.R + 40), std::min(255, colour.G + 40), std::min(255, colour.B + 40)});
    c.Disc(15, 13.5, 7.5, colour);
    if (!words) return;
    const int h = words->Height();
    // The letter is centred on the disc at x = 15, and the word starts at 30, clear of the disc's
    // edge at 25.5.
    words->Draw(s, 15 - words->Extent(letter) / 2, 14 - h / 2, letter, Pack(kWhite));
    words->Draw(s, 30, 14 - h / 2, word, Pack(kWhite));
}

std::unique_ptr<platform::Surface> Hint(int width, bool leftEnd, platform::Font* words, const char* letter,
                                        Colour colour, const char* word) {
    auto s = NewPicture(width, 27);
    {
        // The inner block ends the Canvas, and with it the lock, before the picture is returned.
        Canvas c(*s);
        Bar(c, leftEnd, !leftEnd);
        Badge(c, *s, words, letter, colour, word);
    }
    return s;
}

std::unique_ptr<platform::Surface> Arrow(bool down) {
    auto s = NewPicture(23, 20);
    Canvas c(*s);
    const double tip = down ? 18 : 2, base = down ? 3 : 17;
    // A larger dark triangle goes first and shows as an outline round the white one. Pointing
    // down, its base is at y = 2 and its tip at 19.5, against 3 and 18 for the white.
    c.Triangle(0.5, base - (down ? 1 : -1), 22.5, base - (down ? 1 : -1), 11.5, tip + (down ? 1.5 : -1.5),
               {20, 24, 60});
    c.Triangle(3, base, 20, base, 11.5, tip, kWhite);
    return s;
}

constexpr Colour kAccentA = {206, 44, 44}, kAccentB = {226, 180, 28};

}  // namespace

// The map keeps ownership; the pointer holds until Add replaces the picture under that number or
// the collection is destroyed.
platform::Surface* KvrMenuPictures::Find(int number) const {
    const auto it = pictures_.find(number);
    return it == pictures_.end() ? nullptr : it->second.get();
}

void KvrMenuPictures::Add(int number, std::unique_ptr<platform::Surface> picture) {
    // A null picture is ignored, so an existing one stays. A number already in use gets the new
    // picture and the old one is freed.
    if (picture) pictures_[number] = std::move(picture);
}

void KvrMakeMenuPictures(KvrMenuPictures& p, platform::Font* words) {
    // Accept carries the bar's left end and Cancel the right, so the two join when drawn side by
    // side.
    p.Add(KVR_PICTURE_ACCEPT, Hint(90, true, words, "A", kAccentA, "Accept"));
    p.Add(KVR_PICTURE_CANCEL, Hint(90, false, words, "B", kAccentB, "Cancel"));
    {
        // Two columns that close the bar after Accept when no Cancel follows.
        auto end = NewPicture(2, 27);
        {
            Canvas c(*end);
            Bar(c, false, true);
        }
        p.Add(KVR_PICTURE_BAR_END, std::move(end));
    }
    p.Add(KVR_PICTURE_DOWN, Arrow(true));
    p.Add(KVR_PICTURE_UP, Arrow(false));
    p.Add(KVR_ICON_GAME, Icon({110, 56, 160}, "GAME", Cartridge));
    p.Add(KVR_ICON_FOLDER, Icon({40, 86, 168}, "FOLDER", Folder));
    p.Add(KVR_ICON_RESET, Icon({168, 48, 48}, "RESET", ResetArrow));
    p.Add(KVR_ICON_CONTROL, Icon({40, 128, 70}, "CONTROL", Pad));
    p.Add(KVR_ICON_VIDEO, Icon({28, 116, 136}, "VIDEO", Monitor));
    p.Add(KVR_ICON_RESUME, Icon({36, 144, 96}, "RESUME", Play));
    p.Add(KVR_PICTURE_LOAD, Icon({70, 80, 112}, "LOAD", [](Canvas& c) { Tray(c, true); }));
    p.Add(KVR_PICTURE_SAVE, Icon({70, 80, 112}, "SAVE", [](Canvas& c) { Tray(c, false); }));
}

void KvrMakeDontSavePicture(KvrMenuPictures& p, platform::Font* words) {
    p.Add(KVR_PICTURE_DONT_SAVE, Hint(118, false, words, "B", kAccentB, "Don't Save"));
}

void KvrDrawPicture(platform::Surface& picture, platform::Surface& dst, int x, int y) {
    // Clips to dst. A 40-pixel picture at x = -5 gives x0 = 0 and x1 = 35, and copying starts at
    // its column x0 - x = 5.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + picture.Width(), dst.Width()),
              y1 = std::min(y + picture.Height(), dst.Height());
    if (x0 >= x1 || y0 >= y1) return;
    uint16_t* s = picture.Lock();
    if (!s) return;
    uint16_t* d = dst.Lock();
    // If dst cannot be locked nothing is copied, but the picture's own lock is still released
    // below.
    if (d) {
        for (int row = y0; row < y1; row++) {
            const uint16_t* from = platform::Line(s, picture.Pitch(), row - y) + (x0 - x);
            uint16_t* to = platform::Line(d, dst.Pitch(), row) + x0;
            for (int i = 0; i < x1 - x0; i++)
                if (from[i] != KVR_PICTURE_CLEAR) to[i] = from[i];
        }
        dst.Unlock();
    }
    picture.Unlock();
}
