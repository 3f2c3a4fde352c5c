#include "reports/sorting.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "dos/memory.h"
#include "reports/selection.h"
#include "ui/console.h"

SortState sort_state;

void reset_sort_state() {
    sort_state = SortState{};
}

namespace {

constexpr int SORT_STACK_SIZE = 20;
constexpr int SMALL_RANGE = 6; // ranges of fewer than seven entries wait for the insertion pass

int sign_of(int value) {
    return (value > 0) - (value < 0);
}

// The archive's record for a member, the file itself otherwise.
const FileRecord& archive_or_self(const FileRecord& file) {
    // A member's subdir is the index of its archive's record and not a subdirectory number, so a
    // subdirectory may only be looked up through the result of this function.
    if (file.volume & MEMBER_FLAG) return db.files[file.subdir];
    return file;
}

const char* volume_name(const FileRecord& file) {
    return db.volumes[file.volume & VOLUME_MASK].name;
}

bool is_member(const FileRecord& file) {
    return (file.volume & MEMBER_FLAG) != 0;
}

// Compares two texts with the letters a..z folded to upper case.
int compare_folded(const char* a, const char* b) {
    for (;; a++, b++) {
        // Bytes are read as unsigned, so characters above 127 sort after the ASCII letters. A text
        // that ends first meets a zero and sorts first: AB comes before abc.
        int ca = static_cast<unsigned char>(*a);
        int cb = static_cast<unsigned char>(*b);
        if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
        if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
}

// Optional texts: absent before present, otherwise folded comparison. Returns the signed result
// before the direction is applied.
int compare_optional(const char* a, const char* b) {
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return sign_of(compare_folded(a, b));
}

// The sign of a 32-bit signed difference.
int difference_sign(uint32_t a, uint32_t b) {
    // The subtraction wraps, so 1 against 2 gives 0xFFFFFFFF, read as -1. The sign is the true
    // order only for values less than 2^31 apart.
    return sign_of(static_cast<int32_t>(a - b));
}

// While the work list is sorted, disk names and subdirectory paths are compared by their rank in
// the byte order of the names, worked out once for the sort (equal names share a rank).
struct NameRanks {
    // True only from the filling of the ranks to the end of the sort in choose_sort. Afterwards
    // the vectors keep old contents that need not fit the catalogue any more.
    bool valid = false;
    std::vector<uint32_t> volume, subdir;
    std::vector<uint32_t> file_volume, file_subdir; // the ranks of each listed file's place
};
NameRanks name_ranks;

// Sorts the indexes by name, then hands out ranks in that order, raising the rank only where a
// name differs from the one before. The names B, A, B get the ranks 1, 0, 1.
template <typename NameOf>
void rank_names(uint16_t count, NameOf name_of, std::vector<uint32_t>* ranks) {
    std::vector<uint16_t> order(count);
    for (uint16_t i = 0; i < count; i++)
        order[i] = i;
    auto before = [&](uint16_t a, uint16_t b) { return std::strcmp(name_of(a), name_of(b)) < 0; };
    std::sort(order.begin(), order.end(), before);
    ranks->assign(count, 0);
    uint32_t rank = 0;
    for (size_t k = 0; k < order.size(); k++) {
        if (k > 0 && before(order[k - 1], order[k])) rank++;
        (*ranks)[order[k]] = rank;
    }
}

void rank_sort_names() {
    rank_names(
        db.volume_count, [](uint16_t v) { return db.volumes[v].name; }, &name_ranks.volume);
    rank_names(
        db.subdir_count, [](uint16_t d) { return db.subdirs[d].path; }, &name_ranks.subdir);
    // The tables cover the whole catalogue so that any file index fits, but only listed files get
    // their rank. The work list has to be complete before this runs.
    name_ranks.file_volume.assign(db.file_count, 0);
    name_ranks.file_subdir.assign(db.file_count, 0);
    for (uint16_t i = 0; i < db.work_count; i++) {
        uint16_t f = db.work_index[i];
        const FileRecord& self = archive_or_self(db.files[f]);
        name_ranks.file_volume[f] = name_ranks.volume[self.volume & VOLUME_MASK];
        name_ranks.file_subdir[f] = name_ranks.subdir[self.subdir];
    }
    name_ranks.valid = true;
}

int compare_ranks(const std::vector<uint32_t>& ranks, uint16_t a, uint16_t b) {
    return (ranks[a] > ranks[b]) - (ranks[a] < ranks[b]);
}

// Key 1 or 2 right after keys 10 and 11 compared equal: an archive comes before its own members.
int archive_before_members(const FileRecord& a, const FileRecord& b, uint16_t ia, uint16_t ib) {
    // A member names its archive by file index, so b.subdir equal to ia means that a is the very
    // archive holding b. An archive that merely has the same name gives 0.
    if (is_member(b) && !is_member(a) && b.subdir == ia) return -1;
    if (is_member(a) && !is_member(b) && a.subdir == ib) return 1;
    return 0;
}

// The quicksort on an explicit stack and the insertion pass of index_sort, for entries of any
// kind: the order it leaves depends only on what the comparisons answer.
template <typename T, typename Compare> void sort_entries(T* a, uint16_t n, Compare compare) {
    if (n < 2) return;
    int low[SORT_STACK_SIZE], high[SORT_STACK_SIZE];
    int pending = 0;
    auto push = [&](int lo, int hi) {
        if (pending == SORT_STACK_SIZE) return; // left to the insertion pass
        low[pending] = lo;
        high[pending] = hi;
        pending++;
    };
    push(0, n - 1);
    while (pending > 0) {
        pending--;
        int lo = low[pending], hi = high[pending];
        if (hi - lo < SMALL_RANGE) continue;
        std::swap(a[lo], a[lo + (hi - lo) / 2]);
        int i = lo + 1, j = hi;
        for (;;) {
            while (i < j && compare(a[i], a[lo]) < 0)
                i++;
            while (i <= j && compare(a[lo], a[j]) < 0)
                j--;
            if (i >= j) break;
            std::swap(a[i], a[j]);
            i++;
            j--;
            if (i > j) break;
        }
        std::swap(a[lo], a[j]);
        bool left_larger = j - lo > hi - j;
        if (left_larger && lo + 1 < j) push(lo, j - 1);
        if (j + 1 < hi) push(j + 1, hi);
        if (!left_larger && lo + 1 < j) push(lo, j - 1);
        if (pending >= SORT_STACK_SIZE) show_msg("qsort failure", 0);
    }
    for (int i = 1; i < n; i++)
        for (int k = i; k > 0 && compare(a[k - 1], a[k]) > 0; k--)
            std::swap(a[k - 1], a[k]);
}

int compare_keys_from(int k, uint16_t ia, uint16_t ib);

// Packed keys: while the work list is sorted, the leading keys of each file are written once into
// a few 64-bit words whose unsigned order is the order of those keys (a descending key's bits
// inverted), so that most comparisons look at a word or two. Files with equal words are
// compared by the keys the words do not hold in full, as compare_files would.
constexpr int MAX_KEY_WORDS = 3;

struct KeyPlan {
    int words = 0;      // 0: no key can be packed
    int bits = 0;       // of them, the bits written
    int keys = 0;       // the leading keys written, the last perhaps in part
    int whole_keys = 0; // of them, the keys held in full
    bool all = false;   // every key held in full: equal words, equal files
};

uint64_t low_bits(int width) {
    return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

// Whether every difference of two listed files' sizes fits a 32-bit signed difference.
bool sizes_fit_difference() {
    uint32_t least = UINT32_MAX, most = 0;
    for (uint16_t i = 0; i < db.work_count; i++) {
        uint32_t size = db.files[db.work_index[i]].size;
        least = std::min(least, size);
        most = std::max(most, size);
    }
    return db.work_count == 0 || most - least <= INT32_MAX;
}

// The bits a key takes: 0 for a key that cannot be packed, -1 for a text, which takes what is
// left. Sizes are packed only when every difference fits the 32-bit signed difference that
// compares them.
int key_bits(uint16_t key) {
    switch (key) {
    case SORT_DISK:
    case SORT_SUBDIR: return 16;
    case SORT_NAME: return 1 + 64; // .ID entries first in either direction, then the name
    case SORT_EXT: return 1 + 24;
    case SORT_DISK_NUMBER:
    case SORT_DATE: return 32;
    case SORT_SIZE: return sizes_fit_difference() ? 32 : 0;
    case SORT_CATEGORY:
    case SORT_COMMENT: return -1;
    default: return 0;
    }
}

KeyPlan plan_keys() {
    KeyPlan plan;
    int bits = 0;
    for (; plan.keys < sort_state.sort_key_count; plan.keys++) {
        int need = key_bits(sort_state.sort_keys[plan.keys]);
        if (need == 0) break;
        if (need < 0 || bits + need > MAX_KEY_WORDS * 64) {
            bits = MAX_KEY_WORDS * 64; // this key's first bits only
            plan.keys++;
            break;
        }
        bits += need;
        plan.whole_keys++;
    }
    plan.words = (bits + 63) / 64;
    plan.bits = bits;
    plan.all = plan.whole_keys == sort_state.sort_key_count;
    return plan;
}

// Writes fields into the words, first bit first.
struct KeyWriter {
    uint64_t* words;
    unsigned size; // bits
    unsigned at = 0;

    unsigned room() const { return size - at; }
    // Appends a field of width bits (at most 64); of a field that does not fit, its first bits.
    void put(uint64_t value, unsigned width) {
        unsigned take = std::min(width, room());
        if (take == 0) return;
        value = (value >> (width - take)) & low_bits(static_cast<int>(take));
        unsigned free = 64 - at % 64;
        uint64_t* word = words + at / 64;
        if (take <= free) {
            *word |= value << (free - take);
        } else {
            word[0] |= value >> (take - free);
            word[1] |= value << (64 - (take - free));
        }
        at += take;
    }
};

// The first bytes of a name up to its NUL, the first in the highest bits, zeros after.
uint64_t name_bits(const char* name, unsigned bytes) {
    uint64_t value = 0;
    unsigned i = 0;
    for (; i < bytes && name[i] != '\0'; i++)
        value = value << 8 | static_cast<unsigned char>(name[i]);
    return i == 0 ? 0 : value << (8 * (bytes - i));
}

// Packs the keys of n entries field by field: a field lies at the same bits in every entry.
template <typename Entry> void pack_keys(const KeyPlan& plan, Entry* entries, size_t n) {
    const unsigned size = static_cast<unsigned>(plan.words) * 64;
    unsigned at = 0;
    // One field of width bits in every entry, from the file's index (of a field that does not
    // fit, its first bits).
    auto column = [&](unsigned width, auto value_of) {
        for (size_t i = 0; i < n; i++) {
            KeyWriter out{entries[i].words, size, at};
            out.put(value_of(entries[i].index), width);
        }
        at += std::min(width, size - at);
    };
    for (int k = 0; k < plan.keys; k++) {
        uint16_t key = sort_state.sort_keys[k];
        bool down = sort_state.sort_dirs[k] < 0;
        uint64_t flip = down ? ~uint64_t{0} : 0;
        auto flipped = [flip](uint64_t value, unsigned width) {
            return (value ^ flip) & low_bits(static_cast<int>(width));
        };
        switch (key) {
        case SORT_DISK:
            column(16, [&](uint16_t f) { return flipped(name_ranks.file_volume[f], 16); });
            break;
        case SORT_SUBDIR:
            column(16, [&](uint16_t f) { return flipped(name_ranks.file_subdir[f], 16); });
            break;
        case SORT_NAME:
        case SORT_EXT: {
            // .ID entries first in either direction, all alike.
            unsigned width = key == SORT_NAME ? 64 : 24;
            column(1, [](uint16_t f) -> uint64_t { return db.files[f].name[0] != '\0'; });
            column(width, [&](uint16_t f) -> uint64_t {
                const FileRecord& file = db.files[f];
                if (file.name[0] == '\0') return 0;
                const char* text = key == SORT_NAME ? file.name : file.ext;
                return flipped(name_bits(text, width / 8), width);
            });
            break;
        }
        case SORT_DISK_NUMBER:
            column(32, [&](uint16_t f) {
                const FileRecord& self = archive_or_self(db.files[f]);
                return flipped(static_cast<uint32_t>(label_number(volume_name(self))), 32);
            });
            break;
        case SORT_SIZE:
            column(32, [&](uint16_t f) { return flipped(db.files[f].size, 32); });
            break;
        case SORT_DATE:
            column(32, [&](uint16_t f) {
                const FileRecord& file = db.files[f];
                return flipped(uint32_t{file.date} << 16 | file.time, 32);
            });
            break;
        case SORT_CATEGORY:
        case SORT_COMMENT: {
            // Absent before present, then the first letters, folded as compare_folded folds them,
            // in what is left of the words.
            auto text_of = [key](uint16_t f) {
                return key == SORT_CATEGORY ? db.files[f].category : db.files[f].comment;
            };
            column(1, [&](uint16_t f) { return flipped(text_of(f) != nullptr, 1); });
            for (size_t i = 0; i < n; i++) {
                KeyWriter out{entries[i].words, size, at};
                const char* text = text_of(entries[i].index);
                while (out.room() > 0) {
                    int c = text ? static_cast<unsigned char>(*text) : 0;
                    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
                    if (c == 0) text = nullptr;
                    if (text) text++;
                    out.put(flipped(static_cast<uint64_t>(c), 8), 8);
                }
            }
            at = size;
            break;
        }
        default: break;
        }
    }
}

// The order of entries by their words alone, by a radix sort on their 16-bit digits (no
// comparisons to mispredict). False when two entries have equal words: only the comparison sort
// then gives the order it always gave to those.
template <int WORDS, typename Entry>
bool order_without_ties(const Entry* entries, size_t n, int bits, std::vector<uint16_t>* order) {
    const int digits = (bits + 15) / 16; // of the words in use, the first the highest
    auto digit_of = [](const Entry& e, int d) {
        return static_cast<unsigned>(e.words[d / 4] >> (16 * (3 - d % 4))) & 0xFFFF;
    };
    std::vector<uint32_t> count(65536);
    std::vector<uint16_t> from(n), to(n);
    for (size_t i = 0; i < n; i++)
        from[i] = static_cast<uint16_t>(i);
    for (int d = digits - 1; d >= 0; d--) {
        unsigned least = 0xFFFF, most = 0;
        for (size_t i = 0; i < n; i++) {
            unsigned digit = digit_of(entries[i], d);
            count[digit]++;
            least = std::min(least, digit);
            most = std::max(most, digit);
        }
        if (least < most) { // a digit with one value leaves the order as it is
            uint32_t sum = 0;
            for (unsigned v = least; v <= most; v++) {
                uint32_t here = count[v];
                count[v] = sum;
                sum += here;
            }
            for (size_t i = 0; i < n; i++)
                to[count[digit_of(entries[from[i]], d)]++] = from[i];
            from.swap(to);
        }
        if (least <= most) std::fill(count.begin() + least, count.begin() + most + 1, 0);
    }
    for (size_t i = 1; i < n; i++) {
        const Entry& a = entries[from[i - 1]];
        const Entry& b = entries[from[i]];
        if (std::equal(a.words, a.words + WORDS, b.words)) return false;
    }
    *order = std::move(from);
    return true;
}

template <int WORDS> bool sort_packed(const KeyPlan& plan) {
    struct Entry {
        uint64_t words[WORDS];
        uint16_t index;
    };
    // A block of zeros whose pages the packing fills at once: given in one call.
    const size_t n = db.work_count;
    std::unique_ptr<Entry, decltype(&std::free)> block(
        static_cast<Entry*>(std::calloc(n, sizeof(Entry))), &std::free);
    Entry* entries = block.get();
    if (!entries) return false;
    dos_mem_prefault(entries, n * sizeof(Entry));
    for (size_t i = 0; i < n; i++)
        entries[i].index = db.work_index[i];
    pack_keys(plan, entries, n);
    // Without two files of equal words the keys allow one order only, whichever sort makes it.
    std::vector<uint16_t> order;
    if (order_without_ties<WORDS>(entries, n, plan.bits, &order)) {
        for (size_t i = 0; i < n; i++)
            db.work_index[i] = entries[order[i]].index;
        return true;
    }
    sort_entries(entries, db.work_count, [&plan](const Entry& x, const Entry& y) {
        for (int w = 0; w < WORDS; w++)
            if (x.words[w] != y.words[w]) return x.words[w] < y.words[w] ? -1 : 1;
        return plan.all ? 0 : compare_keys_from(plan.whole_keys, x.index, y.index);
    });
    for (size_t i = 0; i < n; i++)
        db.work_index[i] = entries[i].index;
    return true;
}

// Sorts the work list with the name ranks in place: by packed keys when the leading key can be
// packed and the memory budget has room for them, else by compare_files alone (the same order).
void sort_work_list() {
    if (db.work_count < 2) return; // nothing to put in order
    KeyPlan plan = plan_keys();
    size_t room = size_t{db.work_count} * (plan.words * sizeof(uint64_t) + 3 * sizeof(uint64_t));
    bool sorted = false;
    if (plan.words > 0 && dos_mem_charge(room)) {
        sorted = plan.words == 1   ? sort_packed<1>(plan)
                 : plan.words == 2 ? sort_packed<2>(plan)
                                   : sort_packed<3>(plan);
        dos_mem_uncharge(room);
    }
    if (!sorted) index_sort(db.work_index, db.work_count, compare_files);
}

} // namespace

int choose_sort(int mode) {
    if (mode == 0 && ask_sort_keys()) return 1;
    if (sort_state.sort_keys[0] == SORT_NONE) return 0;
    put_text("Sorting...", 1);
    rank_sort_names();
    sort_work_list();
    name_ranks = NameRanks{};
    new_line(1);
    return 0;
}

void index_sort(uint16_t* a, uint16_t n, IndexCompare compare) {
    sort_entries(a, n, [compare](const uint16_t& x, const uint16_t& y) { return compare(&x, &y); });
}

int compare_files(const uint16_t* pa, const uint16_t* pb) {
    int k = 0;
    if (name_ranks.valid) {
        // Leading disk and subdirectory keys, from the ranks alone.
        for (; k < sort_state.sort_key_count; k++) {
            uint16_t key = sort_state.sort_keys[k];
            const std::vector<uint32_t>* ranks = key == SORT_DISK     ? &name_ranks.file_volume
                                                 : key == SORT_SUBDIR ? &name_ranks.file_subdir
                                                                      : nullptr;
            if (!ranks) break;
            uint32_t x = (*ranks)[*pa], y = (*ranks)[*pb];
            if (x != y) return (x < y ? -1 : 1) * sort_state.sort_dirs[k];
        }
    }
    return compare_keys_from(k, *pa, *pb);
}

namespace {

// Compares two files under the keys from key k on (those before it compared equal).
int compare_keys_from(int k, uint16_t ia, uint16_t ib) {
    const FileRecord& a = db.files[ia];
    const FileRecord& b = db.files[ib];
    const FileRecord& a_self = archive_or_self(a);
    const FileRecord& b_self = archive_or_self(b);
    int archive_equal = 0; // keys 10 and 11 that compared equal so far
    for (; k < sort_state.sort_key_count; k++) {
        int d = sort_state.sort_dirs[k];
        uint16_t key = sort_state.sort_keys[k];
        if (key == SORT_NAME || key == SORT_EXT || key == SORT_ARCHIVE_NAME ||
            key == SORT_ARCHIVE_EXT) {
            bool a_id = a.name[0] == '\0', b_id = b.name[0] == '\0';
            if (a_id && !b_id) return -1;
            if (b_id && !a_id) return 1;
            if (a_id && b_id) continue;
        }
        int r = 0;
        switch (key) {
        case SORT_NAME:
        case SORT_EXT:
            if (archive_equal == 2) {
                archive_equal = 3;
                int order = archive_before_members(a, b, ia, ib);
                if (order) return order;
            }
            r = key == SORT_NAME ? std::strcmp(a.name, b.name) : std::strcmp(a.ext, b.ext);
            break;
        case SORT_DISK: {
            // One volume has one name.
            uint16_t va = a_self.volume & VOLUME_MASK, vb = b_self.volume & VOLUME_MASK;
            r = va == vb           ? 0
                : name_ranks.valid ? compare_ranks(name_ranks.volume, va, vb)
                                   : std::strcmp(db.volumes[va].name, db.volumes[vb].name);
            break;
        }
        case SORT_DISK_NUMBER:
            r = difference_sign(static_cast<uint32_t>(label_number(volume_name(a_self))),
                                static_cast<uint32_t>(label_number(volume_name(b_self))));
            break;
        case SORT_SUBDIR:
            r = a_self.subdir == b_self.subdir ? 0
                : name_ranks.valid
                    ? compare_ranks(name_ranks.subdir, a_self.subdir, b_self.subdir)
                    : std::strcmp(db.subdirs[a_self.subdir].path, db.subdirs[b_self.subdir].path);
            break;
        case SORT_SIZE: r = difference_sign(a.size, b.size); break;
        case SORT_DATE:
            r = sign_of(a.date - b.date);
            if (r == 0) r = sign_of(a.time - b.time);
            break;
        case SORT_CATEGORY: r = compare_optional(a.category, b.category); break;
        case SORT_COMMENT: r = compare_optional(a.comment, b.comment); break;
        case SORT_ARCHIVE_NAME:
        case SORT_ARCHIVE_EXT:
            r = key == SORT_ARCHIVE_NAME ? std::strcmp(a_self.name, b_self.name)
                                         : std::strcmp(a_self.ext, b_self.ext);
            if (r == 0) archive_equal++;
            break;
        case SORT_BACKUP_DISK: {
            bool a_on = (a_self.volume & VOLUME_MASK) == selection_state.backup_disk;
            bool b_on = (b_self.volume & VOLUME_MASK) == selection_state.backup_disk;
            if (a_on) return b_on ? 0 : -1;
            if (b_on) return 1;
            break;
        }
        default: break;
        }
        if (r != 0) return sign_of(r) * d;
    }
    return 0;
}

} // namespace

int compare_volumes(const uint16_t* pa, const uint16_t* pb) {
    const VolumeRecord& a = db.volumes[*pa];
    const VolumeRecord& b = db.volumes[*pb];
    int r = 0;
    // Options 1 and 2 take b before a, so the most free space and the latest index date come
    // first, while 3 runs upward by label number. Ties and other option values fall back on the
    // name.
    switch (sort_state.volume_sort_option) {
    case 1: r = difference_sign(b.bytes_free, a.bytes_free); break;
    case 2: r = sign_of(static_cast<int16_t>(b.date_indexed - a.date_indexed)); break;
    case 3:
        r = difference_sign(static_cast<uint32_t>(label_number(a.name)),
                            static_cast<uint32_t>(label_number(b.name)));
        break;
    default: break;
    }
    if (r != 0) return r;
    return sign_of(std::strcmp(a.name, b.name));
}

int32_t label_number(const char* name) {
    // Only the first run of digits counts: DISK 012B7 gives 12, and a label without digits gives
    // 0.
    while (*name && (*name < '0' || *name > '9'))
        name++;
    // A number too large for a long integer reads as the largest one.
    int64_t value = 0;
    // The limit is applied at every digit, so the 64-bit product cannot overflow: 99999999999 ends
    // as 2147483647.
    for (; *name >= '0' && *name <= '9'; name++)
        value = std::min<int64_t>(value * 10 + (*name - '0'), INT32_MAX);
    return static_cast<int32_t>(value);
}

int key_changed(int previous, int current) {
    // A negative previous means there is no earlier file to compare with, and an unsorted list has
    // no key that could differ; neither counts as a change.
    if (previous < 0 || sort_state.sort_keys[0] == SORT_NONE) return 0;
    uint16_t a = static_cast<uint16_t>(previous), b = static_cast<uint16_t>(current);
    return compare_files(&a, &b) != 0;
}
