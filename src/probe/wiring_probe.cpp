#include "probe/wiring_probe.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "board/header_pins.h"
#include "config/config_file.h"

bool parsePinList(const char *text, PinSet &pins)
{
    PinSet read{};
    const char *at = text;
    for (;;) {
        char *end = nullptr;
        // strtol would accept leading blanks or a sign; asking for a digit first refuses them, and
        // also an empty item as in "2,,5".
        if (*at < '0' || *at > '9')
            return false;
        long first = strtol(at, &end, 10);
        long last = first;
        if (*end == '-') {
            at = end + 1;
            if (*at < '0' || *at > '9')
                return false;
            last = strtol(at, &end, 10);
        }
        // A lone number has last equal to first, so one test covers both forms. "5-3" fails on
        // order, and a number too big for long comes back as LONG_MAX and fails the limit.
        if (first > last || last >= PIN_NUMBER_LIMIT)
            return false;
        for (long pin = first; pin <= last; pin++)
            pinSetAdd(read, int(pin));
        if (*end == '\0')
            break;
        if (*end != ',')
            return false;
        at = end + 1;
    }
    pins = read;
    return true;
}

// With the expanders on the header's bus, its SDA and SCL are the bus's:
// reading or pulling them up as buttons would take them from the I2C block.
static bool busLine(const PinMap &config, int line)
{
    int physical = headerPinOfLine(line);
    return config.i2cBus == HEADER_I2C_BUS && physical != 0 && headerPins[physical - 1].use == BOARD_I2C1;
}

static bool watched(const PinMap &config, const PinSet &listed, int pin)
{
    return (pinInUse(config, pin) || pinSetHas(listed, pin)) && !busLine(config, pin);
}

// "GPIO02 (pin 3) and GPIO03 (pin 5) left out: they are I2C bus 1's SDA and
// SCL", for those of the bus's lines the file or the list names.
static void tellBusLinesLeftOut(const PinMap &config, const PinSet &listed, const Log &log)
{
    char names[2][PIN_NAME_SIZE];
    const char *functions[2] = {};
    int count = 0;
    for (int line = 0; line < HEADER_LINES && count < 2; line++) {
        if (!busLine(config, line) || !(pinInUse(config, line) || pinSetHas(listed, line)))
            continue;
        formatHeaderPinName(line, names[count]);
        functions[count++] = headerPins[headerPinOfLine(line) - 1].function;
    }
    // The bus's functions are "SDA1" and "SCL1": the line's name, then the bus.
    if (count == 1)
        log.always("%s left out: it is I2C bus %d's %.3s\n", names[0], HEADER_I2C_BUS, functions[0]);
    else if (count == 2)
        log.always("%s and %s left out: they are I2C bus %d's %.3s and %.3s\n", names[0], names[1],
                   HEADER_I2C_BUS, functions[0], functions[1]);
}

// A ground stays ground, a key pin keeps its key, and any other pin watched
// is a button of its own.
static void watchAs(const PinMap &config, int pin, PinMap &probe)
{
    PinRole role = roleOf(config, pin);
    probe.pinKey[pin] = role == PinRole::GROUND ? GND_MARK : sendsKey(role) ? config.pinKey[pin] : PROBE_KEY;
}

uint32_t probeLineCandidates(const PinMap &config, const PinSet &listed)
{
    uint32_t lines = 0;
    for (int line = 0; line < SOC_LINES; line++)
        if (watched(config, listed, line))
            lines |= 1u << line;
    return lines;
}

void buildProbeMap(const PinMap &config, const PinSet &listed, uint32_t busyLines, const Log &log,
                   PinMap &probe)
{
    clearPinMap(probe);
    probe.debounce = config.debounce;
    probe.i2cBus = config.i2cBus;
    // A button to 3V3 or with a resistor of its own is read as the daemon reads it.
    probe.pullDownPins = config.pullDownPins;
    probe.noPullPins = config.noPullPins;
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        probe.chipType[k] = config.chipType[k];
        probe.pollMs[k] = config.pollMs[k];
    }
    tellBusLinesLeftOut(config, listed, log);
    for (int line = 0; line < SOC_LINES; line++) {
        if (((busyLines >> line) & 1u) != 0 || !watched(config, listed, line))
            continue;
        // An IRQ line is watched as one whatever else the file makes it.
        if (config.isInterruptLine(line)) {
            probe.irqChips[line] = config.irqChips[line];
            probe.mcpMask |= 1u << line;
        } else if (config.isReadyLine(line)) {
            probe.readyMask |= 1u << line;
        } else if (roleOf(config, line) != PinRole::ENCODER_PIN) {
            watchAs(config, line, probe);
        }
    }
    char name[PIN_NAME_SIZE];
    for (int pin = FIRST_EXPANDER_PIN; pin < PIN_COUNT; pin++) {
        if (!watched(config, listed, pin))
            continue;
        // The daemon drives an expander's grounds low whether or not its
        // chip has an IRQ line, and buttons wired to them need that ground.
        int chip = expanderOfPin(pin);
        if (roleOf(config, pin) != PinRole::GROUND && !probe.expanderIsRead(chip)) {
            formatPinName(pin, name);
            log.always("%s skipped: no IRQ line of chip 0x%02X is set up\n", name, expanderAddress(chip));
            continue;
        }
        if (roleOf(config, pin) != PinRole::ENCODER_PIN)
            watchAs(config, pin, probe);
    }
    // The converters and their axes, for the calibration walk; one whose
    // RDY line is not ours is read by its conversion time.
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        probe.converters[k] = config.converters[k];
        int line = config.converters[k].readyLine;
        if (config.converters[k].inUse && line >= 0 && !probe.isReadyLine(line))
            probe.converters[k].readyLine = -1;
    }
    for (int a = 0; a < config.axisCount; a++)
        probe.axes[a] = config.axes[a];
    probe.axisCount = config.axisCount;
    // An encoder is watched when both its pins are.
    for (int e = 0; e < config.encoderCount; e++) {
        const Encoder &encoder = config.encoders[e];
        bool readable = true;
        for (int pin : {int(encoder.pinA), int(encoder.pinB)})
            readable = readable && (pin < SOC_LINES ? ((busyLines >> pin) & 1u) == 0 && !busLine(config, pin)
                                                    : probe.expanderIsRead(expanderOfPin(pin)));
        if (!readable)
            continue;
        probe.encoders[probe.encoderCount++] = encoder;
        pinSetAdd(probe.encoderPins, encoder.pinA);
        pinSetAdd(probe.encoderPins, encoder.pinB);
    }
}

