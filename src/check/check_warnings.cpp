#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include "board/header_pins.h"
#include "check/check_parts.h"

namespace {

// A hotkey whose pins can never all be held, and one that can never win.
void hotkeyWarnings(Check &c)
{
    const PinMap &map = c.map;
    char name[PIN_NAME_SIZE];
    for (int h = 0; h < map.hotkeyCount && h < c.hotkeys; h++) {
        const Hotkey &hotkey = map.hotkeys[h];
        for (int pin = 0; pin < PIN_COUNT; pin++) {
            if (!pinSetHas(hotkey.pins, pin))
                continue;
            formatHeaderPinName(pin, name);
            if (roleOf(map, pin) == PinRole::GROUND) {
                addFinal(c, c.hotkeyLine[h], "hotkey %d can never fire: %s is ground", h + 1, name);
                break;
            }
            if (pin < SOC_LINES && map.isInterruptLine(pin)) {
                char chips[CHIPS_TEXT_SIZE];
                formatChips(map.irqChips[pin], chips);
                addFinal(c, c.hotkeyLine[h], "hotkey %d can never fire: %s carries the interrupt of %s, not a button",
                         h + 1, name, chips);
                break;
            }
            if (expanderPinUnread(map, pin)) {
                addFinal(c, c.hotkeyLine[h],
                         "hotkey %d can never fire: %s is on chip 0x%02X, which no IRQ line names, "
                         "so the daemon never reads it",
                         h + 1, name, expanderAddress(expanderOfPin(pin)));
                break;
            }
        }
        // A member with its own key types it on a tap as well.
        int typing = -1;
        pinSetForEach(hotkey.pins, [&](int pin) {
            if (typing < 0 && hotkey.tapKey != 0 && sendsKey(roleOf(map, pin)))
                typing = pin;
        });
        if (typing >= 0) {
            formatHeaderPinName(typing, name);
            addFinal(c, c.hotkeyLine[h], "hotkey %d: %s also sends %s, so a tap sends %s and %s", h + 1, name,
                     keyText(map.pinKey[typing]), keyText(map.pinKey[typing]), keyText(hotkey.tapKey));
        }
        for (int g = 0; g < h; g++) {
            if (pinSetEqual(map.hotkeys[g].pins, hotkey.pins)) {
                addFinal(c, c.hotkeyLine[h],
                         "hotkey %d has the same pins as hotkey %d (line %d), which wins whenever "
                         "both are held, so this one never fires",
                         h + 1, g + 1, c.hotkeyLine[g]);
                break;
            }
        }
    }
}

// A pull that does nothing: on a ground, a pull-down on an INT line, on a
// pin the file sets up for nothing.
void pullWarnings(Check &c)
{
    const PinMap &map = c.map;
    char name[PIN_NAME_SIZE];
    pinSetForEach(pinSetUnion(map.pullDownPins, map.noPullPins), [&](int pin) {
        formatHeaderPinName(pin, name);
        PinRole role = roleOf(map, pin);
        if (role == PinRole::GROUND)
            addFinal(c, c.pullLine[pin], "%s is ground: it is driven low, never pulled", name);
        else if (pin < SOC_LINES && map.isInterruptLine(pin) && pullOf(map, pin) == PinPull::DOWN) {
            char chips[CHIPS_TEXT_SIZE];
            formatChips(map.irqChips[pin], chips);
            addFinal(c, c.pullLine[pin], "%s carries the interrupt of %s, which pulls it low: it keeps its pull-up",
                     name, chips);
        } else if (role == PinRole::UNUSED)
            addFinal(c, c.pullLine[pin], "%s is pulled, but the file sets it up for nothing", name);
    });
}

// The keys systemd-logind acts on, and what a press of one does to the board.
struct SystemKey {
    int32_t code;
    const char *effect;
};
constexpr SystemKey SYSTEM_KEYS[] = {
    {KEY_POWER, "powers the board off"},
    {KEY_POWER2, "powers the board off"},
    {KEY_SLEEP, "suspends the board"},
    {KEY_SUSPEND, "hibernates the board"},
    {KEY_RESTART, "restarts the board"},
};

// A pin whose own key is one of them acts at the first touch: a brushed
// button shuts the board down. A hotkey of that pin alone holds it off.
void systemKeyWarnings(Check &c)
{
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        if (roleOf(c.map, pin) != PinRole::KEY)
            continue;
        for (const SystemKey &key : SYSTEM_KEYS)
            if (key.code == c.map.pinKey[pin])
                addFinal(c, c.keyLine[pin], "a tap on pin %d %s: use COMBO %s %d HOLD=3000", pin, key.effect,
                         keyText(key.code), pin);
    }
}

} // namespace

