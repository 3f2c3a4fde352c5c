#include "harness/vt_harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

extern char** environ;

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// The emulated terminal shows UTF-8: the program gets a UTF-8 locale whatever the test run's is,
// unless a test gives a locale of its own.
bool inherited(std::string_view entry) {
    return !entry.starts_with("VKA") && !entry.starts_with("LINES=") &&
           !entry.starts_with("COLUMNS=") && !entry.starts_with("TERM=") &&
           !entry.starts_with("LANG=") && !entry.starts_with("LC_ALL=") &&
           !entry.starts_with("LC_CTYPE=");
}

std::string name_of(std::string_view entry) {
    return std::string(entry.substr(0, entry.find('=')));
}

std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return name_of(x) == name_of(entry);
        });
        if (inherited(entry) && !replaced) env.emplace_back(entry);
    }
    env.emplace_back("TERM=xterm-256color");
    bool own_locale = std::any_of(extra.begin(), extra.end(), [](const std::string& x) {
        return name_of(x) == "LANG" || name_of(x) == "LC_ALL" || name_of(x) == "LC_CTYPE";
    });
    if (!own_locale) env.emplace_back("LANG=C.UTF-8");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int colour_index(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
}

} // namespace

std::string ctrl(char letter) {
    return std::string(1, static_cast<char>(letter & 0x1F));
}

VtSession::VtSession(const SessionOptions& options)
    : rows_(options.rows), cols_(options.cols), end_of_life_(Clock::now() + options.lifetime) {
    term_ = vterm_new(rows_, cols_);
    vterm_set_utf8(term_, 1);
    vterm_output_set_callback(term_, &VtSession::on_output, this);
    screen_ = vterm_obtain_screen(term_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    // Everything the child needs is built before fork, so the child only calls exec.
    std::vector<std::string> args = options.prefix;
    args.insert(args.end(), options.argv.begin(), options.argv.end());
    std::vector<std::string> env = child_environment(options.env);
    std::vector<char*> argv = c_strings(args);
    std::vector<char*> envp = c_strings(env);
    if (args.empty()) {
        ADD_FAILURE() << "VtSession: no program to run";
        return;
    }
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "VtSession: forkpty failed: " << std::strerror(errno);
        return;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC); // later sessions' programs must not inherit it
}

VtSession::~VtSession() {
    if (pid_ > 0 && !exited_) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(0);
    }
    if (master_ >= 0) close(master_);
    if (term_ != nullptr) vterm_free(term_);
}

void VtSession::on_output(const char* bytes, size_t len, void* self) {
    // Terminal answers (cursor position reports and the like) go back to the program.
    auto* session = static_cast<VtSession*>(self);
    while (len > 0 && session->master_ >= 0) {
        ssize_t n = write(session->master_, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

void VtSession::type(std::string_view bytes) {
    on_output(bytes.data(), bytes.size(), this);
}

void VtSession::hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
    eof_ = true;
}

void VtSession::resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(term_, rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);
}

milliseconds VtSession::clamp(milliseconds timeout) const {
    auto left = std::chrono::duration_cast<milliseconds>(end_of_life_ - Clock::now());
    return std::max(milliseconds{0}, std::min(timeout, left));
}

bool VtSession::pump(milliseconds budget) {
    if (master_ < 0 || eof_) return false;
    bool got = false;
    auto deadline = Clock::now() + clamp(budget);
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd fd{master_, POLLIN, 0};
        // Once something came, take only what is already waiting, so callers can look at it.
        int ready = poll(&fd, 1, got ? 0 : static_cast<int>(std::max(left.count(), 0L)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return got;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { // EIO: every process holding the terminal has gone
            eof_ = true;
            return got;
        }
        vterm_input_write(term_, buf, static_cast<size_t>(n));
        got = true;
    }
}

testing::AssertionResult VtSession::wait_until(const std::function<bool()>& done,
                                               std::string_view what, milliseconds timeout) {
    auto deadline = Clock::now() + clamp(timeout);
    while (!done()) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || exited_) { // once the program has gone no more output can come
            return testing::AssertionFailure() << (exited_ ? "program ended" : "timed out")
                                               << " while waiting for " << what << "\n"
                                               << dump();
        }
        if (!eof_) {
            pump(std::min(left, milliseconds{100}));
            continue;
        }
        reap(WNOHANG);
        if (!exited_) usleep(10000);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult VtSession::wait_for_text(std::string_view text, milliseconds timeout) {
    return wait_until([&] { return find_text(text); }, "text \"" + std::string(text) + "\"",
                      timeout);
}

void VtSession::reap(int options) {
    if (pid_ <= 0 || exited_) return;
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, options);
    while (r < 0 && errno == EINTR)
        r = waitpid(pid_, &raw, options);
    if (r != pid_) return;
    exited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

testing::AssertionResult VtSession::wait_for_exit(int* status, milliseconds timeout) {
    auto ended = [&] {
        reap(WNOHANG);
        return exited_;
    };
    testing::AssertionResult result = wait_until(ended, "the program to exit", timeout);
    while (pump(milliseconds{0})) {
    }
    if (status != nullptr) *status = status_;
    return result;
}

std::string VtSession::row_cells(int row) const {
    std::string out;
    for (int col = 0; col < cols_; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue; // right half of a wide glyph
        if (cell.chars[0] == 0) out += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
            append_utf8(out, cell.chars[i]);
        }
    }
    return out;
}

std::string VtSession::cells_text(int row, int col, int width) const {
    std::string out;
    for (int c = col; c < col + width && c < cols_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, c}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue; // right half of a wide glyph
        if (cell.chars[0] == 0) out += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
            append_utf8(out, cell.chars[i]);
    }
    return out;
}

std::string VtSession::row_text(int row) const {
    std::string out = row_cells(row);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::string VtSession::screen_text() const {
    std::string out;
    for (int row = 0; row < rows_; ++row)
        out += row_text(row) + '\n';
    return out;
}

bool VtSession::find_text(std::string_view text, Pos* where) const {
    for (int row = 0; row < rows_; ++row) {
        std::string line = row_cells(row);
        size_t at = line.find(text);
        if (at == std::string::npos) continue;
        if (where != nullptr) {
            // Column in cells: count the UTF-8 lead bytes before the match.
            int col = 0;
            for (size_t i = 0; i < at; ++i)
                col += (line[i] & 0xC0) != 0x80;
            *where = Pos{row, col};
        }
        return true;
    }
    return false;
}

CellAttrs VtSession::cell(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    CellAttrs a;
    a.bold = cell.attrs.bold != 0;
    a.underline = cell.attrs.underline != 0;
    a.reverse = cell.attrs.reverse != 0;
    a.blink = cell.attrs.blink != 0;
    a.fg = colour_index(cell.fg, true);
    a.bg = colour_index(cell.bg, false);
    return a;
}

Pos VtSession::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(term_), &pos);
    return Pos{pos.row, pos.col};
}

std::string VtSession::dump() const {
    Pos at = cursor();
    std::string out = "screen " + std::to_string(rows_) + "x" + std::to_string(cols_) +
                      ", cursor at row " + std::to_string(at.row) + " col " +
                      std::to_string(at.col);
    if (exited_) out += ", program exited with status " + std::to_string(status_);
    out += ":\n";
    for (int row = 0; row < rows_; ++row) {
        char label[16];
        std::snprintf(label, sizeof label, "%2d |", row);
        out += label + row_text(row) + "\n";
    }
    return out;
}

TempDir::TempDir() {
    char name[] = "/tmp/volkarta-test-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
        return;
    }
    path_ = name;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vt
