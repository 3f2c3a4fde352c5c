#include "dos/charset.h"

#include <cctype>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "dos/cp437.h"

namespace {

// Box drawing in CP437 runs from 0xB3 to 0xDA: vertical lines, horizontal lines and the
// corners, tees and crosses that join them.
char ascii_frame(uint8_t byte) {
    if (byte < 0xB3 || byte > 0xDA) return 0;
    if (byte == 0xB3 || byte == 0xBA) return '|';
    if (byte == 0xC4) return '-';
    if (byte == 0xCD) return '=';
    return '+';
}

} // namespace

std::string locale_codeset() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return "";
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
}

bool codeset_is_utf8(const std::string& codeset) {
    std::string folded;
    for (char c : codeset)
        if (c != '-' && c != '_')
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded.empty() || folded == "utf8";
}

std::string cp437_in_codeset(uint8_t byte, const std::string& codeset) {
    if (byte >= 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
    if (char frame = ascii_frame(byte)) return std::string(1, frame);
    std::string utf8;
    cp437_append_utf8(utf8, byte);
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
    char out[8];
    char* in_at = utf8.data();
    size_t in_left = utf8.size();
    char* out_at = out;
    size_t out_left = sizeof out;
    size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1) || in_left != 0 || out_at == out) return "?";
    return std::string(out, static_cast<size_t>(out_at - out));
}
