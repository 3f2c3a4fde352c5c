/*
 * Steps through the opening screens, typing each key only once the text that asks for it has
 * appeared, and returns the first failed wait to the caller.
 */
#include "e2e/start_up.h"

namespace e2e {

testing::AssertionResult reach_database_prompt(vt::VtSession& s, const StartUp& how) {
    if (!how.notice.empty()) {
        auto ok = s.wait_for_text(how.notice, how.timeout);
        if (!ok) return ok;
        const std::string key = "hit any key";
        // The size test must come first: for a shorter notice the unsigned subtraction would wrap
        // and compare would throw out_of_range.
        if (how.notice.size() >= key.size() &&
            how.notice.compare(how.notice.size() - key.size(), key.size(), key) == 0)
            s.type(" ");
    }
    return s.wait_for_text("database file name or ESC:", how.timeout);
}

testing::AssertionResult reach_main_menu(vt::VtSession& s, const StartUp& how) {
    auto ok = reach_database_prompt(s, how);
    if (!ok) return ok;
    s.type(how.load ? vt::key::Enter : vt::key::Esc);
    return s.wait_for_text("Volkarta Main Menu");
}

} // namespace e2e
