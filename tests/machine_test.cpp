// The machine interface: loading from memory, frames, the battery RAM view
// and the auto-save countdown, the picture view.
#include "core/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu65c816.h"
#include "core/host_services.h"
#include "core/settings.h"
#include "tests/test_support.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

namespace {

// A 32 KiB LoROM cartridge with 2 KiB of battery RAM whose program writes
// one byte of it in its first frame, then waits.
std::vector<uint8_t> BatteryCartridge() {
    std::vector<uint8_t> rom(0x8000, 0);
    const uint8_t code[] = {
        0x78, 0x18, 0xFB,        // sei; clc; xce
        0xE2, 0x20,              // sep #$20
        0xA9, 0x42,              // lda #$42
        0x8F, 0x00, 0x00, 0x70,  // sta $700000
        0x80, 0xFE,              // bra *
    };
    std::memcpy(rom.data(), code, sizeof code);
    uint8_t* h = &rom[0x7FC0];
    std::memcpy(h, "LUMIVANE BATTERY TEST", 21);
    h[0x15] = 0x20;  // LoROM
    h[0x16] = 0x02;  // ROM + RAM + battery
    h[0x17] = 0x08;
    h[0x18] = 0x01;  // 2 KiB
    h[0x1E] = h[0x1F] = 0xFF;
    h[0x3C] = 0x00;
    h[0x3D] = 0x80;  // reset vector $8000
    return rom;
}

int gSaves;
uint64_t gSavedAtFrame;
uint64_t gFrame;
void CountSave() {
    gSaves++;
    gSavedAtFrame = gFrame;
}

}  // namespace

TEST(Machine, BatteryRAMAndTheAutoSaveCountdown) {
    ASSERT_TRUE(KvrMachineStartup());
    KvrHostServices host = {};
    host.AutoSaveSRAM = CountSave;
    KvrInstallHostServices(host);
    const std::vector<uint8_t> rom = BatteryCartridge();

    struct Case {
        int32_t Seconds;
        int Saves;
        uint64_t Frame;  // the frame whose end asks for the save
    };
    // The write happens in frame 1; that frame's end starts the count of
    // seconds x 60 frames, the frame where it reaches 0 saves. No count, no save.
    for (const Case c : {Case{1, 1, 61}, Case{2, 1, 121}, Case{0, 0, 0}}) {
        ASSERT_TRUE(KvrMachineLoadImage(rom.data(), rom.size(), "battery.sfc"));
        Settings.AutoSaveSeconds = c.Seconds;
        gSaves = 0;
        gSavedAtFrame = 0;
        for (gFrame = 1; gFrame <= 200; gFrame++) KvrMachineRunFrame();
        EXPECT_EQ(gSaves, c.Saves) << c.Seconds;
        EXPECT_EQ(gSavedAtFrame, c.Frame) << c.Seconds;
        EXPECT_EQ(CPU.SRAMModified, 0) << c.Seconds;
        const KvrBatteryView b = KvrMachineBatteryRAM();
        ASSERT_EQ(b.Size, 0x800u);
        EXPECT_EQ(b.Data[0], 0x42);
    }
    KvrInstallHostServices(KvrDefaultHostServices());
}

// The SA-1 and the SuperFX write battery RAM through plain pointers, not the
// markers: such a write still starts the countdown, found within a second.
TEST(Machine, BatteryRAMWrittenPastTheMarkersIsSavedToo) {
    ASSERT_TRUE(KvrMachineStartup());
    KvrHostServices host = {};
    host.AutoSaveSRAM = CountSave;
    KvrInstallHostServices(host);
    struct Case {
        const char* Name;
        uint8_t Map, Type;
        bool Write;
        int Saves;
    };
    for (const Case c :
         {Case{"SA-1 written", 0x23, 0x35, true, 1}, Case{"SA-1 untouched", 0x23, 0x35, false, 0},
          Case{"SuperFX written", 0x20, 0x15, true, 1}}) {
        std::vector<uint8_t> rom = KvrTestCartridge("BATTERY WATCH", c.Map, c.Type);
        rom[0x7FD8] = 0x03;  // 8 KiB
        ASSERT_TRUE(KvrMachineLoadImage(rom.data(), rom.size(), "watch.sfc")) << c.Name;
        Settings.AutoSaveSeconds = 1;
        const KvrBatteryView b = KvrMachineBatteryRAM();
        ASSERT_NE(b.Data, nullptr) << c.Name;
        b.Data[0] = 0x11;  // the host's save, put in before the first frame
        gSaves = 0;
        for (gFrame = 1; gFrame <= 200; gFrame++) {
            if (gFrame == 10 && c.Write) b.Data[b.Size - 1] ^= 0xFF;
            KvrMachineRunFrame();
        }
        EXPECT_EQ(gSaves, c.Saves) << c.Name;
        if (c.Saves) {
            EXPECT_GT(gSavedAtFrame, 60u) << c.Name;  // the second's check, then the countdown
            EXPECT_LE(gSavedAtFrame, 121u) << c.Name;
        }
    }
    KvrInstallHostServices(KvrDefaultHostServices());
}

TEST(Machine, ACartridgeDoesNotInheritAnotherOnesBatteryRAM) {
    ASSERT_TRUE(KvrMachineStartup());
    const std::vector<uint8_t> rom = BatteryCartridge();
    ASSERT_TRUE(KvrMachineLoadImage(rom.data(), rom.size(), "first.sfc"));
    KvrMachineRunFrame();
    ASSERT_EQ(KvrMachineBatteryRAM().Data[0], 0x42);
    KvrMachineReset();  // a reset keeps it
    EXPECT_EQ(KvrMachineBatteryRAM().Data[0], 0x42);
    ASSERT_TRUE(KvrMachineLoadImage(rom.data(), rom.size(), "second.sfc"));
    EXPECT_EQ(KvrMachineBatteryRAM().Data[0], 0xAA);  // a load starts it afresh
}

