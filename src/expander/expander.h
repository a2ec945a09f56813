// Port expanders on the I2C bus the pin map names (/dev/i2c-3 unless the
// configuration says otherwise), of the types the map gives each: MCP23017
// (the default), MCP23008, PCF8574, PCF8575 and PCF8574A. Expander k sits at
// address expanderAddress(k): 0x20 + k, or 0x38 + k - 8 for a PCF8574A; bit
// b of its port A (port 0) is pin firstExpanderPin(k, PORT_A) + b, of port B
// (port 1) of a 16-pin chip pin 96 + 8k + b (config/pin_map.h).
//
// Expanders owns one bus descriptor per chip in use (-1 = not open),
// remembers which of its ports it set up and the chip's type, and reads the
// pin map it is given. A port is in use when one of its pins is and the chip
// has it (an 8-pin chip has no port B); a port not in use is not programmed.
// A register chip's inputs are pulled up, but for the pins the map leaves
// unpulled (a resistor of their own); a PCF857x pin always has its weak one.
// Levels go back to the caller as bytes of pressed pins, one per port of each
// chip (0 for a port not in use). Each chip reports changes on its INT
// output, wired to a SoC line declared with IRQ, and the event loop calls
// read() on its edges; one line serves the whole chip. The outputs are
// open-drain, so several chips may share a line, and an edge of it reads
// each of them. A chip with no INT wire (POLL) is read on a schedule of its
// own instead: poll() when nextPollAt() is due, the only wake-up of the loop
// while nothing happens.
// - MCP23017: INTA mirrors both ports. After set-up a chip whose port B is
//   not in use is in the bank-separated register layout (IOCON.BANK = 1),
//   and one whose port B is in use in the paired layout (BANK = 0), where
//   the captures of both ports are read in one message; INT outputs are
//   mirrored and open-drain in both.
// - MCP23008: the MCP23017's port A registers at the same addresses (IOCON
//   at 0x05, open-drain INT), set up, read and released as port A is.
// - PCF8574, PCF8574A, PCF8575: no registers. Set-up writes a byte per port
//   (port 0 first): 1 for every pin (an input with the chip's weak pull-up)
//   but the ground pins, 0 (driven low); a read of a byte per port gives
//   the levels and releases INT; release writes all 1s.
// A chip whose reads keep failing (after an interrupt or a poll) is given
// up, its keys released, and asked again at a slow pace (a wake-up only
// while one is given up) until it answers and is set up anew; a chip whose
// INT line is lost is not read again until the next set-up. Every bus access goes through i2c_bus.h, and
// a type changes the bytes sent, never the number of calls per edge beyond
// one read (PCF857x) or one pointer write and one read (MCP230xx).
#pragma once

#include <cstdint>

#include "config/pin_map.h"
#include "util/deadline.h"
#include "util/log.h"

// Port A registers in the bank-separated layout; port B's follow the same
// order from PORT_B_BLOCK on.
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
constexpr uint8_t PORT_B_BLOCK = 0x10;

// In the paired layout, where the chip powers up, the two ports' registers
// alternate: register r of the order above is at 2r for port A, 2r + 1 for
// port B.
constexpr uint8_t pairedAddress(uint8_t reg, int port)
{
    return uint8_t(2 * reg + port);
}
constexpr uint8_t IOCON_PAIRED = pairedAddress(IOCON, PORT_A);
constexpr uint8_t IOCON_BANK = 0x80;
constexpr uint8_t IOCON_MIRROR = 0x40;
constexpr uint8_t IOCON_ODR = 0x04;

// The bus device of I2C bus n, "/dev/i2c-n".
constexpr int I2C_PATH_SIZE = 16;
void formatI2cBusPath(int bus, char (&path)[I2C_PATH_SIZE]);
// Opens the bus device for one chip: -1 when it did not open, with its
// errno in error, told once while it stays the same (told: the error last
// told, 0 once it opens); chips names what waits for it ("expanders").
int openI2cBus(const char *path, const char *chips, int32_t &error, int32_t &told, const Log &log);

// A read that fails (a NACK, a bus time-out: a loose wire, noise on a long
// ribbon) leaves INT low, and INT only ever asks for the falling edge: the
// chip is read again this often, this many times, from the loop's wait.
constexpr int EXPANDER_READ_RETRIES = 3;
constexpr int64_t EXPANDER_RETRY_GAP_US = 5000;
// A chip given up is asked again this often, until it answers: nothing else
// would wake the loop for it (a chip that lost power comes back with its
// interrupts off).
constexpr int64_t EXPANDER_REASK_US = 2000000;

