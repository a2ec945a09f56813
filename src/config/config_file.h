// The configuration file reader.
//
// Lines of words: a key name with one pin (the pin sends the key) or several
// (the combo), "GND"/"GROUND" with pins, "IRQ" with a SoC line and an I2C
// address, "DEBUG" with a level 0..3, "DEBOUNCE" with a time in ms 1..100,
// "EAGER" with 0 or 1, "I2CBUS" with the expanders' bus 0..31 (the last valid
// value of these four wins); '#' at the start of a word begins a comment.
// Reading never fails: each problem is reported "(not fatal, continuing)"
// and skipped. Memory is fixed: one 50-byte word buffer, whatever the size
// of the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "config/pin_map.h"
#include "util/log.h"

struct KeyName {
    const char *name;
    int32_t code;
};

// The key names the file may use, in code order, ending with {nullptr, -1}.
extern const KeyName keyNameTable[];

enum LineCommand : int {
    COMMAND_NONE = 0,  // rest of the line ignored
    COMMAND_KEY = 1,
    COMMAND_IRQ = 2,
    COMMAND_GND = 3,
    COMMAND_DEBUG = 4,
    COMMAND_DEBOUNCE = 5,
    COMMAND_EAGER = 6,
    COMMAND_I2CBUS = 7,
};

struct CommandName {
    const char *name;
    int number;
};

// "GND", "GROUND", "IRQ", "DEBUG", "DEBOUNCE", "EAGER", "I2CBUS", ending with {nullptr, -1}.
extern const CommandName commandTable[];

// Reads the whole file into map, which must be cleared, and settles the
// level of log (a DEBUG line takes effect for the lines after it). On a
// first-generation board (rev1Board) lines 2, 3 and 27 stand for 0, 1 and
// 21. Closes the file.
void readConfigFile(FILE *file, bool rev1Board, Log &log, PinMap &map);
