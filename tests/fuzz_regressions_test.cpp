// What fuzzing found, kept as ordinary tests (the harness's inputs are
// replayed by the fuzz_cases test).
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "chips/sa1.h"
#include "core/bus.h"
#include "core/controllers.h"
#include "core/cpu_io.h"
#include "core/host_services.h"
#include "core/machine.h"
#include "core/settings.h"
#include "tests/test_support.h"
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
TEST(FuzzRegressions, SA1WordAcrossTheIRAMEdge) {
    ASSERT_TRUE(KvrMachineStartup());
    const std::vector<uint8_t> image = KvrTestCartridge("SA1 WORD TEST", 0x23, 0x35);  // SA-1
    ASSERT_TRUE(KvrMachineLoadImage(image.data(), image.size(), "sa1.sfc"));
    ASSERT_TRUE(Settings.SA1Enabled);
    KvrSetByte(0x77, 0x3000);
    EXPECT_EQ(KvrGetByte(0x3000), 0x77);
    EXPECT_EQ(KvrGetWord(0x2FFF) >> 8, 0x77);
}
