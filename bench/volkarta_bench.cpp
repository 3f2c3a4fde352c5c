// The benchmark driver: one job per process, each doing one piece of the program's work through
// its own routines, so that the whole process can be timed against the tool a user would
// otherwise run. It also makes the data the jobs read.
//
//   volkarta_bench make-tree DIR FILES DIRS       a host tree of FILES files in DIRS directories
//   volkarta_bench make-long DIR FILES            one directory of FILES long names with one prefix
//   volkarta_bench make-catalogue FILE FILES      a database file of FILES files with comments
//   volkarta_bench dump FILE                      one text line per file of a database file
//   volkarta_bench index PATH [SAVE]              index a host directory or an image as drive A:
//   volkarta_bench reindex PATH                   index, annotate every record, index again
//   volkarta_bench zip FILE                       list the members of a ZIP archive
//   volkarta_bench archive FILE                   list an archive of another kind (7Z, RAR...)
//   volkarta_bench load-save FILE OUT             load a database file and save it as OUT
//   volkarta_bench select-sort FILE               load, select every file, sort by keys 3, 5, 1
//   volkarta_bench rss FILE                       load a database file, report the peak RSS
//   volkarta_bench term-bytes PROGRAM METHOD      bytes the program sends for one Down move
//   volkarta_bench screen-rss PROGRAM CATALOGUE   peak RSS of the menus with the catalogue loaded
//   volkarta_bench screen-index PROGRAM TREE      Start Indexing of TREE as drive A: in the menus,
//                                                  from the Enter after the disk's name to the
//                                                  last byte shown,
//                                                  then find -printf over TREE
//   volkarta_bench alternate RUNS [-o FILE] [-p PREPARE] ::: COMMAND... ::: PEER...
//                                                  whole processes timed in turn: COMMAND, PEER,
//                                                  PEER, COMMAND..., RUNS of each after a warm-up;
//                                                  COMMAND's output to FILE (else /dev/null), the
//                                                  shell command PREPARE before every run; leading
//                                                  NAME=VALUE words are set for the command, as a
//                                                  shell sets them (no env process timed with it)
//
// Every job prints its result as "key value" lines, so that a script (and the smoke test) can
// check that the work was done.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "dos/terminal.h"
#include "indexing/arc_table.h"
#include "indexing/archive.h"
#include "indexing/archive_kinds.h"
#include "indexing/dos_names.h"
#include "indexing/indexing.h"
#include "indexing/walk_state.h"
#include "reports/selection.h"
#include "reports/sorting.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

constexpr uint16_t MAX_FILES = 32767;
constexpr uint16_t MAX_SUBDIRS = 4000;
constexpr uint16_t MAX_VOLUMES = 300;

int usage() {
    std::fprintf(stderr, "usage: volkarta_bench JOB ARGS (see bench/volkarta_bench.cpp)\n");
    return 2;
}

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// ---- Data ----

int write_file(const std::string& path, size_t size, time_t stamp) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return 1;
    }
    static const std::string fill(4096, 'x');
    for (size_t left = size; left > 0;) {
        size_t n = left < fill.size() ? left : fill.size();
        std::fwrite(fill.data(), 1, n, file);
        left -= n;
    }
    std::fclose(file);
    utimbuf times{stamp, stamp};
    utime(path.c_str(), &times);
    return 0;
}

int make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}

// DIRS directories, a tenth of them at the top and the rest below those, with the files spread
// evenly; names are 8.3 names and a few long ones, sizes and dates vary.
int make_tree(const std::string& root, long files, long dirs) {
    if (make_dir(root) != 0 || dirs < 1) return 1;
    long top = dirs / 10 > 0 ? dirs / 10 : 1;
    std::vector<std::string> places;
    for (long d = 0; d < dirs; d++) {
        char name[64];
        std::string path;
        if (d < top) {
            std::snprintf(name, sizeof name, "/DIR%03ld", d);
            path = root + name;
        } else {
            std::snprintf(name, sizeof name, "/SUB%04ld", d);
            char parent[32];
            std::snprintf(parent, sizeof parent, "/DIR%03ld", d % top);
            path = root + parent + name;
        }
        if (make_dir(path) != 0) return 1;
        places.push_back(path);
    }
    for (long f = 0; f < files; f++) {
        char name[64];
        if (f % 10 == 9)
            std::snprintf(name, sizeof name, "/Long file name %ld.text", f);
        else
            std::snprintf(name, sizeof name, "/F%07ld.%s", f, f % 3 ? "DAT" : "TXT");
        std::string path = places[static_cast<size_t>(f % dirs)] + name;
        if (write_file(path, static_cast<size_t>(f % 700), 700000000 + f * 97) != 0) return 1;
    }
    return 0;
}

