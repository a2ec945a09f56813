// The 40-pin header of every board since the B+ (the Pi 5's too): which
// physical pin, the number printed on pinout cards and silk screens, carries
// which SoC line or the board's own power, which lines the board itself may
// want (a HAT's EEPROM bus, I2C bus 1, the serial console), and how people
// are told of a line by both numbers ("GPIO17 (pin 11)"). A constant table;
// nothing to own.
//
// Pin 1 is the square pad; odd pins form the row nearer the board's middle,
// even pins the row at its edge. SoC lines 0..27 are all on the header,
// lines 28 and up are not; expander pins (32..159) never are.
#pragma once

#include <cstdint>

#include "config/pin_map.h"

constexpr int HEADER_PINS = 40;
constexpr int HEADER_LINES = 28; // SoC lines 0..27 are on the header

enum HeaderRole : uint8_t {
    HEADER_LINE = 0, // a SoC GPIO line
    HEADER_3V3 = 1,
    HEADER_5V = 2,
    HEADER_GND = 3,
};

// What the board itself may want a line for.
enum BoardUse : uint8_t {
    BOARD_FREE = 0,
    BOARD_HAT_EEPROM, // the bus of a HAT's ID EEPROM, which the firmware reads at boot
    BOARD_I2C1,       // I2C bus HEADER_I2C_BUS (dtparam=i2c_arm=on)
    BOARD_SERIAL,     // the UART of the serial console
};

// The bus of the header's SDA1 and SCL1, /dev/i2c-1.
constexpr int HEADER_I2C_BUS = 1;

struct HeaderPin {
    HeaderRole role;
    int8_t line;          // HEADER_LINE: the SoC line; -1 otherwise
    const char *function; // what the board gives the line besides GPIO ("SDA1"), or nullptr
    BoardUse use;
};

// Physical pin n (1..40) is headerPins[n - 1].
extern const HeaderPin headerPins[HEADER_PINS];

// The physical pin (1..40) of SoC line line, or 0 when the line is not on
// the header (28 and up, expander pins, anything out of range).
int headerPinOfLine(int line);

// formatPinName's name with the physical pin of a header line:
// "GPIO17 (pin 11)"; lines off the header and expander pins as there.
void formatHeaderPinName(int pin, char (&name)[PIN_NAME_SIZE]);

// An encoder's two pins as people are told of them: "GPIO5/GPIO6 (pins
// 29/31)" (lines off the header without the pins), "pins 40/41 (0x21
// GPA0/GPA1)".
constexpr int ENCODER_PINS_TEXT_SIZE = 48;
void formatEncoderPins(const Encoder &encoder, char (&text)[ENCODER_PINS_TEXT_SIZE]);
