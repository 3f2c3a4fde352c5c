// The order in which the three numbers of a typed date are given, kept from the "Date style"
// setting.
#pragma once
#include <cstdint>

enum DateField : uint8_t { DATE_MONTH = 0, DATE_DAY = 1, DATE_YEAR = 2 };

struct DateOrder {
    DateField fields[3];    // the fields in the order they are typed
    const char* style_name; // the style as a prompt names it
};

extern DateOrder date_order;

// Recomputes the order from the date style; a style above 3 becomes 0 first.
void set_date_order();
