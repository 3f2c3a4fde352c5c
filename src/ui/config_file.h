// The configuration file: loading and saving every setting, and the two file-name prompts.
#pragma once

// Loads the configuration file: mode 0 asks for the name first, mode 1 uses config_name.
// Returns 0, or 1 when nothing or not everything was loaded.
int getconf(int mode);
// Notes the settings as they are now as the ones the configuration file holds (after start-up,
// a load and a save); config_changed tells whether they differ from them since.
void note_config_kept();
bool config_changed();
void config_file_reset();
// True when the configuration file named by config_name can be opened.
bool config_file_exists();
// A first run, without a configuration file: every archive kind of the archive table is read
// and "Extract archive comments" is on, so that the first catalogue holds archive members.
void set_first_run_config();
// Asks for the name and writes the configuration file; 0 when it was written, 1 otherwise.
int save_config();
// "Enter/edit input configuration file name or ESC:" and the edit of config_name; direction is
// "input" or "output". The caller tests line_editor.edit_aborted.
void ask_config_name(const char* direction);
// The same for database_name.
void ask_database_name(const char* direction);
