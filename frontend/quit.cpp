/*
 * Joins the window's quit flag with the stop signal; clearing resets only the flag.
 */
#include "frontend/quit.h"

#include "frontend/stop_signal.h"

namespace {

bool gQuit;

}  // namespace

void KvrRequestQuit() { gQuit = true; }
bool KvrQuitRequested() { return gQuit || KvrStopSignal() != 0; }
int KvrQuitSignal() { return KvrStopSignal(); }
void KvrInstallQuitSignals() { KvrInstallStopSignals(); }
void KvrClearQuit() { gQuit = false; }
