// libFuzzer target: the ARC reader never crashes on any file, and enters only well-formed members,
// no more than the file can hold.
#include "fuzz_support.h"
#include "indexing/archive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each member is a marker, a method byte and at least 23 header bytes.
    static const ArchiveRules rules = {arcadd, "FUZZ.ARC", 25, true, true};
    fuzz_archive(rules, data, size);
    return 0;
}
