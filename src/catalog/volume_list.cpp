#include "catalog/volume_list.h"

#include "catalog/database.h"
#include "catalog/sidecar.h"
#include "dos/memory.h"
#include "reports/output.h"
#include "reports/sorting.h"
#include "ui/config.h"
#include "ui/console.h"

namespace {

constexpr uint16_t INDEX_MASK = 0x7FFF;
constexpr uint16_t NO_ID_ENTRY = 0xFFFF;

// Asks for the sort order until a valid one is typed. Returns 0, or 1 for Esc.
int ask_volume_sort(uint16_t* order) {
    for (;;) {
        put_texts(1, {"\nAvailable sorting options:\n   \f0\t - volume name\n   \f1\t - free "
                      "space\n   \f2\t - date indexed\n   \f3\t - number in label\n   \fU\t - "
                      "unsorted\nEnter option 0,1,2,3,U or ",
                      "ESC", ": "});
        int key = ask_letter(255);
        if (key == KEY_ESC) return 1;
        int option = key - '0';
        if ((option >= 0 && option <= 3) || option == VOLUME_UNSORTED) {
            *order = static_cast<uint16_t>(option);
            return 0;
        }
        show_msg("Invalid sort option", MSG_NO_WAIT);
    }
}

// The .ID entry that carries a volume's comment and category, or NO_ID_ENTRY.
uint16_t id_entry_of(uint16_t volume) {
    return volume < db.max_files ? db.work_index[volume] : NO_ID_ENTRY;
}

// Builds the map from volume to its .ID entry in the work list, which is then no longer a
// selection; without comments the map is left empty.
void map_id_entries(bool comments) {
    for (uint16_t v = 0; v < db.volume_count && v < db.max_files; v++)
        db.work_index[v] = NO_ID_ENTRY;
    db.subset_valid = false;
    if (!comments) return;
    for (uint16_t i = 0; i < db.file_count; i++) {
        const FileRecord& f = db.files[i];
        if (f.name[0] != '\0' || f.subdir != 0 || (!f.comment && !f.category)) continue;
        uint16_t volume = f.volume & VOLUME_MASK;
        if (volume < db.volume_count && volume < db.max_files) db.work_index[volume] = i;
    }
}

// The three date numbers in the order of the date style.
void date_numbers(uint16_t date, unsigned out[3]) {
    unsigned day = date & 31u;
    unsigned month = (date >> 5) & 15u;
    unsigned year = ((date >> 9) + 80u) % 100u;
    switch (cfg.date_style) {
    case 1:
    case 3: out[0] = day, out[1] = month, out[2] = year; break;
    case 2: out[0] = year, out[1] = month, out[2] = day; break;
    default: out[0] = month, out[1] = day, out[2] = year; break;
    }
}

class VolumeListing : public PagedReport {
  public:
    VolumeListing(bool comments, const uint16_t* table) : comments_(comments), table_(table) {}

    void headers(int to_screen, int* page, int* lines) override {
        page_header(lines, page, " Volume Listing", to_screen);
        if (!output_state.headers_on) return;
        put_text_line(
            "  Volume     bytes free   bytes total   files   subdirs   indexed   bootable",
            to_screen);
        header_gap(lines, to_screen, 0);
    }

    int format_record(int r) override {
        const VolumeRecord& v = volume(r);
        put_columns(v, sidecar_volume(volume_index(r)));
        sync_line_col();
        if (!comments_ || output_state.export_mode) return 0;
        const FileRecord* id = id_record(r);
        if (!id) return 0;
        Texts t = texts(*id);
        int same_line = cfg.no_new_line ? 1 : 0;
        int breaks =
            put_wrapped_field(t.first, cfg.category_delims, 1, same_line, 0, cfg.comment_width);
        breaks += put_wrapped_field(t.second, 0, 1, same_line, 0, 0);
        return breaks;
    }

    void after_buffer(int r, int to_screen) override {
        if (!comments_ || !output_state.export_mode) return;
        const FileRecord* id = id_record(r);
        Texts t = id ? texts(*id) : Texts{nullptr, nullptr};
        for (const char* text : {t.first, t.second}) {
            if (text)
                put_export_text(text);
            else
                put_separator(to_screen);
        }
    }

  private:
    struct Texts {
        const char* first;
        const char* second;
    };

