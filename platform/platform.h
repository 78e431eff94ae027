// Our small platform layer: picture surfaces, the clock, the window, input
// devices and fonts. Backends: headless/ (memory only, no devices) and sdl/
// (a real window, keyboard and game controllers). Only platform/sdl/
// includes SDL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A rectangle: left and top inside, right and bottom just outside.
struct Rect {
    int Left, Top, Right, Bottom;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

// A 16-bit picture surface: red in bits 10-14, green 5-9, blue 0-4.
class Surface {
public:
    virtual ~Surface() = default;
    virtual uint16_t* Lock() = 0;  // pixels, or null when the surface is lost
    virtual void Unlock() = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int Pitch() const = 0;  // bytes per line
};

// The first pixel of line y of locked pixels.
inline uint16_t* Line(uint16_t* pixels, int pitch, int y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixels) +
                                       static_cast<ptrdiff_t>(y) * pitch);
}

// Software drawing, the same for every backend. Rectangles are clipped to
// the surfaces; each call locks and unlocks what it touches.
void FillRect(Surface& dst, const Rect& r, uint16_t colour);
// Copies src whole with its top-left corner at (x, y).
void Blit(Surface& src, Surface& dst, int x, int y);
// Stretches the from rectangle of src onto the to rectangle of dst; each
// destination pixel takes the source pixel under its centre.
void StretchBlit(Surface& src, const Rect& from, Surface& dst, const Rect& to);
// A rectangle with a 32-bit ARGB colour per corner (top-left, top-right,
// bottom-left, bottom-right), interpolated across it and blended over dst
// with its alpha: source x alpha + destination x (1 - alpha).
void ShadedRect(Surface& dst, const Rect& r, const uint32_t corners[4]);

// Milliseconds from a monotonic clock; wraps after 49 days, so compare
// differences, never values.
uint32_t Ticks();
// Nanoseconds from the same clock (does not wrap).
uint64_t Nanoseconds();
// Sleeps; a signal may end the sleep early.
void SleepNanoseconds(uint64_t ns);
inline void Sleep(uint32_t ms) { SleepNanoseconds(uint64_t{ms} * 1000000u); }

// Window events, in our own terms.
enum class EventType : uint8_t {
    None,
    Quit,             // the window was closed
    KeyDown,          // Code: the key (see KeyCode)
    KeyUp,            //
    DeviceAdded,      // Code: the backend's index of a game controller just attached
    DeviceRemoved,    // Code: the Id() of a device just detached
    UnknownJoystick,  // Code: the index of an attached joystick without a controller mapping
    FocusLost,        //
    FocusGained,      //
    Other,            // handled inside the backend (resizes, renderer resets, ...)
};
struct Event {
    EventType Type = EventType::None;
    int Code = 0;
    bool Repeat = false;  // a key's automatic repeat
};

struct WindowOptions {
    const char* Title = "Lumivane";
    int Width = 640;
    int Height = 480;
    bool Fullscreen = false;
};

// The program's one window: a 640 x 480 back buffer shown scaled to the
// window with its shape kept, black bars around it.
class Window {
public:
    virtual ~Window() = default;
    virtual Surface& BackBuffer() = 0;
    // Shows the back buffer; false (with ErrorText()) when that failed.
    virtual bool Flip() = 0;
    // Takes the next waiting event; false when none waits.
    virtual bool NextEvent(Event& event) = 0;
    // True when a quit event waits, however many events are ahead of it.
    virtual bool QuitWaiting() = 0;
    virtual bool SetFullscreen(bool on) = 0;
    virtual bool IsFullscreen() const = 0;
};

// The backend's description of its last failure ("Unknown Error" when it has none).
std::string ErrorText();

// Host controls: buttons 1-12 (0-11) and the four directions.
enum Control : int { kButton1 = 0, kButton12 = 11, kUp = 12, kDown, kLeft, kRight, kControlCount };
// The backend's input codes (keys, controller buttons and axes) bound to each control.
struct ControlMap {
    std::vector<int> Codes[kControlCount];
};

// A device's state: buttons (bit n = button n+1) and two axes in 0..255
// (127 at rest; 0 is left or up).
struct InputState {
    uint16_t Buttons = 0;
    uint8_t X = 127;
    uint8_t Y = 127;
};

enum class DeviceKind : int32_t { Other = 0, Joystick = 1, Keyboard = 2 };

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual DeviceKind Kind() const = 0;
    // Identity while attached (matches Event::Code of DeviceRemoved).
    virtual int Id() const = 0;
    virtual const std::string& Name() const = 0;
    // False when the device cannot be read (the state is then left at rest).
    virtual bool Poll(InputState& state) = 0;
};

// A sound output that plays one looping buffer of 16-bit stereo samples,
// set up step by step. Each step returns 0 when done and a negative code
// when it failed (ErrorText() then says why).
struct SoundFormat {
    int Rate = 0;      // samples a second
    int Channels = 0;  //
    int Bits = 0;      // per sample
    int Frames = 0;    // the device's own buffer, in samples per channel
};
// A locked part of the buffer: Data[0..Size) (a lock that wraps past the
// end gives two).
struct SoundRegion {
    uint8_t* Data = nullptr;
    size_t Size = 0;
};
// A source the output pulls from on its own thread: fills out with frames
// stereo pairs (left, right) of 16-bit samples.
using SoundPull = void (*)(void* user, int16_t* out, size_t frames);
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    virtual int Start() = 0;                         // the host's sound system
    virtual int Open(int rate, int channels) = 0;    // its default output, for this program
    virtual int GetFormat(SoundFormat& format) = 0;  // what the output plays
    virtual int CreateBuffer(size_t bytes) = 0;      // the looping buffer (whole stereo pairs)
    virtual int Lock(size_t offset, size_t bytes, SoundRegion regions[2]) = 0;
    virtual int Unlock() = 0;                            // ends the lock
    virtual int SetVolume(int hundredthsOfDecibel) = 0;  // 0 full, negative quieter
    virtual int Play() = 0;                              // from the start, in a loop
    virtual void SetMuted(bool muted) = 0;               // silence instead of the buffer
    virtual size_t PlayPosition() = 0;                   // the byte the output plays next
    virtual std::string ErrorText() = 0;
    // While a source is set, a playing output plays what it pulls from it
    // instead of the buffer (muting and the volume still apply); null ends
    // it. No pull of the old source runs once this returns.
    virtual void SetSource(SoundPull pull, void* user) {}
};

// Key and controller input names (SDL's names: "Z", "Return", "Right Shift";
// "a", "start", "dpup", "lefttrigger", "-leftx", "+lefty"); -1 when unknown.
int KeyCode(const std::string& name);
std::string KeyName(int code);
int PadCode(const std::string& name);
std::string PadName(int code);
// True while the key is down (the window must have the keyboard focus).
bool KeyHeld(int code);

// Text in one face at one pixel height, drawn with a transparent background.
class Font {
public:
    virtual ~Font() = default;
    virtual int Extent(const std::string& text) = 0;  // width in pixels
    virtual int Height() const = 0;
    virtual void Draw(Surface& dst, int x, int y, const std::string& text, uint16_t colour) = 0;
};

}  // namespace platform
