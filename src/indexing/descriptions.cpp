#include "indexing/descriptions.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "catalog/database.h"
#include "dos/alias.h"
#include "dos/cp437.h"
#include "dos/drives.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/walk_state.h"
#include "ui/config.h"
#include "ui/console.h"

DescState desc_state;

namespace {

constexpr uint32_t MEMORY_RESERVE = 4096;
// Bytes of a list line looked at; the rest of a longer line is passed over.
constexpr size_t LIST_LINE_MAX = 1024;
constexpr int DOS_EOF = 0x1A;
constexpr size_t ARCHIVE_BLOCK = 4096;
// The 4DOS description end: what follows it is extension data of other programs. With the
// program byte 0xC2 the text holds line breaks written as a backslash and an n.
constexpr char EXTENSION_MARK = '\x04';
constexpr char MULTILINE_MARK = '\xC2';

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

void clear_entry(DescEntry* entry) {
    entry->name[0] = '\0';
    entry->text[0] = '\0';
    entry->length = 0;
}

void set_name(DescEntry* entry, const char* name, size_t n) {
    if (n == 0 || n > DESC_NAME_MAX) n = 0;
    std::memcpy(entry->name, name, n);
    entry->name[n] = '\0';
}

// Appends text to the entry's description, a blank between it and what is there already.
void append_text(DescEntry* entry, const char* text, size_t n) {
    if (n == 0) return;
    if (entry->length > 0 && entry->length < DESC_TEXT_MAX) entry->text[entry->length++] = ' ';
    size_t room = DESC_TEXT_MAX - entry->length;
    size_t take = n < room ? n : room;
    std::memcpy(entry->text + entry->length, text, take);
    entry->length += take;
    entry->text[entry->length] = '\0';
}

size_t skip_blanks(const char* line, size_t i, size_t n) {
    while (i < n && is_blank(line[i]))
        i++;
    return i;
}

size_t skip_digits(const char* line, size_t i, size_t n) {
    while (i < n && line[i] >= '0' && line[i] <= '9')
        i++;
    return i;
}

// A date column as BBS lists write it (01-02-93, 1/2/1993, 01.02.93): where it ends, or i.
size_t date_end(const char* line, size_t i, size_t n) {
    size_t at = i;
    for (int part = 0; part < 3; part++) {
        size_t end = skip_digits(line, at, n);
        if (end == at || end - at > 4) return i;
        at = end;
        if (part == 2) break;
        if (at >= n || (line[at] != '-' && line[at] != '/' && line[at] != '.')) return i;
        at++;
    }
    return at;
}

// The columns some lists put before the description: a download counter "[12]", or the size and
// date of the file (PCBoard). Returns where the description starts.
size_t skip_columns(const char* line, size_t i, size_t n) {
    if (i < n && line[i] == '[') {
        size_t end = skip_digits(line, skip_blanks(line, i + 1, n), n);
        end = skip_blanks(line, end, n);
        if (end < n && line[end] == ']') return skip_blanks(line, end + 1, n);
        return i;
    }
    size_t size_end = skip_digits(line, i, n);
    if (size_end == i || size_end >= n || !is_blank(line[size_end])) return i;
    size_t date_at = skip_blanks(line, size_end, n);
    size_t end = date_end(line, date_at, n);
    if (end == date_at || (end < n && !is_blank(line[end]))) return i;
    return skip_blanks(line, end, n);
}

// Hands the pending entry over as complete. Returns 1 when it names something.
int close_pending(DescParser* parser) {
    if (!parser->open) return 0;
    parser->open = false;
    if (parser->pending.name[0] == '\0') return 0;
    parser->done = parser->pending;
    return 1;
}

int files_bbs_line(DescParser* parser, const char* line, size_t n) {
    if (n == 0 || line[0] == '-') return close_pending(parser);
    if (is_blank(line[0]) || line[0] == '|' || line[0] == '+') {
        // A continuation line; with no entry before it, a header.
        size_t i = skip_blanks(line, 0, n);
        if (i < n && (line[i] == '|' || line[i] == '+')) i = skip_blanks(line, i + 1, n);
        if (parser->open) append_text(&parser->pending, line + i, n - i);
        return 0;
    }
    int complete = close_pending(parser);
    size_t name_end = 0;
    while (name_end < n && !is_blank(line[name_end]))
        name_end++;
    DescEntry& entry = parser->pending;
    clear_entry(&entry);
    set_name(&entry, line, name_end);
    size_t i = skip_columns(line, skip_blanks(line, name_end, n), n);
    append_text(&entry, line + i, n - i);
    parser->open = true;
    return complete;
}

int descript_ion_line(DescParser* parser, const char* line, size_t n) {
    if (n == 0) return 0;
    DescEntry& entry = parser->done;
    clear_entry(&entry);
    size_t i = 0;
    if (line[0] == '"') {
        const void* quote = std::memchr(line + 1, '"', n - 1);
        if (!quote) return 0;
        size_t close = static_cast<size_t>(static_cast<const char*>(quote) - line);
        set_name(&entry, line + 1, close - 1);
        i = close + 1;
    } else {
        while (i < n && !is_blank(line[i]))
            i++;
        set_name(&entry, line, i);
    }
    if (entry.name[0] == '\0') return 0;
    i = skip_blanks(line, i, n);
    size_t end = n;
    const void* mark = std::memchr(line + i, EXTENSION_MARK, n - i);
    bool multiline = false;
    if (mark) {
        end = static_cast<size_t>(static_cast<const char*>(mark) - line);
        multiline = end + 1 < n && line[end + 1] == MULTILINE_MARK;
    }
    append_text(&entry, line + i, end - i);
    if (multiline)
        for (size_t k = 0; k + 1 < entry.length; k++)
            if (entry.text[k] == '\\' && entry.text[k + 1] == 'n')
                entry.text[k] = entry.text[k + 1] = ' ';
    return 1;
}

// Gives the record the description as its comment (arc_comment's squeezing and cut) unless it
// comes out empty; the comment is marked imported. Returns 1 when memory ran out.
int take_description(uint16_t index, const char* text, size_t n) {
    FileRecord scratch{};
    if (arc_comment(text, &scratch, n) != 0) return 1;
    if (scratch.comment[0] == '\0') {
        release_text(scratch.comment);
        return 0;
    }
    FileRecord& record = db.files[index];
    release_text(record.comment);
    record.comment = scratch.comment;
    desc_state.imported[index / 8] =
        static_cast<uint8_t>(desc_state.imported[index / 8] | 1u << (index % 8));
    return 0;
}

// --- FILE_ID.DIZ and DESC.SDI ---------------------------------------------------------------

// The archive file as libarchive reads it: from its first byte, seeking as it needs.
struct ArchiveSource {
    FILE* file;
    char block[ARCHIVE_BLOCK];
};

la_ssize_t source_read(struct archive*, void* data, const void** buffer) {
    auto* source = static_cast<ArchiveSource*>(data);
    *buffer = source->block;
    size_t got = std::fread(source->block, 1, sizeof source->block, source->file);
    return std::ferror(source->file) ? -1 : static_cast<la_ssize_t>(got);
}

la_int64_t source_seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<ArchiveSource*>(data);
    if (fseeko(source->file, static_cast<off_t>(offset), whence) != 0) return ARCHIVE_FATAL;
    return static_cast<la_int64_t>(ftello(source->file));
}

