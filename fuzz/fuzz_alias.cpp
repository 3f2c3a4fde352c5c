// libFuzzer target: the DOS names of a directory's host names (one per line of the input) are
// distinct valid 8.3 names, each the host name itself in upper case or a NAME~N alias, and the
// same on every listing.
#include <algorithm>
#include <string>
#include <vector>

#include "dos/alias.h"
#include "dos/cp437.h"
#include "fuzz_support.h"

namespace {

// The host names of one directory: what a line holds, without the bytes a host name cannot hold,
// sorted and unique, without "." and "..".
std::vector<std::string> host_names(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    std::string name;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == '\n') {
            if (!name.empty() && name != "." && name != "..") names.push_back(name);
            name.clear();
        } else if (data[i] != '/' && data[i] != '\0') {
            name += static_cast<char>(data[i]);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// NAME~N or NAME~N.EXT: the base ends in a tilde and a number from 1 on.
bool is_alias(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    size_t tilde = base.rfind('~');
    if (tilde == std::string::npos) return false;
    std::string digits = base.substr(tilde + 1);
    return !digits.empty() && digits[0] != '0' &&
           digits.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> hosts = host_names(data, size);
    std::vector<std::string> names = dos_names_for(hosts);
    fuzz_check(names.size() == hosts.size(), "one DOS name per host name");
    fuzz_check(dos_names_for(hosts) == names, "names differ between listings");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    fuzz_check(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
               "two entries with one DOS name");
    for (size_t i = 0; i < names.size(); i++) {
        const std::string& name = names[i];
        fuzz_check(is_dos_83_name(name), "DOS name not a valid 8.3 name");
        fuzz_check(dos_upper(name) == name, "DOS name not upper case");
        fuzz_check(!has_wildcards(name) && dos_wild_match("*.*", name) &&
                       dos_wild_match(name, name),
                   "DOS name does not match itself");
        fuzz_check(name == dos_upper(utf8_to_cp437(hosts[i])) || is_alias(name),
                   "DOS name neither the host name nor an alias");
    }
    return 0;
}
