// Device information of the standard handles (INT 21h function 44h, subfunctions 00h and 01h).
// Handles 0, 1 and 2 are the console device CON; bit 5 of its information is raw (binary) mode.
// The terminal itself is always raw; the word is kept for the program, as DOS keeps it.
#pragma once
#include <cstdint>

constexpr uint16_t DEVICE_INFO_RAW = 0x20;

// INT 21h 4400h: returns 0 and the information word, or 1 for a handle that is not open.
int dos_get_device_info(int handle, uint16_t* info);
// INT 21h 4401h: sets the low byte (DH must be 0); returns 0, or 1 for a handle that is not open
// or a high byte that is not 0.
int dos_set_device_info(int handle, uint16_t info);
// Back to the start-up state, cooked mode (tests).
void dos_console_device_reset();
