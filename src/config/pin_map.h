// The pin map: what a configuration file sets up, as one value. The reader
// (config_file.h) produces it; everything else only reads it, from one load
// of the configuration to the next release.
//
// Pin numbers: 0..31 SoC GPIO lines (Broadcom numbering); 32..95 expander
// port A (or port 0) pins, 32 + 8k + b being bit b of port A of the chip at
// I2C address 0x20 + k; 96..159 port B (port 1) pins of a 16-pin chip there,
// 96 + 8k + b; 160..223 the pins of a PCF8574A at 0x38 + k, 160 + 8k + b.
#pragma once

#include <cstdint>

#include "config/converters.h"

constexpr int PIN_COUNT = 224;
constexpr int PIN_NUMBER_LIMIT = PIN_COUNT; // pins a configuration can name
constexpr int PINSET_WORDS = PIN_COUNT / 32;
constexpr int SOC_LINES = 32;
// Expander k is at 0x20 + k for k < 8, a PCF8574A at 0x38 + k - 8 after.
constexpr int EXPANDER_COUNT = 16;
constexpr int EXPANDERS_AT_BASE = 8;
constexpr int EXPANDER_BASE_ADDRESS = 0x20;
constexpr int PCF8574A_BASE_ADDRESS = 0x38;
constexpr int FIRST_EXPANDER_PIN = 32;
constexpr int FIRST_PORT_B_PIN = 96;
constexpr int FIRST_PCF8574A_PIN = 160;
constexpr int PORT_A = 0;
constexpr int PORT_B = 1;
constexpr int EXPANDER_PORTS = 2;

// A chip without an INT wire (POLL) is read every 1..100 ms.
constexpr int32_t POLL_PERIOD_MIN = 1;
constexpr int32_t POLL_PERIOD_MAX = 100;

// The expander chips an IRQ line may name. MCP23017 and MCP23008 have
// registers; the PCF857x have none, their pins being quasi-bidirectional.
enum class ChipType : uint8_t { MCP23017, MCP23008, PCF8574, PCF8575, PCF8574A };
constexpr int CHIP_TYPE_COUNT = 5;
struct ChipFacts {
    const char *name;     // as a file writes it, in any case
    uint8_t baseAddress;  // its eight addresses: base .. base + 7
    uint8_t ports;        // 8-pin chips 1, 16-pin chips 2
    bool registers;       // an MCP230xx's register file, else a PCF857x's port bytes
};
inline constexpr ChipFacts CHIP_FACTS[CHIP_TYPE_COUNT] = {
    {"MCP23017", EXPANDER_BASE_ADDRESS, 2, true},
    {"MCP23008", EXPANDER_BASE_ADDRESS, 1, true},
    {"PCF8574", EXPANDER_BASE_ADDRESS, 1, false},
    {"PCF8575", EXPANDER_BASE_ADDRESS, 2, false},
    {"PCF8574A", PCF8574A_BASE_ADDRESS, 1, false},
};
constexpr const ChipFacts &chipFacts(ChipType type) { return CHIP_FACTS[int(type)]; }

// The I2C address of expander k, and the expander at an address (one of
// 0x20..0x27, 0x38..0x3F).
constexpr int expanderAddress(int k)
{
    return k < EXPANDERS_AT_BASE ? EXPANDER_BASE_ADDRESS + k : PCF8574A_BASE_ADDRESS + k - EXPANDERS_AT_BASE;
}
constexpr int expanderOfAddress(int address)
{
    return address >= PCF8574A_BASE_ADDRESS ? address - PCF8574A_BASE_ADDRESS + EXPANDERS_AT_BASE
                                            : address - EXPANDER_BASE_ADDRESS;
}
// The pin numbers have a port B for the expanders at 0x20..0x27 only.
constexpr bool portNumbered(int k, int port) { return port == PORT_A || k < EXPANDERS_AT_BASE; }

