// DSP-1: the port protocol, the command table, each command's arithmetic
// (expected values worked out by hand from the documented formulas), and
// the conversions that must stay defined for any input.
#include "chips/dsp1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "chips/dsp1_commands.h"
#include "core/bus.h"
#include "core/machine.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

constexpr uint16_t kData = 0x6000, kStatus = 0x7000;

class DSP1Test : public ::testing::Test {
protected:
    void SetUp() override {
        DSP1 = SDSP1{};
        KvrDSP1Reset();
    }

    static void Word(int16_t v, uint16_t port = kData) {
        KvrDSP1WriteByte(static_cast<uint8_t>(v), port);
        KvrDSP1WriteByte(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8),
                         static_cast<uint16_t>(port + 1));
    }
    static int16_t Read(uint16_t port = kData) {
        const uint8_t lo = KvrDSP1ReadByte(port);
        const uint8_t hi = KvrDSP1ReadByte(static_cast<uint16_t>(port + 1));
        return static_cast<int16_t>(lo | (hi << 8));
    }
    static void Send(uint8_t code, const std::vector<int16_t>& params) {
        KvrDSP1WriteByte(code, kData);
        for (int16_t p : params) Word(p);
    }
    static std::vector<int16_t> Run(uint8_t code, const std::vector<int16_t>& params, size_t results) {
        Send(code, params);
        std::vector<int16_t> out;
        for (size_t i = 0; i < results; i++) out.push_back(Read());
        return out;
    }
};

// The command codes with their parameter and result counts (-1: the
// command leaves the result count as it was).
struct Shape {
    uint8_t code;
    int parameters;
    int results;
};
const Shape kShapes[] = {
    {0x00, 2, 1}, {0x01, 4, -1}, {0x11, 4, -1}, {0x21, 4, -1}, {0x02, 7, 4}, {0x03, 3, 3}, {0x13, 3, 3},
    {0x23, 3, 3}, {0x04, 2, 2},  {0x06, 3, 3},  {0x08, 3, 2},  {0x0A, 1, 4}, {0x1A, 1, 4}, {0x0B, 3, 1},
    {0x1B, 3, 1}, {0x2B, 3, 1},  {0x0C, 3, 2},  {0x0D, 3, 3},  {0x1D, 3, 3}, {0x2D, 3, 3}, {0x0E, 2, 2},
    {0x10, 2, 2}, {0x14, 6, 3},  {0x18, 4, 1},  {0x1C, 6, 3},  {0x28, 3, 1},
};

const Shape* ShapeOf(int code) {
    for (const Shape& s : kShapes)
        if (s.code == code) return &s;
    return nullptr;
}

}  // namespace

TEST(DSP1Table, CosineEntries) {
    const struct {
        int index;
        int32_t value;
    } cases[] = {
        {0, 65536}, {32, 46338},  {64, -6},     {128, -65535}, {192, 20},     {255, 65516},
        {256, 0},   {288, 46343}, {320, 65535}, {384, -13},    {448, -65535}, {511, -1581},
    };
    for (const auto& c : cases) EXPECT_EQ(DSP1CosTable[c.index], c.value) << "entry " << c.index;
}

TEST(DSP1Table, CommandCodesAndParameterCounts) {
    for (int code = 0; code < 256; code++) {
        const KvrDSP1Command* c = KvrDSP1FindCommand(static_cast<uint8_t>(code));
        const Shape* s = ShapeOf(code);
        ASSERT_EQ(c != nullptr, s != nullptr) << "code " << code;
        if (s) {
            EXPECT_EQ(c->Parameters, s->parameters) << "code " << code;
        }
    }
}

