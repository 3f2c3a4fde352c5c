// decode_terminal_input: terminal byte sequences to DOS key bytes.
#include "dos/keydecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Hands fixed byte strings to decode_terminal_input and checks its two results together: the key
// bytes added to the output vector and the number of input bytes used. Most input lives in a table
// of rows that one loop runs, with small helpers spelling out the expected key bytes. Three more
// tests cover what a row cannot express: a caller that carries unused bytes from call to call, an
// output vector that already holds data, and an input built at run time. The caller owns the
// output vector and the leftover input, so tests that call repeatedly must manage both.
struct Case {
    const char* name;
    // A std::string carries its own length, so a zero byte can be part of the input. A plain
    // literal would end at that byte, which is why the ctrl-space row passes the length 1
    // explicitly.
    std::string input;
    // True means no further bytes are coming, so an unfinished prefix must be settled now. The
    // single byte 1b gives no key and 0 bytes used when false, but key 27 and 1 byte used when
    // true.
    bool at_timeout;
    // The complete output for the row, since the loop starts from an empty vector. An extended key
    // takes two elements here.
    std::vector<uint8_t> expected;
    size_t consumed; // NPOS: the whole input
};

// The largest size_t, which no row's length can reach, so it cannot be mistaken for a real count
// such as the 2 in "key before partial".
constexpr size_t ALL = static_cast<size_t>(-1);

