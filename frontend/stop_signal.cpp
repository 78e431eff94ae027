/*
 * Keeps the first stop signal in a flag for the program to poll.
 */
#include "frontend/stop_signal.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t gSignal;

void OnSignal(int signal) {
    // Only a store: little else is allowed in a handler.
    if (!gSignal) gSignal = signal;
}

}  // namespace

void KvrInstallStopSignals() {
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

int KvrStopSignal() { return gSignal; }