// What a retry due made of a chip.
enum class ExpanderRetry {
    NOT_DUE,  // none pending for it, or not yet
    FAILED,   // read or asked again, no answer; the next try is scheduled
    READ,     // it answered: its levels are in pressed
    GAVE_UP,  // no answer to the last retry: pressed is all released
    BACK,     // given up before, it answered and is set up anew: its levels are in pressed
};

class Expanders {
public:
    Expanders()
    {
        for (int32_t &fd : mcpFd_)
            fd = -1;
    }

    // Programs every chip that has a pin in use, when map has IRQ or POLL
    // lines, and reads which of their pins are pressed now (0 for chips not
    // set up).
    void setUp(const PinMap &map, const Log &log,
               uint8_t (&pressed)[EXPANDER_COUNT][EXPANDER_PORTS]);
    // Reads the ports of expander k after its interrupt: false when the
    // chip is not open, given up, or did not answer. An answer ends a retry
    // pending.
    bool read(int k, uint8_t (&pressed)[EXPANDER_PORTS]);
    // Chip k did not answer at nowUs: read it again a few times, a few ms
    // apart, unless retries are under way already or it was given up.
    void retryLater(int k, int64_t nowUs);
    // The earliest retry or ask pending, or NO_DEADLINE.
    int64_t nextRetryAt() const;
    // The earliest read of a polled chip, or NO_DEADLINE. A chip whose
    // retries are under way, given up or not set up is not polled.
    int64_t nextPollAt() const;
    // Polled chip k's read, when due by nowUs: true with its levels in
    // pressed. The next read is one period after this one was due (or
    // after nowUs, when the loop fell behind by a period). A read that
    // fails starts the retries, as after an interrupt.
    bool poll(int k, int64_t nowUs, uint8_t (&pressed)[EXPANDER_PORTS]);
    // Chip k's retry, when one is due by nowUs. Giving up prints one
    // message and hands back no pin pressed, so no key stays down for a
    // chip that cannot be read. A chip given up is then asked again every
    // EXPANDER_REASK_US: when it answers it is set up from the start, as at
    // start-up (it may have lost its power, and its registers with it), with
    // one message, and its levels handed back.
    ExpanderRetry retry(int k, const PinMap &map, int64_t nowUs, const Log &log,
                        uint8_t (&pressed)[EXPANDER_PORTS]);
    // Chip k's INT line is gone (its value file or its request dropped):
    // nothing says when to read it any more, so it is not read, retried or
    // asked again until the next set-up.
    void loseInterrupt(int k);
    // Ground pins back to inputs, descriptors closed.
    void release(const PinMap &map);

    // The bus descriptor of chip k: -1 when not open.
    int32_t descriptor(int k) const { return mcpFd_[k]; }
    // The bus device could not be opened at the last set-up (its module not
    // loaded yet, or its access not granted yet): its path, else nullptr.
    const char *missingBus() const { return busError_ != 0 ? busPath_ : nullptr; }
    // Chips set up and answering.
    int chipsInUse() const;
    // The first chip given up, waiting to answer again, or -1.
    int chipGivenUp() const;
    // Chip k has pins in use but did not answer its selection or its set-up
    // at the last one (no chip strapped at that address, say).
    bool chipNotSetUp(int k) const { return notSetUp_[k]; }
    const char *busPath() const { return busPath_; }

private:
    bool setUpExpander(int k, const PinMap &map, uint8_t (&pressed)[EXPANDER_PORTS]);

    int32_t mcpFd_[EXPANDER_COUNT];
    uint8_t portsInUse_[EXPANDER_COUNT] = {}; // bit p: port p, as set up
    ChipType chipType_[EXPANDER_COUNT] = {};  // as set up
    char busPath_[I2C_PATH_SIZE] = "";
    int32_t busError_ = 0;  // why the bus device did not open at the last set-up
    int32_t busErrorTold_ = 0; // the error last told, so a wait is told once
    // Reads to retry: how many are left (0: none pending) and when the next
    // is due, or when a chip given up is asked again; the error of the last
    // failed read; whether the chip was given up (and that told).
    int8_t retriesLeft_[EXPANDER_COUNT] = {};
    int64_t retryAt_[EXPANDER_COUNT] = {};
    int32_t readError_[EXPANDER_COUNT] = {};
    bool givenUp_[EXPANDER_COUNT] = {};
    bool unheard_[EXPANDER_COUNT] = {}; // its INT line lost
    bool notSetUp_[EXPANDER_COUNT] = {};
    // Polled chips: the period (0: not polled) and the next read's time,
    // 0 at set-up: the first comes at once.
    int64_t pollUs_[EXPANDER_COUNT] = {};
    int64_t pollAt_[EXPANDER_COUNT] = {};
};
