#include "expander/expander.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "expander/i2c_bus.h"

constexpr uint8_t PORT_A_IN_USE = 1u << PORT_A;
constexpr uint8_t PORT_B_IN_USE = 1u << PORT_B;

void formatI2cBusPath(int bus, char (&path)[I2C_PATH_SIZE])
{
    snprintf(path, sizeof path, "/dev/i2c-%d", bus);
}

int openI2cBus(const char *path, const char *chips, int32_t &error, int32_t &told, const Log &log)
{
    int fd = i2cOpenBus(path);
    if (fd >= 0) {
        told = 0;
        return fd;
    }
    error = errno != 0 ? errno : EIO;
    if (error != told)
        log.problem("can't open %s: %s; its %s wait for it (not fatal, continuing)\n", path, strerror(error), chips);
    told = error;
    return -1;
}

// A write the chip did not take shows in the read after it; at a release
// nothing is left to do about one.
template <size_t N>
static void writeBytes(int fd, const uint8_t (&bytes)[N])
{
    (void)i2cWrite(fd, bytes, N);
}

// One read message of count bytes.
static bool readBytes(int fd, uint8_t *values, size_t count)
{
    ssize_t got = i2cRead(fd, values, count);
    if (got == ssize_t(count))
        return true;
    if (got >= 0)
        errno = EIO; // a short read sets no error of its own
    return false;
}

// Sets the register pointer, then reads count registers from there on.
static bool readRegisters(int fd, uint8_t first, uint8_t *values, size_t count)
{
    (void)i2cWrite(fd, &first, 1);
    return readBytes(fd, values, count);
}

// Whatever layout the chip is in (BANK = 0 after power-on, BANK = 1 after an
// earlier run), end in the bank-separated one that the set-up uses.
// 0x05 is IOCON with BANK = 1 and GPINTENB with BANK = 0, so writing 0 there
// either leaves the bank-separated layout or clears port B interrupts, which
// port B's own set-up, if any, enables again; then the chip is surely paired
// and 0x0A is IOCON.
static void selectBankSeparatedLayout(int fd)
{
    writeBytes(fd, {IOCON, 0x00});
    writeBytes(fd, {IOCON_PAIRED, uint8_t(IOCON_BANK | IOCON_MIRROR | IOCON_ODR)});
}

// Programs one port in the bank-separated layout, its registers from block
// on: inputs with interrupt on change, those of pullUps (the others have a
// resistor of their own) with pull-up, grounds driven low. False when the
// chip did not answer a read. Its levels are not taken here: until GPPU is
// written, an input of a chip fresh from power-up floats.
static bool setUpPort(int fd, uint8_t block, uint8_t inputs, uint8_t pullUps, uint8_t grounds)
{
    uint8_t dirPol[2];
    if (!readRegisters(fd, block, dirPol, sizeof dirPol))
        return false;
    writeBytes(fd, {block, uint8_t((dirPol[0] | inputs) & ~grounds),
                    uint8_t(dirPol[1] & ~(inputs | grounds))});

    uint8_t reg[PORT_A_REGISTERS];
    if (!readRegisters(fd, block, reg, sizeof reg))
        return false;
    writeBytes(fd, {block, reg[IODIRA], reg[IPOLA], uint8_t(reg[GPINTENA] | inputs),
                    reg[DEFVALA], 0x00, reg[IOCON], uint8_t((reg[GPPUA] & ~inputs) | pullUps), reg[INTFA],
                    reg[INTCAPA], reg[GPIOA], uint8_t(reg[OLATA] & ~grounds)});
    return true;
}

// Reads the captures and levels of a chip; reading them also releases INT.
// Port A alone: INTCAPA and GPIOA, bank-separated. With port B in use the
// chip is paired and INTCAPA, INTCAPB, GPIOA, GPIOB are one read. Two reads
// in the bank-separated layout, where the ports' blocks lie apart, would
// leave a gap between clearing one port and the other: with the other
// port's interrupt pending, a change on the port read first keeps the
// mirrored INT low across it, the line never falls again and nothing reads
// the chip any more. Port A is read even when only port B is in use, since
// an interrupt of its own (left enabled by an earlier configuration) would
// hold INT just the same.
static bool readPorts(int fd, uint8_t portsInUse, uint8_t (&pressed)[EXPANDER_PORTS])
{
    if (!(portsInUse & PORT_B_IN_USE)) {
        uint8_t port[2];
        if (!readRegisters(fd, INTCAPA, port, sizeof port))
            return false;
        pressed[PORT_A] = uint8_t(~port[1]);
        pressed[PORT_B] = 0;
        return true;
    }
    uint8_t ports[4];
    if (!readRegisters(fd, pairedAddress(INTCAPA, PORT_A), ports, sizeof ports))
        return false;
    pressed[PORT_A] = (portsInUse & PORT_A_IN_USE) ? uint8_t(~ports[2]) : 0;
    pressed[PORT_B] = uint8_t(~ports[3]);
    return true;
}

