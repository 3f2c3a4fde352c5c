/*
 * Picks files out of the catalogue by numbered options and leaves their indexes in db.work_index,
 * with the count in db.work_count. The options come from the keyboard through select_files, which
 * also asks for each option's parameter, or ready-made from a request through set_selection, after
 * which run_selection does the work. Both ways fill the shared selection_state: the options, a
 * flag for each one in use, and the patterns, lists and ranges they need. run_selection then puts
 * the files through file_matches and releases the patterns, so these must be set again before
 * another run that uses them.
 */
#include "reports/selection.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>

#include "catalog/database.h"
#include "catalog/sidecar.h"
#include "dos/cp437.h"
#include "dos/memory.h"
#include "indexing/arc_table.h"
#include "indexing/dos_names.h"
#include "reports/date_order.h"
#include "reports/number_list.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/line_editor.h"

SelectionState selection_state;

namespace {

constexpr int OPTION_BUFFER_WIDTH = 79;
constexpr int PATTERN_WIDTH = 64;
constexpr int DISK_PATTERN_WIDTH = 11;
constexpr int SEARCH_WIDTH = 12;
constexpr int DATE_WIDTH = 10;
constexpr int SIZE_ENTRY_WIDTH = 10;
// ask_size_range also spells this number out in its prompt and backs up over its eight digits, so
// the three have to change together.
constexpr int32_t DEFAULT_MAX_SIZE = 10000000;

// The numbers shown here are the case labels of ask_parameter and the flags tested in
// file_matches. Option 12 is not listed because enter_options adds it only when there is a
// previous subset.
const char option_menu_text[] =
    "Available selection options (-1 through -5 are rejection options):\n"
    "   (-)1 - file names and extensions 7 - size range\n"
    "   (-)2 - subdirectory name         8 - exclude configured exceptions\n"
    "   (-)3 - disk name                 9 - exclude archive file members\n"
    "   (-)4 - comment                  10 - only archive files and members\n"
    "   (-)5 - category                 11 - name, comment or category\n"
    "      6 - date range";

bool used(int option) {
    return selection_state.option_used[option - LOWEST_OPTION];
}

// Splits the option text at commas and blanks into selection_options; returns 1 after the
// message of a bad or surplus piece.
int parse_options(const char* text) {
    // The list is built in a local array and copied out at the end, so a bad piece leaves the
    // options in selection_state as they were.
    int16_t options[MAX_SELECTION_OPTIONS] = {};
    int count = 0;
    const char* p = text;
    std::string_view piece;
    long value = 0;
    for (int got; (got = next_list_number(&p, &piece, &value)) != 0;) {
        // Tested before the piece is stored, since the array has no slot for one more.
        if (count == MAX_SELECTION_OPTIONS) {
            show_msg("Too many selection options\n", MSG_NO_WAIT);
            return 1;
        }
        if (got == 2) {
            std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Error, bad selection option %.*s\n",
                          static_cast<int>(piece.size()), piece.data());
            show_msg(con.msg_buf, MSG_NO_WAIT);
            return 1;
        }
        // The options are kept in 16 bits. Without the clamp 65537 would wrap to 1 and pass as a
        // real option; clamped to 32767 it is refused by validate_option.
        if (value > INT16_MAX) value = INT16_MAX;
        if (value < INT16_MIN) value = INT16_MIN;
        options[count++] = static_cast<int16_t>(value);
    }
    // An empty list becomes the single option 0, which asks for nothing and tests nothing, so all
    // files are selected.
    if (count == 0) options[count++] = 0;
    std::memcpy(selection_state.selection_options, options, sizeof options);
    selection_state.option_count = count;
    return 0;
}

// The same state that parse_options leaves for an empty list, used when the entry ends with a key
// other than Enter.
void set_single_option_zero() {
    selection_state.selection_options[0] = 0;
    selection_state.option_count = 1;
}

