// GPIO lines: the SoC's lines that buttons, ground wires and expander
// interrupts use, through one of two backends chosen once at start-up.
//
//  - sysfs (sysfs_lines.h): /sys/class/gpio export, edges and value files,
//    pull-ups written into the register block mapped from /dev/mem. The
//    default wherever it works: the BCM2835/6/7 and BCM2711 boards.
//  - chardev (chardev_lines.h): one request on /dev/gpiochipN; pull-ups and
//    edges asked of the kernel; no /dev/mem, so no root needed. The Pi 5,
//    kernels without sysfs GPIO, kernels whose /dev/mem refuses the register
//    block (IO_STRICT_DEVMEM), and any chip named with --chip. Its every
//    ioctl goes through chardev_requests.h, which tests answer in-process.
//
// The SoC chips both look for, by label, are listed in soc_chips.h.
//
// Lines owns both backend objects and the 32 poll entries it is handed, and
// dispatches on the backend with a plain branch: no virtual call per edge.
// It reads the pin map it is given; levels go back to the caller as masks of
// pressed lines (bit l for SoC line l). Set-up returns the message of a
// fatal error (nullptr when all went well) and leaves what it did for the
// release to undo.
#pragma once

#include <cstdint>
#include <poll.h>

#include "config/pin_map.h"
#include "gpio/chardev_lines.h"
#include "gpio/sysfs_lines.h"
#include "util/log.h"

enum class GpioBackend { SYSFS, CHARDEV };

// What a ready line said to the caller.
enum class LineReport {
    PRESSED,   // a button line read pressed (low, or high when pulled down), or went so
    RELEASED,  // ... read released, went so, or was dropped
    MOVED,     // a button line was ready but said no level
    INTERRUPT, // an expander's INT or a converter's ALERT/RDY line fell: read the chip behind it
    LOST,      // such a line was dropped: the chip behind it can't be heard
};

class Lines {
public:
    Lines(const GpioRegisters &registers, pollfd *entries)
        : sysfs_(registers, entries), chardev_(entries), entries_(entries) {}

    void use(GpioBackend backend) { backend_ = backend; }
    GpioBackend backend() const { return backend_; }
    ChardevLines &chardev() { return chardev_; }
    const ChardevLines &chardev() const { return chardev_; }
    // The fatal exit releases what a load set up once the lines can be: the
    // registers mapped, or the chip open.
    bool readyToRelease(const GpioRegisters &registers) const
    {
        return backend_ == GpioBackend::SYSFS ? registers.block != nullptr : chardev_.isOpen();
    }

    const char *setUp(const PinMap &map, const Log &log, uint32_t &pressedLines)
    {
        return backend_ == GpioBackend::SYSFS ? sysfs_.setUp(map, log, pressedLines)
                                              : chardev_.setUp(map, log, pressedLines);
    }

    // Of the lines in wanted, those another program or the kernel has: not
    // ours to touch. One message each, saying who has it where it can.
    uint32_t busyLines(uint32_t wanted, const Log &log)
    {
        return backend_ == GpioBackend::SYSFS ? sysfs_.busyLines(wanted, log) : chardev_.busyLines(wanted, log);
    }

    // After poll: calls onLine(line, report) for each line that was ready,
    // and clears the entries' returned events.
    template <class OnLine>
    void readReadyLines(const PinMap &map, const Log &log, OnLine &&onLine);

    // Before a sampling pass: the levels of every input line, when the
    // backend reads them then (false: the edges brought them already).
    bool readLevels(uint32_t &pressedLines) const
    {
        return backend_ == GpioBackend::CHARDEV && chardev_.readLevels(pressedLines);
    }

    // A button line's edges off (it chatters) or back on, the other lines
    // untouched; false when the kernel refused.
    bool watchEdges(int line, bool on)
    {
        return backend_ == GpioBackend::SYSFS ? sysfs_.watchEdges(line, on) : chardev_.watchEdges(line, on);
    }
    // One button line's level, read now.
    LineLevel readLine(int line, const Log &log)
    {
        if (backend_ == GpioBackend::SYSFS)
            return sysfs_.sampleLine(line, log);
        uint32_t pressedLines;
        if (!chardev_.readLevels(pressedLines))
            return LineLevel::UNKNOWN;
        return (pressedLines >> line) & 1u ? LineLevel::PRESSED : LineLevel::RELEASED;
    }

    // Lines of the configuration that no longer report: a failed value
    // file, or a request whose chip went away.
    bool linesDropped() const
    {
        return backend_ == GpioBackend::SYSFS ? sysfs_.droppedLines() != 0 : chardev_.requestDropped();
    }
    // Line l no longer reports: on sysfs its value file failed; on the
    // character device the whole request went.
    bool lineDropped(int line) const
    {
        return backend_ == GpioBackend::SYSFS ? ((sysfs_.droppedLines() >> line) & 1u) != 0
                                              : chardev_.requestDropped();
    }
    // The character device's chip while it is to be opened again: the node
    // to watch for, and its name once a set-up found it missing.
    const char *awaitedChip() const
    {
        return backend_ == GpioBackend::CHARDEV ? chardev_.awaitedNode() : nullptr;
    }
    const char *missingChip() const
    {
        return backend_ == GpioBackend::CHARDEV ? chardev_.missingChip() : nullptr;
    }

    // The release in two steps, as the configuration cycle orders it.
    void closeValueFiles()
    {
        if (backend_ == GpioBackend::SYSFS)
            sysfs_.closeValueFiles();
    }
    void release(const PinMap &map)
    {
        if (backend_ == GpioBackend::SYSFS)
            sysfs_.release(map);
        else
            chardev_.release();
    }

private:
    SysfsLines sysfs_;
    ChardevLines chardev_;
    pollfd *entries_;
    GpioBackend backend_ = GpioBackend::SYSFS;
};

template <class OnLine>
void Lines::readReadyLines(const PinMap &map, const Log &log, OnLine &&onLine)
{
    if (backend_ == GpioBackend::CHARDEV) {
        chardev_.readEdges(map, log, [&onLine](int line, LineEdge edge) {
            onLine(line, edge == LineEdge::INTERRUPT ? LineReport::INTERRUPT
                         : edge == LineEdge::LOST    ? LineReport::LOST
                         : edge == LineEdge::PRESSED ? LineReport::PRESSED
                                                     : LineReport::RELEASED);
        });
        return;
    }
    for (int line = 0; line < SOC_LINES; line++) {
        pollfd &entry = entries_[line];
        if (entry.revents == 0)
            continue;
        entry.revents = 0;
        if (map.isSignalLine(line)) {
            bool drained = sysfs_.drainInterruptLine(line, log);
            onLine(line, drained ? LineReport::INTERRUPT : LineReport::LOST);
            continue;
        }
        switch (sysfs_.sampleLine(line, log)) {
        case LineLevel::PRESSED: onLine(line, LineReport::PRESSED); break;
        case LineLevel::RELEASED: onLine(line, LineReport::RELEASED); break;
        case LineLevel::UNKNOWN: onLine(line, LineReport::MOVED); break;
        }
    }
}
