// Report output: the destination (printer, screen, disk file or export file), page headers, the
// line buffer of the record being built, the keyboard poll between lines, the screen pager and the
// paged report loop that the file reports and the volume listing share.
//
// Report and export files are text for this system: lines end with a line feed and the catalogue's
// CP437 characters are written as UTF-8. Control characters in the catalogue's texts (names,
// labels, paths, comments) are written as the PC's glyphs for them, as the screen shows them;
// only the line feeds, form feeds and separators that the report itself writes stay controls.
// The printer "PRN" is the command named by VKAPRN (lp when unset), fed through a pipe.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int LINE_BUF_SIZE = 2048;
constexpr int MAX_FORMAT_MARKS = 64;   // line breaks and separators of one record
constexpr uint16_t PAGE_MARK = 0x8000; // bit 15 of a report table entry: first record of a page

// The output state, set by choose_output and read by the reports.
struct OutputState {
    char out_dest = 'S'; // P printer, S screen, D disk file, E export file
    bool export_mode = false;
    char field_sep = ',';
    bool quote_all = false;
    bool headers_on = true;
    int left_margin = 0;
    int line_width = 79;
    int page_lines = 24;
    int8_t long_names_shown = -1; // VKANAMES=long, read at the first file listed

    // The record being built: possibly several physical lines separated by line feeds.
    // Positions are offsets into line_buf.
    char line_buf[LINE_BUF_SIZE] = {};
    int line_len = 0;   // the terminating NUL
    int line_start = 0; // start of the physical line being built
    int line_mark = 0;  // how far line_col has taken the buffer into account
    int line_col = 0;   // column reached in that line, not counting the left margin
    // Offsets, in increasing order, of the line breaks and export separators the report wrote
    // into the buffer; every other byte there is text.
    uint16_t format_marks[MAX_FORMAT_MARKS] = {};
    int format_mark_count = 0;
    // Set when the record was built by write_export_fields instead of in the line buffer.
    bool export_record = false;
};

extern OutputState output_state;

// The month's name, "illegal month" for a number outside 1..12.
const char* month_name(unsigned month);

// Puts the output state back to its start and closes any report stream (tests).
void reset_output_state();

// What the output questions decide: the destination and, for a file, its name and form. The
// menus fill it by asking (ask_output); a front end without a terminal fills it itself.
struct OutputRequest {
    char dest = 'S';         // P printer, S screen, D disk file, E export file
    std::string file_name;   // D and E: the file's DOS name
    FILE* stream = nullptr;  // D and E: when set, the file's text goes here and no file is opened
    char field_sep = ',';    // E: the field separator
    bool quote_all = false;  // E: quotes around every string
    bool headers = true;     // D: page headers
    bool left_margin = true; // D: the configured left margin kept
};

// The output questions: the destination (none with force_screen: the screen), the export
// format, the file name (with its overwrite question) and the disk file's form. Returns 0, or 1
// when the user cancelled.
int ask_output(int force_screen, int allow_export, OutputRequest* request);
// Opens the destination of a request and sets the output state for it; screen_paging gives the
// screen's own page size. Returns 0 when output is ready, or 1 when the destination could not be
// opened (reported).
int open_output(const OutputRequest& request, int screen_paging);
// Asks for the destination and opens it. Returns 0 when output is ready, 1 when the user
// cancelled or the destination could not be opened.
int choose_output(int force_screen, int screen_paging, int allow_export);
// Trims the name in place; 0 when it may be used for a report file, 1 when it must be asked again.
int check_output_name(char* name);
// Starts a page: blank lines or a form feed, then the title line with the date and page number.
void page_header(int* lines, int* page, const char* title, int to_screen);
// Counts the header line just written and adds the configured blank lines.
void header_gap(int* lines, int to_screen, int after_title);
// The screen's page prompt. Returns 1 when the user leaves the report, 0 to go on with *record
// naming the record before the one to show next.
int screen_pager(int* record, int* page, int at_end, const uint16_t* table);
// The screen pager's prompt on a page: at the end, at the top, or between.
std::string pager_prompt(bool at_end, bool at_top);
// Looks at the keyboard between output lines: Ctrl-C requests a break, Ctrl-S pauses, other keys
// wait in the pending-key queue.
void poll_keyboard();

