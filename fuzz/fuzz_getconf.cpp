// libFuzzer target: the configuration reader never crashes on any file.
#include <cstdlib>

#include "fuzz_support.h"
#include "ui/config.h"
#include "ui/config_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input("FUZZ.CNF", data, size);
    getconf(1);
    set_default_config();
    return 0;
}
