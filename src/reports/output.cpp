#include "reports/output.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/database.h"
#include "catalog/session.h"
#include "dos/drives.h"
#include "dos/terminal.h"
#include "reports/line_buffer.h"
#include "reports/report_sink.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

OutputState output_state;

namespace {

// The three numbers of a date in the order of the date style.
void date_in_style_order(unsigned month, unsigned day, unsigned year, unsigned out[3]) {
    switch (cfg.date_style) {
    case 1:
    case 3: out[0] = day, out[1] = month, out[2] = year; break;
    case 2: out[0] = year, out[1] = month, out[2] = day; break;
    default: out[0] = month, out[1] = day, out[2] = year; break;
    }
}

// Walks back from entry e to the nearest entry that starts a page (or to entry 0).
int back_to_mark(int e, const uint16_t* table) {
    if (e < 0) return 0;
    while (e > 0 && !(table[e] & PAGE_MARK))
        e--;
    return e;
}

// True when the writing goes to the report stream that open_sink made.
bool on_report_stream(int to_screen) {
    return !to_screen && report_stream && con.output_stream == report_stream;
}

// Writes a byte of the report's own layout: a control byte in it is obeyed.
void put_format_byte(uint8_t c, int to_screen) {
    if (!on_report_stream(to_screen)) {
        put_char(c, to_screen);
        return;
    }
    ReportPiece piece;
    report_extend(put_layout_byte(report_room(UTF8_OF_BYTE), c));
}

// The end of a physical line of a record.
void end_record_line(int to_screen) {
    if (!on_report_stream(to_screen)) {
        new_line(to_screen);
        return;
    }
    char* p = report_room(1);
    *p = '\n';
    report_extend(p + 1);
}

// Writes the record in the line buffer: the margin, its physical lines, then what follows it.
// On the report stream the record is built in the stream's buffer and handed on whole.
void write_record(PagedReport& report, int r, int to_screen) {
    OutputState& o = output_state;
    bool on_stream = on_report_stream(to_screen);
    if (o.export_record) { // write_export_fields built it in the stream's buffer
        end_record_line(to_screen);
        report_record_end();
        return;
    }
    if (on_stream) {
        report_record_begin();
        if (o.left_margin > 0) {
            auto margin = static_cast<size_t>(o.left_margin);
            char* p = report_room(margin);
            std::memset(p, ' ', margin);
            report_extend(p + margin);
        }
    } else {
        put_blanks(o.left_margin, to_screen);
    }
    trim_buffer(0);
    int start = 0;
    for (int m = 0; m < o.format_mark_count; m++) {
        int at = o.format_marks[m];
        if (at < start || at >= o.line_len) continue;
        put_report_text(o.line_buf + start, at - start, to_screen);
        auto c = static_cast<uint8_t>(o.line_buf[at]);
        if (c == '\n')
            end_record_line(to_screen);
        else
            put_format_byte(c, to_screen);
        start = at + 1;
    }
    put_report_text(o.line_buf + start, o.line_len - start, to_screen);
    report.after_buffer(r, to_screen);
    end_record_line(to_screen);
    if (on_stream) report_record_end();
}

// Asks whether to abort after a break request; 1 when the user said yes.
int abort_requested(int to_screen, int lines) {
    flush_output();
    put_text("Abort printing (Y/N)? ", 1);
    if (ask_yes_no(-1) == 1) return 1;
    con.break_requested = false;
    if (to_screen) {
        goto_xy(0, lines, 1);
        clear_to_eol(1);
    }
    return 0;
}

int report_output_error() {
    show_msg("Output error (full disk?)", 0);
    return 1;
}

} // namespace

const char* month_name(unsigned month) {
    static const char* const names[13] = {
        "illegal month", "January", "February",  "March",   "April",    "May",     "June",
        "July",          "August",  "September", "October", "November", "December"};
    return month <= 12 ? names[month] : names[0];
}

void reset_output_state() {
    close_output();
    output_state = OutputState{};
}

