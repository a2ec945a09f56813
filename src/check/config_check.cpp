#include "check/config_check.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/header_pins.h"
#include "config/config_file.h"
#include "config/pin_map.h"

namespace {

// Warnings that need the whole file: one per pin, one per IRQ line and one
// per SoC line the board reserves at most.
constexpr int FINAL_LIMIT = PIN_COUNT + 2 * SOC_LINES + HOTKEY_COUNT;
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
    int irqLine[SOC_LINES] = {};   // the line that made it an IRQ line
    int hotkeyLine[HOTKEY_COUNT] = {}; // the COMBO line of each hotkey the reader took
    int hotkeys = 0;
    int debugLine = 0;             // the last valid DEBUG line
    Note finals[FINAL_LIMIT] = {};
    int finalCount = 0;
    int finalsPrinted = 0;
};

// The finals of lines before line, as the second read reaches it.
void printFinalsBefore(Check &c, int line)
{
    while (c.finalsPrinted < c.finalCount && c.finals[c.finalsPrinted].line < line) {
        const Note &note = c.finals[c.finalsPrinted++];
        fprintf(c.out, "%s:%d: %s\n", c.path, note.line, note.text);
    }
}

// A problem's text or a warning, printed at once in the second read, after
// the finals of the lines before it.
__attribute__((format(printf, 4, 5))) void addNote(Check &c, int line, bool warning, const char *format, ...)
{
    c.warnings += warning;
    if (!c.printing)
        return;
    printFinalsBefore(c, line);
    fprintf(c.out, "%s:%d: %s", c.path, line, warning ? "warning: " : "");
    va_list arguments;
    va_start(arguments, format);
    vfprintf(c.out, format, arguments);
    va_end(arguments);
    fputc('\n', c.out);
}

__attribute__((format(printf, 3, 4))) void addFinal(Check &c, int line, const char *format, ...)
{
    if (c.finalCount == FINAL_LIMIT)
        return;
    Note &note = c.finals[c.finalCount++];
    note.line = line;
    int used = snprintf(note.text, sizeof note.text, "warning: ");
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(note.text + used, sizeof note.text - size_t(used), format, arguments);
    va_end(arguments);
}

// Names longer than this are never suggested, nor are words compared.
constexpr int NAME_LIMIT = 63;
constexpr int SUGGESTION_LIMIT = 3;
constexpr int FAR = NAME_LIMIT + 1;

// The edit distance of a and b, letters compared without case: insertions,
// deletions, substitutions, and a swap of two neighbours as one edit
// (optimal string alignment). FAR for a word past NAME_LIMIT.
int editDistance(const char *a, const char *b)
{
    int aLength = int(strlen(a)), bLength = int(strlen(b));
    if (aLength > NAME_LIMIT || bLength > NAME_LIMIT)
        return FAR;
    auto same = [](char x, char y) { return toupper(uint8_t(x)) == toupper(uint8_t(y)); };
    // The table's row for a's first i - 2, i - 1 and i letters.
    int rows[3][NAME_LIMIT + 1];
    int *older = rows[0], *last = rows[1], *row = rows[2];
    for (int j = 0; j <= bLength; j++)
        last[j] = j;
    for (int i = 1; i <= aLength; i++) {
        row[0] = i;
        for (int j = 1; j <= bLength; j++) {
            int best = last[j - 1] + !same(a[i - 1], b[j - 1]);
            if (last[j] + 1 < best)
                best = last[j] + 1;
            if (row[j - 1] + 1 < best)
                best = row[j - 1] + 1;
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]) &&
                older[j - 2] + 1 < best)
                best = older[j - 2] + 1;
            row[j] = best;
        }
        int *spare = older;
        older = last;
        last = row;
        row = spare;
    }
    return last[bLength];
}

// Key names are written with a KEY_ prefix or without, BTN_ names with
// theirs; people also leave a BTN_ off, or put the wrong one on.
enum NamePrefix { NO_PREFIX, KEY_PREFIX, BTN_PREFIX };