// A PCF857x has no registers: one byte a port, port 0 first, written sets
// its pins (1 an input with the chip's weak pull-up, 0 driven low), read
// gives their levels and releases INT.
static bool readPcfPorts(int fd, int ports, uint8_t portsInUse, uint8_t (&pressed)[EXPANDER_PORTS])
{
    uint8_t levels[EXPANDER_PORTS];
    if (!readBytes(fd, levels, size_t(ports)))
        return false;
    for (int port = 0; port < EXPANDER_PORTS; port++)
        pressed[port] = port < ports && ((portsInUse >> port) & 1u) != 0 ? uint8_t(~levels[port]) : 0;
    return true;
}

static void writePcfPorts(int fd, int ports, uint8_t port0, uint8_t port1)
{
    const uint8_t levels[EXPANDER_PORTS] = {port0, port1};
    (void)i2cWrite(fd, levels, size_t(ports));
}

// Reads the pins of a chip of that type after its interrupt.
static bool readChip(int fd, ChipType type, uint8_t portsInUse, uint8_t (&pressed)[EXPANDER_PORTS])
{
    const ChipFacts &chip = chipFacts(type);
    return chip.registers ? readPorts(fd, portsInUse, pressed) : readPcfPorts(fd, chip.ports, portsInUse, pressed);
}

// Programs expander k; false when the chip did not answer a read on the
// way, which leaves an MCP23017 in no layout that readPorts() could rely on.
bool Expanders::setUpExpander(int k, const PinMap &map, uint8_t (&pressed)[EXPANDER_PORTS])
{
    int fd = mcpFd_[k];
    switch (ChipType type = chipType_[k]) {
    case ChipType::PCF8574:
    case ChipType::PCF8575:
    case ChipType::PCF8574A:
        // Every pin but the grounds an input; the read takes the levels
        // held at start and releases an INT left from before.
        writePcfPorts(fd, chipFacts(type).ports, uint8_t(~map.expanderGndMask(k, PORT_A)),
                      uint8_t(~map.expanderGndMask(k, PORT_B)));
        return readPcfPorts(fd, chipFacts(type).ports, portsInUse_[k], pressed);
    case ChipType::MCP23008:
        // One port, its registers in the MCP23017's bank-separated order;
        // IOCON has no BANK or MIRROR to choose, and INT is open-drain.
        writeBytes(fd, {IOCON, IOCON_ODR});
        break;
    case ChipType::MCP23017:
        selectBankSeparatedLayout(fd);
        break;
    }
    for (int port = 0; port < EXPANDER_PORTS; port++) {
        if (!((portsInUse_[k] >> port) & 1u))
            continue;
        if (!setUpPort(fd, port == PORT_A ? IODIRA : PORT_B_BLOCK, map.expanderInputMask(k, port),
                       map.expanderPullUpMask(k, port), map.expanderGndMask(k, port)))
            return false;
    }
    // Paired from here on, for readPorts(); INT still mirrored, open-drain.
    if (portsInUse_[k] & PORT_B_IN_USE)
        writeBytes(fd, {IOCON, uint8_t(IOCON_MIRROR | IOCON_ODR)});

    // With the pull-ups and interrupts on: the levels held at start, and the
    // read clears an interrupt left pending from before, so a change from
    // here on pulls INT low again.
    return readPorts(fd, portsInUse_[k], pressed);
}

