// What one more line costs a reload: lives of 1, 16 and 32 lines as under
// the service manager, on sysfs and on the character device, beside the
// daemon of another tree when there is one.
#include <algorithm>

#include "measure.h"

namespace bench {

// Lives of 1, 16 and 32 lines, one of each size after the other, on sysfs
// and on the character device, and of the daemon beside this one (when
// there is one) in turn with them, so that both see the same guest.
ReloadPerLine measureReloadPerLine()
{
    ReloadPerLine r;
    std::string configs[RELOAD_SIZES];
    for (int i = 0; i < RELOAD_SIZES; i++)
        configs[i] = writeConfig(format("reload-%d", RELOAD_LINES[i]), linesConfig(RELOAD_LINES[i], 2));
    int daemons = programs.beside.empty() ? 1 : 2;
    double s, l;
    // A first life of each, not counted.
    for (int run = -1; run < RELOAD_LINE_RUNS; run++)
        for (int b = 0; b < 2; b++)
            for (int d = 0; d < daemons; d++)
                for (int i = 0; i < RELOAD_SIZES; i++) {
                    const std::string &binary = d == 0 ? programs.daemon : programs.beside;
                    Backend backend = b == 0 ? Backend::SYSFS : Backend::CHARDEV;
                    LifeSteps steps;
                    if (!startAndReload(configs[i], backend, &s, &l, r.error, &steps, binary, true)) {
                        r.error = format("%s, %d lines on %s: %s", d == 0 ? "this daemon" : "the daemon beside",
                                         RELOAD_LINES[i], b == 0 ? "sysfs" : "chardev", r.error.c_str());
                        return r;
                    }
                    if (steps.reload[1].empty()) {
                        r.error = "a reload's messages were missing";
                        return r;
                    }
                    if (run >= 0) {
                        r.ms[b][d][i].push_back(l);
                        r.releaseMs[b][d][i].push_back(steps.reload[1][0]);
                        r.loadMs[b][d][i].push_back(steps.reload[2][0] + steps.reload[3][0] + steps.reload[4][0]);
                    }
                }
    return r;
}

namespace {

// What one more line costs a reload: the medians of 1, 16 and 32 lines, and
// the slope from 1 to 32; beside them the same of the other tree's daemon.
void reloadPerLineRow(const char *what, const std::vector<double> (&ms)[2][RELOAD_SIZES], const char *how,
                      bool judged)
{
    auto figures = [](const std::vector<double> (&ms)[RELOAD_SIZES], double &perLine) {
        std::string t;
        for (int i = 0; i < RELOAD_SIZES; i++)
            t += format("%s%.1f", i ? " / " : "", percentile(ms[i], 50));
        perLine = (percentile(ms[RELOAD_SIZES - 1], 50) - percentile(ms[0], 50)) /
                  (RELOAD_LINES[RELOAD_SIZES - 1] - RELOAD_LINES[0]);
        return t + format(" ms, %.2f ms/line", perLine);
    };
    double perLine = 0, besidePerLine = 0;
    std::string measured = figures(ms[0], perLine);
    if (ms[1][0].empty()) {
        row(what, measured, "", "");
    } else {
        std::string beside = figures(ms[1], besidePerLine);
        row(what, measured, "beside " + hostValue("beside_source") + ": " + beside,
            !judged ? "" : perLine <= besidePerLine + RELOAD_LINE_SLACK_MS ? "met" : "NOT met");
        if (judged)
            note(format("goal: no more per line than the daemon beside, to %.2f ms (runs of one tree differ by "
                        "that much)", RELOAD_LINE_SLACK_MS));
    }
    std::string ranges;
    for (int d = 0; d < 2 && !ms[d][0].empty(); d++)
        for (int i = 0; i < RELOAD_SIZES; i++)
            ranges += format("%s%s %d: %s", ranges.empty() ? "" : "; ", d ? "beside" : "this", RELOAD_LINES[i],
                             range(ms[d][i]).c_str());
    // The keyboard's destroy waits in steps of a few ms (the guest's tick),
    // which moves a median from one step to the next: the fastest lives
    // show the cost of the lines alone.
    auto fastest = [](const std::vector<double> (&v)[RELOAD_SIZES]) {
        return (*std::min_element(v[RELOAD_SIZES - 1].begin(), v[RELOAD_SIZES - 1].end()) -
                *std::min_element(v[0].begin(), v[0].end())) /
               (RELOAD_LINES[RELOAD_SIZES - 1] - RELOAD_LINES[0]);
    };
    std::string slopes = format("from the fastest lives %.3f ms/line", fastest(ms[0]));
    if (!ms[1][0].empty())
        slopes += format(", beside %.3f", fastest(ms[1]));
    note(format("%s; %s; medians of %zu lives each, taken in turn: %s", how, slopes.c_str(), ms[0][0].size(),
                ranges.c_str()));
}

} // namespace

// The reload per line, both ways it is timed.
void reloadPerLineRows(const ReloadPerLine &r)
{
    if (!r.error.empty() || r.ms[0][0][0].empty() || r.ms[1][0][0].empty()) {
        notMeasured("Reload, 1 / 16 / 32 lines", r.error);
        return;
    }
    for (int b = 0; b < 2; b++) {
        reloadPerLineRow(b ? "chardev: reload, 1 / 16 / 32" : "Reload, 1 / 16 / 32 lines", r.ms[b], "SIGHUP -> ready",
                         true);
        reloadPerLineRow("  its release", r.releaseMs[b], "'Unloading config' -> 'Loading config'", false);
        reloadPerLineRow("  its load", r.loadMs[b], "'Loading config' -> ready", false);
    }
    note("lives as under the service manager (NOTIFY_SOCKET), a client holding the keyboard open; keys on SoC "
         "lines only");
}

} // namespace bench
