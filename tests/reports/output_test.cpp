/*
 * Covers the way of a report from the line buffer to its destination: wrapping and quoting fields,
 * choosing and opening screen, disk, printer or export, writing page headers, and the paged loop
 * with its keys, breaks and write errors. The code under test keeps its settings in output_state,
 * cfg and con, which the fixture resets around each test. Reports are observed through a memory
 * stream, a scratch drive, a print command that writes to a file, or the captured screen.
 * CountingReport takes the place of a real report and records the calls the loop makes.
 */
#include "reports/output.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "catalog/database.h"
#include "catalog/startup.h"
#include "dos/terminal.h"
#include "support/full_disk.h"
#include "support/program_state.h"
#include "support/scratch_drive.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

// Holds the memory stream that takes the place of a report file. The test owns its buffer, which
// can outlive the stream, since the report may close the stream first.
class OutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        startup_state.database_name = own_text("C:\\VOLKARTA.DIR");
        startup_state.start_date = {1991, 2, 3};
    }
    void TearDown() override {
        // Closes the memory stream while con still points to it, and only then resets the output
        // state.
        release_memory();
        reset_output_state();
    }

    // Points the report stream at memory.
    void open_memory_stream() {
        release_memory();
        memory_stream = open_memstream(&memory, &memory_size);
        con.output_stream = memory_stream;
    }
    // What was written to memory; closes the stream unless the report closed it already.
    std::string stream_text() {
        if (memory_stream && con.output_stream == memory_stream) {
            con.output_stream = stdout;
            std::fclose(memory_stream);
        }
        memory_stream = nullptr;
        return memory ? std::string(memory, memory_size) : std::string();
    }
    // Closes before freeing, because an open memory stream still uses the buffer. Both members are
    // cleared, so a second call does no harm.
    void release_memory() {
        stream_text();
        std::free(memory);
        memory = nullptr;
        memory_size = 0;
    }

    FILE* memory_stream = nullptr;
    char* memory = nullptr;
    size_t memory_size = 0;
};

// ---- The line buffer ----

struct FieldCase {
    const char* what;
    int line_width, left_margin, truncate;
    const char* before; // already in the buffer
    const char* text;
    int delim, enabled, same_line, no_wrap, width;
    std::string expected;
    int breaks;
};

