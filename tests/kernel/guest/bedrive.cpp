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
// The scenario language is described in tests/kernel/README.md.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/gpio.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "guest_files.h"
#include "key_table.h" // generated from <linux/input-event-codes.h>: KEY_TABLE, BTN_TABLE, ABS_TABLE

namespace {

// ---- small helpers --------------------------------------------------------------

double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

std::vector<std::string> words(const std::string &s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            i++;
        if (i >= s.size())
            break;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t')
            j++;
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Replaces the text of an existing file in place through a shared mapping,
// padded with newlines to the file's length (a mapping cannot grow a file).
std::string rewriteMapped(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + path;
    struct stat st;
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < text.size() || st.st_size == 0) {
        close(fd);
        return format("%s has %ld bytes, the new text %zu: it must fit", path.c_str(), (long)st.st_size, text.size());
    }
    void *m = mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED)
        return "cannot map " + path;
    memset(m, '\n', st.st_size);
    memcpy(m, text.data(), text.size());
    munmap(m, st.st_size);
    return "";
}

bool parseInt(const std::string &s, long &v)
{
    if (s.empty())
        return false;
    char *end;
    errno = 0;
    v = strtol(s.c_str(), &end, 0);
    return errno == 0 && *end == 0;
}

// Key names as the scenarios write them: KEY_ names without the prefix
// ("ENTER"), BTN_ names with it ("BTN_SOUTH"), or a number.
int keyCode(const std::string &name)
{
    for (const auto &k : KEY_TABLE)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return k.code;
    for (const auto &k : BTN_TABLE)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return k.code;
    long v;
    if (parseInt(name, v))
        return (int)v;
    return -1;
}

std::string keyName(int code)
{
    for (const auto &k : KEY_TABLE)
        if (k.code == code)
            return k.name;
    for (const auto &k : BTN_TABLE)
        if (k.code == code)
            return k.name;
    return format("%d", code);
}

// Axes by their ABS_ names ("ABS_HAT0X").
int absCode(const std::string &name)
{
    for (const auto &k : ABS_TABLE)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return k.code;
    return -1;
}

std::string absName(int code)
{
    for (const auto &k : ABS_TABLE)
        if (k.code == code)
            return k.name;
    return format("ABS_%d", code);
}

// The codes of one event type a device offers (EVIOCGBIT), up to max.
std::set<int> offered(int fd, int type, int max)
{
    uint8_t bits[KEY_MAX / 8 + 1] = {};
    ioctl(fd, EVIOCGBIT(type, (max + 8) / 8), bits);
    std::set<int> codes;
    for (int c = 0; c <= max; c++)
        if (bits[c / 8] & (1 << (c % 8)))
            codes.insert(c);
    return codes;
}

// "" when a device offers exactly the codes wanted, else what it offers.
std::string compareCodes(const char *what, const std::set<int> &have, const std::set<int> &want,
                         std::string (*name)(int))
{
    if (have == want)
        return "";
    auto list = [name](const std::set<int> &codes) {
        std::string text;
        for (int c : codes)
            text += " " + name(c);
        return text.empty() ? std::string(" none") : text;
    };
    return std::string("device offers ") + what + list(have) + ", expected" + list(want);
}

std::vector<std::string> listDir(const std::string &path)
{
    std::vector<std::string> out;
    DIR *d = opendir(path.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

void unloadModule(const char *name)
{
    // A module still in use by a dying process frees up within moments.
    for (int i = 0; i < 200; i++) {
        if (syscall(SYS_delete_module, name, O_NONBLOCK) == 0 || errno == ENOENT)
            return;
        usleep(10000);
    }
    fprintf(stderr, "bed: cannot unload %s: %s\n", name, strerror(errno));
}

// ---- scenario -------------------------------------------------------------------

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
    std::vector<int> mcpBanks{0}; // the scenario runs once per starting layout
    int mcpBus = 3;               // the model's I2C bus number
    bool mcpWanted = false;
    bool mcpLate = false;         // loaded by a step, not before the scenario
    std::map<int, int> intLine; // expander address -> SoC line of its INT output
    int timeoutS = 30;
    std::string program = "quillmox"; // the daemon's argv[0]: the name it runs under
    bool watchPads = false;           // a step names a gamepad: their nodes are read too
    std::vector<Step> steps;
};

bool isHeader(const std::string &w)
{
    return w == "pending" || w == "chip" || w == "backends" || w == "user" || w == "expanders" || w == "irq" ||
           w == "timeout" || w == "alone" || w == "program";
}

bool isBackend(const std::string &w)
{
    return w == "sysfs" || w == "chardev";
}

// The text after the first word of s.
std::string afterWord(const std::string &s)
{
    size_t sp = s.find_first_of(" \t");
    return sp == std::string::npos ? "" : trim(s.substr(sp));
}

bool isBlock(const std::string &w)
{
    return w == "file" || w == "append" || w == "replace" || w == "silent";
}

bool parseScenario(const std::string &path, Scenario &sc, std::string &err)
{
    auto text = readFile(path);
    if (!text) {
        err = "cannot read " + path;
        return false;
    }
    std::string base = path.substr(path.rfind('/') + 1);
    sc.name = base.substr(0, base.rfind('.'));
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text->size()) {
        size_t nl = text->find('\n', pos);
        if (nl == std::string::npos) {
            if (pos < text->size())
                lines.push_back(text->substr(pos));
            break;
        }
        lines.push_back(text->substr(pos, nl - pos));
        pos = nl + 1;
    }
    for (size_t i = 0; i < lines.size(); i++) {
        std::string l = trim(lines[i]);
        if (l.empty())
            continue;
        if (l[0] == '#') {
            if (sc.description.empty() && sc.steps.empty())
                sc.description = trim(l.substr(1));
            continue;
        }
        Step st;
        st.line = (int)i + 1;
        st.args = words(l);
        size_t sp = l.find_first_of(" \t");
        st.rest = sp == std::string::npos ? "" : trim(l.substr(sp));
        const std::string &w = st.args[0];
        if (isHeader(w)) {
            if (!sc.steps.empty()) {
                err = format("line %d: '%s' belongs before the first step", st.line, w.c_str());
                return false;
            }
            if (w == "alone") {
                // tests/kernel/run gives the scenario a guest of its own.
            } else if (w == "pending") {
                sc.pending = st.rest.empty() ? "marked pending" : st.rest;
            } else if (w == "chip") {
                if (st.args.size() != 2 || (st.args[1] != "base0" && st.args[1] != "soc512" && st.args[1] != "rp1" &&
                                            st.args[1] != "small16" && st.args[1] != "dynamic")) {
                    err = format("line %d: chip base0, soc512, rp1, small16 or dynamic", st.line);
                    return false;
                }
                sc.chip = st.args[1];
            } else if (w == "backends") {
                sc.backends.clear();
                for (size_t a = 1; a < st.args.size(); a++) {
                    const std::string &b = st.args[a];
                    if ((!isBackend(b) && b != "auto") ||
                        std::find(sc.backends.begin(), sc.backends.end(), b) != sc.backends.end()) {
                        err = format("line %d: backends takes sysfs, chardev and auto, each once", st.line);
                        return false;
                    }
                    sc.backends.push_back(b);
                }
                if (sc.backends.empty()) {
                    err = format("line %d: backends needs at least one of sysfs, chardev, auto", st.line);
                    return false;
                }
            } else if (w == "user") {
                long v;
                if (st.args.size() != 2 || !parseInt(st.args[1], v) || v <= 0 || v > 65534) {
                    err = format("line %d: user ID (1..65534)", st.line);
                    return false;
                }
                sc.user = (int)v;
            } else if (w == "expanders") {
                sc.mcpWanted = true;
                for (size_t a = 1; a < st.args.size(); a++) {
                    long v;
                    if (st.args[a].rfind("bank=", 0) == 0) {
                        std::string list = st.args[a].substr(5);
                        sc.mcpBanks.clear();
                        for (const std::string &b : {std::string("0"), std::string("1"), std::string("0,1")})
                            if (list == b)
                                for (char c : b)
                                    if (c != ',')
                                        sc.mcpBanks.push_back(c - '0');
                        if (sc.mcpBanks.empty()) {
                            err = format("line %d: bank=0, bank=1 or bank=0,1", st.line);
                            return false;
                        }
                    } else if (st.args[a].rfind("bus=", 0) == 0) {
                        if (!parseInt(st.args[a].substr(4), v) || v < 0 || v > 31) {
                            err = format("line %d: bus=0..31", st.line);
                            return false;
                        }
                        sc.mcpBus = (int)v;
                    } else if (st.args[a] == "late") {
                        sc.mcpLate = true;
                    } else if (parseInt(st.args[a], v) && v >= 0x20 && v <= 0x27) {
                        sc.mcpAddrs.push_back((int)v);
                    } else {
                        err = format("line %d: expanders takes addresses 0x20..0x27, bank=0|1|0,1, bus=N and late", st.line);
                        return false;
                    }
                }
            } else if (w == "irq") {
                long a, l2;
                if (st.args.size() != 3 || !parseInt(st.args[1], a) || !parseInt(st.args[2], l2) || a < 0x20 || a > 0x27 ||
                    l2 < 0 || l2 > 31) {
                    err = format("line %d: irq ADDRESS LINE", st.line);
                    return false;
                }
                sc.intLine[(int)a] = (int)l2;
            } else if (w == "program") {
                if (st.args.size() != 2 || st.args[1].find('/') != std::string::npos) {
                    err = format("line %d: program NAME (no '/')", st.line);
                    return false;
                }
                sc.program = st.args[1];
            } else if (w == "timeout") {
                long v;
                if (st.args.size() != 2 || !parseInt(st.args[1], v) || v <= 0) {
                    err = format("line %d: timeout SECONDS", st.line);
                    return false;
                }
                sc.timeoutS = (int)v;
            }
            continue;
        }
        // on BACKEND STEP...: the step holds only on that backend.
        std::string cmd = w;
        if (w == "on") {
            if (st.args.size() < 3 || !isBackend(st.args[1]) || isHeader(st.args[2]) || st.args[2] == "on") {
                err = format("line %d: on sysfs|chardev STEP...", st.line);
                return false;
            }
            cmd = st.args[2];
        }
        if (isBlock(cmd)) {
            // The block is taken verbatim up to a line that is exactly "end".
            size_t j = i + 1;
            for (; j < lines.size(); j++) {
                if (trim(lines[j]) == "end")
                    break;
                st.block += lines[j] + "\n";
            }
            if (j == lines.size()) {
                err = format("line %d: '%s' block without 'end'", st.line, cmd.c_str());
                return false;
            }
            i = j;
        }
        sc.steps.push_back(st);
    }
    // Only a scenario about gamepads looks for them, so that every other
    // one reads the keyboard alone, as it always has.
    for (const Step &st : sc.steps)
        for (size_t a = 0; a < st.args.size(); a++) {
            const std::string &w = st.args[a];
            bool command = a == 0 || (a == 2 && st.args[0] == "on");
            if ((command && (w == "pad" || w == "pad-gone" || w == "no-pad")) ||
                (w.rfind("pad", 0) == 0 && w.find(':') != std::string::npos))
                sc.watchPads = true;
        }
    return true;
}