    uint16_t volume_index(int r) const { return table_[r] & INDEX_MASK; }
    const VolumeRecord& volume(int r) const { return db.volumes[volume_index(r)]; }

    const FileRecord* id_record(int r) const {
        uint16_t id = id_entry_of(volume_index(r));
        return id < db.file_count ? &db.files[id] : nullptr;
    }

    static Texts texts(const FileRecord& id) {
        if (cfg.comments_first) return {id.comment, id.category};
        return {id.category, id.comment};
    }

    // The disk's line; its true space where the long-names file has it (facts).
    static void put_columns(const VolumeRecord& v, const VolumeFacts* facts) {
        const OutputState& o = output_state;
        unsigned d[3];
        date_numbers(v.date_indexed, d);
        bool known = facts && facts->space_known;
        auto free_bytes = static_cast<unsigned long>(known ? facts->free : v.bytes_free);
        auto total_bytes = static_cast<unsigned long>(known ? facts->total : v.bytes_total);
        if (o.export_mode) {
            line_printf("\"%s\"", v.name);
            line_separator();
            line_printf("%lu", free_bytes);
            line_separator();
            line_printf("%lu", total_bytes);
            line_separator();
            line_printf("%d", v.nfiles);
            line_separator();
            line_printf("%d", v.nsubdirs);
            for (unsigned number : d) {
                line_separator();
                line_printf("%u", number);
            }
            line_separator();
            line_printf("%c", v.bootable);
        } else if (cfg.date_style == 3) {
            line_printf("%11s%11lu%13lu%9d%9d%6u-%.3s-%2u     %c", v.name, free_bytes, total_bytes,
                        v.nfiles, v.nsubdirs, d[0], month_name(d[1]), d[2], v.bootable);
        } else {
            line_printf("%11s%11lu%13lu%9d%9d%6u/%2u/%2u      %c", v.name, free_bytes, total_bytes,
                        v.nfiles, v.nsubdirs, d[0], d[1], d[2], v.bootable);
        }
    }

    bool comments_;
    const uint16_t* table_;
};

// The volumes in the listing's order: a table of volume indexes, or null when memory ran out
// (reported).
uint16_t* order_table(uint16_t order) {
    uint16_t count = db.volume_count;
    auto* table = static_cast<uint16_t*>(alloc_zeroed(count, sizeof(uint16_t)));
    if (!table) {
        show_msg("Out of memory in routine vollist", 0);
        return nullptr;
    }
    for (uint16_t i = 0; i < count; i++)
        table[i] = i;
    sort_state.volume_sort_option = order;
    if (order != VOLUME_UNSORTED) index_sort(table, count, compare_volumes);
    return table;
}

// The listing of the volumes in table (released here).
Outcome list_volumes(const VolumeListRequest& request, uint16_t* table) {
    if (!request.quick) map_id_entries(request.comments);
    int failed = open_output(request.output, 1);
    if (failed == 0) {
        VolumeListing report(request.comments && !request.quick, table);
        failed = run_paged_report(report, table, db.volume_count);
    }
    close_output();
    dos_mem_free(table);
    return failed ? Outcome::failed : Outcome::done;
}

} // namespace

uint16_t vollist(uint16_t* mode) {
    VolumeListRequest request;
    request.quick = mode && *mode != 0;
    request.order = sort_state.volume_sort_option;
    con.area_dirty = true;
    if (require_disks()) return 0;
    if (!request.quick && ask_volume_sort(&request.order)) return 0;
    uint16_t* table = order_table(request.order);
    if (!table) return 0;
    if (!request.quick) {
        map_id_entries(false);
        put_text("Print volume comments and categories? ", 1);
        request.comments = ask_yes_no(0) == 1;
        close_output();
        if (ask_output(0, 1, &request.output)) {
            dos_mem_free(table);
            return 0;
        }
    }
    list_volumes(request, table);
    return 0;
}

Outcome write_volume_list(const VolumeListRequest& request) {
    if (require_disks()) return Outcome::nothing;
    uint16_t* table = order_table(request.order);
    if (!table) return Outcome::failed;
    return list_volumes(request, table);
}

uint16_t quick_volume_list(uint16_t* mode) {
    (void)mode;
    sort_state.volume_sort_option = 0;
    uint16_t quick = 1;
    return vollist(&quick);
}
