// Date and time of day from the local clock, as DOS reports them.
#pragma once
#include <cstdint>

struct DosDate {
    uint16_t year; // four digits
    uint8_t month, day, weekday;
};
struct DosTime {
    uint8_t hour, minute, second, hundredths;
};

DosDate dos_get_date();
DosTime dos_get_time();
// Packed forms used by directory entries and the catalogue.
inline uint16_t dos_pack_date(unsigned year, unsigned month, unsigned day) {
    return static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
}
inline uint16_t dos_pack_time(unsigned hour, unsigned minute, unsigned second) {
    return static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
}
