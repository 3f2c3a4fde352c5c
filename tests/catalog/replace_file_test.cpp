// Saving beside the file a symbolic link names, in the old file's mode and group, under
// temporary names of the program's own.
#include "catalog/replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalog/catalogue_lock.h"
#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/recovery.h"
#include "catalog/session.h"
#include "dos/drives.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"
#include "ui/config_file.h"

namespace {

namespace fs = std::filesystem;

// Takes a host path, so it also reaches files outside the scratch drive. A file that cannot be
// opened gives an empty string, which fails the comparisons made here.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because a directory is read in no fixed order; callers compare the result with a sorted
// list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A group the test may give a file that is not the group a new file gets: for root any other
// group, for a user one of its supplementary groups. 0 when there is none.
gid_t other_group() {
    gid_t own = getegid();
    if (geteuid() == 0) {
        const struct group* nogroup = getgrnam("nogroup");
        return nogroup && nogroup->gr_gid != own ? nogroup->gr_gid : 1;
    }
    // With size 0, getgroups only returns the number of groups. The second call fills the vector,
    // which is then cut to the count it returned.
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    for (gid_t g : groups)
        if (g != own) return g;
    return 0;
}

class ReplaceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        drive = std::make_unique<ScratchDrive>();
        reset_program_state();
        ASSERT_EQ(allocate_tables(50, 10, 10), 0);
        using namespace test_catalogue;
        uint16_t disk = add_test_volume("DISK1");
        add_test_file(disk, 0, "README", "TXT", dos_date(1990, 5, 1), 120, "read me first");
        db.unsaved = true;
        // Has a database save keep the old file as .BAK; the backup names in the table below
        // depend on it.
        cfg.make_bak = 1;
        startup_state.database_name = own_text("C:\\VOLKARTA.DIR");
        startup_state.config_name = own_text("C:\\VOLKARTA.CNF");
        // An array rather than a pointer to a literal, because mkdtemp writes the final name over
        // the X characters.
        char outside_pattern[] = "/tmp/vka_outside_XXXXXX";
        ASSERT_NE(mkdtemp(outside_pattern), nullptr);
        outside = outside_pattern;
    }
    void TearDown() override {
        release_tables();
        startup_reset();
        drive.reset();
        fs::remove_all(outside);
    }
    // The host path of a name in C:\; the name may go through a subdirectory, as real/CAT.DIR
    // does.
    fs::path at(const std::string& name) const { return fs::path(drive->path()) / name; }

    std::unique_ptr<ScratchDrive> drive;
    fs::path outside; // a directory no drive holds
};

// Which writer a case runs: save_database, save_config or write_recovery.
enum class Kind { database, settings, recovery };

