// SoC GPIO lines through the GPIO character device (uAPI v2): one line
// request for every line the pin map uses, pull-ups and edge detection asked
// of the kernel (pull-downs and no pull where the map asks), no /dev/mem and no sysfs. Works on BCM2835, BCM2711 and the
// Pi 5's RP1, and on any other chip named with --chip (pins are then that
// chip's offsets).
//
// ChardevLines owns the chip descriptor (open from openChip() to the end of
// the run, unless the chip goes away: the next load then opens it again by
// the same name) and the line request's descriptor, kept in the first of the
// poll entries it is handed (the others stay -1). A chip named with --chip=
// is first opened by the first load; one that is not there then, or at a
// later load, is no fatal error: its lines stay dropped, with one message,
// while its node is awaited. Only the board's own chip, missing at
// start-up, is fatal (openChip() without a name). An edge event gives the
// line's new level; the sampling pass reads every level again, all at once,
// so the levels it reports are the kernel's, whatever events were lost.
#pragma once

#include <cerrno>
#include <cstdint>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/types.h>

#include "config/pin_map.h"
#include "gpio/soc_chips.h"
#include "util/log.h"

constexpr char LINE_CONSUMER[] = "quillmox";
constexpr int EVENTS_PER_READ = 16;

// The request for map: buttons and combo lines are inputs with pull-up and
// both edges, expander INT lines inputs with pull-up and the falling edge,
// ground lines outputs at 0; offsets in line order. A line the map pulls
// down has the pull-down bias instead and stays active-high (its level is
// the line's: pressed reads 1), one it leaves unpulled has its bias
// disabled. Pure: no system call.
// Returns the number of lines (0: nothing to request).
int buildLineRequest(const PinMap &map, gpio_v2_line_request &request);

// The set-config that turns the edge detection of request index i off or
// back on: that line an input with its bias (a GPIO_V2_LINE_FLAG_BIAS_ flag,
// or 0 for none asked) and both edges when on, every other line without a
// direction, which the kernel leaves as it is. Pure: no system call.
void buildEdgeConfig(int index, uint64_t bias, bool on, gpio_v2_line_config &config);

// What an edge event said: a button was pressed (its line fell, or rose for
// a line pulled down) or released; an INT line's edge means "read the chip
// behind it", and LOST that the INT line went with its request. The
// sampling pass still reads every level afresh, so a lost event cannot
// leave a wrong level.
enum class LineEdge { PRESSED, RELEASED, INTERRUPT, LOST };

class ChardevLines {
public:
    explicit ChardevLines(pollfd *entries) : entries_(entries) {}

    // Opens the chip named (gpiochipN, a path, or a label), or the SoC's
    // own chip when name is null; name must live as long as this object.
    // Returns the fatal error's message, or nullptr; says which chip it took.
    const char *openChip(const char *name, const Log &log);
    // The chip named with --chip=, opened by the next set-up; name must
    // live as long as this object. Returns the fatal error's message (a name
    // no chip can have), or nullptr.
    const char *nameChip(const char *name);
    bool isOpen() const { return chipFd_ >= 0; }
    // The request was dropped (its chip went away, or is not there yet)
    // until a set-up opens the chip again.
    bool requestDropped() const { return chipDropped_; }
    // While the chip is to be opened again: its node in /dev, to watch for
    // ("/dev/gpiochip*" for a chip known by its label); else nullptr.
    const char *awaitedNode() const { return chipDropped_ ? nodePath_ : nullptr; }
    // The chip as named (the board's own by its label), when the last
    // set-up could not open it.
    const char *missingChip() const
    {
        return chipDropped_ && missingTold_ ? (chipName_ != nullptr ? chipName_ : chipLabel_) : nullptr;
    }

    // Requests the lines of map and reads which are pressed now; first opens
    // the chip again when the last request was dropped. A chip that does not
    // open then leaves no line requested, and no error.
    const char *setUp(const PinMap &map, const Log &log, uint32_t &pressedLines);

