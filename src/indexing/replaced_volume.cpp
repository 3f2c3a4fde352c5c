// The volume that the disk being read replaces: set aside while the disk is read, put back as it
// was when the disk is given up, and its comments and categories carried over to the new records
// when the disk goes in.
#include "indexing/replaced_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalog/database.h"
#include "dos/memory.h"
#include "indexing/descriptions.h"
#include "ui/console.h"

namespace {

const char* text_or_empty(const char* text) {
    return text ? text : "";
}

bool is_member(const FileRecord& record) {
    return (record.volume & MEMBER_FLAG) != 0;
}

// The path of a record's directory; a member lies in its archive's directory.
const char* record_dir(const FileRecord& record) {
    uint16_t subdir = is_member(record) ? db.files[record.subdir].subdir : record.subdir;
    return text_or_empty(db.subdirs[subdir].path);
}

// The replaced volume's records, wherever they are kept.
struct OldRecords {
    const FileRecord* files = nullptr; // files[k] is the record of table index file_base + k
    uint16_t file_base = 0;
    uint16_t file_count = 0;
    const SubdirEntry* subdirs = nullptr; // subdirs[k] is the entry of table index subdir_base + k
    uint16_t subdir_base = 0;
    uint16_t subdir_count = 0;
    uint16_t volume = 0; // the volume index its records carry
};

OldRecords old_records(const Replaced& old, uint16_t first_file, uint16_t first_subdir) {
    OldRecords records;
    if (old.detached) {
        records.files = old.saved.files;
        records.file_base = old.saved.first_file;
        records.file_count = old.saved.file_count;
        records.subdirs = old.saved.subdirs;
        records.subdir_base = old.saved.first_subdir;
        records.subdir_count = old.saved.subdir_count;
        records.volume = old.saved.index;
    } else {
        records.files = db.files;
        records.file_count = first_file;
        records.subdirs = db.subdirs;
        records.subdir_count = first_subdir;
        records.volume = static_cast<uint16_t>(old.index);
    }
    return records;
}

const FileRecord* old_file(const OldRecords& old, uint16_t table_index) {
    if (table_index < old.file_base || table_index - old.file_base >= old.file_count)
        return nullptr;
    return &old.files[table_index - old.file_base];
}

// The directory path of an old record, or null when its links lead nowhere.
const char* old_dir(const OldRecords& old, const FileRecord& record) {
    uint16_t subdir = record.subdir;
    if (is_member(record)) {
        const FileRecord* archive = old_file(old, record.subdir);
        if (!archive) return nullptr;
        subdir = archive->subdir;
    }
    if (subdir >= old.subdir_base && subdir - old.subdir_base < old.subdir_count)
        return text_or_empty(old.subdirs[subdir - old.subdir_base].path);
    return subdir == 0 ? text_or_empty(db.subdirs[0].path) : nullptr;
}

// Orders records by the place a note belongs to: directory path, name and extension.
int compare_place(const char* dir_a, const FileRecord& a, const char* dir_b, const FileRecord& b) {
    int order = std::strcmp(dir_a, dir_b);
    if (order == 0) order = std::strcmp(a.name, b.name);
    if (order == 0) order = std::strcmp(a.ext, b.ext);
    return order;
}

// Whether the new record now, in the same place as the old record was, takes its notes.
bool notes_match(const OldRecords& old, const FileRecord& was, const FileRecord& now) {
    if (is_member(was) && is_member(now)) {
        const FileRecord* old_archive = old_file(old, was.subdir);
        const FileRecord& new_archive = db.files[now.subdir];
        return old_archive && std::strcmp(old_archive->name, new_archive.name) == 0 &&
               std::strcmp(old_archive->ext, new_archive.ext) == 0;
    }
    if (is_member(was) != is_member(now)) return was.size == now.size && was.date == now.date;
    return true;
}

// A comment the old record carries wins over one imported from a description file; one that
// came with an archive's own comment field stays.
int copy_notes(const FileRecord& old, FileRecord& now) {
    auto index = static_cast<uint16_t>(&now - db.files);
    if (old.comment && (!now.comment || comment_imported(index))) {
        char* comment = own_text(old.comment);
        if (!comment) return 1;
        release_text(now.comment);
        now.comment = comment;
        forget_imported(index);
    }
    if (old.category) {
        char* category = own_text(old.category);
        if (!category) return 1;
        release_text(now.category);
        now.category = category;
    }
    return 0;
}

// The positions in old.files of the old volume's records that carry a comment or a category,
// sorted by place, and among records of one place in table order (the order in which their
// notes are handed on). Null when memory is short; *count 0 and null when there are none.
uint16_t* annotated_by_place(const OldRecords& old, uint16_t* count) {
    *count = 0;
    if (old.file_count == 0) return nullptr;
    auto* order = static_cast<uint16_t*>(dos_mem_alloc(old.file_count * sizeof(uint16_t)));
    if (!order) return nullptr;
    for (uint16_t k = 0; k < old.file_count; k++) {
        const FileRecord& record = old.files[k];
        if ((record.volume & VOLUME_MASK) != old.volume || (!record.comment && !record.category) ||
            !old_dir(old, record))
            continue;
        order[(*count)++] = k;
    }
    std::sort(order, order + *count, [&](uint16_t a, uint16_t b) {
        const FileRecord& ra = old.files[a];
        const FileRecord& rb = old.files[b];
        int place = compare_place(old_dir(old, ra), ra, old_dir(old, rb), rb);
        return place < 0 || (place == 0 && a < b);
    });
    return order;
}

// Gives the records added from first_new on the comments and categories of the replaced
// volume's records in the same place: a comment where the new record has none, a category in
// place of the new record's. Returns 0, or 1 when memory ran out (reported).
int carry_notes(const OldRecords& old, uint16_t first_new) {
    uint16_t count = 0;
    uint16_t* order = annotated_by_place(old, &count);
    if (!order && old.file_count > 0) {
        show_msg(DISKADD_OOM, 0);
        return 1;
    }
    int failed = 0;
    for (uint16_t j = first_new; j < db.file_count && count > 0 && !failed; j++) {
        FileRecord& now = db.files[j];
        const char* dir = record_dir(now);
        auto place_of = [&](uint16_t k) {
            return compare_place(old_dir(old, old.files[k]), old.files[k], dir, now);
        };
        uint16_t* at =
            std::partition_point(order, order + count, [&](uint16_t k) { return place_of(k) < 0; });
        for (; at < order + count && place_of(*at) == 0 && !failed; at++) {
            const FileRecord& was = old.files[*at];
            if (notes_match(old, was, now)) failed = copy_notes(was, now);
        }
    }
    dos_mem_free(order);
    if (failed) show_msg(DISKADD_OOM, 0);
    return failed;
}

// Takes the records added for a disk that ended before it was counted out of the tables again.
void withdraw_disk(uint16_t first_file, uint16_t first_subdir) {
    while (db.file_count > first_file) {
        FileRecord& record = db.files[--db.file_count];
        release_text(record.comment);
        release_text(record.category);
    }
    while (db.subdir_count > first_subdir)
        release_text(db.subdirs[--db.subdir_count].path);
}

} // namespace

