// Reproducer: a host that reports a mouse position far from the previous one
// overflows the motion difference in KvrUpdateMouse (signed int).
//
// clang++ -std=c++20 -g -fsanitize=address,undefined -I. -DLUMIVANE_VERSION='"x"' \
//   tests/fuzz/cases/repro_mouse_delta.cpp core/*.cpp video/*.cpp audio/*.cpp chips/*.cpp -o /tmp/repro_mouse
// /tmp/repro_mouse   (prints a runtime error at the difference unless fixed)
#include <climits>
#include <cstdio>

#include "audio/sound_unit.h"
#include "core/cpu_io.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "video/renderer.h"

namespace {
bool FarAway(int, int* x, int* y, uint32_t* buttons) {
    *x = INT_MIN;
    *y = INT_MAX;
    *buttons = 0;
    return true;
}
}  // namespace

int main() {
    KvrHostServices host = {};
    host.ReadMousePosition = FarAway;
    KvrInstallHostServices(host);
    KvrSetStartupSettings();
    if (!Memory.Init() || !KvrInitAPU()) return 1;
    Settings.MouseEnabled = 1;
    IPPU.PortOption = 2;  // mouse on port 1
    IPPU.PrevMouseX[0] = 128;
    IPPU.PrevMouseY[0] = 112;
    KvrUpdateMouse(0);
    std::printf("mouse word %08X\n", IPPU.Mouse[0]);
    return 0;
}
