// The menu program's start as a user meets it, for the end-to-end tests: the configuration
// notice and its key, the database prompt, then the main menu.
#pragma once
#include <gtest/gtest.h>
#include <string>

#include "harness/vt_harness.h"

namespace e2e {

struct StartUp {
    // The notice shown once the settings are read; one that ends "hit any key" gets a key.
    // Empty: none is waited for (a configuration file was read without a notice that waits).
    std::string notice = "Configuration unchanged - hit any key";
    bool load = false; // Enter at the database prompt loads the database; Esc passes it by
    vt::milliseconds timeout = vt::kWaitTimeout; // for the notice and the prompt
};

// From the banner to the database prompt, which is left unanswered.
testing::AssertionResult reach_database_prompt(vt::VtSession& s, const StartUp& how = {});
// From the banner to the main menu.
testing::AssertionResult reach_main_menu(vt::VtSession& s, const StartUp& how = {});

} // namespace e2e
