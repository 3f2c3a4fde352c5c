#include "catalog/names.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"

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

// Host paths typed by a Linux user, with C: on a scratch directory that holds cat/VOLKARTA.CNF,
// a long-named directory and file, and a second directory outside C: for the free letters.
class HostPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::create_directories(c_.at("cat/sub"));
        std::filesystem::create_directories(c_.at("Long Directory Name"));
        c_.write("cat/VOLKARTA.CNF", "x");
        c_.write("Long Directory Name/my settings.cnf", "x");
        std::filesystem::create_directories(outside_.at("disks"));
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        setenv("HOME", old_home_.c_str(), 1);
        startup_reset();
        dos_drives_init();
        if (!fresh_.empty()) std::filesystem::remove_all(fresh_);
    }
    ScratchDrive c_{'C'};
    ScratchDrive outside_{'Q'}; // a directory of its own; the letter is given back below
    std::string old_home_;
    std::filesystem::path old_cwd_;
    std::string fresh_;
};

TEST_F(HostPaths, NamesBelowDriveCKeepTheirDosNames) {
    unsetenv("VKADRIVE_Q");
    dos_drives_init();
    chdir(c_.at("cat/sub").c_str());
    setenv("HOME", c_.at("cat").c_str(), 1);
    struct Case {
        std::string typed, dos;
    } cases[] = {
        {c_.at("cat/VOLKARTA.CNF"), "C:\\CAT\\VOLKARTA.CNF"},
        {c_.at("cat/new.cnf"), "C:\\CAT\\NEW.CNF"},
        {c_.at("cat/"), "C:\\CAT\\"},
        {c_.at("cat"), "C:\\CAT\\"}, // an existing directory, without the slash
        {c_.at("cat/../cat/./VOLKARTA.CNF"), "C:\\CAT\\VOLKARTA.CNF"},
        {c_.at("Long Directory Name/my settings.cnf"), "C:\\LONGDI~1\\MYSETT~1.CNF"},
        {c_.at("no such/dir/x.cnf"), "C:\\NO SUCH\\DIR\\X.CNF"},
        {"~/VOLKARTA.CNF", "C:\\CAT\\VOLKARTA.CNF"},
        {"~", "C:\\CAT\\"},
        {"../VOLKARTA.CNF", "C:\\CAT\\VOLKARTA.CNF"},
        {"./x.dir", "C:\\CAT\\SUB\\X.DIR"},
        {".", "C:\\CAT\\SUB\\"},
        {"..", "C:\\CAT\\"},
        // Not host paths: DOS names and the argument forms stay as typed.
        {"MY.CNF", "MY.CNF"},
        {"D:\\CFG\\", "D:\\CFG\\"},
        {"*", "*"},
        {"=", "="},
        {".CFG", ".CFG"},
        {"~user/x", "~user/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(host_path_to_dos(c.typed.c_str()), c.dos);
    }
    // None of them needed another letter.
    EXPECT_EQ(dos_disk_free(4).sectors_per_cluster, 0xFFFF);
}

TEST_F(HostPaths, OtherPlacesGetTheNearestDriveOrAFreeLetter) {
    std::string outside = outside_.path();
    unsetenv("VKADRIVE_Q");
    setenv("VKADRIVE_E", c_.at("cat").c_str(), 1); // a drive inside C:
    dos_drives_init();
    unsetenv("VKADRIVE_E");
    // The nearest drive holds it.
    EXPECT_EQ(host_path_to_dos(c_.at("cat/VOLKARTA.CNF").c_str()), "E:\\VOLKARTA.CNF");
    EXPECT_EQ(host_path_to_dos(c_.at("Long Directory Name/").c_str()), "C:\\LONGDI~1\\");
    // Outside every drive: D: is free and is mapped to the directory; the same place, or one
    // below it, finds D: again.
    EXPECT_EQ(host_path_to_dos((outside + "/VOLKARTA.CNF").c_str()), "D:\\VOLKARTA.CNF");
    EXPECT_EQ(host_path_to_dos((outside + "/disks/A.DIR").c_str()), "D:\\DISKS\\A.DIR");
    std::ofstream(outside + "/disks/A.DIR") << "catalogue";
    FILE* file = dos_fopen("D:\\DISKS\\A.DIR", "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // A directory that does not exist is named from its nearest existing ancestor: on D: when
    // that is D:'s directory, else on a letter mapped to the ancestor (F:, as E: is taken).
    std::filesystem::remove_all(outside + "/disks");
    EXPECT_EQ(host_path_to_dos((outside + "/disks/gone/").c_str()), "D:\\DISKS\\GONE\\");
    fresh_ = outside + "-fresh";
    std::filesystem::create_directory(fresh_);
    EXPECT_EQ(host_path_to_dos((fresh_ + "/gone/deeper/A.DIR").c_str()), "F:\\GONE\\DEEPER\\A.DIR");
    // Deep below C:, where the DOS name would pass 60 characters: a letter of its own.
    std::string deep = c_.path();
    for (int i = 0; i < 7; i++) {
        deep += "/LEVEL00" + std::to_string(i);
        std::filesystem::create_directory(deep);
    }
    EXPECT_EQ(host_path_to_dos((deep + "/VOLKARTA.CNF").c_str()), "G:\\VOLKARTA.CNF");
}

TEST_F(HostPaths, EveryLetterTakenKeepsTheName) {
    for (char letter = 'D'; letter <= 'Z'; letter++)
        setenv((std::string("VKADRIVE_") + letter).c_str(), c_.at("cat").c_str(), 1);
    dos_drives_init();
    std::string name = outside_.path() + "/VOLKARTA.CNF";
    EXPECT_EQ(host_path_to_dos(name.c_str()), name);
    for (char letter = 'D'; letter <= 'Z'; letter++)
        unsetenv((std::string("VKADRIVE_") + letter).c_str());
}

TEST_F(HostPaths, CommandLineAndEnvironmentTakeHostPaths) {
    unsetenv("VKADRIVE_Q");
    dos_drives_init();
    chdir(c_.path().c_str());
    setenv("VKAICNF", c_.at("cat/").c_str(), 1);
    setenv("VKAIDIR", (outside_.path() + "/disks/").c_str(), 1);
    resolve_names();
    unsetenv("VKAICNF");
    unsetenv("VKAIDIR");
    EXPECT_STREQ(startup_state.config_name, "C:\\CAT\\VOLKARTA.CNF");
    EXPECT_STREQ(startup_state.database_name, "D:\\VOLKARTA.DIR");

    std::string config = c_.at("cat/MY.CNF");
    std::vector<char*> argv = {config.data(), const_cast<char*>("=")};
    read_command_line(2, argv.data());
    EXPECT_STREQ(startup_state.config_name, "C:\\CAT\\MY.CNF");
    EXPECT_STREQ(startup_state.database_name, "C:\\CAT\\MY.DIR");
}

// A settings file named by a host path brings its catalogue along: with the catalogue's name left
// at its default, the catalogue is the default name beside the settings file. A DOS name, a named
// catalogue or VKAIDIR keep the catalogue where the names say.
TEST_F(HostPaths, TheCatalogueIsLookedForBesideASettingsFileNamedByAPath) {
    unsetenv("VKADRIVE_Q");
    dos_drives_init();
    chdir(outside_.at("disks").c_str()); // the settings are not in the start directory
    setenv("HOME", c_.at("cat").c_str(), 1);
    const std::string cnf = c_.at("cat/VOLKARTA.CNF");
    const std::string my = c_.at("cat/MY.CNF");
    struct Case {
        std::vector<std::string> args;
        const char* vkaicnf; // null: unset
        const char* vkaidir;
        const char *config, *database;
    } cases[] = {
        {{cnf}, nullptr, nullptr, "C:\\CAT\\VOLKARTA.CNF", "C:\\CAT\\VOLKARTA.DIR"},
        {{my}, nullptr, nullptr, "C:\\CAT\\MY.CNF", "C:\\CAT\\VOLKARTA.DIR"},
        {{"~/"}, nullptr, nullptr, "C:\\CAT\\VOLKARTA.CNF", "C:\\CAT\\VOLKARTA.DIR"},
        {{cnf, "*"}, nullptr, nullptr, "C:\\CAT\\VOLKARTA.CNF", "C:\\CAT\\VOLKARTA.DIR"},
        {{}, "~/VOLKARTA.CNF", nullptr, "C:\\CAT\\VOLKARTA.CNF", "C:\\CAT\\VOLKARTA.DIR"},
        // The catalogue named: where the names say.
        {{cnf, "OTHER"}, nullptr, nullptr, "C:\\CAT\\VOLKARTA.CNF", "C:\\OTHER.DIR"},
        {{cnf, "="}, nullptr, nullptr, "C:\\CAT\\VOLKARTA.CNF", "C:\\CAT\\VOLKARTA.DIR"},
        {{cnf}, nullptr, "B:\\DISKS.DIR", "C:\\CAT\\VOLKARTA.CNF", "B:\\DISKS.DIR"},
        // DOS names: the default catalogue in the start directory.
        {{"C:\\CAT\\VOLKARTA.CNF"}, nullptr, nullptr, "C:\\CAT\\VOLKARTA.CNF", "C:\\VOLKARTA.DIR"},
        {{"*"}, "~/VOLKARTA.CNF", nullptr, "C:\\CAT\\VOLKARTA.CNF", "C:\\CAT\\VOLKARTA.DIR"},
        {{"MY"}, "~/VOLKARTA.CNF", nullptr, "C:\\CAT\\MY.CNF", "C:\\VOLKARTA.DIR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0]);
        if (c.vkaicnf) setenv("VKAICNF", c.vkaicnf, 1);
        if (c.vkaidir) setenv("VKAIDIR", c.vkaidir, 1);
        resolve_names();
        unsetenv("VKAICNF");
        unsetenv("VKAIDIR");
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        read_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_STREQ(startup_state.config_name, c.config);
        EXPECT_STREQ(startup_state.database_name, c.database);
    }
}

} // namespace