// Shows the options and lets the user edit the list; returns 1 on Esc.
int enter_options(char* buffer) {
    // After a bad list the loop shows the menu again with the text still in buffer, so the user
    // corrects it instead of typing it anew.
    for (;;) {
        put_text(option_menu_text, 1);
        if (db.subset_valid) put_text("\n               12 - select from previous subset", 1);
        put_texts(1,
                  {"\nEnter/edit list of desired options (none for all files) or ", "ESC", ":\n"});
        uint16_t key = edit_line(OPTION_BUFFER_WIDTH, -1, 0, buffer, ED_MACROS | ED_BEEP);
        // Esc cancels, while another key that ends the entry goes on with all files; in both cases
        // the typed text is not parsed.
        if (key != KEY_ENTER) {
            set_single_option_zero();
            return key == KEY_ESC ? 1 : 0;
        }
        if (parse_options(buffer) == 0) return 0;
    }
}

// Shows the message of an illegal or duplicate option; returns 1 then.
int validate_option(int option) {
    const char* format = nullptr;
    // The range is checked first because used() indexes an array with the option and does no check
    // of its own. The highest option starts from the previous subset, so it is legal only while
    // there is one.
    if (option > HIGHEST_OPTION || option < LOWEST_OPTION ||
        (option == HIGHEST_OPTION && !db.subset_valid))
        format = "Illegal selection option %d\n";
    else if (used(option))
        format = "Duplicate selection option %d\n";
    if (!format) {
        // Marking the option here is what makes file_matches apply it, and what makes a second
        // mention of the same number a duplicate.
        option_used(option) = true;
        return 0;
    }
    std::snprintf(con.msg_buf, MSG_BUF_SIZE, format, option);
    show_msg(con.msg_buf, MSG_NO_WAIT);
    return 1;
}

// Asks for a spec list in line mode until it is not empty; returns 1 on Esc.
int ask_spec_list(const char* prompt, FilespecNode** list) {
    const uint16_t mode = LIST_LINE_MODE;
    for (;;) {
        put_text_line(prompt, 1);
        GET_LIST(list, &mode);
        // Esc is told from an empty entry by this flag, so it has to be looked at before the list.
        if (line_editor.edit_aborted) return 1;
        if (*list) return 0;
    }
}

// Asks for a pattern; with `required` an empty entry asks again. Returns 1 on Esc.
int ask_pattern(const char* prompt, bool prompt_line, int width, bool required, char** pattern) {
    // getname gives null for an empty entry as well as on Esc, so edit_aborted decides first.
    // Where the entry is not required the null is stored as the answer: for option 4 or 5 it
    // selects the files that have no comment or no category.
    for (;;) {
        if (prompt_line)
            put_text_line(prompt, 1);
        else
            put_text(prompt, 1);
        char* entry = getname(width, 1, "");
        if (line_editor.edit_aborted) return 1;
        if (entry || !required) {
            *pattern = entry;
            return 0;
        }
    }
}

// Pads a disk pattern to the width of the volume names, unless it starts with "*". Returns 1 when
// memory ran out.
int pad_disk_pattern(char** pattern) {
    if ((*pattern)[0] == '*') return 0;
    // One byte more than strncpy may fill: a pattern of the full 11 characters is copied without a
    // terminator, and the last zero byte ends it.
    char padded[DISK_PATTERN_WIDTH + 1] = {};
    std::strncpy(padded, *pattern, DISK_PATTERN_WIDTH);
    pad_volume_name(padded);
    // The copy is made before the typed text is released, and takes its place as the pattern that
    // release_patterns frees.
    char* copy = own_text(padded);
    release_text(*pattern);
    if (!copy) {
        show_msg("Out of memory in select_files", 0);
        return 1;
    }
    *pattern = copy;
    return 0;
}

int ask_disk_pattern(const char* prompt, char** pattern) {
    if (ask_pattern(prompt, false, DISK_PATTERN_WIDTH, true, pattern)) return 1;
    return pad_disk_pattern(pattern);
}

