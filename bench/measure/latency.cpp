// Latency, edge to record: the daemon beside the floor program and the floor
// debouncing with the same poll time-out, presses interleaved; the daemon
// with EAGER 1 beside the floor in a phase of its own; and the same on the
// GPIO character device beside floors that use it.
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

// Starts a floor program and opens its keyboard.
bool startFloor(Proc &p, Keyboard &kb, const std::vector<std::string> &args, const std::string &name)
{
    p = spawn(programs.floor, args);
    int64_t end = nowUs() + 10000000;
    bool ready = false;
    // The wait also ends early once p.out is negative, as no further line can then arrive.
    while (!ready && nowUs() < end && p.out >= 0) {
        readOutput(p);
        // All lines are searched again in each round; rfind with position 0 matches only at a
        // line's start.
        for (auto &[t, l] : p.lines)
            ready = ready || l.rfind("floor: ready", 0) == 0;
        sleepMs(5);
    }
    // The keyboard gets 5 s of its own, counted from the ready line and not from the start.
    return ready && openKeyboard(kb, name, 5000);
}

// The floors beside a daemon on this backend: lines, keys, keyboard names.
struct Floors {
    // line, code and name belong to the floor without debounce, the wait fields to the one that
    // debounces. They differ so that both floors can run at once and be told apart.
    int line, waitLine, code, waitCode;
    std::string name, waitName;
    std::vector<std::string> options;
};

// The two backends share no key or keyboard name. Only the character device needs an option, the
// chip to open.
Floors floorsFor(Backend backend)
{
    if (backend == Backend::CHARDEV)
        return {CHARDEV_FLOOR_LINE, CHARDEV_WAIT_FLOOR_LINE, KEY_F3, KEY_F4,
                "floor-chardev", "floor-chardev-wait", {std::string("--chip=") + MOCKUP_NODE}};
    return {FLOOR_LINE, WAIT_FLOOR_LINE, KEY_F1, KEY_F2, "floor", "floor-wait", {}};
}

// The order is the program's name, the options, then line, key code and keyboard name. The
// debounce time comes last and is left out for the floor without one.
std::vector<std::string> floorArgs(const Floors &f, int line, int code, const std::string &name,
                                   const char *debounceMs = nullptr)
{
    std::vector<std::string> args = {"floor"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.insert(args.end(), {std::to_string(line), std::to_string(code), name});
    if (debounceMs)
        args.push_back(debounceMs);
    return args;
}

void stopFloor(Proc &p, Keyboard &kb)
{
    // The check matters, since kill with pid 0 would signal this program's own process group.
    // Waiting for the exit keeps a dying floor from running beside the next phase.
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        waitExit(p, 5000);
    }
    close(kb.fd);
}

// At 200 values the 99th percentile is the 198th, so it is not simply the maximum. Only the press
// lists are counted, not the releases.
bool enoughPresses(const Latency &r)
{
    return r.daemonPress.size() >= 200 && r.floorPress.size() >= 200 && r.waitPress.size() >= 200;
}

// The daemon against the two floors of its run, press and release. On the
// character device the rows carry its name and the sample size goes to a note.
void latencyRowsFor(const Latency &r, Backend backend)
{
    bool chardev = backend == Backend::CHARDEV;
    auto rowsFor = [&](const char *edge, const std::vector<double> &d, const std::vector<double> &f,
                       const std::vector<double> &w) {
        // Samples are in milliseconds, and the differences below are multiplied by 1000 to give
        // microseconds.
        double dm = percentile(d, 50), d99 = percentile(d, 99);
        double fm = percentile(f, 50), f99 = percentile(f, 99);
        double wm = percentile(w, 50), w99 = percentile(w, 99);
        // The character arithmetic makes the first letter small, so "Press" is shown as "press"
        // after the prefix.
        std::string what = chardev ? format("chardev: %c%s -> record - 20 ms", edge[0] + ('a' - 'A'), edge + 1)
                                   : format("%s -> record - 20 ms (n=%zu)", edge, d.size());
        row(what, medianP99(dm, d99), "", "");
        // A daemon median of 0.450 ms over a floor of 0.300 ms reads +150 us x1.50. The ratio is
        // given as 0 when the floor is 0, to avoid a division by zero. The goal looks at the p99
        // difference alone; the median is only shown.
        row("  floor, no debounce", medianP99(fm, f99),
            format("over it: median %+.0f us x%.2f, p99 %+.0f us x%.2f", (dm - fm) * 1000, fm > 0 ? dm / fm : 0,
                   (d99 - f99) * 1000, f99 > 0 ? d99 / f99 : 0),
            (d99 - f99) * 1000 < 300 ? "met (p99 < +300 us)" : "NOT met (p99 < +300 us)");
        // Both sides already have 20 ms taken off, so the difference is what the daemon adds to
        // the same wait. This row has no goal.
        row("  floor, 20 ms poll wait, - 20 ms", medianP99(wm, w99),
            format("over it: median %+.0f us, p99 %+.0f us", (dm - wm) * 1000, (d99 - w99) * 1000), "");
    };
    rowsFor("Press", r.daemonPress, r.floorPress, r.waitPress);
    rowsFor("Release", r.daemonRelease, r.floorRelease, r.waitRelease);
    if (chardev) {
        note(format("n=%zu each; daemon --gpio=chardev --chip=%s; its floors are the floor program on the", r.daemonPress.size(),
                    MOCKUP_LABEL));
        note("character device (one line request, one read of one event per edge), same waiting floor rule");
    } else {
        note("the waiting floor is the floor program debouncing as the daemon does, with one 20 ms poll time-out:");
        note("what any debounced loop pays here; the daemon's own cost is what lies above it");
    }
    // Percentiles 0 and 100 are the smallest and largest sample, by the clamp in percentile.
    note(format("presses: min daemon %.3f, floor %.3f, waiting floor %.3f ms; max %.3f, %.3f, %.3f ms",
                percentile(r.daemonPress, 0), percentile(r.floorPress, 0), percentile(r.waitPress, 0),
                percentile(r.daemonPress, 100), percentile(r.floorPress, 100), percentile(r.waitPress, 100)));
}

} // namespace

