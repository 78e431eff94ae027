// The sound DSP's sample mixer, in the chip's own integer arithmetic: per
// sample the eight voices in order (directory, BRR decoding, gaussian
// interpolation, pitch modulation, envelope, volumes), then the echo (line
// in sound RAM, 8-tap FIR, feedback) and the master volumes. The samples a
// catch-up owes are made in chunks, one voice at a time through the chunk
// (a voice needs only the outputs of the voice before it, for pitch
// modulation), then the echo; the results are those of going sample by
// sample.
#include "audio/mixer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/settings.h"

SMixer Mixer;

namespace {

// The chip's interpolation table: one half of the kernel, the other half is
// the same read backwards. The four taps for a fraction sum to 2047-2049.
constexpr int16_t kGauss[512] = {
    0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x000, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x002, 0x002, 0x002,
    0x002, 0x002, 0x002, 0x002, 0x003, 0x003, 0x003, 0x003, 0x003, 0x004, 0x004, 0x004, 0x004, 0x004, 0x005,
    0x005, 0x005, 0x005, 0x006, 0x006, 0x006, 0x006, 0x007, 0x007, 0x007, 0x008, 0x008, 0x008, 0x009, 0x009,
    0x009, 0x00A, 0x00A, 0x00A, 0x00B, 0x00B, 0x00B, 0x00C, 0x00C, 0x00D, 0x00D, 0x00E, 0x00E, 0x00F, 0x00F,
    0x00F, 0x010, 0x010, 0x011, 0x011, 0x012, 0x013, 0x013, 0x014, 0x014, 0x015, 0x015, 0x016, 0x017, 0x017,
    0x018, 0x018, 0x019, 0x01A, 0x01B, 0x01B, 0x01C, 0x01D, 0x01D, 0x01E, 0x01F, 0x020, 0x020, 0x021, 0x022,
    0x023, 0x024, 0x024, 0x025, 0x026, 0x027, 0x028, 0x029, 0x02A, 0x02B, 0x02C, 0x02D, 0x02E, 0x02F, 0x030,
    0x031, 0x032, 0x033, 0x034, 0x035, 0x036, 0x037, 0x038, 0x03A, 0x03B, 0x03C, 0x03D, 0x03E, 0x040, 0x041,
    0x042, 0x043, 0x045, 0x046, 0x047, 0x049, 0x04A, 0x04C, 0x04D, 0x04E, 0x050, 0x051, 0x053, 0x054, 0x056,
    0x057, 0x059, 0x05A, 0x05C, 0x05E, 0x05F, 0x061, 0x063, 0x064, 0x066, 0x068, 0x06A, 0x06B, 0x06D, 0x06F,
    0x071, 0x073, 0x075, 0x076, 0x078, 0x07A, 0x07C, 0x07E, 0x080, 0x082, 0x084, 0x086, 0x089, 0x08B, 0x08D,
    0x08F, 0x091, 0x093, 0x096, 0x098, 0x09A, 0x09C, 0x09F, 0x0A1, 0x0A3, 0x0A6, 0x0A8, 0x0AB, 0x0AD, 0x0AF,
    0x0B2, 0x0B4, 0x0B7, 0x0BA, 0x0BC, 0x0BF, 0x0C1, 0x0C4, 0x0C7, 0x0C9, 0x0CC, 0x0CF, 0x0D2, 0x0D4, 0x0D7,
    0x0DA, 0x0DD, 0x0E0, 0x0E3, 0x0E6, 0x0E9, 0x0EC, 0x0EF, 0x0F2, 0x0F5, 0x0F8, 0x0FB, 0x0FE, 0x101, 0x104,
    0x107, 0x10B, 0x10E, 0x111, 0x114, 0x118, 0x11B, 0x11E, 0x122, 0x125, 0x129, 0x12C, 0x130, 0x133, 0x137,
    0x13A, 0x13E, 0x141, 0x145, 0x148, 0x14C, 0x150, 0x153, 0x157, 0x15B, 0x15F, 0x162, 0x166, 0x16A, 0x16E,
    0x172, 0x176, 0x17A, 0x17D, 0x181, 0x185, 0x189, 0x18D, 0x191, 0x195, 0x19A, 0x19E, 0x1A2, 0x1A6, 0x1AA,
    0x1AE, 0x1B2, 0x1B7, 0x1BB, 0x1BF, 0x1C3, 0x1C8, 0x1CC, 0x1D0, 0x1D5, 0x1D9, 0x1DD, 0x1E2, 0x1E6, 0x1EB,
    0x1EF, 0x1F3, 0x1F8, 0x1FC, 0x201, 0x205, 0x20A, 0x20F, 0x213, 0x218, 0x21C, 0x221, 0x226, 0x22A, 0x22F,
    0x233, 0x238, 0x23D, 0x241, 0x246, 0x24B, 0x250, 0x254, 0x259, 0x25E, 0x263, 0x267, 0x26C, 0x271, 0x276,
    0x27B, 0x280, 0x284, 0x289, 0x28E, 0x293, 0x298, 0x29D, 0x2A2, 0x2A6, 0x2AB, 0x2B0, 0x2B5, 0x2BA, 0x2BF,
    0x2C4, 0x2C9, 0x2CE, 0x2D3, 0x2D8, 0x2DC, 0x2E1, 0x2E6, 0x2EB, 0x2F0, 0x2F5, 0x2FA, 0x2FF, 0x304, 0x309,
    0x30E, 0x313, 0x318, 0x31D, 0x322, 0x326, 0x32B, 0x330, 0x335, 0x33A, 0x33F, 0x344, 0x349, 0x34E, 0x353,
    0x357, 0x35C, 0x361, 0x366, 0x36B, 0x370, 0x374, 0x379, 0x37E, 0x383, 0x388, 0x38C, 0x391, 0x396, 0x39B,
    0x39F, 0x3A4, 0x3A9, 0x3AD, 0x3B2, 0x3B7, 0x3BB, 0x3C0, 0x3C5, 0x3C9, 0x3CE, 0x3D2, 0x3D7, 0x3DC, 0x3E0,
    0x3E5, 0x3E9, 0x3ED, 0x3F2, 0x3F6, 0x3FB, 0x3FF, 0x403, 0x408, 0x40C, 0x410, 0x415, 0x419, 0x41D, 0x421,
    0x425, 0x42A, 0x42E, 0x432, 0x436, 0x43A, 0x43E, 0x442, 0x446, 0x44A, 0x44E, 0x452, 0x455, 0x459, 0x45D,
    0x461, 0x465, 0x468, 0x46C, 0x470, 0x473, 0x477, 0x47A, 0x47E, 0x481, 0x485, 0x488, 0x48C, 0x48F, 0x492,
    0x496, 0x499, 0x49C, 0x49F, 0x4A2, 0x4A6, 0x4A9, 0x4AC, 0x4AF, 0x4B2, 0x4B5, 0x4B7, 0x4BA, 0x4BD, 0x4C0,
    0x4C3, 0x4C5, 0x4C8, 0x4CB, 0x4CD, 0x4D0, 0x4D2, 0x4D5, 0x4D7, 0x4D9, 0x4DC, 0x4DE, 0x4E0, 0x4E3, 0x4E5,
    0x4E7, 0x4E9, 0x4EB, 0x4ED, 0x4EF, 0x4F1, 0x4F3, 0x4F5, 0x4F6, 0x4F8, 0x4FA, 0x4FB, 0x4FD, 0x4FF, 0x500,
    0x502, 0x503, 0x504, 0x506, 0x507, 0x508, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510, 0x511, 0x511,
    0x512, 0x513, 0x514, 0x514, 0x515, 0x516, 0x516, 0x517, 0x517, 0x517, 0x518, 0x518, 0x518, 0x518, 0x518,
    0x519, 0x519,
};

// The four taps for each fraction, oldest sample first.
struct Taps {
    int16_t T[4];
};
constexpr auto kTaps = [] {
    struct {
        Taps F[256];
    } t{};
    for (int f = 0; f < 256; f++) t.F[f] = {{kGauss[255 - f], kGauss[511 - f], kGauss[256 + f], kGauss[f]}};
    return t;
}();

}  // namespace

