// MCP23017 set-up, interrupt reads and release, on the in-process bus.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <tuple>
#include <unistd.h>

#include "buttons/buttons.h"
#include "config/pin_map.h"
#include "expander/expander.h"
#include "fake_i2c_bus.h"
#include "fake_uinput.h"
#include "probe/wiring_probe.h"
#include "support.h"

namespace {

constexpr int32_t KEY_CODE_A = 30, KEY_CODE_B = 48;

class ExpanderBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearPinMap(map);
        resetFakeBus();
        log.level = 0;
    }

    void setUpExpanders()
    {
        expanders.setUp(map, log, pressed);
    }

    // Expander 0x21's INT wired to line 4.
    void wire0x21ToLine4()
    {
        map.mcpMask = 1u << 4;
        map.irqChips[4] = 1u << 1;
    }

    // Expander 0x21: key pins 40 and 41, ground pin 46, INT on line 4.
    void keysAndGroundOn0x21()
    {
        map.pinKey[40] = KEY_CODE_A;
        map.pinKey[41] = KEY_CODE_B;
        map.pinKey[46] = GND_MARK;
        wire0x21ToLine4();
    }

    // The set-up announces itself whatever the level; tests here look at the bus.
    void quietSetUp()
    {
        CapturedOutput quiet;
        setUpExpanders();
    }

    PinMap map;
    Log log{"quillmox", "/usr/sbin/quillmox", 0, 0};
    Expanders expanders;
    uint8_t pressed[EXPANDER_COUNT][EXPANDER_PORTS];
    FakeChip &chip0x21 = fakeChips[1];
};

const uint8_t PORT_A_VALUES[11] = {0xff, 0xc3, 0x10, 0x5a, 0xff, 0x00, 0x20, 0x00, 0x77, 0xfe, 0xff};
// Unlike port A's in every register the set-up reads, so a byte from the
// wrong port shows. Index 5 is never used: IOCON is portA[5].
const uint8_t PORT_B_VALUES[11] = {0xff, 0x81, 0x20, 0xa5, 0xff, 0x00, 0x04, 0x00, 0x66, 0xfd, 0xff};

void loadPortA(FakeChip &chip)
{
    for (int i = 0; i < 11; i++)
        chip.portA[i] = PORT_A_VALUES[i];
}

void loadPortB(FakeChip &chip)
{
    for (int i = 0; i < 11; i++)
        chip.portB[i] = PORT_B_VALUES[i];
}

class SetUpLayouts : public ExpanderBus, public ::testing::WithParamInterface<bool> {};

TEST_P(SetUpLayouts, ProgramsPortAWhateverLayoutTheChipStartsIn)
{
    keysAndGroundOn0x21();
    loadPortA(chip0x21);
    loadPortB(chip0x21);
    chip0x21.bankSeparated = GetParam();
    if (GetParam())
        chip0x21.portA[IOCON] = 0xc4; // as a previous run left it
    CapturedOutput output;
    setUpExpanders();
    EXPECT_EQ(output.stop(), "quillmox: Run here!\n");
    const std::vector<std::string> expected = {
        "open /dev/i2c-3",
        "slave 0x21",
        "W 05 00",
        "W 0a c4",
        "W 00",
        "R ff c3",
        // IODIRA: keys in, ground out; IPOLA: no inversion on either.
        "W 00 bf 80",
        "W 00",
        "R bf 80 10 5a ff c4 20 00 77 fe ff",
        // GPINTENA and GPPUA gain the keys, INTCONA 0, OLATA drives ground low.
        "W 00 bf 80 13 5a 00 c4 23 00 77 fe bf",
        "W 08",
        "R 77 fe",
    };
    EXPECT_EQ(fakeBusLog, expected);
    EXPECT_TRUE(chip0x21.bankSeparated);
    EXPECT_EQ(chip0x21.portA[IOCON], 0xc4);
    // Port B as it was; from power-on the first write clears GPINTENB,
    // which is 0 there anyway.
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9, 10})
        EXPECT_EQ(chip0x21.portB[i], PORT_B_VALUES[i]) << i;
    EXPECT_EQ(chip0x21.portB[GPINTENA], GetParam() ? PORT_B_VALUES[GPINTENA] : 0x00);
    // GPIOA 0xfe: pin 40 is held at load time.
    EXPECT_EQ(pressed[1][PORT_A], 0x01);
    EXPECT_EQ(pressed[1][PORT_B], 0x00);
    for (int k : {0, 2, 3, 4, 5, 6, 7})
        EXPECT_EQ(pressed[k][PORT_A] | pressed[k][PORT_B], 0) << k;
    EXPECT_EQ(expanders.descriptor(1), 100);
    for (int k : {0, 2, 3, 4, 5, 6, 7})
        EXPECT_EQ(expanders.descriptor(k), -1) << k;
}

INSTANTIATE_TEST_SUITE_P(StartLayout, SetUpLayouts, ::testing::Values(false, true),
                         [](const auto &info) {
                             return std::string(info.param ? "BankSeparated" : "PowerOn");
                         });

// A combo pin without a key of its own ('ESC 5 32') is set up as a key pin is.
struct ComboPinCase {
    const char *name;
    int keyPin; // -1: none on the chip
    int comboPin;
    int chip;
    const char *direction; // the IODIRA/IPOLA write and its read-back,
    const char *readBack;  // then the port A write
    const char *portA;
};

const ComboPinCase COMBO_PIN_CASES[] = {
    // 'A 33', 'ESC 5 32': bits 0 and 1 of 0x20 are inputs.
    {"BesideAKeyPin", 33, 32, 0, "W 00 ff c0", "R ff c0 10 5a ff c4 20 00 77 fe ff",
     "W 00 ff c0 13 5a 00 c4 23 00 77 fe ff"},
    // 'ESC 5 40' alone: 0x21 is set up for bit 0.
    {"AloneOnTheChip", -1, 40, 1, "W 00 ff c2", "R ff c2 10 5a ff c4 20 00 77 fe ff",
     "W 00 ff c2 11 5a 00 c4 21 00 77 fe ff"},
};

void PrintTo(const ComboPinCase &c, std::ostream *out)
{
    *out << c.name;
}

class ComboPinLayouts : public ExpanderBus,
                        public ::testing::WithParamInterface<std::tuple<ComboPinCase, bool>> {};

TEST_P(ComboPinLayouts, KeylessComboPinGetsPullUpAndInterrupt)
{
    const auto &[c, bankSeparated] = GetParam();
    if (c.keyPin >= 0)
        map.pinKey[c.keyPin] = KEY_CODE_A;
    pinSetAdd(map.comboMask, 5);
    pinSetAdd(map.comboMask, c.comboPin);
    map.comboKey = 1;
    map.mcpMask = 1u << 4;
    map.irqChips[4] = 1u << c.chip;
    FakeChip &chip = fakeChips[c.chip];
    loadPortA(chip);
    chip.bankSeparated = bankSeparated;
    if (bankSeparated)
        chip.portA[IOCON] = 0xc4;
    quietSetUp();
    char slave[16];
    snprintf(slave, sizeof slave, "slave 0x%02x", EXPANDER_BASE_ADDRESS + c.chip);
    const std::vector<std::string> expected = {
        "open /dev/i2c-3", slave, "W 05 00", "W 0a c4", "W 00", "R ff c3",
        c.direction, "W 00", c.readBack, c.portA, "W 08", "R 77 fe",
    };
    EXPECT_EQ(fakeBusLog, expected);
    EXPECT_EQ(expanders.descriptor(c.chip), 100);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComboPinLayouts,
                         ::testing::Combine(::testing::ValuesIn(COMBO_PIN_CASES),
                                            ::testing::Values(false, true)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "BankSeparated" : "PowerOn");
                         });

