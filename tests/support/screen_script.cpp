#include "support/screen_script.h"

#include <cstdlib>

#include "dos/terminal.h"
#include "dos/video_ports.h"
#include "support/program_state.h"
#include "ui/config.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace {
constexpr int ROWS = 25;
constexpr int COLUMNS = 80;
} // namespace

ScreenScript* ScreenScript::active_ = nullptr;

ScreenScript::ScreenScript(std::vector<std::string> steps) : steps_(std::move(steps)) {
    apply_display(METHOD_VGA);
    clear_screen(1);
    active_ = this;
    term_set_refresh_hook(on_refresh);
}

ScreenScript::~ScreenScript() {
    term_set_refresh_hook(nullptr);
    active_ = nullptr;
    cfg.screen_method = METHOD_DOS;
    cfg.video_segment = 0;
    screen_reset();
}

void ScreenScript::on_refresh() {
    ScreenScript* self = active_;
    if (!self) return;
    const uint16_t* memory = video_memory(COLOUR_SEGMENT);
    self->screens_.emplace_back(memory, memory + ROWS * COLUMNS);
    if (self->next_ < self->steps_.size()) type_keys(self->steps_[self->next_++]);
}

const std::vector<uint16_t>& ScreenScript::screen(size_t k) const {
    if (k == NOW || k >= screens_.size()) {
        const uint16_t* memory = video_memory(COLOUR_SEGMENT);
        now_.assign(memory, memory + ROWS * COLUMNS);
        return now_;
    }
    return screens_[k];
}

std::string ScreenScript::text(size_t k, int row, int column, int width) const {
    const std::vector<uint16_t>& cells = screen(k);
    std::string out;
    for (int c = column; c < column + width && c < COLUMNS; c++)
        out += static_cast<char>(cells[static_cast<size_t>(row * COLUMNS + c)] & 0xFF);
    return out;
}

std::string ScreenScript::row(size_t k, int row) const {
    std::string out = text(k, row, 0, COLUMNS);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string ScreenScript::rows(size_t k, int first, int last) const {
    std::string out;
    for (int r = first; r <= last; r++)
        out += row(k, r) + "\n";
    return out;
}

int ScreenScript::find(size_t k, const std::string& text) const {
    for (int r = 0; r < ROWS; r++)
        if (row(k, r).find(text) != std::string::npos) return r;
    return -1;
}

uint8_t ScreenScript::attr(size_t k, int row, int column) const {
    return static_cast<uint8_t>(screen(k)[static_cast<size_t>(row * COLUMNS + column)] >> 8);
}
