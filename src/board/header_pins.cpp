/*
 * Turns line numbers into the text people read, with headerPins as the one source of physical
 * positions. headerPinOfLine searches that table in reverse, from line to position, and both
 * formatters call it and leave the physical number out when it returns 0. The data is constant, so
 * calls need no order.
 */
#include "board/header_pins.h"

#include <cstdio>

namespace {

constexpr HeaderPin power(HeaderRole role) { return {role, -1, nullptr, BOARD_FREE}; }
constexpr HeaderPin line(int8_t number, const char *function = nullptr, BoardUse use = BOARD_FREE)
{
    return {HEADER_LINE, number, function, use};
}

} // namespace

const HeaderPin headerPins[HEADER_PINS] = {
    power(HEADER_3V3),                  power(HEADER_5V),                   // 1, 2
    line(2, "SDA1", BOARD_I2C1),        power(HEADER_5V),                   // 3, 4: I2C bus 1, 1.8 kOhm pull-ups on the board
    line(3, "SCL1", BOARD_I2C1),        power(HEADER_GND),                  // 5, 6
    line(4),                            line(14, "TXD", BOARD_SERIAL),      // 7, 8: the serial console's UART
    power(HEADER_GND),                  line(15, "RXD", BOARD_SERIAL),      // 9, 10
    line(17),                           line(18),                           // 11, 12
    line(27),                           power(HEADER_GND),                  // 13, 14
    line(22),                           line(23),                           // 15, 16
    power(HEADER_3V3),                  line(24),                           // 17, 18
    line(10),                           power(HEADER_GND),                  // 19, 20
    line(9),                            line(25),                           // 21, 22
    line(11),                           line(8),                            // 23, 24
    power(HEADER_GND),                  line(7),                            // 25, 26
    line(0, "ID_SD", BOARD_HAT_EEPROM), line(1, "ID_SC", BOARD_HAT_EEPROM), // 27, 28: the HAT ID EEPROM's bus
    line(5),                            power(HEADER_GND),                  // 29, 30
    line(6),                            line(12),                           // 31, 32
    line(13),                           power(HEADER_GND),                  // 33, 34
    line(19),                           line(16),                           // 35, 36
    line(26),                           line(20),                           // 37, 38
    power(HEADER_GND),                  line(21),                           // 39, 40
};

int headerPinOfLine(int line)
{
    if (line < 0 || line >= HEADER_LINES)
        return 0;
    for (int pin = 0; pin < HEADER_PINS; pin++)
        if (headerPins[pin].role == HEADER_LINE && headerPins[pin].line == line)
            return pin + 1;
    return 0;
}

// Taking the array by reference keeps its length, so sizeof below is PIN_NAME_SIZE and not a
// pointer's size.
void formatHeaderPinName(int pin, char (&name)[PIN_NAME_SIZE])
{
    int physical = headerPinOfLine(pin);
    if (physical == 0) {
        formatPinName(pin, name);
        return;
    }
    // Narrow types tell the compiler the name fits: line 27 and pin 40 at most.
    snprintf(name, sizeof name, "GPIO%02u (pin %u)", unsigned(uint8_t(pin)), unsigned(uint8_t(physical)));
}

// Pin A alone picks the form and the expander address, so both pins must be of one kind and, on an
// expander, one chip.
void formatEncoderPins(const Encoder &encoder, char (&text)[ENCODER_PINS_TEXT_SIZE])
{
    int a = encoder.pinA, b = encoder.pinB;
    if (a < SOC_LINES) {
        int physicalA = headerPinOfLine(a), physicalB = headerPinOfLine(b);
        if (physicalA != 0 && physicalB != 0)
            snprintf(text, sizeof text, "GPIO%d/GPIO%d (pins %d/%d)", a, b, physicalA, physicalB);
        else
            snprintf(text, sizeof text, "GPIO%d/GPIO%d", a, b);
        return;
    }
    auto portOf = [](int pin) { return portOfPin(pin) == PORT_A ? 'A' : 'B'; };
    // Expander pins start at 32, a multiple of 8, so the remainder is the bit within the port: pin
    // 45 gives 5.
    snprintf(text, sizeof text, "pins %d/%d (0x%02X GP%c%d/GP%c%d)", a, b, expanderAddress(expanderOfPin(a)),
             portOf(a), a % 8, portOf(b), b % 8);
}
