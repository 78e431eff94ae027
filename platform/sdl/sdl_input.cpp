// Keyboard and game controllers as input devices, and the names of their inputs.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/sdl/sdl_backend.h"

namespace platform {
namespace {

// Controller input codes: buttons by SDL's number, axis directions from
// kAxisBase (two per axis: negative, positive).
constexpr int kAxisBase = 100;
// Half of an axis's travel counts as a press (the state word's dead zone
// does the same for the stick axes).
constexpr int kPressed = 16384;

// Names one direction of an axis. The triggers have just a positive row, because they rest at 0
// and move one way.
struct AxisName {
    const char* Name;
    SDL_GameControllerAxis Axis;
    bool Positive;
};
// The names must stay in lower case: PadCode lowers its input before comparing, and PadName
// returns these spellings.
constexpr AxisName kAxisNames[] = {
    {"-leftx", SDL_CONTROLLER_AXIS_LEFTX, false},
    {"+leftx", SDL_CONTROLLER_AXIS_LEFTX, true},
    {"-lefty", SDL_CONTROLLER_AXIS_LEFTY, false},
    {"+lefty", SDL_CONTROLLER_AXIS_LEFTY, true},
    {"-rightx", SDL_CONTROLLER_AXIS_RIGHTX, false},
    {"+rightx", SDL_CONTROLLER_AXIS_RIGHTX, true},
    {"-righty", SDL_CONTROLLER_AXIS_RIGHTY, false},
    {"+righty", SDL_CONTROLLER_AXIS_RIGHTY, true},
    {"lefttrigger", SDL_CONTROLLER_AXIS_TRIGGERLEFT, true},
    {"righttrigger", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true},
};

// SDL numbers the axes from 0, so -leftx is 100, +leftx 101, -lefty 102 and righttrigger 111.
// Controller::Push and SetVirtualControllerInput undo this by halving, so all three must change
// together.
int AxisCode(SDL_GameControllerAxis axis, bool positive) { return kAxisBase + 2 * axis + (positive ? 1 : 0); }

std::string Lower(std::string s) {
    // The unsigned char parameter matters: tolower on a negative char is undefined.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// How far each control is pushed (0..128) turned into a state: buttons from
// half a push, the axes from the directions' difference around 127.
InputState StateFromPushes(const int push[kControlCount]) {
    InputState s;
    for (int b = kButton1; b <= kButton12; b++)
        if (push[b] >= 64) s.Buttons = static_cast<uint16_t>(s.Buttons | (1u << b));
    // Right at 128 gives 255, left at 128 gives -1 and is clamped to 0, and opposite directions
    // pushed equally cancel to 127.
    s.X = static_cast<uint8_t>(std::clamp(127 + push[kRight] - push[kLeft], 0, 255));
    s.Y = static_cast<uint8_t>(std::clamp(127 + push[kDown] - push[kUp], 0, 255));
    return s;
}

// A key has no travel, so a held one counts as a full push of 128. The Id of -1 is one SDL gives
// to no joystick, so a removal event for a controller cannot match the keyboard.
class Keyboard final : public InputDevice {
public:
    explicit Keyboard(const ControlMap& map) : map_(map) {}
    DeviceKind Kind() const override { return DeviceKind::Keyboard; }
    int Id() const override { return -1; }
    const std::string& Name() const override { return name_; }
    bool Poll(InputState& state) override {
        int n = 0;
        // SDL owns this array and refreshes it as events are pumped, so the window's events must
        // keep being taken for the keys to stay current.
        const Uint8* keys = SDL_GetKeyboardState(&n);
        if (!keys) return false;
        int push[kControlCount] = {};
        for (int c = 0; c < kControlCount; c++)
            for (int code : map_.Codes[c])
                if (code >= 0 && code < n && keys[code]) push[c] = 128;
        state = StateFromPushes(push);
        return true;
    }

private:
    ControlMap map_;
    std::string name_ = "Keyboard";
};

// Takes over the opened controller handle and closes it on destruction. The id is SDL's instance
// id, which stays the same while device indices shift as others come and go.
class Controller final : public InputDevice {
public:
    Controller(SDL_GameController* c, const ControlMap& map)
        : c_(c), map_(map), id_(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c))) {
        const char* name = SDL_GameControllerName(c);
        name_ = name ? name : "Game controller";
    }
    ~Controller() override { SDL_GameControllerClose(c_); }
    DeviceKind Kind() const override { return DeviceKind::Joystick; }
    int Id() const override { return id_; }
    const std::string& Name() const override { return name_; }
    bool Poll(InputState& state) override {
        // Reset first, so a detached controller leaves the state at rest when this returns false.
        state = InputState{};
        if (!SDL_GameControllerGetAttached(c_)) return false;
        int push[kControlCount] = {};
        // The strongest input bound to a control wins; pushes are not added up, so two half pushes
        // stay a half push.
        for (int c = 0; c < kControlCount; c++)
            for (int code : map_.Codes[c]) push[c] = std::max(push[c], Push(code));
        state = StateFromPushes(push);
        return true;
    }

private:
    // Turns one input code into a push of 0..128. Codes outside both the button and the axis range
    // give 0, so a bad binding does nothing.
    int Push(int code) {
        if (code >= 0 && code < SDL_CONTROLLER_BUTTON_MAX)
            return SDL_GameControllerGetButton(c_, static_cast<SDL_GameControllerButton>(code)) ? 128 : 0;
        const int a = code - kAxisBase;
        if (a < 0 || a >= 2 * SDL_CONTROLLER_AXIS_MAX) return 0;
        const int v = SDL_GameControllerGetAxis(c_, static_cast<SDL_GameControllerAxis>(a / 2));
        // The negative direction flips the sign, so a push the other way becomes negative and is
        // clamped to 0. A value of 16384 gives 16384 * 128 / 32768 = 64, just enough for a button;
        // 32767 gives 127 and -32768, flipped, gives 128.
        const int along = (a & 1) ? v : -v;  // -32767..32768
        // A full push is 128; half of the travel is the 64 a button needs.
        return std::clamp(along * 128 / (2 * kPressed), 0, 128);
    }

