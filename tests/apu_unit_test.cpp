// The sound unit: control register, timers, DSP register file, key-on and
// key-off bookkeeping, envelopes, volumes and echo settings.
#include <gtest/gtest.h>

#include <vector>

#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/cpu65c816.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

void FreshSoundUnit() {
    KvrTestStartMachine();
    KvrSetAPUCycleUnit(14);
    KvrResetSoundUnit();
    CPU.V_Counter = 0;
}

// The sound CPU's way in: address to $F2, data to $F3.
void WriteDSP(uint8_t reg, uint8_t value) {
    KvrAPUWriteByte(reg, 0x00F2);
    KvrAPUWriteByte(value, 0x00F3);
}
// Reading goes through the same address latch as writing, so it moves the selected register. It
// can also have side effects: reading the end flags clears them, which is why some tests look at
// APU.APUDSP directly instead.
uint8_t ReadDSP(uint8_t reg) {
    KvrAPUWriteByte(reg, 0x00F2);
    return KvrAPUReadByte(0x00F3);
}

// One scanline end as the main CPU's loop performs it.
void LineEnd() {
    // The counter moves before the timers run, so they see the new line. It runs from 0 to 262,
    // and as both ends are even, the wrap puts two even lines side by side: 261, 262, 0, 1. Tests
    // that run past the wrap must count odd lines, not pairs of lines.
    if (++CPU.V_Counter > 262) CPU.V_Counter = 0;
    KvrAPULineEndTimers();
}

// ---------------------------------------------------------------------------
// Control register and timers

TEST(TimerTest, Timer0WithPeriodTwoTicksEveryFourLines) {
    FreshSoundUnit();
    KvrAPUWriteByte(2, 0x00FA);
    KvrAPUWriteByte(0x01, 0x00F1);
    std::vector<int> tickLines;
    for (int line = 1; line <= 16; line++) {
        LineEnd();
        // The list's size is the number of ticks seen so far, so a counter that differs from it
        // has just ticked. The RAM byte is read directly because KvrAPUReadByte would reset the
        // counter, as the last two checks show.
        if (IAPU.APURAM[0xFD] != tickLines.size() % 16) tickLines.push_back(line);
    }
    EXPECT_EQ(tickLines, (std::vector<int>{3, 7, 11, 15}));
    EXPECT_EQ(KvrAPUReadByte(0x00FD), 4);
    EXPECT_EQ(KvrAPUReadByte(0x00FD), 0);
}

TEST(TimerTest, Timer2WithPeriodOneTicksFourTimesPerLine) {
    FreshSoundUnit();
    KvrAPUWriteByte(1, 0x00FC);
    KvrAPUWriteByte(0x04, 0x00F1);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 4);
    LineEnd();
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 12);
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 0);  // four bits
}

TEST(TimerTest, Timer2KeepsTheRemainderAboveItsPeriod) {
    FreshSoundUnit();
    KvrAPUWriteByte(3, 0x00FC);
    KvrAPUWriteByte(0x04, 0x00F1);
    for (int i = 0; i < 3; i++) LineEnd();  // 12 stages: exactly 4 ticks
    EXPECT_EQ(IAPU.APURAM[0xFF], 4);
    EXPECT_EQ(APU.APUTimer[2], 0);
    // The fourth line brings the total to 16 stages. With a period of 3 that is five ticks and one
    // stage over, which must stay in the timer and not be dropped.
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFF], 5);
    EXPECT_EQ(APU.APUTimer[2], 1);
}

TEST(TimerTest, Timer1UsesTheFullPeriodWhenTargetIsZero) {
    FreshSoundUnit();
    KvrAPUWriteByte(0, 0x00FB);
    KvrAPUWriteByte(0x02, 0x00F1);
    EXPECT_EQ(APU.APUTimerTarget[1], 256);
    // Runs until 255 odd lines have passed, one stage short of the full 256. A frame of 263 lines
    // has 131 odd ones, so this crosses the wrap, and counting the odd lines themselves keeps the
    // total right.
    for (int odd = 0; odd < 255;) {
        LineEnd();
        odd += CPU.V_Counter & 1;
    }
    EXPECT_EQ(IAPU.APURAM[0xFE], 0);
    // Steps on to the next odd line, whose stage is the 256th and gives the first tick.
    do LineEnd();
    while (!(CPU.V_Counter & 1));
    EXPECT_EQ(IAPU.APURAM[0xFE], 1);
}

