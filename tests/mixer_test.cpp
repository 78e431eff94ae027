// The sound DSP's sample mixer: BRR decoding, the interpolation table, the
// envelope rates, noise, echo, key-on and key-off timing, the end flags, the
// sample clock and the way out through the machine interface.
#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/cpu65c816.h"
#include "core/host_services.h"
#include "core/machine.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

void WriteDSP(uint8_t reg, uint8_t value) {
    KvrAPUWriteByte(reg, 0x00F2);
    KvrAPUWriteByte(value, 0x00F3);
}
uint8_t ReadDSP(uint8_t reg) {
    KvrAPUWriteByte(reg, 0x00F2);
    return KvrAPUReadByte(0x00F3);
}

// A fresh sound unit whose clock stands still (tests run samples by count).
void FreshMixer() {
    KvrTestStartMachine();
    KvrResetSoundUnit();
    Mixer.NoSkip = 0;
    Mixer.Position = Mixer.LineStart + APU.APUCycles;
    Mixer.Phase = 0;
    KvrMixerEndFrame();
}

std::vector<int16_t> TakeSamples() {
    KvrMixerEndFrame();
    const int16_t* s = KvrMixerFrameSamples();
    return std::vector<int16_t>(s, s + KvrMixerFrameCount() * 2);
}

// Directory at $0200; sample 0 starts at $1000 and loops to `loop`.
void PlaceDirectory(uint16_t loop) {
    IAPU.APURAM[0x0200] = 0x00;
    IAPU.APURAM[0x0201] = 0x10;
    IAPU.APURAM[0x0202] = static_cast<uint8_t>(loop);
    IAPU.APURAM[0x0203] = static_cast<uint8_t>(loop >> 8);
    WriteDSP(APU_DIR, 0x02);
}

void PlaceBlock(uint16_t at, uint8_t header, uint8_t fill) {
    IAPU.APURAM[at] = header;
    for (int i = 1; i < 9; i++) IAPU.APURAM[at + i] = fill;
}

// Voice 0 at pitch $1000 (one sample per output sample) with an instant
// attack and a held sustain, not muted.
void SetUpVoiceZero() {
    WriteDSP(APU_P_LOW, 0x00);
    WriteDSP(APU_P_HIGH, 0x10);
    WriteDSP(APU_SRCN, 0);
    WriteDSP(APU_ADSR1, 0x8F);
    WriteDSP(APU_ADSR2, 0xE0);
    WriteDSP(APU_VOL_LEFT, 0x40);
    WriteDSP(APU_VOL_RIGHT, 0x40);
    WriteDSP(APU_MVOL_LEFT, 0x40);
    WriteDSP(APU_MVOL_RIGHT, 0x40);
    WriteDSP(APU_FLG, 0x20);
}

// ---------------------------------------------------------------------------
// BRR decoding

struct BRRCase {
    const char* name;
    uint8_t header, byte0, byte1;
    int16_t older, newer;  // the two samples before the group
    int16_t expected[4];
};

void PrintTo(const BRRCase& c, std::ostream* os) { *os << c.name; }

class BRRDecodeTest : public ::testing::TestWithParam<BRRCase> {};

TEST_P(BRRDecodeTest, FourSamplesOfAGroup) {
    const BRRCase& c = GetParam();
    FreshMixer();
    IAPU.APURAM[0x3001] = c.byte0;
    IAPU.APURAM[0x3002] = c.byte1;
    SMixerVoice v = {};
    v.BRRAddress = 0x3000;
    v.BRROffset = 1;
    v.BufferPos = 4;
    v.Buffer[2] = v.Buffer[14] = c.older;
    v.Buffer[3] = v.Buffer[15] = c.newer;
    KvrMixerDecodeGroup(v, c.header);
    EXPECT_EQ(v.BufferPos, 8);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v.Buffer[4 + i], c.expected[i]) << "sample " << i;
        EXPECT_EQ(v.Buffer[16 + i], c.expected[i]) << "copy of sample " << i;
    }
}