NamePrefix prefixOf(const char *word)
{
    if (strncasecmp(word, "KEY_", 4) == 0)
        return KEY_PREFIX;
    return strncasecmp(word, "BTN_", 4) == 0 ? BTN_PREFIX : NO_PREFIX;
}

const char *withoutPrefix(const char *word)
{
    return prefixOf(word) == NO_PREFIX ? word : word + 4;
}

// How far a word is from a key name: from the name as the table writes it,
// or, prefixes aside, from its letters, a prefix of the other kind costing
// one edit. So "south" is BTN_SOUTH itself, not two edits from SOUND, and
// "KEY_SOUTH" one edit from it.
int keyNameDistance(const char *word, const KeyName &key)
{
    NamePrefix prefix = prefixOf(word);
    bool otherKind = prefix != NO_PREFIX && (prefix == BTN_PREFIX) != key.button;
    int letters = editDistance(withoutPrefix(word), withoutPrefix(key.name)) + otherKind;
    int whole = editDistance(word, key.name);
    return letters < whole ? letters : whole;
}

// How many edits a word may be from a name offered for it, by the length
// of its letters: one up to four, two up to eight, three beyond. More would
// offer short names that merely share a letter or two.
int reachOf(const char *word)
{
    size_t length = strlen(withoutPrefix(word));
    return length == 0 ? 0 : length <= 4 ? 1 : length <= 8 ? 2 : 3;
}

// The nearest names to a word, at most SUGGESTION_LIMIT of them in table
// order, all at the smallest distance found within the word's reach; one
// name of a key only (of BTN_A and BTN_SOUTH the first that comes).
struct Suggestions {
    struct Name {
        const char *text;
        bool keyPrefix; // shown as KEY_ + text, in the word's own style
        int32_t code;   // the key's, or -1 for a command word
    };
    Name name[SUGGESTION_LIMIT];
    int count = 0;
    int distance = FAR;

    void offer(const Name &candidate, int d, int reach)
    {
        if (d > reach || d > distance)
            return;
        if (d < distance) {
            distance = d;
            count = 0;
        }
        for (int i = 0; i < count; i++)
            if (candidate.code >= 0 && name[i].code == candidate.code)
                return;
        if (count < SUGGESTION_LIMIT)
            name[count++] = candidate;
    }
};

// Names of the reader's own tables that a word of that kind could have
// been meant as.
Suggestions suggestNames(const char *word, ProblemWord kind)
{
    Suggestions found;
    int reach = reachOf(word);
    bool keyStyle = prefixOf(word) == KEY_PREFIX;
    if (kind == WORD_COMMAND || kind == WORD_HOTKEY_KEY)
        for (const KeyName *key = keyNameTable; key->name != nullptr; key++)
            if (takesKeyName(kind, *key))
                found.offer({key->name, keyStyle && !key->button, key->code}, keyNameDistance(word, *key), reach);
    const CommandName *words = kind == WORD_COMMAND ? commandTable : kind == WORD_PAD_OPTION ? padOptionTable : nullptr;
    for (const CommandName *command = words; command != nullptr && command->name != nullptr; command++)
        found.offer({command->name, false, -1}, editDistance(word, command->name), reach);
    return found;
}

// What the word of a problem was likely meant to be: " (did you mean
// ENTER?)", " (did you mean F1, F10 or F11?)", " (pins are GPIO numbers:
// 23)", or "" when nothing fits.
void formatHint(const ReadProblem &problem, char (&hint)[NOTE_TEXT_SIZE])
{
    hint[0] = '\0';
    if (problem.kind == WORD_OTHER || problem.word == nullptr)
        return;
    if (problem.kind == WORD_PIN || problem.kind == WORD_IRQ_LINE) {
        int32_t pin = 0;
        if (strncasecmp(problem.word, "GPIO", 4) == 0 && pinOfWord(problem.word + 4, problem.kind, pin))
            snprintf(hint, sizeof hint, " (pins are GPIO numbers: %d)", pin);
        return;
    }
    Suggestions found = suggestNames(problem.word, problem.kind);
    if (found.count == 0)
        return;
    int used = snprintf(hint, sizeof hint, " (did you mean ");
    for (int i = 0; i < found.count; i++) {
        const char *separator = i == 0 ? "" : i + 1 == found.count ? " or " : ", ";
        used += snprintf(hint + used, sizeof hint - size_t(used), "%s%s%s", separator,
                         found.name[i].keyPrefix ? "KEY_" : "", found.name[i].text);
    }
    snprintf(hint + used, sizeof hint - size_t(used), "?)");
}

