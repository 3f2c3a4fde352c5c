#include "indexing/viewer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/database.h"
#include "dos/drives.h"
#include "indexing/archive.h"
#include "indexing/labels.h"
#include "indexing/member_view.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

constexpr int TEXT_ROW = 14;
constexpr int PROMPT_COLUMN = 10;
constexpr int LINE_LIMIT = 80; // a screen line shows at most 79 characters
constexpr size_t PATH_SIZE = 160;

const char* const TOP_PROMPT = "HOME for top-of-file, F10 to return, any other to continue";
const char* const END_PROMPT = "At end-of-file, HOME for top-of-file or F10 to return";

enum class Place { top, middle, end };

void say(const char* text) {
    show_msg(text, MSG_BOTTOM | MSG_NO_BELL);
}

void show_prompt(const char* text) {
    goto_xy(PROMPT_COLUMN, con.rows - 1, 1);
    put_hilite(text);
    clear_to_eol(1);
}

// Reads the next screen line of the file into buffer (at most limit - 1 characters), with the
// high bit stripped when strip is set. A longer line goes on in the next call from the character
// where this one stopped; a line feed right behind a full line ends it. The last line of a file
// counts even without a line feed. Returns null at the end of the file.
char* view_line(char* buffer, int limit, FILE* file, int strip) {
    int n = 0;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) {
            buffer[n] = '\0';
            return n > 0 ? buffer : nullptr;
        }
        if (strip) c &= 0x7F;
        if (c == '\n') break;
        buffer[n++] = static_cast<char>(c);
        if (n < limit - 1) continue;
        int next = std::fgetc(file);
        if (strip && next != EOF) next &= 0x7F;
        if (next == '\r') { // a carriage return here would show as nothing
            next = std::fgetc(file);
            if (strip && next != EOF) next &= 0x7F;
        }
        if (next != '\n' && next != EOF) std::ungetc(next, file);
        break;
    }
    buffer[n] = '\0';
    return buffer;
}

// The file's path on the first indexing drive: its root, the directory path from the catalogue,
// then name, "." and extension.
void build_path(const FileRecord& file, char* path, size_t size) {
    const char* root = cfg.index_drive1.root;
    if (file.subdir == 0)
        std::snprintf(path, size, "%s%s.%s", root, file.name, file.ext);
    else
        std::snprintf(path, size, "%.2s%s\\%s.%s", root, db.subdirs[file.subdir].path, file.name,
                      file.ext);
}

// One page: rows - 15 lines, empty ones past the end. Returns the place reached.
Place show_page(FILE* file, Place place) {
    int lines = con.rows - 15;
    for (int count = 0; count < lines; count++) {
        char line[LINE_LIMIT];
        if (place != Place::end && view_line(line, LINE_LIMIT, file, cfg.strip_high_bit)) {
            place = Place::middle;
            size_t length = std::strlen(line);
            if (length > 0 && line[length - 1] == '\r') line[length - 1] = '\0';
            squeeze_blanks(line);
        } else {
            place = Place::end;
            line[0] = '\0';
        }
        put_text_line(line, 1);
    }
    return place;
}

void page_through(FILE* file) {
    Place place = Place::top;
    for (;;) {
        if (place == Place::top) {
            show_prompt(TOP_PROMPT);
            clear_rows(TEXT_ROW, con.rows - 2);
        }
        place = show_page(file, place);
        if (place == Place::end) show_prompt(END_PROMPT);
        for (;;) {
            uint16_t key = get_key();
            if (key == KEY_F10) return;
            if (key == KEY_HOME) {
                std::rewind(file);
                place = Place::top;
                break;
            }
            if (place != Place::end) break;
        }
        clear_rows(TEXT_ROW, con.rows - 2);
    }
}

// The viewer on the disk now in the first indexing drive.
void view_from_drive(uint16_t index, const char* volume_name) {
    const FileRecord& shown = db.files[index];
    // A member is shown from its archive, when it can be unpacked.
    const FileRecord& file = shown.volume & MEMBER_FLAG ? db.files[shown.subdir] : shown;
    // A letter that stands for nothing cannot hold the disk: say which disk and which variable.
    char letter = cfg.index_drive1.root[0];
    if (dos_media(letter & 31).count == 0) {
        std::string name(volume_name, strnlen(volume_name, 11));
        name.erase(name.find_last_not_of(' ') + 1);
        std::snprintf(con.msg_buf, MSG_BUF_SIZE,
                      "Disk %s: drive %c: is not mapped (set VKADRIVE_%c)", name.c_str(), letter,
                      letter);
        say(con.msg_buf);
        return;
    }
    if (check_drive(cfg.index_drive1.root) != 0) return;
    char* label = read_label(cfg.index_drive1.spec, 0);
    if (label) {
        bool other = std::memcmp(label, volume_name, 11) != 0;
        if (other) {
            std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Wrong disk, label is %s", label);
            say(con.msg_buf);
        }
        release_text(label);
        if (other) return;
    }
    char path[PATH_SIZE];
    build_path(file, path, sizeof path);
    FILE* stream = dos_fopen(path, "rb");
    if (!stream) {
        std::snprintf(con.msg_buf, MSG_BUF_SIZE, "File %s not found", path);
        say(con.msg_buf);
        return;
    }
    if (shown.volume & MEMBER_FLAG) {
        FILE* member = open_member(stream, index);
        std::fclose(stream);
        if (!member) {
            say("Sorry, viewing member of archive members not implemented");
            return;
        }
        stream = member;
    }
    page_through(stream);
    std::fclose(stream);
}

} // namespace

void viewfile(uint16_t index) {
    const FileRecord& file = db.files[index];
    uint16_t kind = con.attr_kind;
    set_attr_kind(ATTR_NORMAL);
    // Messages of the drive check come below the caller's fields.
    goto_xy(0, TEXT_ROW, 1);
    con.msg_row = TEXT_ROW;
    const char* volume_name = db.volumes[file.volume & VOLUME_MASK].name;
    int drive = cfg.index_drive1.root[0] & 31;
    int previous = 0;
    bool fetched = dos_load_medium_with_label(drive, volume_name, &previous) == 0;
    view_from_drive(index, volume_name);
    if (fetched) dos_load_medium(drive, previous);
    set_attr_kind(kind);
}
