// The terminal's character set: what a CP437 byte becomes in a codeset that is not UTF-8.
#include "dos/charset.h"

#include <gtest/gtest.h>

namespace {

TEST(Charset, UtfEightIsToldInItsSpellings) {
    for (const char* name : {"UTF-8", "utf8", "UTF8", "utf-8", ""})
        EXPECT_TRUE(codeset_is_utf8(name)) << name;
    for (const char* name : {"ANSI_X3.4-1968", "ISO-8859-1", "KOI8-R", "UTF-16"})
        EXPECT_FALSE(codeset_is_utf8(name)) << name;
}

TEST(Charset, OtherCodesetsShowWhatTheyHaveFramesInAsciiAndQuestionMarks) {
    struct Case {
        const char* codeset;
        uint8_t byte;
        const char* shown;
    };
    const Case cases[] = {
        {"ANSI_X3.4-1968", 'A', "A"},   {"ANSI_X3.4-1968", 0xC9, "+"}, // double top-left corner
        {"ANSI_X3.4-1968", 0xCD, "="},                                 // double horizontal
        {"ANSI_X3.4-1968", 0xBA, "|"},                                 // double vertical
        {"ANSI_X3.4-1968", 0xC4, "-"},                                 // single horizontal
        {"ANSI_X3.4-1968", 0xC5, "+"},                                 // single cross
        {"ANSI_X3.4-1968", 0x84, "?"},                                 // a-umlaut
        {"ANSI_X3.4-1968", 0x01, "?"}, // the smiling face shown for 1
        {"ANSI_X3.4-1968", 0xDB, "?"}, // full block
        {"ISO-8859-1", 0x84, "\xE4"},  // a-umlaut, which Latin-1 holds
        {"ISO-8859-1", 0xE1, "\xDF"},  // sharp s
        {"ISO-8859-1", 0xC9, "+"},     // Latin-1 has no frames
        {"ISO-8859-1", 0xEA, "?"},     // Omega
        {"NO-SUCH-CODESET", 0x84, "?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp437_in_codeset(c.byte, c.codeset), c.shown)
            << c.codeset << " byte " << int{c.byte};
}

} // namespace