TEST_F(ExpanderBus, NothingOpenedWithoutPinsButTheLineIsAnnounced)
{
    wire0x21ToLine4();
    CapturedOutput output;
    setUpExpanders();
    EXPECT_EQ(output.stop(), "quillmox: Run here!\n");
    EXPECT_TRUE(fakeBusLog.empty());
    uint8_t chipPins[EXPANDER_PORTS] = {0x55, 0x55};
    EXPECT_FALSE(expanders.read(1, chipPins));
    EXPECT_EQ(chipPins[PORT_A], 0x55);
    EXPECT_TRUE(fakeBusLog.empty());
}

TEST_F(ExpanderBus, GroundOnlyExpanderKeepsInterruptsAndPullUps)
{
    map.pinKey[32] = GND_MARK;
    map.mcpMask = 1u << 4;
    loadPortA(fakeChips[0]);
    quietSetUp();
    EXPECT_EQ(fakeBusLog[6], "W 00 fe c2");
    EXPECT_EQ(fakeBusLog[9], "W 00 fe c2 10 5a 00 c4 20 00 77 fe fe");
}

// Ground pins on 0x21, which no IRQ line names, beside a key on 0x20, whose
// INT is on line 4: the daemon drives them low, and the wiring check's own
// map must leave the chips as the daemon's does.
TEST_F(ExpanderBus, ProbeDrivesTheGroundsOfAChipWithoutIrqLineAsTheDaemonDoes)
{
    map.pinKey[32] = KEY_CODE_A;
    map.pinKey[41] = GND_MARK;
    map.pinKey[105] = GND_MARK;
    map.mcpMask = 1u << 4;
    map.irqChips[4] = 1u << 0;
    quietSetUp();
    const FakeChip daemon0x20 = fakeChips[0], daemon0x21 = chip0x21;
    EXPECT_EQ(daemon0x21.portA[IODIRA] & 0x02, 0);
    EXPECT_EQ(daemon0x21.portA[OLATA] & 0x02, 0);
    EXPECT_EQ(daemon0x21.portB[IODIRA] & 0x02, 0);
    EXPECT_EQ(daemon0x21.portB[OLATA] & 0x02, 0);
    const std::vector<std::string> daemonTraffic = fakeBusLog;
    expanders.release(map);

    resetFakeBus();
    PinMap probe;
    CapturedOutput quiet;
    buildProbeMap(map, PinSet{}, 0, log, probe);
    Expanders probing;
    probing.setUp(probe, log, pressed);
    quiet.stop();
    EXPECT_EQ(fakeBusLog, daemonTraffic);
    EXPECT_EQ(memcmp(&fakeChips[0], &daemon0x20, sizeof daemon0x20), 0);
    EXPECT_EQ(memcmp(&chip0x21, &daemon0x21, sizeof daemon0x21), 0);
    probing.release(probe);
}

