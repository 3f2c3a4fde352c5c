// Ctrl-Break: the break vector and DOS break checking.
#pragma once

using DosBreakHandler = void (*)();

// Installs the handler called whenever the user presses Ctrl-C (the keyboard layer calls it when
// it reads the key); null removes it. Returns the previous handler.
DosBreakHandler dos_set_break_handler(DosBreakHandler handler);
// Called by the keyboard layer for every Ctrl-C read from the terminal.
void dos_raise_break();
// How many times dos_raise_break has been called: a long service can see a Ctrl-C pressed
// while it ran.
unsigned dos_break_count();
// DOS Ctrl-Break checking state (kept for the program; the terminal has no such thing).
int dos_get_break_check();
void dos_set_break_check_state(int on);