int open_output(const OutputRequest& request, int screen_paging) {
    OutputState& o = output_state;
    close_output();
    char dest = request.dest;
    o.page_lines = cfg.paper_length - cfg.top_margin - cfg.bottom_margin;
    o.left_margin = cfg.paper_left_margin;
    o.line_width = cfg.paper_width;
    o.export_mode = dest == 'E';
    o.headers_on = true;
    if (o.export_mode) {
        o.headers_on = false;
        o.left_margin = 0;
        o.page_lines = 63000;
        o.field_sep = request.field_sep;
        o.quote_all = request.quote_all;
    } else if (dest == 'D') {
        o.headers_on = request.headers;
        if (!request.left_margin) o.left_margin = 0;
    }
    o.out_dest = dest;
    if (dest == 'S') {
        o.left_margin = 0;
        if (screen_paging) {
            o.page_lines = con.rows - 1;
            o.line_width = con.columns - 1;
        }
    } else {
        o.line_width -= o.left_margin;
    }
    const char* name = request.file_name.c_str();
    FILE* stream = stdout;
    if (dest == 'P') {
        stream = open_printer();
    } else if (dest != 'S' && request.stream) {
        stream = open_report_stream(request.stream);
    } else if (dest != 'S') {
        if (check_drive(name)) return 1;
        stream = open_report_file(name);
    }
    if (!stream) {
        con.output_stream = stdout;
        restore_sigpipe();
        if (dest == 'P')
            printer_failure();
        else
            std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Unable to open %s for output", name);
        show_msg(con.msg_buf, 0);
        return 1;
    }
    con.output_stream = stream;
    std::clearerr(stream);
    con.break_requested = false;
    return 0;
}

void page_header(int* lines, int* page, const char* title, int to_screen) {
    OutputState& o = output_state;
    clear_screen(to_screen);
    if (!o.headers_on) {
        *lines = 0;
        (*page)++;
        return;
    }
    if (!to_screen) {
        int n = 0;
        if (o.out_dest == 'P' && cfg.pause_pages) {
            flush_output(); // the printer has the pages before the pause
            show_msg("Ready printer", MSG_BOTTOM | MSG_NO_BELL);
            carriage_return();
            clear_to_eol(1);
        } else if (*page <= 1) {
            n = 0;
        } else if (cfg.use_form_feeds) {
            put_char('\f', 0);
        } else {
            n = cfg.paper_length - cfg.top_margin - *lines;
        }
        n += cfg.top_margin;
        for (int i = 0; i < n; i++)
            new_line(0);
    }
    // The database file's own name, the title and today's date.
    std::string text;
    const char* path = startup_state.database_name ? startup_state.database_name : "";
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == ':' || *p == '/') base = p + 1;
    for (const char* p = base; *p; p++)
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    text += title;
    const StartDate& today = startup_state.start_date;
    unsigned year = today.year % 100u;
    char date[32];
    if (cfg.date_style == 3) {
        std::snprintf(date, sizeof date, "%3u-%.3s-%2u", unsigned{today.day},
                      month_name(today.month), year);
    } else {
        unsigned parts[3];
        date_in_style_order(today.month, today.day, year, parts);
        std::snprintf(date, sizeof date, "%3u/%2u/%2u", parts[0], parts[1], parts[2]);
    }
    text += date;
    put_blanks(o.left_margin, to_screen);
    put_report_text(text.c_str(), static_cast<int>(text.size()), to_screen);
    int pad = o.line_width - 8 - static_cast<int>(text.size());
    if (pad > 0) put_blanks(pad, to_screen);
    put_text("page", to_screen);
    put_int(static_cast<int16_t>(*page), 4, to_screen);
    new_line(to_screen);
    *lines = 0;
    header_gap(lines, to_screen, 1);
    (*page)++;
}

void header_gap(int* lines, int to_screen, int after_title) {
    (*lines)++;
    if (to_screen) return;
    int n = after_title ? cfg.lines_between_headers : cfg.lines_after_header;
    for (int i = 0; i < n; i++)
        new_line(0);
    *lines += n;
    if (after_title) put_blanks(output_state.left_margin, 0);
}

std::string pager_prompt(bool at_end, bool at_top) {
    const char* k1 = cfg.invert_pgupdn ? "PgDn" : "PgUp";
    const char* k2 = cfg.invert_pgupdn ? "PgUp" : "PgDn";
    if (at_end) return std::string("---End: ") + k1 + " or Q for menu---";
    if (at_top) return std::string("---Top: ") + k2 + " or Q for menu---";
    return std::string("---") + k1 + "/" + k2 + " or Q for menu---";
}

int screen_pager(int* record, int* page, int at_end, const uint16_t* table) {
    int s = *record;
    if (at_end && *page < 3) {
        wait_menu_key();
        return 1;
    }
    put_hilite(pager_prompt(at_end, *page < 3).c_str());
    for (;;) {
        // A Ctrl-C typed while the page was written, or at the prompt, is asked about at once.
        uint16_t key = con.break_requested ? static_cast<uint16_t>(KEY_CTRL_C) : get_key();
        if (key == KEY_CTRL_C) {
            carriage_return();
            clear_to_eol(1);
            put_text("Abort printing (Y/N)? ", 1);
            if (ask_yes_no(-1) == 1) return 1;
            con.break_requested = false;
            // The answer may have scrolled the screen: the page is shown again.
            (*page)--;
            *record = back_to_mark(s - 1, table) - 1;
            return 0;
        }
        if (key == KEY_ESC || key == 'Q' || key == 'q') return 1;
        if (key == KEY_HOME) {
            *page = 1;
            *record = -1;
            return 0;
        }
        if (key == KEY_PGUP && *page >= 3) {
            *page -= 2;
            int shown = back_to_mark(s - 1, table);
            *record = back_to_mark(shown - 1, table) - 1;
            return 0;
        }
        if (key == KEY_PGDN && !at_end) {
            *record = s - 1;
            return 0;
        }
    }
}

