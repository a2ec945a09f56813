#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "core/daemon.h"
#include "probe/wiring_probe.h"

// Gives microseconds: 5 s and 2500 ns make 5000002. The cast comes before the multiplication, so
// the product is 64 bits wide even where tv_sec has 32.
int64_t readMonotonicClock()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t nextDeadline(const Daemon &d)
{
    int64_t retry = d.expanders.nextRetryAt();
    int64_t poll = d.expanders.nextPollAt();
    int64_t settle = d.triggers.settleAt();
    int64_t next = retry < settle ? retry : settle;
    next = poll < next ? poll : next;
    int64_t sampling = d.converters.nextDeadline();
    next = sampling < next ? sampling : next;
    for (uint32_t muted = d.buttons.mutedLines(); muted != 0; muted &= muted - 1) {
        int64_t at = d.watchAgainAt[__builtin_ctz(muted)];
        next = at < next ? at : next;
    }
    for (uint32_t low = d.lowLines; low != 0; low &= low - 1) {
        int64_t at = d.lowLineAt[__builtin_ctz(low)];
        next = at < next ? at : next;
    }
    return next;
}

// The flag tells runEventLoop() whose wait the poll timeout is. With buttons at 50 ms and a
// deadline in 20 ms the result is {20, true}, and running out is no button timeout. At 20 ms each
// the buttons win, and handleDeadlines() still runs in the same pass.
LoopWait nextWait(const Daemon &d, int64_t nowUs)
{
    int32_t timeout = d.buttons.timeout(d.map, nowUs);
    int64_t deadline = nextDeadline(d);
    if (deadline == NO_DEADLINE)
        return {timeout, false};
    int32_t untilDeadline = msUntil(deadline, nowUs);
    if (timeout == NO_TIMEOUT || untilDeadline < timeout)
        return {untilDeadline, true};
    return {timeout, false};
}

int64_t wakeUpTime(const Daemon &d, bool timed, int ready)
{
    // Edges read while a deferred sampling pass waits are timed too: its
    // bound and the chatter watch count by them. A lone edge and the pass's
    // own time-out read no clock.
    bool timeEdges = ready > 0 && d.buttons.edgesNeedTime(d.map);
    return timed || timeEdges ? d.monotonicUs() : 0;
}

void runEventLoop(Daemon &d)
{
    while (d.running) {
        // The clock only when something waits by it: the C library reads it
        // through the vDSO, but the ARMv6 kernels of the Pi 1 and Zero have
        // none, and there it costs a system call, which deferred mode must
        // not pay at every edge. Only a wake-up's handling changes the
        // deadlines, so the ones before the wait stand after it.
        bool deadlinePending = nextDeadline(d) != NO_DEADLINE;
        bool timed = deadlinePending || ButtonCore::waitsByClock(d.map);
        LoopWait wait = nextWait(d, timed ? d.monotonicUs() : 0);
        int ready = poll(d.pollSet, POLL_ENTRIES, wait.timeoutMs);
        int64_t nowUs = wakeUpTime(d, timed, ready);
        if (ready > 0)
            handleInput(d, nowUs);
        else if (!wait.deadlineFirst)
            handleTimeout(d, nowUs);
        // In deferred mode the button core's wait, cut short by one of
        // these, restarts in full, as after a trigger.
        if (deadlinePending)
            handleDeadlines(d, nowUs);
    }
}

void formatChatter(char (&text)[CHATTER_TEXT_SIZE], int line, int32_t ms)
{
    snprintf(text, sizeof text, "GPIO%02d chatters: ignored for %d s", line, int(ms / 1000));
}

// The button core found the line chattering: its edges go off until the
// loop's deadline gives it back.
static void stopWatching(Daemon &d, int line, int32_t ms, int64_t nowUs)
{
    // Refused (the line gone meanwhile): its edges still wake the loop, and
    // the core ignores them.
    (void)d.lines.watchEdges(line, false);
    d.watchAgainAt[line] = nowUs + int64_t(ms) * 1000;
    char text[CHATTER_TEXT_SIZE];
    formatChatter(text, line, ms);
    d.log.problem("%s\n", text);
    tellServiceStatus(d);
}