// A field is set off by two blanks, and it wraps when it would pass line_width. With width 20, 16
// characters in the buffer and "wrapped", 16 + 2 + 7 = 25 does not fit, so the field goes to a new
// line after an indent of four and the two blanks. With truncation or no_wrap it stays on the
// line, and only the "wr" that fits up to column 20 is left.
TEST_F(OutputTest, PutWrappedField) {
    // Lives as long as the table, which keeps only a pointer to its characters. After the wrap 14
    // of the 30 fit: 6 blanks + 14 = 20.
    const std::string long_text(30, 'x');
    const FieldCase cases[] = {
        {"fits", 40, 0, 0, "NAME", "hello", 0, 1, 1, 0, 0, "NAME  hello", 0},
        {"angle delimiters", 40, 0, 0, "NAME", "hello", 2, 1, 1, 0, 0, "NAME  <hello>", 0},
        {"padded to the width", 40, 0, 0, "NAME", "hello", 0, 1, 1, 0, 8, "NAME  hello   ", 0},
        {"cut to the width", 40, 0, 0, "NAME", "abcdefghijk", 1, 1, 1, 0, 4, "NAME  (abc", 0},
        {"disabled", 40, 0, 0, "NAME", "hello", 0, 0, 1, 0, 0, "NAME", 0},
        {"absent text keeps its column", 40, 0, 0, "NAME", nullptr, 0, 1, 1, 0, 5, "NAME       ",
         0},
        {"absent text without width", 40, 0, 0, "NAME", "", 0, 1, 1, 0, 0, "NAME", 0},
        {"absent text on its own line", 40, 0, 0, "NAME", nullptr, 0, 1, 0, 0, 5, "NAME", 0},
        {"own line", 40, 0, 0, "NAME  ", "text", 0, 1, 0, 0, 0, "NAME\n      text", 1},
        {"wraps once, indented four", 20, 0, 0, "0123456789012345 ", "wrapped", 0, 1, 1, 0, 0,
         "0123456789012345\n      wrapped", 1},
        {"continuation carries the margin", 20, 3, 0, "0123456789012345", "wrapped", 0, 1, 1, 0, 0,
         "0123456789012345\n         wrapped", 1},
        {"cut at the margin after the wrap", 20, 0, 0, "0123456789012345", long_text.c_str(), 0, 1,
         1, 0, 0, "0123456789012345\n      xxxxxxxxxxxxxx", 1},
        {"truncated without wrap", 20, 0, 1, "0123456789012345", "wrapped", 0, 1, 1, 0, 0,
         "0123456789012345  wr", 0},
        {"no_wrap cuts too", 20, 0, 0, "0123456789012345", "wrapped", 0, 1, 1, 1, 0,
         "0123456789012345  wr", 0},
        {"at most 64 blanks of padding", 200, 0, 0, "N", "x", 0, 1, 1, 0, 100,
         ("N  x" + std::string(64, ' ')).c_str(), 0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All settings are written again for each case, and start_record empties the buffer, so
        // the cases do not depend on their order.
        output_state.line_width = c.line_width;
        output_state.left_margin = c.left_margin;
        cfg.truncate_lines = static_cast<uint16_t>(c.truncate);
        start_record();
        line_printf("%s", c.before);
        int breaks = put_wrapped_field(c.text, c.delim, c.enabled, c.same_line, c.no_wrap, c.width);
        EXPECT_EQ(output_state.line_buf, c.expected);
        EXPECT_EQ(breaks, c.breaks);
    }
}

// After a wrap with a left margin the column counts from the margin, so the next field that
// fits still goes on the same continuation line.
TEST_F(OutputTest, ColumnAfterAWrapDoesNotCountTheMargin) {
    output_state.line_width = 20;
    output_state.left_margin = 3;
    start_record();
    line_printf("0123456789012345");
    EXPECT_EQ(put_wrapped_field("wrapped", 0, 1, 1, 0, 0), 1);
    EXPECT_EQ(output_state.line_col, 13);
    EXPECT_EQ(put_wrapped_field("abcd", 0, 1, 1, 0, 0), 0);
    EXPECT_EQ(std::string(output_state.line_buf), "0123456789012345\n         wrapped  abcd");
}

struct ExportCase {
    const char* text;
    char sep;
    bool quote_all;
    const char* expected;
};

// An export's text field as the export file holds it: quoted when it must be, its quotes doubled,
// its control and CP437 bytes as UTF-8 glyphs, a separator from 0x80 as its UTF-8 too.
TEST_F(OutputTest, PutExportText) {
    const ExportCase cases[] = {
        {"plain", ',', false, ",plain"},
        {"a,b", ',', false, ",\"a,b\""},
        {"say \"hi\"", ',', false, ",\"say \"\"hi\"\"\""},
        {"a;b", ';', false, ";\"a;b\""},
        {"plain", ',', true, ",\"plain\""},
        {"", ',', false, ","},
        {nullptr, ',', false, ","},
        {"", ',', true, ",\"\""},
        {nullptr, '\t', true, "\t\"\""},
        {"a\tb\x82", ';', false,
         ";a\xE2\x97\x8B"
         "b\xC3\xA9"},
        {"caf\x82 \"x\"", ',', false, ",\"caf\xC3\xA9 \"\"x\"\"\""},
        {"longer than sixteen bytes, with a comma", ',', false,
         ",\"longer than sixteen bytes, with a comma\""},
        {"x", '\xB3', false, "\xE2\x94\x82x"},
    };
    for (const ExportCase& c : cases) {
        // A null pointer cannot be streamed into the trace as text, so it gets a label.
        SCOPED_TRACE(c.text ? c.text : "(null)");
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        OutputRequest request;
        request.dest = 'E';
        request.stream = file;
        request.field_sep = c.sep;
        request.quote_all = c.quote_all;
        ASSERT_EQ(open_output(request, 0), 0);
        put_export_text(c.text);
        // Finishes the output but leaves the stream open: the test opened the file, reads it back
        // and closes it.
        EXPECT_EQ(finish_output(0), 0);
        std::rewind(file);
        std::string written;
        // ch is an int, so that EOF differs from every byte value.
        for (int ch; (ch = std::fgetc(file)) != EOF;)
            written += static_cast<char>(ch);
        std::fclose(file);
        EXPECT_EQ(written, c.expected);
    }
}

// ---- Destinations ----

TEST_F(OutputTest, FileNameWithABlankInsideIsRefused) {
    ScratchDrive drive;
    // A writable array, because check_output_name cuts trailing blanks off in place. Only a blank
    // between other characters is refused, with the result 1.
    char name[] = "C:\\MY FILE.TXT  ";
    EXPECT_EQ(check_output_name(name), 1);
    EXPECT_NE(captured_output().find("You don't really want a blank in the middle"),
              std::string::npos);
    char trailing[] = "C:\\OUT.TXT   ";
    EXPECT_EQ(check_output_name(trailing), 0);
    EXPECT_STREQ(trailing, "C:\\OUT.TXT");
}

// N gives the same result as a refused name, 1, and Y gives 0. The check itself writes nothing; it
// only decides whether the name may be used.
TEST_F(OutputTest, ExistingFileIsOverwrittenOnlyAfterYes) {
    ScratchDrive drive;
    drive.write("OUT.TXT", "old");
    char name[] = "C:\\OUT.TXT";
    type_keys("n");
    EXPECT_EQ(check_output_name(name), 1);
    EXPECT_NE(captured_output().find("File C:\\OUT.TXT already exists, OK to overwrite it (Y/N)? "),
              std::string::npos);
    type_keys("y");
    EXPECT_EQ(check_output_name(name), 0);
}

// On disk the left margin is taken from the 80 columns, so a margin of 5 leaves 75. The second n
// in the B.TXT case declines the margin, which gives 0 and 80. An export has no headers, and its
// page length of 63000 lines keeps page breaks out of practical reach.
TEST_F(OutputTest, PageGeometryOfEachDestination) {
    ScratchDrive drive;
    cfg.paper_left_margin = 5;
    struct {
        const char* keys;
        int force_screen;
        char dest;
        bool export_mode, headers_on;
        int left_margin, line_width, page_lines;
    } cases[] = {
        {"", 1, 'S', false, true, 0, 79, 24},
        {"x"
         "s",
         0, 'S', false, true, 0, 79, 24}, // other letters ask again
        {"dC:\\A.TXT\r\r\r", 0, 'D', false, true, 5, 75, 55},
        {"dC:\\B.TXT\rnn", 0, 'D', false, false, 0, 80, 55},
        {"e;yC:\\C.TXT\r", 0, 'E', true, false, 0, 80, 63000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        type_keys(c.keys);
        ASSERT_EQ(choose_output(c.force_screen, 1, 1), 0);
        EXPECT_EQ(output_state.out_dest, c.dest);
        EXPECT_EQ(output_state.export_mode, c.export_mode);
        EXPECT_EQ(output_state.headers_on, c.headers_on);
        EXPECT_EQ(output_state.left_margin, c.left_margin);
        EXPECT_EQ(output_state.line_width, c.line_width);
        EXPECT_EQ(output_state.page_lines, c.page_lines);
        EXPECT_EQ(con.output_stream == stdout, c.dest == 'S');
        // Closes each destination before the next is chosen.
        close_output();
    }
    // Read after the loop: the last case is the export, and its typed separator and the Y for
    // quoting are still set after close_output.
    EXPECT_EQ(output_state.field_sep, ';');
    EXPECT_TRUE(output_state.quote_all);
}

// Esc cancels with the result 1. The last argument of choose_output says whether an export is
// offered; with 0, E is treated like any unknown letter and the question comes again, until the
// Esc ends it.
TEST_F(OutputTest, EscAndRefusedExportCancelOrAskAgain) {
    type_keys("\x1b");
    EXPECT_EQ(choose_output(0, 1, 1), 1);
    term_test_clear_output();
    type_keys("e\x1b");
    EXPECT_EQ(choose_output(0, 1, 0), 1);
    std::string out = captured_output();
    // Without export the question has no E, and E asks it again.
    size_t first = out.find("Output to Printer, Screen or Disk (P/S/D)? ");
    ASSERT_NE(first, std::string::npos);
    // The search starts one character after the first match, so it succeeds only if the question
    // was asked twice.
    EXPECT_NE(out.find("Output to Printer, Screen or Disk (P/S/D)? ", first + 1),
              std::string::npos);
    EXPECT_EQ(con.output_stream, stdout);
}

// A destination that cannot be opened gives 1, like a cancelled question, and leaves
// con.output_stream at stdout, so later output still goes to the screen.
TEST_F(OutputTest, UnopenableDestinationsAreReported) {
    ScratchDrive drive;
    type_keys("dC:\\NODIR\\X.TXT\r\r");
    EXPECT_EQ(choose_output(0, 1, 1), 1);
    EXPECT_NE(captured_output().find("Unable to open C:\\NODIR\\X.TXT for output"),
              std::string::npos);
    EXPECT_EQ(con.output_stream, stdout);

    // The printer: the message names the command that cannot start and the variable that
    // chooses another.
    struct Case {
        const char* vkaprn; // null: unset
        const char* path;
        const char* message;
    } cases[] = {
        {"/nonexistent/printer -d lp0", nullptr,
         "Unable to open PRN for output: \"/nonexistent/printer -d \" in VKAPRN cannot start"},
        {nullptr, "/nonexistent",
         "Unable to open PRN for output: lp not found (VKAPRN names a print command)"},
    };
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.vkaprn) setenv("VKAPRN", c.vkaprn, 1);
        if (c.path) setenv("PATH", c.path, 1);
        term_test_clear_output();
        type_keys("p");
        EXPECT_EQ(choose_output(0, 1, 1), 1);
        // The environment is put back before the checks, so that a failing check cannot leave it
        // changed for later tests.
        unsetenv("VKAPRN");
        setenv("PATH", old_path.c_str(), 1);
        EXPECT_NE(captured_output().find(c.message), std::string::npos) << captured_output();
        EXPECT_EQ(con.output_stream, stdout);
    }
}