void onProblem(void *context, const ReadProblem &problem)
{
    Check &c = *static_cast<Check *>(context);
    c.problems++;
    char hint[NOTE_TEXT_SIZE];
    formatHint(problem, hint);
    if (problem.shown)
        addNote(c, problem.line, false, "%s%s", problem.text, hint);
    else
        addNote(c, problem.line, false, "%s%s (the daemon does not report it: DEBUG 0 is in force here)",
                problem.text, hint);
}

const char *keyText(int32_t code)
{
    const char *name = keyNameOf(code);
    return name != nullptr ? name : "a key";
}

void keyLineDone(Check &c, const LineFacts &f)
{
    char name[PIN_NAME_SIZE];
    if (f.effect == EFFECT_KEY) {
        int only = pinSetFirst(f.pins);
        formatHeaderPinName(only, name);
        PinRole before = roleOf(c.map, only);
        if (sendsKey(before))
            addNote(c, f.line, true, "%s is also given on line %d; this line wins, so it sends %s", name,
                    c.keyLine[only], keyText(f.key));
        else if (before == PinRole::GROUND)
            addNote(c, f.line, true,
                    "%s is ground on line %d and a key here; this line wins, so it sends %s and "
                    "is not ground (a pin is a button or a ground, not both)",
                    name, c.groundLine[only], keyText(f.key));
        c.keyLine[only] = f.line;
        c.groundLine[only] = 0;
        return;
    }
    if (f.effect != EFFECT_COMBO)
        return;
    if (c.map.comboKey != 0)
        addNote(c, f.line, true,
                "a second combo; there is only one, so this line replaces the one on line %d",
                c.comboLine);
    pinSetForEach(f.pins, [&](int pin) {
        if (roleOf(c.map, pin) != PinRole::GROUND)
            return;
        formatHeaderPinName(pin, name);
        addNote(c, f.line, true,
                "%s is ground on line %d and in the combo here; the combo wins, so it is not "
                "ground (a ground pin cannot be pressed)",
                name, c.groundLine[pin]);
        c.groundLine[pin] = 0;
    });
    c.comboLine = f.line;
}

void groundLineDone(Check &c, const LineFacts &f)
{
    char name[PIN_NAME_SIZE];
    pinSetForEach(f.pins, [&](int pin) {
        formatHeaderPinName(pin, name);
        PinRole before = roleOf(c.map, pin);
        if (sendsKey(before))
            addNote(c, f.line, true,
                    "%s has %s from line %d and is made ground here; this line wins, so it sends "
                    "nothing (a pin is a button or a ground, not both)",
                    name, keyText(c.map.pinKey[pin]), c.keyLine[pin]);
        else if (before == PinRole::GROUND)
            addNote(c, f.line, true, "%s is also made ground on line %d", name, c.groundLine[pin]);
        if (pinSetHas(c.map.comboMask, pin)) {
            addNote(c, f.line, true,
                    "%s is in the combo of line %d and made ground here; it leaves the combo "
                    "(a ground pin cannot be pressed)",
                    name, c.comboLine);
        }
        c.groundLine[pin] = f.line;
        c.keyLine[pin] = 0;
    });
    if (f.endsCombo)
        addNote(c, f.line, true, "no pin is left in the combo of line %d, so there is no combo", c.comboLine);
}

