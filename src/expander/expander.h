// MCP23017 port expanders on /dev/i2c-3, port A only: expander k sits at
// address 0x20 + k and its bit b is pin 32 + 8k + b.
//
// Reads pinKey and mcpMask; owns mcpFd (0 = not open) and the pinState bits
// of pins 32..95. Each chip reports changes on its INT output, wired to a SoC
// line declared with IRQ; the event loop calls readExpander() on its edges.
// After set-up the chip is in the bank-separated register layout
// (IOCON.BANK = 1) with its INT outputs mirrored and open-drain.
#pragma once

#include <cstdint>

constexpr char I2C_BUS_DEVICE[] = "/dev/i2c-3";

// Port A registers in the bank-separated layout.
constexpr uint8_t IODIRA = 0x00;
constexpr uint8_t IPOLA = 0x01;
constexpr uint8_t GPINTENA = 0x02;
constexpr uint8_t DEFVALA = 0x03;
constexpr uint8_t INTCONA = 0x04;
constexpr uint8_t IOCON = 0x05;
constexpr uint8_t GPPUA = 0x06;
constexpr uint8_t INTFA = 0x07;
constexpr uint8_t INTCAPA = 0x08;
constexpr uint8_t GPIOA = 0x09;
constexpr uint8_t OLATA = 0x0A;
constexpr int PORT_A_REGISTERS = 11;

// IOCON in the paired layout, where the chip powers up.
constexpr uint8_t IOCON_PAIRED = 0x0A;
constexpr uint8_t IOCON_BANK = 0x80;
constexpr uint8_t IOCON_MIRROR = 0x40;
constexpr uint8_t IOCON_ODR = 0x04;

// Pins of expander k that are read (keys and combo pins without a key of
// their own: inputs) and grounds (outputs driven low).
uint8_t expanderInputMask(int k);
uint8_t expanderGndMask(int k);

void setUpExpanders();
// Reads the port of expander k and replaces the pinState bits of its pins.
void readExpander(int k);
void releaseExpanders();
