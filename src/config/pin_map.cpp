#include "config/pin_map.h"

#include <cstdio>

bool PinMap::expanderHasInterruptLine(int k) const
{
    for (uint32_t chips : irqChips)
        if ((chips >> k) & 1u)
            return true;
    return false;
}

bool PinMap::hasSharedInterruptLine() const
{
    for (int line = 0; line < SOC_LINES; line++)
        if (isSharedInterruptLine(line))
            return true;
    return false;
}

bool PinMap::pollsExpanders() const
{
    for (uint8_t ms : pollMs)
        if (ms != 0)
            return true;
    return false;
}

void formatChipList(uint32_t chips, char (&text)[CHIP_LIST_SIZE])
{
    int used = 0;
    text[0] = '\0';
    for (; chips != 0; chips &= chips - 1) {
        bool last = (chips & (chips - 1)) == 0;
        const char *separator = used == 0 ? "" : last ? " and " : ", ";
        used += snprintf(text + used, sizeof text - size_t(used), "%s0x%02X", separator,
                         expanderAddress(__builtin_ctz(chips)));
    }
}

void formatPinName(int pin, char (&name)[PIN_NAME_SIZE])
{
    if (pin < 0 || pin >= PIN_COUNT) {
        snprintf(name, sizeof name, "pin %d", pin);
        return;
    }
    if (pin < SOC_LINES) {
        snprintf(name, sizeof name, "GPIO%02d", pin);
        return;
    }
    // Narrow types tell the compiler the name fits: pin 223 at most, one digit of bit.
    auto number = uint8_t(pin);
    auto address = uint8_t(expanderAddress(expanderOfPin(pin)));
    auto bit = uint8_t(pin % 8);
    snprintf(name, sizeof name, "pin %u (0x%02X GP%c%u)", number, address, portOfPin(pin) == PORT_A ? 'A' : 'B', bit);
}

int encoderOfPin(const PinMap &map, int pin)
{
    for (int e = 0; e < map.encoderCount; e++)
        if (map.encoders[e].pinA == pin || map.encoders[e].pinB == pin)
            return e;
    return -1;
}

void clearPinMap(PinMap &map)
{
    map = PinMap{};
    map.i2cBus = DEFAULT_I2C_BUS;
    for (int k = 0; k < EXPANDER_COUNT; k++)
        map.chipType[k] = k < EXPANDERS_AT_BASE ? ChipType::MCP23017 : ChipType::PCF8574A;
}

uint16_t PinMap::padsInUse() const
{
    uint16_t pads = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        if (isKeyCode(pinKey[pin]) && pinDevice[pin] != KEYBOARD)
            pads |= uint16_t(1u << pinDevice[pin]);
    if (isKeyCode(comboKey) && comboDevice != KEYBOARD)
        pads |= uint16_t(1u << comboDevice);
    for (int h = 0; h < hotkeyCount; h++) {
        if (hotkeys[h].device != KEYBOARD)
            pads |= uint16_t(1u << hotkeys[h].device);
        if (hotkeys[h].tapKey != 0 && hotkeys[h].tapDevice != KEYBOARD)
            pads |= uint16_t(1u << hotkeys[h].tapDevice);
    }
    for (int e = 0; e < encoderCount; e++)
        pads |= uint16_t((1u << encoders[e].deviceCw | 1u << encoders[e].deviceCcw) & ~(1u << KEYBOARD));
    for (int a = 0; a < axisCount; a++)
        pads |= uint16_t(1u << axes[a].pad);
    return pads;
}

uint32_t PinMap::socLinesInUse() const
{
    uint32_t mask = 0;
    for (int line = 0; line < SOC_LINES; line++)
        if (pinInUse(*this, line))
            mask |= 1u << line;
    return mask;
}

uint32_t PinMap::socInputMask() const
{
    uint32_t mask = pinSetSocLines(comboMask) | pinSetSocLines(hotkeyPins) | pinSetSocLines(encoderPins) | mcpMask | readyMask;
    for (int line = 0; line < SOC_LINES; line++)
        if (isKeyCode(pinKey[line]))
            mask |= 1u << line;
    return mask;
}

// The bits of a port of expander k whose pins pass a test of the map.
template <typename Test> static uint8_t portMask(int k, int port, Test test)
{
    uint8_t mask = 0;
    if (!portNumbered(k, port))
        return 0;
    for (int b = 0; b < 8; b++)
        if (test(firstExpanderPin(k, port) + b))
            mask |= uint8_t(1u << b);
    return mask;
}

// A combo pin without a key of its own is read as a key pin is, and so is
// an encoder's: without the pull-up it floats, and without the interrupt
// its changes go unseen.
uint8_t PinMap::expanderInputMask(int k, int port) const
{
    return portMask(k, port,
                    [this](int pin) { return countsForCombo(pin) || pinSetHas(encoderPins, pin); });
}

uint8_t PinMap::expanderGndMask(int k, int port) const
{
    return portMask(k, port, [this](int pin) { return isGround(pin); });
}

int PinMap::converterOfReadyLine(int line) const
{
    for (int k = 0; k < CONVERTER_COUNT; k++)
        if (converters[k].inUse && converters[k].readyLine == line)
            return k;
    return -1;
}

bool PinMap::hasConverters() const
{
    for (const Converter &converter : converters)
        if (converter.inUse)
            return true;
    return false;
}