la_int64_t source_skip(struct archive*, void* data, la_int64_t request) {
    auto* source = static_cast<ArchiveSource*>(data);
    off_t before = ftello(source->file);
    if (before < 0 || fseeko(source->file, static_cast<off_t>(request), SEEK_CUR) != 0) return 0;
    return static_cast<la_int64_t>(ftello(source->file) - before);
}

// Unpacks the current member whole into buffer (at most DIZ_SIZE_CAP bytes), so that its check
// value is verified. Returns its length, or -1 when it cannot be unpacked or is too large.
long unpack_member(struct archive* reader, char* buffer) {
    size_t got = 0;
    for (;;) {
        la_ssize_t n = archive_read_data(reader, buffer + got, DIZ_SIZE_CAP + 1 - got);
        if (n < 0) return -1;
        if (n == 0) return static_cast<long>(got);
        got += static_cast<size_t>(n);
        if (got > DIZ_SIZE_CAP) return -1;
    }
}

// Finds the description member; its first bytes (at most DESC_TEXT_MAX) go to text. Returns
// their number, or -1 when the archive has no description that can be unpacked.
long find_description(struct archive* reader, char* text) {
    static char unpacked[DIZ_SIZE_CAP + 1];
    long found = -1;
    struct archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(reader, &entry);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
        int which = description_member(archive_entry_pathname(entry));
        if (which == 0 || (which == 2 && found >= 0)) continue;
        long n = unpack_member(reader, unpacked);
        if (n < 0) continue;
        found = std::min(n, static_cast<long>(DESC_TEXT_MAX));
        std::memcpy(text, unpacked, static_cast<size_t>(found));
        if (which == 1) break;
    }
    return found;
}

