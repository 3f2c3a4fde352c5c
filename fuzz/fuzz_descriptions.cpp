// libFuzzer target: any bytes read as a FILES.BBS or a DESCRIPT.ION, by the list parser alone and
// as the lists of a catalogued directory, give well-formed entries and comments without a crash.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/database.h"
#include "dos/drives.h"
#include "fuzz_support.h"
#include "indexing/descriptions.h"
#include "indexing/dos_names.h"
#include "indexing/walk_state.h"
#include "ui/config.h"

namespace {

constexpr size_t LIST_INPUT_CAP = 8192;

void check_entry(const DescEntry& entry) {
    if (entry.length > DESC_TEXT_MAX || entry.text[entry.length] != '\0') std::abort();
    if (std::strlen(entry.name) > DESC_NAME_MAX || entry.name[0] == '\0') std::abort();
}

void parse_all(DescFormat format, const char* text, size_t size) {
    DescParser parser;
    desc_parser_start(&parser, format);
    size_t at = 0;
    while (at < size) {
        const void* feed = std::memchr(text + at, '\n', size - at);
        size_t end = feed ? static_cast<size_t>(static_cast<const char*>(feed) - text) : size;
        if (desc_parse_line(&parser, text + at, end - at)) check_entry(parser.done);
        at = end + 1;
    }
    if (desc_parse_end(&parser)) check_entry(parser.done);
}

// Catalogues the files of C:\DESC as the lister does, then imports its lists.
void import_directory() {
    while (db.file_count > 0)
        release_text(db.files[--db.file_count].comment);
    walk_state = WalkState{};
    FindRecord found;
    for (int rc = dos_find_first("C:\\DESC\\*.*", 0, &found); rc == 0; rc = dos_find_next(&found)) {
        FileRecord& record = db.files[db.file_count];
        record = FileRecord{};
        splitname(found.name, record.name, record.ext);
        record.volume = db.volume_count;
        if (add_file() != 0) break;
    }
    import_descriptions("C:\\DESC\\*.*", 0);
    for (uint16_t i = 0; i < db.file_count; i++)
        if (db.files[i].comment && std::strlen(db.files[i].comment) > 64) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = fuzz_setup() + "/DESC";
    std::filesystem::create_directories(dir);
    for (const char* name : {"README.TXT", "Long File Name.txt", "PKZ204G.EXE", "a b.txt"})
        std::ofstream(dir + "/" + name) << "x";
    cfg.extract_comments = 1;
    unsetenv("VKADESC");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The seeds shared with the other targets are large files; a list's worth of them is enough.
    if (size > LIST_INPUT_CAP) size = LIST_INPUT_CAP;
    const auto* text = reinterpret_cast<const char*>(data);
    parse_all(DESC_FILES_BBS, text, size);
    parse_all(DESC_DESCRIPT_ION, text, size);
    fuzz_write_input("DESC/FILES.BBS", data, size);
    fuzz_write_input("DESC/DESCRIPT.ION", data, size);
    import_directory();
    return 0;
}