// The expanders' bus is /dev/i2c-n, n = 0..31.
constexpr int I2C_BUS_LIMIT = 32;
constexpr uint8_t DEFAULT_I2C_BUS = 3;

// Expander pin p (32..223) is on expander expanderOfPin(p), at I2C address
// expanderAddress(that), on its port portOfPin(p).
constexpr int expanderOfPin(int pin)
{
    if (pin >= FIRST_PCF8574A_PIN)
        return EXPANDERS_AT_BASE + (pin - FIRST_PCF8574A_PIN) / 8;
    return (pin - (pin < FIRST_PORT_B_PIN ? FIRST_EXPANDER_PIN : FIRST_PORT_B_PIN)) / 8;
}
constexpr int portOfPin(int pin) { return pin >= FIRST_PORT_B_PIN && pin < FIRST_PCF8574A_PIN ? PORT_B : PORT_A; }

// Bit b of a port of expander k is pin firstExpanderPin(k, port) + b, for
// a port that portNumbered().
constexpr int firstExpanderPin(int k, int port)
{
    if (k >= EXPANDERS_AT_BASE)
        return FIRST_PCF8574A_PIN + 8 * (k - EXPANDERS_AT_BASE);
    return (port == PORT_A ? FIRST_EXPANDER_PIN : FIRST_PORT_B_PIN) + 8 * k;
}

// pinKey entries: 0 no function, 1..767 a Linux key code, GND_MARK ground.
constexpr int32_t GND_MARK = 768;

// Where a key code goes: the keyboard, or gamepad n = 1..PAD_COUNT.
constexpr int KEYBOARD = 0;
constexpr int PAD_COUNT = 8;
constexpr int OUTPUT_DEVICES = 1 + PAD_COUNT;

// A gamepad's d-pad buttons are its hat axes' directions, not keys.
constexpr int32_t DPAD_UP_CODE = 0x220;    // BTN_DPAD_UP, then DOWN, LEFT, RIGHT
constexpr int32_t DPAD_RIGHT_CODE = 0x223;
inline bool isDpadCode(int32_t code) { return code >= DPAD_UP_CODE && code <= DPAD_RIGHT_CODE; }

// The debounce time a file may set, in ms, and the one it has without.
constexpr int32_t DEBOUNCE_TIME = 20;
constexpr int32_t DEBOUNCE_TIME_MIN = 1;
constexpr int32_t DEBOUNCE_TIME_MAX = 100;

// Pin p is bit p % 32 of word p / 32.
struct PinSet {
    uint32_t word[PINSET_WORDS];
    bool operator==(const PinSet &) const = default;
};

// A pin set as messages print it, in the one formatting pass of the
// message: its words from the last down, each at least four hexadecimal
// digits, but the two words of the PCF8574A pins only when one of them has
// a pin, so a set below pin 160 prints as it did before those pins were
// numbered. printf(... PINSET_HEX ..., PINSET_HEX_WORDS(set)).
#define PINSET_HEX "%.*X%.*X%04X%04X%04X%04X%04X"
#define PINSET_HEX_WORDS(set)                                                                                  \
    (set).word[6] != 0 ? 4 : 0, (set).word[6], ((set).word[6] | (set).word[5]) != 0 ? 4 : 0, (set).word[5],    \
        (set).word[4], (set).word[3], (set).word[2], (set).word[1], (set).word[0]
static_assert(PINSET_WORDS == 7, "PINSET_HEX prints seven words");

