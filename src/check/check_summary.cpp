/*
 * Prints what the file comes to once it has been read, as plain text on out. printSummary writes
 * the sections in a fixed order, from the pins in use down to the board's boot files, and leaves
 * the longer ones to the helpers above it. The settings come from the finished PinMap; Check adds
 * the line numbers of DEBUG and I2CBUS and the boot files, and Log the debug level. Hotkeys,
 * encoders, converters and pulls print nothing when there are none, while combo, ground and
 * expanders say "none".
 */
#include "analog/schedule.h"
#include "board/header_pins.h"
#include "check/check_parts.h"

namespace {

// Prints one pin's row, with the name padded to 20 columns so that the descriptions line up.
// roleOf gives a pin a single role, so a key that is also in the combo is found through comboMask
// instead.
void printRole(FILE *out, const PinMap &map, int pin)
{
    char name[PIN_NAME_SIZE];
    formatHeaderPinName(pin, name);
    switch (PinRole role = roleOf(map, pin)) {
    case PinRole::KEY:
    case PinRole::PAD_BUTTON:
    case PinRole::HAT_DIRECTION: {
        // Stays empty for a plain key, so one format serves all three roles. The 24 bytes fit the
        // longest result: 12 characters of text, up to 11 for an int, and the terminator.
        char pad[24] = "";
        if (role != PinRole::KEY)
            snprintf(pad, sizeof pad, " on gamepad %d", map.pinDevice[pin]);
        fprintf(out, "  %-20s %s%s%s\n", name, keyText(map.pinKey[pin]), pad,
                pinSetHas(map.comboMask, pin) ? ", and in the combo" : "");
        break;
    }
    case PinRole::GROUND: fprintf(out, "  %-20s ground\n", name); break;
    case PinRole::COMBO_MEMBER: fprintf(out, "  %-20s in the combo only\n", name); break;
    case PinRole::IRQ_LINE: {
        char chips[CHIPS_TEXT_SIZE];
        formatChips(map.irqChips[pin], chips);
        fprintf(out, "  %-20s IRQ of %s\n", name, chips);
        break;
    }
    case PinRole::HOTKEY_MEMBER: fprintf(out, "  %-20s in a hotkey only\n", name); break;
    case PinRole::ADC_READY:
        fprintf(out, "  %-20s RDY of converter 0x%02X\n", name, converterAddress(map.converterOfReadyLine(pin)));
        break;
    case PinRole::ENCODER_PIN: {
        int e = encoderOfPin(map, pin);
        fprintf(out, "  %-20s pin %c of encoder %d\n", name, map.encoders[e].pinA == pin ? 'A' : 'B', e + 1);
        break;
    }
    case PinRole::UNUSED: break;
    }
}

// Each converter with its sampling and what it costs, then its axes; only
// for a file that has any, so files without keep their summary.
void printConverters(FILE *out, const PinMap &map)
{
    if (!map.hasConverters())
        return;
    fprintf(out, "converters on /dev/i2c-%d:\n", map.i2cBus);
    int32_t wakeUps = 0;
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        const Converter &converter = map.converters[k];
        if (!converter.inUse)
            continue;
        const ConverterFacts &facts = converterFacts(converter.type);
        fprintf(out, "  0x%02X %s, ", converterAddress(k), facts.name);
        // A negative readyLine means none; 0 would be a line.
        if (converter.readyLine >= 0) {
            char name[PIN_NAME_SIZE];
            formatHeaderPinName(converter.readyLine, name);
            fprintf(out, "RDY %s", name);
        } else {
            fprintf(out, "no RDY line");
        }
        int channels = 0;
        for (int a = 0; a < map.axisCount; a++)
            channels += map.axes[a].converter == k;
        // Without axes there is nothing to plan: the converter is named, but adds nothing to the
        // total of wake-ups.
        if (channels == 0) {
            fprintf(out, ": no axis, not read\n");
            continue;
        }
        SamplingPlan plan = planSampling(converter.type, channels, converter.rate);
        int32_t cost = samplingWakeUps(plan, converter.readyLine >= 0);
        wakeUps += cost;
        fprintf(out, ": %d samples per axis per second", plan.samplesPerAxis);
        // The asked rate is shown only when the plan falls short of it: 250 asked and 200 planned
        // prints "200 samples per axis per second (RATE=250 asked)".
        if (plan.samplesPerAxis < converter.rate)
            fprintf(out, " (RATE=%d asked)", converter.rate);
        fprintf(out, " at %d SPS, %d wake-ups a second\n", facts.samplesPerSecond[plan.rateCode], cost);
        for (int a = 0; a < map.axisCount; a++) {
            const AnalogAxis &axis = map.axes[a];
            if (axis.converter != k)
                continue;
            bool trigger = AXIS_KIND_TABLE[axis.kind].trigger;
            fprintf(out, "    pad %d %s: AIN%d, MIN=%d", axis.pad, AXIS_KIND_TABLE[axis.kind].name, axis.channel,
                    axis.min);
            if (!trigger)
                fprintf(out, " CENTER=%d", axis.center);
            fprintf(out, " MAX=%d, dead zone %d%%%s\n", axis.max, axis.deadzone, axis.invert ? ", inverted" : "");
        }
    }
    fprintf(out, "sampling: %d wake-ups a second\n", wakeUps);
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

// The board's files read, when there are any, and the sections of
// config.txt taken to apply without being decided.
void printBootFiles(FILE *out, const Check &c)
{
    const char *cmdline = firstReadable(c.board.cmdlinePaths);
    if (c.boot.path == nullptr && cmdline == nullptr)
        return;
    fprintf(out, "boot files: %s%s%s\n", c.boot.path != nullptr ? c.boot.path : "",
            c.boot.path != nullptr && cmdline != nullptr ? ", " : "", cmdline != nullptr ? cmdline : "");
    // The heading serves as the first separator, so it is printed only if a section follows it;
    // the line is ended on the same condition.
    const char *separator = "config.txt sections assumed to apply: ";
    for (int i = 0; i < c.boot.assumedCount; i++) {
        fprintf(out, "%s%s (line %d)", separator, c.boot.assumed[i].text, c.boot.assumed[i].line);
        separator = ", ";
    }
    if (c.boot.assumedCount > 0)
        fprintf(out, "\n");
}

// "pulled down (buttons to 3V3): GPIO17 (pin 11)", the pins set up with
// the pull, when there are any.
void printPulledPins(FILE *out, const PinMap &map, PinPull pull, const char *title)
{
    PinSet pins{};
    pinSetReplaceSocLines(pins, pull == PinPull::DOWN ? map.pullDownMask() : map.noPullMask());
    // Expander pins count only for NONE; with DOWN the inner loop ends at once. A port's pins
    // without a pull are its inputs less those with a pull-up: inputs 0xFF and pull-ups 0xF0 leave
    // 0x0F.
    for (int k = 0; k < EXPANDER_COUNT; k++)
        for (int port = 0; port < EXPANDER_PORTS && pull == PinPull::NONE; port++)
            pinSetReplacePort(pins, firstExpanderPin(k, port),
                              uint8_t(map.expanderInputMask(k, port) & ~map.expanderPullUpMask(k, port)));
    // Doubles as the mark that nothing is printed yet: the first pin brings the title with it, and
    // without pins neither title nor newline comes out.
    const char *separator = "";
    char name[PIN_NAME_SIZE];
    pinSetForEach(pins, [&](int pin) {
        formatHeaderPinName(pin, name);
        fprintf(out, "%s%s", separator[0] == '\0' ? title : separator, name);
        separator = ", ";
    });
    if (separator[0] != '\0')
        fputc('\n', out);
}

} // namespace

