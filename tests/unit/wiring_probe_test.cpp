// The wiring check's own part: the --lines list, the pin map it sets up in
// place of the configuration's, and the lines it prints.
#include <cstring>

#include "config/config_file.h"
#include "probe/wiring_probe.h"
#include "support.h"

namespace {

PinSet pinsOf(std::initializer_list<int> pins)
{
    PinSet set{};
    for (int pin : pins)
        pinSetAdd(set, pin);
    return set;
}

TEST(WiringProbe, PinLists)
{
    struct Case {
        const char *text;
        bool ok;
        PinSet pins;
    } cases[] = {
        {"17", true, pinsOf({17})},
        {"2-5", true, pinsOf({2, 3, 4, 5})},
        {"2-3,17,32-33,159", true, pinsOf({2, 3, 17, 32, 33, 159})},
        {"7-7", true, pinsOf({7})},
        {"224", false, {}},
        {"5-2", false, {}},
        {"", false, {}},
        {"2,", false, {}},
        {",2", false, {}},
        {"2-", false, {}},
        {"-2", false, {}},
        {"2 3", false, {}},
        {"0x10", false, {}},
        {"99999999999999999999", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PinSet pins = pinsOf({1}); // untouched on failure
        EXPECT_EQ(parsePinList(c.text, pins), c.ok);
        PinSet want = c.ok ? c.pins : pinsOf({1});
        EXPECT_EQ(memcmp(&pins, &want, sizeof pins), 0);
    }
}

PinMap read(const char *text)
{
    std::string copy = text;
    FILE *file = fmemopen(copy.data(), copy.size(), "r");
    Log log;
    log.level = 0;
    PinMap map;
    clearPinMap(map);
    CapturedOutput quiet; // the reader's unconditional expander line
    readConfigFile(file, boardLineNumbering(false), log, map);
    quiet.stop();
    return map;
}

TEST(WiringProbe, MapKeepsGroundsAndExpandersAndWatchesEveryOtherPin)
{
    PinMap config = read("ENTER 17\nESC 17 6\nGND 27 41\nIRQ 4 0x21\nA 40\nB 48\nDEBOUNCE 7\nI2CBUS 1\n");
    PinSet listed = pinsOf({22, 23, 42, 56});
    EXPECT_EQ(probeLineCandidates(config, listed), 1u << 4 | 1u << 6 | 1u << 17 | 1u << 22 | 1u << 23 | 1u << 27);

    Log log;
    log.programName = "quillmox";
    PinMap probe;
    CapturedOutput output;
    buildProbeMap(config, listed, 1u << 23, log, probe);
    EXPECT_EQ(output.stop(), "quillmox: pin 48 (0x22 GPA0) skipped: no IRQ line of chip 0x22 is set up\n"
                             "quillmox: pin 56 (0x23 GPA0) skipped: no IRQ line of chip 0x23 is set up\n");
    struct Pin {
        int pin;
        int32_t entry;
    } pins[] = {
        {17, KEY_ENTER}, {6, PROBE_KEY}, {22, PROBE_KEY}, {23, 0}, {27, GND_MARK}, {4, 0},
        {40, KEY_A},     {41, GND_MARK}, {42, PROBE_KEY}, {48, 0}, {56, 0},
    };
    for (const Pin &p : pins)
        EXPECT_EQ(probe.pinKey[p.pin], p.entry) << "pin " << p.pin;
    EXPECT_EQ(probe.mcpMask, 1u << 4);
    EXPECT_EQ(probe.irqChips[4], 1u << 1);
    EXPECT_TRUE(pinSetEmpty(probe.comboMask));
    EXPECT_EQ(probe.comboKey, 0);
    EXPECT_EQ(probe.debounce.debounceTime, 7);
    EXPECT_EQ(probe.i2cBus, 1);

    // A busy IRQ line takes its chip's pins with it.
    CapturedOutput second;
    buildProbeMap(config, listed, 1u << 4, log, probe);
    EXPECT_EQ(probe.mcpMask, 0u);
    EXPECT_EQ(probe.pinKey[40], 0);
    EXPECT_NE(second.stop().find("pin 40 (0x21 GPA0) skipped: no IRQ line of chip 0x21 is set up\n"),
              std::string::npos);
}

// A polled chip needs no IRQ line: its pins are watched and it is polled
// as the file says; so are both chips of a shared IRQ line.
TEST(WiringProbe, PolledChipsAndSharedLinesAreWatched)
{
    PinMap config = read("POLL 0x22 5\nB 48\nIRQ 4 0x20\nIRQ 4 0x21\nA 32\nC 40\n");
    PinSet listed = pinsOf({49});
    Log log;
    log.programName = "quillmox";
    PinMap probe;
    CapturedOutput output;
    buildProbeMap(config, listed, 0, log, probe);
    EXPECT_EQ(output.stop(), "");
    EXPECT_EQ(probe.pinKey[48], KEY_B);
    EXPECT_EQ(probe.pinKey[49], PROBE_KEY);
    EXPECT_EQ(probe.pinKey[32], KEY_A);
    EXPECT_EQ(probe.pinKey[40], KEY_C);
    EXPECT_EQ(probe.pollMs[2], 5);
    EXPECT_EQ(probe.irqChips[4], 1u << 0 | 1u << 1);
}

// The probe reads a button to 3V3 and one with a resistor of its own as
// the daemon does: pulled down (pressed when high), and not pulled; a pin
// only listed is pulled up.
TEST(WiringProbe, MapKeepsThePullsOfTheFile)
{
    PinMap config = read("ENTER 17\nESC 5\nPULLDOWN 17\nNOPULL 5 40\nIRQ 4 0x21\nA 40\n");
    Log log;
    log.programName = "quillmox";
    PinMap probe;
    buildProbeMap(config, pinsOf({22}), 0, log, probe);
    EXPECT_EQ(probe.pullDownMask(), 1u << 17);
    EXPECT_EQ(probe.noPullMask(), 1u << 5);
    EXPECT_EQ(probe.pullUpMask(), 1u << 4 | 1u << 22);
    EXPECT_EQ(probe.expanderPullUpMask(1, PORT_A), 0x00);
    EXPECT_EQ(probe.expanderInputMask(1, PORT_A), 0x01);
}

// With the expanders on the header's I2C bus its two lines are the bus's:
// the probe asks nobody about them and watches neither, even when --lines
// names them, and says so once. On another bus they are lines like any.
TEST(WiringProbe, LeavesOutTheLinesOfTheHeadersBus)
{
    struct Case {
        const char *what;
        const char *file;
        PinSet listed;
        const char *said;
    } cases[] = {
        {"bus 1, both listed", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", pinsOf({2, 3, 4, 5}),
         "quillmox: GPIO02 (pin 3) and GPIO03 (pin 5) left out: they are I2C bus 1's SDA and SCL\n"},
        {"bus 1, a key on SDA", "A 2\nB 17\nI2CBUS 1\n", PinSet{},
         "quillmox: GPIO02 (pin 3) left out: it is I2C bus 1's SDA\n"},
        {"bus 1, SCL listed", "B 17\nI2CBUS 1\n", pinsOf({3, 5}),
         "quillmox: GPIO03 (pin 5) left out: it is I2C bus 1's SCL\n"},
        {"bus 1, neither named", "B 17\nI2CBUS 1\n", pinsOf({4, 5}), ""},
        {"default bus", "IRQ 4 0x20\nA 32\n", pinsOf({2, 3, 4, 5}), ""},
        {"bus 0", "A 2\nI2CBUS 0\n", pinsOf({3}), ""},
        {"bus 1, an encoder on SDA and SCL", "ENCODER VOLUMEUP VOLUMEDOWN 2 3\nI2CBUS 1\n", PinSet{},
         "quillmox: GPIO02 (pin 3) and GPIO03 (pin 5) left out: they are I2C bus 1's SDA and SCL\n"},
        {"bus 3, an encoder there", "ENCODER VOLUMEUP VOLUMEDOWN 2 3\n", PinSet{}, ""},
    };
    Log log;
    log.programName = "quillmox";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PinMap config = read(c.file);
        bool bus1 = config.i2cBus == 1;
        uint32_t candidates = probeLineCandidates(config, c.listed);
        uint32_t named = 0;
        for (int line : {2, 3})
            if (pinInUse(config, line) || pinSetHas(c.listed, line))
                named |= 1u << line;
        EXPECT_EQ(candidates & (1u << 2 | 1u << 3), bus1 ? 0u : named);
        PinMap probe;
        CapturedOutput output;
        buildProbeMap(config, c.listed, 0, log, probe);
        EXPECT_EQ(output.stop(), c.said);
        for (int line : {2, 3})
            EXPECT_EQ(probe.pinKey[line] != 0 || pinSetHas(probe.encoderPins, line),
                      !bus1 && ((named >> line) & 1u) != 0)
                << "line " << line;
        EXPECT_EQ(probe.pinKey[5] != 0, pinSetHas(c.listed, 5));
        EXPECT_EQ(probe.encoderCount, bus1 ? 0 : config.encoderCount);
    }
}

// The probe reads each chip as the type its IRQ line names: the map it
// builds keeps the types, and a PCF8574A's pins are watched as any other.
TEST(WiringProbe, MapKeepsEachChipsType)
{
    PinMap config = read("IRQ 4 0x21 PCF8574\nIRQ 5 0x22 MCP23008\nIRQ 6 0x23 PCF8575\nIRQ 7 0x3A PCF8574A\n"
                         "A 40\nB 48\nGND 121\n");
    PinSet listed = pinsOf({57, 176});
    Log log;
    log.programName = "quillmox";
    PinMap probe;
    CapturedOutput output;
    buildProbeMap(config, listed, 0, log, probe);
    EXPECT_EQ(output.stop(), "");
    for (int k = 0; k < EXPANDER_COUNT; k++)
        EXPECT_EQ(int(probe.chipType[k]), int(config.chipType[k])) << k;
    EXPECT_EQ(int(probe.chipType[1]), int(ChipType::PCF8574));
    EXPECT_EQ(int(probe.chipType[10]), int(ChipType::PCF8574A));
    EXPECT_EQ(probe.pinKey[40], KEY_A);
    EXPECT_EQ(probe.pinKey[48], KEY_B);
    EXPECT_EQ(probe.pinKey[57], PROBE_KEY);
    EXPECT_EQ(probe.pinKey[121], GND_MARK);
    EXPECT_EQ(probe.pinKey[176], PROBE_KEY);
}

// The daemon drives an expander's ground pins low whenever it sets up
// expanders at all, its chip named by an IRQ line or not; the probe's map
// grounds the same pins, and skips none of them.
TEST(WiringProbe, MapGroundsEveryPinTheDaemonGrounds)
{
    struct Case {
        const char *what;
        const char *file;
    } cases[] = {
        {"chip with an IRQ line", "ENTER 40\nGND 41 104\nIRQ 4 0x21\n"},
        {"chip without one beside one with", "ENTER 32\nIRQ 4 0x20\nGND 41 105\n"},
        {"grounds only, chip without", "IRQ 4 0x20\nGND 24 48 159\n"},
        {"no IRQ line at all", "GND 41\nENTER 17\n"},
    };
    Log log;
    log.programName = "quillmox";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PinMap config = read(c.file);
        PinMap probe;
        CapturedOutput output;
        buildProbeMap(config, PinSet{}, 0, log, probe);
        EXPECT_EQ(output.stop(), "");
        for (int k = 0; k < EXPANDER_COUNT; k++)
            for (int port = 0; port < EXPANDER_PORTS; port++)
                EXPECT_EQ(probe.expanderGndMask(k, port), config.expanderGndMask(k, port))
                    << "chip 0x" << std::hex << expanderAddress(k) << " port " << port;
        EXPECT_EQ(probe.socLinesInUse() & ~probe.pullUpMask(), config.socLinesInUse() & ~config.pullUpMask());
        EXPECT_EQ(probe.mcpMask, config.mcpMask);
    }
}