// Shorthands: an extended key is 0 followed by its scan code.
std::vector<uint8_t> ext(uint8_t scan) {
    // The braces select the initializer-list constructor, giving two elements: ext(0x48) is 00 48.
    return {0, scan};
}
std::vector<uint8_t> chars(const std::string& s) {
    // Iterators do not convert to uint8_t, so these braces pick the range constructor and copy the
    // characters: chars("09") is 30 39 in hex.
    return {s.begin(), s.end()};
}
// Joins the parts in argument order, for rows that produce several keys. cat({ext(0x18), {13}})
// gives 00 18 0d; the inner {13} is one element of value 13, not a size.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// In the modifier rows the parameter is 1 plus a bit sum: shift 1, alt 2, ctrl 4, meta 8. So 5 is
// ctrl, and 7 is 1 + 2 + 4, alt with ctrl, where the expected scan code is the alt one. 6 is shift
// with ctrl, and ctrl wins. A new row with combined modifiers has to follow the same precedence.
const std::vector<Case>& cases() {
    // Built on the first call and kept until the program ends, so references to its rows stay
    // valid. When adding rows, mind that a hex escape swallows every hex digit after it: "\x1b"
    // followed directly by a, A, 0 or 1 would be read as one longer escape. Those literals are
    // split in two for that reason, while "\x1bq" can stay whole because q is no hex digit.
    static const std::vector<Case> table = {
        // Ordinary keys.
        {"letters", "aZ9 ~", false, chars("aZ9 ~"), ALL},
        {"ctrl letters", "\x01\x1a", false, {1, 26}, ALL},
        {"ctrl-c", "\x03", false, {3}, ALL},
        {"ctrl-s ctrl-q", "\x13\x11", false, {0x13, 0x11}, ALL},
        {"tab", "\t", false, {9}, ALL},
        {"enter cr", "\r", false, {13}, ALL},
        {"enter lf", "\n", false, {13}, ALL},
        {"backspace del", "\x7f", false, {8}, ALL},
        {"backspace ^H", "\x08", false, {8}, ALL},
        {"ctrl-space nul", std::string("\0", 1), false, ext(0x03), ALL},

        // CSI cursor keys (normal cursor mode) and SS3 (application mode).
        {"csi up", "\x1b[A", false, ext(0x48), ALL},
        {"csi down", "\x1b[B", false, ext(0x50), ALL},
        {"csi right", "\x1b[C", false, ext(0x4D), ALL},
        {"csi left", "\x1b[D", false, ext(0x4B), ALL},
        {"csi home", "\x1b[H", false, ext(0x47), ALL},
        {"csi end", "\x1b[F", false, ext(0x4F), ALL},
        {"ss3 up", "\x1bOA", false, ext(0x48), ALL},
        {"ss3 down", "\x1bOB", false, ext(0x50), ALL},
        {"ss3 right", "\x1bOC", false, ext(0x4D), ALL},
        {"ss3 left", "\x1bOD", false, ext(0x4B), ALL},
        {"ss3 home", "\x1bOH", false, ext(0x47), ALL},
        {"ss3 end", "\x1bOF", false, ext(0x4F), ALL},

        // CSI tilde keys: xterm, Linux console, screen, tmux, rxvt.
        {"home 1~", "\x1b[1~", false, ext(0x47), ALL},
        {"ins 2~", "\x1b[2~", false, ext(0x52), ALL},
        {"del 3~", "\x1b[3~", false, ext(0x53), ALL},
        {"end 4~", "\x1b[4~", false, ext(0x4F), ALL},
        {"pgup 5~", "\x1b[5~", false, ext(0x49), ALL},
        {"pgdn 6~", "\x1b[6~", false, ext(0x51), ALL},
        {"rxvt home 7~", "\x1b[7~", false, ext(0x47), ALL},
        {"rxvt end 8~", "\x1b[8~", false, ext(0x4F), ALL},

        // Function keys.
        {"ss3 f1", "\x1bOP", false, ext(0x3B), ALL},
        {"ss3 f2", "\x1bOQ", false, ext(0x3C), ALL},
        {"ss3 f3", "\x1bOR", false, ext(0x3D), ALL},
        {"ss3 f4", "\x1bOS", false, ext(0x3E), ALL},
        {"csi f1 11~", "\x1b[11~", false, ext(0x3B), ALL},
        {"csi f4 14~", "\x1b[14~", false, ext(0x3E), ALL},
        {"csi f5 15~", "\x1b[15~", false, ext(0x3F), ALL},
        {"csi f6 17~", "\x1b[17~", false, ext(0x40), ALL},
        {"csi f9 20~", "\x1b[20~", false, ext(0x43), ALL},
        {"csi f10 21~", "\x1b[21~", false, ext(0x44), ALL},
        {"csi f11 23~", "\x1b[23~", false, ext(0x85), ALL},
        {"csi f12 24~", "\x1b[24~", false, ext(0x86), ALL},
        {"linux f1", "\x1b[[A", false, ext(0x3B), ALL},
        {"linux f3", "\x1b[[C", false, ext(0x3D), ALL},
        {"linux f5", "\x1b[[E", false, ext(0x3F), ALL},
        {"linux shift-f3 25~", "\x1b[25~", false, ext(0x56), ALL},
        {"linux shift-f10 34~", "\x1b[34~", false, ext(0x5D), ALL},

        // xterm modifier parameter.
        {"ctrl-left", "\x1b[1;5D", false, ext(0x73), ALL},
        {"ctrl-right", "\x1b[1;5C", false, ext(0x74), ALL},
        {"ctrl-end", "\x1b[1;5F", false, ext(0x75), ALL},
        {"ctrl-home", "\x1b[1;5H", false, ext(0x77), ALL},
        {"ctrl-up", "\x1b[1;5A", false, ext(0x8D), ALL},
        {"shift-left is left", "\x1b[1;2D", false, ext(0x4B), ALL},
        {"alt-left", "\x1b[1;3D", false, ext(0x9B), ALL},
        {"meta-up is alt-up", "\x1b[1;9A", false, ext(0x98), ALL},
        {"shift-f1", "\x1b[1;2P", false, ext(0x54), ALL},
        {"alt-f1", "\x1b[1;3P", false, ext(0x68), ALL},
        {"ctrl-f1", "\x1b[1;5P", false, ext(0x5E), ALL},
        {"ctrl-alt-f1 alt wins", "\x1b[1;7P", false, ext(0x68), ALL},
        {"ctrl-shift-f1 ctrl wins", "\x1b[1;6P", false, ext(0x5E), ALL},
        {"shift-f4 1;2S", "\x1b[1;2S", false, ext(0x57), ALL},
        {"ss3 shift-f1 (old xterm)", "\x1bO2P", false, ext(0x54), ALL},
        {"ss3 ctrl-left (old xterm)", "\x1bO5D", false, ext(0x73), ALL},
        {"csi ctrl-left (old form)", "\x1b[5D", false, ext(0x73), ALL},
        {"ctrl-end 4;5~", "\x1b[4;5~", false, ext(0x75), ALL},
        {"ctrl-pgup 5;5~", "\x1b[5;5~", false, ext(0x84), ALL},
        {"ctrl-pgdn 6;5~", "\x1b[6;5~", false, ext(0x76), ALL},
        {"ctrl-del 3;5~", "\x1b[3;5~", false, ext(0x93), ALL},
        {"shift-f5 15;2~", "\x1b[15;2~", false, ext(0x58), ALL},
        {"ctrl-f10 21;5~", "\x1b[21;5~", false, ext(0x67), ALL},
        {"alt-f10 21;3~", "\x1b[21;3~", false, ext(0x71), ALL},
        {"shift-f10 21;2~", "\x1b[21;2~", false, ext(0x5D), ALL},
        {"kitty subparameter", "\x1b[1;5:1D", false, ext(0x73), ALL},
        {"shift-tab", "\x1b[Z", false, ext(0x0F), ALL},

        // rxvt forms.
        {"rxvt shift-up", "\x1b[a", false, ext(0x48), ALL},
        {"rxvt ctrl-left", "\x1bOd", false, ext(0x73), ALL},
        {"rxvt ctrl-right", "\x1bOc", false, ext(0x74), ALL},
        {"rxvt ctrl-end", "\x1b[8^", false, ext(0x75), ALL},
        {"rxvt ctrl-f1", "\x1b[11^", false, ext(0x5E), ALL},
        {"rxvt shift-ins", "\x1b[2$", false, ext(0x52), ALL},
        {"rxvt ctrl-shift-f1 ctrl wins", "\x1b[11@", false, ext(0x5E), ALL},
        {"rxvt alt-up", "\x1b\x1b[A", false, ext(0x98), ALL},
        {"rxvt alt-f1", "\x1b\x1b[11~", false, ext(0x68), ALL},

        // Application keypad.
        {"keypad enter", "\x1bOM", false, {13}, ALL},
        {"keypad digits", "\x1bOp\x1bOy", false, chars("09"), ALL},
        {"keypad operators", "\x1bOj\x1bOk\x1bOm\x1bOo\x1bOn", false, chars("*+-/."), ALL},

        // Esc as Alt prefix.
        {"alt-a",
         "\x1b"
         "a",
         false, ext(0x1E), ALL},
        {"alt-A shifted",
         "\x1b"
         "A",
         false, ext(0x1E), ALL},
        {"alt-q", "\x1bq", false, ext(0x10), ALL},
        {"alt-p", "\x1bp", false, ext(0x19), ALL},
        {"alt-l", "\x1bl", false, ext(0x26), ALL},
        {"alt-z", "\x1bz", false, ext(0x2C), ALL},
        {"alt-m", "\x1bm", false, ext(0x32), ALL},
        {"alt-1",
         "\x1b"
         "1",
         false, ext(0x78), ALL},
        {"alt-0",
         "\x1b"
         "0",
         false, ext(0x81), ALL},
        {"alt-backspace", "\x1b\x7f", false, ext(0x0E), ALL},
        {"alt-enter", "\x1b\r", false, ext(0x1C), ALL},
        {"alt-O then nothing at timeout", "\x1bO", true, ext(0x18), ALL},
        {"alt-O then a control key", "\x1bO\r", false, cat({ext(0x18), {13}}), ALL},
        {"esc esc", "\x1b\x1b", true, {27, 27}, ALL},
        {"esc then ctrl key", "\x1b\x01", false, {27, 1}, ALL},

        // Sequences among other keys.
        {"mixed", "a\x1b[Ab\x1bOPc", false,
         cat({chars("a"), ext(0x48), chars("b"), ext(0x3B), chars("c")}), ALL},
        {"two arrows", "\x1b[A\x1b[B", false, cat({ext(0x48), ext(0x50)}), ALL},

        // Unknown complete sequences are dropped whole.
        {"unknown tilde", "\x1b[99~x", false, chars("x"), ALL},
        {"paste marks", "\x1b[200~hi\x1b[201~", false, chars("hi"), ALL},
        {"focus in", "\x1b[Ix", false, chars("x"), ALL},
        {"private csi", "\x1b[?1;2cx", false, chars("x"), ALL},
        {"keypad 5", "\x1b[E\x1bOEx", false, chars("x"), ALL},
        {"unknown ss3", "\x1bO5Zx", false, chars("x"), ALL},
        {"unknown linux", "\x1b[[Zx", false, chars("x"), ALL},
        {"broken csi keeps the control", "\x1b[1\r", false, {13}, ALL},

        // Incomplete prefixes: kept without a timeout, decided at a timeout.
        {"lone esc waits", "\x1b", false, {}, 0},
        {"lone esc at timeout", "\x1b", true, {27}, ALL},
        {"esc [ waits", "\x1b[", false, {}, 0},
        {"partial csi waits", "\x1b[1;5", false, {}, 0},
        {"partial csi at timeout is dropped", "\x1b[1;5", true, {}, ALL},
        {"esc [ alone at timeout is alt-[", "\x1b[", true, ext(0x1A), ALL},
        {"esc O waits", "\x1bO", false, {}, 0},
        {"partial linux waits", "\x1b[[", false, {}, 0},
        {"key before partial", "ab\x1b[", false, chars("ab"), 2},
        {"esc esc waits", "\x1b\x1b", false, {}, 0},
        {"rxvt alt partial waits", "\x1b\x1b[1", false, {}, 0},
        {"partial utf-8 waits", "x\xc3", false, chars("x"), 1},
        {"partial utf-8 at timeout dropped", "x\xe2\x82", true, chars("x"), ALL},

        // UTF-8 typed characters become CP437 bytes.
        {"utf-8 e acute", "\xc3\xa9", false, {0x82}, ALL},
        {"utf-8 euro has no cp437", "\xe2\x82\xac", false, chars("_"), ALL},
        {"utf-8 sharp s, pound, box",
         "\xc3\x9f\xc2\xa3\xe2\x95\x90",
         false,
         {0xE1, 0x9C, 0xCD},
         ALL},
        {"utf-8 arrow glyph is not esc", "\xe2\x86\x90", false, chars("_"), ALL},
        {"invalid utf-8 byte",
         "\xff"
         "a",
         false, chars("_a"), ALL},
        {"overlong utf-8 is no character", "\xc0\xaf\xe0\x80\xba", false, chars("_____"), ALL},

        // Ordinary keys reported with modifiers (modifyOtherKeys, CSI u).
        {"modifyOtherKeys ctrl-a", "\x1b[27;5;97~", false, {1}, ALL},
        {"csi-u alt-x", "\x1b[120;3u", false, ext(0x2D), ALL},
        {"csi-u ctrl-alt-x alt wins", "\x1b[120;7u", false, ext(0x2D), ALL},
        {"csi-u shift-tab", "\x1b[9;2u", false, ext(0x0F), ALL},
        {"csi-u enter", "\x1b[13u", false, {13}, ALL},
    };
    return table;
}