// Both limits are stored only after the second answer, so Esc at either prompt leaves the earlier
// range whole.
int ask_size_range() {
    put_text("Enter minimum file size: 0", 1);
    put_blanks(-1, 1);
    int32_t minimum = get_number(0, SIZE_ENTRY_WIDTH);
    if (line_editor.edit_aborted) return 1;
    put_text("Enter maximum file size: 10000000", 1);
    // The count is the length of the default at the end of the prompt, 8 for 10000000, as it is 1
    // for the 0 above.
    put_blanks(-8, 1);
    int32_t maximum = get_number(DEFAULT_MAX_SIZE, SIZE_ENTRY_WIDTH);
    if (line_editor.edit_aborted) return 1;
    selection_state.min_size = static_cast<uint32_t>(minimum);
    selection_state.max_size = static_cast<uint32_t>(maximum);
    return 0;
}

// No limit is given as 0 or 0xFFFF, the two ends of a packed 16-bit date, so file_matches compares
// without a special case for an open range. As with the sizes, nothing is stored until both dates
// are answered.
int ask_date_range() {
    uint16_t earliest = ask_date("earliest", 0);
    if (line_editor.edit_aborted) return 1;
    uint16_t latest = ask_date("latest", 0xFFFF);
    if (line_editor.edit_aborted) return 1;
    selection_state.earliest_date = earliest;
    selection_state.latest_date = latest;
    return 0;
}

int ask_search_strings() {
    for (;;) {
        put_text_line("Enter universal search strings (one per line, no * needed): ", 1);
        // A null list can mean Esc, no string entered or no memory; Esc ends the question and the
        // other two ask again. The old list is freed only once a new one is there to replace it.
        SearchNode* list = get_zip();
        if (line_editor.edit_aborted) return 1;
        if (list) {
            free_search_list(selection_state.search_strings);
            selection_state.search_strings = list;
            return 0;
        }
    }
}

// Asks for the parameter of one option; returns 1 when the user cancelled.
int ask_parameter(int option) {
    SelectionState& s = selection_state;
    switch (option) {
    case 1:
        // The texts come from a request, and while there are any long_spec_matches uses them in
        // place of the typed specs. Left over from an earlier selection they would hide what the
        // user enters now.
        s.select_texts.clear();
        return ask_spec_list("Enter file selection specs (one per line):", &s.select_specs);
    case 2:
        if (s.backup_mode)
            put_text("Subdirectory selection will only be applied to disk being checked for "
                     "backups\n",
                     1);
        return ask_pattern("Enter subdirectory name (with leading \\): ", false, PATTERN_WIDTH,
                           true, &s.subdir_pattern);
    case 3: return ask_disk_pattern("Enter disk name: ", &s.disk_pattern);
    case 4:
        return ask_pattern("Enter comment (* matches any, return matches none): ", false,
                           PATTERN_WIDTH, false, &s.comment_pattern);
    case 5:
        return ask_pattern("Enter category (* matches any, return matches none): ", false,
                           PATTERN_WIDTH, false, &s.category_pattern);
    case 6: return ask_date_range();
    case 7: return ask_size_range();
    case 8: put_text_line("Configured exceptions will be excluded", 1); return 0;
    case 9: put_text_line("Members of archive files will be excluded", 1); return 0;
    case 10: put_text_line("Only archive files and members will be included", 1); return 0;
    case 11: return ask_search_strings();
    case 12: put_text_line("Selection starting from previous subset", 1); return 0;
    case -1:
        // Cleared for the same reason as the selection texts in case 1, here for the rejection
        // specs.
        s.reject_texts.clear();
        return ask_spec_list("Enter file rejection specs (one per line):", &s.reject_specs);
    case -2:
        return ask_pattern("Enter subdirectory rejection name (with leading \\):", true,
                           PATTERN_WIDTH, true, &s.subdir_reject);
    case -3: return ask_disk_pattern("Enter disk rejection name: ", &s.disk_reject);
    case -4:
        return ask_pattern("Enter comment to reject (* matches any, return matches none):", true,
                           PATTERN_WIDTH, false, &s.comment_reject);
    case -5:
        return ask_pattern("Enter category to reject (* matches any, return matches none):", true,
                           PATTERN_WIDTH, false, &s.category_reject);
    // Option 0 ends up here: it has no parameter.
    default: return 0;
    }
}

