// The configuration reader: each case is a file, the tables it must leave
// and the messages it must print, in order.
#include <cstring>
#include <linux/input-event-codes.h>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "board/board.h"
#include "config/config_file.h"
#include "config/pin_map.h"
#include "support.h"
#include "util/log.h"

using namespace std::string_literals;

namespace {

// Feeds short configuration texts to readConfigFile through in-memory streams, then compares what
// it printed, and what it left in the PinMap and the Log, with expectations written by hand. The
// basic commands are tables of ConfigCase rows run by checkCase; the tests for pads, hotkeys,
// encoders, pulls and converters have row types of their own and read through readText. Both
// routes clear the map first, so no case sees the pins of the one before it. The two KeyNames
// tests leave the reader out and check the key name and command tables directly. A field left out
// of an Expected keeps its default, so a row states just what differs from a cleared map.
struct Expected {
    // A grounded pin counts here too, because GND leaves GND_MARK in pinKey. A pin that is just a
    // member of the combo has a pinKey of 0 and belongs in combo instead; a pin can stand in both,
    // as when "B 4" follows "A 4 5".
    std::map<int, int32_t> keys; // pins whose pinKey is not 0
    std::vector<int> combo;
    // 0 stands for no combo. The key has to go back to 0 when GND takes the last pin away: "A 4 5"
    // then "GND 4 5" expects 0, while "GND 4" alone leaves pin 5 in the combo and the key at 30.
    int32_t comboKey = 0;
    // A multimap, since several expanders may share one interrupt line. {4, 0x20} and {4, 0x21}
    // together ask for irqChips[4] == 3, one bit for each chip, yet for a single bit, 16, in
    // mcpMask.
    std::multimap<int, uint8_t> irq; // SoC line -> the address of each expander on it
    std::map<int, int> poll;     // polled expander's address -> its period in ms
    // The key is the expander's index and not its address, unlike poll above: the chip at 0x21 is
    // written as 1 here and as 0x21 there.
    std::map<int, ChipType> types; // expander -> its type, where not the one its address takes alone
    // 0 fits a row without a valid DEBUG line, because the level then falls back to the start-up
    // level, which is 0 unless the row sets it.
    int level = 0;               // log.level after the read
    // The time comes first, then the eager flag. The empty default is compared in rows that use
    // neither command, so it must agree with what clearPinMap sets up. A row that changes one of
    // the two has to spell out the other, as {DEBOUNCE_TIME, true} does for "EAGER 1".
    DebounceSettings debounce = {};
    int i2cBus = DEFAULT_I2C_BUS;
};

struct ConfigCase {
    const char *name;
    // A std::string and not a char pointer, because one row has a NUL byte in the middle of its
    // text; the length has to travel with the bytes for the reader to meet what follows the NUL.
    std::string text;
    Expected expected;
    // The whole output, compared as one string: a missing, extra or reordered message fails the
    // row. The "mcpMask is" line has no program name in front, and has to be written that way.
    std::string messages;
    // The level in force while the first lines are read. At 3 the assignments are told as well as
    // the mistakes; at 0 a row expects silence from the start, and no fallback at the end of the
    // file either.
    uint8_t levelBefore = 3;
    // The level that a file without a valid DEBUG ends at, provided the level before was not 0.
    // Rows set it to 99, a number DEBUG itself refuses, so that a level of 99 can have come from
    // nowhere else.
    uint8_t startupLevel = 0;
    bool rev1 = false;
};

// The end-of-file line of a file without a valid DEBUG level, read at level 3
// with a start-up level of 0.
const std::string FALLBACK = "quillmox: debug level 0\n";

// Turns the whole of pinKey into one line of text, so that a failure shows the complete table and
// not just the first pin that differs. Pins go up from 0 and those with 0 are left out: key 28 on
// pin 17 alone gives "17=28 ". The format must stay identical to that of describe, as the two
// strings are compared.
std::string pinKeyTable(const PinMap &map)
{
    std::string s;
    for (int p = 0; p < PIN_COUNT; p++)
        if (map.pinKey[p] != 0)
            s += std::to_string(p) + "=" + std::to_string(map.pinKey[p]) + " ";
    return s;
}

// The expected side of pinKeyTable. A std::map iterates in ascending key order, so the pins come
// out in the same order as the array walk there, however the row lists them: {{96, ...}, {4, ...}}
// would still start with 4. A pin listed with a key of 0 would be printed here and not there, so
// it must not be listed.
std::string describe(const std::map<int, int32_t> &keys)
{
    std::string s;
    for (auto [p, k] : keys)
        s += std::to_string(p) + "=" + std::to_string(k) + " ";
    return s;
}

// Runs one row from text to tables. An ASSERT in a void helper returns from the helper alone, so a
// stream that fails to open ends this row and the calling loop goes on with the next.
void checkCase(const ConfigCase &c)
{
    // The rows share the lines below, so without the name a failure could not be traced to its
    // row.
    SCOPED_TRACE(c.name);
    Log log{"quillmox", "/usr/sbin/quillmox", c.levelBefore, c.startupLevel};
    PinMap map;
    // Has to come before the read: the checks below also cover what the text doesn't mention, such
    // as the pins without a key and the polling periods of other expanders.
    clearPinMap(map);
    // fmemopen takes a writable buffer and the row is const, hence the copy. The copy must also
    // outlive the stream, which reads straight from it.
    std::string text = c.text;
    // The size is passed explicitly so that bytes after an embedded NUL are part of the file. In
    // "A 4\0 5\nB 6\n" that makes the reader, and not the end of the buffer, responsible for
    // stopping at the NUL.
    FILE *file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    // Created after the stream is open and stopped before the tables are compared, so that the
    // captured text holds the reader's messages and not the reports of failed checks.
    CapturedOutput output;
    // Changes two things the checks look at: the map, and the log, whose level a DEBUG line or the
    // end of the file may replace. That is why the Log is a local of this row and not shared.
    readConfigFile(file, boardLineNumbering(c.rev1), log, map);
    EXPECT_EQ(output.stop(), c.messages);

    EXPECT_EQ(pinKeyTable(map), describe(c.expected.keys));
    // The expected pins are collected into a PinSet of the reader's own kind, so the comparison
    // covers pins that should not be there as well as those that should.
    PinSet combo{};
    for (int p : c.expected.combo)
        pinSetAdd(combo, p);
    // Word by word, so that a failure names the group of pins that is wrong. Pins 3 and 33 lie in
    // different words: bit 3 of word 0 and bit 1 of word 1.
    for (int w = 0; w < PINSET_WORDS; w++)
        EXPECT_EQ(map.comboMask.word[w], combo.word[w]) << "comboMask word " << w;
    EXPECT_EQ(map.comboKey, c.expected.comboKey);
    // Built up from the same expectations as irqChips, so that the summary mask is checked against
    // the lines that really have a chip.
    uint32_t mask = 0;
    // Lines without an expander are compared too, with 0. For {4, 0x20} the loop expects
    // irqChips[4] == 1 and 0 on the other lines, and mask ends as 1 << 4 = 16, the number the
    // message prints.
    for (int line = 0; line < SOC_LINES; line++) {
        uint32_t chips = 0;
        for (auto [at, address] : c.expected.irq)
            if (at == line)
                chips |= 1u << expanderOfAddress(address);
        EXPECT_EQ(map.irqChips[line], chips) << "irqChips " << line;
        if (chips != 0)
            mask |= 1u << line;
    }
    EXPECT_EQ(map.mcpMask, mask);
    // Goes over the expanders by index and turns the index into an address where the expectation
    // is kept by address. One without a POLL line must have a period of 0.
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        auto found = c.expected.poll.find(expanderAddress(k));
        EXPECT_EQ(map.pollMs[k], found == c.expected.poll.end() ? 0 : found->second) << "pollMs " << k;
        auto type = c.expected.types.find(k);
        // The type an expander has before a line names another: the indexes below
        // EXPANDERS_AT_BASE are those at 0x20 and up, the rest those at 0x38 and up. This is why a
        // PCF8574A at 0x3A needs no entry in types, while a PCF8575 at 0x21 does.
        ChipType alone = k < EXPANDERS_AT_BASE ? ChipType::MCP23017 : ChipType::PCF8574A;
        EXPECT_EQ(int(map.chipType[k]), int(type == c.expected.types.end() ? alone : type->second))
            << "chipType " << k;
    }
    // Checked apart from the messages, because a level can change without a word: at level 0 the
    // reader prints nothing about it.
    EXPECT_EQ(log.level, c.expected.level);
    EXPECT_EQ(map.debounce.debounceTime, c.expected.debounce.debounceTime);
    EXPECT_EQ(map.debounce.eager, c.expected.debounce.eager);
    EXPECT_EQ(map.i2cBus, c.expected.i2cBus);
}

