#include "ui/config_file.h"

#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "dos/terminal.h"
#include "indexing/arc_table.h"
#include "reports/date_order.h"
#include "support/full_disk.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

namespace fs = std::filesystem;

std::string words(const std::vector<uint16_t>& values) {
    std::string out;
    for (uint16_t v : values) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    return out;
}

std::string number_run(const std::vector<uint16_t>& values) {
    std::string out;
    for (uint16_t v : values)
        out += "V" + words({v});
    return out + std::string(1, '\0');
}

std::string with_nul(const std::string& run) {
    return run + std::string(1, '\0');
}

// A configuration file built section by section; the defaults are the default settings.
struct ConfigBytes {
    std::string signature = "VKACONfig\n";
    std::string drives = "AAA";
    std::string macros = std::string(26, '\n');
    std::string flags = with_nul("YNNYYNYNYNNNYNYYYNNNYNYNNYYNYNNNYNNN");
    std::string archives = with_nul("NNNNNNNNN");
    std::string numbers = number_run(
        {0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 66, 300, 3000, 600, 50, 80, 0, 25, 80, 0, 3, 0, 0, 0});
    std::string colours = words({0, 1, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0, 7, 5, 0});
    std::string exceptions = "COMMAND\nCOM\n\n\n";
    std::string strings = "\nA:\n\n\n";

    std::string bytes() const {
        return signature + drives + macros + flags + archives + numbers + colours + exceptions +
               strings;
    }
};

// Every saved setting, for comparing whole configurations.
struct Snapshot {
    std::string drives;
    std::vector<std::string> macros, exceptions, strings;
    std::vector<uint16_t> flags, archives, numbers, colours;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    Snapshot s;
    for (const DriveSetting* d : {&cfg.index_drive1, &cfg.index_drive2, &cfg.label_drive})
        s.drives += std::string(d->root) + std::string(d->spec) + " ";
    for (const auto& macro : cfg.macros)
        s.macros.emplace_back(macro);
    for (const ExceptionNode* node = cfg.exceptions; node; node = node->next)
        s.exceptions.push_back(std::string(node->name) + "." + node->ext);
    s.strings = {cfg.auto_category_text, cfg.start_path, cfg.default_selection,
                 cfg.default_sort_keys};
    for (int i = 0; i < CONFIG_FLAG_COUNT; i++)
        s.flags.push_back(*config_flag(i));
    for (const auto& row : arc_table)
        s.archives.push_back(row.setting);
    for (int i = 0; i < CONFIG_NUMBER_COUNT; i++)
        s.numbers.push_back(*config_number(i));
    s.colours.assign(std::begin(cfg.colours), std::end(cfg.colours));
    return s;
}

