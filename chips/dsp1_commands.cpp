// DSP-1 commands: fixed-point products over the cosine table, rotation
// matrices and the ground-plane projection in double precision.
//
// Integer sums and products wrap at 32 bits as the chip's do; they are
// computed in 64 bits or unsigned and then truncated, never overflowing.
// Every double becomes a result through KvrDSP1ToWord.
#include "chips/dsp1_commands.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "chips/dsp1.h"

namespace {

constexpr double kTurn = 6.2832;       // matrix and projection angles: value x kTurn / 65536 radians
constexpr double kTableTurn = 6.2836;  // the cosine table's step (sic: not the angle unit)
constexpr double kPi = 3.14159265359;  // command $14

std::array<int32_t, 512> MakeCosTable() {
    std::array<int32_t, 512> t{};
    for (int k = 0; k < 256; k++) {
        // |value| <= 65536: in range, truncated toward zero.
        t[k] = static_cast<int32_t>(65536 * std::cos(k * kTableTurn / 256));
        t[256 + k] = static_cast<int32_t>(65536 * std::sin(k * kTableTurn / 256));
    }
    return t;
}

int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The square of a parameter (at most 2^30) as an unsigned 32-bit term.
uint32_t Square(int32_t p) { return static_cast<uint32_t>(p * p); }

int32_t P(int i) { return DSP1.Parameters[i]; }

// Results keep the low 16 bits of what is stored.
void Store(int i, int32_t value) { DSP1.Results[i] = static_cast<int16_t>(value); }

double Radians(int32_t value) { return value * kTurn / 65536; }

int32_t Cos(uint32_t i) { return DSP1CosTable[i & 255]; }
int32_t Sin(uint32_t i) { return DSP1CosTable[256 + (i & 255)]; }

// The table index of commands $04 and $0C: the angle divided by 256,
// truncated toward zero (-1 gives 0, -256 gives 255).
uint32_t DividedIndex(int32_t angle) { return static_cast<uint32_t>(angle / 256) & 255; }

// A 32-bit wrapping sum divided by 65536, truncated toward zero.
int32_t Scaled(int64_t sum) { return Wrap32(sum) / 65536; }

using Matrix = double[3][3];

// W = R x W.
void MultiplyFromLeft(const Matrix& r, Matrix& w) {
    Matrix out;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) out[i][j] = r[i][0] * w[0][j] + r[i][1] * w[1][j] + r[i][2] * w[2][j];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) w[i][j] = out[i][j];
}

void Rotate(int axis, double t, Matrix& w) {
    const double c = std::cos(t), s = std::sin(t);
    const Matrix r0 = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
    const Matrix r1 = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    const Matrix r2 = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    MultiplyFromLeft(axis == 0 ? r0 : axis == 1 ? r1 : r2, w);
}

void SetIdentity(Matrix& w) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) w[i][j] = i == j;
}

// $01, $11, $21.
void Attitude(int set) {
    const double t1 = Radians(P(1)), t2 = Radians(P(2)), t3 = Radians(P(3));
    Matrix& f = DSP1.Forward[set];
    SetIdentity(f);
    Rotate(0, t2, f);
    Rotate(1, t3, f);
    Rotate(2, t1, f);  // R2(t1) x R1(t3) x R0(t2)
    Matrix& s = DSP1.Second[set];
    SetIdentity(s);
    Rotate(2, t1, s);
    Rotate(0, t2, s);
    Rotate(1, t3, s);  // R1(t3) x R0(t2) x R2(t1)
}

// (x, y, z) times the matrix, scaled by 1 / divisor.
void Transform(const Matrix& m, double x, double y, double z, double divisor) {
    for (int j = 0; j < 3; j++) Store(j, KvrDSP1ToWord((x * m[0][j] + y * m[1][j] + z * m[2][j]) / divisor));
    DSP1.ResultsLeft = 3;
}

// $03, $13, $23.
void Objective(int set) { Transform(DSP1.Forward[set], 2.0 * P(0), 2.0 * P(1), 2.0 * P(2), 1); }

