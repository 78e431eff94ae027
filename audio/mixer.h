// The sound DSP's sample mixer: 32 kHz stereo, sample by sample as the chip
// does it, from the DSP register file (APU.APUDSP) and sound RAM. It keeps its
// own working state beside the decoded voice state of the sound unit and is
// clocked by the machine's master cycles, not by the sound CPU's cycles.
#pragma once
#include <cstdint>

constexpr uint32_t KVR_MIXER_RATE = 32000;
// Master cycles per second of the main clock the sample clock derives from.
constexpr uint32_t KVR_MASTER_CLOCK_NTSC = 21477272;
constexpr uint32_t KVR_MASTER_CLOCK_PAL = 21281370;
// Stereo pairs one frame can hold (a frame has about 534; more are dropped).
constexpr uint32_t KVR_MIXER_FRAME_CAPACITY = 8192;

// Envelope phases of a voice (ADSR; GAIN runs in whichever phase it finds).
enum : uint8_t {
    MIXER_ENV_RELEASE = 0,
    MIXER_ENV_ATTACK = 1,
    MIXER_ENV_DECAY = 2,
    MIXER_ENV_SUSTAIN = 3,
};

struct SMixerVoice {
    int16_t Buffer[24];  // 12 decoded samples, stored twice so four in a row never wrap
    int32_t BufferPos;   // where the next group of four goes: 0, 4 or 8
    int32_t InterpPos;   // 4.12 position in the buffer, up to $7FFF
    int32_t BRRAddress;  // block being decoded
    int32_t BRROffset;   // next data byte pair in the block: 1, 3, 5, 7
    int32_t KeyOnDelay;  // samples left of the key-on start-up (5 at key-on)
    int32_t Envelope;    // 0-$7FF
    int32_t HiddenEnvelope;
    int32_t Output;  // last output after the envelope (OUTX, pitch modulation)
    uint8_t EnvelopeMode;
    uint8_t ENVX, OUTX;
};

struct SMixer {
    SMixerVoice Voice[8];
    int32_t Counter;  // the envelope and noise rate counter, $77FF down to 0
    uint8_t EveryOtherSample;
    uint8_t NewKeyOn;  // KON bits written since the last poll
    uint8_t KeyOn;     // the bits of the last poll
    uint8_t KeyOff;    // KOF as polled
    uint8_t KeyOffWritten, KeyOffPulse;
    int32_t Noise;  // 15-bit shift register
    int32_t EchoOffset, EchoLength;
    int32_t EchoHistoryPos;
    int16_t EchoHistory[2][16];  // the last 8 echo samples per side, stored twice
    uint8_t IORAM[16];           // the RAM under $F0-$FF, which only the DSP sees
    // Clock: master cycles reached, the fraction of a sample owed, and where
    // the current scanline began.
    int64_t Position;
    uint64_t Phase;
    int64_t LineStart;
    uint8_t NoSkip;  // tests: never take the shortcuts for silent voices and an unheard echo
};

extern SMixer Mixer;
// The interpolation table (512 entries).
extern const int16_t* const KvrGaussTable;

// The DSP's own power-on state (called by the sound unit's reset); the clock
// goes on from the current time.
void KvrMixerReset();
// One scanline of Settings.H_Max master cycles has ended.
inline void KvrMixerLineEnd(int32_t lineCycles) { Mixer.LineStart += lineCycles; }
// Produce every sample due up to `lineCycles` master cycles into the current
// scanline (the sound CPU's time at a DSP access, or the main CPU's at the
// end of a frame). Time never runs backwards.
void KvrMixerCatchUp(int32_t lineCycles);
// Produce `count` samples now, whatever the clock says (tests, benchmarks).
void KvrMixerRun(uint32_t count);

// Decode the next four samples of the voice's block into its buffer (the
// block header given), and the gaussian interpolation at its position.
void KvrMixerDecodeGroup(SMixerVoice& v, int header);
int32_t KvrMixerInterpolate(const SMixerVoice& v);

// The sound CPU's writes of KON and KOF.
void KvrMixerKeyOn(uint8_t voices);
void KvrMixerKeyOff(uint8_t voices);

// The samples of the last closed frame, and closing the frame being made
// (the closed one's samples stay readable until the next is closed).
const int16_t* KvrMixerFrameSamples();
uint32_t KvrMixerFrameCount();
void KvrMixerEndFrame();
