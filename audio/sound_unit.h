// The sound unit around the SPC700: allocation, reset, control register,
// timers and the DSP register file with its decoded voice state.
#pragma once
#include <cstdint>

bool KvrInitAPU();
void KvrResetSoundUnit();
void KvrSetSoundMute(bool mute);

// The main CPU's side of the four ports ($2140-$217F; address bits 0-1 pick the port).
void KvrWriteSoundPort(uint8_t value, uint16_t address);
uint8_t KvrReadSoundPort(uint16_t address);

// The sound CPU's accesses to $F0, $F1, $F3 and the timer periods $FA-$FC.
void KvrWriteAPUTest(uint8_t value);
void KvrWriteAPUControl(uint8_t value);
void KvrWriteAPUTimerTarget(int timer, uint8_t value);
void KvrWriteDSPRegister(uint8_t value);
uint8_t KvrReadDSPRegister();

// DSP register numbers (global ones; per voice X the register is X << 4 | n).
enum : uint8_t {
    APU_VOL_LEFT = 0x00,
    APU_VOL_RIGHT = 0x01,
    APU_P_LOW = 0x02,
    APU_P_HIGH = 0x03,
    APU_SRCN = 0x04,
    APU_ADSR1 = 0x05,
    APU_ADSR2 = 0x06,
    APU_GAIN = 0x07,
    APU_ENVX = 0x08,
    APU_OUTX = 0x09,
    APU_MVOL_LEFT = 0x0C,
    APU_MVOL_RIGHT = 0x1C,
    APU_EVOL_LEFT = 0x2C,
    APU_EVOL_RIGHT = 0x3C,
    APU_KON = 0x4C,
    APU_KOF = 0x5C,
    APU_FLG = 0x6C,
    APU_ENDX = 0x7C,
    APU_EFB = 0x0D,
    APU_PMON = 0x2D,
    APU_NON = 0x3D,
    APU_EON = 0x4D,
    APU_DIR = 0x5D,
    APU_ESA = 0x6D,
    APU_EDL = 0x7D,
};

// Envelope kinds (EnvelopeState, EnvelopeMode).
enum : int32_t {
    APU_ENV_SILENT = 0,
    APU_ENV_ATTACK = 1,
    APU_ENV_DECAY = 2,
    APU_ENV_SUSTAIN = 3,
    APU_ENV_RELEASE = 4,
    APU_ENV_DIRECT = 5,
    APU_ENV_INCREASE = 6,
    APU_ENV_BENT_INCREASE = 7,
    APU_ENV_DECREASE = 8,
    APU_ENV_EXP_DECREASE = 9,
};

constexpr int APU_NUM_VOICES = 8;
constexpr int APU_ECHO_BUFFER_WORDS = 24000;
constexpr int APU_MIX_BUFFER_SAMPLES = 4096;

struct SSoundVoice {
    int32_t EnvelopeState;
    int32_t NoiseOn;
    int16_t VolumeLeft, VolumeRight;
    int32_t VoicePitch;
    int32_t Step;
    int32_t SampleCursor;  // mixer: position within the block, 16.16
    uint8_t SampleFlag;    // mixer
    int32_t EnvelopeLevel;
    int16_t ScaledLeft, ScaledRight;
    uint16_t EnvelopeTarget;
    int32_t EnvelopeCounter;  // mixer
    int32_t EnvelopeStep;
    int32_t EnvelopeDirection;
    int32_t AttackTime, DecayTime, SustainReleaseTime;
    int32_t SustainRange;
    int32_t SustainLevel;
    uint16_t BlockHeader;  // decoded block and the two previous samples
    int16_t Block[16];
    int16_t Previous[2];
    uint16_t SampleNumber;
    uint8_t FirstBlock, LastBlock;
    int32_t SampleAddress;
    int32_t BlockPointer;
    int16_t* OutputBuffer;
    int32_t EnvelopeMode;
    int32_t EnvelopeFraction;
    int16_t MixSample;    // mixer
    int32_t MixPosition;  // mixer
    uint8_t MixFlag;      // mixer
};

struct SSoundState {
    int16_t MasterVolumeLeft, MasterVolumeRight;
    int16_t EchoVolumeLeft, EchoVolumeRight;
    int32_t EchoEnable;
    int32_t EchoFeedback;
    int32_t EchoPosition;
    int32_t EchoLength;
    int32_t EchoWriteEnabled;
    int32_t EchoVoices;
    int32_t PitchModulation;
    int32_t Unused[3];
    SSoundVoice Voice[APU_NUM_VOICES];
    int32_t NoFilter;
    int32_t Levels[5];
    int32_t EchoBuffer[APU_ECHO_BUFFER_WORDS];
};

struct SSoundOutput {
    int32_t PlaybackRate;
    int32_t Stereo;
    uint8_t Mute;
    // Mixer settings the voice reset gives fixed values.
    int32_t SampleLimit;
    uint8_t Interpolate;
    int32_t MixerWords[3];
    double NoiseConstant;
};

extern SSoundState SoundData;
extern SSoundOutput SoundOutput;
extern int32_t FIRTaps[8];
extern int32_t FIRHistory[2][8];
extern int16_t MixBuffer[APU_MIX_BUFFER_SAMPLES];
extern int16_t EchoMixBuffer[APU_MIX_BUFFER_SAMPLES];

extern const int32_t AttackTimes[16];
extern const int32_t DecayTimes[8];
extern const int32_t SustainReleaseTimes[32];
extern const int32_t GainLinearTimes[32];
extern const int32_t NoiseFrequencies[32];
extern const int32_t EnvelopeRanges[10];

// Voice bookkeeping.
void KvrKeyOnVoice(int voice);
void KvrKeyOffVoice(int voice);
void KvrSetEnvelope(int voice, uint8_t gain, uint8_t adsr1, uint8_t adsr2);
bool KvrRequestEnvelopeMode(int voice, int32_t mode);
void KvrProgramEnvelopeRate(int voice, int32_t time, int32_t direction, int32_t target);
void KvrSetVoiceFrequency(int voice, int32_t frequency);
void KvrResetVoices();