// The page number fills the last 8 columns, and line_width counts from the left margin: for the
// first style 18 characters of title and 9 of date are followed by 25 blanks, then "page   1", 60
// in all after the margin of 2. The margin of the next line is already written. Whatever lines
// held before, here 7, it starts again at 1, and page moves on to the next number.
TEST_F(OutputTest, TitleLineEndsAtTheLineWidth) {
    struct {
        uint16_t date_style;
        const char* date;
    } cases[] = {{0, "  2/ 3/91"}, {1, "  3/ 2/91"}, {2, " 91/ 2/ 3"}, {3, "  3-Feb-91"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        open_memory_stream();
        cfg.date_style = c.date_style;
        cfg.top_margin = 0;
        output_state.out_dest = 'D';
        output_state.left_margin = 2;
        output_state.line_width = 60;
        int lines = 7, page = 1;
        page_header(&lines, &page, " Title", 0);
        std::string title = "VOLKARTA.DIR Title" + std::string(c.date);
        std::string expected = "  " + title + std::string(52 - title.size(), ' ') + "page   1\n  ";
        EXPECT_EQ(stream_text(), expected);
        EXPECT_EQ(lines, 1);
        EXPECT_EQ(page, 2);
    }
}

// The blank lines after the title and after the column headers are two settings; each gap
// counts in the page's lines. (Distinct values, so that the two cannot stand in for each other.)
TEST_F(OutputTest, HeaderGapsAfterTheTitleAndAfterTheColumnHeaders) {
    open_memory_stream();
    cfg.top_margin = 0;
    cfg.lines_between_headers = 2;
    cfg.lines_after_header = 1;
    output_state.out_dest = 'D';
    output_state.left_margin = 2;
    int lines = 0, page = 1;
    page_header(&lines, &page, " Title", 0);
    put_text("COLUMNS", 0);
    new_line(0);
    header_gap(&lines, 0, 0);
    std::string out = stream_text();
    size_t title_end = out.find("page   1\n");
    ASSERT_NE(title_end, std::string::npos);
    EXPECT_EQ(out.substr(title_end), "page   1\n\n\n  COLUMNS\n\n");
    EXPECT_EQ(lines, 5);

    // On the screen only the header lines themselves count.
    lines = 0;
    page = 1;
    page_header(&lines, &page, " Title", 1);
    header_gap(&lines, 1, 0);
    EXPECT_EQ(lines, 2);
}

// ---- The paged report loop ----

// Records "R00", "R01", ...; remembers the records it built and the page numbers of its titles.
class CountingReport : public PagedReport {
  public:
    void headers(int to_screen, int* page, int* lines) override {
        pages.push_back(*page);
        page_header(lines, page, " Test", to_screen);
    }
    void before_record(int r, int, int*) override {
        // Acts like a Ctrl-C that arrives just before record break_at.
        if (r == break_at) con.break_requested = true;
        if (r == type_at && !typed.empty()) {
            type_keys(typed.front()); // only now, so that the keyboard poll cannot take them
            typed.erase(typed.begin());
        }
    }
    int format_record(int r) override {
        // Noted when the line is built, which does not mean that it was shown or written.
        built.push_back(r);
        line_printf("R%02d%s", r, text);
        return 0;
    }
    std::vector<int> built, pages;
    int break_at = -1;
    int type_at = -1; // typed[0], typed[1]... are typed as record type_at comes up
    std::vector<std::string> typed;
    const char* text = "";
};

// Both ends belong to the range: range(23, 29) has seven numbers.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; i++)
        out.push_back(i);
    return out;
}

