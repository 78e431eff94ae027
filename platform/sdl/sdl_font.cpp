// Fonts through SDL2_ttf: glyphs rendered with their coverage and blended
// onto our 5-5-5 surfaces in one colour.
#include <SDL.h>
#include <SDL_ttf.h>
#include <sys/stat.h>

#include <vector>

#include "platform/sdl/sdl_backend.h"

namespace platform::sdl {
namespace {

// Owns the opened TTF_Font and closes it on destruction, so SDL_ttf must still be running then.
// Height() reports the pixel height asked for, not one measured from the face.
class TtfFont final : public Font {
public:
    TtfFont(TTF_Font* f, int height) : f_(f), height_(height) {}
    ~TtfFont() override { TTF_CloseFont(f_); }

    // A failure to measure counts as width 0, the same as empty text.
    int Extent(const std::string& text) override {
        int w = 0, h = 0;
        return text.empty() || TTF_SizeUTF8(f_, text.c_str(), &w, &h) != 0 ? 0 : w;
    }
    int Height() const override { return height_; }

    // Just the coverage is taken from the rendered text: it is drawn in white, converted to
    // ARGB8888 so that alpha sits in the top byte, and that alpha then weighs colour against the
    // pixel already there. Text that cannot be rendered or converted draws nothing.
    void Draw(Surface& dst, int x, int y, const std::string& text, uint16_t colour) override {
        if (text.empty()) return;
        SDL_Surface* glyphs = TTF_RenderUTF8_Blended(f_, text.c_str(), SDL_Color{255, 255, 255, 255});
        if (!glyphs) return;
        SDL_Surface* argb = SDL_ConvertSurfaceFormat(glyphs, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(glyphs);
        if (!argb) return;
        uint16_t* d = dst.Lock();
        if (d && SDL_LockSurface(argb) == 0) {
            for (int row = 0; row < argb->h; row++) {
                const int ty = y + row;
                // Clipping is done here by row and below by column, so x and y may be negative or
                // past the edge.
                if (ty < 0 || ty >= dst.Height()) continue;
                const auto* src = reinterpret_cast<const uint32_t*>(
                    static_cast<const uint8_t*>(argb->pixels) + static_cast<ptrdiff_t>(row) * argb->pitch);
                uint16_t* line = Line(d, dst.Pitch(), ty);
                for (int col = 0; col < argb->w; col++) {
                    const int tx = x + col;
                    if (tx < 0 || tx >= dst.Width()) continue;
                    const uint32_t a = src[col] >> 24;
                    if (!a) continue;
                    const uint32_t old = line[tx];
                    // Blends one 5-bit channel; adding 127 rounds to nearest. Over black, 31 at
                    // coverage 128 gives (3968 + 127) / 255 = 16, and coverage 255 gives the
                    // colour exactly.
                    auto mix = [&](int s) {
                        const uint32_t from = (old >> s) & 31, to = (colour >> s) & 31;
                        return ((to * a + from * (255 - a) + 127) / 255) << s;
                    };
                    line[tx] = static_cast<uint16_t>(mix(10) | mix(5) | mix(0));
                }
            }
            SDL_UnlockSurface(argb);
        }
        // The two locks are released separately, since dst may be locked when locking argb failed.
        if (d) dst.Unlock();
        SDL_FreeSurface(argb);
    }

private:
    TTF_Font* f_;
    int height_;
};

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::unique_ptr<Font> OpenFont(int pixelHeight, bool bold, std::string& error) {
    return OpenFontIn({"/usr/share/fonts/truetype/dejavu/", "/usr/share/fonts/dejavu/",
                       "/usr/share/fonts/TTF/", "/usr/local/share/fonts/"},
                      pixelHeight, bold, error);
}

std::unique_ptr<Font> OpenFontIn(const std::vector<std::string>& folders, int pixelHeight, bool bold,
                                 std::string& error) {
    // TTF_Init runs on first use; later calls find the library up and skip it.
    if (!TTF_WasInit() && TTF_Init() != 0) {
        error = TTF_GetError();
        return nullptr;
    }
    const char* face = bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf";
    for (const std::string& dir : folders) {
        const std::string path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + face;
        if (!Exists(path)) continue;
        // The face's pixel height: DejaVu's line height is about 1.16 of its size.
        TTF_Font* f = TTF_OpenFont(path.c_str(), pixelHeight * 100 / 116);
        // A face that exists but does not open ends the search; later folders are not tried.
        if (!f) {
            error = TTF_GetError();
            return nullptr;
        }
        return std::make_unique<TtfFont>(f, pixelHeight);
    }
    error = std::string("font ") + face + " not found (package fonts-dejavu-core)";
    return nullptr;
}

}  // namespace platform::sdl
