// MCP23017 port expanders on /dev/i2c-3, port A only: expander k sits at
// address 0x20 + k and its bit b is pin 32 + 8k + b.
//
// Expanders owns one bus descriptor per chip in use (0 = not open) and reads
// the pin map it is given. Levels go back to the caller as bytes of pressed
// pins, one per chip. Each chip reports changes on its INT output, wired to
// a SoC line declared with IRQ; the event loop calls read() on its edges.
// After set-up the chip is in the bank-separated register layout
// (IOCON.BANK = 1) with its INT outputs mirrored and open-drain. Every bus
// access goes through i2c_bus.h.
#pragma once

#include <cstdint>

#include "config/pin_map.h"
#include "util/log.h"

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

class Expanders {
public:
    // Programs every chip that has a pin in use, when map has IRQ lines, and
    // reads which of their pins are pressed now (0 for chips not set up).
    void setUp(const PinMap &map, const Log &log, uint8_t (&pressed)[EXPANDER_COUNT]);
    // Reads the port of expander k after its interrupt: false when the chip
    // is not open or did not answer.
    bool read(int k, uint8_t &pressed);
    // Ground pins back to inputs, descriptors closed.
    void release(const PinMap &map);

    // The bus descriptor of chip k as opened: 0 when never opened.
    int32_t descriptor(int k) const { return mcpFd_[k]; }

private:
    void setUpExpander(int k, uint8_t inputs, uint8_t grounds, uint8_t &pressed);

    int32_t mcpFd_[EXPANDER_COUNT] = {};
};
