/*
 * Maps the configured date style to a field order and a prompt text; styles 1 and 3 both take day,
 * month, year.
 */
#include "reports/date_order.h"

#include "ui/config.h"

DateOrder date_order = {{DATE_MONTH, DATE_DAY, DATE_YEAR}, "mm/dd/yy"};

void set_date_order() {
    if (cfg.date_style > 3) cfg.date_style = 0;
    switch (cfg.date_style) {
    case 0: date_order = {{DATE_MONTH, DATE_DAY, DATE_YEAR}, "mm/dd/yy"}; break;
    case 2: date_order = {{DATE_YEAR, DATE_MONTH, DATE_DAY}, "yy/mm/dd"}; break;
    default: date_order = {{DATE_DAY, DATE_MONTH, DATE_YEAR}, "dd/mm/yy"}; break;
    }
}
