// SIGTERM, SIGINT and SIGHUP ask the program to stop at the end of the
// current frame (writing what it must), not at once.
#pragma once

// Installs the handlers (and ignores SIGXFSZ, so a file-size limit is a
// write error with a reason rather than a killed process).
void KvrInstallStopSignals();
// The signal that asked to stop, or 0.
int KvrStopSignal();
