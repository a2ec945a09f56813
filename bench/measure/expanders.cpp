// Expanders wired three ways, one daemon each: a chip on an INT line of its
// own (0x20 on line 4), two chips sharing one (0x20 and 0x21 on line 4,
// presses on 0x21, read after 0x20), and a chip with no INT wire, polled
// every 5 ms (0x21). Press latency, edge to record less the 20 ms
// debounce, and the polled daemon's wake-ups at rest.
#include <cinttypes>
#include <linux/input-event-codes.h>

#include "measure.h"

namespace bench {

namespace {

constexpr int INT_LINE = IRQ_LINE_0x20; // line 4, as the configurations below name it
static_assert(INT_LINE == 4);
constexpr int POLL_MS = 5;
constexpr int POLL_REST_SECONDS = 10;

// One press and release of bit 0 of a chip's port A, its INT output (when
// it has a line) modelled on that line: low once the chip holds an
// interrupt, released as soon as the daemon has read it. The time of each
// edge is taken as the pins change.
bool pressChipPin(Keyboard &kb, int addr, int irqLine, int code, std::vector<double> &press,
                  std::vector<double> &release, std::string &why)
{
    for (int level : {0, 1}) {
        int64_t t0 = nowUs();
        setExpanderPins(addr, uint8_t(level ? 0xff : 0xfe));
        if (irqLine >= 0) {
            if (!expanderInterrupt(addr)) {
                why = format("expander 0x%02x raised no interrupt", addr);
                return false;
            }
            setLine(irqLine, 0);
        }
        // Released as soon as the daemon has read the chip, as INT is.
        if (irqLine >= 0) {
            for (int i = 0; i < 5000 && expanderInterrupt(addr); i++)
                sleepMs(0.2);
            setLine(irqLine, 1);
        }
        Frame f = nextFrame(kb, 3000);
        if (!isKeyFrame(f, code, 1 - level)) {
            why = format("0x%02x: expected key %d=%d, got %s", addr, code, 1 - level, describe(f).c_str());
            return false;
        }
        (level == 0 ? press : release).push_back(double(f.tUs - t0 - DEBOUNCE_US) / 1000.0);
        jitterPause();
    }
    return true;
}

struct Wiring {
    const char *dir, *config;
    int addr, irqLine;
};

} // namespace

ExpanderWirings measureExpanderWirings()
{
    const Wiring wirings[WIRINGS] = {
        {"expander-own", "DEBUG 1\nIRQ 4 0x20\nA 32\n", 0x20, INT_LINE},
        {"expander-shared", "DEBUG 1\nIRQ 4 0x20\nIRQ 4 0x21\nB 32\nA 40\n", 0x21, INT_LINE},
        {"expander-polled", "DEBUG 1\nPOLL 0x21 5\nA 40\n", 0x21, -1},
    };
    ExpanderWirings r;
    for (int w = 0; w < WIRINGS; w++) {
        const Wiring &wiring = wirings[w];
        progress("expanders: %s, %d presses", wiring.dir, EXPANDER_PRESSES);
        Proc d = startDaemon(programs.daemon, writeConfig(wiring.dir, wiring.config));
        Keyboard kb;
        if (!daemonReady(d, kb)) {
            r.error[w] = "the daemon did not start";
        } else {
            for (int i = 0; i < EXPANDER_PRESSES && r.error[w].empty(); i++)
                pressChipPin(kb, wiring.addr, wiring.irqLine, KEY_A, r.press[w], r.release[w], r.error[w]);
            if (w == POLLED && r.error[w].empty()) {
                SchedStat s0 = schedStat(d.pid);
                int64_t t0 = nowUs();
                sleepMs(POLL_REST_SECONDS * 1000.0);
                SchedStat s1 = schedStat(d.pid);
                r.restSeconds = double(nowUs() - t0) / 1e6;
                r.restRuns = s1.runs - s0.runs;
                r.restRunNs = s1.runNs - s0.runNs;
            }
        }
        stopDaemon(d);
        if (kb.fd >= 0)
            close(kb.fd);
    }
    return r;
}

void expanderWiringRows(const ExpanderWirings &r)
{
    static const char *const WHAT[WIRINGS] = {"Expander: press, own INT line", "Expander: press, shared INT line",
                                              "Expander: press, polled every 5 ms"};
    for (int w = 0; w < WIRINGS; w++) {
        if (!r.error[w].empty()) {
            notMeasured(WHAT[w], r.error[w]);
            continue;
        }
        std::string reference = w == OWN_LINE ? "-" : format("own INT line %s", range(r.press[OWN_LINE]).c_str());
        if (w == POLLED)
            reference += format(", + %.1f ms (half the period) expected", POLL_MS / 2.0);
        row(WHAT[w], format("%s, release %s", range(r.press[w]).c_str(), range(r.release[w]).c_str()), reference,
            "-");
    }
    if (r.error[POLLED].empty())
        row("Expander: wake-ups a second, polled every 5 ms",
            format("%.0f (%" PRIu64 " in %.0f s, CPU %.1f %%)", double(r.restRuns) / r.restSeconds, r.restRuns,
                   r.restSeconds, 100.0 * double(r.restRunNs) / (r.restSeconds * 1e9)),
            format("%d, the period's", 1000 / POLL_MS), "-");
    note("expander latencies: edge to record less the 20 ms debounce, median (min..max); the INT line is set "
         "low by this program once the chip holds an interrupt, and high once the daemon has read it");
}

} // namespace bench
