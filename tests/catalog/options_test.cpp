#include "catalog/options.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The text a stream received.
std::string text_of(FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, stream))
        text.append(buffer, n);
    return text;
}

TEST(Options, OptionsAreNeverFileNames) {
    struct Case {
        std::vector<const char*> args;
        int status;
        std::vector<std::string> names; // when the program runs
        const char* out;                // the start of what goes to standard output
        const char* err;                // the start of what goes to standard error
    };
    const Case cases[] = {
        {{}, -1, {}, "", ""},
        {{"MY.CNF", "="}, -1, {"MY.CNF", "="}, "", ""},
        {{"--help"}, 0, {}, "Usage: volkarta [CONFIG-FILE [DATABASE-FILE]]\n", ""},
        {{"MY.CNF", "--help", "X"}, 0, {}, "Usage: volkarta", ""},
        {{"--version"},
         0,
         {},
         "volkarta (VOLKARTA for Linux) 1.0\n"
         "VOLKARTA disk indexing program version 5.05 - October 31, 1990\n",
         ""},
        {{"--bogus"}, 2, {}, "", "volkarta: unknown option --bogus\n\nUsage: volkarta"},
        {{"--help=x"}, 2, {}, "", "volkarta: unknown option --help=x\n"},
        {{"--", "--help", "*"}, -1, {"--help", "*"}, "", ""},
        {{"-x", "*"}, -1, {"-x", "*"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        std::vector<char*> names;
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        int status = read_options(static_cast<int>(argv.size()), argv.data(), &names, out, err);
        EXPECT_EQ(status, c.status);
        if (status < 0) {
            EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.names);
        }
        std::string out_text = text_of(out), err_text = text_of(err);
        EXPECT_EQ(out_text.substr(0, std::string(c.out).size()), c.out);
        EXPECT_EQ(err_text.substr(0, std::string(c.err).size()), c.err);
        if (!*c.out) {
            EXPECT_EQ(out_text, "");
        }
        if (!*c.err) {
            EXPECT_EQ(err_text, "");
        }
        std::fclose(out);
        std::fclose(err);
    }
}

// Text that cannot be written is an error, as in GNU programs: a full disk, a closed output.
TEST(Options, HelpAndVersionThatCannotBeWrittenFail) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        FILE* full = std::fopen("/dev/full", "w");
        FILE* err = std::tmpfile();
        ASSERT_TRUE(full && err);
        char* argv[] = {const_cast<char*>(option)};
        std::vector<char*> names;
        EXPECT_EQ(read_options(1, argv, &names, full, err), 2);
        EXPECT_EQ(text_of(err), "volkarta: write error: No space left on device\n");
        std::fclose(full);
        std::fclose(err);
    }
}

} // namespace
