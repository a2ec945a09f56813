// The configuration file reader.
//
// Lines of words: a key name with one pin (the pin sends the key) or several
// (the combo), "GND"/"GROUND" with pins, "IRQ" with a SoC line, an I2C
// address and the chip's type (MCP23017 unless it says MCP23008, PCF8574,
// PCF8575 or PCF8574A; several chips may share a line), "POLL" with an I2C
// address, a period 1..100 ms and a chip type as IRQ's (a chip with no INT
// wire), "DEBUG" with a level 0..3, "DEBOUNCE" with a time in ms 1..100,
// "EAGER" with 0 or 1, "I2CBUS" with the expanders' bus 0..31 (the last valid
// value of these four wins), "PAD" with a pad 1..8 and "STICK", "COMBO" with
// a key, 1..8 pins, "HOLD=" 50..10000 ms and "TAP=" a key, "ENCODER" with
// two keys, pins A and B and "DETENT=" 4, 2 or 1, "PULLDOWN" with SoC lines
// and "NOPULL" with pins (the last of the two for a pin wins; an expander
// pin has no pull-down, and is left out), "ADC" with a converter's address
// 0x48..0x4B (or 0..3), its type (ADS1115 unless it says ADS1015), "RDY="
// a SoC line and "RATE=" 50..500, "AXIS" with a pad, an axis (X, Y, RX, RY,
// Z, RZ), the address of an ADC line before it, a channel 0..3, "MIN=",
// "CENTER=" and "MAX=" raw codes of its converter, "DEADZONE=" 0..50
// percent and "INVERT" (a bad word skips the line; a pad's X and Y come
// from a converter or from STICK, whichever line is first); '#' at the
// start of a word begins a comment. Reading never fails: each problem is reported "(not
// fatal, continuing)" and skipped, a bad value with the range it must be in;
// a COMBO line with a bad HOLD= or TAP= is skipped whole, so no hotkey fires on a
// time the file did not ask for. An encoder's pins are its own: an ENCODER
// line naming a pin in use, or two pins not both SoC lines or both on one
// expander chip, is skipped, and a later line's pin that is an encoder's is
// left out of that line. A pin on a port its chip does not have (port B of
// an 8-pin chip an IRQ or POLL line names) is told of, at the line naming the pin
// or the chip, whichever comes last. A checker can take the problems with their
// line numbers and the word each is about instead (ReadObserver). A UTF-8
// byte-order mark at the very start is skipped; messages quote a word with
// each byte outside printable ASCII as \xNN. Memory is fixed: one 50-byte
// word buffer and its quoted form, whatever the size of the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "config/pin_map.h"
#include "util/log.h"

// Every key and button the kernel names (generated from its
// input-event-codes.h by the build): KEY_ names without their prefix, as
// files write them ("ENTER"; "KEY_ENTER" is read too), BTN_ names with it
// ("BTN_SOUTH"), which go to a gamepad.
struct KeyName {
    const char *name;
    int32_t code;
    bool button; // a BTN_ name
    bool shown;  // the name messages give the code (of aliases, the header's own)
};

// The key names the file may use, RESERVED (0) first, then in the kernel
// header's order, ending with {nullptr, -1}.
extern const KeyName keyNameTable[];
// A word of the file as a key name, in any case, or nullptr.
const KeyName *findKeyName(const char *word);
// The name of a key code as a file writes it ("ENTER", "BTN_SOUTH"), or nullptr.
const char *keyNameOf(int32_t code);

enum LineCommand : int {
    COMMAND_NONE = 0,  // rest of the line ignored
    COMMAND_KEY = 1,
    COMMAND_IRQ = 2,
    COMMAND_GND = 3,
    COMMAND_DEBUG = 4,
    COMMAND_DEBOUNCE = 5,
    COMMAND_EAGER = 6,
    COMMAND_I2CBUS = 7,
    COMMAND_PAD = 8,
    COMMAND_COMBO = 9,
    COMMAND_ENCODER = 10,
    COMMAND_PULLDOWN = 11,
    COMMAND_NOPULL = 12,
    COMMAND_POLL = 13,
    COMMAND_ADC = 14,
    COMMAND_AXIS = 15,
};

struct CommandName {
    const char *name;
    int number;
};

// "GND", "GROUND", "IRQ", "DEBUG", "DEBOUNCE", "EAGER", "I2CBUS", "PAD",
// "COMBO", "ENCODER", "PULLDOWN", "NOPULL", "POLL", "ADC", "AXIS", ending with {nullptr, -1}.
extern const CommandName commandTable[];

// The words a PAD line takes after its number: "STICK", ending with
// {nullptr, -1}.
constexpr int PAD_STICK = 1;
extern const CommandName padOptionTable[];
// A PAD line's word, in any case, as its number in padOptionTable, or -1.
int findPadOption(const char *word);

// The highest level a DEBUG line may set.
constexpr int32_t DEBUG_LEVEL_MAX = 3;

// What the word of a problem was meant to be, so that a checker can tell
// what the reader would have taken instead.
enum ProblemWord : int {
    WORD_OTHER = 0,  // a value, or a word in a place that takes none
    WORD_COMMAND,    // a line's first word: a key name or a command word
    WORD_HOTKEY_KEY, // a COMBO line's key or its TAP= key, an ENCODER line's keys: a key name (not RESERVED)
    WORD_PIN,        // a pin of a key, GND, COMBO, ENCODER, PULLDOWN or NOPULL line
    WORD_IRQ_LINE,   // the SoC line of an IRQ line
    WORD_PAD_OPTION, // the word after a PAD line's number
};

