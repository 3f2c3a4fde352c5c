#include "catalog/names.h"

#include <cstring>
#include <gtest/gtest.h>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "support/program_state.h"

namespace {

TEST(Names, SplitPath) {
    struct Case {
        const char* name;
        const char *drive, *directory, *base, *ext;
    } cases[] = {
        {"A:\\UTIL\\X.COM", "A:", "\\UTIL\\", "X", ".COM"},
        {"\\X/Y.Z", "", "\\X/", "Y", ".Z"},
        {"README", "", "", "README", ""},
        {".DIR", "", "", "", ".DIR"},
        {"LONGFILENAME.TEXT", "", "", "LONGFILE", ".TEX"},
        {"C:\\ABCDEFGHIJKLMNOP\\F", "C:", "\\ABCDEFGHIJKL\\", "F", ""},
        {"B:", "B:", "", "", ""},
        {nullptr, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        PathParts parts = split_path(c.name);
        EXPECT_EQ(parts.drive, c.drive);
        EXPECT_EQ(parts.directory, c.directory);
        EXPECT_EQ(parts.base, c.base);
        EXPECT_EQ(parts.ext, c.ext);
    }
}

TEST(Names, MergePath) {
    struct Case {
        const char *primary, *secondary, *merged;
    } cases[] = {
        {".BAK", "C:\\WORK\\DB.DIR", "C:\\WORK\\DB.BAK"},
        {"B:", "C:\\WORK\\DB.DIR", "B:\\WORK\\DB.DIR"},
        {"A:\\X\\Y.Z", "C:\\WORK\\DB.DIR", "A:\\X\\Y.Z"},
        {"MYDISKS", "C:\\WORK\\VOLKARTA.DIR", "C:\\WORK\\MYDISKS.DIR"},
        {"\\ARCHIVE\\", "C:\\WORK\\VOLKARTA.DIR", "C:\\ARCHIVE\\VOLKARTA.DIR"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merge_path(c.primary, c.secondary), c.merged) << c.primary;
    // The directory part is bounded, and the whole name is cut to 60 characters.
    std::string deep = "C:";
    for (int i = 0; i < 8; i++)
        deep += "\\ABCDEFGHIJKL";
    deep += "\\NAME.EXT";
    std::string merged = merge_path(deep.c_str(), nullptr);
    EXPECT_EQ(merged.size(), 60u);
    EXPECT_EQ(merged.substr(0, 15), "C:\\ABCDEFGHIJKL");
}

class StartupNames : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        startup_state.config_name = own_text("C:\\WORK\\VOLKARTA.CNF");
        startup_state.database_name = own_text("C:\\WORK\\VOLKARTA.DIR");
    }
    void TearDown() override { startup_reset(); }
    void run(std::vector<const char*> args) {
        std::vector<char*> argv;
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        read_command_line(static_cast<int>(argv.size()), argv.data());
    }
};

TEST_F(StartupNames, CommandLineForms) {
    struct Case {
        std::vector<const char*> args;
        const char *config, *database;
        bool skip;
    } cases[] = {
        {{}, "C:\\WORK\\VOLKARTA.CNF", "C:\\WORK\\VOLKARTA.DIR", false},
        {{"MY.CNF", "="}, "C:\\WORK\\MY.CNF", "C:\\WORK\\MY.DIR", true},
        {{"*", "B:"}, "C:\\WORK\\VOLKARTA.CNF", "B:\\WORK\\VOLKARTA.DIR", true},
        {{"=", "X"}, "C:\\WORK\\VOLKARTA.CNF", "C:\\WORK\\X.DIR", true},
        {{"D:\\CFG\\"}, "D:\\CFG\\VOLKARTA.CNF", "C:\\WORK\\VOLKARTA.DIR", false},
        {{"A", "B", "C"}, "C:\\WORK\\A.CNF", "C:\\WORK\\B.DIR", true},
    };
    for (const Case& c : cases) {
        SetUp();
        run(c.args);
        SCOPED_TRACE(c.config);
        EXPECT_STREQ(startup_state.config_name, c.config);
        EXPECT_STREQ(startup_state.database_name, c.database);
        EXPECT_EQ(startup_state.skip_db_prompt, c.skip);
    }
    EXPECT_NE(captured_output().find("Extra command line parameter(s) starting with C ignored"),
              std::string::npos);
}

TEST_F(StartupNames, LongArgumentIsCutTo60) {
    std::string long_name = "C:\\" + std::string(12, 'D') + "\\" + std::string(12, 'E') + "\\" +
                            std::string(12, 'F') + "\\" + std::string(12, 'G') + "\\NAME.CNF";
    ASSERT_GE(long_name.size(), 60u);
    run({long_name.c_str()});
    EXPECT_EQ(std::strlen(startup_state.config_name), 60u);
}

TEST_F(StartupNames, EnvironmentOverCurrentDirectory) {
    struct Case {
        const char *cnf, *dir, *config, *database;
    } cases[] = {
        {nullptr, nullptr, "C:\\VOLKARTA.CNF", "C:\\VOLKARTA.DIR"},
        {".CFG", "D:\\DATA\\", "C:\\VOLKARTA.CFG", "D:\\DATA\\VOLKARTA.DIR"},
        {nullptr, "OLD", "C:\\VOLKARTA.CNF", "C:\\OLD.DIR"},
    };
    for (const Case& c : cases) {
        if (c.cnf)
            setenv("VKAICNF", c.cnf, 1);
        else
            unsetenv("VKAICNF");
        if (c.dir)
            setenv("VKAIDIR", c.dir, 1);
        else
            unsetenv("VKAIDIR");
        resolve_names();
        EXPECT_STREQ(startup_state.config_name, c.config);
        EXPECT_STREQ(startup_state.database_name, c.database);
    }
    unsetenv("VKAICNF");
    unsetenv("VKAIDIR");
}

} // namespace