const int16_t* const KvrGaussTable = kGauss;

namespace {

// Finished samples: the frame being made and the last closed one.
int16_t gFrames[2][KVR_MIXER_FRAME_CAPACITY * 2];
int gFilling;
uint32_t gFill;
uint32_t gClosedCount;

// Arithmetic shift right, written so that no negative number is shifted.
constexpr int32_t Sar(int32_t x, int n) { return x >= 0 ? x >> n : ~(~x >> n); }
inline int32_t Clamp16(int32_t x) {
    if (static_cast<uint32_t>(x + 32768) > 0xFFFF) [[unlikely]]
        return x < 0 ? -32768 : 32767;
    return x;
}
// The low 16 bits as a signed number, as the chip's 16-bit adders wrap.
constexpr int32_t Wrap16(int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }

// The rate counter runs from $77FF down to 0, one step per sample. Rate r
// acts on the samples where (counter + offset) is a multiple of its period;
// the periods are 2048, 1536, 1280, 1024, ... down to 1 in three families
// (powers of two, 3 and 5 times a power of two) with offsets 0, 1040, 536.
constexpr int32_t kCounterRange = 0x7800;
constexpr int kNever = 1 << 30;

struct Rate {
    int32_t Period;  // 0: never
    int32_t Offset;
};

constexpr Rate MakeRate(int rate) {
    if (rate == 0) return {0, 0};
    if (rate >= 30) return {32 - rate, 0};
    const int family = (rate - 1) % 3, step = (rate - 1) / 3;
    constexpr int32_t kBase[3] = {2048, 1536, 1280}, kOffset[3] = {0, 1040, 536};
    return {kBase[family] >> step, kOffset[family]};
}

constexpr auto kRates = [] {
    struct {
        Rate R[32];
    } t{};
    for (int i = 0; i < 32; i++) t.R[i] = MakeRate(i);
    return t;
}();

// The register file as a stretch of samples sees it: it changes only through
// the sound CPU's writes, and each write catches the mixer up first.
struct VoiceRegs {
    int32_t VolumeLeft, VolumeRight;
    int32_t Pitch;
    uint8_t SRCN, ADSR1, ADSR2, GAIN;
};
struct Regs {
    VoiceRegs V[8];
    int32_t MasterLeft, MasterRight, EchoLeft, EchoRight, Feedback;
    int32_t FIR[8];
    uint8_t PMON, NON, EON, DIR, ESA, EDL, FLG;
};

Regs Snapshot() {
    const uint8_t* d = APU.APUDSP;
    Regs r;
    for (int i = 0; i < 8; i++) {
        const uint8_t* v = d + i * 16;
        r.V[i].VolumeLeft = static_cast<int8_t>(v[APU_VOL_LEFT]);
        r.V[i].VolumeRight = static_cast<int8_t>(v[APU_VOL_RIGHT]);
        r.V[i].Pitch = ((v[APU_P_HIGH] & 0x3F) << 8) | v[APU_P_LOW];
        r.V[i].SRCN = v[APU_SRCN];
        r.V[i].ADSR1 = v[APU_ADSR1];
        r.V[i].ADSR2 = v[APU_ADSR2];
        r.V[i].GAIN = v[APU_GAIN];
        r.FIR[i] = static_cast<int8_t>(v[0x0F]);
    }
    r.MasterLeft = static_cast<int8_t>(d[APU_MVOL_LEFT]);
    r.MasterRight = static_cast<int8_t>(d[APU_MVOL_RIGHT]);
    r.EchoLeft = static_cast<int8_t>(d[APU_EVOL_LEFT]);
    r.EchoRight = static_cast<int8_t>(d[APU_EVOL_RIGHT]);
    r.Feedback = static_cast<int8_t>(d[APU_EFB]);
    r.PMON = d[APU_PMON] & 0xFE;  // voice 0 has no voice before it
    r.NON = d[APU_NON];
    r.EON = d[APU_EON];
    r.DIR = d[APU_DIR];
    r.ESA = d[APU_ESA];
    r.EDL = d[APU_EDL] & 0x0F;
    r.FLG = d[APU_FLG];
    return r;
}

// Sound RAM as the DSP sees it: the RAM under the boot program and under the
// I/O page, not what the sound CPU reads there.
inline uint8_t ReadRAM(uint32_t address) {
    address &= 0xFFFF;
    if (address >= 0xFFC0) [[unlikely]]
        return APU.APUShowROM ? APU.APUExtraRAM[address - 0xFFC0] : IAPU.APURAM[address];
    if ((address & 0xFFF0) == 0x00F0) [[unlikely]]
        return Mixer.IORAM[address & 15];
    return IAPU.APURAM[address];
}

inline void WriteRAM(uint32_t address, uint8_t value) {
    address &= 0xFFFF;
    if (address >= 0xFFC0) [[unlikely]] {
        APU.APUExtraRAM[address - 0xFFC0] = value;
        if (!APU.APUShowROM) IAPU.APURAM[address] = value;
    } else if ((address & 0xFFF0) == 0x00F0) [[unlikely]] {
        Mixer.IORAM[address & 15] = value;
    } else {
        IAPU.APURAM[address] = value;
    }
}

inline int32_t ReadWord(uint32_t address) { return ReadRAM(address) | (ReadRAM(address + 1) << 8); }

// The sample directory: start address (offset 0) or loop address (offset 2).
inline int32_t DirectoryEntry(const Regs& r, const VoiceRegs& v, int which) {
    return ReadWord((r.DIR << 8) + v.SRCN * 4 + which);
}

// A nibble at a range before filtering: (nibble << range) >> 1 up to range
// 12; ranges 13-15 give -2048 for a negative nibble and 0 otherwise.
constexpr auto kScaled = [] {
    struct {
        int16_t S[16][16];
    } t{};
    for (int shift = 0; shift < 16; shift++) {
        for (int nibble = 0; nibble < 16; nibble++) {
            const int32_t n = nibble >= 8 ? nibble - 16 : nibble;
            t.S[shift][nibble] =
                static_cast<int16_t>(shift <= 12 ? Sar(n * (1 << shift), 1) : (n < 0 ? -2048 : 0));
        }
    }
    return t;
}();

// Four samples of a block: range (header bits 4-7) and filter (bits 2-3)
// over the two samples before them; each is clamped to 16 bits and kept as
// 15 bits doubled, wrapping as the chip does.
template <int FILTER, bool RING>
inline void DecodeFour(int16_t* out, int32_t nibbles, const int16_t* scaled, int32_t p1, int32_t p2) {
    for (int i = 0; i < 4; i++) {
        int32_t s = scaled[(nibbles >> (12 - 4 * i)) & 15];
        const int32_t old = Sar(p1, 1), older = Sar(p2, 1);
        if constexpr (FILTER == 1) s += old + Sar(-old, 4);
        if constexpr (FILTER == 2) s += 2 * old + Sar(-3 * old, 5) - older + Sar(older, 4);
        if constexpr (FILTER == 3) s += 2 * old + Sar(-13 * old, 6) - older + Sar(3 * older, 4);
        if constexpr (FILTER != 0) s = Clamp16(s);  // filter 0 stays within 16 bits
        s = Wrap16(s * 2);
        out[i] = static_cast<int16_t>(s);
        if constexpr (RING) out[i + 12] = static_cast<int16_t>(s);
        p2 = p1;
        p1 = s;
    }
}

// The next group of four from the block at `at` (the byte pair after the
// header) to `out`, after the samples p1 (newest) and p2.
template <bool RING>
inline void DecodeGroupTo(int16_t* out, uint32_t at, int header, int32_t p1, int32_t p2) {
    at &= 0xFFFF;
    const int32_t nibbles = at < 0xFFBF && (at >= 0x100 || at + 1 < 0xF0)
                                ? (IAPU.APURAM[at] << 8) | IAPU.APURAM[at + 1]
                                : (ReadRAM(at) << 8) | ReadRAM(at + 1);
    const int16_t* scaled = kScaled.S[header >> 4];
    switch ((header >> 2) & 3) {
        case 0:
            DecodeFour<0, RING>(out, nibbles, scaled, p1, p2);
            break;
        case 1:
            DecodeFour<1, RING>(out, nibbles, scaled, p1, p2);
            break;
        case 2:
            DecodeFour<2, RING>(out, nibbles, scaled, p1, p2);
            break;
        default:
            DecodeFour<3, RING>(out, nibbles, scaled, p1, p2);
            break;
    }
}

// The 4-tap gaussian interpolation at a 4.12 position in the ring; the
// first three products are summed with 16-bit wrap-around, as on the chip.
inline int32_t InterpolateAt(const int16_t* buffer, int bufferPos, int32_t position) {
    const int16_t* g = kTaps.F[(position >> 4) & 0xFF].T;
    const int16_t* s = buffer + bufferPos + (position >> 12);
    int32_t out = Sar(g[0] * s[0], 11) + Sar(g[1] * s[1], 11) + Sar(g[2] * s[2], 11);
    out = Wrap16(out);
    out += Sar(g[3] * s[3], 11);
    return Clamp16(out) & ~1;
}

}  // namespace

