// The program's start-up as a user sees it, run in a pseudo-terminal.
#include "harness/vt_harness.h"
#include "support/fake_clock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kBanner = "VOLKARTA disk indexing program version 5.05 - October 31, 1990";
constexpr const char* kEdition = "Standard version for most MS/PC-DOS machines";
// Set in the environment, it also shortens the banner pause; it names the default file.
constexpr const char* kShortPause = "VKAICNF=VOLKARTA.CNF";

class StartupE2E : public testing::Test {
  protected:
    vt::SessionOptions options(std::vector<std::string> args, bool short_pause = true) {
        vt::SessionOptions o;
        o.argv = {VOLKARTA_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.cwd = dir_.path();
        if (short_pause) o.env.push_back(kShortPause);
        return o;
    }
    vt::TempDir dir_;
};

// A clock turned by the test: libfaketime reads the time from a named pipe at every reading of
// the clock (open, read, close), so each reading waits until the test writes one.
class HandClock {
  public:
    explicit HandClock(const std::string& dir) : pipe_(dir + "/clock") {
        EXPECT_EQ(mkfifo(pipe_.c_str(), 0600), 0) << pipe_;
    }

    std::vector<std::string> env() const {
        return {"LD_PRELOAD=" + faketime_library(), "FAKETIME_TIMESTAMP_FILE=" + pipe_,
                "FAKETIME_NO_CACHE=1", asan_options_for_preload()};
    }

    // Gives the next reading the stamp that next() makes, once the program has the pipe open;
    // false when it has not. The pipe is held open until the stamp is read (or give_up passes),
    // so that a reader closing from the reading before cannot lose it, and one stamp is never
    // read twice.
    bool serve(vt::VtSession& s, const std::function<std::string()>& next,
               Clock::time_point give_up) {
        int fd = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false; // ENXIO: nobody reads the clock just now
        std::string line = next() + "\n";
        void (*old)(int) = signal(SIGPIPE, SIG_IGN);
        bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        signal(SIGPIPE, old);
        int left = 0;
        while (written && ioctl(fd, FIONREAD, &left) == 0 && left > 0 && Clock::now() < give_up)
            s.pump(1ms);
        close(fd);
        return written; // not written: the reader went before it could read
    }

  private:
    std::string pipe_;
};

// The stamps the test gives the program's clock readings: next() makes one, taken() is told when
// the program has read it.
struct ClockScript {
    std::function<std::string()> next;
    std::function<void()> taken;
};

// Answers the program's clock readings until done() holds.
testing::AssertionResult turn_clock(vt::VtSession& s, HandClock& clock, const ClockScript& script,
                                    const std::function<bool()>& done, const std::string& what) {
    const auto give_up = Clock::now() + 20s; // against a hang only; nothing here is timed
    for (;;) {
        while (s.pump(0ms)) {
        }
        if (done()) return testing::AssertionSuccess();
        if (Clock::now() > give_up)
            return testing::AssertionFailure() << "waiting for " << what << "\n" << s.dump();
        if (clock.serve(s, script.next, give_up)) {
            script.taken();
        } else {
            s.pump(5ms);
        }
    }
}

// The pause counts the changes of the seconds of the clock, the first reading included, and ends
// at the reading that brings the count past 2 (past 4 without VKAICNF). Once the banner is shown
// the test serves each seconds value three times, dated 1985; the first reading of another
// second, dated 2024, must end the pause, and the date read after it is then of 2024. A pause
// that ended early would read a 1985 date and warn about it; one that ended late would wait for
// ever.
TEST_F(StartupE2E, ShowsBannerOnClearedScreenAndPausesForTheClock) {
    for (bool short_pause : {true, false}) {
        SCOPED_TRACE(short_pause ? "VKAICNF set" : "VKAICNF not set");
        const int changes = short_pause ? 2 : 4;
        vt::TempDir dir;
        HandClock clock(dir.path());
        vt::SessionOptions o;
        o.argv = {VOLKARTA_BIN};
        o.cwd = dir.path();
        o.env = clock.env();
        if (short_pause) o.env.push_back(kShortPause);
        vt::VtSession s(o);

        bool banner = false;
        int readings = 0; // read since the banner came
        bool counted = false;
        ClockScript stamp;
        stamp.next = [&]() -> std::string {
            // Any reading of the pause comes after the banner was written: take all output first.
            while (s.pump(0ms)) {
            }
            if (!banner) banner = s.find_text(kEdition);
            counted = banner;
            int n = banner ? readings : 0;
            if (n < 3 * changes) return "1985-06-01 12:00:0" + std::to_string(n / 3);
            return "2024-03-01 10:00:30";
        };
        stamp.taken = [&] { readings += counted ? 1 : 0; };
        ASSERT_TRUE(turn_clock(
            s, clock, stamp,
            [&] { return readings == 3 * changes || s.find_text("Do you want to continue? "); },
            "the pause's readings"));
        EXPECT_EQ(s.row_text(0), kBanner) << s.dump();
        EXPECT_EQ(s.row_text(1), "") << s.dump();
        EXPECT_EQ(s.row_text(2), kEdition) << s.dump();
        for (int row = 3; row < s.rows(); ++row)
            EXPECT_EQ(s.row_text(row), "") << s.dump();

        ASSERT_TRUE(turn_clock(
            s, clock, stamp,
            [&] {
                return s.find_text("Configuration unchanged - hit any key") ||
                       s.find_text("Do you want to continue? ");
            },
            "the end of the pause"));
        EXPECT_FALSE(s.find_text("You have not initialized the date properly.")) << s.dump();
    }
}

TEST_F(StartupE2E, WarnsAboutAnOldDateAndEndsOnNo) {
    const std::string_view answers[] = {"N", vt::key::Enter};
    for (std::string_view answer : answers) {
        SCOPED_TRACE(answer == "N" ? "answer N" : "answer Enter (default)");
        vt::SessionOptions o = options({});
        o.prefix = fake_clock_prefix("1985-06-01 12:00:00");
        o.env.push_back(asan_options_for_preload());
        vt::VtSession s(o);
        ASSERT_TRUE(s.wait_for_text("Do you want to continue? "));
        vt::Pos at;
        ASSERT_TRUE(s.find_text("You have not initialized the date properly.", &at));
        EXPECT_EQ(s.row_text(at.row),
                  "You have not initialized the date properly.  This will mess up the");
        EXPECT_EQ(s.row_text(at.row + 1),
                  "date indexed field if you add a new disk to the database, as well");
        EXPECT_EQ(s.row_text(at.row + 2),
                  "as giving an incorrect creation date for any volume labels written.");
        EXPECT_EQ(s.row_text(at.row + 3), "");
        EXPECT_EQ(s.row_text(at.row + 4), "");
        EXPECT_EQ(s.row_text(at.row + 5), "Do you want to continue? N") << s.dump();

        s.type(answer);
        int status = -1;
        ASSERT_TRUE(s.wait_for_exit(&status));
        EXPECT_EQ(status, 1);
    }
}

TEST_F(StartupE2E, ReportsExtraCommandLineParameters) {
    vt::VtSession s(options({"A", "B", "C"}));
    EXPECT_TRUE(s.wait_for_text("Extra command line parameter(s) starting with C ignored"));
}

TEST_F(StartupE2E, EndsWithStatus1WithoutATerminal) {
    std::string command = "cd '" + dir_.path() + "' && " + kShortPause + " timeout 10 '" +
                          VOLKARTA_BIN + "' </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        output.append(buf, n);
    int raw = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << output;
    EXPECT_EQ(output, "volkarta: this program needs a terminal\n");
}

} // namespace