// The pin a word names as a WORD_PIN or WORD_IRQ_LINE, by the reader's own
// rules (the number's forms and range, before the board's numbering is
// applied); false when it names none.
bool pinOfWord(const char *word, ProblemWord kind, int32_t &pin);
// Whether a word of that kind may be this key name (WORD_COMMAND: any,
// WORD_HOTKEY_KEY: any but RESERVED).
bool takesKeyName(ProblemWord kind, const KeyName &key);

// What a line does once the reader applies it, so that a checker need not
// work it out again.
enum LineEffect : int {
    EFFECT_NONE = 0, // nothing: no valid pin, an IRQ line short of its line or address, ...
    EFFECT_KEY,      // a key line with one pin: the pin sends the key (and is no longer ground)
    EFFECT_COMBO,    // a key line with several: they are the combo, in place of any before
    EFFECT_GROUND,   // a GND line: its pins are ground, and leave the combo
    EFFECT_IRQ,      // an IRQ line: the SoC line carries the chip's interrupt
    EFFECT_DEBUG,    // a DEBUG line: the file's last valid level takes effect
    EFFECT_HOTKEY,   // a COMBO line: it makes a hotkey
    EFFECT_ENCODER,  // an ENCODER line: it makes an encoder
    EFFECT_PULL,     // a PULLDOWN or NOPULL line: its pins take that pull
    EFFECT_POLL,     // a POLL line: the chip is read on a schedule
    EFFECT_CONVERTER,// an ADC line: it sets up a converter (its RDY line, when pins has it)
    EFFECT_AXIS,     // an AXIS line: it makes a pad's axis
};

// What one line of the file set, as the reader saw it before applying it.
struct LineFacts {
    int line;          // 1 = the file's first line
    int command;       // a LineCommand
    int32_t key;       // COMMAND_KEY: the key's code
    PinSet pins;       // COMMAND_KEY, COMMAND_GND, COMMAND_ENCODER, the pull lines: the valid pins named
    int32_t irqLine;   // COMMAND_IRQ: the SoC line, -1 when invalid
    int32_t irqAddress;// COMMAND_IRQ, COMMAND_POLL: 0x20..0x27 or 0x38..0x3F, -1 when invalid
    int32_t debugLevel;// COMMAND_DEBUG: the file's last valid level so far, -1 none
    int32_t device;    // COMMAND_KEY, COMMAND_COMBO: KEYBOARD, or the gamepad the key goes to
    int32_t holdMs;    // COMMAND_COMBO: the hold time
    LineEffect effect;
    bool endsCombo;    // COMMAND_GND: no pin of the combo is left, so there is no combo
    ChipType chipType; // COMMAND_IRQ, COMMAND_POLL: the chip's type, MCP23017 when the line names none
    int32_t pollMs;    // COMMAND_POLL: the period, -1 when invalid
    int32_t converter; // COMMAND_ADC, COMMAND_AXIS: the converter k (at 0x48 + k), -1 when invalid
};

// One problem as a checker is handed it.
struct ReadProblem {
    int line;
    const char *text; // the daemon's text, less the program name and the tail
    bool shown;       // the daemon prints it (not after a DEBUG 0 line)
    ProblemWord kind; // what the word it is about was meant to be
    const char *word; // that word as the file has it (cut to 49 characters); nullptr for WORD_OTHER
};

// A checker's view of a read. With an observer the reader prints nothing:
// each problem goes to problem(), and each line that sets pins or the level
// goes to lineDone(), with what it does, before it takes effect.
struct ReadObserver {
    void *context;
    void (*problem)(void *context, const ReadProblem &problem);
    void (*lineDone)(void *context, const LineFacts &facts);
};

// How the SoC line numbers a file writes are the board's own lines: line n
// of the file is socLine[n]. The board says which (board/board.h); on every
// board but the first generation each line is its own number.
struct LineNumbering {
    uint8_t socLine[SOC_LINES];
};

// What went wrong in one read of a file and what it set up, for a summary
// such as the service's status: how many problems, and the first line (in
// file order) that has one.
struct ProblemCount {
    int count = 0;
    int firstLine = 0; // 0: none has a line
    void add(int line)
    {
        count++;
        if (line > 0 && (firstLine == 0 || line < firstLine))
            firstLine = line;
    }
};

// What a read tells besides the map, at every level alike: its problems,
// each one the daemon reports "(not fatal, continuing)" (printed or not),
// and the line that last gave each pin its part, so that what goes wrong
// with a pin later can be told with its line.
struct ReadTally {
    ProblemCount problems;
    int pinLine[PIN_COUNT] = {}; // its key, combo, ground or ADC line (an RDY line), else its first COMBO line; 0 none
    int irqLine[SOC_LINES] = {}; // the last IRQ line that made it one
    int chipLine[EXPANDER_COUNT] = {}; // the last IRQ or POLL line that names the chip
    int hotkeyLine[HOTKEY_COUNT] = {}; // the COMBO line of each hotkey taken
    int converterLine[CONVERTER_COUNT] = {}; // the ADC line of each converter
};

// Reads the whole file into map, which must be cleared, and settles the
// level of log (a DEBUG line takes effect for the lines after it). The SoC
// lines the file names are taken in the board's numbering. Closes the file.
ReadTally readConfigFile(FILE *file, const LineNumbering &numbering, Log &log, PinMap &map,
                    const ReadObserver *observer = nullptr);
