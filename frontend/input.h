// Controller input: the devices (the keyboard and up to four game
// controllers), the host state word of a poll, the console's button word,
// the joypad service and the wait for release that the menus use.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/platform.h"

class KvrClock;

// Host state word: bits 0-11 host buttons 1-12, then the stick's directions.
constexpr uint32_t KVR_STATE_UP = 1u << 12;
constexpr uint32_t KVR_STATE_DOWN = 1u << 13;
constexpr uint32_t KVR_STATE_LEFT = 1u << 14;
constexpr uint32_t KVR_STATE_RIGHT = 1u << 15;
// Host button 9 opens the game menu.
constexpr uint32_t KVR_STATE_MENU = 1u << 8;
// Bit 31 of a console word: the controller is present.
constexpr uint32_t KVR_PAD_PRESENT = 0x80000000u;

// The state word of a device state: buttons as they are; a direction when
// its axis leaves centre +- 64 (centre 127 of the range 0..255).
uint32_t KvrStateWord(const platform::InputState& state);
// The console's button bits for a state word, by the button table (bit 31 clear).
uint32_t KvrConsoleWord(uint32_t state);

// Device slots: 0 the keyboard, 1-4 the controllers on pads 1-4.
constexpr int KVR_PAD_SLOTS = 4;
constexpr int KVR_INPUT_DEVICES = 1 + KVR_PAD_SLOTS;

// Drops every device.
void KvrInputClear();
void KvrSetKeyboard(std::unique_ptr<platform::InputDevice> keyboard);
// A controller takes the lowest free pad slot (0-3), which it keeps while it
// is attached; with all four taken it waits for one. Returns the slot, or -1
// when it waits.
int KvrAttachController(std::unique_ptr<platform::InputDevice> controller);
// Detaches a controller by its Id(); a waiting one takes the slot it leaves.
void KvrDetachController(int id);
bool KvrControllerAttached(int id);
// The Id() of the controller in a pad slot, -1 when it is empty.
int KvrControllerInSlot(int slot);

// The state word of device 0-4 (0 for an empty slot, a failed poll or a bad index).
uint32_t KvrPollInputDevice(int device);
// Returns true once every device reads 0 together, pumping events and
// sleeping about 5 ms a pass; false when a quit ends the wait.
bool KvrWaitInputRelease(KvrClock& clock);

// The joypad service: pad 0 reads the keyboard and the first controller
// together, pad n (1-3) the controller in slot n, present with no buttons
// when there is none; pad 4 reads 0. Host button 9 runs the game menu (when
// one is set) before the word is returned.
uint32_t KvrReadJoypad(int pad);
void KvrSetGameMenu(void (*menu)());
