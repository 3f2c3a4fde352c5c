// The menu engine: static tables of items, drawn in a box, walked with the arrow keys and hot
// keys, each item a setting edited in place, a command, a submenu or a way back.
#pragma once
#include <cstdint>

// Item types.
enum : uint8_t {
    MI_DRIVE = 0,
    MI_NUMBER = 3,
    MI_NUMBER2 = 4,
    MI_TEXT = 5,
    MI_LIST = 6,
    MI_YESNO = 7,
    MI_YESNO_INV = 8,
    MI_CHOICE = 9,
    MI_SUBMENU = 10,
    MI_RETURN = 11,
    MI_COMMAND = 12,
    MI_TITLE = 13,
};

// A command receives a pointer to its mode word; only "return" items look at its result.
using MenuCommand = uint16_t (*)(uint16_t* mode);

struct MenuItem {
    const char* label; // item 0: the menu title
    uint8_t last;
    uint8_t hotkey;
    int8_t label_col; // relative to the menu centre
    int8_t value_col; // relative to the menu centre
    int8_t row;
    int8_t width;
    int8_t selected; // item 0: the selected item
    int8_t up, down, left,
        right; // item 0: the box's left column, top row, right column, bottom row
    int8_t hot_start, hot_len;
    int8_t value_width;
    uint8_t type;
    void* target;        // the setting, choice texts or submenu
    MenuCommand routine; // commands and "return" items with a routine
    void* extra; // choice: the index setting; command: its mode word; number: its NumberRange
};

// The numbers a number item takes (without one: 0 to 65534).
struct NumberRange {
    void (*get)(int32_t* low, int32_t* high);
};

// The menus.
extern MenuItem main_menu[];
extern MenuItem listing_menu[];
extern MenuItem indexing_menu[];
extern MenuItem primary_config_menu[];
extern MenuItem printer_menu[];
extern MenuItem size_limits_menu[];
extern MenuItem indexing_config_menu[];
extern MenuItem misc_config_menu[];
extern MenuItem video_menu[];
extern MenuItem sort_select_menu[];
extern MenuItem output_fields_menu[];
extern MenuItem output_format_menu[];

// Runs a menu until one of its items leaves it; main runs the main-menu hook before each key.
void menu_loop(MenuItem* table, int main);
// Performs one item: 0 stay, 1 leave the menu, 2 redraw the whole menu, 3 failure.
int menu_do(MenuItem* item);
// Draws the whole menu (tests and the engine).
void draw_menu(MenuItem* table);

// Shown by menu items whose commands are not part of this build yet.
uint16_t command_not_available(uint16_t* mode);

// Configuration-menu commands.
uint16_t getconf_command(uint16_t* mode);
uint16_t save_config_command(uint16_t* mode);
// "Return to previous configuration menu" of the video board menu: applies the display set-up
// and returns 0, so the menu is always left.
uint16_t video_menu_return(uint16_t* mode);