int lineOfRole(const Check &c, int pin)
{
    switch (roleOf(c.map, pin)) {
    case PinRole::KEY:
    case PinRole::PAD_BUTTON:
    case PinRole::HAT_DIRECTION: return c.keyLine[pin];
    case PinRole::GROUND: return c.groundLine[pin];
    case PinRole::COMBO_MEMBER: return c.comboLine;
    case PinRole::IRQ_LINE: return c.irqLine[pin];
    case PinRole::ADC_READY: return c.converterLine[c.map.converterOfReadyLine(pin)];
    case PinRole::HOTKEY_MEMBER:
        for (int h = 0; h < c.map.hotkeyCount && h < c.hotkeys; h++)
            if (pinSetHas(c.map.hotkeys[h].pins, pin))
                return c.hotkeyLine[h];
        return 0;
    case PinRole::ENCODER_PIN:
        for (int e = 0; e < c.map.encoderCount && e < c.encoders; e++)
            if (c.map.encoders[e].pinA == pin || c.map.encoders[e].pinB == pin)
                return c.encoderLine[e];
        return 0;
    case PinRole::UNUSED: return 0;
    }
    return 0;
}

namespace {

constexpr int CONSOLE_WORD_SIZE = 32;

// The console= word of the first readable cmdline in paths that puts the
// kernel's console on the header's UART ("console=serial0,115200"), with
// the file it is in; false when none does.
bool findSerialConsole(const char *const *paths, char (&word)[CONSOLE_WORD_SIZE], const char *&file)
{
    static const char *const SERIAL_CONSOLES[] = {"serial0", "ttyAMA0", "ttyS0"};
    for (; paths != nullptr && *paths != nullptr; paths++) {
        FILE *cmdline = fopen(*paths, "r");
        if (cmdline == nullptr)
            continue;
        file = *paths;
        // Word by word; a word too long for the buffer is no console= word.
        int length = 0, ch;
        bool found = false;
        do {
            ch = fgetc(cmdline);
            if (ch != EOF && !isspace(ch)) {
                if (length < CONSOLE_WORD_SIZE - 1)
                    word[length] = char(ch);
                length++;
                continue;
            }
            if (length > 0 && length < CONSOLE_WORD_SIZE && strncmp(word, "console=", 8) == 0) {
                word[length] = '\0';
                const char *device = word + 8;
                size_t deviceLength = strcspn(device, ",");
                for (const char *serial : SERIAL_CONSOLES)
                    found |= deviceLength == strlen(serial) && strncmp(device, serial, deviceLength) == 0;
            }
            length = 0;
        } while (!found && ch != EOF);
        fclose(cmdline);
        return found;
    }
    return false;
}

// SoC lines the board keeps for itself or shares with what the file sets
// up, one warning a line: the header's own uses first, then what config.txt
// turns on there.
void boardWarnings(Check &c)
{
    const PinMap &map = c.map;
    char name[PIN_NAME_SIZE];
    char console[CONSOLE_WORD_SIZE];
    const char *cmdline = nullptr;
    bool serialChecked = false, serialConsole = false;
    for (int line = 0; line < SOC_LINES; line++) {
        if (!pinInUse(map, line))
            continue;
        formatHeaderPinName(line, name);
        int at = lineOfRole(c, line);
        const HeaderPin *pin = line < HEADER_LINES ? &c.board.header[headerPinOfLine(line) - 1] : nullptr;
        if (pin == nullptr) {
            addFinal(c, at,
                     "%s is not on the 40-pin header (lines 0..27 are): no button wired there can reach it",
                     name);
            continue;
        }
        if (pin->use == BOARD_HAT_EEPROM) {
            addFinal(c, at,
                     "%s is %s, the bus of a HAT's ID EEPROM, which the firmware reads at boot; keep it "
                     "free and take another line",
                     name, pin->function);
            continue;
        }
        if (pin->use == BOARD_I2C1 && expandersOnHeaderBus(map)) {
            addFinal(c, at,
                     "%s is %s of I2C bus 1, which the expanders are on (I2CBUS 1); anything else on "
                     "it stops the bus: take another line",
                     name, pin->function);
            continue;
        }
        if (pin->use == BOARD_SERIAL) {
            if (!serialChecked) {
                serialConsole = findSerialConsole(c.board.cmdlinePaths, console, cmdline);
                serialChecked = true;
            }
            if (serialConsole) {
                addFinal(c, at,
                         "%s is %s of the serial console (%s in %s), which a button cannot share: "
                         "take another line, or the console out of that file",
                         name, pin->function, console, cmdline);
                continue;
            }
        }
        const BootClaim &claim = c.boot.claim[line];
        if (claim.configLine == 0)
            continue;
        char tail[64] = "the setting out of that file";
        if (claim.moveParameter != nullptr)
            snprintf(tail, sizeof tail, "another pin for it there (%s=)", claim.moveParameter);
        addFinal(c, at, "%s is %s of %s (line %d of %s), which a button cannot share: take another line, or %s",
                 name, claim.function, claim.setting, claim.configLine, c.boot.path, tail);
    }
}

// Expanders on the header's bus, which config.txt leaves off.
void headerBusOffWarning(Check &c)
{
    if (!expandersOnHeaderBus(c.map) || c.boot.path == nullptr || c.boot.headerI2cOn)
        return;
    if (c.boot.headerI2cLine == 0)
        addFinal(c, c.i2cBusLine,
                 "the expanders are on I2C bus 1 (I2CBUS 1), which %s does not turn on: add dtparam=i2c_arm=on "
                 "to it",
                 c.boot.path);
    else
        addFinal(c, c.i2cBusLine,
                 "the expanders are on I2C bus 1 (I2CBUS 1), which line %d of %s turns off: dtparam=i2c_arm=on",
                 c.boot.headerI2cLine, c.boot.path);
}

bool hasBus(const char *devDir, int bus)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/i2c-%d", devDir, bus);
    return access(path, F_OK) == 0;
}