void irqLineDone(Check &c, const LineFacts &f)
{
    if (f.effect != EFFECT_IRQ)
        return;
    char name[PIN_NAME_SIZE];
    formatHeaderPinName(f.irqLine, name);
    if (c.map.isInterruptLine(f.irqLine) && c.map.irqExpander[f.irqLine] != f.irqAddress)
        addNote(c, f.line, true,
                "%s is the IRQ line of chip 0x%02X on line %d; this line wins, so it is "
                "chip 0x%02X's",
                name, c.map.irqExpander[f.irqLine], c.irqLine[f.irqLine], f.irqAddress);
    c.irqLine[f.irqLine] = f.line;
}

void onLineDone(void *context, const LineFacts &f)
{
    Check &c = *static_cast<Check *>(context);
    switch (f.command) {
    case COMMAND_KEY: keyLineDone(c, f); break;
    case COMMAND_GND: groundLineDone(c, f); break;
    case COMMAND_IRQ: irqLineDone(c, f); break;
    case COMMAND_DEBUG:
        if (f.effect == EFFECT_DEBUG)
            c.debugLine = f.line;
        break;
    case COMMAND_COMBO:
        if (f.effect == EFFECT_HOTKEY && c.hotkeys < HOTKEY_COUNT)
            c.hotkeyLine[c.hotkeys++] = f.line;
        break;
    default: break;
    }
}

// A hotkey whose pins can never all be held, and one that can never win.
void hotkeyWarnings(Check &c)
{
    const PinMap &map = c.map;
    char name[PIN_NAME_SIZE];
    for (int h = 0; h < map.hotkeyCount && h < c.hotkeys; h++) {
        const Hotkey &hotkey = map.hotkeys[h];
        for (int pin = 0; pin < PIN_COUNT; pin++) {
            if (!pinSetHas(hotkey.pins, pin))
                continue;
            formatHeaderPinName(pin, name);
            if (roleOf(map, pin) == PinRole::GROUND) {
                addFinal(c, c.hotkeyLine[h], "hotkey %d can never fire: %s is ground", h + 1, name);
                break;
            }
            if (pin < SOC_LINES && map.isInterruptLine(pin)) {
                addFinal(c, c.hotkeyLine[h],
                         "hotkey %d can never fire: %s carries the interrupt of chip 0x%02X, not a "
                         "button",
                         h + 1, name, map.irqExpander[pin]);
                break;
            }
            if (pin >= FIRST_EXPANDER_PIN && !map.expanderHasInterruptLine(expanderOfPin(pin))) {
                addFinal(c, c.hotkeyLine[h],
                         "hotkey %d can never fire: %s is on chip 0x%02X, which no IRQ line names, "
                         "so the daemon never reads it",
                         h + 1, name, EXPANDER_BASE_ADDRESS + expanderOfPin(pin));
                break;
            }
        }
        for (int g = 0; g < h; g++) {
            if (pinSetEqual(map.hotkeys[g].pins, hotkey.pins)) {
                addFinal(c, c.hotkeyLine[h],
                         "hotkey %d has the same pins as hotkey %d (line %d), which wins whenever "
                         "both are held, so this one never fires",
                         h + 1, g + 1, c.hotkeyLine[g]);
                break;
            }
        }
    }
}

// The line of the file that gave a SoC line its part, the last one that did.
int lineOfRole(const Check &c, int pin)
{
    switch (roleOf(c.map, pin)) {
    case PinRole::KEY:
    case PinRole::PAD_BUTTON:
    case PinRole::HAT_DIRECTION: return c.keyLine[pin];
    case PinRole::GROUND: return c.groundLine[pin];
    case PinRole::COMBO_MEMBER: return c.comboLine;
    case PinRole::IRQ_LINE: return c.irqLine[pin];
    case PinRole::HOTKEY_MEMBER:
        for (int h = 0; h < c.map.hotkeyCount && h < c.hotkeys; h++)
            if (pinSetHas(c.map.hotkeys[h].pins, pin))
                return c.hotkeyLine[h];
        return 0;
    case PinRole::UNUSED: return 0;
    }
    return 0;
}

constexpr int CONSOLE_WORD_SIZE = 32;