inline bool pinSetHas(const PinSet &set, int pin)
{
    return (set.word[pin / 32] >> (pin % 32)) & 1u;
}
inline void pinSetAdd(PinSet &set, int pin) { set.word[pin / 32] |= 1u << (pin % 32); }
inline void pinSetRemove(PinSet &set, int pin) { set.word[pin / 32] &= ~(1u << (pin % 32)); }
inline void pinSetClear(PinSet &set) { set = PinSet{}; }
inline bool pinSetEmpty(const PinSet &set)
{
    uint32_t any = 0;
    for (uint32_t w : set.word)
        any |= w;
    return any == 0;
}
inline int pinSetCount(const PinSet &set)
{
    int count = 0;
    for (uint32_t w : set.word)
        count += __builtin_popcount(w);
    return count;
}
inline bool pinSetEqual(const PinSet &a, const PinSet &b)
{
    for (int w = 0; w < PINSET_WORDS; w++)
        if (a.word[w] != b.word[w])
            return false;
    return true;
}
// True when every pin of part is also in whole.
inline bool pinSetCovers(const PinSet &whole, const PinSet &part)
{
    for (int w = 0; w < PINSET_WORDS; w++)
        if ((part.word[w] & ~whole.word[w]) != 0)
            return false;
    return true;
}
inline bool pinSetIntersects(const PinSet &a, const PinSet &b)
{
    for (int w = 0; w < PINSET_WORDS; w++)
        if ((a.word[w] & b.word[w]) != 0)
            return true;
    return false;
}
// Adds every pin of other to set.
inline void pinSetUnite(PinSet &set, const PinSet &other)
{
    for (int w = 0; w < PINSET_WORDS; w++)
        set.word[w] |= other.word[w];
}
// Removes every pin of other from set.
inline void pinSetSubtract(PinSet &set, const PinSet &other)
{
    for (int w = 0; w < PINSET_WORDS; w++)
        set.word[w] &= ~other.word[w];
}
inline PinSet pinSetUnion(const PinSet &a, const PinSet &b)
{
    PinSet set = a;
    pinSetUnite(set, b);
    return set;
}
inline PinSet pinSetIntersection(const PinSet &a, const PinSet &b)
{
    PinSet set;
    for (int w = 0; w < PINSET_WORDS; w++)
        set.word[w] = a.word[w] & b.word[w];
    return set;
}
// The pins in one of before and after but not in both.
inline PinSet pinSetChanged(const PinSet &before, const PinSet &after)
{
    PinSet set;
    for (int w = 0; w < PINSET_WORDS; w++)
        set.word[w] = before.word[w] ^ after.word[w];
    return set;
}
// Calls visit(pin) for each pin of set, in pin order. The set is a copy:
// visit may change the one it came from.
template <typename Visit> void pinSetForEach(PinSet set, Visit visit)
{
    for (int w = 0; w < PINSET_WORDS; w++)
        for (uint32_t bits = set.word[w]; bits != 0; bits &= bits - 1)
            visit(32 * w + __builtin_ctz(bits));
}
// The lowest pin of set, or -1 for an empty one.
inline int pinSetFirst(const PinSet &set)
{
    for (int w = 0; w < PINSET_WORDS; w++)
        if (set.word[w] != 0)
            return 32 * w + __builtin_ctz(set.word[w]);
    return -1;
}
// The SoC lines of a set, bit l for line l (they are its first word).
inline uint32_t pinSetSocLines(const PinSet &set) { return set.word[0]; }
inline void pinSetReplaceSocLines(PinSet &set, uint32_t lines) { set.word[0] = lines; }
// The eight pins of an expander port, from its first pin: bit b for pin first + b.
inline uint8_t pinSetPort(const PinSet &set, int first) { return uint8_t(set.word[first / 32] >> (first % 32)); }
inline void pinSetReplacePort(PinSet &set, int first, uint8_t bits)
{
    uint32_t &word = set.word[first / 32];
    int shift = first % 32;
    word = (word & ~(0xFFu << shift)) | uint32_t(bits) << shift;
}

// A key pin's entry is 1..767; the unsigned test folds both bounds into one.
inline bool isKeyCode(int32_t entry) { return static_cast<uint32_t>(entry) - 1u <= 766u; }

// How every button is debounced. Deferred (eager false): a change is
// reported once the pins have been quiet for debounceTime. Eager: a pin
// quiet that long reports its first edge at once, then ignores its edges
// for debounceTime.
struct DebounceSettings {
    int32_t debounceTime = DEBOUNCE_TIME; // ms
    bool eager = false;
    bool operator==(const DebounceSettings &) const = default;
};

