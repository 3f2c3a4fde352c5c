// DOS file names and the short aliases of host names.
#include "dos/alias.h"

#include "dos/cp437.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// Upper-case forms of CP437 0x80..0xA5 as DOS maps them; the rest of the high half is unchanged.
constexpr std::array<uint8_t, 0x26> HIGH_UPPER = {
    0x80, 0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
    0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
    0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,
};

// DOS's upper-case form of each byte.
constexpr std::array<uint8_t, 256> UPPER = [] {
    std::array<uint8_t, 256> upper = {};
    for (int c = 0; c < 256; ++c)
        upper[c] = static_cast<uint8_t>(
            c >= 'a' && c <= 'z'                                          ? c - 'a' + 'A'
            : c >= 0x80 && c < 0x80 + static_cast<int>(HIGH_UPPER.size()) ? HIGH_UPPER[c - 0x80]
                                                                          : c);
    return upper;
}();

constexpr const char* DEVICE_NAMES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

bool is_device_name(const std::string& base) {
    for (const char* device : DEVICE_NAMES)
        if (base == device) return true;
    return false;
}

// The legal upper-case characters of text, at most limit of them.
std::string legal_chars(std::string_view text, size_t limit) {
    std::string out;
    for (char c : text) {
        if (out.size() == limit) break;
        uint8_t upper = dos_upper_char(static_cast<uint8_t>(c));
        if (dos_name_char(upper)) out += static_cast<char>(upper);
    }
    return out;
}

// The CP437 form of a host name, or "" when it does not survive the conversion unchanged
// (invalid UTF-8 or characters CP437 lacks).
std::string exact_cp437(const std::string& host_name, std::string* lossy) {
    // Printable ASCII is the same in both.
    if (std::all_of(host_name.begin(), host_name.end(),
                    [](char c) { return static_cast<uint8_t>(c) - 0x20u < 0x60u; })) {
        *lossy = host_name;
        return host_name;
    }
    *lossy = utf8_to_cp437(host_name);
    return cp437_to_utf8(*lossy) == host_name ? *lossy : std::string();
}

// Stem and extension of the alias of a host name already in CP437: leading dots dropped, the
// extension from the last dot part.
void alias_parts(const std::string& cp437, std::string* stem, std::string* ext) {
    std::string_view rest =
        std::string_view(cp437).substr(std::min(cp437.find_first_not_of('.'), cp437.size()));
    size_t dot = rest.rfind('.');
    *ext = dot == std::string::npos ? std::string() : legal_chars(rest.substr(dot + 1), 3);
    *stem = legal_chars(rest.substr(0, dot), 6);
    if (stem->empty()) stem->push_back('_');
}

std::string make_alias(const std::string& stem, const std::string& ext, unsigned n) {
    std::string tail = std::to_string(n);
    std::string name = stem.substr(0, std::min(stem.size(), 7 - tail.size()));
    name += '~';
    name += tail;
    if (!ext.empty()) {
        name += '.';
        name += ext;
    }
    return name;
}

// One field of the 11-character form: the part upper-cased, cut to width, "*" filling the rest
// with "?", blanks after.
void fcb_field(std::string_view part, size_t width, char* out) {
    size_t k = 0;
    for (char c : part) {
        if (k == width) break;
        c = static_cast<char>(dos_upper_char(static_cast<uint8_t>(c)));
        if (c == '*') {
            while (k < width)
                out[k++] = '?';
            break;
        }
        out[k++] = c;
    }
    while (k < width)
        out[k++] = ' ';
}

constexpr size_t FCB_SIZE = 11;

// The 11-character form of a name or pattern written to out, without a string made for it.
void fcb_form_into(std::string_view name, char* out) {
    if (name == "." || name == "..") {
        std::fill(out, out + FCB_SIZE, ' ');
        std::copy(name.begin(), name.end(), out);
        return;
    }
    size_t dot = name.find('.');
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    fcb_field(name.substr(0, dot), 8, out);
    fcb_field(ext.substr(0, ext.find('.')), 3, out + 8);
}

} // namespace

uint8_t dos_upper_char(uint8_t c) {
    return UPPER[c];
}

std::string dos_upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(UPPER[static_cast<uint8_t>(c)]);
    return out;
}

namespace {

constexpr std::array<bool, 256> NAME_CHARS = [] {
    std::array<bool, 256> legal = {};
    for (unsigned c = 0; c < 256; ++c)
        legal[c] = c >= 0x80
                       ? c != 0xFF
                       : (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') ||
                             std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) !=
                                 std::string_view::npos;
    return legal;
}();

// The characters of a name that is its own DOS name: legal ones of printable ASCII but the
// lower-case letters.
constexpr std::array<bool, 256> OWN_CHARS = [] {
    std::array<bool, 256> own = {};
    for (unsigned c = 0; c < 0x80; ++c)
        own[c] = NAME_CHARS[c] && !(c >= 'a' && c <= 'z');
    return own;
}();

} // namespace

