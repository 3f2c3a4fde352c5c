// What the FAT image tests share: shell commands, mtools' view of an image and ours, and the
// test fixture with its files.
#include "dos/fat_test_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>

#include "dos/drives.h"

namespace fat_test {

int critical_calls = 0;
int critical_drive = -1;
void count_critical(int drive) {
    ++critical_calls;
    critical_drive = drive;
}

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string trim(const std::string& text) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string flags_of(uint8_t attrib) {
    std::string flags;
    if (attrib & ATTR_ARCHIVE) flags += 'A';
    if (attrib & ATTR_SYSTEM) flags += 'S';
    if (attrib & ATTR_HIDDEN) flags += 'H';
    if (attrib & ATTR_READONLY) flags += 'R';
    return flags;
}

} // namespace

// Runs a shell command; its output (both streams) goes to out.
int run(const std::string& command, std::string* out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return status;
}

bool have_tools() {
    return run("command -v mformat mdir mcopy mmd mattrib mlabel minfo mdel mkfs.fat") == 0;
}

std::string quote(const std::string& text) {
    return "'" + text + "'";
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One entry of a listing, keyed by its DOS path ("SUB\INNER.DAT").
// What our find first/next shows of a whole drive.
void walk(const std::string& dir, const std::string& prefix, Listing* listing, int depth) {
    FindRecord record;
    std::string spec = dir + "*.*";
    std::vector<std::string> subdirs;
    for (int rc = dos_find_first(spec.c_str(), ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY, &record);
         rc == 0; rc = dos_find_next(&record)) {
        std::string name = record.name;
        if (name == "." || name == "..") continue;
        Listed entry;
        entry.size = record.size;
        entry.directory = (record.attrib & ATTR_DIRECTORY) != 0;
        entry.year = (record.date >> 9) + 1980u;
        entry.month = (record.date >> 5) & 15u;
        entry.day = record.date & 31u;
        entry.hour = record.time >> 11;
        entry.minute = (record.time >> 5) & 63u;
        entry.flags = flags_of(record.attrib);
        (*listing)[prefix + name] = entry;
        if (entry.directory) subdirs.push_back(name);
    }
    if (depth < 16)
        for (const std::string& sub : subdirs)
            walk(dir + sub + "\\", prefix + sub + "\\", listing, depth + 1);
}

// What mdir and mattrib show of a whole image.
Listing mtools_listing(const std::string& target) {
    Listing listing;
    std::string text;
    run("mdir -/ -a -i " + quote(target) + " ::", &text);
    std::regex header(R"(^Directory for ::/(.*)$)");
    std::regex line(
        R"(^(\S.{7}) (.{3}) +(<DIR>|\d+) +(\d{4})-(\d\d)-(\d\d) +(\d+):(\d\d) ?(  (.*))?$)");
    std::map<std::string, std::string> short_of_long;
    std::string dir;
    std::istringstream lines(text);
    for (std::string row; std::getline(lines, row);) {
        std::smatch m;
        if (std::regex_match(row, m, header)) {
            dir = upper(m[1].str());
            std::replace(dir.begin(), dir.end(), '/', '\\');
            if (!dir.empty()) dir += '\\';
            continue;
        }
        if (!std::regex_match(row, m, line)) continue;
        std::string name = upper(trim(m[1].str()));
        std::string ext = upper(trim(m[2].str()));
        if (name == "." || name == "..") continue;
        if (!ext.empty()) name += "." + ext;
        Listed entry;
        entry.directory = m[3].str() == "<DIR>";
        entry.size = entry.directory ? 0 : static_cast<uint32_t>(std::stoul(m[3].str()));
        entry.year = static_cast<unsigned>(std::stoi(m[4].str()));
        entry.month = static_cast<unsigned>(std::stoi(m[5].str()));
        entry.day = static_cast<unsigned>(std::stoi(m[6].str()));
        entry.hour = static_cast<unsigned>(std::stoi(m[7].str()));
        entry.minute = static_cast<unsigned>(std::stoi(m[8].str()));
        listing[dir + name] = entry;
        short_of_long[upper(dir + (m[10].matched ? m[10].str() : name))] = dir + name;
    }
    run("mattrib -/ -i " + quote(target) + " ::", &text);
    std::istringstream attributes(text);
    for (std::string row; std::getline(attributes, row);) {
        size_t at = row.find("::/");
        if (at == std::string::npos || at + 3 == row.size()) continue;
        std::string path = upper(row.substr(at + 3));
        std::replace(path.begin(), path.end(), '/', '\\');
        auto found = short_of_long.find(path);
        if (found == short_of_long.end()) continue;
        std::string flags;
        for (char flag : std::string("ASHR"))
            if (row.substr(0, at).find(flag) != std::string::npos) flags += flag;
        listing[found->second].flags = flags;
    }
    return listing;
}

uint64_t mdir_bytes_free(const std::string& target) {
    std::string text;
    run("mdir -a -i " + quote(target) + " ::", &text);
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(R"(([0-9 ]+) bytes free)"))) return 0;
    std::string digits = m[1].str();
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    return std::stoull(digits);
}

void PrintTo(const Listed& e, std::ostream* os) {
    *os << (e.directory ? "<DIR>" : std::to_string(e.size)) << " " << e.year << "-" << e.month
        << "-" << e.day << " " << e.hour << ":" << e.minute << " [" << e.flags << "]";
}

std::string make_with(const std::string& command, const std::string& image) {
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command << "\n" << out;
    return image;
}

} // namespace fat_test
