// Scenario driver of the kernel test bed. Runs as PID 1's child inside the
// throwaway guest: loads the GPIO and expander models, starts the daemon with a
// configuration, drives buttons, signals and file edits, and checks what a
// client of the virtual keyboard's and gamepads' event nodes receives, what the daemon prints
// and what it leaves in sysfs, on the GPIO character device and in the
// expander model.
//
// Each scenario runs in a forked child in its own process group, so a hung
// step or daemon is killed by the parent's time-out and the next scenario
// starts from a clean kernel state (models reloaded, lines unexported).
//
// The scenario language is described in tests/kernel/README.md. The driver's
// files:
//   helpers.cpp      text, key names, directories, modules
//   scenario.cpp     the scenario file's parser
//   run.cpp          one scenario's run: the transcript, the wait for output
//                    and frames, the table of steps
//   steps_lines.cpp  buttons and SoC line levels, the daemon's lines (gpio,
//                    exported, hold, free, chatter)
//   steps_daemon.cpp configuration edits, files, shell, the daemon's start,
//                    signals and exit
//   clients.cpp      the keyboard and gamepad clients and their records,
//                    decoys, grabs, the devices' identity
//   chips.cpp        the mockup chip and the expander and converter model:
//                    loading, the interrupt and ALERT/RDY lines, registers,
//                    the converters' inputs, unbinding
//   expect.cpp       the matching of expected frames and output lines
//   main.cpp         between scenarios, the verdicts, main
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <linux/input.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "guest_files.h"

namespace bed {

// ---- small helpers (helpers.cpp) -------------------------------------------------

double nowMs();
std::vector<std::string> words(const std::string &s);
// The text after the first word of s.
std::string afterWord(const std::string &s);
bool parseInt(const std::string &s, long &v);
// Key names as the scenarios write them: KEY_ names without the prefix
// ("ENTER"), BTN_ names with it ("BTN_SOUTH"), or a number.
int keyCode(const std::string &name);
std::string keyName(int code);
// Axes by their ABS_ names ("ABS_HAT0X").
int absCode(const std::string &name);
std::string absName(int code);
std::vector<std::string> listDir(const std::string &path);
void unloadModule(const char *name);

// ---- scenario (scenario.cpp) -----------------------------------------------------

struct Step {
    int line = 0;
    std::vector<std::string> args; // args[0] is the command word
    std::string rest;              // the text after the command word
    std::string block;             // the text of a file block
};

struct Scenario {
    std::string name;
    std::string description;
    std::string pending;
    std::string chip = "base0";
    std::vector<std::string> backends{"sysfs"}; // the scenario runs once per GPIO backend
    int user = -1;                              // uid and gid the daemon runs as; -1: root
    std::vector<int> mcpAddrs;
    std::vector<std::string> mcpTypes; // the model's type of each of mcpAddrs: mcp23017, pcf8574, ...
    std::vector<int> mcpBanks{0}; // the scenario runs once per starting layout
    int mcpBus = 3;               // the model's I2C bus number
    bool mcpWanted = false;
    bool mcpLate = false;         // loaded by a step, not before the scenario
    std::map<int, int> intLine; // expander address -> SoC line of its INT output
    std::vector<int> adcAddrs;         // converters at 0x48..0x4b, loaded with the expanders' model
    std::vector<std::string> adcTypes; // ads1115 or ads1015, one per address
    std::map<int, int> rdyLine;        // converter address -> SoC line of its ALERT/RDY pin
    std::set<int> toSupply;     // lines whose buttons go to 3V3: released low, pressed high
    int timeoutS = 30;
    std::string program = "quillmox"; // the daemon's argv[0]: the name it runs under
    bool watchPads = false;           // a step names a gamepad: their nodes are read too
    std::vector<Step> steps;
};

// The steps that take the text up to 'end' as their block.
bool isBlock(const std::string &w);
bool parseScenario(const std::string &path, Scenario &sc, std::string &err);

// ---- the running scenario --------------------------------------------------------

struct Rec {
    uint16_t type, code;
    int32_t value;
};

// The daemon's devices as the driver reads them: source 0 the keyboard
// "quillmox", source n the gamepad "quillmox gamepad n".
constexpr int PAD_SOURCES = 8;
constexpr int SOURCES = 1 + PAD_SOURCES;

struct Frame {
    double t;          // ms since scenario start, from the SYN record's time stamp
    int device;        // which instance of its device it came from (1 = first)
    std::vector<Rec> recs;
    int source = 0;    // the keyboard, or gamepad n
};

// A record as the scenarios write it: "ENTER=1"; a gamepad's with its pad,
// "pad2:BTN_SOUTH=1", "pad1:ABS_HAT0Y=-1" (expect.cpp).
std::string describe(const Frame &f);

struct OutLine {
    double t;
    std::string text;
};

constexpr const char *MOCKUP_DEBUGFS = "/sys/kernel/debug/gpio-mockup";
constexpr const char *MOCKUP_DRIVER = "/sys/bus/platform/drivers/gpio-mockup";
constexpr const char *MCP_DEBUGFS = "/sys/kernel/debug/mcp23017_sim";
constexpr const char *GPIO_SYSFS = "/sys/class/gpio";
constexpr const char *GPIO_DEBUGFS = "/sys/kernel/debug/gpio";
constexpr const char *BED_CONSUMER = "bed"; // the driver's own line requests
constexpr const char *INPUT_SYSFS = "/sys/devices/virtual/input";
constexpr const char *DEVICE_NAME = "quillmox";
constexpr const char *PAD_NAME = "quillmox gamepad %d";
constexpr double STEP_TIMEOUT_MS = 10000; // for conditions that must come true; TCG is slow

struct Options {
    std::string daemon;   // path of the daemon binary
    std::string modDir;   // where gpio-mockup.ko and mcp23017_sim.ko are
    std::string outDir;   // per-scenario logs
    bool runPending = false;
    bool demo = false;
    struct stat uinput{}; // owner and mode of /dev/uinput, restored after a 'user' scenario
};

// The driver's command line, set once by main before any scenario runs.
extern Options opt;

// A virtual keyboard of the driver's own beside the daemon's, read as a
// client reads it: no record may ever reach it.
struct Decoy {
    std::string name;
    std::string sysname; // inputN
    std::string node;    // /dev/input/eventN
    int uinputFd = -1;
    int evFd = -1;
    std::vector<std::string> received; // records, described, with their times
};

// One run of a scenario. Its members are defined in the files named at the
// top, one group of steps each; run.cpp holds the table of steps.
class Run {
public:
    Run(const Scenario &s, int b, const std::string &be, int log)
        : sc(s), bank(b), backend(be), chardev(onChardev(s, be)), logFd(log)
    {
    }

