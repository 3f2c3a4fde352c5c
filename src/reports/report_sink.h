// Where a report goes: the report stream, which writes to the file in blocks as UTF-8, the
// printer command (VKAPRN, or lp) fed through a pipe, and the opening of a report file or of a
// copy of a stream the caller holds.
//
// Two kinds of bytes reach the stream. The console's own writes (put_text and the rest) carry
// CP437 through stdio and are converted on their way to the file. A report's records are written
// straight into the stream's buffer as the file takes them (UTF-8, every control in them obeyed):
// report_record_begin, then report_room and report_extend for each piece, report_record_end.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// The stream that the open routines below made, while it is open; null otherwise.
extern FILE* report_stream;

// The report stream's buffer of bytes as its file takes them: the records ended (up to done),
// then the one being built (up to length).
struct ReportBytes {
    char* bytes = nullptr;
    size_t size = 0;
    size_t done = 0;
    size_t length = 0;
    bool in_record = false; // between report_record_begin and report_record_end
};
extern ReportBytes report_bytes;

// Makes room for n more bytes in the buffer (report_room's slow case).
void grow_report_bytes(size_t n);
// Where the next n bytes of the record go; report_extend(end) keeps what was written up to end.
inline char* report_room(size_t n) {
    ReportBytes& b = report_bytes;
    if (b.length + n > b.size) grow_report_bytes(n);
    return b.bytes + b.length;
}
inline void report_extend(char* end) {
    report_bytes.length = static_cast<size_t>(end - report_bytes.bytes);
}
// Starts a record: what the console wrote to the stream goes first, a record begun and not
// ended is dropped (the paged report formats a record again on the next page).
void report_record_begin();
// Ends the record: it is part of the stream, written when a block has filled (without a report
// stream open, it is dropped).
void report_record_end();
// A piece written to the report stream: part of the record being built, or outside a record
// (a page heading's title) a record of its own.
struct ReportPiece {
    bool own = !report_bytes.in_record;
    ReportPiece() {
        if (own) report_record_begin();
    }
    ~ReportPiece() {
        if (own) report_record_end();
    }
    ReportPiece(const ReportPiece&) = delete;
    ReportPiece& operator=(const ReportPiece&) = delete;
};

// Eight bytes at a time, as the scans take them (the first byte in memory in the lowest bits).
static_assert(std::endian::native == std::endian::little, "the word scans need little-endian");
constexpr uint64_t BYTE_ONES = 0x0101010101010101ULL;
constexpr uint64_t BYTE_HIGHS = 0x8080808080808080ULL;
// The high bit of each byte of w that is outside printable ASCII (below a blank, DEL, from
// 0x80); the lowest is exact, the first such byte (a flag above it may be false).
inline uint64_t unprintable_bits(uint64_t w) {
    return (((w - BYTE_ONES * 0x20) & ~w) | (w + BYTE_ONES) | w) & BYTE_HIGHS;
}
// The flags of the bytes of w that are zero.
inline uint64_t zero_bytes(uint64_t w) {
    return (w - BYTE_ONES) & ~w & BYTE_HIGHS;
}
// copy_printable for sixteen bytes and more, sixteen a step.
size_t copy_long_printable(char* out, const char* in, size_t n, char stop, char other_stop);
// Copies in[0..n) to out and returns the offset of its first byte outside printable ASCII (or,
// with_stops, equal to a stop), or n; the bytes of out from there on are to be written again. A
// step of eight bytes (or four) and a step that ends at the end: its bytes before those still to
// test were tested already.
template <bool with_stops>
[[gnu::always_inline]] inline size_t copy_printable_to(char* out, const char* in, size_t n,
                                                       char stop, char other_stop) {
    if (n >= 16) return copy_long_printable(out, in, n, stop, other_stop);
    auto flags = [&](uint64_t w) {
        uint64_t bits = unprintable_bits(w);
        if constexpr (with_stops)
            bits |= zero_bytes(w ^ (BYTE_ONES * static_cast<uint8_t>(stop))) |
                    zero_bytes(w ^ (BYTE_ONES * static_cast<uint8_t>(other_stop)));
        return bits;
    };
    if (n >= 4) {
        size_t step = n >= 8 ? 8 : 4;
        uint64_t first = 0, last = 0;
        std::memcpy(&first, in, step);
        std::memcpy(&last, in + n - step, step);
        std::memcpy(out, &first, step);
        std::memcpy(out + n - step, &last, step);
        uint64_t in_step = step == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
        if (uint64_t bits = flags(first) & in_step) return std::countr_zero(bits) / 8u;
        if (uint64_t bits = flags(last) & in_step) return n - step + std::countr_zero(bits) / 8u;
        return n;
    }
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<uint8_t>(in[i]);
        if (c < 0x20 || c >= 0x7F || (with_stops && (in[i] == stop || in[i] == other_stop)))
            return i;
        out[i] = in[i];
    }
    return n;
}
[[gnu::always_inline]] inline size_t copy_printable(char* out, const char* in, size_t n) {
    return copy_printable_to<false>(out, in, n, '\0', '\0');
}
[[gnu::always_inline]] inline size_t copy_printable(char* out, const char* in, size_t n, char stop,
                                                    char other_stop) {
    return copy_printable_to<true>(out, in, n, stop, other_stop);
}
// The most bytes that one CP437 byte takes in UTF-8.
constexpr size_t UTF8_OF_BYTE = 3;
// Writes n bytes of catalogue text at out as the file takes them: shown, not obeyed (printable
// ASCII as it is, every other byte as the PC's glyph for it, blanks from a NUL on, as put_field
// writes). out has room for UTF8_OF_BYTE * n bytes; returns the end of what was written.
char* put_shown_text(char* out, const char* text, size_t n);
// Writes the PC's glyph for a CP437 byte at out in UTF-8 (out has room for UTF8_OF_BYTE bytes).
// Returns the end.
char* put_glyph(char* out, uint8_t c);
// Writes a byte of the report's own layout (a separator, a line feed) at out as the file takes
// it: a control byte obeyed, a byte from 0x80 as its UTF-8. Returns the end.
inline char* put_layout_byte(char* out, uint8_t c) {
    if (c >= 0x80) return put_glyph(out, c);
    *out = static_cast<char>(c);
    return out + 1;
}

// Writes all the report stream holds to its file. Returns 1 when writing failed, now or before.
int flush_report_stream();
// 1 when writing the report stream has failed.
int report_stream_failed();

// Why PRN did not open, into msg_buf.
void printer_failure();
// Puts back the SIGPIPE disposition that open_printer found.
void restore_sigpipe();
// The report stream to the printer command's pipe; null when the command cannot start. SIGPIPE
// is ignored until restore_sigpipe.
FILE* open_printer();
// The report stream to a copy of a stream the caller holds; null when it cannot be made.
FILE* open_report_stream(FILE* held);
// The report stream to a new file of that DOS name; null when it cannot be made.
FILE* open_report_file(const char* name);
