// What the selection tests share: a small catalogue of ten records on three disks, and the
// files a selection takes as a set.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "dos/memory.h"
#include "reports/selection.h"
#include "reports/test_catalogue.h"
#include "support/program_state.h"

namespace selection_test {

using namespace test_catalogue;

using FileSet = std::set<uint16_t>;

// Ten records on three disks: .ID entries (0, 1), a ZIP archive in \UTIL with one member (3, 4),
// the configured exception COMMAND.COM (5), a lower-case "zip" extension (8) and an ARC (9).
class SelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_program_state();
        ASSERT_EQ(allocate_tables(100, 20, 10), 0);
        uint16_t a1 = add_test_volume("A1");
        uint16_t a10 = add_test_volume("A10");
        uint16_t xa1y = add_test_volume("XA1Y");
        uint16_t util = add_test_subdir(a1, "\\UTIL");
        uint16_t games = add_test_subdir(a10, "\\GAMES");
        add_test_id(a1, 0, "first disk");                                                     // 0
        add_test_id(a1, util);                                                                // 1
        add_test_file(a1, 0, "README", "TXT", dos_date(1990, 3, 5), 100, "read me", "DOCS");  // 2
        uint16_t zip = add_test_file(a1, util, "PKZ", "ZIP", dos_date(1991, 6, 1), 5000);     // 3
        add_test_member(zip, "INNER", "TXT", 200, "Inner txt");                               // 4
        add_test_file(a1, 0, "COMMAND", "COM", dos_date(1988, 1, 1), 25000);                  // 5
        add_test_file(a10, games, "GAME", "EXE", dos_date(1993, 2, 2), 9000, nullptr, "fun"); // 6
        add_test_file(a10, 0, "NOTES", "DOC", dos_date(1989, 1, 1), 50, "has txt inside");    // 7
        add_test_file(xa1y, 0, "OLD", "zip", dos_date(1990, 1, 1), 10);                       // 8
        add_test_file(xa1y, 0, "NEW", "ARC", dos_date(1992, 1, 1), 20);                       // 9
    }
    void TearDown() override {
        reset_selection_state();
        release_tables();
    }

    static FileSet matching() {
        FileSet out;
        for (uint16_t i = 0; i < db.file_count; i++)
            if (file_matches(i)) out.insert(i);
        return out;
    }
    static FileSet all_but(const FileSet& left_out) {
        FileSet out;
        for (uint16_t i = 0; i < db.file_count; i++)
            if (!left_out.count(i)) out.insert(i);
        return out;
    }
    static FilespecNode* spec_list(const std::vector<std::pair<const char*, const char*>>& specs) {
        FilespecNode* head = nullptr;
        FilespecNode** tail = &head;
        for (const auto& [name, ext] : specs) {
            auto* node = static_cast<FilespecNode*>(dos_mem_alloc(sizeof(FilespecNode)));
            std::memset(node, 0, sizeof *node);
            std::strcpy(node->name, name);
            std::strcpy(node->ext, ext);
            *tail = node;
            tail = &node->next;
        }
        return head;
    }
    static SearchNode* search_list(const char* text) {
        auto* node = static_cast<SearchNode*>(dos_mem_alloc(sizeof(SearchNode)));
        node->text = own_text(text);
        node->next = nullptr;
        return node;
    }
    static std::vector<uint16_t> work_list() {
        return std::vector<uint16_t>(db.work_index, db.work_index + db.work_count);
    }
};

} // namespace selection_test
