// libFuzzer target: the database reader never crashes on any file, and leaves the catalogue
// consistent.
#include <cstdlib>

#include "catalog/database.h"
#include "catalog/database_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seeds = std::getenv("VOLKARTA_WRITE_SEEDS")) {
        fuzz_write_seeds(seeds);
        std::exit(0);
    }
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input("FUZZ.DIR", data, size);
    load_database("C:\\FUZZ.DIR");
    // Whatever was read, the tables hold what their counts say.
    if (db.subdir_count < 1 || db.file_count > db.max_files || db.volume_count > db.max_volumes)
        std::abort();
    free_catalogue();
    init_root();
    return 0;
}
