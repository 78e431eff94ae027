/*
 * Turns polled keyboard and controller states into the console's joypad word. A poll goes through
 * Device to a platform device, KvrStateWord folds buttons and stick into one host word, and
 * KvrConsoleWord maps that to console bits. The devices live in file-level variables: one
 * keyboard, the pad slots, and a queue of controllers that are not polled until a slot falls free.
 * KvrReadJoypad joins these steps and also starts the game menu.
 */
#include "frontend/input.h"

#include <algorithm>
#include <vector>

#include "frontend/pacing.h"

namespace {

// Console bit <- host state bit, in the console word's order.
struct ButtonSource {
    uint32_t Console;
    uint32_t State;
};
// Host buttons 9 to 12 have no row, so the menu button does not reach the console word. State
// 0x1002 (Up and host button 2) maps to 0x0800 | 0x8000 = 0x8800.
constexpr ButtonSource kButtonTable[] = {
    {0x8000, 1u << 1},          // B      <- host button 2
    {0x4000, 1u << 3},          // Y      <- host button 4
    {0x2000, 1u << 5},          // Select <- host button 6
    {0x1000, 1u << 4},          // Start  <- host button 5
    {0x0800, KVR_STATE_UP},     // Up
    {0x0400, KVR_STATE_DOWN},   // Down
    {0x0200, KVR_STATE_LEFT},   // Left
    {0x0100, KVR_STATE_RIGHT},  // Right
    {0x0080, 1u << 0},          // A      <- host button 1
    {0x0040, 1u << 2},          // X      <- host button 3
    {0x0020, 1u << 6},          // L      <- host button 7
    {0x0010, 1u << 7},          // R      <- host button 8
};

constexpr int kCentre = 0 + (255 - 0) / 2;
constexpr int kDeadZone = 64;

std::unique_ptr<platform::InputDevice> gKeyboard;
std::unique_ptr<platform::InputDevice> gSlots[KVR_PAD_SLOTS];
std::vector<std::unique_ptr<platform::InputDevice>> gWaiting;
void (*gMenu)();

platform::InputDevice* Device(int device) {
    if (device == 0) return gKeyboard.get();
    if (device >= 1 && device < KVR_INPUT_DEVICES) return gSlots[device - 1].get();
    return nullptr;
}

}  // namespace

uint32_t KvrStateWord(const platform::InputState& s) {
    // The mask keeps device bits 12 and up from posing as the stick directions added below.
    uint32_t w = s.Buttons & 0x0FFFu;
    // The limits are 127 + 64 = 191 and 127 - 64 = 63, both still neutral: X 192 is right, X 62 is
    // left.
    if (s.X > kCentre + kDeadZone)
        w |= KVR_STATE_RIGHT;
    else if (s.X < kCentre - kDeadZone)
        w |= KVR_STATE_LEFT;
    if (s.Y > kCentre + kDeadZone)
        w |= KVR_STATE_DOWN;
    else if (s.Y < kCentre - kDeadZone)
        w |= KVR_STATE_UP;
    return w;
}

uint32_t KvrConsoleWord(uint32_t state) {
    uint32_t w = 0;
    for (const ButtonSource& b : kButtonTable)
        if (state & b.State) w |= b.Console;
    return w;
}

void KvrInputClear() {
    gKeyboard.reset();
    for (auto& s : gSlots) s.reset();
    gWaiting.clear();
}

void KvrSetKeyboard(std::unique_ptr<platform::InputDevice> keyboard) { gKeyboard = std::move(keyboard); }

int KvrAttachController(std::unique_ptr<platform::InputDevice> controller) {
    if (!controller) return -1;
    for (int i = 0; i < KVR_PAD_SLOTS; i++) {
        if (!gSlots[i]) {
            gSlots[i] = std::move(controller);
            return i;
        }
    }
    gWaiting.push_back(std::move(controller));
    return -1;
}

void KvrDetachController(int id) {
    for (auto& s : gSlots) {
        if (s && s->Id() == id) {
            s.reset();
            // The longest-waiting controller moves into this very slot, so the other pads keep
            // their numbers: with ids 10 to 13 in the slots and 14 waiting, detaching 11 puts 14
            // in slot 1.
            if (!gWaiting.empty()) {
                s = std::move(gWaiting.front());
                gWaiting.erase(gWaiting.begin());
            }
            return;
        }
    }
    std::erase_if(gWaiting, [id](const auto& d) { return d->Id() == id; });
}

bool KvrControllerAttached(int id) {
    for (const auto& s : gSlots)
        if (s && s->Id() == id) return true;
    return std::any_of(gWaiting.begin(), gWaiting.end(), [id](const auto& d) { return d->Id() == id; });
}

int KvrControllerInSlot(int slot) {
    if (slot < 0 || slot >= KVR_PAD_SLOTS || !gSlots[slot]) return -1;
    return gSlots[slot]->Id();
}

uint32_t KvrPollInputDevice(int device) {
    platform::InputDevice* d = Device(device);
    if (!d) return 0;
    platform::InputState s;
    if (!d->Poll(s)) return 0;
    return KvrStateWord(s);
}

bool KvrWaitInputRelease(KvrClock& clock) {
    for (;;) {
        if (!clock.PumpEvents()) return false;
        // Gathered afresh on each pass, so a held menu button or a tilted stick on any device
        // keeps the wait going.
        uint32_t any = 0;
        for (int i = 0; i < KVR_INPUT_DEVICES; i++) any |= KvrPollInputDevice(i);
        if (!any) return true;
        clock.SleepNanoseconds(uint64_t{KVR_WAIT_STEP_MS} * 1000000u);
    }
}

uint32_t KvrReadJoypad(int pad) {
    if (pad < 0 || pad >= KVR_PAD_SLOTS) return 0;
    const uint32_t state =
        pad == 0 ? KvrPollInputDevice(0) | KvrPollInputDevice(1) : KvrPollInputDevice(pad + 1);
    // Worked out before the menu runs, so the returned word holds this poll's buttons, whatever is
    // pressed in the menu.
    const uint32_t word = KvrConsoleWord(state);
    if ((state & KVR_STATE_MENU) && gMenu) gMenu();
    return word | KVR_PAD_PRESENT;
}

void KvrSetGameMenu(void (*menu)()) { gMenu = menu; }
