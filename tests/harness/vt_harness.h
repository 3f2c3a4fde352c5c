// Terminal test harness: runs a program in a pseudo-terminal and keeps what it draws in a
// libvterm screen, so that tests can type keys and look at the screen the way a user would.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

struct VTerm;
struct VTermScreen;

namespace vt {

using std::chrono::milliseconds;

// Default time a wait may take before it fails. Only a test that fails ever waits this long, so
// it is generous: on a machine busy with other work a start-up under the sanitizers, with its
// banner pause of up to four seconds, can take several times as long as on an idle one.
constexpr milliseconds kWaitTimeout{20000};

// Key sequences as an xterm sends them.
namespace key {
constexpr std::string_view Enter = "\r";
constexpr std::string_view Esc = "\x1b";
constexpr std::string_view Tab = "\t";
constexpr std::string_view Backspace = "\x7f";
constexpr std::string_view Up = "\x1b[A";
constexpr std::string_view Down = "\x1b[B";
constexpr std::string_view Right = "\x1b[C";
constexpr std::string_view Left = "\x1b[D";
constexpr std::string_view Home = "\x1b[H";
constexpr std::string_view End = "\x1b[F";
constexpr std::string_view Insert = "\x1b[2~";
constexpr std::string_view Delete = "\x1b[3~";
constexpr std::string_view PageUp = "\x1b[5~";
constexpr std::string_view PageDown = "\x1b[6~";
constexpr std::string_view F1 = "\x1bOP";
constexpr std::string_view F2 = "\x1bOQ";
constexpr std::string_view F3 = "\x1bOR";
constexpr std::string_view F4 = "\x1bOS";
constexpr std::string_view F5 = "\x1b[15~";
constexpr std::string_view F6 = "\x1b[17~";
constexpr std::string_view F7 = "\x1b[18~";
constexpr std::string_view F8 = "\x1b[19~";
constexpr std::string_view F9 = "\x1b[20~";
constexpr std::string_view F10 = "\x1b[21~";
} // namespace key

// The byte Ctrl plus a letter sends ('a' or 'A' gives 0x01).
std::string ctrl(char letter);

struct SessionOptions {
    std::vector<std::string> argv;   // program and its arguments; argv[0] is looked up in PATH
    std::vector<std::string> prefix; // runs argv under this command, e.g. {"env", "TERM=dumb"}
    std::vector<std::string> env;    // "NAME=value" entries set on top of the inherited ones
    std::string cwd;                 // working directory; empty keeps the current one
    int rows = 25;
    int cols = 80;
    milliseconds lifetime{90000}; // no wait goes past this time after the start
};

struct CellAttrs {
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    bool blink = false;
    int fg = -1; // palette index 0..255; -1 the terminal's default colour, -2 a direct RGB colour
    int bg = -1;
};

struct Pos {
    int row = 0;
    int col = 0;
};

// One program in one pseudo-terminal. The child gets TERM=xterm-256color; variables named VKA*,
// LINES and COLUMNS are not inherited, so that the test's own environment cannot leak in.
// The program is killed when the session is destroyed.
class VtSession {
  public:
    explicit VtSession(const SessionOptions& options);
    ~VtSession();
    VtSession(const VtSession&) = delete;
    VtSession& operator=(const VtSession&) = delete;

    bool started() const { return pid_ > 0; }
    // The program's process id, for sending it signals.
    pid_t pid() const { return pid_; }

    // Input: raw bytes, as typed.
    void type(std::string_view bytes);
    // Closes the terminal, as a closed window or a dropped connection does; the screen keeps what
    // was drawn and wait_for_exit still works.
    void hang_up();
    // The window changes size, as when the user drags it: the program gets SIGWINCH.
    void resize(int rows, int cols);

    // Output: reads what the program wrote for up to `budget`; returns true when anything came.
    bool pump(milliseconds budget);
    // Pumps until `done` holds; on timeout fails with `what` and a dump of the screen.
    testing::AssertionResult wait_until(const std::function<bool()>& done, std::string_view what,
                                        milliseconds timeout = kWaitTimeout);
    testing::AssertionResult wait_for_text(std::string_view text,
                                           milliseconds timeout = kWaitTimeout);
    // Pumps until the program ends and gives its exit status (128 + signal when killed).
    testing::AssertionResult wait_for_exit(int* status, milliseconds timeout = kWaitTimeout);

    // The screen.
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    std::string row_text(int row) const;                       // UTF-8, trailing blanks trimmed
    std::string cells_text(int row, int col, int width) const; // UTF-8, blanks kept
    std::string screen_text() const;                           // all rows, each ended by '\n'
    bool find_text(std::string_view text, Pos* where = nullptr) const;
    CellAttrs cell(int row, int col) const;
    Pos cursor() const;
    std::string dump() const;

    bool exited() const { return exited_; }
    int exit_status() const { return status_; }

  private:
    std::string row_cells(int row) const; // full width, blanks kept
    void reap(int options);
    milliseconds clamp(milliseconds timeout) const;
    static void on_output(const char* bytes, size_t len, void* self);

    pid_t pid_ = -1;
    int master_ = -1;
    int rows_;
    int cols_;
    bool eof_ = false;
    bool exited_ = false;
    int status_ = -1;
    std::chrono::steady_clock::time_point end_of_life_;
    VTerm* term_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace vt
