#include "check/config_check.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "config/config_file.h"
#include "config/pin_map.h"

namespace {

// Warnings that need the whole file: one per pin and one per IRQ line at most.
constexpr int FINAL_LIMIT = PIN_COUNT + SOC_LINES;
constexpr int NOTE_TEXT_SIZE = 200;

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
    Check(const PinMap &read, const char *file, FILE *output) : map(read), path(file), out(output) {}
    const PinMap &map;
    const char *path;
    FILE *out;
    bool printing = false;
    int problems = 0;
    int warnings = 0;
    int keyLine[PIN_COUNT] = {};   // the line that gave the pin its key
    int groundLine[PIN_COUNT] = {};
    int comboLine = 0;
    int irqLine[SOC_LINES] = {};   // the line that made it an IRQ line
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

void onProblem(void *context, int line, const char *text, bool shown)
{
    Check &c = *static_cast<Check *>(context);
    c.problems++;
    if (shown)
        addNote(c, line, false, "%s", text);
    else
        addNote(c, line, false, "%s (the daemon does not report it: DEBUG 0 is in force here)", text);
}

const char *keyText(int32_t code)
{
    const char *name = keyNameOf(code);
    return name != nullptr ? name : "a key";
}

void keyLineDone(Check &c, const LineFacts &f)
{
    int count = 0, only = -1;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (pinSetHas(f.pins, pin)) {
            count++;
            only = pin;
        }
    char name[PIN_NAME_SIZE];
    if (count == 1) {
        formatPinName(only, name);
        if (isKeyCode(c.map.pinKey[only]))
            addNote(c, f.line, true, "%s is also given on line %d; this line wins, so it sends %s", name,
                    c.keyLine[only], keyText(f.key));
        else if (c.map.isGround(only))
            addNote(c, f.line, true,
                    "%s is ground on line %d and a key here; this line wins, so it sends %s and "
                    "is not ground (a pin is a button or a ground, not both)",
                    name, c.groundLine[only], keyText(f.key));
        c.keyLine[only] = f.line;
        c.groundLine[only] = 0;
        return;
    }
    if (count == 0)
        return;
    if (c.map.comboKey != 0)
        addNote(c, f.line, true,
                "a second combo; there is only one, so this line replaces the one on line %d",
                c.comboLine);
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        if (!pinSetHas(f.pins, pin) || !c.map.isGround(pin))
            continue;
        formatPinName(pin, name);
        addNote(c, f.line, true,
                "%s is ground on line %d and in the combo here; the combo wins, so it is not "
                "ground (a ground pin cannot be pressed)",
                name, c.groundLine[pin]);
        c.groundLine[pin] = 0;
    }
    c.comboLine = f.line;
}

void groundLineDone(Check &c, const LineFacts &f)
{
    char name[PIN_NAME_SIZE];
    bool leftCombo = false;
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        if (!pinSetHas(f.pins, pin))
            continue;
        formatPinName(pin, name);
        if (isKeyCode(c.map.pinKey[pin]))
            addNote(c, f.line, true,
                    "%s has %s from line %d and is made ground here; this line wins, so it sends "
                    "nothing (a pin is a button or a ground, not both)",
                    name, keyText(c.map.pinKey[pin]), c.keyLine[pin]);
        else if (c.map.isGround(pin))
            addNote(c, f.line, true, "%s is also made ground on line %d", name, c.groundLine[pin]);
        if (pinSetHas(c.map.comboMask, pin)) {
            addNote(c, f.line, true,
                    "%s is in the combo of line %d and made ground here; it leaves the combo "
                    "(a ground pin cannot be pressed)",
                    name, c.comboLine);
            leftCombo = true;
        }
        c.groundLine[pin] = f.line;
        c.keyLine[pin] = 0;
    }
    if (leftCombo && c.map.comboKey != 0) {
        PinSet rest = c.map.comboMask;
        pinSetSubtract(rest, f.pins);
        if (pinSetEmpty(rest))
            addNote(c, f.line, true, "no pin is left in the combo of line %d, so there is no combo",
                    c.comboLine);
    }
}

void irqLineDone(Check &c, const LineFacts &f)
{
    if (f.irqLine < 0 || f.irqAddress < 0)
        return;
    if (c.map.isInterruptLine(f.irqLine) && c.map.irqExpander[f.irqLine] != f.irqAddress)
        addNote(c, f.line, true,
                "GPIO%02d is the IRQ line of chip 0x%02X on line %d; this line wins, so it is "
                "chip 0x%02X's",
                f.irqLine, c.map.irqExpander[f.irqLine], c.irqLine[f.irqLine], f.irqAddress);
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
        if (f.debugLevel >= 0)
            c.debugLine = f.line;
        break;
    default: break;
    }
}