// The console= word of the first readable cmdline in paths that puts the
// kernel's console on the header's UART ("console=serial0,115200"), with
// the file it is in; false when none does.
bool findSerialConsole(const char *const *paths, char (&word)[CONSOLE_WORD_SIZE], const char *&file)
{
    static const char *const SERIAL_CONSOLES[] = {"serial0", "ttyAMA0", "ttyS0"};
    for (; paths != nullptr && *paths != nullptr; paths++) {
        FILE *cmdline = fopen(*paths, "r");
        if (cmdline == nullptr)
            continue;
        file = *paths;
        // Word by word; a word too long for the buffer is no console= word.
        int length = 0, ch;
        bool found = false;
        do {
            ch = fgetc(cmdline);
            if (ch != EOF && !isspace(ch)) {
                if (length < CONSOLE_WORD_SIZE - 1)
                    word[length] = char(ch);
                length++;
                continue;
            }
            if (length > 0 && length < CONSOLE_WORD_SIZE && strncmp(word, "console=", 8) == 0) {
                word[length] = '\0';
                const char *device = word + 8;
                size_t deviceLength = strcspn(device, ",");
                for (const char *serial : SERIAL_CONSOLES)
                    found |= deviceLength == strlen(serial) && strncmp(device, serial, deviceLength) == 0;
            }
            length = 0;
        } while (!found && ch != EOF);
        fclose(cmdline);
        return found;
    }
    return false;
}

// SoC lines the board keeps for itself or shares with what the file sets up.
void boardWarnings(Check &c)
{
    const PinMap &map = c.map;
    char name[PIN_NAME_SIZE];
    char console[CONSOLE_WORD_SIZE];
    const char *cmdline = nullptr;
    bool serialChecked = false, serialConsole = false;
    bool expandersOnBus1 = map.mcpMask != 0 && map.i2cBus == 1;
    for (int line = 0; line < SOC_LINES; line++) {
        if (!pinInUse(map, line))
            continue;
        formatHeaderPinName(line, name);
        int at = lineOfRole(c, line);
        const HeaderPin *pin = line < HEADER_LINES ? &c.board.header[headerPinOfLine(line) - 1] : nullptr;
        if (pin == nullptr) {
            addFinal(c, at,
                     "%s is not on the 40-pin header (lines 0..27 are): no button wired there can reach it",
                     name);
        } else if (pin->use == BOARD_HAT_EEPROM) {
            addFinal(c, at,
                     "%s is %s, the bus of a HAT's ID EEPROM, which the firmware reads at boot; keep it "
                     "free and take another line",
                     name, pin->function);
        } else if (pin->use == BOARD_I2C1 && expandersOnBus1) {
            addFinal(c, at,
                     "%s is %s of I2C bus 1, which the expanders are on (I2CBUS 1); anything else on "
                     "it stops the bus: take another line",
                     name, pin->function);
        } else if (pin->use == BOARD_SERIAL) {
            if (!serialChecked) {
                serialConsole = findSerialConsole(c.board.cmdlinePaths, console, cmdline);
                serialChecked = true;
            }
            if (serialConsole)
                addFinal(c, at,
                         "%s is %s of the serial console (%s in %s), which a button cannot share: "
                         "take another line, or the console out of that file",
                         name, pin->function, console, cmdline);
        }
    }
}

