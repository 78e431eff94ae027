// What fuzzing found, kept as ordinary tests (the harness's inputs are
// replayed by the fuzz_cases test).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "chips/sa1.h"
#include "core/bus.h"
#include "core/controllers.h"
#include "core/cpu65c816.h"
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

// A stack in the SA-1's register area: the push that writes the DMA
// destination raises the SA-1's IRQ, whose entry pushes onto the same
// register before the stack pointer moves. It is entered once (it used to
// enter again from each of its own pushes until the host's stack ran out).
TEST(FuzzRegressions, AnInterruptRaisedByItsOwnPushesIsEnteredOnce) {
    ASSERT_TRUE(KvrMachineStartup());
    std::vector<uint8_t> image = KvrTestCartridge("SA1 IRQ STACK", 0x23, 0x35);
    const uint8_t code[] = {
        0x18, 0xFB,        // clc; xce
        0xE2, 0x20,        // sep #$20
        0xC2, 0x10,        // rep #$10
        0xA9, 0xB0,        // lda #$B0
        0x8D, 0x30, 0x22,  // sta $2230: DMA on, character conversion type 1
        0xA9, 0x20,        // lda #$20
        0x8D, 0x01, 0x22,  // sta $2201: its IRQ to the main CPU
        0xA2, 0x36, 0x22,  // ldx #$2236
        0x9A,              // txs
        0x58,              // cli
        0x48,              // pha: writes $2236
        0x80, 0xFE,        // bra *
    };
    std::memcpy(image.data(), code, sizeof code);
    image[0x7F00] = 0x80;  // the IRQ handler at $FF00: bra *
    image[0x7F01] = 0xFE;
    image[0x7FEE] = 0x00;  // native IRQ vector
    image[0x7FEF] = 0xFF;
    ASSERT_TRUE(KvrMachineLoadImage(image.data(), image.size(), "sa1.sfc"));
    KvrMachineRunFrame();
    const KvrMachineFigures f = KvrMachineFiguresNow();
    EXPECT_EQ(f.CPUBank, 0);
    EXPECT_EQ(f.CPUPC, 0xFF00);
    EXPECT_TRUE(Registers.PL & P_IRQ_DISABLE);
}
