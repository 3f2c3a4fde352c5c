#include "catalog/batch.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/database.h"
#include "catalog/db_commands.h"
#include "catalog/recovery.h"
#include "catalog/startup.h"
#include "catalog/volume_list.h"
#include "dos/clock.h"
#include "dos/cp437.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "indexing/archive.h"
#include "indexing/indexing.h"
#include "reports/listing.h"
#include "reports/output.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

// Keys the answers type: the line editor's Home and Ctrl-End (extended keys), Enter and Esc.
const std::string KEY_HOME_BYTES("\0\x47", 2);
const std::string KEY_CTRL_END_BYTES("\0\x75", 2);
const std::string CLEAR_FIELD = KEY_HOME_BYTES + KEY_CTRL_END_BYTES;
constexpr const char* ENTER = "\r";
constexpr const char* ESCAPE = "\x1b";

constexpr size_t CONTEXT_LIMIT = 4096;
constexpr int STRANGE_QUESTION_LIMIT = 20;
constexpr size_t VOLUME_NAME_WIDTH = 11;

// Where the finished screen lines of a step go.
enum class Route {
    quiet,  // nowhere: the questions and progress texts of a listing
    errors, // standard error, but for the step's progress texts
    out,    // standard output, as they are (the statistics)
};

// The questions a command asks once; asked again, the command has gone wrong and is cancelled.
enum Asked {
    ASKED_OPTIONS,
    ASKED_SORT,
    ASKED_VOLUME_SORT,
    ASKED_DESTINATION,
    ASKED_FILE_NAME,
    ASKED_KINDS
};

struct BatchState {
    const BatchRequest* request = nullptr;
    Route route = Route::quiet;
    std::vector<std::string> dropped;     // progress texts of the step: lines starting so
    std::vector<std::string> quiet_notes; // messages expected and not shown (their starts)
    std::string line;                     // the screen line being written
    bool skip_line = false;               // the rest of the line is a question's and its answer's
    std::string context;                  // screen text and messages since the last answer
    std::string keys;                     // the answer being typed
    size_t next_key = 0;
    std::string message_line;          // the standard-error line being built from messages
    std::vector<std::string> messages; // the step's messages that were shown
    int strange_questions = 0;
    int asked[ASKED_KINDS] = {};
    size_t next_item = 0; // the file pattern or search text to type next
    bool items_typed = false;
    int disk_prompts = 0;  // "Hit space bar" prompts of the medium being indexed
    std::string disk_name; // the name for it when it has no label
    bool progress_shown = false;
};

BatchState batch;
volatile sig_atomic_t stop_signal = 0;

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool contains(const std::string& text, const char* phrase) {
    return text.find(phrase) != std::string::npos;
}

// The highlight switches of prompts (form feed and tab) are not text.
std::string without_highlights(const char* text) {
    std::string out;
    for (const char* p = text; *p; p++)
        if (*p != '\f' && *p != '\t') out += *p;
    return out;
}

void clear_progress() {
    if (!batch.progress_shown) return;
    std::fputs("\r\033[K", stderr);
    batch.progress_shown = false;
}

// One line on standard error, in the program's words.
void error_line(const std::string& cp437) {
    size_t end = cp437.find_last_not_of(' ');
    if (end == std::string::npos) return;
    clear_progress();
    std::fprintf(stderr, "volkarta: %s\n", cp437_to_utf8(cp437.substr(0, end + 1)).c_str());
    std::fflush(stderr);
}

void flush_message_line() {
    error_line(batch.message_line);
    batch.message_line.clear();
}

// The indexing run's own progress at the start of a line: "Indexing..." and the note of a
// replaced volume ("Volume " + 11-character name + " replaced ").
std::string without_progress(std::string text) {
    for (;;) {
        if (starts_with(text, "Indexing...")) {
            text.erase(0, 11);
        } else if (starts_with(text, "Volume ") && text.size() >= 28 &&
                   text.compare(18, 10, " replaced ") == 0) {
            text.erase(0, 28);
        } else {
            return text;
        }
    }
}