// ---- the running scenario ---------------------------------------------------------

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
// "pad2:BTN_SOUTH=1", "pad1:ABS_HAT0Y=-1".
std::string describe(const Frame &f)
{
    std::string s;
    std::string pad = f.source > 0 ? format("pad%d:", f.source) : "";
    for (const Rec &r : f.recs) {
        if (!s.empty())
            s += " ";
        if (r.type == EV_KEY)
            s += format("%s%s=%d", pad.c_str(), keyName(r.code).c_str(), r.value);
        else if (r.type == EV_ABS)
            s += format("%s%s=%d", pad.c_str(), absName(r.code).c_str(), r.value);
        else
            s += format("%stype%u:%u=%d", pad.c_str(), r.type, r.code, r.value);
    }
    return s.empty() ? pad + "(empty frame)" : s;
}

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

Options opt;

// The chip labels the daemon takes without --chip=.
bool isSocLabel(const std::string &label)
{
    return label == "pinctrl-bcm2835" || label == "pinctrl-bcm2711" || label == "pinctrl-rp1";
}

// Requests lines of a chip as inputs under consumer "bed"; returns the
// request's descriptor, or -1 with errno set.
int requestLines(const std::string &chipDev, const std::set<int> &lines)
{
    gpio_v2_line_request req{};
    if (lines.empty() || lines.size() > GPIO_V2_LINES_MAX) {
        errno = EINVAL;
        return -1;
    }
    int chip = open(chipDev.c_str(), O_RDWR | O_CLOEXEC);
    if (chip < 0)
        return -1;
    for (int l : lines)
        req.offsets[req.num_lines++] = (uint32_t)l;
    snprintf(req.consumer, sizeof req.consumer, "%s", BED_CONSUMER);
    req.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    int r = ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req);
    int e = errno;
    close(chip);
    errno = e;
    return r < 0 ? -1 : req.fd;
}

// A requested line as /sys/kernel/debug/gpio shows it:
// " gpio-17  (                    |quillmox            ) in  hi IRQ ".
struct RequestedLine {
    std::string consumer;
    std::string direction; // in, out
    std::string level;     // lo, hi, ?
};

// Every requested line of every chip, by global line number.
std::map<int, RequestedLine> requestedLines()
{
    std::map<int, RequestedLine> out;
    auto text = readFile(GPIO_DEBUGFS);
    if (!text)
        return out;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t nl = text->find('\n', pos);
        std::string l = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text->size() : nl + 1;
        int number;
        size_t bar = l.find('|'), close = l.find(')');
        if (sscanf(l.c_str(), " gpio-%d (", &number) != 1 || bar == std::string::npos || close == std::string::npos ||
            close < bar)
            continue;
        auto ws = words(l.substr(close + 1));
        if (ws.size() < 2)
            continue;
        out[number] = {trim(l.substr(bar + 1, close - bar - 1)), ws[0], ws[1]};
    }
    return out;
}

std::set<int> sysfsExported(int base)
{
    std::set<int> have;
    for (const std::string &e : listDir(GPIO_SYSFS)) {
        long v;
        if (e.rfind("gpio", 0) == 0 && e.rfind("gpiochip", 0) != 0 && parseInt(e.substr(4), v))
            have.insert((int)v - base);
    }
    return have;
}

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
    std::map<int, int> lineLevel;  // SoC line -> level the bed drives on it

    double t() const { return nowMs() - t0; }
    // The transcript goes to the log file line by line, so a scenario killed
    // by its time-out still leaves what it saw. kind: 'o' a line the daemon
    // printed, 'a' an action of the bed, 'f' a frame, 'i' anything else.
    void note(char kind, const std::string &s, double at = -1)
    {
        if (at < 0)
            at = t();
        const char *tag = kind == 'o' ? "out: " : kind == 'a' ? "> " : kind == 'f' ? "frame: " : "";
        std::string l = format("%9.3f  %s%s\n", at / 1000, tag, s.c_str());
        if (logFd >= 0)
            (void)!write(logFd, l.data(), l.size());
        if (opt.demo && kind != 'f') {
            printf("%9.3f  %s%s\n", at / 1000, kind == 'o' ? "" : kind == 'a' ? "> " : "  ", s.c_str());
            fflush(stdout);
        }
    }

    std::string setUp();
    bool loadExpanders(std::string &err);
    std::string findChip();
    std::string step(const Step &st);
    void pump(double ms);
    void readPipe(int &fd, std::string &partial, bool isOut);
    void readEvents(int source);
    void tick();
    void scanDevice();
    std::string sourceName(int source, int instance) const;
    bool isDaemonDevice(const std::string &name, int source) const;
    bool isDecoy(const std::string &sysname) const;
    std::string makeDecoy(const std::string &name);
    void readDecoys();
    void readGrabber();
    std::string stepGrab(const Step &st);
    std::string stepGrabbed(const Step &st);
    std::string stepKeysDown(const Step &st);
    void modelInterrupts();
    bool setLine(int line, int level);
    std::string stepGpio(const Step &st);
    std::string stepExported(const Step &st);
    std::string stepLines(const Step &st);
    std::string stepChatter(const Step &st);
    void stopChatter();
    std::string prepareUser();
    std::string waitFor(const std::function<bool()> &done, double ms = STEP_TIMEOUT_MS);
    std::string stepFrames(const Step &st);
    std::string stepDevice(const Step &st, int source);
    std::string stepPad(const Step &st);
    std::string stepGone(const Step &st, int source);
    std::string finish();
};

std::string Run::waitFor(const std::function<bool()> &done, double ms)
{
    double end = nowMs() + ms;
    for (;;) {
        if (done())
            return "";
        double left = end - nowMs();
        if (left <= 0)
            return "timed out";
        pump(std::min(left, 5.0));
    }
}

bool Run::setLine(int line, int level)
{
    auto it = lineLevel.find(line);
    if (it != lineLevel.end() && it->second == level)
        return true;
    lineLevel[line] = level;
    return writeFile(mockDir + "/" + std::to_string(line), level ? "1" : "0", O_WRONLY);
}

// The mockup chip as it is now (loaded, or bound again): its debugfs
// directory and device, named after each other, every line released.
std::string Run::findChip()
{
    std::string err;
    auto chips = listDir(MOCKUP_DEBUGFS);
    if (chips.size() != 1)
        return "gpio-mockup made no debugfs directory";
    // The directory is named after the chip's device: gpiochipN.
    mockDir = std::string(MOCKUP_DEBUGFS) + "/" + chips[0];
    chipDev = "/dev/" + chips[0];
    int chip = open(chipDev.c_str(), O_RDONLY | O_CLOEXEC);
    gpiochip_info info{};
    if (chip < 0 || ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
        err = format("cannot read the chip information of %s: %s", chipDev.c_str(), strerror(errno));
        if (chip >= 0)
            close(chip);
        return err;
    }
    close(chip);
    chipLabel = info.label;
    chipLines = (int)info.lines;
    // Its first GPIO number, as the kernel lists it: "gpiochipN: GPIOs B-E, ...".
    base = -1;
    std::string head = chips[0] + ": GPIOs ";
    auto listing = readFile(GPIO_DEBUGFS);
    for (size_t pos = 0; listing && pos < listing->size();) {
        size_t nl = listing->find('\n', pos);
        std::string l = listing->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? listing->size() : nl + 1;
        if (l.rfind(head, 0) == 0)
            base = atoi(l.c_str() + head.size());
    }
    if (base < 0)
        return format("%s lists no GPIO numbers for %s", GPIO_DEBUGFS, chips[0].c_str());
    // The model starts with every line pulled low; a released button reads high.
    lineLevel.clear();
    for (int l = 0; l < chipLines; l++)
        if (!setLine(l, 1))
            return format("cannot set the level of line %d", l);
    return "";
}

std::string Run::setUp()
{
    std::string err;
    std::string params = sc.chip == "soc512"    ? "gpio_mockup_ranges=512,544 gpio_mockup_label=pinctrl-bcm2711"
                         : sc.chip == "rp1"     ? "gpio_mockup_ranges=0,32 gpio_mockup_label=pinctrl-rp1"
                         : sc.chip == "small16" ? "gpio_mockup_ranges=0,16"
                         : sc.chip == "dynamic" ? "gpio_mockup_ranges=-1,32"
                                                : "gpio_mockup_ranges=0,32";
    if (!loadModule(opt.modDir + "/gpio-mockup.ko", params, err))
        return err;
    err = findChip();
    if (!err.empty())
        return err;
    if (sc.mcpWanted) {
        std::string addrs;
        for (int a : sc.mcpAddrs)
            addrs += (addrs.empty() ? "" : ",") + format("0x%02x", a);
        std::string p = format("bank=%d", bank);
        if (!addrs.empty())
            p = "addrs=" + addrs + " " + p;
        if (sc.mcpBus != 3)
            p += format(" bus=%d", sc.mcpBus);
        mcpParams = p;
        if (!sc.mcpLate && !loadExpanders(err))
            return err;
    }
    return "";
}

