// The sound device's set-up against a fake output: the seven steps in order
// with their results, the fill of every locked byte and nothing past them,
// the first failure ending the set-up, and writing into the looping buffer.
#include "frontend/sound_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the buffer as two separate parts, each followed by guard bytes,
// and locks it as two regions (as a lock that wraps gives them).
class FakeOutput final : public platform::SoundOutput {
public:
    // These bytes keep their fill pattern unless something writes beyond the size a region was
    // handed out with.
    static constexpr size_t kGuard = 64;

    int Start() override { return Step("Start"); }
    int Open(int rate, int channels) override {
        openedRate = rate;
        openedChannels = channels;
        return Step("Open");
    }
    int GetFormat(platform::SoundFormat& f) override {
        f = {rate, 2, 16, 1024};
        return Step("GetFormat");
    }
    int CreateBuffer(size_t bytes) override {
        size = bytes;
        // The two parts carry different patterns, so neither guard can be mistaken for filled
        // data. bytes must be at least split, because the subtraction below is unsigned: 529200 -
        // 100001 leaves 429199 bytes for the second part.
        first.assign(split + kGuard, 0x11);
        second.assign(bytes - split + kGuard, 0x22);
        return Step("CreateBuffer");
    }
    // Hands out both whole parts whatever range is asked for and only records the request, so data
    // meant for any offset lands at first[0]. The tests check the offset itself through lockedAt.
    int Lock(size_t offset, size_t bytes, platform::SoundRegion r[2]) override {
        lockedAt = offset;
        lockedBytes = bytes;
        r[0] = {first.data(), split};
        r[1] = {second.data(), size - split};
        return Step("Lock");
    }
    int Unlock() override { return Step("Unlock"); }
    int SetVolume(int level) override {
        volume = level;
        return Step("SetVolume");
    }
    int Play() override { return Step("Play"); }
    void SetMuted(bool m) override { muted = m; }
    size_t PlayPosition() override { return 0; }
    // Names the latest recorded call, which is the failed one as long as the caller stops there.
    // calls must not be empty.
    std::string ErrorText() override { return "fake failure in " + calls.back(); }

    // The name goes in before the comparison, so counting starts at 1 and a failAt of 0 never
    // matches. With failAt 5 the fifth call, Lock, returns -5. SetMuted and PlayPosition do not
    // pass through here and so do not shift the numbering.
    int Step(const char* name) {
        calls.push_back(name);
        return calls.size() == failAt ? -5 : 0;
    }

    size_t failAt = 0;  // the call that fails (1 = Start), 0: none
    // Odd, so the border between the two regions falls inside a 16-bit sample.
    size_t split = 100001;
    int rate = 48000;
    std::vector<std::string> calls;
    std::vector<uint8_t> first, second;
    // The 99 here and the 1 in volume differ from what the set-up should leave, so a call that was
    // never made cannot pass for a correct one.
    size_t size = 0, lockedAt = 99, lockedBytes = 0;
    int openedRate = 0, openedChannels = 0, volume = 1;
    bool muted = false;
};

struct Shown {
    std::string Step, Description;
    int Code;
};
// Outlives each test, so a test that passes Keep clears it first.
std::vector<Shown> gShown;
void Keep(const char* step, int code, const std::string& description) {
    gShown.push_back({step, description, code});
}

const char* const kSteps[] = {"DirectSoundCreate()",
                              "SetCooperateLevel()",
                              "GetCaps()",
                              "CreateSoundBuffer()",
                              "Lock()",
                              "Unlock()",
                              "Play()"};

bool All(const std::vector<uint8_t>& v, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to; i++)
        if (v[i] != value) return false;
    return true;
}

}  // namespace