// $0D, $1D, $2D.
void Subjective(int set) { Transform(DSP1.Second[set], P(0), P(1), P(2), 2); }

void Multiply() {
    Store(0, P(0) * P(1) / 32768);  // |product| <= 2^30
    DSP1.ResultsLeft = 1;
}

void Triangle() {
    const uint32_t i = DividedIndex(P(0));
    Store(0, Scaled(int64_t{P(1)} * Sin(i)));
    Store(1, Scaled(int64_t{P(1)} * Cos(i)));
    DSP1.ResultsLeft = 2;
}

void Parameter() {
    SDSP1& d = DSP1;
    d.FocusX = static_cast<int16_t>(P(0));
    d.FocusY = static_cast<int16_t>(P(1));
    d.FocusZ = static_cast<int16_t>(P(2));
    d.EyeDistance = static_cast<int16_t>(P(3));
    d.ScreenDistance = static_cast<int16_t>(P(4));
    d.AngleA = static_cast<int16_t>(P(5));
    d.AngleZ = static_cast<int16_t>(P(6));
    const double a = Radians(d.AngleA), z = Radians(d.AngleZ);
    d.Normal[0] = std::sin(z) * std::sin(a);
    d.Normal[1] = std::sin(z) * std::cos(a);
    d.Normal[2] = -std::cos(z);
    const double focus[3] = {double(d.FocusX), double(d.FocusY), double(d.FocusZ)};
    for (int k = 0; k < 3; k++) {
        d.Eye[k] = focus[k] - d.EyeDistance * d.Normal[k];
        d.Screen[k] = focus[k] + (d.ScreenDistance - d.EyeDistance) * d.Normal[k];
    }
    if (d.Normal[2] == 0) d.Normal[2] = 1;
    const double u = -d.Eye[2] / d.Normal[2];
    d.CentreX = KvrDSP1ToWord(d.Normal[0] * u + d.Eye[0]);
    d.CentreY = KvrDSP1ToWord(d.Normal[1] * u + d.Eye[1]);
    Store(0, 0);
    Store(1, d.EyeDistance == 0x2200 ? 0xFECD : 0xFFB2);
    Store(2, d.CentreX);
    Store(3, d.CentreY);
    d.ResultsLeft = 4;
}

void Project() {
    const SDSP1& d = DSP1;
    const double dx = P(0) - d.CentreX, dy = P(1) - d.CentreY, dz = P(2);
    const double a = Radians(0x8000 - d.AngleA);
    const double x1 = dx * std::cos(a) - dy * std::sin(a);
    const double y1 = dx * std::sin(a) + dy * std::cos(a);
    const double b = Radians(-d.AngleZ);
    const double y2 = y1 * std::cos(b) - dz * std::sin(b);
    const double z2 = y1 * std::sin(b) + dz * std::cos(b) - d.EyeDistance;
    if (z2 < 0) {
        Store(0, KvrDSP1ToWord(-x1 * d.ScreenDistance / -z2));
        Store(1, KvrDSP1ToWord(-y2 * d.ScreenDistance / -z2));
        Store(2, KvrDSP1ToWord((d.ScreenDistance * 256) / -z2));
    } else {
        // Behind the eye: no position, and no size either.
        Store(0, 0);
        Store(1, 0x00E0);
        Store(2, 0);
    }
    DSP1.ResultsLeft = 3;
}

void Radius() {
    const uint32_t s = (Square(P(0)) + Square(P(1)) + Square(P(2))) * 2u;
    Store(0, static_cast<int32_t>(s & 0xFFFF));
    Store(1, static_cast<int32_t>(s >> 16));
    DSP1.ResultsLeft = 2;
}

void Raster() {
    DSP1.Line = static_cast<int16_t>(P(0));
    KvrDSP1RasterStep();
    DSP1.ResultsLeft = 4;
}