int make_long(const std::string& root, long files) {
    if (make_dir(root) != 0) return 1;
    for (long f = 0; f < files; f++) {
        char name[96];
        std::snprintf(name, sizeof name, "/a shared prefix for every long name %06ld.txt", f);
        if (write_file(root + name, 0, 700000000) != 0) return 1;
    }
    return 0;
}

// ---- The program's state ----

void start_program_state() {
    if (!con.msg_buf) con.msg_buf = new char[MSG_BUF_SIZE];
    term_test_attach(false);
    console_reset();
    cfg = Config{};
    set_default_config();
    walk_state = WalkState{};
    install_archive_readers();
    startup_state.start_date = StartDate{2024, 1, 2};
    cfg.make_id_entries = 1;
    cfg.auto_category = 0;
    cfg.auto_comment = 0;
    cfg.ask_extract = 0;
    cfg.ask_replace = 0;
    cfg.index_hidden = 0;
    cfg.make_bak = 1;
    set_drive_letter(&cfg.index_drive1, 'A');
    set_drive_letter(&cfg.index_drive2, 'A');
    std::strcpy(cfg.start_path, "A:");
}

int allocate() {
    if (allocate_tables(MAX_FILES, MAX_SUBDIRS, MAX_VOLUMES) != 0) {
        std::fprintf(stderr, "volkarta_bench: no room for the tables\n");
        return 1;
    }
    return 0;
}

// Maps a drive letter to a host path; the DOS name of a host file is returned for path/name.
void map_drive(char letter, const std::string& host) {
    std::string variable = std::string("VKADRIVE_") + letter;
    setenv(variable.c_str(), host.c_str(), 1);
    dos_drives_init();
}

std::string dir_of(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".") : cut == 0 ? "/" : path.substr(0, cut);
}

