// Memory: the peak resident set of the daemon with 32 lines and 2 expanders
// and with 1 line, and the stripped binary's size as the host measured it.
#include <cstdlib>
#include <signal.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

// Peak resident set of a daemon that has set up, handled presses on every
// kind of input it has and been through one reload. Rss is sampled from the
// page tables (smaps_rollup) after each of these steps and the largest sample
// is the peak: the daemon never gives memory back (its heap only grows, its
// one mapping is the register block), so nothing is missed between samples.
// VmHWM is no use here: 6.1 adds a task's page counts to the process's
// totals only every 64 faults, so a process this small shows a few KiB; and
// ru_maxrss at exit includes the image of the forked parent before exec.
MemoryUse peakRss(const std::string &config, bool big, std::string &why)
{
    MemoryUse m;
    Proc d = startDaemon(programs.daemon, config);
    Keyboard kb;
    if (!daemonReady(d, kb)) {
        why = "the daemon did not start";
        stopDaemon(d);
        return m;
    }
    auto sample = [&] {
        long rss = smapsField(d.pid, "Rss");
        if (rss > m.peak) {
            m.peak = rss;
            m.anon = smapsField(d.pid, "Anonymous");
        }
    };
    sample();
    std::map<int, KeyName> keys = bigPins();
    for (int round = 0; round < 2 && why.empty(); round++) {
        if (big) {
            for (int line : {0, 17, 31})
                if (why.empty())
                    pressLine(kb, line, keys[line].code, nullptr, nullptr, 0, &why);
            for (int pin : {32, 47})
                if (why.empty())
                    pressExpanderPin(kb, pin, keys[pin].code, &why);
        } else {
            pressLine(kb, DAEMON_LINE, KEY_ENTER, nullptr, nullptr, 0, &why);
        }
        sample();
        if (round == 0 && why.empty()) {
            kill(d.pid, SIGHUP);
            if (!reopenKeyboard(kb, "quillmox", 5000) || !waitBlockedInPoll(d.pid, 5000))
                why = "no keyboard after the reload";
            sample();
        }
    }
    m.liveHwm = statusField(d.pid, "VmHWM");
    stopDaemon(d);
    close(kb.fd);
    return m;
}

} // namespace

Memory measureMemory()
{
    Memory r;
    std::string why;
    r.big = peakRss(writeConfig("mem-big", bigConfig(1)), true, why);
    if (why.empty())
        r.one = peakRss(writeConfig("mem-one", oneLineConfig(1)), false, why);
    r.error = why;
    return r;
}

void memoryRows(const Memory &r)
{
    if (!r.error.empty() || r.big.peak < 0) {
        notMeasured("Peak RSS", r.error);
    } else {
        row("Peak RSS, 32 lines + 2 expanders", format("%ld KiB (%ld KiB anonymous)", r.big.peak, r.big.anon),
            format("1 line: %ld KiB; goal <= 1024 KiB", r.one.peak), r.big.peak <= 1024 ? "met" : "NOT met");
        note(format("static build; Rss from the page tables after start-up, presses on lines and expander pins, "
                    "a reload (largest sample); VmHWM shows %ld KiB (6.1 counts late)",
                    r.big.liveHwm));
    }
    std::string st = hostValue("static_stripped"), dy = hostValue("dynamic_stripped");
    if (st.empty()) {
        row("Stripped binary", "not measured", "", "-");
        return;
    }
    long stripped = atol(st.c_str());
    row("Stripped binary (static)", kib(stripped),
        format("dynamic build: %s; goal <= 100 KiB", dy.empty() ? "-" : kib(atol(dy.c_str())).c_str()),
        stripped <= 100 * 1024 ? "met" : "NOT met");
    note(format("own code+data %s (text %s, data %s, bss %s); the rest is the static C library",
                kib(atol(hostValue("own_text").c_str()) + atol(hostValue("own_data").c_str())).c_str(),
                kib(atol(hostValue("own_text").c_str())).c_str(), kib(atol(hostValue("own_data").c_str())).c_str(),
                kib(atol(hostValue("own_bss").c_str())).c_str()));
    if (!hostValue("static_top").empty())
        note("largest in the static binary: " + hostValue("static_top"));
}

} // namespace bench
