// SoC GPIO lines: the kernel's sysfs GPIO interface for export, direction,
// edge detection and the value files, and the SoC's pull-up/down registers
// written through the mapped register block.
//
// SysfsLines owns the open value files of the input lines, kept in the 32
// poll entries it is handed (entry l for SoC line l, -1 when not open), and
// remembers until its release which lines it set up and which pull-ups it
// wrote: the release undoes exactly those, so lines of other programs and
// pins of kernel drivers are never touched. It reads the pin map it is
// given; levels go back to the caller as masks of pressed lines.
// A pressed button reads '0': a button to ground pulls its line low, and
// the value file of a line pulled down (its button to 3V3) is inverted.
// Set-up returns the message of a fatal error (nullptr when all went well)
// and leaves what it did for the release to undo.
#pragma once

#include <cstdint>
#include <poll.h>
#include <sys/types.h>

#include "config/pin_map.h"
#include "gpio/peripheral_base.h"
#include "gpio/soc_chips.h"
#include "util/log.h"

extern const char sysfsRoot[16]; // "/sys/class/gpio"

// Register block, as 32-bit word indexes.
constexpr int GPPUD = 0x94 / 4;     // pull-up/down control
constexpr int GPPUDCLK0 = 0x98 / 4; // pull-up/down clock, lines 0..31
constexpr uint32_t PULL_OFF = 0;
constexpr uint32_t PULL_DOWN = 1;
constexpr uint32_t PULL_UP = 2;
// The BCM2711 has neither: two bits per line, 16 lines a register.
constexpr int GPIO_PUP_PDN_CNTRL_REG0 = 0xE4 / 4;
constexpr uint32_t PUP_PDN_NONE = 0;
constexpr uint32_t PUP_PDN_UP = 1;
constexpr uint32_t PUP_PDN_DOWN = 2;

// The SoC's GPIO register block as mapped, and the peripheral base it was
// mapped from, which tells the SoCs apart.
struct GpioRegisters {
    volatile uint32_t *block = nullptr; // 4096 bytes; null until mapped
    uint32_t base = DEFAULT_PERIPHERAL_BASE;
};

// Maps the GPIO register block of the peripherals at base from /dev/mem; a
// base we do not know is refused as a failed mapping, before anything is
// mapped. Returns the fatal error's message, or nullptr; on a failure,
// refused (when given) tells whether the kernel refused the open or the
// mapping (EPERM or EACCES), as Debian's kernels refuse the block, rather than
// /dev/mem missing or the user not being root.
const char *mapGpioRegisters(uint32_t base, GpioRegisters &registers, bool *refused = nullptr);

// Clocks control (PULL_UP, PULL_DOWN or PULL_OFF) into the pull-up/down of the lines in mask.
void writePullControl(const GpioRegisters &registers, uint32_t control, uint32_t mask);

// Since kernel 6.6 the SoC's chip no longer starts at GPIO number 0: lines
// are exported as the chip's base plus the SoC line. The chip is the first
// of SOC_CHIPS that sysfs numbers; without one the base is 0.
// Returns -1 when that chip is there but its base cannot be read.
int socChipBase();
// Whether a chip with this label is listed under /sys/class/gpio.
bool sysfsHasChipLabelled(const char *label);

// The function select registers: three bits per line, ten lines a register.
constexpr int GPFSEL0 = 0;
constexpr uint32_t FUNCTION_INPUT = 0;
constexpr uint32_t FUNCTION_OUTPUT = 1;

// Events asked of a value file: sysfs raises POLLPRI on an edge.
constexpr short LINE_POLL_EVENTS = POLLPRI | POLLERR | POLLHUP | POLLNVAL;

// What a ready button line read.
enum class LineLevel { PRESSED, RELEASED, UNKNOWN };

class SysfsLines {
public:
    SysfsLines(const GpioRegisters &registers, pollfd *entries)
        : registers_(registers), entries_(entries) {}

    // Exports every line the map uses, then pulls them (up, down or not at
    // all, as the map says) and configures them,
    // opens the value files of the input lines into the poll entries and
    // reads which lines are pressed now. A line the kernel will not export
    // is fatal, before any pull is written; one that is exported already is
    // taken over, with one message.
    const char *setUp(const PinMap &map, const Log &log, uint32_t &pressedLines);

    // Of the lines in wanted, those not ours to touch, one message each:
    // exported by another program, refused by the kernel (a driver has
    // it), or switched by the pin controller to an alternate function
    // (I2C, SPI, UART...), which setting it up would take from its driver.
    // The free ones are exported and unexported again: that is the test.
    uint32_t busyLines(uint32_t wanted, const Log &log);

    // Line l was ready. A value file that fails to read (its line unexported
    // by another program) reports ready on every poll for ever, so the line
    // is dropped, with one message, until the next reload: it then reads as
    // released.
    LineLevel sampleLine(int line, const Log &log);
    // A button line's edge detection off ("none") or back on ("both");
    // false when the write failed. Its value file stays open.
    bool watchEdges(int line, bool on) const
    {
        return writeLineAttribute(line, "edge", on ? "both" : "none") == 0;
    }
    // An expander's INT line was ready: reads its value file to the end,
    // which re-arms the edge. False when the line was dropped.
    bool drainInterruptLine(int line, const Log &log);

    // Lines dropped since the set-up because their value file failed.
    uint32_t droppedLines() const { return droppedLines_; }

    // The release comes in two steps: first the value files are closed
    // (before the key output goes), then the lines set up are released
    // (ground lines of map set back to input, then unexported) and the
    // pull-ups and pull-downs that were written removed.
    void closeValueFiles();
    void release(const PinMap &map);

private:
    int writeLineAttribute(int line, const char *attribute, const char *text) const;
    int writeLineNumber(int controlFd, int line) const;
    bool isExported(int line) const;
    const char *exportLine(int exportFd, int line, const Log &log);
    const char *setUpInputLine(const PinMap &map, int line, uint32_t &pressedLines);
    const char *configFailed(const char *what, int line, const char *attribute, int error);
    // The first byte of a ready line's value file; below 0 when the read
    // failed and the line was dropped.
    ssize_t readFromStart(int line, char &byte, const Log &log);
    void dropLine(int line, int error, const Log &log);

    const GpioRegisters &registers_;
    pollfd *entries_;     // SOC_LINES entries
    int socLineBase_ = 0; // GPIO number of SoC line 0, as last set up or tested
    uint32_t droppedLines_ = 0;
    uint32_t setUpLines_ = 0;  // exported, or taken over and configured, until the release
    uint32_t pulledLines_ = 0; // pull-ups and pull-downs written, until the release
    char message_[128] = {};   // a fatal message that names its line
};
