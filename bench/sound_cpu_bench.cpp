// Sound-CPU throughput: instructions per second through the catch-up loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/cpu65c816.h"
#include "core/machine.h"
#include "core/memory_map.h"
#include "core/settings.h"

namespace {

void StartSoundUnit(const std::vector<uint8_t>& program) {
    KvrMachineStartup();
    KvrSetAPUCycleUnit(14);
    KvrResetSoundUnit();
    ICPU.CPUExecuting = 1;
    for (size_t i = 0; i < program.size(); i++) IAPU.APURAM[0x0200 + i] = program[i];
    KvrAPUSetPC(0x0200);
}

// Average cost of one instruction of the program, in cycle units (not timed).
double CalibrateUnitsPerInstruction() {
    const int32_t start = APU.APUCycles;
    constexpr int kSteps = 100000;
    for (int i = 0; i < kSteps; i++) KvrAPUStep();
    return static_cast<double>(APU.APUCycles - start) / kSteps;
}

void RunProgram(benchmark::State& state, const std::vector<uint8_t>& program) {
    StartSoundUnit(program);
    const double unitsPerInstruction = CalibrateUnitsPerInstruction();
    constexpr int32_t kBurst = 50'000'000;  // about 1.4 s of sound-CPU time
    double instructions = 0;
    for (auto _ : state) {
        APU.APUCycles = 0;
        IAPU.APUExecuting = 1;
        KvrAPURunTo(kBurst);
        instructions += APU.APUCycles / unitsPerInstruction;
    }
    state.counters["instructions/s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
}

// A typical sound-driver mix: loads and stores on the direct page, ALU work,
// word moves, shifts, a short counted loop and a branch back.
const std::vector<uint8_t> kDriverMix = {
    0xE4, 0x10,        // mov a,$10
    0x88, 0x01,        // adc a,#$01
    0xC4, 0x10,        // mov $10,a
    0x5D,              // mov x,a
    0xF5, 0x00, 0x03,  // mov a,!$0300+x
    0x44, 0x11,        // eor a,$11
    0xBA, 0x12,        // movw ya,$12
    0x3A, 0x12,        // incw $12
    0x68, 0x55,        // cmp a,#$55
    0xF0, 0x00,        // beq +0
    0x0B, 0x14,        // asl $14
    0x8B, 0x15,        // dec $15
    0xF7, 0x16,        // mov a,[$16]+y
    0xD5, 0x00, 0x04,  // mov !$0400+x,a
    0x8D, 0x03,        // mov y,#$03
    0xFE, 0xFE,        // dbnz y,*
    0x3F, 0x40, 0x02,  // call $0240
    0x2F, 0x00,        // bra to the start (displacement set below)
};

std::vector<uint8_t> DriverMixWithSubroutine() {
    const size_t size = kDriverMix.size();
    std::vector<uint8_t> program(0x40, 0x00);
    std::copy(kDriverMix.begin(), kDriverMix.end(), program.begin());
    program[size - 1] = static_cast<uint8_t>(0x100 - size);
    // $0240: push a / mov a,$f8 / or a,#$01 / pop a / ret
    program.insert(program.end(), {0x2D, 0xE4, 0xF8, 0x08, 0x01, 0xAE, 0x6F});
    return program;
}

void BM_SoundCpuDriverMix(benchmark::State& state) { RunProgram(state, DriverMixWithSubroutine()); }
BENCHMARK(BM_SoundCpuDriverMix)->Unit(benchmark::kMillisecond);

// Line-sized catch-ups, each followed by the line end's timer step, as the
// main CPU's loop drives them. The instructions per line are counted once
// by running the same lines one instruction at a time (not timed).
constexpr int kLinesPerIteration = 2000;

void RunLines(bool stepwise) {
    const int32_t line = Settings.H_Max;
    for (int i = 0; i < kLinesPerIteration; i++) {
        if (stepwise)
            while (APU.APUCycles <= line) KvrAPUStep();
        else
            KvrAPURunTo(line);
        APU.APUCycles -= line;
        KvrAPULineEndTimers();
    }
}

void RunProgramByLines(benchmark::State& state, const std::vector<uint8_t>& program) {
    StartSoundUnit(program);
    APU.APUCycles = 0;
    int64_t steps = 0;
    for (int i = 0; i < kLinesPerIteration; i++) {
        while (APU.APUCycles <= Settings.H_Max) {
            KvrAPUStep();
            steps++;
        }
        APU.APUCycles -= Settings.H_Max;
        KvrAPULineEndTimers();
    }
    double instructions = 0;
    const uint64_t skippedBefore = KvrAPUSkippedPasses();
    for (auto _ : state) {
        RunLines(false);
        instructions += static_cast<double>(steps);
    }
    state.counters["instructions/s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["skipped/iteration"] =
        static_cast<double>(KvrAPUSkippedPasses() - skippedBefore) / static_cast<double>(state.iterations());
}

// The music drivers' wait for the next tempo tick: timer 0 at 8 kHz / 32,
// BBC $FD.0,$ until it ticks, a little work, and back. The poll is skipped
// to the tick.
void BM_SoundCpuTimerPoll(benchmark::State& state) {
    RunProgramByLines(state, {
                                 0x8F, 0x20, 0xFA,  // mov $fa,#$20
                                 0x8F, 0x01, 0xF1,  // mov $f1,#$01
                                 0x13, 0xFD, 0xFD,  // bbc $fd.0,$
                                 0xE4, 0x10,        // mov a,$10
                                 0x88, 0x03,        // adc a,#$03
                                 0xC4, 0x10,        // mov $10,a
                                 0x8D, 0x10,        // mov y,#$10
                                 0xFE, 0xFE,        // dbnz y,$
                                 0x2F, 0xF1,        // bra to the poll
                             });
}
BENCHMARK(BM_SoundCpuTimerPoll)->Unit(benchmark::kMillisecond);

// Through the I/O page without a skip: the loop also writes, so every pass
// runs.
void BM_SoundCpuCounterReads(benchmark::State& state) {
    RunProgramByLines(state, {
                                 0x8F, 0x01, 0xFA,  // mov $fa,#$01
                                 0x8F, 0x01, 0xF1,  // mov $f1,#$01
                                 0xE4, 0xFD,        // mov a,$fd
                                 0xC4, 0x10,        // mov $10,a
                                 0x2F, 0xFA,        // bra back to the read
                             });
}
BENCHMARK(BM_SoundCpuCounterReads)->Unit(benchmark::kMillisecond);

}  // namespace
