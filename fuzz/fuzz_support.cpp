#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "dos/terminal.h"
#include "ui/config.h"
#include "ui/config_file.h"
#include "ui/console.h"

namespace {

std::string scratch;

void fill_catalogue() {
    VolumeRecord& v = db.volumes[db.volume_count++];
    std::memset(&v, 0, sizeof v);
    std::strcpy(v.name, "SEED");
    pad_volume_name(v.name);
    v.bytes_total = 1457664;
    v.bytes_free = 1000;
    v.date_indexed = 0x1A21;
    v.bootable = 'N';
    uint16_t sub = db.subdir_count;
    db.subdirs[sub].volume = 0;
    db.subdirs[sub].path = own_text("\\UTIL");
    add_subdir();
    const char* names[] = {"", "README", "PKZ110", "MEMBER"};
    for (int i = 0; i < 4; i++) {
        FileRecord& r = db.files[db.file_count];
        std::memset(&r, 0, sizeof r);
        std::strcpy(r.name, names[i]);
        std::strcpy(r.ext, i == 0 ? "ID" : i == 2 ? "ZIP" : "TXT");
        r.size = static_cast<uint32_t>(i * 1000);
        r.volume = i == 3 ? MEMBER_FLAG : 0;
        r.subdir = i == 3 ? 2 : i == 2 ? sub : 0;
        if (i == 1) r.comment = own_text("read me first");
        if (i == 2) r.category = own_text("ARCHIVE");
        add_file();
    }
}

} // namespace

const std::string& fuzz_setup() {
    if (!scratch.empty()) return scratch;
    char pattern[] = "/tmp/vk-fuzz-XXXXXX";
    scratch = mkdtemp(pattern);
    setenv("VKADRIVE_C", scratch.c_str(), 1);
    dos_drives_init();
    term_test_attach(false);
    console_reset();
    con.msg_buf = new char[MSG_BUF_SIZE];
    set_default_config();
    allocate_tables(cfg.limit_files, cfg.limit_subdirs, cfg.limit_disks);
    startup_state.config_name = own_text("C:\\FUZZ.CNF");
    startup_state.database_name = own_text("C:\\FUZZ.DIR");
    return scratch;
}

void fuzz_write_input(const char* name, const uint8_t* data, size_t size) {
    std::string path = fuzz_setup() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    term_drain_keys();
    static const char keys[] = "                ";
    term_test_feed(keys, sizeof keys - 1);
}

void fuzz_write_seeds(const char* dir) {
    fuzz_setup();
    fill_catalogue();
    save_database("C:\\SEED.DIR");
    term_test_feed("\r", 1);
    release_text(startup_state.config_name);
    startup_state.config_name = own_text("C:\\SEED.CNF");
    save_config();
    std::string from = fuzz_setup();
    for (const char* file : {"SEED.DIR", "SEED.CNF"}) {
        std::string command = "cp '" + from + "/" + file + "' '" + dir + "/'";
        if (std::system(command.c_str()) != 0) std::abort();
    }
}