void route_line(const std::string& text) {
    if (batch.route == Route::quiet) return;
    if (batch.route == Route::out) {
        std::fputs((cp437_to_utf8(text) + "\n").c_str(), stdout);
        return;
    }
    std::string shown = without_progress(text);
    for (const std::string& start : batch.dropped)
        if (starts_with(shown, start)) return;
    flush_message_line();
    error_line(shown);
}

void finish_line() {
    if (!batch.skip_line) route_line(batch.line);
    batch.skip_line = false;
    batch.line.clear();
}

void add_context(const char* text, size_t n) {
    batch.context.append(text, n);
    if (batch.context.size() > CONTEXT_LIMIT)
        batch.context.erase(0, batch.context.size() - CONTEXT_LIMIT);
}

void batch_screen(const char* text, size_t n) {
    add_context(text, n);
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c == '\n')
            finish_line();
        else if (c != '\f' && c != '\t')
            batch.line += c;
    }
}

void batch_message(const char* text, int flags) {
    add_context(text, std::strlen(text));
    add_context("\n", 1);
    std::string shown = without_highlights(text);
    if (shown == "--More--") return; // the pause of a long directory listing
    for (const std::string& start : batch.quiet_notes)
        if (starts_with(shown, start)) return;
    batch.messages.push_back(shown);
    if (!(flags & MSG_HERE)) flush_message_line();
    batch.message_line += shown;
    for (size_t end; (end = batch.message_line.find('\n')) != std::string::npos;) {
        error_line(batch.message_line.substr(0, end));
        batch.message_line.erase(0, end + 1);
    }
}

// Answers a question the command asks once; Esc when it is asked again.
std::string once(Asked kind, const std::string& answer) {
    return batch.asked[kind]++ == 0 ? answer : ESCAPE;
}

// The next spec or search text, then the empty entry that ends the list.
std::string next_item() {
    const std::vector<std::string>& items = batch.request->items;
    if (batch.items_typed) return ESCAPE;
    if (batch.next_item < items.size()) return items[batch.next_item++] + ENTER;
    batch.items_typed = true;
    return ENTER;
}

std::string answer_output(const std::string& q) {
    const BatchRequest& r = *batch.request;
    if (contains(q, "Output to Printer, Screen, Disk or Export (P/S/D/E)? "))
        return once(ASKED_DESTINATION, r.export_mode ? "E" : "D");
    if (contains(q, "Enter character to use as field separator"))
        return std::string(1, r.field_sep);
    if (contains(q, "Put quotes around all strings? ")) return "N";
    // The report file is standard output; the name of the console device answers the prompt.
    if (contains(q, "Enter disk file name: ")) return once(ASKED_FILE_NAME, "CON\r");
    if (contains(q, "Do you want headers in disk file? (Y/N) ")) return "Y";
    if (contains(q, "Do you want left margin allowance in disk file? (Y/N) ")) return "Y";
    if (contains(q, "How many blank lines do you want when first sort key changes? ")) return ENTER;
    if (contains(q, "Abort printing (Y/N)? ")) return "Y";
    return "";
}

std::string answer_command(const std::string& q) {
    const BatchRequest& r = *batch.request;
    switch (r.command) {
    case BatchCommand::index:
        if (contains(q, "any other key if done: ")) return ++batch.disk_prompts == 1 ? " " : ESCAPE;
        if (contains(q, "Enter option L,E,D,ENTER: ")) return "E";
        if (contains(q, "Enter name for this disk: ")) return CLEAR_FIELD + batch.disk_name + ENTER;
        if (contains(q, "This volume is already in the database, replace it? ")) return "Y";
        if (contains(q, "Extract file/comment info from ")) return "Y";
        return "";
    case BatchCommand::find:
    case BatchCommand::search:
        if (contains(q, "Enter/edit list of desired options"))
            return once(ASKED_OPTIONS,
                        CLEAR_FIELD + (r.command == BatchCommand::find ? "1" : "11") + ENTER);
        if (contains(q, "Filespec:") || contains(q, "Search string: ")) return next_item();
        if (contains(q, "Enter/edit options separated by commas"))
            return once(ASKED_SORT, ENTER); // the configured sort keys
        return answer_output(q);
    case BatchCommand::volumes:
        if (contains(q, "Enter option 0,1,2,3,U or ")) return once(ASKED_VOLUME_SORT, "0");
        if (contains(q, "Print volume comments and categories? ")) return r.comments ? "Y" : "N";
        return answer_output(q);
    default: return "";
    }
}