// The line buffer.
void start_record();
// Appends formatted text to the record being built.
[[gnu::format(printf, 1, 2)]] void line_printf(const char* format, ...);
// Appends a text, blanks after it up to width ("%-*s"), and a number in decimal, filled on
// the left up to width with blanks or zeros ("%*lu", "%0*lu"): line_printf's work for the fields
// of every record.
void line_text(const char* text, int width = 0);
void line_number(unsigned long n, int width = 0, char fill = ' ');
// Appends the export field separator to the record being built.
void line_separator();
// Brings line_col up to what was appended since the last update.
void sync_line_col();
// Appends one text field (delimiter 0 none, 1 "()", 2 "<>", 3 "[]"); returns the line breaks
// added.
int put_wrapped_field(const char* text, int delim, int enabled, int same_line, int no_wrap,
                      int width);
// Writes the separator and one text field of an export line: between quotes when the setting
// says so or when it holds a quote or the separator, each quote in it doubled. An export always
// writes to the report stream (open_output opens one for it).
void put_export_text(const char* text);
// Writes the export field separator.
void put_separator(int to_screen);
// Writes n bytes of catalogue text (the control characters in it are shown, not obeyed).
void put_report_text(const char* text, int n, int to_screen);

// The fields of a file's export record, as the listing's settings choose them: a null text is
// a field left out. The names are a record's own arrays, read to their whole width.
struct ExportFields {
    const char* name = nullptr; // and ext: the file's
    const char* ext = nullptr;
    char dup_flag = 0; // '*' or ' '
    bool size_shown = false;
    uint32_t size = 0;
    int numbers_shown = 0;
    unsigned numbers[6] = {};     // the date in the order of the date style, then the time
    const char* volume = nullptr; // between quotes
    const char* path = nullptr;
    bool archive_shown = false;
    const char* archive_name = nullptr; // with archive_ext, the archive that holds a member
    const char* archive_ext = nullptr;
    const char* texts[2] = {}; // the category and the comment in the order of the settings
    bool texts_shown[2] = {};
};
// Builds the export record of a file in format_record, in place of the line buffer: its fields,
// then its texts; write_record ends the line and hands it to the report stream.
void write_export_fields(const ExportFields& fields);

// 1 when writing to the report stream has failed. The stream is buffered: its blocks are written
// as they fill, and a failed block sets the stream's error, so a full disk is seen within a block.
int output_failed();
// Writes what the report stream holds (at a page pause and before a question); 1 when writing
// failed.
int flush_output();
// Ends a report written to the stream: the final form feed, then the close and its error test.
// Returns 0, or 1 when the stream failed (reported).
int finish_output(int to_screen);
// Closes every report stream left open and points output_stream at standard output again.
void close_output();

// A report driven by run_paged_report: its headers and its records, one table entry each.
class PagedReport {
  public:
    virtual ~PagedReport() = default;
    // page_header and the column headers.
    virtual void headers(int to_screen, int* page, int* lines) = 0;
    // Called before the abort test of record r (the blank lines at a change of the first key).
    virtual void before_record(int r, int to_screen, int* lines) {
        (void)r, (void)to_screen, (void)lines;
    }
    // Builds record r in the line buffer (start_record has been called). Returns the line breaks
    // it added, or -1 when the record is left out.
    virtual int format_record(int r) = 0;
    // Writes what follows the buffer on the line (the export texts).
    virtual void after_buffer(int r, int to_screen) { (void)r, (void)to_screen; }
};

// Runs the paged report loop over count entries of table, then ends the output (the pager on the
// screen, finish_output on the stream). Returns 0 at the normal end, 1 when aborted or failed.
int run_paged_report(PagedReport& report, uint16_t* table, int count);
