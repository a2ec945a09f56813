// Guest side of the benchmarks: runs as the test bed guest's hook program and
// measures, in this one guest, what a button press costs the daemon and what
// it costs the floor program, then writes the table. The daemon is measured
// as it starts by default (deferred debounce) and again with EAGER 1, each
// time beside the floor.
//
// The guest has what tests/kernel/run gives a hook: the static daemon at
// /bed/quillmox, the modules in /bed/modules, the files bench/run shares in
// /bed/share (floor, the dynamic daemon build and the allocation counter, the
// figures measured on the host), the host's /usr read-only (strace), and
// /bed/out for what is kept. Every binary is copied to tmpfs first, so that
// start-up times do not include reading them over the 9p share.
//
// The daemon is measured twice where the two ways it drives the lines
// differ: as it starts by default (sysfs here), and on the GPIO character
// device of the same mockup chip; each next to floor programs that use the
// same kernel interface.
//
// Times: a press is stamped with CLOCK_MONOTONIC just before the line's
// level is written to gpio-mockup; a record carries the time the kernel gave
// its frame at the SYN, on the same clock (EVIOCSCLOCKID). Both ends are
// stamped the same way for the daemon and the floor.
//
// The program's files, one phase each where a phase is measured:
//   helpers.cpp      time, progress, percentiles
//   models.cpp       the mockup's lines and the expander model's pins
//   keyboard.cpp     a client of a keyboard's event node
//   process.cpp      the processes under test: spawned, their output, their
//                    state in /proc
//   daemon.cpp       the configurations, the daemon's start and stop, one
//                    press of a line or an expander pin
//   table.cpp        the figures of the host, the samples and the table
//   latency.cpp      edge to record, beside the floors; EAGER 1; the
//                    character device
//   pad.cpp          a gamepad's button beside a key
//   syscalls.cpp     system calls per edge and per batch, under strace
//   idle.cpp         wake-ups of the daemon at rest
//   allocations.cpp  allocations in the loop, through the counter
//   memory.cpp       peak resident set and the binary's size
//   startup.cpp      start-up and reload, sysfs and the character device
//   reload_per_line.cpp  what one more line costs a reload
//   encoder.cpp      a knob turned fast; a line chattering beside a button,
//                    the daemon's and the kernel's gpio-keys
//   expanders.cpp    an expander's press on an INT line of its own, on a
//                    shared one and polled; the polled daemon at rest
//   analog.cpp       sticks on a converter: wake-ups, CPU, input to record
//   main.cpp         the order of the phases and the table's head
#pragma once

#include <cstdint>
#include <deque>
#include <linux/input.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "alloc_count.h"
#include "guest_files.h"