TEST(Machine, ImagesFromMemoryAndThePicture) {
    ASSERT_TRUE(KvrMachineStartup());
    const std::vector<uint8_t> rom = BatteryCartridge();
    // Only the exact name given reaches the image.
    ASSERT_TRUE(KvrMachineLoadImage(rom.data(), rom.size(), "one.sfc"));
    EXPECT_FALSE(KvrMachineLoadImage(rom.data(), 0, "empty.sfc"));
    ASSERT_TRUE(KvrMachineLoadImage(rom.data(), rom.size(), "one.sfc"));
    const uint64_t before = KvrMachineFiguresNow().Frames;
    KvrMachineRunFrame();
    KvrMachineRunFrame();
    const KvrMachineFigures f = KvrMachineFiguresNow();
    EXPECT_EQ(f.Frames, before + 2);
    EXPECT_EQ(f.CPUBank, 0);
    EXPECT_EQ(f.CPUPC, 0x800B);  // on the branch to itself
    const KvrPictureView p = KvrMachinePicture();
    EXPECT_NE(p.Pixels, nullptr);
    EXPECT_EQ(p.Width, KVR_PICTURE_WIDTH);
    EXPECT_EQ(p.Height, 224);
    EXPECT_GE(p.Pitch, p.Width * 2);
    EXPECT_FALSE(KvrMachineIsPAL());
}

// A frame with nothing written to the picture processor keeps the last
// picture instead of drawing it: only when that picture shows the same
// state on every line, and never past a write.
TEST(Machine, AFrameWithoutWritesKeepsTheLastPictureOnlyWhenItIsTheSame) {
    ASSERT_TRUE(KvrMachineStartup());
    std::vector<uint8_t> rom = KvrTestCartridge("PICTURE REUSE", 0x20, 0x00);
    const uint8_t code[] = {
        0x78, 0x18, 0xFB,  // sei; clc; xce
        0xE2, 0x30,        // sep #$30
        0x9C, 0x21, 0x21,  // stz $2121
        0xA9, 0x1F,        // lda #$1F
        0x8D, 0x22, 0x21,  // sta $2122
        0x9C, 0x22, 0x21,  // stz $2122: colour 0 red
        0xA9, 0x0F,        // lda #$0F
        0x8D, 0x00, 0x21,  // sta $2100: shown
        0xA9, 0x64,        // lda #100
        0x8D, 0x09, 0x42,  // sta $4209
        0x9C, 0x0A, 0x42,  // stz $420A
        0xA9, 0x20,        // lda #$20
        0x8D, 0x00, 0x42,  // sta $4200: an IRQ at line 100
        0x58,              // cli
        0x80, 0xFE,        // bra *
        // $8025, the IRQ: colour 0 blue, no more IRQs.
        0xAD, 0x11, 0x42,  // lda $4211
        0x9C, 0x21, 0x21,  // stz $2121
        0x9C, 0x22, 0x21,  // stz $2122
        0xA9, 0x7C,        // lda #$7C
        0x8D, 0x22, 0x21,  // sta $2122
        0x9C, 0x00, 0x42,  // stz $4200
        0x40,              // rti
    };
    std::memcpy(rom.data(), code, sizeof code);
    rom[0x7FEE] = 0x25;  // native IRQ vector $8025
    rom[0x7FEF] = 0x80;
    ASSERT_TRUE(KvrMachineLoadImage(rom.data(), rom.size(), "reuse.sfc"));
    auto pixel = [](int y) {
        const KvrPictureView p = KvrMachinePicture();
        return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(p.Pixels) +
                                                 y * p.Pitch)[128];
    };
    KvrMachineRunFrame();  // red above line 100, blue below
    const uint16_t red = pixel(50), blue = pixel(150);
    ASSERT_NE(red, blue);
    KvrMachineRunFrame();  // nothing written, but the last picture was split: drawn
    EXPECT_EQ(pixel(50), blue);
    EXPECT_EQ(IPPU.ReusingPicture, 0);
    KvrMachineRunFrame();  // the same state as the whole last frame: kept
    EXPECT_EQ(IPPU.ReusingPicture, 1);
    EXPECT_EQ(pixel(50), blue);
    EXPECT_EQ(pixel(150), blue);
    KvrWritePPURegister(0, 0x2121);  // between frames, as in V-blank: drawn again
    KvrWritePPURegister(0xE0, 0x2122);
    KvrWritePPURegister(0x03, 0x2122);
    KvrMachineRunFrame();
    EXPECT_EQ(IPPU.ReusingPicture, 0);
    EXPECT_NE(pixel(50), blue);
    EXPECT_EQ(pixel(50), pixel(150));
    ASSERT_TRUE(KvrMachineSetTransparency(!KvrMachineTransparency()));  // new settings: drawn
    KvrMachineRunFrame();
    KvrMachineRunFrame();
    EXPECT_EQ(IPPU.ReusingPicture, 1);
    ASSERT_TRUE(KvrMachineSetTransparency(!KvrMachineTransparency()));
    KvrMachineRunFrame();
    EXPECT_EQ(IPPU.ReusingPicture, 0);
}