    // The request's entry was ready: reads the edge events waiting (up to
    // EVENTS_PER_READ a read, one read) and calls onEdge(line, edge) for each.
    // A request whose chip went away (unplugged, its driver unbound) is ready
    // on every poll for ever and its reads fail: it is dropped, with one
    // message, until the next reload, every button line rises, so no key
    // stays held, and every INT line is LOST.
    template <class OnEdge>
    void readEdges(const PinMap &map, const Log &log, OnEdge &&onEdge);

    // Whether a fatal message is one of ours, and whether the kernel refused
    // access (where root, or the right group, would help).
    bool wrote(const char *message) const { return message == message_; }
    bool accessDenied() const { return lastError_ == EACCES || lastError_ == EPERM; }

    // Of the lines in wanted, those another program or a kernel driver has
    // requested, or the chip does not have; one message each, and one more
    // saying to stop the service when the daemon's own name holds any. Opens
    // the chip again as setUp() does (when that fails, setUp() says why).
    uint32_t busyLines(uint32_t wanted, const Log &log);

    // One GET_VALUES for every input line: false when there is no request.
    bool readLevels(uint32_t &pressedLines) const;
    // A button line's edges off (it chatters) or back on, through the
    // request's set-config; false when the line is not in the request or
    // the kernel refused.
    bool watchEdges(int line, bool on) const;

    // Bias off for the lines that were pulled up or down, ground lines back to
    // inputs, then the request closed: the lines are free again.
    void release();

private:
    // One read of the request's descriptor: the number of whole events, or
    // -1 with errno set when the read failed.
    ssize_t readEvents();
    void dropRequest(int error, const Log &log);
    // After a drop: the chip opened again by its name. False when it did not
    // open: told once, until it opens again.
    bool reopenChip(const Log &log);
    const char *describeRequestError(int error);

    pollfd *entries_;
    int chipFd_ = -1;
    char chipPath_[64] = "";
    char chipLabel_[GPIO_MAX_NAME_SIZE + 1] = "";
    const char *chipName_ = nullptr; // as openChip() was given it
    char nodePath_[64] = "/dev/gpiochip*"; // the node it comes back as
    uint32_t chipLines_ = 0;
    bool chipDropped_ = false; // the request failed to read: open the chip afresh
    bool missingTold_ = false; // the last open failed, and that was told
    uint32_t offsetOf_[GPIO_V2_LINES_MAX] = {}; // request index -> line
    int lineCount_ = 0;
    uint64_t inputBits_ = 0;  // request indexes of the inputs
    uint64_t pulledBits_ = 0; // ... of the lines pulled up or down
    uint64_t unpulledBits_ = 0; // ... of the inputs with their bias disabled
    uint32_t highLines_ = 0;  // lines pulled down: pressed reads high
    char message_[512] = "";  // a fatal error's text, when it names lines
    int lastError_ = 0;       // errno behind message_
    gpio_v2_line_event events_[EVENTS_PER_READ];
};

template <class OnEdge>
void ChardevLines::readEdges(const PinMap &map, const Log &log, OnEdge &&onEdge)
{
    pollfd &entry = entries_[0];
    if (entry.revents == 0)
        return;
    entry.revents = 0;
    ssize_t got = readEvents();
    if (got < 0) {
        dropRequest(errno, log);
        uint32_t used = map.socLinesInUse();
        for (int line = 0; line < SOC_LINES; line++)
            if ((used >> line) & 1u && map.pinKey[line] < GND_MARK)
                onEdge(line, map.isSignalLine(line) ? LineEdge::LOST : LineEdge::RELEASED);
        return;
    }
    for (ssize_t i = 0; i < got; i++) {
        int line = int(events_[i].offset);
        if (line >= SOC_LINES)
            continue;
        if (map.isSignalLine(line))
            onEdge(line, LineEdge::INTERRUPT);
        else
            onEdge(line, (events_[i].id == GPIO_V2_LINE_EVENT_FALLING_EDGE) != ((highLines_ >> line) & 1u)
                             ? LineEdge::PRESSED
                             : LineEdge::RELEASED);
    }
}
