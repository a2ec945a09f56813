#include <cstdio>
#include <ctime>

#include "board/boot_config.h"
#include "config/config_file.h"
#include "core/daemon.h"
#include "probe/wiring_probe.h"

// The expanders' and converters' bus, when a set-up found it missing.
static const char *missingI2cBus(const Daemon &d)
{
    const char *bus = d.map.usesExpanders() ? d.expanders.missingBus() : nullptr;
    return bus == nullptr && d.map.hasConverters() ? d.converters.missingBus() : bus;
}

// The file read into map (cleared): false when there is none and nothing
// is to be set up (the probe still watches the pins of --lines).
static bool readConfig(Daemon &d, PinMap &map, ReadTally &tally)
{
    d.log.config("Loading config\n");
    FILE *file = fopen(d.paths.path, "r");
    if (file == nullptr) {
        d.log.problem("could not open config file '%s' (not fatal, continuing)\n", d.paths.path);
        d.configMissing = true;
        if (!d.probing)
            return false;
    } else {
        d.configMissing = false;
        tally = readConfigFile(file, d.board.lines, d.log, map);
    }
    d.configProblems = tally.problems;
    for (int pin = FIRST_EXPANDER_PIN; pin < PIN_COUNT; pin++)
        if (buttonNeverRead(map, pin))
            d.configProblems.add(tally.pinLine[pin]);
    // And the lines config.txt gives to an overlay or a parameter.
    BootConfig boot;
    readBootConfig(d.board.configPaths, d.board.modelSections, boot);
    for (int line = 0; line < HEADER_LINES; line++)
        if (boot.claim[line].configLine != 0 && pinInUse(map, line))
            d.configProblems.add(map.isInterruptLine(line) ? tally.irqLine[line] : tally.pinLine[line]);
    return true;
}

// An expander that did not answer its set-up counts at its IRQ or POLL line.
static void countExpanderProblems(Daemon &d, const ReadTally &tally)
{
    for (int k = 0; k < EXPANDER_COUNT; k++)
        if (d.map.expanderIsRead(k) && d.expanders.chipNotSetUp(k))
            d.configProblems.add(tally.chipLine[k]);
}

// The expanders programmed and their levels read into the button core.
static void setUpExpanders(Daemon &d, const ReadTally &tally)
{
    // No shared INT line is waited for but those this set-up finds low.
    d.lowLines = 0;
    for (uint8_t &reads : d.lowLineReads)
        reads = 0;
    if (d.map.usesExpanders()) {
        char bus[I2C_PATH_SIZE];
        formatI2cBusPath(d.map.i2cBus, bus);
        d.triggers.awaitDevice(I2C_BUS_DEVICE, bus);
        uint8_t pressed[EXPANDER_COUNT][EXPANDER_PORTS];
        d.expanders.setUp(d.map, d.log, pressed);
        countExpanderProblems(d, tally);
        for (int k = 0; k < EXPANDER_COUNT; k++)
            for (int port = 0; port < EXPANDER_PORTS; port++)
                d.buttons.setExpanderPins(k, port, pressed[k][port]);
        // A chip that asserted during another's set-up left no edge.
        for (int line = 0; line < SOC_LINES; line++)
            rereadSharedLine(d, line);
    }
}

// A converter that did not answer its set-up counts at its ADC line.
static void countConverterProblems(Daemon &d, const ReadTally &tally)
{
    for (int k = 0; k < CONVERTER_COUNT; k++)
        if (d.map.converters[k].inUse && d.converters.notSetUp(k))
            d.configProblems.add(tally.converterLine[k]);
}

// The converters set up and their sampling begun.
static void setUpConverters(Daemon &d, const ReadTally &tally)
{
    if (!d.map.hasConverters())
        return;
    char bus[I2C_PATH_SIZE];
    formatI2cBusPath(d.map.i2cBus, bus);
    d.triggers.awaitDevice(I2C_BUS_DEVICE, bus);
    d.converters.setUp(d.map, d.log, d.monotonicUs);
    d.calibration.reset();
    countConverterProblems(d, tally);
}