// Each case builds the old file and its links, runs one writer and then looks at the links, the
// new file, its backup and the directories. In the chain case VOLKARTA.DIR leads to LINK2.DIR and
// that to real/CAT.DIR: the new database must land in real/CAT.DIR, the old one in real/CAT.BAK,
// and both links must stay as they were.
TEST_F(ReplaceFile, ALinkIsFollowedOnceAndTheFileKeepsItsModeAndGroup) {
    struct Case {
        const char* what;
        Kind kind;
        std::vector<std::pair<std::string, std::string>> links; // name in C:\, link text
        std::string target;    // the file replaced: in C:\, or "@" + a name outside
        bool exists;           // an old file stands there (mode 600)
        const char* signature; // the start of the new file
        std::string backup;    // where the old file goes ("" none)
    };
    const Case cases[] = {
        {"database, no link",
         Kind::database,
         {},
         "VOLKARTA.DIR",
         true,
         "VOLKARTA\n",
         "VOLKARTA.BAK"},
        {"database through a link",
         Kind::database,
         {{"VOLKARTA.DIR", "real/CAT.DIR"}},
         "real/CAT.DIR",
         true,
         "VOLKARTA\n",
         "real/CAT.BAK"},
        {"database through a chain of links",
         Kind::database,
         {{"VOLKARTA.DIR", "LINK2.DIR"}, {"LINK2.DIR", "real/CAT.DIR"}},
         "real/CAT.DIR",
         true,
         "VOLKARTA\n",
         "real/CAT.BAK"},
        {"database through a link out of the drive",
         Kind::database,
         {{"VOLKARTA.DIR", "@CAT.DIR"}},
         "@CAT.DIR",
         true,
         "VOLKARTA\n",
         "@CAT.BAK"},
        {"database through a link to no file yet",
         Kind::database,
         {{"VOLKARTA.DIR", "real/NEW.DIR"}},
         "real/NEW.DIR",
         false,
         "VOLKARTA\n",
         ""},
        {"settings through a link",
         Kind::settings,
         {{"VOLKARTA.CNF", "real/SET.CNF"}},
         "real/SET.CNF",
         true,
         "VKACONfig\n",
         ""},
        {"recovery file through a link",
         Kind::recovery,
         {{"VOLKARTA.$R$", "real/REC.$R$"}},
         "real/REC.$R$",
         true,
         "VOLKARTA\n",
         ""},
    };
    const gid_t group = other_group();
    // Turns a table name into a host path: @CAT.DIR is CAT.DIR in the outside directory, anything
    // else lies below C:\.
    auto place = [&](const std::string& name) {
        return name[0] == '@' ? outside / name.substr(1) : at(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of the case before would spoil the directory listings checked at the end. The
        // names are collected before anything is removed, and remove_all takes away a link itself,
        // not the file it leads to.
        for (const std::string& name : names_in(drive->path()))
            fs::remove_all(at(name));
        for (const std::string& name : names_in(outside))
            fs::remove_all(outside / name);
        fs::create_directory(at("real"));
        fs::path target = place(c.target);
        if (c.exists) {
            std::ofstream(target, std::ios::binary) << "old contents";
            // Mode 600 is narrower than what a new file gets under a common umask, so a mode that
            // was not carried over shows up.
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
            if (group != 0) {
                // An owner of -1 leaves the owner as it is and changes the group alone.
                ASSERT_EQ(chown(target.c_str(), static_cast<uid_t>(-1), group), 0);
            }
        }
        // A plain link text is relative and is resolved from the directory the link stands in; one
        // marked @ becomes an absolute path out of the drive.
        for (const auto& [name, text] : c.links)
            fs::create_symlink(text[0] == '@' ? (outside / text.substr(1)).string() : text,
                               at(name));

        db.unsaved = true;
        catalogue_lock_reset(); // the old file was made here, not read by the program
        switch (c.kind) {
        case Kind::database: save_database("C:\\VOLKARTA.DIR"); break;
        case Kind::settings:
            type_keys("\r");
            save_config();
            break;
        case Kind::recovery: ASSERT_EQ(write_recovery("C:\\VOLKARTA.DIR", nullptr), 0); break;
        }

        for (const auto& [name, text] : c.links) {
            // Renaming a temporary file onto the link's own name would put a regular file in its
            // place and leave the real file old.
            ASSERT_TRUE(fs::is_symlink(at(name))) << name;
            EXPECT_EQ(fs::read_symlink(at(name)).string(),
                      text[0] == '@' ? (outside / text.substr(1)).string() : text);
        }
        // Searching backwards from position 0 can only match at the very start, so 0 means the
        // file begins with the signature.
        EXPECT_EQ(read_file(target).rfind(c.signature, 0), 0u) << captured_output();
        if (!c.backup.empty()) {
            EXPECT_EQ(read_file(place(c.backup)), "old contents");
        }
        struct stat st = {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        // Without an old file there is no mode or group to carry over, so the new file's own are
        // not checked.
        if (c.exists) {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            if (group != 0) {
                EXPECT_EQ(st.st_gid, group);
            }
        }
        // Nothing else is left: no temporary file, no backup beside the link.
        std::vector<std::string> expected;
        for (const auto& link : c.links)
            expected.push_back(link.first);
        for (const std::string& file : {c.target, c.backup})
            if (!file.empty() && file[0] != '@' && file.find('/') == std::string::npos)
                expected.push_back(file);
        expected.push_back("real");
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(names_in(drive->path()), expected);
        std::vector<std::string> beside;
        for (const std::string& file : {c.target, c.backup})
            if (!file.empty() && file.find('/') != std::string::npos)
                beside.push_back(fs::path(file).filename().string());
        std::sort(beside.begin(), beside.end());
        if (c.target[0] != '@') {
            EXPECT_EQ(names_in(at("real")), beside);
        }
    }
}

TEST_F(ReplaceFile, EachTemporaryFileHasANameOfItsOwn) {
    drive->write("DB.DIR", "old");
    fs::permissions(at("DB.DIR"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string first, second;
    // The name passed in is the file to be replaced. It settles the directory and the mode of the
    // temporary file, whose own name comes back through the last argument.
    FILE* a = create_temporary("C:\\DB.DIR", ".$$$", &first);
    ASSERT_NE(a, nullptr);
    std::fputs("first", a);
    std::fclose(a);
    // The first file is in the way of this process's name: the next one takes another.
    FILE* b = create_temporary("C:\\DB.DIR", ".$$$", &second);
    ASSERT_NE(b, nullptr);
    std::fclose(b);
    EXPECT_NE(first, second);
    EXPECT_EQ(drive->read(first.substr(3)), "first");
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(name.rfind("C:\\VK", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".$$$") << name;
        struct stat st = {};
        ASSERT_EQ(stat(at(name.substr(3)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name; // the mode of the file it will replace
    }
    // A directory that does not exist has no room for one.
    std::string none;
    EXPECT_EQ(create_temporary("C:\\NODIR\\DB.DIR", ".$$$", &none), nullptr);
}

} // namespace