// Puts the record ranges of several screens one after another, to compare with
// CountingReport::built.
std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// With invert set, the two keys change places, and the prompts must name the key that really goes
// on or back.
struct PagerCase {
    uint16_t invert;
    const char* forward; // the key that reads "PgDn" on the screen
    const char* back;
    const char* top_prompt;
    const char* end_prompt;
};

TEST_F(OutputTest, ScreenPagerPagesForwardBackAndHome) {
    const PagerCase cases[] = {
        {0, "\x1b[6~", "\x1b[5~", "---Top: PgDn or Q for menu---", "---End: PgUp or Q for menu---"},
        {1, "\x1b[5~", "\x1b[6~", "---Top: PgUp or Q for menu---", "---End: PgDn or Q for menu---"},
    };
    for (const PagerCase& c : cases) {
        SCOPED_TRACE(c.top_prompt);
        cfg.invert_pgupdn = c.invert;
        term_test_clear_output();
        ASSERT_EQ(choose_output(1, 1, 0), 0);
        // The loop writes page marks into the table it is given, so each case needs its own copy.
        std::vector<uint16_t> table(30);
        for (uint16_t i = 0; i < 30; i++)
            table[i] = i;
        CountingReport report;
        // Forward, back from the end, Home from the first screen, then Q.
        for (const char* k : {c.forward, c.back, "\x1b[H", "q"})
            type_keys(k);
        EXPECT_EQ(run_paged_report(report, table.data(), 30), 0);
        // 23 records fit below the title on 25 rows; the 24th starts the second screen.
        EXPECT_EQ(report.built, joined({range(0, 23), range(23, 29), range(0, 23), range(0, 23)}));
        EXPECT_EQ(report.pages, (std::vector<int>{1, 2, 1, 1}));
        // Marked entries are the ones that start a screen; they tell the pager where to begin when
        // it goes back.
        EXPECT_EQ(table[0], PAGE_MARK | 0);
        EXPECT_EQ(table[23], PAGE_MARK | 23);
        std::string out = captured_output();
        EXPECT_NE(out.find(c.top_prompt), std::string::npos);
        EXPECT_NE(out.find(c.end_prompt), std::string::npos);
        EXPECT_NE(out.find("page   2"), std::string::npos);
    }
}

