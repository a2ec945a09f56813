#include "gpio/gpio_lines.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"

const char sysfsRoot[16] = "/sys/class/gpio";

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

void writePullControl(uint32_t control, uint32_t mask)
{
    gpioRegs[GPPUD] = control;
    pullControlWait();
    gpioRegs[GPPUDCLK0] = mask;
    pullControlWait();
    gpioRegs[GPPUD] = 0;
    gpioRegs[GPPUDCLK0] = 0;
}

// Writes a line's attribute: open, one write, close. Returns whether the
// open worked and the whole text went in.
static bool writeLineAttribute(int line, const char *attribute, const char *text)
{
    char path[64];
    snprintf(path, sizeof path, "%s/gpio%d/%s", sysfsRoot, line, attribute);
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
    int length = snprintf(number, sizeof number, "%d", line);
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
    snprintf(path, sizeof path, "%s/gpio%d/value", sysfsRoot, line);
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
