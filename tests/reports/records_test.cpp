// Records for other programs: JSON strings that any JSON reader takes back unchanged.
#include "reports/records.h"

#include <gtest/gtest.h>

namespace {

TEST(Records, JsonStringsEscapeWhatJsonRequires) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\UTIL\\DOCS", "\"C:\\\\UTIL\\\\DOCS\""},
        {"tab\there\nline\x01\x1f\x7f", "\"tab\\u0009here\\u000aline\\u0001\\u001f\\u007f\""},
        {"Übersicht €", "\"Übersicht €\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_string(c.text), c.json);
    }
}

} // namespace
