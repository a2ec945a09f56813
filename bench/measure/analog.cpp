// Analog sticks on an ADS1115 of the bus model: what sampling one stick and
// two (two axes each, the default rate) costs the daemon in wake-ups and CPU
// time per second, with the converter's ALERT/RDY on a line and without it,
// and the time from an input changed in the model to the pad's record.
//
// With RDY a child relays the pin to its mockup line as the test bed's
// driver does: it polls the model's rdy file and writes the level. Its own
// cost is not the daemon's and is not counted.
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

constexpr int ADC_ADDRESS = 0x48;
constexpr int RDY_LINE = 20;
constexpr const char *ADC_DIR = "/sys/kernel/debug/mcp23017_sim/0x48";
constexpr int CENTER_MV = 1650, FULL_MV = 3300;

std::string analogConfig(int sticks, bool rdy)
{
    std::string c = format("# a key, and a pad with %d stick%s on an ADS1115\nDEBUG 1\nENTER %d\nPAD 1\nBTN_SOUTH %d\n",
                           sticks, sticks > 1 ? "s" : "", DAEMON_LINE, PAD_LINE);
    c += format("ADC 0x%02X", ADC_ADDRESS) + (rdy ? format(" RDY=%d\n", RDY_LINE) : std::string("\n"));
    const char *axes[] = {"X", "Y", "RX", "RY"};
    for (int a = 0; a < 2 * sticks; a++)
        c += format("AXIS 1 %s 0x%02X %d\n", axes[a], ADC_ADDRESS, a);
    return c;
}

void setInput(int channel, int mv)
{
    if (!writeFile(format("%s/ain%d", ADC_DIR, channel), std::to_string(mv), O_WRONLY))
        die(format("cannot set input %d of the converter", channel));
}

long conversions()
{
    auto v = readFile(std::string(ADC_DIR) + "/conversions");
    return v ? atol(v->c_str()) : -1;
}

// The pin's level on its line, as soon as the model says it changed.
pid_t startRdyRelay()
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int fd = open((std::string(ADC_DIR) + "/rdy").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        _exit(1);
    int level = 1;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        char text[64];
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        if (n <= 0)
            continue;
        text[n] = 0;
        int now = text[0] == '0' ? 0 : 1;
        if (now != level)
            setLine(RDY_LINE, now);
        level = now;
    }
}

void stopChild(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The daemon's scheduler counters and the model's conversions over a stretch
// with every input at rest.
AnalogLoad measureLoad(Proc &d)
{
    AnalogLoad r;
    sleepMs(1000);
    SchedStat s0 = schedStat(d.pid);
    long vol0 = statusField(d.pid, "voluntary_ctxt_switches");
    long c0 = conversions();
    int64_t t0 = nowUs();
    sleepMs(ANALOG_LOAD_SECONDS * 1000.0);
    SchedStat s1 = schedStat(d.pid);
    r.seconds = double(nowUs() - t0) / 1e6;
    r.runs = s1.runs - s0.runs;
    r.runNs = s1.runNs - s0.runNs;
    r.voluntary = statusField(d.pid, "voluntary_ctxt_switches") - vol0;
    r.conversions = conversions() - c0;
    if (s0.runs == 0 || c0 < 0)
        r.error = "no scheduler counters for the daemon, or no conversions file in the model";
    return r;
}

// The input of X swung between centre and full, each change stamped just
// before its write; the record is the pad's next ABS_X.
std::vector<double> measureLatency(Keyboard &pad, std::string &error)
{
    std::vector<double> lat;
    for (int i = 0; i < ANALOG_CHANGES + 5 && error.empty(); i++) {
        int mv = i % 2 ? CENTER_MV : FULL_MV;
        int want = i % 2 ? 0 : 32767;
        jitterPause();
        int64_t t = nowUs();
        setInput(0, mv);
        for (;;) {
            Frame f = nextFrame(pad, 2000);
            if (f.tUs < 0) {
                error = format("no ABS_X=%d record within 2 s of input %d mV (change %d)", want, mv, i);
                break;
            }
            bool x = false, ok = false;
            for (const Rec &r : f.recs)
                if (r.type == EV_ABS && r.code == ABS_X) {
                    x = true;
                    ok = r.value == want;
                }
            if (!x)
                continue;
            if (!ok) {
                error = "unexpected frame " + describe(f) + format(" after input %d mV", mv);
                break;
            }
            if (i >= 5) // the first few warm the code and page cache up
                lat.push_back(double(f.tUs - t) / 1000);
            break;
        }
    }
    return lat;
}

} // namespace