std::string medianP99(double median, double p99)
{
    return format("median %.3f ms, p99 %.3f ms", median, p99);
}

// The number of samples decides, not the error: a run that failed late but has enough presses
// still gets its rows, and its error is then not printed here.
bool measuredEnough(const char *what, bool enough, const std::string &error)
{
    if (!enough)
        notMeasured(what, error.empty() ? "too few presses" : error);
    return enough;
}

// Presses the subjects in turn, so that a change in the machine's load falls on all of them alike.
// Returns an empty string on success; the first press that fails sets why, which ends every loop,
// and samples taken until then are kept.
std::string interleave(Subject *subjects, int count, const char *what, double quietMs, double holdMs)
{
    std::string why;
    // Five warm-up presses for each subject, with null in place of the lists so that they are not
    // recorded.
    for (int i = 0; i < 5 && why.empty(); i++)
        for (int s = 0; s < count; s++)
            if (why.empty()) {
                if (quietMs > 0)
                    sleepMs(quietMs);
                pressLine(subjects[s].kb, subjects[s].line, subjects[s].code, nullptr, nullptr, 0, &why, holdMs);
            }
    for (int i = 0; i < LATENCY_PRESSES && why.empty(); i++) {
        for (int turn = 0; turn < count && why.empty(); turn++) {
            // The starting subject moves on each round: with three the order is 0 1 2, then 1 2 0,
            // then 2 0 1, so none is always first after the round before.
            Subject &sub = subjects[(i + turn) % count];
            if (quietMs > 0)
                sleepMs(quietMs);
            // Varies the distance between presses, so that they do not keep a fixed step with the
            // timer tick.
            jitterPause();
            pressLine(sub.kb, sub.line, sub.code, sub.press, sub.release, sub.minus, &why, holdMs);
        }
        if ((i + 1) % 50 == 0)
            progress("%s: %d of %d presses each", what, i + 1, LATENCY_PRESSES);
    }
    return why;
}

void rawLatency(const std::string &prefix, const Latency &lat)
{
    raw(prefix + "daemon press - 20 ms", lat.daemonPress);
    raw(prefix + "daemon release - 20 ms", lat.daemonRelease);
    raw(prefix + "floor press", lat.floorPress);
    raw(prefix + "floor release", lat.floorRelease);
    raw(prefix + "floor with a 20 ms wait, press - 20 ms", lat.waitPress);
    raw(prefix + "floor with a 20 ms wait, release - 20 ms", lat.waitRelease);
}

Latency measureLatency(Keyboard &kbDaemon, Backend backend)
{
    Latency r;
    Proc floor, waiter;
    Keyboard kbFloor, kbWait;
    const Floors fl = floorsFor(backend);
    // The second floor is started only if the first came up. Its extra argument "20" is the
    // debounce time in milliseconds.
    bool ok = startFloor(floor, kbFloor, floorArgs(fl, fl.line, fl.code, fl.name), fl.name) &&
              startFloor(waiter, kbWait, floorArgs(fl, fl.waitLine, fl.waitCode, fl.waitName, "20"), fl.waitName);
    // The last field is the time taken off each sample: a daemon record 20.4 ms after its edge
    // counts as 0.4 ms, while the floor without debounce keeps its full time. The samples go
    // straight into r through the pointers.
    Subject subjects[3] = {
        {kbFloor, fl.line, fl.code, &r.floorPress, &r.floorRelease, 0},
        {kbWait, fl.waitLine, fl.waitCode, &r.waitPress, &r.waitRelease, DEBOUNCE_US},
        {kbDaemon, DAEMON_LINE, KEY_ENTER, &r.daemonPress, &r.daemonRelease, DEBOUNCE_US},
    };
    // A failure is handed on in r.error and does not end the program, and the floors are stopped
    // either way.
    r.error = ok ? interleave(subjects, 3, "latency") : "a floor program did not start";
    stopFloor(floor, kbFloor);
    stopFloor(waiter, kbWait);
    return r;
}

