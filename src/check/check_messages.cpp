/*
 * Turns what the reader reports into notes of the form path:line: text. onProblem and onLineDone
 * get the Check through their context pointer. onLineDone compares a line with the map as the
 * earlier lines left it, warns where the two clash, then records the line's number in Check for
 * later notes to cite. These notes go through addNote, which prints nothing until c.printing is
 * set. Warnings stored by addFinal are merged in by printFinalsBefore, so finals has to be in line
 * order by then.
 */
#include <cstdarg>

#include "board/header_pins.h"
#include "check/check_parts.h"

void printFinalsBefore(Check &c, int line)
{
    while (c.finalsPrinted < c.finalCount && c.finals[c.finalsPrinted].line < line) {
        const Note &note = c.finals[c.finalsPrinted++];
        fprintf(c.out, "%s:%d: %s\n", c.path, note.line, note.text);
    }
}

void addNote(Check &c, int line, bool warning, const char *format, ...)
{
    // Counted before the printing test, so a silent read counts as well; the bool adds 0 or 1.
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

void addFinal(Check &c, int line, const char *format, ...)
{
    // The array has a fixed size; a warning past the limit is dropped.
    if (c.finalCount == FINAL_LIMIT)
        return;
    Note &note = c.finals[c.finalCount++];
    note.line = line;
    // The prefix takes 9 of the 320 bytes, which leaves 311 for the text and its terminator;
    // vsnprintf cuts what is longer.
    int used = snprintf(note.text, sizeof note.text, "warning: ");
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(note.text + used, sizeof note.text - size_t(used), format, arguments);
    va_end(arguments);
}

void onProblem(void *context, const ReadProblem &problem)
{
    Check &c = *static_cast<Check *>(context);
    // Problems have their own count: addNote gets false, so c.warnings stays as it is and no
    // prefix is printed.
    c.problems++;
    char hint[NOTE_TEXT_SIZE];
    formatHint(problem, hint);
    // The text goes in as an argument of %s, not as the format, so a percent sign in it is printed
    // as it stands.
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

namespace {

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
    // Only ground pins clash with a combo; a pin with a key may be in it too and gets no note.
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
        // Not an else: a pin can have a key and be in the combo as well, and then gets both notes.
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

// An IRQ or POLL line's chip. A chip's type is its address's: two types
// there are two chips.
void chipLineDone(Check &c, const LineFacts &f)
{
    int k = expanderOfAddress(f.irqAddress);
    // A chipLine of 0 means no line has named this chip yet, so its type in the map is not
    // compared.
    if (c.chipLine[k] != 0 && c.map.chipType[k] != f.chipType)
        addNote(c, f.line, true,
                "chip 0x%02X is named %s on line %d and %s here: two chips at one bus address both answer "
                "every message to it; this line's %s is the one the daemon sets up",
                f.irqAddress, c.map.chipOf(k).name, c.chipLine[k], chipFacts(f.chipType).name,
                chipFacts(f.chipType).name);
    c.chipLine[k] = f.line;
    if (f.command == COMMAND_IRQ)
        c.irqLine[f.irqLine] = f.line;
    else
        c.pollLine[k] = f.line;
}

} // namespace

void onLineDone(void *context, const LineFacts &f)
{
    Check &c = *static_cast<Check *>(context);
    switch (f.command) {
    // The single combo comes this way too, with EFFECT_COMBO; COMMAND_COMBO below records hotkeys.
    case COMMAND_KEY: keyLineDone(c, f); break;
    case COMMAND_GND: groundLineDone(c, f); break;
    // Several chips may share an IRQ line: their outputs are open-drain.
    case COMMAND_IRQ:
    case COMMAND_POLL:
        if (f.effect == EFFECT_IRQ || f.effect == EFFECT_POLL)
            chipLineDone(c, f);
        break;
    case COMMAND_DEBUG:
        if (f.effect == EFFECT_DEBUG)
            c.debugLine = f.line;
        break;
    case COMMAND_I2CBUS: c.i2cBusLine = f.line; break;
    case COMMAND_ADC:
        if (f.effect == EFFECT_CONVERTER)
            c.converterLine[f.converter] = f.line;
        break;
    case COMMAND_PULLDOWN:
    case COMMAND_NOPULL: pinSetForEach(f.pins, [&c, &f](int pin) { c.pullLine[pin] = f.line; }); break;
    case COMMAND_COMBO:
        if (f.effect == EFFECT_HOTKEY && c.hotkeys < HOTKEY_COUNT)
            c.hotkeyLine[c.hotkeys++] = f.line;
        break;
    case COMMAND_ENCODER:
        if (f.effect == EFFECT_ENCODER && c.encoders < ENCODER_COUNT)
            c.encoderLine[c.encoders++] = f.line;
        break;
    default: break;
    }
}
