#include "indexing/dos_names.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct MatchCase {
    const char* pattern;
    const char* text;
    int expected;
};

TEST(DosNamesWildmatch, Patterns) {
    const MatchCase cases[] = {
        {"COMMAND", "command", 1},
        {"COMMAND", "COMMANDS", 0},
        {"COM?", "COM", 1},
        {"COM?", "COMX", 1},
        {"COM?", "COMXY", 0},
        {"?", "", 1},
        {"AB", "ABC", 0},
        {"*", "", 1},
        {"A*", "abc", 1},
        {"A*", "BA", 0},
        {"*EXE", "myexefile", 1},
        {"*EXE", "EX", 0},
        {"*?X", "A?X", 1},
        {"*?X", "ABX", 0},
        {"?B?", "ABC", 1},
        {"", "", 1},
        {"", "A", 0},
        // A text searched for: at the end, after a start that fails, in either case first,
        // not a letter, and small letters, which folded text never holds.
        {"*XE", "abxe", 1},
        {"*XE", "abx", 0},
        {"*EXF", "exexf", 1},
        {"*AB", "aXAb", 1},
        {"*AB", "AxaB", 1},
        {"*1 O", "file 1 on", 1},
        {"*1 O", "file 1o 1", 0},
        {"*ab", "ab", 0},
        {"*\x82X", "e\x82x", 1},
        {"*LONGER", "LONG", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildmatch(c.pattern, c.text), c.expected) << c.pattern << " / " << c.text;
    EXPECT_EQ(wildmatch(nullptr, "A"), 0);
    EXPECT_EQ(wildmatch("A", nullptr), 0);
}

struct SplitCase {
    const char* file_name;
    const char* name;
    const char* ext;
};

TEST(DosNamesSplitname, Fields) {
    const SplitCase cases[] = {
        {"README", "README", ""},
        {"VERYLONGNAME.TXT", "VERYLONG", "TXT"},
        {"*", "*", "*"},
        {"*.", "*", ""},
        {"AB*", "AB*", "*"},
        {"A.LONGEXT", "A", "LON"},
        {"NAME.TAR.GZ", "NAME", "TAR"},
        {"", "", ""},
        {".PROFILE", "", "PRO"},
        {"ABCDEFGHIJ", "ABCDEFGH", ""},
    };
    for (const auto& c : cases) {
        char name[9] = "xxxxxxxx";
        char ext[4] = "xxx";
        splitname(c.file_name, name, ext);
        EXPECT_STREQ(name, c.name) << c.file_name;
        EXPECT_STREQ(ext, c.ext) << c.file_name;
    }
}

TEST(DosNamesCleanname, CutsAtLineEndsAndBlanksFF) {
    struct {
        std::string in, out;
    } cases[] = {
        {"ABC\r\nDEF", "ABC"},
        {"AB\nC\rD", "AB"},
        {"A\rB\nC", "A"},
        {"A\xff"
         "B\xff",
         "A B "},
        {"PLAIN.TXT", "PLAIN.TXT"},
    };
    for (auto& c : cases) {
        std::string text = c.in;
        cleanname(text.data());
        EXPECT_STREQ(text.c_str(), c.out.c_str());
    }
}

} // namespace