TEST(TimerTest, EnablingTwiceDoesNotRestartButReenablingDoes) {
    FreshSoundUnit();
    KvrAPUWriteByte(4, 0x00FA);
    KvrAPUWriteByte(0x01, 0x00F1);
    for (int i = 0; i < 6; i++) LineEnd();  // three stages
    EXPECT_EQ(APU.APUTimer[0], 3);
    // Writing the enable bit to a timer that is already on must leave its stage at 3. Had it
    // restarted, the next two lines would reach stage 1 and no tick would show below.
    KvrAPUWriteByte(0x01, 0x00F1);
    EXPECT_EQ(APU.APUTimer[0], 3);
    LineEnd();
    LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFD], 1);
    // Off, new period (0 = 256), on again: stage and counter start afresh.
    KvrAPUWriteByte(0x00, 0x00F1);
    KvrAPUWriteByte(0, 0x00FA);
    KvrAPUWriteByte(0x01, 0x00F1);
    EXPECT_EQ(APU.APUTimer[0], 0);
    EXPECT_EQ(IAPU.APURAM[0xFD], 0);
    EXPECT_EQ(APU.APUTimerTarget[0], 256);
}

TEST(TimerTest, DisabledTimersStandStill) {
    FreshSoundUnit();
    // Both periods are set, but no enable bit is written to $F1, so ten lines must leave the
    // counters alone.
    KvrAPUWriteByte(1, 0x00FA);
    KvrAPUWriteByte(1, 0x00FC);
    for (int i = 0; i < 10; i++) LineEnd();
    EXPECT_EQ(IAPU.APURAM[0xFD], 0xFF);  // RAM fill, untouched
    EXPECT_EQ(IAPU.APURAM[0xFF], 0xFF);
}

TEST(TimerTest, ATickWakesTheSoundCPU) {
    FreshSoundUnit();
    KvrAPUWriteByte(1, 0x00FC);
    KvrAPUWriteByte(0x04, 0x00F1);
    // Puts the sound CPU in its stopped state by hand. One line of timer 2 at period 1 gives four
    // ticks, which is the wait count expected below.
    IAPU.APUExecuting = 0;
    IAPU.APUWaitCounter = 0;
    LineEnd();
    EXPECT_EQ(IAPU.APUExecuting, 1);
    EXPECT_EQ(IAPU.APUWaitCounter, 4u);
}

TEST(ControlTest, PortClearBitsAndStoredValue) {
    FreshSoundUnit();
    for (int i = 0; i < 4; i++) IAPU.APURAM[0xF4 + i] = static_cast<uint8_t>(0x10 + i);
    // Bit 4 of $F1 clears the port bytes $F4 and $F5, and bit 5, set in the 0xA0 below, clears $F6
    // and $F7. After the first write $F6 must still hold its 0x10 + 2.
    KvrAPUWriteByte(0x90, 0x00F1);
    EXPECT_EQ(IAPU.APURAM[0xF4], 0);
    EXPECT_EQ(IAPU.APURAM[0xF5], 0);
    EXPECT_EQ(IAPU.APURAM[0xF6], 0x12);
    KvrAPUWriteByte(0xA0, 0x00F1);
    EXPECT_EQ(IAPU.APURAM[0xF6], 0);
    EXPECT_EQ(IAPU.APURAM[0xF7], 0);
    EXPECT_EQ(IAPU.APURAM[0xF1], 0xA0);
}

// ---------------------------------------------------------------------------
// DSP registers

TEST(DspTest, ResetState) {
    FreshSoundUnit();
    // 0x60 is bit 6, mute, with bit 5, echo writes off. The mute check below is the decoded form
    // of bit 6, and KvrSetSoundMute then changes that decoded field without a register write.
    EXPECT_EQ(ReadDSP(APU_FLG), 0x60);
    EXPECT_EQ(ReadDSP(APU_KON), 0);
    EXPECT_EQ(SoundOutput.Mute, 1);
    EXPECT_EQ(SoundData.EchoLength, 1);
    EXPECT_EQ(SoundData.NoFilter, 1);
    EXPECT_EQ(FIRTaps[0], 127);
    EXPECT_EQ(SoundData.EchoEnable, 0);
    EXPECT_EQ(SoundData.Voice[5].OutputBuffer, MixBuffer);
    KvrSetSoundMute(false);
    EXPECT_EQ(SoundOutput.Mute, 0);
}

TEST(DspTest, ResetClearsDecodedVolumesSoALaterZeroWriteHolds) {
    FreshSoundUnit();
    WriteDSP(0x0C, 0x40);  // master left
    WriteDSP(0x2C, 0x40);  // echo left
    WriteDSP(0x2D, 0x0E);  // pitch modulation
    ASSERT_NE(SoundData.MasterVolumeLeft, 0);
    // The reset puts the register bytes back to 0, and these registers act only on a changed
    // value. The zero writes that follow therefore decode nothing, so the reset itself has to
    // clear the decoded fields or the old volumes would stay in force.
    KvrResetSoundUnit();
    WriteDSP(0x0C, 0x00);
    WriteDSP(0x2C, 0x00);
    WriteDSP(0x2D, 0x00);
    EXPECT_EQ(SoundData.MasterVolumeLeft, 0);
    EXPECT_EQ(SoundData.EchoVolumeLeft, 0);
    EXPECT_EQ(SoundData.PitchModulation, 0);
    EXPECT_EQ(SoundData.Levels[0], 0);
}

