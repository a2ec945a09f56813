#include "expander/expander.h"

#include <cerrno>
#include <cstring>

#include "expander/i2c_bus.h"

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
void Expanders::setUpExpander(int k, uint8_t inputs, uint8_t grounds, uint8_t &pressed)
{
    int fd = mcpFd_[k];
    selectBankSeparatedLayout(fd);

    uint8_t dirPol[2];
    if (!readRegisters(fd, IODIRA, dirPol, sizeof dirPol))
        return;
    writeBytes(fd, {IODIRA, uint8_t((dirPol[0] | inputs) & ~grounds),
                    uint8_t(dirPol[1] & ~(inputs | grounds))});

    uint8_t reg[PORT_A_REGISTERS];
    if (!readRegisters(fd, IODIRA, reg, sizeof reg))
        return;
    pressed = uint8_t(~reg[GPIOA]);
    writeBytes(fd, {IODIRA, reg[IODIRA], reg[IPOLA], uint8_t(reg[GPINTENA] | inputs),
                    reg[DEFVALA], 0x00, reg[IOCON], uint8_t(reg[GPPUA] | inputs), reg[INTFA],
                    reg[INTCAPA], reg[GPIOA], uint8_t(reg[OLATA] & ~grounds)});

    // Reading the capture clears an interrupt left pending from before.
    uint8_t capture[2];
    readRegisters(fd, INTCAPA, capture, sizeof capture);
}

void Expanders::setUp(const PinMap &map, const Log &log, uint8_t (&pressed)[EXPANDER_COUNT])
{
    for (uint8_t &p : pressed)
        p = 0;
    if (map.mcpMask == 0)
        return;
    say(true, "%s: Run here!\n", log.programName);
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        uint8_t inputs = map.expanderInputMask(k);
        uint8_t grounds = map.expanderGndMask(k);
        if (inputs == 0 && grounds == 0)
            continue;
        mcpFd_[k] = i2cOpenBus(I2C_BUS_DEVICE);
        if (mcpFd_[k] <= 0)
            continue;
        // A refused descriptor still talks to address 0, the general call
        // that every chip on the bus may act on: it must carry nothing.
        int address = EXPANDER_BASE_ADDRESS + k;
        if (!i2cSelectChip(mcpFd_[k], address)) {
            int error = errno;
            i2cClose(mcpFd_[k]);
            mcpFd_[k] = 0;
            say(log.level != 0,
                "%s: can't select I2C address 0x%02X: %s (not fatal, continuing)\n",
                log.programName, address, strerror(error));
            continue;
        }
        setUpExpander(k, inputs, grounds, pressed[k]);
    }
}

bool Expanders::read(int k, uint8_t &pressed)
{
    if (mcpFd_[k] <= 0)
        return false;
    // INTCAPA and GPIOA in one read; reading GPIOA also re-arms INT.
    uint8_t port[2];
    if (!readRegisters(mcpFd_[k], INTCAPA, port, sizeof port))
        return false;
    pressed = uint8_t(~port[1]);
    return true;
}

void Expanders::release(const PinMap &map)
{
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        if (mcpFd_[k] <= 0)
            continue;
        uint8_t direction;
        if (readRegisters(mcpFd_[k], IODIRA, &direction, 1))
            writeBytes(mcpFd_[k], {IODIRA, uint8_t(direction | map.expanderGndMask(k))});
        i2cClose(mcpFd_[k]);
        mcpFd_[k] = 0;
    }
}