// Samples are kept as 15 bits doubled: (nibble << range) >> 1, the filter
// over the previous two (halved), clamped to 16 bits, doubled with wrap.
const BRRCase kBRRCases[] = {
    {"Range0", 0x00, 0x17, 0xF8, 0, 0, {0, 6, -2, -8}},
    {"Range12", 0xC0, 0x78, 0x00, 0, 0, {28672, -32768, 0, 0}},
    {"Range13IsMinus2048OrZero", 0xD0, 0x7F, 0x81, 0, 0, {0, -4096, -4096, 0}},
    {"Range15IsMinus2048OrZero", 0xF0, 0x7F, 0x81, 0, 0, {0, -4096, -4096, 0}},
    {"Filter0IgnoresHistory", 0x20, 0x12, 0x34, 5000, -7000, {4, 8, 12, 16}},
    {"Filter1", 0x44, 0x00, 0x00, 0, 1000, {936, 876, 820, 768}},
    {"Filter2", 0x48, 0x00, 0x00, 800, 1000, {1156, 1264, 1324, 1336}},
    {"Filter3", 0x4C, 0x00, 0x00, 800, 1000, {1146, 1244, 1302, 1326}},
    {"Filter3Negative", 0x7C, 0x9F, 0x3C, -1200, -2400, {-4236, -5790, -6580, -7632}},
    {"DoublingWraps", 0xC4, 0x70, 0x00, 0, 30000, {-8740, -8194, -7682, -7202}},
    {"ClampsHighThenWraps", 0xC8, 0x70, 0x00, -32768, 32766, {-2, -30724, 6968, -23452}},
    {"ClampsLowThenWraps", 0xC8, 0x80, 0x00, 32766, -32768, {0, 30720, -6976, 23438}},
};

INSTANTIATE_TEST_SUITE_P(Mixer, BRRDecodeTest, ::testing::ValuesIn(kBRRCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two blocks at pitch $1000 after a key-on at a poll sample: the start-up
// decodes three groups, then one group every four samples, so the second
// block ends on sample 27 and, looping to the first, every 32 samples after.
TEST(BRRFlagsTest, LoopingSampleSetsEndxEachTimeAndKeepsSounding) {
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB0, 0x35);
    PlaceBlock(0x1009, 0xB3, 0x35);  // end + loop
    SetUpVoiceZero();
    WriteDSP(APU_KON, 0x01);
    std::vector<int> ends;
    for (int sample = 1; sample <= 100; sample++) {
        KvrMixerRun(1);
        if (ReadDSP(APU_ENDX) & 1) ends.push_back(sample);  // the read clears it
    }
    EXPECT_EQ(ends, (std::vector<int>{27, 59, 91}));
    EXPECT_NE(ReadDSP(APU_ENVX), 0);
    EXPECT_EQ(Mixer.Voice[0].BRRAddress, 0x1000);
}

TEST(BRRFlagsTest, EndWithoutLoopSilencesAtTheBlockThenSetsEndx) {
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB0, 0x35);
    PlaceBlock(0x1009, 0xB1, 0x35);  // end, no loop
    SetUpVoiceZero();
    WriteDSP(APU_KON, 0x01);
    int silentFrom = 0, endAt = 0;
    for (int sample = 1; sample <= 40; sample++) {
        KvrMixerRun(1);
        if (sample > 8 && !silentFrom && ReadDSP(APU_ENVX) == 0) silentFrom = sample;
        if (!endAt && (APU.APUDSP[APU_ENDX] & 1)) endAt = sample;
    }
    // The end block becomes current after sample 11 and silences the voice
    // on sample 12 (ENVX shows the envelope before that sample's change).
    EXPECT_EQ(silentFrom, 13);
    EXPECT_EQ(endAt, 27);
    EXPECT_EQ(Mixer.Voice[0].EnvelopeMode, MIXER_ENV_RELEASE);
}

// ---------------------------------------------------------------------------
// Interpolation

TEST(GaussTest, EndPointsMonotonyAndTapSums) {
    EXPECT_EQ(KvrGaussTable[0], 0);
    EXPECT_EQ(KvrGaussTable[255], 0x172);
    EXPECT_EQ(KvrGaussTable[256], 0x176);
    EXPECT_EQ(KvrGaussTable[511], 0x519);
    for (int i = 0; i < 511; i++) ASSERT_LE(KvrGaussTable[i], KvrGaussTable[i + 1]) << i;
    // The four taps of every fraction add up to about 1.0 (2048).
    for (int f = 0; f < 256; f++) {
        const int sum =
            KvrGaussTable[255 - f] + KvrGaussTable[511 - f] + KvrGaussTable[256 + f] + KvrGaussTable[f];
        ASSERT_GE(sum, 2047) << f;
        ASSERT_LE(sum, 2049) << f;
    }
}

TEST(GaussTest, KernelIsSymmetricAndWeighsTheSamples) {
    SMixerVoice v = {};
    auto place = [&](int16_t a, int16_t b, int16_t c, int16_t d) {
        const int16_t s[4] = {a, b, c, d};
        for (int i = 0; i < 4; i++) v.Buffer[i] = v.Buffer[i + 12] = s[i];
    };
    const int16_t impulse = 16384;
    // At fraction 0 the second sample counts most: $519 x 16384 / 2048.
    place(0, impulse, 0, 0);
    v.InterpPos = 0;
    EXPECT_EQ(KvrMixerInterpolate(v), 0x519 * 8);
    // An impulse seen from either side gives the same output at mirrored
    // fractions.
    for (int f = 0; f < 256; f += 15) {
        place(0, impulse, 0, 0);
        v.InterpPos = f << 4;
        const int32_t early = KvrMixerInterpolate(v);
        place(0, 0, impulse, 0);
        v.InterpPos = (255 - f) << 4;
        EXPECT_EQ(KvrMixerInterpolate(v), early) << f;
    }
    // Four samples on: the position's whole part picks the window.
    place(0, 0, 0, 0);
    v.Buffer[5] = v.Buffer[17] = impulse;
    v.InterpPos = 0x4000;
    EXPECT_EQ(KvrMixerInterpolate(v), 0x519 * 8);
}