// What can only be judged once the whole file is read.
void finalWarnings(Check &c)
{
    const PinMap &map = c.map;
    char name[PIN_NAME_SIZE];
    for (int pin = FIRST_EXPANDER_PIN; pin < PIN_COUNT; pin++) {
        int chip = expanderOfPin(pin);
        formatHeaderPinName(pin, name);
        // A hotkey's own pins are told of with their hotkey.
        PinRole role = roleOf(map, pin);
        if ((sendsKey(role) || role == PinRole::COMBO_MEMBER) && !map.expanderHasInterruptLine(chip)) {
            addFinal(c, lineOfRole(c, pin),
                    "%s is on chip 0x%02X, which no IRQ line names, so the daemon never reads it",
                    name, EXPANDER_BASE_ADDRESS + chip);
        } else if (role == PinRole::GROUND && map.mcpMask == 0) {
            addFinal(c, c.groundLine[pin],
                    "%s is on an expander, but no IRQ line names one, so no expander is set up "
                    "and this pin is never driven low",
                    name);
        }
    }
    for (int line = 0; line < SOC_LINES; line++) {
        if (!map.isInterruptLine(line))
            continue;
        PinRole role = roleOf(map, line);
        const char *also = sendsKey(role)                   ? "a key"
                           : role == PinRole::GROUND        ? "ground"
                           : role == PinRole::COMBO_MEMBER ? "a combo pin"
                                                            : nullptr;
        formatHeaderPinName(line, name);
        if (also != nullptr)
            addFinal(c, c.irqLine[line],
                    "%s is the IRQ line of chip 0x%02X and also %s (line %d); a line carries "
                    "a chip's interrupt or a button, not both",
                    name, map.irqExpander[line], also, lineOfRole(c, line));
    }
    hotkeyWarnings(c);
    boardWarnings(c);
}

void printRole(FILE *out, const PinMap &map, int pin)
{
    char name[PIN_NAME_SIZE];
    formatHeaderPinName(pin, name);
    switch (PinRole role = roleOf(map, pin)) {
    case PinRole::KEY:
    case PinRole::PAD_BUTTON:
    case PinRole::HAT_DIRECTION: {
        char pad[24] = "";
        if (role != PinRole::KEY)
            snprintf(pad, sizeof pad, " on gamepad %d", map.pinDevice[pin]);
        fprintf(out, "  %-20s %s%s%s\n", name, keyText(map.pinKey[pin]), pad,
                pinSetHas(map.comboMask, pin) ? ", and in the combo" : "");
        break;
    }
    case PinRole::GROUND: fprintf(out, "  %-20s ground\n", name); break;
    case PinRole::COMBO_MEMBER: fprintf(out, "  %-20s in the combo only\n", name); break;
    case PinRole::IRQ_LINE: fprintf(out, "  %-20s IRQ of chip 0x%02X\n", name, map.irqExpander[pin]); break;
    case PinRole::HOTKEY_MEMBER: fprintf(out, "  %-20s in a hotkey only\n", name); break;
    case PinRole::UNUSED: break;
    }
}

// "GPIO05 (pin 29) + GPIO06 (pin 31)"
void printPinList(FILE *out, const PinSet &pins)
{
    const char *separator = "";
    char name[PIN_NAME_SIZE];
    pinSetForEach(pins, [&](int pin) {
        formatHeaderPinName(pin, name);
        fprintf(out, "%s%s", separator, name);
        separator = " + ";
    });
}

void printSummary(FILE *out, const char *path, const PinMap &map, const Log &log, int debugLine)
{
    int used = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        used += pinInUse(map, pin);
    fprintf(out, "%s sets up %d pin%s:\n", path, used, used == 1 ? "" : "s");
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (pinInUse(map, pin))
            printRole(out, map, pin);

    fprintf(out, "combo: ");
    if (map.comboKey == 0) {
        fprintf(out, "none\n");
    } else {
        printPinList(out, map.comboMask);
        fprintf(out, " held together send %s\n", keyText(map.comboKey));
    }
    // Listed only when there are any, so files without keep their summary.
    for (int h = 0; h < map.hotkeyCount; h++) {
        const Hotkey &hotkey = map.hotkeys[h];
        fprintf(out, "hotkey %d: ", h + 1);
        printPinList(out, hotkey.pins);
        fprintf(out, " held %d ms send %s", hotkey.holdMs, keyText(hotkey.key));
        if (hotkey.device != KEYBOARD)
            fprintf(out, " on gamepad %d", hotkey.device);
        fprintf(out, "\n");
    }

    fprintf(out, "ground: ");
    const char *separator = "none";
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (map.isGround(pin)) {
            char name[PIN_NAME_SIZE];
            formatHeaderPinName(pin, name);
            fprintf(out, "%s%s", separator[0] == 'n' ? "" : separator, name);
            separator = ", ";
        }
    fprintf(out, "%s\n", separator[0] == 'n' ? "none" : "");

    fprintf(out, "expanders: ");
    if (map.mcpMask == 0) {
        fprintf(out, "none\n");
    } else {
        separator = "";
        for (int line = 0; line < SOC_LINES; line++)
            if (map.isInterruptLine(line)) {
                int physical = headerPinOfLine(line);
                fprintf(out, "%s0x%02X (IRQ GPIO%02d", separator, map.irqExpander[line], line);
                fprintf(out, physical != 0 ? ", pin %d)" : ")", physical);
                separator = ", ";
            }
        fprintf(out, " on /dev/i2c-%d\n", map.i2cBus);
    }
    fprintf(out, "debounce: %d ms, %s\n", map.debounce.debounceTime, map.debounce.eager ? "eager" : "deferred");
    if (debugLine > 0)
        fprintf(out, "debug level: %d (line %d)\n", log.level, debugLine);
    else
        fprintf(out, "debug level: not set (0 as a service, 99 in a terminal)\n");
}

