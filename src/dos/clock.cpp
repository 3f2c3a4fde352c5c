#include "dos/clock.h"

#include <ctime>
#include <sys/time.h>

DosDate dos_get_date() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return DosDate{static_cast<uint16_t>(local.tm_year + 1900),
                   static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday),
                   static_cast<uint8_t>(local.tm_wday)};
}

DosTime dos_get_time() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm local {};
    localtime_r(&tv.tv_sec, &local);
    return DosTime{static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                   static_cast<uint8_t>(local.tm_sec), static_cast<uint8_t>(tv.tv_usec / 10000)};
}
