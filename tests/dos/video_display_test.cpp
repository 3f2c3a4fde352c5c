#include "dos/video_display.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dos/terminal.h"

namespace {

class VideoDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        term_test_attach(true);
        video_display_reset();
        for (int i = 0; i < 8; i++)
            cells[static_cast<size_t>(i)] = static_cast<uint16_t>(0x0700 | ('a' + i));
    }
    void TearDown() override {
        video_display_reset();
        term_test_detach();
    }
    std::string update(bool mono = false, int cursor = 0) {
        term_test_clear_output();
        video_display_update(VideoFrame{cells.data(), 2, 4, cursor, mono});
        size_t n = 0;
        const char* out = term_test_output(&n);
        return std::string(out, n);
    }
    std::vector<uint16_t> cells = std::vector<uint16_t>(8);
};

TEST_F(VideoDisplayTest, SendsOnlyTheCellsThatChanged) {
    std::string first = update();
    EXPECT_NE(first.find("abcd"), std::string::npos) << first;
    EXPECT_NE(first.find("efgh"), std::string::npos) << first;
    EXPECT_EQ(update(), "");

    // From where the last update left the cursor (the hardware cursor at the top left) and in
    // the attribute still in force: the shortest moves, no attribute.
    cells[5] = 0x0700 | 'Q';
    EXPECT_EQ(update(), "\n\033[CQ\033[H");
    EXPECT_EQ(update(), "");

    // Moving the hardware cursor alone sends only the cursor.
    EXPECT_EQ(update(false, 6), "\n\033[2C");

    // Only the part of the attribute that changes: the foreground, then the background. Past the
    // last column the cursor is placed absolutely.
    cells[6] = 0x0F00 | 'g';
    cells[7] = 0x1F00 | 'h';
    EXPECT_EQ(update(false, 6), "\033[97mg\033[44mh\033[2;3H");

    // Anything else written to the terminal in between: an explicit position and attribute.
    term_write("\a");
    cells[2] = 0x0700 | 'Z';
    EXPECT_EQ(update(false, 6), "\033[1;3H\033[0;37;40mZ\n\033[D");

    video_display_repaint();
    std::string again = update(false, 6);
    EXPECT_NE(again.find("\033[2J"), std::string::npos);
    EXPECT_NE(again.find("abZd"), std::string::npos) << again;
}

TEST_F(VideoDisplayTest, AttributeBytesBecomeTerminalAttributes) {
    struct Case {
        uint8_t attr;
        bool mono;
        const char* sgr;
    };
    const Case cases[] = {
        {0x07, false, "\033[0;37;40m"}, {0x0F, false, "\033[0;97;40m"},
        {0x1E, false, "\033[0;93;44m"}, {0x8C, false, "\033[0;5;91;40m"},
        {0x07, true, "\033[0m"},        {0x0F, true, "\033[0;1m"},
        {0x01, true, "\033[0;4m"},      {0x09, true, "\033[0;1;4m"},
        {0x70, true, "\033[0;7m"},      {0xF0, true, "\033[0;5;7m"},
        {0x87, true, "\033[0;5m"},      {0x00, true, "\033[0m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_attribute_sgr(c.attr, c.mono), c.sgr)
            << std::hex << int(c.attr) << (c.mono ? " mono" : " colour");
}

TEST_F(VideoDisplayTest, MonochromeNonDisplayCellsShowBlank) {
    cells[0] = 0x0000 | 'X';
    cells[1] = 0x0800 | 'Y';
    std::string out = update(true);
    EXPECT_EQ(out.find_first_of("XY"), std::string::npos) << out;
    EXPECT_NE(out.find("\033[0m  cd"), std::string::npos) << out;
}

TEST_F(VideoDisplayTest, SmallTerminalGetsAMessageUntilItGrows) {
    term_test_set_size(1, 3);
    std::string small = update();
    EXPECT_NE(small.find("Ter"), std::string::npos) << small;
    EXPECT_EQ(small.find("Term"), std::string::npos) << small; // cut to the terminal's width
    EXPECT_EQ(update(), "");

    term_test_set_size(1, 60);
    std::string message = update();
    EXPECT_NE(message.find("Terminal too small: VOLKARTA needs 4 x 2"), std::string::npos);
    EXPECT_EQ(message.find("abcd"), std::string::npos);

    term_test_set_size(24, 80);
    std::string grown = update();
    EXPECT_NE(grown.find("\033[2J"), std::string::npos);
    EXPECT_NE(grown.find("abcd"), std::string::npos) << grown;
}

} // namespace