// Basic use of each command. One valid pin makes a key, two or more make the combo. The bitmask is
// printed from the highest word down, each word in hexadecimal with at least four digits and at
// least five words: pins 40, 41 and 42 are bits 8 to 10 of word 1, so the 0700 stands before the
// final 0000. A word over 0xFFFF takes more digits, so pin 63 prints 80000000 and pin 16 prints
// 10000. Later lines win over earlier ones, as the pairs at the end show.
const ConfigCase workedExamples[] = {
    {"key", "ENTER 17\n", {.keys = {{17, 28}}},
     "quillmox: virtual key 28 assigned to GPIO17\n" + FALLBACK},
    {"case and hex", "esc 0x11\n", {.keys = {{17, 1}}},
     "quillmox: virtual key 1 assigned to GPIO17\n" + FALLBACK},
    {"comment", "UP 17 # joystick\n", {.keys = {{17, 103}}},
     "quillmox: virtual key 103 assigned to GPIO17\n" + FALLBACK},
    {"expander combo", "LEFTCTRL 40 41 42\n", {.combo = {40, 41, 42}, .comboKey = 29},
     "quillmox: virtual key 29 has GPIO bitmask 00000000000007000000\n" + FALLBACK},
    {"combo across words", "LEFTALT 33 3\n", {.combo = {3, 33}, .comboKey = 56},
     "quillmox: virtual key 56 has GPIO bitmask 00000000000000020008\n" + FALLBACK},
    {"port B pin in a combo", "A 4 100\n", {.combo = {4, 100}, .comboKey = 30},
     "quillmox: virtual key 30 has GPIO bitmask 00000010000000000010\n" + FALLBACK},
    {"combo words past four digits", "A 16 63 159\n", {.combo = {16, 63, 159}, .comboKey = 30},
     "quillmox: virtual key 30 has GPIO bitmask 80000000" "0000" "0000" "80000000" "10000\n" + FALLBACK},
    {"port B key", "A 100\n", {.keys = {{100, 30}}},
     "quillmox: virtual key 30 assigned to GPIO100\n" + FALLBACK},
    {"port B ground", "GND 96 159\n", {.keys = {{96, GND_MARK}, {159, GND_MARK}}},
     "quillmox: GPIO96 assigned GND\nquillmox: GPIO159 assigned GND\n" + FALLBACK},
    {"ground", "GND 5 6\n", {.keys = {{5, GND_MARK}, {6, GND_MARK}}},
     "quillmox: GPIO05 assigned GND\nquillmox: GPIO06 assigned GND\n" + FALLBACK},
    {"irq", "IRQ 4 0x20\n", {.irq = {{4, 0x20}}},
     "quillmox: MCP23017 on GPIO04, I2C address 0x20\nmcpMask is : 16\n" + FALLBACK},
    {"irq short address", "IRQ 4 0\n", {.irq = {{4, 0x20}}},
     "quillmox: MCP23017 on GPIO04, I2C address 0x20\nmcpMask is : 16\n" + FALLBACK},
    {"irq bad address", "IRQ 4 8\n", {},
     "quillmox: invalid I2C address '8': I2C address must be 0x20..0x27 or 0..7 (not fatal, continuing)\n" + FALLBACK},
    {"debug", "DEBUG 2\n", {.level = 2}, "quillmox: debug level 2\n"},
    {"poll", "POLL 0x20 5\n", {.poll = {{0x20, 5}}},
     "quillmox: MCP23017 at I2C address 0x20 polled every 5 ms\n" + FALLBACK},
    {"poll short address and type", "poll 3 100 mcp23017\n", {.poll = {{0x23, 100}}},
     "quillmox: MCP23017 at I2C address 0x23 polled every 100 ms\n" + FALLBACK},
    {"poll period too short", "POLL 0x20 0\n", {},
     "quillmox: invalid poll period '0': poll period must be 1..100 ms (not fatal, continuing)\n" + FALLBACK},
    {"poll period too long", "POLL 0x20 101\n", {},
     "quillmox: invalid poll period '101': poll period must be 1..100 ms (not fatal, continuing)\n" + FALLBACK},
    {"poll period not a number", "POLL 0x20 5ms\n", {},
     "quillmox: invalid poll period '5ms': poll period must be 1..100 ms (not fatal, continuing)\n" + FALLBACK},
    {"poll bad address", "POLL 0x28 5\n", {},
     "quillmox: invalid I2C address '0x28': I2C address must be 0x20..0x27 or 0..7 (not fatal, continuing)\n" +
         FALLBACK},
    {"poll without a period", "POLL 0x20\n", {}, FALLBACK},
    {"poll unknown type", "POLL 0x20 5 MCP2301\n", {},
     "quillmox: invalid chip type 'MCP2301': chip type must be MCP23017, MCP23008, PCF8574, PCF8575 or PCF8574A; "
     "the line is skipped (not fatal, continuing)\n" + FALLBACK},
    {"poll of a type", "POLL 1 10 pcf8575\n", {.poll = {{0x21, 10}}, .types = {{1, ChipType::PCF8575}}},
     "quillmox: PCF8575 at I2C address 0x21 polled every 10 ms\n" + FALLBACK},
    {"poll address by its type", "POLL 0x3A 20 PCF8574A\n", {.poll = {{0x3A, 20}}},
     "quillmox: PCF8574A at I2C address 0x3A polled every 20 ms\n" + FALLBACK},
    {"poll address not its type's", "POLL 0x38 5\n", {},
     "quillmox: invalid I2C address '0x38': I2C address must be 0x20..0x27 or 0..7 (not fatal, continuing)\n" +
         FALLBACK},
    {"poll extraneous word", "POLL 0x20 5 MCP23017 7\n", {.poll = {{0x20, 5}}},
     "quillmox: extraneous parameter '7' (not fatal, continuing)\n"
     "quillmox: MCP23017 at I2C address 0x20 polled every 5 ms\n" + FALLBACK},
    {"poll beside an irq line", "IRQ 4 0x20\nPOLL 0x21 10\n", {.irq = {{4, 0x20}}, .poll = {{0x21, 10}}},
     "quillmox: MCP23017 on GPIO04, I2C address 0x20\nmcpMask is : 16\n"
     "quillmox: MCP23017 at I2C address 0x21 polled every 10 ms\n" + FALLBACK},
    {"i2c bus", "I2CBUS 1\n", {.i2cBus = 1}, "quillmox: expanders on I2C bus 1\n" + FALLBACK},
    {"i2c bus out of range", "I2CBUS 32\n", {},
     "quillmox: invalid I2C bus '32': I2C bus must be 0..31 (not fatal, continuing)\n" + FALLBACK},
    {"hash inside a pin", "A 4#x\n", {},
     "quillmox: invalid pin '4#x' (not fatal, continuing)\n" + FALLBACK},
    {"leading zero is octal", "A 08\n", {},
     "quillmox: invalid pin '08' (not fatal, continuing)\n" + FALLBACK},
    {"digit key name", "4 A\n", {},
     "quillmox: invalid pin 'A' (not fatal, continuing)\n" + FALLBACK},
    {"unknown command", "XYZ 4\n", {},
     "quillmox: unknown key or command 'XYZ' (not fatal, continuing)\n" + FALLBACK},
    // Pairs of lines.
    {"ground taken out of a combo", "A 4 5\nGND 4\n",
     {.keys = {{4, GND_MARK}}, .combo = {5}, .comboKey = 30},
     "quillmox: virtual key 30 has GPIO bitmask 00000000000000000030\n"
     "quillmox: GPIO04 assigned GND\n" + FALLBACK},
    {"ground empties a combo", "A 4 5\nGND 4 5\n",
     {.keys = {{4, GND_MARK}, {5, GND_MARK}}},
     "quillmox: virtual key 30 has GPIO bitmask 00000000000000000030\n"
     "quillmox: GPIO04 assigned GND\nquillmox: GPIO05 assigned GND\n" + FALLBACK},
    {"key replaces ground", "GND 4\nA 4\n", {.keys = {{4, 30}}},
     "quillmox: GPIO04 assigned GND\nquillmox: virtual key 30 assigned to GPIO04\n" + FALLBACK},
    {"combo clears a ground mark", "GND 5\nB 5 6\n", {.combo = {5, 6}, .comboKey = 48},
     "quillmox: GPIO05 assigned GND\n"
     "quillmox: virtual key 48 has GPIO bitmask 00000000000000000060\n" + FALLBACK},
    {"reserved clears a key", "A 4\nRESERVED 4\n", {},
     "quillmox: virtual key 30 assigned to GPIO04\n"
     "quillmox: virtual key 0 assigned to GPIO04\n" + FALLBACK},
    {"second combo replaces the first", "A 4 5\nB 6 7\n", {.combo = {6, 7}, .comboKey = 48},
     "quillmox: virtual key 30 has GPIO bitmask 00000000000000000030\n"
     "quillmox: virtual key 48 has GPIO bitmask 000000000000000000C0\n" + FALLBACK},
    {"combo pin keeps its own key", "A 4 5\nB 4\n",
     {.keys = {{4, 48}}, .combo = {4, 5}, .comboKey = 30},
     "quillmox: virtual key 30 has GPIO bitmask 00000000000000000030\n"
     "quillmox: virtual key 48 assigned to GPIO04\n" + FALLBACK},
    {"irq line shared", "IRQ 4 0x20\nIRQ 4 0x21\n", {.irq = {{4, 0x20}, {4, 0x21}}},
     "quillmox: MCP23017 on GPIO04, I2C address 0x20\nmcpMask is : 16\n"
     "quillmox: MCP23017 on GPIO04, I2C address 0x21\nmcpMask is : 16\n" + FALLBACK},
    {"debug 0 silences what follows", "DEBUG 0\nXYZ\n", {.level = 0},
     "quillmox: debug level 0\n"},
    {"debounce time", "DEBOUNCE 5\n", {.debounce = {5, false}}, FALLBACK},
    {"eager", "EAGER 1\n", {.debounce = {DEBOUNCE_TIME, true}}, FALLBACK},
    {"eager and debounce time", "EAGER 1\nDEBOUNCE 8\n", {.debounce = {8, true}}, FALLBACK},
};

// The loop goes on after a failed row, since checkCase reports by itself; one run lists the broken
// rows together.
TEST(ConfigFile, WorkedExamples)
{
    for (const ConfigCase &c : workedExamples)
        checkCase(c);
}

// With W50 this brackets the length limit of a word from both sides. The leading zero makes the
// number octal, so the 48 zeros don't change the value, and losing the last character is what
// turns pin 4 into pin 0.
const std::string W49 = std::string(48, '0') + "4";  // 49 characters: octal 4
const std::string W50 = std::string(49, '0') + "4";  // the 4 is dropped: pin 0

