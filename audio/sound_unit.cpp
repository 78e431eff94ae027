// The sound unit around the SPC700: memory, reset, the control register, the
// three timers and the DSP register file with its decoded voice state.
#include "audio/sound_unit.h"

#include <cstdlib>
#include <cstring>

#include "audio/mixer.h"
#include "audio/sound_cpu.h"
#include "core/cpu65c816.h"
#include "core/memory_map.h"
#include "core/random.h"
#include "core/settings.h"

SSoundState SoundData;
SSoundOutput SoundOutput;
int32_t FIRTaps[8];
int32_t FIRHistory[2][8];
int16_t MixBuffer[APU_MIX_BUFFER_SAMPLES];
int16_t EchoMixBuffer[APU_MIX_BUFFER_SAMPLES];

// Envelope and noise timings, in milliseconds (-1: never) and Hz.
const int32_t AttackTimes[16] = {4100, 2600, 1500, 1000, 640, 380, 260, 160, 96, 64, 40, 24, 16, 10, 6, 1};
const int32_t DecayTimes[8] = {1200, 740, 440, 290, 180, 110, 74, 37};
const int32_t SustainReleaseTimes[32] = {
    -1,   38000, 28000, 24000, 19000, 14000, 12000, 9400, 7100, 5900, 4700, 3500, 2900, 2400, 1800, 1500,
    1200, 880,   740,   590,   440,   370,   290,   220,  180,  150,  110,  92,   74,   55,   37,   18};
const int32_t GainLinearTimes[32] = {-1,  4100, 3100, 2600, 2000, 1500, 1300, 1000, 770, 640, 510,
                                     380, 320,  260,  190,  160,  130,  96,   80,   64,  48,  40,
                                     32,  24,   20,   16,   12,   10,   8,    6,    4,   2};
const int32_t NoiseFrequencies[32] = {0,    16,   21,   25,   31,   42,   50,   63,    84,    100,  125,
                                      167,  200,  250,  333,  400,  500,  667,  800,   1000,  1300, 1600,
                                      2000, 2700, 3200, 4000, 5300, 6400, 8000, 10700, 16000, 32000};
const int32_t EnvelopeRanges[10] = {0, 64, 619, 619, 128, 1, 64, 55, 64, 619};

void KvrWriteSoundPort(uint8_t value, uint16_t address) {
    IAPU.APURAM[0xF4 + (address & 3)] = value;
    IAPU.APUExecuting = Settings.APUEnabled;
    IAPU.APUWaitCounter++;
    Memory.FillRAM[address & 0x7FFF] = value;
}

uint8_t KvrReadSoundPort(uint16_t address) {
    IAPU.APUExecuting = Settings.APUEnabled;
    IAPU.APUWaitCounter++;
    if (Settings.APUEnabled) return APU.APUOutPorts[address & 3];
    // Without a sound CPU a waiting program must still move on: answer
    // noise or the last byte written, and let it leave its wait loop.
    if (Settings.SoundSkipMethod == 0 || Settings.SoundSkipMethod == 1 || Settings.SoundSkipMethod == 3)
        CPU.BranchSkip = 1;
    const uint32_t r = KvrRandom();
    return (r & 2) ? static_cast<uint8_t>(r >> 3) : Memory.FillRAM[address & 0x7FFF];
}

bool KvrInitAPU() {
    if (!IAPU.APURAM) IAPU.APURAM = static_cast<uint8_t*>(std::calloc(APU_RAM_SIZE + APU_RAM_GUARD, 1));
    if (!IAPU.APUShadowRAM) IAPU.APUShadowRAM = static_cast<uint8_t*>(std::calloc(0x10000, 1));
    if (!IAPU.APUCachedSamples) IAPU.APUCachedSamples = static_cast<uint8_t*>(std::calloc(0x40000, 1));
    if (IAPU.APUCycleUnit == 0) KvrSetAPUCycleUnit(14);
    return IAPU.APURAM && IAPU.APUShadowRAM && IAPU.APUCachedSamples;
}

void KvrSetSoundMute(bool mute) { SoundOutput.Mute = mute ? 1 : 0; }

