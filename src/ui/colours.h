// The colour form: a style, a foreground and a background colour for each attribute kind and the
// border, each change shown at once.
#pragma once
#include <cstdint>

// Names of the values of the colour table.
extern const char* const STYLE_NAMES[4];
extern const char* const COLOUR_NAMES[8];

// "Set Colors": runs the form until Enter. The colours stay in the configuration record.
int set_colours();
// The menu's command.
uint16_t set_colours_command(uint16_t* mode);
