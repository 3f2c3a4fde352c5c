#include "indexing/labels.h"

#include <cstring>

#include "catalog/database.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "indexing/dos_names.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

namespace {

// Drive number of a drive string: its first character's low five bits (1 for A and a).
int drive_number(const char* spec) {
    return spec[0] & 31;
}

} // namespace

char* read_label(const char* spec, int show) {
    char label[12] = {};
    if (dos_read_label(drive_number(spec), label) != 0) {
        if (show) put_text_line("Volume is not labeled", 1);
        return nullptr;
    }
    if (show) {
        put_text("Volume label is ", 1);
        put_field(11, label, 1);
        new_line(1);
        return nullptr;
    }
    auto* name = static_cast<char*>(dos_mem_alloc(12));
    if (!name) {
        show_msg("Out of memory in FILEDIRX", 0);
        return nullptr;
    }
    std::memset(name, 0, 12);
    std::memcpy(name, label, 11);
    cleanname(name);
    pad_volume_name(name);
    return name;
}

char* writelabel(const char* drive_root) {
    put_text("\nEnter desired volume name: ", 1);
    char* name = getname(11, 1, nullptr);
    if (!name) return nullptr;
    pad_volume_name(name);
    if (check_drive(drive_root) != 0) {
        release_text(name);
        return nullptr;
    }
    int drive = drive_number(drive_root);
    if (dos_cdrom_drive(drive)) {
        // A CD-ROM takes no label, whether it has one or not.
        show_msg("Unable to write volume name", 0);
        release_text(name);
        return nullptr;
    }
    char* old = read_label(drive_root, 0);
    if (old) {
        release_text(old);
        // A disk has one label; matching it by wildcards also finds a label whose stored bytes
        // differ from its cleaned form.
        if (dos_rename_label(drive, "???????????", name) == 0) {
            put_texts(1, {"Volume label changed to ", name});
            new_line(1);
            return name;
        }
        show_msg("Unable to change volume name", 0);
        release_text(name);
        return nullptr;
    }
    if (dos_create_label(drive, name) == 0) {
        put_texts(1, {"New volume label ", name, " written\n"});
        return name;
    }
    show_msg("Unable to write volume name", 0);
    release_text(name);
    return nullptr;
}

uint16_t labeldisk(uint16_t* /*mode*/) {
    con.area_dirty = true;
    if (check_drive(cfg.label_drive.spec) != 0) return 0;
    char* label = read_label(cfg.label_drive.spec, 0);
    if (!label) {
        put_text("\nDisk is not labeled", 1);
    } else {
        put_texts(1, {"\nVolume name: ", label});
        release_text(label);
    }
    char* name = writelabel(cfg.label_drive.root);
    release_text(name);
    return 0;
}