namespace {

inline uint8_t* RAM() { return IAPU.APURAM; }
inline uint8_t DSP(int reg) { return APU.APUDSP[reg & 0x7F]; }

void RecomputeScaled(SSoundVoice& v) {
    v.ScaledLeft = static_cast<int16_t>(v.VolumeLeft * v.EnvelopeLevel / 128);
    v.ScaledRight = static_cast<int16_t>(v.VolumeRight * v.EnvelopeLevel / 128);
}

// The mono/stereo rule shared by the voice, master and echo volumes.
void ResolveVolume(int8_t left, int8_t right, int16_t& outLeft, int16_t& outRight) {
    if (SoundOutput.Stereo) {
        outLeft = left;
        outRight = right;
    } else {
        outLeft = static_cast<int16_t>((std::abs(left) + std::abs(right)) / 2);
        outRight = right;
    }
}

void SetVoiceVolume(int voice, int8_t left, int8_t right) {
    SSoundVoice& v = SoundData.Voice[voice];
    ResolveVolume(left, right, v.VolumeLeft, v.VolumeRight);
    RecomputeScaled(v);
}

void SetMasterVolume(int8_t left, int8_t right) {
    if (Settings.MasterVolumeOff) {
        SoundData.MasterVolumeLeft = SoundData.MasterVolumeRight = 127;
        SoundData.Levels[0] = SoundData.Levels[1] = 127;
        return;
    }
    ResolveVolume(left, right, SoundData.MasterVolumeLeft, SoundData.MasterVolumeRight);
    SoundData.Levels[0] = SoundData.MasterVolumeLeft;
    SoundData.Levels[1] = SoundData.MasterVolumeRight;
}

void SetEchoVolume(int8_t left, int8_t right) {
    ResolveVolume(left, right, SoundData.EchoVolumeLeft, SoundData.EchoVolumeRight);
    SoundData.Levels[2] = SoundData.EchoVolumeLeft;
    SoundData.Levels[3] = SoundData.EchoVolumeRight;
}

void SetEchoEnable(uint8_t value) {
    SoundData.EchoVoices = value;
    const int32_t mask = (!SoundData.EchoWriteEnabled || Settings.EchoOff) ? 0 : value;
    if (mask && !SoundData.EchoEnable) {
        std::memset(SoundData.EchoBuffer, 0, sizeof SoundData.EchoBuffer);
        std::memset(FIRHistory, 0, sizeof FIRHistory);
    }
    SoundData.EchoEnable = mask;
    for (int i = 0; i < APU_NUM_VOICES; i++)
        SoundData.Voice[i].OutputBuffer = (mask & (1 << i)) ? EchoMixBuffer : MixBuffer;
}

void SetEchoDelay(int delay) {
    int64_t length = static_cast<int64_t>(delay) * 512 * SoundOutput.PlaybackRate / 32000;
    if (SoundOutput.Stereo) length *= 2;
    if (length > APU_ECHO_BUFFER_WORDS) length = APU_ECHO_BUFFER_WORDS;
    SoundData.EchoLength = static_cast<int32_t>(length);
    if (SoundData.EchoLength)
        SoundData.EchoPosition %= SoundData.EchoLength;
    else
        SoundData.EchoPosition = 0;
    SetEchoEnable(APU.APUDSP[APU_EON]);
}

void SetEchoWriteEnable(bool enabled) {
    SoundData.EchoWriteEnabled = enabled ? 1 : 0;
    SetEchoDelay(APU.APUDSP[APU_EDL] & 15);
}

void SetFIRTap(int tap, uint8_t value) {
    FIRTaps[tap] = static_cast<int8_t>(value);
    bool identity = FIRTaps[0] == 127 || FIRTaps[0] == 0;
    for (int i = 1; i < 8; i++) identity = identity && FIRTaps[i] == 0;
    SoundData.NoFilter = identity ? 1 : 0;
}

// The mixer's own working fields: cleared at key-on and by a voice reset.
void ClearMixerFields(SSoundVoice& v) {
    v.SampleCursor = 0;
    v.SampleFlag = 0;
    v.EnvelopeCounter = 0;
    v.MixSample = 0;
    v.MixPosition = 0;
    v.MixFlag = 0;
}

// The decoded block, the previous samples and the block position: a key-on
// starts the sample afresh from its first block.
void RestartSampleDecoding(SSoundVoice& v) {
    v.BlockHeader = 0;
    std::memset(v.Block, 0, sizeof v.Block);
    v.Previous[0] = v.Previous[1] = 0;
    v.FirstBlock = 1;
    v.LastBlock = 0;
    v.BlockPointer = 0;
}

void ApplyPitch(int voice, uint8_t low, uint8_t high) {
    SSoundVoice& v = SoundData.Voice[voice];
    v.VoicePitch = (((high << 8) & 0x3FFF) | low) << 3;
    KvrSetVoiceFrequency(voice, v.VoicePitch);
}

}  // namespace