void KvrMixerDecodeGroup(SMixerVoice& v, int header) {
    const int pos = v.BufferPos;
    DecodeGroupTo<true>(v.Buffer + pos, static_cast<uint32_t>(v.BRRAddress + v.BRROffset), header,
                        v.Buffer[pos + 11], v.Buffer[pos + 10]);
    v.BufferPos = pos >= 8 ? 0 : pos + 4;
}

int32_t KvrMixerInterpolate(const SMixerVoice& v) {
    return InterpolateAt(v.Buffer, v.BufferPos, v.InterpPos);
}

namespace {

constexpr int kChunk = 256;

// What the samples of one chunk share: the rate counter, the key polls, the
// noise, and the sums the voices add into.
struct Chunk {
    int N;
    int32_t Counter;  // before the chunk's first sample
    int FirstPoll;    // the key registers are polled every second sample
    uint8_t KeyOn, KeyOffFirst, KeyOffLater;
    uint8_t Sounding;  // voices that made output this chunk
    uint8_t EndSet, EndClear;
    bool SumsClear;
    int32_t Noise[kChunk];
    int16_t Main[2][kChunk], Echo[2][kChunk];
    int16_t Out[2][kChunk];  // the voice's outputs and those of the voice before
    // One voice's samples in decoding order (its 12-sample ring laid out
    // straight, then every group decoded in the chunk), and per output
    // sample where its four taps start with the fraction (the line index
    // times $1000 plus the 4.12 position), and the envelope.
    int16_t Line[12 + 12 * kChunk];
    // The echo: filtered input, the new line samples and where they go,
    // and the finished stereo samples.
    int16_t EchoIn[2][kChunk], Feedback[2][kChunk];
    int16_t EchoLine[2][kChunk + 8];
    uint32_t EchoAt[kChunk];
    int16_t Samples[2 * kChunk];
    int32_t Where[kChunk];
    int16_t Level[kChunk];
} gChunk;

inline bool TickAt(const Chunk& c, int rate, int k) {
    const Rate t = kRates.R[rate];
    if (!t.Period) return false;
    int32_t x = c.Counter - 1 - k;
    if (x < 0) x += kCounterRange;
    return (x + t.Offset) % t.Period == 0;
}

// The first sample from `from` on where the rate acts. Every period divides
// the counter's range, so that is a plain residue.
inline int NextTick(const Chunk& c, int rate, int from) {
    const Rate t = kRates.R[rate];
    if (!t.Period) return kNever;
    const int32_t first = (c.Counter - 1 + t.Offset + kCounterRange) % t.Period;
    int32_t d = (first - from) % t.Period;
    if (d < 0) d += t.Period;
    return from + d;
}

inline void StepNoise() {
    const int32_t n = Mixer.Noise;
    Mixer.Noise = (((n << 14) ^ (n << 13)) & 0x4000) ^ (n >> 1);
}

inline bool Silent(const SMixerVoice& v) {
    return v.Envelope == 0 && v.KeyOnDelay == 0 && v.EnvelopeMode == MIXER_ENV_RELEASE;
}

// One envelope step at sample k (ADSR or GAIN as the registers say, on the
// rate counter). Returns the next sample at which a step can change
// anything: the next one after a change, the rate's next tick while a value
// waits for it, never at a fixed point.
int StepEnvelope(int32_t& env, int32_t& hidden, uint8_t& mode, const VoiceRegs& vr, const Chunk& c, int k) {
    if (mode == MIXER_ENV_RELEASE) {
        if (!env) return kNever;
        env = env > 8 ? env - 8 : 0;
        return k + 1;
    }
    const int32_t oldEnv = env, oldHidden = hidden;
    const uint8_t oldMode = mode;
    int32_t next = env;
    int rate;
    int32_t data = vr.ADSR2;
    if (vr.ADSR1 & 0x80) {
        if (mode >= MIXER_ENV_DECAY) {
            next--;
            next -= Sar(next, 8);
            rate = data & 0x1F;
            if (mode == MIXER_ENV_DECAY) rate = ((vr.ADSR1 >> 3) & 0x0E) + 0x10;
        } else {
            rate = (vr.ADSR1 & 0x0F) * 2 + 1;
            next += rate < 31 ? 0x20 : 0x400;
        }
    } else {
        data = vr.GAIN;
        const int kind = data >> 5;
        if (kind < 4) {  // direct
            next = data * 0x10;
            rate = 31;
        } else {
            rate = data & 0x1F;
            if (kind == 4) {  // linear decrease
                next -= 0x20;
            } else if (kind < 6) {  // exponential decrease
                next--;
                next -= Sar(next, 8);
            } else {  // linear increase; bent line: slower from 3/4 up
                next += 0x20;
                if (kind > 6 && static_cast<uint32_t>(hidden) >= 0x600) next += 0x8 - 0x20;
            }
        }
    }
    // The sustain level is compared with whichever register was used (GAIN
    // too, when GAIN took over during a decay).
    if (Sar(next, 8) == (data >> 5) && mode == MIXER_ENV_DECAY) mode = MIXER_ENV_SUSTAIN;
    hidden = next;
    if (static_cast<uint32_t>(next) > 0x7FF) {
        next = next < 0 ? 0 : 0x7FF;
        if (mode == MIXER_ENV_ATTACK) mode = MIXER_ENV_DECAY;
    }
    if (TickAt(c, rate, k)) env = next;
    if (env != oldEnv || mode != oldMode || hidden != oldHidden) return k + 1;
    if (next == env) return kNever;
    return NextTick(c, rate, k + 1);
}

// A voice's output for the chunk: the gaussian interpolation of its line at
// each sample's position, times the envelope.
void Interpolate(const int16_t* line, const int32_t* where, const int16_t* levels, int16_t* out, int n) {
    int k = 0;
#if defined(__SSE2__)
    // Eight samples at a time: the four taps of each, turned into four
    // vectors of eight, each product shifted on its own as on the chip.
    const __m128i even = _mm_set1_epi16(static_cast<int16_t>(0xFFFE));
    for (; k + 8 <= n; k += 8) {
        __m128i s[8], g[8];
        for (int j = 0; j < 8; j++) {
            const int32_t w = where[k + j];
            s[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + (w >> 12)));
            g[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTaps.F[(w >> 4) & 0xFF].T));
        }
        __m128i taps[4], weights[4];
        auto transpose = [](const __m128i* rows, __m128i* columns) {
            const __m128i a = _mm_unpacklo_epi16(rows[0], rows[1]), b = _mm_unpacklo_epi16(rows[2], rows[3]);
            const __m128i c = _mm_unpacklo_epi16(rows[4], rows[5]), d = _mm_unpacklo_epi16(rows[6], rows[7]);
            const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
            const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
            columns[0] = _mm_unpacklo_epi64(ab0, cd0);
            columns[1] = _mm_unpackhi_epi64(ab0, cd0);
            columns[2] = _mm_unpacklo_epi64(ab1, cd1);
            columns[3] = _mm_unpackhi_epi64(ab1, cd1);
        };
        transpose(s, taps);
        transpose(g, weights);
        __m128i sum[2][2];  // [taps 0-2, tap 3][samples 0-3, 4-7]
        for (int t = 0; t < 4; t++) {
            const __m128i lo = _mm_mullo_epi16(taps[t], weights[t]),
                          hi = _mm_mulhi_epi16(taps[t], weights[t]);
            const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 11);
            const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 11);
            if (t == 0) {
                sum[0][0] = p0;
                sum[0][1] = p1;
            } else if (t < 3) {
                sum[0][0] = _mm_add_epi32(sum[0][0], p0);
                sum[0][1] = _mm_add_epi32(sum[0][1], p1);
            } else {
                sum[1][0] = p0;
                sum[1][1] = p1;
            }
        }
        __m128i x[2];
        for (int h = 0; h < 2; h++) {
            const __m128i wrapped = _mm_srai_epi32(_mm_slli_epi32(sum[0][h], 16), 16);
            x[h] = _mm_add_epi32(wrapped, sum[1][h]);
        }
        // Saturating to 16 bits is the clamp.
        const __m128i sample = _mm_and_si128(_mm_packs_epi32(x[0], x[1]), even);
        const __m128i level = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + k));
        const __m128i lo = _mm_mullo_epi16(sample, level), hi = _mm_mulhi_epi16(sample, level);
        const __m128i y = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 11),
                                          _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 11));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_and_si128(y, even));
    }
