#include "expander/expander.h"

#include <cerrno>
#include <cstring>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "expander/i2c_bus.h"

static int firstPinOf(int k)
{
    return FIRST_EXPANDER_PIN + 8 * k;
}

// A combo pin without a key of its own is read as a key pin is: without the
// pull-up it floats, and without the interrupt its presses go unseen.
uint8_t expanderInputMask(int k)
{
    uint8_t mask = 0;
    for (int b = 0; b < 8; b++) {
        int pin = firstPinOf(k) + b;
        int32_t entry = pinKey[pin];
        if ((entry > 0 && entry != GND_MARK) || (entry == 0 && pinSetHas(comboMask, pin)))
            mask |= uint8_t(1u << b);
    }
    return mask;
}

uint8_t expanderGndMask(int k)
{
    uint8_t mask = 0;
    for (int b = 0; b < 8; b++)
        if (pinKey[firstPinOf(k) + b] == GND_MARK)
            mask |= uint8_t(1u << b);
    return mask;
}

// Replaces the eight pinState bits of expander k; a set bit means pressed.
static void storeExpanderPins(int k, uint8_t pressed)
{
    uint32_t &word = pinState.word[1 + k / 4];
    int shift = 8 * (k % 4);
    word = (word & ~(0xFFu << shift)) | uint32_t(pressed) << shift;
}

template <size_t N>
static void writeBytes(int fd, const uint8_t (&bytes)[N])
{
    i2cWrite(fd, bytes, N);
}

// Sets the register pointer, then reads count registers from there on.
static bool readRegisters(int fd, uint8_t first, uint8_t *values, size_t count)
{
    i2cWrite(fd, &first, 1);
    return i2cRead(fd, values, count) == ssize_t(count);
}

// Whatever layout the chip is in (BANK = 0 after power-on, BANK = 1 after an
// earlier run), end in the bank-separated one that every later access uses.
// 0x05 is IOCON with BANK = 1 and GPINTENB with BANK = 0, so writing 0 there
// either leaves the bank-separated layout or clears port B interrupts, which
// are unused; then the chip is surely paired and 0x0A is IOCON.
static void selectBankSeparatedLayout(int fd)
{
    writeBytes(fd, {IOCON, 0x00});
    writeBytes(fd, {IOCON_PAIRED, uint8_t(IOCON_BANK | IOCON_MIRROR | IOCON_ODR)});
}

// Programs expander k. A chip that does not answer a read is left alone
// rather than given registers made up from nothing.
static void setUpExpander(int k, uint8_t inputs, uint8_t grounds)
{
    int fd = mcpFd[k];
    selectBankSeparatedLayout(fd);

    uint8_t dirPol[2];
    if (!readRegisters(fd, IODIRA, dirPol, sizeof dirPol))
        return;
    writeBytes(fd, {IODIRA, uint8_t((dirPol[0] | inputs) & ~grounds),
                    uint8_t(dirPol[1] & ~(inputs | grounds))});

    uint8_t reg[PORT_A_REGISTERS];
    if (!readRegisters(fd, IODIRA, reg, sizeof reg))
        return;
    storeExpanderPins(k, uint8_t(~reg[GPIOA]));
    writeBytes(fd, {IODIRA, reg[IODIRA], reg[IPOLA], uint8_t(reg[GPINTENA] | inputs),
                    reg[DEFVALA], 0x00, reg[IOCON], uint8_t(reg[GPPUA] | inputs), reg[INTFA],
                    reg[INTCAPA], reg[GPIOA], uint8_t(reg[OLATA] & ~grounds)});

    // Reading the capture clears an interrupt left pending from before.
    uint8_t capture[2];
    readRegisters(fd, INTCAPA, capture, sizeof capture);
}

void setUpExpanders()
{
    if (mcpMask == 0)
        return;
    say(true, "%s: Run here!\n", programName);
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        uint8_t inputs = expanderInputMask(k);
        uint8_t grounds = expanderGndMask(k);
        if (inputs == 0 && grounds == 0)
            continue;
        mcpFd[k] = i2cOpenBus(I2C_BUS_DEVICE);
        if (mcpFd[k] <= 0)
            continue;
        // A refused descriptor still talks to address 0, the general call
        // that every chip on the bus may act on: it must carry nothing.
        int address = EXPANDER_BASE_ADDRESS + k;
        if (!i2cSelectChip(mcpFd[k], address)) {
            int error = errno;
            i2cClose(mcpFd[k]);
            mcpFd[k] = 0;
            say(debugLevel != 0, "%s: can't select I2C address 0x%02X: %s (not fatal, continuing)\n",
                programName, address, strerror(error));
            continue;
        }
        setUpExpander(k, inputs, grounds);
    }
}

void readExpander(int k)
{
    if (mcpFd[k] <= 0)
        return;
    // INTCAPA and GPIOA in one read; reading GPIOA also re-arms INT.
    uint8_t port[2];
    if (readRegisters(mcpFd[k], INTCAPA, port, sizeof port))
        storeExpanderPins(k, uint8_t(~port[1]));
}

void releaseExpanders()
{
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        if (mcpFd[k] <= 0)
            continue;
        uint8_t direction;
        if (readRegisters(mcpFd[k], IODIRA, &direction, 1))
            writeBytes(mcpFd[k], {IODIRA, uint8_t(direction | expanderGndMask(k))});
        i2cClose(mcpFd[k]);
        mcpFd[k] = 0;
    }
}