// ---------------------------------------------------------------------------
// Voice bookkeeping

void KvrSetVoiceFrequency(int voice, int32_t frequency) {
    if (SoundOutput.PlaybackRate == 0) return;
    SSoundVoice& v = SoundData.Voice[voice & 7];
    if (v.NoiseOn) frequency = NoiseFrequencies[DSP(APU_FLG) & 31];
    v.Step = static_cast<int32_t>(static_cast<int64_t>(frequency) * 65536 / SoundOutput.PlaybackRate);
}

bool KvrRequestEnvelopeMode(int voice, int32_t mode) {
    SSoundVoice& v = SoundData.Voice[voice & 7];
    switch (mode) {
        case APU_ENV_ATTACK:
            if (v.EnvelopeMode != 0 && v.EnvelopeMode != APU_ENV_ATTACK) return false;
            v.EnvelopeMode = APU_ENV_ATTACK;
            return true;
        case APU_ENV_RELEASE:
            if (v.EnvelopeMode == 0) return false;
            v.EnvelopeMode = APU_ENV_RELEASE;
            return true;
        case APU_ENV_DIRECT:
        case APU_ENV_INCREASE:
        case APU_ENV_BENT_INCREASE:
        case APU_ENV_DECREASE:
        case APU_ENV_EXP_DECREASE:
            if (v.EnvelopeMode == APU_ENV_RELEASE) return false;
            v.EnvelopeMode = mode;
            if (v.EnvelopeState != 0) v.EnvelopeState = mode;
            return true;
        default:
            return false;
    }
}

void KvrProgramEnvelopeRate(int voice, int32_t time, int32_t direction, int32_t target) {
    SSoundVoice& v = SoundData.Voice[voice & 7];
    v.EnvelopeTarget = static_cast<uint16_t>(target);
    if (time == -1) {
        v.EnvelopeDirection = 0;
        time = 0;
    } else {
        v.EnvelopeDirection = direction;
    }
    if (time != 0 && SoundOutput.PlaybackRate != 0) {
        const int64_t range =
            EnvelopeRanges[v.EnvelopeState >= 0 && v.EnvelopeState < 10 ? v.EnvelopeState : 0];
        v.EnvelopeStep =
            static_cast<int32_t>(range * 65536000 / (static_cast<int64_t>(time) * SoundOutput.PlaybackRate));
    } else {
        v.EnvelopeStep = 0;
    }
}