std::string base_of(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

int load(const std::string& path) {
    map_drive('D', dir_of(path));
    std::string name = "D:\\" + base_of(path);
    load_database(name.c_str());
    if (db.file_count == 0) {
        std::fprintf(stderr, "volkarta_bench: %s did not load\n", path.c_str());
        return 1;
    }
    return 0;
}

int save_stream(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 1;
    int failed = write_database_stream(file);
    return std::fclose(file) != 0 || failed;
}

// One indexing run of drive A: the disk is read once, named BENCH when it has no label.
void index_drive() {
    char label[12];
    const char* keys = dos_read_label(1, label) == 0 ? " x" : " EBENCH\rx";
    term_test_feed(keys, std::strlen(keys));
    uint16_t mode = DISKADD_INDEX;
    diskadd(&mode);
}

// ---- Jobs ----

int job_make_catalogue(const std::string& path, long files) {
    start_program_state();
    if (allocate() != 0) return 1;
    const uint16_t volumes = 200;
    for (uint16_t v = 0; v < volumes; v++) {
        VolumeRecord& volume = db.volumes[v];
        volume = VolumeRecord{};
        std::snprintf(volume.name, sizeof volume.name, "DISK%04u   ", static_cast<unsigned>(v));
        volume.bytes_total = 1457664;
        volume.bytes_free = 1000 * v;
        volume.date_indexed = static_cast<uint16_t>((10 << 9) | (3 << 5) | (v % 28 + 1));
        volume.bootable = v % 7 ? 'N' : 'Y';
    }
    db.volume_count = volumes;
    const uint16_t per_volume = 15; // subdirectories
    for (uint16_t v = 0; v < volumes; v++)
        for (uint16_t s = 0; s < per_volume; s++) {
            char path_text[64];
            std::snprintf(path_text, sizeof path_text, "\\PROJECT%u\\PART%u", s % 5, s);
            SubdirEntry& entry = db.subdirs[db.subdir_count];
            entry.path = own_text(path_text);
            entry.volume = v;
            db.subdir_count++;
        }
    for (long f = 0; f < files && f < MAX_FILES; f++) {
        FileRecord& record = db.files[f];
        record = FileRecord{};
        auto volume = static_cast<uint16_t>((f * 7919) % volumes);
        std::snprintf(record.name, sizeof record.name, "F%ld", (f * 31) % 9999999);
        std::snprintf(record.ext, sizeof record.ext, "%s", f % 3 ? "DAT" : "TXT");
        record.date = static_cast<uint16_t>(((f % 30) << 9) | ((f % 12 + 1) << 5) | (f % 28 + 1));
        record.time = static_cast<uint16_t>(f % 0xBF7F);
        record.size = static_cast<uint32_t>(f * 1234 % 3000000);
        record.volume = volume;
        record.subdir = static_cast<uint16_t>(1 + volume * per_volume + f % per_volume);
        char text[80];
        std::snprintf(text, sizeof text, "Comment for file %ld on disk %u", f,
                      static_cast<unsigned>(volume));
        record.comment = own_text(text);
        if (f % 4 == 0) record.category = own_text(f % 8 ? "Work" : "Games");
        db.file_count = static_cast<uint16_t>(f + 1);
    }
    if (save_stream(path) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    std::printf("files %u\n", db.file_count);
    return 0;
}

int job_dump(const std::string& path) {
    start_program_state();
    if (allocate() != 0 || load(path) != 0) return 1;
    std::string out;
    for (uint16_t k = 0; k < db.file_count; k++) {
        const FileRecord& f = db.files[k];
        uint16_t subdir = (f.volume & MEMBER_FLAG) ? db.files[f.subdir].subdir : f.subdir;
        out += db.volumes[f.volume & VOLUME_MASK].name;
        out += ' ';
        out += db.subdirs[subdir].path;
        out += ' ';
        out += f.name;
        out += '.';
        out += f.ext;
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

void print_catalogue_counts() {
    std::printf("volumes %u\nsubdirs %u\nrecords %u\n", db.volume_count, db.subdir_count,
                db.file_count);
    unsigned files = 0;
    for (uint16_t k = 0; k < db.file_count; k++)
        if (db.files[k].name[0] != '\0') files++;
    std::printf("files %u\n", files);
}

int job_index(const std::string& path, const char* save) {
    start_program_state();
    if (allocate() != 0) return 1;
    map_drive('A', path);
    index_drive();
    print_catalogue_counts();
    if (save && save_stream(save) != 0) return 1;
    return 0;
}

int job_reindex(const std::string& path) {
    start_program_state();
    if (allocate() != 0) return 1;
    map_drive('A', path);
    double start = now_ms();
    index_drive();
    double first = now_ms() - start;
    for (uint16_t k = 0; k < db.file_count; k++) {
        release_text(db.files[k].category);
        db.files[k].category = own_text(k % 2 ? "Work" : "Games");
        if (k % 5 == 0) db.files[k].comment = own_text("A comment to carry over");
    }
    dos_drives_init();
    start = now_ms();
    index_drive();
    double again = now_ms() - start;
    unsigned carried = 0;
    for (uint16_t k = 0; k < db.file_count; k++)
        if (db.files[k].category) carried++;
    print_catalogue_counts();
    std::printf("carried %u\nfirst_ms %.1f\nreindex_ms %.1f\n", carried, first, again);
    return 0;
}

int job_zip(const std::string& path) {
    start_program_state();
    if (allocate() != 0) return 1;
    map_drive('A', dir_of(path));
    // The archive's own record, as the lister enters it before it calls the reader.
    FileRecord& own = db.files[0];
    own = FileRecord{};
    std::strcpy(own.name, "ARCHIVE");
    std::strcpy(own.ext, "ZIP");
    add_file();
    cfg.extract_comments = 1;
    std::string name = base_of(path);
    zipadd("A:\\*.*", name.c_str(), 1);
    std::printf("members %u\n", db.file_count - 1);
    return 0;
}

// An archive of the kinds beyond the table (7z, RAR, CAB, TAR, ARJ), by its extension.
int job_archive(const std::string& path) {
    start_program_state();
    if (allocate() != 0) return 1;
    map_drive('A', dir_of(path));
    std::string name = base_of(path);
    FileRecord& own = db.files[0];
    own = FileRecord{};
    splitname(name.c_str(), own.name, own.ext);
    add_file();
    cfg.extract_comments = 1;
    ArcReader reader = other_archive_reader(own.ext);
    if (!reader) {
        std::fprintf(stderr, "volkarta_bench: %s is no archive kind read\n", name.c_str());
        return 1;
    }
    reader("A:\\*.*", name.c_str(), 1);
    std::printf("members %u\n", db.file_count - 1);
    return 0;
}

int job_load_save(const std::string& path, const std::string& out) {
    start_program_state();
    if (allocate() != 0 || load(path) != 0) return 1;
    if (dir_of(out) != dir_of(path)) {
        std::fprintf(stderr, "volkarta_bench: OUT must be beside FILE\n");
        return 1;
    }
    unlink(out.c_str());
    std::string name = "D:\\" + base_of(out);
    save_database(name.c_str());
    if (db.unsaved) return 1;
    std::printf("files %u\n", db.file_count);
    return 0;
}

int job_select_sort(const std::string& path) {
    start_program_state();
    if (allocate() != 0 || load(path) != 0) return 1;
    if (select_files(1) != 0) return 1;
    sort_state.sort_keys[0] = SORT_DISK;
    sort_state.sort_keys[1] = SORT_SUBDIR;
    sort_state.sort_keys[2] = SORT_NAME;
    sort_state.sort_key_count = 3;
    double start = cpu_ms();
    choose_sort(1);
    double spent = cpu_ms() - start;
    unsigned ordered = 1;
    for (uint16_t i = 1; i < db.work_count; i++)
        if (compare_files(&db.work_index[i - 1], &db.work_index[i]) <= 0) ordered++;
    // The order itself, equal keys included, so that two builds can be compared.
    uint32_t order_hash = 2166136261u;
    for (uint16_t i = 0; i < db.work_count; i++)
        order_hash = (order_hash ^ db.work_index[i]) * 16777619u;
    std::printf("selected %u\nordered %u\norder_hash %08x\nsort_cpu_ms %.2f\n", db.work_count,
                ordered, order_hash, spent);
    return 0;
}

int job_rss(const std::string& path) {
    start_program_state();
    if (allocate() != 0 || load(path) != 0) return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files %u\npeak_rss_kib %ld\n", db.file_count, usage.ru_maxrss);
    // Where it went: the program's own memory and the pages of the libraries and the program.
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "RssAnon:", 8) == 0 || std::strncmp(line, "RssFile:", 8) == 0)
                std::printf("%.7s_kib %ld\n", line, std::atol(line + 8));
        std::fclose(status);
    }
    return 0;
}

// ---- Terminal bytes ----

// Reads what the program writes until it has been quiet for quiet_ms (before its first byte, for
// first_ms when that is longer), at most limit_ms; returns the bytes.
std::string read_until_quiet(int fd, int quiet_ms, int limit_ms, int first_ms = 0) {
    std::string got;
    double end = now_ms() + limit_ms;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int left = static_cast<int>(end - now_ms());
        if (left <= 0) break;
        int wait = got.empty() && first_ms > quiet_ms ? first_ms : quiet_ms;
        int r = poll(&pfd, 1, wait < left ? wait : left);
        if (r <= 0) break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The absolute path of a file that must exist, in *out; false when it does not.
bool absolute_path(const std::string& name, std::string* out) {
    char* real = realpath(name.c_str(), nullptr);
    if (!real) return false;
    *out = real;
    std::free(real);
    return true;
}

// Starts the program in dir in a pseudo-terminal of 25 by 80 (TERM xterm-256color, settings in
// dir/BENCH.CNF, these variables added, these arguments); its pid, -1 when it cannot start.
pid_t start_in_terminal(const std::string& program, const std::string& dir,
                        const std::vector<std::string>& env, const std::vector<std::string>& args,
                        int* master) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_t pid = forkpty(master, nullptr, nullptr, &size);
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("VKAICNF", (dir + "/BENCH.CNF").c_str(), 1);
    unsetenv("VKAIDIR");
    for (const std::string& e : env)
        putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Runs the program in a pseudo-terminal of 25 by 80 on the method named ("DOS" or "VGA"), waits
// until the main menu is drawn and the program waits for a key, types Down and counts the bytes
// written until it waits again.
int job_term_bytes(const std::string& program_name, const std::string& method) {
    std::string program;
    if (!absolute_path(program_name, &program)) {
        std::perror(program_name.c_str());
        return 1;
    }
    char dir_template[] = "/tmp/vkbench.XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    std::string dir = dir_template;
    int master = -1;
    std::string display = std::string("VKADISP=") + (method == "VGA" ? "V" : "D");
    pid_t pid = start_in_terminal(program, dir, {display}, {}, &master);
    if (pid < 0) return 1;
    // The banner pauses before the menu. Without a configuration file the program says so and
    // waits for a key; the database name it asks for next is left alone (Esc). The menu is
    // there when its last item has been drawn and the program has gone quiet.
    struct Step {
        const char* text;
        const char* answer;
    };
    const Step steps[] = {{"any key", "\r"}, {"ESC:", "\x1b"}, {"quit", ""}};
    std::string start;
    size_t seen = 0;
    double give_up = now_ms() + 15000;
    for (const Step& step : steps) {
        size_t at;
        while ((at = start.find(step.text, seen)) == std::string::npos && now_ms() < give_up)
            start += read_until_quiet(master, 100, 1000);
        if (at == std::string::npos) break;
        seen = at;
        if (*step.answer && write(master, step.answer, 1) != 1) break;
    }
    start += read_until_quiet(master, 300, 3000);
    bool menu = start.find("quit") != std::string::npos;
    if (menu && write(master, "\x1b[B", 3) != 3) menu = false;
    // The answer to the key may come late on a loaded machine: its first byte is waited for.
    std::string move = menu ? read_until_quiet(master, 300, 5000, 5000) : std::string();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) return 1;
    if (!menu) {
        std::fprintf(stderr, "volkarta_bench: the main menu did not appear\n");
        return 1;
    }
    std::printf("menu_bytes %zu\nmove_bytes %zu\n", start.size(), move.size());
    if (std::getenv("VKBENCH_SHOW")) {
        for (char c : move)
            std::fputs(c == 27 ? "\\e" : std::string(1, c).c_str(), stderr);
        std::fputc('\n', stderr);
    }
    return 0;
}

// The peak resident memory of the real program in the menus with a catalogue loaded: started in
// a terminal with the catalogue on its command line, through the notices to the main menu.
int job_screen_rss(const std::string& program_name, const std::string& catalogue) {
    std::string program, database;
    if (!absolute_path(program_name, &program) || !absolute_path(catalogue, &database)) {
        std::fprintf(stderr, "volkarta_bench: no such program or catalogue\n");
        return 1;
    }
    char dir_template[] = "/tmp/vkbench.XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    std::string dir = dir_template;
    int master = -1;
    pid_t pid = start_in_terminal(program, dir, {}, {"*", database}, &master);
    if (pid < 0) return 1;
    // Every "any key" notice is answered, and the database question; the menu is there when "quit"
    // has been drawn and the program has gone quiet.
    std::string screen;
    size_t answered = 0;
    double give_up = now_ms() + 20000;
    while (now_ms() < give_up) {
        screen += read_until_quiet(master, 300, 1000);
        // The database question, if it comes, has the catalogue's name filled in.
        size_t at = std::min(screen.find("any key", answered), screen.find("ESC:", answered));
        if (at != std::string::npos) {
            answered = at + 1;
            if (write(master, "\r", 1) != 1) break;
            continue;
        }
        if (screen.find("quit", answered) != std::string::npos) break;
    }
    bool menu = screen.find("quit", answered) != std::string::npos;
    long peak = -1;
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6);
    if (status) std::fclose(status);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) return 1;
    if (!menu || peak < 0) {
        std::fprintf(stderr, "volkarta_bench: the main menu did not appear\n");
        if (std::getenv("VKBENCH_SHOW")) std::fprintf(stderr, "%s\n", screen.c_str());
        return 1;
    }
    std::printf("screen_peak_rss_kib %ld\n", peak);
    return 0;
}

