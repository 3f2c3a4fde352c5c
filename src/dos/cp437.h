// Code page 437: the character set of the catalogue, the screen and every text the program keeps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Unicode code point shown for a CP437 byte (0x00..0x1F and 0x7F are the PC's glyphs).
uint32_t cp437_to_unicode(uint8_t byte);
// CP437 byte for a Unicode code point, or '_' when CP437 has no such character.
uint8_t cp437_from_unicode(uint32_t code_point);
// Appends the UTF-8 form of a CP437 byte to out.
void cp437_append_utf8(std::string& out, uint8_t byte);
// Appends the UTF-8 form of a Unicode code point to out (U+FFFD for a surrogate or one beyond
// U+10FFFF).
void utf8_append(std::string& out, uint32_t code_point);
// Converts host UTF-8 text into CP437 bytes; invalid UTF-8 bytes become '_'.
std::string utf8_to_cp437(const std::string& text);
// Converts CP437 bytes into UTF-8.
std::string cp437_to_utf8(const std::string& text);
// Decodes one UTF-8 sequence from in[0..len). Returns the number of bytes used (0 when the
// sequence is incomplete), and the code point in *code_point (0xFFFD for an invalid byte).
size_t utf8_decode_one(const uint8_t* in, size_t len, uint32_t* code_point);