void KvrSetEnvelope(int voice, uint8_t gain, uint8_t adsr1, uint8_t adsr2) {
    voice &= 7;
    SSoundVoice& v = SoundData.Voice[voice];
    if (adsr1 & 0x80) {
        if (!KvrRequestEnvelopeMode(voice, APU_ENV_ATTACK)) return;
        int32_t attack = AttackTimes[adsr1 & 15];
        if (attack == 1 && !Settings.SoundSync) attack = 0;
        v.AttackTime = attack;
        v.DecayTime = DecayTimes[(adsr1 >> 4) & 7];
        v.SustainReleaseTime = SustainReleaseTimes[adsr2 & 31];
        v.SustainRange = 8;
        v.SustainLevel = ((adsr2 >> 5) & 7) + 1;
        switch (v.EnvelopeState) {
            case APU_ENV_ATTACK:
                KvrProgramEnvelopeRate(voice, v.AttackTime, 1, 127);
                break;
            case APU_ENV_DECAY:
                KvrProgramEnvelopeRate(voice, v.DecayTime, -1, (v.SustainLevel * 127) >> 3);
                break;
            case APU_ENV_SUSTAIN:
                KvrProgramEnvelopeRate(voice, v.SustainReleaseTime, -1, 0);
                break;
            default:
                break;
        }
    } else if (gain & 0x80) {
        const int32_t linear = GainLinearTimes[gain & 31];
        if (gain & 0x40) {
            if (KvrRequestEnvelopeMode(voice, (gain & 0x20) ? APU_ENV_BENT_INCREASE : APU_ENV_INCREASE))
                KvrProgramEnvelopeRate(voice, linear, 1, 127);
        } else {
            const int32_t mode = (gain & 0x20) ? APU_ENV_EXP_DECREASE : APU_ENV_DECREASE;
            const int32_t time =
                mode == APU_ENV_DECREASE
                    ? linear
                    : static_cast<int32_t>(static_cast<uint32_t>(SustainReleaseTimes[gain & 31]) >> 1);
            if (KvrRequestEnvelopeMode(voice, mode)) KvrProgramEnvelopeRate(voice, time, -1, 0);
        }
    } else if (KvrRequestEnvelopeMode(voice, APU_ENV_DIRECT)) {
        KvrProgramEnvelopeRate(voice, 0, 0, gain & 0x7F);
        v.EnvelopeLevel = gain & 0x7F;
        v.EnvelopeFraction = v.EnvelopeLevel << 24;
        RecomputeScaled(v);
    }
}

void KvrKeyOnVoice(int voice) {
    voice &= 7;
    SSoundVoice& v = SoundData.Voice[voice];
    const int base = voice << 4;
    v.EnvelopeState = 0;
    v.EnvelopeMode = 0;
    v.EnvelopeLevel = 0;
    v.EnvelopeFraction = 0;
    KvrSetEnvelope(voice, DSP(base | APU_GAIN), DSP(base | APU_ADSR1), DSP(base | APU_ADSR2));

    v.SampleNumber = DSP(base | APU_SRCN);
    v.NoiseOn = (DSP(APU_NON) >> voice) & 1;
    KvrSetVoiceFrequency(voice, v.VoicePitch);
    ClearMixerFields(v);
    RestartSampleDecoding(v);
    const uint16_t entry = static_cast<uint16_t>(DSP(APU_DIR) * 256 + v.SampleNumber * 4);
    v.SampleAddress = RAM()[entry] | (RAM()[static_cast<uint16_t>(entry + 1)] << 8);

    if (v.EnvelopeMode == APU_ENV_ATTACK) {
        if (v.AttackTime) {
            v.EnvelopeState = APU_ENV_ATTACK;
            v.EnvelopeLevel = 0;
            v.ScaledLeft = v.ScaledRight = 0;
            KvrProgramEnvelopeRate(voice, v.AttackTime, 1, 127);
        } else {
            if (v.DecayTime && v.SustainLevel != 8) {
                v.EnvelopeState = APU_ENV_DECAY;
                v.EnvelopeLevel = 127;
                KvrProgramEnvelopeRate(voice, v.DecayTime, -1, (v.SustainLevel * 127) >> 3);
            } else {
                v.EnvelopeState = APU_ENV_SUSTAIN;
                v.EnvelopeLevel = (v.SustainLevel * 127) >> 3;
                KvrProgramEnvelopeRate(voice, v.SustainReleaseTime, -1, 0);
            }
            RecomputeScaled(v);
        }
        v.EnvelopeFraction = v.EnvelopeLevel << 24;
    } else if (v.EnvelopeMode >= APU_ENV_DIRECT && v.EnvelopeMode <= APU_ENV_EXP_DECREASE) {
        v.EnvelopeState = v.EnvelopeMode;
    }
    KvrSetEnvelope(voice, DSP(base | APU_GAIN), DSP(base | APU_ADSR1), DSP(base | APU_ADSR2));
}