// ---------------------------------------------------------------------------
// Envelope rates

// The rate counter's periods in samples, rates 1 to 31.
const int kPeriods[32] = {0,  2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
                          64, 48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1};

struct RateCase {
    const char* name;
    uint8_t adsr1, adsr2, gain;
    bool fromFull;  // start at the top (direct gain $7F first)
    int rate;
    int steps;    // envelope changes until it stops
    int32_t end;  // the level it stops at
    int first;    // the sample of the first change (counted from 0 after the key-on or the switch)
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class EnvelopeRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(EnvelopeRateTest, StepsComeOneRatePeriodApart) {
    const RateCase& c = GetParam();
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB3, 0x11);
    SetUpVoiceZero();
    WriteDSP(APU_ADSR1, c.fromFull ? 0x00 : c.adsr1);
    WriteDSP(APU_ADSR2, c.adsr2);
    WriteDSP(APU_GAIN, c.fromFull ? 0x7F : c.gain);
    WriteDSP(APU_KON, 0x01);
    if (c.fromFull) {
        KvrMixerRun(16);
        ASSERT_EQ(Mixer.Voice[0].Envelope, 0x7F0);
        WriteDSP(APU_ADSR1, c.adsr1);
        WriteDSP(APU_GAIN, c.gain);
    }
    // Every change of the level until it arrives.
    std::vector<int> changes;
    int32_t level = Mixer.Voice[0].Envelope;
    const int limit = (c.steps + 2) * (kPeriods[c.rate] + 1) + 64;
    for (int sample = 0; sample < limit && level != c.end; sample++) {
        KvrMixerRun(1);
        if (Mixer.Voice[0].Envelope != level) {
            changes.push_back(sample);
            level = Mixer.Voice[0].Envelope;
        }
    }
    EXPECT_EQ(level, c.end);
    ASSERT_EQ(static_cast<int>(changes.size()), c.steps);
    for (size_t i = 1; i < changes.size(); i++)
        ASSERT_EQ(changes[i] - changes[i - 1], kPeriods[c.rate]) << "step " << i;
    // The first step: the rate counter started at 0 with the reset and runs
    // down one per sample; a rate acts where (counter + offset) is a multiple
    // of its period, the offsets 0, 1040 and 536 by family. The envelope
    // starts five samples after the key-on's poll.
    EXPECT_EQ(changes[0], c.first);
}

const RateCase kRateCases[] = {
    // Linear increase: 64 steps of $20 to the top; rates from each family.
    {"GainIncreaseRate1", 0x00, 0x00, 0xC1, false, 1, 64, 0x7FF, 2047},
    {"GainIncreaseRate2", 0x00, 0x00, 0xC2, false, 2, 64, 0x7FF, 1039},
    {"GainIncreaseRate3", 0x00, 0x00, 0xC3, false, 3, 64, 0x7FF, 535},
    {"GainIncreaseRate14", 0x00, 0x00, 0xCE, false, 14, 64, 0x7FF, 79},
    {"GainIncreaseRate27", 0x00, 0x00, 0xDB, false, 27, 64, 0x7FF, 5},
    {"GainIncreaseRate31", 0x00, 0x00, 0xDF, false, 31, 64, 0x7FF, 5},
    // ADSR attack: rate 2 x AR + 1, steps of $20; it turns to decay on the
    // first sample whose step would pass the top, tick or not, so it stops
    // at $7E0 (and the sustain level 7 holds it there). AR 15 steps by $400.
    {"AttackRate1", 0x80, 0xE0, 0x00, false, 1, 63, 0x7E0, 2047},
    {"AttackRate11", 0x85, 0xE0, 0x00, false, 11, 63, 0x7E0, 79},
    {"AttackRate31", 0x8F, 0xE0, 0x00, false, 31, 2, 0x7FF, 5},
    // Linear decrease from $7F0: 64 steps of $20 to 0.
    {"GainDecreaseRate9", 0x00, 0x00, 0x89, true, 9, 64, 0, 199},
    {"GainDecreaseRate23", 0x00, 0x00, 0x97, true, 23, 64, 0, 3},
};