// The wiring check types nothing: it tells of each pin's change.
static void carryOutProbe(Daemon &d, int64_t nowUs)
{
    for (int i = 0; i < d.batch.count; i++) {
        const ButtonStep &step = d.batch.step[i];
        if (step.kind == ButtonStep::PRESS_NOTE)
            printPinChange(d.configMap, step.pin, "pressed");
        else if (step.kind == ButtonStep::RELEASE_NOTE)
            printPinChange(d.configMap, step.pin, "released");
        else if (step.kind == ButtonStep::ENCODER_NOTE)
            printEncoderTurn(d.map.encoders[step.pin - 1], step.value);
        else if (step.kind == ButtonStep::CHATTER)
            stopWatching(d, step.pin, step.value, nowUs);
    }
}

static void carryOut(Daemon &d, int64_t nowUs)
{
    if (d.probing) {
        carryOutProbe(d, nowUs);
        return;
    }
    for (int i = 0; i < d.batch.count; i++) {
        const ButtonStep &step = d.batch.step[i];
        switch (step.kind) {
        case ButtonStep::CHATTER: stopWatching(d, step.pin, step.value, nowUs); break;
        case ButtonStep::KEY: d.keys.key(step.device, step.code, step.value); break;
        case ButtonStep::AXIS: d.keys.axis(step.device, step.code, step.value); break;
        case ButtonStep::SYN: d.keys.syn(step.device); break;
        case ButtonStep::PAUSE: usleep(useconds_t(step.value)); break;
        case ButtonStep::PRESS_NOTE:
            d.log.keys("GPIO%02d key press code %d\n", step.pin, step.code);
            break;
        case ButtonStep::RELEASE_NOTE:
            d.log.keys("GPIO%02d key release code %d\n", step.pin, step.code);
            break;
        case ButtonStep::REPEAT_NOTE:
            d.log.keys("repeating key code %d\n", step.code);
            break;
        case ButtonStep::COMBO_NOTE:
            d.log.keys("GPIO combo " PINSET_HEX " press, release code %d\n", PINSET_HEX_WORDS(d.map.comboMask),
                       step.code);
            break;
        case ButtonStep::HOTKEY_NOTE:
            d.log.keys("hotkey %d %s code %d\n", step.pin, step.value ? "press" : "release", step.code);
            break;
        case ButtonStep::TAP_NOTE:
            d.log.keys("hotkey %d tap code %d\n", step.pin, step.code);
            break;
        case ButtonStep::ENCODER_NOTE:
            d.log.keys("encoder %d %s code %d\n", step.pin, step.value > 0 ? "clockwise" : "counter-clockwise",
                       step.code);
            break;
        }
    }
}

static void reloadFromWatch(void *daemon)
{
    reloadConfig(*static_cast<Daemon *>(daemon));
}

static void takeUpFromWatch(void *daemon)
{
    // A button let go while its chip was unheard is judged now.
    Daemon &d = *static_cast<Daemon *>(daemon);
    takeUpDevices(d);
    judgeEdges(d, d.monotonicUs());
}

void judgeEdges(Daemon &d, int64_t nowUs)
{
    // A pass at its bound judges the levels as the backend reads them for a
    // pass: a storm of edges may have overflowed the kernel's event queue.
    uint32_t pressedLines;
    if (d.buttons.passOverdue(d.map, nowUs) && d.lines.readLevels(pressedLines))
        d.buttons.setLines(pressedLines);
    d.buttons.lineActivity(d.map, nowUs, d.batch);
    carryOut(d, nowUs);
}

bool readExpander(Daemon &d, int chip, bool *changed)
{
    uint8_t pressed[EXPANDER_PORTS];
    if (d.expanders.read(chip, pressed)) {
        for (int port = 0; port < EXPANDER_PORTS; port++)
            if (d.buttons.setExpanderPins(chip, port, pressed[port]) && changed != nullptr)
                *changed = true;
        return true;
    }
    d.expanders.retryLater(chip, d.monotonicUs());
    return false;
}

// Released through the debounce, as when the chip is given up.
static void loseInterruptLine(Daemon &d, int line)
{
    for (uint32_t chips = d.map.irqChips[line]; chips != 0; chips &= chips - 1) {
        int chip = __builtin_ctz(chips);
        d.expanders.loseInterrupt(chip);
        for (int port = 0; port < EXPANDER_PORTS; port++)
            d.buttons.setExpanderPins(chip, port, 0);
    }
}

