// What fuzzing found, kept as ordinary tests (the harness's inputs are
// replayed by the fuzz_cases test).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "chips/sa1.h"
#include "core/bus.h"
#include "core/controllers.h"
#include "core/cpu_io.h"
#include "core/host_services.h"
#include "core/machine.h"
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

// A host mouse position far from the previous one once overflowed the
// signed motion difference; the sanitizers must stay quiet.
TEST(FuzzRegressions, MouseFarFromItsLastPosition) {
    ASSERT_TRUE(KvrMachineStartup());
    KvrHostServices host = {};
    host.ReadMousePosition = FarAway;
    KvrInstallHostServices(host);
    Settings.MouseEnabled = 1;
    Controllers.PortOption = 2;  // mouse on port 1
    Controllers.PrevMouseX[0] = 128;
    Controllers.PrevMouseY[0] = 112;
    KvrUpdateMouse(0);
    // Motion is clamped to 63 per read: left (sign bit set) and down.
    EXPECT_EQ(Controllers.Mouse[0] >> 16, 0x3FBFu);
    KvrInstallHostServices(KvrDefaultHostServices());
}

// In the SA-1 layout a word read at $2FFF takes its high byte from I-RAM at
// $3000, which the next 4 KiB block maps directly.
TEST(FuzzRegressions, DISABLED_SA1WordAcrossTheIRAMEdge) {
    ASSERT_TRUE(KvrMachineStartup());
    std::vector<uint8_t> image(0x8000);
    uint8_t* h = &image[0x7FC0];
    std::memcpy(h, "SA1 WORD TEST        ", 21);
    h[0x15] = 0x23;  // map $23, type $35 (SA-1)
    h[0x16] = 0x35;
    h[0x17] = 8;
    h[0x1A] = 0x33;
    h[0x1E] = h[0x1F] = 0xFF;
    h[0x3D] = 0x80;
    ASSERT_TRUE(KvrMachineLoadImage(image.data(), image.size(), "sa1.sfc"));
    ASSERT_TRUE(Settings.SA1Enabled);
    KvrSetByte(0x77, 0x3000);
    EXPECT_EQ(KvrGetByte(0x3000), 0x77);
    EXPECT_EQ(KvrGetWord(0x2FFF) >> 8, 0x77);
}