EagerLatency measureEagerLatency(Keyboard &kbDaemon)
{
    EagerLatency r;
    Proc floor;
    Keyboard kbFloor;
    const Floors fl = floorsFor(Backend::SYSFS);
    bool ok = startFloor(floor, kbFloor, floorArgs(fl, fl.line, fl.code, fl.name), fl.name);
    // Nothing is taken off for the daemon here, because with EAGER 1 it reports the first edge and
    // does not wait first.
    Subject subjects[2] = {
        {kbFloor, fl.line, fl.code, &r.floorPress, &r.floorRelease, 0},
        {kbDaemon, DAEMON_LINE, KEY_ENTER, &r.daemonPress, &r.daemonRelease, 0},
    };
    // The quiet and hold times keep edges apart, so that one does not fall into the window which
    // the record before it opened.
    r.error = ok ? interleave(subjects, 2, "eager latency", EAGER_QUIET_MS, EAGER_HOLD_MS)
                 : "the floor program did not start";
    stopFloor(floor, kbFloor);
    return r;
}

void eagerLatencyRows(const EagerLatency &r)
{
    if (!measuredEnough("Eager latency edge -> record", r.daemonPress.size() >= 200 && r.floorPress.size() >= 200, r.error))
        return;
    auto rowsFor = [&](const char *edge, const std::vector<double> &d, const std::vector<double> &f) {
        double dm = percentile(d, 50), d99 = percentile(d, 99);
        double fm = percentile(f, 50), f99 = percentile(f, 99);
        row(format("EAGER 1: %s -> record (n=%zu)", edge, d.size()), medianP99(dm, d99),
            "", "");
        // Stricter than the deferred rows: median and p99 must both stay less than 300 us above
        // the floor.
        bool met = (dm - fm) * 1000 < 300 && (d99 - f99) * 1000 < 300;
        row("  floor, no debounce, same phase", medianP99(fm, f99),
            format("over it: median %+.0f us, p99 %+.0f us", (dm - fm) * 1000, (d99 - f99) * 1000),
            met ? "met (both < +300 us)" : "NOT met (both < +300 us)");
    };
    rowsFor("press", r.daemonPress, r.floorPress);
    rowsFor("release", r.daemonRelease, r.floorRelease);
    note(format("no 20 ms to take off: the first edge is the record; held %.0f ms, %.0f ms + 3..12 ms between presses",
                EAGER_HOLD_MS, EAGER_QUIET_MS));
    note(format("presses: min daemon %.3f, floor %.3f ms; max %.3f, %.3f ms", percentile(r.daemonPress, 0),
                percentile(r.floorPress, 0), percentile(r.daemonPress, 100), percentile(r.floorPress, 100)));
    // Filled by the caller after the last press, not by measureEagerLatency. A time-out of -1
    // shows that no window is pending and poll waits for input alone.
    const auto &b = r.blocked;
    note(b.size() >= 4 && b[0] == SYS_poll
             ? format("after the last window: asleep in poll, time-out %d", int(b[3] & 0xffffffff))
             : std::string("after the last window: not asleep in poll"));
}

void latencyRows(const Latency &r)
{
    if (!measuredEnough("Latency edge -> record", enoughPresses(r), r.error))
        return;
    latencyRowsFor(r, Backend::SYSFS);
}

// sysfs gives the comparison between the two daemons and the two floors.
void chardevLatencyRows(const Latency &r, const Latency &sysfs)
{
    if (!measuredEnough("chardev: latency edge -> record", enoughPresses(r), r.error))
        return;
    latencyRowsFor(r, Backend::CHARDEV);
    // The character device's own rows are already out by now; only the comparison needs enough
    // sysfs samples as well.
    if (!enoughPresses(sysfs))
        return;
    // The difference of two percentiles, not a percentile of differences, as the runs have no
    // matching pairs. Below zero means the character device was faster.
    auto diff = [](const std::vector<double> &a, const std::vector<double> &b, double p) {
        return (percentile(a, p) - percentile(b, p)) * 1000;
    };
    note(format("against sysfs: daemon press median %+.0f us, p99 %+.0f us; release %+.0f, %+.0f us; "
                "floor press %+.0f, %+.0f us",
                diff(r.daemonPress, sysfs.daemonPress, 50), diff(r.daemonPress, sysfs.daemonPress, 99),
                diff(r.daemonRelease, sysfs.daemonRelease, 50), diff(r.daemonRelease, sysfs.daemonRelease, 99),
                diff(r.floorPress, sysfs.floorPress, 50), diff(r.floorPress, sysfs.floorPress, 99)));
}

} // namespace bench