TEST(DspTest, KeyOnKeyOffAndEndBookkeeping) {
    FreshSoundUnit();
    WriteDSP(APU_KON, 0x08);
    EXPECT_EQ(ReadDSP(APU_KON), 0x08);
    // Set in the register file directly, because a WriteDSP to the end flags would clear them and
    // one to key-off would release voices. The key-on of all eight voices must then clear both
    // bytes.
    APU.APUDSP[APU_ENDX] = 0xFF;
    APU.APUDSP[APU_KOF] = 0xFF;
    WriteDSP(APU_KON, 0xFF);
    EXPECT_EQ(ReadDSP(APU_KON), 0xFF);
    EXPECT_EQ(APU.APUDSP[APU_ENDX], 0x00);
    EXPECT_EQ(APU.APUDSP[APU_KOF], 0x00);
    EXPECT_EQ(APU.APUKeyedChannels, 0xFF);
    WriteDSP(APU_KON, 0x00);  // nothing to key: KON keeps its bits
    EXPECT_EQ(ReadDSP(APU_KON), 0xFF);
    // Key-off of voice 3 takes its bit out of both the key-on byte and the keyed mask: 0xFF
    // without 0x08 is 0xF7.
    WriteDSP(APU_KOF, 0x08);
    EXPECT_EQ(ReadDSP(APU_KON), 0xF7);
    EXPECT_EQ(ReadDSP(APU_KOF), 0x08);
    EXPECT_EQ(APU.APUKeyedChannels, 0xF7);
    // A voice that is not keyed: KOF is stored but KON is left alone.
    APU.APUDSP[APU_KON] = 0x08;
    WriteDSP(APU_KOF, 0x08);
    EXPECT_EQ(ReadDSP(APU_KON), 0x08);
}

TEST(DspTest, EndFlagsClearOnWriteAndOnRead) {
    FreshSoundUnit();
    // The value written does not matter: a write of 0xFF still leaves 0. A read returns the flags
    // first and clears them afterwards, so the second read gives 0.
    WriteDSP(APU_ENDX, 0xFF);
    EXPECT_EQ(APU.APUDSP[APU_ENDX], 0);
    APU.APUDSP[APU_ENDX] = 0x81;
    EXPECT_EQ(ReadDSP(APU_ENDX), 0x81);
    EXPECT_EQ(ReadDSP(APU_ENDX), 0x00);
}

TEST(DspTest, PitchIsFourteenBitsShiftedAndAlwaysStored) {
    FreshSoundUnit();
    const struct {
        uint8_t reg, value;
        int voice;
        int32_t pitch;
    } cases[] = {
        {0x12, 0x34, 1, 0x0034 << 3},
        {0x13, 0xFF, 1, 0x3F34 << 3},  // the high byte keeps six bits
        {0x12, 0x34, 1, 0x3F34 << 3},  // unchanged value: recomputed all the same
        {0x73, 0x10, 7, 0x1000 << 3},
    };
    for (const auto& c : cases) {
        // Plants a pitch no write can produce, so a row passes only if its write recomputed the
        // field. The rows build on each other: 0xFF in voice 1's high byte is cut to 0x3F and
        // joined to the 0x34 already in the low byte.
        SoundData.Voice[c.voice].VoicePitch = -1;
        WriteDSP(c.reg, c.value);
        EXPECT_EQ(SoundData.Voice[c.voice].VoicePitch, c.pitch) << std::hex << int(c.reg);
        // The register keeps the whole byte, 0xFF in the second row, though only six of its bits
        // go into the pitch.
        EXPECT_EQ(APU.APUDSP[c.reg], c.value);
    }
}

TEST(DspTest, SoftResetThroughFlag) {
    FreshSoundUnit();
    WriteDSP(APU_GAIN, 0x40);
    WriteDSP(APU_KON, 0x01);
    ASSERT_EQ(SoundData.Voice[0].EnvelopeState, APU_ENV_DIRECT);
    APU.APUDSP[APU_ENDX] = 0x55;
    // Voice 1 is not keyed, so this leaves the key-on byte at 1 while key-off holds 2. Both are
    // then nonzero, and the reset through bit 7 of the flag register can be seen to clear them.
    WriteDSP(APU_KOF, 0x02);
    WriteDSP(APU_FLG, 0xE0);
    EXPECT_EQ(ReadDSP(APU_FLG), 0xE0);
    EXPECT_EQ(ReadDSP(APU_KON), 0);
    EXPECT_EQ(ReadDSP(APU_KOF), 0);
    EXPECT_EQ(APU.APUDSP[APU_ENDX], 0);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeState, 0);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeLevel, 0);
    EXPECT_EQ(SoundOutput.Mute, 1);
}