// The MCP23017 model, with the scenario's chips, bus and layout: its bus
// device appears as i2c-dev makes it.
bool Run::loadExpanders(std::string &err)
{
    if (!loadModule(opt.modDir + "/mcp23017_sim.ko", mcpParams, err))
        return false;
    for (int a : sc.mcpAddrs)
        pins[a] = {0xff, 0xff};
    return true;
}

void Run::readPipe(int &fd, std::string &partial, bool isOut)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            partial.append(buf, n);
            size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::string l = partial.substr(0, nl);
                partial.erase(0, nl + 1);
                if (isOut) {
                    out.push_back({t(), l});
                    note('o', l);
                } else {
                    note('i', "stderr: " + l);
                }
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            if (!partial.empty()) {
                if (isOut)
                    out.push_back({t(), partial});
                note(isOut ? 'o' : 'i', std::string(isOut ? "" : "stderr: ") + partial + " (no newline)");
                partial.clear();
            }
            close(fd);
            fd = -1;
        }
        return;
    }
}

// An instance of a source as the transcript names it: "keyboard 2",
// "gamepad 1 (2nd)".
std::string Run::sourceName(int source, int instance) const
{
    if (source == 0)
        return format("keyboard %d", instance);
    const char *suffix = instance % 10 == 1 && instance % 100 != 11   ? "st"
                         : instance % 10 == 2 && instance % 100 != 12 ? "nd"
                         : instance % 10 == 3 && instance % 100 != 13 ? "rd"
                                                                       : "th";
    return format("gamepad %d (%d%s)", source, instance, suffix);
}

// Whether an input device's name is the keyboard's or gamepad source's.
bool Run::isDaemonDevice(const std::string &name, int source) const
{
    return name == (source == 0 ? std::string(DEVICE_NAME) : format(PAD_NAME, source));
}

void Run::readEvents(int source)
{
    Source &src = sources[source];
    input_event ev[64];
    for (;;) {
        ssize_t n = read(src.fd, ev, sizeof ev);
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            // ENODEV: the daemon destroyed this device.
            note('i', format("%s (%s) went away", sourceName(source, src.opened).c_str(), src.node.c_str()));
            close(src.fd);
            src.fd = -1;
            src.gone++;
            src.partial.clear();
            return;
        }
        for (size_t i = 0; i < n / sizeof(input_event); i++) {
            const input_event &e = ev[i];
            if (e.type == EV_SYN && e.code == SYN_REPORT) {
                double ts = e.input_event_sec * 1000.0 + e.input_event_usec / 1000.0 - t0;
                Frame f{ts, src.opened, src.partial, source};
                src.partial.clear();
                if (opt.demo) {
                    for (const Rec &r : f.recs) {
                        const char *what = r.type != EV_KEY ? "?" : r.value == 0 ? "release" : r.value == 1 ? "press" : r.value == 2 ? "repeat" : "?";
                        if (source == 0)
                            printf("%9.3f  key %-10s %s\n", ts / 1000, keyName(r.code).c_str(), what);
                        else if (r.type == EV_ABS)
                            printf("%9.3f  pad %d %-14s %d\n", ts / 1000, source, absName(r.code).c_str(), r.value);
                        else
                            printf("%9.3f  pad %d %-14s %s\n", ts / 1000, source, keyName(r.code).c_str(), what);
                    }
                    fflush(stdout);
                }
                note('f', describe(f), ts);
                // The devices' streams merge by the kernel's time stamps: the
                // daemon writes a batch's keyboard frame before its pads'.
                auto at = frames.end();
                while (at != frames.begin() && std::prev(at)->t > ts)
                    --at;
                frames.insert(at, f);
            } else if (e.type == EV_SYN && e.code == SYN_DROPPED) {
                src.partial.push_back({e.type, e.code, e.value});
            } else {
                src.partial.push_back({e.type, e.code, e.value});
            }
        }
    }
}

void Run::scanDevice()
{
    // A node that cannot be opened yet ends its source's scan: it is taken
    // on a later one, not passed over for another device of the same name.
    bool waiting[SOURCES] = {};
    for (const std::string &d : listDir(INPUT_SYSFS)) {
        if (d.rfind("input", 0) != 0 || isDecoy(d))
            continue;
        auto name = readFile(std::string(INPUT_SYSFS) + "/" + d + "/name");
        if (!name)
            continue;
        int source = 0;
        while (source < SOURCES && !isDaemonDevice(trim(*name), source))
            source++;
        if (source == SOURCES || sources[source].fd >= 0 || waiting[source] || (source > 0 && !sc.watchPads))
            continue;
        Source &src = sources[source];
        for (const std::string &e : listDir(std::string(INPUT_SYSFS) + "/" + d)) {
            if (e.rfind("event", 0) != 0)
                continue;
            std::string node = "/dev/input/" + e;
            int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                waiting[source] = true; // the node appears a moment after the sysfs entry
                break;
            }
            int clk = CLOCK_MONOTONIC;
            ioctl(fd, EVIOCSCLOCKID, &clk);
            src.fd = fd;
            src.node = node;
            src.opened++;
            note('i', format("%s appeared as %s (%s)", sourceName(source, src.opened).c_str(), node.c_str(), d.c_str()));
            break;
        }
    }
}

bool Run::isDecoy(const std::string &sysname) const
{
    return std::any_of(decoys.begin(), decoys.end(), [&](const Decoy &d) { return d.sysname == sysname; });
}

