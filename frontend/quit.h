// The quit request: one process-wide flag that every loop checks (the frame
// driver, the waits, and the menus that run inside a frame), set by closing
// the window or by SIGTERM, SIGINT or SIGHUP. The save on quit happens in
// the loops, never in a signal handler.
#pragma once

void KvrRequestQuit();
bool KvrQuitRequested();
// The signal that asked to quit, 0 when none did.
int KvrQuitSignal();
// SIGTERM, SIGINT and SIGHUP set the flag (and end a sleep early).
void KvrInstallQuitSignals();
// Back to running (tests; and after a quit has been handled).
void KvrClearQuit();
// Ends the process as the signal that asked to quit would have, once the
// program has saved what it must; returns when no signal asked.
void KvrFinishQuitSignal();