void Expanders::setUp(const PinMap &map, const Log &log,
                      uint8_t (&pressed)[EXPANDER_COUNT][EXPANDER_PORTS])
{
    for (auto &chip : pressed)
        for (uint8_t &port : chip)
            port = 0;
    busError_ = 0;
    for (bool &failed : notSetUp_)
        failed = false;
    if (!map.usesExpanders())
        return;
    log.always("Run here!\n");
    char (&path)[I2C_PATH_SIZE] = busPath_;
    formatI2cBusPath(map.i2cBus, path);
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        uint8_t portsInUse = 0;
        for (int port = 0; port < EXPANDER_PORTS; port++)
            if (map.chipHasPort(k, port) && (map.expanderInputMask(k, port) | map.expanderGndMask(k, port)) != 0)
                portsInUse |= uint8_t(1u << port);
        if (portsInUse == 0)
            continue;
        if (busError_ != 0)
            continue;
        mcpFd_[k] = openI2cBus(path, "expanders", busError_, busErrorTold_, log);
        if (mcpFd_[k] < 0)
            continue;
        // A refused descriptor still talks to address 0, the general call
        // that every chip on the bus may act on: it must carry nothing.
        int address = expanderAddress(k);
        if (!i2cSelectChip(mcpFd_[k], address)) {
            int error = errno;
            i2cClose(mcpFd_[k]);
            mcpFd_[k] = -1;
            notSetUp_[k] = true;
            log.problem("can't select I2C address 0x%02X: %s (not fatal, continuing)\n", address, strerror(error));
            continue;
        }
        portsInUse_[k] = portsInUse;
        pollUs_[k] = int64_t(map.pollMs[k]) * 1000;
        pollAt_[k] = 0;
        chipType_[k] = map.chipType[k];
        if (!setUpExpander(k, map, pressed[k])) {
            // Not read again: set-up failed somewhere, and a read in the wrong
            // register layout would take other registers for levels.
            int error = errno;
            i2cClose(mcpFd_[k]);
            mcpFd_[k] = -1;
            portsInUse_[k] = 0;
            pollUs_[k] = 0;
            pressed[k][PORT_A] = pressed[k][PORT_B] = 0;
            notSetUp_[k] = true;
            log.problem("expander 0x%02X on %s did not answer its set-up: %s (not fatal, continuing)\n", address,
                        path, strerror(error));
        }
    }
}

int Expanders::chipsInUse() const
{
    int count = 0;
    for (int k = 0; k < EXPANDER_COUNT; k++)
        count += mcpFd_[k] >= 0 && !givenUp_[k] && !unheard_[k];
    return count;
}

int Expanders::chipGivenUp() const
{
    for (int k = 0; k < EXPANDER_COUNT; k++)
        if (givenUp_[k])
            return k;
    return -1;
}

bool Expanders::read(int k, uint8_t (&pressed)[EXPANDER_PORTS])
{
    // A chip given up may be in any register layout by now: it is only
    // asked again through a set-up.
    if (mcpFd_[k] < 0 || unheard_[k] || givenUp_[k])
        return false;
    if (!readChip(mcpFd_[k], chipType_[k], portsInUse_[k], pressed)) {
        readError_[k] = errno;
        return false;
    }
    retriesLeft_[k] = 0;
    return true;
}

void Expanders::retryLater(int k, int64_t nowUs)
{
    if (mcpFd_[k] < 0 || unheard_[k] || givenUp_[k] || retriesLeft_[k] > 0)
        return;
    retriesLeft_[k] = EXPANDER_READ_RETRIES;
    retryAt_[k] = nowUs + EXPANDER_RETRY_GAP_US;
}

int64_t Expanders::nextRetryAt() const
{
    int64_t next = NO_DEADLINE;
    for (int k = 0; k < EXPANDER_COUNT; k++)
        if ((retriesLeft_[k] > 0 || givenUp_[k]) && retryAt_[k] < next)
            next = retryAt_[k];
    return next;
}

int64_t Expanders::nextPollAt() const
{
    int64_t next = NO_DEADLINE;
    for (int k = 0; k < EXPANDER_COUNT; k++)
        if (pollUs_[k] != 0 && retriesLeft_[k] == 0 && !givenUp_[k] && pollAt_[k] < next)
            next = pollAt_[k];
    return next;
}

bool Expanders::poll(int k, int64_t nowUs, uint8_t (&pressed)[EXPANDER_PORTS])
{
    if (pollUs_[k] == 0 || retriesLeft_[k] > 0 || givenUp_[k] || pollAt_[k] > nowUs)
        return false;
    // A steady pace, whatever the wake-up's lateness; a loop held up for a
    // whole period (a reload, a combo's pauses) starts again from now.
    pollAt_[k] += pollUs_[k];
    if (pollAt_[k] <= nowUs)
        pollAt_[k] = nowUs + pollUs_[k];
    if (read(k, pressed))
        return true;
    retryLater(k, nowUs);
    return false;
}