// A chip that stops answering during its set-up is in no layout later reads
// could rely on: it is closed and never read, with one message. Whether it
// never answered, or stopped after the first read or at the last one.
TEST_F(ExpanderBus, ChipWhoseSetUpFailsIsClosedAndNeverRead)
{
    const struct {
        const char *name;
        bool present;
        int answerReads;
        std::vector<std::string> bus;
    } cases[] = {
        {"absent", false, -1,
         {"open /dev/i2c-3", "slave 0x21", "W 05 00", "W 0a c4", "W 00", "R failed", "close"}},
        {"stops after one read", true, 1,
         {"open /dev/i2c-3", "slave 0x21", "W 05 00", "W 0a c4", "W 00", "R ff 00",
          "W 00 bf 00", "W 00", "R failed", "close"}},
        {"stops at the last read", true, 2,
         {"open /dev/i2c-3", "slave 0x21", "W 05 00", "W 0a c4", "W 00", "R ff 00",
          "W 00 bf 00", "W 00", "R bf 00 00 00 00 c4 00 00 00 00 00",
          "W 00 bf 00 03 00 00 c4 03 00 00 00 00", "W 08", "R failed", "close"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearPinMap(map);
        expanders = Expanders();
        resetFakeBus();
        log.level = 1;
        keysAndGroundOn0x21();
        chip0x21.present = c.present;
        chip0x21.answerReads = c.answerReads;
        chip0x21.failReads = -1;
        chip0x21.held[0] = 0x01;
        CapturedOutput output;
        setUpExpanders();
        EXPECT_EQ(output.stop(),
                  std::string("quillmox: Run here!\n"
                              "quillmox: expander 0x21 on /dev/i2c-3 did not answer its set-up: ") +
                      (c.present ? "Input/output error" : "No such device or address") +
                      " (not fatal, continuing)\n");
        EXPECT_EQ(fakeBusLog, c.bus);
        EXPECT_EQ(pressed[1][PORT_A], 0);
        EXPECT_EQ(expanders.descriptor(1), -1);
        fakeBusLog.clear();
        uint8_t chipPins[EXPANDER_PORTS] = {0x03, 0x03};
        EXPECT_FALSE(expanders.read(1, chipPins));
        EXPECT_EQ(chipPins[PORT_A], 0x03);
        expanders.release(map);
        EXPECT_TRUE(fakeBusLog.empty());
    }
}

// A chip fresh from power-up has no pull-ups: its inputs float until the
// set-up turns them on. The levels held at start are read after that, so a
// released button is not taken for a held one; a held one still counts.
TEST_F(ExpanderBus, HeldAtStartIsReadWithThePullUpsOn)
{
    for (bool portB : {false, true}) {
        SCOPED_TRACE(portB ? "both ports" : "port A");
        clearPinMap(map);
        expanders = Expanders();
        resetFakeBus();
        keysAndGroundOn0x21();
        if (portB)
            map.pinKey[104] = KEY_CODE_A; // 0x21 GPB0
        chip0x21.pinLevels = true;
        chip0x21.held[0] = 0x02; // pin 41's button, pressed at start
        quietSetUp();
        // Key pins only: the others have no pull-up and float.
        EXPECT_EQ(pressed[1][PORT_A] & 0x03, 0x02);
        EXPECT_EQ(pressed[1][PORT_B] & 0x01, 0x00);
    }
}

// A pin with a resistor of its own (NOPULL) has its GPPU bit off, even when
// an earlier run left it on; it still interrupts on change, and the other
// inputs of its port keep their pull-ups.
TEST_F(ExpanderBus, PinsWithAResistorOfTheirOwnHaveNoPullUp)
{
    keysAndGroundOn0x21();
    map.pinKey[104] = KEY_CODE_A; // 0x21 GPB0
    map.pinKey[105] = KEY_CODE_B;
    for (int pin : {40, 104})
        pinSetAdd(map.noPullPins, pin);
    loadPortA(chip0x21);
    loadPortB(chip0x21);
    chip0x21.portA[GPPUA] = 0x21;
    chip0x21.portB[GPPUA] = 0x05;
    quietSetUp();
    EXPECT_EQ(chip0x21.portA[GPPUA], 0x22);
    EXPECT_EQ(chip0x21.portB[GPPUA], 0x06);
    EXPECT_EQ(chip0x21.portA[GPINTENA], 0x13);
    EXPECT_EQ(chip0x21.portB[GPINTENA] & 0x03, 0x03);
}

// 0x21 is owned by a kernel driver; 0x22 (pin 48, INT on line 5) is free.
TEST_F(ExpanderBus, RefusedAddressIsReportedOnceAndGetsNoTraffic)
{
    const struct {
        uint8_t level;
        const char *message;
    } levels[] = {
        {0, ""},
        {1, "quillmox: can't select I2C address 0x21: Device or resource busy (not fatal, continuing)\n"},
    };
    for (const auto &c : levels) {
        SCOPED_TRACE(int(c.level));
        clearPinMap(map);
        expanders = Expanders();
        resetFakeBus();
        log.level = c.level;
        keysAndGroundOn0x21();
        map.pinKey[48] = KEY_CODE_B;
        map.mcpMask |= 1u << 5;
        map.irqChips[5] = 1u << 2;
        chip0x21.claimed = true;
        CapturedOutput setUpOutput;
        setUpExpanders();
        EXPECT_EQ(setUpOutput.stop(), std::string("quillmox: Run here!\n") + c.message);
        const std::vector<std::string> opening = {"open /dev/i2c-3", "slave 0x21 busy", "close",
                                                  "open /dev/i2c-3", "slave 0x22"};
        ASSERT_GE(fakeBusLog.size(), opening.size());
        EXPECT_EQ(std::vector<std::string>(fakeBusLog.begin(), fakeBusLog.begin() + 5), opening);
        EXPECT_EQ(expanders.descriptor(1), -1);
        EXPECT_EQ(expanders.descriptor(2), 101);
        EXPECT_EQ(fakeChips[2].portA[GPPUA], 0x01);
        EXPECT_EQ(fakeChips[2].portA[GPINTENA], 0x01);
        // An edge on the refused chip's line reads nothing; 0x22 still reads.
        CapturedOutput laterOutput;
        uint8_t refusedPins[EXPANDER_PORTS] = {0x03, 0x03}, freePins[EXPANDER_PORTS] = {};
        EXPECT_FALSE(expanders.read(1, refusedPins));
        fakeChips[2].portA[GPIOA] = 0xfe;
        EXPECT_TRUE(expanders.read(2, freePins));
        expanders.release(map);
        EXPECT_EQ(laterOutput.stop(), "");
        EXPECT_EQ(refusedPins[PORT_A], 0x03);
        EXPECT_EQ(freePins[PORT_A], 0x01);
        EXPECT_EQ(fakeMessagesTo[0x00], 0);
        EXPECT_EQ(fakeMessagesTo[0x21], 0);
        EXPECT_GT(fakeMessagesTo[0x22], 0);
    }
}

// A bus device that does not open (its module not loaded yet, or udev has
// not granted access yet): one message naming it, once for the same error
// over reloads, its path given for the wait, and no chip touched.
TEST_F(ExpanderBus, BusThatDoesNotOpenIsToldOnceAndAwaited)
{
    keysAndGroundOn0x21();
    map.pinKey[48] = KEY_CODE_B; // 0x22, on the same missing bus
    fakeBusOpenFails = true;
    log.level = 1;
    const char *told = "quillmox: Run here!\n"
                       "quillmox: can't open /dev/i2c-3: No such file or directory; its "
                       "expanders wait for it (not fatal, continuing)\n";
    for (const char *expected : {told, "quillmox: Run here!\n"}) {
        CapturedOutput output;
        setUpExpanders();
        EXPECT_EQ(output.stop(), expected);
        EXPECT_EQ(fakeBusLog, std::vector<std::string>{"open /dev/i2c-3"});
        ASSERT_NE(expanders.missingBus(), nullptr);
        EXPECT_STREQ(expanders.missingBus(), "/dev/i2c-3");
        EXPECT_EQ(expanders.chipsInUse(), 0);
        uint8_t chipPins[EXPANDER_PORTS] = {};
        EXPECT_FALSE(expanders.read(1, chipPins));
        expanders.release(map);
        EXPECT_EQ(fakeBusLog.size(), 1u);
        fakeBusLog.clear();
    }
    fakeBusOpenFails = false;
    quietSetUp();
    EXPECT_EQ(expanders.missingBus(), nullptr);
    EXPECT_EQ(expanders.chipsInUse(), 2);
}

TEST_F(ExpanderBus, InterruptReadReplacesOnlyThatExpandersEightPins)
{
    map.pinKey[72] = KEY_CODE_A; // expander 5, 0x25: word 2, bits 8..15
    map.mcpMask = 1u << 9;
    map.irqChips[9] = 1u << 5;
    quietSetUp();
    fakeBusLog.clear();
    ButtonCore buttons;
    for (int k = 0; k < EXPANDER_COUNT; k++)
        buttons.setExpanderPins(k, PORT_A, k == 5 ? 0x00 : 0xff);
    fakeChips[5].portA[GPIOA] = 0x0f;
    uint8_t chipPins[EXPANDER_PORTS] = {};
    ASSERT_TRUE(expanders.read(5, chipPins));
    buttons.setExpanderPins(5, PORT_A, chipPins[PORT_A]);
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"W 08", "R 00 0f"}));
    EXPECT_EQ(chipPins[PORT_B], 0x00);
    EXPECT_EQ(buttons.pressedPins().word[2], 0xfffff0ffu);
    EXPECT_EQ(buttons.pressedPins().word[1], 0xffffffffu);
    EXPECT_EQ(buttons.pressedPins().word[0], 0u);
}

TEST_F(ExpanderBus, ReleaseTurnsGroundPinsBackIntoInputs)
{
    keysAndGroundOn0x21();
    loadPortA(chip0x21);
    quietSetUp();
    fakeBusLog.clear();
    expanders.release(map);
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"W 00", "R bf", "W 00 ff", "close"}));
    EXPECT_EQ(expanders.descriptor(1), -1);
    fakeBusLog.clear();
    expanders.release(map);
    EXPECT_TRUE(fakeBusLog.empty());
}

TEST_F(ExpanderBus, ReloadTurnsAGroundPinIntoAKey)
{
    keysAndGroundOn0x21();
    loadPortA(chip0x21);
    quietSetUp();
    expanders.release(map);
    clearPinMap(map);
    map.pinKey[46] = KEY_CODE_B;
    wire0x21ToLine4();
    setUpExpanders();
    // Pin 46 (bit 6): input, no inversion, interrupt and pull-up on.
    EXPECT_EQ(chip0x21.portA[IODIRA] & 0x40, 0x40);
    EXPECT_EQ(chip0x21.portA[IPOLA] & 0x40, 0x00);
    EXPECT_EQ(chip0x21.portA[GPINTENA] & 0x40, 0x40);
    EXPECT_EQ(chip0x21.portA[GPPUA] & 0x40, 0x40);
}

// Chip 0x21 with pins on port A, port B or both, from either starting
// layout: the set-up, an interrupt read and the release, message by message.
// A word "*hh" is GPINTENB or a value made from it: hh when the chip starts
// bank-separated (GPINTENB 0x20 kept), hh without 0x20 from power-on, where
// the first write clears GPINTENB.
struct PortsCase {
    const char *name;
    void (*configure)(PinMap &map);
    bool paired;                    // the layout after set-up
    std::vector<std::string> setUp; // after "open", "slave 0x21", "W 05 00", "W 0a c4"
    uint8_t held[EXPANDER_PORTS];   // pressed after the set-up
    std::vector<std::string> interrupt;
    uint8_t pressed[EXPANDER_PORTS]; // after GPIOA 0xfc, GPIOB 0xfe
    std::vector<std::string> release;
};

