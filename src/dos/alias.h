// DOS file names: the characters DOS allows, its upper-case mapping for code page 437, the 8.3
// shape, the short aliases given to host names DOS could not show, and 8.3 wildcard matching.
// All texts here are CP437 bytes unless a name says host (UTF-8).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// DOS's upper-case mapping of one CP437 byte (accented letters without a capital in CP437 map to
// the plain letter, as DOS does).
uint8_t dos_upper_char(uint8_t c);
std::string dos_upper(const std::string& text);

// True for a byte DOS accepts in a file name (not the dot).
bool dos_name_char(uint8_t c);

// True when text is a plain 8.3 name: 1 to 8 name characters, optionally a dot and 1 to 3
// extension characters, every character one DOS accepts, and not a device name (CON, PRN, ...).
bool is_dos_83_name(const std::string& text);
// A name that is its own DOS name whatever names are beside it: an 8.3 name of printable ASCII
// that upper-casing leaves as it is (distinct host names then have distinct DOS names).
bool own_dos_name(const std::string& name);

// The DOS names of the entries of one directory, given their host names sorted by byte value.
// Host names that convert to CP437 and are valid 8.3 names are shown upper-cased; the others, and
// every name whose upper-case form an earlier name already took, get a short alias NAME~N.EXT.
// The result depends only on the list, so the same directory gives the same names every run.
std::vector<std::string> dos_names_for(const std::vector<std::string>& sorted_host_names);

// The 11-character blank-padded form of a name or pattern (8 + 3, no dot), as DOS compares them:
// "*" fills the rest of its field with "?"; characters beyond a field's width are dropped.
// "." and ".." keep their dots in the name field.
std::string dos_fcb_form(const std::string& name);
bool has_wildcards(const std::string& name);
// True when name (a DOS name) matches the 8.3 pattern; "?" also matches a blank pad, so
// "*.*" matches names without an extension too.
bool dos_wild_match(const std::string& pattern, const std::string& name);
// The same with the pattern already in its 11-character form (dos_fcb_form).
bool dos_fcb_match(const std::string& fcb_pattern, const std::string& name);
// True when a host name (UTF-8), in CP437 and upper case, is upper: dos_upper(utf8_to_cp437(
// host_name)) == upper, without the copies for a name of printable ASCII.
bool dos_upper_equals(const std::string& host_name, const std::string& upper);