// The keys that answer the question in the text since the last answer.
std::string answer(const std::string& q) {
    if (contains(q, "Hit Y to retry, N to cancel operation: ")) return "N";
    if (contains(q, "Y or N answer required: ")) return "N";
    if (contains(q, "give up and return to DOS? ")) return "N";
    if (contains(q, "database file name or ESC:")) return ENTER;
    if (contains(q, "already exists, OK to overwrite it (Y/N)? ")) return "Y";
    if (contains(q, "Load it (Y/N)? ")) return "N"; // the recovery file stays as it is
    std::string keys = answer_command(q);
    if (!keys.empty()) return keys;
    // A question this run does not know: cancelled. One that keeps coming back ends the run,
    // so that nothing waits for an answer that never comes.
    if (++batch.strange_questions > STRANGE_QUESTION_LIMIT) {
        flush_message_line();
        error_line("stopped at a question the batch command cannot answer: " + batch.line);
        std::fflush(stdout);
        std::_Exit(BATCH_FAILED);
    }
    return ESCAPE;
}

uint8_t batch_key() {
    if (batch.next_key >= batch.keys.size()) {
        flush_message_line();
        batch.keys = answer(batch.context);
        batch.next_key = 0;
        batch.context.clear();
        // The line holding the prompt, and the answer's echo on it, are the question's.
        batch.line.clear();
        batch.skip_line = true;
    }
    return static_cast<uint8_t>(batch.keys[batch.next_key++]);
}

const BatchConsole batch_hooks = {batch_screen, batch_message, batch_key};

// Starts a step: where its screen lines go and which of its texts are progress.
void begin_step(Route route, std::vector<std::string> dropped) {
    finish_line();
    batch.route = route;
    batch.dropped = std::move(dropped);
    batch.messages.clear();
    for (int& n : batch.asked)
        n = 0;
    batch.strange_questions = 0;
}

void end_step() {
    if (!batch.line.empty()) finish_line();
    flush_message_line();
    batch.route = Route::quiet;
}

