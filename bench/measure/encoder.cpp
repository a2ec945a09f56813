// A volume knob turned fast, and a chattering line beside a button: detents
// sent against detents turned, the daemon's CPU time and its system calls
// per transition; the other button's latency while a line chatters as fast
// as the guest can change it, deferred and with EAGER 1, and the same with
// the kernel's gpio-keys driver on the two lines instead of the daemon.
//
// The knob and the chattering line are driven by a child, so that this
// process goes on reading the keyboard meanwhile; the child counts what it
// did in a page shared with it.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

constexpr int ENCODER_A = 5, ENCODER_B = 6, ENCODER_SWITCH = 13;
constexpr int STORM_LINE = 18, STORM_BUTTON = DAEMON_LINE;

// What the driving child reports.
struct ChildCount {
    long writes = 0;
    int64_t maxLateUs = 0; // the worst wake-up after its paced time
    int64_t beginUs = 0, endUs = 0;
};

ChildCount *sharedCount()
{
    static ChildCount *page = nullptr;
    if (page == nullptr) {
        void *p = mmap(nullptr, sizeof(ChildCount), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            die("cannot map the page shared with the driving child");
        page = static_cast<ChildCount *>(p);
    }
    *page = ChildCount{};
    return page;
}

// The knob turned clockwise (A closes first: both open, A, both, B, open),
// one transition each stepNs, paced to absolute times.
pid_t startTurn(ChildCount *c, int transitions, long stepNs)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int line[2] = {ENCODER_A, ENCODER_B};
    int level[2] = {1, 1};
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    c->beginUs = nowUs();
    for (int i = 0; i < transitions; i++) {
        int pin = i % 2; // A, B, A, B: the quadrature order
        level[pin] ^= 1;
        setLine(line[pin], level[pin]);
        c->writes++;
        next.tv_nsec += stepNs;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        int64_t late = nowUs() - (int64_t(next.tv_sec) * 1000000 + next.tv_nsec / 1000);
        if (late > c->maxLateUs)
            c->maxLateUs = late;
    }
    c->endUs = nowUs();
    _exit(0);
}

// One line changed as fast as the child can write it, until killed.
pid_t startStorm(ChildCount *c)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    c->beginUs = nowUs();
    for (int level = 0;; level ^= 1) {
        setLine(STORM_LINE, level);
        c->writes++;
    }
}

