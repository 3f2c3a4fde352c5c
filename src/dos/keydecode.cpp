// Decoding terminal input bytes into DOS key bytes.
//
// Recognised, in the forms sent by xterm and its relatives (VTE, konsole, kitty, alacritty,
// PuTTY), rxvt, tmux, screen and the Linux console:
//   - CSI letter keys:  ESC [ A..D, H, F, Z (Shift-Tab), P..S (F1..F4), with the xterm modifier
//     parameter ESC [ 1 ; m X (and the older ESC [ m X), rxvt's ESC [ a..d (Shift-arrows);
//   - CSI tilde keys:   ESC [ n ~ (1 Home, 2 Ins, 3 Del, 4 End, 5 PgUp, 6 PgDn, 7 Home, 8 End,
//     11..15 F1..F5, 17..21 F6..F10, 23 F11, 24 F12, 25..34 shifted F3..F10 of rxvt and the Linux
//     console), ESC [ n ; m ~ with a modifier, rxvt's ESC [ n ^ / $ / @ (Ctrl, Shift, both);
//   - the Linux console's ESC [ [ A..E (F1..F5);
//   - SS3 keys:         ESC O A..D, H, F, P..S, ESC O m X (modifier), rxvt's ESC O a..d
//     (Ctrl-arrows) and the application keypad (ESC O M Enter, ESC O j..y operators and digits);
//   - modifyOtherKeys and CSI-u reports (ESC [ 27 ; m ; c ~, ESC [ c ; m u) of ordinary keys;
//   - Esc as an Alt prefix (ESC a = Alt-A, ESC 1 = Alt-1, ESC DEL = Alt-Backspace, ...), and
//     ESC ESC [ ... (rxvt's Alt with a function or cursor key);
//   - DEL and ^H as Backspace, CR and LF as Enter, NUL (Ctrl-@, Ctrl-Space) as the DOS Ctrl-2
//     key (0, 3), UTF-8 characters as CP437 bytes;
//   - mouse reports, which are not keys: SGR (ESC [ < b ; x ; y M, or m for a release) and the
//     older form ESC [ M followed by three bytes, each 32 + a value.
// The xterm modifier m is 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta = Alt). A DOS key has one of its
// plain, Shift, Ctrl and Alt codes; as the PC BIOS does, Alt wins over Ctrl and Ctrl over Shift.
#include "dos/keydecode.h"

#include "dos/cp437.h"

#include <array>