void portAKeysAndGround(PinMap &map) // keys 40, 41; ground 46
{
    map.pinKey[40] = KEY_CODE_A;
    map.pinKey[41] = KEY_CODE_B;
    map.pinKey[46] = GND_MARK;
}

void portBKeysAndGround(PinMap &map) // keys 104, 105 (GPB0, GPB1); ground 110 (GPB6)
{
    map.pinKey[104] = KEY_CODE_A;
    map.pinKey[105] = KEY_CODE_B;
    map.pinKey[110] = GND_MARK;
}

void bothPorts(PinMap &map)
{
    portAKeysAndGround(map);
    portBKeysAndGround(map);
}

void keylessComboPinOnPortB(PinMap &map) // 'ESC 5 104'
{
    pinSetAdd(map.comboMask, 5);
    pinSetAdd(map.comboMask, 104);
    map.comboKey = 1;
}

const std::vector<std::string> PORT_A_SET_UP = {
    "W 00", "R ff c3", "W 00 bf 80", "W 00", "R bf 80 10 5a ff c4 20 00 77 fe ff",
    "W 00 bf 80 13 5a 00 c4 23 00 77 fe bf",
};
// IODIRB (0xff | 0x03) & ~0x40, IPOLB 0x81 & ~0x43; GPINTENB and GPPUB gain
// the keys, INTCONB 0, OLATB drives the ground low.
const std::vector<std::string> PORT_B_SET_UP = {
    "W 10", "R ff 81", "W 10 bf 80", "W 10", "R bf 80 *20 a5 ff c4 04 00 66 fd ff",
    "W 10 bf 80 *23 a5 00 c4 07 00 66 fd bf",
};
// Into the paired layout, then INTCAPA, INTCAPB, GPIOA, GPIOB in one read.
const std::vector<std::string> PAIRED_CAPTURES = {"W 05 44", "W 10", "R 77 66 fe fd"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const PortsCase PORTS_CASES[] = {
    {"PortAOnly", portAKeysAndGround, false, joined({PORT_A_SET_UP, {"W 08", "R 77 fe"}}), {0x01, 0x00},
     {"W 08", "R 77 fc"}, {0x03, 0x00}, {"W 00", "R bf", "W 00 ff", "close"}},
    // Port A is read with port B but never written (IPOLA keeps 0xc3).
    {"PortBOnly", portBKeysAndGround, true, joined({PORT_B_SET_UP, PAIRED_CAPTURES}), {0x00, 0x02},
     {"W 10", "R 77 66 fc fe"}, {0x00, 0x01},
     {"W 00", "R ff bf c3 80 10 *23", "W 01 ff", "W 05 *20", "W 10", "R 77 66 fc fe",
      "close"}},
    {"BothPorts", bothPorts, true, joined({PORT_A_SET_UP, PORT_B_SET_UP, PAIRED_CAPTURES}),
     {0x01, 0x02}, {"W 10", "R 77 66 fc fe"}, {0x03, 0x01},
     {"W 00", "R bf bf 80 80 13 *23", "W 00 ff ff", "W 05 *20", "W 10", "R 77 66 fc fe",
      "close"}},
    {"KeylessComboPinOnPortB", keylessComboPinOnPortB, true,
     joined({{"W 10", "R ff 81", "W 10 ff 80", "W 10", "R ff 80 *20 a5 ff c4 04 00 66 fd ff",
              "W 10 ff 80 *21 a5 00 c4 05 00 66 fd ff"},
             PAIRED_CAPTURES}),
     {0x00, 0x02}, {"W 10", "R 77 66 fc fe"}, {0x00, 0x01},
     {"W 00", "R ff ff c3 80 10 *21", "W 01 ff", "W 05 *20", "W 10", "R 77 66 fc fe",
      "close"}},
};

std::vector<std::string> forStart(const std::vector<std::string> &lines, bool bankSeparated)
{
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        std::string text;
        size_t at = 0;
        while (at < line.size()) {
            size_t end = line.find(' ', at);
            std::string word = line.substr(at, end == std::string::npos ? end : end - at);
            if (word[0] == '*') {
                unsigned value = unsigned(std::stoul(word.substr(1), nullptr, 16));
                char hex[3];
                snprintf(hex, sizeof hex, "%02x", bankSeparated ? value : value & ~0x20u);
                word = hex;
            }
            text += (text.empty() ? "" : " ") + word;
            at = end == std::string::npos ? line.size() : end + 1;
        }
        out.push_back(text);
    }
    return out;
}

void PrintTo(const PortsCase &c, std::ostream *out)
{
    *out << c.name;
}

class PortLayouts : public ExpanderBus,
                    public ::testing::WithParamInterface<std::tuple<PortsCase, bool>> {};

TEST_P(PortLayouts, SetUpInterruptReadAndRelease)
{
    const auto &[c, bankSeparated] = GetParam();
    c.configure(map);
    wire0x21ToLine4();
    loadPortA(chip0x21);
    loadPortB(chip0x21);
    chip0x21.bankSeparated = bankSeparated;
    if (bankSeparated)
        chip0x21.portA[IOCON] = 0xc4;
    quietSetUp();
    EXPECT_EQ(fakeBusLog,
              joined({{"open /dev/i2c-3", "slave 0x21", "W 05 00", "W 0a c4"},
                      forStart(c.setUp, bankSeparated)}));
    EXPECT_EQ(pressed[1][PORT_A], c.held[PORT_A]);
    EXPECT_EQ(pressed[1][PORT_B], c.held[PORT_B]);
    EXPECT_EQ(chip0x21.bankSeparated, !c.paired);
    EXPECT_EQ(chip0x21.portA[IOCON], c.paired ? 0x44 : 0xc4);

    fakeBusLog.clear();
    chip0x21.portA[GPIOA] = 0xfc;
    chip0x21.portB[GPIOA] = 0xfe;
    uint8_t chipPins[EXPANDER_PORTS] = {0x55, 0x55};
    ASSERT_TRUE(expanders.read(1, chipPins));
    EXPECT_EQ(fakeBusLog, c.interrupt);
    EXPECT_EQ(chipPins[PORT_A], c.pressed[PORT_A]);
    EXPECT_EQ(chipPins[PORT_B], c.pressed[PORT_B]);

    fakeBusLog.clear();
    expanders.release(map);
    EXPECT_EQ(fakeBusLog, forStart(c.release, bankSeparated));
    EXPECT_EQ(expanders.descriptor(1), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortLayouts,
                         ::testing::Combine(::testing::ValuesIn(PORTS_CASES),
                                            ::testing::Values(false, true)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "BankSeparated" : "PowerOn");
                         });

// Each chip type with two keys (bits 0 and 1) and a ground (bit 6) on its
// port A or port 0, and on a 16-pin chip a key (bit 0) and a ground (bit 1)
// on port B or port 1; on an 8-pin chip a key on the port B pins, which it
// does not have: the set-up, an interrupt read and the release, message by
// message, against the chip's own model.
struct ChipTypeCase {
    const char *name;
    ChipType type;
    FakeChipKind kind;
    int address;
    std::vector<int> keys;
    std::vector<int> grounds;
    std::vector<std::string> setUp; // after "open", "slave 0xNN"
    uint8_t heldAtStart[EXPANDER_PORTS];
    uint8_t held[EXPANDER_PORTS];   // pressed after the set-up
    uint8_t heldLater[EXPANDER_PORTS];
    std::vector<std::string> interrupt;
    uint8_t pressed[EXPANDER_PORTS];
    std::vector<std::string> release;
};

