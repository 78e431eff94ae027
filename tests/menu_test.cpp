// The menus apart from drawing: layout, navigation, the input gate, and the
// ROM browser's folder lists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/menu_model.h"
#include "frontend/rom_list.h"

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