INSTANTIATE_TEST_SUITE_P(Mixer, EnvelopeRateTest, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeTest, BentLineSlowsFromThreeQuartersAndReleaseIsEightPerSample) {
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB3, 0x11);
    SetUpVoiceZero();
    WriteDSP(APU_ADSR1, 0x00);
    WriteDSP(APU_GAIN, 0xFF);  // bent line, every sample
    WriteDSP(APU_KON, 0x01);
    std::vector<int32_t> levels;
    for (int sample = 0; sample < 200; sample++) {
        KvrMixerRun(1);
        if (levels.empty() ? Mixer.Voice[0].Envelope != 0 : Mixer.Voice[0].Envelope != levels.back())
            levels.push_back(Mixer.Voice[0].Envelope);
    }
    ASSERT_EQ(levels.size(), 112u);  // 48 steps of $20 to $600, 64 of 8 to the top
    EXPECT_EQ(levels[47], 0x600);
    EXPECT_EQ(levels[48], 0x608);
    EXPECT_EQ(levels.back(), 0x7FF);

    WriteDSP(APU_KOF, 0x01);
    int released = 0;
    while (Mixer.Voice[0].Envelope != 0 && released < 1000) {
        KvrMixerRun(1);
        released++;
    }
    // The key-off is taken at the next poll (this sample or the next), then
    // $7FF falls by 8 per sample: 256 samples, the 8 ms of a release.
    EXPECT_GE(released, 256);
    EXPECT_LE(released, 257);
}

TEST(EnvelopeTest, DecayStopsAtTheSustainLevel) {
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB3, 0x11);
    SetUpVoiceZero();
    WriteDSP(APU_ADSR1, 0xFF);  // instant attack, fastest decay
    WriteDSP(APU_ADSR2, 0x60);  // sustain level 3 (of 7), sustain rate never
    WriteDSP(APU_KON, 0x01);
    KvrMixerRun(2000);
    const uint8_t level = ReadDSP(APU_ENVX);
    EXPECT_TRUE(level == 0x3F || level == 0x40) << int(level);  // (3 + 1) / 8 of the top
    EXPECT_EQ(Mixer.Voice[0].EnvelopeMode, MIXER_ENV_SUSTAIN);
    KvrMixerRun(20000);
    EXPECT_EQ(ReadDSP(APU_ENVX), level);
}

// ---------------------------------------------------------------------------
// Noise

TEST(NoiseTest, FirstValuesAndFullPeriod) {
    FreshMixer();
    WriteDSP(APU_FLG, 0x3F);  // noise at every sample, echo writes off, muted
    ASSERT_EQ(Mixer.Noise, 0x4000);
    const int32_t first[16] = {0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0080, 0x0040,
                               0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x4001, 0x6000, 0x3000};
    for (int i = 0; i < 16; i++) {
        KvrMixerRun(1);
        EXPECT_EQ(Mixer.Noise, first[i]) << i;
    }
    int period = 16;
    for (; period < 40000; period++) {
        KvrMixerRun(1);
        if (Mixer.Noise == 0x4000) break;
    }
    EXPECT_EQ(period + 1, 32767);
}

TEST(NoiseTest, NoiseVoiceOutputsTheRegister) {
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB3, 0x00);
    SetUpVoiceZero();
    WriteDSP(APU_ADSR1, 0x00);
    WriteDSP(APU_GAIN, 0x7F);  // direct, $7F0
    WriteDSP(APU_NON, 0x01);
    WriteDSP(APU_FLG, 0x3F);
    WriteDSP(APU_KON, 0x01);
    KvrMixerRun(10);
    // Rounded toward minus infinity, as the chip's shifts do.
    auto floorDivide = [](int32_t x, int32_t d) { return x >= 0 ? x / d : -((-x + d - 1) / d); };
    for (int i = 0; i < 40; i++) {
        KvrMixerRun(1);
        const int32_t noise = static_cast<int16_t>(static_cast<uint16_t>(Mixer.Noise * 2));
        const int32_t expected = floorDivide(noise * 0x7F0, 2048) & ~1;
        ASSERT_EQ(Mixer.Voice[0].Output, expected) << i;
        ASSERT_EQ(ReadDSP(APU_OUTX), static_cast<uint8_t>(floorDivide(expected, 256))) << i;
    }
}

// ---------------------------------------------------------------------------
// Echo