#endif
    for (; k < n; k++) {
        const int16_t* g = kTaps.F[(where[k] >> 4) & 0xFF].T;
        const int16_t* s = line + (where[k] >> 12);
        int32_t x = Sar(g[0] * s[0], 11) + Sar(g[1] * s[1], 11) + Sar(g[2] * s[2], 11);
        x = Clamp16(Wrap16(x) + Sar(g[3] * s[3], 11));
        out[k] = static_cast<int16_t>(Sar((x & ~1) * levels[k], 11) & ~1);
    }
}

// A voice's output at its volume into a sum, clamped after every voice. The
// scaled output always fits 16 bits (a voice's output is above -32768), so
// the clamped sum is a saturating 16-bit add.
void MixInto(int16_t* sum, const int16_t* out, int32_t volume, int n) {
    int k = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi16(static_cast<int16_t>(volume));
    for (; k + 8 <= n; k += 8) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + k));
        // The 32-bit product shifted right by 7, from its two halves.
        const __m128i x =
            _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(o, v), 9), _mm_srli_epi16(_mm_mullo_epi16(o, v), 7));
        __m128i* to = reinterpret_cast<__m128i*>(sum + k);
        _mm_storeu_si128(to, _mm_adds_epi16(_mm_loadu_si128(to), x));
    }
#endif
    for (; k < n; k++) sum[k] = static_cast<int16_t>(Clamp16(sum[k] + Sar(out[k] * volume, 7)));
}

// A voice that is silent through the chunk with its pitch not modulated:
// its position moves on at its pitch through the blocks, loops and end
// flags as the chip's does. The groups it passes are not decoded: nothing
// hears them, and a key-on refills the buffer (only a first block with a
// filter would see the older samples).
void AdvanceSilentVoice(int i, const Regs& r, Chunk& c) {
    SMixerVoice& v = Mixer.Voice[i];
    const uint8_t bit = static_cast<uint8_t>(1 << i);
    v.Output = 0;
    v.ENVX = v.OUTX = 0;
    const int32_t pitch = r.V[i].Pitch;
    const int32_t start = v.InterpPos;
    int32_t groups = (start + (c.N - 1) * pitch) >> 14;
    v.InterpPos = start + c.N * pitch - groups * 0x4000;
    v.BufferPos = (v.BufferPos + 4 * (groups % 3)) % 12;
    while (groups > 0) {
        const int32_t left = (9 - v.BRROffset) / 2;  // groups to the block's end
        if (groups < left) {
            v.BRROffset += 2 * groups;
            return;
        }
        groups -= left;
        const int header = ReadRAM(static_cast<uint32_t>(v.BRRAddress));
        v.BRROffset = 1;
        v.BRRAddress = (v.BRRAddress + 9) & 0xFFFF;
        if (header & 1) {
            v.BRRAddress = DirectoryEntry(r, r.V[i], 2);
            c.EndSet |= bit;
            c.EndClear &= static_cast<uint8_t>(~bit);
        }
    }
}