    // Whether the daemon is to drive the SoC lines through the character
    // device: by choice, or by its own where the chip is the Pi 5's.
    static bool onChardev(const Scenario &s, const std::string &backend)
    {
        return backend == "chardev" || (backend == "auto" && s.chip == "rp1");
    }

    // Returns "" on success, else the reason of the failure.
    std::string execute();

private:
    const Scenario &sc;
    int bank; // IOCON.BANK the expander model starts with
    std::string backend; // as the scenario names it: sysfs, chardev, auto
    bool chardev;        // the backend in force is the character device
    int logFd;
    double t0 = nowMs();
    int base = 0;
    std::string mockDir;
    std::string mcpParams; // the model's module parameters
    std::string chipDev;   // the mockup chip's /dev/gpiochipN
    std::string chipLabel;
    int chipLines = 0;
    std::string mockDevice; // the mockup's platform device while unbound
    std::vector<int> holds; // the driver's own line requests (hold)
    pid_t chatterPid = -1;  // the child toggling a line (chatter)
    int chatterLine = -1;

    pid_t daemonPid = -1;
    int outFd = -1, errFd = -1;
    std::string outPartial, errPartial;
    std::vector<OutLine> out;
    size_t outCursor = 0;
    bool exited = false;
    int exitStatus = 0;

    // The keyboard (0) and each gamepad the scenario watches, as a client
    // reads them.
    struct Source {
        int fd = -1;
        std::string node;
        int opened = 0; // instances opened so far
        int gone = 0;   // instances that went away
        std::vector<Rec> partial;
    };
    Source sources[SOURCES];
    std::deque<Frame> frames; // of every source, in the order of their time stamps
    double lastFrameT = -1;
    double firstEdgeT = -1; // the first press or release step since frames were last checked
    double lastDeviceScan = -1;
    std::vector<Decoy> decoys;
    // A grab of the keyboard (EVIOCGRAB), by the reading client itself or
    // by another client of its node, whose key records are kept apart.
    bool selfGrab = false;
    int grabberFd = -1;
    std::vector<Rec> grabbed;