TEST(KeyDecode, Table) {
    for (const Case& c : cases()) {
        // Adds the row's name to failure messages until the end of this pass; without it, failures
        // in different rows would point to the same source line.
        SCOPED_TRACE(c.name);
        // Must be fresh for every row: the decoder appends, so a shared vector would still hold
        // the previous row's keys.
        std::vector<uint8_t> out;
        const auto* in = reinterpret_cast<const uint8_t*>(c.input.data());
        size_t used = decode_terminal_input(in, c.input.size(), c.at_timeout, out);
        EXPECT_EQ(out, c.expected);
        // Output alone cannot tell waiting from dropping. The five bytes of "\x1b[1;5" give no key
        // in either case, but 0 are used while waiting and 5 at a timeout.
        EXPECT_EQ(used, c.consumed == ALL ? c.input.size() : c.consumed);
    }
}

// A sequence that arrives in pieces decodes once its last piece is there, as the keyboard layer
// does: keep the unconsumed tail, append the next bytes, decode again.
TEST(KeyDecode, SequenceInPieces) {
    // The pieces add up to "\x1b[1;5D", and the buffer grows through 1, 2, 4, 5 and 6 bytes. The
    // first four states are incomplete prefixes, cut after the escape, the bracket, the separator
    // and the modifier digit.
    const std::string pieces[] = {"\x1b", "[", "1;", "5", "D"};
    std::string pending;
    // Lives outside the loop so that a key emitted too early stays visible in the final
    // comparison.
    std::vector<uint8_t> out;
    for (const std::string& p : pieces) {
        pending += p;
        // The timeout flag has to be false: with true, the first piece would already be decided as
        // a lone Esc, key 27. The data pointer is fetched again on each pass because appending may
        // move the buffer.
        size_t used = decode_terminal_input(reinterpret_cast<const uint8_t*>(pending.data()),
                                            pending.size(), false, out);
        // Removes just the bytes the decoder used. A result of 0 leaves the prefix in place for
        // the next piece.
        pending.erase(0, used);
    }
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(out, ext(0x73));
}