// Ctrl-C at the page prompt asks at once: N shows the same screen again, Y leaves the report.
TEST_F(OutputTest, CtrlCAtThePagerAsksAtOnce) {
    ASSERT_EQ(choose_output(1, 1, 0), 0);
    std::vector<uint16_t> table(30);
    for (uint16_t i = 0; i < 30; i++)
        table[i] = i;
    CountingReport report;
    // Record 23 is the first that does not fit: the keys come at the prompt before it.
    report.type_at = 23;
    report.typed = {"\x03n", "\x03y"};
    EXPECT_EQ(run_paged_report(report, table.data(), 30), 0);
    EXPECT_EQ(report.built, joined({range(0, 23), range(0, 23)}));
    EXPECT_EQ(report.pages, (std::vector<int>{1, 1}));
    std::string out = captured_output();
    size_t first = out.find("Abort printing (Y/N)? ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("Abort printing (Y/N)? ", first + 1), std::string::npos);
    EXPECT_EQ(out.find("page   2"), std::string::npos);
}

// Three records fit on the first screen, so there is nothing to page through, and any key, not
// only Q, ends the report.
TEST_F(OutputTest, OneScreenReportEndsWithHitAnyKey) {
    ASSERT_EQ(choose_output(1, 1, 0), 0);
    std::vector<uint16_t> table = {0, 1, 2};
    CountingReport report;
    type_keys("x");
    EXPECT_EQ(run_paged_report(report, table.data(), 3), 0);
    std::string out = captured_output();
    EXPECT_NE(out.find("Hit any key to return to menu..."), std::string::npos);
    EXPECT_EQ(out.find("---End"), std::string::npos);
}

// The break is raised as record 2 comes up, and the question comes before that record is written:
// after Y the stream holds only R00 and R01, and the result is 1; after N, R02 follows as if
// nothing had happened.
TEST_F(OutputTest, BreakAsksToAbortBeforeTheNextRecord) {
    for (const char* answer : {"y", "n"}) {
        SCOPED_TRACE(answer);
        open_memory_stream();
        output_state.out_dest = 'D';
        output_state.headers_on = false;
        output_state.page_lines = 100;
        std::vector<uint16_t> table = {0, 1, 2, 3, 4};
        CountingReport report;
        report.break_at = 2;
        // Needed for the second pass, since the Y of the first leaves the request set.
        con.break_requested = false;
        term_test_clear_output();
        type_keys(answer);
        EXPECT_EQ(run_paged_report(report, table.data(), 5), answer[0] == 'y' ? 1 : 0);
        EXPECT_NE(captured_output().find("Abort printing (Y/N)? "), std::string::npos);
        EXPECT_EQ(stream_text().substr(0, 12),
                  answer[0] == 'y' ? std::string("R00\nR01\n") : "R00\nR01\nR02\n");
        // Y ends the report with the request still standing; N clears it and goes on.
        EXPECT_EQ(con.break_requested, answer[0] == 'y');
    }
}

// A key without a character takes two places in the queue, so Up raises the count from 1 to 3.
// Ctrl-S waits for another key, and neither of the two is queued. Ctrl-C also empties the queue,
// so that keys typed before it do not answer the question that follows.
TEST_F(OutputTest, PollKeyboardQueuesKeysAndActsOnCtrlCAndCtrlS) {
    type_keys("a");
    poll_keyboard();
    ASSERT_EQ(con.key_count, 1);
    EXPECT_EQ(con.key_queue[0], 'a');
    type_keys("\x1b[A"); // Up: 0 and its scan code
    poll_keyboard();
    ASSERT_EQ(con.key_count, 3);
    EXPECT_EQ(con.key_queue[1], 0);
    EXPECT_EQ(con.key_queue[2], 0x48);
    type_keys("\x13");
    type_keys("z"); // ends the pause and is dropped
    poll_keyboard();
    EXPECT_EQ(con.key_count, 3);
    type_keys("\x03");
    poll_keyboard();
    EXPECT_TRUE(con.break_requested);
    EXPECT_EQ(con.key_count, 0);
}

// ---- The printer and write errors ----

TEST_F(OutputTest, PrinterGetsUtf8AndReadyPrinterBeforeEveryPage) {
    ScratchDrive drive;
    setenv("VKAPRN", ("cat > " + drive.at("prn.txt")).c_str(), 1);
    cfg.pause_pages = 1;
    cfg.paper_length = 8;
    cfg.top_margin = 1;
    cfg.bottom_margin = 1; // six lines a page: the title and five records
    type_keys("p");
    ASSERT_EQ(choose_output(0, 1, 1), 0);
    // The command has been started by now, so the variable can go at once and does not reach later
    // tests.
    unsetenv("VKAPRN");
    std::vector<uint16_t> table(7);
    for (uint16_t i = 0; i < 7; i++)
        table[i] = i;
    CountingReport report;
    report.text = " \x81\x1b"; // u umlaut, and an escape that must not reach the printer raw
    type_keys("  ");
    EXPECT_EQ(run_paged_report(report, table.data(), 7), 0);
    // Closed before the file is read, so that the print command has received everything.
    close_output();
    std::string out = captured_output();
    size_t first = out.find("Ready printer");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("Ready printer", first + 1), std::string::npos);
    EXPECT_EQ(out.find("Output error"), std::string::npos);
    std::string printed = drive.read("prn.txt");
    EXPECT_EQ(printed.find('\f'), std::string::npos);
    EXPECT_NE(printed.find("\nR00 \xC3\xBC\xE2\x86\x90\nR01"), std::string::npos);
    EXPECT_NE(printed.find("R04 \xC3\xBC\xE2\x86\x90\n\nVOLKARTA.DIR Test"), std::string::npos);
    EXPECT_EQ(printed.find('\x1b'), std::string::npos);
    EXPECT_NE(printed.find("page   2\nR05"), std::string::npos);
}

