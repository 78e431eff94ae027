// The window: a renderer, a 640 x 480 RGB555 back buffer in memory (read
// back by the menus' blending, so it cannot be the write-only texture) and a
// streaming texture of the same format that each Flip uploads and draws.
#include <SDL.h>

#include <algorithm>

#include "platform/sdl/sdl_backend.h"

namespace platform::sdl {
namespace {

std::string gDescription;

bool Set(const char* variable) {
    const char* v = SDL_getenv(variable);
    return v && *v;
}

class SdlSurface final : public Surface {
public:
    explicit SdlSurface(SDL_Surface* s) : s_(s) {}
    ~SdlSurface() override { SDL_FreeSurface(s_); }
    uint16_t* Lock() override {
        if (SDL_MUSTLOCK(s_) && SDL_LockSurface(s_) != 0) return nullptr;
        return static_cast<uint16_t*>(s_->pixels);
    }
    void Unlock() override {
        if (SDL_MUSTLOCK(s_)) SDL_UnlockSurface(s_);
    }
    int Width() const override { return s_->w; }
    int Height() const override { return s_->h; }
    int Pitch() const override { return s_->pitch; }
    SDL_Surface* Raw() { return s_; }

private:
    SDL_Surface* s_;
};

SDL_Surface* MakeRGB555(int width, int height) {
    return SDL_CreateRGBSurfaceWithFormat(0, width, height, 16, SDL_PIXELFORMAT_RGB555);
}

class SdlWindow final : public Window {
public:
    ~SdlWindow() override {
        back_.reset();
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    bool Create(const WindowOptions& o, std::string& error) {
        width_ = o.Width;
        height_ = o.Height;
        fullscreen_ = o.Fullscreen;
        // Hidden until its renderer is made: SDL may replace the window to suit
        // the renderer, and only the finished one should ever appear.
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
        if (o.Fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window_ = SDL_CreateWindow(o.Title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, o.Width,
                                   o.Height, flags);
        if (!window_) return Fail(error, "cannot create the window");
        SDL_SetWindowMinimumSize(window_, o.Width / 4, o.Height / 4);
        // Keys are keys: no text input (and no input method) in the way.
        SDL_StopTextInput();
        SDL_ShowCursor(o.Fullscreen ? SDL_DISABLE : SDL_ENABLE);
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) return Fail(error, "cannot create a renderer for the window");
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
        SDL_RendererInfo info = {};
        SDL_GetRendererInfo(renderer_, &info);
        const char* driver = SDL_GetCurrentVideoDriver();
        gDescription = std::string(driver ? driver : "?") + ", " + (info.name ? info.name : "?");
        SDL_Surface* back = MakeRGB555(o.Width, o.Height);
        if (!back) return Fail(error, "cannot create the back buffer");
        back_ = std::make_unique<SdlSurface>(back);
        SDL_FillRect(back, nullptr, 0);
        if (!MakeTexture()) return Fail(error, "cannot create the window's texture");
        return true;
    }

    Surface& BackBuffer() override { return *back_; }

    bool Flip() override {
        if (!texture_ && !MakeTexture()) return false;
        SDL_Surface* b = back_->Raw();
        if (SDL_UpdateTexture(texture_, nullptr, b->pixels, b->pitch) != 0) return false;
        int w = 0, h = 0;
        if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w <= 0 || h <= 0) return false;
        // The largest rectangle of the back buffer's shape that fits, centred.
        SDL_Rect to;
        if (int64_t{w} * height_ <= int64_t{h} * width_) {
            to.w = w;
            to.h = static_cast<int>(int64_t{w} * height_ / width_);
        } else {
            to.h = h;
            to.w = static_cast<int>(int64_t{h} * width_ / height_);
        }
        to.x = (w - to.w) / 2;
        to.y = (h - to.h) / 2;
        // Whole multiples stay sharp; other scales are smoothed so pixels keep even sizes.
        const bool whole = to.w % width_ == 0 && to.h % height_ == 0;
        SDL_SetTextureScaleMode(texture_, whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        if (SDL_RenderClear(renderer_) != 0 || SDL_RenderCopy(renderer_, texture_, nullptr, &to) != 0)
            return false;
        SDL_RenderPresent(renderer_);
        return true;
    }

    bool NextEvent(Event& out) override {
        SDL_Event e;
        if (!SDL_PollEvent(&e)) return false;
        out = Event{};
        out.Type = EventType::Other;
        switch (e.type) {
            case SDL_QUIT:
                out.Type = EventType::Quit;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                out.Type = e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
                out.Code = static_cast<int>(e.key.keysym.scancode);
                out.Repeat = e.key.repeat != 0;
                break;
            case SDL_CONTROLLERDEVICEADDED:
                out.Type = EventType::DeviceAdded;
                out.Code = e.cdevice.which;
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                out.Type = EventType::DeviceRemoved;
                out.Code = e.cdevice.which;
                break;
            case SDL_JOYDEVICEADDED:
                if (!SDL_IsGameController(e.jdevice.which)) {
                    out.Type = EventType::UnknownJoystick;
                    out.Code = e.jdevice.which;
                }
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) out.Type = EventType::FocusLost;
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) out.Type = EventType::FocusGained;
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) out.Type = EventType::Quit;
                break;
            case SDL_RENDER_DEVICE_RESET:
                // Textures are gone with the device; the next Flip makes a new one.
                if (texture_) SDL_DestroyTexture(texture_);
                texture_ = nullptr;
                break;
            default:
                break;
        }
        return true;
    }