// Hotkeys (COMBO lines): 1..8 pins held together for the hold time send a
// key, released with the first of them; up to 16, beside the one combo. One
// pin is a long press on one button. With a tap key (TAP=), pins let go
// before the hold time send that key, pressed and released, instead.
constexpr int HOTKEY_COUNT = 16;
constexpr int HOTKEY_PINS_MIN = 1;
constexpr int HOTKEY_PINS_MAX = 8;
constexpr int32_t HOTKEY_HOLD = 1500; // ms, without HOLD=
constexpr int32_t HOTKEY_HOLD_MIN = 50;
constexpr int32_t HOTKEY_HOLD_MAX = 10000;

struct Hotkey {
    PinSet pins;
    int32_t key;      // a key code, 1..767
    uint8_t device;   // where the key goes: KEYBOARD or pad n
    uint8_t pinCount;
    int32_t holdMs;
    int32_t tapKey = 0;         // 0: none; else a key code, sent when let go before holdMs
    uint8_t tapDevice = KEYBOARD;
    bool operator==(const Hotkey &) const = default;
};

// Rotary encoders (ENCODER lines): a quadrature encoder between pins A and
// B and ground sends keyCw, pressed and released, for each detent
// clockwise, keyCcw for each counter-clockwise; a detent is 4, 2 or 1
// transitions of the two levels. Both pins SoC lines, or both on one
// expander chip; an encoder's pins are its own, no other line's. Up to 8.
constexpr int ENCODER_COUNT = 8;
constexpr uint8_t ENCODER_DETENT = 4; // transitions a detent, without DETENT=

struct Encoder {
    int16_t pinA;
    int16_t pinB;
    int32_t keyCw;       // key codes, 1..767
    int32_t keyCcw;
    uint8_t deviceCw;    // where each key goes: KEYBOARD or pad n
    uint8_t deviceCcw;
    uint8_t detent;      // 4, 2 or 1
    bool operator==(const Encoder &) const = default;
};

// Whether a detent of that many transitions is one an ENCODER line may ask for.
constexpr bool isEncoderDetent(int32_t transitions)
{
    return transitions == 4 || transitions == 2 || transitions == 1;
}

// Both pins SoC lines, or both on the same expander chip: read together.
constexpr bool encoderPinsTogether(int a, int b)
{
    return (a < SOC_LINES) == (b < SOC_LINES) && (a < SOC_LINES || expanderOfPin(a) == expanderOfPin(b));
}

// Analog axes (AXIS lines) from converters (ADC lines) on the expanders'
// bus: converter k is at CONVERTER_BASE_ADDRESS + k, read RATE times a
// second for each of its axes, its channels in turn; with a ready line its
// ALERT/RDY output, on that SoC line, tells when a conversion is done.
constexpr int32_t ADC_RATE = 125; // samples per axis per second, without RATE=
constexpr int32_t ADC_RATE_MIN = 50;
constexpr int32_t ADC_RATE_MAX = 500;
struct Converter {
    bool inUse;
    ConverterType type;
    int8_t readyLine;   // the SoC line of its ALERT/RDY output, -1 none
    int16_t rate;       // samples per axis per second
    bool operator==(const Converter &) const = default;
};
constexpr int converterAddress(int k) { return CONVERTER_BASE_ADDRESS + k; }