// Some chip on the INT line still holds it low. A read that fails drops a
// sysfs line: its chips can't be heard any more.
static bool interruptLineLow(Daemon &d, int line)
{
    bool low = d.lines.readLine(line, d.log) == LineLevel::PRESSED;
    if (d.lines.lineDropped(line))
        loseInterruptLine(d, line);
    return low;
}

bool readInterruptLine(Daemon &d, int line)
{
    bool answered = true, changed = false;
    for (uint32_t chips = d.map.irqChips[line]; chips != 0; chips &= chips - 1)
        answered = readExpander(d, __builtin_ctz(chips), &changed) && answered;
    uint32_t bit = 1u << line;
    d.lowLines &= ~bit;
    // A chip that did not answer holds the line until its retry reads it.
    if (!answered || !d.map.isSharedInterruptLine(line) || !interruptLineLow(d, line)) {
        d.lowLineReads[line] = 0;
        return changed;
    }
    // Looked at again a little later: the line takes its time to rise once
    // the last chip lets go of it.
    if (++d.lowLineReads[line] < INT_LINE_READS) {
        d.lowLines |= bit;
        d.lowLineAt[line] = d.monotonicUs() + INT_LINE_RECHECK_US;
        return changed;
    }
    d.lowLineReads[line] = 0;
    d.log.problem("INT line GPIO%02d stays low after %d reads of its expanders: a chip on it cannot be cleared\n",
                  line, INT_LINE_READS);
    return changed;
}

bool rereadSharedLine(Daemon &d, int line)
{
    if (!d.map.isSharedInterruptLine(line) || !interruptLineLow(d, line)) {
        d.lowLineReads[line] = 0;
        return false;
    }
    return readInterruptLine(d, line);
}

void carryOutAxes(Daemon &d, const AxisChanges &changes, const RawSamples &raws, int64_t nowUs)
{
    if (d.probing) {
        for (int i = 0; i < raws.count; i++) {
            int a = raws.sample[i].axis;
            const AnalogAxis &axis = d.map.axes[a];
            WalkStep step = d.calibration.sample(axis, d.map.converters[axis.converter].type, a, raws.sample[i].raw, nowUs);
            printAxisWalk(d.map, d.calibration, a, step, raws.sample[i].raw);
        }
        return;
    }
    uint16_t pads = 0;
    for (int i = 0; i < changes.count; i++) {
        const AnalogAxis &axis = d.map.axes[changes.change[i].axis];
        d.keys.axis(axis.pad, AXIS_KIND_TABLE[axis.kind].code, changes.change[i].value);
        pads |= uint16_t(1u << axis.pad);
    }
    for (int pad = 1; pad <= PAD_COUNT; pad++)
        if ((pads >> pad) & 1u)
            d.keys.syn(pad);
}

