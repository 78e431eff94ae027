// The menus: layout, navigation and the input gate; the ROM browser's folder
// lists; the menu routine drawn on a window in memory and driven pass by
// pass; the browser, the game menu and its menus; a quit from each of them;
// the game menu opened inside a frame of the real machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/frame_skip.h"
#include "core/host_services.h"
#include "core/machine.h"
#include "frontend/input.h"
#include "frontend/menu_model.h"
#include "frontend/menus.h"
#include "frontend/pacing.h"
#include "frontend/quit.h"
#include "frontend/rom_list.h"
#include "frontend/video_output.h"
#include "platform/headless/headless.h"
#include "platform/sdl/sdl_backend.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

TEST(MenuLayout, SizesBoxAndScrolling) {
    struct Case {
        int titles, entries, width, rows, widest;
        int expWidth, expRows, expVisible;
        bool scrolls;
        int left, top;
    };
    const Case cases[] = {
        {1, 8, 512, -1, 300, 512, 9, 8, false, 64, 96},   // the game menu
        {1, 24, 512, -1, 300, 512, 11, 9, true, 64, 64},  // the frame-skip menu
        {1, 2, -1, -1, 100, 164, 3, 2, false, 238, 192},  // automatic width
        {1, 2, -1, -1, 900, 512, 3, 2, false, 64, 192},   // at most 512
        {3, 0, -1, -1, 200, 264, 3, 0, false, 188, 192},  // a message
        {1, 30, 512, -1, 0, 512, 11, 9, true, 64, 64},    // 30 cartridges: 9 shown and the arrow
        {1, 10, 512, -1, 0, 512, 11, 10, false, 64, 64},  // exactly fits: no scrolling
    };
    for (const Case& c : cases) {
        const KvrMenuLayout l = KvrLayoutMenu(c.titles, c.entries, c.width, c.rows, c.widest);
        EXPECT_EQ(l.Width, c.expWidth) << c.entries;
        EXPECT_EQ(l.Rows, c.expRows) << c.entries;
        EXPECT_EQ(l.Visible, c.expVisible) << c.entries;
        EXPECT_EQ(l.Scrolls, c.scrolls) << c.entries;
        EXPECT_EQ(l.Left, c.left) << c.entries;
        EXPECT_EQ(l.Top, c.top) << c.entries;
        EXPECT_EQ(l.Bottom - l.Top, 32 * l.Rows);
    }
}

TEST(MenuLayout, OpeningOnAnEntry) {
    const KvrMenuLayout l = KvrLayoutMenu(1, 24, 512, -1, 0);  // 9 visible
    struct Case {
        int selection, offset, relative;
    };
    for (const Case c :
         {Case{0, 0, 0}, Case{8, 0, 8}, Case{9, 9, 0},  // equal to the visible count: scrolled into view
          Case{12, 12, 0}, Case{23, 15, 8}}) {
        const KvrMenuCursor k = KvrMenuStart(l, c.selection);
        EXPECT_EQ(k.Offset, c.offset) << c.selection;
        EXPECT_EQ(k.Selection, c.relative) << c.selection;
        EXPECT_EQ(KvrMenuChoice(k), c.selection);
    }
    // The last entry of the frame-skip menu highlighted at the bottom.
    const KvrMenuCursor last = KvrMenuStart(l, 23);
    EXPECT_FALSE(KvrMenuMoreBelow(l, last));
    EXPECT_TRUE(KvrMenuMoreAbove(last));
}

TEST(MenuNavigation, ScriptsOfMoves) {
    const KvrMenuLayout l = KvrLayoutMenu(1, 30, 512, -1, 0);  // 9 visible of 30
    KvrMenuCursor c = KvrMenuStart(l, 0);
    KvrMenuUp(l, c);  // held at the top
    EXPECT_EQ(KvrMenuChoice(c), 0);
    for (int i = 0; i < 8; i++) KvrMenuDown(l, c);
    EXPECT_EQ(c.Offset, 0);
    EXPECT_EQ(c.Selection, 8);
    KvrMenuDown(l, c);  // past the ninth: the list scrolls by one
    EXPECT_EQ(c.Offset, 1);
    EXPECT_EQ(c.Selection, 8);
    for (int i = 0; i < 40; i++) KvrMenuDown(l, c);  // held at the last entry
    EXPECT_EQ(KvrMenuChoice(c), 29);
    EXPECT_FALSE(KvrMenuMoreBelow(l, c));
    for (int i = 0; i < 8; i++) KvrMenuUp(l, c);
    EXPECT_EQ(c.Selection, 0);
    KvrMenuUp(l, c);  // above the first visible: the list scrolls back
    EXPECT_EQ(c.Offset, 20);
    EXPECT_EQ(KvrMenuChoice(c), 20);
}

