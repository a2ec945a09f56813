// The 40-pin header table: every physical pin against its line or power
// role, as pinout cards print them, and the names made from it.
#include "board/header_pins.h"
#include "support.h"

namespace {

// Checks the header table in both directions: headerPins is indexed by physical pin minus one, and
// headerPinOfLine leads back from a line to its pin, so a changed entry has to satisfy both. The
// later tests build on that lookup for the functions, the lines without a pin and the printed
// names.
TEST(HeaderPins, EveryPhysicalPinHasItsRole)
{
    // Pin n is want[n - 1]: "GPIOn" or the power it carries.
    const char *const want[HEADER_PINS] = {
        "3V3",    "5V",     "GPIO2",  "5V",     "GPIO3",  "GND",    "GPIO4",  "GPIO14", "GND",    "GPIO15",
        "GPIO17", "GPIO18", "GPIO27", "GND",    "GPIO22", "GPIO23", "3V3",    "GPIO24", "GPIO10", "GND",
        "GPIO9",  "GPIO25", "GPIO11", "GPIO8",  "GND",    "GPIO7",  "GPIO0",  "GPIO1",  "GPIO5",  "GND",
        "GPIO6",  "GPIO12", "GPIO13", "GND",    "GPIO19", "GPIO16", "GPIO26", "GPIO20", "GND",    "GPIO21",
    };
    for (int physical = 1; physical <= HEADER_PINS; physical++) {
        SCOPED_TRACE(physical);
        const HeaderPin &pin = headerPins[physical - 1];
        std::string role;
        switch (pin.role) {
        case HEADER_LINE: role = "GPIO" + std::to_string(pin.line); break;
        case HEADER_3V3: role = "3V3"; break;
        case HEADER_5V: role = "5V"; break;
        case HEADER_GND: role = "GND"; break;
        }
        EXPECT_EQ(role, want[physical - 1]);
        // Power pins must hold -1 because 0 is a real line, GPIO0 on pin 27.
        if (pin.role == HEADER_LINE) {
            EXPECT_EQ(headerPinOfLine(pin.line), physical);
        } else {
            EXPECT_EQ(pin.line, -1);
        }
    }
}

TEST(HeaderPins, TheBoardsOwnFunctions)
{
    struct Case {
        int line;
        const char *function;
    } cases[] = {
        {0, "ID_SD"}, {1, "ID_SC"}, {2, "SDA1"}, {3, "SCL1"}, {14, "TXD"}, {15, "RXD"}, {17, nullptr}, {4, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const HeaderPin &pin = headerPins[headerPinOfLine(c.line) - 1];
        if (c.function == nullptr)
            EXPECT_EQ(pin.function, nullptr);
        else
            EXPECT_STREQ(pin.function, c.function);
    }
}

TEST(HeaderPins, LinesOffTheHeaderHaveNoPin)
{
    // Lines 0..27 are each on one pin; nothing else is.
    int seen[HEADER_PINS + 1] = {};
    for (int line = 0; line < HEADER_LINES; line++) {
        int physical = headerPinOfLine(line);
        // ASSERT, not EXPECT: physical indexes seen just below.
        ASSERT_GE(physical, 1) << line;
        ASSERT_LE(physical, HEADER_PINS) << line;
        // Compares the count before this line is added, so a second line on the same pin finds 1
        // and fails.
        EXPECT_EQ(seen[physical]++, 0) << line;
    }
    for (int pin : {-1, 28, 31, 32, 96, 159, 160})
        EXPECT_EQ(headerPinOfLine(pin), 0) << pin;
}

TEST(HeaderPins, NamesCarryThePhysicalPin)
{
    // The expander rows fit a numbering from 32 that runs through GPA of all eight chips before
    // any GPB: 40 is 8 past 32, so the second chip's GPA0, and 159 is 127 past, the last GPB7.
    struct Case {
        int pin;
        const char *name;
    } cases[] = {
        {17, "GPIO17 (pin 11)"}, {2, "GPIO02 (pin 3)"}, {21, "GPIO21 (pin 40)"}, {28, "GPIO28"},
        {31, "GPIO31"},          {40, "pin 40 (0x21 GPA0)"},   {159, "pin 159 (0x27 GPB7)"},
    };
    for (const Case &c : cases) {
        char name[PIN_NAME_SIZE];
        formatHeaderPinName(c.pin, name);
        EXPECT_STREQ(name, c.name);
    }
}

} // namespace
