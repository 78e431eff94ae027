// The interactive program: the window set-up, the main sequence, the
// window's host services and the frame driver.
#pragma once
#include <string>

#include "frontend/command_line.h"

// Runs the window front end: the window, the main sequence (menu fonts and
// pictures, input, the sound device, the splash, the core), then the ROM
// given or, without one, the ROM browser on the ROM folder, and the frame
// driver. Returns the exit status (0 done, also when the window was closed;
// 1 the window or the start-up failed, or the ROM given could not be loaded).
int KvrRunWindow(const KvrCommandLine& options);

// Handles the waiting events of the video window (KvrSetVideoTargets): at
// most 256 a call, a quit before the rest; false once a quit is requested.
// For every loop that waits: the frame driver, the sleeping waits, the menus.
bool KvrPumpEvents();

// The window's clock: its sleeping waits pump the window's events (for
// KvrSleepingWait and KvrWaitInputRelease in the menus).
class KvrClock;
KvrClock& KvrWindowClock();

// Shows "Loading...", saves the battery RAM of the cartridge in use, resets,
// loads path and its battery save, and sets the frame rate; false (with one
// line on stderr) when the cartridge cannot be used. A file that cannot be
// a cartridge leaves the game in use untouched; when the load itself fails
// after the reset, the game in use is loaded again.
bool KvrWindowLoadROM(const std::string& path);