class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drive = std::make_unique<ScratchDrive>();
        dir = drive->path();
        fresh_defaults();
    }
    void TearDown() override {
        reset_program_state();
        set_date_order();
        drive.reset();
    }

    // Default settings everywhere, and C:\TEST.CNF as the configuration file name.
    static void fresh_defaults() {
        reset_program_state();
        set_date_order();
        set_name("C:\\TEST.CNF");
    }
    static void set_name(const char* name) {
        release_text(startup_state.config_name);
        startup_state.config_name = own_text(name);
    }
    void write_host(const std::string& file, const std::string& bytes) const {
        std::ofstream(dir + "/" + file, std::ios::binary) << bytes;
    }
    std::string read_host(const std::string& file) const {
        std::ifstream in(dir + "/" + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int load(const std::string& bytes) const {
        write_host("TEST.CNF", bytes);
        term_test_clear_output();
        return getconf(1);
    }
    static void save() {
        type_keys("\r");
        save_config();
    }
    static void expect_read_error(const std::string& out) {
        EXPECT_NE(out.find("Error reading configuration file C:\\TEST.CNF"), std::string::npos);
        EXPECT_NE(out.find("possibly created by a previous version of VOLKARTA?"),
                  std::string::npos);
    }

    std::unique_ptr<ScratchDrive> drive;
    std::string dir;
};

TEST_F(ConfigFileTest, LoadsAHandBuiltFile) {
    ConfigBytes file;
    file.drives = "BCD";
    file.macros = "DIR /W\n" + std::string(24, '\n') + "zz top\n";
    file.flags = with_nul("NYMNNYNYNYYYNYNNNYYYNYNYYNNYNYNYNYYY");
    file.archives = with_nul("YNMYNYNMY");
    file.numbers = number_run({12,  3,   5,  2,   30, 0,  1,   2,  4, 6, 72,     50,
                               900, 120, 20, 132, 0,  30, 100, 15, 1, 2, 0x1102, 0x0300});
    file.colours = words({1, 2, 3, 0, 1, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5});
    file.exceptions = "IBMBIO\nCOM\nCONFIG\nSYS\n\n\n";
    file.strings = "GAMES\nA:\\TOOLS\n1 -4\nVN\n";
    ASSERT_EQ(load(file.bytes()), 0);

    EXPECT_STREQ(cfg.index_drive1.root, "B:\\");
    EXPECT_STREQ(cfg.index_drive2.spec, "C:\\*.*");
    EXPECT_STREQ(cfg.label_drive.root, "D:\\");
    EXPECT_STREQ(cfg.macros[0], "DIR /W");
    EXPECT_STREQ(cfg.macros[1], "");
    EXPECT_STREQ(cfg.macros[25], "zz top");
    EXPECT_EQ(cfg.print_archive_name, 0);
    EXPECT_EQ(cfg.auto_category, 1);
    EXPECT_EQ(cfg.auto_comment, 2);
    EXPECT_EQ(cfg.bios_screen_size, 1);
    std::vector<uint16_t> archives;
    for (const auto& row : arc_table)
        archives.push_back(row.setting);
    EXPECT_EQ(archives, (std::vector<uint16_t>{1, 0, 2, 1, 0, 1, 0, 2, 1}));
    EXPECT_EQ(cfg.archive_width, 12);
    EXPECT_EQ(cfg.paper_length, 72);
    EXPECT_EQ(cfg.limit_files, 900);
    EXPECT_EQ(cfg.screen_rows, 30);
    EXPECT_EQ(cfg.screen_cols, 100);
    EXPECT_EQ(cfg.date_style, 2);
    EXPECT_EQ(cfg.bios_mode_ax, 0x1102);
    EXPECT_EQ(cfg.bios_exit_ax, 0x0300);
    EXPECT_EQ(cfg.menu_rows, 30);
    EXPECT_EQ(cfg.menu_cols, 100);
    EXPECT_EQ(con.rows, 30); // the loaded screen size is applied
    EXPECT_EQ(con.columns, 100);
    EXPECT_EQ(cfg.colours[0], 1);
    EXPECT_EQ(cfg.colours[14], 5);
    EXPECT_EQ(snapshot().exceptions, (std::vector<std::string>{"IBMBIO.COM", "CONFIG.SYS"}));
    EXPECT_STREQ(cfg.auto_category_text, "GAMES");
    EXPECT_STREQ(cfg.start_path, "A:\\TOOLS");
    EXPECT_STREQ(cfg.default_selection, "1 -4");
    EXPECT_STREQ(cfg.default_sort_keys, "VN");
    EXPECT_NE(captured_output().find("Configuration initialized from file C:\\TEST.CNF"),
              std::string::npos);
}

TEST_F(ConfigFileTest, DefaultsSaveToTheExpectedBytes) {
    save();
    EXPECT_EQ(read_host("TEST.CNF"), ConfigBytes{}.bytes());
    EXPECT_NE(captured_output().find("Configuration file C:\\TEST.CNF saved"), std::string::npos);
}

TEST_F(ConfigFileTest, SaveThenLoadReproducesEverySetting) {
    set_drive_letter(&cfg.index_drive1, 'B');
    set_drive_letter(&cfg.label_drive, 'E');
    std::strcpy(cfg.macros[3], "COPY *.* A:");
    std::strcpy(cfg.macros[25], "1234567890123456789012");
    for (int i = 0; i < CONFIG_FLAG_COUNT; i++)
        *config_flag(i) = static_cast<uint16_t>((i * 7 + 1) % 3);
    for (int i = 0; i < ARC_TABLE_ROWS; i++)
        arc_table[i].setting = static_cast<uint16_t>(i % 3);
    for (int i = 0; i < CONFIG_NUMBER_COUNT; i++)
        *config_number(i) = static_cast<uint16_t>(i * 1000 + 7);
    cfg.screen_method = 0; // the DOS method keeps the test terminal usable
    cfg.video_segment = 0;
    cfg.screen_rows = 25;
    cfg.screen_cols = 80;
    cfg.date_style = 3;
    for (int i = 0; i < COLOUR_COUNT; i++)
        cfg.colours[i] = static_cast<uint16_t>(i % 8);
    free_exceptions();
    for (const char* name : {"ZETA", "ALPHA", "MID"})
        ASSERT_EQ(append_exception(name, "EXE"), 0);
    std::strcpy(cfg.auto_category_text, "ARCHIVES");
    std::strcpy(cfg.start_path, "C:\\WORK\\SRC");
    std::strcpy(cfg.default_selection, "1 6 -3");
    std::strcpy(cfg.default_sort_keys, "DSN");
    Snapshot saved = snapshot();
    save();

    fresh_defaults();
    ASSERT_NE(snapshot(), saved);
    ASSERT_EQ(getconf(1), 0);
    EXPECT_EQ(snapshot(), saved);
    EXPECT_STREQ(date_order.style_name, "dd/mm/yy");
}

TEST_F(ConfigFileTest, EmptyExceptionListIsTwoLineFeeds) {
    free_exceptions();
    save();
    ConfigBytes expected;
    expected.exceptions = "\n\n";
    EXPECT_EQ(read_host("TEST.CNF"), expected.bytes());
    append_exception("KEEP", "ME");
    ASSERT_EQ(getconf(1), 0);
    EXPECT_EQ(cfg.exceptions, nullptr);
}

TEST_F(ConfigFileTest, TolerantReadsOfTheRuns) {
    struct Case {
        const char* name;
        std::function<void(ConfigBytes&)> edit;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"ten flags then 0",
         [](ConfigBytes& f) {
             f.flags = with_nul("YYYYYYYYYY");
             f.archives = with_nul("YYYYYYYYY");
         },
         [] {
             EXPECT_EQ(cfg.reserved_flag, 1);
             EXPECT_EQ(cfg.dummy_subdirs, 1);    // flag 10
             EXPECT_EQ(cfg.print_dup_flag, 0);   // flag 11 keeps its default
             EXPECT_EQ(cfg.ibm_fkeys, 1);        // flag 13 keeps its default
             EXPECT_EQ(arc_table[8].setting, 1); // the archive settings follow
         }},
        {"forty flags",
         [](ConfigBytes& f) {
             f.flags = with_nul(std::string(36, 'Y') + "MMMM");
             f.archives = with_nul("MMMMMMMMM");
         },
         [] {
             EXPECT_EQ(cfg.bios_screen_size, 1);
             EXPECT_EQ(arc_table[0].setting, 2);
             EXPECT_EQ(cfg.bottom_margin, 8);
         }},
        {"lower-case letters read as 0", [](ConfigBytes& f) { f.flags = with_nul("nymY"); },
         [] {
             EXPECT_EQ(cfg.print_archive_name, 0);
             EXPECT_EQ(cfg.auto_category, 0);
             EXPECT_EQ(cfg.auto_comment, 0);
             EXPECT_EQ(cfg.print_category, 1);
         }},
        {"five numbers then 0",
         [](ConfigBytes& f) {
             f.numbers = number_run({1, 2, 3, 4, 5});
             f.colours = words({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
         },
         [] {
             EXPECT_EQ(cfg.comment_width, 5);
             EXPECT_EQ(cfg.bottom_margin, 3);
             EXPECT_EQ(cfg.paper_length, 66); // number 11 keeps its value
             EXPECT_EQ(cfg.top_margin, 3);
             EXPECT_EQ(cfg.colours[14], 2); // the colours follow
         }},
        {"ninth signature character ignored",
         [](ConfigBytes& f) {
             f.signature = "VKACONfiX\n";
             f.drives = "QQQ";
         },
         [] { EXPECT_STREQ(cfg.label_drive.root, "Q:\\"); }},
        {"long macro continues as the next line",
         [](ConfigBytes& f) { f.macros = std::string(23, 'm') + "\n" + std::string(25, '\n'); },
         [] {
             EXPECT_EQ(std::string(cfg.macros[0]), std::string(22, 'm'));
             EXPECT_STREQ(cfg.macros[1], "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_defaults();
        ConfigBytes file;
        c.edit(file);
        ASSERT_EQ(load(file.bytes()), 0);
        c.check();
    }
}

TEST_F(ConfigFileTest, DateStyleSetsTheFieldOrder) {
    struct Case {
        uint16_t style, stored;
        DateField first, second, third;
        const char* name;
    };
    const Case cases[] = {
        {0, 0, DATE_MONTH, DATE_DAY, DATE_YEAR, "mm/dd/yy"},
        {1, 1, DATE_DAY, DATE_MONTH, DATE_YEAR, "dd/mm/yy"},
        {2, 2, DATE_YEAR, DATE_MONTH, DATE_DAY, "yy/mm/dd"},
        {3, 3, DATE_DAY, DATE_MONTH, DATE_YEAR, "dd/mm/yy"},
        {7, 0, DATE_MONTH, DATE_DAY, DATE_YEAR, "mm/dd/yy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        date_order = {{DATE_YEAR, DATE_YEAR, DATE_YEAR}, ""};
        ConfigBytes file;
        file.numbers = number_run({0,    0,   8,  0,  0, 0,  0,  0, 0, 0,       66, 300,
                                   3000, 600, 50, 80, 0, 25, 80, 0, 3, c.style, 0,  0});
        ASSERT_EQ(load(file.bytes()), 0);
        EXPECT_EQ(cfg.date_style, c.stored);
        EXPECT_EQ(date_order.fields[0], c.first);
        EXPECT_EQ(date_order.fields[1], c.second);
        EXPECT_EQ(date_order.fields[2], c.third);
        EXPECT_STREQ(date_order.style_name, c.name);
    }
}

TEST_F(ConfigFileTest, DamagedFilesFailAfterLoadingWhatCameBefore) {
    struct Case {
        const char* name;
        std::function<void(ConfigBytes&)> edit;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"bad signature",
         [](ConfigBytes& f) {
             f.signature = "VKACONFig\n";
             f.drives = "QQQ";
         },
         [] { EXPECT_STREQ(cfg.index_drive1.root, "A:\\"); }},
        {"last line without its line feed",
         [](ConfigBytes& f) {
             f.exceptions = "\n\n";
             f.strings = "CAT\nA:\\X\n1\nNV";
         },
         [] {
             EXPECT_EQ(cfg.exceptions, nullptr);
             EXPECT_STREQ(cfg.auto_category_text, "CAT");
             EXPECT_STREQ(cfg.default_selection, "1");
         }},
        {"short colour table",
         [](ConfigBytes& f) {
             f.flags = with_nul(std::string(36, 'N'));
             f.numbers = number_run({9});
             f.colours = words({4, 4, 4});
             f.exceptions = f.strings = "";
         },
         [] {
             EXPECT_EQ(cfg.print_archive_name, 0);
             EXPECT_EQ(cfg.archive_width, 9);
             EXPECT_EQ(cfg.colours[5], 7);
             EXPECT_EQ(snapshot().exceptions, std::vector<std::string>{"COMMAND.COM"});
         }},
        {"byte 255 as a flag",
         [](ConfigBytes& f) {
             f.drives = "BBB";
             f.flags = "NN\xff";
         },
         [] {
             EXPECT_STREQ(cfg.index_drive2.root, "B:\\");
             EXPECT_EQ(cfg.print_archive_name, 0);
             EXPECT_EQ(cfg.print_category, 1);
         }},
        {"number word 0xFFFF",
         [](ConfigBytes& f) {
             f.archives = with_nul("Y");
             f.numbers = "V" + words({0xFFFF});
         },
         [] {
             EXPECT_EQ(arc_table[0].setting, 1);
             EXPECT_EQ(cfg.archive_width, 0);
         }},
        {"end of file inside the macros",
         [](ConfigBytes& f) {
             f.macros = "ONE\n";
             f.flags = f.archives = f.numbers = f.colours = f.exceptions = f.strings = "";
         },
         [] { EXPECT_STREQ(cfg.macros[0], "ONE"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_defaults();
        ConfigBytes file;
        c.edit(file);
        EXPECT_EQ(load(file.bytes()), 1);
        expect_read_error(captured_output());
        c.check();
    }
}

TEST_F(ConfigFileTest, MissingFileChangesNothing) {
    set_name("C:\\NONE.CNF");
    Snapshot before = snapshot();
    EXPECT_EQ(getconf(1), 1);
    std::string out = captured_output();
    EXPECT_NE(out.find("Configuration file C:\\NONE.CNF not found."), std::string::npos);
    EXPECT_NE(out.find("Configuration unchanged"), std::string::npos);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ConfigFileTest, ExceptionsOutOfMemory) {
    ConfigBytes file;
    file.exceptions = "ONE\nA\nTWO\nB\n\n\n";
    write_host("TEST.CNF", file.bytes());
    dos_mem_set_budget_bytes(dos_mem_in_use());
    EXPECT_EQ(getconf(1), 1);
    dos_mem_set_budget(nullptr);
    EXPECT_NE(captured_output().find("Out of memory in getconf"), std::string::npos);
    // The released default entry made room for exactly one new one, which stays.
    EXPECT_EQ(snapshot().exceptions, std::vector<std::string>{"ONE.A"});
}

TEST_F(ConfigFileTest, PromptsEditTheNames) {
    write_host("TEST.CNF", ConfigBytes{}.bytes());
    type_keys("\r");
    EXPECT_EQ(getconf(0), 0);
    EXPECT_NE(captured_output().find("Enter/edit input configuration file name or ESC:"),
              std::string::npos);
    EXPECT_STREQ(startup_state.config_name, "C:\\TEST.CNF");

    term_test_clear_output();
    type_keys("\x1b");
    EXPECT_EQ(getconf(0), 1);
    EXPECT_TRUE(line_editor.edit_aborted);
    EXPECT_EQ(captured_output().find("Configuration initialized"), std::string::npos);

    release_text(startup_state.database_name);
    startup_state.database_name = own_text("C:\\CAT.DIR");
    term_test_clear_output();
    type_keys("\r");
    ask_database_name("output");
    EXPECT_FALSE(line_editor.edit_aborted);
    EXPECT_NE(captured_output().find("Enter/edit output database file name or ESC:"),
              std::string::npos);
    EXPECT_STREQ(startup_state.database_name, "C:\\CAT.DIR");
}

TEST_F(ConfigFileTest, SaveRefusalsAndErrors) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"C:\\MY FILE.CNF", "You don't really want a blank in the middle"},
        {"C:\\NODIR\\X.CNF", "Unable to open C:\\NODIR\\X.CNF, configuration info not saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_name(c.name);
        term_test_clear_output();
        save();
        EXPECT_NE(captured_output().find(c.message), std::string::npos);
        EXPECT_EQ(captured_output().find(std::string(c.name) + " saved"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ConfigFileTest, TrailingBlanksAreDropped) {
    set_name("C:\\TEST.CNF   ");
    save();
    EXPECT_STREQ(startup_state.config_name, "C:\\TEST.CNF");
    EXPECT_EQ(read_host("TEST.CNF"), ConfigBytes{}.bytes());
}

TEST_F(ConfigFileTest, FailedSaveKeepsTheOldFile) {
    struct Case {
        const char* step;
        DosFileOp op;
        int nth; // 0: a full disk instead
    };
    const Case cases[] = {
        {"full disk", DosFileOp::write, 0},
        {"write", DosFileOp::write, 1},
        {"flush to the disk", DosFileOp::fsync, 1},
        {"close", DosFileOp::close, 1},
        {"rename over the old file", DosFileOp::rename, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        write_host("TEST.CNF", "old settings");
        term_test_clear_output();
        {
            std::unique_ptr<FullDisk> full;
            if (c.nth == 0) full = std::make_unique<FullDisk>(100);
            dos_fail_nth(c.op, c.nth);
            save();
            dos_files_reset();
        }
        std::string out = captured_output();
        EXPECT_NE(out.find("Error writing configuration file"), std::string::npos) << out;
        EXPECT_EQ(out.find("C:\\TEST.CNF saved"), std::string::npos);
        EXPECT_EQ(read_host("TEST.CNF"), "old settings");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    }
    // The settings are still there to be saved elsewhere.
    set_name("C:\\OTHER.CNF");
    save();
    EXPECT_EQ(read_host("OTHER.CNF"), ConfigBytes{}.bytes());
}

} // namespace