// A pad's analog axes: the left stick X, Y, the right stick RX, RY, the
// triggers Z, RZ; each is its ABS_ code. A stick's axis reads
// -32767..32767 around its centre, a trigger's 0..32767 from its rest.
struct AxisKind {
    const char *name; // as a file writes it, in any case
    uint16_t code;    // ABS_X, ...
    bool trigger;
};
constexpr int AXIS_KINDS = 6;
inline constexpr AxisKind AXIS_KIND_TABLE[AXIS_KINDS] = {
    {"X", 0x00, false}, {"Y", 0x01, false}, {"RX", 0x03, false},
    {"RY", 0x04, false}, {"Z", 0x02, true}, {"RZ", 0x05, true},
};
constexpr int AXIS_X = 0, AXIS_Y = 1;
constexpr int32_t AXIS_LIMIT = 32767;
constexpr int32_t DEADZONE_PERCENT = 8; // without DEADZONE=
constexpr int32_t DEADZONE_PERCENT_MAX = 50;
// One per channel of every converter at most.
constexpr int AXIS_COUNT = CONVERTER_COUNT * CONVERTER_CHANNELS;

struct AnalogAxis {
    uint8_t pad;       // 1..PAD_COUNT
    uint8_t kind;      // index into AXIS_KIND_TABLE
    uint8_t converter; // k: the converter at converterAddress(k)
    uint8_t channel;   // its AINn
    int32_t min, center, max; // raw codes; a trigger's rest is min (max with invert)
    uint8_t deadzone;  // percent of the way from the centre (a trigger's rest) to either end
    bool invert;
    bool operator==(const AnalogAxis &) const = default;
};
static_assert(EXPANDER_COUNT <= 32, "irqChips has a bit per chip");

// How a pin read as a button is pulled. UP: its button goes to ground, and
// pressed reads low (every pin, unless the file says otherwise). DOWN
// (PULLDOWN): its button goes to 3V3 and pressed reads high; SoC lines only,
// as the expanders have pull-ups alone. NONE (NOPULL): a resistor on the
// board pulls it up, the internal pull is off. A ground pin is driven, never
// pulled, and an expander's INT line is never pulled down.
enum class PinPull : uint8_t { UP, DOWN, NONE };

struct PinMap {
    int32_t pinKey[PIN_COUNT];
    uint8_t pinDevice[PIN_COUNT];      // where a key pin's code goes: KEYBOARD or pad n
    PinSet comboMask;
    int32_t comboKey;                  // 0: no combo
    uint8_t comboDevice;               // where the combo's key goes
    uint8_t stickPads;                 // bit n - 1: pad n's directions are ABS_X/ABS_Y
    Hotkey hotkeys[HOTKEY_COUNT];      // in file order
    uint8_t hotkeyCount;
    PinSet hotkeyPins;                 // every hotkey's pins
    Encoder encoders[ENCODER_COUNT];   // in file order
    uint8_t encoderCount;
    PinSet encoderPins;                // every encoder's two pins
    uint32_t mcpMask;                  // bit l: SoC line l carries an expander's INT
    // Bit k: the INT output of expander k is wired to line l. Open-drain
    // outputs, so several chips may share a line (wired-OR).
    uint32_t irqChips[SOC_LINES];
    uint8_t pollMs[EXPANDER_COUNT];    // expander k read every that many ms (POLL), 0 = not polled
    ChipType chipType[EXPANDER_COUNT]; // expander k's type: its IRQ or POLL line's, else the one its address takes
    DebounceSettings debounce;
    uint8_t i2cBus;                    // every expander is on /dev/i2c-<i2cBus>
    PinSet pullDownPins;               // SoC lines PULLDOWN names; apart from noPullPins
    PinSet noPullPins;                 // pins NOPULL names
    Converter converters[CONVERTER_COUNT]; // by address
    AnalogAxis axes[AXIS_COUNT];       // in file order
    uint8_t axisCount;
    uint32_t readyMask;                // bit l: SoC line l carries a converter's ALERT/RDY
    // The same configuration, member by member.
    bool operator==(const PinMap &) const = default;