// Starts the menu program in a terminal of 25 by 80 in a new directory, with the environment
// given, and takes it through the notices to the main menu. Returns the pid, or -1.
pid_t start_menus(const std::string& program, const std::string& dir,
                  const std::vector<std::string>& env, int* master) {
    pid_t pid = start_in_terminal(program, dir, env, {}, master);
    if (pid < 0) return -1;
    // The notices wait for a key; the database question is left with Esc: no catalogue.
    std::string screen;
    size_t answered = 0;
    double give_up = now_ms() + 20000;
    while (now_ms() < give_up) {
        screen += read_until_quiet(*master, 300, 1000);
        size_t notice = screen.find("any key", answered);
        size_t question = screen.find("ESC:", answered);
        if (notice != std::string::npos || question != std::string::npos) {
            answered = std::min(notice, question) + 1;
            const char* key = notice < question ? "\r" : "\x1b";
            if (write(*master, key, 1) != 1) break;
            continue;
        }
        if (screen.find("quit", answered) != std::string::npos) return pid;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The printable characters of terminal output, without escape sequences and blanks (the screen
// puts cursor moves where blanks are already shown).
std::string squeezed(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            for (i += 2; i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7e); i++) {
            }
            continue;
        }
        if (c > ' ') out += static_cast<char>(c);
    }
    return out;
}