void poll_keyboard() {
    if (con.key_count >= 18) return;
    bool paused = false;
    for (;;) {
        if (!term_key_waiting() && !paused) return;
        // While paused the next key is waited for.
        uint8_t byte = term_read_key_byte();
        if (byte == 0) {
            uint8_t scan = term_read_key_byte();
            if (paused) {
                paused = false;
            } else {
                push_key(0);
                push_key(scan);
            }
        } else if (byte == KEY_CTRL_C) {
            con.break_requested = true;
            con.key_count = 0;
            paused = false;
        } else if (byte == 19) {
            paused = !paused;
            if (paused) flush_output();
        } else if (paused) {
            paused = false;
        } else {
            push_key(byte);
        }
        if (!paused) return;
    }
}

void put_separator(int to_screen) {
    put_format_byte(static_cast<uint8_t>(output_state.field_sep), to_screen);
}

void put_report_text(const char* text, int n, int to_screen) {
    if (!on_report_stream(to_screen)) {
        put_field(n, text, to_screen);
        return;
    }
    // On the report stream the text goes straight into its buffer.
    if (n <= 0) return;
    ReportPiece piece;
    auto size = static_cast<size_t>(n);
    report_extend(put_shown_text(report_room(UTF8_OF_BYTE * size), text, size));
}

int output_failed() {
    FILE* stream = con.output_stream;
    if (!stream || stream == stdout) return 0;
    if (stream == report_stream) return report_stream_failed();
    return ferror_unlocked(stream) ? 1 : 0; // after every record: the stream's lock costs
}

int flush_output() {
    FILE* stream = con.output_stream;
    if (!stream || stream == stdout) return 0;
    if (stream == report_stream) return flush_report_stream();
    return std::fflush(stream) != 0 || std::ferror(stream) ? 1 : 0;
}

int finish_output(int to_screen) {
    if (to_screen) return 0;
    if (output_state.headers_on && !cfg.pause_pages && cfg.use_form_feeds) put_char('\f', 0);
    FILE* stream = con.output_stream;
    if (!stream || stream == stdout) return 0;
    int failed = std::ferror(stream);
    con.output_stream = stdout;
    if (std::fclose(stream) != 0) failed = 1;
    restore_sigpipe();
    return failed ? report_output_error() : 0;
}

void close_output() {
    FILE* stream = con.output_stream;
    if (stream && stream != stdout) std::fclose(stream);
    con.output_stream = stdout;
    restore_sigpipe();
}

int run_paged_report(PagedReport& report, uint16_t* table, int count) {
    OutputState& o = output_state;
    int to_screen = o.out_dest == 'S' ? 1 : 0;
    int page = 1, lines = 0;
    report.headers(to_screen, &page, &lines);
    if (!to_screen && output_failed()) return report_output_error();
    if (count > 0) table[0] |= PAGE_MARK;
    bool page_has_record = false;
    for (int r = 0;; r++) {
        if (r >= count) {
            if (!to_screen) {
                return finish_output(0);
            }
            if (screen_pager(&r, &page, 1, table)) return 0;
            report.headers(to_screen, &page, &lines);
            page_has_record = false;
            continue;
        }
        report.before_record(r, to_screen, &lines);
        if (con.break_requested && abort_requested(to_screen, lines)) return 1;
        int saved = lines;
        start_record();
        int breaks = report.format_record(r);
        if (breaks < 0) continue;
        lines += breaks + 1;
        // A record that does not fit goes to the next page, unless the page has no record yet.
        if (lines > o.page_lines && page_has_record) {
            table[r] |= PAGE_MARK;
            lines = saved;
            if (!to_screen)
                r--;
            else if (screen_pager(&r, &page, 0, table))
                return 0;
            report.headers(to_screen, &page, &lines);
            page_has_record = false;
            continue;
        }
        write_record(report, r, to_screen);
        page_has_record = true;
        poll_keyboard();
        if (!to_screen && output_failed()) return report_output_error();
    }
}