TEST(MenuNavigation, TheGateAndTheChoices) {
    const KvrMenuLayout l = KvrLayoutMenu(1, 3, 512, -1, 0);
    KvrMenuCursor c;
    KvrMenuGate gate;
    // The first five passes ignore even a held accept.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(KvrMenuHandle(l, c, gate, KvrMenuInput::Accept, true), KvrMenuStep::Stay);
    EXPECT_EQ(KvrMenuHandle(l, c, gate, KvrMenuInput::Down, true), KvrMenuStep::Stay);
    EXPECT_EQ(KvrMenuChoice(c), 1);
    EXPECT_EQ(KvrMenuHandle(l, c, gate, KvrMenuInput::Cancel, false), KvrMenuStep::Stay);  // not allowed
    EXPECT_EQ(KvrMenuHandle(l, c, gate, KvrMenuInput::Other, true), KvrMenuStep::Stay);
    EXPECT_EQ(KvrMenuHandle(l, c, gate, KvrMenuInput::Accept, true), KvrMenuStep::Accept);
    EXPECT_EQ(KvrMenuHandle(l, c, gate, KvrMenuInput::Cancel, true), KvrMenuStep::Cancel);
    // Accept on an empty list chooses nothing.
    const KvrMenuLayout empty = KvrLayoutMenu(1, 0, 512, -1, 0);
    KvrMenuCursor e;
    KvrMenuGate open{0};
    EXPECT_EQ(KvrMenuHandle(empty, e, open, KvrMenuInput::Accept, false), KvrMenuStep::Stay);
}

class ROMList : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lumivane_romlist_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void File(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    fs::path dir_;
};

TEST_F(ROMList, FoldersFirstSortedCartridgesByExtension) {
    for (const char* f : {"zelda.sfc", "Alpha.SMC", "beta.smc", "notes.txt", "two.dots.sfc", ".hidden.sfc",
                          "readme", "CAPS.SFC"})
        File(f);
    fs::create_directories(dir_ / "Zeta");
    fs::create_directories(dir_ / "apps");
    fs::create_directories(dir_ / "game.sfc");  // a folder, whatever its name says
    std::vector<MenuItem> e;
    ASSERT_TRUE(KvrBuildROMList(dir_.string(), true, e));
    std::vector<std::string> shown, files;
    for (const MenuItem& m : e) {
        shown.push_back(m.Text);
        files.push_back(m.FileName);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"..", "apps", "game.sfc", "Zeta", ".hidden", "Alpha", "beta",
                                               "CAPS", "two.dots", "zelda"}));
    EXPECT_EQ(files[8], "two.dots.sfc");  // the real name is kept for loading
    EXPECT_EQ(e[0].Kind, KvrEntryKind::Parent);
    EXPECT_EQ(e[2].Kind, KvrEntryKind::Folder);
    EXPECT_EQ(e[2].Icon, KVR_ICON_FOLDER);
    EXPECT_EQ(e[5].Kind, KvrEntryKind::Cartridge);
    EXPECT_EQ(e[5].Icon, KVR_ICON_GAME);
    // The top level has no parent entry.
    ASSERT_TRUE(KvrBuildROMList(dir_.string(), false, e));
    EXPECT_EQ(std::string(e[0].Text), "apps");
}