// One voice through the chunk. First, sample by sample, what decides its
// output: directory and key-on start-up, pitch (modulated by the voice
// before), envelope, the blocks decoded with their end and loop; then the
// interpolated (or noise) output with the envelope; then its share of the
// main and echo sums.
void RunVoice(int i, const Regs& r, Chunk& c) {
    SMixerVoice& v = Mixer.Voice[i];
    const VoiceRegs& vr = r.V[i];
    const uint8_t bit = static_cast<uint8_t>(1 << i);
    const int n = c.N;
    const bool modulated = (r.PMON & bit) && (c.Sounding & (bit >> 1));
    const int16_t* before = c.Out[(i & 1) ^ 1];
    if (!modulated && Silent(v) && !(c.KeyOn & bit) && !Mixer.NoSkip) {
        AdvanceSilentVoice(i, r, c);
        return;
    }
    c.Sounding |= bit;
    const bool reset = r.FLG & 0x80;
    int16_t* line = c.Line;
    for (int j = 0; j < 12; j++) line[j] = v.Buffer[v.BufferPos + j];
    int end = 12;  // samples in the line; the ring is its last 12
    int32_t env = v.Envelope, hidden = v.HiddenEnvelope, position = v.InterpPos;
    int32_t address = v.BRRAddress, offset = v.BRROffset, delay = v.KeyOnDelay;
    int ring = v.BufferPos;
    uint8_t mode = v.EnvelopeMode;
    int header = ReadRAM(static_cast<uint32_t>(address));
    bool silencing = true;  // the header is new to this chunk
    int envelopeAt = 0;
    // Only the polls that can change this voice are visited: the first one
    // (key-on, or a key-off written since the last chunk) and, while KOF
    // holds the voice's bit, the next one after it sounds again.
    const bool offLater = c.KeyOffLater & bit;
    int nextPoll = ((c.KeyOn | c.KeyOffFirst | c.KeyOffLater) & bit) ? c.FirstPoll : kNever;
    int nextEvent = 0;  // the next sample that needs more than the plain steps
    const int32_t basePitch = vr.Pitch;
    int32_t* where = c.Where;
    int16_t* levels = c.Level;

    // The next group when the position has passed four samples; true when
    // that moved to another block (a new header to look at).
    auto decode = [&](int k, int hdr, bool starting) __attribute__((always_inline)) {
        DecodeGroupTo<false>(line + end, static_cast<uint32_t>(address + offset), hdr, line[end - 1],
                             line[end - 2]);
        end += 4;
        ring = ring >= 8 ? 0 : ring + 4;
        offset += 2;
        if (offset < 9) return false;
        offset = 1;
        address = (address + 9) & 0xFFFF;
        if (hdr & 1) {
            address = DirectoryEntry(r, vr, starting ? 0 : 2);
            // A key-on in this sample clears the flag again.
            if (delay != 5) {
                c.EndSet |= bit;
                c.EndClear &= static_cast<uint8_t>(~bit);
            }
        }
        header = ReadRAM(static_cast<uint32_t>(address));
        silencing = true;
        nextEvent = k + 1;
        return true;
    };
    auto modulate = [&](int k) {
        return modulated ? basePitch + Sar(Sar(before[k], 5) * basePitch, 10) : basePitch;
    };

    for (int k = 0; k < n;) {
        if (k < nextEvent) {
            // Plain samples up to the next event: position and decoding.
            const int stop = std::min(n, nextEvent);
            const int16_t level = static_cast<int16_t>(env);
            int32_t pos = position, base = (end - 12) * 0x1000;
            for (; k < stop; k++) {
                where[k] = base + pos;
                levels[k] = level;
                const int32_t pitch = modulate(k);
                if (pos < 0x4000) [[likely]] {
                    pos += pitch;
                    if (modulated && pos > 0x7FFF) pos = 0x7FFF;
                    continue;
                }
                const bool moved = decode(k, header, false);
                base = (end - 12) * 0x1000;
                pos = (pos & 0x3FFF) + pitch;
                if (modulated && pos > 0x7FFF) pos = 0x7FFF;
                if (moved) {
                    k++;
                    break;
                }
            }
            position = pos;
            continue;
        }
        const bool starting = delay != 0;
        int32_t pitch = modulate(k);
        int hdr = header;
        if (starting) {
            if (delay == 5) {
                address = DirectoryEntry(r, vr, 0);
                offset = 1;
                header = ReadRAM(static_cast<uint32_t>(address));
                hdr = 0;
                // The ring starts over at its slot 0: lay it out again.
                int16_t slots[12];
                for (int j = 0; j < 12; j++) slots[(ring + j) % 12] = line[end - 12 + j];
                std::memcpy(line + end, slots, sizeof slots);
                end += 12;
                ring = 0;
            }
            env = hidden = 0;
            // Three of the five start-up samples decode a group: the buffer
            // is full when the voice starts.
            delay--;
            position = (delay & 3) ? 0x4000 : 0;
            pitch = 0;
            envelopeAt = k;
            silencing = true;
        }
        where[k] = (end - 12) * 0x1000 + position;
        levels[k] = static_cast<int16_t>(env);

        // The end block of a sample that does not loop, and a soft reset,
        // silence the voice at once (the end block on every sample, but only
        // its first can find anything to silence: only a key-on ends the
        // silence, and it changes the header).
        if ((reset || (silencing && (hdr & 3) == 1)) && (env || mode != MIXER_ENV_RELEASE)) {
            mode = MIXER_ENV_RELEASE;
            env = 0;
            envelopeAt = k;
        }
        silencing = false;
        if (k == nextPoll) {
            const bool first = k == c.FirstPoll;
            if ((first ? c.KeyOffFirst : c.KeyOffLater) & bit) {
                mode = MIXER_ENV_RELEASE;
                envelopeAt = k;
            }
            if (first && (c.KeyOn & bit)) {
                delay = 5;
                mode = MIXER_ENV_ATTACK;
                c.EndClear |= bit;
                c.EndSet &= static_cast<uint8_t>(~bit);
            }
            nextPoll = offLater && mode != MIXER_ENV_RELEASE ? k + 2 : kNever;
        }
        if (!delay && k >= envelopeAt) envelopeAt = StepEnvelope(env, hidden, mode, vr, c, k);
        nextEvent = (delay || reset) ? k + 1 : std::min(nextPoll, envelopeAt);
        if (position >= 0x4000) decode(k, hdr, starting);
        position = std::min((position & 0x3FFF) + pitch, 0x7FFF);
        k++;
    }
    // The line's last 12 back into the ring, from the slot the next group takes.
    for (int j = 0, slot = ring; j < 12; j++, slot = slot == 11 ? 0 : slot + 1)
        v.Buffer[slot] = v.Buffer[slot + 12] = line[end - 12 + j];
    v.Envelope = env;
    v.HiddenEnvelope = hidden;
    v.EnvelopeMode = mode;
    v.InterpPos = position;
    v.BRRAddress = address;
    v.BRROffset = offset;
    v.KeyOnDelay = delay;
    v.BufferPos = ring;

    int16_t* out = c.Out[i & 1];
    if (r.NON & bit) {
        for (int k = 0; k < n; k++)
            out[k] = static_cast<int16_t>(Sar(Wrap16(c.Noise[k] * 2) * levels[k], 11) & ~1);
    } else {
        Interpolate(line, where, levels, out, n);
    }
    v.Output = out[n - 1];
    v.ENVX = static_cast<uint8_t>(levels[n - 1] >> 4);
    v.OUTX = static_cast<uint8_t>(Sar(v.Output, 8));

    if (!c.SumsClear) {
        for (int side = 0; side < 2; side++) {
            std::memset(c.Main[side], 0, sizeof(int16_t) * n);
            std::memset(c.Echo[side], 0, sizeof(int16_t) * n);
        }
        c.SumsClear = true;
    }
    MixInto(c.Main[0], out, vr.VolumeLeft, n);
    MixInto(c.Main[1], out, vr.VolumeRight, n);
    if (r.EON & bit) {
        MixInto(c.Echo[0], out, vr.VolumeLeft, n);
        MixInto(c.Echo[1], out, vr.VolumeRight, n);
    }
}