// Limits and odd spellings. Bad pins are reported first and dropped, and the line is judged by
// what is left: "A -1 99999999999 +4" has one valid pin, so it makes a key and not a combo.
// Numbers follow the C prefixes, so the address 040 is 0x20, while decimal 31 lies just below the
// range. A value command keeps its last valid value: "DEBUG 1 2" ends at 2, and "DEBOUNCE 1"
// survives the bad lines after it. A carriage return is a blank, so "A 4\rB 5\r" is one line with
// B as a bad pin.
const ConfigCase edgeCases[] = {
    {"empty file", "", {}, FALLBACK},
    {"nul byte ends the file", "A 4\0 5\nB 6\n"s, {.keys = {{4, 30}}},
     "quillmox: virtual key 30 assigned to GPIO04\n" + FALLBACK},
    {"last line without newline", "A 4", {.keys = {{4, 30}}},
     "quillmox: virtual key 30 assigned to GPIO04\n" + FALLBACK},
    {"CR LF", "A 4\r\nB 5\r\n", {.keys = {{4, 30}, {5, 48}}},
     "quillmox: virtual key 30 assigned to GPIO04\n"
     "quillmox: virtual key 48 assigned to GPIO05\n" + FALLBACK},
    {"CR alone is one line", "A 4\rB 5\r", {.combo = {4, 5}, .comboKey = 30},
     "quillmox: invalid pin 'B' (not fatal, continuing)\n"
     "quillmox: virtual key 30 has GPIO bitmask 00000000000000000030\n" + FALLBACK},
    {"49-character word", "A " + W49 + "\n", {.keys = {{4, 30}}},
     "quillmox: virtual key 30 assigned to GPIO04\n" + FALLBACK},
    {"50-character word is cut", "A " + W50 + "\n", {.keys = {{0, 30}}},
     "quillmox: virtual key 30 assigned to GPIO00\n" + FALLBACK},
    {"long word cut in messages", "A " + std::string(60, 'z') + "\n", {},
     "quillmox: invalid pin '" + std::string(49, 'z') + "' (not fatal, continuing)\n" +
         FALLBACK},
    {"comment word", "A 4 #5\n", {.keys = {{4, 30}}},
     "quillmox: virtual key 30 assigned to GPIO04\n" + FALLBACK},
    {"hash inside a command", "A#x 4\n", {},
     "quillmox: unknown key or command 'A#x' (not fatal, continuing)\n" + FALLBACK},
    {"comment line", "# A 4\n  \t\nB 5\n", {.keys = {{5, 48}}},
     "quillmox: virtual key 48 assigned to GPIO05\n" + FALLBACK},
    {"last port B pin alone", "A 159\n", {.keys = {{159, 30}}},
     "quillmox: virtual key 30 assigned to GPIO159\n" + FALLBACK},
    {"last port B pin in a combo", "A 4 5 159\n", {.combo = {4, 5, 159}, .comboKey = 30},
     "quillmox: virtual key 30 has GPIO bitmask 800000000000000000000030\n" + FALLBACK},
    {"pin past 223", "A 224\n", {},
     "quillmox: invalid pin '224' (not fatal, continuing)\n" + FALLBACK},
    {"negative, clamped and signed numbers", "A -1 99999999999 +4\n", {.keys = {{4, 30}}},
     "quillmox: invalid pin '-1' (not fatal, continuing)\n"
     "quillmox: invalid pin '99999999999' (not fatal, continuing)\n"
     "quillmox: virtual key 30 assigned to GPIO04\n" + FALLBACK},
    {"bare 0x", "A 0x 0X1f\n", {.keys = {{31, 30}}},
     "quillmox: invalid pin '0x' (not fatal, continuing)\n"
     "quillmox: virtual key 30 assigned to GPIO31\n" + FALLBACK},
    {"key line without a valid pin", "A x\nGND\n", {},
     "quillmox: invalid pin 'x' (not fatal, continuing)\n" + FALLBACK},
    {"irq without address", "IRQ 4\nIRQ\nIRQ x 0x20\n", {},
     "quillmox: invalid pin 'x' (not fatal, continuing)\n" + FALLBACK},
    {"irq line must be a SoC line", "IRQ 32 0x20\n", {},
     "quillmox: invalid pin '32' (not fatal, continuing)\n" + FALLBACK},
    {"irq extraneous parameter first", "IRQ 4 0x20 MCP23017 5\n", {.irq = {{4, 0x20}}},
     "quillmox: extraneous parameter '5' (not fatal, continuing)\n"
     "quillmox: MCP23017 on GPIO04, I2C address 0x20\nmcpMask is : 16\n" + FALLBACK},
    {"irq octal address", "IRQ 4 040\n", {.irq = {{4, 0x20}}},
     "quillmox: MCP23017 on GPIO04, I2C address 0x20\nmcpMask is : 16\n" + FALLBACK},
    {"irq addresses out of range", "IRQ 4 31\nIRQ 4 0x28\n", {},
     "quillmox: invalid I2C address '31': I2C address must be 0x20..0x27 or 0..7 (not fatal, continuing)\n"
     "quillmox: invalid I2C address '0x28': I2C address must be 0x20..0x27 or 0..7 (not fatal, continuing)\n" + FALLBACK},
    {"irq on line 31 prints a negative mask", "IRQ 31 0x27\n", {.irq = {{31, 0x27}}},
     "quillmox: MCP23017 on GPIO31, I2C address 0x27\nmcpMask is : -2147483648\n" + FALLBACK},
    {"debug last valid counts", "DEBUG 1 2\n", {.level = 2}, "quillmox: debug level 2\n"},
    {"i2c bus ends and number forms", "I2CBUS 0\nI2CBUS 0x1F\nI2CBUS 010\n", {.i2cBus = 8},
     "quillmox: expanders on I2C bus 0\nquillmox: expanders on I2C bus 31\n"
     "quillmox: expanders on I2C bus 8\n" + FALLBACK},
    {"i2c bus invalid forms", "I2CBUS -1\nI2CBUS x\nI2CBUS 3x\nI2CBUS\n", {},
     "quillmox: invalid I2C bus '-1': I2C bus must be 0..31 (not fatal, continuing)\n"
     "quillmox: invalid I2C bus 'x': I2C bus must be 0..31 (not fatal, continuing)\n"
     "quillmox: invalid I2C bus '3x': I2C bus must be 0..31 (not fatal, continuing)\n" + FALLBACK},
    {"i2c bus bad value keeps the bus so far", "I2CBUS 1\nI2CBUS 99999999999\n", {.i2cBus = 1},
     "quillmox: expanders on I2C bus 1\n"
     "quillmox: invalid I2C bus '99999999999': I2C bus must be 0..31 (not fatal, continuing)\n" + FALLBACK},
    {"i2c bus at level 1: mistakes only", "DEBUG 1\nI2CBUS 1\nI2CBUS 40\n", {.level = 1, .i2cBus = 1},
     "quillmox: debug level 1\n"
     "quillmox: invalid I2C bus '40': I2C bus must be 0..31 (not fatal, continuing)\n"},
    {"i2c bus at level 0: silent", "DEBUG 0\nI2CBUS 40\nI2CBUS 2\n", {.level = 0, .i2cBus = 2},
     "quillmox: debug level 0\n"},
    {"debug invalid forms", "DEBUG 4\nDEBUG x\nDEBUG\n", {},
     "quillmox: invalid debug level '4': debug level must be 0..3 (not fatal, continuing)\n"
     "quillmox: invalid debug level 'x': debug level must be 0..3 (not fatal, continuing)\n" + FALLBACK},
    {"debug line reapplies the last level", "DEBUG 2\nDEBUG x\n", {.level = 2},
     "quillmox: debug level 2\n"
     "quillmox: invalid debug level 'x': debug level must be 0..3 (not fatal, continuing)\n"
     "quillmox: debug level 2\n"},
    {"debug 0 keeps the mask message", "DEBUG 0\nIRQ 4 0x20\nXYZ\nA 4\nDEBUG 0\n",
     {.keys = {{4, 30}}, .irq = {{4, 0x20}}, .level = 0},
     "quillmox: debug level 0\nmcpMask is : 16\n"},
    {"debug sets later messages", "DEBUG 1\nA 4\nXYZ\n", {.keys = {{4, 30}}, .level = 1},
     "quillmox: debug level 1\n"
     "quillmox: unknown key or command 'XYZ' (not fatal, continuing)\n"},
    {"fallback to the start-up level", "A 4\n", {.keys = {{4, 30}}, .level = 99},
     "quillmox: virtual key 30 assigned to GPIO04\nquillmox: debug level 99\n", 3, 99},
    {"level 0 stays 0", "A 4\nXYZ\n", {.keys = {{4, 30}}, .level = 0}, "", 0, 99},
    {"first-generation board lines", "A 2\nB 3\nC 27\nD 0\nGND 27 2\nIRQ 3 0x20\n",
     {.keys = {{0, GND_MARK}, {1, 48}, {21, GND_MARK}}, .irq = {{1, 0x20}}},
     "quillmox: virtual key 30 assigned to GPIO00\n"
     "quillmox: virtual key 48 assigned to GPIO01\n"
     "quillmox: virtual key 46 assigned to GPIO21\n"
     "quillmox: virtual key 32 assigned to GPIO00\n"
     "quillmox: GPIO00 assigned GND\nquillmox: GPIO21 assigned GND\n"
     "quillmox: MCP23017 on GPIO01, I2C address 0x20\nmcpMask is : 2\n" + FALLBACK,
     3, 0, true},
    {"names ignore case", "Esc 4\nground 5\n", {.keys = {{4, 1}, {5, GND_MARK}}},
     "quillmox: virtual key 1 assigned to GPIO04\nquillmox: GPIO05 assigned GND\n" + FALLBACK},
    // DEBOUNCE and EAGER follow DEBUG's rules.
    {"debounce and eager: the last valid value wins", "DEBOUNCE 5 100\nEAGER 1\nEAGER 0 1\nDEBOUNCE 30\n",
     {.debounce = {30, true}}, FALLBACK},
    {"debounce and eager ignore case and take comments", "debounce 7 # ms\nEager 1 #0\n",
     {.debounce = {7, true}}, FALLBACK},
    {"debounce bounds and bad forms keep the time", "DEBOUNCE 1\nDEBOUNCE 0\nDEBOUNCE 101\nDEBOUNCE -5\n"
     "DEBOUNCE x\nDEBOUNCE 5ms\nDEBOUNCE\n", {.debounce = {1, false}},
     "quillmox: invalid debounce time '0': debounce time must be 1..100 ms (not fatal, continuing)\n"
     "quillmox: invalid debounce time '101': debounce time must be 1..100 ms (not fatal, continuing)\n"
     "quillmox: invalid debounce time '-5': debounce time must be 1..100 ms (not fatal, continuing)\n"
     "quillmox: invalid debounce time 'x': debounce time must be 1..100 ms (not fatal, continuing)\n"
     "quillmox: invalid debounce time '5ms': debounce time must be 1..100 ms (not fatal, continuing)\n" + FALLBACK},
    {"debounce 100 in hexadecimal", "DEBOUNCE 0x64\n", {.debounce = {100, false}}, FALLBACK},
    {"eager bad forms keep the setting", "EAGER 1\nEAGER 2\nEAGER -1\nEAGER yes\nEAGER 0 x\n",
     {.debounce = {DEBOUNCE_TIME, false}},
     "quillmox: invalid eager setting '2': eager setting must be 0 or 1 (not fatal, continuing)\n"
     "quillmox: invalid eager setting '-1': eager setting must be 0 or 1 (not fatal, continuing)\n"
     "quillmox: invalid eager setting 'yes': eager setting must be 0 or 1 (not fatal, continuing)\n"
     "quillmox: invalid eager setting 'x': eager setting must be 0 or 1 (not fatal, continuing)\n" + FALLBACK},
    {"debounce and eager messages silent at level 0", "DEBUG 0\nDEBOUNCE 0\nEAGER 3\n", {.level = 0},
     "quillmox: debug level 0\n"},
    // A file saved with a UTF-8 byte-order mark reads as the same file
    // without; anywhere else the mark is bytes of a word. A byte a terminal
    // would not show is quoted as \xNN.
    {"byte-order mark at the start skipped", "\xEF\xBB\xBFUP 17\n", {.keys = {{17, 103}}},
     "quillmox: virtual key 103 assigned to GPIO17\n" + FALLBACK},
    {"byte-order mark alone", "\xEF\xBB\xBF", {}, FALLBACK},
    {"byte-order mark before a comment", "\xEF\xBB\xBF# pins\nA 4\n", {.keys = {{4, 30}}},
     "quillmox: virtual key 30 assigned to GPIO04\n" + FALLBACK},
    {"byte-order mark on a later line is a word's", "A 4\n\xEF\xBB\xBFUP 17\n", {.keys = {{4, 30}}},
     "quillmox: virtual key 30 assigned to GPIO04\n"
     "quillmox: unknown key or command '\\xef\\xbb\\xbfUP' (not fatal, continuing)\n" + FALLBACK},
    {"two byte-order marks: the second is a word's", "\xEF\xBB\xBF\xEF\xBB\xBFUP 17\n", {},
     "quillmox: unknown key or command '\\xef\\xbb\\xbfUP' (not fatal, continuing)\n" + FALLBACK},
    {"half a byte-order mark is a word's", "\xEF\xBBUP 17\n", {},
     "quillmox: unknown key or command '\\xef\\xbbUP' (not fatal, continuing)\n" + FALLBACK},
    {"first byte of a mark alone", "\xEF", {},
     "quillmox: unknown key or command '\\xef' (not fatal, continuing)\n" + FALLBACK},
    {"byte-order mark before a blank line", "\xEF\xBB\xBF\nA 4\n", {.keys = {{4, 30}}},
     "quillmox: virtual key 30 assigned to GPIO04\n" + FALLBACK},
    {"control bytes, DEL and non-ASCII quoted", "A\x01 4\nB 4\x7f\nUP\xC2\xA0 17\n", {},
     "quillmox: unknown key or command 'A\\x01' (not fatal, continuing)\n"
     "quillmox: invalid pin '4\\x7f' (not fatal, continuing)\n"
     "quillmox: unknown key or command 'UP\\xc2\\xa0' (not fatal, continuing)\n" + FALLBACK},
    {"quoted bytes in a value", "I2CBUS 1\x1b\nDEBOUNCE \xFF\n", {},
     "quillmox: invalid I2C bus '1\\x1b': I2C bus must be 0..31 (not fatal, continuing)\n"
     "quillmox: invalid debounce time '\\xff': debounce time must be 1..100 ms (not fatal, continuing)\n" + FALLBACK},
    {"a long word of quoted bytes is quoted whole", std::string(60, '\x01') + "\n", {},
     "quillmox: unknown key or command '" + [] { std::string s; for (int i = 0; i < 49; i++) s += "\\x01"; return s; }() +
     "' (not fatal, continuing)\n" + FALLBACK},
    {"debounce and eager as pins are not numbers", "A DEBOUNCE EAGER\n", {},
     "quillmox: invalid pin 'DEBOUNCE' (not fatal, continuing)\n"
     "quillmox: invalid pin 'EAGER' (not fatal, continuing)\n" + FALLBACK},
};

