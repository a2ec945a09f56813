// The offline configuration check (--check): reads a configuration file
// with the daemon's own reader, touching no device, and prints what the
// daemon would make of it for someone editing it at a desk.
//
// Printed, to out: each problem the daemon reports "(not fatal, continuing)"
// as "FILE:LINE: message", with the daemon's text; warnings about what the
// reader accepts but is very likely a mistake, as "FILE:LINE: warning: ...";
// both in file order; then a summary of what the file sets up, and a
// picture of the 40-pin header with the file's lines where they are on the
// board. Lines of the header are named with their physical pin too
// ("GPIO27 (pin 13)"). A misspelt key, command, hotkey key or PAD word gets
// the nearest names of the reader's own tables, and a pin written as its
// line's name ("GPIO23") the number; the reader hands over each problem's
// word and what it was meant to be, never to be read back from its text.
// Nothing is printed about the process itself: the daemon's other messages
// stay out. The board is the daemon's own value (board/board.h): its line
// numbering for the file, its cmdline.txt for the serial console, its
// config.txt (board/boot_config.h) for the lines its overlays and
// parameters take and whether the header's I2C bus is on, its header for
// the picture; but when the file's directory holds a config.txt or a
// cmdline.txt it is another board's boot partition (a card in a reader),
// and those two tell that board, whose model and devices are not known.
// The summary names the board's files read and the config.txt sections
// taken to apply undecided; after the header picture each chip the file
// sets up is drawn with its wiring. The parts of the check and what they
// share are in check_parts.h.
#pragma once

#include <cstdio>

#include "board/board.h"
#include "util/log.h"

enum CheckStatus : int {
    CHECK_CLEAN = 0,      // no problem, no warning
    CHECK_WARNINGS = 1,   // warnings only
    CHECK_PROBLEMS = 2,   // at least one problem
    CHECK_UNREADABLE = 3, // the file could not be read (the reason printed)
};

// Colour for out: it is a terminal, and NO_COLOR is unset or empty.
bool colourWanted(FILE *out);

// path: the configuration as the daemon's path rules give it; board: as the
// daemon finds it (its line numbering, its cmdline.txt for the serial
// console); colour: ANSI colours in the header picture. Returns the exit
// status.
CheckStatus checkConfigFile(const char *path, const Board &board, bool colour, const Log &log, FILE *out);
