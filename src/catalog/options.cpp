#include "catalog/options.h"

#include <cstring>

#include "catalog/startup.h"

const char* const USAGE_TEXT =
    "Usage: volkarta [CONFIG-FILE [DATABASE-FILE]]\n"
    "       volkarta --help | --version\n"
    "\n"
    "A full-screen disk catalogue program for a terminal.\n"
    "\n"
    "Arguments (either may be partial; the missing parts come from the default name):\n"
    "  CONFIG-FILE    the settings file, by default VOLKARTA.CNF in the start directory;\n"
    "                 MY gives MY.CNF, .CFG gives VOLKARTA.CFG, * keeps the default\n"
    "  DATABASE-FILE  the catalogue, by default VOLKARTA.DIR; = names it after CONFIG-FILE,\n"
    "                 * keeps the default; given in any form, it is loaded without asking\n"
    "  A name starting with /, ./, ../ or ~/ is a path on this system: it is shown as a\n"
    "  DOS name on the drive that holds it, or on a free letter from D: on mapped to its\n"
    "  directory.\n"
    "\n"
    "Drives:\n"
    "  C: is the directory volkarta is started in. VKADRIVE_A .. VKADRIVE_Z map other\n"
    "  letters to a directory, a FAT disk image, or a list of media taken in turn:\n"
    "    VKADRIVE_A=/media/floppy volkarta\n"
    "    VKADRIVE_A=disk1.img:disk2.img volkarta ~/cat/VOLKARTA.CNF\n"
    "\n"
    "Environment:\n"
    "  VKAICNF     configuration file name (also shortens the banner pause)\n"
    "  VKAIDIR     database file name\n"
    "  VKADRIVE_x  host directory or disk image behind drive x:\n"
    "  VKADISP     screen method: V (VGA), E, C, M, or D (DOS, plain ANSI); unset, VGA\n"
    "              unless TERM is dumb\n"
    "  VKAMEM      memory budget, in bytes or with K or M (640K)\n"
    "  VKAPRN      command that prints reports sent to PRN (default lp)\n"
    "  COMSPEC     shell for Push to DOS (otherwise SHELL, then /bin/sh)\n"
    "\n"
    "Keys:\n"
    "  Arrows and Enter, or the highlighted letter, choose a menu item; Esc leaves a\n"
    "  menu or a prompt; Ctrl-C stops a listing. In the main menu Q quits after\n"
    "  asking; Ctrl-Q quits at once, asking only when the catalogue is not saved.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

int read_options(int count, char** arguments, std::vector<char*>* names, FILE* out, FILE* err) {
    bool options_done = false;
    for (int i = 0; i < count; i++) {
        char* argument = arguments[i];
        if (options_done || std::strncmp(argument, "--", 2) != 0) {
            names->push_back(argument);
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            std::fputs(USAGE_TEXT, out);
            return 0;
        } else if (std::strcmp(argument, "--version") == 0) {
            std::fprintf(out, "VOLKARTA disk indexing program version %s - %s\n", PROGRAM_VERSION,
                         PROGRAM_DATE);
            return 0;
        } else {
            std::fprintf(err, "volkarta: unknown option %s\n\n%s", argument, USAGE_TEXT);
            return 2;
        }
    }
    return -1;
}
