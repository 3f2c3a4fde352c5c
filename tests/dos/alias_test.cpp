#include "dos/alias.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct AliasCase {
    const char* what;
    std::vector<std::string> host_names; // sorted by byte value, as a directory listing gives them
    std::vector<std::string> dos_names;
};

TEST(DosNames, AliasesOfOneDirectory) {
    const AliasCase cases[] = {
        {"valid names upper-cased",
         {"Makefile", "README", "notes.txt"},
         {"MAKEFILE", "README", "NOTES.TXT"}},
        {"long names numbered in order",
         {"longfilename1.txt", "longfilename2.txt"},
         {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
        {"names differing in case", {"FOO.C", "Foo.c", "foo.c"}, {"FOO.C", "FOO~1.C", "FOO~2.C"}},
        {"dotfile loses its dot", {".bashrc", ".config.json"}, {"BASHRC~1", "CONFIG~1.JSO"}},
        {"long extension", {"page.html"}, {"PAGE~1.HTM"}},
        {"several dots use the last part", {"archive.tar.gz"}, {"ARCHIV~1.GZ"}},
        {"illegal characters dropped", {"a b+c;d.txt"}, {"ABCD~1.TXT"}},
        {"alias skips a real name",
         {"LONGFI~1.TXT", "longfilename.txt"},
         {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
        {"device name", {"con.txt"}, {"CON~1.TXT"}},
        {"accented letters in CP437", {"caf\xC3\xA9.txt"}, {"CAF\x90.TXT"}},
        {"character CP437 lacks", {"snow\xE2\x98\x83.txt"}, {"SNOW_~1.TXT"}},
        {"nothing legal left", {"+++"}, {"_~1"}},
        {"upper-case 8.3 names kept as they are",
         {"A.B", "F0000001.TXT", "README", "~$X.~1"},
         {"A.B", "F0000001.TXT", "README", "~$X.~1"}},
        // One name that is not a DOS name among upper-case 8.3 names, for each way of not being
        // one.
        {"upper-case device name", {"AUX.TXT", "COM10.TXT"}, {"AUX~1.TXT", "COM10.TXT"}},
        {"upper-case long extension", {"A.HTML", "README"}, {"A~1.HTM", "README"}},
        {"upper-case long stem", {"ABCDEFGHI", "README"}, {"ABCDEF~1", "README"}},
        {"upper-case trailing dot", {"AB.", "README"}, {"AB~1", "README"}},
        {"upper-case illegal character", {"B+C.TXT", "README"}, {"BC~1.TXT", "README"}},
        {"upper-case second dot", {"C.D.E", "README"}, {"CD~1.E", "README"}},
        {"upper-case CP437 letter", {"CAF\xC3\x89", "README"}, {"CAF\x90", "README"}},
    };
    for (const AliasCase& c : cases)
        EXPECT_EQ(dos_names_for(c.host_names), c.dos_names) << c.what;
}

TEST(DosNames, TenthAliasShortensTheStem) {
    std::vector<std::string> hosts;
    for (int i = 10; i < 20; ++i)
        hosts.push_back("longname" + std::to_string(i));
    std::vector<std::string> names = dos_names_for(hosts);
    EXPECT_EQ(names[8], "LONGNA~9");
    EXPECT_EQ(names[9], "LONGN~10");
}

// Two stems whose shortened aliases meet from the tenth on: the later stem's numbers go on past
// the ones the earlier stem took, and each number is given once.
TEST(DosNames, StemsSharingAShortenedAliasTakeTheNextFreeNumber) {
    std::vector<std::string> hosts;
    for (int i = 10; i < 22; ++i)
        hosts.push_back("abcdefgh" + std::to_string(i) + ".txt");
    for (int i = 10; i < 21; ++i)
        hosts.push_back("abcdegh" + std::to_string(i) + ".txt");
    std::vector<std::string> names = dos_names_for(hosts);
    ASSERT_EQ(names.size(), 23u);
    EXPECT_EQ(names[0], "ABCDEF~1.TXT");
    EXPECT_EQ(names[9], "ABCDE~10.TXT");
    EXPECT_EQ(names[11], "ABCDE~12.TXT");
    EXPECT_EQ(names[12], "ABCDEG~1.TXT");
    EXPECT_EQ(names[20], "ABCDEG~9.TXT");
    EXPECT_EQ(names[21], "ABCDE~13.TXT");
    EXPECT_EQ(names[22], "ABCDE~14.TXT");
}

// A directory of many long names with one prefix (a camera's or a logger's) is named in one pass:
// the numbers run on without a gap.
TEST(DosNames, ManyNamesSharingAPrefix) {
    std::vector<std::string> hosts;
    for (int i = 0; i < 20000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "recording of the day %05d.wav", i);
        hosts.push_back(name);
    }
    std::vector<std::string> names = dos_names_for(hosts);
    EXPECT_EQ(names[0], "RECORD~1.WAV");
    EXPECT_EQ(names[98], "RECOR~99.WAV");
    EXPECT_EQ(names[998], "RECO~999.WAV");
    EXPECT_EQ(names[19999], "RE~20000.WAV");
}

TEST(DosNames, WildcardMatching) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "README", true},  {"*.*", "A.TXT", true},
        {"*.*", "..", true},      {"X?Z.*", "XYZ.C", true},
        {"X?Z.*", "XZ", false},   {"FOO?.TXT", "FOO.TXT", true},
        {"*", "README", true},    {"*", "A.TXT", false},
        {"*.TXT", "A.TX", false}, {"a*.txt", "ABC.TXT", true},
        {"ABC", "ABCD", false},   {"VERYLONGNAME.TXT", "VERYLONG.TXT", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_wild_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

} // namespace