// The inner products with the attitude matrices are not computed: r0 stays.
void Scalar() { DSP1.ResultsLeft = 1; }

void RotateVector() {
    const uint32_t i = DividedIndex(P(0));
    const int64_t x = P(1), y = P(2);
    Store(0, Scaled(x * Cos(i) + y * Sin(i)));
    Store(1, Scaled(y * Cos(i) - x * Sin(i)));
    DSP1.ResultsLeft = 2;
}

void Target() {
    Store(0, 0);
    Store(1, 0);
    DSP1.ResultsLeft = 2;
}

void Inverse() {
    const double v = std::ldexp(P(0) / 32768.0, P(1));
    const double w = 1 / v;
    if (std::isinf(w)) {
        // The inverse of 0: the largest coefficient and exponent there are.
        Store(0, KvrDSP1ToWord(w));
        Store(1, 0x7FFF);
    } else {
        int e = 0;
        const double m = std::frexp(w, &e);
        Store(0, KvrDSP1ToWord(m * 32768));
        Store(1, e);
    }
    DSP1.ResultsLeft = 2;
}

void Gyrate() {
    const auto radians = [](int32_t v) { return v / 32768.0 * kPi; };
    const double az = radians(P(0)), ax = radians(P(1)), ay = radians(P(2));
    const double u = radians(P(3)), f = radians(P(4));
    const double rz = az + (u * std::cos(ay) - f * std::sin(ay)) / std::cos(ax);
    const double rx = ax + u * std::sin(ay) + f * std::cos(ay);
    const double ry = ay - (u * std::cos(ay) + f * std::sin(ay)) * std::tan(ax);
    Store(0, KvrDSP1ToWord(rz * 32768 / kPi));
    Store(1, KvrDSP1ToWord(rx * 32768 / kPi));
    Store(2, KvrDSP1ToWord(ry * 32768 / kPi));
    DSP1.ResultsLeft = 3;
}

void Range() {
    const uint32_t s = (Square(P(0)) + Square(P(1)) + Square(P(2)) - Square(P(3))) * 2u;
    Store(0, static_cast<int32_t>(s) / 65536);
    DSP1.ResultsLeft = 1;
}

void Polar() {
    const auto index = [](int32_t angle) { return static_cast<uint32_t>(static_cast<uint16_t>(angle)) >> 8; };
    const uint32_t i1 = index(P(1)), i2 = index(P(2)), i0 = index(P(0));
    const int64_t x = P(3), y = P(4), z = P(5);
    const int64_t x1 = Scaled(x * Cos(i1) + z * Sin(i1)), y1 = y, z1 = Scaled(-x * Sin(i1) + z * Cos(i1));
    const int64_t x2 = x1, y2 = Scaled(y1 * Cos(i2) - z1 * Sin(i2)), z2 = Scaled(y1 * Sin(i2) + z1 * Cos(i2));
    Store(0, Scaled(x2 * Cos(i0) - y2 * Sin(i0)));
    Store(1, Scaled(x2 * Sin(i0) + y2 * Cos(i0)));
    Store(2, static_cast<int32_t>(z2));
    DSP1.ResultsLeft = 3;
}

void Distance() {
    // The sum of three squares needs 32 unsigned bits.
    const uint32_t s = Square(P(0)) + Square(P(1)) + Square(P(2));
    Store(0, KvrDSP1ToWord(std::sqrt(static_cast<double>(s))));
    DSP1.ResultsLeft = 1;
}

