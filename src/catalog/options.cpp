#include "catalog/options.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "catalog/session.h"
#include "dos/cp437.h"

const char* const USAGE_TEXT =
    "Usage: volkarta [CONFIG-FILE [DATABASE-FILE]]\n"
    "       volkarta --index DRIVE... [CONFIG-FILE [DATABASE-FILE]]\n"
    "       volkarta --find SPEC... | --search TEXT... [--export CHAR | --json | --tsv]\n"
    "                [-- CONFIG-FILE [DATABASE-FILE]]\n"
    "       volkarta --volumes [--comments | --json | --tsv] [--export CHAR]\n"
    "                [CONFIG-FILE [DATABASE-FILE]]\n"
    "       volkarta --stats [CONFIG-FILE [DATABASE-FILE]]\n"
    "       volkarta --find ... | --search ... | --volumes | --stats | --duplicates\n"
    "                --in CATALOGUE... [-- CONFIG-FILE]\n"
    "       volkarta --help | --version\n"
    "\n"
    "A full-screen disk catalogue program for a terminal, with batch commands for\n"
    "the shell.\n"
    "\n"
    "Arguments (either may be partial; the missing parts come from the default name):\n"
    "  CONFIG-FILE    the settings file, by default VOLKARTA.CNF in the start directory;\n"
    "                 MY gives MY.CNF, .CFG gives VOLKARTA.CFG, * keeps the default\n"
    "  DATABASE-FILE  the catalogue, by default VOLKARTA.DIR; = names it after CONFIG-FILE,\n"
    "                 * keeps the default; given in any form, it is loaded without asking\n"
    "                 once CONFIG-FILE is read (if it is missing, the name is asked)\n"
    "  A name starting with /, ./, ../ or ~/ is a path on this system: it is shown as a\n"
    "  DOS name on the drive that holds it, or on a free letter from D: on mapped to its\n"
    "  directory.\n"
    "\n"
    "Drives:\n"
    "  C: is the directory volkarta is started in. VKADRIVE_A .. VKADRIVE_Z map other\n"
    "  letters to a directory, a FAT disk image, a CD-ROM image (ISO 9660), or a list\n"
    "  of them taken in turn, like disks fed into a drive:\n"
    "    VKADRIVE_A=/media/floppy volkarta\n"
    "    VKADRIVE_A=disk1.img:disk2.img volkarta ~/cat/VOLKARTA.CNF\n"
    "    VKADRIVE_D=/cdroms/simtel03.iso volkarta\n"
    "\n"
    "Environment:\n"
    "  VKAICNF     configuration file name (also shortens the banner pause)\n"
    "  VKAIDIR     database file name\n"
    "  VKADRIVE_x  directory, disk image or CD-ROM image behind drive x:\n"
    "  VKADISP     screen method: V (VGA), E, C, M, or D (DOS, plain ANSI); unset, VGA\n"
    "              unless TERM is dumb\n"
    "  VKAMEM      memory budget, in bytes or with K or M (640K)\n"
    "  VKAPRN      command that prints reports sent to PRN (default lp)\n"
    "  VKADESC     0 turns off reading FILE_ID.DIZ, DESC.SDI, FILES.BBS and DESCRIPT.ION\n"
    "  VKALONG     0 keeps no long names: no .VKX file is read or written\n"
    "  VKANAMES    long shows long names in place of 8.3 names in file listings\n"
    "  COMSPEC     shell for Push to DOS (otherwise SHELL, then /bin/sh)\n"
    "\n"
    "Batch commands (no terminal, no menus, no questions; the configured settings):\n"
    "  --index A: [B: ...]  every medium of each drive (a changer list medium by\n"
    "               medium) indexed, then the database written (the old one kept as\n"
    "               .BAK); a disk without a label is named after its image file or\n"
    "               folder; one line per disk on standard output\n"
    "  --find SPEC...  the files matching the specs (*.ZIP, PKZ*.*), in the\n"
    "               configured sort order and fields, as a report file holds them\n"
    "  --search TEXT...  the same for names, comments and categories holding a text\n"
    "  --volumes    the volume listing, by name; --comments adds the disks' notes\n"
    "  --stats      the database statistics\n"
    "  --duplicates  the files of equal name, extension, size, date and time\n"
    "  --in CATALOGUE...  with --find, --search, --volumes, --stats or --duplicates:\n"
    "               these catalogues in place of the configured one, one after the\n"
    "               other (a directory: every *.DIR below it), a heading line each;\n"
    "               --duplicates compares the files of all of them\n"
    "  --export C   with --find, --search or --volumes: the export format, C between\n"
    "               the fields\n"
    "  --json, --tsv  with --find, --search or --volumes: one JSON object (or TSV row\n"
    "               under a header row) per file or disk, long names and true sizes\n"
    "               included, UTF-8\n"
    "  Names, specs and texts are matched against long names too ('*.html',\n"
    "  'Long File*'); the long names, true sizes and times are kept in NAME.VKX\n"
    "  beside the catalogue NAME.DIR\n"
    "  Listings go to standard output, messages to standard error. SPEC and TEXT\n"
    "  run to the next option; file names go after --. Exit status: 0 done, 1\n"
    "  nothing found, 2 an error. Ctrl-C, SIGTERM or SIGHUP stop --index after the\n"
    "  disk being read; the disks read are saved; the status is 128 + the signal.\n"
    "    VKADRIVE_A=disk1.img:disk2.img:disk3.img volkarta --index A:\n"
    "    volkarta --find '*.ZIP' 'PKZ*.EXE' --export ';' -- ~/cat/VOLKARTA.CNF\n"
    "    volkarta --search borland | grep -i turbo\n"
    "\n"
    "Keys:\n"
    "  Arrows and Enter, or the highlighted letter, choose a menu item; Esc leaves a\n"
    "  menu or a prompt; Ctrl-C stops a listing. In the main menu Q quits after\n"
    "  asking; Ctrl-Q quits at once, asking only when the catalogue is not saved.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