// Of the pins read pressed at the start, only the probe's buttons are listed
// as held: the file's key and combo pins and the listed ones. Grounds read
// low because they are driven low, a port's unused pins may float low, and
// an IRQ line is low while an interrupt is pending. Listing a ground or an
// IRQ line does not make it a button.
TEST(WiringProbe, OnlyButtonsAreListedAsHeld)
{
    PinMap config = read("UP 17\nESC 17 6\nGND 27 41\nIRQ 4 0x21\nA 40\nB 48\n");
    PinSet listed = pinsOf({4, 22, 27, 42, 56});
    Log log;
    log.programName = "quillmox";
    PinMap probe;
    CapturedOutput skipped; // pins 48 and 56: chips without an IRQ line
    buildProbeMap(config, listed, 0, log, probe);
    skipped.stop();
    struct Case {
        const char *what;
        int pin;
        const char *line;
    } cases[] = {
        {"key line", 17, "GPIO17 (pin 11) held (UP, combo)\n"},
        {"combo line", 6, "GPIO06 (pin 31) held (combo)\n"},
        {"expander key pin", 40, "pin 40 (0x21 GPA0) held (A)\n"},
        {"listed line", 22, "GPIO22 (pin 15) held\n"},
        {"listed expander pin", 42, "pin 42 (0x21 GPA2) held\n"},
        {"ground line, listed too", 27, ""},
        {"expander ground pin", 41, ""},
        {"unused pin of a port in use", 43, ""},
        {"unused port of a chip in use", 104, ""},
        {"low INT line, listed too", 4, ""},
        {"unused line", 23, ""},
        {"key pin of a chip without an IRQ line", 48, ""},
        {"listed pin of a chip without an IRQ line", 56, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CapturedOutput output;
        printHeldPins(config, probe, pinsOf({c.pin}));
        EXPECT_EQ(output.stop(), c.line);
    }

    // Every pin low at once: the buttons alone, in pin order.
    PinSet every;
    for (uint32_t &word : every.word)
        word = ~0u;
    CapturedOutput output;
    printHeldPins(config, probe, every);
    EXPECT_EQ(output.stop(), "GPIO06 (pin 31) held (combo)\nGPIO17 (pin 11) held (UP, combo)\nGPIO22 (pin 15) held\n"
                             "pin 40 (0x21 GPA0) held (A)\npin 42 (0x21 GPA2) held\n");
}

// A line of the header is named with its physical pin too, the number
// printed beside it on the board's pinout; a line off the header and an
// expander pin are not.
TEST(WiringProbe, EachChangeNamesThePinAndWhatTheFileMakesOfIt)
{
    PinMap config = read("ENTER 17\nESC 17 6\nIRQ 4 0x21\nA 40\nB 30\nX 5\nCOMBO F1 23 5\n");
    struct Case {
        int pin;
        const char *change;
        const char *line;
    } cases[] = {
        {17, "pressed", "GPIO17 (pin 11) pressed (ENTER, combo)\n"},
        {6, "released", "GPIO06 (pin 31) released (combo)\n"},
        {40, "pressed", "pin 40 (0x21 GPA0) pressed (A)\n"},
        {22, "held", "GPIO22 (pin 15) held\n"},
        {0, "pressed", "GPIO00 (pin 27) pressed\n"},
        {27, "released", "GPIO27 (pin 13) released\n"},
        {30, "pressed", "GPIO30 pressed (B)\n"},
        {104, "pressed", "pin 104 (0x21 GPB0) pressed\n"},
        {23, "pressed", "GPIO23 (pin 16) pressed (hotkey)\n"},
        {5, "released", "GPIO05 (pin 29) released (X, hotkey)\n"},
    };
    for (const Case &c : cases) {
        CapturedOutput output;
        printPinChange(config, c.pin, c.change);
        EXPECT_EQ(output.stop(), c.line);
    }
}

// An encoder is watched as one, when both its pins are read: not as two
// buttons. Each detent prints a line with the detents turned that way since
// it last turned the other.
TEST(WiringProbe, EncodersAreWatchedAndEachDetentPrinted)
{
    PinMap config = read("IRQ 4 0x21\nENCODER VOLUMEUP VOLUMEDOWN 5 6\nENCODER UP DOWN 40 105\n"
                         "ENCODER LEFT RIGHT 48 49\nENCODER A B 30 31\nENCODER X Y 22 23\n");
    ASSERT_EQ(config.encoderCount, 5);
    Log log;
    log.programName = "quillmox";
    PinMap probe;
    CapturedOutput skipped;
    buildProbeMap(config, PinSet{}, 1u << 23, log, probe);
    EXPECT_EQ(skipped.stop(), "quillmox: pin 48 (0x22 GPA0) skipped: no IRQ line of chip 0x22 is set up\n"
                              "quillmox: pin 49 (0x22 GPA1) skipped: no IRQ line of chip 0x22 is set up\n");
    // Line 23 busy, chip 0x22 without an IRQ line: those two are left out.
    ASSERT_EQ(probe.encoderCount, 3);
    EXPECT_EQ(probe.encoders[0].pinA, 5);
    EXPECT_EQ(probe.encoders[1].pinB, 105);
    EXPECT_EQ(probe.encoders[2].pinA, 30);
    for (int pin : {5, 6, 40, 105, 30, 31}) {
        EXPECT_EQ(roleOf(probe, pin), PinRole::ENCODER_PIN) << pin;
        EXPECT_EQ(probe.pinKey[pin], 0) << pin;
    }
    for (int pin : {22, 23, 48, 49})
        EXPECT_EQ(roleOf(probe, pin), PinRole::UNUSED) << pin;
    EXPECT_EQ(probe.pullUpMask() & (1u << 5 | 1u << 6), 1u << 5 | 1u << 6);

    struct Case {
        int encoder;
        int run;
        const char *line;
    } cases[] = {
        {0, 3, "encoder on GPIO5/GPIO6 (pins 29/31): 3 detents clockwise\n"},
        {0, 1, "encoder on GPIO5/GPIO6 (pins 29/31): 1 detent clockwise\n"},
        {0, -2, "encoder on GPIO5/GPIO6 (pins 29/31): 2 detents counter-clockwise\n"},
        {1, -1, "encoder on pins 40/105 (0x21 GPA0/GPB1): 1 detent counter-clockwise\n"},
        {2, 12, "encoder on GPIO30/GPIO31: 12 detents clockwise\n"},
    };
    for (const Case &c : cases) {
        CapturedOutput output;
        printEncoderTurn(probe.encoders[c.encoder], c.run);
        EXPECT_EQ(output.stop(), c.line);
    }
    // Its lines are counted among those probed.
    CapturedOutput start;
    printProbeStart(probe, log);
    EXPECT_EQ(start.stop(), "quillmox: probing 4 lines and 2 expander pins: press the buttons one by one; Ctrl-C ends\n");
}

// The converters and their axes go into the probe's map, an RDY line read
// as one (not as a button) unless it is busy; the start says what to do
// with the sticks, the walk prints live codes and, once an axis was moved
// around and let go, its AXIS line.
TEST(WiringProbe, AxesAreReadAndWalked)
{
    PinMap config = read("I2CBUS 1\nADC 0x48 RDY=17\nADC 0x49 RDY=27\nAXIS 1 X 0x48 0 DEADZONE=12\n"
                         "AXIS 1 Y 0x48 1 INVERT\nAXIS 1 Z 0x49 0\nBTN_SOUTH 5\n");
    ASSERT_EQ(config.axisCount, 3);
    Log log;
    log.programName = "quillmox";
    PinMap probe;
    buildProbeMap(config, PinSet{}, 1u << 27, log, probe);
    EXPECT_EQ(probe.axisCount, 3);
    EXPECT_TRUE(probe.converters[0].inUse);
    EXPECT_EQ(probe.converters[0].readyLine, 17);
    EXPECT_EQ(roleOf(probe, 17), PinRole::ADC_READY);
    EXPECT_EQ(probe.pinKey[17], 0);
    // Line 27 busy: that converter is read by its conversion time.
    EXPECT_EQ(probe.converters[1].readyLine, -1);
    EXPECT_EQ(roleOf(probe, 27), PinRole::UNUSED);

    CapturedOutput start;
    printProbeStart(probe, log);
    EXPECT_EQ(start.stop(), "quillmox: probing 1 line and 0 expander pins: press the buttons one by one; Ctrl-C ends\n"
                            "quillmox: reading 3 axes: move each stick and trigger around its range and let it go\n");

    CalibrationWalk walk;
    walk.reset();
    int64_t t = 0;
    std::string printed;
    auto feed = [&](int a, int32_t raw) {
        t += 8000;
        WalkStep step = walk.sample(probe.axes[a], ConverterType::ADS1115, a, raw, t);
        CapturedOutput output;
        printAxisWalk(probe, walk, a, step, raw);
        printed += output.stop();
    };
    for (int32_t raw : {13000, 26000, 300})
        feed(0, raw);
    for (int i = 0; i < 70; i++)
        feed(0, 13100);
    EXPECT_EQ(printed, "pad 1 X (0x48 AIN0): raw 13000\npad 1 X (0x48 AIN0): raw 26000\npad 1 X (0x48 AIN0): raw 300\n"
                       "pad 1 X (0x48 AIN0): raw 13100\n"
                       "pad 1 X walked: AXIS 1 X 0x48 0 MIN=300 CENTER=13100 MAX=26000 DEADZONE=12\n");
    printed.clear();
    for (int32_t raw : {13300, 0, 26300})
        feed(1, raw);
    for (int i = 0; i < 70; i++)
        feed(1, 13300);
    for (int32_t raw : {200, 25000})
        feed(2, raw);
    for (int i = 0; i < 70; i++)
        feed(2, 150);
    EXPECT_EQ(printed, "pad 1 Y (0x48 AIN1): raw 13300\npad 1 Y (0x48 AIN1): raw 0\npad 1 Y (0x48 AIN1): raw 26300\n"
                       "pad 1 Y (0x48 AIN1): raw 13300\n"
                       "pad 1 Y walked: AXIS 1 Y 0x48 1 MIN=0 CENTER=13300 MAX=26300 INVERT\n"
                       "pad 1 Z (0x49 AIN0): raw 200\npad 1 Z (0x49 AIN0): raw 25000\npad 1 Z (0x49 AIN0): raw 150\n"
                       "pad 1 Z walked: AXIS 1 Z 0x49 0 MIN=150 MAX=25000\n"
                       "every axis walked: put the AXIS lines above in the file in place of its own\n");
}

} // namespace
