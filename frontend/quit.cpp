#include "frontend/quit.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t gQuit;
volatile std::sig_atomic_t gSignal;

void OnSignal(int signal) {
    gSignal = signal;
    gQuit = 1;
}

}  // namespace

void KvrRequestQuit() { gQuit = 1; }
bool KvrQuitRequested() { return gQuit != 0; }
int KvrQuitSignal() { return gSignal; }

void KvrInstallQuitSignals() {
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a sleep ends at once
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}

void KvrClearQuit() {
    gQuit = 0;
    gSignal = 0;
}

void KvrFinishQuitSignal() {
    const int s = gSignal;
    if (!s) return;
    std::signal(s, SIG_DFL);
    std::raise(s);
}