TEST(DspTest, FlagWithoutResetSetsMuteEchoWriteAndNoise) {
    FreshSoundUnit();
    // 0x1F has bits 5 to 7 clear, so sound and echo writes are on, and its low five bits pick
    // noise rate 31, here 32000. The 0x63 below sets bits 5 and 6 and picks rate 3, which is 25.
    WriteDSP(APU_FLG, 0x1F);
    EXPECT_EQ(SoundOutput.Mute, 0);
    EXPECT_EQ(SoundData.EchoWriteEnabled, 1);
    EXPECT_EQ(SoundData.Levels[4], 32000);
    WriteDSP(APU_FLG, 0x63);
    EXPECT_EQ(SoundOutput.Mute, 1);
    EXPECT_EQ(SoundData.EchoWriteEnabled, 0);
    EXPECT_EQ(SoundData.Levels[4], 25);
}

TEST(DspTest, EchoEnableNeedsEchoWrites) {
    FreshSoundUnit();
    WriteDSP(APU_EON, 0x05);
    EXPECT_EQ(SoundData.EchoVoices, 5);
    EXPECT_EQ(SoundData.EchoEnable, 0);  // FLG bit 5 still set from the reset
    // A marker that must be gone once echo starts, so that old buffer contents are not played. The
    // mask 0x05 then sends voices 0 and 2 to the echo mix and leaves voice 1 in the main one.
    SoundData.EchoBuffer[10] = 99;
    WriteDSP(APU_FLG, 0x00);  // echo writes on: the mask comes into force
    EXPECT_EQ(SoundData.EchoEnable, 5);
    EXPECT_EQ(SoundData.EchoBuffer[10], 0);
    EXPECT_EQ(SoundData.Voice[0].OutputBuffer, EchoMixBuffer);
    EXPECT_EQ(SoundData.Voice[1].OutputBuffer, MixBuffer);
    EXPECT_EQ(SoundData.Voice[2].OutputBuffer, EchoMixBuffer);
    Settings.EchoOff = 1;
    WriteDSP(APU_EON, 0x07);
    EXPECT_EQ(SoundData.EchoEnable, 0);
    // Without an output rate the echo line has no length.
    WriteDSP(APU_EDL, 0x05);
    EXPECT_EQ(SoundData.EchoLength, 0);
    EXPECT_EQ(SoundData.EchoPosition, 0);
}

TEST(DspTest, FilterIdentityAndFeedback) {
    FreshSoundUnit();
    const struct {
        uint8_t reg, value;
        int32_t noFilter;
    } cases[] = {{0x0F, 0x00, 1}, {0x1F, 0x01, 0}, {0x1F, 0x00, 1}, {0x0F, 0x7F, 1}, {0x0F, 0x7E, 0}};
    // The unit is not reset between rows, so each one adds to the taps set before it. The filter
    // counts as absent when taps 1 to 7 are 0 and tap 0 is either 0 or 127; 126 in tap 0, or 1 in
    // tap 1, brings it back.
    for (const auto& c : cases) {
        WriteDSP(c.reg, c.value);
        EXPECT_EQ(SoundData.NoFilter, c.noFilter) << std::hex << int(c.reg) << " " << int(c.value);
    }
    WriteDSP(0x7F, 0x80);
    EXPECT_EQ(FIRTaps[7], -128);
    WriteDSP(APU_EFB, 0xC0);
    EXPECT_EQ(SoundData.EchoFeedback, -64);
    // Bit 0 is dropped, since voice 0 has no voice before it to modulate its pitch.
    WriteDSP(APU_PMON, 0xFF);
    EXPECT_EQ(SoundData.PitchModulation, 0xFE);
    WriteDSP(APU_NON, 0x81);
    EXPECT_EQ(SoundData.Voice[0].NoiseOn, 1);
    EXPECT_EQ(SoundData.Voice[6].NoiseOn, 0);
    EXPECT_EQ(SoundData.Voice[7].NoiseOn, 1);
}