void printPinChange(const PinMap &config, int pin, const char *change)
{
    char name[PIN_NAME_SIZE];
    formatHeaderPinName(pin, name);
    const char *key = sendsKey(roleOf(config, pin)) ? keyNameOf(config.pinKey[pin]) : nullptr;
    bool combo = pinSetHas(config.comboMask, pin) && config.comboKey != 0;
    bool hotkey = pinSetHas(config.hotkeyPins, pin);
    const char *role = combo ? "combo" : hotkey ? "hotkey" : nullptr;
    if (key != nullptr && role != nullptr)
        printf("%s %s (%s, %s)\n", name, change, key, role);
    else if (key != nullptr)
        printf("%s %s (%s)\n", name, change, key);
    else if (role != nullptr)
        printf("%s %s (%s)\n", name, change, role);
    else
        printf("%s %s\n", name, change);
}

void printEncoderTurn(const Encoder &encoder, int run)
{
    char pins[ENCODER_PINS_TEXT_SIZE];
    formatEncoderPins(encoder, pins);
    int detents = run < 0 ? -run : run;
    printf("encoder on %s: %d detent%s %s\n", pins, detents, detents == 1 ? "" : "s",
           run > 0 ? "clockwise" : "counter-clockwise");
}

void printHeldPins(const PinMap &config, const PinMap &probe, const PinSet &pressed)
{
    // The probe's map decides which pins are buttons, the configuration supplies the text: a
    // listed pin with no key or role prints its name alone.
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (pinSetHas(pressed, pin) && isKeyCode(probe.pinKey[pin]))
            printPinChange(config, pin, "held");
}

void printProbeStart(const PinMap &probe, const Log &log)
{
    int lines = 0, pins = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (isKeyCode(probe.pinKey[pin]) || pinSetHas(probe.encoderPins, pin))
            (pin < SOC_LINES ? lines : pins)++;
    log.always("probing %d line%s and %d expander pin%s: press the buttons one by one; Ctrl-C ends\n", lines,
               lines == 1 ? "" : "s", pins, pins == 1 ? "" : "s");
    if (probe.axisCount > 0)
        log.always("reading %d ax%s: move each stick and trigger around its range and let it go\n", probe.axisCount,
                   probe.axisCount == 1 ? "is" : "es");
}

void printAxisWalk(const PinMap &probe, const CalibrationWalk &walk, int a, WalkStep step, int32_t raw)
{
    const AnalogAxis &axis = probe.axes[a];
    const AxisKind &kind = AXIS_KIND_TABLE[axis.kind];
    if (step == WalkStep::SHOW)
        printf("pad %d %s (0x%02X AIN%d): raw %d\n", axis.pad, kind.name, converterAddress(axis.converter),
               axis.channel, raw);
    if (step != WalkStep::DONE)
        return;
    const AxisWalk &seen = walk.axis(a);
    printf("pad %d %s walked: AXIS %d %s 0x%02X %d MIN=%d", axis.pad, kind.name, axis.pad, kind.name,
           converterAddress(axis.converter), axis.channel, seen.seenMin);
    if (!kind.trigger)
        printf(" CENTER=%d", seen.rest);
    printf(" MAX=%d", seen.seenMax);
    if (axis.deadzone != DEADZONE_PERCENT)
        printf(" DEADZONE=%d", axis.deadzone);
    if (kind.trigger ? seen.restAtMax : axis.invert)
        printf(" INVERT");
    printf("\n");
    if (walk.allDone(probe.axisCount))
        printf("every axis walked: put the AXIS lines above in the file in place of its own\n");
}
