// Wake-ups of the daemon at rest: its scheduler counters over a minute
// without input, and where it sleeps.
#include <cinttypes>
#include <sys/syscall.h>

#include "measure.h"

namespace bench {

Idle measureIdle(Proc &daemon)
{
    Idle r;
    // Lets work left from the last input end before the sleeping call is looked up and the
    // counters are first read.
    sleepMs(300);
    auto v = blockedIn(daemon.pid);
    // v[0] is the system call's number and its arguments follow, so for poll v[2] is the entry
    // count and v[3] the time-out. The cast to int turns 0xffffffff into -1, a wait without end.
    if (v.size() >= 4)
        r.blocked = v[0] == SYS_poll ? format("poll, %llu entries, time-out %d", v[2], int(v[3] & 0xffffffff))
                                     : format("system call %llu", v[0]);
    long vol0 = statusField(daemon.pid, "voluntary_ctxt_switches");
    long inv0 = statusField(daemon.pid, "nonvoluntary_ctxt_switches");
    SchedStat s0 = schedStat(daemon.pid);
    int64_t t0 = nowUs();
    // Whole steps of 15 s, so the true length is taken from the clock below.
    for (int i = 0; i < IDLE_SECONDS; i += 15) {
        sleepMs(15000);
        progress("idle: %d of %d s", i + 15, IDLE_SECONDS);
    }
    SchedStat s1 = schedStat(daemon.pid);
    r.seconds = double(nowUs() - t0) / 1e6;
    r.voluntary = statusField(daemon.pid, "voluntary_ctxt_switches") - vol0;
    r.involuntary = statusField(daemon.pid, "nonvoluntary_ctxt_switches") - inv0;
    r.runs = s1.runs - s0.runs;
    r.runNs = s1.runNs - s0.runNs;
    // A daemon that has started has run at least once, so zero runs means the counters could not
    // be read.
    if (vol0 < 0 || s0.runs == 0)
        r.error = "no scheduler counters for the daemon";
    return r;
}

void idleRows(const Idle &r)
{
    if (!r.error.empty()) {
        notMeasured("Idle wake-ups", r.error);
        return;
    }
    // Forced switches are shown but do not count against the goal.
    row(format("Idle wake-ups in %.0f s", r.seconds),
        format("%" PRIu64 " (ctx switches %ld voluntary, %ld forced)", r.runs, r.voluntary, r.involuntary),
        "goal 0", r.runs == 0 && r.voluntary == 0 ? "met" : "NOT met");
    note(format("asleep in %s; CPU used meanwhile %" PRIu64 " ns", r.blocked.c_str(), r.runNs));
}

} // namespace bench