TEST(DspTest, VolumesInMono) {
    FreshSoundUnit();
    WriteDSP(0x20, 0xC0);  // voice 2 left -64
    WriteDSP(0x21, 0x20);  // right 32
    // In mono the left field holds the mean of both sides' magnitudes, (64 + 32) / 2 = 48, while
    // the right field keeps its own signed value. A write to the right side must therefore update
    // the left field too; the echo volume below shows it with only the right side written: (0 +
    // 10) / 2 = 5.
    EXPECT_EQ(SoundData.Voice[2].VolumeLeft, 48);
    EXPECT_EQ(SoundData.Voice[2].VolumeRight, 32);
    WriteDSP(APU_MVOL_LEFT, 0x80);
    WriteDSP(APU_MVOL_RIGHT, 0x7F);
    EXPECT_EQ(SoundData.MasterVolumeLeft, 127);  // (128 + 127) / 2
    EXPECT_EQ(SoundData.MasterVolumeRight, 127);
    EXPECT_EQ(SoundData.Levels[1], 127);
    WriteDSP(APU_EVOL_RIGHT, 0xF6);
    EXPECT_EQ(SoundData.EchoVolumeLeft, 5);
    EXPECT_EQ(SoundData.EchoVolumeRight, -10);
    EXPECT_EQ(SoundData.Levels[3], -10);
    // With this setting on, the register's value no longer counts: 0x10 would otherwise average
    // with 127 to (16 + 127) / 2 = 71.
    Settings.MasterVolumeOff = 1;
    WriteDSP(APU_MVOL_LEFT, 0x10);
    EXPECT_EQ(SoundData.MasterVolumeLeft, 127);
    EXPECT_EQ(SoundData.Levels[0], 127);
}

TEST(DspTest, ScaledVolumeFollowsTheEnvelopeLevel) {
    FreshSoundUnit();
    WriteDSP(0x00, 0x40);
    WriteDSP(0x01, 0x40);
    WriteDSP(APU_GAIN, 0x20);  // direct gain 32
    WriteDSP(APU_KON, 0x01);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeLevel, 32);
    // The level sits in the top byte, above 24 bits of fraction. The highest level, 127, still
    // fits a signed 32-bit value when shifted this way.
    EXPECT_EQ(SoundData.Voice[0].EnvelopeFraction, 32 << 24);
    EXPECT_EQ(SoundData.Voice[0].ScaledLeft, 64 * 32 / 128);
    WriteDSP(0x01, 0xC0);  // right -64: scaled toward zero
    EXPECT_EQ(SoundData.Voice[0].VolumeRight, -64);
    EXPECT_EQ(SoundData.Voice[0].ScaledRight, -16);
}

// Which writes act only on a new value and which act every time: the decoded
// field is spoiled between two writes of the same byte.
TEST(DspTest, RepeatedWritesActOnlyWhereEveryWriteCounts) {
    // The lambdas capture nothing, so they convert to plain function pointers. Each row's spoil
    // plants 99, a value its register write does not decode to, and spoiled tells whether that
    // mark survived.
    const struct {
        const char* name;
        uint8_t reg, value;
        void (*spoil)();
        bool (*spoiled)();
        bool everyWrite;
    } cases[] = {
        {"VolumeLeft", 0x20, 0x40, [] { SoundData.Voice[2].VolumeLeft = 99; },
         [] { return SoundData.Voice[2].VolumeLeft == 99; }, false},
        {"VolumeRight", 0x21, 0x40, [] { SoundData.Voice[2].VolumeRight = 99; },
         [] { return SoundData.Voice[2].VolumeRight == 99; }, false},
        {"PitchLow", 0x22, 0x40, [] { SoundData.Voice[2].VoicePitch = 99; },
         [] { return SoundData.Voice[2].VoicePitch == 99; }, true},
        {"PitchHigh", 0x23, 0x04, [] { SoundData.Voice[2].VoicePitch = 99; },
         [] { return SoundData.Voice[2].VoicePitch == 99; }, true},
        {"Adsr1", 0x25, 0x8A, [] { SoundData.Voice[2].AttackTime = 99; },
         [] { return SoundData.Voice[2].AttackTime == 99; }, false},
        {"Gain", 0x27, 0x30, [] { SoundData.Voice[2].EnvelopeLevel = 99; },
         [] { return SoundData.Voice[2].EnvelopeLevel == 99; }, false},
        {"FilterTap", 0x2F, 0x40, [] { FIRTaps[2] = 99; }, [] { return FIRTaps[2] == 99; }, true},
        {"MasterLeft", APU_MVOL_LEFT, 0x40, [] { SoundData.MasterVolumeLeft = 99; },
         [] { return SoundData.MasterVolumeLeft == 99; }, false},
        {"MasterRight", APU_MVOL_RIGHT, 0x40, [] { SoundData.MasterVolumeRight = 99; },
         [] { return SoundData.MasterVolumeRight == 99; }, false},
        {"EchoLeft", APU_EVOL_LEFT, 0x40, [] { SoundData.EchoVolumeLeft = 99; },
         [] { return SoundData.EchoVolumeLeft == 99; }, false},
        {"EchoRight", APU_EVOL_RIGHT, 0x40, [] { SoundData.EchoVolumeRight = 99; },
         [] { return SoundData.EchoVolumeRight == 99; }, false},
        {"Feedback", APU_EFB, 0x40, [] { SoundData.EchoFeedback = 99; },
         [] { return SoundData.EchoFeedback == 99; }, true},
        {"PitchModulation", APU_PMON, 0x40, [] { SoundData.PitchModulation = 99; },
         [] { return SoundData.PitchModulation == 99; }, false},
        {"NoiseEnable", APU_NON, 0x04, [] { SoundData.Voice[2].NoiseOn = 99; },
         [] { return SoundData.Voice[2].NoiseOn == 99; }, false},
        {"EchoEnable", APU_EON, 0x04, [] { SoundData.EchoVoices = 99; },
         [] { return SoundData.EchoVoices == 99; }, false},
        {"EchoDelay", APU_EDL, 0x04, [] { SoundData.EchoLength = 99; },
         [] { return SoundData.EchoLength == 99; }, true},
        {"Flags", APU_FLG, 0x20, [] { SoundOutput.Mute = 99; }, [] { return SoundOutput.Mute == 99; }, true},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        WriteDSP(c.reg, c.value);
        ASSERT_EQ(APU.APUDSP[c.reg], c.value) << c.name;
        c.spoil();
        WriteDSP(c.reg, c.value);
        // If the repeated byte was acted on, the mark is gone; if it was skipped as unchanged, the
        // mark is still there.
        EXPECT_EQ(c.spoiled(), !c.everyWrite) << c.name;
        // For rows that act on every write the mark is already gone here, so this step tests the
        // others: skipping equal bytes must not make them miss a new one.
        WriteDSP(c.reg, static_cast<uint8_t>(c.value + 1));
        EXPECT_FALSE(c.spoiled()) << c.name << ": a new value always acts";
    }
}

