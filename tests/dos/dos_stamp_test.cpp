// DOS time stamps of host times: the local time of each moment, however the moments come.
#include "dos/clock.h"
#include "dos/drive_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

// The stamps of moments near changes of offset (summer time in Europe and America, the half-hour
// change of Lord Howe Island, a leap second of a "right" zone) are those of the moment's local
// time, whichever moments came before, with the days kept as a walk keeps them (in each zone) and
// without.
TEST(DosStamp, LocalTimeAcrossChangesOfOffsetAndZones) {
    const char* saved = std::getenv("TZ");
    std::string old_tz = saved ? saved : "";
    auto want = [](time_t when, uint16_t* date, uint16_t* time) {
        struct tm local = {};
        localtime_r(&when, &local);
        if (local.tm_year + 1900 < 1980) {
            *date = dos_pack_date(1980, 1, 1), *time = 0;
        } else if (local.tm_year + 1900 > 2107) {
            *date = dos_pack_date(2107, 12, 31), *time = dos_pack_time(23, 59, 58);
        } else {
            *date = dos_pack_date(static_cast<unsigned>(local.tm_year + 1900),
                                  static_cast<unsigned>(local.tm_mon + 1),
                                  static_cast<unsigned>(local.tm_mday));
            *time = dos_pack_time(static_cast<unsigned>(local.tm_hour),
                                  static_cast<unsigned>(local.tm_min),
                                  static_cast<unsigned>(local.tm_sec));
        }
    };
    // Around 2021-03-28 and 2021-10-31 (Europe), 2021-03-14 and 2021-11-07 (America),
    // 2021-04-04 (Lord Howe), the leap second at the end of 2016 (right/UTC).
    const time_t around[] = {1616893200, 1635642000, 1615705200,
                             1636264800, 1617460200, 1483228826};
    int checked = 0;
    // Pass 0 and 1 go through the moments in order, pass 2 (days kept) back and forth between
    // the days around a change, pass 3 in order without kept days.
    for (int pass = 0; pass < 4; ++pass)
        for (const char* tz :
             {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "right/UTC", "UTC0"}) {
            SCOPED_TRACE(tz);
            setenv("TZ", tz, 1);
            tzset();
            dos_keep_stamp_days(pass < 3);
            for (time_t centre : around)
                for (time_t step = 0; step < 4 * 86400; step += pass == 0 ? 607 : 3599) {
                    // 86400 * 4 and 61,643 have no common factor: each step once, the days mixed.
                    time_t when =
                        centre - 2 * 86400 + (pass == 2 ? step * 61643 % (4 * 86400) : step);
                    uint16_t date = 0, time = 0, want_date = 0, want_time = 0;
                    dos_stamp(when, &date, &time);
                    want(when, &want_date, &want_time);
                    ASSERT_EQ(date, want_date) << when;
                    ASSERT_EQ(time, want_time) << when;
                    checked++;
                }
            dos_keep_stamp_days(false);
        }
    if (saved)
        setenv("TZ", old_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_GT(checked, 10000);
}
