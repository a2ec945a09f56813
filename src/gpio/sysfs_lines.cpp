#include "gpio/sysfs_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

const char sysfsRoot[16] = "/sys/class/gpio";

// Opening /dev/mem: EPERM is the kernel's own no (locked down, or no
// CAP_SYS_RAWIO); EACCES is a security module's only as root, since another
// user is refused by the node's mode and root would help there. The mapping
// of a block that a driver owns fails with EPERM on a kernel built with
// IO_STRICT_DEVMEM.
static bool kernelRefused(int error)
{
    return error == EPERM || (error == EACCES && geteuid() == 0);
}

const char *mapGpioRegisters(uint32_t base, GpioRegisters &registers, bool *refused)
{
    int mem = open("/dev/mem", O_RDWR | O_SYNC);
    if (mem < 0) {
        if (refused != nullptr)
            *refused = kernelRefused(errno);
        return "Can't open /dev/mem";
    }
    void *block = MAP_FAILED;
    int error = 0;
    if (base != UNKNOWN_PERIPHERAL_BASE) {
        block = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mem,
                     off_t(base) + GPIO_BLOCK_OFFSET);
        error = errno;
    }
    close(mem);
    if (block == MAP_FAILED) {
        if (refused != nullptr)
            *refused = error == EPERM || error == EACCES;
        return "Can't mmap()";
    }
    registers.block = static_cast<volatile uint32_t *>(block);
    registers.base = base;
    return nullptr;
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
static void writePupPdnControl(volatile uint32_t *gpioRegs, uint32_t control, uint32_t mask)
{
    uint32_t pull = control == PULL_UP ? PUP_PDN_UP : control == PULL_DOWN ? PUP_PDN_DOWN : PUP_PDN_NONE;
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

void writePullControl(const GpioRegisters &registers, uint32_t control, uint32_t mask)
{
    volatile uint32_t *gpioRegs = registers.block;
    if (registers.base == BCM2711_PERIPHERAL_BASE) {
        writePupPdnControl(gpioRegs, control, mask);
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

// The sysfs chip walk: the directory of the first chip under sysfsRoot
// whose label accepted() takes, into dir; false when there is none. A chip
// whose label cannot be read is not known to be any chip, and is passed over.
template <class Accepted>
static bool findSysfsChip(Accepted &&accepted, char (&dir)[300])
{
    DIR *listing = opendir(sysfsRoot);
    if (listing == nullptr)
        return false;
    bool found = false;
    while (dirent *entry = readdir(listing)) {
        if (strncmp(entry->d_name, "gpiochip", 8) != 0)
            continue;
        char path[sizeof dir + 8], label[32];
        snprintf(dir, sizeof dir, "%s/%s", sysfsRoot, entry->d_name);
        snprintf(path, sizeof path, "%s/label", dir);
        if (readFirstLine(path, label) && accepted(label)) {
            found = true;
            break;
        }
    }
    closedir(listing);
    return found;
}

bool sysfsHasChipLabelled(const char *wanted)
{
    char dir[300];
    return findSysfsChip([wanted](const char *label) { return strcmp(label, wanted) == 0; }, dir);
}

int socChipBase()
{
    char dir[300];
    if (!findSysfsChip([](const char *label) { return isSocChipLabel(label, true); }, dir))
        return 0;
    // The SoC's chip without a readable base: guessing could drive another
    // chip's lines, so the caller stops instead.
    char path[sizeof dir + 8], number[32];
    snprintf(path, sizeof path, "%s/base", dir);
    char *end = nullptr;
    long value = readFirstLine(path, number) ? strtol(number, &end, 10) : -1;
    return end != nullptr && end != number && *end == '\0' && value >= 0 && value < 1 << 20 ? int(value) : -1;
}

// Every write into sysfs GPIO files comes here: the whole text in one
// write. Returns 0 when it all went in, else the reason (EIO for a short
// write).
static int writeText(int fd, const char *text)
{
    ssize_t length = ssize_t(strlen(text));
    ssize_t written = write(fd, text, size_t(length));
    return written == length ? 0 : written < 0 ? errno : EIO;
}

// export or unexport, kept open while a pass writes line numbers into it.
static int openControlFile(const char *name)
{
    char path[64];
    snprintf(path, sizeof path, "%s/%s", sysfsRoot, name);
    return open(path, O_WRONLY | O_CLOEXEC);
}

// A line's attribute: open, one write, close. Returns 0, or the reason the
// open or the write failed.
int SysfsLines::writeLineAttribute(int line, const char *attribute, const char *text) const
{
    char path[64];
    snprintf(path, sizeof path, "%s/gpio%d/%s", sysfsRoot, socLineBase_ + line, attribute);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = writeText(fd, text);
    close(fd);
    return error;
}

// The line's GPIO number into export or unexport: 0, or the reason.
int SysfsLines::writeLineNumber(int controlFd, int line) const
{
    char number[12];
    snprintf(number, sizeof number, "%d", socLineBase_ + line);
    return writeText(controlFd, number);
}

bool SysfsLines::isExported(int line) const
{
    char path[64];
    snprintf(path, sizeof path, "%s/gpio%d", sysfsRoot, socLineBase_ + line);
    return access(path, F_OK) == 0;
}

const char *SysfsLines::configFailed(const char *what, int line, const char *attribute, int error)
{
    snprintf(message_, sizeof message_, "%s: GPIO%02d (%s: %s)", what, line, attribute, strerror(error));
    return message_;
}

// The kernel refuses to export a line that is requested already. With its
// directory there it is exported, by another program or by a run of ours
// that was killed before its release, and is taken over; without one a
// driver holds it (a UART's RX, say) or a program through the character
// device, and it is not ours to set up.
const char *SysfsLines::exportLine(int exportFd, int line, const Log &log)
{
    int error = writeLineNumber(exportFd, line);
    if (error == 0) {
        setUpLines_ |= 1u << line;
        return nullptr;
    }
    if (!isExported(line))
        return configFailed("Pin config failed", line, "export", error);
    log.problem("GPIO%02d is exported already, by another program or an earlier run; using it (not fatal, "
                "continuing)\n",
                line);
    return nullptr;
}

const char *SysfsLines::setUpInputLine(const PinMap &map, int line, uint32_t &pressedLines)
{
    const char *edge = map.isSignalLine(line) ? "falling" : "both";
    if (int error = writeLineAttribute(line, "direction", "in"))
        return configFailed("Pin config failed", line, "direction", error);
    if (int error = writeLineAttribute(line, "edge", edge))
        return configFailed("Pin config failed", line, "edge", error);

    char path[64];
    snprintf(path, sizeof path, "%s/gpio%d/value", sysfsRoot, socLineBase_ + line);
    pollfd &entry = entries_[line];
    entry.fd = open(path, O_RDONLY | O_NONBLOCK);
    if (entry.fd < 0)
        return "Can't access pin value";
    char level;
    if (read(entry.fd, &level, 1) == 1 && level == '0')
        pressedLines |= 1u << line;
    entry.events = LINE_POLL_EVENTS;
    entry.revents = 0;
    return nullptr;
}

uint32_t SysfsLines::busyLines(uint32_t wanted, const Log &log)
{
    int base = socChipBase();
    socLineBase_ = base < 0 ? 0 : base;
    int exportFd = openControlFile("export");
    int unexportFd = openControlFile("unexport");
    uint32_t busy = 0;
    for (int line = 0; line < SOC_LINES; line++) {
        if (((wanted >> line) & 1u) == 0)
            continue;
        uint32_t function = FUNCTION_INPUT;
        if (registers_.block != nullptr)
            function = (registers_.block[GPFSEL0 + line / 10] >> (3 * (line % 10))) & 7u;
        int error = 0;
        if (isExported(line)) {
            log.always("GPIO%02d skipped: exported by another program\n", line);
        } else if (function != FUNCTION_INPUT && function != FUNCTION_OUTPUT) {
            log.always("GPIO%02d skipped: set to an alternate function (I2C, SPI, UART...)\n", line);
        } else if ((error = exportFd < 0 ? errno : writeLineNumber(exportFd, line)) != 0) {
            // A line a kernel driver holds is refused with EBUSY. Without
            // the export file the reason told is that of the failed look
            // for the line's directory, as it always was.
            log.always("GPIO%02d skipped: %s\n", line,
                       exportFd < 0 || error != EBUSY ? strerror(error) : "in use by the kernel or another program");
        } else {
            // Free: let it go again; the set-up exports it as the daemon does.
            if (unexportFd >= 0 && (error = writeLineNumber(unexportFd, line)) != 0)
                log.always("GPIO%02d: can't unexport after the test: %s\n", line, strerror(error));
            continue;
        }
        busy |= 1u << line;
    }
    if (exportFd >= 0)
        close(exportFd);
    if (unexportFd >= 0)
        close(unexportFd);
    return busy;
}

const char *SysfsLines::setUp(const PinMap &map, const Log &log, uint32_t &pressedLines)
{
    pressedLines = 0;
    int base = socChipBase();
    if (base < 0)
        return "Can't read GPIO chip base";
    socLineBase_ = base;

    int exportFd = openControlFile("export");
    if (exportFd < 0)
        return "Can't open GPIO export file";
    // Every line is exported before any pull is written, so a line the
    // kernel refuses leaves its driver's pin as the driver set it.
    const char *error = nullptr;
    uint32_t used = map.socLinesInUse();
    for (int line = 0; line < SOC_LINES && error == nullptr; line++)
        if ((used >> line) & 1u)
            error = exportLine(exportFd, line, log);
    close(exportFd);
    if (error != nullptr)
        return error;

    // Pulled before they become inputs with edges, so none floats. The
    // pull-up sequence runs on every set-up, the others only when asked for.
    uint32_t pulledDown = map.pullDownMask();
    pulledLines_ = map.pullUpMask() | pulledDown;
    writePullControl(registers_, PULL_UP, map.pullUpMask());
    if (pulledDown != 0)
        writePullControl(registers_, PULL_DOWN, pulledDown);
    if (map.noPullMask() != 0)
        writePullControl(registers_, PULL_OFF, map.noPullMask());
    for (int line = 0; line < SOC_LINES && error == nullptr; line++) {
        if (((used >> line) & 1u) == 0)
            continue;
        setUpLines_ |= 1u << line; // a line taken over is ours from here on
        // With active_low 0 the value file reports the electrical level (a
        // fresh export has it so already); a line pulled down is inverted,
        // so that pressed reads '0' there too.
        (void)writeLineAttribute(line, "active_low", (pulledDown >> line) & 1u ? "1" : "0");
        if (map.pinKey[line] < GND_MARK)
            error = setUpInputLine(map, line, pressedLines);
        else if (int failed = writeLineAttribute(line, "direction", "out"))
            error = configFailed("Pin config failed (GND)", line, "direction", failed);
        else if (int failed = writeLineAttribute(line, "value", "0"))
            error = configFailed("Pin config failed (GND)", line, "value", failed);
    }
    return error;
}

ssize_t SysfsLines::readFromStart(int line, char &byte, const Log &log)
{
    // A seek that fails leaves the read to fail and tell.
    (void)lseek(entries_[line].fd, 0, SEEK_SET);
    ssize_t got = read(entries_[line].fd, &byte, 1);
    if (got < 0)
        dropLine(line, errno, log);
    return got;
}

LineLevel SysfsLines::sampleLine(int line, const Log &log)
{
    char level;
    ssize_t got = readFromStart(line, level, log);
    if (got < 0)
        return LineLevel::RELEASED;
    if (got == 1 && level == '0')
        return LineLevel::PRESSED;
    if (got == 1 && level == '1')
        return LineLevel::RELEASED;
    return LineLevel::UNKNOWN;
}

bool SysfsLines::drainInterruptLine(int line, const Log &log)
{
    char byte;
    ssize_t got = readFromStart(line, byte, log);
    if (got < 0)
        return false;
    while (got > 0)
        got = read(entries_[line].fd, &byte, 1);
    return true;
}

void SysfsLines::dropLine(int line, int error, const Log &log)
{
    log.problem("can't read GPIO%02d: %s; line dropped until the next reload (not fatal, continuing)\n", line,
                strerror(error));
    close(entries_[line].fd);
    entries_[line] = pollfd{-1, 0, 0};
    droppedLines_ |= 1u << line;
}

void SysfsLines::closeValueFiles()
{
    droppedLines_ = 0;
    for (int line = 0; line < SOC_LINES; line++) {
        pollfd &entry = entries_[line];
        if (entry.fd >= 0) {
            close(entry.fd);
            entry.fd = -1;
        }
        entry.events = 0;
        entry.revents = 0;
    }
}

void SysfsLines::release(const PinMap &map)
{
    int unexportFd = openControlFile("unexport");
    if (unexportFd >= 0) {
        for (int line = 0; line < SOC_LINES; line++) {
            if (((setUpLines_ >> line) & 1u) == 0)
                continue;
            // Gone already (unexported by another program): nothing to undo.
            if (map.pinKey[line] >= GND_MARK)
                (void)writeLineAttribute(line, "direction", "in");
            (void)writeLineNumber(unexportFd, line);
        }
        close(unexportFd);
    }
    writePullControl(registers_, PULL_OFF, pulledLines_);
    setUpLines_ = pulledLines_ = 0;
}