// Expanders on the default bus where the system has the header's bus and
// not that one: most likely wired to pins 3 and 5, and the file should say so.
void busWarnings(Check &c)
{
    const PinMap &map = c.map;
    const char *dev = c.board.devDir;
    if (!map.usesExpanders() || c.i2cBusLine != 0 || dev == nullptr || hasBus(dev, map.i2cBus) ||
        !hasBus(dev, HEADER_I2C_BUS))
        return;
    int first = 0;
    for (int line = 0; line < SOC_LINES; line++)
        if (map.isInterruptLine(line) && (first == 0 || c.irqLine[line] < first))
            first = c.irqLine[line];
    for (int k = 0; k < EXPANDER_COUNT; k++)
        if (map.expanderPolled(k) && (first == 0 || c.pollLine[k] < first))
            first = c.pollLine[k];
    addFinal(c, first,
             "no I2CBUS line, so the expanders are on /dev/i2c-%d, which this system does not have; the header's "
             "bus (pins 3 and 5) is /dev/i2c-%d: I2CBUS %d",
             map.i2cBus, HEADER_I2C_BUS, HEADER_I2C_BUS);
}

// A file numbered by the header's pins, as pinout cards print them: no IRQ
// line (a file that sets up expanders knows its lines), and more of its
// numbers useless as GPIO lines but lines of the header (28 and up) than
// are the header's power and ground pins or past its end, at least two.
// Told once, at the first.
void headerNumberWarnings(Check &c)
{
    const PinMap &map = c.map;
    if (map.usesExpanders())
        return;
    int fitsHeader = 0, fitsNot = 0, first = 0, firstLine = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        if (!pinInUse(map, pin))
            continue;
        const HeaderPin *asHeader = pin >= 1 && pin <= HEADER_PINS ? &c.board.header[pin - 1] : nullptr;
        bool headerLine = asHeader != nullptr && asHeader->role == HEADER_LINE;
        if (!headerLine) {
            fitsNot++;
        } else if (pin >= HEADER_LINES) {
            fitsHeader++;
            int line = lineOfRole(c, pin);
            if (first == 0 || line < firstLine) {
                first = pin;
                firstLine = line;
            }
        }
    }
    if (fitsHeader >= 2 && fitsHeader > fitsNot)
        addFinal(c, firstLine, "these look like header pin numbers: pin %d is GPIO%02d", first,
                 c.board.header[first - 1].line);
}