const ChipTypeCase CHIP_TYPE_CASES[] = {
    // As it always was: bank-separated, port A alone.
    {"MCP23017", ChipType::MCP23017, FakeChipKind::MCP23017, 0x21, {40, 41}, {46},
     {"W 05 00", "W 0a c4", "W 00", "R ff 00", "W 00 bf 00", "W 00", "R bf 00 00 00 00 c4 00 00 00 00 00",
      "W 00 bf 00 03 00 00 c4 03 00 00 00 00", "W 08", "R 00 02"},
     {0x01, 0}, {0xfd, 0}, {0x02, 0}, {"W 08", "R 00 01"}, {0xfe, 0}, {"W 00", "R bf", "W 00 ff", "close"}},
    // Port A's registers at the same addresses; IOCON only open-drain.
    {"MCP23008", ChipType::MCP23008, FakeChipKind::MCP23008, 0x21, {40, 41, 104}, {46},
     {"W 05 04", "W 00", "R ff 00", "W 00 bf 00", "W 00", "R bf 00 00 00 00 04 00 00 00 00 00",
      "W 00 bf 00 03 00 00 04 03 00 00 00 00", "W 08", "R 00 02"},
     {0x01, 0x01}, {0xfd, 0}, {0x02, 0x01}, {"W 08", "R 00 01"}, {0xfe, 0}, {"W 00", "R bf", "W 00 ff", "close"}},
    // No registers: a byte written, a byte read.
    {"PCF8574", ChipType::PCF8574, FakeChipKind::PCF8574, 0x22, {48, 49, 112}, {54}, {"W bf", "R be"},
     {0x01, 0x01}, {0x41, 0}, {0x02, 0x01}, {"R bd"}, {0x42, 0}, {"W ff", "close"}},
    {"PCF8575", ChipType::PCF8575, FakeChipKind::PCF8575, 0x23, {56, 57, 120}, {62, 121}, {"W bf fd", "R be fc"},
     {0x01, 0x01}, {0x41, 0x03}, {0x02, 0x00}, {"R bd fd"}, {0x42, 0x02}, {"W ff ff", "close"}},
    // Port 1 not in use: written high and read, never pressed.
    {"PCF8575PortZeroOnly", ChipType::PCF8575, FakeChipKind::PCF8575, 0x23, {56}, {}, {"W ff ff", "R fe ff"},
     {0x01, 0x00}, {0x01, 0}, {0x00, 0x80}, {"R ff 7f"}, {0x00, 0}, {"W ff ff", "close"}},
    {"PCF8574A", ChipType::PCF8574A, FakeChipKind::PCF8574, 0x38, {160, 161}, {166}, {"W bf", "R be"},
     {0x01, 0}, {0x41, 0}, {0x02, 0}, {"R bd"}, {0x42, 0}, {"W ff", "close"}},
};

void PrintTo(const ChipTypeCase &c, std::ostream *out)
{
    *out << c.name;
}

class ChipTypes : public ExpanderBus, public ::testing::WithParamInterface<ChipTypeCase> {};

TEST_P(ChipTypes, SetUpInterruptReadGroundsAndRelease)
{
    const ChipTypeCase &c = GetParam();
    int k = expanderOfAddress(c.address);
    for (int pin : c.keys)
        map.pinKey[pin] = KEY_CODE_A;
    for (int pin : c.grounds)
        map.pinKey[pin] = GND_MARK;
    map.mcpMask = 1u << 4;
    map.irqChips[4] = 1u << k;
    map.chipType[k] = c.type;
    FakeChip &chip = fakeChips[k];
    chip.kind = c.kind;
    chip.pinLevels = true;
    for (int port : {PORT_A, PORT_B})
        chip.held[port] = c.heldAtStart[port];
    quietSetUp();
    char slave[16];
    snprintf(slave, sizeof slave, "slave 0x%02x", c.address);
    EXPECT_EQ(fakeBusLog, joined({{"open /dev/i2c-3", slave}, c.setUp}));
    EXPECT_EQ(expanders.descriptor(k), 100);
    EXPECT_EQ(pressed[k][PORT_A], c.held[PORT_A]);
    EXPECT_EQ(pressed[k][PORT_B], c.held[PORT_B]);

    fakeBusLog.clear();
    for (int port : {PORT_A, PORT_B})
        chip.held[port] = c.heldLater[port];
    uint8_t chipPins[EXPANDER_PORTS] = {0x55, 0x55};
    ASSERT_TRUE(expanders.read(k, chipPins));
    EXPECT_EQ(fakeBusLog, c.interrupt);
    EXPECT_EQ(chipPins[PORT_A], c.pressed[PORT_A]);
    EXPECT_EQ(chipPins[PORT_B], c.pressed[PORT_B]);

    fakeBusLog.clear();
    expanders.release(map);
    EXPECT_EQ(fakeBusLog, c.release);
    EXPECT_EQ(expanders.descriptor(k), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChipTypes, ::testing::ValuesIn(CHIP_TYPE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Port B only: port A keeps every register as it was.
TEST_F(ExpanderBus, PortBOnlyLeavesPortARegistersAlone)
{
    portBKeysAndGround(map);
    wire0x21ToLine4();
    loadPortA(chip0x21);
    loadPortB(chip0x21);
    quietSetUp();
    uint8_t chipPins[EXPANDER_PORTS];
    ASSERT_TRUE(expanders.read(1, chipPins));
    expanders.release(map);
    for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10})
        EXPECT_EQ(chip0x21.portA[i], PORT_A_VALUES[i]) << i;
}

TEST_F(ExpanderBus, InterruptReadOfBothPortsReplacesOnlyThatExpandersSixteenPins)
{
    map.pinKey[72] = KEY_CODE_A;  // expander 5, 0x25, port A: word 2, bits 8..15
    map.pinKey[143] = KEY_CODE_B; // port B bit 7: word 4, bits 8..15
    map.mcpMask = 1u << 9;
    map.irqChips[9] = 1u << 5;
    quietSetUp();
    fakeBusLog.clear();
    ButtonCore buttons;
    for (int k = 0; k < EXPANDER_COUNT; k++)
        for (int port : {PORT_A, PORT_B})
            buttons.setExpanderPins(k, port, k == 5 ? 0x00 : 0xff);
    fakeChips[5].portA[GPIOA] = 0x0f;
    fakeChips[5].portB[GPIOA] = 0xf0;
    uint8_t chipPins[EXPANDER_PORTS] = {};
    ASSERT_TRUE(expanders.read(5, chipPins));
    for (int port : {PORT_A, PORT_B})
        buttons.setExpanderPins(5, port, chipPins[port]);
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"W 10", "R 00 00 0f f0"}));
    // Words 5 and 6: the PCF8574A pins, untouched.
    const uint32_t expected[PINSET_WORDS] = {0u, 0xffffffffu, 0xfffff0ffu, 0xffffffffu,
                                             0xffff0fffu, 0xffffffffu, 0xffffffffu};
    for (int w = 0; w < PINSET_WORDS; w++)
        EXPECT_EQ(buttons.pressedPins().word[w], expected[w]) << w;
}