TEST(DspTest, DropsWritesAboveTheRegisterFileAndMirrorsReads) {
    FreshSoundUnit();
    // 0x94 is 0x14 with bit 7 set. Writing there must not reach 0x14, but reading there returns
    // what 0x14 holds.
    WriteDSP(0x94, 0x33);
    EXPECT_EQ(APU.APUDSP[0x14], 0);
    WriteDSP(0x14, 0x44);
    EXPECT_EQ(ReadDSP(0x94), 0x44);
}

// ---------------------------------------------------------------------------
// Envelopes

struct EnvelopeCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    uint8_t adsr1, adsr2, gain;
    // What key-on should leave behind. State is the phase the voice is in, mode the one its
    // registers selected; they differ when an instant attack has already passed into decay or
    // sustain.
    int32_t state, mode, level;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it, failures would print the struct as raw bytes.
void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class KeyOnEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(KeyOnEnvelopeTest, StartsInTheRightPhase) {
    const EnvelopeCase& c = GetParam();
    FreshSoundUnit();
    WriteDSP(0x35, c.adsr1);
    WriteDSP(0x36, c.adsr2);
    WriteDSP(0x37, c.gain);
    // Key-on comes last because it picks the starting phase from the three envelope registers as
    // they stand then.
    WriteDSP(APU_KON, 0x08);
    const SSoundVoice& v = SoundData.Voice[3];
    EXPECT_EQ(v.EnvelopeState, c.state);
    EXPECT_EQ(v.EnvelopeMode, c.mode);
    EXPECT_EQ(v.EnvelopeLevel, c.level);
    EXPECT_EQ(v.EnvelopeFraction, c.level << 24);
}

// Bit 7 of the first byte selects attack and decay; without it the gain byte rules. In 0x8F the
// attack rate is 15, which jumps straight to 127. A sustain setting of 0xE0 is already full level,
// so decay is skipped, while 0x60 still has to decay. A gain byte below 0x80 is a direct level;
// above that its top three bits choose the slope.
const EnvelopeCase kEnvelopeCases[] = {
    {"Attack", 0x80, 0x00, 0x00, APU_ENV_ATTACK, APU_ENV_ATTACK, 0},
    {"InstantAttackToDecay", 0x8F, 0x00, 0x00, APU_ENV_DECAY, APU_ENV_ATTACK, 127},
    {"InstantAttackFullSustain", 0x8F, 0xE0, 0x00, APU_ENV_SUSTAIN, APU_ENV_ATTACK, 127},
    {"InstantAttackHalfSustain", 0x8F, 0x60, 0x00, APU_ENV_DECAY, APU_ENV_ATTACK, 127},
    {"DirectGain", 0x00, 0x00, 0x55, APU_ENV_DIRECT, APU_ENV_DIRECT, 0x55},
    {"LinearIncrease", 0x00, 0x00, 0xC5, APU_ENV_INCREASE, APU_ENV_INCREASE, 0},
    {"BentIncrease", 0x00, 0x00, 0xE5, APU_ENV_BENT_INCREASE, APU_ENV_BENT_INCREASE, 0},
    {"LinearDecrease", 0x00, 0x00, 0x85, APU_ENV_DECREASE, APU_ENV_DECREASE, 0},
    {"ExponentialDecrease", 0x00, 0x00, 0xA5, APU_ENV_EXP_DECREASE, APU_ENV_EXP_DECREASE, 0},
};

