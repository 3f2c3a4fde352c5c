// libFuzzer target: the ARJ reader never crashes on any file, and enters only well-formed members,
// no more than the file can hold.
#include "fuzz_support.h"
#include "indexing/archive_kinds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each member is a header of at least 42 bytes: id, size, a 30-byte first part, the name's
    // and the comment's NUL bytes, the CRC and the closing extended-header size.
    static const ArchiveRules rules = {arjadd, "FUZZ.ARJ", 42, true, true};
    fuzz_archive(rules, data, size);
    return 0;
}