Analog measureAnalog()
{
    Analog r;
    for (int rdy = 0; rdy < 2; rdy++)
        for (int sticks = 1; sticks <= 2; sticks++) {
            for (int ch = 0; ch < 4; ch++)
                setInput(ch, CENTER_MV);
            pid_t relay = rdy ? startRdyRelay() : -1;
            std::string name = format("analog-%d%s", sticks, rdy ? "-rdy" : "");
            progress("analog: %d stick%s%s, %d s at rest", sticks, sticks > 1 ? "s" : "", rdy ? " with RDY" : "",
                     ANALOG_LOAD_SECONDS);
            Proc d = startDaemon(programs.daemon, writeConfig(name, analogConfig(sticks, rdy)));
            Keyboard kb, pad;
            std::string out;
            AnalogLoad &load = r.load[rdy][sticks - 1];
            if (!daemonReady(d, kb, &out) || !openKeyboard(pad, "quillmox gamepad 1", 5000)) {
                load.error = "the daemon with an analog pad did not start, or its pad did not appear; it printed:\n" + out;
                r.latencyError[rdy] = load.error;
            } else {
                load = measureLoad(d);
                if (sticks == 2) {
                    progress("analog: %d input changes%s", ANALOG_CHANGES, rdy ? " with RDY" : "");
                    r.latency[rdy] = measureLatency(pad, r.latencyError[rdy]);
                }
            }
            stopDaemon(d);
            stopChild(relay);
            setLine(RDY_LINE, 1);
            for (Keyboard *k : {&kb, &pad})
                if (k->fd >= 0)
                    close(k->fd);
        }
    return r;
}

void analogRows(const Analog &r)
{
    for (int rdy = 0; rdy < 2; rdy++)
        for (int sticks = 1; sticks <= 2; sticks++) {
            const AnalogLoad &l = r.load[rdy][sticks - 1];
            std::string what = format("Analog: %d stick%s%s", sticks, sticks > 1 ? "s" : "", rdy ? ", RDY" : "");
            if (!l.error.empty()) {
                notMeasured(what, l.error);
                continue;
            }
            row(what + ", wake-ups/s", format("%.0f (ctx switches %.0f/s)", l.runs / l.seconds, l.voluntary / l.seconds),
                format("conversions %.0f/s; buttons at rest: 0", l.conversions / l.seconds), "");
            row(what + ", CPU", format("%.2f ms/s (%.2f%%)", l.runNs / 1e6 / l.seconds, l.runNs / 1e7 / l.seconds),
                "", "");
        }
    note(format("default rate (125 samples per axis per second), every input at rest, over %d s each", ANALOG_LOAD_SECONDS));
    for (int rdy = 0; rdy < 2; rdy++) {
        const char *what = rdy ? "Analog: input -> record, RDY" : "Analog: input -> record";
        if (!measuredEnough(what, r.latency[rdy].size() >= ANALOG_CHANGES, r.latencyError[rdy]))
            continue;
        row(what, medianP99(percentile(r.latency[rdy], 50), percentile(r.latency[rdy], 99)),
            format("sample period %.0f ms; max %.3f ms", 1000.0 / 125, percentile(r.latency[rdy], 100)), "");
    }
    note(format("two sticks; ABS_X's input swung between %d and %d mV %d times, stamped before the write to the model",
                CENTER_MV, FULL_MV, ANALOG_CHANGES));
}

} // namespace bench
