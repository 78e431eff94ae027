// Start-up, trace log, frame skipping, the command line and picture files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/frame_skip.h"
#include "core/host_services.h"
#include "core/settings.h"
#include "frontend/command_line.h"
#include "frontend/joypad_script.h"
#include "frontend/picture_file.h"
#include "frontend/startup.h"
#include "frontend/trace_log.h"
#include "platform/headless/headless.h"
#include "video/renderer.h"

namespace {

// Checks the front end's visible results: log text, start-up settings, frame-skip decisions,
// parsed scripts and options, and picture bytes. Tests that create files run in a fixture that
// switches to a fresh directory, so relative names such as a.ppm land there and are read back
// whole as binary. Settings, IPPU, FrameSkip and the installed host services are globals shared by
// the tests, so a test sets what it depends on before calling the code.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the test body in a fresh temporary working directory.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/lumivane-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Must come before the chdir below, or TearDown would return to the directory it is about
        // to delete.
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    // Leaves nothing behind.
    void TearDown() override {
        if (chdir(previous_) != 0) (void)chdir("/");
        // Passing an error_code makes remove_all report a failed deletion there instead of
        // throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
    // TearDown runs even when an assertion ends SetUp early; starting as "/" gives it a valid
    // place to go.
    char previous_[4096] = "/";
};

using TraceLog = InTempDir;

TEST_F(TraceLog, ReplacesOldFileWritesOneFlushedLinePerMessageAndSurvivesAnAbort) {
    std::ofstream("kvrmessage.trace.txt") << "from an older run\n";
    // The child writes two messages and dies; the lines must already be on disk.
    EXPECT_DEATH(
        {
            KvrHostServices host = {};
            host.Message = [](int, int, const char* text) { KvrTraceLogWrite(text); };
            KvrInstallHostServices(host);
            KvrHostMessage(0, 0, "first");
            KvrHostTrace("a checkpoint");
            KvrHostMessage(3, 1, "second line");
            std::abort();
        },
        "");
    // The death test's body ran in a child process, so this reads what reached the file before
    // abort, which flushes no C++ streams. The exact match also shows that the old line is gone
    // and the checkpoint was not logged.
    EXPECT_EQ(ReadFile("kvrmessage.trace.txt"), "first\nsecond line\n");
}

TEST_F(TraceLog, StartUpCheckpointsNeverReachTheLog) {
    KvrHostServices host = {};
    host.Message = [](int, int, const char* text) { KvrTraceLogWrite(text); };
    KvrInstallHostServices(host);
    EXPECT_TRUE(DoKorvixInit(platform::headless::CreateSurface));
    KvrHostMessage(0, 0, "only this");
    EXPECT_EQ(ReadFile("kvrmessage.trace.txt"), "only this\n");
    // The services are global and would otherwise keep logging in later tests.
    KvrInstallHostServices(KvrDefaultHostServices());
}

TEST(Settings, StartUpValues) {
    KvrSetStartupSettings();
    EXPECT_EQ(Settings.H_Max, 1364);
    EXPECT_EQ(Settings.HBlankStart, 1024);
    EXPECT_EQ(Settings.APUEnabled, 1);
    // The fuzz harness clears this flag to turn off idle-loop skipping; it does not stop the
    // machine.
    EXPECT_EQ(Settings.Shutdown, 1);
    EXPECT_EQ(Settings.Transparency, 1);
    EXPECT_EQ(Settings.SixteenBitOutput, 1);
    EXPECT_EQ(Settings.AutoSaveSeconds, 30);
    EXPECT_EQ(Settings.PAL, 0);
}

// Runs n decisions and returns the (1-based) numbers of the skipped ones.
std::vector<int> SkippedDecisions(int n) {
    std::vector<int> skipped;
    for (int i = 1; i <= n; i++) {
        // FrameSkip is not reset here, so the accumulator carries on from whatever the caller
        // left.
        KvrFrameSkipDecision();
        if (!IPPU.RenderThisFrame) skipped.push_back(i);
    }
    return skipped;
}

TEST(FrameSkip, NoSkippingRendersEveryFrame) {
    FrameSkip = {};
    // A nonzero start proves that the decision clears the counter.
    IPPU.SkippedFrames = 7;
    for (int i = 0; i < 100; i++) {
        KvrFrameSkipDecision();
        ASSERT_EQ(IPPU.RenderThisFrame, 1);
        ASSERT_EQ(IPPU.SkippedFrames, 0u);
    }
}

TEST(FrameSkip, FivePer120SkipsThe12thThenEvery24th) {
    FrameSkip = {};
    FrameSkip.SkipCount = 5;
    FrameSkip.SkipPeriod = 120;
    // Each decision adds twice the count, 10 here, so 120 is first reached at decision 12. Skips
    // then come 240 units, or 24 decisions, apart; continuing with 84 and 108 gives 5 in 120.
    EXPECT_EQ(SkippedDecisions(60), (std::vector<int>{12, 36, 60}));
}

TEST(FrameSkip, ChangingTheCountResetsTheAccumulatorChangingThePeriodDoesNot) {
    FrameSkip = {};
    FrameSkip.SkipCount = 5;
    FrameSkip.SkipPeriod = 120;
    SkippedDecisions(5);  // accumulator 50
    FrameSkip.SkipPeriod = 60;
    KvrFrameSkipDecision();  // 60 >= 60: skips, so the accumulator was kept
    EXPECT_EQ(IPPU.RenderThisFrame, 0);
    FrameSkip.SkipCount = 10;
    KvrFrameSkipDecision();  // reset to 0, then 20 < 60
    EXPECT_EQ(FrameSkip.SkipAccumulator, 20);
    EXPECT_EQ(IPPU.RenderThisFrame, 1);
}

TEST(JoypadScript, HoldsButtonsOnTheirFrames) {
    KvrJoypadScript s;
    std::string error;
    ASSERT_TRUE(s.Parse("# start the game\n300-305 A\n2:600 Start+Select  # both\n\n10 B+Up\n", error))
        << error;
    // Ports count from 0 here but from 1 in the script, so "2:600" is read back as port 1. Ranges
    // include both ends, and a line without a prefix means the first port.
    EXPECT_EQ(s.Buttons(0, 299), 0u);
    EXPECT_EQ(s.Buttons(0, 300), 1u << 7);
    EXPECT_EQ(s.Buttons(0, 305), 1u << 7);
    EXPECT_EQ(s.Buttons(0, 306), 0u);
    EXPECT_EQ(s.Buttons(1, 600), (1u << 12) | (1u << 13));
    EXPECT_EQ(s.Buttons(0, 600), 0u);
    // This line comes last in the script despite its lower frame number, so entries need not be in
    // frame order.
    EXPECT_EQ(s.Buttons(0, 10), (1u << 15) | (1u << 11));
}

TEST(JoypadScript, MalformedLinesAreNamed) {
    const char* bad[] = {"x A",     "5-3 A", "0 A",    "6:10 A", "10 0:A",
                         "10 Jump", "10",    "10 A B", "1- A",   "10 A+"};
    for (const char* line : bad) {
        KvrJoypadScript s;
        std::string error;
        // The valid first line puts the bad one second, so the error must carry a real line count.
        EXPECT_FALSE(s.Parse(std::string("1 A\n") + line + "\n", error)) << line;
        EXPECT_NE(error.find("line 2"), std::string::npos) << line << ": " << error;
    }
}

TEST(CommandLine, HeadlessOptionsAndUsageErrors) {
    KvrCommandLine cl;
    std::string error;
    const char* ok[] = {"lumivane", "--headless",   "--frames", "30",       "--dump-frames",
                        "d",        "--dump-every", "5",        "--report", "--screenshot",
                        "s.png",    "game.sfc"};
    // The 12 is the hand-counted length of ok and must change with it. No null pointer ends the
    // array, so the parser must stay within the count.
    ASSERT_TRUE(KvrParseCommandLine(12, ok, cl, error)) << error;
    EXPECT_TRUE(cl.Headless);
    EXPECT_EQ(cl.Run.Frames, 30u);
    EXPECT_EQ(cl.Run.DumpEvery, 5u);
    EXPECT_EQ(cl.Run.DumpDir, "d");
    EXPECT_EQ(cl.Run.Screenshot, "s.png");
    EXPECT_TRUE(cl.Run.Report);
    EXPECT_EQ(cl.Run.Rom, "game.sfc");

    const std::vector<std::vector<const char*>> bad = {
        {"lumivane", "--headless"},  // no ROM
        {"lumivane", "--frames", "ten", "a.sfc"},
        {"lumivane", "--dump-every", "0", "a.sfc"},
        {"lumivane", "--frames"},
        {"lumivane", "--bogus", "a.sfc"},
        {"lumivane", "a.sfc", "b.sfc"},
        {"lumivane", "--headless", "--input", "/nonexistent/script", "a.sfc"},
    };
    for (const auto& args : bad) {
        // A fresh result for each case keeps options from an earlier one from leaking in.
        KvrCommandLine c;
        EXPECT_FALSE(KvrParseCommandLine(static_cast<int>(args.size()), args.data(), c, error)) << args[1];
    }
}

using PictureFile = InTempDir;

TEST_F(PictureFile, PPMWidensFiveBitComponents) {
    // Two lines of which the second is padding past the pitch: only the first is written.
    const uint16_t pixels[4] = {(31 << 10) | (16 << 5) | 1, 0, 0x7FFF, 0x7FFF};  // red 31, green 16, blue 1
    // The pitch is in bytes: 8 spans all four pixels, of which the width shows two. The white ones
    // would appear as FF bytes if padding were written.
    const KvrPictureView p = {pixels, 2, 1, 8};
    ASSERT_TRUE(KvrWritePicture("a.ppm", p));
    // Widening repeats the top bits at the bottom: 16 becomes 128 + 4 = 0x84, 31 becomes 0xFF and
    // 1 becomes 8. The explicit length, 11 header bytes plus 6, keeps the zero bytes in the
    // string.
    EXPECT_EQ(ReadFile("a.ppm"), std::string("P6\n2 1\n255\n\xFF\x84\x08\x00\x00\x00", 17));
}

TEST_F(PictureFile, PNGHasSignatureHeaderAndEnd) {
    const uint16_t pixels[6] = {};
    const KvrPictureView p = {pixels, 3, 2, 6};
    ASSERT_TRUE(KvrWritePicture("a.png", p));
    const std::string png = ReadFile("a.png");
    // Also keeps the offsets below in range, since size() - 8 would wrap on a shorter file.
    ASSERT_GT(png.size(), 40u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    // A chunk's type follows its 4-byte length, so the first type sits at 8 + 4.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The closing chunk has no data, which leaves its type and 4-byte checksum as the last 8
    // bytes.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

}  // namespace