    bool isGround(int pin) const { return pinKey[pin] == GND_MARK; }
    // Bit n: gamepad n has a key pin, the combo's key or a hotkey's (bit 0, the
    // keyboard, is never set: it is made whatever the file says).
    uint16_t padsInUse() const;
    bool padHasStick(int pad) const { return (stickPads >> (pad - 1)) & 1u; }
    // A combo pin without a key of its own counts as held while pressed, so
    // a combo can be made of buttons that send nothing alone. Ground pins
    // never do.
    bool countsForCombo(int pin) const
    {
        return isKeyCode(pinKey[pin]) ||
               (pinKey[pin] == 0 && (pinSetHas(comboMask, pin) || pinSetHas(hotkeyPins, pin)));
    }
    bool isInterruptLine(int line) const { return irqChips[line] != 0; }
    // More than one chip on the line: after their reads its level tells
    // whether one asserted meanwhile, which gives no edge of its own.
    bool isSharedInterruptLine(int line) const { return (irqChips[line] & (irqChips[line] - 1)) != 0; }
    bool hasSharedInterruptLine() const;
    bool isReadyLine(int line) const { return (readyMask >> line) & 1u; }
    // A chip's open-drain signal: an expander's INT or a converter's
    // ALERT/RDY, pulled up and watched for its falling edge.
    bool isSignalLine(int line) const { return isInterruptLine(line) || isReadyLine(line); }
    // The converter whose ALERT/RDY a ready line carries.
    int converterOfReadyLine(int line) const;
    bool hasConverters() const;
    // Some IRQ line names expander k: its interrupts are read.
    bool expanderHasInterruptLine(int k) const;
    bool expanderPolled(int k) const { return pollMs[k] != 0; }
    // Expander k is read at all: on its interrupts, or on its schedule.
    bool expanderIsRead(int k) const { return expanderHasInterruptLine(k) || expanderPolled(k); }
    // Some chip is polled: the loop wakes on its schedule.
    bool pollsExpanders() const;
    // Some IRQ or POLL line names a chip: the expanders are set up.
    bool usesExpanders() const { return mcpMask != 0 || pollsExpanders(); }
    const ChipFacts &chipOf(int k) const { return chipFacts(chipType[k]); }
    // The port of expander k exists on its chip (not port B of an 8-pin one).
    bool chipHasPort(int k, int port) const { return portNumbered(k, port) && port < chipOf(k).ports; }
    // SoC lines read as inputs: key lines, combo lines, encoder lines,
    // expander INT lines, converters' ALERT/RDY lines.
    uint32_t socInputMask() const;
    // Of those, the ones pulled up (the file names no other pull for them),
    // pulled down (buttons to 3V3: pressed when high) and left unpulled.
    uint32_t pullUpMask() const { return socInputMask() & ~pullDownMask() & ~noPullMask(); }
    uint32_t pullDownMask() const { return socInputMask() & ~(mcpMask | readyMask) & pinSetSocLines(pullDownPins); }
    uint32_t noPullMask() const { return socInputMask() & pinSetSocLines(noPullPins); }
    // SoC lines a line backend sets up: those pulled up, and ground lines.
    uint32_t socLinesInUse() const;
    // Pins of a port of expander k that are read (keys, combo pins
    // without a key of their own and encoder pins: inputs) and grounds (outputs driven low).
    uint8_t expanderInputMask(int k, int port) const;
    uint8_t expanderGndMask(int k, int port) const;
    // The inputs of a port of expander k that are pulled up: all but NOPULL pins.
    uint8_t expanderPullUpMask(int k, int port) const
    {
        return uint8_t(expanderInputMask(k, port) & ~pinSetPort(noPullPins, firstExpanderPin(k, port)));
    }
};

inline PinPull pullOf(const PinMap &map, int pin)
{
    return pinSetHas(map.pullDownPins, pin) ? PinPull::DOWN
           : pinSetHas(map.noPullPins, pin) ? PinPull::NONE
                                             : PinPull::UP;
}