// Validates the options in order and asks for their parameters: 0 when all are answered, 1 after
// an illegal or duplicate option, 2 when the user cancelled.
int collect_parameters() {
    // The flags start clear in each round; otherwise the options accepted before a mistake would
    // count as duplicates when the list is entered again.
    std::memset(selection_state.option_used, 0, sizeof selection_state.option_used);
    for (int k = 0; k < selection_state.option_count; k++) {
        int option = selection_state.selection_options[k];
        // An option is checked just before its own question, so a bad number late in the list is
        // found after the earlier parameters were answered. The caller has to release those
        // patterns.
        if (validate_option(option)) return 1;
        if (ask_parameter(option)) return 2;
    }
    return 0;
}

// One matching spec is enough, and in it both name and extension must match. An empty list matches
// no file.
bool spec_list_matches(const FilespecNode* list, const FileRecord& file) {
    for (; list; list = list->next)
        if (wildmatch(list->name, file.name) && wildmatch(list->ext, file.ext)) return true;
    return false;
}

// The long name of file index in CP437, matched as the 8.3 names are; false when it has none.
bool long_name_of(uint16_t index, std::string* name) {
    // The long names are kept in UTF-8 apart from the file records, while the patterns are
    // compared byte by byte as CP437, hence the conversion.
    const char* long_name = sidecar_long_name(index);
    if (!long_name) return false;
    *name = utf8_to_cp437(long_name);
    return true;
}

