#include "reports/listing.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "catalog/database.h"
#include "catalog/sidecar.h"
#include "dos/cp437.h"
#include "reports/comparison.h"
#include "reports/output.h"
#include "reports/selection.h"
#include "reports/sorting.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

constexpr uint16_t INDEX_MASK = 0x7FFF;

std::string report_title(int kind) {
    switch (kind) {
    case REPORT_DUPLICATES: return " Duplicate File Listing";
    case REPORT_UNIQUE: return " Unique File Listing";
    case REPORT_UNBACKED: {
        std::string title = " Unbacked up files on 123456789AB";
        uint16_t disk = selection_state.backup_disk;
        if (disk < db.volume_count) title.replace(title.size() - 11, 11, db.volumes[disk].name, 11);
        return title;
    }
    default: return " File Listing";
    }
}

// The three date numbers in the order of the date style.
void style_order(const DateParts& d, unsigned out[3]) {
    switch (cfg.date_style) {
    case 1:
    case 3: out[0] = d.day, out[1] = d.month, out[2] = d.year; break;
    case 2: out[0] = d.year, out[1] = d.month, out[2] = d.day; break;
    default: out[0] = d.month, out[1] = d.day, out[2] = d.year; break;
    }
}

const char* subdir_path(uint16_t subdir) {
    return subdir < db.subdir_count && db.subdirs[subdir].path ? db.subdirs[subdir].path : "";
}

// Width of the columns before the volume column, where a .ID entry shows its label.
int label_width() {
    int w = 12;
    if (cfg.print_dup_flag) w += 1;
    if (cfg.print_size) w += 8;
    if (cfg.print_date) {
        w += cfg.date_style == 3 ? 11 : 10;
        if (cfg.print_time) {
            w += 7;
            if (cfg.print_seconds) w += 3;
        }
    }
    return w;
}

// The label of a .ID entry: the disk's or the directory's name in the columns before the volume.
void put_id_label(const FileRecord& f, const VolumeRecord& v, int w) {
    bool is_disk = f.subdir == 0;
    const char* word = is_disk ? "Volume label" : "Subdirectory";
    const char* text = is_disk ? v.name : subdir_path(f.subdir);
    bool column_shown = is_disk ? cfg.print_volume : cfg.print_subdir;
    bool room = is_disk ? w > 23 : static_cast<int>(std::strlen(text)) + 12 < w;
    bool labelled = false;
    if (room || column_shown) {
        line_printf("%s", word);
        w -= 12;
        labelled = true;
    }
    if (!column_shown) {
        if (labelled) {
            line_printf(" ");
            w -= 1;
        }
        line_printf("%-*.*s", w, w, text);
        w = 0;
    }
    line_printf("%*s", w, "");
}

// "  %2u/%2u/%2u" of the three numbers of a date.
void put_date_numbers(const unsigned parts[3]) {
    line_text("  ");
    for (int i = 0; i < 3; i++) {
        if (i > 0) line_text("/");
        line_number(parts[i], 2);
    }
}

// ":%02u", and "  %2u:%02u".
void put_clock_part(char separator, unsigned n) {
    char text[2] = {separator, '\0'};
    line_text(text);
    line_number(n, 2, '0');
}
void put_clock(unsigned hours, unsigned minutes) {
    line_text("  ");
    line_number(hours, 2);
    put_clock_part(':', minutes);
}

// True when the record before f in the listing has f's name and extension (the duplicate flag).
bool same_name(const FileRecord& f, const FileRecord* previous) {
    return previous && std::strcmp(previous->name, f.name) == 0 &&
           std::strcmp(previous->ext, f.ext) == 0;
}

// With VKANAMES=long, a file's long name, shown in place of its 8.3 name; otherwise null.
const char* shown_long_name(const FileRecord& f) {
    OutputState& o = output_state;
    if (o.long_names_shown < 0) {
        const char* setting = std::getenv("VKANAMES");
        o.long_names_shown = setting && strcasecmp(setting, "long") == 0;
    }
    if (!o.long_names_shown) return nullptr;
    return sidecar_long_name(static_cast<uint16_t>(&f - db.files));
}

// The name and the fixed columns of a file.
void put_file_columns(const FileRecord& f, const FileRecord* previous) {
    if (const char* long_name = shown_long_name(f))
        line_text(utf8_to_cp437(long_name).c_str(), 12);
    else
        line_text(format_name(f.name, f.ext, cfg.name_style).c_str(), 12);
    if (cfg.print_dup_flag) line_text(same_name(f, previous) ? "*" : " ");
    if (cfg.print_size) line_number(f.size, 8);
    if (!cfg.print_date) return;
    DateParts d = split_date_time(static_cast<uint16_t>(&f - db.files));
    unsigned parts[3];
    style_order(d, parts);
    if (cfg.date_style == 3)
        line_printf("  %2u-%.3s-%2u", d.day, month_name(d.month), d.year);
    else
        put_date_numbers(parts);
    if (!cfg.print_time) return;
    put_clock(d.hours, d.minutes);
    if (!cfg.print_seconds) return;
    put_clock_part(':', d.seconds);
}