// The echo position: the length (EDL x 2 KiB, 4 bytes at 0) is taken when
// the position is back at the start.
inline void AdvanceEcho(const Regs& r) {
    if (Mixer.EchoOffset == 0) Mixer.EchoLength = r.EDL * 0x800;
    Mixer.EchoOffset += 4;
    if (Mixer.EchoOffset >= Mixer.EchoLength) Mixer.EchoOffset = 0;
}

// The echo position after `steps` samples, without reading the line.
void SkipEcho(const Regs& r, int steps) {
    while (steps > 0) {
        if (Mixer.EchoOffset == 0) {
            Mixer.EchoLength = r.EDL * 0x800;
            steps %= Mixer.EchoLength > 4 ? Mixer.EchoLength / 4 : 1;
            if (!steps) return;
        }
        const int toWrap =
            Mixer.EchoLength > Mixer.EchoOffset + 4 ? (Mixer.EchoLength - Mixer.EchoOffset) / 4 : 1;
        if (steps < toWrap) {
            Mixer.EchoOffset += steps * 4;
            return;
        }
        steps -= toWrap;
        Mixer.EchoOffset = 0;
    }
}

// Echo-line addresses that are plain sound RAM for all four bytes.
inline bool PlainRAM(uint32_t at) { return at + 4 <= 0xFFC0 && (at >= 0x100 || at + 4 <= 0xF0); }

// The newest sample of the echo line into the FIR history; returns its slot.
inline int ReadEchoHistory(uint32_t at) {
    int32_t left, right;
    if (PlainRAM(at)) {
        const uint8_t* p = IAPU.APURAM + at;
        left = p[0] | (p[1] << 8);
        right = p[2] | (p[3] << 8);
    } else {
        left = ReadWord(at);
        right = ReadWord(at + 2);
    }
    const int p = Mixer.EchoHistoryPos = (Mixer.EchoHistoryPos + 1) & 7;
    Mixer.EchoHistory[0][p] = Mixer.EchoHistory[0][p + 8] = static_cast<int16_t>(Sar(Wrap16(left), 1));
    Mixer.EchoHistory[1][p] = Mixer.EchoHistory[1][p + 8] = static_cast<int16_t>(Sar(Wrap16(right), 1));
    return p;
}

inline void WriteEcho(uint32_t at, int32_t left, int32_t right) {
    const uint8_t b[4] = {static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8),
                          static_cast<uint8_t>(right), static_cast<uint8_t>(right >> 8)};
    if (PlainRAM(at)) {
        std::memcpy(IAPU.APURAM + at, b, 4);
    } else {
        for (int i = 0; i < 4; i++) WriteRAM(at + static_cast<uint32_t>(i), b[i]);
    }
}

// The 8-tap filter over eight history samples, tap 0 on the oldest; the
// first seven products are summed with 16-bit wrap-around.
#if defined(__SSE2__)
using FIRTapsVector = __m128i;
inline FIRTapsVector MakeFIRTaps(const Regs& r) {
    return _mm_setr_epi16(static_cast<int16_t>(r.FIR[0]), static_cast<int16_t>(r.FIR[1]),
                          static_cast<int16_t>(r.FIR[2]), static_cast<int16_t>(r.FIR[3]),
                          static_cast<int16_t>(r.FIR[4]), static_cast<int16_t>(r.FIR[5]),
                          static_cast<int16_t>(r.FIR[6]), static_cast<int16_t>(r.FIR[7]));
}
inline int32_t FIR(FIRTapsVector taps, const int16_t* h) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    const __m128i lo = _mm_mullo_epi16(x, taps), hi = _mm_mulhi_epi16(x, taps);
    const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 6);
    const __m128i last = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 6);
    __m128i all = _mm_add_epi32(first, last);
    all = _mm_add_epi32(all, _mm_shuffle_epi32(all, _MM_SHUFFLE(1, 0, 3, 2)));
    all = _mm_add_epi32(all, _mm_shuffle_epi32(all, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t seventh = _mm_cvtsi128_si32(_mm_shuffle_epi32(last, _MM_SHUFFLE(3, 3, 3, 3)));
    return Clamp16(Wrap16(_mm_cvtsi128_si32(all) - seventh) + seventh) & ~1;
}
#else
using FIRTapsVector = const int32_t*;
inline FIRTapsVector MakeFIRTaps(const Regs& r) { return r.FIR; }
inline int32_t FIR(FIRTapsVector taps, const int16_t* h) {
    int32_t sum = 0;
    for (int i = 0; i < 7; i++) sum += Sar(h[i] * taps[i], 6);
    return Clamp16(Wrap16(sum) + Sar(h[7] * taps[7], 6)) & ~1;
}
#endif

void EmitSilence(int n) {
    const uint32_t room = KVR_MIXER_FRAME_CAPACITY - gFill;
    const uint32_t count = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
    std::memset(gFrames[gFilling] + gFill * 2, 0, count * 2 * sizeof(int16_t));
    gFill += count;
}

// The FIR over a run of the echo line (seven samples before the first
// output): out[k] filters line[k] (tap 0) to line[k + 7] (tap 7).
void FilterLine(const Regs& r, const int16_t* line, int16_t* out, int n) {
    int k = 0;
#if defined(__SSE2__)
    __m128i taps[8];
    for (int i = 0; i < 8; i++) taps[i] = _mm_set1_epi16(static_cast<int16_t>(r.FIR[i]));
    const __m128i even = _mm_set1_epi16(static_cast<int16_t>(0xFFFE));
    for (; k + 8 <= n; k += 8) {
        __m128i sum[2] = {_mm_setzero_si128(), _mm_setzero_si128()}, last[2];
        for (int i = 0; i < 8; i++) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k + i));
            const __m128i lo = _mm_mullo_epi16(x, taps[i]), hi = _mm_mulhi_epi16(x, taps[i]);
            const __m128i p[2] = {_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 6),
                                  _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 6)};
            for (int h = 0; h < 2; h++) {
                if (i < 7)
                    sum[h] = _mm_add_epi32(sum[h], p[h]);
                else
                    last[h] = p[h];
            }
        }
        for (int h = 0; h < 2; h++)
            sum[h] = _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(sum[h], 16), 16), last[h]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_and_si128(_mm_packs_epi32(sum[0], sum[1]), even));
    }
