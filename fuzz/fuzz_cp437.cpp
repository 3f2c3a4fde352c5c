// libFuzzer target: code page conversion. CP437 text survives the trip through UTF-8 for every
// byte but the control codes 01h..1Fh (whose glyphs read back as '_'), UTF-8 is decoded only from
// its shortest form, and conversion never lengthens a host text.
#include <string>

#include "dos/cp437.h"
#include "fuzz_support.h"

namespace {

// The UTF-8 form of a code point, as an encoder writes it.
std::string encode(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

bool is_control_glyph(unsigned char c) {
    return c >= 0x01 && c < 0x20;
}

void check_decoding(const std::string& text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t len = text.size();
    while (len > 0) {
        uint32_t cp = 0;
        size_t used = utf8_decode_one(p, len, &cp);
        fuzz_check(used <= len && used <= 4, "decoded past the sequence");
        if (used == 0) break; // incomplete at the end
        if (cp != 0xFFFD) {
            fuzz_check(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF), "not a Unicode scalar");
            fuzz_check(encode(cp) == std::string(reinterpret_cast<const char*>(p), used),
                       "code point decoded from a form that is not its shortest");
            uint8_t b = cp437_from_unicode(cp);
            fuzz_check(b == '_' || cp < 0x80 || cp437_to_unicode(b) == cp,
                       "code point mapped to a byte with another glyph");
        }
        p += used;
        len -= used;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    check_decoding(bytes);
    fuzz_check(utf8_to_cp437(bytes).size() <= size, "conversion lengthened the text");

    std::string utf8 = cp437_to_utf8(bytes);
    check_decoding(utf8);
    std::string back = utf8_to_cp437(utf8);
    fuzz_check(back.size() == size, "a byte did not come back as one byte");
    for (size_t i = 0; i < size; i++) {
        auto c = static_cast<unsigned char>(bytes[i]);
        fuzz_check(back[i] == (is_control_glyph(c) ? '_' : bytes[i]), "byte did not come back");
    }
    return 0;
}