void KvrKeyOffVoice(int voice) {
    voice &= 7;
    SSoundVoice& v = SoundData.Voice[voice];
    if (v.EnvelopeState == 0) return;
    v.EnvelopeState = APU_ENV_RELEASE;
    v.EnvelopeMode = APU_ENV_RELEASE;
    KvrProgramEnvelopeRate(voice, 8, -1, 0);
}

void KvrResetVoices() {
    for (SSoundVoice& v : SoundData.Voice) {
        v.EnvelopeState = 0;
        v.EnvelopeMode = 0;
        v.NoiseOn = 0;
        v.VolumeLeft = v.VolumeRight = 0;
        v.VoicePitch = 0;
        v.EnvelopeLevel = 0;
        v.EnvelopeFraction = 0;
        v.ScaledLeft = v.ScaledRight = 0;
        v.EnvelopeTarget = 0;
        v.EnvelopeStep = 0;
        v.EnvelopeDirection = 0;
        v.AttackTime = v.DecayTime = v.SustainReleaseTime = 0;
        v.SustainRange = 0;
        v.SustainLevel = 0;
        ClearMixerFields(v);
    }
    SoundData.EchoPosition = 0;
    SoundData.EchoFeedback = 0;
    SoundData.EchoLength = 1;
    FIRTaps[0] = 127;
    for (int i = 1; i < 8; i++) FIRTaps[i] = 0;
    SoundData.NoFilter = 1;
    SoundOutput.Mute = 1;
    SoundOutput.SampleLimit = 255;
    SoundOutput.Interpolate = 1;
    SoundOutput.MixerWords[0] = SoundOutput.MixerWords[1] = SoundOutput.MixerWords[2] = 0;
    SoundOutput.NoiseConstant = 4.16088064 * SoundOutput.PlaybackRate;
}

// ---------------------------------------------------------------------------
// Reset, control register, timers

void KvrResetSoundUnit() {
    uint8_t* ram = IAPU.APURAM;
    if (!ram) return;
    std::memset(ram, 0xFF, APU_RAM_SIZE);
    if (IAPU.APUShadowRAM) std::memset(IAPU.APUShadowRAM, 0, 0x10000);
    if (IAPU.APUCachedSamples) std::memset(IAPU.APUCachedSamples, 0, 0x40000);
    std::memset(APU.APUOutPorts, 0, sizeof APU.APUOutPorts);

    KvrResetSoundCPU();

    APU.APUShowROM = 1;
    ram[0xF1] = 0x80;
    for (int t = 0; t < 3; t++) {
        APU.APUTimerEnabled[t] = 0;
        APU.APUTimer[t] = 0;
        APU.APUTimerTarget[t] = 0;
    }
    std::memset(APU.APUDSP, 0, sizeof APU.APUDSP);
    KvrAPURebuildCycleTable();
    APU.APUDSP[APU_ENDX] = 0;
    APU.APUDSP[APU_KOF] = 0;
    APU.APUDSP[APU_KON] = 0;
    APU.APUDSP[APU_FLG] = 0x60;
    APU.APUKeyedChannels = 0;
    // The DSP bytes are now 0; the decoded values must agree, or a game's
    // first write of 0 would count as unchanged and keep the old volume.
    SoundData.MasterVolumeLeft = SoundData.MasterVolumeRight = 0;
    SoundData.EchoVolumeLeft = SoundData.EchoVolumeRight = 0;
    SoundData.PitchModulation = 0;
    for (int i = 0; i < 4; i++) SoundData.Levels[i] = 0;
    KvrResetVoices();
    // FLG $60 has echo writes off; the decoded state follows it.
    SoundData.EchoWriteEnabled = 0;
    SetEchoEnable(0);
    KvrMixerReset();
}

