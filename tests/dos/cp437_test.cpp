/*
 * Checks the conversion of host text between UTF-8 and CP437, with malformed input and with a
 * round trip of all 256 byte values.
 */
#include "dos/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cp437, HostTextThatIsNotUtf8BecomesUnderscores) {
    // A well-formed character that CP437 lacks gives one underscore whatever its length, and so
    // does a sequence cut short. Overlong forms, surrogates and values beyond Unicode give one for
    // each byte.
    struct {
        const char* what;
        std::string utf8, cp437;
    } cases[] = {
        {"characters CP437 has", "\xc3\xa9\xe2\x96\x91\xce\xb1", "\x82\xb0\xe0"},
        {"characters it lacks", "\xe2\x82\xac\xf0\x9d\x84\x9e", "__"},
        {"a stray byte",
         "a\xff"
         "b",
         "a_b"},
        {"cut short at the end", "a\xe2\x82", "a_"},
        {"longer form of a slash", "\xc0\xaf", "__"},
        {"longer form of a line feed", "\xe0\x80\x8a", "___"},
        {"longer form of a NUL", "\xf0\x80\x80\x80", "____"},
        {"a surrogate", "\xed\xa0\x80", "___"},
        {"beyond Unicode", "\xf4\x90\x80\x80", "____"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_to_cp437(c.utf8), c.cp437) << c.what;
}

TEST(Cp437, TextComesBackFromUtf8ButControlGlyphs) {
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    std::string back = utf8_to_cp437(cp437_to_utf8(all));
    ASSERT_EQ(back.size(), all.size());
    // Bytes 0x01 to 0x1F come back as underscores; NUL and everything from 0x20 up survive.
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(back[b], b >= 0x01 && b < 0x20 ? '_' : all[b]) << b;
}

} // namespace
