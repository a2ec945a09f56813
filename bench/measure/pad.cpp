// A gamepad's button beside a keyboard key of the same daemon, presses
// interleaved: latency against the key's.
#include "measure.h"

namespace bench {

// Each Subject carries pointers to vectors inside r, so interleave() puts the samples straight
// into the result and only its error text has to be assigned. Both subjects get the same
// DEBOUNCE_US, which leaves the line, the key code and the device as the differences between the
// two series.
PadLatency measurePadLatency(Keyboard &kbDaemon, Keyboard &pad)
{
    PadLatency r;
    Subject subjects[2] = {
        {kbDaemon, DAEMON_LINE, KEY_ENTER, &r.keyPress, &r.keyRelease, DEBOUNCE_US},
        {pad, PAD_LINE, BTN_SOUTH, &r.padPress, &r.padRelease, DEBOUNCE_US},
    };
    r.error = interleave(subjects, 2, "pad latency");
    return r;
}

void padLatencyRows(const PadLatency &r)
{
    // Only the presses are counted here: either series with fewer than 200 ends the report before
    // any row.
    if (!measuredEnough("Pad: latency edge -> record", r.padPress.size() >= 200 && r.keyPress.size() >= 200, r.error))
        return;
    auto rowsFor = [&](const char *edge, const std::vector<double> &p, const std::vector<double> &k) {
        double pm = percentile(p, 50), p99 = percentile(p, 99);
        double km = percentile(k, 50), k99 = percentile(k, 99);
        row(format("Pad: %s -> record - 20 ms", edge), medianP99(pm, p99), "keyboard: " + medianP99(km, k99), "");
        // The percentiles are in ms and the differences are printed in us: medians of 0.30 and
        // 0.25 give +50 us. The n is the pad's count alone.
        note(format("over the keyboard: median %+.0f us, p99 %+.0f us (n=%zu each)", (pm - km) * 1000,
                    (p99 - k99) * 1000, p.size()));
    };
    rowsFor("press", r.padPress, r.keyPress);
    rowsFor("release", r.padRelease, r.keyRelease);
    note(format("one daemon: ENTER on line %d, BTN_SOUTH of \"quillmox gamepad 1\" on line %d, presses interleaved",
                DAEMON_LINE, PAD_LINE));
}

} // namespace bench