// The header picture. Each pin is its number and what it is; the file's
// lines are marked '*' and, in colour, stand out, the board's ground pins
// too, so the nearest ground to a button is found at a glance.
constexpr int PIN_TEXT_SIZE = 64;
const char *const BOLD_GREEN = "\033[1;32m"; // a key, the combo, an IRQ line
const char *const BOLD_CYAN = "\033[1;36m";  // a ground the file makes
const char *const CYAN = "\033[36m";         // the board's GND
const char *const RED = "\033[31m";          // 3V3, 5V
const char *const DIM = "\033[2m";           // a line the file leaves alone
const char *const PLAIN = "\033[0m";

struct PinText {
    char text[PIN_TEXT_SIZE];
    int width;          // characters shown
    const char *colour; // the escape that starts it
    bool used;          // the file sets the line up
};

PinText describeHeaderPin(const PinMap &map, const HeaderPin &pin)
{
    PinText t{};
    if (pin.role != HEADER_LINE) {
        static const char *const POWER[] = {"", "3V3", "5V", "GND"};
        snprintf(t.text, sizeof t.text, "%s", POWER[pin.role]);
        t.colour = pin.role == HEADER_GND ? CYAN : RED;
        t.width = int(strlen(t.text));
        return t;
    }
    int line = pin.line;
    int used = snprintf(t.text, sizeof t.text, "GPIO%02d", line);
    if (pin.function != nullptr)
        used += snprintf(t.text + used, sizeof t.text - size_t(used), " (%s)", pin.function);
    PinRole role = roleOf(map, line);
    t.used = role != PinRole::UNUSED;
    t.colour = t.used ? BOLD_GREEN : DIM;
    char *rest = t.text + used;
    size_t room = sizeof t.text - size_t(used);
    bool combo = pinSetHas(map.comboMask, line) && map.comboKey != 0;
    switch (role) {
    case PinRole::KEY:
    case PinRole::PAD_BUTTON:
    case PinRole::HAT_DIRECTION: snprintf(rest, room, " %s%s", keyText(map.pinKey[line]), combo ? ", combo" : ""); break;
    case PinRole::GROUND:
        snprintf(rest, room, " ground (GND %d)", line);
        t.colour = BOLD_CYAN;
        break;
    case PinRole::COMBO_MEMBER: snprintf(rest, room, " combo"); break;
    case PinRole::IRQ_LINE: snprintf(rest, room, " IRQ of 0x%02X", map.irqExpander[line]); break;
    case PinRole::HOTKEY_MEMBER: snprintf(rest, room, " hotkey"); break;
    case PinRole::UNUSED: break;
    }
    t.width = int(strlen(t.text));
    return t;
}

void printPinText(FILE *out, const PinText &t, bool colour)
{
    if (colour)
        fprintf(out, "%s%s%s", t.colour, t.text, PLAIN);
    else
        fputs(t.text, out);
}

void printMark(FILE *out, const PinText &t, bool colour)
{
    if (colour && t.used)
        fprintf(out, "%s*%s", t.colour, PLAIN);
    else
        fputc(t.used ? '*' : '.', out);
}