// The printer command starts with the default action for SIGPIPE even when the program ignores
// it; the program ignores it while printing and has its own disposition back afterwards.
TEST_F(OutputTest, PrinterCommandGetsTheDefaultSigpipe) {
    ScratchDrive drive;
    auto before = std::signal(SIGPIPE, SIG_IGN);
    setenv("VKAPRN", ("grep SigIgn /proc/self/status > " + drive.at("sig.txt")).c_str(), 1);
    type_keys("p");
    ASSERT_EQ(choose_output(0, 1, 1), 0);
    unsetenv("VKAPRN");
    // std::signal returns the disposition it replaces, so this call reads the current one and sets
    // the same value again. The call after close_output works the same way, but also puts back the
    // disposition from before the test.
    EXPECT_EQ(std::signal(SIGPIPE, SIG_IGN), SIG_IGN);
    close_output();
    EXPECT_EQ(std::signal(SIGPIPE, before), SIG_IGN);
    std::string status = drive.read("sig.txt");
    ASSERT_EQ(status.rfind("SigIgn:", 0), 0u) << status;
    // Skips the 7 characters of "SigIgn:"; strtoull passes over the white space and reads the hex
    // mask. Signal n has bit n - 1 there, so SIGPIPE, 13 on Linux, is bit 12.
    unsigned long long ignored = std::strtoull(status.c_str() + 7, nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

// The report file is written in blocks: a report of several blocks ends at the first block that
// fails, a short one when it is closed; both say so.
TEST_F(OutputTest, WriteErrorIsReportedAndEndsTheReport) {
    // Twenty records come to fewer than a hundred bytes without headers and stay in the buffer,
    // while 60000 come to several hundred thousand and reach the disk during the loop.
    for (uint16_t count : {uint16_t{20}, uint16_t{60000}}) {
        SCOPED_TRACE(count);
        ScratchDrive drive;
        term_test_clear_output();
        type_keys("dC:\\OUT.TXT\rn");
        ASSERT_EQ(choose_output(0, 1, 1), 0);
        std::vector<uint16_t> table(count);
        for (uint16_t i = 0; i < count; i++)
            table[i] = i;
        CountingReport report;
        int rc;
        {
            // Full only within this block, which includes close_output, so that the last buffered
            // bytes meet the full disk as well.
            FullDisk full;
            rc = run_paged_report(report, table.data(), count);
            close_output();
        }
        // The short report must also return 1, so run_paged_report has to find the error itself
        // and not leave it to close_output.
        EXPECT_EQ(rc, 1);
        if (count > 20) {
            // The long report must stop early; going on to the last record would build twice as
            // many.
            EXPECT_LT(report.built.size(), count / 2u);
        }
        EXPECT_NE(captured_output().find("Output error (full disk?)"), std::string::npos);
    }
}

// Before the question after a Ctrl-C, the report file has every record written so far.
TEST_F(OutputTest, ReportFileHasTheRecordsBeforeTheAbortQuestion) {
    // Looks at the file one record after the break. By then the question has been answered and R05
    // has been written, but only to the buffer. The file therefore shows what was flushed before
    // the question: R04 is there and R05 is not, which also shows that records are not flushed one
    // by one.
    class PeekingReport : public CountingReport {
      public:
        void before_record(int r, int to_screen, int* lines) override {
            // The base class goes first, because it raises the break at break_at and the question
            // depends on it.
            CountingReport::before_record(r, to_screen, lines);
            if (r == break_at + 1) seen = drive->read("OUT.TXT");
        }
        ScratchDrive* drive = nullptr;
        std::string seen;
    };
    ScratchDrive drive;
    type_keys("dC:\\OUT.TXT\rn");
    ASSERT_EQ(choose_output(0, 1, 1), 0);
    std::vector<uint16_t> table = {0, 1, 2, 3, 4, 5, 6, 7};
    PeekingReport report;
    report.drive = &drive;
    report.break_at = 5;
    type_keys("n");
    EXPECT_EQ(run_paged_report(report, table.data(), 8), 0);
    close_output();
    EXPECT_NE(report.seen.find("R03\nR04\n"), std::string::npos) << report.seen;
    EXPECT_EQ(report.seen.find("R05"), std::string::npos) << report.seen;
    // Read again after closing, to check that the records around the question are complete, with
    // none lost or written twice.
    std::string all = drive.read("OUT.TXT");
    EXPECT_NE(all.find("R04\nR05\nR06\nR07\n"), std::string::npos) << all;
}

} // namespace
