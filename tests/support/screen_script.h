// Keys typed in steps into a routine that draws on the VGA screen: each time the routine waits
// for a key and the keys typed so far are used up, the screen is kept and the next step is
// typed. A test then reads what the user saw before each step.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ScreenScript {
  public:
    // Puts the display on the VGA method (80 x 25) and types the steps one by one.
    explicit ScreenScript(std::vector<std::string> steps);
    ~ScreenScript();
    ScreenScript(const ScreenScript&) = delete;
    ScreenScript& operator=(const ScreenScript&) = delete;

    // Screens kept: screen k is what was shown before step k was typed; the one after the last
    // step (when the routine wanted more keys than given) follows them.
    size_t screens() const { return screens_.size(); }
    // A row of screen k, trailing blanks trimmed. k = NOW (or past the screens kept) reads the
    // screen as it is now.
    std::string row(size_t k, int row) const;
    // width characters of screen k from (column, row).
    std::string text(size_t k, int row, int column, int width) const;
    // Rows first..last of screen k, each trimmed and ended by "\n".
    std::string rows(size_t k, int first, int last) const;
    // The first row of screen k that holds text, or -1.
    int find(size_t k, const std::string& text) const;
    // The attribute byte of a cell of screen k.
    uint8_t attr(size_t k, int row, int column) const;
    // Steps typed so far.
    size_t typed() const { return next_; }

    static constexpr size_t NOW = static_cast<size_t>(-1);

  private:
    static void on_refresh();
    const std::vector<uint16_t>& screen(size_t k) const;

    std::vector<std::string> steps_;
    size_t next_ = 0;
    std::vector<std::vector<uint16_t>> screens_;
    mutable std::vector<uint16_t> now_;
    static ScreenScript* active_;
};