namespace {

constexpr size_t MAX_ITEM = 255; // the longest long name a spec or text is matched against
constexpr size_t MAX_ITEMS = 99; // specs the line-by-line list editor takes
constexpr char KEY_ESCAPE = 27;

bool is_option(const char* argument) {
    return std::strncmp(argument, "--", 2) == 0;
}

bool is_drive(const char* argument) {
    return std::isalpha(static_cast<unsigned char>(argument[0])) && argument[1] == ':' &&
           argument[2] == '\0';
}

bool has_control(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// Complains about an argument given wrongly; the exit status. Only the synopsis follows the
// complaint, so that both stay on a 24-line terminal; --help has the rest.
int misuse(FILE* err, const std::string& problem) {
    const char* synopsis_end = std::strstr(USAGE_TEXT, "\n\n");
    int synopsis = synopsis_end ? static_cast<int>(synopsis_end - USAGE_TEXT) + 1 : 0;
    std::fprintf(err, "volkarta: %s\n\n%.*s\nvolkarta --help (or man volkarta) tells more.\n",
                 problem.c_str(), synopsis, USAGE_TEXT);
    return 2;
}

// The exit status after --help or --version: 0, or 2 with a complaint when the text could not
// be written (a full disk, a closed standard output), as GNU programs do. errno is cleared
// before the text is written: a text longer than the stream's buffer fails on the way.
int written(FILE* out, FILE* err) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return 0;
    std::fprintf(err, "volkarta: write error: %s\n",
                 errno ? std::strerror(errno) : "the output could not be written");
    return 2;
}

// Takes the values of --find or --search: the arguments up to the next option. Returns 0, or
// the exit status after a complaint.
int take_items(int count, char** arguments, int* i, const char* option, BatchRequest* batch,
               FILE* err) {
    while (*i + 1 < count && !is_option(arguments[*i + 1])) {
        std::string item = utf8_to_cp437(arguments[++*i]);
        if (item.empty() || item.size() > MAX_ITEM || has_control(item))
            return misuse(err, std::string(option) + " takes texts of 1 to 255 characters, not \"" +
                                   arguments[*i] + "\"");
        if (batch->items.size() == MAX_ITEMS)
            return misuse(err, std::string(option) + " takes at most 99 texts");
        batch->items.push_back(item);
    }
    if (batch->items.empty())
        return misuse(err, std::string(option) + (std::strcmp(option, "--find") == 0
                                                      ? " needs a file spec, such as *.ZIP"
                                                      : " needs a text"));
    return 0;
}

// Reads one batch option at arguments[*i]. Returns -1 when it is not one, 0 when it was taken,
// or the exit status after a complaint.
int batch_option(int count, char** arguments, int* i, BatchRequest* batch, FILE* err) {
    const char* option = arguments[*i];
    static const struct {
        const char* name;
        BatchCommand command;
    } commands[] = {{"--index", BatchCommand::index},   {"--find", BatchCommand::find},
                    {"--search", BatchCommand::search}, {"--volumes", BatchCommand::volumes},
                    {"--stats", BatchCommand::stats},   {"--duplicates", BatchCommand::duplicates}};
    for (const auto& c : commands) {
        if (std::strcmp(option, c.name) != 0) continue;
        if (batch->command != BatchCommand::none)
            return misuse(err, "only one of --index, --find, --search, --volumes, --stats and "
                               "--duplicates");
        batch->command = c.command;
        if (c.command == BatchCommand::find || c.command == BatchCommand::search)
            return take_items(count, arguments, i, option, batch, err);
        if (c.command != BatchCommand::index) return 0;
        while (*i + 1 < count && is_drive(arguments[*i + 1])) {
            std::string drive = arguments[++*i];
            drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
            batch->items.push_back(drive);
        }
        if (batch->items.empty()) return misuse(err, "--index needs a drive, such as A:");
        return 0;
    }
    if (std::strcmp(option, "--export") == 0) {
        std::string sep = *i + 1 < count ? utf8_to_cp437(arguments[++*i]) : "";
        if (sep.size() != 1 || sep[0] == KEY_ESCAPE)
            return misuse(err, "--export takes the field separator, one character");
        batch->export_mode = true;
        batch->field_sep = sep[0];
        return 0;
    }
    if (std::strcmp(option, "--json") == 0 || std::strcmp(option, "--tsv") == 0) {
        if (batch->records != RecordFormat::none)
            return misuse(err, "only one of --json and --tsv");
        batch->records = option[2] == 'j' ? RecordFormat::json : RecordFormat::tsv;
        return 0;
    }
    if (std::strcmp(option, "--in") == 0) {
        while (*i + 1 < count && !is_option(arguments[*i + 1]))
            batch->catalogues.push_back(arguments[++*i]);
        if (batch->catalogues.empty())
            return misuse(err, "--in needs a catalogue file or a directory of them");
        return 0;
    }
    if (std::strcmp(option, "--comments") == 0) {
        batch->comments = true;
        return 0;
    }
    return -1;
}

// The options that only go with some commands.
int check_batch(const BatchRequest& batch, FILE* err) {
    bool listing = batch.command == BatchCommand::find || batch.command == BatchCommand::search ||
                   batch.command == BatchCommand::volumes;
    if (batch.export_mode && !listing)
        return misuse(err, "--export goes with --find, --search or --volumes");
    if (batch.records != RecordFormat::none && !listing)
        return misuse(err, "--json and --tsv go with --find, --search or --volumes");
    if (batch.records != RecordFormat::none && (batch.export_mode || batch.comments))
        return misuse(err, "--json and --tsv take neither --export nor --comments");
    if (batch.comments && batch.command != BatchCommand::volumes)
        return misuse(err, "--comments goes with --volumes");
    if (!batch.catalogues.empty() &&
        (batch.command == BatchCommand::none || batch.command == BatchCommand::index))
        return misuse(err, "--in goes with --find, --search, --volumes, --stats or --duplicates");
    return -1;
}

} // namespace

int read_options(int count, char** arguments, std::vector<char*>* names, FILE* out, FILE* err,
                 BatchRequest* batch) {
    bool options_done = false;
    for (int i = 0; i < count; i++) {
        char* argument = arguments[i];
        if (options_done || !is_option(argument)) {
            names->push_back(argument);
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            errno = 0;
            std::fputs(USAGE_TEXT, out);
            return written(out, err);
        } else if (std::strcmp(argument, "--version") == 0) {
            errno = 0;
            std::fprintf(out, "volkarta (VOLKARTA for Linux) %s\n", LINUX_VERSION);
            std::fprintf(out, "VOLKARTA disk indexing program version %s - %s\n", PROGRAM_VERSION,
                         PROGRAM_DATE);
            return written(out, err);
        } else {
            int taken = batch ? batch_option(count, arguments, &i, batch, err) : -1;
            if (taken > 0) return taken;
            if (taken == 0) continue;
            return misuse(err, std::string("unknown option ") + argument);
        }
    }
    return batch ? check_batch(*batch, err) : -1;
}
