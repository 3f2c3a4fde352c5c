// The console device's picture of the terminal on the DOS method. The console layer writes the
// byte stream an ANSI console driver interprets (cursor positions, attributes, characters,
// erasing, line feeds); this keeps what each cell of the terminal shows and where its cursor and
// attribute are, and passes on only what changes the screen: a character written again where
// the same character in the same attribute already stands is left out, and cursor positions and
// attributes are sent only in front of something that needs them, by the shortest move. Whatever
// it does not model (tabs, form feeds, sequences it does not know) goes through unchanged and
// makes it forget what it knew.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The bytes that move the terminal's cursor from (from_row, from_col) to (to_row, to_col),
// 0-based: an absolute position, or relative moves when from is known (from_row >= 0) and they
// are shorter. Line feeds move down only when feeds_ok (they never reach a scrolling row).
std::string cursor_move(int from_row, int from_col, int to_row, int to_col, bool feeds_ok);

class ConsoleShadow {
  public:
    // Starts from nothing known on a terminal of rows by cols; 0 makes every byte pass as is.
    void reset(int rows, int cols);
    // One character cell, with the bytes of its glyph.
    void put_cell(uint8_t ch, const char* glyph, size_t n, std::string* out);
    // Bytes as the console writes them: escape sequences, control codes, ASCII characters.
    void put_bytes(const char* bytes, size_t n, std::string* out);
    // Sends the cursor position and attribute still held back (before the program waits).
    void settle(std::string* out);

  private:
    static constexpr uint32_t UNKNOWN = 0;
    void forget_cells();
    void forget_all();
    void pass(const char* bytes, size_t n, std::string* out);
    void sequence(const char* seq, size_t n, std::string* out);
    void line_feed(std::string* out);
    int attribute_id(const std::string& sgr);
    uint32_t& cell(int row, int col) { return cells_[static_cast<size_t>(row * cols_ + col)]; }

    int rows_ = 0, cols_ = 0;
    int top_ = 0, bottom_ = 0;    // scrolling region, rows
    std::vector<uint32_t> cells_; // attribute id + 1 above the character; UNKNOWN
    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> sgrs_;
    int want_attr_ = -1, term_attr_ = -1; // attribute ids; -1 unknown
    int row_ = 0, col_ = 0;               // where the console's cursor is
    bool known_ = false;
    int term_row_ = 0, term_col_ = 0; // where the terminal's cursor is
    bool term_known_ = false;
};