// --- FILES.BBS and DESCRIPT.ION --------------------------------------------------------------

struct NamedRecord {
    char name[13]; // NAME.EXT as DOS shows it
    uint16_t index;
};

// The files of the directory just listed, by their DOS names.
struct DirFiles {
    std::string dir; // the directory's DOS path with its backslash
    std::vector<NamedRecord> names;
    bool aliases = false; // some name is the short alias of a longer host name
    bool aliases_listed = false;
    std::vector<std::pair<std::string, std::string>> by_host; // upper-case host name, DOS name
};

void dos_name_of(const FileRecord& record, char* out) {
    std::snprintf(out, 13, "%s%s%s", record.name, record.ext[0] ? "." : "", record.ext);
}

bool plain_file_here(const FileRecord& record) {
    return (record.volume & MEMBER_FLAG) == 0 && record.volume == db.volume_count &&
           record.subdir == walk_state.cur_subdir && record.name[0] != '\0';
}

int find_named(const DirFiles& files, const std::string& dos_name) {
    auto at = std::lower_bound(files.names.begin(), files.names.end(), dos_name,
                               [](const NamedRecord& r, const std::string& name) {
                                   return std::strcmp(r.name, name.c_str()) < 0;
                               });
    if (at == files.names.end() || dos_name != at->name) return -1;
    return at->index;
}

// The DOS name behind a long host name of the directory, or "". The directory's aliases are
// listed once, when the first name needs them.
std::string alias_of(DirFiles& files, const std::string& host_name) {
    if (!files.aliases_listed) {
        files.aliases_listed = true;
        std::vector<AliasedName> listed;
        if (dos_aliased_names(files.dir.c_str(), &listed) == 0)
            for (const AliasedName& named : listed)
                files.by_host.push_back(
                    {dos_upper(utf8_to_cp437(named.host_name)), named.dos_name});
        std::sort(files.by_host.begin(), files.by_host.end());
    }
    for (const std::string& key : {dos_upper(host_name), dos_upper(utf8_to_cp437(host_name))}) {
        auto at = std::lower_bound(files.by_host.begin(), files.by_host.end(),
                                   std::make_pair(key, std::string()));
        if (at != files.by_host.end() && at->first == key) return at->second;
    }
    return {};
}

// The record an entry names, or -1: by its DOS name, or by the long host name its alias stands
// for (written in code page 437 or in the host's UTF-8).
int named_record(DirFiles& files, const char* name) {
    std::string upper = dos_upper(name);
    int index = find_named(files, upper);
    if (index >= 0 || !files.aliases || is_dos_83_name(upper)) return index;
    std::string alias = alias_of(files, name);
    return alias.empty() ? -1 : find_named(files, alias);
}

// Whether the directory is on a medium without host files behind it: a disk image.
bool on_disk_image(const std::string& dir) {
    std::string host;
    return dos_host_path(dir.substr(0, 3).c_str(), false, &host) != 0;
}

// Gives the entry's file its comment. Returns 1 when the import is to stop.
int describe_file(DirFiles& files, const DescEntry& entry) {
    int index = named_record(files, entry.name);
    if (index < 0 || db.files[index].comment) return 0;
    if (free_memory() < MEMORY_RESERVE) {
        memory_low();
        walk_state.dir_cut_short = true;
        return 1;
    }
    if (take_description(static_cast<uint16_t>(index), entry.text, entry.length) != 0) {
        out_of_memory_in("routine vkaifl");
        return 1;
    }
    return 0;
}

// Reads one line into line (at most LIST_LINE_MAX bytes kept). Returns its length, or -1 at the end
// of the file (a DOS end-of-file byte ends it too).
long read_line(FILE* file, char* line) {
    size_t n = 0;
    int c = std::getc(file);
    if (c == EOF || c == DOS_EOF) return -1;
    while (c != EOF && c != DOS_EOF && c != '\n') {
        if (n < LIST_LINE_MAX) line[n++] = static_cast<char>(c);
        c = std::getc(file);
    }
    if (c == DOS_EOF) std::ungetc(c, file);
    return static_cast<long>(n);
}

