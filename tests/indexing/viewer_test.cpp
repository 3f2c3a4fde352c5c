#include "indexing/viewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "dos/drives.h"
#include "indexing/disk_fixture.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "support/screen_script.h"
#include "ui/config.h"
#include "ui/console.h"

using namespace disk_fixture;
using namespace test_catalogue;

namespace {

const std::string HOME = "\x1b[H";
const std::string F10 = "\x1b[21~";
const std::string TOP_PROMPT =
    "          HOME for top-of-file, F10 to return, any other to continue";
const std::string END_PROMPT = "          At end-of-file, HOME for top-of-file or F10 to return";
const char* const LABEL_FILE = ".VOLKARTA.LABEL";

// The text rows 14 .. 23 of a 25-row screen: the lines given, then empty rows.
std::string page(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t k = 0; k < 10; k++)
        out += (k < lines.size() ? lines[k] : "") + "\n";
    return out;
}

std::vector<std::string> numbered(int first, int last) {
    std::vector<std::string> lines;
    for (int k = first; k <= last; k++)
        lines.push_back("line " + std::to_string(k));
    return lines;
}

class ViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(40, 10, 10), 0);
        disk_ = add_test_volume("VIEWDISK");
        tree_.file(LABEL_FILE, "VIEWDISK\n");
        map_drive('A', tree_.path());
    }
    void TearDown() override {
        release_tables();
        unmap_drive('A');
        unmap_drive('B');
    }
    // A file of the disk in drive A and its catalogue record in the root.
    uint16_t root_file(const char* name, const char* ext, const std::string& bytes) {
        tree_.file(std::string(name) + (*ext ? "." : "") + ext, bytes);
        return add_test_file(disk_, 0, name, ext);
    }
    HostTree tree_;
    uint16_t disk_ = 0;
};

TEST_F(ViewerTest, ThreeLinesFillThePageWithEmptyRowsAndTheEndPrompt) {
    uint16_t f = root_file("SHORT", "TXT", "one\ntwo\nthree\n");
    ScreenScript script({"x", " ", F10});
    viewfile(f);
    EXPECT_EQ(script.rows(0, 14, 23), page({"one", "two", "three"}));
    EXPECT_EQ(script.row(0, 24), END_PROMPT);
    // At the end of the file other keys do nothing.
    EXPECT_EQ(script.rows(2, 14, 24), script.rows(0, 14, 24));
    EXPECT_EQ(script.typed(), 3u);
}

TEST_F(ViewerTest, PagesOfTenLinesAndHomeForTheTop) {
    std::string text;
    for (int k = 1; k <= 25; k++)
        text += "line " + std::to_string(k) + "\n";
    uint16_t f = root_file("LONG", "TXT", text);
    ScreenScript script({" ", "q", HOME, " ", F10});
    viewfile(f);
    EXPECT_EQ(script.rows(0, 14, 23), page(numbered(1, 10)));
    EXPECT_EQ(script.row(0, 24), TOP_PROMPT);
    EXPECT_EQ(script.rows(1, 14, 23), page(numbered(11, 20)));
    EXPECT_EQ(script.row(1, 24), TOP_PROMPT);
    EXPECT_EQ(script.rows(2, 14, 23), page(numbered(21, 25)));
    EXPECT_EQ(script.row(2, 24), END_PROMPT);
    EXPECT_EQ(script.rows(3, 14, 23), page(numbered(1, 10)));
    EXPECT_EQ(script.row(3, 24), TOP_PROMPT);
    EXPECT_EQ(script.rows(4, 14, 23), page(numbered(11, 20)));
    // The rows above the viewer's area are left as they were.
    EXPECT_EQ(script.rows(4, 0, 13), std::string(14, '\n'));
}

TEST_F(ViewerTest, LinesAsTheyAreShown) {
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t strip;
        std::vector<std::string> shown;
    };
    const std::string x79(79, 'x'), y21(21, 'y');
    const Case cases[] = {
        {"LastLineWithoutLineFeed", "first\nlast", 0, {"first", "last"}},
        {"CarriageReturnsRemoved", "dos\r\nlines\r\n", 0, {"dos", "lines"}},
        {"LongLineGoesOnWithNothingLost", x79 + y21 + "\n", 0, {x79, y21}},
        {"LineOfExactlyOneScreenWidth", x79 + "\nnext\n", 0, {x79, "next"}},
        {"LineOfOneScreenWidthInCrLf", x79 + "\r\nnext\r\n", 0, {x79, "next"}},
        {"BlanksAndControlsSqueezed", "   indented\na     b\tc\n", 0, {"indented", "a  b c"}},
        {"HighBitStripped", "\xC1\xC2\xC3\n", 1, {"ABC"}},
        {"HighBitKeptWhenNotStripping", "\xC1\xC2\xC3\n", 0, {"\xC1\xC2\xC3"}},
        {"EmptyFile", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cfg.strip_high_bit = c.strip;
        uint16_t f = root_file("CASE", "TXT", c.bytes);
        ScreenScript script({F10});
        viewfile(f);
        EXPECT_EQ(script.rows(0, 14, 23), page(c.shown));
        EXPECT_EQ(script.row(0, 24), END_PROMPT);
        TearDown();
    }
}