TEST_F(ROMList, BoundsAndOddNames) {
    for (int i = 0; i < 300; i++) File("game" + std::to_string(1000 + i) + ".sfc");
    File("a" + std::string(199, 'n') + ".sfc");  // sorts first
    File(std::string("bad\xFF\xC3(name.sfc"));
    fs::create_symlink(dir_ / "loop", dir_ / "loop");  // a link to itself
    std::vector<MenuItem> e;
    ASSERT_TRUE(KvrBuildROMList(dir_.string(), false, e));
    EXPECT_EQ(e.size(), KVR_ROM_LIST_MAX);
    bool sawLong = false, sawBad = false;
    for (const MenuItem& m : e) {
        EXPECT_LT(std::strlen(m.Text), sizeof m.Text);
        if (m.FileName.size() == 204) {
            sawLong = true;
            EXPECT_EQ(std::string(m.Text), "a" + std::string(62, 'n'));
        }
        if (m.FileName[0] == 'b') {
            sawBad = true;
            EXPECT_EQ(std::string(m.Text),
                      "bad?"
                      "?(name");  // split: no trigraph
        }
    }
    EXPECT_TRUE(sawLong);
    EXPECT_TRUE(sawBad);  // sorted before "game..."
    std::string error;
    EXPECT_FALSE(KvrBuildROMList((dir_ / "absent").string(), false, e, &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(MenuNavigation, AMessageIsAcknowledgedAfterTheGate) {
    KvrMenuGate gate;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(KvrMessageHandle(gate, KvrMenuInput::Accept, false), KvrMenuStep::Stay);
    EXPECT_EQ(KvrMessageHandle(gate, KvrMenuInput::Cancel, false), KvrMenuStep::Stay);
    EXPECT_EQ(KvrMessageHandle(gate, KvrMenuInput::Down, false), KvrMenuStep::Stay);
    EXPECT_EQ(KvrMessageHandle(gate, KvrMenuInput::Cancel, true), KvrMenuStep::Cancel);
    EXPECT_EQ(KvrMessageHandle(gate, KvrMenuInput::Accept, false), KvrMenuStep::Accept);
}

// ---- the menu routine on a window in memory, driven pass by pass ----

namespace {

// Glyphs 10 pixels wide; a drawn text is a bar (rows 8-23 of its line) in
// its colour, and is remembered.
class FakeFont final : public platform::Font {
public:
    int Extent(const std::string& t) override { return 10 * static_cast<int>(t.size()); }
    int Height() const override { return 32; }
    void Draw(platform::Surface& dst, int x, int y, const std::string& t, uint16_t colour) override {
        drawn.push_back(t);
        platform::FillRect(dst, {x, y + 8, x + Extent(t), y + 24}, colour);
    }
    bool Drew(const std::string& t) const { return std::find(drawn.begin(), drawn.end(), t) != drawn.end(); }
    // A text drawn that starts (or ends) so (a long message is wrapped).
    bool DrewStart(const std::string& start) const {
        return std::any_of(drawn.begin(), drawn.end(),
                           [&](const std::string& t) { return t.starts_with(start); });
    }
    bool DrewEnd(const std::string& end) const {
        return std::any_of(drawn.begin(), drawn.end(),
                           [&](const std::string& t) { return t.ends_with(end); });
    }
    std::vector<std::string> drawn;
};

// A device whose host state word is set by the test.
class ScriptDevice final : public platform::InputDevice {
public:
    platform::DeviceKind Kind() const override { return platform::DeviceKind::Keyboard; }
    int Id() const override { return -1; }
    const std::string& Name() const override { return name_; }
    bool Poll(platform::InputState& s) override {
        s = platform::InputState{};
        s.Buttons = static_cast<uint16_t>(state & 0xFFF);
        s.Y = state & KVR_STATE_DOWN ? 255 : state & KVR_STATE_UP ? 0 : 127;
        if (openMenu) {
            s.Buttons |= static_cast<uint16_t>(KVR_STATE_MENU);
            openMenu = false;
        }
        return true;
    }
    uint32_t state = 0;
    bool openMenu = false;  // the next poll holds the menu button

private:
    std::string name_ = "script";
};

constexpr uint32_t kCancel = 1u << 0, kAccept = 1u << 1, kUp = KVR_STATE_UP, kDown = KVR_STATE_DOWN;

// What the controllers hold at each pump of the window's events (pump n
// reads keys[n]); a clock in nanoseconds that moves only when slept.
class ScriptClock final : public KvrClock {
public:
    uint32_t Ticks() override { return static_cast<uint32_t>(now / 1000000u); }
    uint64_t Nanoseconds() override { return now; }
    void SleepNanoseconds(uint64_t ns) override { now += ns; }
    bool PumpEvents() override {
        pumps++;
        if (device) device->state = pumps < keys.size() ? keys[pumps] : 0;
        if (onPump) onPump(pumps);
        return !(quitAt > 0 && pumps >= quitAt);
    }
    uint64_t now = 1000000000;
    size_t pumps = 0;
    size_t quitAt = 0;  // the pump that sees the window closed (0: never)
    std::vector<uint32_t> keys;
    ScriptDevice* device = nullptr;
    void (*onPump)(size_t pump) = nullptr;
};

// A script of passes: the gate of a menu just opened, presses, releases.
struct Keys {
    std::vector<uint32_t> v{0};
    Keys& Gate() { return Hold(0, 5); }
    Keys& Hold(uint32_t state, int passes = 1) {
        v.insert(v.end(), static_cast<size_t>(passes), state);
        return *this;
    }
    // Accept (or cancel) and let go: the menu then waits one pass for the release.
    Keys& Choose(uint32_t button = kAccept) { return Hold(button).Hold(0); }
    Keys& Pick(int downs, uint32_t button = kAccept) { return Gate().Hold(kDown, downs).Choose(button); }
    size_t Next() const { return v.size(); }  // the pump the next pass will be
};

std::vector<std::string> gLoads;
bool gLoadFails;
bool TestLoad(const std::string& path) {
    gLoads.push_back(path);
    return !gLoadFails;
}

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        KvrClearQuit();
        KvrInputClear();
        auto k = std::make_unique<ScriptDevice>();
        clock.device = k.get();
        KvrSetKeyboard(std::move(k));
        KvrSetVideoTargets(&window, nullptr);
        KvrMakeMenuPictures(pictures, nullptr);
        KvrMenuServices s;
        s.Font = &font;
        s.Pictures = &pictures;
        s.Clock = &clock;
        s.LoadROM = TestLoad;
        KvrSetMenuServices(s);
        KvrMenuMemory() = {};
        gLoads.clear();
        gLoadFails = false;
    }
    void TearDown() override {
        KvrSetMenuServices({});
        KvrSetVideoTargets(nullptr, nullptr);
        KvrInputClear();
        KvrClearQuit();
        KvrSetVideoMode(0);
    }
    void Play(const Keys& k, size_t quitAt = 0) {
        clock.keys = k.v;
        clock.pumps = 0;
        clock.quitAt = quitAt;
    }
    uint16_t Pixel(int x, int y) {
        platform::Surface& b = window.BackBuffer();
        const uint16_t v = platform::Line(b.Lock(), b.Pitch(), y)[x];
        b.Unlock();
        return v;
    }
    // The box's tint: blue well above red (the screen's gradient is grey).
    bool Tinted(int x, int y) {
        const uint16_t p = Pixel(x, y);
        return (p & 31) > ((p >> 10) & 31) + 8;
    }
    static std::vector<MenuItem> Items(int n) {
        std::vector<MenuItem> v;
        for (int i = 0; i < n; i++) v.push_back(KvrMenuEntry("entry " + std::to_string(i)));
        return v;
    }

    platform::headless::MemoryWindow window;
    FakeFont font;
    KvrMenuPictures pictures;
    ScriptClock clock;
};

const std::string kTitle[1] = {"Title"};

}  // namespace

TEST_F(Menus, DrawsTheBoxTheHighlightTheTextTheHintsAndTheIcons) {
    std::vector<MenuItem> items = Items(3);
    items[1].Icon = KVR_ICON_GAME;
    items[2] = KvrMenuEntry("mid", KVR_ICON_NONE, true);
    Play(Keys().Gate().Hold(kDown).Choose());
    EXPECT_EQ(KvrMenu(kTitle, items, -1, -1, 0, true, true), 1);
    // Automatic size: the widest text (70) + 64 wide, 4 rows; the last pass
    // highlights entry 1 (row 2).
    const int left = 320 - 134 / 2, right = left + 134, top = 240 - 64, bottom = 240 + 64;
    for (int y : {top + 4, top + 70, bottom - 4}) {
        EXPECT_TRUE(Tinted(left, y) && Tinted(right - 1, y)) << y;
        EXPECT_FALSE(Tinted(left - 1, y) || Tinted(right, y)) << y;
    }
    EXPECT_TRUE(Tinted(right - 2, top) && !Tinted(right - 2, top - 1));
    EXPECT_TRUE(Tinted(right - 2, bottom - 1) && !Tinted(right - 2, bottom));
    // The highlight, darker at its bottom than at its top, in row 2 only.
    const uint16_t barTop = Pixel(right - 2, top + 64), barBottom = Pixel(right - 2, top + 95);
    EXPECT_GT(barTop & 31, barBottom & 31);
    EXPECT_LT((barTop >> 10) & 31, 4);
    EXPECT_NE(Pixel(right - 2, top + 40), Pixel(right - 2, top + 70));
    // Title in black, entries in white: at the left + 8, after an icon, centred.
    EXPECT_EQ(Pixel(320 - 25 + 2, top + 16), 0);
    EXPECT_EQ(Pixel(left + 8 + 2, top + 32 + 16), 0x7FFF);
    EXPECT_EQ(Pixel(left + 54 + 2, top + 64 + 16), 0x7FFF);
    EXPECT_EQ(Pixel(320 - 15 + 2, top + 96 + 16), 0x7FFF);
    // The icon's own pixels at left + 6, and the two hints side by side.
    platform::Surface* icon = pictures.Find(KVR_ICON_GAME);
    uint16_t* ip = icon->Lock();
    EXPECT_EQ(Pixel(left + 6 + 20, top + 64 + 10), platform::Line(ip, icon->Pitch(), 10)[20]);
    icon->Unlock();
    platform::Surface* accept = pictures.Find(KVR_PICTURE_ACCEPT);
    uint16_t* ap = accept->Lock();
    EXPECT_EQ(Pixel(230 + 60, 434 + 13), platform::Line(ap, accept->Pitch(), 13)[60]);
    accept->Unlock();
    EXPECT_TRUE(font.Drew("Title") && font.Drew("mid"));
}

TEST_F(Menus, WithoutCancelTheHintBarEndsAfterAcceptAndCancelDoesNothing) {
    platform::FillRect(window.BackBuffer(), {0, 0, 640, 480}, 0);
    Play(Keys().Gate().Hold(kCancel, 3).Hold(kDown).Choose());
    EXPECT_EQ(KvrMenu(kTitle, Items(2), 512, -1, 0, false, true), 1);
    platform::Surface* end = pictures.Find(KVR_PICTURE_BAR_END);
    uint16_t* ep = end->Lock();
    EXPECT_EQ(Pixel(365, 434 + 13), platform::Line(ep, end->Pitch(), 13)[1]);
    end->Unlock();
    EXPECT_NE(Pixel(280, 447), Pixel(240, 447)) << "the accept hint starts at 274";
}

TEST_F(Menus, AMessageShowsItsTextInWhiteAndWaitsForAccept) {
    Play(Keys().Gate().Hold(kDown).Hold(kCancel).Hold(kAccept, 4).Hold(0));
    EXPECT_EQ(KvrShowMessage("Hello there", true), 0);
    EXPECT_EQ(clock.pumps, 12u) << "accepted on pass 8, then held for three more passes";
    const int top = 240 - 48;
    EXPECT_EQ(Pixel(320 - 55 + 2, top + 32 + 16), 0x7FFF);
    EXPECT_TRUE(Tinted(320 - 87, top + 2)) << "the widest line + 64 wide";
    EXPECT_FALSE(Tinted(320 - 89, top + 2));
    // Without wait: drawn once, no input read.
    const int flips = window.Flips();
    Play(Keys());
    EXPECT_EQ(KvrShowMessage("Loading...", false), 0);
    EXPECT_EQ(window.Flips(), flips + 1);
    EXPECT_EQ(clock.pumps, 0u);
}

TEST_F(Menus, PassesRunAtSixtyASecondSoTheGateLastsRealTime) {
    Play(Keys().Gate().Choose());
    const uint64_t start = clock.now;
    EXPECT_EQ(KvrMenu(kTitle, Items(3), 512, -1, 0, true, true), 0);
    // Five ignored passes, the accept, each followed by the wait for the next slot.
    EXPECT_GE(clock.now - start, 5 * KVR_MENU_PASS_NS);
    EXPECT_LT(clock.now - start, 7 * KVR_MENU_PASS_NS);
}

TEST_F(Menus, HeldDirectionsMoveOneEntryAPassAndTheListScrolls) {
    // 30 entries: 9 visible and the arrow row; Down held for 12 passes.
    Play(Keys().Gate().Hold(kDown, 12).Hold(kUp, 2).Choose());
    EXPECT_EQ(KvrMenu(kTitle, Items(30), 512, -1, 0, true, true), 10);
    const int top = 240 - 11 * 32 / 2, bottom = top + 11 * 32;
    // Scrolled by four: both arrows; the title row empty.
    platform::Surface* down = pictures.Find(KVR_PICTURE_DOWN);
    uint16_t* dp = down->Lock();
    EXPECT_EQ(Pixel(309 + 11, bottom - 26 + 10), platform::Line(dp, down->Pitch(), 10)[11]);
    down->Unlock();
    platform::Surface* up = pictures.Find(KVR_PICTURE_UP);
    uint16_t* upx = up->Lock();
    EXPECT_EQ(Pixel(309 + 11, top + 6 + 10), platform::Line(upx, up->Pitch(), 10)[11]);
    up->Unlock();
    EXPECT_NE(Pixel(320 - 25 + 2, top + 16), 0) << "no title while scrolled";
}

// Key presses as the window queues them: pressed at a pump, taken one a pass.
std::deque<uint32_t> gTaps;
uint32_t TakeTap() {
    if (gTaps.empty()) return 0;
    const uint32_t t = gTaps.front();
    gTaps.pop_front();
    return t;
}

TEST_F(Menus, EachTapCountsOnceHoweverShortAndTapsDuringTheGateAreDropped) {
    KvrMenuServices s = KvrMenuServicesInUse();
    s.TakeKeyPresses = TakeTap;
    KvrSetMenuServices(s);
    gTaps.clear();
    // Two taps of Down inside the gate, two within one pass after it: the
    // first two are dropped, the others move one entry each.
    clock.onPump = [](size_t pump) {
        if (pump == 3 || pump == 6) gTaps.insert(gTaps.end(), {kDown, kDown});
    };
    Play(Keys().Gate().Hold(0, 3).Choose());
    EXPECT_EQ(KvrMenu(kTitle, Items(5), 512, -1, 0, true, true), 2);
    EXPECT_TRUE(gTaps.empty());
    clock.onPump = nullptr;
}

TEST_F(Menus, OpeningOnTheLastOfTheFrameSkipChoicesScrollsToIt) {
    KvrMenuMemory().FrameSkip = 23;
    Play(Keys().Gate().Choose());
    EXPECT_EQ(KvrFrameSkipMenu(), 23);
    EXPECT_TRUE(font.Drew("Skip 57.5 Frames of 60"));
    EXPECT_FALSE(font.Drew("Frame Skip")) << "scrolled: the title is not drawn";
}

TEST(MenuTexts, TheFrameSkipChoices) {
    EXPECT_EQ(KvrFrameSkipText(0), "Skip 0 Frames");
    EXPECT_EQ(KvrFrameSkipText(1), "Skip 2.5 Frames of 60");
    EXPECT_EQ(KvrFrameSkipText(2), "Skip 5 Frames of 60");
    EXPECT_EQ(KvrFrameSkipText(23), "Skip 57.5 Frames of 60");
    for (int k = 1; k < KVR_FRAME_SKIP_CHOICES; k++) {
        const KvrFrameSkipPair p = KvrFrameSkipPairs[k];
        EXPECT_EQ(p.Count * 120 / p.Period, 5 * k) << "2.5 x k of every 60 frames: " << k;
    }
}

TEST(MenuTexts, TheBrowserTitleNamesTheFolder) {
    EXPECT_EQ(KvrBrowserTitle("/home/me/SNES"), "Lumivane Beta v0.10 - SNES");
    EXPECT_EQ(KvrBrowserTitle("roms/"), "Lumivane Beta v0.10 - roms");
    EXPECT_EQ(KvrBrowserTitle("games"), "Lumivane Beta v0.10 - games");
    EXPECT_EQ(KvrBrowserTitle("/"), "Lumivane Beta v0.10 - /");
}

TEST_F(Menus, LongTextsAreCutToTheBox) {
    const std::vector<MenuItem> items = {KvrMenuEntry(std::string(63, 'n'))};
    Play(Keys().Gate().Choose());
    EXPECT_EQ(KvrMenu(kTitle, items, 512, -1, 0, true, true), 0);
    const std::string& shown = font.drawn.back();
    EXPECT_NE(shown.find("..."), std::string::npos);
    EXPECT_LE(10 * static_cast<int>(shown.size()), 512 - 16);
}

TEST(MenuPictures, EveryPictureOfTheTableAtItsSize) {
    KvrMenuPictures p;
    KvrMakeMenuPictures(p, nullptr);
    KvrMakeDontSavePicture(p, nullptr);
    struct Size {
        int Number, Width, Height;
    };
    for (const Size s :
         {Size{117, 90, 27}, Size{145, 90, 27}, Size{146, 2, 27}, Size{121, 23, 20}, Size{122, 23, 20},
          Size{140, 40, 30}, Size{142, 40, 30}, Size{143, 40, 30}, Size{141, 40, 30}, Size{147, 40, 30},
          Size{148, 40, 30}, Size{152, 40, 30}, Size{153, 40, 30}, Size{154, 118, 27}}) {
        platform::Surface* pic = p.Find(s.Number);
        ASSERT_NE(pic, nullptr) << s.Number;
        EXPECT_EQ(pic->Width(), s.Width) << s.Number;
        EXPECT_EQ(pic->Height(), s.Height) << s.Number;
        int drawn = 0;
        uint16_t* px = pic->Lock();
        for (int y = 0; y < s.Height; y++)
            for (int x = 0; x < s.Width; x++)
                drawn += platform::Line(px, pic->Pitch(), y)[x] != KVR_PICTURE_CLEAR;
        pic->Unlock();
        EXPECT_GT(drawn, s.Width * s.Height / 3) << s.Number;
    }
    EXPECT_EQ(p.Find(999), nullptr);
    // Clear pixels leave what is under them.
    auto dst = platform::headless::CreateSurface(30, 30);
    platform::FillRect(*dst, {0, 0, 30, 30}, 0x1234);
    KvrDrawPicture(*p.Find(KVR_PICTURE_DOWN), *dst, -5, 20);  // clipped on two sides
    uint16_t* d = dst->Lock();
    EXPECT_EQ(platform::Line(d, dst->Pitch(), 20)[0], 0x1234) << "the arrow's corner is clear";
    EXPECT_EQ(platform::Line(d, dst->Pitch(), 25)[6], 0x7FFF) << "its middle is white";
    dst->Unlock();
}

TEST(MenuFont, TheMenuFontAndItsWordsOnTheHintsOrAClearErrorWhenItIsMissing) {
    std::string error;
    auto font = platform::sdl::OpenFont(32, true, error);
    ASSERT_NE(font, nullptr) << error << " (scripts/setup installs the font)";
    EXPECT_EQ(font->Height(), 32);
    EXPECT_GT(font->Extent("Game Paused"), 120);
    EXPECT_LT(font->Extent("Game Paused"), 320);
    // The words of the hints are drawn into their pictures.
    auto words = platform::sdl::OpenFont(17, true, error);
    ASSERT_NE(words, nullptr) << error;
    KvrMenuPictures with, without;
    KvrMakeMenuPictures(with, words.get());
    KvrMakeMenuPictures(without, nullptr);
    for (int n : {KVR_PICTURE_ACCEPT, KVR_PICTURE_CANCEL}) {
        int differ = 0;
        uint16_t* a = with.Find(n)->Lock();
        uint16_t* b = without.Find(n)->Lock();
        for (int y = 0; y < 27; y++)
            for (int x = 30; x < 90; x++)
                differ += platform::Line(a, with.Find(n)->Pitch(), y)[x] != platform::Line(b, 180, y)[x];
        EXPECT_GT(differ, 80) << n;
    }
    EXPECT_EQ(platform::sdl::OpenFontIn({"/nonexistent/fonts"}, 32, true, error), nullptr);
    EXPECT_NE(error.find("DejaVuSans-Bold.ttf not found (package fonts-dejavu-core)"), std::string::npos)
        << error;
}

// ---- the ROM browser on a folder of its own ----

namespace {

class Browser : public Menus {
protected:
    void SetUp() override {
        Menus::SetUp();
        root_ = fs::temp_directory_path() / ("lumivane_browser_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "sub" / "deeper");
        for (const char* f : {"alpha.sfc", "Beta.SMC", "two.dots.sfc", "sub/inner.sfc"})
            std::ofstream(root_ / f) << "x";
        fs::create_directory_symlink(".", root_ / "self");  // a loop: self/self/self/...
    }
    void TearDown() override {
        fs::remove_all(root_);
        Menus::TearDown();
    }
    std::string Root() const { return root_.string(); }
    fs::path root_;
};

}  // namespace

// The top level: self, sub, alpha, Beta, two.dots; sub: .., deeper, inner.
TEST_F(Browser, FoldersOpenTheirOwnListAndTheParentEntryGoesBack) {
    Keys k;
    k.Pick(1);  // sub
    k.Pick(1);  // deeper
    k.Pick(0);  // its ".." only
    k.Pick(2);  // back in sub, from its first entry: inner
    Play(k);
    EXPECT_EQ(KvrROMBrowser(Root(), false, false), KvrBrowseResult::Loaded);
    EXPECT_EQ(gLoads, std::vector<std::string>{Root() + "/sub/inner.sfc"});
    EXPECT_TRUE(font.Drew("Lumivane Beta v0.10 - deeper"));
    EXPECT_TRUE(font.Drew(".."));
}

TEST_F(Browser, ACartridgeIsLoadedByItsRealName) {
    Play(Keys().Pick(4));
    EXPECT_EQ(KvrROMBrowser(Root(), false, false), KvrBrowseResult::Loaded);
    EXPECT_EQ(gLoads, std::vector<std::string>{Root() + "/two.dots.sfc"});
    EXPECT_TRUE(font.Drew("two.dots"));
}

TEST_F(Browser, AFailedLoadSaysSoAndShowsTheListAgain) {
    gLoadFails = true;
    Keys k;
    k.Pick(2).Gate().Choose();         // alpha fails; the message is acknowledged
    const size_t quit = k.Next() + 2;  // closed while the list shows again
    Play(k, quit);
    EXPECT_EQ(KvrROMBrowser(Root(), false, false), KvrBrowseResult::Quit);
    EXPECT_EQ(gLoads, std::vector<std::string>{Root() + "/alpha.sfc"}) << "nothing more after the quit";
    EXPECT_TRUE(font.Drew("Cannot load alpha"));
    EXPECT_TRUE(KvrQuitRequested());
}

TEST_F(Browser, CancelInASubFolderLeavesTheWholeBrowser) {
    Keys k;
    k.Pick(1).Gate().Choose(kCancel);
    Play(k);
    EXPECT_EQ(KvrROMBrowser(Root(), true, false), KvrBrowseResult::Cancelled);
    EXPECT_TRUE(gLoads.empty());
}

TEST_F(Browser, AFolderLoopStopsAtTheDepthBound) {
    Keys k;
    k.Pick(0);                                                             // self, from the top
    for (int depth = 1; depth < KVR_BROWSE_DEPTH_MAX; depth++) k.Pick(1);  // self again, past ".."
    k.Gate().Choose();                                                     // the message
    Play(k, k.Next() + 2);
    EXPECT_EQ(KvrROMBrowser(Root(), false, false), KvrBrowseResult::Quit);
    EXPECT_TRUE(font.Drew("Folders nest too deep here"));
    EXPECT_TRUE(gLoads.empty());
}

TEST_F(Browser, AnEmptyOrMissingTopLevelSaysSoAndStillLetsTheUserQuit) {
    const std::string empty = Root() + "/sub/deeper";
    Keys k;
    k.Gate().Choose();  // acknowledged: looked at again
    Play(k, k.Next() + 3);
    EXPECT_EQ(KvrROMBrowser(empty, false, false), KvrBrowseResult::Quit);
    EXPECT_TRUE(font.DrewStart("No cartridge images in /") && font.DrewEnd("/sub/deeper"));
    KvrClearQuit();
    Play(Keys().Gate().Choose());
    EXPECT_EQ(KvrROMBrowser(empty, true, false), KvrBrowseResult::Cancelled)
        << "with cancel: back to the game";
    Play(Keys().Gate().Choose());
    EXPECT_EQ(KvrROMBrowser(Root() + "/absent", true, false), KvrBrowseResult::Cancelled);
    EXPECT_TRUE(font.DrewStart("Cannot open /") && font.DrewEnd("such file or directory"));
}

// ---- the game menu and its menus ----

TEST_F(Menus, TheGameMenuSetsFrameSkipTransparencyAndVideoModeAndRemembersThem) {
    KvrTestStartMachine();
    Keys k;
    k.Pick(4).Pick(12);                // Frameskip: "Skip 30 Frames of 60"
    k.Pick(5).Pick(0);                 // Transparency: Off
    k.Pick(6).Pick(2);                 // Video Mode: VGA Mode
    k.Pick(4).Gate().Choose(kCancel);  // Frameskip again: opens on 12; cancelled
    k.Pick(0);                         // Return to Game
    Play(k);
    KvrGameMenu();
    EXPECT_EQ(FrameSkip.SkipCount, 30);
    EXPECT_EQ(FrameSkip.SkipPeriod, 60);
    EXPECT_FALSE(KvrMachineTransparency());
    EXPECT_EQ(KvrGetVideoMode(), 2);
    EXPECT_EQ(KvrMenuMemory().FrameSkip, 12);
    EXPECT_EQ(KvrMenuMemory().Transparency, 0);
    EXPECT_EQ(KvrMenuMemory().VideoMode, 2);
    EXPECT_EQ(clock.pumps, k.Next() - 1) << "every pass of the script was used";
    EXPECT_TRUE(font.Drew("Game Paused") && font.Drew("Frame Skip") && font.Drew("Video Mode"));
    KvrMachineSetTransparency(true);
    KvrMachineSetFrameSkip(0, 0);
}

TEST_F(Menus, QuitFromEveryMenuIsPassedOnAndNothingIsChosen) {
    KvrTestStartMachine();
    const std::string folder =
        (fs::temp_directory_path() / ("lumivane_quit_" + std::to_string(getpid()))).string();
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/game.sfc") << "x";
    KvrMenuServices s = KvrMenuServicesInUse();
    s.ROMFolder = folder;
    KvrSetMenuServices(s);
    struct Case {
        const char* Where;
        Keys Before;  // the passes that lead into it
        std::function<int()> Run;
        size_t Quit = 0;  // the pump that sees the window closed (0: the third pass after Before)
    };
    auto browse = [](const std::string& f, bool cancel) {
        return [f, cancel] {
            return KvrROMBrowser(f, cancel, false) == KvrBrowseResult::Quit ? KVR_MENU_QUIT : 0;
        };
    };
    auto game = [] {
        KvrGameMenu();
        return KvrQuitRequested() ? KVR_MENU_QUIT : 0;
    };
    Keys afterAccept;
    afterAccept.Gate().Hold(kAccept, 10);  // closed while waiting for the accept to be let go
    const Case cases[] = {
        {"a menu", Keys(), [] { return KvrMenu(kTitle, Items(3), 512, -1, 0, true, true); }},
        {"a message", Keys(), [] { return KvrShowMessage("wait", true); }},
        {"the wait for release", afterAccept,
         [] { return KvrMenu(kTitle, Items(3), 512, -1, 0, true, true); }, 9},
        {"the browser at start-up", Keys(), browse(folder, false)},
        {"a sub-folder", Keys().Pick(0), browse(folder, false)},
        {"the cannot-load message", Keys().Pick(1), browse(folder, true)},
        {"the game menu", Keys(), game},
        {"its browser", Keys().Pick(1), game},
        {"the frame-skip menu", Keys().Pick(4), game},
        {"the transparency menu", Keys().Pick(5), game},
        {"the video-mode menu", Keys().Pick(6), game},
    };
    for (const Case& c : cases) {
        KvrClearQuit();
        gLoadFails = true;
        gLoads.clear();
        const size_t quit = c.Quit ? c.Quit : c.Before.Next() + 2;
        Play(c.Before, quit);
        EXPECT_EQ(c.Run(), KVR_MENU_QUIT) << c.Where;
        EXPECT_TRUE(KvrQuitRequested()) << c.Where;
        EXPECT_EQ(clock.pumps, quit) << c.Where << ": nothing ran after the quit";
        EXPECT_EQ(FrameSkip.SkipCount, 0) << c.Where;
        EXPECT_TRUE(KvrMachineTransparency()) << c.Where;
        EXPECT_EQ(KvrGetVideoMode(), 0) << c.Where;
        EXPECT_LE(gLoads.size(), 1u) << c.Where;
    }
    fs::remove_all(folder);
}

// ---- inside a frame of the real machine ----

namespace {

std::vector<std::string> gMachineLoads;
bool MachineLoad(const std::string& path) {
    gMachineLoads.push_back(path);
    return KvrMachineLoadFile(path.c_str());
}

int BootCount() {
    const KvrBatteryView b = KvrMachineBatteryRAM();
    if (b.Size < 10 || std::memcmp(b.Data, "LUMIDEMO", 8) != 0) return -1;
    return b.Data[8] | (b.Data[9] << 8);
}

}  // namespace

// The game menu opens from the joypad read inside a frame of the demo; Reset,
// Transparency and a ROM load each happen there, and the frame and three
// more run on (the sanitizer build runs this too).
TEST_F(Menus, TheGameMenuInsideAFrameResetsChangesTransparencyAndLoadsACartridge) {
    const std::string demo = std::string(LUMIVANE_BUILD_DIR) + "/SNES/Lumivane_Demo.sfc";
    const std::string sa1 = std::string(LUMIVANE_BUILD_DIR) + "/testroms/sa1.sfc";
    if (!fs::exists(demo) || !fs::exists(sa1)) GTEST_SKIP() << "the build's cartridges are missing";
    const fs::path folder = fs::temp_directory_path() / ("lumivane_midframe_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(sa1, folder / "SA-1 test.sfc");
    KvrTestStartMachine();
    KvrHostServices host = {};
    host.ReadJoypad = KvrReadJoypad;
    KvrInstallHostServices(host);
    KvrSetGameMenu(KvrGameMenu);
    KvrMenuServices s = KvrMenuServicesInUse();
    s.ROMFolder = folder.string();
    s.LoadROM = MachineLoad;
    KvrSetMenuServices(s);
    gMachineLoads.clear();

    ASSERT_TRUE(KvrMachineLoadFile(demo.c_str()));
    for (int i = 0; i < 30; i++) KvrMachineRunFrame();
    EXPECT_EQ(BootCount(), 1);
    auto menuInAFrame = [&](const Keys& k) {
        Play(k);
        clock.device->openMenu = true;
        const uint64_t before = KvrMachineFiguresNow().Frames;
        KvrMachineRunFrame();
        EXPECT_EQ(clock.pumps, k.Next() - 1) << "the menu ran once, inside the frame";
        for (int i = 0; i < 3; i++) KvrMachineRunFrame();
        EXPECT_EQ(KvrMachineFiguresNow().Frames, before + 4);
    };
    menuInAFrame(Keys().Pick(2));  // Reset SNES
    EXPECT_EQ(BootCount(), 2) << "the demo started again and counted it";
    menuInAFrame(Keys().Pick(5).Pick(0).Pick(0));  // Transparency: Off; Return to Game
    EXPECT_FALSE(KvrMachineTransparency());
    menuInAFrame(Keys().Pick(1).Pick(0));  // Game Menu: the SA-1 cartridge
    EXPECT_EQ(gMachineLoads, std::vector<std::string>{(folder / "SA-1 test.sfc").string()});
    EXPECT_EQ(BootCount(), -1) << "another cartridge's battery RAM";

    KvrSetGameMenu(nullptr);
    KvrInstallHostServices({});
    KvrMachineSetTransparency(true);
    fs::remove_all(folder);
}