// A spec list matched against the long name of file index, without regard to case: the specs
// as given whole, or those typed in the fields ("NAME.EXT").
bool long_spec_matches(const FilespecNode* list, const std::vector<std::string>& texts,
                       uint16_t index) {
    std::string name;
    if (!long_name_of(index, &name)) return false;
    // No flag but the one for case is given, so a * also runs across dots in the long name. A
    // result other than 0, be it a mismatch or an error, counts as no match.
    for (const std::string& text : texts)
        if (fnmatch(text.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    // With texts given, the list holds the same specs cut to 12 characters, and trying those too
    // could match more than was asked: Budget 2024*.xlsx is cut to BUDGET 2024*, which has lost
    // its extension.
    if (!texts.empty()) return false;
    for (; list; list = list->next) {
        // The dot is put back only before an extension, since fnmatch would otherwise demand a dot
        // at the end of the long name.
        std::string text = std::string(list->name) + (list->ext[0] ? "." : "") + list->ext;
        if (fnmatch(text.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    }
    return false;
}

// Either name will do, the 8.3 name being tried first. For the rejection specs this means that a
// match on one of the two names is enough to leave the file out.
bool specs_match(const FilespecNode* list, const std::vector<std::string>& texts, uint16_t index) {
    return spec_list_matches(list, db.files[index]) || long_spec_matches(list, texts, index);
}

// An archive of a kind beyond the table (an ARJ, a self-extracting program): its members follow
// its record.
bool holds_members(uint16_t index) {
    // Looking at the next record is enough, because members stand directly behind their archive. A
    // member's subdir field holds the index of the archive's record and not a subdirectory, so it
    // must equal index. The sum is an int and does not wrap at 65535.
    return index + 1 < db.file_count && (db.files[index + 1].volume & MEMBER_FLAG) &&
           db.files[index + 1].subdir == index;
}

// The comparison is exact, case included. It accepts an archive by its extension even when no
// members of it are in the catalogue; holds_members covers the opposite case.
bool is_archive_extension(const char* ext) {
    for (const ArcRow& row : arc_table)
        if (std::strcmp(row.ext, ext) == 0) return true;
    return false;
}

// A missing pattern matches a missing text; otherwise the pattern must match.
bool optional_matches(const char* pattern, const char* text) {
    // The both-missing case is settled here, before the pattern reaches wildmatch.
    if (!pattern && !text) return true;
    return wildmatch(pattern, text) != 0;
}

bool search_matches(const FileRecord& file, uint16_t index) {
    std::string long_name;
    // The long name is fetched and converted once, ahead of the loop over the strings. The strings
    // are alternatives: a file passes as soon as one of them fits one of its texts.
    bool has_long = long_name_of(index, &long_name);
    for (const SearchNode* node = selection_state.search_strings; node; node = node->next)
        if (wildmatch(node->text, file.name) || wildmatch(node->text, file.ext) ||
            wildmatch(node->text, file.comment) || wildmatch(node->text, file.category) ||
            (has_long && wildmatch(node->text, long_name.c_str())))
            return true;
    return false;
}

// A spec list of entries as typed: upper case, cut to the entry's width, split into name and
// extension; entries with neither are left out. Null for an empty list or when memory ran out
// (*failed set).
FilespecNode* spec_list_of(const std::vector<std::string>& entries, bool* failed) {
    constexpr size_t SPEC_WIDTH = 12;
    FilespecNode* list = nullptr;
    // tail points at the link to fill next, at first the list head itself, so nodes are appended
    // in the order of the entries and the first needs no special case.
    FilespecNode** tail = &list;
    *failed = false;
    for (const std::string& entry : entries) {
        std::string typed = entry.substr(0, SPEC_WIDTH);
        for (char& c : typed)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto* node = static_cast<FilespecNode*>(dos_mem_alloc(sizeof(FilespecNode)));
        if (!node) {
            // The nodes built so far are freed, so a failure hands back nothing. The caller must
            // look at the failed flag, as null is also the result for an empty list.
            free_list(list);
            *failed = true;
            return nullptr;
        }
        // This also sets next to null, which is what ends the list at its last node.
        std::memset(node, 0, sizeof *node);
        splitname(typed.c_str(), node->name, node->ext);
        // The node is not linked yet, so it can be dropped without touching the list.
        if (node->name[0] == '\0' && node->ext[0] == '\0') {
            dos_mem_free(node);
            continue;
        }
        *tail = node;
        tail = &node->next;
    }
    return list;
}

// A search list of texts as given: each "*" and the upper-case text, whole (a long name may
// hold more than the entry's field).
// Null for an empty list or when memory ran out (*failed set).
SearchNode* search_list_of(const std::vector<std::string>& entries, bool* failed) {
    SearchNode* list = nullptr;
    SearchNode** tail = &list;
    *failed = false;
    for (const std::string& entry : entries) {
        // The leading * lets the text begin anywhere in a name or comment. An entry budget is
        // stored as *BUDGET, 7 characters in a block of 8 bytes with the terminator.
        std::string text = "*" + entry;
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto* node = static_cast<SearchNode*>(dos_mem_alloc(sizeof(SearchNode)));
        char* copy = static_cast<char*>(dos_mem_alloc(text.size() + 1));
        if (!node || !copy) {
            dos_mem_free(node);
            dos_mem_free(copy);
            free_search_list(list);
            *failed = true;
            return nullptr;
        }
        // The node owns this copy; free_search_list frees both.
        std::memcpy(copy, text.c_str(), text.size() + 1);
        node->text = copy;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    return list;
}

// True when file_matches would pass every file: no option but 0 (all files) or 1 with a spec *.*
// among its specs (every name and extension match it), and no .ID entries left out.
bool tests_nothing() {
    // In compare mode file_matches drops records with an empty name even without options, so the
    // shortcut would keep too many.
    if (selection_state.compare_mode) return false;
    bool all_specs = false;
    for (const FilespecNode* spec = selection_state.select_specs; spec; spec = spec->next)
        all_specs |= std::strcmp(spec->name, "*") == 0 && std::strcmp(spec->ext, "*") == 0;
    // Option 12 counts as a test here, although it tests no file itself: the shortcut takes the
    // whole catalogue and would lose the limit to the previous subset.
    for (int option = LOWEST_OPTION; option <= HIGHEST_OPTION; option++)
        if (option != 0 && used(option) && !(option == 1 && all_specs)) return false;
    return true;
}

// Tests the base list (the previous subset or the whole catalogue) and keeps the passing files.
uint16_t run_tests() {
    uint16_t kept = 0;
    // With nothing to test, each entry of the work list is simply its own position: 0, 1, 2 and so
    // on.
    if (tests_nothing()) {
        for (; kept < db.file_count; kept++)
            db.work_index[kept] = kept;
        return kept;
    }
    if (used(12)) {
        // The subset is narrowed in place. kept never runs ahead of k, so an entry is read before
        // it can be overwritten: from 3, 8, 9 with 8 failing, the list becomes 3, 9 and kept is 2.
        // The new count reaches db.work_count only in run_selection.
        for (uint16_t k = 0; k < db.work_count; k++) {
            // The top bit of an entry is masked off before it serves as a file index, and the
            // entries kept are stored without it.
            auto index = static_cast<uint16_t>(db.work_index[k] & 0x7FFF);
            if (file_matches(index)) db.work_index[kept++] = index;
        }
    } else {
        for (uint16_t i = 0; i < db.file_count; i++)
            if (file_matches(i)) db.work_index[kept++] = i;
    }
    return kept;
}

} // namespace

// The reference lets a caller set the flag as well as read it. The option is not checked, so it
// must lie between LOWEST_OPTION and HIGHEST_OPTION.
bool& option_used(int option) {
    return selection_state.option_used[option - LOWEST_OPTION];
}

// Covers only the single patterns. The spec lists and search strings outlive a run and are freed
// when they are replaced or by reset_selection_state.
void release_patterns() {
    SelectionState& s = selection_state;
    for (char** pattern :
         {&s.subdir_pattern, &s.disk_pattern, &s.comment_pattern, &s.category_pattern,
          &s.subdir_reject, &s.disk_reject, &s.comment_reject, &s.category_reject})
        release_text(*pattern);
}

// The lists and patterns are freed before the assignment, which would otherwise overwrite the last
// pointers to them. The modes and ranges go back to their defaults too, so a caller sets those
// afterwards.
void reset_selection_state() {
    release_patterns();
    free_list(selection_state.select_specs);
    free_list(selection_state.reject_specs);
    free_search_list(selection_state.search_strings);
    selection_state = SelectionState{};
}

// Stands in for the prompts when the options are known beforehand; run_selection follows. On a
// result of 1 the selection must not be run: options ahead of the refused one are already marked
// and their lists replaced.
int set_selection(const SelectionRequest& request) {
    SelectionState& s = selection_state;
    // Checked before the copy, because the options go into an array of fixed size.
    if (request.options.size() > MAX_SELECTION_OPTIONS) {
        show_msg("Too many selection options\n", MSG_NO_WAIT);
        return 1;
    }
    std::memset(s.option_used, 0, sizeof s.option_used);
    s.option_count = 0;
    for (int16_t option : request.options)
        s.selection_options[s.option_count++] = option;
    if (s.option_count == 0) s.selection_options[s.option_count++] = 0;
    for (int k = 0; k < s.option_count; k++) {
        int option = s.selection_options[k];
        if (validate_option(option)) return 1;
        bool failed = false;
        if (option == 1 || option == -1) {
            FilespecNode* list =
                spec_list_of(option == 1 ? request.file_specs : request.file_rejects, &failed);
            FilespecNode** kept = option == 1 ? &s.select_specs : &s.reject_specs;
            // The old list is given up only when the new one was built. The whole entries are kept
            // beside it, since the list has them cut to the 8.3 width and long names need the full
            // text.
            if (!failed) {
                free_list(*kept);
                *kept = list;
                (option == 1 ? s.select_texts : s.reject_texts) =
                    option == 1 ? request.file_specs : request.file_rejects;
            }
        } else if (option == 11) {
            SearchNode* list = search_list_of(request.search_texts, &failed);
            if (!failed) {
                free_search_list(s.search_strings);
                s.search_strings = list;
            }
        } else if ((option >= 2 && option <= 7) || (option <= -2 && option >= -5)) {
            std::snprintf(con.msg_buf, MSG_BUF_SIZE, "Selection option %d is only asked\n", option);
            show_msg(con.msg_buf, MSG_NO_WAIT);
            return 1;
        }
        if (failed) {
            show_msg("Out of memory in select_files", 0);
            return 1;
        }
    }
    return 0;
}

// Asks only for the parameter and does not mark the option as used; file_matches ignores the
// answer until the flag is set through option_used.
int ask_selection_parameter(int option) {
    return ask_parameter(option);
}

// With preset 0 the user enters the options; otherwise those already in selection_state are taken
// and only their parameters are asked. Returns 0 when files were selected, 1 when the user
// cancelled, an option was refused or no file matched.
int select_files(int preset) {
    char buffer[OPTION_BUFFER_WIDTH + 1] = {};
    if (preset == 0) {
        clear_screen(1);
        std::strncpy(buffer, cfg.default_selection, OPTION_BUFFER_WIDTH);
    }
    for (;;) {
        if (preset == 0 && enter_options(buffer)) return 1;
        int result = collect_parameters();
        if (result == 0) break;
        // The next round asks for all parameters again, so the patterns answered so far are let
        // go. A preset list cannot be edited by the user, so a bad option in it ends the selection
        // instead of repeating it.
        release_patterns();
        if (result == 2 || preset != 0) return 1;
    }
    return run_selection();
}

int run_selection() {
    put_text("Selecting...", 1);
    // The tests read the patterns, so they have to be finished before release_patterns below.
    db.work_count = run_tests();
    new_line(1);
    release_patterns();
    if (db.work_count == 0) {
        show_msg("\nNo files match selection criteria", MSG_NO_BELL | MSG_HERE);
        return 1;
    }
    new_line(1);
    put_int(static_cast<int16_t>(db.work_count), 0, 1);
    put_text_line(" files match selection criteria", 1);
    // Reached only with at least one file in the list; from here on option 12 is offered and
    // accepted.
    db.subset_valid = true;
    return 0;
}

// The options in use are joined by "and": the first one that fails drops the file. The patterns
// behind the flags must still be held, so a call after run_selection needs them set anew.
int file_matches(uint16_t index) {
    const SelectionState& s = selection_state;
    const FileRecord& file = db.files[index];
    uint16_t volume = file.volume & VOLUME_MASK;
    bool member = (file.volume & MEMBER_FLAG) != 0;
    // A member has no subdirectory of its own, and its path is that of its archive. If file 12 is
    // a member with subdir 11, and file 11 has subdir 3, the path is that of subdirectory 3.
    uint16_t subdir = member ? db.files[file.subdir].subdir : file.subdir;
    const char* path = db.subdirs[subdir].path;
    const char* disk = db.volumes[volume].name;

    if (used(1) && !specs_match(s.select_specs, s.select_texts, index)) return 0;
    // In backup mode the subdirectory limits only the disk being checked; files on other disks
    // pass this test whatever their path.
    if (used(2) && !(s.backup_mode && volume != s.backup_disk) &&
        !wildmatch(s.subdir_pattern, path))
        return 0;
    if (used(3) && !wildmatch(s.disk_pattern, disk)) return 0;
    if (used(4) && !optional_matches(s.comment_pattern, file.comment)) return 0;
    if (used(5) && !optional_matches(s.category_pattern, file.category)) return 0;
    // Both ends belong to the range, here and for the sizes.
    if (used(6) && (file.date < s.earliest_date || file.date > s.latest_date)) return 0;
    if (used(7) && (file.size < s.min_size || file.size > s.max_size)) return 0;
    if (used(8) && spec_list_matches(cfg.exceptions, file)) return 0;
    if (used(9) && member) return 0;
    // Three ways to pass: being a member, having an extension from the archive table, or being
    // followed by members.
    if (used(10) && !member && !is_archive_extension(file.ext) && !holds_members(index)) return 0;
    if (used(-1) && specs_match(s.reject_specs, s.reject_texts, index)) return 0;
    if (used(-2) && wildmatch(s.subdir_reject, path)) return 0;
    if (used(-3) && wildmatch(s.disk_reject, disk)) return 0;
    if (used(-4) && wildmatch(s.comment_reject, file.comment)) return 0;
    if (used(-5) && wildmatch(s.category_reject, file.category)) return 0;
    if (used(11)) return search_matches(file, index) ? 1 : 0;
    if (s.compare_mode && file.name[0] == '\0') return 0;
    return 1;
}

// Collects strings until an empty entry, and the caller then owns the list. Null is returned for
// Esc, for no strings at all and when memory ran out; line_editor.edit_aborted tells Esc from the
// others.
SearchNode* get_zip() {
    SearchNode* list = nullptr;
    SearchNode** tail = &list;
    for (;;) {
        put_text("Search string: ", 1);
        char* entry = getname(SEARCH_WIDTH, 1, "");
        if (line_editor.edit_aborted) {
            free_search_list(list);
            return nullptr;
        }
        if (!entry) return list;
        size_t length = std::strlen(entry);
        auto* node = static_cast<SearchNode*>(dos_mem_alloc(sizeof(SearchNode)));
        // Two bytes more than the entry, for the leading * and the terminator: ZIP takes 5.
        auto* text = static_cast<char*>(dos_mem_alloc(length + 2));
        if (!node || !text) {
            dos_mem_free(node);
            dos_mem_free(text);
            release_text(entry);
            show_msg("Out of memory in get_zip", MSG_BOTTOM);
            free_search_list(list);
            return nullptr;
        }
        text[0] = '*';
        // The length includes the entry's terminator, which ends the new text.
        std::memcpy(text + 1, entry, length + 1);
        release_text(entry);
        node->text = text;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
}

void free_search_list(SearchNode* list) {
    while (list) {
        // The link is read before the node that holds it is freed.
        SearchNode* next = list->next;
        dos_mem_free(list->text);
        dos_mem_free(list);
        list = next;
    }
}

uint16_t ask_date(const char* label, uint16_t no_limit) {
    for (;;) {
        put_texts(1, {"Enter ", label, " date (", date_order.style_name, "): (no limit)"});
        put_blanks(-10, 1);
        char* entry = getname(DATE_WIDTH, 1, "");
        // Esc gives no_limit just as an empty entry does, so the caller has to check edit_aborted
        // before using the date.
        if (!entry) return no_limit;
        int numbers[3] = {};
        int count = std::sscanf(entry, "%d/%d/%d", &numbers[0], &numbers[1], &numbers[2]);
        release_text(entry);
        // All three numbers are needed; a partial date such as 6/95 is asked again.
        if (count < 3) {
            show_msg("\nInvalid date", MSG_NO_WAIT);
            continue;
        }
        // The numbers come in the order of the configured date style, and date_order.fields tells
        // which part of the date each one is.
        int field[3] = {};
        for (int k = 0; k < 3; k++)
            field[date_order.fields[k]] = numbers[k];
        int year = field[DATE_YEAR];
        // Brings the year to a count from 1900: 95 stays 95, 24 becomes 124, and 2024 becomes 124
        // by the next line.
        if (year < 80) year += 100;
        if (year > 1900) year -= 1900;
        // The DOS date format: years since 1980 from bit 9 up, the month from bit 5, the day in
        // the low five bits. 15 June 1995 gives 15 * 512 + 6 * 32 + 15 = 7887. With the year on
        // top, packed dates compare in calendar order, which the range test relies on.
        unsigned packed = (static_cast<unsigned>(year - 80) << 9) |
                          (static_cast<unsigned>(field[DATE_MONTH]) << 5) |
                          (static_cast<unsigned>(field[DATE_DAY]) & 31u);
        return static_cast<uint16_t>(packed);
    }
}
