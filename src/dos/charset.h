// The character set the terminal is written in: the user's locale's, as nl_langinfo(CODESET)
// names it. UTF-8 shows every glyph of the PC; another set shows what it has of them, the frames
// in plain ASCII and "?" for the rest.
#pragma once
#include <cstdint>
#include <string>

// The codeset of the locale the environment chooses (LC_ALL, LC_CTYPE, LANG); empty when the
// locale cannot be made (it is then taken for UTF-8). The program's own locale is not changed.
std::string locale_codeset();
// True for "UTF-8" in any of its spellings, and for an empty codeset.
bool codeset_is_utf8(const std::string& codeset);
// The bytes that show a CP437 byte in a codeset that is not UTF-8: the character itself where
// the codeset holds it, an ASCII line or corner for a box-drawing character, "?" otherwise.
std::string cp437_in_codeset(uint8_t byte, const std::string& codeset);
