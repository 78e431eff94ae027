// The sound unit around the SPC700: memory, reset, the control register, the
// three timers and the DSP register file with its decoded voice state.
#include "audio/sound_unit.h"

#include <algorithm>
#include <climits>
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

namespace {

// The main CPU at a port wakes a waiting sound CPU: it goes on from now, as
// the wait would have gone on polling until now.
void WakeAtPort() {
    const uint8_t waiting = !IAPU.APUExecuting;
    IAPU.APUExecuting = Settings.APUEnabled & (APU.APUClockStopped ^ 1);
    IAPU.APUWaitCounter++;
    if (waiting && IAPU.APUExecuting && APU.APUCycles < CPU.Cycles) APU.APUCycles = CPU.Cycles;
}

}  // namespace

void KvrWriteSoundPort(uint8_t value, uint16_t address) {
    KvrAPUCatchUp();
    IAPU.APURAM[0xF4 + (address & 3)] = value;
    WakeAtPort();
    Memory.FillRAM[address & 0x7FFF] = value;
}

uint8_t KvrReadSoundPort(uint16_t address) {
    KvrAPUCatchUp();
    WakeAtPort();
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
    if (!IAPU.APUWriteRAM) IAPU.APUWriteRAM = IAPU.APURAM;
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

namespace {

// Timer time. Each sound-CPU cycle gives the timers' dividers
// (1 << clock setting) + (2 << timer setting) steps, 3 at the normal
// settings; stage 1 flips every 24 steps for timer 2 and every 192 for
// timers 0 and 1, and each timer's stage 2 counts the falling edges. Timer
// time follows the sound unit's own 1.024 MHz clock against the console's
// master clock (not the sound CPU's cycle unit): 8 kHz for timers 0 and 1,
// 64 kHz for timer 2 at the normal settings, whatever the line length.
// Phases are held in tenths of a step times the master cycles of the
// clocks' ratio, so that any setting gives whole numbers per unit of
// APUCycles.
constexpr uint64_t kTimer01Period = 3840;  // 2 x 192 steps, in tenths
constexpr uint64_t kTimer2Period = 480;    // 2 x 24 steps
// "No tick to come": far enough ahead to move back a line at a time for
// hours; reaching it only costs a sync that finds nothing.
constexpr int32_t kNoTick = INT32_MAX / 2;

// Writes land here while the test register keeps RAM from being written;
// the real RAM waits here while RAM is disabled.
uint8_t RAMWriteSink[APU_RAM_SIZE];
uint8_t RAMBackup[APU_RAM_SIZE];

uint64_t LineLength() { return Settings.H_Max > 0 ? static_cast<uint64_t>(Settings.H_Max) : 1; }

// 1,024,000 sound-unit cycles against 21,477,272 (NTSC) or 21,281,370 (PAL)
// master cycles, in lowest terms.
struct ClockRatio {
    uint64_t soundCycles, masterCycles;
};
ClockRatio SoundClockRatio() {
    return Settings.PAL ? ClockRatio{102400, 2128137} : ClockRatio{128000, 2684659};
}

// Quotient and remainder, by 32-bit division whenever the numbers allow it
// (nearly always: a sync covers a line or so).
struct QuotientRemainder {
    uint64_t quotient, remainder;
};
inline QuotientRemainder Divide(uint64_t a, uint64_t b) {
    if (a <= UINT32_MAX && b <= UINT32_MAX) {
        const uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
        return {x / y, x % y};
    }
    return {a / b, a % b};
}

// Tenths of a divider step per sound-unit cycle: (1 << clock) + (2 <<
// timer) steps, the clock setting also stretching every cycle (x2, x10;
// setting 2 stops the clock).
uint64_t TimerTenthsPerCycle() {
    static constexpr uint32_t kTenthsPerStep[4] = {10, 5, 0, 1};
    const int clock = APU.APUTestRegister >> 6;
    const uint32_t steps = (1u << clock) + (2u << ((APU.APUTestRegister >> 4) & 3));
    return kTenthsPerStep[clock] * steps;
}

// Stage 1 runs only with test bit 3 set and bit 0 clear.
bool TimersGated() { return (APU.APUTestRegister & 0x09) == 0x08; }

uint32_t Target(int t) { return ((APU.APUTimerTarget[t] - 1u) & 0xFF) + 1; }

// Stage-2 counts until timer t's next output tick.
uint32_t CountsToTick(int t) { return ((Target(t) - APU.APUTimer[t] - 1u) & 0xFF) + 1; }

// n stage-2 counts of timer t: an 8-bit counter that ticks the output and
// restarts when it equals the target (a target below the count is reached
// only after the counter wraps).
void CountStage2(int t, uint64_t n) {
    if (!APU.APUTimerEnabled[t] || n == 0) return;
    const uint64_t first = CountsToTick(t);
    if (n < first) {
        APU.APUTimer[t] = static_cast<uint16_t>((APU.APUTimer[t] + n) & 0xFF);
        return;
    }
    const QuotientRemainder after = Divide(n - first, Target(t));
    APU.APUTimer[t] = static_cast<uint16_t>(after.remainder);
    const uint64_t ticks = 1 + after.quotient;
    uint8_t& counter = IAPU.APURAM[0xFD + t];
    counter = static_cast<uint8_t>((counter + ticks) & 15);
    IAPU.APUWaitCounter += static_cast<uint32_t>(ticks);
    IAPU.APUExecuting = 1;
}

// The divider's rate and periods for the current settings.
struct TimerClock {
    uint64_t rate;  // tenths of a step per unit of APUCycles, times the ratio's master cycles
    uint64_t period01, period2;
};
TimerClock CurrentTimerClock() {
    const ClockRatio r = SoundClockRatio();
    return {TimerTenthsPerCycle() * r.soundCycles, kTimer01Period * r.masterCycles,
            kTimer2Period * r.masterCycles};
}

// When the next output tick of a running timer comes, so that counter reads
// before it need no work.
void ScheduleNextTick(const TimerClock& clock) {
    APU.APUTimerNextEvent = kNoTick;
    if (!clock.rate || !TimersGated()) return;
    const uint64_t phase = APU.APUTimerPhase;
    uint64_t need = UINT64_MAX;
    for (int t = 0; t < 2; t++)
        if (APU.APUTimerEnabled[t])
            need = std::min(need, clock.period01 - phase + (CountsToTick(t) - 1) * clock.period01);
    if (APU.APUTimerEnabled[2])
        need = std::min(need, clock.period2 - Divide(phase, clock.period2).remainder +
                                  (CountsToTick(2) - 1) * clock.period2);
    if (need == UINT64_MAX) return;
    const int64_t at =
        APU.APUTimerSync + static_cast<int64_t>(Divide(need + clock.rate - 1, clock.rate).quotient);
    if (at < kNoTick) APU.APUTimerNextEvent = static_cast<int32_t>(at);
}
void ScheduleNextTick() { ScheduleNextTick(CurrentTimerClock()); }

// Brings the dividers and counters from APUTimerSync up to `now`.
void AdvanceTimers(int32_t now) {
    if (now <= APU.APUTimerSync) return;
    const uint64_t elapsed = static_cast<uint64_t>(static_cast<int64_t>(now) - APU.APUTimerSync);
    APU.APUTimerSync = now;
    const TimerClock clock = CurrentTimerClock();
    const uint64_t phase = APU.APUTimerPhase;
    const QuotientRemainder slow = Divide(phase + elapsed * clock.rate, clock.period01);
    if (TimersGated()) {
        CountStage2(0, slow.quotient);
        CountStage2(1, slow.quotient);
        // Timer 2's period is an eighth of the others'.
        if (APU.APUTimerEnabled[2])
            CountStage2(2, 8 * slow.quotient + Divide(slow.remainder, clock.period2).quotient -
                               Divide(phase, clock.period2).quotient);
    }
    APU.APUTimerPhase = slow.remainder;
    ScheduleNextTick(clock);
}

// The boot program, the RAM under it, or $5A while RAM is disabled.
void FillBootWindow() {
    uint8_t* window = IAPU.APURAM + 0xFFC0;
    if (APU.APUShowROM)
        std::memcpy(window, APUBootROM, sizeof APUBootROM);
    else if (APU.APURAMDisabled)
        std::memset(window, 0x5A, sizeof APU.APUExtraRAM);
    else
        std::memcpy(window, APU.APUExtraRAM, sizeof APU.APUExtraRAM);
}

// Test bit 2 disables RAM: the sound CPU then reads $5A everywhere but in
// the I/O page and the visible boot program. The image takes the $5A while
// the real RAM waits in the backup (the I/O page's bytes are registers and
// stay). Bit 1 clear, or bit 2, sends the sound CPU's writes to the sink.
void ApplyRAMAccess() {
    uint8_t* ram = IAPU.APURAM;
    const bool disabled = (APU.APUTestRegister & 0x04) != 0;
    if (disabled && !APU.APURAMDisabled) {
        std::memcpy(RAMBackup, ram, APU_RAM_SIZE);
        std::memset(ram, 0x5A, 0xF0);
        std::memset(ram + 0x100, 0x5A, 0xFFC0 - 0x100);
    } else if (!disabled && APU.APURAMDisabled) {
        std::memcpy(ram, RAMBackup, 0xF0);
        std::memcpy(ram + 0x100, RAMBackup + 0x100, 0xFFC0 - 0x100);
    }
    if (disabled != (APU.APURAMDisabled != 0)) {
        APU.APURAMDisabled = disabled;
        FillBootWindow();
    }
    const bool writable = (APU.APUTestRegister & 0x02) && !disabled;
    IAPU.APUWriteRAM = writable ? ram : RAMWriteSink;
    KvrAPUSetDirectPage();
}

// Power-on and reset: test register $0A (timers running, RAM writable, full
// speed); timers off with period 256 and clear counters; the control
// register's reset clears the input ports.
void ResetTestAndTimers() {
    uint8_t* ram = IAPU.APURAM;
    APU.APUTestRegister = 0x0A;
    APU.APURAMDisabled = 0;
    APU.APUClockStopped = 0;
    for (int t = 0; t < 3; t++) {
        APU.APUTimerEnabled[t] = 0;
        APU.APUTimer[t] = 0;
        APU.APUTimerTarget[t] = 256;
        ram[0xFD + t] = 0;
    }
    std::memset(ram + 0xF4, 0, 4);
    APU.APUTimerSync = APU.APUCycles;
    APU.APUTimerPhase = 0;
    APU.APUTimerNextEvent = kNoTick;
    ApplyRAMAccess();
}

}  // namespace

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
    ResetTestAndTimers();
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

void KvrAPUSyncTimers() { AdvanceTimers(APU.APUCycles); }

void KvrWriteAPUControl(uint8_t value) {
    uint8_t* ram = IAPU.APURAM;
    KvrAPUSyncTimers();
    for (int t = 0; t < 3; t++) {
        if ((value & (1 << t)) && !APU.APUTimerEnabled[t]) {
            // A timer being switched on starts stage 2 and its counter afresh;
            // its divider runs on.
            APU.APUTimer[t] = 0;
            ram[0xFD + t] = 0;
        }
    }
    for (int t = 0; t < 3; t++) APU.APUTimerEnabled[t] = (value >> t) & 1;
    if (value & 0x10) ram[0xF4] = ram[0xF5] = 0;
    if (value & 0x20) ram[0xF6] = ram[0xF7] = 0;
    const uint8_t show = (value >> 7) & 1;
    if (show != APU.APUShowROM) {
        APU.APUShowROM = show;
        FillBootWindow();
    }
    if (IAPU.APUWriteRAM == ram) ram[0xF1] = value;
    ScheduleNextTick();
}

void KvrWriteAPUTimerTarget(int timer, uint8_t value) {
    KvrAPUSyncTimers();
    if (IAPU.APUWriteRAM == IAPU.APURAM) IAPU.APURAM[0xFA + timer] = value;
    APU.APUTimerTarget[timer] = value ? value : 256;
    ScheduleNextTick();
}

void KvrWriteAPUTest(uint8_t value) {
    if (IAPU.APUWriteRAM == IAPU.APURAM) IAPU.APURAM[0xF0] = value;  // the RAM under it
    // The register takes no writes while the direct-page flag is set.
    if (APURegisters.ApuP & APU_FLAG_DIRECT_PAGE) return;
    KvrAPUSyncTimers();
    const bool wasGated = TimersGated();
    APU.APUTestRegister = value;
    if (wasGated && !TimersGated()) {
        // Stopping stage 1 while its output is high is a falling edge too.
        const TimerClock clock = CurrentTimerClock();
        const uint64_t period01 = clock.period01, period2 = clock.period2;
        const uint64_t phase = APU.APUTimerPhase;
        if (phase >= period01 / 2) {
            CountStage2(0, 1);
            CountStage2(1, 1);
        }
        if (Divide(phase, period2).remainder >= period2 / 2) CountStage2(2, 1);
    }
    if ((value >> 6) == 2) {
        // The clock stops: nothing runs the sound CPU again before a reset.
        APU.APUClockStopped = 1;
        IAPU.APUExecuting = 0;
    }
    ApplyRAMAccess();
    KvrAPURebuildCycleTable();
    ScheduleNextTick();
}

// At the line end APUCycles has already moved back by a line; the timers'
// times follow it. Nothing needs counting unless a tick has come by now:
// then the counters move and a suspended sound CPU wakes. A sound CPU still
// behind the line end takes its ticks as it reads them. Now and then the
// timers are brought up to date anyway, so that their time stays near the
// present.
void KvrAPULineEndTimers() {
    const int32_t line = static_cast<int32_t>(LineLength());
    APU.APUTimerSync -= line;
    APU.APUTimerNextEvent -= line;
    constexpr int32_t kFarBack = -(1 << 24);
    const int32_t now = std::min(APU.APUCycles, 0);
    if (now >= APU.APUTimerNextEvent || APU.APUTimerSync < kFarBack) [[unlikely]]
        AdvanceTimers(std::max(now, kFarBack));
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