struct EchoCase {
    const char* name;
    int8_t fir[8];
    int16_t firstPass[8];  // left output, from the sample that reads the impulse
    int16_t secondPass;    // left, when the line comes round with the written echo
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoTest : public ::testing::TestWithParam<EchoCase> {};

// An impulse in the echo line (left 16384, right 8192), EDL 1 (512
// samples), echo volume 127 left, 64 right, feedback 64 (one half).
TEST_P(EchoTest, ImpulseThroughFilterAndFeedback) {
    const EchoCase& c = GetParam();
    FreshMixer();
    std::memset(IAPU.APURAM + 0x4000, 0, 0x800);
    IAPU.APURAM[0x4001] = 0x40;
    IAPU.APURAM[0x4003] = 0x20;
    WriteDSP(APU_ESA, 0x40);
    WriteDSP(APU_EDL, 0x01);
    for (int i = 0; i < 8; i++) WriteDSP(static_cast<uint8_t>(i << 4 | 0x0F), static_cast<uint8_t>(c.fir[i]));
    WriteDSP(APU_EVOL_LEFT, 0x7F);
    WriteDSP(APU_EVOL_RIGHT, 0x40);
    WriteDSP(APU_EFB, 0x40);
    WriteDSP(APU_FLG, 0x00);
    KvrMixerRun(8);
    // The line took the filtered impulse at half (feedback) in place.
    for (int k = 0; k < 8; k++) {
        const int16_t written =
            static_cast<int16_t>(IAPU.APURAM[0x4000 + 4 * k] | (IAPU.APURAM[0x4001 + 4 * k] << 8));
        EXPECT_EQ(written, 64 * c.fir[7 - k]) << "line " << k;  // (8192 x tap / 64) / 2
    }
    KvrMixerRun(512);
    const std::vector<int16_t> out = TakeSamples();
    ASSERT_EQ(out.size(), 1040u);
    // The filter taps, oldest first: the impulse meets tap 7 first.
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(out[2 * k], c.firstPass[k]) << "left " << k;
        // Right: half the impulse at half the volume.
        const int32_t in = 4096 * c.fir[7 - k] / 64;
        EXPECT_EQ(out[2 * k + 1], in / 2) << "right " << k;
    }
    for (int k = 8; k < 512; k++) ASSERT_EQ(out[2 * k], 0) << k;
    // 512 samples later the written samples come round: the newest tap's
    // share of the impulse, halved by the feedback, through the filter again.
    EXPECT_EQ(out[2 * 512], c.secondPass);
}

const EchoCase kEchoCases[] = {
    {"NewestTapOnly", {0, 0, 0, 0, 0, 0, 0, 0x40}, {8128, 0, 0, 0, 0, 0, 0, 0}, 2032},
    {"TapsOldestFirst", {0x10, 0x20, 0, 0, 0, 0, -0x20, 0x40}, {8128, -4064, 0, 0, 0, 0, 4064, 2032}, 2032},
    {"FullTap", {0, 0, 0, 0, 0, 0, 0, 0x7F}, {16129, 0, 0, 0, 0, 0, 0, 0}, 8001},
};

