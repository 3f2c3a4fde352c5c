// Ctrl-Break: the break vector and DOS break checking.
//
// The terminal sends no signal for Ctrl-C (ISIG is off, see terminal.cpp); the keyboard layer
// calls dos_raise_break for every Ctrl-C it reads, which stands in for DOS calling INT 23h.
#include "dos/breaks.h"

namespace {
DosBreakHandler break_handler = nullptr;
int break_check = 1;      // DOS starts with BREAK=ON
unsigned break_count = 0; // Ctrl-C presses so far
} // namespace

DosBreakHandler dos_set_break_handler(DosBreakHandler handler) {
    DosBreakHandler previous = break_handler;
    break_handler = handler;
    return previous;
}

void dos_raise_break() {
    break_count++;
    if (break_handler) break_handler();
}

unsigned dos_break_count() {
    return break_count;
}

int dos_get_break_check() {
    return break_check;
}

void dos_set_break_check_state(int on) {
    break_check = on ? 1 : 0;
}