struct TextFields {
    const char* first;
    const char* second;
    bool first_on, second_on;
};

TextFields text_fields(const FileRecord& f) {
    if (cfg.comments_first)
        return {f.comment, f.category, cfg.print_comment != 0, cfg.print_category != 0};
    return {f.category, f.comment, cfg.print_category != 0, cfg.print_comment != 0};
}

// The export record of a file (a member of the archive a, or a is f itself; on disk v).
void export_file(const FileRecord& f, const FileRecord& a, bool member, const VolumeRecord& v,
                 const FileRecord* previous) {
    ExportFields fields;
    fields.name = f.name;
    fields.ext = f.ext;
    if (cfg.print_dup_flag) fields.dup_flag = same_name(f, previous) ? '*' : ' ';
    fields.size_shown = cfg.print_size != 0;
    fields.size = f.size;
    if (cfg.print_date) {
        DateParts d = split_date_time(static_cast<uint16_t>(&f - db.files));
        style_order(d, fields.numbers);
        fields.numbers[3] = d.hours;
        fields.numbers[4] = d.minutes;
        fields.numbers[5] = d.seconds;
        fields.numbers_shown = cfg.print_time ? (cfg.print_seconds ? 6 : 5) : 3;
    }
    if (cfg.print_volume) fields.volume = v.name;
    if (cfg.print_subdir) fields.path = subdir_path(a.subdir);
    fields.archive_shown = cfg.print_archive_name != 0;
    if (member) {
        fields.archive_name = a.name;
        fields.archive_ext = a.ext;
    }
    TextFields t = text_fields(f);
    fields.texts[0] = t.first;
    fields.texts[1] = t.second;
    fields.texts_shown[0] = t.first_on;
    fields.texts_shown[1] = t.second_on;
    write_export_fields(fields);
}

class FileListing : public PagedReport {
  public:
    FileListing(int kind, int blank_lines) : kind_(kind), blank_lines_(blank_lines) {}

    void headers(int to_screen, int* page, int* lines) override {
        report_headers(to_screen, kind_, page, lines);
    }

    void before_record(int r, int to_screen, int* lines) override {
        int previous = r > 0 ? db.work_index[r - 1] & INDEX_MASK : -1;
        if (blank_lines_ <= 0 || !key_changed(previous, db.work_index[r] & INDEX_MASK)) return;
        for (int i = 0; i < blank_lines_ && *lines < output_state.page_lines; i++) {
            new_line(to_screen);
            (*lines)++;
        }
    }

    int format_record(int r) override {
        const OutputState& o = output_state;
        const FileRecord& f = db.files[db.work_index[r] & INDEX_MASK];
        const VolumeRecord& v = db.volumes[f.volume & VOLUME_MASK];
        bool member = (f.volume & MEMBER_FLAG) != 0;
        const FileRecord& a = member ? db.files[f.subdir] : f;
        const FileRecord* previous = r > 0 ? &db.files[db.work_index[r - 1] & INDEX_MASK] : nullptr;
        int breaks = 0;

        bool id_entry = !member && f.name[0] == '\0';
        if (o.export_mode) {
            if (id_entry) return -1;
            export_file(f, a, member, v, previous);
            return 0;
        }
        if (id_entry)
            put_id_label(f, v, label_width());
        else
            put_file_columns(f, previous);
        if (cfg.print_volume) {
            line_text("  ");
            line_text(v.name, 11);
        }
        if (cfg.print_subdir)
            breaks += put_wrapped_field(subdir_path(a.subdir), 0, 1, 1, 0, cfg.subdir_width);
        if (cfg.print_archive_name) {
            std::string archive = member ? format_name(a.name, a.ext, NAME_STYLE_DOT) : "";
            breaks +=
                put_wrapped_field(archive.c_str(), cfg.archive_delims, 1, 1, 0, cfg.archive_width);
        }
        sync_line_col();
        TextFields t = text_fields(f);
        int same_line = cfg.no_new_line ? 1 : 0;
        breaks += put_wrapped_field(t.first, cfg.category_delims, t.first_on, same_line, 0,
                                    cfg.comment_width);
        breaks += put_wrapped_field(t.second, 0, t.second_on, same_line, 0, 0);
        return breaks;
    }

  private:
    int kind_;
    int blank_lines_;
};

// The blank lines at a change of the first sort key when nobody says otherwise: one after keys
// that group the files, none in an export.
int default_blank_lines() {
    uint16_t key = sort_state.sort_keys[0];
    int grouped = key == SORT_EXT || key == SORT_DISK || key == SORT_DISK_NUMBER ||
                  key == SORT_SUBDIR || key == SORT_CATEGORY;
    return output_state.export_mode ? 0 : grouped;
}

// The blank lines wanted at a change of the first sort key.
int ask_blank_lines(int mode) {
    uint16_t key = sort_state.sort_keys[0];
    int grouped = default_blank_lines();
    if (output_state.export_mode) return 0;
    if (key == SORT_NONE || output_state.out_dest == 'S' || mode >= 4) return grouped;
    put_text("How many blank lines do you want when first sort key changes? ", 1);
    int shown = put_int(static_cast<int16_t>(grouped), 0, 1);
    put_blanks(-shown, 1);
    return static_cast<int>(get_number(grouped, 2));
}

} // namespace