ExpanderRetry Expanders::retry(int k, const PinMap &map, int64_t nowUs, const Log &log,
                               uint8_t (&pressed)[EXPANDER_PORTS])
{
    if ((retriesLeft_[k] == 0 && !givenUp_[k]) || retryAt_[k] > nowUs)
        return ExpanderRetry::NOT_DUE;
    if (givenUp_[k]) {
        if (!setUpExpander(k, map, pressed)) {
            retryAt_[k] = nowUs + EXPANDER_REASK_US;
            return ExpanderRetry::FAILED;
        }
        givenUp_[k] = false;
        log.problem("expander 0x%02X on %s answers again\n", expanderAddress(k), busPath_);
        return ExpanderRetry::BACK;
    }
    // A read that reached the chip but whose answer was lost has released
    // INT: the levels are unknown all the same, so the retry reads whatever
    // INT says now.
    if (read(k, pressed))
        return ExpanderRetry::READ;
    if (--retriesLeft_[k] > 0) {
        retryAt_[k] = nowUs + EXPANDER_RETRY_GAP_US;
        return ExpanderRetry::FAILED;
    }
    log.problem("can't read expander 0x%02X on %s: %s; its keys are released until it answers\n",
                expanderAddress(k), busPath_, strerror(readError_[k]));
    givenUp_[k] = true;
    retryAt_[k] = nowUs + EXPANDER_REASK_US;
    pressed[PORT_A] = pressed[PORT_B] = 0;
    return ExpanderRetry::GAVE_UP;
}

void Expanders::loseInterrupt(int k)
{
    unheard_[k] = true;
    retriesLeft_[k] = 0;
    givenUp_[k] = false;
}

// A paired chip: IODIRA..GPINTENB are 0x00..0x05. Besides the ground pins,
// port B's interrupts go off: a later configuration that uses only port A
// of the chip never reads port B, and a port B interrupt would hold the
// mirrored INT low for good. The captures are read last to clear one
// raised before. Port A's registers are written only when it is in use.
static void releasePairedChip(int fd, uint8_t portsInUse, uint8_t groundsA, uint8_t groundsB,
                              uint8_t inputsB)
{
    uint8_t reg[6];
    if (!readRegisters(fd, pairedAddress(IODIRA, PORT_A), reg, sizeof reg))
        return;
    uint8_t directionB = uint8_t(reg[1] | groundsB);
    if (portsInUse & PORT_A_IN_USE)
        writeBytes(fd, {pairedAddress(IODIRA, PORT_A), uint8_t(reg[0] | groundsA), directionB});
    else
        writeBytes(fd, {pairedAddress(IODIRA, PORT_B), directionB});
    writeBytes(fd, {pairedAddress(GPINTENA, PORT_B), uint8_t(reg[5] & ~inputsB)});
    uint8_t captured[EXPANDER_PORTS];
    (void)readPorts(fd, portsInUse, captured); // read only to clear them
}

void Expanders::release(const PinMap &map)
{
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        if (mcpFd_[k] < 0)
            continue;
        const ChipFacts &chip = chipFacts(chipType_[k]);
        if (!chip.registers) {
            writePcfPorts(mcpFd_[k], chip.ports, 0xFF, 0xFF);
        } else if (portsInUse_[k] & PORT_B_IN_USE) {
            releasePairedChip(mcpFd_[k], portsInUse_[k], map.expanderGndMask(k, PORT_A),
                              map.expanderGndMask(k, PORT_B), map.expanderInputMask(k, PORT_B));
        } else {
            uint8_t direction;
            if (readRegisters(mcpFd_[k], IODIRA, &direction, 1))
                writeBytes(mcpFd_[k],
                           {IODIRA, uint8_t(direction | map.expanderGndMask(k, PORT_A))});
        }
        i2cClose(mcpFd_[k]);
        mcpFd_[k] = -1;
        portsInUse_[k] = 0;
    }
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        pollUs_[k] = 0;
        retriesLeft_[k] = 0;
        givenUp_[k] = false;
        unheard_[k] = false;
    }
}
