// The quit request: one process-wide flag that every loop checks (the frame
// driver, the waits, and the menus that run inside a frame), set by closing
// the window or by a stop signal (SIGTERM, SIGINT, SIGHUP; see
// frontend/stop_signal.h). The save on quit happens in the loops, never in
// a signal handler.
#pragma once

void KvrRequestQuit();
bool KvrQuitRequested();
// The signal that asked to quit, 0 when none did.
int KvrQuitSignal();
// The stop signals set the flag (and end a sleep early).
void KvrInstallQuitSignals();
// Back to running after a quit the window asked for (a signal stays).
void KvrClearQuit();
