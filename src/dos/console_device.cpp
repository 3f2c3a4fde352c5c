// Device information of the standard handles: one console device behind handles 0, 1 and 2.
#include "dos/console_device.h"

namespace {

// Character device, standard input and output, fast output (INT 29h), not at end of file.
constexpr uint16_t CON_INFO = 0x80D3;
uint16_t con_info = CON_INFO;

bool is_console(int handle) {
    return handle >= 0 && handle <= 2;
}

} // namespace

int dos_get_device_info(int handle, uint16_t* info) {
    if (!is_console(handle)) return 1;
    *info = con_info;
    return 0;
}

int dos_set_device_info(int handle, uint16_t info) {
    if (!is_console(handle) || (info >> 8) != 0) return 1;
    con_info = static_cast<uint16_t>((con_info & 0xFF00) | info);
    return 0;
}

void dos_console_device_reset() {
    con_info = CON_INFO;
}
