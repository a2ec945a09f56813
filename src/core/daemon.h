// Daemon core: start-up and shutdown, the configuration cycle, the event
// loop, and the one place fatal errors end the process.
//
// The Daemon value owns everything that lives for the run: the log, the
// board as found at start-up, the configuration paths, the pin map in
// force, the button core, the poll set and the objects at each kernel
// boundary (GPIO lines, expanders, converters, key output, triggers, service manager). It is made once in runDaemon() and handed to every
// call. One thread, one waiting point: a poll over the 35 entries of
// pollSet, of which the line backend owns 0..31 and the triggers 32..34.
// The loop allocates nothing. This is the only folder that knows every
// subsystem; none of them calls back into it.
#pragma once

#include <cstdint>
#include <poll.h>

#include "analog/analog.h"
#include "analog/calibration.h"
#include "board/board.h"
#include "buttons/buttons.h"
#include "config/pin_map.h"
#include "expander/expander.h"
#include "gpio/lines.h"
#include "keyout/key_output.h"
#include "service/service_notify.h"
#include "triggers/triggers.h"
#include "util/log.h"

constexpr int POLL_ENTRIES = 35; // 0..31 line value files, then:
constexpr int SIGNAL_ENTRY = 32;
constexpr int FILE_WATCH_ENTRY = 33;
constexpr int DIR_WATCH_ENTRY = 34;

int64_t readMonotonicClock();

struct Daemon {
    Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    Log log;
    ConfigPaths paths;
    Board board;              // found once at start-up
    bool running = true;      // cleared by a stop signal
    GpioRegisters registers;  // null until mapped
    PinMap map;               // the configuration in force
    ButtonCore buttons;
    pollfd pollSet[POLL_ENTRIES];
    Lines lines;
    Expanders expanders;
    Converters converters;
    KeyOutput keys;
    Triggers triggers;
    ServiceNotifier service;  // inert unless a service manager asked
    // What the last load could not do, for the service manager's status.
    bool configMissing = false;
    bool linesDroppedTold = false;
    // The last load's problems: the reader's, the set-up's (an expander that
    // did not answer), and the warnings of --check it can tell without
    // reading the file again (a button on a chip no IRQ line names, a line
    // the board's config.txt gives to an overlay or a parameter).
    ProblemCount configProblems;
    ButtonBatch batch;
    // When each line the button core has muted for chattering is watched
    // again (valid for the lines of buttons.mutedLines() only).
    int64_t watchAgainAt[SOC_LINES] = {};
    // Shared INT lines found low after their chips were read (bit l), when
    // each is looked at again, and the reads since it fell.
    uint32_t lowLines = 0;
    int64_t lowLineAt[SOC_LINES] = {};
    uint8_t lowLineReads[SOC_LINES] = {};
    // CLOCK_MONOTONIC in microseconds; tests put a virtual clock here.
    int64_t (*monotonicUs)() = readMonotonicClock;
    // The wiring check (--probe): map is then the probe's own, made from
    // configMap, the file as read, and the pins of --lines.
    bool probing = false;
    PinSet probeList{};
    PinMap configMap;
    CalibrationWalk calibration; // the probe's, of map's axes
    // The file as read again when a device it waits for appears.
    PinMap readMap;
};

// The whole program: start-up, the event loop, shutdown. Returns the exit
// status of a clean stop; fatal errors leave through failAndExit().
int runDaemon(int argc, char **argv);

// The command line: options first or last, "--" ends them, the first other
// word is the configuration file and any further one is ignored.
enum class GpioChoice { AUTO, SYSFS, CHARDEV };
enum class Mode { RUN, CHECK, PROBE }; // the daemon, --check, --probe
struct Options {
    Mode mode = Mode::RUN;
    GpioChoice gpio = GpioChoice::AUTO;
    const char *chip = nullptr;       // --chip=NAME
    const char *pinList = nullptr;    // --lines=LIST, for --probe
    const char *configArgument = nullptr;
    bool help = false;
    bool version = false;
};
// False for an option we do not know (its text in badOption).
bool parseOptions(int argc, char **argv, Options &options, const char *&badOption);

// The line backend for this board: sysfs wherever it works (the export file
// is there, the peripheral base is a known Broadcom one, no Pi 5 chip),
// else the character device; a choice on the command line wins. Auto goes
// over to the character device later too, when the kernel refuses the
// register block (runDaemon).
GpioBackend chooseBackend(const Options &options, uint32_t peripheralBase);

// Start-up steps, in the order runDaemon() takes them.
void takeProgramName(int argc, char **argv, Log &log);
void testForeground(Log &log);
// boot: the board's boot directory (board/board.h). Returns false when a path string cannot be allocated. The strings live
// until freeConfigPath(), at the end of the run.
bool setConfigPath(const char *argument, const char *programName, BootDir boot,
                   ConfigPaths &paths);
void freeConfigPath(ConfigPaths &paths);
// A file named without a directory that is missing from the boot directory
// taken but present in the other one (/boot or /boot/firmware): one message.
void tellOtherBootDir(const ConfigPaths &paths, const Log &log);