// Applies one list file of the directory. Returns 1 when the import is to stop.
int apply_list(DirFiles& files, const char* list_name, DescFormat format) {
    std::string path = files.dir + list_name;
    FILE* file = dos_fopen(path.c_str(), "rb");
    if (!file) return 0;
    static DescParser parser;
    static char line[LIST_LINE_MAX];
    desc_parser_start(&parser, format);
    int stop = 0;
    for (long n; !stop && (n = read_line(file, line)) >= 0;)
        if (desc_parse_line(&parser, line, static_cast<size_t>(n)))
            stop = describe_file(files, parser.done);
    if (!stop && desc_parse_end(&parser)) stop = describe_file(files, parser.done);
    std::fclose(file);
    return stop;
}

} // namespace

void desc_parser_start(DescParser* parser, DescFormat format) {
    parser->format = format;
    parser->open = false;
    clear_entry(&parser->pending);
    clear_entry(&parser->done);
}

int desc_parse_line(DescParser* parser, const char* line, size_t n) {
    if (n > 0 && line[n - 1] == '\r') n--;
    if (parser->format == DESC_FILES_BBS) return files_bbs_line(parser, line, n);
    return descript_ion_line(parser, line, n);
}

int desc_parse_end(DescParser* parser) {
    return close_pending(parser);
}

bool descriptions_on() {
    if (!cfg.extract_comments) return false;
    if (desc_state.switched_on < 0) {
        const char* setting = std::getenv("VKADESC");
        desc_state.switched_on = !(setting && std::strcmp(setting, "0") == 0);
    }
    return desc_state.switched_on != 0;
}

namespace {

// False when the reader entered the archive's members and none of them is named FILE_ID.DIZ or
// DESC.SDI: the archive then has no description to unpack, and opening it a second time is
// saved. With no members entered (listing turned off) it cannot tell, and says true.
bool may_hold_description(uint16_t own) {
    if (own + 1 >= db.file_count) return true;
    for (uint16_t i = static_cast<uint16_t>(own + 1); i < db.file_count; i++) {
        const FileRecord& member = db.files[i];
        if (!(member.volume & MEMBER_FLAG) || member.subdir != own) continue;
        if ((strcasecmp(member.name, "FILE_ID") == 0 && strcasecmp(member.ext, "DIZ") == 0) ||
            (strcasecmp(member.name, "DESC") == 0 && strcasecmp(member.ext, "SDI") == 0))
            return true;
    }
    return false;
}

} // namespace

void archive_description(FILE* file, uint16_t own, DizArchive kind, const char* routine) {
    if (!descriptions_on() || walk_state.abort_walk || con.break_requested || own >= db.file_count)
        return;
    const char* comment = db.files[own].comment;
    if ((comment && comment[0]) || free_memory() < MEMORY_RESERVE) return;
    if (!may_hold_description(own)) return;
    if (fseeko(file, 0, SEEK_SET) != 0) return;
    struct archive* reader = archive_read_new();
    if (!reader) return;
    if (kind == DIZ_ZIP)
        archive_read_support_format_zip(reader);
    else
        archive_read_support_format_lha(reader);
    static ArchiveSource source;
    source.file = file;
    archive_read_set_read_callback(reader, source_read);
    archive_read_set_seek_callback(reader, source_seek);
    archive_read_set_skip_callback(reader, source_skip);
    archive_read_set_callback_data(reader, &source);
    char text[DESC_TEXT_MAX];
    long n = archive_read_open1(reader) == ARCHIVE_OK ? find_description(reader, text) : -1;
    archive_read_free(reader);
    if (n >= 0 && take_description(own, text, static_cast<size_t>(n)) != 0)
        out_of_memory_in(routine);
}

int description_member(const char* path) {
    if (!path) return 0;
    if (strcasecmp(path, "FILE_ID.DIZ") == 0) return 1;
    if (strcasecmp(path, "DESC.SDI") == 0) return 2;
    return 0;
}

void member_description(uint16_t own, const char* text, size_t n, const char* routine) {
    if (!descriptions_on() || walk_state.abort_walk || own >= db.file_count) return;
    const char* comment = db.files[own].comment;
    if (comment && comment[0]) return;
    if (take_description(own, text, n < DESC_TEXT_MAX ? n : DESC_TEXT_MAX) != 0)
        out_of_memory_in(routine);
}