// IRQ LINE ADDRESS TYPE: the type in any case, its own addresses (0..7
// for the eight), the PCF8574A's pins after port B's, and the pins an
// 8-pin chip does not have, told of at the line that comes last.
const ConfigCase chipTypeCases[] = {
    {"each type", "IRQ 4 0x20 MCP23017\nIRQ 5 0x21 mcp23008\nIRQ 6 2 PCF8574\nIRQ 7 0x23 Pcf8575\nIRQ 8 0x38 PCF8574A\n",
     {.irq = {{4, 0x20}, {5, 0x21}, {6, 0x22}, {7, 0x23}, {8, 0x38}},
      .types = {{1, ChipType::MCP23008}, {2, ChipType::PCF8574}, {3, ChipType::PCF8575}}},
     "quillmox: MCP23017 on GPIO04, I2C address 0x20\nmcpMask is : 16\n"
     "quillmox: MCP23008 on GPIO05, I2C address 0x21\nmcpMask is : 48\n"
     "quillmox: PCF8574 on GPIO06, I2C address 0x22\nmcpMask is : 112\n"
     "quillmox: PCF8575 on GPIO07, I2C address 0x23\nmcpMask is : 240\n"
     "quillmox: PCF8574A on GPIO08, I2C address 0x38\nmcpMask is : 496\n" + FALLBACK},
    {"PCF8574A by its strap, and its pins", "IRQ 4 7 PCF8574A\nA 216\nGND 223\nB 160\n",
     {.keys = {{216, 30}, {223, GND_MARK}, {160, 48}}, .irq = {{4, 0x3F}}},
     "quillmox: PCF8574A on GPIO04, I2C address 0x3F\nmcpMask is : 16\n"
     "quillmox: virtual key 30 assigned to GPIO216\nquillmox: GPIO223 assigned GND\n"
     "quillmox: virtual key 48 assigned to GPIO160\n" + FALLBACK},
    {"addresses of another type", "IRQ 4 0x38\nIRQ 5 0x20 PCF8574A\nIRQ 6 0x3F MCP23008\n", {},
     "quillmox: invalid I2C address '0x38': I2C address must be 0x20..0x27 or 0..7 (not fatal, continuing)\n"
     "quillmox: invalid I2C address '0x20': I2C address must be 0x38..0x3F or 0..7 (not fatal, continuing)\n"
     "quillmox: invalid I2C address '0x3F': I2C address must be 0x20..0x27 or 0..7 (not fatal, continuing)\n" +
         FALLBACK},
    {"unknown type skips the line", "IRQ 4 0x20 PCF8573\nIRQ 5 0x50 MCP\n", {},
     "quillmox: invalid chip type 'PCF8573': chip type must be MCP23017, MCP23008, PCF8574, PCF8575 or PCF8574A; "
     "the line is skipped (not fatal, continuing)\n"
     "quillmox: invalid I2C address '0x50': I2C address must be 0x20..0x27 or 0..7 (not fatal, continuing)\n"
     "quillmox: invalid chip type 'MCP': chip type must be MCP23017, MCP23008, PCF8574, PCF8575 or PCF8574A; "
     "the line is skipped (not fatal, continuing)\n" + FALLBACK},
    {"extraneous after the type", "IRQ 4 0x21 PCF8575 x\n", {.irq = {{4, 0x21}}, .types = {{1, ChipType::PCF8575}}},
     "quillmox: extraneous parameter 'x' (not fatal, continuing)\n"
     "quillmox: PCF8575 on GPIO04, I2C address 0x21\nmcpMask is : 16\n" + FALLBACK},
    {"port B of an 8-pin chip named before", "A 104\nGND 111\nIRQ 4 0x21 PCF8574\nB 40\n",
     {.keys = {{104, 30}, {111, GND_MARK}, {40, 48}}, .irq = {{4, 0x21}}, .types = {{1, ChipType::PCF8574}}},
     "quillmox: virtual key 30 assigned to GPIO104\nquillmox: GPIO111 assigned GND\n"
     "quillmox: PCF8574 on GPIO04, I2C address 0x21\nmcpMask is : 16\n"
     "quillmox: pin 104 (0x21 GPB0) is past the 8 pins of the PCF8574 at 0x21, so it is never read (not fatal, "
     "continuing)\n"
     "quillmox: pin 111 (0x21 GPB7) is past the 8 pins of the PCF8574 at 0x21, so it is never read (not fatal, "
     "continuing)\n"
     "quillmox: virtual key 48 assigned to GPIO40\n" + FALLBACK},
    {"port B of an 8-pin chip named after", "IRQ 4 0x22 MCP23008\nESC 48 113\nC 114\nD 49\n",
     {.keys = {{114, 46}, {49, 32}}, .combo = {48, 113}, .comboKey = 1, .irq = {{4, 0x22}},
      .types = {{2, ChipType::MCP23008}}},
     "quillmox: MCP23008 on GPIO04, I2C address 0x22\nmcpMask is : 16\n"
     "quillmox: virtual key 1 has GPIO bitmask 0000200000000100000000\n"
     "quillmox: pin 113 (0x22 GPB1) is past the 8 pins of the MCP23008 at 0x22, so it is never read (not fatal, "
     "continuing)\n"
     "quillmox: virtual key 46 assigned to GPIO114\n"
     "quillmox: pin 114 (0x22 GPB2) is past the 8 pins of the MCP23008 at 0x22, so it is never read (not fatal, "
     "continuing)\n"
     "quillmox: virtual key 32 assigned to GPIO49\n" + FALLBACK},
    // A PCF8574A pin in the combo: the words past the fifth are printed.
    {"combo with a PCF8574A pin", "IRQ 4 0x38 PCF8574A\nESC 5 223\n",
     {.combo = {5, 223}, .comboKey = 1, .irq = {{4, 0x38}}},
     "quillmox: PCF8574A on GPIO04, I2C address 0x38\nmcpMask is : 16\n"
     "quillmox: virtual key 1 has GPIO bitmask 80000000000000000000000000000020\n" + FALLBACK},
};

// Expander k at 0x20 + k has port A at 32 + 8k and port B at 96 + 8k, and the PCF8574A chips
// follow from 160. Pin 104 is therefore port B of the chip at 0x21, which a PCF8574 doesn't have.
// The warning comes at whichever line completes the pair, the pin's or the chip's, so the rows try
// both orders. The pin keeps its key or its place in the combo all the same. In "IRQ 5 0x50 MCP"
// both faults are told, the address first.
TEST(ConfigFile, ChipTypes)
{
    for (const ConfigCase &c : chipTypeCases)
        checkCase(c);
}

// Besides the tables, these rows fix what the levels let through. Level 1 tells mistakes but not
// assignments, and level 0 neither, while the mcpMask line is still printed at level 0. A second
// "DEBUG 0" adds no message, since the level is 0 by then. A byte-order mark is skipped just at
// the very start, so of two marks in a row the second ends up in the first word.
TEST(ConfigFile, EdgeCases)
{
    for (const ConfigCase &c : edgeCases)
        checkCase(c);
}

// Every name and code is held against the kernel's own constants, so a typo
// in either cannot pass.
#define KERNEL_KEY(name) {#name, KEY_##name}
// The order matters as well as the content: entry i here is compared with entry i of keyNameTable,
// so a new name can't be slipped in between. The macro's # and ## use the argument as written,
// which lets bare digits and 102ND through: KERNEL_KEY(1) becomes {"1", KEY_1}.
const KeyName kernelKeys[] = {
    KERNEL_KEY(RESERVED), KERNEL_KEY(ESC), KERNEL_KEY(1), KERNEL_KEY(2), KERNEL_KEY(3),
    KERNEL_KEY(4), KERNEL_KEY(5), KERNEL_KEY(6), KERNEL_KEY(7), KERNEL_KEY(8), KERNEL_KEY(9),
    KERNEL_KEY(0), KERNEL_KEY(MINUS), KERNEL_KEY(EQUAL), KERNEL_KEY(BACKSPACE), KERNEL_KEY(TAB),
    KERNEL_KEY(Q), KERNEL_KEY(W), KERNEL_KEY(E), KERNEL_KEY(R), KERNEL_KEY(T), KERNEL_KEY(Y),
    KERNEL_KEY(U), KERNEL_KEY(I), KERNEL_KEY(O), KERNEL_KEY(P), KERNEL_KEY(LEFTBRACE),
    KERNEL_KEY(RIGHTBRACE), KERNEL_KEY(ENTER), KERNEL_KEY(LEFTCTRL), KERNEL_KEY(A),
    KERNEL_KEY(S), KERNEL_KEY(D), KERNEL_KEY(F), KERNEL_KEY(G), KERNEL_KEY(H), KERNEL_KEY(J),
    KERNEL_KEY(K), KERNEL_KEY(L), KERNEL_KEY(SEMICOLON), KERNEL_KEY(APOSTROPHE),
    KERNEL_KEY(GRAVE), KERNEL_KEY(LEFTSHIFT), KERNEL_KEY(BACKSLASH), KERNEL_KEY(Z),
    KERNEL_KEY(X), KERNEL_KEY(C), KERNEL_KEY(V), KERNEL_KEY(B), KERNEL_KEY(N), KERNEL_KEY(M),
    KERNEL_KEY(COMMA), KERNEL_KEY(DOT), KERNEL_KEY(SLASH), KERNEL_KEY(RIGHTSHIFT),
    KERNEL_KEY(KPASTERISK), KERNEL_KEY(LEFTALT), KERNEL_KEY(SPACE), KERNEL_KEY(CAPSLOCK),
    KERNEL_KEY(F1), KERNEL_KEY(F2), KERNEL_KEY(F3), KERNEL_KEY(F4), KERNEL_KEY(F5),
    KERNEL_KEY(F6), KERNEL_KEY(F7), KERNEL_KEY(F8), KERNEL_KEY(F9), KERNEL_KEY(F10),
    KERNEL_KEY(NUMLOCK), KERNEL_KEY(SCROLLLOCK), KERNEL_KEY(KP7), KERNEL_KEY(KP8),
    KERNEL_KEY(KP9), KERNEL_KEY(KPMINUS), KERNEL_KEY(KP4), KERNEL_KEY(KP5), KERNEL_KEY(KP6),
    KERNEL_KEY(KPPLUS), KERNEL_KEY(KP1), KERNEL_KEY(KP2), KERNEL_KEY(KP3), KERNEL_KEY(KP0),
    KERNEL_KEY(KPDOT), KERNEL_KEY(ZENKAKUHANKAKU), KERNEL_KEY(102ND), KERNEL_KEY(F11),
    KERNEL_KEY(F12), KERNEL_KEY(RO), KERNEL_KEY(KATAKANA), KERNEL_KEY(HIRAGANA),
    KERNEL_KEY(HENKAN), KERNEL_KEY(KATAKANAHIRAGANA), KERNEL_KEY(MUHENKAN),
    KERNEL_KEY(KPJPCOMMA), KERNEL_KEY(KPENTER), KERNEL_KEY(RIGHTCTRL), KERNEL_KEY(KPSLASH),
    KERNEL_KEY(SYSRQ), KERNEL_KEY(RIGHTALT), KERNEL_KEY(LINEFEED), KERNEL_KEY(HOME),
    KERNEL_KEY(UP), KERNEL_KEY(PAGEUP), KERNEL_KEY(LEFT), KERNEL_KEY(RIGHT), KERNEL_KEY(END),
    KERNEL_KEY(DOWN), KERNEL_KEY(PAGEDOWN), KERNEL_KEY(INSERT), KERNEL_KEY(DELETE),
    KERNEL_KEY(MACRO),
};

// Reads text as a file at level 3, into map; returns what was printed.
std::string readText(std::string text, PinMap &map)
{
    // With a start-up level of 0, a text without a DEBUG line ends with the fallback message. Most
    // texts below begin with DEBUG 1 or DEBUG 0 to avoid that, and to keep the assignment messages
    // out of the expectation.
    Log log{"quillmox", "/usr/sbin/quillmox", 3, 0};
    // Clearing here lets a test call readText twice with the same map; the second result then owes
    // nothing to the first text.
    clearPinMap(map);
    FILE *file = fmemopen(text.data(), text.size(), "r");
    EXPECT_NE(file, nullptr);
    // ASSERT_NE needs a function that returns void, so the failure is recorded with EXPECT_NE and
    // the function left by hand; going on would hand a null stream to the reader.
    if (file == nullptr)
        return "";
    CapturedOutput output;
    readConfigFile(file, boardLineNumbering(false), log, map);
    return output.stop();
}