// What can only be judged once the whole file is read.
void finalWarnings(Check &c)
{
    const PinMap &map = c.map;
    char name[PIN_NAME_SIZE];
    for (int pin = FIRST_EXPANDER_PIN; pin < PIN_COUNT; pin++) {
        int chip = expanderOfPin(pin);
        formatPinName(pin, name);
        if (map.countsForCombo(pin) && !map.expanderHasInterruptLine(chip)) {
            int line = isKeyCode(map.pinKey[pin]) ? c.keyLine[pin] : c.comboLine;
            addFinal(c, line,
                    "%s is on chip 0x%02X, which no IRQ line names, so the daemon never reads it",
                    name, EXPANDER_BASE_ADDRESS + chip);
        } else if (map.isGround(pin) && map.mcpMask == 0) {
            addFinal(c, c.groundLine[pin],
                    "%s is on an expander, but no IRQ line names one, so no expander is set up "
                    "and this pin is never driven low",
                    name);
        }
    }
    for (int line = 0; line < SOC_LINES; line++) {
        if (!map.isInterruptLine(line))
            continue;
        int other = 0;
        const char *role = nullptr;
        if (map.isGround(line)) {
            other = c.groundLine[line];
            role = "ground";
        } else if (isKeyCode(map.pinKey[line])) {
            other = c.keyLine[line];
            role = "a key";
        } else if (pinSetHas(map.comboMask, line)) {
            other = c.comboLine;
            role = "a combo pin";
        }
        if (role != nullptr)
            addFinal(c, c.irqLine[line],
                    "GPIO%02d is the IRQ line of chip 0x%02X and also %s (line %d); a line carries "
                    "a chip's interrupt or a button, not both",
                    line, map.irqExpander[line], role, other);
    }
}

void printRole(FILE *out, const PinMap &map, int pin)
{
    char name[PIN_NAME_SIZE];
    formatPinName(pin, name);
    if (isKeyCode(map.pinKey[pin]))
        fprintf(out, "  %-20s %s%s\n", name, keyText(map.pinKey[pin]),
                pinSetHas(map.comboMask, pin) ? ", and in the combo" : "");
    else if (map.isGround(pin))
        fprintf(out, "  %-20s ground\n", name);
    else if (pinSetHas(map.comboMask, pin))
        fprintf(out, "  %-20s in the combo only\n", name);
    else if (pin < SOC_LINES && map.isInterruptLine(pin))
        fprintf(out, "  %-20s IRQ of chip 0x%02X\n", name, map.irqExpander[pin]);
}

bool pinInUse(const PinMap &map, int pin)
{
    return map.pinKey[pin] != 0 || pinSetHas(map.comboMask, pin) ||
           (pin < SOC_LINES && map.isInterruptLine(pin));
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
        const char *separator = "";
        char name[PIN_NAME_SIZE];
        for (int pin = 0; pin < PIN_COUNT; pin++)
            if (pinSetHas(map.comboMask, pin)) {
                formatPinName(pin, name);
                fprintf(out, "%s%s", separator, name);
                separator = " + ";
            }
        fprintf(out, " held together send %s\n", keyText(map.comboKey));
    }

    fprintf(out, "ground: ");
    const char *separator = "none";
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (map.isGround(pin)) {
            char name[PIN_NAME_SIZE];
            formatPinName(pin, name);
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
                fprintf(out, "%s0x%02X (IRQ GPIO%02d)", separator, map.irqExpander[line], line);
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
bool readOnce(Check &c, PinMap &map, Log &readLog, bool rev1Board, const Log &log)
{
    FILE *file = openConfig(c.path, c.out);
    if (file == nullptr)
        return false;
    readLog = log;
    readLog.level = 3;
    readLog.startupLevel = 0;
    clearPinMap(map);
    c.problems = c.warnings = c.comboLine = c.debugLine = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        c.keyLine[pin] = c.groundLine[pin] = 0;
    for (int &line : c.irqLine)
        line = 0;
    ReadObserver observer{&c, onProblem, onLineDone};
    readConfigFile(file, rev1Board, readLog, map, &observer);
    return true;
}

} // namespace

CheckStatus checkConfigFile(const char *path, bool rev1Board, const Log &log, FILE *out)
{
    PinMap map;
    Log readLog;
    Check check(map, path, out);
    if (!readOnce(check, map, readLog, rev1Board, log))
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
    if (!readOnce(check, map, readLog, rev1Board, log))
        return CHECK_UNREADABLE;
    printFinalsBefore(check, INT32_MAX);
    int problems = check.problems;
    int warnings = check.warnings + check.finalCount;
    fprintf(out, "%d problem%s, %d warning%s\n\n", problems, problems == 1 ? "" : "s", warnings,
            warnings == 1 ? "" : "s");
    printSummary(out, path, map, readLog, check.debugLine);
    if (problems > 0)
        return CHECK_PROBLEMS;
    return warnings > 0 ? CHECK_WARNINGS : CHECK_CLEAN;
}
