#include "catalog/disk_maintenance.h"

#include <cstring>

#include "catalog/database.h"
#include "catalog/sidecar.h"
#include "indexing/labels.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

constexpr int KEY_CTRL_E = 5;

// A volume name typed at the cursor, padded to 11 characters; null when empty or aborted.
char* get_volume_name(int upper) {
    char* name = getname(11, upper, nullptr);
    if (name) pad_volume_name(name);
    return name;
}

void report_not_found(const char* name) {
    put_texts(1, {"Volume ", name, "not found in database\n"});
}

// Removes the disk whose name is the label of the disk in the first indexing drive.
void remove_by_label() {
    if (check_drive(cfg.index_drive1.spec) != 0) return;
    char* label = read_label(cfg.index_drive1.spec, 0);
    if (!label) {
        put_text("No volume name found\n", 1);
        return;
    }
    if (remove_volume(label, "deleted") != 0) report_not_found(label);
    release_text(label);
}

// Removes the disk named by hand. Returns 1 when nothing was typed.
int remove_by_name(int upper) {
    put_text("Enter name of volume to remove: ", 1);
    char* name = get_volume_name(upper);
    if (!name) return 1;
    if (remove_volume(name, "deleted") != 0) report_not_found(name);
    release_text(name);
    return 0;
}

} // namespace

uint16_t rename_disk(uint16_t* mode) {
    con.area_dirty = true;
    if (require_disks() != 0) return 0;
    int upper = *mode != 0;
    put_text("\nEnter old disk name: \n", 1);
    char* old_name = get_volume_name(upper);
    if (!old_name) return 0;
    int found = find_volume(old_name);
    release_text(old_name);
    if (found < 0) {
        show_msg("Not found in database", MSG_NO_BELL | MSG_NO_WAIT);
        return 0;
    }
    put_text("Enter new disk name: ", 1);
    char* new_name = get_volume_name(upper);
    if (!new_name) return 0;
    if (find_volume(new_name) >= 0) {
        show_msg("That name already exists in the database", MSG_NO_BELL | MSG_NO_WAIT);
        release_text(new_name);
        return 0;
    }
    sidecar_rename_volume(db.volumes[found].name, new_name);
    std::memcpy(db.volumes[found].name, new_name, sizeof db.volumes[found].name);
    put_texts(1, {"Name changed to ", new_name, " in database.\n"});
    db.unsaved = true;
    release_text(new_name);
    return 0;
}

uint16_t remove_disks(uint16_t* /*mode*/) {
    for (;;) {
        con.area_dirty = true;
        if (require_disks() != 0) return 0;
        put_text("\nHit \fspace\t to read volume name from disk drive ", 1);
        put_char(cfg.index_drive1.root[0], 1);
        put_text(", \fE\t to enter by\nhand (\f^E\t mixed case), or \fENTER\t to return to main "
                 "menu: ",
                 1);
        int key = ask_letter(255);
        if (key == ' ') {
            remove_by_label();
        } else if (key == 'E' || key == KEY_CTRL_E) {
            if (remove_by_name(key == 'E') != 0) return 0;
        } else {
            return 0;
        }
    }
}
