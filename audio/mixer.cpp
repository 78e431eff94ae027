// The sound DSP's sample mixer. Each output sample runs the eight voices in
// order (directory, BRR decoding, gaussian interpolation, pitch modulation,
// envelope, volumes), then the echo (buffer in sound RAM, 8-tap FIR,
// feedback) and the master volumes, in the chip's own integer arithmetic.
#include "audio/mixer.h"

#include <cstring>

#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/settings.h"

SMixer Mixer;

// The chip's interpolation table: one half of the kernel, the other half is
// the same read backwards. The four taps for a fraction sum to 2047-2049.
const int16_t KvrGaussTable[512] = {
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

namespace {

// Finished samples: the frame being made and the last closed one.
int16_t gFrames[2][KVR_MIXER_FRAME_CAPACITY * 2];
int gFilling;
uint32_t gFill;
uint32_t gClosedCount;

// Arithmetic shift right, written so that no negative number is shifted.
constexpr int32_t Sar(int32_t x, int n) { return x >= 0 ? x >> n : ~(~x >> n); }
constexpr int32_t Clamp16(int32_t x) { return x > 32767 ? 32767 : (x < -32768 ? -32768 : x); }
// The low 16 bits as a signed number, as the chip's 16-bit adders wrap.
constexpr int32_t Wrap16(int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }

// The rate counter: rate r acts on the samples where (counter + offset) is a
// multiple of its period. Periods are 2048, 1536, 1280, 1024, ... down to 1;
// the three families (powers of two, three times, five times a power of two)
// have offsets 0, 1040 and 536. A period p = k x 2^m divides out as "a
// multiple of k" (checked once per sample) and "low m bits zero".
struct RateCheck {
    uint16_t Mask;
    uint8_t Family;  // 0: x1, 1: x3, 2: x5, 3: never
};

constexpr RateCheck MakeRate(int rate) {
    if (rate == 0) return {0, 3};
    if (rate == 30) return {1, 0};
    if (rate == 31) return {0, 0};
    const int family = (rate - 1) % 3, step = (rate - 1) / 3;
    const int power = family == 0 ? 2048 : (family == 1 ? 512 : 256);
    return {static_cast<uint16_t>((power >> step) - 1), static_cast<uint8_t>(family)};
}

constexpr auto kRates = [] {
    struct {
        RateCheck R[32];
    } t{};
    for (int i = 0; i < 32; i++) t.R[i] = MakeRate(i);
    return t;
}();

constexpr int32_t kCounterRange = 0x7800;

struct Ticks {
    int32_t X[4];
    bool Due[4];
    bool operator()(int rate) const {
        const RateCheck c = kRates.R[rate];
        return Due[c.Family] && !(X[c.Family] & c.Mask);
    }
};

Ticks TicksAt(int32_t counter) {
    Ticks t;
    t.X[0] = counter;
    t.X[1] = counter + 1040;
    t.X[2] = counter + 536;
    t.X[3] = 0;
    t.Due[0] = true;
    t.Due[1] = t.X[1] % 3 == 0;
    t.Due[2] = t.X[2] % 5 == 0;
    t.Due[3] = false;
    return t;
}

// The register file as one stretch of samples sees it (it changes only
// through the sound CPU's writes, each of which catches the mixer up first).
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

// Four samples of the block: range (header bits 4-7) and filter (bits 2-3),
// the previous two samples from the buffer; the result is clamped to 16 bits
// and kept as 15 bits doubled, wrapping as the chip does.
void DecodeGroup(SMixerVoice& v, int header) {
    const uint32_t at = static_cast<uint32_t>(v.BRRAddress + v.BRROffset);
    const int32_t nibbles = (ReadRAM(at) << 8) | ReadRAM(at + 1);
    const int shift = header >> 4;
    const int filter = (header >> 2) & 3;
    const int pos = v.BufferPos;
    int32_t p1 = v.Buffer[pos + 11];
    int32_t p2 = v.Buffer[pos + 10];
    for (int i = 0; i < 4; i++) {
        int32_t s = (nibbles >> (12 - 4 * i)) & 15;
        if (s >= 8) s -= 16;
        if (shift <= 12)
            s = Sar(s * (1 << shift), 1);
        else
            s = s < 0 ? -2048 : 0;
        const int32_t old = Sar(p1, 1), older = Sar(p2, 1);
        switch (filter) {
            case 1:
                s += old + Sar(-old, 4);
                break;
            case 2:
                s += 2 * old + Sar(-3 * old, 5) - older + Sar(older, 4);
                break;
            case 3:
                s += 2 * old + Sar(-13 * old, 6) - older + Sar(3 * older, 4);
                break;
            default:
                break;
        }
        s = Wrap16(Clamp16(s) * 2);
        v.Buffer[pos + i] = v.Buffer[pos + i + 12] = static_cast<int16_t>(s);
        p2 = p1;
        p1 = s;
    }
    v.BufferPos = pos >= 8 ? 0 : pos + 4;
}

// Decode the next group when the position has passed four samples, moving
// to the next block (or the loop point after an end block). True when the
// voice passed an end block.
inline bool AdvanceBRR(SMixerVoice& v, int header, const Regs& r, const VoiceRegs& vr, bool starting) {
    DecodeGroup(v, header);
    v.BRROffset += 2;
    if (v.BRROffset < 9) return false;
    v.BRROffset = 1;
    v.BRRAddress = (v.BRRAddress + 9) & 0xFFFF;
    if (!(header & 1)) return false;
    v.BRRAddress = DirectoryEntry(r, vr, starting ? 0 : 2);
    return true;
}

inline int32_t Interpolate(const SMixerVoice& v) {
    const int32_t f = (v.InterpPos >> 4) & 0xFF;
    const int16_t* s = v.Buffer + v.BufferPos + (v.InterpPos >> 12);
    const int16_t* g = KvrGaussTable;
    int32_t out = Sar(g[255 - f] * s[0], 11) + Sar(g[511 - f] * s[1], 11) + Sar(g[256 + f] * s[2], 11);
    out = Wrap16(out);
    out += Sar(g[f] * s[3], 11);
    return Clamp16(out) & ~1;
}

void RunEnvelope(SMixerVoice& v, const VoiceRegs& vr, const Ticks& ticks) {
    int32_t env = v.Envelope;
    if (v.EnvelopeMode == MIXER_ENV_RELEASE) {
        env -= 8;
        v.Envelope = env < 0 ? 0 : env;
        return;
    }
    int rate;
    int32_t data = vr.ADSR2;
    if (vr.ADSR1 & 0x80) {
        if (v.EnvelopeMode >= MIXER_ENV_DECAY) {
            env--;
            env -= Sar(env, 8);
            rate = data & 0x1F;
            if (v.EnvelopeMode == MIXER_ENV_DECAY) rate = ((vr.ADSR1 >> 3) & 0x0E) + 0x10;
        } else {
            rate = (vr.ADSR1 & 0x0F) * 2 + 1;
            env += rate < 31 ? 0x20 : 0x400;
        }
    } else {
        data = vr.GAIN;
        const int mode = data >> 5;
        if (mode < 4) {  // direct
            env = data * 0x10;
            rate = 31;
        } else {
            rate = data & 0x1F;
            if (mode == 4) {  // linear decrease
                env -= 0x20;
            } else if (mode < 6) {  // exponential decrease
                env--;
                env -= Sar(env, 8);
            } else {  // linear increase, bent line above 3/4
                env += 0x20;
                if (mode > 6 && static_cast<uint32_t>(v.HiddenEnvelope) >= 0x600) env += 0x8 - 0x20;
            }
        }
    }
    // The sustain level is compared against whichever register was used
    // (GAIN too, when GAIN took over during a decay).
    if (Sar(env, 8) == (data >> 5) && v.EnvelopeMode == MIXER_ENV_DECAY) v.EnvelopeMode = MIXER_ENV_SUSTAIN;
    v.HiddenEnvelope = env;
    if (static_cast<uint32_t>(env) > 0x7FF) {
        env = env < 0 ? 0 : 0x7FF;
        if (v.EnvelopeMode == MIXER_ENV_ATTACK) v.EnvelopeMode = MIXER_ENV_DECAY;
    }
    if (ticks(rate)) v.Envelope = env;
}

inline void StepNoise() {
    const int32_t n = Mixer.Noise;
    Mixer.Noise = (((n << 14) ^ (n << 13)) & 0x4000) ^ (n >> 1);
}

inline void Emit(int32_t left, int32_t right) {
    if (gFill >= KVR_MIXER_FRAME_CAPACITY) return;
    int16_t* out = gFrames[gFilling] + gFill * 2;
    out[0] = static_cast<int16_t>(left);
    out[1] = static_cast<int16_t>(right);
    gFill++;
}

inline bool Silent(const SMixerVoice& v) {
    return v.Envelope == 0 && v.KeyOnDelay == 0 && v.EnvelopeMode == MIXER_ENV_RELEASE;
}

// The echo position: the length (EDL x 2 KiB, 4 bytes at 0) is taken when
// the position is back at the start.
inline void AdvanceEcho(const Regs& r) {
    if (Mixer.EchoOffset == 0) Mixer.EchoLength = r.EDL * 0x800;
    Mixer.EchoOffset += 4;
    if (Mixer.EchoOffset >= Mixer.EchoLength) Mixer.EchoOffset = 0;
}

inline int32_t ReadEchoHistory(const Regs& r) {
    const uint32_t at = (r.ESA << 8) + static_cast<uint32_t>(Mixer.EchoOffset);
    const int p = Mixer.EchoHistoryPos = (Mixer.EchoHistoryPos + 1) & 7;
    Mixer.EchoHistory[0][p] = Mixer.EchoHistory[0][p + 8] =
        static_cast<int16_t>(Sar(Wrap16(ReadWord(at)), 1));
    Mixer.EchoHistory[1][p] = Mixer.EchoHistory[1][p + 8] =
        static_cast<int16_t>(Sar(Wrap16(ReadWord(at + 2)), 1));
    return p;
}

inline int32_t FIR(const Regs& r, int side, int p) {
    const int16_t* h = Mixer.EchoHistory[side] + p + 1;  // oldest first: tap 0 is the oldest
    int32_t sum = 0;
    for (int i = 0; i < 7; i++) sum += Sar(h[i] * r.FIR[i], 6);
    sum = Wrap16(sum) + Sar(h[7] * r.FIR[7], 6);
    return Clamp16(sum) & ~1;
}

// One sample with every voice. Returns the voices still sounding.
uint8_t RunSample(const Regs& r) {
    SMixer& m = Mixer;
    m.Counter = m.Counter == 0 ? kCounterRange - 1 : m.Counter - 1;
    const Ticks ticks = TicksAt(m.Counter);
    m.EveryOtherSample ^= 1;
    const bool poll = m.EveryOtherSample;
    if (poll) {
        m.KeyOn = m.NewKeyOn;
        m.NewKeyOn = 0;
        m.KeyOff = m.KeyOffWritten | m.KeyOffPulse;
        m.KeyOffPulse = 0;
    }
    if (ticks(r.FLG & 0x1F)) StepNoise();

    int32_t mainLeft = 0, mainRight = 0, echoLeft = 0, echoRight = 0;
    int32_t previous = 0;  // the voice before's output, for pitch modulation
    uint8_t ended = 0, started = 0, active = 0;
    for (int i = 0; i < 8; i++) {
        SMixerVoice& v = m.Voice[i];
        const VoiceRegs& vr = r.V[i];
        const uint8_t bit = static_cast<uint8_t>(1 << i);
        const bool starting = v.KeyOnDelay != 0;
        int32_t pitch = vr.Pitch;
        int header = ReadRAM(static_cast<uint32_t>(v.BRRAddress));
        if (r.PMON & bit) pitch += Sar(Sar(previous, 5) * pitch, 10);
        if (starting) {
            if (v.KeyOnDelay == 5) {
                v.BRRAddress = DirectoryEntry(r, vr, 0);
                v.BRROffset = 1;
                v.BufferPos = 0;
                header = 0;
            }
            v.Envelope = 0;
            v.HiddenEnvelope = 0;
            // Three of the five start-up samples decode a group: the
            // buffer is full when the voice starts.
            v.KeyOnDelay--;
            v.InterpPos = (v.KeyOnDelay & 3) ? 0x4000 : 0;
            pitch = 0;
        }

        int32_t out = 0;
        if (v.Envelope) {
            const int32_t s = (r.NON & bit) ? Wrap16(m.Noise * 2) : Interpolate(v);
            out = Sar(s * v.Envelope, 11) & ~1;
        }
        v.Output = out;
        v.ENVX = static_cast<uint8_t>(v.Envelope >> 4);
        v.OUTX = static_cast<uint8_t>(Sar(out, 8));

        // The end block of a sample that does not loop, and a soft reset,
        // silence the voice at once.
        if ((r.FLG & 0x80) || (header & 3) == 1) {
            v.EnvelopeMode = MIXER_ENV_RELEASE;
            v.Envelope = 0;
        }
        if (poll) {
            if (m.KeyOff & bit) v.EnvelopeMode = MIXER_ENV_RELEASE;
            if (m.KeyOn & bit) {
                v.KeyOnDelay = 5;
                v.EnvelopeMode = MIXER_ENV_ATTACK;
            }
        }
        if (!v.KeyOnDelay) RunEnvelope(v, vr, ticks);

        if (v.InterpPos >= 0x4000 && AdvanceBRR(v, header, r, vr, starting)) ended |= bit;
        const int32_t pos = (v.InterpPos & 0x3FFF) + pitch;
        v.InterpPos = pos > 0x7FFF ? 0x7FFF : pos;

        if (out) {
            const int32_t left = Sar(out * vr.VolumeLeft, 7);
            const int32_t right = Sar(out * vr.VolumeRight, 7);
            mainLeft = Clamp16(mainLeft + left);
            mainRight = Clamp16(mainRight + right);
            if (r.EON & bit) {
                echoLeft = Clamp16(echoLeft + left);
                echoRight = Clamp16(echoRight + right);
            }
        }
        if (v.KeyOnDelay == 5) started |= bit;
        if (!Silent(v)) active |= bit;
        previous = out;
    }
    if (ended | started) {
        uint8_t& endx = APU.APUDSP[APU_ENDX];
        endx = static_cast<uint8_t>((endx | ended) & ~started);
    }

    // Echo: read the oldest sample of the delay line, filter, and write the
    // new one (voices with their echo bit plus feedback) in its place.
    const uint32_t at = (r.ESA << 8) + static_cast<uint32_t>(m.EchoOffset);
    const int p = ReadEchoHistory(r);
    const int32_t inLeft = FIR(r, 0, p), inRight = FIR(r, 1, p);
    int32_t outLeft = Clamp16(Wrap16(Sar(mainLeft * r.MasterLeft, 7)) + Wrap16(Sar(inLeft * r.EchoLeft, 7)));
    int32_t outRight =
        Clamp16(Wrap16(Sar(mainRight * r.MasterRight, 7)) + Wrap16(Sar(inRight * r.EchoRight, 7)));
    if (r.FLG & 0x40) outLeft = outRight = 0;
    if (!(r.FLG & 0x20)) {
        const int32_t fl = Clamp16(echoLeft + Wrap16(Sar(inLeft * r.Feedback, 7))) & ~1;
        const int32_t fr = Clamp16(echoRight + Wrap16(Sar(inRight * r.Feedback, 7))) & ~1;
        WriteRAM(at, static_cast<uint8_t>(fl));
        WriteRAM(at + 1, static_cast<uint8_t>(fl >> 8));
        WriteRAM(at + 2, static_cast<uint8_t>(fr));
        WriteRAM(at + 3, static_cast<uint8_t>(fr >> 8));
    }
    AdvanceEcho(r);
    Emit(outLeft, outRight);
    return active;
}

// The echo position after `steps` more samples, without reading the line.
void SkipEcho(const Regs& r, uint64_t steps) {
    while (steps) {
        if (Mixer.EchoOffset == 0) {
            Mixer.EchoLength = r.EDL * 0x800;
            const uint64_t cycle = Mixer.EchoLength > 4 ? static_cast<uint64_t>(Mixer.EchoLength / 4) : 1;
            steps %= cycle;
            if (!steps) return;
        }
        const uint64_t toWrap = Mixer.EchoLength > Mixer.EchoOffset + 4
                                    ? static_cast<uint64_t>((Mixer.EchoLength - Mixer.EchoOffset) / 4)
                                    : 1;
        if (steps < toWrap) {
            Mixer.EchoOffset += static_cast<int32_t>(steps * 4);
            return;
        }
        steps -= toWrap;
        Mixer.EchoOffset = 0;
    }
}

// `count` samples while every voice is silent, no key-on is waiting, the
// echo line is not written and nothing of it is heard. The output is zero;
// what the chip still does is done in bulk with the same results: the rate
// counter, the noise register, the key polls, the echo position and its last
// eight reads (the FIR history), and the silent voices' sample decoding at
// their pitch (no voice sounds, so no pitch is modulated).
void RunSilent(const Regs& r, uint64_t count) {
    SMixer& m = Mixer;
    for (int i = 0; i < 8; i++) {
        SMixerVoice& v = m.Voice[i];
        v.Output = 0;
        v.ENVX = v.OUTX = 0;
        const int64_t pitch = r.V[i].Pitch;
        const int64_t start = v.InterpPos;
        const int64_t groups = (start + static_cast<int64_t>(count - 1) * pitch) >> 14;
        for (int64_t g = 0; g < groups; g++) {
            const int header = ReadRAM(static_cast<uint32_t>(v.BRRAddress));
            if (AdvanceBRR(v, header, r, r.V[i], false)) APU.APUDSP[APU_ENDX] |= static_cast<uint8_t>(1 << i);
        }
        v.InterpPos = static_cast<int32_t>(start + static_cast<int64_t>(count) * pitch - groups * 0x4000);
    }

    const int rate = r.FLG & 0x1F;
    if (rate) {
        const RateCheck c = kRates.R[rate];
        const int64_t offset = c.Family == 1 ? 1040 : (c.Family == 2 ? 536 : 0);
        const int64_t period = (c.Mask + 1) * (c.Family == 1 ? 3 : (c.Family == 2 ? 5 : 1));
        // Every period divides the counter's range, so sample k (from 1)
        // ticks when k = counter + offset (mod period).
        int64_t first = (m.Counter + offset) % period;
        if (first == 0) first = period;
        if (first <= static_cast<int64_t>(count)) {
            for (int64_t n = (static_cast<int64_t>(count) - first) / period + 1; n > 0; n--) StepNoise();
        }
    }
    m.Counter = static_cast<int32_t>(
        ((m.Counter - static_cast<int64_t>(count % kCounterRange)) + kCounterRange) % kCounterRange);

    const uint64_t polls = (count + (m.EveryOtherSample ? 0 : 1)) / 2;
    if (polls) {
        m.KeyOff = static_cast<uint8_t>(m.KeyOffWritten | (polls == 1 ? m.KeyOffPulse : 0));
        m.KeyOffPulse = 0;
        m.KeyOn = 0;
    }
    m.EveryOtherSample ^= static_cast<uint8_t>(count & 1);

    const uint64_t skip = count > 8 ? count - 8 : 0;
    SkipEcho(r, skip);
    m.EchoHistoryPos = static_cast<int32_t>((m.EchoHistoryPos + skip) & 7);
    for (uint64_t k = skip; k < count; k++) {
        ReadEchoHistory(r);
        AdvanceEcho(r);
    }
    for (uint64_t k = 0; k < count && gFill < KVR_MIXER_FRAME_CAPACITY; k++) Emit(0, 0);
}

void RunSamples(uint64_t count) {
    if (!count || !IAPU.APURAM) return;
    const Regs r = Snapshot();
    // Nothing can start sounding within the stretch: no register changes.
    const bool mayRest =
        !Mixer.NoSkip && (r.FLG & 0x20) && ((r.FLG & 0x40) || (r.EchoLeft == 0 && r.EchoRight == 0));
    bool resting = mayRest && !Mixer.NewKeyOn;
    for (const SMixerVoice& v : Mixer.Voice) resting = resting && Silent(v);
    while (count) {
        if (resting) {
            RunSilent(r, count);
            return;
        }
        const uint8_t active = RunSample(r);
        count--;
        resting = mayRest && !active && !Mixer.NewKeyOn;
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