void KvrWriteAPUControl(uint8_t value) {
    uint8_t* ram = IAPU.APURAM;
    for (int t = 0; t < 3; t++) {
        if ((value & (1 << t)) && !APU.APUTimerEnabled[t]) {
            // A timer being switched on starts a fresh period.
            APU.APUTimer[t] = 0;
            ram[0xFD + t] = 0;
            const uint8_t period = ram[0xFA + t];
            APU.APUTimerTarget[t] = period ? period : 256;
        }
    }
    for (int t = 0; t < 3; t++) APU.APUTimerEnabled[t] = (value >> t) & 1;
    if (value & 0x10) ram[0xF4] = ram[0xF5] = 0;
    if (value & 0x20) ram[0xF6] = ram[0xF7] = 0;
    if (value & 0x80) {
        if (!APU.APUShowROM) {
            std::memcpy(ram + 0xFFC0, APUBootROM, sizeof APUBootROM);
            APU.APUShowROM = 1;
        }
    } else if (APU.APUShowROM) {
        APU.APUShowROM = 0;
        std::memcpy(ram + 0xFFC0, APU.APUExtraRAM, sizeof APU.APUExtraRAM);
    }
    ram[0xF1] = value;
}

namespace {

inline void TimerTick(int t) {
    uint8_t& counter = IAPU.APURAM[0xFD + t];
    counter = (counter + 1) & 15;
    IAPU.APUWaitCounter++;
    IAPU.APUExecuting = 1;
}

// Timers 0 and 1: an 8-bit stage counter compared with the period (256 is 0).
inline void StepSlowTimer(int t) {
    if (!APU.APUTimerEnabled[t]) return;
    APU.APUTimer[t] = (APU.APUTimer[t] + 1) & 0xFF;
    if (APU.APUTimer[t] == (APU.APUTimerTarget[t] & 0xFF)) {
        TimerTick(t);
        APU.APUTimer[t] = 0;
    }
}

}  // namespace

void KvrAPULineEndTimers() {
    if (APU.APUTimerEnabled[2]) {
        const uint16_t period = APU.APUTimerTarget[2] ? APU.APUTimerTarget[2] : 256;
        APU.APUTimer[2] += 4;
        while (APU.APUTimer[2] >= period) {
            TimerTick(2);
            APU.APUTimer[2] -= period;
        }
    }
    if (CPU.V_Counter & 1) {
        StepSlowTimer(0);
        StepSlowTimer(1);
    }
}

// ---------------------------------------------------------------------------
// DSP registers