// Types keys, then waits until text has been shown.
bool type_and_wait(int master, const char* keys, const char* text) {
    if (write(master, keys, std::strlen(keys)) != static_cast<ssize_t>(std::strlen(keys)))
        return false;
    std::string got, want = squeezed(text);
    double give_up = now_ms() + 20000;
    while (squeezed(got).find(want) == std::string::npos && now_ms() < give_up)
        got += read_until_quiet(master, 100, 1000);
    if (squeezed(got).find(want) == std::string::npos && std::getenv("VKBENCH_SHOW"))
        std::fprintf(stderr, "waited for %s, saw %s\n", text, squeezed(got).c_str());
    return squeezed(got).find(want) != std::string::npos;
}

double timed_run(const std::vector<char*>& command, const char* out_file, const char* prepare);

int job_screen_index(const std::string& program_name, const std::string& tree) {
    std::string program, host;
    if (!absolute_path(program_name, &program) || !absolute_path(tree, &host)) {
        std::fprintf(stderr, "volkarta_bench: no such program or tree\n");
        return 1;
    }
    char dir_template[] = "/tmp/vkbench.XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    std::string dir = dir_template;
    int master = -1;
    pid_t pid = start_menus(program, dir, {"VKADRIVE_A=" + host}, &master);
    // A host directory has no label: the disk is given a name, and the run starts at its Enter.
    bool ready = pid > 0 && type_and_wait(master, "a", "Indexing Menu") &&
                 type_and_wait(master, "i", "Hit space bar") &&
                 type_and_wait(master, " ", "Enter option L,E,D,ENTER:") &&
                 type_and_wait(master, "e", "this disk:") &&
                 type_and_wait(master, "BENCH", "BENCH");
    double start = 0, last = 0;
    size_t bytes = 0;
    if (ready) {
        read_until_quiet(master, 300, 2000);
        start = now_ms();
        ready = write(master, "\r", 1) == 1;
        last = start;
        // The run has ended when the screen has been quiet for a second after its first byte
        // (which a loaded machine may give late).
        while (ready && now_ms() - last < (bytes ? 1000 : 10000)) {
            pollfd pfd{master, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            bytes += static_cast<size_t>(n);
            if (std::getenv("VKBENCH_SHOW")) std::fwrite(buf, 1, static_cast<size_t>(n), stderr);
            last = now_ms();
        }
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0 || !ready) {
        std::fprintf(stderr, "volkarta_bench: Start Indexing was not reached\n");
        return 1;
    }
    std::string find = "find";
    std::string format = "%f %s %T@\n";
    std::string printf_option = "-printf";
    std::vector<char*> peer = {find.data(), host.data(), printf_option.data(), format.data(),
                               nullptr};
    double peer_ms = timed_run(peer, nullptr, nullptr);
    std::printf("screen_index_ms %.3f\nscreen_bytes %zu\nfind_ms %.3f\n", last - start, bytes,
                peer_ms);
    return 0;
}

// One timed run of a command: its wall time in ms, or a negative value when it failed.
double timed_run(const std::vector<char*>& command, const char* out_file, const char* prepare) {
    if (prepare && std::system(prepare) != 0) return -1;
    double start = now_ms();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int out = open(out_file ? out_file : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        if (out < 0 || null < 0) _exit(127);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        size_t first = 0;
        while (command[first] && command[first][0] != '=' && std::strchr(command[first], '='))
            putenv(command[first++]);
        if (command[first] == nullptr) _exit(127);
        execvp(command[first], command.data() + first);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    double took = now_ms() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// The value at fraction q of sorted values, interpolated.
double quantile(const std::vector<double>& sorted, double q) {
    double at = q * static_cast<double>(sorted.size() - 1);
    auto low = static_cast<size_t>(at);
    size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

int job_alternate(int argc, char** argv) {
    int runs = std::atoi(argv[2]);
    const char* out_file = nullptr;
    const char* prepare = nullptr;
    int i = 3;
    for (; i < argc && std::strcmp(argv[i], ":::") != 0; i++) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out_file = argv[++i];
        else if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            prepare = argv[++i];
        else
            return usage();
    }
    std::vector<char*> commands[2];
    for (int c = 0; c < 2; c++) {
        if (i >= argc || std::strcmp(argv[i], ":::") != 0) return usage();
        for (i++; i < argc && std::strcmp(argv[i], ":::") != 0; i++)
            commands[c].push_back(argv[i]);
        if (commands[c].empty()) return usage();
        commands[c].push_back(nullptr);
    }
    if (runs < 1) return usage();
    std::vector<double> times[2];
    for (int round = -2; round < runs; round++) {
        for (int k = 0; k < 2; k++) {
            int c = (round & 1) ? 1 - k : k; // A B, then B A: neither always goes first
            double took = timed_run(commands[c], c == 0 ? out_file : nullptr, prepare);
            if (took < 0) {
                std::fprintf(stderr, "volkarta_bench: %s failed\n", commands[c][0]);
                return 1;
            }
            if (round >= 0) times[c].push_back(took);
        }
    }
    const char* names[2] = {"a", "b"};
    for (int c = 0; c < 2; c++) {
        std::sort(times[c].begin(), times[c].end());
        std::printf("%s_median_ms %.3f\n%s_q1_ms %.3f\n%s_q3_ms %.3f\n", names[c],
                    quantile(times[c], 0.5), names[c], quantile(times[c], 0.25), names[c],
                    quantile(times[c], 0.75));
    }
    std::printf("runs %d\n", runs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string job = argv[1];
    std::string arg = argv[2];
    if (job == "make-tree" && argc == 5)
        return make_tree(arg, std::atol(argv[3]), std::atol(argv[4]));
    if (job == "make-long" && argc == 4) return make_long(arg, std::atol(argv[3]));
    if (job == "make-catalogue" && argc == 4) return job_make_catalogue(arg, std::atol(argv[3]));
    if (job == "dump" && argc == 3) return job_dump(arg);
    if (job == "index" && (argc == 3 || argc == 4))
        return job_index(arg, argc == 4 ? argv[3] : nullptr);
    if (job == "reindex" && argc == 3) return job_reindex(arg);
    if (job == "zip" && argc == 3) return job_zip(arg);
    if (job == "archive" && argc == 3) return job_archive(arg);
    if (job == "load-save" && argc == 4) return job_load_save(arg, argv[3]);
    if (job == "select-sort" && argc == 3) return job_select_sort(arg);
    if (job == "rss" && argc == 3) return job_rss(arg);
    if (job == "term-bytes" && argc == 4) return job_term_bytes(arg, argv[3]);
    if (job == "screen-rss" && argc == 4) return job_screen_rss(arg, argv[3]);
    if (job == "screen-index" && argc == 4) return job_screen_index(arg, argv[3]);
    if (job == "alternate" && argc >= 6) return job_alternate(argc, argv);
    return usage();
}