void endChild(pid_t pid, bool kill_)
{
    if (kill_)
        kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

// user + system time of a process, from /proc/PID/stat, in ms.
double cpuMs(pid_t pid)
{
    auto s = readFile(format("/proc/%d/stat", pid));
    if (!s)
        return -1;
    size_t paren = s->rfind(')');
    if (paren == std::string::npos)
        return -1;
    // After the name: state is field 3; utime and stime are 14 and 15.
    unsigned long utime = 0, stime = 0;
    if (sscanf(s->c_str() + paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

int countKey(const Frame &f, int code, int value)
{
    int n = 0;
    for (const Rec &r : f.recs)
        n += r.type == EV_KEY && r.code == code && r.value == value;
    return n;
}

// gpio-keys' two buttons on the mockup's lines: the chip's base is 0, so a
// line's offset is its GPIO number. Each button's interrupt is named after
// its line in /proc/interrupts.
std::string boardParams()
{
    return format("gpios=%d,%d codes=%d,%d debounce_ms=%d", STORM_BUTTON, STORM_LINE, KEY_ENTER, KEY_SPACE,
                  GPIO_KEYS_DEBOUNCE_MS);
}

// The interrupts taken so far for both lines, on every CPU.
long keysInterrupts()
{
    auto text = readFile("/proc/interrupts");
    long sum = 0;
    for (const std::string &l : splitLines(text ? *text : "")) {
        if (l.find(format("bed-line%d", STORM_BUTTON)) == std::string::npos &&
            l.find(format("bed-line%d", STORM_LINE)) == std::string::npos)
            continue;
        // "  24:  123  456  gpio-mockup  17 Edge  bed-line17": a count per CPU.
        const char *p = strchr(l.c_str(), ':');
        char *end;
        for (p = p ? p + 1 : l.c_str();; p = end) {
            long n = strtol(p, &end, 10);
            if (end == p)
                break;
            sum += n;
        }
    }
    return sum;
}

std::string encoderConfig(int debug)
{
    return format("# a volume knob and its push switch\nDEBUG %d\nENCODER VOLUMEUP VOLUMEDOWN %d %d\nMUTE %d\n", debug,
                  ENCODER_A, ENCODER_B, ENCODER_SWITCH);
}

std::string stormConfig(int debug, bool eager)
{
    return format("# a button beside a line that chatters\nDEBUG %d\nENTER %d\nSPACE %d\n%s", debug, STORM_BUTTON,
                  STORM_LINE, eager ? "EAGER 1\n" : "");
}

// One turn of the knob, its records counted as they come.
void turn(Keyboard &kb, EncoderTurn &t, ChildCount *c)
{
    pid_t child = startTurn(c, ENCODER_TRANSITIONS, 1000000000L / ENCODER_PER_S);
    int status = 0;
    int64_t quietUntil = -1;
    for (;;) {
        Frame f = nextFrame(kb, 50);
        if (f.tUs >= 0) {
            t.cw += countKey(f, KEY_VOLUMEUP, 1);
            t.ccw += countKey(f, KEY_VOLUMEDOWN, 1);
            t.releases += countKey(f, KEY_VOLUMEUP, 0) + countKey(f, KEY_VOLUMEDOWN, 0);
        }
        if (quietUntil < 0 && waitpid(child, &status, WNOHANG) == child)
            quietUntil = nowUs() + 1000000; // the last records' time to come
        if (quietUntil >= 0 && nowUs() > quietUntil)
            break;
    }
    t.transitions = int(c->writes);
    t.seconds = double(c->endUs - c->beginUs) / 1e6;
    t.maxLateMs = double(c->maxLateUs) / 1000.0;
}

// strace -c attached to the daemon; the summary's calls by name.
bool straceSummary(pid_t pid, const std::string &log, Proc &tracer, std::string &why)
{
    tracer = spawn("/usr/bin/strace", {"strace", "-c", "-f", "-o", log, "-p", std::to_string(pid)});
    int64_t end = nowUs() + 10000000;
    while (nowUs() < end) {
        readOutput(tracer);
        for (auto &[t, l] : tracer.lines)
            if (l.find("attached") != std::string::npos)
                return true;
        sleepMs(5);
    }
    why = "strace did not attach";
    kill(tracer.pid, SIGKILL);
    waitExit(tracer, 5000);
    return false;
}

void readSummary(const std::string &log, EncoderTurn &t)
{
    auto text = readFile(log);
    if (!text)
        return;
    // "% time seconds usecs/call calls [errors] syscall", the last row "total".
    for (const std::string &l : splitLines(*text)) {
        char name[64];
        double pct, secs;
        long usecs, calls, errors;
        int n = sscanf(l.c_str(), "%lf %lf %ld %ld %ld %63s", &pct, &secs, &usecs, &calls, &errors, name);
        if (n == 4) // no errors column
            n = 1 + sscanf(l.c_str(), "%lf %lf %ld %ld %63s", &pct, &secs, &usecs, &calls, name);
        if (n != 6)
            continue;
        if (std::string(name) == "total")
            t.calls = int(calls);
        else
            t.byName += format("%s%s %ld", t.byName.empty() ? "" : ", ", name, calls);
    }
}

// The other button pressed and released STORM_PRESSES times; records of
// the chattering line are passed over.
std::string pressBeside(Keyboard &kb, std::vector<double> &press)
{
    for (int i = 0; i < STORM_PRESSES; i++) {
        for (int level : {0, 1}) {
            int64_t t0 = nowUs();
            setLine(STORM_BUTTON, level);
            bool seen = false;
            while (!seen) {
                Frame f = nextFrame(kb, 3000);
                if (f.tUs < 0)
                    return format("press %d: no %s of ENTER in 3 s", i + 1, level ? "release" : "press");
                seen = countKey(f, KEY_ENTER, 1 - level) > 0;
                if (seen && level == 0)
                    press.push_back(double(f.tUs - t0) / 1000.0);
            }
            sleepMs(EAGER_HOLD_MS);
        }
        jitterPause();
    }
    return "";
}

// The other button pressed beside the storm, the storm's rate and the CPU
// of the process cpuOf (none when -1) counted over the presses, and the
// interrupts of gpio-keys' lines when asked for.
void pressInStorm(Keyboard &kb, Storm &s, pid_t cpuOf, long *interrupts = nullptr)
{
    ChildCount *c = sharedCount();
    pid_t child = startStorm(c);
    sleepMs(200);
    double cpu0 = cpuOf > 0 ? cpuMs(cpuOf) : 0;
    long irq0 = interrupts ? keysInterrupts() : 0;
    long writes0 = c->writes;
    int64_t t0 = nowUs();
    s.error = pressBeside(kb, s.storm);
    s.seconds = double(nowUs() - t0) / 1e6;
    s.changesPerS = double(c->writes - writes0) / s.seconds;
    if (interrupts)
        *interrupts = keysInterrupts() - irq0;
    if (cpuOf > 0)
        s.cpuMs = cpuMs(cpuOf) - cpu0;
    endChild(child, true);
    setLine(STORM_LINE, 1);
}

// The storm with nothing watching its line: how fast the writer goes when
// no interrupt is taken for its edges.
double unwatchedStorm()
{
    ChildCount *c = sharedCount();
    pid_t child = startStorm(c);
    sleepMs(200);
    long writes0 = c->writes;
    int64_t t0 = nowUs();
    sleepMs(UNWATCHED_MS);
    double perS = double(c->writes - writes0) * 1e6 / double(nowUs() - t0);
    endChild(child, true);
    setLine(STORM_LINE, 1);
    return perS;
}

// What the storm's writer lost against its unwatched rate, in ms over the
// presses: on one CPU, what the kernel and the consumer did for the edges.
double takenMs(const Storm &s, double unwatchedPerS)
{
    return s.seconds * 1000.0 * (1.0 - s.changesPerS / unwatchedPerS);
}

} // namespace

EncoderTurn measureEncoder()
{
    EncoderTurn t;
    Proc d = startDaemon(programs.daemon, writeConfig("encoder", encoderConfig(1)));
    Keyboard kb;
    std::string out;
    if (!daemonReady(d, kb, &out)) {
        t.error = "the daemon with an encoder did not start; it printed:\n" + out;
        stopDaemon(d);
        return t;
    }
    ChildCount *c = sharedCount();
    double cpu0 = cpuMs(d.pid);
    SchedStat s0 = schedStat(d.pid);
    turn(kb, t, c);
    t.cpuMs = cpuMs(d.pid) - cpu0;
    t.runMs = double(schedStat(d.pid).runNs - s0.runNs) / 1e6;

    if (access("/usr/bin/strace", X_OK) != 0) {
        t.straceError = "strace is not installed on the host (the guest uses the host's /usr)";
    } else {
        progress("encoder: the same turn under strace -c");
        std::string log = std::string(WORK) + "/encoder.strace";
        Proc tracer;
        if (straceSummary(d.pid, log, tracer, t.straceError)) {
            sleepMs(200);
            EncoderTurn traced;
            turn(kb, traced, sharedCount());
            kill(tracer.pid, SIGINT);
            waitExit(tracer, 10000);
            t.tracedTransitions = traced.transitions;
            t.tracedCw = traced.cw;
            readSummary(log, t);
            copyFile(log, "/bed/out/encoder.strace", 0644);
            if (t.calls <= 0)
                t.straceError = "no strace summary";
        }
    }
    stopDaemon(d);
    close(kb.fd);
    return t;
}

Storm measureStorm(bool eager)
{
    Storm s;
    s.eager = eager;
    Proc d = startDaemon(programs.daemon, writeConfig(eager ? "storm-eager" : "storm", stormConfig(1, eager)));
    Keyboard kb;
    std::string out;
    if (!daemonReady(d, kb, &out)) {
        s.error = "the daemon did not start; it printed:\n" + out;
        stopDaemon(d);
        return s;
    }
    s.error = pressBeside(kb, s.quiet);
    if (s.error.empty())
        pressInStorm(kb, s, d.pid);
    stopDaemon(d);
    close(kb.fd);
    return s;
}

GpioKeysStorm measureGpioKeysStorm()
{
    GpioKeysStorm k;
    k.cpus = sysconf(_SC_NPROCESSORS_ONLN);
    k.unwatchedPerS[0] = unwatchedStorm();
    unexportAll();
    std::string err;
    if ((access("/sys/module/gpio_keys", F_OK) != 0 && !loadModule("/bed/modules/gpio_keys.ko", "", err)) ||
        !loadModule("/bed/modules/gpio_keys_board.ko", boardParams(), err)) {
        k.s.error = err + " (the kernel's reason is in dmesg)";
        return k;
    }
    Keyboard kb;
    if (!openKeyboard(kb, "gpio-keys", 5000))
        k.s.error = "gpio-keys took the device, but no event node of \"gpio-keys\" opened in 5 s";
    else
        k.s.error = pressBeside(kb, k.s.quiet);
    if (k.s.error.empty())
        pressInStorm(kb, k.s, -1, &k.interrupts);
    if (kb.fd >= 0)
        close(kb.fd);
    // The lines go back to the daemon's phases.
    if (syscall(SYS_delete_module, "gpio_keys_board", O_NONBLOCK) != 0)
        die("cannot unload gpio_keys_board, which holds the lines of later phases");
    k.unwatchedPerS[1] = unwatchedStorm();
    return k;
}

void encoderRows(const EncoderTurn &t)
{
    if (!t.error.empty()) {
        notMeasured("Encoder at 1000 transitions/s", t.error);
        return;
    }
    int turned = t.transitions / 4;
    int lost = turned - t.cw;
    row(format("Encoder: detents at %d/s", ENCODER_PER_S), format("%d sent of %d turned, %d lost", t.cw, turned, lost),
        format("goal 0 lost (%d the wrong way, %d releases)", t.ccw, t.releases),
        lost == 0 && t.ccw == 0 && t.releases == t.cw ? "met" : "NOT met");
    note(format("%d transitions in %.2f s by a child paced to absolute times, at worst %.2f ms late", t.transitions,
                t.seconds, t.maxLateMs));
    row("Encoder: daemon CPU over the turn",
        format("%.0f ms in %.1f s (%.1f %%)", t.cpuMs, t.seconds, t.seconds > 0 ? t.cpuMs / t.seconds / 10.0 : 0),
        format("schedstat run time %.1f ms", t.runMs), "-");
    if (!t.straceError.empty()) {
        notMeasured("Encoder: syscalls per transition", t.straceError);
        return;
    }
    double per = t.tracedTransitions > 0 ? double(t.calls) / t.tracedTransitions : 0;
    row("Encoder: syscalls per transition", format("%.2f (%d calls, %d transitions)", per, t.calls, t.tracedTransitions),
        "goal <= 4: poll, lseek, read; a detent's 4 writes", per <= 4.0 ? "met" : "NOT met");
    note(format("strace -c -f -p, a second turn (%d detents sent under it): %s", t.tracedCw, t.byName.c_str()));
}

void stormRows(const Storm &s)
{
    std::string mode = s.eager ? "EAGER 1" : "deferred";
    if (!s.error.empty()) {
        notMeasured("Chatter storm, " + mode, s.error);
        return;
    }
    double m = percentile(s.storm, 50), worst = percentile(s.storm, 100);
    double qm = percentile(s.quiet, 50), qworst = percentile(s.quiet, 100);
    row(format("Chatter: other key, %s", mode.c_str()), format("median %.3f ms, worst %.3f ms (%zu presses)", m, worst, s.storm.size()),
        format("goal median within 1 ms of quiet: %.3f, worst %.3f", qm, qworst), m - qm <= 1.0 ? "met" : "NOT met");
    row(format("Chatter: daemon CPU, %s", mode.c_str()),
        format("%.0f ms in %.1f s (%.1f %%)", s.cpuMs, s.seconds, s.cpuMs / s.seconds / 10.0),
        format("storm: %.0f level changes/s, unpaced", s.changesPerS), "-");
}

void gpioKeysRows(const GpioKeysStorm &k, const Storm &deferred, const Storm &eager)
{
    const Storm &s = k.s;
    if (!s.error.empty()) {
        notMeasured("Chatter: the kernel's gpio-keys", s.error);
        return;
    }
    double m = percentile(s.storm, 50), worst = percentile(s.storm, 100);
    double qm = percentile(s.quiet, 50), qworst = percentile(s.quiet, 100);
    row("Chatter: other key, gpio-keys", format("median %.3f ms, worst %.3f ms (%zu presses)", m, worst, s.storm.size()),
        format("quiet: median %.3f, worst %.3f; debounce %d ms", qm, qworst, GPIO_KEYS_DEBOUNCE_MS), "-");
    double unwatched = (k.unwatchedPerS[0] + k.unwatchedPerS[1]) / 2;
    if (k.cpus != 1) {
        notMeasured("Chatter: kernel CPU, gpio-keys",
                    format("%ld CPUs: the storm's writer no longer gives up what the kernel takes", k.cpus));
        return;
    }
    double taken = takenMs(s, unwatched);
    row("Chatter: kernel CPU, gpio-keys", format("%.0f ms in %.1f s (%.1f %%)", taken, s.seconds, taken / s.seconds / 10.0),
        format("storm: %.0f changes/s, %.0f unwatched", s.changesPerS, unwatched), "-");
    note(format("the storm's rate unwatched before and after: %.0f/s, %.0f/s; gpio-keys took %.0f interrupts/s",
                k.unwatchedPerS[0], k.unwatchedPerS[1], double(k.interrupts) / s.seconds));
    // The same measure for the daemon: its own CPU and the kernel's for it.
    std::string daemons;
    for (const Storm *d : {&deferred, &eager})
        if (d->error.empty())
            daemons += format(", daemon %s %.1f %%", d->eager ? "EAGER 1" : "deferred",
                              takenMs(*d, unwatched) / d->seconds / 10.0);
    note(format("CPU taken from the storm's writer: gpio-keys %.1f %%%s", taken / s.seconds / 10.0, daemons.c_str()));
}

} // namespace bench