void desc_listing_start() {
    desc_state.listing = ListingNotes{};
    desc_state.listing.known = true;
}

void desc_note_name(const char* dos_name) {
    ListingNotes& notes = desc_state.listing;
    if (std::strncmp(dos_name, "FILES.BBS", 9) == 0 ||
        std::strncmp(dos_name, "DESCRIPT.ION", 12) == 0)
        notes.named = true;
    // The search matches the name in any case, and the host name behind an alias ("DESCRI~1.ION").
    if ((dos_name[0] | 0x20) == 'd' &&
        (strncasecmp(dos_name, "DESCRIPT", 8) == 0 || std::strchr(dos_name, '~')))
        notes.may_ion = true;
}

void import_descriptions(const char* spec, uint16_t first) {
    ListingNotes notes = desc_state.listing;
    desc_state.listing = ListingNotes{};
    if (!descriptions_on() || walk_state.abort_walk || con.break_requested) return;
    // A listing cut short (memory ran low, a read error) may not have shown every entry.
    if (walk_state.dir_cut_short) notes.known = false;
    if (notes.known && !notes.named && !notes.may_ion) return;
    DirFiles files;
    bool lists[2] = {false, false}; // FILES.BBS, DESCRIPT.ION
    for (uint16_t i = first; (!notes.known || notes.named) && i < db.file_count; i++) {
        const FileRecord& record = db.files[i];
        if (!plain_file_here(record)) continue;
        if (std::strcmp(record.name, "FILES") == 0 && std::strcmp(record.ext, "BBS") == 0)
            lists[DESC_FILES_BBS] = true;
        if (std::strcmp(record.name, "DESCRIPT") == 0 && std::strcmp(record.ext, "ION") == 0)
            lists[DESC_DESCRIPT_ION] = true;
    }
    size_t dir_len = std::strlen(spec);
    files.dir.assign(spec, dir_len >= 3 ? dir_len - 3 : 0);
    // 4DOS keeps its DESCRIPT.ION hidden: it is read even when hidden files are not catalogued.
    // Only a disk image holds such a file (a host directory hides nothing but dot files), so
    // only there does a directory cost a second search, and only when its listing showed a name
    // the search may find.
    FindRecord hidden;
    if (!lists[DESC_DESCRIPT_ION] && !cfg.index_hidden && (!notes.known || notes.may_ion) &&
        on_disk_image(files.dir) &&
        dos_find_first((files.dir + "DESCRIPT.ION").c_str(), ATTR_HIDDEN | ATTR_SYSTEM, &hidden) ==
            0)
        lists[DESC_DESCRIPT_ION] = true;
    if (!lists[0] && !lists[1]) return;
    // The names of the directory's records, made only for a directory with a list.
    for (uint16_t i = first; i < db.file_count; i++) {
        const FileRecord& record = db.files[i];
        if (!plain_file_here(record)) continue;
        NamedRecord named{};
        dos_name_of(record, named.name);
        named.index = i;
        files.names.push_back(named);
        if (std::strchr(named.name, '~')) files.aliases = true;
    }
    std::stable_sort(
        files.names.begin(), files.names.end(),
        [](const NamedRecord& a, const NamedRecord& b) { return std::strcmp(a.name, b.name) < 0; });
    if (lists[DESC_DESCRIPT_ION] && apply_list(files, "DESCRIPT.ION", DESC_DESCRIPT_ION) != 0)
        return;
    if (lists[DESC_FILES_BBS]) apply_list(files, "FILES.BBS", DESC_FILES_BBS);
}

int import_comment(uint16_t index, const char* text, size_t n) {
    if (db.files[index].comment != nullptr) return 0;
    return take_description(index, text, n);
}

bool comment_imported(uint16_t index) {
    return (desc_state.imported[index / 8] >> (index % 8) & 1) != 0;
}

void forget_imported(uint16_t index) {
    desc_state.imported[index / 8] =
        static_cast<uint8_t>(desc_state.imported[index / 8] & ~(1u << (index % 8)));
}

void descriptions_reset() {
    std::memset(desc_state.imported, 0, sizeof desc_state.imported);
    desc_state.switched_on = -1;
    desc_state.listing = ListingNotes{};
}