std::string Run::makeDecoy(const std::string &name)
{
    // Identified as the daemon's keyboard is, offering every key below 256,
    // so that whatever the daemon types would pass.
    Decoy d;
    d.name = name;
    d.uinputFd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (d.uinputFd < 0)
        return format("cannot open /dev/uinput: %s", strerror(errno));
    decoys.push_back(d); // closed with the scenario's process, which destroys it
    Decoy &made = decoys.back();
    uinput_setup setup{};
    setup.id = {BUS_USB, 1, 1, 1};
    snprintf(setup.name, sizeof setup.name, "%s", name.c_str());
    bool ok = ioctl(made.uinputFd, UI_SET_EVBIT, EV_KEY) == 0;
    for (int c = 1; c < 256 && ok; c++)
        ok = ioctl(made.uinputFd, UI_SET_KEYBIT, c) == 0;
    char sysname[64] = {};
    if (!ok || ioctl(made.uinputFd, UI_DEV_SETUP, &setup) != 0 || ioctl(made.uinputFd, UI_DEV_CREATE) != 0 ||
        ioctl(made.uinputFd, UI_GET_SYSNAME(sizeof sysname), sysname) < 0)
        return format("cannot make the keyboard '%s' through uinput: %s", name.c_str(), strerror(errno));
    made.sysname = sysname;
    for (const std::string &e : listDir(std::string(INPUT_SYSFS) + "/" + made.sysname))
        if (e.rfind("event", 0) == 0)
            made.node = "/dev/input/" + e;
    if (made.node.empty())
        return format("the keyboard '%s' (%s) has no event node", name.c_str(), made.sysname.c_str());
    made.evFd = open(made.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (made.evFd < 0)
        return format("cannot read %s: %s", made.node.c_str(), strerror(errno));
    int clk = CLOCK_MONOTONIC;
    ioctl(made.evFd, EVIOCSCLOCKID, &clk);
    note('a', format("decoy keyboard '%s' made as %s (%s)", name.c_str(), made.node.c_str(), made.sysname.c_str()));
    return "";
}

void Run::readDecoys()
{
    for (Decoy &d : decoys) {
        input_event ev[64];
        ssize_t n;
        while (d.evFd >= 0 && (n = read(d.evFd, ev, sizeof ev)) > 0)
            for (size_t i = 0; i < n / sizeof(input_event); i++) {
                const input_event &e = ev[i];
                double ts = e.input_event_sec * 1000.0 + e.input_event_usec / 1000.0 - t0;
                std::string what = e.type == EV_KEY ? format("%s=%d", keyName(e.code).c_str(), e.value)
                                                    : format("type%u:%u=%d", e.type, e.code, e.value);
                d.received.push_back(format("%s at %.3f s", what.c_str(), ts / 1000));
                note('i', format("decoy '%s' (%s) received %s", d.name.c_str(), d.node.c_str(), what.c_str()), ts);
            }
    }
}

void Run::readGrabber()
{
    input_event ev[64];
    ssize_t n;
    while (grabberFd >= 0 && (n = read(grabberFd, ev, sizeof ev)) > 0)
        for (size_t i = 0; i < n / sizeof(input_event); i++)
            if (ev[i].type == EV_KEY) {
                grabbed.push_back({ev[i].type, ev[i].code, ev[i].value});
                double ts = ev[i].input_event_sec * 1000.0 + ev[i].input_event_usec / 1000.0 - t0;
                note('i', format("the grabbing client received %s=%d", keyName(ev[i].code).c_str(), ev[i].value), ts);
            }
}

// grab: the reading client takes the keyboard for itself; grab other:
// another client of its node does, and the reading client is left out
// while it lasts; ungrab: the grab ends (the other client closes the node).
std::string Run::stepGrab(const Step &st)
{
    Source &src = sources[0];
    if (st.args[0] == "ungrab") {
        if (!selfGrab && grabberFd < 0)
            return "nothing is grabbed";
        if (selfGrab) {
            selfGrab = false;
            if (src.fd >= 0 && ioctl(src.fd, EVIOCGRAB, 0) != 0)
                return format("cannot let go of %s: %s", src.node.c_str(), strerror(errno));
        }
        if (grabberFd >= 0) {
            readGrabber();
            int fd = grabberFd;
            grabberFd = -1;
            bool ok = ioctl(fd, EVIOCGRAB, 0) == 0;
            close(fd);
            if (!ok)
                return format("the other client cannot let go of %s: %s", src.node.c_str(), strerror(errno));
        }
        note('a', "ungrab");
        return "";
    }
    bool other = st.args.size() == 2 && st.args[1] == "other";
    if (st.args.size() > 2 || (st.args.size() == 2 && !other))
        return "grab [other]";
    if (!waitFor([&] { return src.fd >= 0; }).empty())
        return "no keyboard to grab";
    int fd = src.fd;
    if (other) {
        fd = open(src.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return format("cannot open %s: %s", src.node.c_str(), strerror(errno));
    }
    if (ioctl(fd, EVIOCGRAB, 1) != 0) {
        std::string err = format("cannot grab %s: %s", src.node.c_str(), strerror(errno));
        if (other)
            close(fd);
        return err;
    }
    if (other) {
        int clk = CLOCK_MONOTONIC;
        ioctl(fd, EVIOCSCLOCKID, &clk);
        grabberFd = fd;
        grabbed.clear();
    } else {
        selfGrab = true;
    }
    note('a', format("%s grabs %s", other ? "another client" : "the reading client", src.node.c_str()));
    return "";
}

// grabbed KEY=V... | none: exactly these key records reached the other
// client since its grab, in this order.
std::string Run::stepGrabbed(const Step &st)
{
    std::vector<Rec> want;
    for (size_t a = 1; a < st.args.size(); a++) {
        const std::string &w = st.args[a];
        size_t eq = w.find('=');
        long v;
        if (w == "none" && st.args.size() == 2)
            break;
        int code = eq == std::string::npos ? -1 : keyCode(w.substr(0, eq));
        if (code < 0 || !parseInt(w.substr(eq + 1), v))
            return "bad record '" + w + "' (KEY=VALUE)";
        want.push_back({EV_KEY, (uint16_t)code, (int32_t)v});
    }
    auto same = [&] {
        return grabbed.size() == want.size() &&
               std::equal(want.begin(), want.end(), grabbed.begin(), [](const Rec &x, const Rec &y) {
                   return x.code == y.code && x.value == y.value;
               });
    };
    // Wait for what is missing; then a moment for anything more.
    waitFor(same, grabbed.size() < want.size() ? STEP_TIMEOUT_MS : 0);
    pump(100);
    if (same())
        return "";
    std::string got;
    for (const Rec &r : grabbed)
        got += format(" %s=%d", keyName(r.code).c_str(), r.value);
    return "the grabbing client received" + (got.empty() ? std::string(" nothing") : got);
}

// keys-down KEYS | none: the keys the keyboard holds down as a client asks
// the kernel for them (EVIOCGKEY), whatever frames it was given.
std::string Run::stepKeysDown(const Step &st)
{
    std::set<int> want;
    for (size_t a = 1; a < st.args.size(); a++) {
        if (st.args[a] == "none" && st.args.size() == 2)
            break;
        int code = keyCode(st.args[a]);
        if (code < 0)
            return "unknown key '" + st.args[a] + "'";
        want.insert(code);
    }
    Source &src = sources[0];
    std::set<int> down;
    std::string w = waitFor([&] {
        uint8_t bits[KEY_MAX / 8 + 1] = {};
        if (src.fd < 0 || ioctl(src.fd, EVIOCGKEY(sizeof bits), bits) < 0)
            return false;
        down.clear();
        for (int c = 0; c <= KEY_MAX; c++)
            if (bits[c / 8] & (1 << (c % 8)))
                down.insert(c);
        return down == want;
    });
    if (w.empty())
        return "";
    if (src.fd < 0)
        return "no keyboard open";
    std::string have;
    for (int c : down)
        have += " " + keyName(c);
    return "the keyboard holds down" + (have.empty() ? std::string(" nothing") : have);
}

void Run::modelInterrupts()
{
    // The INT output follows INTF: low while any wired expander has an
    // interrupt pending, released again once the daemon has read the port.
    std::map<int, int> level;
    for (auto [addr, line] : sc.intLine) {
        auto v = readFile(format("%s/0x%02x/int_a", MCP_DEBUGFS, addr));
        bool asserted = v && trim(*v) == "1";
        if (!level.count(line))
            level[line] = 1;
        if (asserted)
            level[line] = 0;
    }
    for (auto [line, lv] : level) {
        if (lineLevel[line] != lv)
            note('i', format("INT line %d %s", line, lv ? "released" : "pulled low"));
        setLine(line, lv);
    }
}

void Run::tick()
{
    if (daemonPid > 0 && !exited) {
        int st;
        if (waitpid(daemonPid, &st, WNOHANG) == daemonPid) {
            // Collect what it printed last before noting the exit.
            for (int i = 0; i < 100 && outFd >= 0; i++)
                readPipe(outFd, outPartial, true);
            for (int i = 0; i < 100 && errFd >= 0; i++)
                readPipe(errFd, errPartial, false);
            exited = true;
            exitStatus = st;
            if (WIFEXITED(st))
                note('i', format("daemon exited with status %d", WEXITSTATUS(st)));
            else
                note('i', format("daemon killed by signal %d", WTERMSIG(st)));
        }
    }
    bool closed = sources[0].fd < 0;
    for (int source = 1; source < SOURCES && sc.watchPads; source++)
        closed = closed || sources[source].fd < 0;
    if (closed && nowMs() - lastDeviceScan >= 5) {
        lastDeviceScan = nowMs();
        scanDevice();
    }
    if (sc.mcpWanted && !sc.intLine.empty())
        modelInterrupts();
    readDecoys();
    readGrabber();
}

void Run::pump(double ms)
{
    double end = nowMs() + ms;
    do {
        pollfd p[2 + SOURCES];
        int n = 0;
        int iOut = -1, iErr = -1, iEv[SOURCES];
        if (outFd >= 0) {
            iOut = n;
            p[n++] = {outFd, POLLIN, 0};
        }
        if (errFd >= 0) {
            iErr = n;
            p[n++] = {errFd, POLLIN, 0};
        }
        for (int source = 0; source < SOURCES; source++) {
            iEv[source] = -1;
            if (sources[source].fd >= 0) {
                iEv[source] = n;
                p[n++] = {sources[source].fd, POLLIN, 0};
            }
        }
        double left = end - nowMs();
        int to = (int)std::max(0.0, std::min(left, 5.0));
        int r = poll(p, n, to);
        if (r > 0) {
            if (iOut >= 0 && p[iOut].revents)
                readPipe(outFd, outPartial, true);
            if (iErr >= 0 && p[iErr].revents)
                readPipe(errFd, errPartial, false);
            for (int source = 0; source < SOURCES; source++)
                if (iEv[source] >= 0 && p[iEv[source]].revents)
                    readEvents(source);
        }
        tick();
    } while (nowMs() < end);
}

std::string pinList(const std::set<int> &s)
{
    std::string r;
    for (int v : s)
        r += (r.empty() ? "" : " ") + std::to_string(v);
    return r.empty() ? "none" : r;
}

// The lines of LINE... (or 'none' where allowed), each a line of the chip.
std::string parseLines(const std::vector<std::string> &args, bool noneAllowed, std::set<int> &lines)
{
    for (size_t i = 1; i < args.size(); i++) {
        long v;
        if (noneAllowed && args[i] == "none")
            continue;
        if (!parseInt(args[i], v) || v < 0 || v > 31)
            return "bad line '" + args[i] + "'";
        lines.insert((int)v);
    }
    return "";
}

// Who holds these lines, for a failure message: " (17: quillmox, 22: sysfs)".
std::string holders(const std::set<int> &lines, int base)
{
    auto requested = requestedLines();
    std::string r;
    for (int l : lines) {
        auto it = requested.find(l + base);
        if (it != requested.end())
            r += format("%s%d: %s", r.empty() ? "" : ", ", l, it->second.consumer.c_str());
    }
    return r.empty() ? "" : " (" + r + ")";
}

std::string Run::stepGpio(const Step &st)
{
    // gpio LINE ATTRIBUTE VALUE: an attribute of a line the daemon drives.
    const auto &a = st.args;
    long line;
    if (a.size() != 4 || !parseInt(a[1], line))
        return "gpio LINE ATTRIBUTE VALUE";
    const std::string &attr = a[2], &want = a[3];
    std::string seen;
    if (attr == "bias") {
        if (!chardev) {
            note('i', "gpio bias: skipped on sysfs, where the daemon sets pulls in the register block, which the bed "
                      "does not back");
            return "";
        }
        // The bias the chip was last given for the line, kept past its release.
        std::string path = mockDir + "/bias";
        std::string w = waitFor([&] {
            seen = "(absent)";
            auto text = readFile(path);
            size_t pos = 0;
            while (text && pos < text->size()) {
                size_t nl = text->find('\n', pos);
                auto ws = words(text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
                pos = nl == std::string::npos ? text->size() : nl + 1;
                if (ws.size() == 2 && ws[0] == std::to_string(line))
                    seen = ws[1];
            }
            return seen == want;
        });
        if (!w.empty())
            return format("the bias of line %ld is '%s', expected '%s'", line, seen.c_str(), want.c_str());
        return "";
    }
    if (!chardev) {
        std::string path = format("%s/gpio%ld/%s", GPIO_SYSFS, line + base, attr.c_str());
        std::string w = waitFor([&] {
            auto v = readFile(path);
            seen = v ? trim(*v) : "(absent)";
            return seen == want;
        });
        if (!w.empty())
            return format("%s is '%s', expected '%s'", path.c_str(), seen.c_str(), want.c_str());
        return "";
    }
    if (attr == "edge" || attr == "active_low") {
        note('i', format("gpio %ld %s: sysfs only, skipped on chardev", line, attr.c_str()));
        return "";
    }
    if (attr != "direction" && attr != "value")
        return "on chardev gpio takes direction, value and bias (edge and active_low are sysfs only)";
    std::string w = waitFor([&] {
        auto requested = requestedLines();
        auto it = requested.find((int)line + base);
        if (it == requested.end() || it->second.consumer != DEVICE_NAME) {
            seen = it == requested.end() ? "(not requested)" : "(requested by " + it->second.consumer + ")";
            return false;
        }
        const RequestedLine &r = it->second;
        seen = attr == "direction" ? r.direction : r.level == "hi" ? "1" : r.level == "lo" ? "0" : r.level;
        return seen == want;
    });
    if (!w.empty())
        return format("the %s of line %ld in %s is '%s', expected '%s'", attr.c_str(), line, GPIO_DEBUGFS, seen.c_str(),
                      want.c_str());
    return "";
}

std::string Run::stepExported(const Step &st)
{
    // exported LINE... | exported none: exactly these lines are the daemon's:
    // exported in sysfs, or on the character device requested by "quillmox"
    // with nothing in sysfs.
    std::set<int> want, have, sysfs;
    std::string err = parseLines(st.args, true, want);
    if (!err.empty())
        return err;
    std::string w = waitFor([&] {
        sysfs = sysfsExported(base);
        if (!chardev)
            return sysfs == want;
        have.clear();
        for (const auto &[number, r] : requestedLines())
            if (r.consumer == DEVICE_NAME)
                have.insert(number - base);
        return have == want && sysfs.empty();
    });
    if (w.empty())
        return "";
    if (!chardev)
        return format("exported lines are %s, expected %s", pinList(sysfs).c_str(), pinList(want).c_str());
    return format("lines requested by quillmox are %s, expected %s%s", pinList(have).c_str(), pinList(want).c_str(),
                  sysfs.empty() ? "" : (", and sysfs has lines " + pinList(sysfs) + " exported").c_str());
}

std::string Run::stepLines(const Step &st)
{
    // hold LINE...: the driver requests the lines and keeps them; unhold
    // lets all of them go. free LINE...: the lines can be requested now
    // (tried once: retrying could take a line from under a reloading daemon).
    const auto &a = st.args;
    if (a[0] == "unhold") {
        if (a.size() != 1)
            return "unhold takes no lines";
        note('a', "unhold");
        for (int fd : holds)
            close(fd);
        holds.clear();
        return "";
    }
    std::set<int> lines;
    std::string err = parseLines(a, false, lines);
    if (!err.empty())
        return err;
    if (lines.empty())
        return a[0] + " LINE...";
    note('a', a[0] + " " + st.rest);
    int fd = requestLines(chipDev, lines);
    if (fd < 0)
        return format("lines %s cannot be requested: %s%s", pinList(lines).c_str(), strerror(errno),
                      holders(lines, base).c_str());
    if (a[0] == "hold")
        holds.push_back(fd);
    else
        close(fd);
    return "";
}

// chatter LINE PER_S: a child of the driver changes the line's level PER_S
// times a second (as fast as it can, at most) until `chatter off` or the
// end of the scenario, which leave the line released. A worn microswitch or
// a loose wire, far faster than a hand.
std::string Run::stepChatter(const Step &st)
{
    const auto &a = st.args;
    if (a.size() == 2 && a[1] == "off") {
        if (chatterPid <= 0)
            return "chatter off: no line chatters";
        note('a', "chatter off");
        stopChatter();
        return "";
    }
    long line, perSecond;
    if (a.size() != 3 || !parseInt(a[1], line) || line < 0 || line >= chipLines || !parseInt(a[2], perSecond) ||
        perSecond < 1 || perSecond > 1000000)
        return "chatter LINE PER_S, or chatter off";
    if (chatterPid > 0)
        return "chatter: a line chatters already";
    note('a', "chatter " + st.rest);
    std::string path = mockDir + "/" + std::to_string(line);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return format("cannot open %s: %s", path.c_str(), strerror(errno));
    chatterPid = fork();
    if (chatterPid == 0) {
        long stepNs = 1000000000L / perSecond;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int level = 0;; level ^= 1) {
            if (write(fd, level ? "1" : "0", 1) != 1)
                _exit(1);
            next.tv_nsec += stepNs;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    close(fd);
    if (chatterPid < 0)
        return format("cannot fork the chatter: %s", strerror(errno));
    chatterLine = (int)line;
    return "";
}

void Run::stopChatter()
{
    if (chatterPid <= 0)
        return;
    kill(chatterPid, SIGKILL);
    int status;
    waitpid(chatterPid, &status, 0);
    chatterPid = -1;
    lineLevel.erase(chatterLine);
    setLine(chatterLine, 1);
    chatterLine = -1;
}

std::string Run::prepareUser()
{
    // The nodes the daemon opens become the user's; the event nodes stay
    // root's, as udev leaves them without a rule of ours.
    std::vector<std::string> nodes;
    for (const std::string &e : listDir("/dev"))
        if (e.rfind("gpiochip", 0) == 0)
            nodes.push_back("/dev/" + e);
    nodes.push_back("/dev/uinput");
    if (access("/dev/i2c-3", F_OK) == 0)
        nodes.push_back("/dev/i2c-3");
    for (const std::string &n : nodes)
        if (chown(n.c_str(), sc.user, sc.user) != 0 || chmod(n.c_str(), 0660) != 0)
            return format("cannot hand %s to uid %d: %s", n.c_str(), sc.user, strerror(errno));
    return "";
}

std::string Run::stepFrames(const Step &st)
{
    // frame [@MIN..MAX] [^MIN..MAX] NAME=VALUE...        exactly one frame
    // frames N[+] [@MIN..MAX] [^MIN..MAX] NAME=VALUE...  N frames alike (more with '+')
    size_t a = 1;
    long count = 1;
    bool more = false;
    if (st.args[0] == "frames") {
        if (a >= st.args.size())
            return "frames needs a count";
        std::string c = st.args[a++];
        if (!c.empty() && c.back() == '+') {
            more = true;
            c.pop_back();
        }
        if (!parseInt(c, count) || count < 0)
            return "bad frame count '" + st.args[a - 1] + "'";
    }
    // @ bounds the gap after the previous frame, ^ the time after the first
    // press or release step since a frame or no-frames step (the first edge
    // of a bouncing press).
    auto bounds = [&](char mark, double &lo, double &hi) {
        if (a >= st.args.size() || st.args[a][0] != mark)
            return;
        std::string g = st.args[a++].substr(1);
        size_t dd = g.find("..");
        char *e1;
        lo = strtod(g.substr(0, dd).c_str(), &e1);
        hi = dd == std::string::npos ? lo : strtod(g.substr(dd + 2).c_str(), &e1);
    };
    double gapMin = -1, gapMax = -1, edgeMin = -1, edgeMax = -1;
    bounds('@', gapMin, gapMax);
    bounds('^', edgeMin, edgeMax);
    // Records are the keyboard's, or with "padN:" gamepad n's: one device a
    // frame, as the kernel makes them. ABS_ names are axes.
    std::vector<Rec> want;
    int source = -1;
    for (; a < st.args.size(); a++) {
        const std::string &w = st.args[a];
        size_t colon = w.find(':'), eq = w.find('=');
        int recSource = 0;
        long v;
        if (colon != std::string::npos && eq != std::string::npos && colon < eq) {
            if (w.rfind("pad", 0) != 0 || !parseInt(w.substr(3, colon - 3), v) || v < 1 || v > PAD_SOURCES)
                return "bad record '" + w + "' (padN:NAME=VALUE, N 1.." + std::to_string(PAD_SOURCES) + ")";
            recSource = (int)v;
        } else {
            colon = std::string::npos;
        }
        size_t from = colon == std::string::npos ? 0 : colon + 1;
        if (eq == std::string::npos || !parseInt(w.substr(eq + 1), v))
            return "bad record '" + w + "' (NAME=VALUE)";
        if (source >= 0 && recSource != source)
            return "the records of one frame are of one device";
        source = recSource;
        std::string name = w.substr(from, eq - from);
        bool axis = strncasecmp(name.c_str(), "ABS_", 4) == 0;
        int code = axis ? absCode(name) : keyCode(name);
        if (code < 0)
            return (axis ? "unknown axis '" : "unknown key '") + name + "'";
        want.push_back({uint16_t(axis ? EV_ABS : EV_KEY), (uint16_t)code, (int32_t)v});
    }
    Frame wf{0, 0, want, std::max(source, 0)};
    auto matches = [&](const Frame &f) {
        if (f.recs.size() != want.size() || f.source != wf.source)
            return false;
        for (size_t i = 0; i < want.size(); i++)
            if (f.recs[i].type != want[i].type || f.recs[i].code != want[i].code || f.recs[i].value != want[i].value)
                return false;
        return true;
    };
    for (long got = 0;; got++) {
        bool required = got < count;
        if (!required && !more)
            return "";
        // Past the required count, wait until a different frame shows up, or
        // for a second with none (longer than any gap between repeats).
        std::string w = waitFor([&] { return !frames.empty(); }, required ? STEP_TIMEOUT_MS : 1000);
        if (!w.empty()) {
            if (required)
                return format("expected frame %s (%ld of %ld), none came within %.0f s", describe(wf).c_str(), got + 1,
                              count, STEP_TIMEOUT_MS / 1000);
            return "";
        }
        const Frame &f = frames.front();
        if (!matches(f)) {
            if (required)
                return format("expected frame %s (%ld of %ld), got %s at %.3f s", describe(wf).c_str(), got + 1, count,
                              describe(f).c_str(), f.t / 1000);
            return "";
        }
        if (got == 0 && gapMin >= 0) {
            double gap = f.t - lastFrameT;
            if (lastFrameT < 0)
                return "a gap needs an earlier frame";
            if (gap < gapMin || gap > gapMax)
                return format("frame %s came %.0f ms after the previous one, expected %.0f..%.0f ms", describe(f).c_str(),
                              gap, gapMin, gapMax);
        }
        if (got == 0 && edgeMin >= 0) {
            if (firstEdgeT < 0)
                return "a time after the first edge needs a press or release step before the frame";
            // The bed's time of the step and the kernel's stamp of the frame
            // are read at different points: a frame right on the edge can
            // show as a hair before it, which no lower bound should fail.
            constexpr double STAMP_SLACK_MS = 1.0;
            double after = f.t - firstEdgeT;
            if (after < edgeMin - STAMP_SLACK_MS || after > edgeMax)
                return format("frame %s came %.1f ms after the first edge, expected %g..%g ms", describe(f).c_str(),
                              after, edgeMin, edgeMax);
        }
        lastFrameT = f.t;
        firstEdgeT = -1;
        frames.pop_front();
    }
}

std::string Run::stepPad(const Step &st)
{
    // pad N [KEY...] [axes=ABS_A,ABS_B]: gamepad N as stepDevice checks it.
    long n;
    if (st.args.size() < 2 || !parseInt(st.args[1], n) || n < 1 || n > PAD_SOURCES)
        return format("pad N [KEY...] [axes=ABS_A,ABS_B] (N 1..%d)", PAD_SOURCES);
    Step inner = st;
    inner.args.erase(inner.args.begin() + 1);
    return stepDevice(inner, (int)n);
}

std::string Run::stepDevice(const Step &st, int source)
{
    // device [KEY...]: the keyboard exists, is named and identified as
    // ours and offers exactly these keys and no other event type.
    // pad N [KEY...] [axes=...]: gamepad N exists as "quillmox gamepad N",
    // identified bus USB, vendor 1, product 2, version 1, and offers
    // exactly these keys and axes (the hat's, ABS_HAT0X and ABS_HAT0Y,
    // without axes=), each -1..1, and no other event type.
    const auto &a = st.args;
    bool pad = source > 0;
    Source &src = sources[source];
    std::set<int> want, wantAxes;
    bool axesGiven = false;
    for (size_t i = 1; i < a.size(); i++) {
        if (pad && a[i].rfind("axes=", 0) == 0) {
            axesGiven = true;
            std::string list = a[i].substr(5) + ",";
            for (size_t pos = 0, comma; (comma = list.find(',', pos)) != std::string::npos; pos = comma + 1) {
                int c = absCode(list.substr(pos, comma - pos));
                if (c < 0)
                    return "unknown axis '" + list.substr(pos, comma - pos) + "'";
                wantAxes.insert(c);
            }
            continue;
        }
        int c = keyCode(a[i]);
        if (c < 0)
            return "unknown key '" + a[i] + "'";
        want.insert(c);
    }
    if (pad && !axesGiven)
        wantAxes = {ABS_HAT0X, ABS_HAT0Y};
    std::string expectedName = pad ? format(PAD_NAME, source) : DEVICE_NAME;
    // Just after a reload the node still open may be the old device's,
    // already destroyed: its ioctls fail with ENODEV. Take the next one.
    char name[256] = {};
    if (!waitFor([&] {
            if (src.fd < 0)
                return false;
            if (ioctl(src.fd, EVIOCGNAME(sizeof name - 1), name) >= 0)
                return true;
            readEvents(source);
            return false;
        }).empty())
        return "no input device named " + expectedName + " appeared";
    if (std::string(name) != expectedName)
        return format("device name '%s'", name);
    input_id id{};
    ioctl(src.fd, EVIOCGID, &id);
    int product = pad ? 2 : 1;
    if (id.bustype != BUS_USB || id.vendor != 1 || id.product != product || id.version != 1)
        return format("device id bus %u vendor %u product %u version %u, expected 3 1 %d 1", id.bustype, id.vendor,
                      id.product, id.version, product);
    unsigned long types[1] = {};
    ioctl(src.fd, EVIOCGBIT(0, sizeof types), types);
    if (!pad && types[0] != ((1ul << EV_SYN) | (1ul << EV_KEY)))
        return format("event types 0x%lx, expected EV_SYN and EV_KEY only (0x3)", types[0]);
    if (pad && types[0] != ((1ul << EV_SYN) | (1ul << EV_KEY) | (1ul << EV_ABS)))
        return format("event types 0x%lx, expected EV_SYN, EV_KEY and EV_ABS only (0xb)", types[0]);
    std::string wrong = compareCodes("keys", offered(src.fd, EV_KEY, KEY_MAX), want, keyName);
    if (!wrong.empty() || !pad)
        return wrong;
    wrong = compareCodes("axes", offered(src.fd, EV_ABS, ABS_MAX), wantAxes, absName);
    if (!wrong.empty())
        return wrong;
    for (int c : wantAxes) {
        input_absinfo info{};
        if (ioctl(src.fd, EVIOCGABS(c), &info) != 0)
            return format("cannot read the range of %s: %s", absName(c).c_str(), strerror(errno));
        if (info.minimum != -1 || info.maximum != 1)
            return format("%s ranges %d..%d, expected -1..1", absName(c).c_str(), info.minimum, info.maximum);
    }
    return "";
}

std::string Run::stepGone(const Step &st, int source)
{
    // device-gone / pad-gone N: the open device went away (or, never
    // opened, none of its name is left); no-device / no-pad N: no input
    // device of its name exists.
    Source &src = sources[source];
    std::string name = source == 0 ? DEVICE_NAME : format(PAD_NAME, source);
    auto present = [&] {
        for (const std::string &d : listDir(INPUT_SYSFS)) {
            if (isDecoy(d))
                continue;
            auto n = readFile(std::string(INPUT_SYSFS) + "/" + d + "/name");
            if (n && trim(*n) == name)
                return true;
        }
        return false;
    };
    if (st.args[0] == "device-gone" || st.args[0] == "pad-gone") {
        int target = src.opened;
        std::string w = waitFor([&] {
            if (target > 0)
                return src.gone >= target;
            return !present();
        });
        if (!w.empty())
            return source == 0 ? std::string("the keyboard did not go away") : "the " + name + " did not go away";
        return "";
    }
    std::string w = waitFor([&] { return !present(); });
    if (!w.empty())
        return "an input device named " + name + " exists";
    return "";
}

std::string Run::step(const Step &st)
{
    const auto &a = st.args;
    const std::string &cmd = a[0];
    auto fail = [](const std::string &s) { return s; };

    if (cmd == "on") {
        // on BACKEND STEP...: the rest is a step of its own on that backend.
        const char *inForce = chardev ? "chardev" : "sysfs";
        if (a[1] != inForce) {
            note('i', format("skipped on %s: %s", inForce, afterWord(st.rest).c_str()));
            return "";
        }
        Step inner = st;
        inner.args.erase(inner.args.begin(), inner.args.begin() + 2);
        inner.rest = afterWord(afterWord(st.rest));
        return step(inner);
    }
    if (cmd == "file" || cmd == "append" || cmd == "replace" || cmd == "silent") {
        std::string path = a.size() > 1 ? a[1] : "/boot/quillmox.cfg";
        note('a', format("%s %s", cmd.c_str(), path.c_str()));
        if (cmd == "file") {
            if (!writeFile(path, st.block))
                return fail("cannot write " + path);
        } else if (cmd == "append") {
            if (!writeFile(path, st.block, O_WRONLY | O_APPEND | O_CREAT))
                return fail("cannot append to " + path);
        } else if (cmd == "silent") {
            // Through a shared mapping, which inotify does not report: the
            // daemon sees the new text only when something else reloads it.
            std::string err = rewriteMapped(path, st.block);
            if (!err.empty())
                return fail(err);
        } else {
            // As an editor saves: a new file beside it, renamed over the old name.
            std::string dir = path.substr(0, path.rfind('/') + 1);
            std::string tmp = dir + ".bed-save.tmp";
            if (!writeFile(tmp, st.block) || rename(tmp.c_str(), path.c_str()) != 0)
                return fail("cannot save " + path);
        }
        return "";
    }
    if (cmd == "rm") {
        note('a', "rm " + st.rest);
        if (a.size() != 2 || unlink(a[1].c_str()) != 0)
            return fail("cannot remove " + st.rest);
        return "";
    }
    if (cmd == "mv") {
        note('a', "mv " + st.rest);
        if (a.size() != 3 || rename(a[1].c_str(), a[2].c_str()) != 0)
            return fail("cannot move " + st.rest);
        return "";
    }
    if (cmd == "load-expanders") {
        note('a', "load-expanders");
        std::string err;
        if (!sc.mcpWanted || !sc.mcpLate)
            return fail("load-expanders needs an 'expanders ... late' line");
        if (!loadExpanders(err))
            return fail(err);
        return "";
    }
    if (cmd == "sh") {
        note('a', "sh " + st.rest);
        pid_t p = fork();
        if (p == 0) {
            execl("/bin/sh", "sh", "-c", st.rest.c_str(), (char *)nullptr);
            _exit(127);
        }
        int s;
        waitpid(p, &s, 0);
        if (!WIFEXITED(s) || WEXITSTATUS(s) != 0)
            return fail("command failed: " + st.rest);
        return "";
    }
    if (cmd == "start") {
        if (daemonPid > 0 && !exited)
            return fail("the daemon is already running");
        if (outFd >= 0 || errFd >= 0)
            return fail("the last daemon's output is still open");
        exited = false;
        exitStatus = 0;
        // On the character device the daemon is told so, and which chip
        // unless it would find the mockup by its label; options the step
        // gives itself stand.
        std::vector<std::string> args(a.begin() + 1, a.end());
        if (backend == "chardev") {
            auto given = [&](const char *prefix) {
                return std::any_of(args.begin(), args.end(), [&](const std::string &g) { return g.rfind(prefix, 0) == 0; });
            };
            std::vector<std::string> extra;
            if (!given("--gpio="))
                extra.push_back("--gpio=chardev");
            if (!given("--chip=") && !isSocLabel(chipLabel))
                extra.push_back("--chip=" + chipLabel);
            args.insert(args.begin(), extra.begin(), extra.end());
        }
        if (sc.user >= 0) {
            std::string err = prepareUser();
            if (!err.empty())
                return fail(err);
        }
        int po[2], pe[2];
        if (pipe2(po, O_CLOEXEC) || pipe2(pe, O_CLOEXEC))
            return fail("pipe failed");
        std::string shown;
        for (const std::string &g : args)
            shown += " " + g;
        // Under another name the daemon is run as a renamed binary is: a
        // link of that name to it, its argv[0] the bare name.
        std::string binary = opt.daemon;
        if (sc.program != DEVICE_NAME) {
            binary = "/tmp/" + sc.program;
            if (access(binary.c_str(), F_OK) != 0 && symlink(opt.daemon.c_str(), binary.c_str()) != 0)
                return fail(format("cannot link %s to the daemon: %s", binary.c_str(), strerror(errno)));
        }
        note('a', "start " + sc.program + shown + (sc.user >= 0 ? format(" (as uid and gid %d)", sc.user) : ""));
        daemonPid = fork();
        if (daemonPid == 0) {
            dup2(po[1], 1);
            dup2(pe[1], 2);
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
            std::vector<char *> argv;
            argv.push_back((char *)sc.program.c_str()); // the name it runs under, "quillmox" as installed
            for (const std::string &g : args)
                argv.push_back((char *)g.c_str());
            argv.push_back(nullptr);
            if (sc.user >= 0 && (setgroups(0, nullptr) != 0 || setgid(sc.user) != 0 || setuid(sc.user) != 0)) {
                dprintf(2, "bed: cannot become uid %d: %s\n", sc.user, strerror(errno));
                _exit(126);
            }
            // An ignored signal stays ignored across exec and would never
            // reach the daemon's signal descriptor.
            for (int sg = 1; sg < NSIG; sg++)
                signal(sg, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(po[1]);
        close(pe[1]);
        outFd = po[0];
        errFd = pe[0];
        fcntl(outFd, F_SETFL, O_NONBLOCK);
        fcntl(errFd, F_SETFL, O_NONBLOCK);
        return "";
    }
    if (cmd == "press" || cmd == "release") {
        if (a.size() < 2)
            return fail(cmd + " needs pins");
        note('a', cmd + " " + st.rest);
        if (firstEdgeT < 0)
            firstEdgeT = t();
        // INT as it stands now: released if the daemon has read the port
        // since the last step, so that this step's change pulls it low again.
        if (sc.mcpWanted && !sc.intLine.empty())
            modelInterrupts();
        std::map<std::pair<int, int>, uint8_t> touched; // (address, port) -> levels
        for (size_t i = 1; i < a.size(); i++) {
            long p;
            if (!parseInt(a[i], p) || p < 0 || p > 159)
                return fail("bad pin '" + a[i] + "'");
            int level = cmd == "press" ? 0 : 1;
            if (p < 32) {
                lineLevel.erase((int)p); // always write: the step is the edge
                if (!setLine((int)p, level))
                    return fail(format("cannot set line %ld", p));
            } else {
                int port = p < 96 ? 0 : 1;
                int first = port == 0 ? 32 : 96;
                int addr = 0x20 + (int)(p - first) / 8, bit = (int)(p - first) % 8;
                if (!pins.count(addr))
                    return fail(format("pin %ld is on expander 0x%02x, which the scenario does not load", p, addr));
                uint8_t &v = pins[addr][port];
                if (level)
                    v |= 1 << bit;
                else
                    v &= ~(1 << bit);
                touched[{addr, port}] = v;
            }
        }
        for (auto [where, v] : touched)
            if (!writeFile(format("%s/0x%02x/pins_%c", MCP_DEBUGFS, where.first, "ab"[where.second]),
                           format("%02x", v), O_WRONLY))
                return fail(format("cannot set the pins of expander 0x%02x", where.first));
        if (!touched.empty() && !sc.intLine.empty())
            modelInterrupts();
        return "";
    }
    if (cmd == "wait") {
        long ms;
        if (a.size() != 2 || !parseInt(a[1], ms))
            return fail("wait MS");
        pump((double)ms);
        return "";
    }
    if (cmd == "signal") {
        static const std::map<std::string, int> sigs = {
            {"HUP", SIGHUP},   {"TERM", SIGTERM}, {"INT", SIGINT},   {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
            {"CHLD", SIGCHLD}, {"PIPE", SIGPIPE}, {"WINCH", SIGWINCH}, {"QUIT", SIGQUIT}, {"ALRM", SIGALRM}};
        if (a.size() != 2 || !sigs.count(a[1]))
            return fail("signal NAME (HUP, TERM, INT, USR1, CHLD, ...)");
        if (daemonPid <= 0 || exited)
            return fail("no running daemon to signal");
        note('a', "signal " + a[1]);
        kill(daemonPid, sigs.at(a[1]));
        return "";
    }
    if (cmd == "out") {
        std::string want = st.rest;
        size_t from = outCursor;
        std::string w = waitFor([&] {
            for (size_t i = outCursor; i < out.size(); i++)
                if (out[i].text == want) {
                    outCursor = i + 1;
                    return true;
                }
            return exited && outFd < 0;
        });
        if (outCursor > from && out[outCursor - 1].text == want)
            return "";
        std::string seen;
        for (size_t i = from; i < out.size(); i++)
            seen += "\n      | " + out[i].text;
        return fail(format("expected output line '%s'%s; lines since the last match:%s", want.c_str(),
                           exited ? " before the daemon exited" : "", seen.empty() ? " none" : seen.c_str()));
    }
    if (cmd == "count") {
        // count N TEXT: exactly N lines printed so far are TEXT.
        long want;
        size_t sp = st.rest.find_first_of(" \t");
        if (a.size() < 3 || !parseInt(a[1], want))
            return fail("count N TEXT");
        std::string text = trim(st.rest.substr(sp));
        pump(0);
        long seen = std::count_if(out.begin(), out.end(), [&](const OutLine &l) { return l.text == text; });
        if (seen != want)
            return fail(format("'%s' printed %ld times, expected %ld", text.c_str(), seen, want));
        return "";
    }
    if (cmd == "count-has") {
        // count-has N TEXT: exactly N lines printed so far contain TEXT.
        long want;
        if (a.size() < 3 || !parseInt(a[1], want))
            return fail("count-has N TEXT");
        std::string text = afterWord(st.rest);
        pump(0);
        long seen = std::count_if(out.begin(), out.end(),
                                  [&](const OutLine &l) { return l.text.find(text) != std::string::npos; });
        if (seen != want)
            return fail(format("%ld lines contain '%s', expected %ld", seen, text.c_str(), want));
        return "";
    }
    if (cmd == "no-out") {
        for (const OutLine &l : out)
            if (l.text.find(st.rest) != std::string::npos)
                return fail(format("unexpected output line '%s' at %.3f s", l.text.c_str(), l.t / 1000));
        return "";
    }
    if (cmd == "exit") {
        long want;
        if (a.size() != 2 || !parseInt(a[1], want))
            return fail("exit STATUS");
        if (daemonPid <= 0)
            return fail("the daemon was not started");
        if (!waitFor([&] { return exited && outFd < 0 && errFd < 0; }).empty())
            return fail("the daemon did not exit");
        if (!WIFEXITED(exitStatus))
            return fail(format("the daemon was killed by signal %d", WTERMSIG(exitStatus)));
        if (WEXITSTATUS(exitStatus) != want)
            return fail(format("exit status %d, expected %ld", WEXITSTATUS(exitStatus), want));
        return "";
    }
    if (cmd == "running") {
        // The daemon is still alive (it did not stop on a fatal error).
        pump(0);
        if (daemonPid <= 0 || exited)
            return fail("the daemon is not running");
        return "";
    }
    if (cmd == "unbind-chip") {
        // As a USB or I2C GPIO chip that goes away: its driver lets go of the
        // device, and the chip is removed under whoever has its lines.
        note('a', "unbind-chip");
        if (!mockDevice.empty())
            return fail("the mockup chip is unbound already");
        for (const std::string &e : listDir(MOCKUP_DRIVER))
            if (e.rfind("gpio-mockup.", 0) == 0)
                mockDevice = e;
        if (mockDevice.empty())
            return fail(format("no device bound to %s", MOCKUP_DRIVER));
        if (!writeFile(std::string(MOCKUP_DRIVER) + "/unbind", mockDevice, O_WRONLY))
            return fail(format("cannot unbind %s: %s", mockDevice.c_str(), strerror(errno)));
        return "";
    }
    if (cmd == "bind-chip") {
        // The chip comes back as a new device, maybe under another name.
        note('a', "bind-chip");
        if (mockDevice.empty())
            return fail("bind-chip needs an unbind-chip before it");
        if (!writeFile(std::string(MOCKUP_DRIVER) + "/bind", mockDevice, O_WRONLY))
            return fail(format("cannot bind %s: %s", mockDevice.c_str(), strerror(errno)));
        mockDevice.clear();
        std::string err = findChip();
        if (!err.empty())
            return fail(err);
        note('i', "the chip is back as " + chipDev);
        return "";
    }
    if (cmd == "gpio")
        return stepGpio(st);
    if (cmd == "exported")
        return stepExported(st);
    if (cmd == "hold" || cmd == "unhold" || cmd == "free")
        return stepLines(st);
    if (cmd == "chatter")
        return stepChatter(st);
    if (cmd == "regs") {
        // regs ADDRESS NAME=VALUE | NAME&MASK=VALUE ...: registers of the expander model.
        long addr;
        if (a.size() < 3 || !parseInt(a[1], addr))
            return fail("regs ADDRESS NAME=VALUE...");
        std::string path = format("%s/0x%02lx/regs", MCP_DEBUGFS, addr);
        std::string bad;
        std::string w = waitFor([&] {
            auto text = readFile(path);
            if (!text) {
                bad = path + " cannot be read";
                return false;
            }
            std::map<std::string, long> regs;
            size_t pos = 0;
            while (pos < text->size()) {
                size_t nl = text->find('\n', pos);
                std::string l = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
                pos = nl == std::string::npos ? text->size() : nl + 1;
                auto ws = words(l);
                if (ws.size() == 2)
                    regs[ws[0]] = strtol(ws[1].c_str(), nullptr, 16);
            }
            bad.clear();
            for (size_t i = 2; i < a.size(); i++) {
                const std::string &c = a[i];
                size_t eq = c.find('='), amp = c.find('&');
                if (eq == std::string::npos) {
                    bad = "bad register check '" + c + "'";
                    return true;
                }
                std::string name = c.substr(0, std::min(eq, amp));
                long mask = 0xff, want;
                if (amp != std::string::npos && amp < eq && !parseInt(c.substr(amp + 1, eq - amp - 1), mask)) {
                    bad = "bad mask in '" + c + "'";
                    return true;
                }
                if (!parseInt(c.substr(eq + 1), want)) {
                    bad = "bad value in '" + c + "'";
                    return true;
                }
                if (!regs.count(name)) {
                    bad = "the model has no register " + name;
                    return false;
                }
                if ((regs[name] & mask) != want) {
                    bad += format("%s%s is 0x%02lx", bad.empty() ? "" : ", ", name.c_str(), regs[name]);
                    if (amp != std::string::npos)
                        bad += format(" (&0x%02lx = 0x%02lx)", mask, regs[name] & mask);
                    bad += format(", expected %s", c.c_str());
                }
            }
            return bad.empty();
        });
        if (!bad.empty())
            return fail(bad);
        return w;
    }
    if (cmd == "device")
        return stepDevice(st, 0);
    if (cmd == "pad")
        return stepPad(st);
    if (cmd == "device-gone" || cmd == "no-device")
        return stepGone(st, 0);
    if (cmd == "pad-gone" || cmd == "no-pad") {
        long n;
        if (a.size() != 2 || !parseInt(a[1], n) || n < 1 || n > PAD_SOURCES)
            return fail(format("%s N (1..%d)", cmd.c_str(), PAD_SOURCES));
        return stepGone(st, (int)n);
    }
    if (cmd == "decoy") {
        if (a.size() != 2)
            return fail("decoy NAME");
        return makeDecoy(a[1]);
    }
    if (cmd == "grab" || cmd == "ungrab")
        return stepGrab(st);
    if (cmd == "grabbed")
        return stepGrabbed(st);
    if (cmd == "keys-down")
        return stepKeysDown(st);
    if (cmd == "frame" || cmd == "frames")
        return stepFrames(st);
    if (cmd == "no-frames") {
        long ms = 0;
        if (a.size() > 1 && !parseInt(a[1], ms))
            return fail("no-frames [MS]");
        pump((double)ms);
        if (!frames.empty())
            return fail(format("unexpected frame %s at %.3f s", describe(frames.front()).c_str(), frames.front().t / 1000));
        firstEdgeT = -1;
        return "";
    }
    return fail("unknown step '" + cmd + "'");
}

std::string Run::finish()
{
    stopChatter();
    if (daemonPid > 0 && !exited) {
        note('i', "daemon still running at the end: killed");
        kill(daemonPid, SIGKILL);
        waitFor([&] { return exited; }, 5000);
    }
    pump(20);
    for (const Decoy &d : decoys)
        if (!d.received.empty())
            return format("%zu records reached the decoy keyboard '%s' (%s), the first %s", d.received.size(),
                          d.name.c_str(), d.node.c_str(), d.received.front().c_str());
    if (!frames.empty() && !opt.demo)
        return format("unexpected frame %s at %.3f s (every frame must be expected)", describe(frames.front()).c_str(),
                      frames.front().t / 1000);
    return "";
}

std::string Run::execute()
{
    std::string err = setUp();
    if (!err.empty())
        return "set-up: " + err;
    for (const Step &st : sc.steps) {
        if (logFd >= 0) {
            std::string l = format("%9.3f  -- line %d: %s %s\n", t() / 1000, st.line, st.args[0].c_str(), st.rest.c_str());
            (void)!write(logFd, l.data(), l.size());
        }
        err = step(st);
        if (!err.empty()) {
            finish();
            return format("line %d (%s): %s", st.line, st.args[0].c_str(), err.c_str());
        }
    }
    return finish();
}

// ---- between scenarios -------------------------------------------------------------

void cleanKernelState()
{
    // Lines left exported hold references on the mockup module.
    for (const std::string &e : listDir(GPIO_SYSFS))
        if (e.rfind("gpio", 0) == 0 && e.rfind("gpiochip", 0) != 0)
            writeFile(std::string(GPIO_SYSFS) + "/unexport", e.substr(4), O_WRONLY);
    unloadModule("mcp23017_sim");
    unloadModule("gpio_mockup");
    // A 'user' scenario handed it to the daemon's user.
    if (chown("/dev/uinput", opt.uinput.st_uid, opt.uinput.st_gid) != 0 ||
        chmod("/dev/uinput", opt.uinput.st_mode & 07777) != 0)
        fprintf(stderr, "bed: cannot restore /dev/uinput: %s\n", strerror(errno));
    for (const char *dir : {"/boot", "/tmp"})
        for (const std::string &e : listDir(dir)) {
            std::string p = std::string(dir) + "/" + e;
            pid_t pid = fork();
            if (pid == 0) {
                execl("/bin/rm", "rm", "-rf", p.c_str(), (char *)nullptr);
                _exit(127);
            }
            int s;
            waitpid(pid, &s, 0);
        }
}

struct Result {
    std::string verdict; // PASS FAIL SKIP
    std::string reason;
    double seconds = 0;
};

// One run of a parsed scenario, on a GPIO backend, with the expander model
// starting in layout bank; tag names the variant in the log file's name (""
// for the only one).
Result runOne(const Scenario &sc, int bank, const std::string &backend, const std::string &tag)
{
    double start = nowMs();
    std::string pendingWhy = sc.pending;
    if (!opt.runPending) {
        if (!pendingWhy.empty())
            return {"SKIP", "pending: " + pendingWhy};
    }
    if (sc.mcpWanted && access((opt.modDir + "/mcp23017_sim.ko").c_str(), R_OK) != 0)
        return {"SKIP", "the MCP23017 model module is not built"};

    std::string logPath = opt.outDir + "/" + sc.name + tag + ".log";
    // Close-on-exec: a process an 'sh' step leaves in the background must not
    // hold the verdict's pipe open past the scenario's end.
    int pr[2];
    if (pipe2(pr, O_CLOEXEC))
        return {"FAIL", "pipe failed"};
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        close(pr[0]);
        int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string head = sc.description + "\n";
        (void)!write(logFd, head.data(), head.size());
        Run run(sc, bank, backend, logFd);
        std::string r = run.execute();
        (void)!write(pr[1], r.data(), r.size());
        _exit(r.empty() ? 0 : 1);
    }
    setpgid(child, child);
    close(pr[1]);
    std::string reason;
    double deadline = nowMs() + sc.timeoutS * 1000.0;
    bool timedOut = false;
    for (;;) {
        pollfd p{pr[0], POLLIN, 0};
        int left = (int)(deadline - nowMs());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        if (poll(&p, 1, left) > 0) {
            char buf[4096];
            ssize_t n = read(pr[0], buf, sizeof buf);
            if (n <= 0)
                break;
            reason.append(buf, n);
        }
    }
    close(pr[0]);
    if (timedOut)
        kill(-child, SIGKILL);
    int st;
    waitpid(child, &st, 0);
    // The daemon and anything else of the scenario's group.
    kill(-child, SIGKILL);
    while (waitpid(-1, &st, WNOHANG) > 0) {
    }
    cleanKernelState();
    Result res;
    res.seconds = (nowMs() - start) / 1000;
    if (timedOut) {
        res.verdict = "FAIL";
        res.reason = format("scenario timed out after %d s", sc.timeoutS);
    } else if (WIFSIGNALED(st)) {
        res.verdict = "FAIL";
        res.reason = format("driver crashed (signal %d)", WTERMSIG(st));
    } else {
        res.verdict = reason.empty() && WEXITSTATUS(st) == 0 ? "PASS" : "FAIL";
        res.reason = reason;
    }
    bool pending = !pendingWhy.empty();
    // Run on request although pending: report, but do not fail the run.
    if (pending) {
        res.verdict = res.verdict == "PASS" ? "XPASS" : "XFAIL";
        res.reason = res.verdict == "XPASS" ? "marked pending, passes now" : "pending: " + res.reason;
    }
    return res;
}

} // namespace

int main(int argc, char **argv)
{
    // bedrive --daemon PATH --modules DIR --out DIR [--pending] [--demo] SCENARIO...
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string s = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (s == "--daemon")
            opt.daemon = next();
        else if (s == "--modules")
            opt.modDir = next();
        else if (s == "--out")
            opt.outDir = next();
        else if (s == "--pending")
            opt.runPending = true;
        else if (s == "--demo")
            opt.demo = true;
        else
            files.push_back(s);
    }
    if (opt.daemon.empty() || opt.modDir.empty() || opt.outDir.empty()) {
        fprintf(stderr, "usage: bedrive --daemon PATH --modules DIR --out DIR [--pending] [--demo] FILE...\n");
        return 2;
    }
    if (stat("/dev/uinput", &opt.uinput) != 0) {
        fprintf(stderr, "bed: no /dev/uinput: %s\n", strerror(errno));
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    int pass = 0, failed = 0, skipped = 0;
    for (const std::string &f : files) {
        std::string name = f.substr(f.rfind('/') + 1);
        name = name.substr(0, name.rfind('.'));
        Scenario sc;
        std::string err;
        std::vector<std::pair<std::string, Result>> results;
        if (!parseScenario(f, sc, err)) {
            results.push_back({name, {"FAIL", "scenario file: " + err}});
        } else {
            // A scenario runs once per GPIO backend and, with expanders, per
            // starting register layout.
            bool severalBanks = sc.mcpWanted && sc.mcpBanks.size() > 1;
            bool severalBackends = sc.backends.size() > 1;
            for (const std::string &be : sc.backends)
                for (int b : sc.mcpWanted ? sc.mcpBanks : std::vector<int>{0}) {
                    std::string tag = (severalBackends ? "@" + be : "") + (severalBanks ? format("@bank%d", b) : "");
                    results.push_back({name + tag, runOne(sc, b, be, tag)});
                }
        }
        std::string lines;
        for (const auto &[label, r] : results) {
            if (r.verdict == "PASS" || r.verdict == "XPASS")
                pass++;
            else if (r.verdict == "FAIL")
                failed++;
            else
                skipped++;
            std::string line = format("%s %s (%.1f s)%s%s", r.verdict.c_str(), label.c_str(), r.seconds,
                                      r.reason.empty() ? "" : ": ", r.reason.c_str());
            lines += line + "\n";
            if (!opt.demo)
                printf("bed: %s\n", line.c_str());
            else if (r.verdict != "PASS")
                printf("%s\n", line.c_str());
            fflush(stdout);
        }
        writeFile(opt.outDir + "/" + name + ".result", lines);
    }
    return failed ? 1 : 0;
}