namespace {

constexpr uint8_t ESC = 0x1B;

enum Mod : unsigned { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4 };

// Keys that have plain, Shift, Ctrl and Alt scan codes.
enum Base : int {
    K_UP,
    K_DOWN,
    K_RIGHT,
    K_LEFT,
    K_HOME,
    K_END,
    K_PGUP,
    K_PGDN,
    K_INS,
    K_DEL,
    K_F1,
    K_F2,
    K_F3,
    K_F4,
    K_F5,
    K_F6,
    K_F7,
    K_F8,
    K_F9,
    K_F10,
    K_F11,
    K_F12,
    K_BACKTAB,
    K_COUNT
};

struct ScanCodes {
    uint8_t plain, shift, ctrl, alt;
};

// Standard PC BIOS (enhanced keyboard) scan codes.
constexpr std::array<ScanCodes, K_COUNT> SCAN_TABLE = {{
    {0x48, 0x48, 0x8D, 0x98}, // Up
    {0x50, 0x50, 0x91, 0xA0}, // Down
    {0x4D, 0x4D, 0x74, 0x9D}, // Right
    {0x4B, 0x4B, 0x73, 0x9B}, // Left
    {0x47, 0x47, 0x77, 0x97}, // Home
    {0x4F, 0x4F, 0x75, 0x9F}, // End
    {0x49, 0x49, 0x84, 0x99}, // PgUp
    {0x51, 0x51, 0x76, 0xA1}, // PgDn
    {0x52, 0x52, 0x92, 0xA2}, // Ins
    {0x53, 0x53, 0x93, 0xA3}, // Del
    {0x3B, 0x54, 0x5E, 0x68}, // F1
    {0x3C, 0x55, 0x5F, 0x69}, // F2
    {0x3D, 0x56, 0x60, 0x6A}, // F3
    {0x3E, 0x57, 0x61, 0x6B}, // F4
    {0x3F, 0x58, 0x62, 0x6C}, // F5
    {0x40, 0x59, 0x63, 0x6D}, // F6
    {0x41, 0x5A, 0x64, 0x6E}, // F7
    {0x42, 0x5B, 0x65, 0x6F}, // F8
    {0x43, 0x5C, 0x66, 0x70}, // F9
    {0x44, 0x5D, 0x67, 0x71}, // F10
    {0x85, 0x87, 0x89, 0x8B}, // F11
    {0x86, 0x88, 0x8A, 0x8C}, // F12
    {0x0F, 0x0F, 0x94, 0xA5}, // Shift-Tab (Ctrl-Tab, Alt-Tab)
}};

uint8_t scan_for(Base base, unsigned mods) {
    const ScanCodes& s = SCAN_TABLE[static_cast<size_t>(base)];
    if (mods & MOD_ALT) return s.alt;
    if (mods & MOD_CTRL) return s.ctrl;
    if (mods & MOD_SHIFT) return s.shift;
    return s.plain;
}

// Scan code of Alt + an ASCII character on a US keyboard (shifted characters give the scan code
// of their key, as the BIOS does), or 0.
uint8_t alt_scan(uint8_t ch) {
    static constexpr char ROW_Q[] = "qwertyuiop"; // 0x10..0x19
    static constexpr char ROW_A[] = "asdfghjkl";  // 0x1E..0x26
    static constexpr char ROW_Z[] = "zxcvbnm";    // 0x2C..0x32
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
    for (int i = 0; ROW_Q[i]; ++i)
        if (ROW_Q[i] == ch) return static_cast<uint8_t>(0x10 + i);
    for (int i = 0; ROW_A[i]; ++i)
        if (ROW_A[i] == ch) return static_cast<uint8_t>(0x1E + i);
    for (int i = 0; ROW_Z[i]; ++i)
        if (ROW_Z[i] == ch) return static_cast<uint8_t>(0x2C + i);
    if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(0x78 + (ch - '1'));
    switch (ch) {
    case '0':
    case ')': return 0x81;
    case '!': return 0x78;
    case '@': return 0x79;
    case '#': return 0x7A;
    case '$': return 0x7B;
    case '%': return 0x7C;
    case '^': return 0x7D;
    case '&': return 0x7E;
    case '*': return 0x7F;
    case '(': return 0x80;
    case '-':
    case '_': return 0x82;
    case '=':
    case '+': return 0x83;
    case '[':
    case '{': return 0x1A;
    case ']':
    case '}': return 0x1B;
    case ';':
    case ':': return 0x27;
    case '\'':
    case '"': return 0x28;
    case '`':
    case '~': return 0x29;
    case '\\':
    case '|': return 0x2B;
    case ',':
    case '<': return 0x33;
    case '.':
    case '>': return 0x34;
    case '/':
    case '?': return 0x35;
    default: return 0;
    }
}

// Result of decoding one key at the start of the input.
struct Parsed {
    enum Kind { NEED_MORE, NONE, CHAR, SCAN, KEY, MOUSE } kind = NONE;
    size_t used = 0;            // bytes consumed (0 with NEED_MORE)
    uint8_t value = 0;          // CHAR: the byte; SCAN: the scan code
    Base base = K_UP;           // KEY
    unsigned mods = 0;          // KEY
    bool from_sequence = false; // KEY or NONE from a CSI or SS3 sequence
    MouseEvent mouse;           // MOUSE
};

Parsed need_more() {
    Parsed p;
    p.kind = Parsed::NEED_MORE;
    return p;
}
Parsed dropped(size_t used) {
    Parsed p;
    p.kind = Parsed::NONE;
    p.used = used;
    p.from_sequence = true;
    return p;
}
Parsed char_key(uint8_t ch, size_t used) {
    Parsed p;
    p.kind = Parsed::CHAR;
    p.value = ch;
    p.used = used;
    return p;
}
Parsed scan_key(uint8_t scan, size_t used) {
    Parsed p;
    p.kind = Parsed::SCAN;
    p.value = scan;
    p.used = used;
    return p;
}
Parsed ext_key(Base base, unsigned mods, size_t used) {
    Parsed p;
    p.kind = Parsed::KEY;
    p.base = base;
    p.mods = mods;
    p.used = used;
    p.from_sequence = true;
    return p;
}

// A mouse report. The button code b has the button in its low two bits (0 left, 1 middle, 2 right,
// 3 none or released), 4, 8 and 16 for Shift, Meta and Ctrl, 32 for motion and 64 for the wheel
// (128: further buttons, which only tell where the pointer is). x and y count from 1.
Parsed mouse_report(unsigned b, unsigned x, unsigned y, bool release, size_t used) {
    Parsed p;
    p.kind = Parsed::MOUSE;
    p.used = used;
    p.from_sequence = true;
    MouseEvent& m = p.mouse;
    m.column = static_cast<uint16_t>(x > 1 ? (x - 1 < 0xFFFF ? x - 1 : 0xFFFF) : 0);
    m.row = static_cast<uint16_t>(y > 1 ? (y - 1 < 0xFFFF ? y - 1 : 0xFFFF) : 0);
    unsigned button = b & 3;
    if (b & 128) {
        m.kind = MouseEvent::MOVE;
    } else if (b & 64) {
        m.kind = button == 0   ? MouseEvent::WHEEL_UP
                 : button == 1 ? MouseEvent::WHEEL_DOWN
                               : MouseEvent::MOVE; // sideways
    } else if (b & 32) {
        m.kind = MouseEvent::MOVE;
    } else if (release || button == 3) {
        m.kind = MouseEvent::RELEASE;
    } else {
        static const uint8_t driver_button[3] = {0, 2, 1};
        m.kind = MouseEvent::PRESS;
        m.button = driver_button[button];
    }
    return p;
}

// xterm modifier parameter (1 + bits) to our bits; Meta counts as Alt.
unsigned mods_from_param(unsigned m) {
    if (m < 2 || m > 256) return 0;
    unsigned bits = m - 1;
    unsigned mods = 0;
    if (bits & 1) mods |= MOD_SHIFT;
    if (bits & (2 | 8)) mods |= MOD_ALT;
    if (bits & 4) mods |= MOD_CTRL;
    return mods;
}

// A typed Unicode character as a DOS key byte. CP437 glyphs at the control codes (such as the
// arrows and the smiley) would act as control keys, so they become '_' like characters that
// CP437 lacks.
uint8_t cp437_key(uint32_t cp) {
    uint8_t b = cp437_from_unicode(cp);
    return b < 0x20 ? static_cast<uint8_t>('_') : b;
}

// An ordinary key reported with modifiers (modifyOtherKeys, CSI u).
Parsed char_with_mods(uint32_t cp, unsigned mods, size_t used) {
    if (cp == 9 && (mods & (MOD_SHIFT | MOD_CTRL | MOD_ALT))) return ext_key(K_BACKTAB, mods, used);
    if (mods & MOD_ALT) {
        if (cp == 127 || cp == 8) return scan_key(0x0E, used);
        if (cp == 13) return scan_key(0x1C, used);
        if (cp < 128) {
            uint8_t sc = alt_scan(static_cast<uint8_t>(cp));
            if (sc) return scan_key(sc, used);
        }
    }
    if (mods & MOD_CTRL) {
        if (cp >= 'a' && cp <= 'z') return char_key(static_cast<uint8_t>(cp - 'a' + 1), used);
        if (cp >= '@' && cp <= '_') {
            if (cp == '@') return scan_key(0x03, used);
            return char_key(static_cast<uint8_t>(cp - '@'), used);
        }
        if (cp == ' ' || cp == '2') return scan_key(0x03, used);
    }
    if (cp == 127 || cp == 8) return char_key(8, used);
    if (cp == 10 || cp == 13) return char_key(13, used);
    if (cp == 0) return scan_key(0x03, used);
    if (cp < 0x80) return char_key(static_cast<uint8_t>(cp), used);
    return char_key(cp437_key(cp), used);
}

// Base key of a CSI n ~ sequence; *extra_mods receives the Shift of rxvt's and the Linux
// console's shifted function keys. Returns false for an unknown number.
bool tilde_key(unsigned n, Base* base, unsigned* extra_mods) {
    *extra_mods = 0;
    switch (n) {
    case 1:
    case 7: *base = K_HOME; return true;
    case 2: *base = K_INS; return true;
    case 3: *base = K_DEL; return true;
    case 4:
    case 8: *base = K_END; return true;
    case 5: *base = K_PGUP; return true;
    case 6: *base = K_PGDN; return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: *base = static_cast<Base>(K_F1 + (n - 11)); return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: *base = static_cast<Base>(K_F6 + (n - 17)); return true;
    case 23: *base = K_F11; return true;
    case 24: *base = K_F12; return true;
    case 25:
    case 26:
        *base = static_cast<Base>(K_F3 + (n - 25));
        *extra_mods = MOD_SHIFT;
        return true;
    case 28:
    case 29:
        *base = static_cast<Base>(K_F5 + (n - 28));
        *extra_mods = MOD_SHIFT;
        return true;
    case 31:
    case 32:
    case 33:
    case 34:
        *base = static_cast<Base>(K_F7 + (n - 31));
        *extra_mods = MOD_SHIFT;
        return true;
    default: return false;
    }
}

// in[0] = ESC, in[1] = '['.
// The keys both CSI and SS3 sequences end in: arrows, Home, End and F1..F4. Returns false for
// any other final byte.
bool cursor_or_pf_key(uint8_t final_byte, unsigned mods, size_t used, Parsed* out) {
    Base base;
    switch (final_byte) {
    case 'A': base = K_UP; break;
    case 'B': base = K_DOWN; break;
    case 'C': base = K_RIGHT; break;
    case 'D': base = K_LEFT; break;
    case 'H': base = K_HOME; break;
    case 'F': base = K_END; break;
    case 'P': base = K_F1; break;
    case 'Q': base = K_F2; break;
    case 'R': base = K_F3; break;
    case 'S': base = K_F4; break;
    default: return false;
    }
    *out = ext_key(base, mods, used);
    return true;
}

Parsed parse_csi(const uint8_t* in, size_t len, bool at_timeout) {
    if (len < 3) {
        if (!at_timeout) return need_more();
        return scan_key(alt_scan('['), 2); // ESC [ alone: Alt-[
    }
    // The older mouse report: ESC [ M and three bytes, whatever they are.
    if (in[2] == 'M') {
        if (len < 6) return at_timeout ? dropped(len) : need_more();
        auto value = [&](size_t k) { return in[k] >= 32 ? in[k] - 32u : 0u; };
        return mouse_report(value(3), value(4), value(5), false, 6);
    }
    // Linux console F1..F5: ESC [ [ A..E.
    if (in[2] == '[') {
        if (len < 4) return at_timeout ? dropped(len) : need_more();
        uint8_t c = in[3];
        if (c >= 'A' && c <= 'E') return ext_key(static_cast<Base>(K_F1 + (c - 'A')), 0, 4);
        if (c < 0x20 || c >= 0x7F) return dropped(3); // broken: drop ESC [ [, keep the byte
        return dropped(4);
    }
    // Parameters 0x30..0x3F, intermediates 0x20..0x2F, final 0x40..0x7E. rxvt uses '$' (an
    // intermediate byte) as a final after its number.
    size_t i = 2;
    bool private_marker = false;
    uint8_t marker = 0; // the first private marker
    unsigned params[8] = {};
    bool has_param[8] = {};
    size_t nparams = 1;
    bool in_subparam = false;
    bool intermediate = false;
    for (;; ++i) {
        if (i >= len) {
            if (!at_timeout) return need_more();
            return dropped(len);
        }
        uint8_t c = in[i];
        if (c >= 0x30 && c <= 0x3F && !intermediate) {
            if (c >= '0' && c <= '9') {
                if (!in_subparam && nparams <= 8) {
                    unsigned& p = params[nparams - 1];
                    if (p < 100000) p = p * 10 + (c - '0');
                    has_param[nparams - 1] = true;
                }
            } else if (c == ';') {
                ++nparams;
                in_subparam = false;
            } else if (c == ':') {
                in_subparam = true;
            } else {
                if (!private_marker) marker = c;
                private_marker = true; // < = > ?
            }
            continue;
        }
        if (c == '$' && !intermediate && !private_marker) break; // rxvt final
        if (c >= 0x20 && c <= 0x2F) {
            intermediate = true;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) break;
        // A control or non-ASCII byte inside the sequence: drop what came before it and decode
        // that byte on its own.
        return dropped(i);
    }
    const size_t used = i + 1;
    const uint8_t final_byte = in[i];
    if (marker == '<' && !intermediate && (final_byte == 'M' || final_byte == 'm')) {
        if (nparams != 3 || !has_param[0] || !has_param[1] || !has_param[2]) return dropped(used);
        return mouse_report(params[0], params[1], params[2], final_byte == 'm', used);
    }
    if (private_marker || intermediate) return dropped(used);
    if (nparams > 8) nparams = 8;
    auto param = [&](size_t k, unsigned dflt) {
        return (k < nparams && has_param[k]) ? params[k] : dflt;
    };

    switch (final_byte) {
    case '~':
    case '^':
    case '$':
    case '@': {
        if (!has_param[0]) return dropped(used);
        unsigned n = params[0];
        if (n == 27 && final_byte == '~' && nparams >= 3) // modifyOtherKeys
            return char_with_mods(param(2, 0), mods_from_param(param(1, 1)), used);
        Base base;
        unsigned mods;
        if (!tilde_key(n, &base, &mods)) return dropped(used); // 200~/201~ paste marks etc.
        if (final_byte == '~')
            mods |= mods_from_param(param(1, 1));
        else if (final_byte == '^')
            mods |= MOD_CTRL;
        else if (final_byte == '$')
            mods |= MOD_SHIFT;
        else
            mods |= MOD_CTRL | MOD_SHIFT;
        return ext_key(base, mods, used);
    }
    case 'u': // CSI code ; mods u
        if (!has_param[0]) return dropped(used);
        return char_with_mods(params[0], mods_from_param(param(1, 1)), used);
    default: break;
    }

    // Letter keys: modifier in the second parameter (ESC [ 1 ; 5 D) or, in older terminals, the
    // only one (ESC [ 5 D).
    unsigned mods = nparams >= 2 ? mods_from_param(param(1, 1)) : mods_from_param(param(0, 1));
    Parsed key;
    if (cursor_or_pf_key(final_byte, mods, used, &key)) return key;
    switch (final_byte) {
    case 'Z': return ext_key(K_BACKTAB, mods, used);
    // rxvt: Shift + arrow.
    case 'a': return ext_key(K_UP, mods | MOD_SHIFT, used);
    case 'b': return ext_key(K_DOWN, mods | MOD_SHIFT, used);
    case 'c': return ext_key(K_RIGHT, mods | MOD_SHIFT, used);
    case 'd': return ext_key(K_LEFT, mods | MOD_SHIFT, used);
    default: return dropped(used); // keypad 5 (E, G), focus reports, unknown keys
    }
}

// in[0] = ESC, in[1] = 'O'.
Parsed parse_ss3(const uint8_t* in, size_t len, bool at_timeout) {
    size_t i = 2;
    unsigned m = 0;
    for (;; ++i) {
        if (i >= len) {
            if (!at_timeout) return need_more();
            if (len == 2) return scan_key(alt_scan('O'), 2); // ESC O alone: Alt-O
            return dropped(len);
        }
        uint8_t c = in[i];
        if (c >= '0' && c <= '9') {
            if (m < 1000) m = m * 10 + (c - '0');
            continue;
        }
        if (c == ';') {
            m = 0;
            continue;
        }
        break;
    }
    const size_t used = i + 1;
    const uint8_t c = in[i];
    const unsigned mods = mods_from_param(m);
    Parsed key;
    if (cursor_or_pf_key(c, mods, used, &key)) return key;
    switch (c) {
    // rxvt: Ctrl + arrow.
    case 'a': return ext_key(K_UP, mods | MOD_CTRL, used);
    case 'b': return ext_key(K_DOWN, mods | MOD_CTRL, used);
    case 'c': return ext_key(K_RIGHT, mods | MOD_CTRL, used);
    case 'd': return ext_key(K_LEFT, mods | MOD_CTRL, used);
    // Application keypad.
    case 'M': return char_key(13, used);
    case 'X': return char_key('=', used);
    case 'j': return char_key('*', used);
    case 'k': return char_key('+', used);
    case 'l': return char_key(',', used);
    case 'm': return char_key('-', used);
    case 'n': return char_key('.', used);
    case 'o': return char_key('/', used);
    case 'E': return dropped(used); // keypad 5
    default:
        if (c >= 'p' && c <= 'y') return char_key(static_cast<uint8_t>('0' + (c - 'p')), used);
        if (i == 2) {
            // Not an SS3 key at all: ESC O was Alt-O, and the byte after it is a key of its own.
            return scan_key(alt_scan('O'), 2);
        }
        if (c < 0x20 || c >= 0x7F) return dropped(i);
        return dropped(used);
    }
}

Parsed parse_one(const uint8_t* in, size_t len, bool at_timeout);

// in[0] = ESC.
Parsed parse_escape(const uint8_t* in, size_t len, bool at_timeout) {
    if (len < 2) return at_timeout ? char_key(ESC, 1) : need_more();
    const uint8_t next = in[1];
    if (next == '[') return parse_csi(in, len, at_timeout);
    if (next == 'O') return parse_ss3(in, len, at_timeout);
    if (next == ESC) {
        // rxvt sends Alt with a cursor or function key as ESC followed by the key's sequence.
        // Otherwise two Esc keys.
        if (len >= 3 && (in[2] == '[' || in[2] == 'O')) {
            Parsed inner = parse_escape(in + 1, len - 1, at_timeout);
            if (inner.kind == Parsed::NEED_MORE) return inner;
            if (inner.kind == Parsed::KEY) {
                inner.mods |= MOD_ALT;
                inner.used += 1;
                return inner;
            }
            if (inner.kind == Parsed::NONE && inner.from_sequence) return dropped(inner.used + 1);
        } else if (len < 3 && !at_timeout) {
            return need_more();
        }
        return char_key(ESC, 1);
    }
    if (next == 127 || next == 8) return scan_key(0x0E, 2); // Alt-Backspace
    if (next == 13 || next == 10) return scan_key(0x1C, 2); // Alt-Enter
    if (next == 9) return scan_key(0xA5, 2);                // Alt-Tab
    if (next == ' ') return char_key(' ', 2);               // Alt-Space: a space, as in DOS
    if (next > 0x20 && next < 0x7F) {
        uint8_t sc = alt_scan(next);
        if (sc) return scan_key(sc, 2);
        return dropped(2);
    }
    // Esc followed by a control code or a non-ASCII character: the Esc key, then that key.
    return char_key(ESC, 1);
}

Parsed parse_one(const uint8_t* in, size_t len, bool at_timeout) {
    const uint8_t b = in[0];
    if (b == ESC) return parse_escape(in, len, at_timeout);
    if (b == 0) return scan_key(0x03, 1); // Ctrl-@ / Ctrl-Space: DOS Ctrl-2
    if (b == 127 || b == 8) return char_key(8, 1);
    if (b == 10 || b == 13) return char_key(13, 1);
    if (b < 0x80) return char_key(b, 1);
    uint32_t cp = 0;
    size_t n = utf8_decode_one(in, len, &cp);
    if (n == 0) {
        // An incomplete UTF-8 sequence, necessarily at the end of the input.
        if (!at_timeout) return need_more();
        Parsed p;
        p.kind = Parsed::NONE;
        p.used = len;
        return p;
    }
    return char_key(cp437_key(cp), n);
}

} // namespace

size_t decode_terminal_input(const uint8_t* in, size_t len, bool at_timeout,
                             std::vector<uint8_t>& out, std::vector<MouseEvent>* mouse) {
    size_t pos = 0;
    while (pos < len) {
        Parsed p = parse_one(in + pos, len - pos, at_timeout);
        if (p.kind == Parsed::NEED_MORE) break;
        switch (p.kind) {
        case Parsed::CHAR: out.push_back(p.value); break;
        case Parsed::SCAN:
            out.push_back(0);
            out.push_back(p.value);
            break;
        case Parsed::KEY:
            out.push_back(0);
            out.push_back(scan_for(p.base, p.mods));
            break;
        case Parsed::MOUSE:
            if (mouse) mouse->push_back(p.mouse);
            break;
        default: break;
        }
        pos += p.used > 0 ? p.used : 1;
    }
    return pos;
}