INSTANTIATE_TEST_SUITE_P(Voices, KeyOnEnvelopeTest, ::testing::ValuesIn(kEnvelopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeTest, AdsrTimesAndSustainLevel) {
    FreshSoundUnit();
    WriteDSP(0x05, 0xA3);  // attack 3 (1000 ms), decay 2 (440 ms)
    WriteDSP(0x06, 0x45);  // sustain level 3, sustain release 5 (14000 ms)
    WriteDSP(APU_KON, 0x01);
    const SSoundVoice& v = SoundData.Voice[0];
    EXPECT_EQ(v.AttackTime, 1000);
    EXPECT_EQ(v.DecayTime, 440);
    EXPECT_EQ(v.SustainReleaseTime, 14000);
    // The field is one more than the register's top three bits: 0x45 >> 5 is 2, so the level is 3
    // out of a range of 8.
    EXPECT_EQ(v.SustainLevel, 3);
    EXPECT_EQ(v.SustainRange, 8);
    EXPECT_EQ(v.EnvelopeTarget, 127);
    EXPECT_EQ(v.EnvelopeDirection, 1);
    EXPECT_EQ(v.EnvelopeStep, 0);  // no output rate
}

TEST(EnvelopeTest, KeyOffReleasesAndGainCannotOverrideARelease) {
    FreshSoundUnit();
    WriteDSP(0x05, 0x8F);
    WriteDSP(APU_KON, 0x01);
    WriteDSP(APU_KOF, 0x01);
    const SSoundVoice& v = SoundData.Voice[0];
    EXPECT_EQ(v.EnvelopeState, APU_ENV_RELEASE);
    EXPECT_EQ(v.EnvelopeMode, APU_ENV_RELEASE);
    EXPECT_EQ(v.EnvelopeDirection, -1);
    EXPECT_EQ(v.EnvelopeTarget, 0);
    WriteDSP(0x05, 0x00);  // to gain mode
    // A direct gain of 0x30 would normally set the level to 48. The voice is in release, so it
    // must stay in that mode at 127, the level the instant attack gave it.
    WriteDSP(0x07, 0x30);
    EXPECT_EQ(v.EnvelopeMode, APU_ENV_RELEASE);
    EXPECT_EQ(v.EnvelopeLevel, 127);
    // A silent voice ignores key-off.
    WriteDSP(APU_KOF, 0x00);
    WriteDSP(APU_KON, 0x02);
    // Silences the voice while it still counts as keyed, so the key-off that follows meets a voice
    // with nothing to release.
    SoundData.Voice[1].EnvelopeState = 0;
    WriteDSP(APU_KOF, 0x02);
    EXPECT_EQ(SoundData.Voice[1].EnvelopeMode, APU_ENV_DIRECT);
    EXPECT_EQ(SoundData.Voice[1].EnvelopeState, 0);
}

TEST(EnvelopeTest, GainChangeWhilePlayingSwitchesTheState) {
    FreshSoundUnit();
    WriteDSP(0x07, 0x40);
    WriteDSP(APU_KON, 0x01);
    ASSERT_EQ(SoundData.Voice[0].EnvelopeState, APU_ENV_DIRECT);
    // Top bits 110 choose a linear rise with a live rate. The 0x80 below chooses a linear fall at
    // rate 0, which changes the state but moves nowhere.
    WriteDSP(0x07, 0xC2);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeState, APU_ENV_INCREASE);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeDirection, 1);
    WriteDSP(0x07, 0x80);  // linear time "never": no direction
    EXPECT_EQ(SoundData.Voice[0].EnvelopeState, APU_ENV_DECREASE);
    EXPECT_EQ(SoundData.Voice[0].EnvelopeDirection, 0);
}

TEST(EnvelopeTest, EnvelopeReadout) {
    const struct {
        const char* name;
        uint8_t adsr1, gain;
        uint8_t readout;
        uint8_t expected;
    } cases[] = {
        {"Off", 0x8F, 0x00, 0, 0},
        {"DecayLevel", 0x8F, 0x00, 1, 127},
        {"DirectGainReadsZero", 0x00, 0x40, 1, 0},
    };
    for (const auto& c : cases) {
        FreshSoundUnit();
        // The setting decides whether software sees the level at all: the first two rows key the
        // same instant attack to 127, yet the first must read 0. Direct gain reads 0 even with the
        // setting on.
        Settings.EnvelopeReadout = c.readout;
        WriteDSP(0x05, c.adsr1);
        WriteDSP(0x07, c.gain);
        WriteDSP(APU_KON, 0x01);
        EXPECT_EQ(ReadDSP(0x08), c.expected) << c.name;
        EXPECT_EQ(ReadDSP(0x88), c.expected) << c.name;  // the address's bit 7 is ignored
    }
}

