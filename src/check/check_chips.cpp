#include <cstring>

#include "board/header_pins.h"
#include "check/check_parts.h"

namespace {

// What a pin of an expander chip is for, as its datasheet gives it, and so
// what it is to be wired to.
enum ChipPinKind : uint8_t {
    CHIP_PORT,       // an I/O pin: index is port * 8 + bit
    CHIP_VDD,        // supply: the header's 3V3, never 5V, whose levels the SoC's lines do not take
    CHIP_VSS,        // ground
    CHIP_SCL,
    CHIP_SDA,
    CHIP_ADDRESS,    // a strap of the address: index is its bit
    CHIP_RESET,      // active low: held at 3V3, or the chip stays in reset
    CHIP_INT,        // the interrupt the IRQ line reads
    CHIP_INT_UNUSED, // a second interrupt, not needed with the first mirroring both ports
    CHIP_NC,
};

struct ChipPin {
    const char *name;
    ChipPinKind kind;
    uint8_t index;
};

// A chip type's package, pins in order from pin 1: a chip type picks its
// own drawing.
struct ChipDrawing {
    const char *type;
    int pinCount;
    const ChipPin *pins;
};

constexpr ChipPin MCP23017_PINS[] = {
    {"GPB0", CHIP_PORT, 8},     {"GPB1", CHIP_PORT, 9},     {"GPB2", CHIP_PORT, 10},   {"GPB3", CHIP_PORT, 11},
    {"GPB4", CHIP_PORT, 12},    {"GPB5", CHIP_PORT, 13},    {"GPB6", CHIP_PORT, 14},   {"GPB7", CHIP_PORT, 15},
    {"VDD", CHIP_VDD, 0},       {"VSS", CHIP_VSS, 0},       {"NC", CHIP_NC, 0},        {"SCL", CHIP_SCL, 0},
    {"SDA", CHIP_SDA, 0},       {"NC", CHIP_NC, 0},         {"A0", CHIP_ADDRESS, 0},   {"A1", CHIP_ADDRESS, 1},
    {"A2", CHIP_ADDRESS, 2},    {"RESET", CHIP_RESET, 0},   {"INTB", CHIP_INT_UNUSED, 0}, {"INTA", CHIP_INT, 0},
    {"GPA0", CHIP_PORT, 0},     {"GPA1", CHIP_PORT, 1},     {"GPA2", CHIP_PORT, 2},    {"GPA3", CHIP_PORT, 3},
    {"GPA4", CHIP_PORT, 4},     {"GPA5", CHIP_PORT, 5},     {"GPA6", CHIP_PORT, 6},    {"GPA7", CHIP_PORT, 7},
};
constexpr ChipDrawing MCP23017 = {"MCP23017", 28, MCP23017_PINS};

constexpr ChipPin MCP23008_PINS[] = {
    {"SCL", CHIP_SCL, 0},   {"SDA", CHIP_SDA, 0},   {"A2", CHIP_ADDRESS, 2}, {"A1", CHIP_ADDRESS, 1},
    {"A0", CHIP_ADDRESS, 0}, {"RESET", CHIP_RESET, 0}, {"NC", CHIP_NC, 0},   {"INT", CHIP_INT, 0},
    {"VSS", CHIP_VSS, 0},   {"GP0", CHIP_PORT, 0},  {"GP1", CHIP_PORT, 1},   {"GP2", CHIP_PORT, 2},
    {"GP3", CHIP_PORT, 3},  {"GP4", CHIP_PORT, 4},  {"GP5", CHIP_PORT, 5},   {"GP6", CHIP_PORT, 6},
    {"GP7", CHIP_PORT, 7},  {"VDD", CHIP_VDD, 0},
};
constexpr ChipDrawing MCP23008 = {"MCP23008", 18, MCP23008_PINS};

// The PCF8574 and PCF8574A share a package; they differ in their addresses.
constexpr ChipPin PCF8574_PINS[] = {
    {"A0", CHIP_ADDRESS, 0}, {"A1", CHIP_ADDRESS, 1}, {"A2", CHIP_ADDRESS, 2}, {"P0", CHIP_PORT, 0},
    {"P1", CHIP_PORT, 1},    {"P2", CHIP_PORT, 2},    {"P3", CHIP_PORT, 3},    {"VSS", CHIP_VSS, 0},
    {"P4", CHIP_PORT, 4},    {"P5", CHIP_PORT, 5},    {"P6", CHIP_PORT, 6},    {"P7", CHIP_PORT, 7},
    {"INT", CHIP_INT, 0},    {"SCL", CHIP_SCL, 0},    {"SDA", CHIP_SDA, 0},    {"VDD", CHIP_VDD, 0},
};
constexpr ChipDrawing PCF8574 = {"PCF8574", 16, PCF8574_PINS};
constexpr ChipDrawing PCF8574A = {"PCF8574A", 16, PCF8574_PINS};

// Its A0 sits across from A1 and A2.
constexpr ChipPin PCF8575_PINS[] = {
    {"INT", CHIP_INT, 0},    {"A1", CHIP_ADDRESS, 1}, {"A2", CHIP_ADDRESS, 2}, {"P00", CHIP_PORT, 0},
    {"P01", CHIP_PORT, 1},   {"P02", CHIP_PORT, 2},   {"P03", CHIP_PORT, 3},   {"P04", CHIP_PORT, 4},
    {"P05", CHIP_PORT, 5},   {"P06", CHIP_PORT, 6},   {"P07", CHIP_PORT, 7},   {"VSS", CHIP_VSS, 0},
    {"P10", CHIP_PORT, 8},   {"P11", CHIP_PORT, 9},   {"P12", CHIP_PORT, 10},  {"P13", CHIP_PORT, 11},
    {"P14", CHIP_PORT, 12},  {"P15", CHIP_PORT, 13},  {"P16", CHIP_PORT, 14},  {"P17", CHIP_PORT, 15},
    {"A0", CHIP_ADDRESS, 0}, {"SCL", CHIP_SCL, 0},    {"SDA", CHIP_SDA, 0},    {"VDD", CHIP_VDD, 0},
};
constexpr ChipDrawing PCF8575 = {"PCF8575", 24, PCF8575_PINS};

// The drawing of chip k's type, in the order of ChipType.
const ChipDrawing &drawingOf(const PinMap &map, int k)
{
    static constexpr const ChipDrawing *DRAWINGS[CHIP_TYPE_COUNT] = {&MCP23017, &MCP23008, &PCF8574, &PCF8575,
                                                                     &PCF8574A};
    return *DRAWINGS[int(map.chipType[k])];
}

constexpr int WIRE_TEXT_SIZE = 64;

// The header line that is the bus's SDA (0) or SCL (1), by the header's table.
int headerBusLine(const HeaderPin *header, int which)
{
    int found = 0;
    for (int pin = 0; pin < HEADER_PINS; pin++)
        if (header[pin].use == BOARD_I2C1 && found++ == which)
            return header[pin].line;
    return -1;
}

// What a pin of chip k is wired to: "3V3", "GPIO04 (pin 7)", the file's key.
void formatWire(const PinMap &map, const HeaderPin *header, int k, const ChipPin &pin, int irqLine,
                char (&wire)[WIRE_TEXT_SIZE])
{
    char name[PIN_NAME_SIZE];
    wire[0] = '\0';
    switch (pin.kind) {
    case CHIP_PORT: {
        int filePin = firstExpanderPin(k, pin.index / 8) + pin.index % 8;
        formatPinRole(map, filePin, wire, sizeof wire);
        if (wire[0] == ' ')
            memmove(wire, wire + 1, strlen(wire));
        break;
    }
    case CHIP_VDD:
    case CHIP_RESET: snprintf(wire, sizeof wire, "3V3"); break;
    case CHIP_VSS: snprintf(wire, sizeof wire, "GND"); break;
    case CHIP_SCL:
    case CHIP_SDA:
        if (expandersOnHeaderBus(map)) {
            formatHeaderPinName(headerBusLine(header, pin.kind == CHIP_SCL), name);
            snprintf(wire, sizeof wire, "%s", name);
        } else {
            snprintf(wire, sizeof wire, "%s of /dev/i2c-%d", pin.name, map.i2cBus);
        }
        break;
    // Every type's eight addresses are base + A2 A1 A0, the base's low bits 0.
    case CHIP_ADDRESS: snprintf(wire, sizeof wire, "%s", (expanderAddress(k) >> pin.index) & 1 ? "3V3" : "GND"); break;
    case CHIP_INT:
        if (irqLine < 0) {
            snprintf(wire, sizeof wire, "free (polled every %d ms)", map.pollMs[k]);
            break;
        }
        formatHeaderPinName(irqLine, name);
        snprintf(wire, sizeof wire, "%s", name);
        break;
    case CHIP_INT_UNUSED: snprintf(wire, sizeof wire, "free (INTA tells of both ports)"); break;
    case CHIP_NC: break;
    }
}

void printChip(FILE *out, const PinMap &map, const HeaderPin *header, int k, int irqLine)
{
    const ChipDrawing &chip = drawingOf(map, k);
    int half = chip.pinCount / 2;
    // Left: the wire, then the pin's name, towards the pin; right: the name, then the wire.
    char left[WIRE_TEXT_SIZE + 8];
    char wire[WIRE_TEXT_SIZE];
    int leftWidth = 0;
    for (int p = 0; p < half; p++) {
        formatWire(map, header, k, chip.pins[p], irqLine, wire);
        int width = int(strlen(chip.pins[p].name)) + (wire[0] != '\0' ? int(strlen(wire)) + 1 : 0);
        if (width > leftWidth)
            leftWidth = width;
    }
    fprintf(out, "\nchip 0x%02X (%s), pin 1 at the notch:\n", expanderAddress(k), chip.type);
    for (int p = 0; p < half; p++) {
        const ChipPin &l = chip.pins[p], &r = chip.pins[chip.pinCount - 1 - p];
        formatWire(map, header, k, l, irqLine, wire);
        snprintf(left, sizeof left, "%s%s%s", wire, wire[0] != '\0' ? " " : "", l.name);
        formatWire(map, header, k, r, irqLine, wire);
        fprintf(out, "  %*s %2d %s %-2d %-*s%s%s\n", leftWidth, left, p + 1, p == 0 ? "|  U  |" : "|     |",
                chip.pinCount - p, wire[0] != '\0' ? 5 : 0, r.name, wire[0] != '\0' ? " " : "", wire);
    }
}

} // namespace

void printChips(FILE *out, const PinMap &map, const HeaderPin *header)
{
    // By address, each chip read with the first IRQ line naming it (-1
    // for a polled chip without one).
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        int irqLine = -1;
        for (int line = 0; line < SOC_LINES && irqLine < 0; line++)
            if ((map.irqChips[line] >> k) & 1u)
                irqLine = line;
        if (map.expanderIsRead(k))
            printChip(out, map, header, k, irqLine);
    }
}
