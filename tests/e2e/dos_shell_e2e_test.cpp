// "Push to DOS" as a user meets it: the command processor takes the terminal, and the menu comes
// back when it ends.
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "harness/vt_harness.h"

namespace {

using vt::SessionOptions;
using vt::VtSession;
namespace key = vt::key;

// A command processor that shows its prompt and directory, then exits with the code typed.
std::string write_processor(const vt::TempDir& dir) {
    std::string path = dir.path() + "/processor.sh";
    std::ofstream(path) << "#!/bin/sh\n"
                           "echo \"child prompt [$PROMPT] in $(pwd)\"\n"
                           "read code\n"
                           "exit $code\n";
    chmod(path.c_str(), 0755);
    return path;
}

void reach_main_menu(VtSession& s) {
    ASSERT_TRUE(s.wait_for_text("Configuration unchanged - hit any key"));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_text("database file name or ESC:"));
    s.type(key::Esc);
    ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
}

TEST(DosShellE2E, PushToDosRunsComspecAndTheMenuComesBack) {
    for (const char* method : {"DOS", "VGA"}) {
        SCOPED_TRACE(method);
        vt::TempDir dir;
        std::string processor = write_processor(dir);
        SessionOptions options;
        options.argv = {VOLKARTA_BIN};
        options.cwd = dir.path();
        options.env = {"VKAICNF=VOLKARTA.CNF", std::string("VKADISP=") + method,
                       "COMSPEC=" + processor};
        VtSession s(options);
        reach_main_menu(s);

        s.type("s");
        ASSERT_TRUE(s.wait_for_text("Loading secondary command processor, type EXIT to return to "
                                    "VOLKARTA"));
        ASSERT_TRUE(s.wait_for_text("child prompt [EXIT to return>] in " + dir.path()));
        EXPECT_FALSE(s.find_text("Volkarta Main Menu"));
        s.type("0\r");
        ASSERT_TRUE(s.wait_for_text("Change cOnfiguration info"));
        ASSERT_TRUE(
            s.wait_until([&] { return !s.find_text("child prompt"); }, "shell output gone"));

        // A processor that ends with an error code is reported, naming it.
        s.type("s");
        ASSERT_TRUE(s.wait_for_text("child prompt"));
        s.type("5\r");
        ASSERT_TRUE(s.wait_for_text("Error executing program or unable to load "));
        ASSERT_TRUE(s.wait_for_text(processor));
        ASSERT_TRUE(s.wait_for_text(" - hit any key"));
        s.type(" ");
        ASSERT_TRUE(s.wait_for_text("Volkarta Main Menu"));
        s.type(vt::ctrl('q'));
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 0);
    }
}

} // namespace