// Appends to out rather than replacing it.
TEST(KeyDecode, Appends) {
    std::vector<uint8_t> out = {42};
    const uint8_t in[] = {'x'};
    // The return value counts input bytes, so it is 1 although out now holds two elements.
    EXPECT_EQ(decode_terminal_input(in, 1, false, out), 1u);
    // The extra parentheses are needed because braces do not shield a comma from the preprocessor,
    // which would otherwise see three macro arguments.
    EXPECT_EQ(out, (std::vector<uint8_t>{42, 'x'}));
}

// A long parameter list is dropped whole with its final byte.
TEST(KeyDecode, OverlongSequenceDropped) {
    // 104 bytes in all: 2 for the opening, 100 digits, the final ~ and a z. The digits form a
    // number too large for any built-in integer type, and the z shows where normal decoding
    // resumes.
    std::string s = "\x1b[" + std::string(100, '1') + "~z";
    std::vector<uint8_t> out;
    size_t used =
        decode_terminal_input(reinterpret_cast<const uint8_t*>(s.data()), s.size(), false, out);
    EXPECT_EQ(used, s.size());
    // Had the decoder given up partway through the digits and taken the rest as typed keys, some
    // 1s or the ~ would appear before the z.
    EXPECT_EQ(out, chars("z"));
}

} // namespace