// Where keys go: KEY_ names to the keyboard, BTN_ lines to the pad of the
// last valid PAD line before them (pad 1 before any), the combo's key too.
TEST(ConfigFile, GamepadLines)
{
    // A row lists just the pins that end up with a key. The check reads the absence of a pin as
    // "no key, and its device is the keyboard", so a row also proves that nothing else was
    // touched.
    struct Case {
        const char *name;
        const char *text;
        std::map<int, int> devices; // key pins: where each goes
        // Stated in each row, as KEYBOARD where the file has no combo. "PAD 4" followed by
        // "BTN_MODE 5 6" expects 4: a combo's key follows the PAD line just as a single pin's key
        // does.
        int comboDevice;
        // Bit n - 1 stands for pad n, so "PAD 3 stick" gives 0x04. In the row with the bad lines
        // "PAD 2 STIK" must leave it at 0: the misspelt word is reported and the pad's d-pad is
        // not made a stick.
        uint8_t stickPads;
        std::string messages;
    } cases[] = {
        {"keys and buttons before any PAD line", "DEBUG 0\nENTER 17\nBTN_SOUTH 5\nPOWER 6\n",
         {{17, KEYBOARD}, {5, 1}, {6, KEYBOARD}}, KEYBOARD, 0, "quillmox: debug level 0\n"},
        {"two pads, one a stick", "DEBUG 0\nPAD 2\nBTN_A 5\nKEY_ESC 6\nPAD 1\nbtn_b 7\nPAD 3 stick\nBTN_DPAD_UP 8\n",
         {{5, 2}, {6, KEYBOARD}, {7, 1}, {8, 3}}, KEYBOARD, 0x04, "quillmox: debug level 0\n"},
        {"a bad PAD line changes nothing", "DEBUG 1\nPAD 2\nPAD 9\nPAD x\nPAD 0\nBTN_SOUTH 5\nPAD 2 STIK\n",
         {{5, 2}}, KEYBOARD, 0,
         "quillmox: debug level 1\n"
         "quillmox: invalid pad number '9': pad number must be 1..8 (not fatal, continuing)\n"
         "quillmox: invalid pad number 'x': pad number must be 1..8 (not fatal, continuing)\n"
         "quillmox: invalid pad number '0': pad number must be 1..8 (not fatal, continuing)\n"
         "quillmox: extraneous parameter 'STIK' (not fatal, continuing)\n"},
        {"a pad button as the combo's key", "DEBUG 0\nPAD 4\nBTN_MODE 5 6\n", {}, 4, 0, "quillmox: debug level 0\n"},
        {"ground takes a pad's pin back", "DEBUG 0\nBTN_SOUTH 5\nGND 5\n", {}, KEYBOARD, 0, "quillmox: debug level 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinMap map;
        EXPECT_EQ(readText(c.text, map), c.messages);
        for (int pin = 0; pin < PIN_COUNT; pin++) {
            auto found = c.devices.find(pin);
            // Uses isKeyCode and not a test against 0, because a grounded pin holds GND_MARK,
            // which is not 0 and yet no key. The last row depends on it: pin 5 is grounded and is
            // missing from devices.
            EXPECT_EQ(isKeyCode(map.pinKey[pin]), found != c.devices.end()) << "pin " << pin;
            // A pin that loses its button must lose its pad as well. After "BTN_SOUTH 5" and "GND
            // 5" the device has to be KEYBOARD again, or a key given to the pin later could be
            // sent to the wrong device.
            EXPECT_EQ(map.pinDevice[pin], found != c.devices.end() ? found->second : KEYBOARD)
                << "pin " << pin;
        }
        EXPECT_EQ(map.comboDevice, c.comboDevice);
        EXPECT_EQ(map.stickPads, c.stickPads);
    }
}

// HOLD=ms TAP=KEY2: a release before the hold time sends KEY2 instead. A
// tap key that is no key skips the line, as a bad hold time does.
TEST(ConfigFile, TapOrHoldLines)
{
    PinMap map;
    // Five COMBO lines, of which three are kept. The order of TAP= and HOLD= is free, and a bad
    // TAP= drops its line even when its HOLD= is valid. Level 1 keeps the output down to the two
    // mistakes.
    EXPECT_EQ(readText("DEBUG 1\nCOMBO POWER 21 HOLD=3000 TAP=ESC\nCOMBO F1 5 6 tap=key_enter\n"
                       "COMBO F2 7 TAP=ESCC HOLD=500\nCOMBO F3 8 TAP=RESERVED\nPAD 2\nCOMBO BTN_MODE 9 TAP=BTN_START\n",
                       map),
              "quillmox: debug level 1\n"
              "quillmox: unknown key 'ESCC' (not fatal, continuing)\n"
              "quillmox: unknown key 'RESERVED' (not fatal, continuing)\n");
    // Asserted before the entries are read, since the indexes below mean something just when the
    // two bad lines left no gap: the BTN_MODE line is the fifth in the text and has to be entry 2.
    ASSERT_EQ(map.hotkeyCount, 3);
    EXPECT_EQ(map.hotkeys[0].key, KEY_POWER);
    EXPECT_EQ(map.hotkeys[0].holdMs, 3000);
    EXPECT_EQ(map.hotkeys[0].tapKey, KEY_ESC);
    EXPECT_EQ(map.hotkeys[0].tapDevice, KEYBOARD);
    EXPECT_EQ(map.hotkeys[1].tapKey, KEY_ENTER);
    EXPECT_EQ(map.hotkeys[2].tapKey, BTN_START);
    // The tap key has a device of its own next to the hold key's. BTN_START goes to pad 2 because
    // of the PAD line before it, while ESC above stays with the keyboard.
    EXPECT_EQ(map.hotkeys[2].tapDevice, 2);
    EXPECT_EQ(map.hotkeys[2].pins.word[0], 1u << 9);
    // Without TAP=, none.
    EXPECT_EQ(readText("DEBUG 1\nCOMBO POWER 21 HOLD=3000\n", map), "quillmox: debug level 1\n");
    // 0 is the mark for no tap key, which is also why TAP=RESERVED, whose code is 0, can't be
    // accepted as a key. readText cleared the map, so the ESC of the first text must be gone.
    EXPECT_EQ(map.hotkeys[0].tapKey, 0);
}

// COMBO KEY PIN PIN [PIN...] [HOLD=ms]: each valid line adds a hotkey, up
// to 16; its pins are read as key pins are, keyless ones too. A hold time
// out of range skips the whole line: a hotkey must never fire sooner (or
// later) than the file asked.
TEST(ConfigFile, HotkeyLines)
{
    using Hotkeys = std::vector<std::tuple<int32_t, int, int32_t, uint32_t>>; // key, device, hold, pins of word 0
    // Builds one line more than the table holds: F1 to F17, each on pin 4 and a second pin from 5
    // to 21. The 17th must be refused with a message and leave the first 16 as they are.
    std::string many = "DEBUG 1\n";
    Hotkeys sixteen;
    for (int i = 0; i < 17; i++) {
        std::string key = "F";
        key += std::to_string(i + 1);
        many += "COMBO " + key + " 4 " + std::to_string(5 + i) + "\n";
        // The codes are looked up by name because those of the function keys are not consecutive:
        // F11 doesn't follow F10, and F13 doesn't follow F12. The mask for F1 is 0x10 | 1 << 5 =
        // 0x30.
        if (i < HOTKEY_COUNT)
            sixteen.emplace_back(findKeyName(key.c_str())->code, KEYBOARD, HOTKEY_HOLD, 0x10u | 1u << (5 + i));
    }
    // Starts at the colon because the message quotes the offending word before it; each use below
    // supplies that word as it stands in the text.
    const std::string HOLD_RANGE = ": hold time must be 50..10000 ms; the line is skipped (not fatal, continuing)\n";
    // Both ends of the range are tried: 49 and 10001 are refused, 50 (also as 0x32) and 10000 are
    // taken. One bad HOLD= is enough to lose the line even beside a good one, in either order. A
    // bad pin is milder: "COMBO ENTER 5 x 6" keeps pins 5 and 6 and gives 0x60.
    struct Case {
        const char *name;
        std::string text;
        Hotkeys hotkeys;
        std::string messages;
    } cases[] = {
        {"two hotkeys beside today's combo",
         "DEBUG 1\nESC 5 6\nCOMBO ESC 5 6\nCOMBO POWER 5 6 13 HOLD=3000\nPAD 2\ncombo btn_start 20 21 hold=50\n",
         {{KEY_ESC, KEYBOARD, 1500, 0x60}, {KEY_POWER, KEYBOARD, 3000, 0x2060}, {BTN_START, 2, 50, 0x300000}},
         "quillmox: debug level 1\n"},
        {"bad words", "DEBUG 1\nCOMBO ENTR 5 6\nCOMBO ENTER\nCOMBO ENTER 5 6 7 8 9 10 11 12 13\n"
                      "COMBO ENTER 5 x 6 HOLD=49\nCOMBO ENTER 5 6 HOLD=10001\nCOMBO ENTER 5 x 6\n",
         {{KEY_ENTER, KEYBOARD, 1500, 0x60}},
         "quillmox: debug level 1\n"
         "quillmox: unknown key 'ENTR' (not fatal, continuing)\n"
         "quillmox: a hotkey takes 1 to 8 pins, not 0 (not fatal, continuing)\n"
         "quillmox: a hotkey takes 1 to 8 pins, not 9 (not fatal, continuing)\n"
         "quillmox: invalid pin 'x' (not fatal, continuing)\n"
         "quillmox: invalid hold time 'HOLD=49'" + HOLD_RANGE +
         "quillmox: invalid hold time 'HOLD=10001'" + HOLD_RANGE +
         "quillmox: invalid pin 'x' (not fatal, continuing)\n"},
        {"one pin: a long press", "DEBUG 1\nCOMBO POWER 21 HOLD=3000\nCOMBO ESC 5\n",
         {{KEY_POWER, KEYBOARD, 3000, 1u << 21}, {KEY_ESC, KEYBOARD, 1500, 0x20}}, "quillmox: debug level 1\n"},
        {"a hold out of range skips the line, not only the word",
         "DEBUG 1\nCOMBO POWER 13 19 5 HOLD=12000\nCOMBO ESC 13 19\n",
         {{KEY_ESC, KEYBOARD, 1500, 0x82000}},
         "quillmox: debug level 1\nquillmox: invalid hold time 'HOLD=12000'" + HOLD_RANGE},
        {"hold words that are no time, and one bad among good ones",
         "DEBUG 1\nCOMBO A 5 6 HOLD=\nCOMBO B 5 6 HOLD=x\nCOMBO C 5 6 HOLD=1.5\nCOMBO D 5 6 HOLD=-100\n"
         "COMBO E 5 6 HOLD=500 HOLD=0\nCOMBO F 5 6 HOLD=99999999999 HOLD=500\nCOMBO G 5 6 HOLD=10000\n"
         "COMBO H 7 8 HOLD=0x32\n",
         {{KEY_G, KEYBOARD, 10000, 0x60}, {KEY_H, KEYBOARD, 50, 0x180}},
         "quillmox: debug level 1\n"
         "quillmox: invalid hold time 'HOLD='" + HOLD_RANGE +
         "quillmox: invalid hold time 'HOLD=x'" + HOLD_RANGE +
         "quillmox: invalid hold time 'HOLD=1.5'" + HOLD_RANGE +
         "quillmox: invalid hold time 'HOLD=-100'" + HOLD_RANGE +
         "quillmox: invalid hold time 'HOLD=0'" + HOLD_RANGE +
         "quillmox: invalid hold time 'HOLD=99999999999'" + HOLD_RANGE},
        {"a skipped line is skipped at DEBUG 0 too, silently",
         "DEBUG 0\nCOMBO POWER 13 19 5 HOLD=12000\n", {}, "quillmox: debug level 0\n"},
        {"sixteen at most", many, sixteen,
         "quillmox: debug level 1\n"
         "quillmox: too many hotkeys: 16 at most (not fatal, continuing)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinMap map;
        EXPECT_EQ(readText(c.text, map), c.messages);
        // Ends the test when the counts differ, since the loop below would otherwise compare
        // entries that the reader never filled in.
        ASSERT_EQ(map.hotkeyCount, c.hotkeys.size());
        uint32_t allPins = 0;
        for (size_t h = 0; h < c.hotkeys.size(); h++) {
            // The mask covers word 0 alone, which is enough because the rows use SoC lines below
            // 32. A row with an expander pin would need more than this tuple can say.
            auto [key, device, hold, pins] = c.hotkeys[h];
            EXPECT_EQ(map.hotkeys[h].key, key) << h;
            EXPECT_EQ(map.hotkeys[h].device, device) << h;
            EXPECT_EQ(map.hotkeys[h].holdMs, hold) << h;
            EXPECT_EQ(map.hotkeys[h].pins.word[0], pins) << h;
            // The stored count has to match the distinct pins in the mask: 0x2060 has three bits,
            // for pins 5, 6 and 13.
            EXPECT_EQ(map.hotkeys[h].pinCount, __builtin_popcount(pins)) << h;
            allPins |= pins;
        }
        // hotkeyPins is the union over the hotkeys, so pins that several of them share, such as 5
        // and 6 in the first row, count once. A line that was skipped must not leave its pins
        // behind here.
        EXPECT_EQ(map.hotkeyPins.word[0], allPins);
        // Keyless members are pulled up and read.
        EXPECT_EQ(map.pullUpMask() & allPins, allPins);
    }
}

// ENCODER KEY_CW KEY_CCW PIN_A PIN_B [DETENT=4|2|1]: both pins SoC lines or
// both on one expander chip, pins no other line has; up to 8. Anything
// wrong skips the line, and a later line's pin that is an encoder's is left
// out of that line.
TEST(ConfigFile, EncoderLines)
{
    // The two directions have a key and a device each, because they can go to different places:
    // after "PAD 2", "ENCODER BTN_A ESC 7 8" sends one way to pad 2 and the other to the keyboard.
    struct Want {
        int pinA, pinB;
        int32_t keyCw, keyCcw;
        int deviceCw, deviceCcw;
        int detent;
    };
    // Nine encoders on the pin pairs 2 and 3, 4 and 5, up to 18 and 19. No pair overlaps another,
    // so the ninth can be refused for the limit alone and not for a pin in use.
    std::string nine = "DEBUG 1\n";
    std::vector<Want> eight;
    for (int e = 0; e < 9; e++) {
        nine += "ENCODER UP DOWN " + std::to_string(2 * e + 2) + " " + std::to_string(2 * e + 3) + "\n";
        if (e < 8)
            eight.push_back({2 * e + 2, 2 * e + 3, KEY_UP, KEY_DOWN, KEYBOARD, KEYBOARD, 4});
    }
    const std::string HEAD = "quillmox: debug level 1\n";
    const std::string TAIL = " (not fatal, continuing)\n";
    // A refused encoder must not claim its pins. In the row of pins in use, "5 6" fails because of
    // 5, and the next line "6 7" is then refused for 7 and not for 6. The other way round, later
    // lines lose just the encoder's pin: "ESC 6 7 8" goes on with 7 and 8, and "IRQ 5 0x20" has no
    // line left and sets up nothing, hence no mcpMask message.
    struct Case {
        const char *name;
        std::string text;
        std::vector<Want> encoders;
        std::string messages;
        // Has a default so that most rows can leave it out; such a row then asserts that no pin
        // has a key at all.
        std::map<int, int32_t> keys = {}; // pins with a key
    } cases[] = {
        {"a volume knob, 4 transitions a detent", "DEBUG 1\nENCODER VOLUMEUP VOLUMEDOWN 5 6\n",
         {{5, 6, KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEYBOARD, KEYBOARD, 4}}, HEAD},
        {"DETENT=2 and =1, KEY_ names, any case",
         "DEBUG 1\nencoder key_up key_down 5 6 detent=2\nENCODER LEFT RIGHT 7 8 DETENT=1\n",
         {{5, 6, KEY_UP, KEY_DOWN, KEYBOARD, KEYBOARD, 2}, {7, 8, KEY_LEFT, KEY_RIGHT, KEYBOARD, KEYBOARD, 1}},
         HEAD},
        {"pad buttons go to the current PAD", "DEBUG 1\nPAD 2\nENCODER BTN_TL BTN_TR 5 6\nENCODER BTN_A ESC 7 8\n",
         {{5, 6, BTN_TL, BTN_TR, 2, 2, 4}, {7, 8, BTN_A, KEY_ESC, 2, KEYBOARD, 4}}, HEAD},
        {"both pins on one expander chip, its two ports", "DEBUG 1\nIRQ 4 0x20\nENCODER UP DOWN 32 96\n",
         {{32, 96, KEY_UP, KEY_DOWN, KEYBOARD, KEYBOARD, 4}}, HEAD + "mcpMask is : 16\n"},
        {"bad words skip the line",
         "DEBUG 1\nENCODER UPP DOWN 5 6\nENCODER UP RESERVED 5 6\nENCODER UP DOWN 5 x\nENCODER UP DOWN 5 6 DETENT=3\n"
         "ENCODER UP DOWN 5 6 DETENT=\n",
         {},
         HEAD + "quillmox: unknown key 'UPP'" + TAIL + "quillmox: unknown key 'RESERVED'" + TAIL +
             "quillmox: invalid pin 'x'" + TAIL +
             "quillmox: invalid detent 'DETENT=3': detent must be 4, 2 or 1 transitions; the line is skipped" + TAIL +
             "quillmox: invalid detent 'DETENT=': detent must be 4, 2 or 1 transitions; the line is skipped" + TAIL},
        {"two pins, not one, three or the same twice",
         "DEBUG 1\nENCODER UP DOWN\nENCODER UP DOWN 5\nENCODER UP DOWN 5 6 7\nENCODER UP DOWN 5 5\n", {},
         HEAD + "quillmox: an encoder takes 2 pins, not 0" + TAIL + "quillmox: an encoder takes 2 pins, not 1" + TAIL +
             "quillmox: an encoder takes 2 pins, not 3" + TAIL +
             "quillmox: an encoder takes 2 pins, not pin 5 twice" + TAIL},
        {"pins on different chips",
         "DEBUG 1\nIRQ 4 0x20\nIRQ 17 0x21\nENCODER UP DOWN 5 32\nENCODER UP DOWN 32 40\nENCODER UP DOWN 96 104\n", {},
         HEAD + "mcpMask is : 16\nmcpMask is : 131088\n" + "quillmox: encoder pins 5 and 32 are on different chips" + TAIL +
             "quillmox: encoder pins 32 and 40 are on different chips" + TAIL +
             "quillmox: encoder pins 96 and 104 are on different chips" + TAIL},
        {"a pin in use already is refused",
         "DEBUG 1\nENTER 5\nENCODER UP DOWN 5 6\nGND 7\nENCODER UP DOWN 6 7\nESC 8 9\nENCODER UP DOWN 9 10\n"
         "IRQ 11 0x20\nENCODER UP DOWN 12 11\n",
         {},
         HEAD + "quillmox: pin 5 is in use already: an encoder's pins are its own" + TAIL +
             "quillmox: pin 7 is in use already: an encoder's pins are its own" + TAIL +
             "quillmox: pin 9 is in use already: an encoder's pins are its own" + TAIL + "mcpMask is : 2048\n" +
             "quillmox: pin 11 is in use already: an encoder's pins are its own" + TAIL,
         {{5, KEY_ENTER}, {7, GND_MARK}}},
        {"a later line leaves an encoder's pins out",
         "DEBUG 1\nENCODER UP DOWN 5 6\nENTER 5\nGND 6\nESC 6 7 8\nENCODER LEFT RIGHT 6 9\nIRQ 5 0x20\n",
         {{5, 6, KEY_UP, KEY_DOWN, KEYBOARD, KEYBOARD, 4}},
         HEAD + "quillmox: pin '5' is an encoder's, so this line leaves it out" + TAIL +
             "quillmox: pin '6' is an encoder's, so this line leaves it out" + TAIL +
             "quillmox: pin '6' is an encoder's, so this line leaves it out" + TAIL +
             "quillmox: pin 6 is in use already: an encoder's pins are its own" + TAIL +
             "quillmox: pin '5' is an encoder's, so this line leaves it out" + TAIL},
        {"eight at most", nine, eight, HEAD + "quillmox: too many encoders: 8 at most" + TAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinMap map;
        EXPECT_EQ(readText(c.text, map), c.messages);
        ASSERT_EQ(map.encoderCount, c.encoders.size());
        // Collected from the expected encoders, to be held against encoderPins and then used for
        // the checks of role, pull and input.
        PinSet pins{};
        for (size_t e = 0; e < c.encoders.size(); e++) {
            const Want &w = c.encoders[e];
            const Encoder &got = map.encoders[e];
            EXPECT_EQ(got.pinA, w.pinA) << e;
            EXPECT_EQ(got.pinB, w.pinB) << e;
            EXPECT_EQ(got.keyCw, w.keyCw) << e;
            EXPECT_EQ(got.keyCcw, w.keyCcw) << e;
            EXPECT_EQ(got.deviceCw, w.deviceCw) << e;
            EXPECT_EQ(got.deviceCcw, w.deviceCcw) << e;
            EXPECT_EQ(got.detent, w.detent) << e;
            pinSetAdd(pins, w.pinA);
            pinSetAdd(pins, w.pinB);
        }
        // Equality and not inclusion: a pin left over from a refused line would make the set too
        // large.
        EXPECT_TRUE(pinSetEqual(map.encoderPins, pins));
        // Pulled up and read: SoC lines in the pull-up mask, expander pins inputs.
        EXPECT_EQ(map.pullUpMask() & pinSetSocLines(pins), pinSetSocLines(pins));
        pinSetForEach(pins, [&](int pin) {
            EXPECT_EQ(roleOf(map, pin), PinRole::ENCODER_PIN) << pin;
            // An encoder's keys live in the Encoder entry, not in pinKey. A code left here would
            // make the pin look like an ordinary button as well.
            EXPECT_EQ(map.pinKey[pin], 0) << pin;
            if (pin >= FIRST_EXPANDER_PIN) {
                // The two-way choice is enough for the pins used here, 32 and 96, which are the
                // first pins of chip 0's two ports.
                int port = pin < FIRST_PORT_B_PIN ? PORT_A : PORT_B;
                int chip = expanderOfPin(pin);
                // The bit is the pin's distance from the first pin of its port: 96 - 96 = 0 for
                // port B of chip 0. If it were missing from the input mask, the pin would not be
                // set up to be read.
                EXPECT_TRUE((map.expanderInputMask(chip, port) >> (pin - firstExpanderPin(chip, port))) & 1u) << pin;
            }
        });
        for (int pin = 0; pin < PIN_COUNT; pin++) {
            auto found = c.keys.find(pin);
            // Encoder pins were checked above; the rest must have the key the row gives, or 0.
            // This catches a refused ENCODER line that changes a pin's earlier key or ground.
            if (!pinSetHas(pins, pin)) {
                EXPECT_EQ(map.pinKey[pin], found == c.keys.end() ? 0 : found->second) << pin;
            }
        }
        // "ESC 6 7 8" after an encoder on 5 and 6 is the row this is for: pin 6 must not turn up
        // in the combo.
        EXPECT_FALSE(pinSetIntersects(map.comboMask, pins));
    }
}

// PULLDOWN PIN...: SoC lines whose button goes to 3V3, pulled down and
// pressed when high; NOPULL PIN...: lines and expander pins with a resistor
// of their own, no internal pull. The last of the two for a pin wins. An
// expander pin has no pull-down; ground lines take neither, and an INT line
// is never pulled down, whatever the file says.
TEST(ConfigFile, PullLines)
{
    const std::string HEAD = "quillmox: debug level 1\n";
    const std::string TAIL = " (not fatal, continuing)\n";
    // The masks combine the pull asked for with the use of the pin, and the order of the two lines
    // must not matter: the rows put PULLDOWN both before and after the key line. A pull on a pin
    // that nothing else uses appears in no mask. For "PULLDOWN 17 18" then "NOPULL 17", pin 17
    // moves to noPull and 18 stays pulled down.
    struct Case {
        const char *name;
        std::string text;
        uint32_t pullUp, pullDown, noPull; // the SoC line masks
        // "A 32 33" gives 0x03, the first two pins of the port. With "NOPULL 33" bit 1 has to
        // disappear and leave 0x01, though the pin still has its key.
        uint8_t chip0PortA;                // pull-ups among the inputs of 0x20's port A
        std::string messages;
    } cases[] = {
        {"buttons to ground, as ever", "DEBUG 1\nENTER 17\nIRQ 27 0x20\nA 32 33\n", 1u << 17 | 1u << 27, 0, 0, 0x03,
         HEAD + "mcpMask is : 134217728\n"},
        {"a button to 3V3, before or after its key", "DEBUG 1\nPULLDOWN 17\nENTER 17\npulldown 5\nESC 5\n", 0,
         1u << 5 | 1u << 17, 0, 0, HEAD},
        {"external resistors on a line, an INT line and expander pins",
         "DEBUG 1\nNOPULL 4 27 33\nENTER 4\nIRQ 27 0x20\nA 32\nB 33\nnopull 6\nCOMBO F1 6\n", 0, 0,
         1u << 4 | 1u << 6 | 1u << 27, 0x01, HEAD + "mcpMask is : 134217728\n"},
        {"the last word for a pin wins", "DEBUG 1\nPULLDOWN 17 18\nNOPULL 17\nENTER 17\nESC 18\nNOPULL 19\nPULLDOWN 19\nA 19\n",
         0, 1u << 18 | 1u << 19, 1u << 17, 0, HEAD},
        {"an expander pin has no pull-down", "DEBUG 1\nPULLDOWN 32 17 96\nENTER 17\nA 32\nB 96\nIRQ 4 0x20\n",
         1u << 4, 1u << 17, 0, 0x01,
         HEAD + "quillmox: pin '32' is an expander's, which has no pull-down" + TAIL +
             "quillmox: pin '96' is an expander's, which has no pull-down" + TAIL + "mcpMask is : 16\n"},
        {"ground lines take neither", "DEBUG 1\nGND 22 23\nPULLDOWN 22\nNOPULL 23\n", 0, 0, 0, 0, HEAD},
        {"an INT line is never pulled down", "DEBUG 1\nPULLDOWN 27\nIRQ 27 0x20\nA 32\n", 1u << 27, 0, 0, 0x01,
         HEAD + "mcpMask is : 134217728\n"},
        {"an encoder's pins take a pull too", "DEBUG 1\nENCODER UP DOWN 5 6\nPULLDOWN 5 6\nENCODER LEFT RIGHT 7 8\nNOPULL 8\n",
         1u << 7, 1u << 5 | 1u << 6, 1u << 8, 0, HEAD},
        {"a pull on a pin the file uses for nothing sets up nothing", "DEBUG 1\nPULLDOWN 9\nNOPULL 10 40\n", 0, 0, 0, 0,
         HEAD},
        {"bad pins", "DEBUG 1\nPULLDOWN x 17 224\nNOPULL -1\nENTER 17\n", 0, 1u << 17, 0, 0,
         HEAD + "quillmox: invalid pin 'x'" + TAIL + "quillmox: invalid pin '224'" + TAIL +
             "quillmox: invalid pin '-1'" + TAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinMap map;
        EXPECT_EQ(readText(c.text, map), c.messages);
        EXPECT_EQ(map.pullUpMask(), c.pullUp);
        EXPECT_EQ(map.pullDownMask(), c.pullDown);
        EXPECT_EQ(map.noPullMask(), c.noPull);
        EXPECT_EQ(map.expanderPullUpMask(0, PORT_A), c.chip0PortA);
        // A line may have one setting at most, so the three masks must not share a bit. The
        // comparisons above imply this for the rows as written; stating it also catches a row
        // whose own expectation is contradictory.
        EXPECT_EQ(map.pullUpMask() & map.pullDownMask(), 0u);
        EXPECT_EQ(map.pullUpMask() & map.noPullMask(), 0u);
        EXPECT_EQ(map.pullDownMask() & map.noPullMask(), 0u);
    }
    // What the reader tells at level 3, as it tells of a ground.
    PinMap map;
    // Without a DEBUG line the level stays 3, so the settings are told, and the fallback message
    // ends the output. A SoC line is named by its GPIO number and an expander pin by its chip and
    // port: pin 33 is GPA1 of the chip at 0x20.
    EXPECT_EQ(readText("PULLDOWN 17\nNOPULL 4 33\n", map),
              "quillmox: GPIO17 pulled down\nquillmox: GPIO04 not pulled\nquillmox: pin 33 (0x20 GPA1) not pulled\n" + FALLBACK);
    EXPECT_EQ(pullOf(map, 17), PinPull::DOWN);
    EXPECT_EQ(pullOf(map, 33), PinPull::NONE);
    // pullOf gives the setting of a pin and not its use: pin 5 is named nowhere in the text and
    // still answers UP, while pullUpMask leaves such a pin out.
    EXPECT_EQ(pullOf(map, 5), PinPull::UP);
}

// Today's names keep their codes and their order at the head of the table;
// the rest of the kernel's names are read too, with KEY_ or without, BTN_
// with it, in any case; markers of the header are no keys.
// ADC ADDRESS [TYPE] [RDY=LINE] [RATE=n] and AXIS PAD NAME ADDRESS CHANNEL
// [MIN=raw] [CENTER=raw] [MAX=raw] [DEADZONE=percent] [INVERT]: the
// converter's line before its axes, raw codes in its own range, each
// channel and each pad's axis once; a bad word skips the line. A pad's X
// and Y come from a converter or from STICK, whichever line comes first.
TEST(ConfigFile, AnalogLines)
{
    // k is both the index in map.converters and the distance from address 0x48, so "ADC 1" and
    // "ADC 0x49" are the same converter. A readyLine of -1 means none, and 125 is the rate without
    // RATE=.
    struct WantConverter {
        int k;
        ConverterType type;
        int readyLine;
        int rate;
    };
    // Holds the values after the defaults are filled in. An ADS1115 axis with no options expects
    // 0, 13200 and 26400 with a dead zone of 8, an ADS1015 one 0, 825 and 1650.
    struct WantAxis {
        int pad, kind, converter, channel;
        int32_t min, center, max;
        int deadzone;
        bool invert;
    };
    const std::string HEAD = "quillmox: debug level 1\n";
    const std::string TAIL = " (not fatal, continuing)\n";
    // Short names for the kind numbers so that the rows read like the AXIS lines they check. They
    // must stay equal to the numbers the reader stores in AnalogAxis::kind.
    const auto X = 0, Y = 1, RX = 2, RY = 3, Z = 4, RZ = 5;
    // An unknown last word is treated differently by the two commands: "ADC 0x48 ADS1115 RATE=100
    // FOO" is kept, while an AXIS line with SPIN is skipped. An RDY line already in use costs the
    // converter its RDY and not its place. CENTER has to lie between MIN and MAX for X, but Z and
    // RZ ignore it, so RZ with 100, 13200 and 2000 is valid. Refused lines take nothing: channel
    // 1, refused for pad 1, is free for pad 2 afterwards.
    struct Case {
        const char *name;
        std::string text;
        std::vector<WantConverter> converters;
        std::vector<WantAxis> axes;
        std::string messages;
        // Bit n - 1 is pad n, so 0x05 in the last row means pads 1 and 3. Pad 2 is missing because
        // its Y comes from a converter, while pad 3 has just Z there and may still be a stick.
        uint8_t stickPads = 0;
        std::map<int, int32_t> keys = {};
    } cases[] = {
        {"two sticks on one ADS1115, its RDY on line 17",
         "DEBUG 1\nADC 0x48 RDY=17\nPAD 2\nAXIS 1 X 0x48 0\nAXIS 1 Y 0x48 1 INVERT\n"
         "AXIS 1 RX 0x48 2 MIN=1200 CENTER=13000 MAX=25000 DEADZONE=10\naxis 1 ry 72 3 invert deadzone=0\n",
         {{0, ConverterType::ADS1115, 17, 125}},
         {{1, X, 0, 0, 0, 13200, 26400, 8, false},
          {1, Y, 0, 1, 0, 13200, 26400, 8, true},
          {1, RX, 0, 2, 1200, 13000, 25000, 10, false},
          {1, RY, 0, 3, 0, 13200, 26400, 0, true}},
         HEAD},
        {"an ADS1015 by its number, its rate, triggers",
         "DEBUG 1\nADC 1 ads1015 RATE=250\nADC 0x4B ADS1115 rate=50\nAXIS 3 Z 0x49 3\nAXIS 3 RZ 0x4B 0 MIN=100 MAX=2000\n",
         {{1, ConverterType::ADS1015, -1, 250}, {3, ConverterType::ADS1115, -1, 50}},
         {{3, Z, 1, 3, 0, 825, 1650, 8, false}, {3, RZ, 3, 0, 100, 13200, 2000, 8, false}},
         HEAD},
        {"bad ADC lines are skipped",
         "DEBUG 1\nADC 0x50\nADC 0x48 ADS1116\nADC 0x48 RDY=40\nADC 0x48 RATE=20\nADC 0x48 RATE=501\nADC\n"
         "ADC 0x48 ADS1115 RATE=100 FOO\nADC 0 RATE=60\n",
         {{0, ConverterType::ADS1115, -1, 100}},
         {},
         HEAD + "quillmox: invalid converter address '0x50': converter address must be 0x48..0x4B or 0..3" + TAIL +
             "quillmox: invalid converter type 'ADS1116': converter type must be ADS1115 or ADS1015; "
             "the line is skipped" + TAIL +
             "quillmox: invalid pin '40'" + TAIL +
             "quillmox: invalid rate 'RATE=20': rate must be 50..500 samples per axis per second; "
             "the line is skipped" + TAIL +
             "quillmox: invalid rate 'RATE=501': rate must be 50..500 samples per axis per second; "
             "the line is skipped" + TAIL +
             "quillmox: an ADC line takes a converter's address" + TAIL +
             "quillmox: extraneous parameter 'FOO'" + TAIL +
             "quillmox: the converter at 0x48 is set up already, so the line is skipped" + TAIL},
        {"an RDY line is its own",
         "DEBUG 1\nENTER 17\nADC 0x48 RDY=17\nADC 0x49 RDY=22\nADC 0x4A RDY=22\nESC 22\nIRQ 22 0x20\n",
         {{0, ConverterType::ADS1115, -1, 125}, {1, ConverterType::ADS1115, 22, 125},
          {2, ConverterType::ADS1115, -1, 125}},
         {},
         HEAD + "quillmox: pin 17 is in use already, so the converter at 0x48 is read without RDY" + TAIL +
             "quillmox: pin 22 is in use already, so the converter at 0x4A is read without RDY" + TAIL +
             "quillmox: pin '22' is a converter's RDY line, so this line leaves it out" + TAIL +
             "quillmox: pin '22' is a converter's RDY line, so this line leaves it out" + TAIL,
         0, {{17, KEY_ENTER}}},
        {"bad AXIS lines are skipped",
         "DEBUG 1\nADC 0x48\nAXIS 9 X 0x48 0\nAXIS 1 W 0x48 0\nAXIS 1 X 0x49 0\nAXIS 1 X 0x48 4\nAXIS 1 X 0x48\n"
         "AXIS 1 X 0x48 0 MIN=-1\nAXIS 1 X 0x48 0 MAX=32768\nAXIS 1 X 0x48 0 DEADZONE=51\nAXIS 1 X 0x48 0 SPIN\n"
         "AXIS 1 X 0x48 0 MIN=20000 CENTER=10000\nAXIS 1 Z 0x48 0 MIN=500 MAX=400\n",
         {{0, ConverterType::ADS1115, -1, 125}},
         {},
         HEAD + "quillmox: invalid pad number '9': pad number must be 1..8" + TAIL +
             "quillmox: invalid axis 'W': axis must be X, Y, RX, RY, Z or RZ" + TAIL +
             "quillmox: no ADC line before this one sets up the converter at 0x49" + TAIL +
             "quillmox: invalid channel '4': channel must be 0..3" + TAIL +
             "quillmox: an AXIS line takes a pad, an axis, a converter's address and a channel" + TAIL +
             "quillmox: invalid raw value 'MIN=-1': raw value must be 0..32767; the line is skipped" + TAIL +
             "quillmox: invalid raw value 'MAX=32768': raw value must be 0..32767; the line is skipped" + TAIL +
             "quillmox: invalid dead zone 'DEADZONE=51': dead zone must be 0..50 percent; the line is skipped" + TAIL +
             "quillmox: extraneous parameter 'SPIN'; the line is skipped" + TAIL +
             "quillmox: MIN, CENTER and MAX must rise: 20000, 10000, 26400" + TAIL +
             "quillmox: MIN and MAX must rise: 500, 400" + TAIL},
        {"an ADS1015's raw codes are its own",
         "DEBUG 1\nADC 0x48 ADS1015\nAXIS 1 X 0x48 0 MAX=2048\nAXIS 1 X 0x48 0 MAX=2047 CENTER=1000\n",
         {{0, ConverterType::ADS1015, -1, 125}},
         {{1, X, 0, 0, 0, 1000, 2047, 8, false}},
         HEAD + "quillmox: invalid raw value 'MAX=2048': raw value must be 0..2047; the line is skipped" + TAIL},
        {"each channel and each pad's axis once",
         "DEBUG 1\nADC 0x48\nAXIS 1 X 0x48 0\nAXIS 1 X 0x48 1\nAXIS 2 X 0x48 0\nAXIS 2 X 0x48 1\n",
         {{0, ConverterType::ADS1115, -1, 125}},
         {{1, X, 0, 0, 0, 13200, 26400, 8, false}, {2, X, 0, 1, 0, 13200, 26400, 8, false}},
         HEAD + "quillmox: pad 1 has an axis X already" + TAIL +
             "quillmox: channel 0 of the converter at 0x48 is pad 1's X already" + TAIL},
        {"STICK or X and Y from a converter, whichever comes first",
         "DEBUG 1\nADC 0x48\nPAD 1 STICK\nAXIS 1 X 0x48 0\nAXIS 1 RX 0x48 1\nAXIS 2 Y 0x48 2\nPAD 2 STICK\n"
         "AXIS 3 Z 0x48 3\nPAD 3 STICK\n",
         {{0, ConverterType::ADS1115, -1, 125}},
         {{1, RX, 0, 1, 0, 13200, 26400, 8, false}, {2, Y, 0, 2, 0, 13200, 26400, 8, false},
          {3, Z, 0, 3, 0, 13200, 26400, 8, false}},
         HEAD + "quillmox: pad 1's d-pad is its stick (PAD 1 STICK), so its X and Y can't come from a converter" +
             TAIL + "quillmox: pad 2 has X or Y from a converter, so its d-pad stays the hat" + TAIL,
         0x05},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinMap map;
        EXPECT_EQ(readText(c.text, map), c.messages);
        uint32_t ready = 0;
        // Goes over the converters and not over the expectations, so that one set up by mistake is
        // noticed too.
        for (int k = 0; k < CONVERTER_COUNT; k++) {
            // Stays null when the row doesn't list converter k, which is then required to be
            // unused, and its other fields are not looked at.
            const WantConverter *want = nullptr;
            for (const WantConverter &w : c.converters)
                if (w.k == k)
                    want = &w;
            ASSERT_EQ(map.converters[k].inUse, want != nullptr) << k;
            if (want == nullptr)
                continue;
            EXPECT_EQ(map.converters[k].type, want->type) << k;
            EXPECT_EQ(map.converters[k].readyLine, want->readyLine) << k;
            EXPECT_EQ(map.converters[k].rate, want->rate) << k;
            // Guards the shift below, which must not be given -1. A converter without RDY adds
            // nothing to the mask.
            if (want->readyLine >= 0) {
                ready |= 1u << want->readyLine;
                EXPECT_EQ(roleOf(map, want->readyLine), PinRole::ADC_READY);
                // The lookup from line back to converter has to agree with readyLine; with two
                // converters in a row it would show an answer for the wrong one.
                EXPECT_EQ(map.converterOfReadyLine(want->readyLine), k);
            }
        }
        // An RDY line is an open-drain output's: pulled up, watched for its fall.
        EXPECT_EQ(map.readyMask, ready);
        EXPECT_EQ(map.pullUpMask() & ready, ready);
        ASSERT_EQ(map.axisCount, c.axes.size());
        // Axes are compared in the order of their lines, with the refused ones leaving no gap.
        for (size_t a = 0; a < c.axes.size(); a++) {
            const WantAxis &w = c.axes[a];
            const AnalogAxis &got = map.axes[a];
            EXPECT_EQ(got.pad, w.pad) << a;
            EXPECT_EQ(got.kind, w.kind) << a;
            EXPECT_EQ(got.converter, w.converter) << a;
            EXPECT_EQ(got.channel, w.channel) << a;
            EXPECT_EQ(got.min, w.min) << a;
            EXPECT_EQ(got.center, w.center) << a;
            EXPECT_EQ(got.max, w.max) << a;
            EXPECT_EQ(got.deadzone, w.deadzone) << a;
            EXPECT_EQ(got.invert, w.invert) << a;
            // This mask is indexed by the pad number itself, unlike stickPads, where pad 1 is bit
            // 0. An axis alone has to be enough to bring its pad into use, as these rows have no
            // buttons.
            EXPECT_TRUE((map.padsInUse() >> w.pad) & 1u) << a;
        }
        EXPECT_EQ(map.stickPads, c.stickPads);
        for (int pin = 0; pin < PIN_COUNT; pin++) {
            auto found = c.keys.find(pin);
            EXPECT_EQ(map.pinKey[pin], found == c.keys.end() ? 0 : found->second) << pin;
        }
    }
}

// Checks the table in three passes: the first entries by position, chosen words through
// findKeyName, and then the form of the remaining entries up to the one with a null name that ends
// it.
TEST(KeyNames, TheKernelsNamesWithTheirCodes)
{
    constexpr size_t count = sizeof kernelKeys / sizeof kernelKeys[0];
    // Catches a name lost from or added to the list above at build time; the loop alone would
    // simply compare fewer or more entries.
    static_assert(count == 112);
    for (size_t i = 0; i < count; i++) {
        // Asserted first, because the null name marks the end of the table and the lines after it
        // would read past a table that is too short.
        ASSERT_NE(keyNameTable[i].name, nullptr) << "entry " << i;
        EXPECT_STREQ(keyNameTable[i].name, kernelKeys[i].name) << "entry " << i;
        EXPECT_EQ(keyNameTable[i].code, kernelKeys[i].code) << kernelKeys[i].name;
        const KeyName *found = findKeyName(kernelKeys[i].name);
        ASSERT_NE(found, nullptr) << kernelKeys[i].name;
        EXPECT_EQ(found->code, kernelKeys[i].code);
        // These names are written without a prefix and belong to the keyboard. A true here would
        // send the key to a pad.
        EXPECT_FALSE(found->button);
        // Entry 0 is RESERVED with code 0, which stands for no key in a map, so the way back from
        // code to name is tried from entry 1 on.
        if (i > 0) {
            EXPECT_STREQ(keyNameOf(kernelKeys[i].code), kernelKeys[i].name);
        }
    }
    // Several words may share one code, and shown is the single name that keyNameOf gives back for
    // it: BTN_A and BTN_GAMEPAD both come back as BTN_SOUTH. BTN_ names need their prefix, so
    // plain SOUTH is refused, and KEY_ can't be put in front of them. The bare prefixes and the
    // header's markers, such as KEY_MAX, are no names either.
    const struct {
        const char *word;
        int32_t code; // -1: not a key name
        bool button;
        const char *shown;
    } cases[] = {
        {"VOLUMEUP", KEY_VOLUMEUP, false, "VOLUMEUP"},
        {"volumedown", KEY_VOLUMEDOWN, false, "VOLUMEDOWN"},
        {"POWER", KEY_POWER, false, "POWER"},
        {"F13", KEY_F13, false, "F13"},
        {"F24", KEY_F24, false, "F24"},
        {"KEY_ENTER", KEY_ENTER, false, "ENTER"},
        {"key_power", KEY_POWER, false, "POWER"},
        {"PLAYPAUSE", KEY_PLAYPAUSE, false, "PLAYPAUSE"},
        {"HANGUEL", KEY_HANGEUL, false, "HANGEUL"}, // an alias, shown by the header's own name
        {"BTN_SOUTH", BTN_SOUTH, true, "BTN_SOUTH"},
        {"btn_a", BTN_A, true, "BTN_SOUTH"},
        {"BTN_GAMEPAD", BTN_GAMEPAD, true, "BTN_SOUTH"},
        {"BTN_TRIGGER_HAPPY1", BTN_TRIGGER_HAPPY1, true, "BTN_TRIGGER_HAPPY1"},
        {"BTN_TRIGGER_HAPPY40", BTN_TRIGGER_HAPPY40, true, "BTN_TRIGGER_HAPPY40"},
        {"BTN_DPAD_UP", BTN_DPAD_UP, true, "BTN_DPAD_UP"},
        {"BTN_0", BTN_0, true, "BTN_0"},
        {"KEY_BTN_SOUTH", -1},
        {"SOUTH", -1},
        {"MAX", -1},
        {"KEY_MAX", -1},
        {"CNT", -1},
        {"MIN_INTERESTING", -1},
        {"BTN_", -1},
        {"KEY_", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        const KeyName *found = findKeyName(c.word);
        // The rows with -1 leave button and shown at their zero values, so the loop has to go on
        // to the next row before comparing them; there is also no entry to read them from.
        if (c.code < 0) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->code, c.code);
        EXPECT_EQ(found->button, c.button);
        EXPECT_STREQ(keyNameOf(c.code), c.shown);
    }
    size_t total = 0;
    // Starts at entry 1 because RESERVED has the code 0 and would fail the lower bound. The null
    // name ends the walk, and total counts the names passed on the way.
    for (const KeyName *key = keyNameTable + 1; key->name != nullptr; key++, total++) {
        EXPECT_TRUE(key->code >= 1 && key->code <= KEY_MAX) << key->name;
        // The flag must follow from the spelling: an entry with the BTN_ prefix and no flag would
        // go to the keyboard instead of the pad.
        EXPECT_EQ(key->button, strncmp(key->name, "BTN_", 4) == 0) << key->name;
    }
    // A lower limit and not an exact number, since the count depends on the kernel header in use.
    // It catches a table that ends early, which the loop itself would accept.
    EXPECT_GT(total, 600u);
}

TEST(KeyNames, CommandWords)
{
    // In the order of commandTable, as the entries are compared by position. GND and GROUND are
    // two words for one command, so they share a number.
    const std::pair<const char *, int> expected[] = {
        {"GND", COMMAND_GND},     {"GROUND", COMMAND_GND},           {"IRQ", COMMAND_IRQ},
        {"DEBUG", COMMAND_DEBUG}, {"DEBOUNCE", COMMAND_DEBOUNCE}, {"EAGER", COMMAND_EAGER},
        {"I2CBUS", COMMAND_I2CBUS}, {"PAD", COMMAND_PAD}, {"COMBO", COMMAND_COMBO},
        {"ENCODER", COMMAND_ENCODER}, {"PULLDOWN", COMMAND_PULLDOWN}, {"NOPULL", COMMAND_NOPULL},
        {"POLL", COMMAND_POLL}, {"ADC", COMMAND_ADC}, {"AXIS", COMMAND_AXIS}};
    constexpr size_t count = sizeof expected / sizeof expected[0];
    for (size_t i = 0; i < count; i++) {
        EXPECT_STREQ(commandTable[i].name, expected[i].first);
        EXPECT_EQ(commandTable[i].number, expected[i].second);
    }
    // The entry after the last word closes the table with a null name and the number -1. Checking
    // it at index count also proves that the table has no word that is missing from the list
    // above.
    EXPECT_EQ(commandTable[count].name, nullptr);
    EXPECT_EQ(commandTable[count].number, -1);
}

} // namespace