TEST_F(ViewerTest, PathIsRebuiltFromTheCatalogue) {
    tree_.file("UTIL/DOCS/LIST.DOC", "in docs\n");
    tree_.file("NOTES", "no extension\n");
    uint16_t docs = add_test_subdir(disk_, "\\UTIL\\DOCS");
    uint16_t list = add_test_file(disk_, docs, "LIST", "DOC");
    uint16_t gone = add_test_file(disk_, docs, "GONE", "DOC");
    uint16_t notes = add_test_file(disk_, 0, "NOTES", "");
    uint16_t missing = add_test_file(disk_, 0, "MISSING", "");
    struct Case {
        uint16_t file;
        std::string first_row;
        std::string bottom;
    };
    const Case cases[] = {
        {list, "in docs", END_PROMPT},
        {notes, "no extension", END_PROMPT},
        {gone, "", "File A:\\UTIL\\DOCS\\GONE.DOC not found - hit any key"},
        {missing, "", "File A:\\MISSING. not found - hit any key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bottom);
        ScreenScript script({F10});
        viewfile(c.file);
        EXPECT_EQ(script.row(0, 14), c.first_row);
        EXPECT_EQ(script.row(0, 24), c.bottom);
    }
}

TEST_F(ViewerTest, WrongDiskUnlabelledDiskAndArchiveMembers) {
    uint16_t f = root_file("README", "TXT", "hello\n");
    uint16_t zip = root_file("PACK", "ZIP", "PK");
    uint16_t member = add_test_member(zip, "INNER", "TXT");

    tree_.file(LABEL_FILE, "OTHER\n");
    {
        ScreenScript script({" "});
        viewfile(f);
        EXPECT_EQ(script.row(0, 24), "Wrong disk, label is OTHER       - hit any key");
        EXPECT_EQ(script.row(0, 14), "");
    }
    // A disk without a label is not checked.
    std::remove((tree_.path() + "/" + LABEL_FILE).c_str());
    {
        ScreenScript script({F10});
        viewfile(f);
        EXPECT_EQ(script.row(0, 14), "hello");
    }
    {
        ScreenScript script({" "});
        viewfile(member);
        EXPECT_EQ(script.row(0, 24),
                  "Sorry, viewing member of archive members not implemented - hit any key");
        EXPECT_EQ(script.typed(), 1u);
    }
}

// The label is the disk's name when all eleven characters agree, the first and the last too.
TEST_F(ViewerTest, LabelAndDiskNameAgreeInAllElevenCharacters) {
    uint16_t full = add_test_volume("BACKUP0001A");
    tree_.file("README.TXT", "hello\n");
    uint16_t f = add_test_file(full, 0, "README", "TXT");
    for (const char* label : {"BACKUP0001B", "XACKUP0001A", "BACKUP0001"}) {
        SCOPED_TRACE(label);
        tree_.file(LABEL_FILE, std::string(label) + "\n");
        ScreenScript script({" "});
        viewfile(f);
        std::string padded = std::string(label) + std::string(11 - std::strlen(label), ' ');
        EXPECT_EQ(script.row(0, 24), "Wrong disk, label is " + padded + " - hit any key");
        EXPECT_EQ(script.row(0, 14), "");
    }
    tree_.file(LABEL_FILE, "BACKUP0001A\n");
    ScreenScript script({F10});
    viewfile(f);
    EXPECT_EQ(script.row(0, 14), "hello");
}

// A first indexing drive that stands for nothing: the message names the disk and the variable
// that maps the drive, and nothing is shown.
TEST_F(ViewerTest, AnUnmappedDriveNamesTheDiskAndTheVariable) {
    uint16_t f = root_file("README", "TXT", "hello\n");
    unmap_drive('A');
    ScreenScript script({" "});
    viewfile(f);
    EXPECT_EQ(script.row(0, 24),
              "Disk VIEWDISK: drive A: is not mapped (set VKADRIVE_A) - hit any key");
    EXPECT_EQ(script.row(0, 14), "");
    EXPECT_EQ(script.typed(), 1u);
}

TEST_F(ViewerTest, OnlyTheFirstIndexingDriveIsLookedAt) {
    uint16_t f = root_file("README", "TXT", "hello\n");
    HostTree other;
    other.file(LABEL_FILE, "ELSEWHERE\n");
    map_drive('A', other.path());
    map_drive('B', tree_.path());
    ScreenScript script({" "});
    viewfile(f);
    EXPECT_EQ(script.row(0, 24), "Wrong disk, label is ELSEWHERE   - hit any key");

    set_drive_letter(&cfg.index_drive1, 'B');
    ScreenScript again({F10});
    viewfile(f);
    EXPECT_EQ(again.row(0, 14), "hello");
}

TEST_F(ViewerTest, DriveNotReadyAsksBelowTheCallersRows) {
    uint16_t f = root_file("README", "TXT", "hello\n");
    map_drive('A', tree_.path() + "/not-there");
    ScreenScript script({"n"});
    viewfile(f);
    EXPECT_EQ(script.row(0, 14), "Error reading drive A:, is disk properly inserted?");
    EXPECT_EQ(script.row(0, 15), "Hit Y to retry, N to cancel operation:");
    EXPECT_EQ(script.typed(), 1u);
}

// A drive with a list of media is a changer: the medium with the file's disk label is fetched.
class ViewerChangerTest : public ViewerTest {
  protected:
    void SetUp() override {
        ViewerTest::SetUp();
        const char* labels[3] = {"ONE", "TWO", "THREE"};
        std::string list;
        for (int k = 0; k < 3; k++) {
            media_[k].file(LABEL_FILE, std::string(labels[k]) + "\n");
            media_[k].file("WHICH.TXT", std::string("on disk ") + labels[k] + "\n");
            list += (k ? ":" : "") + media_[k].path();
        }
        map_drive('A', list);
        for (const char* label : labels) {
            uint16_t volume = add_test_volume(label);
            which_.push_back(add_test_file(volume, 0, "WHICH", "TXT"));
        }
    }
    static std::string label_in_drive() {
        char label[12] = {};
        if (dos_read_label(1, label) != 0) return "(none)";
        return label;
    }

    HostTree media_[3];
    std::vector<uint16_t> which_;
};

TEST_F(ViewerChangerTest, FetchesTheMediumWithTheLabelAndPutsTheOtherBack) {
    ScreenScript script({F10});
    viewfile(which_[1]);
    EXPECT_EQ(script.row(0, 14), "on disk TWO");
    EXPECT_EQ(label_in_drive(), "ONE        ");

    // The changer has moved on to the third medium, as indexing moves it.
    dos_next_medium(1);
    dos_next_medium(1);
    ScreenScript second({F10});
    viewfile(which_[0]);
    EXPECT_EQ(second.row(0, 14), "on disk ONE");
    EXPECT_EQ(label_in_drive(), "THREE      ");

    // The list used up, the drive is empty; the changer still fetches from it.
    dos_next_medium(1);
    ScreenScript third({F10});
    viewfile(which_[2]);
    EXPECT_EQ(third.row(0, 14), "on disk THREE");
    EXPECT_EQ(label_in_drive(), "(none)");
}

TEST_F(ViewerChangerTest, NoMediumWithTheLabelIsTheWrongDiskInTheDrive) {
    // VIEWDISK's file: none of the three media carries that label.
    uint16_t f = add_test_file(disk_, 0, "WHICH", "TXT");
    dos_next_medium(1);
    ScreenScript script({" "});
    viewfile(f);
    EXPECT_EQ(script.row(0, 24), "Wrong disk, label is TWO         - hit any key");
    EXPECT_EQ(label_in_drive(), "TWO        ");
}

// Of two media whose labels differ only in their 11th character, the changer fetches the one
// with the file's disk name.
TEST_F(ViewerTest, ChangerTellsLabelsApartByTheirLastCharacter) {
    HostTree media[2];
    const char* labels[2] = {"BACKUP0001A", "BACKUP0001B"};
    for (int k = 0; k < 2; k++) {
        media[k].file(LABEL_FILE, std::string(labels[k]) + "\n");
        media[k].file("WHICH.TXT", std::string("on ") + labels[k] + "\n");
    }
    map_drive('A', media[0].path() + ":" + media[1].path());
    uint16_t first = add_test_file(add_test_volume(labels[0]), 0, "WHICH", "TXT");
    uint16_t second = add_test_file(add_test_volume(labels[1]), 0, "WHICH", "TXT");
    ScreenScript script({F10});
    viewfile(second);
    EXPECT_EQ(script.row(0, 14), "on BACKUP0001B");
    ScreenScript again({F10});
    viewfile(first);
    EXPECT_EQ(again.row(0, 14), "on BACKUP0001A");
}

} // namespace
