// What the parts of the configuration check share: the state of one check
// and the calls between its parts. The parts: the notes by line as the
// reader reads (check_messages.cpp), the warnings that need the whole file
// (check_warnings.cpp), the names suggested for a misspelt word
// (check_suggestions.cpp), the summary (check_summary.cpp), the header
// picture (check_picture.cpp) and the chips' drawings (check_chips.cpp);
// config_check.cpp reads the file with them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "board/board.h"
#include "board/boot_config.h"
#include "config/config_file.h"
#include "config/pin_map.h"
#include "util/log.h"

// Warnings that need the whole file: one per pin, one for its system key
// and one for its pull, one per IRQ line and one per SoC line the board
// reserves, three per hotkey at most, one per polled chip, two for the
// expanders' bus (its number, and I2C off in config.txt) and one for header
// numbering.
constexpr int FINAL_LIMIT = 3 * PIN_COUNT + 2 * SOC_LINES + 3 * HOTKEY_COUNT + EXPANDER_COUNT + 3;
constexpr int NOTE_TEXT_SIZE = 320;

struct Note {
    int line;
    char text[NOTE_TEXT_SIZE];
};

// What the check learns while the reader reads. The reader hands each line
// over before applying it, so map still holds what the lines before made.
// The file is read twice: the first read finds the warnings that need the
// whole file (finals), the second prints every note in file order, the
// finals among them, so memory stays fixed however long the file is.
struct Check {
    Check(const PinMap &read, const char *file, const Board &setting, FILE *output)
        : map(read), path(file), board(setting), out(output)
    {
    }
    const PinMap &map;
    const char *path;
    const Board &board;
    FILE *out;
    bool printing = false;
    int problems = 0;
    int warnings = 0;
    int keyLine[PIN_COUNT] = {};   // the line that gave the pin its key
    int groundLine[PIN_COUNT] = {};
    int comboLine = 0;
    int irqLine[SOC_LINES] = {};   // the line that made it an IRQ line (the last, when shared)
    int pollLine[EXPANDER_COUNT] = {}; // the line that made the chip a polled one
    int chipLine[EXPANDER_COUNT] = {}; // the last IRQ or POLL line that named the chip
    int converterLine[CONVERTER_COUNT] = {}; // the ADC line of each converter
    int hotkeyLine[HOTKEY_COUNT] = {}; // the COMBO line of each hotkey the reader took
    int hotkeys = 0;
    int encoderLine[ENCODER_COUNT] = {}; // the ENCODER line of each encoder the reader took
    int encoders = 0;
    int pullLine[PIN_COUNT] = {};  // the PULLDOWN or NOPULL line that last named it
    int debugLine = 0;             // the last valid DEBUG line
    int i2cBusLine = 0;            // the last I2CBUS line
    BootConfig boot;               // the board's config.txt, as read once
    Note finals[FINAL_LIMIT] = {};
    int finalCount = 0;
    int finalsPrinted = 0;
};

// The reader's observer calls: each problem and each line, as notes.
void onProblem(void *context, const ReadProblem &problem);
void onLineDone(void *context, const LineFacts &facts);
// A problem's text or a warning, printed at once in the second read, after
// the finals of the lines before it.
__attribute__((format(printf, 4, 5))) void addNote(Check &c, int line, bool warning, const char *format, ...);
// A warning that needs the whole file, kept for the second read.
__attribute__((format(printf, 3, 4))) void addFinal(Check &c, int line, const char *format, ...);
// The finals of lines before line, as the second read reaches it.
void printFinalsBefore(Check &c, int line);
// What can only be judged once the whole file is read, as finals in line order.
void finalWarnings(Check &c);
// The line of the file that gave a pin its part, the last one that did.
int lineOfRole(const Check &c, int pin);

// What the word of a problem was likely meant to be: " (did you mean
// ENTER?)", " (did you mean F1, F10 or F11?)", " (pins are GPIO numbers:
// 23)", or "" when nothing fits.
void formatHint(const ReadProblem &problem, char (&hint)[NOTE_TEXT_SIZE]);

// "chip 0x20", "chips 0x20 and 0x21": expanders, bit k for expander k.
constexpr int CHIPS_TEXT_SIZE = CHIP_LIST_SIZE + 8;
void formatChips(uint32_t chips, char (&text)[CHIPS_TEXT_SIZE]);

// A key's name as files write it, or "a key".
const char *keyText(int32_t code);

// The expanders (or the converters, which share their bus) are on the
// header's own bus, whose SDA and SCL are theirs.
bool expandersOnHeaderBus(const PinMap &map);

// "F sets up N pins:", a line per pin, the combo, hotkeys, encoders,
// grounds, the pins pulled down and those not pulled (when any), expanders (their bus, and whether the file names it),
// converters with their axes and the sampling's wake-ups a second (when any), debounce and debug level.
void printSummary(FILE *out, const char *path, const PinMap &map, const Log &log, const Check &c);
// The 40-pin header with the file's lines where they are on the board.
void printHeader(FILE *out, const PinMap &map, const HeaderPin *header, bool colour);
// What the file makes of a pin, as the pictures name it after the pin's
// own name: " UP, combo", " ground (GND 22)", " IRQ of 0x20"; "" unused.
void formatPinRole(const PinMap &map, int pin, char *text, size_t room);
// Each chip the file sets up, its pins as they stand on the chip and what
// each is wired to (check_chips.cpp).
void printChips(FILE *out, const PinMap &map, const HeaderPin *header);
