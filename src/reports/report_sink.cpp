#include "reports/report_sink.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/cp437.h"
#include "dos/drives.h"
#include "ui/console.h"

FILE* report_stream = nullptr; // the stream open_sink made, while it is open
ReportBytes report_bytes;

namespace {

// What the report stream writes to: a file or the printer command's pipe. The console's writes
// reach it through stdio carrying CP437, and are converted here on their way to report_bytes. In
// them line feed, form feed and tab are the report's own controls and every other control byte
// is text, written as its glyph. The bytes reach the file's descriptor directly from report_bytes,
// in blocks of REPORT_BUFFER: the file's own stdio buffer stays empty.
struct ReportSink {
    FILE* file;
    bool is_pipe;
    bool failed;              // a write to the file failed
    std::vector<char> buffer; // the stream's own, for the console's writes
};
ReportSink* open_report_sink = nullptr; // the sink of report_stream
std::vector<char> report_storage;       // report_bytes.bytes

// The size of the blocks written: the file system takes blocks of this size markedly faster than
// blocks of 32K.
constexpr size_t REPORT_BUFFER = 128 * 1024;
constexpr size_t CONSOLE_BUFFER = 4 * 1024;
// Room beyond a block for the record being built (report_room grows it for a longer one).
constexpr size_t RECORD_ROOM = 16 * 1024;

using SignalHandler = void (*)(int);
SignalHandler saved_sigpipe = SIG_DFL;
bool sigpipe_saved = false;

// Writes all n bytes to the descriptor; false on an error other than an interruption.
bool write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// Writes the records ended to the file (after a failed write they are dropped); the record
// being built moves to the front.
void write_done() {
    ReportBytes& b = report_bytes;
    ReportSink* sink = open_report_sink;
    if (b.done == 0) return;
    if (sink && !sink->failed && !write_all(fileno(sink->file), b.bytes, b.done))
        sink->failed = true;
    std::memmove(b.bytes, b.bytes + b.done, b.length - b.done);
    b.length -= b.done;
    b.done = 0;
}

// True for the controls that a report's layout uses: line feed, form feed and tab.
bool is_layout_control(uint8_t c) {
    return c == '\n' || c == '\f' || c == '\t';
}

// The UTF-8 of each CP437 byte, three bytes written for each (the length says how many count).
struct Glyphs {
    char bytes[256][UTF8_OF_BYTE];
    uint8_t length[256];
};
const Glyphs& glyphs() {
    static const Glyphs table = [] {
        Glyphs g{};
        std::string utf8;
        for (int c = 0; c < 256; c++) {
            utf8.clear();
            cp437_append_utf8(utf8, static_cast<uint8_t>(c));
            std::memcpy(g.bytes[c], utf8.data(), utf8.size());
            g.length[c] = static_cast<uint8_t>(utf8.size());
        }
        return g;
    }();
    return table;
}
char* copy_glyph(char* out, const Glyphs& g, uint8_t c) {
    std::memcpy(out, g.bytes[c], UTF8_OF_BYTE);
    return out + g.length[c];
}

} // namespace

size_t copy_long_printable(char* out, const char* in, size_t n, char stop, char other_stop) {
#if defined(__SSE2__)
    // The bits of the bytes below a blank (a byte from 0x80 is negative here), at DEL or a stop,
    // the first byte in the lowest bit.
    const __m128i blank = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    const __m128i stops = _mm_set1_epi8(stop), other_stops = _mm_set1_epi8(other_stop);
    for (size_t i = 0;; i += 16) {
        size_t at = std::min(i, n - 16);
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
        __m128i odd = _mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, del));
        odd = _mm_or_si128(odd,
                           _mm_or_si128(_mm_cmpeq_epi8(v, stops), _mm_cmpeq_epi8(v, other_stops)));
        if (auto bits = static_cast<unsigned>(_mm_movemask_epi8(odd)))
            return at + static_cast<size_t>(std::countr_zero(bits));
        if (at == n - 16) return n;
    }
#else
    for (size_t i = 0;; i += 8) {
        size_t at = std::min(i, n - 8);
        size_t run = copy_printable(out + at, in + at, 8, stop, other_stop);
        if (run < 8) return at + run;
        if (at == n - 8) return n;
    }
#endif
}

