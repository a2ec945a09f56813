// The measuring program's main: the programs copied to tmpfs, the models
// loaded, the phases in their order (each in its file), and the table with
// its head written to /bed/out.
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

Programs programs;

namespace {

// The figures of every phase.
struct Results {
    Latency lat, cdevLat;
    Idle idle;
    Syscalls sc, eagerSc, cdevSc, padSc;
    EagerLatency eagerLat;
    PadLatency padLat;
    Allocs al, eagerAl;
    Memory mem;
    Startup su;
    ReloadPerLine perLine;
    EncoderTurn enc;
    Storm storm, eagerStorm;
    ExpanderWirings wirings;
    GpioKeysStorm gpioKeys;
    Analog analog;
};

// Every binary is copied to tmpfs first, so that start-up times do not
// include reading them over the 9p share.
void copyPrograms()
{
    mkdir(WORK, 0755);
    programs.daemon = std::string(WORK) + "/quillmox";
    programs.dynamicDaemon = std::string(WORK) + "/dyn/quillmox";
    programs.floor = std::string(WORK) + "/floor";
    programs.counter = std::string(WORK) + "/alloc_count.so";
    mkdir((std::string(WORK) + "/dyn").c_str(), 0755);
    if (!copyFile("/bed/quillmox", programs.daemon, 0755) || !copyFile("/bed/share/floor", programs.floor, 0755))
        die("cannot copy the daemon and the floor program to tmpfs");
    copyFile("/bed/share/quillmox-dynamic", programs.dynamicDaemon, 0755);
    copyFile("/bed/share/alloc_count.so", programs.counter, 0644);
    // The daemon beside this one under the same name, as each names its keyboard.
    mkdir((std::string(WORK) + "/beside").c_str(), 0755);
    if (access("/bed/share/quillmox-beside", X_OK) == 0) {
        programs.beside = std::string(WORK) + "/beside/quillmox";
        if (!copyFile("/bed/share/quillmox-beside", programs.beside, 0755))
            die("cannot copy the daemon beside to tmpfs");
    }
}

// The daemon under test for latency, system calls and idle: one line.
void deferredPhase(Results &r)
{
    progress("latency: daemon and floor, %d presses each, interleaved", LATENCY_PRESSES);
    Proc daemon = startDaemon(programs.daemon, writeConfig("loop", oneLineConfig(1)));
    Keyboard kb;
    if (!daemonReady(daemon, kb))
        die("the daemon did not start");
    r.lat = measureLatency(kb, Backend::SYSFS);
    rawLatency("", r.lat);
    // Idle right after the presses: the last was a release, so no repeat is
    // pending and the loop must sleep for good.
    progress("idle: %d s without input", IDLE_SECONDS);
    r.idle = measureIdle(daemon);
    progress("system calls: %d presses under strace", SYSCALL_PRESSES);
    r.sc = countSyscalls(daemon, kb, Backend::SYSFS, "loop.strace");
    stopDaemon(daemon);
    close(kb.fd);
}

// The same daemon with EAGER 1, beside the floor in a phase of its own.
void eagerPhase(Results &r)
{
    progress("eager latency: daemon with EAGER 1 and floor, %d presses each, interleaved", LATENCY_PRESSES);
    Proc eager = startDaemon(programs.daemon, writeConfig("eager", oneLineConfig(1, true)));
    Keyboard kbEager;
    if (!daemonReady(eager, kbEager))
        die("the eager daemon did not start");
    r.eagerLat = measureEagerLatency(kbEager);
    raw("eager daemon press", r.eagerLat.daemonPress);
    raw("eager daemon release", r.eagerLat.daemonRelease);
    raw("floor press, eager phase", r.eagerLat.floorPress);
    raw("floor release, eager phase", r.eagerLat.floorRelease);
    // After its last window the loop must sleep for good, as in deferred mode.
    sleepMs(300);
    r.eagerLat.blocked = blockedIn(eager.pid);
    progress("eager system calls: %d presses under strace", SYSCALL_PRESSES);
    r.eagerSc = countSyscalls(eager, kbEager, Backend::SYSFS, "loop-eager.strace", EAGER_HOLD_MS);
    stopDaemon(eager);
    close(kbEager.fd);
}

// The same on the character device, with floors that use it too. A
// failure here is reported in its rows; the rest still runs.
void chardevPhase(Results &r)
{
    progress("latency on the character device: daemon and floors, %d presses each, interleaved", LATENCY_PRESSES);
    Proc cdev = startDaemon(programs.daemon, writeConfig("loop-chardev", oneLineConfig(1)), Backend::CHARDEV);
    Keyboard kbc;
    std::string cdevOut;
    if (!daemonReady(cdev, kbc, &cdevOut)) {
        r.cdevLat.error = r.cdevSc.error = "the daemon did not start on the character device; it printed:\n" + cdevOut;
    } else {
        r.cdevLat = measureLatency(kbc, Backend::CHARDEV);
        rawLatency("chardev ", r.cdevLat);
        progress("system calls on the character device: %d presses under strace", SYSCALL_PRESSES);
        r.cdevSc = countSyscalls(cdev, kbc, Backend::CHARDEV, "loop-chardev.strace");
    }
    stopDaemon(cdev);
    if (kbc.fd >= 0)
        close(kbc.fd);
}

// A gamepad beside the keyboard, in a daemon of its own.
void padPhase(Results &r)
{
    progress("pad latency: a pad button and a key of one daemon, %d presses each, interleaved", LATENCY_PRESSES);
    Proc padDaemon = startDaemon(programs.daemon, writeConfig("pad", padConfig(1)));
    Keyboard kbPadDaemon, pad;
    if (!daemonReady(padDaemon, kbPadDaemon) || !openKeyboard(pad, "quillmox gamepad 1", 5000)) {
        r.padLat.error = r.padSc.error = "the daemon with a pad did not start, or its pad did not appear";
    } else {
        r.padLat = measurePadLatency(kbPadDaemon, pad);
        raw("pad press - 20 ms", r.padLat.padPress);
        raw("pad release - 20 ms", r.padLat.padRelease);
        raw("key press beside the pad - 20 ms", r.padLat.keyPress);
        raw("key release beside the pad - 20 ms", r.padLat.keyRelease);
        progress("pad system calls: %d presses under strace", SYSCALL_PRESSES);
        r.padSc = countSyscalls(padDaemon, pad, Backend::SYSFS, "loop-pad.strace", 0, PAD_LINE, BTN_SOUTH);
    }
    stopDaemon(padDaemon);
    for (Keyboard *k : {&kbPadDaemon, &pad})
        if (k->fd >= 0)
            close(k->fd);
}

// The knob and the storm: all that bench/run --encoder runs. First of all,
// since the floors leave the knob's lines exported.
void encoderPhases(Results &r)
{
    progress("encoder: %d transitions at %d/s", ENCODER_TRANSITIONS, ENCODER_PER_S);
    r.enc = measureEncoder();
    progress("chatter: a line as fast as it can change, another button pressed %d times, deferred", STORM_PRESSES);
    r.storm = measureStorm(false);
    progress("chatter: the same with EAGER 1");
    r.eagerStorm = measureStorm(true);
    progress("chatter: the same storm and button with the kernel's gpio-keys on the lines, debounce %d ms",
             GPIO_KEYS_DEBOUNCE_MS);
    r.gpioKeys = measureGpioKeysStorm();
    for (const Storm *s : {&r.storm, &r.eagerStorm}) {
        raw(format("%s: other key press, quiet", s->eager ? "eager chatter" : "chatter"), s->quiet);
        raw(format("%s: other key press, storm", s->eager ? "eager chatter" : "chatter"), s->storm);
    }
    raw("gpio-keys chatter: other key press, quiet", r.gpioKeys.s.quiet);
    raw("gpio-keys chatter: other key press, storm", r.gpioKeys.s.storm);
}

void allocationAndMemoryPhases(Results &r)
{
    progress("allocations: dynamic build, %d presses", ALLOC_PRESSES);
    r.al = countAllocations(false, ALLOC_PRESSES);
    progress("allocations: dynamic build with EAGER 1, %d presses", EAGER_ALLOC_PRESSES);
    r.eagerAl = countAllocations(true, EAGER_ALLOC_PRESSES);
    progress("memory: 32 lines + 2 expanders, and 1 line");
    r.mem = measureMemory();
}

// Start-up and reload, and the reload per line: all that bench/run --reload runs.
void lifePhases(Results &r)
{
    progress("start-up and reload: %d lives each of 32 lines + 2 expanders and of 1 line, sysfs and chardev",
             STARTUP_RUNS);
    r.su = measureStartup();
    raw("start-up 32+2", r.su.startBig);
    raw("start-up 1 line", r.su.startOne);
    raw("reload 32+2", r.su.reloadBig);
    raw("reload 1 line", r.su.reloadOne);
    raw("chardev start-up 32+2", r.su.chardevStartBig);
    raw("chardev start-up 1 line", r.su.chardevStartOne);
    raw("chardev reload 32+2", r.su.chardevReloadBig);
    raw("chardev reload 1 line", r.su.chardevReloadOne);
    auto rawSteps = [](const char *what, const LifeSteps &l) {
        for (int s = 0; s < START_STEPS; s++)
            raw(format("%s, start-up step %d", what, s), l.start[s]);
        for (int s = 0; s < RELOAD_STEPS; s++)
            raw(format("%s, reload step %d", what, s), l.reload[s]);
    };
    rawSteps("32+2", r.su.stepsBig);
    rawSteps("1 line", r.su.stepsOne);
    rawSteps("chardev 32+2", r.su.chardevStepsBig);
    rawSteps("chardev 1 line", r.su.chardevStepsOne);
    progress("reload per line: %d lives each of 1, 16 and 32 lines, sysfs and chardev%s", RELOAD_LINE_RUNS,
             programs.beside.empty() ? "" : ", in turn with the daemon beside");
    r.perLine = measureReloadPerLine();
    for (int b = 0; b < 2; b++)
        for (int d = 0; d < 2; d++)
            for (int i = 0; i < RELOAD_SIZES; i++)
                if (!r.perLine.ms[b][d][i].empty()) {
                    std::string what = format("%s%sreload %d lines", d ? "beside: " : "", b ? "chardev " : "",
                                              RELOAD_LINES[i]);
                    raw(what, r.perLine.ms[b][d][i]);
                    raw(what + ", release", r.perLine.releaseMs[b][d][i]);
                    raw(what + ", load", r.perLine.loadMs[b][d][i]);
                }
}

void writeTable(const Results &r, const std::string &only, int64_t tBegin)
{
    utsname u;
    uname(&u);
    heading(format("quillmox benchmarks: guest kernel %s, QEMU TCG, %ld CPU; host load at start %s\n", u.release,
                   sysconf(_SC_NPROCESSORS_ONLN), hostValue("load").c_str()));
    if (!hostValue("source").empty())
        heading(format("daemon built from %s\n", hostValue("source").c_str()));
    if (!programs.beside.empty())
        heading(format("beside it, in the reload rows: the daemon built from %s\n", hostValue("beside_source").c_str()));
    // Without high-resolution timers every time-out ends on a tick.
    auto timers = readFile("/proc/timer_list");
    bool hres = timers && timers->find(".hres_active    : 1") != std::string::npos;
    heading(format("guest timers: %s\n", hres ? "high resolution (hres_active 1)"
                                             : "periodic tick only (hres_active 0): time-outs end on the next tick"));
    heading(format("%-34s %-50s %-46s %s\n", "Figure", "Measured", "Reference / goal", "Goal"));
    bool all = only.empty();
    if (all || only == "expanders")
        expanderWiringRows(r.wirings);
    if (all || only == "encoder") {
        encoderRows(r.enc);
        stormRows(r.storm);
        stormRows(r.eagerStorm);
        gpioKeysRows(r.gpioKeys, r.storm, r.eagerStorm);
        note("latencies: press edge to record, the deferred ones and gpio-keys' with the 20 ms debounce in them");
    }
    if (all) {
        latencyRows(r.lat);
        eagerLatencyRows(r.eagerLat);
        chardevLatencyRows(r.cdevLat, r.lat);
        padLatencyRows(r.padLat);
    }
    if (all || only == "analog")
        analogRows(r.analog);
    if (all) {
        syscallRows(r.sc);
        syscallRows(r.eagerSc, "EAGER 1: ");
        if (r.eagerSc.error.empty())
            note("the timed-out poll of a batch is the end of the window its record opened");
        chardevSyscallRows(r.cdevSc);
        syscallRows(r.padSc, "Pad: ");
        idleRows(r.idle);
        allocRows(r.al);
        allocRows(r.eagerAl);
        memoryRows(r.mem);
    }
    if (only != "encoder" && only != "expanders" && only != "analog") {
        startupRows(r.su);
        chardevStartupRows(r.su);
        reloadPerLineRows(r.perLine);
    }
    heading(format("guest time for all measurements: %.0f s\n", double(nowUs() - tBegin) / 1e6));
    writeFile("/bed/out/table.txt", tableText());
    writeFile("/bed/out/raw.txt", rawText());
}

} // namespace

} // namespace bench

using namespace bench;

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    int64_t tBegin = nowUs();
    setUpExecStamp();
    readHost("/bed/share/host.txt");
    copyPrograms();
    // bench/run --reload: only the start-up and reload phases; --encoder:
    // only the knob and the storm; --expanders: only the expanders' wirings;
    // --analog: only the sticks.
    std::string only = hostValue("only");
    bool all = only.empty();
    setUpModels();

    Results r;
    if (all || only == "encoder")
        encoderPhases(r);
    if (all || only == "expanders")
        r.wirings = measureExpanderWirings();
    if (all) {
        deferredPhase(r);
        eagerPhase(r);
        chardevPhase(r);
        padPhase(r);
    }
    if (all || only == "analog")
        r.analog = measureAnalog();
    if (all)
        allocationAndMemoryPhases(r);
    if (only != "encoder" && only != "expanders" && only != "analog")
        lifePhases(r);
    writeTable(r, only, tBegin);
    progress("done; the table is in /bed/out/table.txt");
    fflush(stdout);
    return 0;
}