INSTANTIATE_TEST_SUITE_P(Mixer, EchoTest, ::testing::ValuesIn(kEchoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EchoTest, VoicesReachTheLineOnlyWithTheirEchoBitAndWritesOn) {
    const struct {
        const char* name;
        uint8_t eon, flg;
        bool written;
    } cases[] = {
        {"EchoBit", 0x01, 0x00, true}, {"NoEchoBit", 0x00, 0x00, false}, {"WritesOff", 0x01, 0x20, false}};
    for (const auto& c : cases) {
        FreshMixer();
        PlaceDirectory(0x1000);
        PlaceBlock(0x1000, 0xB3, 0x77);
        std::memset(IAPU.APURAM + 0x4000, 0, 0x800);
        SetUpVoiceZero();
        WriteDSP(APU_ESA, 0x40);
        WriteDSP(APU_EDL, 0x01);
        WriteDSP(APU_EON, c.eon);
        WriteDSP(APU_FLG, c.flg);
        WriteDSP(APU_KON, 0x01);
        KvrMixerRun(600);
        bool any = false;
        for (int i = 0; i < 0x800; i++) any = any || IAPU.APURAM[0x4000 + i];
        EXPECT_EQ(any, c.written) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Key-on, key-off, ENVX and OUTX

TEST(KeyTimingTest, KeyOnStartsFiveSamplesAfterThePoll) {
    const struct {
        const char* name;
        int before;  // samples run before the KON write
        int firstLevel;
    } cases[] = {{"WrittenBeforeAPoll", 0, 7}, {"WrittenBetweenPolls", 1, 8}};
    for (const auto& c : cases) {
        FreshMixer();
        PlaceDirectory(0x1000);
        PlaceBlock(0x1000, 0xB3, 0x35);
        SetUpVoiceZero();
        KvrMixerRun(c.before);
        WriteDSP(APU_KON, 0x01);
        std::vector<uint8_t> envx;
        for (int sample = 1; sample <= 10; sample++) {
            KvrMixerRun(1);
            envx.push_back(ReadDSP(APU_ENVX));
        }
        // Instant attack: $400 on the first step, then the top.
        for (int s = 1; s < c.firstLevel; s++) EXPECT_EQ(envx[s - 1], 0) << c.name << " sample " << s;
        EXPECT_EQ(envx[c.firstLevel - 1], 0x40) << c.name;
        EXPECT_EQ(envx[c.firstLevel], 0x7F) << c.name;
        EXPECT_NE(ReadDSP(APU_OUTX), 0) << c.name;
    }
}

TEST(KeyTimingTest, KeyOffReleasesAtThePollAndKeyOnClearsEndx) {
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB3, 0x35);
    SetUpVoiceZero();
    WriteDSP(APU_KON, 0x01);
    KvrMixerRun(40);
    ASSERT_NE(APU.APUDSP[APU_ENDX] & 1, 0);
    ASSERT_EQ(Mixer.Voice[0].Envelope, 0x7FF);
    // Even: the next sample is a poll.
    ASSERT_EQ(Mixer.EveryOtherSample, 0);
    WriteDSP(APU_KOF, 0x01);
    KvrMixerRun(1);
    EXPECT_EQ(Mixer.Voice[0].Envelope, 0x7F7);
    KvrMixerRun(300);
    EXPECT_EQ(ReadDSP(APU_ENVX), 0);
    EXPECT_EQ(ReadDSP(APU_OUTX), 0);
    // A key-on clears the voice's end flag again when it is taken.
    WriteDSP(APU_KOF, 0x00);
    WriteDSP(APU_KON, 0x01);
    APU.APUDSP[APU_ENDX] = 0x81;
    KvrMixerRun(2);
    EXPECT_EQ(APU.APUDSP[APU_ENDX], 0x80);
}

TEST(KeyTimingTest, SoftResetSilencesEveryVoice) {
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB3, 0x35);
    SetUpVoiceZero();
    WriteDSP(APU_KON, 0x01);
    KvrMixerRun(20);
    ASSERT_NE(Mixer.Voice[0].Envelope, 0);
    WriteDSP(APU_FLG, 0x80);
    KvrMixerRun(1);
    EXPECT_EQ(Mixer.Voice[0].Envelope, 0);
    EXPECT_EQ(Mixer.Voice[0].EnvelopeMode, MIXER_ENV_RELEASE);
}

// ---------------------------------------------------------------------------
// Pitch modulation, volumes, mute

TEST(ModulationTest, TheVoiceBeforeBendsThePitch) {
    const struct {
        const char* name;
        uint8_t pmon;
        bool bent;
    } cases[] = {{"Modulated", 0x02, true}, {"Plain", 0x00, false}, {"VoiceZeroHasNoneBefore", 0x01, false}};
    for (const auto& c : cases) {
        FreshMixer();
        PlaceDirectory(0x1000);
        PlaceBlock(0x1000, 0xB3, 0x55);  // a steady level
        SetUpVoiceZero();
        WriteDSP(0x12, 0x00);  // voice 1: pitch $1000, the same sample
        WriteDSP(0x13, 0x10);
        WriteDSP(0x15, 0x8F);
        WriteDSP(0x16, 0xE0);
        WriteDSP(APU_PMON, c.pmon);
        WriteDSP(APU_KON, 0x03);
        KvrMixerRun(40);
        for (int i = 0; i < 16; i++) {
            const int32_t before = Mixer.Voice[1].InterpPos & 0x3FFF;
            KvrMixerRun(1);
            const int32_t out = Mixer.Voice[0].Output;
            ASSERT_GT(out, 0);
            // pitch + ((output >> 5) x pitch >> 10), for output > 0.
            const int32_t pitch = 0x1000 + (c.bent ? (out / 32) * 0x1000 / 1024 : 0);
            ASSERT_EQ(Mixer.Voice[1].InterpPos, before + pitch) << c.name << " " << i;
        }
    }
}

TEST(VolumeTest, VolumesSignsAndMute) {
    FreshMixer();
    PlaceDirectory(0x1000);
    PlaceBlock(0x1000, 0xB3, 0x55);
    std::memset(IAPU.APURAM + 0x4000, 0, 0x800);
    SetUpVoiceZero();
    WriteDSP(APU_VOL_LEFT, 0x7F);
    WriteDSP(APU_VOL_RIGHT, 0xC0);  // -64: inverted, half
    WriteDSP(APU_MVOL_LEFT, 0x7F);
    WriteDSP(APU_MVOL_RIGHT, 0x7F);
    WriteDSP(APU_ESA, 0x40);
    WriteDSP(APU_EON, 0x01);
    WriteDSP(APU_FLG, 0x00);
    WriteDSP(APU_KON, 0x01);
    KvrMixerRun(40);
    KvrMixerRun(1);
    const int32_t out = Mixer.Voice[0].Output;
    std::vector<int16_t> s = TakeSamples();
    const int16_t left = s[s.size() - 2], right = s[s.size() - 1];
    // (output x 127 >> 7) x 127 >> 7 and (output x -64 >> 7) x 127 >> 7.
    EXPECT_EQ(left, (out * 127 / 128) * 127 / 128);
    EXPECT_EQ(right, -((((out * 64 + 127) / 128) * 127 + 127) / 128));
    // Mute: nothing heard, the echo line still written.
    std::memset(IAPU.APURAM + 0x4000, 0, 4);
    WriteDSP(APU_FLG, 0x40);
    KvrMixerRun(64);
    s = TakeSamples();
    for (int16_t x : s) ASSERT_EQ(x, 0);
    EXPECT_NE(IAPU.APURAM[0x4000] | IAPU.APURAM[0x4001], 0);
}

// ---------------------------------------------------------------------------
// Whole runs: chunking and the silent shortcuts change nothing

struct RunResult {
    std::vector<int16_t> Samples;
    std::vector<uint8_t> Registers;
};

// Eight voices with filters, pitch modulation, noise and echo, keyed and
// released at odd times, run in pieces of `piece` samples.
RunResult RichRun(int piece, bool noSkip) {
    FreshMixer();
    Mixer.NoSkip = noSkip;
    for (int b = 0; b < 6; b++) {
        const uint8_t header = static_cast<uint8_t>((9 << 4) | ((b & 3) << 2) | (b == 5 ? 3 : 0));
        IAPU.APURAM[0x1000 + b * 9] = header;
        for (int i = 1; i < 9; i++)
            IAPU.APURAM[0x1000 + b * 9 + i] = static_cast<uint8_t>(0x29 * (b + 3 * i) + 7);
    }
    PlaceBlock(0x1100, 0xC1, 0x7E);  // a one-block sample without loop
    const uint8_t dir[8] = {0x00, 0x10, 0x12, 0x10, 0x00, 0x11, 0x00, 0x11};
    std::memcpy(IAPU.APURAM + 0x0200, dir, sizeof dir);
    std::memset(IAPU.APURAM + 0x4000, 0, 0x1000);
    WriteDSP(APU_DIR, 0x02);
    WriteDSP(APU_ESA, 0x40);
    WriteDSP(APU_EDL, 0x02);
    const int8_t fir[8] = {0x30, -0x10, 0x08, 0x04, -0x04, 0x10, 0x20, 0x40};
    for (int i = 0; i < 8; i++) WriteDSP(static_cast<uint8_t>(i << 4 | 0x0F), static_cast<uint8_t>(fir[i]));
    WriteDSP(APU_EFB, 0x48);
    WriteDSP(APU_MVOL_LEFT, 0x50);
    WriteDSP(APU_MVOL_RIGHT, 0xB0);
    WriteDSP(APU_EVOL_LEFT, 0x30);
    WriteDSP(APU_EVOL_RIGHT, 0x28);
    for (int v = 0; v < 8; v++) {
        const uint8_t base = static_cast<uint8_t>(v << 4);
        WriteDSP(base | APU_VOL_LEFT, static_cast<uint8_t>(0x30 + 9 * v));
        WriteDSP(base | APU_VOL_RIGHT, static_cast<uint8_t>(0xD0 - 5 * v));
        WriteDSP(base | APU_P_LOW, static_cast<uint8_t>(0x37 * v));
        WriteDSP(base | APU_P_HIGH, static_cast<uint8_t>(0x06 + 2 * v));
        WriteDSP(base | APU_SRCN, static_cast<uint8_t>(v == 6 ? 1 : 0));
        const uint8_t adsr1[8] = {0x8F, 0x8A, 0xC3, 0x00, 0xFF, 0x00, 0x8F, 0x00};
        const uint8_t gain[8] = {0, 0, 0, 0xC8, 0, 0xE4, 0, 0x60};
        WriteDSP(base | APU_ADSR1, adsr1[v]);
        WriteDSP(base | APU_ADSR2, static_cast<uint8_t>(0x2B + 0x20 * (v & 3)));
        WriteDSP(base | APU_GAIN, gain[v]);
    }
    WriteDSP(APU_PMON, 0x24);
    WriteDSP(APU_NON, 0x80);
    WriteDSP(APU_EON, 0xB5);
    WriteDSP(APU_FLG, 0x19);

    RunResult result;
    auto run = [&](int samples) {
        while (samples > 0) {
            const int n = samples < piece ? samples : piece;
            KvrMixerRun(static_cast<uint32_t>(n));
            samples -= n;
        }
        const std::vector<int16_t> s = TakeSamples();
        result.Samples.insert(result.Samples.end(), s.begin(), s.end());
        for (int v = 0; v < 8; v++) {
            result.Registers.push_back(ReadDSP(static_cast<uint8_t>(v << 4 | APU_ENVX)));
            result.Registers.push_back(ReadDSP(static_cast<uint8_t>(v << 4 | APU_OUTX)));
        }
        result.Registers.push_back(APU.APUDSP[APU_ENDX]);
    };
    WriteDSP(APU_KON, 0x3F);
    run(701);
    WriteDSP(APU_KON, 0xC0);
    run(333);
    WriteDSP(APU_KOF, 0x15);
    run(1203);
    WriteDSP(APU_KOF, 0x00);
    WriteDSP(APU_KON, 0x41);
    WriteDSP(APU_EDL, 0x00);
    run(517);
    WriteDSP(APU_KOF, 0xFF);
    WriteDSP(APU_FLG, 0x39);
    run(2000);
    return result;
}

TEST(WholeRunTest, PiecesAndShortcutsGiveTheSameSound) {
    const RunResult whole = RichRun(100000, false);
    ASSERT_EQ(whole.Samples.size(), 2u * (701 + 333 + 1203 + 517 + 2000));
    bool sounded = false;
    for (int16_t s : whole.Samples) sounded = sounded || s;
    ASSERT_TRUE(sounded);
    const struct {
        const char* name;
        int piece;
        bool noSkip;
    } cases[] = {{"OneByOne", 1, false}, {"Sevens", 7, false}, {"NoShortcuts", 100000, true}};
    for (const auto& c : cases) {
        const RunResult other = RichRun(c.piece, c.noSkip);
        EXPECT_TRUE(other.Samples == whole.Samples) << c.name;
        EXPECT_EQ(other.Registers, whole.Registers) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The sample clock and the machine interface

TEST(ClockTest, ExactlyThirtyTwoThousandSamplesPerSecondOfMasterClock) {
    const struct {
        const char* name;
        uint8_t pal;
        int64_t clock;
    } cases[] = {{"NTSC", 0, KVR_MASTER_CLOCK_NTSC}, {"PAL", 1, KVR_MASTER_CLOCK_PAL}};
    for (const auto& c : cases) {
        FreshMixer();
        Settings.PAL = c.pal;
        uint64_t samples = 0;
        int64_t elapsed = 0;
        for (int line = 1; elapsed + Settings.H_Max <= c.clock; line++) {
            KvrMixerLineEnd(Settings.H_Max);
            elapsed += Settings.H_Max;
            KvrMixerCatchUp(0);
            if (line % 1000 == 0) samples += TakeSamples().size() / 2;
        }
        // Half a line short of the second: a DSP read by the sound CPU
        // catches up to its own time.
        APU.APUCycles = static_cast<int32_t>(c.clock - elapsed - 1);
        ReadDSP(APU_FLG);
        EXPECT_EQ(samples + TakeSamples().size() / 2, 31999u) << c.name;
        KvrMixerCatchUp(static_cast<int32_t>(c.clock - elapsed));
        EXPECT_EQ(TakeSamples().size() / 2, 1u) << c.name;
        Settings.PAL = 0;
    }
}

std::vector<uint32_t> gOutputFrames;
void CountSoundOutput(const int16_t* samples, uint32_t frames, uint32_t rate) {
    EXPECT_EQ(rate, 32000u);
    EXPECT_EQ(samples, KvrMachineSound().Samples);
    gOutputFrames.push_back(frames);
}

// 32 KiB LoROM: a loop at the reset vector.
std::vector<uint8_t> TinyCartridge() {
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0] = 0x80;  // bra -2
    rom[1] = 0xFE;
    const char title[] = "LUMIVANE MIXER TEST  ";
    std::memcpy(rom.data() + 0x7FC0, title, 21);
    rom[0x7FD5] = 0x20;
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    return rom;
}

TEST(MachineSoundTest, EachFrameHandsItsSamplesToTheHost) {
    KvrTestStartMachine();
    KvrHostServices host = {};
    host.SoundOutput = CountSoundOutput;
    KvrInstallHostServices(host);
    const std::vector<uint8_t> rom = TinyCartridge();
    ASSERT_TRUE(KvrMachineLoadImage(rom.data(), rom.size(), "tiny.sfc"));
    gOutputFrames.clear();
    for (int i = 0; i < 60; i++) KvrMachineRunFrame();
    KvrInstallHostServices(KvrDefaultHostServices());
    ASSERT_EQ(gOutputFrames.size(), 60u);
    uint64_t total = 0;
    for (uint32_t f : gOutputFrames) {
        EXPECT_GE(f, 530u);
        EXPECT_LE(f, 536u);
        total += f;
    }
    EXPECT_GE(total, 60u * 530);
    EXPECT_LE(total, 60u * 536);
    EXPECT_EQ(KvrMachineSound().Frames, gOutputFrames.back());
}

}  // namespace
