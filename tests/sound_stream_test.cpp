// The window's sound stream: the rate control, the queue between the
// emulation and the device's thread, muting, the stream against simulated
// clocks and displays, and the [sound] settings of lumivane.ini.
#include "frontend/sound_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/input_config.h"
#include "frontend/sound_config.h"
#include "platform/sdl/sdl_backend.h"
namespace {

// mkdtemp writes the final name over the X characters, so the template has to be a writable array.
// The caller removes the directory.
std::string TempDir() {
    char tmpl[] = "/tmp/lumivane-sound-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    return tmpl;
}

// ---- rate control ----

TEST(RateControl, TheQueueLevelGivesTheRatioWithinHalfAPercent) {
    // The proportional part is 0.005 times the shortfall as a share of the target: at level 1000
    // of 2000 that is 0.005 * 0.5 = 0.0025. The first update also adds 1/256 of that as the
    // integral. A short queue gives a ratio above 1, an overfull one a ratio below 1.
    struct Case {
        double Level;
        double Ratio;
    } cases[] = {
        {2000, 1.0},                           // at the target
        {1000, 1 + 0.0025 * (1 + 1.0 / 256)},  // half empty: half the nudge, and the first integral step
        {3000, 1 - 0.0025 * (1 + 1.0 / 256)},  //
        {0, 1.005},                            // empty: the full nudge, clamped
        {-50, 1.005},                          //
        {4000, 0.995},                         // twice the target
        {1e12, 0.995},                         // clamped
    };
    for (const Case& c : cases) {
        // A new control for each level, because the integral would carry over from one case to the
        // next.
        KvrRateControl control(2000);
        EXPECT_NEAR(control.Update(c.Level), c.Ratio, 1e-9) << c.Level;
    }
}

TEST(RateControl, ASteadyOffsetIsLearnedAndTheNudgeNeverPassesItsLimit) {
    // Level 1800 is a tenth short, so the proportion gives only 0.0005 and the integral must
    // supply the other 0.0045. At 0.0005 / 256 an update that takes 2304 updates, within the 3600
    // run here. At 2000 there is no error and nothing builds up.
    struct Case {
        double Level;  // held for a minute of frames
        double Final;
    } cases[] = {{1800, 1.005}, {2200, 0.995}, {2000, 1.0}};
    for (const Case& c : cases) {
        KvrRateControl control(2000);
        double ratio = 1;
        for (int i = 0; i < 3600; i++) {
            ratio = control.Update(c.Level);
            // Checked on each update and not just at the end, so a passing overshoot fails too.
            // The 1e-12 allows for rounding.
            ASSERT_LE(std::fabs(ratio - 1), KVR_SOUND_NUDGE + 1e-12) << c.Level;
        }
        EXPECT_NEAR(ratio, c.Final, 1e-9) << c.Level << ": the integral takes up what the proportion leaves";
    }
    // What was learned stays when the queue is back at its target.
    KvrRateControl control(2000);
    for (int i = 0; i < 3600; i++) control.Update(1500);
    control.Restart();
    // At the target the proportional part is zero, so a ratio this high can come only from the
    // integral, which Restart therefore has to keep.
    EXPECT_GT(control.Update(2000), 1.004);
}

TEST(RateControl, TheSawtoothOfADevicesBlocksBarelyMovesTheRatio) {
    // A device taking 1024 pairs at a time: the level seen at each push
    // swings by a block around the target.
    KvrRateControl control(2048);
    double lowest = 2, highest = 0;
    for (int i = 0; i < 3600; i++) {
        // One step of +700 and two of -350 cancel out, so the mean stays on target while the level
        // swings by 1050, about one block. A ratio following the raw level would swing by 0.005 *
        // 1050 / 2048, about 0.0026 and five times the limit below, so the control has to smooth
        // what it sees.
        const double ratio = control.Update(2048 + (i % 3 == 0 ? 700.0 : -350.0));
        // The first 101 updates are left out to let the control settle.
        if (i > 100) lowest = std::min(lowest, ratio), highest = std::max(highest, ratio);
    }
    EXPECT_LT(highest - lowest, 0.0005) << "a wobble of " << (highest - lowest) * 100 << "%";
}

// ---- the queue ----

// One step: W n writes n pairs numbered on from 1 (left = right = number);
// R reads as many as Expect holds and compares (0 is silence); C clears.
struct Op {
    char Kind;
    // Used by W alone; R takes its length from Expect.
    int Count;
    std::vector<int> Expect;
    size_t Dropped = 0;  // by this write
};

TEST(SoundRing, WrapsPlaysSilenceOnUnderrunAndDropsTheOldestOnOverrun) {
    // In the underrun case, with a start level of 4, two queued pairs play as silence and stay
    // queued. Two more reach the level and 1 to 4 come out. Running dry there counts one underrun,
    // and 5 to 7 then wait until 8 arrives. In the overrun case, 6 + 5 pairs into room for 8 drop
    // 1 to 3. Reading exactly what is queued, or reading after a clear, counts no underrun.
    struct Case {
        const char* What;
        size_t Capacity, Start;
        std::vector<Op> Ops;
        uint64_t Underruns;
    } cases[] = {
        {"wraps round its end",
         8,
         0,
         {{'W', 5, {}}, {'R', 0, {1, 2, 3, 4}}, {'W', 6, {}}, {'R', 0, {5, 6, 7, 8, 9, 10, 11}}},
         0},
        {"underrun: the rest is silence, then it waits for its start level",
         8,
         4,
         {{'W', 2, {}},
          {'R', 0, {0, 0}},
          {'W', 2, {}},
          {'R', 0, {1, 2, 3}},
          {'R', 0, {4, 0, 0}},
          {'W', 3, {}},
          {'R', 0, {0, 0}},
          {'W', 1, {}},
          {'R', 0, {5, 6, 7, 8}}},
         1},
        {"overrun drops the oldest",
         8,
         0,
         {{'W', 6, {}}, {'W', 5, {}, 3}, {'R', 0, {4, 5, 6, 7, 8, 9, 10, 11, 0}}},
         1},
        {"a write larger than the queue keeps its newest",
         4,
         0,
         {{'W', 10, {}, 6}, {'R', 0, {7, 8, 9, 10}}},
         0},
        {"clearing silences at once",
         8,
         0,
         {{'W', 5, {}}, {'C', 0, {}}, {'R', 0, {0, 0}}, {'W', 1, {}}, {'R', 0, {6}}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        KvrSoundRing ring;
        ring.Reset(c.Capacity, c.Start);
        // Numbering runs on through the whole case, over dropped and cleared pairs too, so a value
        // read back tells which write it came from.
        int next = 1;
        for (const Op& op : c.Ops) {
            if (op.Kind == 'W') {
                std::vector<int16_t> pairs;
                for (int i = 0; i < op.Count; i++, next++)
                    pairs.insert(pairs.end(), 2, static_cast<int16_t>(next));
                EXPECT_EQ(ring.Write(pairs.data(), op.Count), op.Dropped);
            } else if (op.Kind == 'C') {
                ring.Clear();
            } else {
                // Filled with -1 so that silence has to be written by Read; samples left untouched
                // would not compare equal to 0.
                std::vector<int16_t> out(op.Expect.size() * 2, -1);
                ring.Read(out.data(), op.Expect.size());
                std::vector<int> left, right;
                for (size_t i = 0; i < op.Expect.size(); i++)
                    left.push_back(out[2 * i]), right.push_back(out[2 * i + 1]);
                EXPECT_EQ(left, op.Expect);
                EXPECT_EQ(right, op.Expect);
            }
        }
        EXPECT_EQ(ring.Figures().Underruns, c.Underruns);
    }
}

TEST(SoundRing, AReaderThreadAndAWriterSeeEveryPairInOrder) {
    // The device's thread against the emulation's: nothing torn, lost or
    // repeated while the queue neither fills nor runs dry for long.
    KvrSoundRing ring;
    ring.Reset(4096, 0);
    // More than 65536, so the numbers wrap in 16 bits and both threads work with the low 16 bits
    // of the count.
    constexpr int kPairs = 200000;
    std::atomic<bool> ordered{true};
    std::thread reader([&] {
        int expect = 0;
        std::vector<int16_t> out(2 * 256);
        while (expect < kPairs) {
            // Read returns how many real pairs it gave, and the silence that fills the rest must
            // not be counted as data. The start level of 0 lets each queued pair out at once.
            const size_t got = ring.Read(out.data(), 256);
            for (size_t i = 0; i < got; i++) {
                // Numbers above 32767 are stored as negative samples; the unsigned cast brings
                // them back to 0 to 65535.
                const int v = static_cast<uint16_t>(out[2 * i]);
                if (v != (expect & 0xFFFF) || out[2 * i + 1] != out[2 * i]) ordered = false;
                expect++;
            }
            if (got < 256) std::this_thread::yield();
        }
    });
    std::vector<int16_t> pairs(2 * 200);
    for (int sent = 0; sent < kPairs;) {
        // Only the reader lowers the level in the meantime, so a write adds at most 200 to 3000
        // and stays under the capacity of 4096. A dropped pair would leave the reader short of
        // kPairs and its loop would not end.
        if (ring.Level() > 3000) {
            std::this_thread::yield();
            continue;
        }
        const int n = std::min(200, kPairs - sent);
        for (int i = 0; i < n; i++)
            pairs[2 * i] = pairs[2 * i + 1] = static_cast<int16_t>((sent + i) & 0xFFFF);
        ring.Write(pairs.data(), n);
        sent += n;
    }
    // The join comes before the checks, so the reader's last pairs are included in ordered.
    reader.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(ring.Figures().Dropped, 0u);
}

// ---- the stream ----

// One frame of a tone at 32 kHz: the console's 532 or 533 pairs.
class Tone {
public:
    explicit Tone(double hz, double amplitude = 12000) : hz_(hz), amplitude_(amplitude) {}
    // n_ runs on between calls, so the sine has no jump where two pushes meet. The pointer is into
    // pairs_ and holds only until the next call.
    const int16_t* Next(uint32_t frames) {
        pairs_.resize(2 * frames);
        for (uint32_t i = 0; i < frames; i++, n_++)
            pairs_[2 * i] = pairs_[2 * i + 1] =
                static_cast<int16_t>(std::lround(amplitude_ * std::sin(2 * M_PI * hz_ * n_ / 32000.0)));
        return pairs_.data();
    }

private:
    double hz_, amplitude_;
    uint64_t n_ = 0;
    std::vector<int16_t> pairs_;
};

TEST(SoundStream, TheQueueTargetIsTheLatencyLessTheDevicesBlockAndAtLeastTwoBlocks) {
    // At 44100 Hz, 60 ms is 2646 pairs. Less a block of 512 that is 2134; less 1024 it would be
    // 1622, so two blocks, 2048, apply instead. At 20 ms, 882 - 512 = 370 is raised to 1024 in the
    // same way.
    struct Case {
        uint32_t Rate, Period, LatencyMs;
        size_t Target;
    } cases[] = {
        {44100, 512, 60, 2134}, {44100, 1024, 60, 2048}, {48000, 480, 100, 4320}, {44100, 512, 20, 1024}};
    for (const Case& c : cases) {
        KvrSoundStream s;
        std::string error;
        ASSERT_TRUE(s.Open(c.Rate, c.Period, c.LatencyMs, error)) << error;
        EXPECT_EQ(s.Figures().Target, c.Target) << c.Rate << " " << c.Period << " " << c.LatencyMs;
    }
    KvrSoundStream s;
    std::string error;
    EXPECT_FALSE(s.Open(0, 512, 60, error));
    EXPECT_FALSE(error.empty());
}

TEST(SoundStream, MutingSilencesAtOnceDropsPushesAndTheSoundComesBackAfterwards) {
    KvrSoundStream s;
    std::string error;
    ASSERT_TRUE(s.Open(44100, 512, 60, error)) << error;
    Tone tone(440);
    std::vector<int16_t> out(2 * 512);
    // Each call takes one block of 512 pairs out of the stream and returns its loudest sample. A
    // block holds about five cycles of 440 Hz, so a playing tone is sure to show its peak.
    auto loud = [&] {
        s.Pull(out.data(), 512);
        int peak = 0;
        for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
        return peak;
    };
    // Five pushes of 533 pairs at 32000 Hz become about 3670 at 44100 Hz, past the target of 2134
    // at which playing starts.
    for (int i = 0; i < 5; i++) s.Push(tone.Next(533), 533, 32000);
    EXPECT_GT(loud(), 10000) << "playing once the target is queued";
    s.SetMuted(true);
    EXPECT_EQ(loud(), 0) << "silent at once, not once the queue has drained";
    for (int i = 0; i < 5; i++) s.Push(tone.Next(533), 533, 32000);
    // A level of 0 also shows that muting emptied the queue, since more than 3000 pairs were still
    // waiting when it began.
    EXPECT_EQ(s.Figures().Level, 0u) << "pushes are dropped while muted";
    EXPECT_EQ(loud(), 0);
    s.SetMuted(false);
    // The queue starts empty again after the mute, so it needs filling past the target once more.
    for (int i = 0; i < 5; i++) s.Push(tone.Next(533), 533, 32000);
    EXPECT_GT(loud(), 10000);
}

// A front end presenting on a display of displayHz: each refresh runs the
// emulated frames that are due (so they come in bursts of 0, 1 or 2), while
// the device takes its blocks by its own clock, `drift` fast.
struct SimulatedRun {
    uint64_t Underruns, Dropped;
    double MeanLevel;  // over the second half, seen at the pushes, as a part of the target
    double Peak, Hz;   // of the sound played in the second half
};
// Runs on a computed clock in one thread, so the result does not depend on the machine's speed. At
// each refresh the device first takes the blocks that came due, then the due frames are pushed.
SimulatedRun Simulate(double displayHz, double drift, uint32_t period, double seconds) {
    KvrSoundStream s;
    std::string error;
    EXPECT_TRUE(s.Open(44100, period, KVR_SOUND_LATENCY_MS, error)) << error;
    Tone tone(1000);
    // block is the time in seconds between two pulls. A positive drift makes it shorter: 512 pairs
    // last 11.61 ms at the nominal rate and 11.57 ms at 0.003.
    const double frameHz = 60.0988, block = period / (44100 * (1 + drift));
    double owed = 0, nextBlock = block, levels = 0, peak = 0;
    uint64_t frame = 0, pushes = 0, crossings = 0, played = 0;
    int16_t last = 0;
    std::vector<int16_t> out(2 * period);
    for (uint64_t tick = 1; tick / displayHz < seconds; tick++) {
        const double now = tick / displayHz;
        const bool measuring = now > seconds / 2;
        for (; nextBlock < now; nextBlock += block) {
            s.Pull(out.data(), period);
            for (uint32_t i = 0; measuring && i < period; i++, played++) {
                // Counts rises through zero, one for each cycle of the tone. last starts at 0, so
                // the first measured sample cannot count as a rise.
                if (last < 0 && out[2 * i] >= 0) crossings++;
                last = out[2 * i];
                peak = std::max(peak, std::fabs(static_cast<double>(last)));
            }
        }
        for (; (frame + 1) / frameHz <= now; frame++) {
            // Read just before the push, after the device's blocks were taken, where the queue is
            // near its lowest.
            if (measuring) levels += static_cast<double>(s.Figures().Level), pushes++;
            // A frame is worth about 532.46 pairs. The fraction is carried over, so pushes
            // alternate between 532 and 533 and no sound is lost over a long run.
            owed += 32000 / frameHz;
            const uint32_t n = static_cast<uint32_t>(owed);
            owed -= n;
            s.Push(tone.Next(n), n, 32000);
        }
    }
    const KvrSoundStreamFigures f = s.Figures();
    // The tone as heard: its crossings at the device's real rate.
    return {f.Ring.Underruns, f.Ring.Dropped,
            levels / static_cast<double>(pushes) / static_cast<double>(f.Target), peak,
            static_cast<double>(crossings) / static_cast<double>(played) * 44100 * (1 + drift)};
}

TEST(SoundStream, NeitherCracklesNorDriftsOnAnyDisplayWithADeviceClockOff) {
    // Each drift lies inside the 0.005 nudge. Without correction a device 0.45% fast would take
    // about 198 pairs a second too many and empty a queue of 2048 in some ten seconds, well within
    // the 60 simulated here.
    struct Case {
        double DisplayHz, Drift;
        uint32_t Period;
    } cases[] = {{50, 0.003, 512},   {60, -0.003, 512}, {120, 0.004, 1024},
                 {144, -0.004, 512}, {144, 0, 1024},    {60, 0.0045, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.DisplayHz << " Hz display, device " << c.Drift * 100
                                        << "% fast, blocks of " << c.Period);
        const SimulatedRun r = Simulate(c.DisplayHz, c.Drift, c.Period, 60);
        // Underruns and drops count over the whole run, the start included, while level, pitch and
        // peak come from the second half.
        EXPECT_EQ(r.Underruns, 0u) << "crackles";
        EXPECT_EQ(r.Dropped, 0u);
        EXPECT_NEAR(r.MeanLevel, 1.0, 0.25) << "the queue drifted from its target";
        // Playing at the nominal rate on the 0.45% fast device would give 1004.5 Hz, outside this
        // margin.
        EXPECT_NEAR(r.Hz, 1000, 2) << "the tone is heard at its own pitch";
        EXPECT_NEAR(r.Peak, 12000, 400) << "the resampler keeps the level";
    }
}

// ---- the device's side ----

// Counts the pairs it gives: left n, right -n.
struct Counting {
    // Atomic because the test reads it while the output is still pulling. Next is plain and is
    // read only after the output has been destroyed.
    std::atomic<int> Pulls{0};
    // Starts at 1 so that no counted pair looks like silence in the file.
    int16_t Next = 1;
    static void Pull(void* user, int16_t* out, size_t frames) {
        auto* c = static_cast<Counting*>(user);
        for (size_t i = 0; i < frames; i++, c->Next++) out[2 * i] = c->Next, out[2 * i + 1] = -c->Next;
        c->Pulls++;
    }
};

// Polls every 10 ms for up to about 5 seconds. The last call to done gives the answer, so a
// condition met during the final sleep still counts.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(SoundOutputSource, TheOutputPlaysWhatItPullsSilenceWhileMutedAndNoPullOnceTheSourceIsGone) {
    // SDL's disk driver writes what the output plays to a file.
    const std::string dir = TempDir(), file = dir + "/played.raw";
    // SDL reads these variables when its audio is started and opened, so they are set before the
    // output exists.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_AUDIO_SAMPLES", "256", 1);
    // Declared outside the block so that it outlives the output that holds a pointer to it.
    Counting source;
    {
        std::unique_ptr<platform::SoundOutput> out = platform::sdl::CreateSoundOutput();
        ASSERT_EQ(out->Start(), 0) << out->ErrorText();
        ASSERT_EQ(out->Open(44100, 2), 0) << out->ErrorText();
        platform::SoundFormat format;
        ASSERT_EQ(out->GetFormat(format), 0);
        EXPECT_EQ(format.Frames, 256) << "SDL_AUDIO_SAMPLES sets the block";
        ASSERT_EQ(out->CreateBuffer(4096), 0);
        ASSERT_EQ(out->Play(), 0);
        out->SetSource(Counting::Pull, &source);
        EXPECT_TRUE(WaitFor([&] { return source.Pulls >= 4; }));
        out->SetMuted(true);
        // A pull already running when the mute is set may still finish after this read, hence the
        // one extra allowed below. 60 ms would otherwise be time for about ten blocks of 256
        // pairs.
        const int muted = source.Pulls;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_LE(source.Pulls, muted + 1) << "a muted output pulls nothing";
        out->SetMuted(false);
        EXPECT_TRUE(WaitFor([&] { return source.Pulls >= muted + 4; }));
        out->SetSource(nullptr, nullptr);
        // Read right after SetSource and later compared without tolerance, so SetSource must not
        // return while a pull is still running.
        const int last = source.Pulls;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(source.Pulls, last) << "no pull once the source is gone";
    }
    // The file: the counted pairs in order, with only silence between them.
    std::ifstream in(file, std::ios::binary);
    // The output went out of scope above, which closes the file, so everything played can be read
    // back here.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    int16_t expect = 1;
    size_t counted = 0;
    bool ordered = true;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        // Silence before the source was set, during the mute and after its removal is skipped, so
        // the count has to run on unbroken across these gaps.
        if (samples[i] == 0 && samples[i + 1] == 0) continue;
        if (samples[i] != expect || samples[i + 1] != -expect) ordered = false;
        expect++;
        counted++;
    }
    EXPECT_TRUE(ordered) << "the pulled pairs, whole and in order";
    // Next is the number the following pair would get, so Next - 1 pairs were given out.
    EXPECT_EQ(counted, static_cast<size_t>(source.Next - 1)) << "every pair pulled was played";
    std::remove(file.c_str());
    rmdir(dir.c_str());
}

// ---- the [sound] settings ----

TEST(SoundConfig, TheLatencyComesFromTheSoundSectionAndABadValueGivesTheDefaultWithOneWarning) {
    // The accepted range is 20 to 500 with both ends included. An unknown name is reported but
    // leaves a later Latency in force, while a bad value brings back 60 even after a good 100.
    // Only the first problem makes the warning.
    struct Case {
        const char* Text;
        uint32_t Latency;
        const char* Warning;  // the start of the one line, or "" for none
    } cases[] = {
        {"", 60, ""},
        {"[sound]\nLatency = 100\n", 100, ""},
        {"# mine\n[Sound]\n latency=20 \n", 20, ""},
        {"[sound]\nLatency = 500\n", 500, ""},
        {"[keyboard]\nA = X\n[sound]\nLatency = 90\n[controller]\nA = b\n", 90, ""},
        {"[keyboard]\nLatency = 90\n", 60, ""},  // the key map's business
        {"[sound]\nLatency = 19\n", 60, "line 2: the latency '19'"},
        {"[sound]\nLatency = 501\n", 60, "line 2: the latency '501'"},
        {"[sound]\nLatency = fast\n", 60, "line 2: the latency 'fast'"},
        {"[sound]\nLatency = -5\n", 60, "line 2:"},
        {"[sound]\nLatency = 80ms\n", 60, "line 2:"},
        {"[sound]\nLatency =\n", 60, "line 2:"},
        {"[sound]\nLatency = 99999999999\n", 60, "line 2:"},
        {"[sound]\nVolume = 3\nLatency = 90\n", 90, "line 2: unknown sound setting 'Volume'"},
        {"[sound]\nloud\n", 60, "line 2: expected NAME = VALUE"},
        {"[sound]\nLatency = 1\nLatency = abc\n", 60, "line 2:"},  // the first problem only
        {"[sound]\nLatency = 100\nLatency = abc\n", 60, "line 3:"},
    };
    for (const Case& c : cases) {
        // The old text has to be cleared by the parser, or the cases without a warning fail.
        std::string warning = "stale";
        const KvrSoundConfig config = KvrParseSoundConfig(c.Text, warning);
        EXPECT_EQ(config.LatencyMs, c.Latency) << c.Text;
        // This tests that the warning begins with the given text. An empty text fits any warning,
        // so the next check compares emptiness as well.
        EXPECT_EQ(warning.rfind(c.Warning, 0), 0u) << c.Text << " -> " << warning;
        EXPECT_EQ(warning.empty(), !*c.Warning) << c.Text << " -> " << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << "one line";
    }
    // The key map reads the same file and leaves the [sound] section alone.
    KvrInputConfig keys = KvrDefaultInputConfig();
    std::string error;
    EXPECT_TRUE(KvrParseInputConfig("[sound]\nLatency = 80\n[keyboard]\nA = K\n", keys, error)) << error;
    // Codes[0] belongs to the A entry, which now holds K alone in place of its default.
    EXPECT_EQ(keys.Keyboard.Codes[0], std::vector<int>{platform::KeyCode("K")});
}

TEST(SoundConfig, TheFileIsTheKeyMapsLumivaneIniAndItsWarningNamesIt) {
    const std::string dir = TempDir();
    std::string warning;
    EXPECT_EQ(KvrLoadSoundConfig(dir, warning).LatencyMs, KVR_SOUND_LATENCY_MS);
    EXPECT_TRUE(warning.empty()) << "the key map already says the file is missing";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load. Opening it again further down replaces the old content.
    std::ofstream(dir + "/lumivane.ini") << "[sound]\nLatency = 120\n";
    EXPECT_EQ(KvrLoadSoundConfig(dir, warning).LatencyMs, 120u);
    EXPECT_TRUE(warning.empty()) << warning;
    std::ofstream(dir + "/lumivane.ini") << "[sound]\nLatency = soon\n";
    EXPECT_EQ(KvrLoadSoundConfig(dir, warning).LatencyMs, KVR_SOUND_LATENCY_MS);
    EXPECT_EQ(warning.rfind(dir + "/lumivane.ini: line 2:", 0), 0u) << warning;
    // rmdir removes only an empty directory, so the file goes first.
    std::remove((dir + "/lumivane.ini").c_str());
    rmdir(dir.c_str());
}

}  // namespace