TEST(SoundDevice, SevenStepsEachShownWithItsResultAndEveryLockedByteFilled) {
    gShown.clear();
    FakeOutput out;
    EXPECT_EQ(KvrInitDirectSound(out, Keep), 0);
    // Ends the test on a mismatch, since the loop below indexes seven entries.
    ASSERT_EQ(gShown.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(gShown[i].Step, kSteps[i]);
        EXPECT_EQ(gShown[i].Description, "The request completed successfully.");
    }
    // Eight calls stand behind seven shown steps, because SetVolume runs between Unlock and Play
    // without a step name.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Start", "Open", "GetFormat", "CreateBuffer", "Lock",
                                                   "Unlock", "SetVolume", "Play"}));
    EXPECT_EQ(out.openedRate, 44100);
    EXPECT_EQ(out.openedChannels, 2);
    // 44100 pairs a second at 4 bytes each, times 3, gives 529200.
    EXPECT_EQ(out.size, 529200u) << "three seconds of 16-bit stereo";
    EXPECT_EQ(out.lockedAt, 0u);
    EXPECT_EQ(out.lockedBytes, 529200u);
    EXPECT_EQ(out.volume, 0) << "full volume";
    // Both regions by their own sizes, and not a byte past either.
    EXPECT_TRUE(All(out.first, 0, out.split, 0xFF));
    EXPECT_TRUE(All(out.first, out.split, out.first.size(), 0x11));
    EXPECT_TRUE(All(out.second, 0, out.size - out.split, 0xFF));
    EXPECT_TRUE(All(out.second, out.size - out.split, out.second.size(), 0x22));
    EXPECT_EQ(KvrSoundOutputInUse(), &out);
    KvrSoundMute(true);
    EXPECT_TRUE(out.muted);
    KvrSoundMute(false);
    EXPECT_FALSE(out.muted);
    // The device code still holds a pointer to the local out, so it must let go before out is
    // destroyed.
    KvrForgetSoundOutput();
}

TEST(SoundDevice, TheFirstFailingStepEndsTheSetUpWithItsCode) {
    // Calls: Start Open GetFormat CreateBuffer Lock Unlock SetVolume Play.
    struct Case {
        size_t FailingCall;
        size_t StepsShown;  // SetVolume is not a shown step and its result is not looked at
        int Result;
    };
    // Call 7 is SetVolume: its -5 is passed over, Play still runs and the result stays 0. Call 8
    // is Play, the seventh shown step, hence 8 beside 7.
    for (const Case c : {Case{1, 1, -5}, Case{2, 2, -5}, Case{3, 3, -5}, Case{4, 4, -5}, Case{5, 5, -5},
                         Case{6, 6, -5}, Case{7, 7, 0}, Case{8, 7, -5}}) {
        gShown.clear();
        FakeOutput out;
        out.failAt = c.FailingCall;
        EXPECT_EQ(KvrInitDirectSound(out, Keep), c.Result) << c.FailingCall;
        ASSERT_EQ(gShown.size(), c.StepsShown) << c.FailingCall;
        for (size_t i = 0; i < gShown.size(); i++) EXPECT_EQ(gShown[i].Step, kSteps[i]);
        if (c.Result < 0) {
            EXPECT_EQ(out.calls.size(), c.FailingCall) << "nothing after the failure";
            EXPECT_EQ(gShown.back().Code, -5);
            EXPECT_EQ(gShown.back().Description, "fake failure in " + out.calls.back());
            EXPECT_EQ(KvrSoundOutputInUse(), nullptr) << c.FailingCall;
        } else {
            EXPECT_EQ(KvrSoundOutputInUse(), &out);
        }
        KvrForgetSoundOutput();
    }
}

TEST(SoundDevice, SamplesAreWrittenIntoTheLoopingBufferAcrossItsEnd) {
    FakeOutput out;
    ASSERT_EQ(KvrInitDirectSound(out, nullptr), 0);
    const std::vector<int16_t> pairs = {1, 2, 3, 4, 5, 6};  // three stereo pairs
    EXPECT_TRUE(KvrSoundWriteAt(1000, pairs.data(), 3));
    EXPECT_EQ(out.lockedAt, 1000u);
    EXPECT_EQ(out.lockedBytes, 12u);
    // These are the low bytes of little-endian samples. Each sample takes two bytes, so the sixth
    // starts at byte 10.
    EXPECT_EQ(out.first[0], 1);
    EXPECT_EQ(out.first[2], 2);
    EXPECT_EQ(out.first[10], 6);
    // 529208 less one buffer length of 529200 leaves offset 8.
    EXPECT_TRUE(KvrSoundWriteAt(529200 + 8, pairs.data(), 1)) << "an offset past the end wraps";
    EXPECT_EQ(out.lockedAt, 8u);
    // 132300 pairs fill the buffer and this asks for 132301. The vector holds only three, so the
    // refusal has to come before any sample is read.
    EXPECT_FALSE(KvrSoundWriteAt(0, pairs.data(), 529200 / 4 + 1)) << "more than the buffer holds";
    KvrForgetSoundOutput();
    EXPECT_FALSE(KvrSoundWriteAt(0, pairs.data(), 1)) << "no output";
}