// Takes the volume the disk replaces out of the tables while the disk is read, when it can.
void set_aside(Replaced* old, int index) {
    old->index = index;
    std::memcpy(old->name, db.volumes[index].name, sizeof old->name);
    old->detached = detach_volume(static_cast<uint16_t>(index), &old->saved) == 0;
}

// Gives up the disk in progress: its records leave the tables, and the volume it was to replace
// is back exactly as it was.
void drop_disk(Replaced* old, uint16_t first_file, uint16_t first_subdir) {
    withdraw_disk(first_file, first_subdir);
    if (!old->detached) return;
    old->detached = false;
    if (restore_volume(&old->saved) == 0) return;
    show_msg("Internal error, unable to put old disk back into database", 0);
    release_saved_volume(&old->saved);
}

// "Indexing interrupted, volume NAME " followed by what became of it.
void say_interrupted(const char* volume_name, const char* outcome) {
    char name[12];
    std::memcpy(name, volume_name, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    trim_blanks(name);
    std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Indexing interrupted, volume %s %s", name, outcome);
    show_msg(con.msg_buf, 0);
}

void say_kept(const Replaced& old) {
    say_interrupted(old.name, "kept as it was");
}

// The replacement itself, once the new contents are complete: the old volume's notes are carried
// over and the old volume leaves the catalogue. Returns 0, or 1 when memory ran out (reported;
// nothing has been removed then).
int replace_old(Replaced* old, uint16_t first_file, uint16_t first_subdir) {
    if (carry_notes(old_records(*old, first_file, first_subdir), first_file) != 0) return 1;
    if (old->detached) {
        put_texts(1, {"Volume ", old->name, " ", "replaced "});
        release_saved_volume(&old->saved);
        old->detached = false;
    } else if (remove_volume(old->name, "replaced ") != 0) {
        show_msg("Internal error, unable to remove old disk from database", 0);
    }
    return 0;
}
