#include "board/header_pins.h"
#include "check/check_parts.h"

namespace {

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
    case PinRole::IRQ_LINE: {
        char chips[CHIPS_TEXT_SIZE];
        formatChips(map.irqChips[pin], chips);
        fprintf(out, "  %-20s IRQ of %s\n", name, chips);
        break;
    }
    case PinRole::HOTKEY_MEMBER: fprintf(out, "  %-20s in a hotkey only\n", name); break;
    case PinRole::ENCODER_PIN: {
        int e = encoderOfPin(map, pin);
        fprintf(out, "  %-20s pin %c of encoder %d\n", name, map.encoders[e].pinA == pin ? 'A' : 'B', e + 1);
        break;
    }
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
    if (!map.usesExpanders()) {
        fprintf(out, "none\n");
    } else {
        separator = "";
        for (int line = 0; line < SOC_LINES; line++)
            for (uint32_t chips = map.irqChips[line]; chips != 0; chips &= chips - 1) {
                int physical = headerPinOfLine(line);
                fprintf(out, "%s0x%02X (IRQ GPIO%02d", separator, EXPANDER_BASE_ADDRESS + __builtin_ctz(chips), line);
                fprintf(out, physical != 0 ? ", pin %d)" : ")", physical);
                separator = ", ";
            }
        for (int k = 0; k < EXPANDER_COUNT; k++)
            if (map.expanderPolled(k)) {
                fprintf(out, "%s0x%02X (polled every %d ms)", separator, EXPANDER_BASE_ADDRESS + k, map.pollMs[k]);
                separator = ", ";
            }
        fprintf(out, " on /dev/i2c-%d%s\n", map.i2cBus, c.i2cBusLine == 0 ? " (no I2CBUS line)" : "");
        // The one thing that wakes the daemon with no button moving.
        for (int k = 0; k < EXPANDER_COUNT; k++)
            if (map.expanderPolled(k))
                fprintf(out, "0x%02X polled every %d ms: %d wake-ups a second\n", EXPANDER_BASE_ADDRESS + k,
                        map.pollMs[k], 1000 / map.pollMs[k]);
    }
    fprintf(out, "debounce: %d ms, %s\n", map.debounce.debounceTime, map.debounce.eager ? "eager" : "deferred");
    if (debugLine > 0)
        fprintf(out, "debug level: %d (line %d)\n", log.level, debugLine);
    else
        fprintf(out, "debug level: not set (0 as a service, 99 in a terminal)\n");
}