bool own_dos_name(const std::string& name) {
    size_t dot = std::string::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<uint8_t>(name[i]);
        if (c == '.' && dot == std::string::npos)
            dot = i;
        else if (!OWN_CHARS[c])
            return false;
    }
    size_t base = dot == std::string::npos ? name.size() : dot;
    size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (base == 0 || base > 8 || ext > 3 || (dot != std::string::npos && ext == 0)) return false;
    return base > 6 || !is_device_name(name.substr(0, base));
}

bool dos_name_char(uint8_t c) {
    return NAME_CHARS[c];
}

bool is_dos_83_name(const std::string& text) {
    size_t dot = text.find('.');
    size_t base_len = dot == std::string::npos ? text.size() : dot;
    size_t ext_len = dot == std::string::npos ? 0 : text.size() - dot - 1;
    if (base_len == 0 || base_len > 8 || ext_len > 3) return false;
    if (dot != std::string::npos && ext_len == 0) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != dot && !dos_name_char(static_cast<uint8_t>(text[i]))) return false;
    // Device names are at most six characters long.
    return base_len > 6 || !is_device_name(dos_upper(text.substr(0, base_len)));
}

std::vector<std::string> dos_names_for(const std::vector<std::string>& sorted_host_names) {
    if (std::all_of(sorted_host_names.begin(), sorted_host_names.end(), own_dos_name))
        return sorted_host_names;
    std::vector<std::string> names(sorted_host_names.size());
    std::vector<std::string> cp437(sorted_host_names.size());
    std::unordered_set<std::string> taken;
    taken.reserve(sorted_host_names.size() * 2);
    for (size_t i = 0; i < sorted_host_names.size(); ++i) {
        std::string exact = exact_cp437(sorted_host_names[i], &cp437[i]);
        if (!is_dos_83_name(exact)) continue;
        std::string upper = dos_upper(exact);
        if (taken.insert(upper).second) names[i] = upper;
    }
    // Each alias takes the lowest free number of its stem and extension. Names once taken stay
    // taken, so the search for the next alias of a stem goes on from the number after its last
    // one: one pass however many names share a stem.
    std::unordered_map<std::string, unsigned> next_number;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i].empty()) continue;
        std::string stem, ext;
        alias_parts(cp437[i], &stem, &ext);
        unsigned& n = next_number.try_emplace(stem + '.' + ext, 1).first->second;
        std::string alias = make_alias(stem, ext, n);
        while (!taken.insert(alias).second)
            alias = make_alias(stem, ext, ++n);
        names[i] = alias;
        ++n;
    }
    return names;
}

std::string dos_fcb_form(const std::string& name) {
    std::string out(FCB_SIZE, ' ');
    fcb_form_into(name, out.data());
    return out;
}

bool has_wildcards(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

bool dos_wild_match(const std::string& pattern, const std::string& name) {
    return dos_fcb_match(dos_fcb_form(pattern), name);
}

namespace {

// The first character of the 11-character form of name.
char fcb_first(const std::string& name) {
    if (name.empty()) return ' ';
    if (name == "." || name == "..") return '.';
    if (name[0] == '.') return ' '; // no name part
    char c = static_cast<char>(dos_upper_char(static_cast<uint8_t>(name[0])));
    return c == '*' ? '?' : c;
}

} // namespace

bool dos_fcb_match(const std::string& fcb_pattern, const std::string& name) {
    // The first character tells most names from a name given in full.
    if (!fcb_pattern.empty() && fcb_pattern[0] != '?' && fcb_pattern[0] != fcb_first(name))
        return false;
    char have[FCB_SIZE];
    fcb_form_into(name, have);
    for (size_t i = 0; i < std::min(fcb_pattern.size(), FCB_SIZE); ++i)
        if (fcb_pattern[i] != '?' && fcb_pattern[i] != have[i]) return false;
    return true;
}

bool dos_upper_equals(const std::string& host_name, const std::string& upper) {
    bool plain = std::all_of(host_name.begin(), host_name.end(),
                             [](char c) { return static_cast<uint8_t>(c) - 0x20u < 0x5Fu; });
    if (!plain) return dos_upper(utf8_to_cp437(host_name)) == upper;
    if (host_name.size() != upper.size()) return false;
    for (size_t i = 0; i < upper.size(); ++i)
        if (dos_upper_char(static_cast<uint8_t>(host_name[i])) != static_cast<uint8_t>(upper[i]))
            return false;
    return true;
}