namespace bench {

// ---- small helpers (helpers.cpp) -------------------------------------------------

int64_t nowUs();
void sleepMs(double ms);
void progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die(const std::string &why);
bool copyFile(const std::string &from, const std::string &to, mode_t mode);
// Nearest-rank percentile of a sample, p in 0..100.
double percentile(std::vector<double> v, double p);

// ---- the kernel's models (models.cpp) --------------------------------------------

// The same chip as the daemon names it with --chip, and as the floor opens it.
constexpr const char *MOCKUP_LABEL = "gpio-mockup-A";
constexpr const char *MOCKUP_NODE = "/dev/gpiochip0";
constexpr const char *WORK = "/tmp/bench";

// Loads the mockup chip and the expander model (two expanders, and a
// converter at 0x48 that converts only when asked), every line and pin
// released.
void setUpModels();
void setLine(int line, int level);
// Lines still exported through sysfs are refused to any other user (the
// character device's request, the kernel's gpio-keys). The sysfs daemon
// unexports its lines as it stops: this only matters when a phase failed.
void unexportAll();
void setExpanderPins(int addr, uint8_t levels);
bool expanderInterrupt(int addr);

// ---- a client of a keyboard's event node (keyboard.cpp) --------------------------

struct Rec {
    uint16_t type, code;
    int32_t value;
};

struct Frame {
    int64_t tUs = -1; // the SYN's time stamp, CLOCK_MONOTONIC
    std::vector<Rec> recs;
    bool gone = false; // the device went away
};

struct Keyboard {
    int fd = -1;
    std::string node;
    std::vector<Rec> partial;
    std::deque<Frame> frames;
};

// Opens the event node of the input device with this name. A node that
// belongs to a device being destroyed fails to open and is passed over.
bool openKeyboard(Keyboard &kb, const std::string &name, double timeoutMs);
// The next frame, or one with tUs -1 after the time-out.
Frame nextFrame(Keyboard &kb, double timeoutMs);
// After a reload was triggered: waits until the old keyboard has gone, then
// opens the new one.
bool reopenKeyboard(Keyboard &kb, const std::string &name, double timeoutMs);
bool isKeyFrame(const Frame &f, int code, int value);
std::string describe(const Frame &f);

// ---- processes under test (process.cpp) ------------------------------------------

struct Proc {
    pid_t pid = -1;
    int out = -1;       // its standard output and error, -1 when sent to a file
    std::string partial;
    std::deque<std::pair<int64_t, std::string>> lines;
    int64_t execUs = 0;
    int status = -1;
};

// The page in which a child writes its exec time just before execve,
// shared with every child; made once, before the first spawn.
void setUpExecStamp();
// The exec time of the last child spawned.
int64_t lastExecUs();
Proc spawn(const std::string &path, const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
           const std::string &outFile = "");
void readOutput(Proc &p);
using Timeline = std::vector<std::pair<int64_t, std::string>>; // lines as they were read
// Waits for the line, dropping the lines before it (they go to seen and
// timeline, when given); returns the time it was read, or -1.
int64_t waitLine(Proc &p, const std::string &text, double timeoutMs, std::string *seen = nullptr,
                 Timeline *timeline = nullptr);
bool fileHasLine(const std::string &path, const std::string &text);
int waitExit(Proc &p, double timeoutMs);
long statusField(pid_t pid, const char *field);
struct SchedStat {
    uint64_t runNs = 0, waitNs = 0, runs = 0;
};
SchedStat schedStat(pid_t pid);
// /proc/PID/syscall of a sleeping process: number and arguments.
std::vector<unsigned long long> blockedIn(pid_t pid);
bool waitBlockedInPoll(pid_t pid, double timeoutMs);
// A field of /proc/PID/smaps_rollup, counted from the page tables, in KiB.
long smapsField(pid_t pid, const char *field);

// ---- the daemon and its configurations (daemon.cpp) ------------------------------

struct KeyName {
    const char *name;
    int code;
};

constexpr int IRQ_LINE_0x20 = 4, IRQ_LINE_0x21 = 5;
constexpr int DAEMON_LINE = 17, FLOOR_LINE = 5, WAIT_FLOOR_LINE = 6;
// The floors on the character device take lines of their own: the sysfs
// floors' lines stay exported after those floors have gone.
constexpr int CHARDEV_FLOOR_LINE = 7, CHARDEV_WAIT_FLOOR_LINE = 8;
constexpr int DEBOUNCE_US = 20000;
constexpr int PAD_LINE = 18;

// Every SoC line a key except the two expander interrupt lines, and all
// eight port A pins of both expanders: 30 + 16 keys, pin -> key.
std::map<int, KeyName> bigPins();
std::string bigConfig(int debug);
std::string oneLineConfig(int debug, bool eager = false);
// Keys on SoC lines 0..n-1 and nothing else: what a reload costs per line.
std::string linesConfig(int lines, int debug);
// The keyboard's line beside a gamepad's button: BTN_SOUTH on pad 1.
std::string padConfig(int debug);
std::string writeConfig(const std::string &dir, const std::string &text);

// The programs measured, copied to tmpfs by main before any phase.
struct Programs {
    std::string daemon, dynamicDaemon, floor, counter;
    std::string beside; // the daemon of another source tree (bench/run --beside), empty without one
};
extern Programs programs;

// How the daemon reaches the lines: sysfs is how it starts here without
// options.
enum class Backend { SYSFS, CHARDEV };

Proc startDaemon(const std::string &binary, const std::string &config, Backend backend = Backend::SYSFS,
                 const std::vector<std::string> &env = {}, const std::string &outFile = "");
void stopDaemon(Proc &p);
// The daemon is in its main loop, asleep in poll, and its keyboard is open
// for reading; false when any of that does not come in time.
bool daemonReady(Proc &d, Keyboard &kb, std::string *output = nullptr);
// One press and release of a SoC line, the button held holdMs after its
// press record; false when a frame is not the one expected. Latencies go to
// the vectors given.
bool pressLine(Keyboard &kb, int line, int code, std::vector<double> *press = nullptr,
               std::vector<double> *release = nullptr, int64_t minus = 0, std::string *why = nullptr,
               double holdMs = 0);
// An expander pin: its level on the chip, the INT output modelled on the
// interrupt line (low while the chip holds an interrupt, released once the
// daemon has read the port).
bool pressExpanderPin(Keyboard &kb, int pin, int code, std::string *why);
// A pause of 3..12 ms between presses, so that presses do not lock on to the
// timer tick.
void jitterPause();

// ---- the table (table.cpp) -------------------------------------------------------

// The figures bench/run measured on the host, read from its host.txt.
void readHost(const std::string &path);
std::string hostValue(const std::string &key);
// A sample, kept in /bed/out/raw.txt.
void raw(const std::string &name, const std::vector<double> &v);
const std::string &rawText();
void heading(const std::string &text);
void row(const std::string &what, const std::string &measured, const std::string &reference, const std::string &verdict);
void note(const std::string &text);
// The row of a figure that could not be measured, and why.
void notMeasured(const std::string &what, const std::string &why);
const std::string &tableText();
std::string kib(long bytes);
std::string range(const std::vector<double> &v);

// ---- the phases, each in its file ------------------------------------------------

constexpr int LATENCY_PRESSES = 250;
constexpr int SYSCALL_PRESSES = 50;
constexpr int IDLE_SECONDS = 60;
constexpr int ALLOC_PRESSES = 1000;
constexpr int EAGER_ALLOC_PRESSES = 250; // each waits out a window: about 40 ms
constexpr int STARTUP_RUNS = 5;
constexpr int RELOAD_LINE_RUNS = 15;
constexpr double RELOAD_LINE_SLACK_MS = 0.05;
// Eager presses are held, and follow each other, by more than the 20 ms
// window, as a player's do: each edge is then a first edge.
constexpr double EAGER_HOLD_MS = 30;
constexpr double EAGER_QUIET_MS = 25;

// latency.cpp: the daemon beside the floors, deferred and with EAGER 1, on
// sysfs and on the character device.
struct Latency {
    std::vector<double> daemonPress, daemonRelease, floorPress, floorRelease, waitPress, waitRelease;
    std::string error;
};

struct EagerLatency {
    std::vector<double> daemonPress, daemonRelease, floorPress, floorRelease;
    std::string error;
    std::vector<unsigned long long> blocked; // where the daemon sleeps after the last window
};

// A program under test's keyboard and line, pressed in turn with others.
struct Subject {
    Keyboard &kb;
    int line, code;
    std::vector<double> *press, *release;
    int64_t minus; // taken off each latency, in us
};
// Five rounds of presses not counted (first touches of code and page
// cache), then LATENCY_PRESSES rounds, who goes first rotating so that none
// always follows another; quietMs before each press, each held holdMs.
// Returns "" or why a press went wrong.
std::string interleave(Subject *subjects, int count, const char *what, double quietMs = 0, double holdMs = 0);
void rawLatency(const std::string &prefix, const Latency &lat);
// "median 1.234 ms, p99 2.345 ms"
std::string medianP99(double median, double p99);
// Whether a latency figure has the presses its rows need (200 of each); if
// not, its row says why.
bool measuredEnough(const char *what, bool enough, const std::string &error);
Latency measureLatency(Keyboard &kbDaemon, Backend backend);
EagerLatency measureEagerLatency(Keyboard &kbDaemon);
void latencyRows(const Latency &r);
void eagerLatencyRows(const EagerLatency &r);
// sysfs gives the comparison between the two daemons and the two floors.
void chardevLatencyRows(const Latency &r, const Latency &sysfs);

// pad.cpp: a gamepad's button beside a keyboard key of the same daemon,
// presses interleaved: what the pad's own device costs over the keyboard's.
struct PadLatency {
    std::vector<double> padPress, padRelease, keyPress, keyRelease;
    std::string error;
};
PadLatency measurePadLatency(Keyboard &kbDaemon, Keyboard &pad);
void padLatencyRows(const PadLatency &r);

// syscalls.cpp: the daemon's system calls under strace.
struct Syscalls {
    std::string error;
    int edges = 0, batches = 0;
    std::map<std::string, int> count; // name -> calls; poll split by result, ioctl GET_VALUES apart
    int keyWrites = 0, synWrites = 0, otherWrites = 0, wrongSize = 0;
    int events = 0, oddReads = 0; // edge events read, and reads not of whole events (character device)
};
Syscalls countSyscalls(Proc &daemon, Keyboard &kb, Backend backend, const std::string &logName,
                       double holdMs = 0, int line = DAEMON_LINE, int code = KEY_ENTER);
void syscallRows(const Syscalls &r, const std::string &label = "");
// On the character device an edge is one event on the request's descriptor
// and the sampling pass reads every level with one ioctl.
void chardevSyscallRows(const Syscalls &r);

// idle.cpp: the daemon at rest.
struct Idle {
    std::string error;
    double seconds = 0;
    long voluntary = 0, involuntary = 0;
    uint64_t runs = 0, runNs = 0;
    std::string blocked;
};
Idle measureIdle(Proc &daemon);
void idleRows(const Idle &r);

// allocations.cpp: the dynamic build under the allocation counter.
struct Allocs {
    std::string error;
    bool eager = false;
    int presses = 0, keyLines = 0;
    allocCounts startup{}, loop{}, reload{};
};
Allocs countAllocations(bool eager, int presses);
void allocRows(const Allocs &r);

// memory.cpp: peak resident set, and the binary's size from the host.
struct MemoryUse {
    long peak = -1;    // the largest Rss sample, KiB
    long anon = -1;    // anonymous part of that sample, KiB
    long liveHwm = -1; // VmHWM as /proc/PID/status shows it, KiB
};

struct Memory {
    std::string error;
    MemoryUse big, one;
};
Memory measureMemory();
void memoryRows(const Memory &r);

// startup.cpp: lives of the daemon, exec to main loop and one reload.

// Where a life's time goes, told by the daemon's messages as they arrive
// (each leaves it as it is printed). Start-up: exec to "Loading config", the
// file with its messages, the lines and the keyboard (up to "Run here!",
// where the expanders begin, or the next message), the expanders. Reload:
// the signal to "Unloading config", the release, then the same three.
constexpr int START_STEPS = 4, RELOAD_STEPS = 5;
struct LifeSteps {
    std::vector<double> start[START_STEPS], reload[RELOAD_STEPS];
};

struct Startup {
    std::string error;
    LifeSteps stepsBig, stepsOne, chardevStepsBig, chardevStepsOne;
    std::vector<double> startBig, startOne, reloadBig, reloadOne;
    std::string chardevError; // the lives on the character device, taken between the others
    std::vector<double> chardevStartBig, chardevStartOne, chardevReloadBig, chardevReloadOne;
};
// One life: start-up and one reload (see startup.cpp); false with why when it
// went wrong. asService: as under a service manager, with a client holding
// the keyboard open.
bool startAndReload(const std::string &config, Backend backend, double *startMs, double *reloadMs, std::string &why,
                    LifeSteps *steps = nullptr, const std::string &binary = programs.daemon,
                    bool asService = false);
Startup measureStartup();
void startupRows(const Startup &r);
// The same lives on the character device, held against sysfs's 32+2: one
// request instead of an export, a direction and an edge file per line.
void chardevStartupRows(const Startup &r);

// reload_per_line.cpp: what one more line costs a reload.
// Reloads of 1, 16 and 32 lines, for the daemon under test and the one
// beside it: daemon, then lines, then the lives' times in ms.
constexpr int RELOAD_LINES[] = {1, 16, 32};
constexpr int RELOAD_SIZES = sizeof RELOAD_LINES / sizeof RELOAD_LINES[0];
struct ReloadPerLine {
    std::string error;
    // Backend (sysfs, chardev), daemon (this, beside), lines.
    std::vector<double> ms[2][2][RELOAD_SIZES]; // SIGHUP -> ready
    // Its two halves, by the daemon's messages: the release, from "Unloading
    // config" to "Loading config" (the keyboard destroyed, the lines let
    // go), and the load from there to ready (file, lines, keyboard).
    std::vector<double> releaseMs[2][2][RELOAD_SIZES], loadMs[2][2][RELOAD_SIZES];
};
ReloadPerLine measureReloadPerLine();
// The reload per line, both ways it is timed.
void reloadPerLineRows(const ReloadPerLine &r);

// encoder.cpp: a volume knob turned fast, and a line chattering beside a
// button, watched by the daemon or by the kernel's gpio-keys.
constexpr int ENCODER_PER_S = 1000;
constexpr int ENCODER_TRANSITIONS = 10 * ENCODER_PER_S; // 10 s of turning
constexpr int STORM_PRESSES = 20;
struct EncoderTurn {
    std::string error, straceError;
    int transitions = 0, cw = 0, ccw = 0, releases = 0; // records: presses of each key, releases
    double seconds = 0, maxLateMs = 0, cpuMs = 0, runMs = 0;
    int tracedTransitions = 0, tracedCw = 0, calls = 0; // the second turn, under strace -c
    std::string byName;
};
EncoderTurn measureEncoder();
void encoderRows(const EncoderTurn &t);
struct Storm {
    std::string error;
    bool eager = false;
    std::vector<double> quiet, storm; // the other button's press latency, ms, without and with the storm
    double seconds = 0, cpuMs = 0, changesPerS = 0;
};
Storm measureStorm(bool eager);
void stormRows(const Storm &s);
// The kernel's gpio-keys driver on the same two lines under the same storm,
// each button debounced for the daemon's debounce time. Its debounce runs
// in interrupt context (an hrtimer, as the mockup's lines do not sleep),
// which no process's time shows: on one CPU, what the kernel spends on the
// edges is what the storm's writer loses against its rate when nothing
// watches its line (measured before and after).
constexpr int GPIO_KEYS_DEBOUNCE_MS = DEBOUNCE_US / 1000;
constexpr int UNWATCHED_MS = 3000;
struct GpioKeysStorm {
    Storm s; // its CPU is not a process's
    double unwatchedPerS[2] = {0, 0};
    long interrupts = 0; // of both lines over the presses in the storm
    long cpus = 0;
};
GpioKeysStorm measureGpioKeysStorm();
// Beside the daemon's storms, whose writer's loss is given the same way.
void gpioKeysRows(const GpioKeysStorm &k, const Storm &deferred, const Storm &eager);

// expanders.cpp: an expander on an INT line of its own, on a shared one and
// polled.
constexpr int EXPANDER_PRESSES = 50;
enum ExpanderWiring { OWN_LINE, SHARED_LINE_WIRING, POLLED, WIRINGS };
struct ExpanderWirings {
    std::string error[WIRINGS];
    std::vector<double> press[WIRINGS], release[WIRINGS]; // ms, less the debounce
    double restSeconds = 0;
    uint64_t restRuns = 0, restRunNs = 0; // the polled daemon at rest
};
ExpanderWirings measureExpanderWirings();
void expanderWiringRows(const ExpanderWirings &r);

// analog.cpp: sticks on an ADS1115 at the default rate, without and with RDY.
constexpr int ANALOG_LOAD_SECONDS = 10;
constexpr int ANALOG_CHANGES = 200;
struct AnalogLoad {
    std::string error;
    double seconds = 0;
    uint64_t runs = 0, runNs = 0;
    long voluntary = 0, conversions = 0;
};
struct Analog {
    AnalogLoad load[2][2];          // [with RDY][sticks - 1]
    std::vector<double> latency[2]; // [with RDY], ms, two sticks
    std::string latencyError[2];
};
Analog measureAnalog();
void analogRows(const Analog &r);

} // namespace bench
