#include "indexing/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "catalog/database.h"
#include "dos/drives.h"
#include "indexing/disk_fixture.h"
#include "indexing/walk.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"

using namespace disk_fixture;

namespace {

class LabelsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        map_drive('A', tree_.path());
    }
    void TearDown() override { unmap_drive('A'); }
    static std::string label_of(int drive) {
        char label[12] = {};
        return dos_read_label(drive, label) == 0 ? label : "(none)";
    }
    static bool said(const std::string& text) {
        return captured_output().find(text) != std::string::npos;
    }
    HostTree tree_;
};

TEST_F(LabelsTest, ReadLabelPadsAndShows) {
    EXPECT_EQ(read_label("A:\\*.*", 0), nullptr);
    EXPECT_EQ(read_label("A:\\*.*", 1), nullptr);
    EXPECT_TRUE(said("Volume is not labeled"));

    ASSERT_EQ(dos_write_label(1, "ABC"), 0);
    char* label = read_label("a:\\*.*", 0); // a lower-case drive letter is the same drive
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label, "ABC        ");
    release_text(label);
    EXPECT_EQ(FILEDIRX("A:\\*.*", LIST_LABEL, 1), nullptr);
    EXPECT_TRUE(said("Volume label is ABC        "));
}

TEST_F(LabelsTest, WriteLabelCreatesThenRenames) {
    type_keys("abc\r");
    char* name = writelabel("A:\\");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "ABC        ");
    release_text(name);
    EXPECT_TRUE(said("New volume label ABC         written"));
    EXPECT_EQ(label_of(1), "ABC        ");

    type_keys("second\r");
    name = writelabel("a:\\");
    ASSERT_NE(name, nullptr);
    release_text(name);
    EXPECT_TRUE(said("Volume label changed to SECOND     "));
    EXPECT_EQ(label_of(1), "SECOND     ");
}

// A label is eleven characters: the eleventh typed is written, a twelfth is not taken.
TEST_F(LabelsTest, TheEleventhCharacterTypedIsTheLast) {
    type_keys("abcdefghijkl\r");
    char* name = writelabel("A:\\");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "ABCDEFGHIJK");
    release_text(name);
    EXPECT_EQ(label_of(1), "ABCDEFGHIJK");
    EXPECT_NE(captured_output().find('\a'), std::string::npos); // the twelfth rang the bell
}

TEST_F(LabelsTest, EmptyOrEscapedNameWritesNothing) {
    for (const char* keys : {"\r", "\x1b"}) {
        type_keys(keys);
        EXPECT_EQ(writelabel("A:\\"), nullptr);
        EXPECT_EQ(label_of(1), "(none)");
    }
}

TEST_F(LabelsTest, LabelDiskShowsTheOldLabelFirst) {
    cfg.label_drive = cfg.index_drive1; // drive A
    uint16_t mode = 0;
    type_keys("first\r");
    labeldisk(&mode);
    EXPECT_TRUE(said("Disk is not labeled"));
    EXPECT_EQ(label_of(1), "FIRST      ");
    type_keys("\r");
    labeldisk(&mode);
    EXPECT_TRUE(said("Volume name: FIRST      "));
    EXPECT_EQ(label_of(1), "FIRST      ");
}

class LabelsImageTest : public LabelsTest {
  protected:
    void SetUp() override {
        if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
        LabelsTest::SetUp();
        image_ = tree_.path() + "/disk.img";
        int status = 0;
        run_command("mformat -C -f 1440 -i " + image_ + " :: 2>&1", &status);
        ASSERT_EQ(status, 0);
        map_drive('B', image_);
    }
    void TearDown() override {
        unmap_drive('B');
        LabelsTest::TearDown();
    }
    std::string mlabel_shows() const { return run_command("mlabel -s -i " + image_ + " :: 2>&1"); }
    // minfo reads the label's copy in the boot sector.
    std::string minfo_shows() const { return run_command("minfo -i " + image_ + " :: 2>&1"); }
    std::string image_;
};

TEST_F(LabelsImageTest, LabelWrittenOnAnImageIsSeenByMtools) {
    cfg.label_drive = cfg.index_drive1;
    set_drive_letter(&cfg.label_drive, 'B');
    uint16_t mode = 0;
    type_keys("my disk\r");
    labeldisk(&mode);
    EXPECT_NE(mlabel_shows().find("Volume label is MY DISK"), std::string::npos) << mlabel_shows();
    EXPECT_NE(minfo_shows().find("disk label=\"MY DISK    \""), std::string::npos) << minfo_shows();

    type_keys("renamed\r");
    labeldisk(&mode);
    EXPECT_TRUE(said("Volume name: MY DISK    "));
    EXPECT_NE(mlabel_shows().find("Volume label is RENAMED"), std::string::npos) << mlabel_shows();
    EXPECT_NE(minfo_shows().find("disk label=\"RENAMED    \""), std::string::npos) << minfo_shows();
}

TEST_F(LabelsImageTest, WriteProtectedImageIsReported) {
    ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
    map_drive('B', image_);
    type_keys("nolabel\r");
    EXPECT_EQ(writelabel("B:\\"), nullptr);
    EXPECT_TRUE(said("Unable to write volume name"));
    EXPECT_EQ(label_of(2), "(none)");
}

} // namespace