std::string format_name(const char* name, const char* ext, int style) {
    constexpr size_t MOST = 15; // "NAME.EXT", or the name in 9 columns and the extension in 3
    size_t n = std::strlen(name), e = std::strlen(ext);
    std::string out(name, n);
    if (style == NAME_STYLE_DOT) {
        out += '.';
    } else if (n < 9) {
        out.append(9 - n, ' ');
    }
    out.append(ext, e);
    if (style != NAME_STYLE_DOT && e < 3) out.append(3 - e, ' ');
    if (out.size() > MOST) out.resize(MOST);
    return out;
}

DateParts split_date_time(uint16_t index) {
    const FileRecord& f = db.files[index];
    DateParts d{};
    d.day = f.date & 31u;
    d.month = (f.date >> 5) & 15u;
    d.year = ((f.date >> 9) + 80u) % 100u;
    d.seconds = (f.time & 31u) * 2u;
    d.minutes = (f.time >> 5) & 63u;
    d.hours = f.time >> 11;
    return d;
}

void report_headers(int to_screen, int kind, int* page, int* lines) {
    page_header(lines, page, report_title(kind).c_str(), to_screen);
    column_headers(to_screen, lines);
}

void column_headers(int to_screen, int* lines) {
    if (!output_state.headers_on) return;
    put_text("  File name ", to_screen);
    if (cfg.print_dup_flag) put_text(" ", to_screen);
    if (cfg.print_size) put_text("    Size", to_screen);
    if (cfg.print_date) {
        if (cfg.print_time)
            put_text(cfg.print_seconds ? "     Last updated   " : "    Last updated ", to_screen);
        else
            put_text("   Updated", to_screen);
        if (cfg.date_style == 3) put_text(" ", to_screen);
    }
    if (cfg.print_volume) put_text("  Disk volume", to_screen);
    if (cfg.print_subdir) put_text(" Subdirectory", to_screen);
    new_line(to_screen);
    header_gap(lines, to_screen, 0);
}

// The report of the work list on the output just opened. Returns 0 at the normal end, 1 when
// aborted or failed.
int write_file_report(int kind, int blank_lines) {
    sort_state.sort_key_count = 1; // only the first key groups the lines
    FileListing report(kind, blank_lines);
    int rc = run_paged_report(report, db.work_index, db.work_count);
    close_output();
    return rc;
}

int output_file_report(int mode, int kind) {
    if (choose_output(mode < 3, 1, 1)) {
        close_output();
        return 1;
    }
    return write_file_report(kind, ask_blank_lines(mode));
}

Outcome run_listing(const ListingRequest& request) {
    if (require_files()) return Outcome::nothing;
    SelectionState& s = selection_state;
    s.compare_mode = false;
    s.backup_mode = false;
    if (set_selection(request.selection) != 0) return Outcome::failed;
    if (run_selection() != 0) return Outcome::nothing;
    if (!request.sorted) {
        sort_state.sort_keys[0] = SORT_NONE;
    } else if (set_sort_keys(request.sort_keys.c_str()) != 0) {
        return Outcome::failed;
    }
    choose_sort(1);
    if (request.records != RecordFormat::none)
        return write_file_records(request.output.stream, request.records, request.catalogue) == 0
                   ? Outcome::done
                   : Outcome::failed;
    if (!request.heading.empty() && request.output.stream)
        std::fputs((request.heading + "\n").c_str(), request.output.stream);
    if (open_output(request.output, 1) != 0) {
        close_output();
        return Outcome::failed;
    }
    int blank_lines = request.blank_lines < 0 ? default_blank_lines() : request.blank_lines;
    if (output_state.export_mode) blank_lines = 0;
    return write_file_report(REPORT_LISTING, blank_lines) == 0 ? Outcome::done : Outcome::failed;
}

uint16_t report_command(uint16_t* mode_word) {
    uint16_t mode = mode_word ? *mode_word : 0;
    if (mode > MODE_UNIQUE) return 0;
    if (require_files()) return 0;
    SelectionState& s = selection_state;
    s.compare_mode = mode >= MODE_NOT_BACKED_UP;
    s.selection_options[0] = 1;
    s.option_count = 1;
    sort_state.sort_keys[0] = SORT_NONE;
    s.backup_mode = false;
    int rc;
    if (s.compare_mode) {
        int kind = REPORT_LISTING;
        if (comparison_command(mode, &kind) == 0) output_file_report(mode, kind);
        return 0;
    }
    if (mode == 1 || mode == 2) {
        if (mode == 2) s.selection_options[0] = 11;
        rc = select_files(1);
    } else {
        rc = select_files(0);
    }
    if (rc != 0 || db.work_count == 0) return 0;
    if (mode == 3 && choose_sort(0) != 0) return 0;
    output_file_report(mode, REPORT_LISTING);
    return 0;
}