TEST_F(ExpanderBus, ReloadTurnsAPortBKeyIntoAGroundPin)
{
    map.pinKey[104] = KEY_CODE_A;
    wire0x21ToLine4();
    loadPortB(chip0x21);
    quietSetUp();
    EXPECT_EQ(chip0x21.portB[GPINTENA] & 0x01, 0x01);
    expanders.release(map);
    clearPinMap(map);
    map.pinKey[104] = GND_MARK;
    wire0x21ToLine4();
    setUpExpanders();
    // GPB0 (bit 0): an output driving 0, no inversion, its interrupt off
    // since the release; the pull-up stays as the key left it.
    EXPECT_EQ(chip0x21.portB[IODIRA] & 0x01, 0x00);
    EXPECT_EQ(chip0x21.portB[OLATA] & 0x01, 0x00);
    EXPECT_EQ(chip0x21.portB[IPOLA] & 0x01, 0x00);
    EXPECT_EQ(chip0x21.portB[GPINTENA] & 0x01, 0x00);
    EXPECT_EQ(chip0x21.portB[GPPUA] & 0x01, 0x01);
    expanders.release(map);
    EXPECT_EQ(chip0x21.portB[IODIRA] & 0x01, 0x01);
}

// I2CBUS n: every chip on /dev/i2c-n.
TEST_F(ExpanderBus, EveryChipIsOpenedOnTheBusOfThePinMap)
{
    for (int bus : {0, 1, 31}) {
        SCOPED_TRACE(bus);
        clearPinMap(map);
        expanders = Expanders();
        resetFakeBus();
        map.i2cBus = uint8_t(bus);
        map.pinKey[32] = KEY_CODE_A;
        map.pinKey[104] = KEY_CODE_B;
        map.mcpMask = 1u << 4;
        map.irqChips[4] = 1u << 0;
        quietSetUp();
        std::string open = "open /dev/i2c-" + std::to_string(bus);
        ASSERT_GE(fakeBusLog.size(), 4u);
        EXPECT_EQ(fakeBusLog[0], open);
        EXPECT_EQ(fakeBusLog[1], "slave 0x20");
        EXPECT_EQ(std::count(fakeBusLog.begin(), fakeBusLog.end(), open), 2);
        expanders.release(map);
    }
}

} // namespace

namespace {

int64_t virtualNowUs = 0;
int64_t virtualClock() { return virtualNowUs; }

// The loop around chip 0x21 (pin 40 sends A, INT on line 4), in virtual
// time, in either debounce mode.
class ExpanderLoop : public ::testing::Test {
protected:
    void start(bool eager, GpioBackend backend = GpioBackend::SYSFS, ChipType type = ChipType::MCP23017)
    {
        resetFakeBus();
        d->map.chipType[1] = type;
        if (type == ChipType::PCF8574)
            chip.kind = FakeChipKind::PCF8574;
        d->log.level = 1;
        d->monotonicUs = virtualClock;
        virtualNowUs = 1000000;
        records.attach(d->keys);
        d->lines.use(backend);
        d->map.pinKey[40] = KEY_CODE_A;
        d->map.mcpMask = 1u << 4;
        d->map.irqChips[4] = 1u << 1;
        d->map.debounce.eager = eager;
        chip.pinLevels = true;
        uint8_t pressed[EXPANDER_COUNT][EXPANDER_PORTS];
        CapturedOutput quiet;
        d->expanders.setUp(d->map, d->log, pressed);
        d->buttons.settle(d->map);
    }
    void TearDown() override
    {
        for (pollfd &entry : d->pollSet)
            if (&entry - d->pollSet < SIGNAL_ENTRY && entry.fd >= 0)
                close(entry.fd);
    }

    // The INT line fell: the loop reads the chip and judges the edges,
    // then runs on without input for 100 ms.
    void interrupt()
    {
        readExpander(*d, 1);
        judgeEdges(*d, virtualNowUs);
        runFor(100);
    }
    // The loop in virtual time without input: each wait that runs out is
    // handled as runEventLoop() handles it.
    void runFor(int32_t ms)
    {
        int64_t end = virtualNowUs + 1000 * ms;
        for (;;) {
            LoopWait wait = nextWait(*d, virtualNowUs);
            if (wait.timeoutMs < 0 || virtualNowUs + 1000 * wait.timeoutMs > end)
                break;
            virtualNowUs += 1000 * wait.timeoutMs;
            bool deadlinePending = nextDeadline(*d) != NO_DEADLINE;
            if (!wait.deadlineFirst)
                handleTimeout(*d, virtualNowUs);
            if (deadlinePending)
                handleDeadlines(*d, virtualNowUs);
        }
        virtualNowUs = end;
    }
    int failedReads() const { return int(std::count(fakeBusLog.begin(), fakeBusLog.end(), "R failed")); }
    // Its button let go, and no read answered from now on.
    void stopAnswering()
    {
        chip.held[0] = 0x00;
        chip.answerReads = 0;
        chip.failReads = -1;
    }
    // The release's read is lost, and every one after it: the key is
    // released after the retries, with one message.
    void releaseLostAndGivenUp()
    {
        stopAnswering();
        CapturedOutput output;
        interrupt();
        EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 0), synRecord()}));
        EXPECT_EQ(failedReads(), 1 + EXPANDER_READ_RETRIES);
        EXPECT_EQ(output.stop(), "quillmox: can't read expander 0x21 on /dev/i2c-3: Input/output "
                                 "error; its keys are released until it answers\n");
    }

    std::unique_ptr<Daemon> d = makeDaemon();
    RecordPipe records;
    FakeChip &chip = fakeChips[1];
};

// Interrupt reads that fail: retried from the loop's wait, and given up
// with every key of the chip released.
class ExpanderReadFailures : public ExpanderLoop, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { start(GetParam()); }
};

TEST_P(ExpanderReadFailures, OneFailedReadIsRetriedAndThePressArrives)
{
    chip.held[0] = 0x01;
    chip.answerReads = 0;
    chip.failReads = 1;
    CapturedOutput output;
    readExpander(*d, 1);
    EXPECT_EQ(nextWait(*d, virtualNowUs).timeoutMs, EXPANDER_RETRY_GAP_US / 1000);
    judgeEdges(*d, virtualNowUs);
    runFor(100);
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    EXPECT_EQ(failedReads(), 1);
    EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
    EXPECT_EQ(output.stop(), "");
}

TEST_P(ExpanderReadFailures, ChipThatStopsAnsweringReleasesItsKeysOnceAndTheLoopSleeps)
{
    chip.held[0] = 0x01;
    interrupt();
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    releaseLostAndGivenUp();
    // The loop sleeps until the chip is asked again, 2 s after it was given up.
    LoopWait wait = nextWait(*d, virtualNowUs);
    EXPECT_GT(wait.timeoutMs, EXPANDER_REASK_US / 1000 - 100);
    EXPECT_LE(wait.timeoutMs, EXPANDER_REASK_US / 1000);
    EXPECT_TRUE(wait.deadlineFirst);
    // It comes back when it is asked again and answers: a held button
    // presses again. An edge of its INT line before does not hurry the ask.
    chip.failReads = 0;
    chip.held[0] = 0x01;
    interrupt();
    EXPECT_TRUE(records.take().empty());
    runFor(EXPANDER_REASK_US / 1000);
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
}