void handleDeadlines(Daemon &d, int64_t nowUs)
{
    {
        AxisChanges changes;
        RawSamples raws;
        if (d.converters.due(d.map, nowUs, d.log, changes, raws))
            tellServiceStatus(d);
        carryOutAxes(d, changes, raws, nowUs);
    }
    bool levelsChanged = false, statusChanged = false;
    for (uint32_t muted = d.buttons.mutedLines(); muted != 0; muted &= muted - 1) {
        int line = __builtin_ctz(muted);
        if (d.watchAgainAt[line] > nowUs)
            continue;
        // Edges on first, then the level, so a change between is not lost.
        (void)d.lines.watchEdges(line, true);
        d.buttons.watchAgain(line, d.lines.readLine(line, d.log) == LineLevel::PRESSED);
        levelsChanged = statusChanged = true;
    }
    // Shared INT lines to look at: one still low after its chips were
    // read, and those of a chip retried, which may have held its line low
    // through another's interrupt meanwhile.
    uint32_t sharedLines = 0;
    for (uint32_t low = d.lowLines; low != 0; low &= low - 1) {
        int line = __builtin_ctz(low);
        if (d.lowLineAt[line] > nowUs)
            continue;
        d.lowLines &= ~(1u << line);
        sharedLines |= 1u << line;
    }
    for (int chip = 0; chip < EXPANDER_COUNT; chip++) {
        uint8_t pressed[EXPANDER_PORTS];
        ExpanderRetry retry = d.expanders.retry(chip, d.map, nowUs, d.log, pressed);
        if (retry == ExpanderRetry::READ || retry == ExpanderRetry::GAVE_UP ||
            retry == ExpanderRetry::BACK) {
            // A chip set up anew comes in through the debounce too: a
            // button held through its absence presses again.
            for (int port = 0; port < EXPANDER_PORTS; port++)
                d.buttons.setExpanderPins(chip, port, pressed[port]);
            levelsChanged = true;
        }
        statusChanged |= retry == ExpanderRetry::GAVE_UP || retry == ExpanderRetry::BACK;
        if (retry != ExpanderRetry::NOT_DUE)
            for (int line = 0; line < SOC_LINES; line++)
                sharedLines |= uint32_t((d.map.irqChips[line] >> chip) & 1u) << line;
        // Only a change is an edge: an unchanged read must not restart the
        // debounce's wait.
        if (d.expanders.poll(chip, nowUs, pressed))
            for (int port = 0; port < EXPANDER_PORTS; port++)
                levelsChanged |= d.buttons.setExpanderPins(chip, port, pressed[port]);
    }
    for (uint32_t lines = sharedLines; lines != 0; lines &= lines - 1)
        levelsChanged |= rereadSharedLine(d, __builtin_ctz(lines));
    if (levelsChanged)
        judgeEdges(d, nowUs);
    if (statusChanged)
        tellServiceStatus(d);
    d.triggers.settleDue(nowUs, d.log, ReloadCall{reloadFromWatch, &d});
}

void handleInput(Daemon &d, int64_t nowUs)
{
    bool lineReady = false;
    d.lines.readReadyLines(d.map, d.log, [&d, &lineReady, nowUs](int line, LineReport report) {
        if (d.map.isReadyLine(line)) {
            int converter = d.map.converterOfReadyLine(line);
            AxisChanges changes;
            RawSamples raws;
            if (report == LineReport::INTERRUPT)
                d.converters.ready(d.map, converter, nowUs, changes, raws);
            else if (report == LineReport::LOST)
                d.converters.loseReady(converter);
            carryOutAxes(d, changes, raws, nowUs);
            return;
        }
        if (report == LineReport::INTERRUPT) {
            // It rose since it was last low: a new count.
            d.lowLineReads[line] = 0;
            readInterruptLine(d, line);
        } else if (report == LineReport::LOST) {
            loseInterruptLine(d, line);
        } else if (report != LineReport::MOVED) {
            d.buttons.setLine(line, report == LineReport::PRESSED);
        }
        lineReady = true;
    });
    if (d.lines.linesDropped() != d.linesDroppedTold)
        tellServiceStatus(d);
    // A chip that went away is awaited from then on: its node made again
    // brings its lines back, as at a reload that finds it missing.
    if (const char *node = d.lines.awaitedChip())
        d.triggers.awaitDevice(GPIO_CHIP_DEVICE, node);
    // Before the triggers: a reload would take the keyboard these records
    // are for.
    if (lineReady)
        judgeEdges(d, nowUs);
    // Triggers last, so a reload never closes a line we are about to read.
    if (d.pollSet[SIGNAL_ENTRY].revents != 0) {
        SignalAction action = d.triggers.readSignal(d.log);
        if (action == SignalAction::RELOAD)
            reloadConfig(d);
        else if (action == SignalAction::STOP)
            d.running = false;
        d.pollSet[SIGNAL_ENTRY].revents = 0;
    }
    for (int trigger = FILE_WATCH_TRIGGER; trigger <= DIR_WATCH_TRIGGER; trigger++) {
        pollfd &entry = d.pollSet[SIGNAL_ENTRY + trigger];
        if (entry.revents != 0) {
            d.triggers.readWatchRecords(trigger, d.monotonicUs(), d.log,
                                        ReloadCall{reloadFromWatch, &d, takeUpFromWatch});
            entry.revents = 0;
        }
    }
}

void handleTimeout(Daemon &d, int64_t nowUs)
{
    uint32_t pressedLines;
    if (d.buttons.samplingDue(d.map) && d.lines.readLevels(pressedLines))
        d.buttons.setLines(pressedLines);
    d.buttons.expire(d.map, nowUs, d.batch);
    carryOut(d, nowUs);
}