// A bus device that comes up later (its module, or udev's rule for it)
// brings its expanders and converters in then.
static void awaitI2cBus(Daemon &d)
{
    d.triggers.awaitDevice(I2C_BUS_DEVICE, missingI2cBus(d));
}

// The lines requested and their levels read into the button core; the
// chip awaited when it is missing.
static const char *setUpLines(Daemon &d)
{
    uint32_t pressedLines = 0;
    const char *error = d.lines.setUp(d.map, d.log, pressedLines);
    d.triggers.awaitDevice(GPIO_CHIP_DEVICE, d.lines.awaitedChip());
    d.buttons.setLines(pressedLines);
    return error;
}

static const char *setUpConfig(Daemon &d, const ReadTally &tally)
{
    // Each device is watched for before it is opened: a node made between a
    // failed open and the watch would raise no event.
    d.triggers.awaitDevice(GPIO_CHIP_DEVICE, d.lines.awaitedChip());
    if (d.probing) {
        d.configMap = d.map;
        uint32_t busy = d.lines.busyLines(probeLineCandidates(d.configMap, d.probeList), d.log);
        buildProbeMap(d.configMap, d.probeList, busy, d.log, d.map);
    }
    const char *error = setUpLines(d);
    if (error == nullptr && !d.probing)
        error = d.keys.setUp(d.map, d.log);
    if (error != nullptr)
        return error;
    setUpExpanders(d, tally);
    setUpConverters(d, tally);
    awaitI2cBus(d);
    d.buttons.settle(d.map);
    // A pad kept through a reload lets go of what the new file no longer holds.
    if (!d.probing)
        d.keys.releaseUnheld(d.map, d.buttons.reportedPins(), d.buttons.axesSent());
    if (d.probing) {
        printProbeStart(d.map, d.log);
        printHeldPins(d.configMap, d.map, d.buttons.reportedPins());
    }
    return nullptr;
}

const char *applyConfig(Daemon &d)
{
    ReadTally tally;
    if (!readConfig(d, d.map, tally))
        return nullptr;
    return setUpConfig(d, tally);
}

// For a reload, the pads stay until the new map says which of them change.
static void unloadConfig(Daemon &d, bool forReload)
{
    d.lines.closeValueFiles();
    if (forReload)
        d.keys.releaseKeyboard();
    else
        d.keys.release();
    // Lines, pull-ups and expanders are undone from the map being released,
    // so it is cleared last.
    d.lines.release(d.map);
    d.expanders.release(d.map);
    d.converters.release();
    clearPinMap(d.map);
    d.buttons.forgetPins();
}

void releaseConfig(Daemon &d)
{
    d.log.config("Unloading config\n");
    unloadConfig(d, false);
}

static void startReload(Daemon &d)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    d.service.reloading(int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000);
    d.log.config("Unloading config\n");
}

static void endReload(Daemon &d, const char *error)
{
    if (error != nullptr)
        failAndExit(d, error);
    d.service.ready();
    tellServiceStatus(d);
}

void reloadConfig(Daemon &d)
{
    startReload(d);
    unloadConfig(d, true);
    const char *error = applyConfig(d);
    if (error == nullptr)
        d.buttons.endRepeat();
    endReload(d, error);
}

// What waited for the GPIO chip or the I2C bus, set up now that it is
// there; the rest of the configuration stays in service as it is.
static const char *takeUpWaiting(Daemon &d, const ReadTally &tally)
{
    PinSet arriving{};
    bool expandersWait = d.map.usesExpanders() && d.expanders.missingBus() != nullptr;
    bool convertersWait = d.map.hasConverters() && d.converters.missingBus() != nullptr;
    if (d.lines.awaitedChip() != nullptr) {
        // A request whose chip went away holds nothing any more.
        d.lines.release(d.map);
        if (const char *error = setUpLines(d))
            return error;
        pinSetReplaceSocLines(arriving, d.map.socLinesInUse());
        // The expanders are heard through the chip's lines: set up anew,
        // so an interrupt left pending while it was away is read.
        expandersWait = d.map.mcpMask != 0;
        // So are the converters with an RDY line: an edge lost meanwhile
        // would leave their schedules waiting on a missed conversion.
        convertersWait = convertersWait || d.map.readyMask != 0;
    }
    if (expandersWait) {
        // Whatever of them is open goes first (none, while the bus was missing).
        d.expanders.release(d.map);
        setUpExpanders(d, tally);
        for (int pin = FIRST_EXPANDER_PIN; pin < PIN_COUNT; pin++)
            pinSetAdd(arriving, pin);
    } else {
        countExpanderProblems(d, tally);
    }
    if (convertersWait) {
        d.converters.release();
        setUpConverters(d, tally);
    } else {
        countConverterProblems(d, tally);
    }
    awaitI2cBus(d);
    d.buttons.settlePins(d.map, arriving);
    return nullptr;
}