// A chip given up is asked again every EXPANDER_REASK_US, with no interrupt
// to wake the loop: INT only asks for the falling edge, a chip that lost
// its bus holds INT low until it is read, and one that lost its power comes
// back with its interrupts off. Between the asks the loop sleeps. Once it
// answers it is set up from the start, as at start-up, and its levels read
// with the pull-ups on: a button held through comes through the debounce as
// a press. The service status names the chip while it is missing.
TEST_P(ExpanderReadFailures, ChipGivenUpIsAskedAgainAndSetUpAnewWhenItAnswers)
{
    TempDir dir;
    ManagerSocket manager(dir.path() + "/notify");
    ASSERT_TRUE(manager.bound());
    d->service.connectTo(manager.name(), d->log);
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held as it comes back" : "released as it comes back");
        chip.held[0] = 0x01;
        chip.failReads = 0;
        interrupt();
        records.take();
        manager.take();
        stopAnswering();
        CapturedOutput output;
        interrupt();
        EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 0), synRecord()}));
        EXPECT_EQ(manager.take(), std::vector<std::string>{"STATUS=expander 0x21 on /dev/i2c-3 not answering"});
        // Asked again at its pace, and only then.
        fakeBusLog.clear();
        int64_t gaveUpAt = virtualNowUs;
        for (int ask = 1; ask <= 3; ask++) {
            LoopWait wait = nextWait(*d, virtualNowUs);
            EXPECT_TRUE(wait.deadlineFirst);
            runFor(wait.timeoutMs);
            EXPECT_LE(virtualNowUs, gaveUpAt + ask * EXPANDER_REASK_US) << ask;
            EXPECT_EQ(failedReads(), ask);
        }
        EXPECT_TRUE(records.take().empty());
        // Power-on registers: paired layout, no pull-ups, interrupts off.
        powerOnFakeChip(chip);
        chip.pinLevels = true;
        chip.held[0] = held ? 0x01 : 0x00;
        runFor(int32_t(EXPANDER_REASK_US / 1000) + 100);
        EXPECT_EQ(chip.portA[GPPUA] & 0x01, 0x01);
        EXPECT_EQ(chip.portA[GPINTENA] & 0x01, 0x01);
        EXPECT_TRUE(chip.bankSeparated);
        std::vector<Record> press, release;
        if (held) {
            press = {keyRecord(KEY_CODE_A, 1), synRecord()};
            release = {keyRecord(KEY_CODE_A, 0), synRecord()};
        }
        EXPECT_EQ(simplify(records.take()), press);
        EXPECT_EQ(manager.take(), std::vector<std::string>{"STATUS=typing: 1 button, 1 expander"});
        EXPECT_EQ(output.stop(), "quillmox: can't read expander 0x21 on /dev/i2c-3: Input/output "
                                 "error; its keys are released until it answers\n"
                                 "quillmox: expander 0x21 on /dev/i2c-3 answers again\n");
        // Nothing missing: no wake-up of the loop's own.
        EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
        chip.held[0] = 0x00;
        interrupt();
        EXPECT_EQ(simplify(records.take()), release);
    }
}

// A PCF8574 fails as an MCP23017 does: retried, given up with its keys
// released, asked again at the same pace and set up anew with one write.
class PcfReadFailures : public ExpanderLoop {
protected:
    void SetUp() override { start(false, GpioBackend::SYSFS, ChipType::PCF8574); }
};

TEST_F(PcfReadFailures, GivenUpAndBackAsAnMcp23017Is)
{
    chip.held[0] = 0x01;
    interrupt();
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    releaseLostAndGivenUp();
    fakeBusLog.clear();
    runFor(int32_t(EXPANDER_REASK_US / 1000));
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"W ff", "R failed"}));
    // Back with its power lost: every pin high, the button held.
    powerOnFakeChip(chip);
    chip.held[0] = 0x01;
    fakeBusLog.clear();
    CapturedOutput back;
    runFor(int32_t(EXPANDER_REASK_US / 1000) + 100);
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"W ff", "R fe"}));
    EXPECT_EQ(back.stop(), "quillmox: expander 0x21 on /dev/i2c-3 answers again\n");
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
}

INSTANTIATE_TEST_SUITE_P(Debounce, ExpanderReadFailures, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Eager" : "Deferred"); });

} // namespace

namespace {

// A held expander key when the INT line behind its chip is lost: a sysfs
// value file that fails to read (a directory stands in: its reads fail), or
// a character-device request whose chip went away (a readerless pipe's
// write end: its reads fail). The chip can never be read again, so its keys
// are released through the debounce, no repeat follows, and the chip gets
// no bus traffic any more.
struct LostLineCase {
    GpioBackend backend;
    bool eager;
};

class LostInterruptLine : public ExpanderLoop, public ::testing::WithParamInterface<LostLineCase> {
protected:
    void SetUp() override { start(GetParam().eager, GetParam().backend); }
    // The INT line's poll entry, ready and failing to read.
    void loseTheLine()
    {
        if (GetParam().backend == GpioBackend::SYSFS) {
            d->pollSet[4] = pollfd{open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0x3a, POLLPRI};
            ASSERT_GE(d->pollSet[4].fd, 0);
        } else {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            close(ends[0]);
            d->pollSet[0] = pollfd{ends[1], POLLIN, POLLERR};
        }
    }
    TempDir dir;
};

TEST_P(LostInterruptLine, ReleasesTheKeysOfTheChipBehindIt)
{
    chip.held[0] = 0x01;
    interrupt();
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    loseTheLine();
    fakeBusLog.clear();
    CapturedOutput output;
    handleInput(*d, virtualNowUs);
    runFor(3000);
    output.stop();
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 0), synRecord()}));
    EXPECT_FALSE(d->buttons.isPressed(40));
    EXPECT_TRUE(d->lines.linesDropped());
    // Not read again: an edge seen before the loss finds nothing to read.
    readExpander(*d, 1);
    runFor(3000);
    EXPECT_TRUE(records.take().empty());
    EXPECT_EQ(fakeBusLog, std::vector<std::string>{});
    EXPECT_EQ(nextWait(*d, virtualNowUs).timeoutMs, NO_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostInterruptLine,
                         ::testing::Values(LostLineCase{GpioBackend::SYSFS, false},
                                           LostLineCase{GpioBackend::SYSFS, true},
                                           LostLineCase{GpioBackend::CHARDEV, false},
                                           LostLineCase{GpioBackend::CHARDEV, true}),
                         [](const auto &info) {
                             return std::string(info.param.backend == GpioBackend::SYSFS ? "Sysfs" : "Chardev") +
                                    (info.param.eager ? "Eager" : "Deferred");
                         });

} // namespace

