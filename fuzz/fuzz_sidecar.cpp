// libFuzzer target: the long-names file beside a small catalogue. Whatever the file holds, the
// program does not crash and the catalogue loads whole; what is read of the file is looked up on
// every record.
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "catalog/sidecar.h"
#include "fuzz_support.h"

namespace {

uint16_t files_saved = 0, volumes_saved = 0;

// The catalogue of fuzz_fill_catalogue with a long name, a true size and time, a member's path
// and CRC-32 and the disk's facts, saved with its long-names file.
void save_catalogue(const char* name) {
    fuzz_fill_catalogue();
    FileFacts facts;
    facts.long_name = "Read me first, please.txt";
    facts.size = 5000000000ull;
    facts.size_known = true;
    facts.modified = 1700000001;
    sidecar_note_file(1, facts);
    sidecar_note_member(3, "docs/A member with a long name.txt", 3000, true, 0x12345678u);
    sidecar_note_volume(0, VolumeFacts{270000000000ull, 75000000000ull, true, "FAT32", "1A2B-3C4D",
                                       "/srv/seed.img", "A comment of the image"});
    save_database(name);
    files_saved = db.file_count;
    volumes_saved = db.volume_count;
    free_catalogue();
    init_root();
    sidecar_reset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& scratch = fuzz_setup();
    if (const char* seeds = std::getenv("VOLKARTA_WRITE_SEEDS")) {
        save_catalogue("C:\\SEED.DIR");
        std::string command = "cp '" + scratch + "/SEED.VKX' '" + seeds + "/'";
        std::exit(std::system(command.c_str()) == 0 ? 0 : 1);
    }
    save_catalogue("C:\\FUZZ.DIR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input("FUZZ.VKX", data, size);
    load_database("C:\\FUZZ.DIR");
    fuzz_check(db.file_count == files_saved && db.volume_count == volumes_saved,
               "catalogue not loaded whole beside a damaged long-names file");
    size_t seen = 0;
    for (uint16_t k = 0; k < db.file_count; k++) {
        if (const FileFacts* facts = sidecar_file(k)) seen += facts->long_name.size();
        if (const char* long_name = sidecar_long_name(k)) seen += std::strlen(long_name);
    }
    for (uint16_t v = 0; v < db.volume_count; v++)
        if (const VolumeFacts* facts = sidecar_volume(v))
            seen += facts->file_system.size() + facts->source.size() + facts->image_comment.size();
    free_catalogue();
    init_root();
    sidecar_reset();
    static volatile size_t sink;
    sink = seen; // what was read is used
    return 0;
}