void KvrWriteDSPRegister(uint8_t value) {
    const uint8_t reg = IAPU.APURAM[0xF2];
    if (reg >= 0x80) return;
    // The samples up to now were made with the old value.
    KvrMixerCatchUp(APU.APUCycles);
    const int voice = reg >> 4;
    const int base = voice << 4;
    const bool changed = value != APU.APUDSP[reg];
    uint8_t* dsp = APU.APUDSP;

    switch (reg & 0x0F) {
        case 0x0:
            if (changed)
                SetVoiceVolume(voice, static_cast<int8_t>(value), static_cast<int8_t>(dsp[base | 1]));
            break;
        case 0x1:
            if (changed) SetVoiceVolume(voice, static_cast<int8_t>(dsp[base]), static_cast<int8_t>(value));
            break;
        case 0x2:
            ApplyPitch(voice, value, dsp[base | 3]);
            break;
        case 0x3:
            ApplyPitch(voice, dsp[base | 2], value);
            break;
        case 0x5:
            if (changed) KvrSetEnvelope(voice, dsp[base | 7], value, dsp[base | 6]);
            break;
        case 0x6:
            if (changed) KvrSetEnvelope(voice, dsp[base | 7], dsp[base | 5], value);
            break;
        case 0x7:
            if (changed) KvrSetEnvelope(voice, value, dsp[base | 5], dsp[base | 6]);
            break;
        case 0xF:
            SetFIRTap(voice, value);
            break;
        default:
            break;
    }

    switch (reg) {
        case APU_MVOL_LEFT:
            if (changed)
                SetMasterVolume(static_cast<int8_t>(value), static_cast<int8_t>(dsp[APU_MVOL_RIGHT]));
            break;
        case APU_MVOL_RIGHT:
            if (changed) SetMasterVolume(static_cast<int8_t>(dsp[APU_MVOL_LEFT]), static_cast<int8_t>(value));
            break;
        case APU_EVOL_LEFT:
            if (changed) SetEchoVolume(static_cast<int8_t>(value), static_cast<int8_t>(dsp[APU_EVOL_RIGHT]));
            break;
        case APU_EVOL_RIGHT:
            if (changed) SetEchoVolume(static_cast<int8_t>(dsp[APU_EVOL_LEFT]), static_cast<int8_t>(value));
            break;
        case APU_EFB:
            SoundData.EchoFeedback = static_cast<int8_t>(value);
            break;
        case APU_PMON:
            if (changed) SoundData.PitchModulation = value & 0xFE;
            break;
        case APU_NON:
            if (changed)
                for (int i = 0; i < APU_NUM_VOICES; i++) SoundData.Voice[i].NoiseOn = (value >> i) & 1;
            break;
        case APU_KON:
            // KON keeps the voices keyed so far; the written byte itself is not stored.
            KvrMixerKeyOn(value);
            if (value) {
                for (int i = 0; i < APU_NUM_VOICES; i++) {
                    const uint8_t bit = static_cast<uint8_t>(1 << i);
                    if (!(value & bit)) continue;
                    APU.APUKeyedChannels |= bit;
                    dsp[APU_KON] |= bit;
                    dsp[APU_KOF] &= static_cast<uint8_t>(~bit);
                    dsp[APU_ENDX] &= static_cast<uint8_t>(~bit);
                    KvrKeyOnVoice(i);
                }
            }
            return;
        case APU_KOF:
            KvrMixerKeyOff(value);
            for (int i = 0; i < APU_NUM_VOICES; i++) {
                const uint8_t bit = static_cast<uint8_t>(1 << i);
                if (!(value & bit) || !(APU.APUKeyedChannels & bit)) continue;
                APU.APUKeyedChannels &= static_cast<uint8_t>(~bit);
                dsp[APU_KON] &= static_cast<uint8_t>(~bit);
                KvrKeyOffVoice(i);
            }
            break;
        case APU_EON:
            if (changed) SetEchoEnable(value);
            break;
        case APU_FLG:
            dsp[APU_FLG] = value;
            if (value & 0x80) {
                dsp[APU_ENDX] = dsp[APU_KOF] = dsp[APU_KON] = 0;
                SetEchoWriteEnable(false);
                KvrResetVoices();
            } else {
                SetEchoWriteEnable(!(value & 0x20));
                SoundOutput.Mute = (value >> 6) & 1;
                SoundData.Levels[4] = NoiseFrequencies[value & 31];
                for (int i = 0; i < APU_NUM_VOICES; i++)
                    if (SoundData.Voice[i].NoiseOn) KvrSetVoiceFrequency(i, SoundData.Levels[4]);
            }
            break;
        case APU_ENDX:
            dsp[APU_ENDX] = 0;
            return;
        case APU_EDL:
            dsp[APU_EDL] = value;
            SetEchoDelay(value & 15);
            break;
        default:
            break;
    }
    dsp[reg] = value;
}

uint8_t KvrReadDSPRegister() {
    const uint8_t reg = IAPU.APURAM[0xF2] & 0x7F;
    KvrMixerCatchUp(APU.APUCycles);
    if ((reg & 0x0F) == APU_ENVX) {
        // The mixer's live envelope; the decoded level only when that
        // readout is asked for.
        if (!Settings.EnvelopeReadout) return Mixer.Voice[reg >> 4].ENVX;
        const SSoundVoice& v = SoundData.Voice[reg >> 4];
        if (v.EnvelopeState != 0 && v.EnvelopeState != APU_ENV_DIRECT)
            return static_cast<uint8_t>(v.EnvelopeLevel);
        return 0;
    }
    if ((reg & 0x0F) == APU_OUTX) return Mixer.Voice[reg >> 4].OUTX;
    const uint8_t value = APU.APUDSP[reg];
    if (reg == APU_ENDX) APU.APUDSP[APU_ENDX] = 0;
    return value;
}