namespace {

// In a tmpfs /sys/class: the sysfs files of line 4, an INT line exported
// already and reading high.
static void standInInterruptLine()
{
    makeDirs("/sys/class/gpio/gpio4");
    for (const char *name : {"export", "unexport", "gpio4/active_low", "gpio4/direction", "gpio4/edge"})
        writeFile(std::string("/sys/class/gpio/") + name, "");
    writeFile("/sys/class/gpio/gpio4/value", "1\n");
}

// The bus device appears between a failed open and the watch that waits for
// it (its module loaded, or udev granting its access, just then): the watch
// is in place before the open is tried, so the node still brings the
// expanders in, at once.
TEST(LateBus, NodeMadeRightAfterTheFailedOpenIsNotMissed)
{
    REQUIRE_PRIVATE_MOUNTS();
    TmpfsMount sysClass("/sys/class"), sysVirtual("/sys/devices/virtual"), dev("/dev");
    ASSERT_TRUE(sysClass.ok() && sysVirtual.ok() && dev.ok());
    standInInterruptLine();
    writeFile("/dev/uinput", ""); // fake_uinput answers its requests
    TempDir dir;
    const std::string file = dir.path() + "/quillmox.cfg";
    writeFile(file, "DEBUG 2\nIRQ 4 0x21\nA 40\n");
    std::unique_ptr<Daemon> daemon = makeDaemon();
    Daemon &d = *daemon;
    d.paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
    resetFakeBus();
    ChildResult child = runInChild([&d] {
        static uint32_t registers[1024];
        d.registers.block = registers;
        d.triggers.create(d.paths);
        fakeBusOpenFails = true;
        fakeBusAfterFailedOpen = [] {
            close(open("/dev/i2c-3", O_RDWR | O_CREAT, 0600));
            fakeBusOpenFails = false;
            fakeBusAfterFailedOpen = nullptr;
        };
        CapturedOutput quiet;
        if (const char *error = applyConfig(d))
            failAndExit(d, error);
        quiet.stop();
        printf("missing %s\n", d.expanders.missingBus() != nullptr ? d.expanders.missingBus() : "none");
        if (poll(d.pollSet, POLL_ENTRIES, 500) > 0)
            handleInput(d, 0);
        else
            printf("no wake-up\n");
        printf("missing %s, chips %d\n",
               d.expanders.missingBus() != nullptr ? d.expanders.missingBus() : "none",
               d.expanders.chipsInUse());
    });
    ASSERT_EQ(child.exitStatus, 0) << child.output;
    EXPECT_EQ(child.output, "missing /dev/i2c-3\n"
                            "quillmox: /dev/i2c-3 appeared\n"
                            "quillmox: Unloading config\n"
                            "quillmox: Loading config\n"
                            "quillmox: debug level 2\n"
                            "quillmox: MCP23017 on GPIO04, I2C address 0x21\n"
                            "mcpMask is : 16\n"
                            "quillmox: virtual key 30 assigned to GPIO40\n"
                            "quillmox: Run here!\n"
                            "missing none, chips 1\n");
}

// The bus device appearing after start-up brings its expanders in and
// nothing else: the keyboard and the pads stay the devices they were, no
// line is released, a button held on the expander meanwhile counts as held
// at start (no press), and the journal reads as it always has.
TEST(LateBus, ComesInWithoutAReload)
{
    REQUIRE_PRIVATE_MOUNTS();
    TmpfsMount sysClass("/sys/class"), sysVirtual("/sys/devices/virtual"), dev("/dev");
    ASSERT_TRUE(sysClass.ok() && sysVirtual.ok() && dev.ok());
    standInInterruptLine();
    writeFile("/dev/uinput", "");
    TempDir dir;
    const std::string file = dir.path() + "/quillmox.cfg";
    writeFile(file, "DEBUG 2\nIRQ 4 0x21\nA 40\nPAD 1\nBTN_SOUTH 41\n");
    std::unique_ptr<Daemon> daemon = makeDaemon();
    Daemon &d = *daemon;
    d.paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
    resetFakeBus();
    resetFakeUinput();
    fakeChips[1].pinLevels = true;
    fakeChips[1].held[0] = 0x02; // GPA1, pin 41
    ChildResult child = runInChild([&d] {
        static uint32_t registers[1024];
        d.registers.block = registers;
        d.triggers.create(d.paths);
        fakeBusOpenFails = true;
        CapturedOutput quiet;
        if (const char *error = applyConfig(d))
            failAndExit(d, error);
        quiet.stop();
        RecordPipe keyboard, pad;
        keyboard.attach(d.keys, KEYBOARD);
        pad.attach(d.keys, 1);
        writeFile("/sys/class/gpio/export", "");
        fakeBusOpenFails = false;
        close(open("/dev/i2c-3", O_RDWR | O_CREAT, 0600));
        if (poll(d.pollSet, POLL_ENTRIES, 500) > 0)
            handleInput(d, 0);
        else
            printf("no wake-up\n");
        printf("made %d, destroyed %d, exported '%s', unexported '%s'\n", fakeUinput.created, fakeUinput.destroyed,
               readFile("/sys/class/gpio/export").c_str(), readFile("/sys/class/gpio/unexport").c_str());
        printf("missing %s, chips %d, pin 41 reported %d, records %zu %zu\n",
               d.expanders.missingBus() != nullptr ? d.expanders.missingBus() : "none", d.expanders.chipsInUse(),
               pinSetHas(d.buttons.reportedPins(), 41), keyboard.take().size(), pad.take().size());
    });
    resetFakeBus();
    ASSERT_EQ(child.exitStatus, 0) << child.output;
    EXPECT_EQ(child.output, "quillmox: /dev/i2c-3 appeared\n"
                            "quillmox: Unloading config\n"
                            "quillmox: Loading config\n"
                            "quillmox: debug level 2\n"
                            "quillmox: MCP23017 on GPIO04, I2C address 0x21\n"
                            "mcpMask is : 16\n"
                            "quillmox: virtual key 30 assigned to GPIO40\n"
                            "quillmox: gamepad 1\n"
                            "quillmox: virtual key 304 assigned to GPIO41\n"
                            "quillmox: Run here!\n"
                            "made 2, destroyed 0, exported '', unexported ''\n"
                            "missing none, chips 1, pin 41 reported 1, records 0 0\n");
}

// A chip that does not answer its set-up (strapped at another address than
// the file's) is a problem of the load: the status names the IRQ line that
// names it, beside the reader's own problems, at level 0 too, where the
// journal has nothing of either.
TEST(AbsentChip, IsAProblemOfTheLoadInTheStatus)
{
    REQUIRE_PRIVATE_MOUNTS();
    struct Case {
        const char *file;
        const char *status; // %s: the file's path
    } cases[] = {
        {"DEBUG 0\nIRQ 4 0x20\nA 32\n", "1 problem in %s, at line 2: run quillmox --check"},
        {"DEBUG 0\nA 32\nSPCAE 33\nIRQ 4 0x20\n", "2 problems in %s, first at line 3: run quillmox --check"},
        {"DEBUG 0\nIRQ 4 0x21\nA 40\n", "typing: 1 button, 1 expander"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TmpfsMount sysClass("/sys/class"), sysVirtual("/sys/devices/virtual"), dev("/dev");
        ASSERT_TRUE(sysClass.ok() && sysVirtual.ok() && dev.ok());
        standInInterruptLine();
        writeFile("/dev/uinput", "");
        TempDir dir;
        const std::string file = dir.path() + "/quillmox.cfg";
        writeFile(file, c.file);
        ManagerSocket manager(dir.path() + "/notify");
        ASSERT_TRUE(manager.bound());
        std::unique_ptr<Daemon> daemon = makeDaemon();
        Daemon &d = *daemon;
        d.log.level = 0;
        d.paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
        resetFakeBus();
        fakeChips[0].present = false;
        ChildResult child = runInChild([&d, &manager] {
            static uint32_t registers[1024];
            d.registers.block = registers;
            d.service.connectTo(manager.name(), d.log);
            if (const char *error = applyConfig(d))
                failAndExit(d, error);
            tellServiceStatus(d);
        });
        resetFakeBus();
        ASSERT_EQ(child.exitStatus, 0) << child.output;
        EXPECT_EQ(child.output, "mcpMask is : 16\nquillmox: Run here!\n"); // level 0: no problem in the journal
        char status[512];
        snprintf(status, sizeof status, c.status, file.c_str());
        EXPECT_EQ(manager.take(), std::vector<std::string>{std::string("STATUS=") + status});
    }
}

} // namespace
