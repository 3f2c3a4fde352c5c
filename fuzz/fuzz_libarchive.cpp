// libFuzzer target: the RAR and cabinet readers, the 7z and TAR readers (through libarchive) and
// the self-extractor reader never crash or hang on any file, and enter only well-formed members.
// Every input is offered to each of them, as a file of its extension.
#include "fuzz_support.h"
#include "indexing/archive_kinds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A compressed 7z header may name many members in few bytes; a description found in an
    // archive becomes the archive's comment. Setting 2 enters no members.
    static const ArchiveRules rules[] = {
        {raradd, "FUZZ.RAR", 1, true, true},     {cabadd, "FUZZ.CAB", 1, true, true},
        {sevenzipadd, "FUZZ.7Z", 1, true, true}, {taradd, "FUZZ.TGZ", 1, true, true},
        {sfxadd, "FUZZ.EXE", 1, true, true},
    };
    for (const ArchiveRules& r : rules)
        fuzz_archive(r, data, size);
    return 0;
}