constexpr KvrDSP1Command kCommands[0x2E] = {
    /* $00 */ {2, Multiply},
    /* $01 */ {4, [] { Attitude(0); }},
    /* $02 */ {7, Parameter},
    /* $03 */ {3, [] { Objective(0); }},
    /* $04 */ {2, Triangle},
    /* $05 */ {},
    /* $06 */ {3, Project},
    /* $07 */ {},
    /* $08 */ {3, Radius},
    /* $09 */ {},
    /* $0A */ {1, Raster},
    /* $0B */ {3, Scalar},
    /* $0C */ {3, RotateVector},
    /* $0D */ {3, [] { Subjective(0); }},
    /* $0E */ {2, Target},
    /* $0F */ {},
    /* $10 */ {2, Inverse},
    /* $11 */ {4, [] { Attitude(1); }},
    /* $12 */ {},
    /* $13 */ {3, [] { Objective(1); }},
    /* $14 */ {6, Gyrate},
    /* $15 */ {},
    /* $16 */ {},
    /* $17 */ {},
    /* $18 */ {4, Range},
    /* $19 */ {},
    /* $1A */ {1, Raster},
    /* $1B */ {3, Scalar},
    /* $1C */ {6, Polar},
    /* $1D */ {3, [] { Subjective(1); }},
    /* $1E */ {},
    /* $1F */ {},
    /* $20 */ {},
    /* $21 */ {4, [] { Attitude(2); }},
    /* $22 */ {},
    /* $23 */ {3, [] { Objective(2); }},
    /* $24 */ {},
    /* $25 */ {},
    /* $26 */ {},
    /* $27 */ {},
    /* $28 */ {3, Distance},
    /* $29 */ {},
    /* $2A */ {},
    /* $2B */ {3, Scalar},
    /* $2C */ {},
    /* $2D */ {3, [] { Subjective(2); }},
};

}  // namespace

const std::array<int32_t, 512> DSP1CosTable = MakeCosTable();

int16_t KvrDSP1ToWord(double value) {
    if (std::isnan(value)) return 0;
    if (std::isinf(value)) return value > 0 ? INT16_MAX : INT16_MIN;
    // fmod is exact: the low 16 bits of the truncated value, whatever its size.
    const double low = std::fmod(std::trunc(value), 65536.0);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(low)));
}

const KvrDSP1Command* KvrDSP1FindCommand(uint8_t code) {
    if (code >= sizeof kCommands / sizeof kCommands[0] || !kCommands[code].Parameters) return nullptr;
    return &kCommands[code];
}

void KvrDSP1RasterStep() {
    SDSP1& d = DSP1;
    if (d.Line == 0) d.Line = 1;
    const double z = Radians(d.AngleZ - 16384), a = Radians(d.AngleA);
    const double m[3] = {-std::sin(a) * std::sin(z), std::cos(a) * std::sin(z), -std::cos(z)};
    double p[3];
    for (int k = 0; k < 3; k++) p[k] = d.Screen[k] + d.Line * m[k];
    const double b = Radians(d.AngleA + 16384);
    const double left[3] = {p[0] - 128 * std::sin(b), p[1] - 128 * std::cos(b), p[2]};
    const double right[3] = {p[0] + 128 * std::sin(b), p[1] + 128 * std::cos(b), p[2]};
    const double e = d.EyeDistance ? d.EyeDistance : 1;
    // The ground point seen along (edge - eye) / e.
    const auto ground = [&](const double(&edge)[3], double(&g)[2]) {
        double dir[3];
        for (int k = 0; k < 3; k++) dir[k] = (edge[k] - d.Eye[k]) / e;
        if (dir[2] == 0) dir[2] += 1;
        const double u = -d.Eye[2] / dir[2];
        g[0] = dir[0] * u + d.Eye[0];
        g[1] = dir[1] * u + d.Eye[1];
    };
    double gl[2], gr[2];
    ground(left, gl);
    ground(right, gr);
    if (d.ScreenDistance == 0) d.ScreenDistance = 1;
    Store(0, KvrDSP1ToWord(gr[0] - gl[0]));
    Store(1, KvrDSP1ToWord(gr[1] - gl[1]));
    Store(2, KvrDSP1ToWord((d.CentreX - (gr[0] + gl[0]) / 2) / d.Line * 256));
    Store(3, KvrDSP1ToWord((d.CentreY - (gr[1] + gl[1]) / 2) / d.Line * 256));
    d.Line = static_cast<int16_t>(d.Line + 1);
}