// A polled chip shares its bus with the reads of chips that have an IRQ
// line: that works, but those reads may wait for a poll's.
void pollWarnings(Check &c)
{
    const PinMap &map = c.map;
    uint32_t withLine = 0;
    for (uint32_t chips : map.irqChips)
        withLine |= chips;
    char chips[CHIPS_TEXT_SIZE];
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        uint32_t others = withLine & ~(1u << k);
        if (!map.expanderPolled(k) || others == 0)
            continue;
        formatChips(others, chips);
        addFinal(c, c.pollLine[k],
                 "chip 0x%02X is polled on /dev/i2c-%d beside %s with an IRQ line: that works, and an "
                 "interrupt's read may wait for a poll's",
                 expanderAddress(k), map.i2cBus, chips);
    }
}

} // namespace

void formatChips(uint32_t chips, char (&text)[CHIPS_TEXT_SIZE])
{
    char list[CHIP_LIST_SIZE];
    formatChipList(chips, list);
    snprintf(text, sizeof text, "%s %s", (chips & (chips - 1)) != 0 ? "chips" : "chip", list);
}

bool expandersOnHeaderBus(const PinMap &map)
{
    return (map.usesExpanders() || map.hasConverters()) && map.i2cBus == HEADER_I2C_BUS;
}

void finalWarnings(Check &c)
{
    const PinMap &map = c.map;
    char name[PIN_NAME_SIZE];
    for (int pin = FIRST_EXPANDER_PIN; pin < PIN_COUNT; pin++) {
        int chip = expanderOfPin(pin);
        formatHeaderPinName(pin, name);
        // A hotkey's own pins are told of with their hotkey.
        PinRole role = roleOf(map, pin);
        if (buttonNeverRead(map, pin)) {
            addFinal(c, lineOfRole(c, pin),
                    "%s is on chip 0x%02X, which no IRQ line names, so the daemon never reads it",
                    name, expanderAddress(chip));
        } else if (role == PinRole::GROUND && !map.usesExpanders()) {
            addFinal(c, c.groundLine[pin],
                    "%s is on an expander, but no IRQ line names one, so no expander is set up "
                    "and this pin is never driven low",
                    name);
        }
    }
    for (int line = 0; line < SOC_LINES; line++) {
        if (!map.isInterruptLine(line))
            continue;
        PinRole role = roleOf(map, line);
        const char *also = sendsKey(role)                   ? "a key"
                           : role == PinRole::GROUND        ? "ground"
                           : role == PinRole::COMBO_MEMBER ? "a combo pin"
                                                            : nullptr;
        formatHeaderPinName(line, name);
        char chips[CHIPS_TEXT_SIZE];
        formatChips(map.irqChips[line], chips);
        if (also != nullptr)
            addFinal(c, c.irqLine[line],
                    "%s is the IRQ line of %s and also %s (line %d); a line carries "
                    "a chip's interrupt or a button, not both",
                    name, chips, also, lineOfRole(c, line));
    }
    hotkeyWarnings(c);
    pullWarnings(c);
    systemKeyWarnings(c);
    boardWarnings(c);
    busWarnings(c);
    headerBusOffWarning(c);
    pollWarnings(c);
    headerNumberWarnings(c);
    // By line; one line's finals keep the order they were found in.
    for (int i = 1; i < c.finalCount; i++)
        for (int j = i; j > 0 && c.finals[j - 1].line > c.finals[j].line; j--) {
            Note swap = c.finals[j];
            c.finals[j] = c.finals[j - 1];
            c.finals[j - 1] = swap;
        }
}