TEST(VoiceTest, SampleDirectoryEntryAtKeyOn) {
    // The entry is at dir * 256 + srcn * 4, kept to 16 bits: 0x1200 + 0x0C is 0x120C, and 0xFF00 +
    // 0x3FC is 0x102FC, which wraps to 0x02FC.
    const struct {
        uint8_t dir, srcn;
        uint16_t entry;
    } cases[] = {{0x12, 0x03, 0x120C}, {0xFF, 0xFF, 0x02FC}, {0xFF, 0x3F, 0xFFFC}};
    for (const auto& c : cases) {
        FreshSoundUnit();
        // The start address is stored low byte first, so 0x34 then 0x12 must be read as 0x1234.
        IAPU.APURAM[c.entry] = 0x34;
        IAPU.APURAM[static_cast<uint16_t>(c.entry + 1)] = 0x12;
        WriteDSP(APU_DIR, c.dir);
        WriteDSP(0x44, c.srcn);
        WriteDSP(APU_KON, 0x10);
        EXPECT_EQ(SoundData.Voice[4].SampleNumber, c.srcn);
        EXPECT_EQ(SoundData.Voice[4].SampleAddress, 0x1234) << std::hex << c.entry;
        EXPECT_EQ(SoundData.Voice[4].FirstBlock, 1);
    }
}

// A voice reset clears the envelope, volume and pitch state and the mixer's
// working fields, but leaves the sample being decoded where it was.
TEST(VoiceTest, ResetVoicesLeavesTheSampleDecodingState) {
    FreshSoundUnit();
    WriteDSP(0x10, 0x40);
    WriteDSP(0x12, 0x00);
    WriteDSP(0x13, 0x10);
    WriteDSP(0x15, 0x8A);
    WriteDSP(0x14, 0x07);
    WriteDSP(APU_KON, 0x02);
    SSoundVoice& v = SoundData.Voice[1];
    ASSERT_EQ(v.EnvelopeState, APU_ENV_ATTACK);
    // From here on, fields are set by hand to nonzero values, as no mixing runs to fill them. The
    // reset must zero the envelope counter and mixer fields and keep the block ones.
    v.BlockHeader = 0x12;
    v.Block[5] = -7;
    v.Previous[1] = 99;
    v.LastBlock = 1;
    v.BlockPointer = 0x345;
    v.SampleCursor = 11;
    v.EnvelopeCounter = 22;
    v.MixPosition = 33;
    v.MixFlag = 1;
    // Saved rather than written out, since the test puts no directory entry in RAM and only needs
    // the address to be unchanged.
    const int32_t address = v.SampleAddress;
    WriteDSP(APU_FLG, 0x80);
    EXPECT_EQ(v.EnvelopeState, 0);
    EXPECT_EQ(v.EnvelopeMode, 0);
    EXPECT_EQ(v.VolumeLeft, 0);
    EXPECT_EQ(v.VoicePitch, 0);
    EXPECT_EQ(v.AttackTime, 0);
    EXPECT_EQ(v.SustainLevel, 0);
    EXPECT_EQ(v.EnvelopeDirection, 0);
    EXPECT_EQ(v.SampleCursor, 0);
    EXPECT_EQ(v.EnvelopeCounter, 0);
    EXPECT_EQ(v.MixPosition, 0);
    EXPECT_EQ(v.MixFlag, 0);
    EXPECT_EQ(v.BlockHeader, 0x12);
    EXPECT_EQ(v.Block[5], -7);
    EXPECT_EQ(v.Previous[1], 99);
    EXPECT_EQ(v.FirstBlock, 1);
    EXPECT_EQ(v.LastBlock, 1);
    EXPECT_EQ(v.BlockPointer, 0x345);
    EXPECT_EQ(v.SampleNumber, 7);
    EXPECT_EQ(v.SampleAddress, address);
    // A new key-on starts the sample from its first block.
    WriteDSP(APU_FLG, 0x20);
    WriteDSP(APU_KON, 0x02);
    EXPECT_EQ(v.BlockHeader, 0);
    EXPECT_EQ(v.Block[5], 0);
    EXPECT_EQ(v.Previous[1], 0);
    EXPECT_EQ(v.LastBlock, 0);
    EXPECT_EQ(v.BlockPointer, 0);
}

}  // namespace