// The one fatal-error exit: message, release of what a load set up (when the
// register block is mapped), status 1.
[[noreturn]] void failAndExit(Daemon &daemon, const char *message);

// The configuration cycle. applyConfig() reads the file and sets up, in
// order, lines, keyboard and expanders; it returns the message of a fatal
// error (nullptr when all went well), leaving what it did for
// releaseConfig(), which undoes it in its fixed order. A reload is one
// followed at once by the other, except that the pads stay open until the
// new map's set-up says which of them it describes alike (key output keeps
// those); a fatal error on the way ends the process.
const char *applyConfig(Daemon &daemon);
void releaseConfig(Daemon &daemon);
void reloadConfig(Daemon &daemon);
// A device the configuration waits for appeared (the I2C bus, the GPIO
// chip): the file is read again, with a reload's messages, and when it is
// the configuration in service only what waited is set up (the chip's lines
// requested, the expanders programmed, their levels read, those held taken
// as reported); no line is released, no device made again. A file that
// changed too is reloaded.
void takeUpDevices(Daemon &daemon);
// The service manager's status line ("systemctl status"): the first of, in
// this order, what keeps the configuration from working (no file, a GPIO
// chip or an I2C bus missing, lines dropped, an expander not answering), a
// line muted for chattering, the load's problems ("2 problems in FILE,
// first at line 7: run quillmox --check"), else "typing: N buttons, M
// expanders". A missing device or a fault under way stops more than a
// mistake of one line does, and passes; the problems stay until the file is
// mended, and show again once the rest has passed. The journal's messages
// stay as they are, at every level; this is only their summary.
void tellServiceStatus(Daemon &daemon);
// "GPIO19 chatters: ignored for 2 s": the message, and the status line's
// words for it.
constexpr int CHATTER_TEXT_SIZE = 48;
void formatChatter(char (&text)[CHATTER_TEXT_SIZE], int line, int32_t ms);

// Poll until running is cleared. The time is CLOCK_MONOTONIC in
// microseconds, read before each wait and after each wake-up only while
// something waits by it: eager mode, hotkeys, or a deadline of the loop's
// own; and after a wake-up on input while a deferred sampling pass waits
// (ButtonCore::edgesNeedTime()). Otherwise no clock is read.
void runEventLoop(Daemon &daemon);
// The time of a wake-up after poll returned ready (its result), the wait
// before it timed or not: the clock read, or 0 where nothing needs it.
int64_t wakeUpTime(const Daemon &daemon, bool timed, int ready);
// After poll reported readiness, at nowUs: sample the ready lines and carry
// out what the button core makes of them (in eager mode, a key record at
// once), then the triggers.
void handleInput(Daemon &daemon, int64_t nowUs);
// After poll timed out (or failed), at nowUs: the action of the button
// core's state, carried out.
void handleTimeout(Daemon &daemon, int64_t nowUs);

// Besides the button core's, the loop waits for deadlines of its own: a
// polled expander's next read, a shared INT line to look at again, an
// expander read to retry or a chip given up to ask again, a converter's
// conversion to start or read, retry or ask again, a changed
// configuration file to settle, a line that chattered to watch again. With
// one pending the loop reads the clock in deferred mode too.
int64_t nextDeadline(const Daemon &daemon);
// The wait before the next wake-up from nowUs, and whether it ends at one
// of the loop's own deadlines rather than the button core's.
struct LoopWait {
    int32_t timeoutMs;
    bool deadlineFirst;
};
LoopWait nextWait(const Daemon &daemon, int64_t nowUs);
// Whatever of the loop's own deadlines is due by nowUs, carried out.
void handleDeadlines(Daemon &daemon, int64_t nowUs);
// Levels were read at nowUs: the button core judges the edges, and what it
// makes of them (in eager mode, records at once) is carried out.
void judgeEdges(Daemon &daemon, int64_t nowUs);
// Expander chip's INT line fell: its ports read into the button core, or
// retries scheduled when it does not answer (false). A pin that changed
// sets *changed.
bool readExpander(Daemon &daemon, int chip, bool *changed = nullptr);
// An INT line fell: every chip on it is read. A chip asserting while
// another holds the shared line low gives no edge, so a shared line that
// reads low once all of them answered is looked at again INT_LINE_RECHECK_US
// later (a loop deadline) and its chips read again while it stays low,
// INT_LINE_READS reads at most; then one message tells of a chip that
// cannot be cleared.
constexpr int INT_LINE_READS = 4;
constexpr int64_t INT_LINE_RECHECK_US = 5000;
// True when a pin changed.
bool readInterruptLine(Daemon &daemon, int line);
// A shared INT line read at a moment no edge marks (after a set-up, a
// retry): its chips are read when it is low; true when a pin changed,
// and only then are the edges judged, so a read that finds nothing new
// does not begin the wait for quiet again.
bool rereadSharedLine(Daemon &daemon, int line);
// What the converters read: each changed axis's record and a SYN for each
// pad, or, in the wiring check, the raw codes.
void carryOutAxes(Daemon &daemon, const AxisChanges &changes, const RawSamples &raws, int64_t nowUs);