bool file_exists(const char* dos_name) {
    FILE* file = dos_name ? dos_fopen(dos_name, "rb") : nullptr;
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool is_image(const std::string& host_path) {
    struct stat st = {};
    return stat(host_path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// The start of the program without the menus: names, settings, tables, the database. Returns 0,
// or the exit status when the catalogue cannot be had.
int start(const BatchRequest& request, int count, char** names) {
    db.file_count = 0;
    db.volume_count = 0;
    db.unsaved = false;
    con.batch = &batch_hooks;
    con.output_stream = stdout;
    con.msg_buf = static_cast<char*>(dos_mem_alloc(MSG_BUF_SIZE));
    if (!con.msg_buf) {
        error_line("Not enough memory to run program");
        return BATCH_FAILED;
    }
    DosDate today = dos_get_date();
    startup_state.start_date = StartDate{today.year, today.month, today.day};
    if (today.year < 1990 && request.command == BatchCommand::index) {
        error_line("You have not initialized the date properly.");
        return BATCH_FAILED;
    }
    install_archive_readers();
    begin_step(Route::errors,
               {"Configuration initialized from file ", "Freeing previously used space...",
                "Loading from ", "Ready", "Enter/edit input database file name or ESC:"});
    resolve_names();
    read_command_line(count, names);
    std::memset(cfg.macros, 0, sizeof cfg.macros);
    // No configuration file means the default settings; indexing starts a new database.
    if (!file_exists(startup_state.config_name)) batch.quiet_notes.push_back("Configuration file ");
    if (request.command == BatchCommand::index && !file_exists(startup_state.database_name))
        batch.quiet_notes.push_back("File ");
    startup_state.skip_db_prompt = true;
    batch.messages.clear();
    int failed = apply_limits(0);
    batch.quiet_notes.clear();
    if (failed != 0 || !batch.messages.empty()) {
        end_step();
        return BATCH_FAILED;
    }
    // Unsaved changes of a menu session that ended without the user are not written over.
    offer_recovery();
    bool recovery_waits = !batch.messages.empty();
    end_step();
    if (recovery_waits && request.command == BatchCommand::index) {
        error_line("nothing indexed: load the recovery file in the menu program first, or remove "
                   "it");
        return BATCH_FAILED;
    }
    return 0;
}

void on_stop_signal(int sig) {
    if (stop_signal == 0) stop_signal = sig;
}

// Ctrl-C, SIGTERM and SIGHUP let the disk being read finish; a second one ends the program.
void catch_stop_signals() {
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // The disk lines on standard output are no reason to lose the disks read.
    std::signal(SIGPIPE, SIG_IGN);
}

struct IndexRun {
    bool changed = false; // some disk went into the catalogue
    bool failed = false;
    unsigned long files = 0; // files of the disks read
    bool progress = false;   // standard error is a terminal: the progress line is shown
    bool out_shares = false; // standard output is a terminal too, maybe the same one
};

void show_progress(const IndexRun& run, char letter, size_t k, size_t n) {
    if (!run.progress) return;
    std::fprintf(stderr, "\r\033[K%c: medium %zu of %zu, %lu files", letter, k, n, run.files);
    std::fflush(stderr);
    batch.progress_shown = true;
}

void disk_line(const VolumeRecord& v) {
    std::string name(v.name, strnlen(v.name, VOLUME_NAME_WIDTH));
    std::printf("%s %6u files %5u subdirectories %10lu bytes total %10lu bytes free\n",
                cp437_to_utf8(name).c_str(), unsigned{v.nfiles}, unsigned{v.nsubdirs},
                static_cast<unsigned long>(v.bytes_total),
                static_cast<unsigned long>(v.bytes_free));
    std::fflush(stdout);
}

bool tables_full() {
    return db.volume_count >= db.max_volumes || db.file_count >= db.max_files;
}

// Indexes the medium in the drive now. False when it did not go into the catalogue.
bool index_medium(IndexRun& run, const DosMedia& media) {
    begin_step(Route::errors,
               {"Volume name: ", "No volume name found, enter", "    L - to write a label",
                "    E - to enter a name", "    D - to list directory", "    ENTER - to skip",
                "No files found in ", "Name used but not written to disk"});
    batch.disk_prompts = 0;
    batch.disk_name = medium_name(media.host_path, is_image(media.host_path));
    db.unsaved = false;
    uint16_t mode = DISKADD_INDEX;
    diskadd(&mode);
    end_step();
    bool indexed = db.unsaved;
    for (const std::string& text : batch.messages)
        if (!starts_with(text, "Warning, only ")) run.failed = true;
    if (!indexed) {
        run.failed = true;
        return false;
    }
    run.changed = true;
    const VolumeRecord& v = db.volumes[db.volume_count - 1]; // a new volume is always the last
    run.files += v.nfiles;
    if (run.out_shares) clear_progress();
    disk_line(v);
    return true;
}

// Every medium of one drive, in turn.
void index_drive(IndexRun& run, char letter) {
    set_drive_letter(&cfg.index_drive1, letter);
    set_drive_letter(&cfg.index_drive2, letter);
    int drive = letter - 'A' + 1;
    for (;;) {
        DosMedia media = dos_media(drive);
        if (media.count > 0 && media.loaded >= media.count) return;
        size_t n = media.count > 0 ? media.count : 1;
        show_progress(run, letter, media.loaded + 1, n);
        bool indexed = index_medium(run, media);
        if (!indexed) {
            error_line(std::string(1, letter) + ": medium " + std::to_string(media.loaded + 1) +
                       " of " + std::to_string(n) + " not indexed");
            // The medium stays in the drive after a failure; the next one is taken anyway.
            if (media.count > 1 && dos_media(drive).loaded == media.loaded) dos_next_medium(drive);
        }
        if (media.count <= 1 || stop_signal || tables_full()) return;
    }
}

// The status of a command whose report went straight to standard output: a failed write there
// is an error, said as the report commands say it.
int output_status(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    error_line("Output error (full disk?)");
    return BATCH_FAILED;
}

// "Write database to disk", with the name the database was loaded under.
bool save_catalogue() {
    begin_step(Route::errors, {"Erasing old .BAK file", "Old file renamed ", "Saving to file ",
                               "Ready", "Enter/edit output database file name or ESC:"});
    db.unsaved = true;
    uint16_t word = 0;
    write_database(&word);
    end_step();
    return !db.unsaved;
}

int index_command(const BatchRequest& request) {
    catch_stop_signals();
    IndexRun run;
    run.progress = isatty(STDERR_FILENO) != 0;
    run.out_shares = isatty(STDOUT_FILENO) != 0;
    // Nobody is there to answer: names come from the media, and nothing is asked.
    cfg.ask_replace = 0;
    cfg.ask_extract = 0;
    cfg.auto_comment = 0;
    for (const std::string& drive : request.items) {
        index_drive(run, drive[0]);
        if (stop_signal || tables_full()) break;
    }
    clear_progress();
    bool saved = run.changed && save_catalogue();
    if (stop_signal) {
        error_line(saved         ? "stopped by a signal; the disks read before it are saved"
                   : run.changed ? "stopped by a signal; the database is as it was"
                                 : "stopped by a signal before a disk was read");
        return BATCH_SIGNALLED + stop_signal;
    }
    return output_status(run.failed || !saved ? BATCH_FAILED : BATCH_DONE);
}

// The status of a listing from the messages it gave.
int listing_status(bool listed) {
    bool nothing = false;
    for (const std::string& text : batch.messages) {
        if (contains(text, "No files match selection criteria") ||
            starts_with(text, "No files in database") || starts_with(text, "No disks in database"))
            nothing = true;
        else
            return BATCH_FAILED;
    }
    if (nothing || !listed) return BATCH_NOTHING;
    return BATCH_DONE;
}

int listing_command(const BatchRequest& request) {
    std::fflush(stdout);
    output_state.batch_stream = stdout;
    begin_step(Route::quiet, {});
    bool listed;
    if (request.command == BatchCommand::volumes) {
        vollist(nullptr);
        listed = db.volume_count > 0;
    } else {
        uint16_t mode = 3; // Select/sort/Print: the report file with the configured sort
        report_command(&mode);
        listed = db.work_count > 0;
    }
    end_step();
    output_state.batch_stream = nullptr;
    // A question left unanswered ends the command before it writes anything.
    if (batch.strange_questions > 0) return BATCH_FAILED;
    return listing_status(listed);
}

int stats_command() {
    begin_step(Route::out, {});
    uint16_t word = 0;
    display_statistics(&word);
    end_step();
    return output_status(BATCH_DONE);
}

// Standard input is not read: nothing stands at the keyboard, and the directory walks and
// listings look at it for Ctrl-C.
void detach_input() {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) return;
    if (fd != STDIN_FILENO) {
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
}

} // namespace

std::string medium_name(const std::string& host_path, bool is_image_file) {
    std::string path = host_path;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string base = path.substr(path.find_last_of('/') + 1);
    size_t dot = base.find_last_of('.');
    if (is_image_file && dot != std::string::npos && dot > 0) base.erase(dot);
    std::string name;
    for (char c : utf8_to_cp437(base)) {
        auto b = static_cast<unsigned char>(c);
        if (name.size() == VOLUME_NAME_WIDTH) break;
        name += b < 0x20 || b == 0x7F ? '_' : static_cast<char>(std::toupper(b));
    }
    if (name.find_first_not_of(' ') == std::string::npos) return "NO NAME";
    return name;
}

int run_batch(const BatchRequest& request, int count, char** names) {
    batch_reset();
    batch.request = &request;
    detach_input();
    int status = start(request, count, names);
    if (status != 0) return status;
    switch (request.command) {
    case BatchCommand::index: status = index_command(request); break;
    case BatchCommand::stats: status = stats_command(); break;
    default: status = listing_command(request); break;
    }
    std::fflush(stdout);
    return status;
}

void batch_reset() {
    batch = BatchState{};
    stop_signal = 0;
}