// Two columns as the pins stand with the board turned so that the header
// runs down its right edge: pin 1 at the top, odd pins on the left, each
// side's text running away from the pins.
void printHeader(FILE *out, const PinMap &map, const HeaderPin *header, bool colour)
{
    PinText pins[HEADER_PINS];
    int leftWidth = 0;
    for (int physical = 1; physical <= HEADER_PINS; physical++) {
        pins[physical - 1] = describeHeaderPin(map, header[physical - 1]);
        if (physical % 2 == 1 && pins[physical - 1].width > leftWidth)
            leftWidth = pins[physical - 1].width;
    }
    fprintf(out, "\nthe 40-pin header, pin 1 at the top ('*': the file's lines):\n");
    for (int row = 0; row < HEADER_PINS / 2; row++) {
        const PinText &left = pins[2 * row], &right = pins[2 * row + 1];
        fprintf(out, "  %*s", leftWidth - left.width, "");
        printPinText(out, left, colour);
        fprintf(out, " %2d ", 2 * row + 1);
        printMark(out, left, colour);
        fputc(' ', out);
        printMark(out, right, colour);
        fprintf(out, " %-2d ", 2 * row + 2);
        printPinText(out, right, colour);
        fputc('\n', out);
    }
}

// The file opened for one read, or nullptr with the reason printed.
FILE *openConfig(const char *path, FILE *out)
{
    FILE *file = fopen(path, "r");
    struct stat status;
    int error = errno;
    if (file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        fclose(file);
        file = nullptr;
        error = EISDIR;
    }
    if (file == nullptr)
        fprintf(out, "%s: can't read the configuration: %s\n", path, strerror(error));
    return file;
}

// One read of the file, as the daemon starts one when run as a service;
// the file's DEBUG lines decide the rest, as they would there.
bool readOnce(Check &c, PinMap &map, Log &readLog, const Log &log)
{
    FILE *file = openConfig(c.path, c.out);
    if (file == nullptr)
        return false;
    readLog = log;
    readLog.level = 3;
    readLog.startupLevel = 0;
    clearPinMap(map);
    c.problems = c.warnings = c.comboLine = c.debugLine = c.hotkeys = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        c.keyLine[pin] = c.groundLine[pin] = 0;
    for (int &line : c.irqLine)
        line = 0;
    ReadObserver observer{&c, onProblem, onLineDone};
    readConfigFile(file, c.board.lines, readLog, map, &observer);
    return true;
}

} // namespace

bool colourWanted(FILE *out)
{
    const char *noColour = getenv("NO_COLOR");
    return isatty(fileno(out)) && (noColour == nullptr || noColour[0] == '\0');
}

CheckStatus checkConfigFile(const char *path, const Board &board, bool colour, const Log &log, FILE *out)
{
    PinMap map;
    Log readLog;
    Check check(map, path, board, out);
    if (!readOnce(check, map, readLog, log))
        return CHECK_UNREADABLE;
    finalWarnings(check);
    // By line; one line's finals keep the order they were found in.
    for (int i = 1; i < check.finalCount; i++)
        for (int j = i; j > 0 && check.finals[j - 1].line > check.finals[j].line; j--) {
            Note swap = check.finals[j];
            check.finals[j] = check.finals[j - 1];
            check.finals[j - 1] = swap;
        }

    check.printing = true;
    if (!readOnce(check, map, readLog, log))
        return CHECK_UNREADABLE;
    printFinalsBefore(check, INT32_MAX);
    int problems = check.problems;
    int warnings = check.warnings + check.finalCount;
    fprintf(out, "%d problem%s, %d warning%s\n\n", problems, problems == 1 ? "" : "s", warnings,
            warnings == 1 ? "" : "s");
    printSummary(out, path, map, readLog, check.debugLine);
    printHeader(out, map, board.header, colour);
    if (problems > 0)
        return CHECK_PROBLEMS;
    return warnings > 0 ? CHECK_WARNINGS : CHECK_CLEAN;
}
