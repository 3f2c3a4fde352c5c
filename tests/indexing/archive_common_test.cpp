/*
 * Checks what the archive readers share: the clean-up of comment text, the storing of a comment in
 * a record, and the table that pairs file extensions with readers. squeeze_blanks changes a string
 * in place; arc_comment gives text squeezed the same way, cut to 64 characters and trimmed at the
 * end.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "catalog/database.h"
#include "dos/memory.h"
#include "indexing/arc_table.h"
#include "indexing/archive.h"
#include "support/program_state.h"

namespace {

// Control characters, 0x7F and 0xFF count as blanks. Leading blanks go and longer runs shrink to
// two, also at the end of the text; 0x80 and 0xE9 stay as they are.
TEST(ArcCommentSqueeze, ControlsAndBlankRuns) {
    struct {
        std::string in, out;
    } cases[] = {
        {"a     b", "a  b"},
        {"  \t\r\nlead", "lead"},
        {"line\r\nnext", "line  next"},
        {"x\x7f\xffy", "x  y"},
        {"a b", "a b"},
        {"end   ", "end  "},
        {"   ", ""},
        {"\x80\xe9", "\x80\xe9"},
    };
    for (auto& c : cases) {
        std::string text = c.in;
        squeeze_blanks(text.data());
        EXPECT_STREQ(text.c_str(), c.out.c_str()) << c.in;
    }
}

class ArcComment : public ::testing::Test {
  protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { release_text(record.comment); }
    FileRecord record{};
};

TEST_F(ArcComment, SqueezedCutAndTrimmed) {
    std::string bytes(600, 'x');
    // These 6 characters squeeze to 6 again, which leaves 64 - 6 = 58 places for the x's.
    bytes.replace(0, 6, "A\r\nB  ");
    ASSERT_EQ(arc_comment(bytes.data(), &record, 511), 0);
    ASSERT_NE(record.comment, nullptr);
    EXPECT_EQ(std::string(record.comment), "A  B  " + std::string(58, 'x'));

    // Only the first n bytes count; the cut may leave blanks that are trimmed.
    ASSERT_EQ(arc_comment("Hello   world", &record, 7), 0);
    EXPECT_STREQ(record.comment, "Hello");
}

TEST_F(ArcComment, BlanksGiveAnEmptyCommentNotNull) {
    ASSERT_EQ(arc_comment("    \r\n  ", &record, 8), 0);
    ASSERT_NE(record.comment, nullptr);
    EXPECT_STREQ(record.comment, "");
}

TEST_F(ArcComment, ShortMemoryFails) {
    dos_mem_set_budget_bytes(dos_mem_in_use());
    EXPECT_EQ(arc_comment("text", &record, 4), 1);
    EXPECT_EQ(record.comment, nullptr);
}

TEST(ArcTableReaders, EveryRowGetsItsFormatsReader) {
    // The readers have to be installed before the table is compared. Rows are matched by index, so
    // their order counts too.
    install_archive_readers();
    const struct {
        const char* ext;
        ArcReader reader;
    } rows[ARC_TABLE_ROWS] = {{"ARC", arcadd}, {"ARK", arcadd}, {"LBR", lbradd},
                              {"LZH", lzhadd}, {"LZS", lzhadd}, {"PAK", arcadd},
                              {"PKA", arcadd}, {"ZIP", zipadd}, {"ZOO", zooadd}};
    for (int i = 0; i < ARC_TABLE_ROWS; i++) {
        EXPECT_STREQ(arc_table[i].ext, rows[i].ext);
        EXPECT_EQ(arc_table[i].reader, rows[i].reader) << rows[i].ext;
    }
}

} // namespace
