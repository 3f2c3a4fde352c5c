#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <glob.h>

std::string faketime_library() {
    glob_t found{};
    std::string library;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0)
        library = found.gl_pathv[0];
    globfree(&found);
    EXPECT_FALSE(library.empty()) << "libfaketime is not installed";
    return library;
}

std::string asan_options_for_preload() {
    const char* old = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (old != nullptr ? std::string(old) + ":" : "") +
           "verify_asan_link_order=0";
}

std::vector<std::string> fake_clock_prefix(const std::string& when) {
    return {"env", "LD_PRELOAD=" + faketime_library(), "FAKETIME=@" + when,
            asan_options_for_preload()};
}

std::vector<std::string> stepping_clock_env(bool waits_too) {
    return {"LD_PRELOAD=" + faketime_library(), "FAKETIME=+0 i1",
            std::string("FAKETIME_DONT_FAKE_MONOTONIC=") + (waits_too ? "0" : "1"),
            asan_options_for_preload()};
}
