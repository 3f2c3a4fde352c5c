#include "dos/console_shadow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string NORMAL = "\033[0;0;0;37;40;50m";
const std::string BRIGHT = "\033[0;1;1;37;40;50m";

// A terminal of 5 rows by 10 columns whose picture starts with what the console drew first.
class ConsoleShadowTest : public ::testing::Test {
  protected:
    void SetUp() override { shadow.reset(5, 10); }
    // The bytes sent for what the console writes, held-back moves included.
    std::string send(const std::string& bytes) {
        std::string out;
        shadow.put_bytes(bytes.data(), bytes.size(), &out);
        shadow.settle(&out);
        return out;
    }
    ConsoleShadow shadow;
};

TEST_F(ConsoleShadowTest, WhatTheScreenAlreadyShowsIsNotSentAgain) {
    const std::string menu =
        "\033[2;3H" + NORMAL + "Add" + "\033[3;3H" + BRIGHT + "Q" + NORMAL + "uit" + "\033[2;3H";
    EXPECT_EQ(send(menu),
              "\033[2;3H" + NORMAL + "Add\n\033[3D" + BRIGHT + "Q" + NORMAL + "uit\033[2;3H");
    // The same menu drawn again with the cursor on the second item: only the cursor moves.
    EXPECT_EQ(send("\033[2;3H" + NORMAL + "Add" + "\033[3;3H" + BRIGHT + "Q" + NORMAL + "uit" +
                   "\033[3;3H"),
              "\n");
    // One character changed: it alone, after the shortest move to it and in its attribute.
    EXPECT_EQ(send("\033[2;3H" + NORMAL + "Aid" + "\033[3;3H"), "\033[2;4Hi\n\033[2D");
    // The same text in another attribute is sent again.
    EXPECT_EQ(send("\033[2;3H" + BRIGHT + "Aid"), "\033[A" + BRIGHT + "Aid");
}

TEST_F(ConsoleShadowTest, ErasingAndScrollingAreFollowed) {
    send("\033[1;5r" + NORMAL + "\033[4;1Hfour\033[5;1Hfive");
    // A line feed on the last row of the region moves the picture up a row with the screen.
    EXPECT_EQ(send("\n"), "\n");
    EXPECT_EQ(send("\033[3;1Hfour\033[4;1Hfive"), "\033[A");
    // The freed row and the erased part of a row are written again.
    EXPECT_EQ(send("\033[5;1Hnew"), "\n\rnew");
    EXPECT_EQ(send("\033[4;3H\033[K\033[4;1Hfive"), "\033[4;3H\033[Kve");
    EXPECT_EQ(send("\033[H\033[2J\033[5;1Hnew"), "\033[H\033[2J\033[5Hnew");
}

TEST_F(ConsoleShadowTest, WhatItDoesNotFollowGoesThroughAndIsForgotten) {
    const std::string line = "\033[1;1H" + NORMAL + "a\tb";
    struct Case {
        const char* what;
        std::string between; // written after the line was drawn once
    };
    const std::vector<Case> cases = {
        {"a tab", "\t"},
        {"a form feed", "\f"},
        {"an unknown sequence", "\033[3g"},
        {"a relative attribute", "\033[1m"},
        {"a position off the screen", "\033[99;1H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shadow.reset(5, 10);
        send(line);
        EXPECT_EQ(send(c.between), c.between);
        // Nothing of the picture is trusted now: the line is drawn in full again.
        EXPECT_EQ(send(line), "\033[H" + NORMAL + "a\tb");
    }
    // Bells and cursor modes leave the picture as it was.
    shadow.reset(5, 10);
    send("\033[1;1H" + NORMAL + "ab");
    EXPECT_EQ(send("\a\033[?25l\033[1;1H" + NORMAL + "ab"), "\a\033[?25l");
}

TEST_F(ConsoleShadowTest, ANotKnownTerminalPassesEverything) {
    shadow.reset(0, 0);
    const std::string bytes = "\033[1;1H" + NORMAL + "ab\033[1;1H" + NORMAL + "ab";
    EXPECT_EQ(send(bytes), bytes);
}

TEST(CursorMove, ShortestOfAbsoluteAndRelative) {
    struct Case {
        int from_row, from_col, to_row, to_col;
        bool feeds_ok;
        const char* bytes;
    };
    const Case cases[] = {
        {-1, 0, 0, 0, true, "\033[H"},    {-1, 0, 4, 0, true, "\033[5H"},
        {-1, 0, 4, 7, true, "\033[5;8H"}, {2, 3, 2, 4, true, "\033[C"},
        {2, 3, 3, 3, true, "\n"},         {2, 3, 3, 3, false, "\033[B"},
        {2, 3, 2, 0, true, "\r"},         {2, 30, 2, 1, true, "\r\033[C"},
        {2, 3, 1, 3, true, "\033[A"},     {0, 0, 20, 70, true, "\033[21;71H"},
        {5, 9, 6, 9, true, "\n"},         {5, 21, 6, 8, true, "\033[7;9H"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cursor_move(c.from_row, c.from_col, c.to_row, c.to_col, c.feeds_ok), c.bytes)
            << c.from_row << "," << c.from_col << " -> " << c.to_row << "," << c.to_col;
}

} // namespace
