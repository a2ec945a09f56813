#include "gpio/gpio_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/board.h"
#include "core/daemon.h"

const char sysfsRoot[16] = "/sys/class/gpio";

// Global number of SoC line 0 for the lines set up last, so release
// unexports the numbers that were exported.
int socLineBase = 0;

uint32_t pullUpMask()
{
    uint32_t mask = comboMask.word[0] | mcpMask;
    for (int line = 0; line < SOC_LINES; line++)
        if (isKeyCode(pinKey[line]))
            mask |= 1u << line;
    return mask;
}

// The SoC needs 150 cycles of set-up and hold around the clock pulse. The
// counter is volatile so the compiler keeps every decrement.
static void pullControlWait()
{
    volatile uint8_t count = 150;
    while (count > 0)
        count = uint8_t(count - 1);
}

// BCM2711: read-modify-write of each control word that holds a line of mask,
// so no other line's setting changes.
static void writePupPdnControl(uint32_t control, uint32_t mask)
{
    uint32_t pull = control == PULL_UP ? PUP_PDN_UP : PUP_PDN_NONE;
    for (int half = 0; half < 2; half++) {
        if (((mask >> (16 * half)) & 0xFFFFu) == 0)
            continue;
        volatile uint32_t &word = gpioRegs[GPIO_PUP_PDN_CNTRL_REG0 + half];
        uint32_t value = word;
        for (int bit = 0; bit < 16; bit++) {
            if ((mask >> (16 * half + bit)) & 1u)
                value = (value & ~(3u << (2 * bit))) | pull << (2 * bit);
        }
        word = value;
    }
}

void writePullControl(uint32_t control, uint32_t mask)
{
    if (socPeripheralBase == BCM2711_PERIPHERAL_BASE) {
        writePupPdnControl(control, mask);
        return;
    }
    gpioRegs[GPPUD] = control;
    pullControlWait();
    gpioRegs[GPPUDCLK0] = mask;
    pullControlWait();
    gpioRegs[GPPUD] = 0;
    gpioRegs[GPPUDCLK0] = 0;
}

static bool readFirstLine(const char *path, char (&line)[32])
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got <= 0)
        return false;
    line[got] = '\0';
    line[strcspn(line, "\n")] = '\0';
    return true;
}

int socChipBase()
{
    DIR *listing = opendir(sysfsRoot);
    if (listing == nullptr)
        return 0;
    int base = 0;
    while (dirent *entry = readdir(listing)) {
        if (strncmp(entry->d_name, "gpiochip", 8) != 0)
            continue;
        char path[300], label[32];
        snprintf(path, sizeof path, "%s/%s/label", sysfsRoot, entry->d_name);
        // A chip whose label cannot be read is not known to be the SoC's.
        if (!readFirstLine(path, label))
            continue;
        if (strcmp(label, "pinctrl-bcm2835") != 0 && strcmp(label, "pinctrl-bcm2711") != 0)
            continue;
        // The SoC's chip without a readable base: guessing could drive
        // another chip's lines, so the caller stops instead.
        char number[32];
        snprintf(path, sizeof path, "%s/%s/base", sysfsRoot, entry->d_name);
        char *end = nullptr;
        long value = readFirstLine(path, number) ? strtol(number, &end, 10) : -1;
        base = end != nullptr && end != number && *end == '\0' && value >= 0 && value < 1 << 20
                   ? int(value)
                   : -1;
        break;
    }
    closedir(listing);
    return base;
}

// Writes a line's attribute: open, one write, close. Returns whether the
// open worked and the whole text went in.
static bool writeLineAttribute(int line, const char *attribute, const char *text)
{
    char path[64];
    snprintf(path, sizeof path, "%s/gpio%d/%s", sysfsRoot, socLineBase + line, attribute);
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    ssize_t length = ssize_t(strlen(text));
    ssize_t written = write(fd, text, size_t(length));
    close(fd);
    return written == length;
}

static void writeLineNumber(int fd, int line)
{
    char number[12];
    int length = snprintf(number, sizeof number, "%d", socLineBase + line);
    // Already exported (or never exported, at release): harmless either way.
    ssize_t written = write(fd, number, size_t(length));
    (void)written;
}

static void setUpInputLine(int line)
{
    const char *edge = (mcpMask >> line) & 1u ? "falling" : "both";
    if (!writeLineAttribute(line, "direction", "in") || !writeLineAttribute(line, "edge", edge))
        failAndExit("Pin config failed");

    char path[64];
    snprintf(path, sizeof path, "%s/gpio%d/value", sysfsRoot, socLineBase + line);
    pollSet[line].fd = open(path, O_RDONLY | O_NONBLOCK);
    if (pollSet[line].fd < 0)
        failAndExit("Can't access pin value");
    char level;
    if (read(pollSet[line].fd, &level, 1) == 1 && level == '0')
        pinState.word[0] |= 1u << line;
    pollSet[line].events = LINE_POLL_EVENTS;
    pollSet[line].revents = 0;
}

void setUpGpioLines()
{
    int base = socChipBase();
    if (base < 0)
        failAndExit("Can't read GPIO chip base");
    socLineBase = base;
    uint32_t mask = pullUpMask();
    writePullControl(PULL_UP, mask);
    if (pinSetEmpty(comboMask))
        comboKey = 0;

    char path[64];
    snprintf(path, sizeof path, "%s/export", sysfsRoot);
    int exportFd = open(path, O_WRONLY);
    if (exportFd < 0)
        failAndExit("Can't open GPIO export file");
    pinState.word[0] = 0;
    for (int line = 0; line < SOC_LINES; line++) {
        bool ground = pinKey[line] >= GND_MARK;
        if (!ground && pinKey[line] == 0 && ((mask >> line) & 1u) == 0)
            continue;
        writeLineNumber(exportFd, line);
        // With active_low 0 the value file reports the electrical level.
        writeLineAttribute(line, "active_low", "0");
        if (ground) {
            if (!writeLineAttribute(line, "direction", "out") ||
                !writeLineAttribute(line, "value", "0"))
                failAndExit("Pin config failed (GND)");
            continue;
        }
        setUpInputLine(line);
    }
    close(exportFd);
}

void dropLine(int line, int error)
{
    say(debugLevel != 0,
        "%s: can't read GPIO%02d: %s; line dropped until the next reload (not fatal, continuing)\n",
        programName, line, strerror(error));
    close(pollSet[line].fd);
    pollSet[line] = pollfd{-1, 0, 0};
    pinState.word[0] &= ~(1u << line);
}

void closeLineValueFiles()
{
    for (int line = 0; line < SOC_LINES; line++) {
        if (pollSet[line].fd >= 0) {
            close(pollSet[line].fd);
            pollSet[line].fd = -1;
        }
        pollSet[line].events = 0;
        pollSet[line].revents = 0;
    }
}

void releaseGpioLines()
{
    char path[64];
    snprintf(path, sizeof path, "%s/unexport", sysfsRoot);
    int unexportFd = open(path, O_WRONLY);
    if (unexportFd >= 0) {
        for (int line = 0; line < SOC_LINES; line++) {
            if (pinKey[line] >= GND_MARK)
                writeLineAttribute(line, "direction", "in");
            // Every line goes, also those another process exported.
            writeLineNumber(unexportFd, line);
        }
        close(unexportFd);
    }
    writePullControl(PULL_OFF, pullUpMask());
}