void printSummary(FILE *out, const char *path, const PinMap &map, const Log &log, const Check &c)
{
    int debugLine = c.debugLine;
    int used = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        used += pinInUse(map, pin);
    fprintf(out, "%s sets up %d pin%s:\n", path, used, used == 1 ? "" : "s");
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (pinInUse(map, pin))
            printRole(out, map, pin);

    fprintf(out, "combo: ");
    // comboKey decides whether there is a combo; at 0 the mask is not looked at.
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
        if (hotkey.tapKey != 0)
            fprintf(out, ", a tap %s", keyText(hotkey.tapKey));
        if (hotkey.tapKey != 0 && hotkey.tapDevice != KEYBOARD)
            fprintf(out, " on gamepad %d", hotkey.tapDevice);
        fprintf(out, "\n");
    }
    for (int e = 0; e < map.encoderCount; e++) {
        const Encoder &encoder = map.encoders[e];
        char pins[ENCODER_PINS_TEXT_SIZE];
        formatEncoderPins(encoder, pins);
        fprintf(out, "encoder %d: %s/%s on %s, %d transition%s a detent", e + 1, keyText(encoder.keyCw),
                keyText(encoder.keyCcw), pins, encoder.detent, encoder.detent == 1 ? "" : "s");
        if (encoder.deviceCw != KEYBOARD || encoder.deviceCcw != KEYBOARD)
            fprintf(out, " on gamepad %d", encoder.deviceCw != KEYBOARD ? encoder.deviceCw : encoder.deviceCcw);
        fprintf(out, "\n");
    }

    fprintf(out, "ground: ");
    // Its first letter tells whether a ground has been printed: 'n' until then, a comma after.
    // With no ground the line ends in "none"; with two it is their names with ", " between.
    const char *separator = "none";
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (map.isGround(pin)) {
            char name[PIN_NAME_SIZE];
            formatHeaderPinName(pin, name);
            fprintf(out, "%s%s", separator[0] == 'n' ? "" : separator, name);
            separator = ", ";
        }
    fprintf(out, "%s\n", separator[0] == 'n' ? "none" : "");
    printPulledPins(out, map, PinPull::DOWN, "pulled down (buttons to 3V3): ");
    printPulledPins(out, map, PinPull::NONE, "not pulled (resistors on the board): ");

    // One row per chip read: its type, its INT lines or its poll period,
    // and the pin numbers it has.
    if (!map.usesExpanders())
        fprintf(out, "expanders: none\n");
    else
        fprintf(out, "expanders on /dev/i2c-%d%s:\n", map.i2cBus, c.i2cBusLine == 0 ? " (no I2CBUS line)" : "");
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        if (!map.expanderIsRead(k))
            continue;
        fprintf(out, "  0x%02X %s", expanderAddress(k), map.chipOf(k).name);
        separator = ", IRQ ";
        for (int line = 0; line < SOC_LINES; line++) {
            if (((map.irqChips[line] >> k) & 1u) == 0)
                continue;
            int physical = headerPinOfLine(line);
            fprintf(out, "%sGPIO%02d", separator, line);
            if (physical != 0)
                fprintf(out, " (pin %d)", physical);
            separator = " and ";
        }
        // pollMs is used only where expanderPolled holds, as the rate below divides by it. Whole
        // numbers round down: 30 ms gives 1000 / 30 = 33 wake-ups a second.
        if (map.expanderPolled(k))
            fprintf(out, ", polled every %d ms", map.pollMs[k]);
        // A port has 8 pins, so a first pin of 100 prints "pins 100..107". Port B gets a range of
        // its own, and only on a chip that has it.
        int first = firstExpanderPin(k, PORT_A);
        fprintf(out, ": pins %d..%d", first, first + 7);
        if (map.chipHasPort(k, PORT_B))
            fprintf(out, ", %d..%d", firstExpanderPin(k, PORT_B), firstExpanderPin(k, PORT_B) + 7);
        fprintf(out, "\n");
    }
    // What wakes the daemon with no button moving: polled chips, converters.
    for (int k = 0; k < EXPANDER_COUNT; k++)
        if (map.expanderPolled(k))
            fprintf(out, "0x%02X polled every %d ms: %d wake-ups a second\n", expanderAddress(k), map.pollMs[k],
                    1000 / map.pollMs[k]);
    printConverters(out, map);
    fprintf(out, "debounce: %d ms, %s\n", map.debounce.debounceTime, map.debounce.eager ? "eager" : "deferred");
    // 0 means no DEBUG line was recorded. log.level is shown only when there is one, since without
    // it the level depends on how the daemon is started.
    if (debugLine > 0)
        fprintf(out, "debug level: %d (line %d)\n", log.level, debugLine);
    else
        fprintf(out, "debug level: not set (0 as a service, 99 in a terminal)\n");
    printBootFiles(out, c);
}