// What a pin is for, asked of the map in one place. An encoder's pin is
// that alone (the reader gives it no other part). Else a pin sends a key (to
// the keyboard), a pad's button or a direction of a pad's hat, or it is
// ground; one with neither is, in this order, in the combo, a SoC line
// carrying an expander's interrupt or a converter's ALERT/RDY, or in a
// hotkey; else unused. A pin the
// file gives two parts (a key that is in the combo too, an IRQ line that is
// also a button) has the first; the map's sets still tell the rest.
enum class PinRole : uint8_t {
    UNUSED,
    KEY,
    PAD_BUTTON,
    HAT_DIRECTION,
    GROUND,
    COMBO_MEMBER,
    IRQ_LINE,
    HOTKEY_MEMBER,
    ENCODER_PIN,
    ADC_READY,
};

inline PinRole roleOf(const PinMap &map, int pin)
{
    if (pinSetHas(map.encoderPins, pin))
        return PinRole::ENCODER_PIN;
    int32_t entry = map.pinKey[pin];
    if (isKeyCode(entry))
        return map.pinDevice[pin] == KEYBOARD ? PinRole::KEY
               : isDpadCode(entry)            ? PinRole::HAT_DIRECTION
                                              : PinRole::PAD_BUTTON;
    if (entry == GND_MARK)
        return PinRole::GROUND;
    if (pinSetHas(map.comboMask, pin))
        return PinRole::COMBO_MEMBER;
    if (pin < SOC_LINES && map.isInterruptLine(pin))
        return PinRole::IRQ_LINE;
    if (pin < SOC_LINES && map.isReadyLine(pin))
        return PinRole::ADC_READY;
    return pinSetHas(map.hotkeyPins, pin) ? PinRole::HOTKEY_MEMBER : PinRole::UNUSED;
}

// The pin's own key code is in pinKey[pin].
inline bool sendsKey(PinRole role)
{
    return role == PinRole::KEY || role == PinRole::PAD_BUTTON || role == PinRole::HAT_DIRECTION;
}

// The file sets the pin up, whatever for.
inline bool pinInUse(const PinMap &map, int pin) { return roleOf(map, pin) != PinRole::UNUSED; }

// An expander pin whose chip no IRQ or POLL line names: the daemon never
// reads it, whatever the file makes it.
inline bool expanderPinUnread(const PinMap &map, int pin)
{
    return pin >= FIRST_EXPANDER_PIN && !map.expanderIsRead(expanderOfPin(pin));
}

// A button of the file (a key, a combo pin or an encoder's; a hotkey's own
// pins are its hotkey's) that is never read, for the chip it is on has no
// IRQ line and is not polled.
inline bool buttonNeverRead(const PinMap &map, int pin)
{
    PinRole role = roleOf(map, pin);
    return (sendsKey(role) || role == PinRole::COMBO_MEMBER || role == PinRole::ENCODER_PIN) &&
           expanderPinUnread(map, pin);
}

// A pin in use on a port its chip does not have (port B of an MCP23008 or
// a PCF8574 that an IRQ or POLL line names): the reader tells of it, and
// it is never read nor driven.
inline bool pinPastChip(const PinMap &map, int pin)
{
    if (pin < FIRST_EXPANDER_PIN)
        return false;
    int k = expanderOfPin(pin);
    return !map.chipHasPort(k, portOfPin(pin)) && map.expanderIsRead(k) && pinInUse(map, pin);
}

// How people are told of a pin: "GPIO17" for a SoC line, "pin 40 (0x21 GPA0)"
// for an expander's, as the daemon's messages and the wiring check name them.
constexpr int PIN_NAME_SIZE = 24;
void formatPinName(int pin, char (&name)[PIN_NAME_SIZE]);

// Expanders as messages name them, bit k for expander k: "0x20",
// "0x20 and 0x21", "0x20, 0x21 and 0x23".
constexpr int CHIP_LIST_SIZE = 8 * EXPANDER_COUNT;
void formatChipList(uint32_t chips, char (&text)[CHIP_LIST_SIZE]);

// The encoder whose pin A or B pin is, or -1.
int encoderOfPin(const PinMap &map, int pin);

// No key, no ground, no combo, no expander; the default debounce, I2C bus
// and chip types.
void clearPinMap(PinMap &map);