void takeUpDevices(Daemon &d)
{
    // The journal reads as at a reload: the file is read again, with its
    // messages, and only when it says what is in service already does the
    // rest stay as it is.
    startReload(d);
    ReadTally tally;
    clearPinMap(d.readMap);
    bool read = readConfig(d, d.readMap, tally);
    const char *error = nullptr;
    if (read && !d.probing && d.readMap == d.map) {
        error = takeUpWaiting(d, tally);
    } else {
        // The file changed as well, or went: a reload after all.
        unloadConfig(d, true);
        d.map = d.readMap;
        if (read)
            error = setUpConfig(d, tally);
        if (error == nullptr)
            d.buttons.endRepeat();
    }
    endReload(d, error);
}

void tellServiceStatus(Daemon &d)
{
    if (!d.service.active() || d.probing)
        return;
    d.linesDroppedTold = d.lines.linesDropped();
    char text[400];
    int buttons = 0;
    for (int32_t code : d.map.pinKey)
        buttons += isKeyCode(code);
    const char *bus = missingI2cBus(d);
    const char *chip = d.lines.missingChip();
    int chips = d.expanders.chipsInUse();
    int silent = d.map.usesExpanders() ? d.expanders.chipGivenUp() : -1;
    int silentConverter = d.converters.givenUp();
    if (d.configMissing)
        snprintf(text, sizeof text, "no configuration file at %s", d.paths.path);
    else if (chip != nullptr)
        snprintf(text, sizeof text, "GPIO chip %s missing: its lines wait for it", chip);
    else if (bus != nullptr)
        snprintf(text, sizeof text, "I2C bus %s missing: its expanders wait for it", bus);
    else if (d.linesDroppedTold)
        snprintf(text, sizeof text, "GPIO lines dropped (see the journal): a reload requests them again");
    else if (silent >= 0)
        snprintf(text, sizeof text, "expander 0x%02X on %s not answering",
                 expanderAddress(silent), d.expanders.busPath());
    else if (silentConverter >= 0)
        snprintf(text, sizeof text, "converter 0x%02X on %s not answering", converterAddress(silentConverter),
                 d.converters.busPath());
    else if (uint32_t muted = d.buttons.mutedLines()) {
        char chatter[CHATTER_TEXT_SIZE];
        formatChatter(chatter, __builtin_ctz(muted), CHATTER_MUTE);
        int others = __builtin_popcount(muted) - 1;
        snprintf(text, sizeof text, others != 0 ? "%s (and %d more)" : "%s", chatter, others);
    }
    else if (const ProblemCount &problems = d.configProblems; problems.count > 0) {
        int used = snprintf(text, sizeof text, "%d problem%s in %s", problems.count, problems.count == 1 ? "" : "s",
                            d.paths.path);
        if (problems.firstLine > 0 && used < int(sizeof text))
            used += snprintf(text + used, sizeof text - size_t(used), problems.count == 1 ? ", at line %d" : ", first at line %d",
                             problems.firstLine);
        if (used < int(sizeof text))
            snprintf(text + used, sizeof text - size_t(used), ": run %s --check", d.log.programName);
    }
    else
        snprintf(text, sizeof text, "typing: %d button%s, %d expander%s", buttons,
                 buttons == 1 ? "" : "s", chips, chips == 1 ? "" : "s");
    d.service.status(text);
}