    // expander address -> external levels of port A and port B
    std::map<int, std::array<uint8_t, 2>> pins;
    // A converter's ALERT/RDY as the model shows it: its rdy file, kept open
    // and polled, and the pulses relayed so far.
    struct Rdy {
        int fd = -1;
        int line = -1;
        unsigned long pulses = 0;
    };
    std::map<int, Rdy> rdy; // by converter address
    std::map<int, int> lineLevel;  // SoC line -> level the bed drives on it

    // A step's word and what carries it out; returns "" or why it failed.
    using StepFn = std::string (Run::*)(const Step &);
    struct StepEntry {
        const char *word;
        StepFn run;
    };
    static const StepEntry STEPS[];

    double t() const { return nowMs() - t0; }
    // The time of an input event's kernel stamp, in ms since the scenario's start.
    double stampMs(const input_event &e) const;
    // kind: 'o' a line the daemon printed, 'a' an action of the bed, 'f' a
    // frame, 's' a line a scenario says to its reader (say), 'i' anything else.
    void note(char kind, const std::string &s, double at = -1);

    // run.cpp: the run, its waits and the table of steps
    std::string step(const Step &st);
    void pump(double ms);
    void readPipe(int &fd, std::string &partial, bool isOut);
    void tick();
    std::string waitFor(const std::function<bool()> &done, double ms = STEP_TIMEOUT_MS);
    std::string finish();
    std::string stepOn(const Step &st);
    std::string stepWait(const Step &st);
    std::string stepSay(const Step &st);

    // chips.cpp: the mockup chip and the expander model
    std::string setUp();
    bool loadExpanders(std::string &err);
    std::string findChip();
    void modelInterrupts();
    void openRdyFiles();
    void relayRdy(Rdy &r);
    std::string stepAnalog(const Step &st);
    std::string stepLoadExpanders(const Step &st);
    std::string stepRegs(const Step &st);
    std::string stepUnbindChip(const Step &st);
    std::string stepBindChip(const Step &st);

    // steps_lines.cpp: buttons and levels, the daemon's lines
    bool setLine(int line, int level);
    std::string stepPress(const Step &st);
    std::string stepGpio(const Step &st);
    std::string stepExported(const Step &st);
    std::string stepLines(const Step &st);
    std::string stepChatter(const Step &st);
    std::string stepTurn(const Step &st);
    void stopChatter();

    // steps_daemon.cpp: configuration edits, files, the daemon's life
    std::string stepBlock(const Step &st);
    std::string stepRm(const Step &st);
    std::string stepMv(const Step &st);
    std::string stepSh(const Step &st);
    std::string stepStart(const Step &st);
    std::string prepareUser();
    std::string stepSignal(const Step &st);
    std::string stepExit(const Step &st);
    std::string stepRunning(const Step &st);

    // clients.cpp: the keyboard and gamepad clients
    void readEvents(int source);
    void scanDevice();
    std::string sourceName(int source, int instance) const;
    bool isDaemonDevice(const std::string &name, int source) const;
    bool isDecoy(const std::string &sysname) const;
    std::string makeDecoy(const std::string &name);
    void readDecoys();
    void readGrabber();
    std::string stepDecoy(const Step &st);
    std::string stepGrab(const Step &st);
    std::string stepGrabbed(const Step &st);
    std::string stepKeysDown(const Step &st);
    std::string stepDevice(const Step &st, int source);
    std::string stepKeyboard(const Step &st);
    std::string stepPad(const Step &st);
    std::string stepAbsInfo(const Step &st);
    std::string stepGone(const Step &st, int source);
    std::string stepKeyboardGone(const Step &st);
    std::string stepPadGone(const Step &st);

    // expect.cpp: expected frames and output lines
    std::string stepFrames(const Step &st);
    std::string stepNoFrames(const Step &st);
    std::string stepOut(const Step &st);
    std::string stepCount(const Step &st);
    std::string stepNoOut(const Step &st);
};

// The name the daemon gives source 0 (its keyboard) or gamepad n.
std::string deviceName(int source);

} // namespace bed
