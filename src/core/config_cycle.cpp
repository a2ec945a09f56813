#include <cstdio>
#include <ctime>

#include "board/boot_config.h"
#include "config/config_file.h"
#include "core/daemon.h"
#include "probe/wiring_probe.h"

// The expanders' and converters' bus, when a set-up found it missing.
static const char *missingI2cBus(const Daemon &d)
{
    const char *bus = d.map.mcpMask != 0 ? d.expanders.missingBus() : nullptr;
    return bus == nullptr && d.map.hasConverters() ? d.converters.missingBus() : bus;
}

const char *applyConfig(Daemon &d)
{
    d.log.config("Loading config\n");
    ReadTally tally;
    FILE *file = fopen(d.paths.path, "r");
    if (file == nullptr) {
        d.log.problem("could not open config file '%s' (not fatal, continuing)\n", d.paths.path);
        d.configMissing = true;
        // The probe still watches the pins of --lines.
        if (!d.probing)
            return nullptr;
    } else {
        d.configMissing = false;
        tally = readConfigFile(file, d.board.lines, d.log, d.map);
    }
    d.configProblems = tally.problems;
    for (int pin = FIRST_EXPANDER_PIN; pin < PIN_COUNT; pin++)
        if (buttonNeverRead(d.map, pin))
            d.configProblems.add(tally.pinLine[pin]);
    // And the lines config.txt gives to an overlay or a parameter.
    BootConfig boot;
    readBootConfig(d.board.configPaths, d.board.modelSections, boot);
    for (int line = 0; line < HEADER_LINES; line++)
        if (boot.claim[line].configLine != 0 && pinInUse(d.map, line))
            d.configProblems.add(d.map.isInterruptLine(line) ? tally.irqLine[line] : tally.pinLine[line]);
    // Each device is watched for before it is opened: a node made between a
    // failed open and the watch would raise no event.
    d.triggers.awaitDevice(GPIO_CHIP_DEVICE, d.lines.awaitedChip());
    if (d.probing) {
        d.configMap = d.map;
        uint32_t busy = d.lines.busyLines(probeLineCandidates(d.configMap, d.probeList), d.log);
        buildProbeMap(d.configMap, d.probeList, busy, d.log, d.map);
    }

    uint32_t pressedLines = 0;
    const char *error = d.lines.setUp(d.map, d.log, pressedLines);
    d.triggers.awaitDevice(GPIO_CHIP_DEVICE, d.lines.awaitedChip());
    d.buttons.setLines(pressedLines);
    if (error == nullptr && !d.probing)
        error = d.keys.setUp(d.map, d.log);
    if (error != nullptr)
        return error;
    if (d.map.mcpMask != 0) {
        char bus[I2C_PATH_SIZE];
        formatI2cBusPath(d.map.i2cBus, bus);
        d.triggers.awaitDevice(I2C_BUS_DEVICE, bus);
        uint8_t pressed[EXPANDER_COUNT][EXPANDER_PORTS];
        d.expanders.setUp(d.map, d.log, pressed);
        for (int line = 0; line < SOC_LINES; line++)
            if (d.map.isInterruptLine(line) && d.expanders.chipNotSetUp(expanderOfAddress(d.map.irqExpander[line])))
                d.configProblems.add(tally.irqLine[line]);
        for (int k = 0; k < EXPANDER_COUNT; k++)
            for (int port = 0; port < EXPANDER_PORTS; port++)
                d.buttons.setExpanderPins(k, port, pressed[k][port]);
    }
    if (d.map.hasConverters()) {
        char bus[I2C_PATH_SIZE];
        formatI2cBusPath(d.map.i2cBus, bus);
        d.triggers.awaitDevice(I2C_BUS_DEVICE, bus);
        d.converters.setUp(d.map, d.log, d.monotonicUs());
        d.calibration.reset();
        for (int k = 0; k < CONVERTER_COUNT; k++)
            if (d.converters.notSetUp(k))
                d.configProblems.add(tally.converterLine[k]);
    }
    // A bus device that comes up later (its module, or udev's rule for it)
    // brings its expanders and converters in with a reload.
    d.triggers.awaitDevice(I2C_BUS_DEVICE, missingI2cBus(d));
    d.buttons.settle(d.map);
    if (d.probing) {
        printProbeStart(d.map, d.log);
        printHeldPins(d.configMap, d.map, d.buttons.reportedPins());
    }
    return nullptr;
}

void releaseConfig(Daemon &d)
{
    d.log.config("Unloading config\n");
    d.lines.closeValueFiles();
    d.keys.release();
    // Lines, pull-ups and expanders are undone from the map being released,
    // so it is cleared last.
    d.lines.release(d.map);
    d.expanders.release(d.map);
    d.converters.release();
    clearPinMap(d.map);
    d.buttons.forgetPins();
}

void reloadConfig(Daemon &d)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    d.service.reloading(int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000);
    releaseConfig(d);
    if (const char *error = applyConfig(d))
        failAndExit(d, error);
    d.buttons.endRepeat();
    d.service.ready();
    tellServiceStatus(d);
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
    int silent = d.map.mcpMask != 0 ? d.expanders.chipGivenUp() : -1;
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