// NaN, infinities and doubles of any size become results without undefined
// conversions: truncated toward zero, low 16 bits kept; infinities saturate.
TEST(DSP1Table, DoubleToResult) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int16_t out;
    } cases[] = {
        {std::nan(""), 0},
        {inf, 32767},
        {-inf, -32768},
        {1.9, 1},
        {-1.9, -1},
        {-0.5, 0},
        {32767.99, 32767},
        {32768, -32768},
        {65536.5, 0},
        {65537, 1},
        {-65537, -1},
        {-9670099380792.184, 21960},
        {std::ldexp(1.0, 40) + 5.75, 5},
        {-std::ldexp(1.0, 40) - 5.75, -5},
        {std::numeric_limits<double>::max(), 0},
        {-std::numeric_limits<double>::max(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(KvrDSP1ToWord(c.in), c.out) << c.in;
}

// Expected results from the documented arithmetic, worked out by hand
// (products in 32 bits, divisions toward zero, the 6.2836 cosine table).
TEST_F(DSP1Test, CommandArithmetic) {
    const struct {
        const char* what;
        uint8_t code;
        std::vector<int16_t> params, results;
    } cases[] = {
        {"$00 4000 x 4000", 0x00, {0x4000, 0x4000}, {0x2000}},
        {"$00 -1 x 1 truncates toward zero", 0x00, {-1, 1}, {0}},
        {"$00 -8000 x -8000 keeps 16 bits", 0x00, {-0x8000, -0x8000}, {-0x8000}},
        {"$00 -1234 x 5678", 0x00, {-0x1234, 0x5678}, {-0x0C4C}},
        {"$04 angle 4000", 0x04, {0x4000, 0x1000}, {0x0FFF, 0}},
        {"$04 angle -1 is index 0", 0x04, {-1, 0x1234}, {0, 0x1234}},
        {"$04 angle -256 is index 255", 0x04, {-256, 0x7FFF}, {-0x0316, 0x7FF5}},
        {"$08 1 2 3", 0x08, {1, 2, 3}, {28, 0}},
        {"$08 1000 2000 3000", 0x08, {0x1000, 0x2000, 0x3000}, {0, 7168}},
        {"$08 wraps at 32 bits", 0x08, {-0x8000, -0x8000, -0x8000}, {0, -0x8000}},
        {"$0C angle 4000", 0x0C, {0x4000, 0x1000, 0x2000}, {8191, -4096}},
        {"$0C angle -1", 0x0C, {-1, 0x1234, -0x777}, {4660, -1911}},
        {"$0C wraps at 32 bits", 0x0C, {0x2000, -0x8000, -0x8000}, {0x4AFB, 2}},
        {"$0E", 0x0E, {5, 6}, {0, 0}},
        {"$10 1/2", 0x10, {0x4000, 0}, {0x4000, 2}},
        {"$10 1/6", 0x10, {0x6000, 3}, {0x5555, -2}},
        {"$10 -1/8", 0x10, {-0x4000, -2}, {-0x4000, 4}},
        {"$10 1/32768", 0x10, {1, 0}, {0x4000, 16}},
        {"$10 1/(7FFF/32768/32)", 0x10, {0x7FFF, -5}, {0x4000, 6}},
        {"$14 at rest", 0x14, {0, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {"$14 small angles", 0x14, {0x1000, 0x0800, 0x0400, 0x0100, 0x0080, 0}, {4342, 2200, 970}},
        {"$18 100 200 300 - 50", 0x18, {100, 200, 300, 50}, {4}},
        {"$18 negative", 0x18, {0, 0, 0, 1000}, {-30}},
        {"$18 4000", 0x18, {0x4000, 0, 0, 0}, {8192}},
        {"$18 wraps at 32 bits", 0x18, {-0x8000, -0x8000, -0x8000, 0}, {-0x8000}},
        {"$1C by the third angle", 0x1C, {0x4000, 0, 0, 0x1000, 0x2000, 0x3000}, {-8192, 4095, 12288}},
        {"$1C three angles", 0x1C, {0x1000, 0x2000, -0x3000, 0x100, -0x200, 0x300}, {616, 403, 611}},
        {"$1C extremes", 0x1C, {0, 0, 0, -0x8000, -0x8000, -0x8000}, {-0x8000, -0x8000, -0x8000}},
        {"$28 3 4 0", 0x28, {3, 4, 0}, {5}},
        {"$28 100 200 300", 0x28, {100, 200, 300}, {374}},
        {"$28 the sum needs 32 unsigned bits", 0x28, {-0x8000, -0x8000, -0x8000}, {-0x224D}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.code, c.params, c.results.size()), c.results) << c.what;
        EXPECT_EQ(KvrDSP1ReadByte(kData), 0xFF) << c.what << ": no further results";
    }
}

TEST_F(DSP1Test, AttitudeMatricesAndTransforms) {
    Send(0x01, {0x7777, 0x1000, 0x0800, 0x0400});  // p0 is not used
    EXPECT_EQ(Run(0x03, {0x100, 0x200, 0x300}, 3), (std::vector<int16_t>{231, 823, 1714}));
    EXPECT_EQ(Run(0x0D, {0x100, -0x200, 0x300}, 3), (std::vector<int16_t>{276, -235, 312}));
    // Sets B and C are their own; with zero angles they are the identity.
    Send(0x11, {0, 0, 0, 0});
    Send(0x21, {0, 0, 0, 0});
    EXPECT_EQ(Run(0x13, {1, -2, 3}, 3), (std::vector<int16_t>{2, -4, 6}));
    EXPECT_EQ(Run(0x2D, {3, -3, 5}, 3), (std::vector<int16_t>{1, -1, 2}));
    EXPECT_EQ(Run(0x03, {0x100, 0x200, 0x300}, 3), (std::vector<int16_t>{231, 823, 1714}));
}

TEST_F(DSP1Test, ProjectionObjectsAndRaster) {
    const std::vector<int16_t> setup = {0x0100, 0x0180, 0x0040, 0x0200, 0x0100, 0x1000, 0x2400};
    EXPECT_EQ(Run(0x02, setup, 4), (std::vector<int16_t>{0, -0x4E, 0x011D, 0x01C8}));
    std::vector<int16_t> special = setup;
    special[3] = 0x2200;
    EXPECT_EQ(Run(0x02, special, 4), (std::vector<int16_t>{0, -0x0133, 0x011D, 0x01C8}));
    Run(0x02, setup, 4);
    EXPECT_EQ(Run(0x06, {0x0120, 0x0300, 0x0010}, 3), (std::vector<int16_t>{111, 155, 234}));
    // Behind the eye: no position and no size.
    EXPECT_EQ(Run(0x06, {0x0120, 0x0300, 0x0400}, 3), (std::vector<int16_t>{0, 0xE0, 0}));

    // Lines 40, 41, 42: after four results the next read is the next line.
    const std::vector<int16_t> lines[] = {{0x01B2, -0x00B3, 0x0033, 0x02AB},
                                          {0x01B0, -0x00B3, 0x0033, 0x02A9},
                                          {0x01AE, -0x00B2, 0x0033, 0x02A7}};
    EXPECT_EQ(Run(0x0A, {0x40}, 4), lines[0]);
    EXPECT_EQ(Run(0x1A, {0x40}, 4), lines[0]);
    for (const auto& line : {lines[1], lines[2]}) {
        std::vector<int16_t> got;
        for (int i = 0; i < 4; i++) got.push_back(Read());
        EXPECT_EQ(got, line);
    }
    // A new command ends the lines.
    EXPECT_EQ(Run(0x00, {0x4000, 0x4000}, 1), std::vector<int16_t>{0x2000});
    EXPECT_EQ(KvrDSP1ReadByte(kData), 0xFF);
}

// Angles turn by 6.2832 / 65536 radians a unit, not 2 pi / 65536: with 2 pi
// this line would read (10264, 4251, -7802, 26594).
TEST_F(DSP1Test, AngleUnitIsTheChips) {
    EXPECT_EQ(Run(0x02, {0x200, 0, 0x1000, 0x200, 0x100, -0x1000, 0x3000}, 4),
              (std::vector<int16_t>{0, -78, -3272, 9135}));
    EXPECT_EQ(Run(0x0A, {1}, 4), (std::vector<int16_t>{10264, 4251, -7792, 26577}));
}

TEST_F(DSP1Test, RasterWithoutDistancesDividesByOne) {
    Run(0x02, {0, 0, 0, 0, 0, 0, 0}, 4);
    EXPECT_EQ(DSP1.ScreenDistance, 0);
    Send(0x0A, {0});
    EXPECT_EQ(DSP1.ScreenDistance, 1);
    EXPECT_EQ(DSP1.Line, 2);  // line 0 counts as 1, then steps on
    EXPECT_EQ(DSP1.ResultsLeft, 4u);
}

// The inverse of 0 is infinite: the largest coefficient and exponent.
TEST_F(DSP1Test, InverseOfZeroSaturates) {
    EXPECT_EQ(Run(0x10, {0, 0}, 2), (std::vector<int16_t>{0x7FFF, 0x7FFF}));
    EXPECT_EQ(Run(0x10, {0, 0x7FFF}, 2), (std::vector<int16_t>{0x7FFF, 0x7FFF}));
    // An underflow to -0 gives minus infinity; an overflow gives 0.
    EXPECT_EQ(Run(0x10, {-1, -0x8000}, 2), (std::vector<int16_t>{-0x8000, 0x7FFF}));
    EXPECT_EQ(Run(0x10, {1, 0x7FFF}, 2), (std::vector<int16_t>{0, 0}));
}

// Near +-90 degrees the gyrate command divides by a cosine of about 1e-13:
// huge values keep their low 16 bits.
TEST_F(DSP1Test, GyrateNearNinetyDegrees) {
    EXPECT_EQ(Run(0x14, {0, 0x4000, 0, 1, 0, 0}, 3), (std::vector<int16_t>{21960, 16384, -21960}));
    EXPECT_EQ(Run(0x14, {0, -0x4000, 0, 1, 0, 0}, 3), (std::vector<int16_t>{21960, -16384, 21960}));
}

TEST_F(DSP1Test, PortProtocol) {
    // Nothing to read: $FF on both halves; the status is always ready.
    EXPECT_EQ(KvrDSP1ReadByte(kData), 0xFF);
    EXPECT_EQ(KvrDSP1ReadByte(kData + 1), 0xFF);
    EXPECT_EQ(KvrDSP1ReadByte(kStatus), 0x80);

    // A code that is not a command is swallowed: the next byte is a command.
    KvrDSP1WriteByte(0x05, kData);
    EXPECT_EQ(Run(0x28, {3, 4, 0}, 1), std::vector<int16_t>{5});

    // $80 on the odd port right after a command byte abandons it.
    KvrDSP1WriteByte(0x00, kData);
    KvrDSP1WriteByte(0x80, kData + 1);
    EXPECT_EQ(Run(0x28, {3, 4, 12}, 1), std::vector<int16_t>{13});

    // Any other odd byte before the first low byte is ignored.
    KvrDSP1WriteByte(0x00, kData);
    KvrDSP1WriteByte(0x12, kData + 1);
    Word(0x4000);
    Word(0x4000);
    EXPECT_EQ(Read(), 0x2000);

    // Status writes are ignored; the status reads $80 in every state.
    KvrDSP1WriteByte(0x04, kData);
    KvrDSP1WriteByte(0x00, kStatus);
    EXPECT_EQ(KvrDSP1ReadByte(kStatus), 0x80);
    Word(0x4000);
    EXPECT_EQ(KvrDSP1ReadByte(0xC000), 0x80);
    Word(0x1000);
    EXPECT_EQ(KvrDSP1ReadByte(0x7FFF), 0x80);

    // Reading a result's high byte makes the next even write a command,
    // even with results left.
    EXPECT_EQ(Read(0x8000), 0x0FFF);
    EXPECT_EQ(DSP1.ResultsLeft, 1u);
    EXPECT_EQ(Run(0x00, {0x4000, 0x2000}, 1), std::vector<int16_t>{0x1000});

    // Both data windows: $6000-$6FFF and $8000-$BFFF.
    KvrDSP1WriteByte(0x28, 0xBFFE);
    Word(6, 0x6FFE);
    Word(8, 0x8000);
    Word(0, 0xABCC);
    EXPECT_EQ(Read(0x6002), 10);
}

// Reset restarts the port; parameters, results and matrices persist.
TEST_F(DSP1Test, ResetKeepsTheChipsState) {
    Send(0x01, {0, 0x1000, 0x0800, 0x0400});
    Send(0x28, {3, 4, 0});          // a result left unread
    KvrDSP1WriteByte(0x00, kData);  // and a command cut short by the reset
    Word(0x1234);
    KvrDSP1Reset();
    EXPECT_EQ(KvrDSP1ReadByte(kData), 0xFF);
    EXPECT_EQ(DSP1.Parameters[0], 0x1234);
    EXPECT_EQ(Run(0x0B, {0, 0, 0}, 1), std::vector<int16_t>{5});  // r0 as it was
    EXPECT_EQ(Run(0x03, {0x100, 0x200, 0x300}, 3), (std::vector<int16_t>{231, 823, 1714}));
}

// The ports through the bus of a LoROM DSP-1 cartridge: 16-bit accesses
// arrive as two bytes, the low one at the even address first.
TEST(DSP1Bus, LoROMPorts) {
    ASSERT_TRUE(KvrMachineStartup());
    const std::vector<uint8_t> image = KvrTestCartridge("DSP1 PORT TEST", 0x20, 0x03);  // ROM + DSP-1
    ASSERT_TRUE(KvrMachineLoadImage(image.data(), image.size(), "dsp1.sfc"));
    ASSERT_TRUE(Settings.DSP1Enabled);
    for (const uint32_t data : {0x308000u, 0x006000u, 0xE06000u}) {
        KvrSetByte(0x00, data);
        KvrSetWord(0x4000, data);
        KvrSetWord(0x4000, data);
        EXPECT_EQ(KvrGetWord(data), 0x2000) << std::hex << data;
    }
    EXPECT_EQ(KvrGetByte(0x30C000), 0x80);
    EXPECT_EQ(KvrGetByte(0x007000), 0x80);
}

// Random traffic on both ports, command codes favoured: the indices never
// leave their arrays.
TEST_F(DSP1Test, ProtocolFuzzKeepsIndicesInRange) {
    std::mt19937 random(20240612);
    const auto next = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int step = 0; step < 200000; step++) {
        const uint32_t op = next(16);
        const uint16_t address =
            static_cast<uint16_t>(next(4) == 0 ? 0xC000 + next(0x4000) : 0x6000 + next(2));
        uint8_t value = static_cast<uint8_t>(next(256));
        if (op < 3) value = kShapes[next(sizeof kShapes / sizeof kShapes[0])].code;
        if (op == 3) value = 0x80;
        if (op < 9)
            KvrDSP1WriteByte(value, address);
        else if (op < 15)
            KvrDSP1ReadByte(address);
        else if (next(64) == 0)
            KvrDSP1Reset();
        ASSERT_LE(DSP1.ParameterIndex + DSP1.ParametersLeft, 7u) << "step " << step;
        ASSERT_LE(DSP1.ResultIndex + DSP1.ResultsLeft, 4u) << "step " << step;
    }
}

// Every command with every parameter at -32768, -1, 0 and 32767 (the
// projection and matrix commands over set-ups of those values too): no
// undefined arithmetic (the sanitizer build checks), and each command
// leaves the documented number of results.
TEST_F(DSP1Test, EveryCommandAtTheExtremes) {
    const int16_t values[4] = {-32768, -1, 0, 32767};
    const auto sweep = [&](uint8_t code) {
        const Shape* s = ShapeOf(code);
        uint32_t combinations = 1;
        for (int i = 0; i < s->parameters; i++) combinations *= 4;
        for (uint32_t n = 0; n < combinations; n++) {
            std::vector<int16_t> params;
            for (uint32_t k = n, i = 0; i < static_cast<uint32_t>(s->parameters); i++, k /= 4)
                params.push_back(values[k % 4]);
            const uint32_t before = DSP1.ResultsLeft;
            Send(code, params);
            ASSERT_EQ(DSP1.ResultsLeft, s->results < 0 ? before : static_cast<uint32_t>(s->results))
                << "code " << int(code);
            const uint32_t reads = DSP1.ResultsLeft * ((code & 0x0F) == 0x0A ? 3 : 1);
            for (uint32_t r = 0; r < reads; r++) Read();
        }
    };
    for (const Shape& s : kShapes) sweep(s.code);
    // Objects and raster lines over projection set-ups at the extremes.
    for (int16_t f : values)
        for (uint32_t n = 0; n < 256; n++) {
            std::vector<int16_t> setup = {f, f, f};
            for (uint32_t k = n, i = 0; i < 4; i++, k /= 4) setup.push_back(values[k % 4]);
            Send(0x02, setup);
            sweep(0x06);
            sweep(0x0A);
        }
    // Transforms over attitude matrices at the extremes, for each set.
    for (const uint8_t set : {0x00, 0x10, 0x20})
        for (uint32_t n = 0; n < 256; n++) {
            std::vector<int16_t> angles;
            for (uint32_t k = n, i = 0; i < 4; i++, k /= 4) angles.push_back(values[k % 4]);
            Send(static_cast<uint8_t>(set | 0x01), angles);
            sweep(static_cast<uint8_t>(set | 0x03));
            sweep(static_cast<uint8_t>(set | 0x0D));
        }
    // Codes that are not commands are swallowed whatever follows.
    for (int code = 0; code < 256; code++) {
        if (ShapeOf(code)) continue;
        KvrDSP1WriteByte(static_cast<uint8_t>(code), kData);
        EXPECT_TRUE(DSP1.WaitingForCommand) << "code " << code;
    }
}