#endif
    for (; k < n; k++) {
        int32_t sum = 0;
        for (int i = 0; i < 7; i++) sum += Sar(line[k + i] * r.FIR[i], 6);
        out[k] = static_cast<int16_t>(Clamp16(Wrap16(sum) + Sar(line[k + 7] * r.FIR[7], 6)) & ~1);
    }
}

// The output (main sum at the master volume plus the filtered echo at the
// echo volume) and the echo line's new samples (echo sum plus feedback) for
// samples k to k + n - 1. Each product shifted by 7 is kept to 16 bits, and
// the sums are clamped.
void MixOutput(const Regs& r, Chunk& c, int k, int n) {
    const int last = k + n;
#if defined(__SSE2__)
    auto scaled = [](__m128i x, __m128i volume) {
        return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, volume), 9),
                            _mm_srli_epi16(_mm_mullo_epi16(x, volume), 7));
    };
    auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i even = _mm_set1_epi16(static_cast<int16_t>(0xFFFE));
    const __m128i masterVolume[2] = {_mm_set1_epi16(static_cast<int16_t>(r.MasterLeft)),
                                     _mm_set1_epi16(static_cast<int16_t>(r.MasterRight))};
    const __m128i echoVolume[2] = {_mm_set1_epi16(static_cast<int16_t>(r.EchoLeft)),
                                   _mm_set1_epi16(static_cast<int16_t>(r.EchoRight))};
    const __m128i feedback = _mm_set1_epi16(static_cast<int16_t>(r.Feedback));
    for (; k + 8 <= last; k += 8) {
        __m128i out[2];
        for (int side = 0; side < 2; side++) {
            const __m128i in = load(c.EchoIn[side] + k);
            out[side] = _mm_adds_epi16(scaled(load(c.Main[side] + k), masterVolume[side]),
                                       scaled(in, echoVolume[side]));
            const __m128i next =
                _mm_and_si128(_mm_adds_epi16(load(c.Echo[side] + k), scaled(in, feedback)), even);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.Feedback[side] + k), next);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c.Samples + 2 * k), _mm_unpacklo_epi16(out[0], out[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c.Samples + 2 * k + 8),
                         _mm_unpackhi_epi16(out[0], out[1]));
    }
#endif
    const int32_t master[2] = {r.MasterLeft, r.MasterRight}, echo[2] = {r.EchoLeft, r.EchoRight};
    for (; k < last; k++) {
        for (int side = 0; side < 2; side++) {
            const int32_t in = c.EchoIn[side][k];
            c.Samples[2 * k + side] = static_cast<int16_t>(
                Clamp16(Wrap16(Sar(c.Main[side][k] * master[side], 7)) + Wrap16(Sar(in * echo[side], 7))));
            c.Feedback[side][k] =
                static_cast<int16_t>(Clamp16(c.Echo[side][k] + Wrap16(Sar(in * r.Feedback, 7))) & ~1);
        }
    }
}

// True when the filter history and every sample the chunk reads from the
// echo line are zero.
bool QuietEcho(const Regs& r, int n) {
    for (const int16_t* h : Mixer.EchoHistory)
        for (int i = 0; i < 8; i++)
            if (h[i]) return false;
    const uint32_t start = r.ESA << 8;
    int32_t offset = Mixer.EchoOffset, length = Mixer.EchoLength;
    for (int k = 0; k < n; k++) {
        const uint32_t at = start + static_cast<uint32_t>(offset);
        if (ReadWord(at) | ReadWord(at + 2)) return false;
        if (offset == 0) {
            length = r.EDL * 0x800;
            if (length == 0) return true;  // the same four bytes every sample
        }
        offset += 4;
        if (offset >= length) offset = 0;
    }
    return true;
}