    SDL_GameController* c_;
    ControlMap map_;
    int id_;
    std::string name_;
};

}  // namespace

int KeyCode(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "enter") return SDL_SCANCODE_RETURN;  // the usual name for Return
    const SDL_Scancode s = SDL_GetScancodeFromName(name.c_str());
    // SDL's unknown scancode is 0, turned into -1 here to match PadCode's failure value.
    return s == SDL_SCANCODE_UNKNOWN ? -1 : static_cast<int>(s);
}

std::string KeyName(int code) {
    if (code <= SDL_SCANCODE_UNKNOWN || code >= SDL_NUM_SCANCODES) return "";
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
}

// Axis names are tried before SDL's button names. A leading plus is optional for the triggers, so
// "+lefttrigger" and "lefttrigger" give the same code, but a stick axis needs its sign.
int PadCode(const std::string& name) {
    const std::string n = Lower(name);
    for (const AxisName& a : kAxisNames)
        if (n == a.Name || (n[0] == '+' && n.substr(1) == a.Name)) return AxisCode(a.Axis, a.Positive);
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(n.c_str());
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : static_cast<int>(b);
}

// Button codes lie below kAxisBase, so the two ranges cannot overlap. A code in neither gives an
// empty name.
std::string PadName(int code) {
    if (code >= 0 && code < SDL_CONTROLLER_BUTTON_MAX) {
        const char* s = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code));
        return s ? s : "";
    }
    for (const AxisName& a : kAxisNames)
        if (AxisCode(a.Axis, a.Positive) == code) return a.Name;
    return "";
}

bool KeyHeld(int code) {
    int n = 0;
    const Uint8* keys = SDL_GetKeyboardState(&n);
    return keys && code >= 0 && code < n && keys[code];
}

}  // namespace platform

namespace platform::sdl {

bool InitControllers(std::string& error) {
    // Controllers are read while the window is in the background too.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        error = ErrorText();
        return false;
    }
    return true;
}

int AddControllerMappings(const std::string& path, std::string& error) {
    const int n = SDL_GameControllerAddMappingsFromFile(path.c_str());
    // Zero is not a failure: error is written for negative results alone.
    if (n < 0) error = ErrorText();
    return n;
}

// SDL reports failure as a negative count; 0 lets a caller's index loop simply not run.
int JoystickCount() { return std::max(SDL_NumJoysticks(), 0); }

bool IsController(int index) { return SDL_IsGameController(index) == SDL_TRUE; }

int ControllerId(int index) { return SDL_JoystickGetDeviceInstanceID(index); }

std::string JoystickDescription(int index) {
    const char* name = SDL_JoystickNameForIndex(index);
    // A GUID is written as 32 hex digits plus the closing null.
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    return std::string(name ? name : "joystick") + " (" + guid + ")";
}

std::unique_ptr<InputDevice> OpenController(int index, const ControlMap& map, std::string& error) {
    SDL_GameController* c = SDL_GameControllerOpen(index);
    if (!c) {
        error = ErrorText();
        return nullptr;
    }
    // The handle passes to the Controller, which closes it; the caller must not.
    return std::make_unique<Controller>(c, map);
}

std::unique_ptr<InputDevice> CreateKeyboard(const ControlMap& map) { return std::make_unique<Keyboard>(map); }

}  // namespace platform::sdl

namespace platform::sdl {

// Axis and button counts match SDL's controller enums, so pad codes serve directly as joystick
// button numbers. The result is a device index, not the id SetVirtualControllerInput takes;
// ControllerId converts it.
int AttachVirtualController() {
    SDL_VirtualJoystickDesc d = {};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "Lumivane virtual controller";
    return SDL_JoystickAttachVirtualEx(&d);
}

bool DetachVirtualController(int index) { return SDL_JoystickDetachVirtual(index) == 0; }

bool SetVirtualControllerInput(int id, int padCode, int value) {
    // Finds opened joysticks only, so OpenController has to come first.
    SDL_Joystick* j = SDL_JoystickFromInstanceID(id);
    if (!j) return false;
    if (padCode >= 0 && padCode < SDL_CONTROLLER_BUTTON_MAX)
        return SDL_JoystickSetVirtualButton(j, padCode, static_cast<Uint8>(value)) == 0;
    const int a = padCode - kAxisBase;
    if (a < 0 || a >= 2 * SDL_CONTROLLER_AXIS_MAX) return false;
    // Both directions of an axis reach the same one (100 and 101 both give axis 0), and the sign
    // comes from value alone. Clamping precedes the narrowing, as 40000 would otherwise wrap to
    // -25536.
    return SDL_JoystickSetVirtualAxis(j, a / 2, static_cast<Sint16>(std::clamp(value, -32768, 32767))) == 0;
}

void UpdateControllers() { SDL_GameControllerUpdate(); }

}  // namespace platform::sdl
