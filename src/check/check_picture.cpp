#include <cstring>

#include "board/header_pins.h"
#include "check/check_parts.h"

namespace {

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
    if (role == PinRole::UNUSED && pin.use == BOARD_I2C1 && expandersOnHeaderBus(map)) {
        snprintf(t.text + used, sizeof t.text - size_t(used), " expanders' bus");
        t.used = true;
    }
    if (role == PinRole::GROUND)
        t.colour = BOLD_CYAN;
    used = int(strlen(t.text));
    formatPinRole(map, line, t.text + used, sizeof t.text - size_t(used));
    size_t length = strlen(t.text);
    if ((map.pullDownMask() >> line) & 1u)
        snprintf(t.text + length, sizeof t.text - length, ", to 3V3");
    else if ((map.noPullMask() >> line) & 1u)
        snprintf(t.text + length, sizeof t.text - length, ", no pull");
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

} // namespace

void formatPinRole(const PinMap &map, int pin, char *text, size_t room)
{
    text[0] = '\0';
    bool combo = pinSetHas(map.comboMask, pin) && map.comboKey != 0;
    switch (roleOf(map, pin)) {
    case PinRole::KEY:
    case PinRole::PAD_BUTTON:
    case PinRole::HAT_DIRECTION: snprintf(text, room, " %s%s", keyText(map.pinKey[pin]), combo ? ", combo" : ""); break;
    case PinRole::GROUND: snprintf(text, room, " ground (GND %d)", pin); break;
    case PinRole::COMBO_MEMBER: snprintf(text, room, " combo"); break;
    case PinRole::IRQ_LINE: {
        char chips[CHIP_LIST_SIZE];
        formatChipList(map.irqChips[pin], chips);
        snprintf(text, room, " IRQ of %s", chips);
        break;
    }
    case PinRole::HOTKEY_MEMBER: snprintf(text, room, " hotkey"); break;
    case PinRole::ADC_READY: snprintf(text, room, " RDY of 0x%02X", converterAddress(map.converterOfReadyLine(pin))); break;
    case PinRole::ENCODER_PIN: {
        int e = encoderOfPin(map, pin);
        snprintf(text, room, " encoder %d %c", e + 1, map.encoders[e].pinA == pin ? 'A' : 'B');
        break;
    }
    case PinRole::UNUSED: break;
    }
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
