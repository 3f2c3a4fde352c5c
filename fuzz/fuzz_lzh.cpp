// libFuzzer target: the LZH reader never crashes on any file, and enters only well-formed members,
// no more than the file can hold.
#include "fuzz_support.h"
#include "indexing/archive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each member header starts at least 3 bytes after the one before.
    static const ArchiveRules rules = {lzhadd, "FUZZ.LZH", 3, false, false};
    fuzz_archive(rules, data, size);
    return 0;
}
