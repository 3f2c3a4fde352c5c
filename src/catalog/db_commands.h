// Commands on the catalogue as a whole: table sizes, loading, writing, clearing, statistics.
#pragma once
#include <cstdint>
#include <string>

// The work under the table-size commands: the catalogue in memory dropped and the tables made
// anew at the configured limits. Returns 0, or 1 when memory is short (reported by the caller).
int make_tables();
// Loads the database file under the catalogue's lock, as a batch run that indexes takes it, so
// that a save by another program is never read half done (the new file with the old long-names
// file, or no file in the gap while the old one becomes the backup). While another program
// holds it long, says so and leaves the catalogue in memory as it was.
void load_locked_database(const char* name);
// Writes the catalogue to the database file under database_name; without .BAK files an existing
// file is replaced after the question, or without it when ask_before_replacing is false. Returns
// 0, or 1 when it was not written (reported).
int save_catalogue(bool ask_before_replacing);
// The statistics: the counts with their limits, the memory left and the database name, in lines
// separated by line feeds (no line feed after the last).
std::string statistics_text();

// Allocates the tables at the configured limits: mode 0 at start-up (defaults, configuration
// file, tables, database), 3 after a new configuration file, 5 from the size-limits menu.
// Returns 1 when the tables could not be allocated and the user chose to go on, else 0.
int apply_limits(int mode);

// Menu commands; each receives its mode word.
uint16_t get_database(uint16_t* mode); // 0 "Get database", 1 with the configuration file
uint16_t write_database(uint16_t* mode);
uint16_t clear_database(uint16_t* mode);
uint16_t display_statistics(uint16_t* mode);
uint16_t apply_limits_command(uint16_t* mode);