    bool QuitWaiting() override {
        SDL_PumpEvents();
        SDL_Event e;
        return SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
    }

    bool SetFullscreen(bool on) override {
        if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
        fullscreen_ = on;
        SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);  // no pointer over a full-screen game
        return true;
    }
    bool IsFullscreen() const override { return fullscreen_; }

private:
    bool Fail(std::string& error, const char* what) {
        error = std::string(what) + ": " + ErrorText();
        return false;
    }
    bool MakeTexture() {
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB555, SDL_TEXTUREACCESS_STREAMING, width_,
                                     height_);
        return texture_ != nullptr;
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::unique_ptr<SdlSurface> back_;
    int width_ = 0, height_ = 0;
    bool fullscreen_ = false;
};

}  // namespace

bool InitVideo(std::string& error) {
    // Signals are the front end's (they must save the game first); the frame
    // pacing is ours, whatever the display's refresh rate.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // Without WAYLAND_DISPLAY a Wayland attempt only prints its own complaint.
    if (!Set("SDL_VIDEODRIVER") && !Set("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        error = ErrorText();
        if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY"))
            error = "no display (DISPLAY and WAYLAND_DISPLAY are not set; " + error + ")";
        return false;
    }
    // SDL falls back to drawing nowhere when there is no display; only a
    // driver asked for by name may do that.
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    if ((name == "offscreen" || name == "dummy") && !Set("SDL_VIDEODRIVER")) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        error = "no display (neither DISPLAY nor WAYLAND_DISPLAY leads to one)";
        return false;
    }
    return true;
}

std::unique_ptr<Window> CreateWindow(const WindowOptions& options, std::string& error) {
    auto w = std::make_unique<SdlWindow>();
    if (!w->Create(options, error)) return nullptr;
    return w;
}

std::string VideoDescription() { return gDescription; }

std::unique_ptr<Surface> CreateSurface(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    SDL_Surface* s = MakeRGB555(width, height);
    if (!s) return nullptr;
    SDL_FillRect(s, nullptr, 0);
    return std::make_unique<SdlSurface>(s);
}

void Shutdown() { SDL_Quit(); }

}  // namespace platform::sdl

namespace platform {

std::string ErrorText() {
    const char* e = SDL_GetError();
    return e && *e ? e : "Unknown Error";
}

}  // namespace platform
