#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "expander/expander.h"
#include "gpio/gpio_lines.h"
#include "keyout/key_output.h"

int32_t pollTimeout = -1;
int32_t repeatPin = -1;
PinSet heldKeys;
input_event keyEvent;
input_event synEvent;

void prepareEventRecords()
{
    // Time stamps stay zero: the kernel stamps what the node passes on.
    memset(&keyEvent, 0, sizeof keyEvent);
    memset(&synEvent, 0, sizeof synEvent);
    keyEvent.type = EV_KEY;
}

static void writeRecord(const input_event &record)
{
    // A lost record is not retried; with no output open keyFd is -1.
    ssize_t written = write(keyFd, &record, sizeof record);
    (void)written;
}

static void writeKey(int32_t code, int32_t value)
{
    keyEvent.code = static_cast<uint16_t>(code);
    keyEvent.value = value;
    writeRecord(keyEvent);
}

void runEventLoop()
{
    while (running) {
        if (poll(pollSet, POLL_ENTRIES, pollTimeout) > 0)
            handleInput();
        else
            handleTimeout();
    }
}

// Reads the level of a button line: '0' pressed, '1' released. A value file
// that fails to read (its line unexported under us) reports ready on every
// poll for ever, so the line is dropped until the next reload.
static void sampleLine(int line)
{
    char level;
    lseek(pollSet[line].fd, 0, SEEK_SET);
    ssize_t got = read(pollSet[line].fd, &level, 1);
    if (got < 0) {
        dropLine(line, errno);
        return;
    }
    if (got != 1)
        return;
    if (level == '0')
        pinState.word[0] |= 1u << line;
    else if (level == '1')
        pinState.word[0] &= ~(1u << line);
}

// The INT line only says "look at the chip"; its level means nothing, but
// the value file must be read to the end to re-arm the edge.
static void drainInterruptLine(int line)
{
    char byte;
    lseek(pollSet[line].fd, 0, SEEK_SET);
    ssize_t got = read(pollSet[line].fd, &byte, 1);
    if (got < 0) {
        dropLine(line, errno);
        return;
    }
    while (got > 0)
        got = read(pollSet[line].fd, &byte, 1);
    readExpander(irqExpander[line] - EXPANDER_BASE_ADDRESS);
}

void handleInput()
{
    for (int line = 0; line < SOC_LINES; line++) {
        if (pollSet[line].revents == 0)
            continue;
        if (irqExpander[line] != 0)
            drainInterruptLine(line);
        else
            sampleLine(line);
        pollTimeout = DEBOUNCE_TIME;
        pollSet[line].revents = 0;
    }
    // Triggers last, so a reload never closes a line we are about to read.
    if (pollSet[SIGNAL_ENTRY].revents != 0) {
        handleSignalRecord();
        pollSet[SIGNAL_ENTRY].revents = 0;
    }
    for (int entry = FILE_WATCH_ENTRY; entry <= DIR_WATCH_ENTRY; entry++) {
        if (pollSet[entry].revents != 0) {
            handleWatchRecords(entry);
            pollSet[entry].revents = 0;
        }
    }
}

// A combo pin without a key of its own counts as held while pressed, so a
// combo can be made of buttons that send nothing alone. Ground pins never do.
static bool countsAsHeld(int pin)
{
    int32_t entry = pinKey[pin];
    if (!pinSetHas(pinState, pin))
        return false;
    return isKeyCode(entry) || (entry == 0 && pinSetHas(comboMask, pin));
}

static void samplingPass()
{
    pinSetClear(heldKeys);
    bool wroteRecord = false;
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        int32_t code = pinKey[pin];
        if (isKeyCode(code) && pinSetHas(pinState, pin) != pinSetHas(lastState, pin)) {
            bool pressed = pinSetHas(pinState, pin);
            if (pressed)
                pinSetAdd(lastState, pin);
            else
                pinSetRemove(lastState, pin);
            writeKey(code, pressed ? 1 : 0);
            wroteRecord = true;
            if (pressed) {
                pollTimeout = REPEAT_DELAY;
                repeatPin = pin;
                say(debugLevel > 2, "%s: GPIO%02d key press code %d\n", programName, pin, code);
            } else {
                pollTimeout = -1;
                repeatPin = -1;
                say(debugLevel > 2, "%s: GPIO%02d key release code %d\n", programName, pin, code);
            }
        }
        if (countsAsHeld(pin))
            pinSetAdd(heldKeys, pin);
    }
    if (!wroteRecord)
        pollTimeout = -1;
    if (comboKey != 0 && pinSetCovers(heldKeys, comboMask))
        pollTimeout = COMBO_TIME;
    if (wroteRecord)
        writeRecord(synEvent);
}

static void fireCombo()
{
    say(debugLevel > 2, "%s: GPIO combo %04X%04X%04X%04X%04X press, release code %d\n", programName,
        comboMask.word[4], comboMask.word[3], comboMask.word[2], comboMask.word[1],
        comboMask.word[0], comboKey);
    for (int32_t value : {1, 0}) {
        writeKey(comboKey, value);
        usleep(COMBO_PAUSE_US);
        writeRecord(synEvent);
        usleep(COMBO_PAUSE_US);
    }
    pollTimeout = -1;
}

static void repeatKey()
{
    if (pollTimeout == REPEAT_DELAY)
        pollTimeout = REPEAT_INTERVAL;
    else if (pollTimeout > REPEAT_FLOOR)
        pollTimeout -= REPEAT_STEP;
    int32_t code = pinKey[repeatPin];
    say(debugLevel > 2, "%s: repeating key code %d\n", programName, code);
    writeKey(code, 2);
    writeRecord(synEvent);
}

void endRepeat()
{
    // Only a repeat's own wait goes; a pending sample or combo wait stays.
    if (repeatPin != -1 && pollTimeout != DEBOUNCE_TIME && pollTimeout != COMBO_TIME)
        pollTimeout = -1;
    repeatPin = -1;
}

void handleTimeout()
{
    if (pollTimeout == DEBOUNCE_TIME)
        samplingPass();
    else if (pollTimeout == COMBO_TIME)
        fireCombo();
    else if (repeatPin != -1)
        repeatKey();
}