namespace {

// Copies bytes[0..n) to out and returns the offset of the first byte that does not pass as it
// is (printable ASCII and the layout controls pass), or n.
size_t copy_plain(char* out, const char* bytes, size_t n) {
    for (size_t i = 0;; i++) {
        i += copy_printable(out + i, bytes + i, n - i);
        if (i == n || !is_layout_control(static_cast<uint8_t>(bytes[i]))) return i;
        out[i] = bytes[i];
    }
}

// The console's bytes, converted into report_bytes a part at a time (a part's UTF-8 is at most
// three times its size), each part ended as a record of its own.
constexpr size_t CONVERTED_PART = 1024;

ssize_t sink_write(void* cookie, const char* bytes, size_t n) {
    auto* sink = static_cast<ReportSink*>(cookie);
    const Glyphs& g = glyphs();
    for (size_t start = 0; start < n; start += CONVERTED_PART) {
        const char* in = bytes + start;
        const char* end = in + std::min(CONVERTED_PART, n - start);
        char* out = report_room(UTF8_OF_BYTE * static_cast<size_t>(end - in));
        while (in < end) {
            size_t run = copy_plain(out, in, static_cast<size_t>(end - in));
            out += run;
            in += run;
            if (in == end) break;
            out = copy_glyph(out, g, static_cast<uint8_t>(*in++));
        }
        report_extend(out);
        report_bytes.done = report_bytes.length;
        if (report_bytes.done >= REPORT_BUFFER) write_done();
    }
    return sink->failed ? 0 : static_cast<ssize_t>(n); // 0 sets the stream's error indication
}

int sink_close(void* cookie) {
    auto* sink = static_cast<ReportSink*>(cookie);
    write_done();
    // The buffer goes with the stream: a report's memory is not kept for the rest of the run.
    std::vector<char>().swap(report_storage);
    report_bytes = ReportBytes{};
    report_stream = nullptr;
    open_report_sink = nullptr;
    int rc = sink->is_pipe ? pclose(sink->file) : std::fclose(sink->file);
    bool failed = sink->failed;
    delete sink;
    return rc == 0 && !failed ? 0 : -1;
}

FILE* open_sink(FILE* file, bool is_pipe) {
    auto* sink = new ReportSink{file, is_pipe, false, std::vector<char>(CONSOLE_BUFFER)};
    cookie_io_functions_t io{};
    io.write = sink_write;
    io.close = sink_close;
    FILE* stream = fopencookie(sink, "w", io);
    if (!stream) {
        if (is_pipe)
            pclose(file);
        else
            std::fclose(file);
        delete sink;
    } else {
        std::setvbuf(stream, sink->buffer.data(), _IOFBF, CONSOLE_BUFFER);
        report_bytes.done = report_bytes.length = 0;
        report_bytes.in_record = false;
        open_report_sink = sink;
    }
    report_stream = stream;
    return stream;
}

// The printer command: VKAPRN, or lp.
std::string printer_command() {
    const char* env = std::getenv("VKAPRN");
    return env && *env ? env : "lp";
}

// True when the program that the command starts with can be run: a path that is executable, or
// a name found in PATH. Leading variable assignments are passed over.
bool command_can_start(const std::string& command) {
    size_t pos = 0;
    std::string word;
    for (;;) {
        pos = command.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return false;
        size_t end = command.find_first_of(" \t", pos);
        word = command.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (word.find('=') == std::string::npos || word.find('/') != std::string::npos) break;
        if (end == std::string::npos) return false;
        pos = end;
    }
    if (word.find('/') != std::string::npos) return access(word.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + word;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) return false;
        start = colon + 1;
    }
}

} // namespace

void grow_report_bytes(size_t n) {
    ReportBytes& b = report_bytes;
    write_done();
    if (b.length + n <= b.size) return;
    size_t size = std::max(b.length + n, REPORT_BUFFER + RECORD_ROOM);
    report_storage.resize(size);
    b.bytes = report_storage.data();
    b.size = size;
}

void report_record_begin() {
    ReportBytes& b = report_bytes;
    b.length = b.done;
    b.in_record = false;
    if (report_stream && __fpending(report_stream) > 0) fflush_unlocked(report_stream);
    b.in_record = true;
}

void report_record_end() {
    ReportBytes& b = report_bytes;
    b.in_record = false;
    if (!open_report_sink) {
        b.done = b.length = 0;
        return;
    }
    b.done = b.length;
    if (b.done >= REPORT_BUFFER) write_done();
}

char* put_shown_text(char* out, const char* text, size_t n) {
    const Glyphs& g = glyphs();
    for (size_t i = 0;;) {
        size_t run = copy_printable(out, text + i, n - i);
        out += run;
        i += run;
        if (i == n) return out;
        auto c = static_cast<uint8_t>(text[i]);
        if (c == 0) {
            std::memset(out, ' ', n - i);
            return out + (n - i);
        }
        out = copy_glyph(out, g, c);
        i++;
    }
}

char* put_glyph(char* out, uint8_t c) {
    return copy_glyph(out, glyphs(), c);
}

int flush_report_stream() {
    if (!report_stream) return 0;
    std::fflush(report_stream);
    write_done();
    return report_stream_failed();
}

int report_stream_failed() {
    ReportSink* sink = open_report_sink;
    return sink && (sink->failed || ferror_unlocked(report_stream)) ? 1 : 0;
}

// Why PRN did not open, into msg_buf: the command that could not start, and where another is
// named.
void printer_failure() {
    const char* env = std::getenv("VKAPRN");
    if (env && *env)
        std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                      "Unable to open PRN for output: \"%.24s\" in VKAPRN cannot start", env);
    else
        std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                      "Unable to open PRN for output: lp not found (VKAPRN names a print command)");
}

void restore_sigpipe() {
    if (!sigpipe_saved) return;
    std::signal(SIGPIPE, saved_sigpipe);
    sigpipe_saved = false;
}

// While printing, SIGPIPE is ignored, so that a command that stops reading gives a write error.
// The command itself starts with the default action, whatever the program's own disposition
// (an ignored signal would stay ignored in it and in every program it runs).
FILE* open_printer() {
    std::string command = printer_command();
    if (!command_can_start(command)) return nullptr;
    // The command's own messages would land on the program's screen.
    std::string line = "exec >/dev/null 2>&1; " + command;
    SignalHandler before = std::signal(SIGPIPE, SIG_DFL);
    if (!sigpipe_saved) {
        saved_sigpipe = before;
        sigpipe_saved = true;
    }
    FILE* pipe = popen(line.c_str(), "w");
    std::signal(SIGPIPE, SIG_IGN);
    if (!pipe) {
        restore_sigpipe();
        return nullptr;
    }
    return open_sink(pipe, true);
}

// A report or export file written to a stream the caller holds (standard output for the batch
// commands): its own copy, so that closing the report leaves the caller's stream open.
FILE* open_report_stream(FILE* held) {
    std::fflush(held);
    int fd = dup(fileno(held));
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out && fd >= 0) close(fd);
    return out ? open_sink(out, false) : nullptr;
}

FILE* open_report_file(const char* name) {
    FILE* file = dos_fopen(name, "wb");
    return file ? open_sink(file, false) : nullptr;
}
