/*
 * Defines rows by extension; install_archive_readers later fills their null readers by position.
 */
#include "indexing/arc_table.h"

ArcRow arc_table[ARC_TABLE_ROWS] = {
    {"ARC", nullptr, 0}, {"ARK", nullptr, 0}, {"LBR", nullptr, 0},
    {"LZH", nullptr, 0}, {"LZS", nullptr, 0}, {"PAK", nullptr, 0},
    {"PKA", nullptr, 0}, {"ZIP", nullptr, 0}, {"ZOO", nullptr, 0},
};