// Echo and output for the chunk: the oldest sample of the delay line is
// read and filtered, heard at the echo volume beside the main sum at the
// master volume, and replaced by the voices' echo sum plus feedback.
void RunEchoAndOutput(const Regs& r, Chunk& c) {
    const int n = c.N;
    const bool writes = !(r.FLG & 0x20);
    const bool heard = !(r.FLG & 0x40) && (r.EchoLeft || r.EchoRight);
    if (!c.Sounding && !writes && !heard && !Mixer.NoSkip) {
        // Nothing to hear: the line is only read, for the FIR history.
        const int skip = n > 8 ? n - 8 : 0;
        SkipEcho(r, skip);
        Mixer.EchoHistoryPos = (Mixer.EchoHistoryPos + skip) & 7;
        for (int k = skip; k < n; k++) {
            ReadEchoHistory((r.ESA << 8) + static_cast<uint32_t>(Mixer.EchoOffset));
            AdvanceEcho(r);
        }
        EmitSilence(n);
        return;
    }
    if (!c.Sounding && !Mixer.NoSkip && QuietEcho(r, n)) {
        // Zeros read, filtered and written back over zeros: only the
        // position moves.
        SkipEcho(r, n);
        Mixer.EchoHistoryPos = (Mixer.EchoHistoryPos + n) & 7;
        EmitSilence(n);
        return;
    }
    if (!c.SumsClear) {
        for (int s = 0; s < 2; s++) {
            std::memset(c.Main[s], 0, sizeof(int16_t) * n);
            std::memset(c.Echo[s], 0, sizeof(int16_t) * n);
        }
        c.SumsClear = true;
    }
    const bool mute = r.FLG & 0x40;
    const FIRTapsVector taps = MakeFIRTaps(r);
    const uint32_t start = r.ESA << 8;
    int32_t offset = Mixer.EchoOffset, length = Mixer.EchoLength, slot = Mixer.EchoHistoryPos;
    int16_t history[2][16];
    std::memcpy(history, Mixer.EchoHistory, sizeof history);
    int16_t* samples = c.Samples;
    // A line of at least 512 samples is written only where the chunk read
    // before: read and filter the whole chunk first, then mix, then write.
    // A shorter one (4 bytes) is read back at once, sample by sample.
    const bool batch = r.EDL != 0 && length >= 0x800;
    if (batch) {
        // The line's samples in order after the seven before the chunk.
        int16_t* line[2] = {c.EchoLine[0], c.EchoLine[1]};
        for (int side = 0; side < 2; side++)
            std::memcpy(line[side], history[side] + slot + 2, 7 * sizeof(int16_t));
        for (int k = 0; k < n; k++) {
            const uint32_t at = start + static_cast<uint32_t>(offset);
            const bool plain = PlainRAM(at);
            const uint8_t* p = IAPU.APURAM + (plain ? at : 0);
            line[0][7 + k] = static_cast<int16_t>(Sar(Wrap16(plain ? p[0] | (p[1] << 8) : ReadWord(at)), 1));
            line[1][7 + k] =
                static_cast<int16_t>(Sar(Wrap16(plain ? p[2] | (p[3] << 8) : ReadWord(at + 2)), 1));
            c.EchoAt[k] = at;
            if (offset == 0) length = r.EDL * 0x800;
            offset += 4;
            if (offset >= length) offset = 0;
        }
        slot = (slot + n) & 7;
        for (int side = 0; side < 2; side++) {
            FilterLine(r, line[side], c.EchoIn[side], n);
            for (int j = 0; j < 8; j++) {
                const int at = (slot - j) & 7;
                history[side][at] = history[side][at + 8] = line[side][n + 6 - j];
            }
        }
        MixOutput(r, c, 0, n);
        if (writes)
            for (int k = 0; k < n; k++) WriteEcho(c.EchoAt[k], c.Feedback[0][k], c.Feedback[1][k]);
    } else {
        for (int k = 0; k < n; k++) {
            const uint32_t at = start + static_cast<uint32_t>(offset);
            slot = (slot + 1) & 7;
            history[0][slot] = history[0][slot + 8] = static_cast<int16_t>(Sar(Wrap16(ReadWord(at)), 1));
            history[1][slot] = history[1][slot + 8] = static_cast<int16_t>(Sar(Wrap16(ReadWord(at + 2)), 1));
            c.EchoIn[0][k] = static_cast<int16_t>(FIR(taps, history[0] + slot + 1));
            c.EchoIn[1][k] = static_cast<int16_t>(FIR(taps, history[1] + slot + 1));
            MixOutput(r, c, k, 1);
            if (writes) WriteEcho(at, c.Feedback[0][k], c.Feedback[1][k]);
            // The length (EDL x 2 KiB, 4 bytes at 0) is taken at the start.
            if (offset == 0) length = r.EDL * 0x800;
            offset += 4;
            if (offset >= length) offset = 0;
        }
    }
    if (mute) std::memset(samples, 0, sizeof(int16_t) * 2 * n);
    Mixer.EchoOffset = offset;
    Mixer.EchoLength = length;
    Mixer.EchoHistoryPos = slot;
    std::memcpy(Mixer.EchoHistory, history, sizeof history);
    const uint32_t room = KVR_MIXER_FRAME_CAPACITY - gFill;
    const uint32_t count = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
    std::memcpy(gFrames[gFilling] + gFill * 2, samples, count * 2 * sizeof(int16_t));
    gFill += count;
}

void RunChunk(const Regs& r, int n) {
    SMixer& m = Mixer;
    Chunk& c = gChunk;
    c.N = n;
    c.Counter = m.Counter;
    c.Sounding = 0;
    c.EndSet = c.EndClear = 0;
    c.SumsClear = false;
    // The key registers are polled on every second sample.
    c.FirstPoll = m.EveryOtherSample ? 1 : 0;
    const bool polled = c.FirstPoll < n;
    c.KeyOn = polled ? m.NewKeyOn : 0;
    c.KeyOffFirst = static_cast<uint8_t>(m.KeyOffWritten | m.KeyOffPulse);
    c.KeyOffLater = m.KeyOffWritten;

    const int noiseRate = r.FLG & 0x1F;
    int tick = NextTick(c, noiseRate, 0);
    if (r.NON) {
        for (int k = 0; k < n; k++) {
            if (k == tick) {
                StepNoise();
                tick = NextTick(c, noiseRate, k + 1);
            }
            c.Noise[k] = m.Noise;
        }
    } else {
        for (; tick < n; tick = NextTick(c, noiseRate, tick + 1)) StepNoise();
    }

    for (int i = 0; i < 8; i++) RunVoice(i, r, c);
    if (c.EndSet | c.EndClear) {
        uint8_t& endx = APU.APUDSP[APU_ENDX];
        endx = static_cast<uint8_t>((endx | c.EndSet) & ~c.EndClear);
    }
    RunEchoAndOutput(r, c);

    m.Counter = (m.Counter - n % kCounterRange + kCounterRange) % kCounterRange;
    if (polled) {
        const bool onePoll = c.FirstPoll + 2 >= n;
        m.KeyOn = onePoll ? c.KeyOn : 0;
        m.KeyOff = onePoll ? c.KeyOffFirst : c.KeyOffLater;
        m.NewKeyOn = 0;
        m.KeyOffPulse = 0;
    }
    m.EveryOtherSample ^= static_cast<uint8_t>(n & 1);
}

void RunSamples(uint64_t count) {
    if (!count || !IAPU.APURAM) return;
    const Regs r = Snapshot();
    while (count) {
        const int n = count < kChunk ? static_cast<int>(count) : kChunk;
        RunChunk(r, n);
        count -= static_cast<uint64_t>(n);
    }
}

}  // namespace

void KvrMixerReset() {
    SMixer& m = Mixer;
    std::memset(m.Voice, 0, sizeof m.Voice);
    for (SMixerVoice& v : m.Voice) v.EnvelopeMode = MIXER_ENV_RELEASE;
    m.Counter = 0;
    m.EveryOtherSample = 0;
    m.NewKeyOn = m.KeyOn = m.KeyOff = 0;
    m.KeyOffWritten = m.KeyOffPulse = 0;
    m.Noise = 0x4000;
    m.EchoOffset = 0;
    m.EchoLength = 0;
    m.EchoHistoryPos = 0;
    std::memset(m.EchoHistory, 0, sizeof m.EchoHistory);
    std::memset(m.IORAM, 0, sizeof m.IORAM);
}

void KvrMixerCatchUp(int32_t lineCycles) {
    SMixer& m = Mixer;
    const int64_t now = m.LineStart + lineCycles;
    if (now <= m.Position) return;
    const uint64_t clock = Settings.PAL ? KVR_MASTER_CLOCK_PAL : KVR_MASTER_CLOCK_NTSC;
    m.Phase += static_cast<uint64_t>(now - m.Position) * KVR_MIXER_RATE;
    m.Position = now;
    if (m.Phase < clock) return;
    const uint64_t count = m.Phase / clock;
    m.Phase -= count * clock;
    RunSamples(count);
}

void KvrMixerRun(uint32_t count) { RunSamples(count); }

void KvrMixerKeyOn(uint8_t voices) { Mixer.NewKeyOn |= voices; }

void KvrMixerKeyOff(uint8_t voices) {
    Mixer.KeyOffWritten = voices;
    Mixer.KeyOffPulse |= voices;
}

const int16_t* KvrMixerFrameSamples() { return gFrames[gFilling ^ 1]; }

uint32_t KvrMixerFrameCount() { return gClosedCount; }

void KvrMixerEndFrame() {
    gClosedCount = gFill;
    gFilling ^= 1;
    gFill = 0;
}
