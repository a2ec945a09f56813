// Allocations in the loop: the dynamic build under the LD_PRELOAD counter,
// whose counts a shared file holds, read before and after the presses and
// after one reload.
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

// The mapping goes on changing while the daemon runs, so differences are taken between copies,
// never on the mapping itself.
allocCounts readCounts(const allocCounts *shared)
{
    allocCounts c;
    memcpy(&c, shared, sizeof c);
    return c;
}

// The counts are unsigned, so b must be the earlier snapshot; the other way round the result would
// wrap to a huge number.
allocCounts minus(const allocCounts &a, const allocCounts &b)
{
    return {a.malloc - b.malloc, a.calloc - b.calloc, a.realloc - b.realloc, a.free - b.free,
            a.memalign - b.memalign};
}

} // namespace

// Three snapshots split the run: c0 is start-up, c1 - c0 the presses, c2 - c1 the reload. The
// counts mean something only when error comes back empty.
Allocs countAllocations(bool eager, int presses)
{
    Allocs r;
    r.eager = eager;
    if (access(programs.dynamicDaemon.c_str(), X_OK) != 0 || access(programs.counter.c_str(), R_OK) != 0) {
        r.error = "no dynamic daemon build or allocation counter in the share";
        return r;
    }
    std::string cfg = writeConfig(eager ? "alloc-eager" : "alloc", oneLineConfig(3, eager));
    std::string countsPath = std::string(WORK) + "/alloc.counts";
    std::string outPath = std::string(WORK) + "/alloc.out";
    // Deferred and eager runs share this path, so an earlier run's counts must go before the
    // daemon starts.
    unlink(countsPath.c_str());
    Proc d = startDaemon(programs.dynamicDaemon, cfg, Backend::SYSFS,
                         {"LD_PRELOAD=" + programs.counter, "BENCH_ALLOC_FILE=" + countsPath}, outPath);
    int64_t end = nowUs() + 15000000;
    while (!fileHasLine(outPath, "quillmox: Entering main loop") && nowUs() < end)
        sleepMs(5);
    Keyboard kb;
    // The wait above also ends on its deadline, so the line is looked for once more. Being blocked
    // in poll puts start-up's allocations before the first snapshot.
    if (!fileHasLine(outPath, "quillmox: Entering main loop") || !waitBlockedInPoll(d.pid, 5000) ||
        !openKeyboard(kb, "quillmox", 5000)) {
        auto out = readFile(outPath);
        r.error = "the dynamic daemon did not start: " + (out ? *out : "");
        stopDaemon(d);
        return r;
    }
    int fd = open(countsPath.c_str(), O_RDONLY);
    // MAP_SHARED lets later counts show through the mapping, which stays valid after the
    // descriptor is closed. A failed open and a failed mmap both end as MAP_FAILED.
    void *m = fd >= 0 ? mmap(nullptr, sizeof(allocCounts), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0)
        close(fd);
    if (m == MAP_FAILED) {
        r.error = "the counter made no counts file (LD_PRELOAD not taken?)";
        stopDaemon(d);
        return r;
    }
    const auto *shared = static_cast<const allocCounts *>(m);
    allocCounts c0 = readCounts(shared);
    std::string why;
    // Eager: released at once, each press's release is taken at its window's
    // end, and the next press in the release's window at that one's end.
    for (int i = 0; i < presses && why.empty(); i++) {
        // No times are wanted here, hence the null vectors; a failed press fills why, which ends
        // the loop.
        if (pressLine(kb, DAEMON_LINE, KEY_ENTER, nullptr, nullptr, 0, &why))
            r.presses++;
        if ((i + 1) % 250 == 0)
            progress("allocations: %d of %d presses", i + 1, presses);
    }
    allocCounts c1 = readCounts(shared);
    // One reload, outside the loop's work, shows the counter counting.
    kill(d.pid, SIGHUP);
    bool reloaded = reopenKeyboard(kb, "quillmox", 5000) && waitBlockedInPoll(d.pid, 5000);
    sleepMs(100);
    allocCounts c2 = readCounts(shared);
    // The output is read after the stop, so that lines printed up to the exit can be counted.
    stopDaemon(d);
    auto out = readFile(outPath);
    if (out) {
        // Stepping one character past each match keeps find from returning the same place for
        // ever.
        for (size_t at = 0; (at = out->find("key press code", at)) != std::string::npos; at++)
            r.keyLines++;
    }
    r.startup = c0;
    r.loop = minus(c1, c0);
    r.reload = minus(c2, c1);
    // A failed press takes precedence over a failed reload.
    r.error = why.empty() && !reloaded ? "the reload did not bring a new keyboard" : why;
    munmap(m, sizeof(allocCounts));
    close(kb.fd);
    return r;
}

void allocRows(const Allocs &r)
{
    if (!r.error.empty()) {
        notMeasured(r.eager ? "EAGER 1: allocations in the loop" : "Allocations in the loop", r.error);
        return;
    }
    const allocCounts &l = r.loop;
    // Frees are judged apart from the total: no allocation but one free is still NOT met.
    uint64_t total = l.malloc + l.calloc + l.realloc + l.memalign;
    row(format("%s %d presses", r.eager ? "EAGER 1: allocations," : "Allocations,", r.presses),
        format("malloc %" PRIu64 ", calloc %" PRIu64 ", realloc %" PRIu64 ", memalign %" PRIu64 ", free %" PRIu64,
               l.malloc, l.calloc, l.realloc, l.memalign, l.free),
        "goal 0", total == 0 && l.free == 0 ? "met" : "NOT met");
    note(format("counter live: start-up made %" PRIu64 " malloc, one reload %" PRIu64 " malloc (outside the loop)",
                r.startup.malloc, r.reload.malloc));
    note(format("dynamic build, LD_PRELOAD counter, DEBUG 3 (%d press lines printed)", r.keyLines));
}

} // namespace bench
