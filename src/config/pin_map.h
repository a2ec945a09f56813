// Pin map and configuration cycle.
//
// The pin map is a set of process-wide tables of fixed size, statically
// allocated and valid for the whole run. The configuration reader fills them,
// the GPIO, expander and key output code and the event loop read them.
// applyConfig() brings the configuration file into service; releaseConfig()
// takes everything down again and leaves the tables reset. A reload is always
// releaseConfig() followed at once by applyConfig().
//
// Pin numbers: 0..31 SoC GPIO lines (Broadcom numbering); 32..95 MCP23017
// port A pins, 32 + 8k + b being bit b of the chip at I2C address 0x20 + k;
// 96..159 have no contact and only occur inside a PinSet read from the file.
#pragma once

#include <cstdint>
#include <poll.h>

constexpr int PIN_COUNT = 96;          // pins with a contact behind them
constexpr int PIN_NUMBER_LIMIT = 160;  // pins a PinSet can hold
constexpr int PINSET_WORDS = 5;
constexpr int SOC_LINES = 32;
constexpr int EXPANDER_COUNT = 8;
constexpr int EXPANDER_BASE_ADDRESS = 0x20;
constexpr int FIRST_EXPANDER_PIN = 32;

// pinKey entries: 0 no function, 1..767 a Linux key code, GND_MARK ground.
constexpr int32_t GND_MARK = 768;

constexpr int POLL_ENTRIES = 35;       // 0..31 line value files, then:
constexpr int SIGNAL_ENTRY = 32;
constexpr int FILE_WATCH_ENTRY = 33;
constexpr int DIR_WATCH_ENTRY = 34;

// Pin p is bit p % 32 of word p / 32.
struct PinSet {
    uint32_t word[PINSET_WORDS];
};

inline bool pinSetHas(const PinSet &set, int pin)
{
    return (set.word[pin / 32] >> (pin % 32)) & 1u;
}
inline void pinSetAdd(PinSet &set, int pin) { set.word[pin / 32] |= 1u << (pin % 32); }
inline void pinSetRemove(PinSet &set, int pin) { set.word[pin / 32] &= ~(1u << (pin % 32)); }
void pinSetClear(PinSet &set);
bool pinSetEmpty(const PinSet &set);
// True when every pin of part is also in whole.
bool pinSetCovers(const PinSet &whole, const PinSet &part);
// Removes every pin of other from set.
void pinSetSubtract(PinSet &set, const PinSet &other);

// A key pin's entry is 1..767; the unsigned test folds both bounds into one.
inline bool isKeyCode(int32_t entry) { return static_cast<uint32_t>(entry) - 1u <= 766u; }

extern int32_t pinKey[PIN_COUNT];
extern PinSet comboMask;
extern int32_t comboKey;                  // 0: no combo
extern uint32_t mcpMask;                  // bit l: SoC line l carries an expander's INT
extern uint8_t irqExpander[SOC_LINES];    // I2C address behind line l, 0 = none
extern int32_t mcpFd[EXPANDER_COUNT];     // i2c descriptor per expander, 0 = not open
extern PinSet pinState;                   // pressed now, as last sampled
extern PinSet lastState;                  // as last reported through key records
extern pollfd pollSet[POLL_ENTRIES];

// Start-up state: every table empty, every poll entry -1 with no events.
void resetPinMap();

void applyConfig();
void releaseConfig();
