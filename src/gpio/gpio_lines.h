// SoC GPIO lines: the kernel's sysfs GPIO interface for export, direction,
// edge detection and the value files, and the SoC's pull-up/down registers
// written through the mapped register block.
//
// Reads pinKey 0..31, word 0 of comboMask and mcpMask. Owns poll entries
// 0..31 (the open value files of the input lines) and word 0 of pinState.
// Buttons pull their line to ground: a low level reads '0' and means pressed.
#pragma once

#include <cstdint>

extern const char sysfsRoot[16]; // "/sys/class/gpio"

// Register block, as 32-bit word indexes.
constexpr int GPPUD = 0x94 / 4;     // pull-up/down control
constexpr int GPPUDCLK0 = 0x98 / 4; // pull-up/down clock, lines 0..31
constexpr uint32_t PULL_OFF = 0;
constexpr uint32_t PULL_UP = 2;
// The BCM2711 has neither: two bits per line, 16 lines a register.
constexpr int GPIO_PUP_PDN_CNTRL_REG0 = 0xE4 / 4;
constexpr uint32_t PUP_PDN_NONE = 0;
constexpr uint32_t PUP_PDN_UP = 1;

// Since kernel 6.6 the SoC's chip no longer starts at GPIO number 0: lines
// are exported as the chip's base plus the SoC line. The chip is the one
// labelled "pinctrl-bcm2835" or "pinctrl-bcm2711"; without one the base is 0.
// Returns -1 when that chip is there but its base cannot be read.
int socChipBase();
// The base the lines in use were exported from; release unexports from it too.
extern int socLineBase;

// Events asked of a value file: POLLPRI | POLLERR | POLLHUP | POLLNVAL.
constexpr short LINE_POLL_EVENTS = 0x3a;

// Lines that want a pull-up: key lines, combo lines, expander INT lines.
uint32_t pullUpMask();

// Clocks control (PULL_UP or PULL_OFF) into the pull-up/down of the lines in mask.
void writePullControl(uint32_t control, uint32_t mask);

// Pulls up, exports and configures every line the pin map uses, opens the
// value files of the input lines into pollSet and reads their levels into
// pinState. Ends the process through failAndExit() on a line it cannot set up.
void setUpGpioLines();

// Closes the value file of a line that can no longer be read (unexported by
// another program, say) and takes it out of the poll, with one message; the
// line's pinState bit is cleared so a held key is released. The next reload
// sets the line up again.
void dropLine(int line, int error);

// The release comes in two steps: first the value files are closed (before
// the key output goes), then, with the tables still intact, ground lines are
// set back to input, lines 0..31 unexported and the pull-ups removed.
void closeLineValueFiles();
void releaseGpioLines();
