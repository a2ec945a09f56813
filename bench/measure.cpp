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
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/input.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "alloc_count.h"
#include "guest_files.h"

namespace {

// ---- small helpers --------------------------------------------------------------

int64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sleepMs(double ms)
{
    timespec ts{time_t(ms / 1000), long(fmod(ms, 1000.0) * 1e6)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void progress(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("bench: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
}

[[noreturn]] void die(const std::string &why)
{
    printf("bench: error: %s\n", why.c_str());
    fflush(stdout);
    exit(1);
}

bool copyFile(const std::string &from, const std::string &to, mode_t mode)
{
    auto data = readFile(from);
    if (!data)
        return false;
    unlink(to.c_str());
    return writeFile(to, *data) && chmod(to.c_str(), mode) == 0;
}

// Nearest-rank percentile of a sample, p in 0..100.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t rank = size_t(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// ---- the kernel's models ----------------------------------------------------------

constexpr const char *MOCKUP_DIR = "/sys/kernel/debug/gpio-mockup/gpiochip0";
// The same chip as the daemon names it with --chip, and as the floor opens it.
constexpr const char *MOCKUP_LABEL = "gpio-mockup-A";
constexpr const char *MOCKUP_NODE = "/dev/gpiochip0";
constexpr const char *MCP_DIR = "/sys/kernel/debug/mcp23017_sim";
constexpr const char *WORK = "/tmp/bench";

int lineFd[32];

// gpio-mockup takes the new level at offset 0 on every write, so the
// descriptors stay open and a press costs the one write() it is timed by.
void setLine(int line, int level)
{
    if (write(lineFd[line], level ? "1" : "0", 1) != 1)
        die(format("cannot set line %d", line));
}

void setExpanderPins(int addr, uint8_t levels)
{
    if (!writeFile(format("%s/0x%02x/pins_a", MCP_DIR, addr), format("%02x", levels), O_WRONLY))
        die(format("cannot set the pins of expander 0x%02x", addr));
}

bool expanderInterrupt(int addr)
{
    auto v = readFile(format("%s/0x%02x/int_a", MCP_DIR, addr));
    return v && trim(*v) == "1";
}

// ---- a client of a keyboard's event node ----------------------------------------------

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
bool openKeyboard(Keyboard &kb, const std::string &name, double timeoutMs)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    do {
        DIR *d = opendir("/sys/devices/virtual/input");
        std::vector<std::string> nodes;
        while (dirent *e = d ? readdir(d) : nullptr) {
            if (strncmp(e->d_name, "input", 5) != 0)
                continue;
            auto n = readFile(format("/sys/devices/virtual/input/%s/name", e->d_name));
            if (!n || trim(*n) != name)
                continue;
            std::string dir = format("/sys/devices/virtual/input/%s", e->d_name);
            DIR *dd = opendir(dir.c_str());
            while (dirent *f = dd ? readdir(dd) : nullptr)
                if (strncmp(f->d_name, "event", 5) == 0)
                    nodes.push_back(format("/dev/input/%s", f->d_name));
            if (dd)
                closedir(dd);
        }
        if (d)
            closedir(d);
        for (const std::string &node : nodes) {
            int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            int clk = CLOCK_MONOTONIC;
            if (ioctl(fd, EVIOCSCLOCKID, &clk) != 0)
                die("EVIOCSCLOCKID failed on " + node);
            if (kb.fd >= 0)
                close(kb.fd);
            kb.fd = fd;
            kb.node = node;
            kb.partial.clear();
            kb.frames.clear();
            return true;
        }
        sleepMs(2);
    } while (nowUs() < end);
    return false;
}

void readRecords(Keyboard &kb)
{
    input_event ev[64];
    for (;;) {
        ssize_t n = read(kb.fd, ev, sizeof ev);
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            Frame f;
            f.gone = true;
            kb.frames.push_back(f);
            close(kb.fd);
            kb.fd = -1;
            return;
        }
        for (size_t i = 0; i < size_t(n) / sizeof(input_event); i++) {
            const input_event &e = ev[i];
            if (e.type == EV_SYN && e.code == SYN_REPORT) {
                Frame f;
                f.tUs = int64_t(e.input_event_sec) * 1000000 + e.input_event_usec;
                f.recs = kb.partial;
                kb.partial.clear();
                kb.frames.push_back(f);
            } else {
                kb.partial.push_back({e.type, e.code, e.value});
            }
        }
    }
}

// The next frame, or one with tUs -1 after the time-out.
Frame nextFrame(Keyboard &kb, double timeoutMs)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    while (kb.frames.empty() && kb.fd >= 0) {
        int64_t left = end - nowUs();
        if (left <= 0)
            break;
        pollfd p{kb.fd, POLLIN, 0};
        if (poll(&p, 1, int(left / 1000) + 1) > 0)
            readRecords(kb);
    }
    if (kb.frames.empty())
        return Frame{};
    Frame f = kb.frames.front();
    kb.frames.pop_front();
    return f;
}

// After a reload was triggered: waits until the old keyboard has gone, then
// opens the new one.
bool reopenKeyboard(Keyboard &kb, const std::string &name, double timeoutMs)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    for (;;) {
        Frame f = nextFrame(kb, double(end - nowUs()) / 1000.0);
        if (f.gone || kb.fd < 0)
            break;
        if (f.tUs < 0)
            return false;
    }
    return openKeyboard(kb, name, double(end - nowUs()) / 1000.0);
}

bool isKeyFrame(const Frame &f, int code, int value)
{
    return f.tUs >= 0 && f.recs.size() == 1 && f.recs[0].type == EV_KEY && f.recs[0].code == code &&
           f.recs[0].value == value;
}

std::string describe(const Frame &f)
{
    if (f.gone)
        return "(device gone)";
    if (f.tUs < 0)
        return "(no frame)";
    std::string s;
    for (const Rec &r : f.recs)
        s += format("%s%u:%u=%d", s.empty() ? "" : " ", r.type, r.code, r.value);
    return s.empty() ? "(empty frame)" : s;
}

// ---- processes under test --------------------------------------------------------------

// The child writes its exec time here just before execve.
int64_t *execStamp;

struct Proc {
    pid_t pid = -1;
    int out = -1;       // its standard output and error, -1 when sent to a file
    std::string partial;
    std::deque<std::pair<int64_t, std::string>> lines;
    int64_t execUs = 0;
    int status = -1;
};

Proc spawn(const std::string &path, const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
           const std::string &outFile = "")
{
    Proc p;
    int pipeFds[2] = {-1, -1};
    if (outFile.empty() && pipe2(pipeFds, O_CLOEXEC) != 0)
        die("pipe failed");
    *execStamp = 0;
    p.pid = fork();
    if (p.pid == 0) {
        int outFd = outFile.empty() ? pipeFds[1] : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(outFd, 1);
        dup2(outFd, 2);
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        // An ignored or blocked signal would stay so across exec.
        for (int s = 1; s < NSIG; s++)
            signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char *> args, envp;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        *execStamp = nowUs();
        execve(path.c_str(), args.data(), envp.data());
        _exit(127);
    }
    if (p.pid < 0)
        die("fork failed");
    if (outFile.empty()) {
        close(pipeFds[1]);
        p.out = pipeFds[0];
        fcntl(p.out, F_SETFL, O_NONBLOCK);
    }
    return p;
}

void readOutput(Proc &p)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(p.out, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0) {
                close(p.out);
                p.out = -1;
            }
            return;
        }
        int64_t t = nowUs();
        p.partial.append(buf, size_t(n));
        size_t nl;
        while ((nl = p.partial.find('\n')) != std::string::npos) {
            p.lines.push_back({t, p.partial.substr(0, nl)});
            p.partial.erase(0, nl + 1);
        }
    }
}

using Timeline = std::vector<std::pair<int64_t, std::string>>; // lines as they were read

// Waits for the line, dropping the lines before it (they go to seen and
// timeline, when given); returns the time it was read, or -1.
int64_t waitLine(Proc &p, const std::string &text, double timeoutMs, std::string *seen = nullptr,
                 Timeline *timeline = nullptr)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    for (;;) {
        while (!p.lines.empty()) {
            auto [t, l] = p.lines.front();
            p.lines.pop_front();
            if (seen)
                *seen += l + "\n";
            if (timeline)
                timeline->push_back({t, l});
            if (l == text)
                return t;
        }
        int64_t left = end - nowUs();
        if (left <= 0 || p.out < 0)
            return -1;
        pollfd pf{p.out, POLLIN, 0};
        if (poll(&pf, 1, int(left / 1000) + 1) > 0)
            readOutput(p);
    }
}

bool fileHasLine(const std::string &path, const std::string &text)
{
    auto t = readFile(path);
    return t && t->find(text + "\n") != std::string::npos;
}

int waitExit(Proc &p, double timeoutMs)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    while (nowUs() < end) {
        int st;
        if (waitpid(p.pid, &st, WNOHANG) == p.pid) {
            p.status = st;
            if (p.out >= 0) {
                readOutput(p);
                close(p.out);
                p.out = -1;
            }
            return st;
        }
        if (p.out >= 0)
            readOutput(p);
        sleepMs(2);
    }
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &p.status, 0);
    return -1;
}

long statusField(pid_t pid, const char *field)
{
    auto s = readFile(format("/proc/%d/status", pid));
    if (!s)
        return -1;
    size_t at = s->find(std::string("\n") + field + ":");
    if (at == std::string::npos)
        return -1;
    return strtol(s->c_str() + at + strlen(field) + 2, nullptr, 10);
}

struct SchedStat {
    uint64_t runNs = 0, waitNs = 0, runs = 0;
};

SchedStat schedStat(pid_t pid)
{
    SchedStat s;
    auto t = readFile(format("/proc/%d/schedstat", pid));
    if (t)
        sscanf(t->c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64, &s.runNs, &s.waitNs, &s.runs);
    return s;
}

// /proc/PID/syscall of a sleeping process: number and arguments.
std::vector<unsigned long long> blockedIn(pid_t pid)
{
    std::vector<unsigned long long> v;
    auto t = readFile(format("/proc/%d/syscall", pid));
    if (!t)
        return v;
    const char *c = t->c_str();
    char *end;
    for (int i = 0; i < 4; i++) {
        unsigned long long x = strtoull(c, &end, 0);
        if (end == c)
            break;
        v.push_back(x);
        c = end;
    }
    return v;
}

bool waitBlockedInPoll(pid_t pid, double timeoutMs)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    do {
        auto v = blockedIn(pid);
        if (!v.empty() && (v[0] == SYS_poll || v[0] == SYS_ppoll))
            return true;
        sleepMs(1);
    } while (nowUs() < end);
    return false;
}

// ---- configurations ----------------------------------------------------------------------

struct KeyName {
    const char *name;
    int code;
};
// The keys the 32-line configuration hands out, in pin order.
const KeyName KEYS[] = {
    {"A", KEY_A}, {"B", KEY_B}, {"C", KEY_C}, {"D", KEY_D}, {"E", KEY_E}, {"F", KEY_F},
    {"G", KEY_G}, {"H", KEY_H}, {"I", KEY_I}, {"J", KEY_J}, {"K", KEY_K}, {"L", KEY_L},
    {"M", KEY_M}, {"N", KEY_N}, {"O", KEY_O}, {"P", KEY_P}, {"Q", KEY_Q}, {"R", KEY_R},
    {"S", KEY_S}, {"T", KEY_T}, {"U", KEY_U}, {"V", KEY_V}, {"W", KEY_W}, {"X", KEY_X},
    {"Y", KEY_Y}, {"Z", KEY_Z}, {"1", KEY_1}, {"2", KEY_2}, {"3", KEY_3}, {"4", KEY_4},
    {"5", KEY_5}, {"6", KEY_6}, {"7", KEY_7}, {"8", KEY_8}, {"9", KEY_9}, {"0", KEY_0},
    {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3}, {"F4", KEY_F4}, {"F5", KEY_F5}, {"F6", KEY_F6},
    {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9}, {"F10", KEY_F10}, {"F11", KEY_F11}, {"F12", KEY_F12},
};

constexpr int IRQ_LINE_0x20 = 4, IRQ_LINE_0x21 = 5;
constexpr int DAEMON_LINE = 17, FLOOR_LINE = 5, WAIT_FLOOR_LINE = 6;
// The floors on the character device take lines of their own: the sysfs
// floors' lines stay exported after those floors have gone.
constexpr int CHARDEV_FLOOR_LINE = 7, CHARDEV_WAIT_FLOOR_LINE = 8;
constexpr int DEBOUNCE_US = 20000;

// Every SoC line a key except the two expander interrupt lines, and all
// eight port A pins of both expanders: 30 + 16 keys.
std::map<int, int> bigPinKeys; // pin -> key code

std::string bigConfig(int debug)
{
    std::string c = format("# 32 lines, 2 expanders\nDEBUG %d\nIRQ %d 0x20\nIRQ %d 0x21\n", debug, IRQ_LINE_0x20,
                           IRQ_LINE_0x21);
    size_t k = 0;
    bigPinKeys.clear();
    for (int pin = 0; pin < 48; pin++) {
        if (pin == IRQ_LINE_0x20 || pin == IRQ_LINE_0x21)
            continue;
        c += format("%s %d\n", KEYS[k].name, pin);
        bigPinKeys[pin] = KEYS[k].code;
        k++;
    }
    return c;
}

std::string oneLineConfig(int debug, bool eager = false)
{
    return format("# one line\nDEBUG %d\nENTER %d\n%s", debug, DAEMON_LINE, eager ? "EAGER 1\n" : "");
}

// Keys on SoC lines 0..n-1 and nothing else: what a reload costs per line.
std::string linesConfig(int lines, int debug)
{
    std::string c = format("# %d lines\nDEBUG %d\n", lines, debug);
    for (int line = 0; line < lines; line++)
        c += format("%s %d\n", KEYS[line].name, line);
    return c;
}

// The keyboard's line beside a gamepad's button: BTN_SOUTH on pad 1.
constexpr int PAD_LINE = 18;
std::string padConfig(int debug)
{
    return format("# a key and a pad button\nDEBUG %d\nENTER %d\nPAD 1\nBTN_SOUTH %d\n", debug, DAEMON_LINE, PAD_LINE);
}

std::string writeConfig(const std::string &dir, const std::string &text)
{
    std::string d = std::string(WORK) + "/" + dir;
    mkdir(d.c_str(), 0755);
    std::string path = d + "/quillmox.cfg";
    if (!writeFile(path, text))
        die("cannot write " + path);
    return path;
}

std::string daemonPath, dynDaemonPath, floorPath, counterPath;
// The daemon of another source tree (bench/run --beside), empty without one.
std::string besidePath;

// How the daemon reaches the lines: sysfs is how it starts here without
// options.
enum class Backend { SYSFS, CHARDEV };

Proc startDaemon(const std::string &binary, const std::string &config, Backend backend = Backend::SYSFS,
                 const std::vector<std::string> &env = {}, const std::string &outFile = "")
{
    // The daemon names its keyboard after itself, so argv[0] is its name.
    std::vector<std::string> argv = {"quillmox"};
    if (backend == Backend::CHARDEV) {
        argv.push_back("--gpio=chardev");
        argv.push_back(std::string("--chip=") + MOCKUP_LABEL);
    }
    argv.push_back(config);
    return spawn(binary, argv, env, outFile);
}

void stopDaemon(Proc &p)
{
    kill(p.pid, SIGTERM);
    waitExit(p, 10000);
}

// The daemon is in its main loop, asleep in poll, and its keyboard is open
// for reading; false when any of that does not come in time.
bool daemonReady(Proc &d, Keyboard &kb, std::string *output = nullptr)
{
    return waitLine(d, "quillmox: Entering main loop", 15000, output) >= 0 &&
           waitBlockedInPoll(d.pid, 5000) && openKeyboard(kb, "quillmox", 5000);
}

// A field of /proc/PID/smaps_rollup, counted from the page tables, in KiB.
long smapsField(pid_t pid, const char *field)
{
    auto t = readFile(format("/proc/%d/smaps_rollup", pid));
    std::string key = std::string("\n") + field + ":";
    size_t at = t ? t->find(key) : std::string::npos;
    return at == std::string::npos ? -1 : strtol(t->c_str() + at + key.size(), nullptr, 10);
}

// One press and release of a SoC line, the button held holdMs after its
// press record; false when a frame is not the one expected. Latencies go to
// the vectors given.
bool pressLine(Keyboard &kb, int line, int code, std::vector<double> *press = nullptr,
               std::vector<double> *release = nullptr, int64_t minus = 0, std::string *why = nullptr,
               double holdMs = 0)
{
    for (int level : {0, 1}) {
        if (level == 1 && holdMs > 0)
            sleepMs(holdMs);
        int64_t t0 = nowUs();
        setLine(line, level);
        Frame f = nextFrame(kb, 3000);
        if (!isKeyFrame(f, code, 1 - level)) {
            if (why)
                *why = format("line %d %s: expected key %d=%d, got %s", line, level ? "release" : "press", code,
                              1 - level, describe(f).c_str());
            return false;
        }
        std::vector<double> *into = level == 0 ? press : release;
        if (into)
            into->push_back(double(f.tUs - t0 - minus) / 1000.0);
    }
    return true;
}

// An expander pin: its level on the chip, the INT output modelled on the
// interrupt line (low while the chip holds an interrupt, released once the
// daemon has read the port).
bool pressExpanderPin(Keyboard &kb, int pin, int code, std::string *why)
{
    int k = (pin - 32) / 8, bit = (pin - 32) % 8, addr = 0x20 + k;
    int irqLine = k == 0 ? IRQ_LINE_0x20 : IRQ_LINE_0x21;
    for (int level : {0, 1}) {
        setExpanderPins(addr, uint8_t(level ? 0xff : ~(1u << bit)));
        if (!expanderInterrupt(addr)) {
            *why = format("expander 0x%02x raised no interrupt", addr);
            return false;
        }
        setLine(irqLine, 0);
        Frame f = nextFrame(kb, 3000);
        for (int i = 0; i < 500 && expanderInterrupt(addr); i++)
            sleepMs(2);
        setLine(irqLine, 1);
        if (!isKeyFrame(f, code, 1 - level)) {
            *why = format("pin %d: expected key %d=%d, got %s", pin, code, 1 - level, describe(f).c_str());
            return false;
        }
    }
    return true;
}

// ---- results -----------------------------------------------------------------------------

std::map<std::string, std::string> host; // figures bench/run measured on the host
std::string rawLog;                      // every sample, kept in /bed/out/raw.txt

void raw(const std::string &name, const std::vector<double> &v)
{
    rawLog += name + ":";
    for (double x : v)
        rawLog += format(" %.3f", x);
    rawLog += "\n";
}

struct Latency {
    std::vector<double> daemonPress, daemonRelease, floorPress, floorRelease, waitPress, waitRelease;
    std::string error;
};

void rawLatency(const std::string &prefix, const Latency &lat)
{
    raw(prefix + "daemon press - 20 ms", lat.daemonPress);
    raw(prefix + "daemon release - 20 ms", lat.daemonRelease);
    raw(prefix + "floor press", lat.floorPress);
    raw(prefix + "floor release", lat.floorRelease);
    raw(prefix + "floor with a 20 ms wait, press - 20 ms", lat.waitPress);
    raw(prefix + "floor with a 20 ms wait, release - 20 ms", lat.waitRelease);
}

// The daemon with EAGER 1 beside the floor, measured in a phase of their own.
struct EagerLatency {
    std::vector<double> daemonPress, daemonRelease, floorPress, floorRelease;
    std::string error;
    std::vector<unsigned long long> blocked; // where the daemon sleeps after the last window
};

struct Syscalls {
    std::string error;
    int edges = 0, batches = 0;
    std::map<std::string, int> count; // name -> calls; poll split by result, ioctl GET_VALUES apart
    int keyWrites = 0, synWrites = 0, otherWrites = 0, wrongSize = 0;
    int events = 0, oddReads = 0; // edge events read, and reads not of whole events (character device)
};

struct Idle {
    std::string error;
    double seconds = 0;
    long voluntary = 0, involuntary = 0;
    uint64_t runs = 0, runNs = 0;
    std::string blocked;
};

struct Allocs {
    std::string error;
    bool eager = false;
    int presses = 0, keyLines = 0;
    allocCounts startup{}, loop{}, reload{};
};

struct MemoryUse {
    long peak = -1;    // the largest Rss sample, KiB
    long anon = -1;    // anonymous part of that sample, KiB
    long liveHwm = -1; // VmHWM as /proc/PID/status shows it, KiB
};

struct Memory {
    std::string error;
    MemoryUse big, one;
};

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

// ---- the phases ----------------------------------------------------------------------------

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

// A pause of 3..12 ms between presses, so that presses do not lock on to the
// timer tick.
unsigned jitterState = 12345;
void jitterPause()
{
    jitterState = jitterState * 1103515245 + 12345;
    sleepMs(3 + (jitterState >> 16) % 10);
}

// Starts a floor program and opens its keyboard.
bool startFloor(Proc &p, Keyboard &kb, const std::vector<std::string> &args, const std::string &name)
{
    p = spawn(floorPath, args);
    int64_t end = nowUs() + 10000000;
    bool ready = false;
    while (!ready && nowUs() < end && p.out >= 0) {
        readOutput(p);
        for (auto &[t, l] : p.lines)
            ready = ready || l.rfind("floor: ready", 0) == 0;
        sleepMs(5);
    }
    return ready && openKeyboard(kb, name, 5000);
}

// The floors beside a daemon on this backend: lines, keys, keyboard names.
struct Floors {
    int line, waitLine, code, waitCode;
    std::string name, waitName;
    std::vector<std::string> options;
};

Floors floorsFor(Backend backend)
{
    if (backend == Backend::CHARDEV)
        return {CHARDEV_FLOOR_LINE, CHARDEV_WAIT_FLOOR_LINE, KEY_F3, KEY_F4,
                "floor-chardev", "floor-chardev-wait", {std::string("--chip=") + MOCKUP_NODE}};
    return {FLOOR_LINE, WAIT_FLOOR_LINE, KEY_F1, KEY_F2, "floor", "floor-wait", {}};
}

std::vector<std::string> floorArgs(const Floors &f, int line, int code, const std::string &name,
                                   const char *debounceMs = nullptr)
{
    std::vector<std::string> args = {"floor"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.insert(args.end(), {std::to_string(line), std::to_string(code), name});
    if (debounceMs)
        args.push_back(debounceMs);
    return args;
}

Latency measureLatency(Keyboard &kbDaemon, Backend backend)
{
    Latency r;
    Proc floor, waiter;
    Keyboard kbFloor, kbWait;
    const Floors fl = floorsFor(backend);
    bool ok = startFloor(floor, kbFloor, floorArgs(fl, fl.line, fl.code, fl.name), fl.name) &&
              startFloor(waiter, kbWait, floorArgs(fl, fl.waitLine, fl.waitCode, fl.waitName, "20"), fl.waitName);
    std::string why = ok ? "" : "a floor program did not start";
    struct Subject {
        Keyboard &kb;
        int line, code;
        std::vector<double> *press, *release;
        int64_t minus;
    };
    Subject subjects[3] = {
        {kbFloor, fl.line, fl.code, &r.floorPress, &r.floorRelease, 0},
        {kbWait, fl.waitLine, fl.waitCode, &r.waitPress, &r.waitRelease, DEBOUNCE_US},
        {kbDaemon, DAEMON_LINE, KEY_ENTER, &r.daemonPress, &r.daemonRelease, DEBOUNCE_US},
    };
    // Warm-up, not counted: first touches of code and page cache.
    for (int i = 0; i < 5 && why.empty(); i++)
        for (Subject &sub : subjects)
            if (why.empty())
                pressLine(sub.kb, sub.line, sub.code, nullptr, nullptr, 0, &why);
    for (int i = 0; i < LATENCY_PRESSES && why.empty(); i++) {
        // Rotate who goes first, so that none always follows another.
        for (int turn = 0; turn < 3 && why.empty(); turn++) {
            Subject &sub = subjects[(i + turn) % 3];
            jitterPause();
            pressLine(sub.kb, sub.line, sub.code, sub.press, sub.release, sub.minus, &why);
        }
        if ((i + 1) % 50 == 0)
            progress("latency: %d of %d presses each", i + 1, LATENCY_PRESSES);
    }
    r.error = why;
    for (Proc *p : {&floor, &waiter})
        if (p->pid > 0) {
            kill(p->pid, SIGKILL);
            waitExit(*p, 5000);
        }
    close(kbFloor.fd);
    close(kbWait.fd);
    return r;
}

EagerLatency measureEagerLatency(Keyboard &kbDaemon)
{
    EagerLatency r;
    Proc floor;
    Keyboard kbFloor;
    std::string why = startFloor(floor, kbFloor, {"floor", std::to_string(FLOOR_LINE), std::to_string(KEY_F1), "floor"},
                                 "floor")
                          ? ""
                          : "the floor program did not start";
    struct Subject {
        Keyboard &kb;
        int line, code;
        std::vector<double> *press, *release;
    };
    Subject subjects[2] = {
        {kbFloor, FLOOR_LINE, KEY_F1, &r.floorPress, &r.floorRelease},
        {kbDaemon, DAEMON_LINE, KEY_ENTER, &r.daemonPress, &r.daemonRelease},
    };
    for (int i = 0; i < 5 && why.empty(); i++)
        for (Subject &sub : subjects)
            if (why.empty()) {
                sleepMs(EAGER_QUIET_MS);
                pressLine(sub.kb, sub.line, sub.code, nullptr, nullptr, 0, &why, EAGER_HOLD_MS);
            }
    for (int i = 0; i < LATENCY_PRESSES && why.empty(); i++) {
        for (int turn = 0; turn < 2 && why.empty(); turn++) {
            Subject &sub = subjects[(i + turn) % 2];
            sleepMs(EAGER_QUIET_MS);
            jitterPause();
            pressLine(sub.kb, sub.line, sub.code, sub.press, sub.release, 0, &why, EAGER_HOLD_MS);
        }
        if ((i + 1) % 50 == 0)
            progress("eager latency: %d of %d presses each", i + 1, LATENCY_PRESSES);
    }
    r.error = why;
    if (floor.pid > 0) {
        kill(floor.pid, SIGKILL);
        waitExit(floor, 5000);
    }
    close(kbFloor.fd);
    return r;
}

// A gamepad's button beside a keyboard key of the same daemon, presses
// interleaved: what the pad's own device costs over the keyboard's.
struct PadLatency {
    std::vector<double> padPress, padRelease, keyPress, keyRelease;
    std::string error;
};

PadLatency measurePadLatency(Keyboard &kbDaemon, Keyboard &pad)
{
    PadLatency r;
    struct Subject {
        Keyboard &kb;
        int line, code;
        std::vector<double> *press, *release;
    };
    Subject subjects[2] = {
        {kbDaemon, DAEMON_LINE, KEY_ENTER, &r.keyPress, &r.keyRelease},
        {pad, PAD_LINE, BTN_SOUTH, &r.padPress, &r.padRelease},
    };
    std::string why;
    for (int i = 0; i < 5 && why.empty(); i++)
        for (Subject &sub : subjects)
            if (why.empty())
                pressLine(sub.kb, sub.line, sub.code, nullptr, nullptr, 0, &why);
    for (int i = 0; i < LATENCY_PRESSES && why.empty(); i++) {
        for (int turn = 0; turn < 2 && why.empty(); turn++) {
            Subject &sub = subjects[(i + turn) % 2];
            jitterPause();
            pressLine(sub.kb, sub.line, sub.code, sub.press, sub.release, DEBOUNCE_US, &why);
        }
        if ((i + 1) % 50 == 0)
            progress("pad latency: %d of %d presses each", i + 1, LATENCY_PRESSES);
    }
    r.error = why;
    return r;
}

Syscalls countSyscalls(Proc &daemon, Keyboard &kb, Backend backend, const std::string &logName,
                       double holdMs = 0, int line = DAEMON_LINE, int code = KEY_ENTER)
{
    Syscalls r;
    const char *strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0) {
        r.error = "strace is not installed on the host (the guest uses the host's /usr)";
        return r;
    }
    std::string log = std::string(WORK) + "/" + logName;
    Proc tracer = spawn(strace, {"strace", "-xx", "-o", log, "-p", std::to_string(daemon.pid)});
    int64_t end = nowUs() + 10000000;
    bool attached = false;
    while (!attached && nowUs() < end) {
        readOutput(tracer);
        for (auto &[t, l] : tracer.lines)
            attached = attached || l.find("attached") != std::string::npos;
        sleepMs(5);
    }
    if (!attached) {
        r.error = "strace did not attach";
        kill(tracer.pid, SIGKILL);
        waitExit(tracer, 5000);
        return r;
    }
    sleepMs(200);
    std::string why;
    for (int i = 0; i < SYSCALL_PRESSES && why.empty(); i++) {
        if (pressLine(kb, line, code, nullptr, nullptr, 0, &why, holdMs)) {
            r.edges += 2;
            r.batches += 2;
        }
        jitterPause();
        sleepMs(holdMs);
    }
    sleepMs(200);
    kill(tracer.pid, SIGINT);
    waitExit(tracer, 10000);
    if (!why.empty()) {
        r.error = why;
        return r;
    }
    auto text = readFile(log);
    if (!text) {
        r.error = "no strace log";
        return r;
    }
    copyFile(log, "/bed/out/" + logName, 0644);
    // Lines: "poll([...], 35, 20) = 0 (Timeout)", "write(6, "\x00...", 16) = 16",
    // "ioctl(5, GPIO_V2_LINE_GET_VALUES_IOCTL, {mask=0x1} => {bits=0x1}) = 0"
    // (or the request as a number, where strace does not know it).
    const std::string getValues = format(", %#lx,", (unsigned long)GPIO_V2_LINE_GET_VALUES_IOCTL);
    // The wait that was running when strace attached is resumed as
    // restart_syscall or the same poll again; it is the first line and counts
    // as the wait for the first edge.
    size_t pos = 0;
    while (pos < text->size()) {
        size_t nl = text->find('\n', pos);
        std::string l = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text->size() : nl + 1;
        // The wait that strace's detach cuts off never returned.
        if (l.empty() || l.rfind("+++", 0) == 0 || l.rfind("---", 0) == 0 || l.find("<detached") != std::string::npos)
            continue;
        size_t paren = l.find('(');
        if (paren == std::string::npos)
            continue;
        std::string name = l.substr(0, paren);
        size_t eq = l.rfind(") = ");
        std::string result = eq == std::string::npos ? "" : l.substr(eq + 4);
        if (name == "restart_syscall")
            name = "poll";
        if (name == "poll" || name == "ppoll")
            name = result.rfind("0 (Timeout)", 0) == 0 ? "poll, timed out" : "poll, ready";
        if (name == "ioctl" &&
            (l.find("GPIO_V2_LINE_GET_VALUES_IOCTL") != std::string::npos || l.find(getValues) != std::string::npos))
            name = "ioctl GET_VALUES";
        r.count[name]++;
        if (name == "read" && backend == Backend::CHARDEV) {
            long got = strtol(result.c_str(), nullptr, 10);
            r.events += int(got / long(sizeof(gpio_v2_line_event)));
            if (got <= 0 || got % long(sizeof(gpio_v2_line_event)) != 0)
                r.oddReads++;
        }
        if (name == "write") {
            // input_event here (x86_64): 16 bytes of time, type at offset 16.
            size_t q = l.find('"');
            std::vector<int> bytes;
            for (size_t i = q + 1; i + 3 < l.size() && l.compare(i, 2, "\\x") == 0; i += 4)
                bytes.push_back(int(strtol(l.substr(i + 2, 2).c_str(), nullptr, 16)));
            if (result != std::to_string(sizeof(input_event)))
                r.wrongSize++;
            if (bytes.size() >= 18 && bytes[16] == EV_KEY && bytes[17] == 0)
                r.keyWrites++;
            else if (bytes.size() >= 18 && bytes[16] == EV_SYN && bytes[17] == 0)
                r.synWrites++;
            else
                r.otherWrites++;
        }
    }
    return r;
}

Idle measureIdle(Proc &daemon)
{
    Idle r;
    sleepMs(300);
    auto v = blockedIn(daemon.pid);
    if (v.size() >= 4)
        r.blocked = v[0] == SYS_poll ? format("poll, %llu entries, time-out %d", v[2], int(v[3] & 0xffffffff))
                                     : format("system call %llu", v[0]);
    long vol0 = statusField(daemon.pid, "voluntary_ctxt_switches");
    long inv0 = statusField(daemon.pid, "nonvoluntary_ctxt_switches");
    SchedStat s0 = schedStat(daemon.pid);
    int64_t t0 = nowUs();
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
    if (vol0 < 0 || s0.runs == 0)
        r.error = "no scheduler counters for the daemon";
    return r;
}

allocCounts readCounts(const allocCounts *shared)
{
    allocCounts c;
    memcpy(&c, shared, sizeof c);
    return c;
}

allocCounts minus(const allocCounts &a, const allocCounts &b)
{
    return {a.malloc - b.malloc, a.calloc - b.calloc, a.realloc - b.realloc, a.free - b.free,
            a.memalign - b.memalign};
}

Allocs countAllocations(bool eager, int presses)
{
    Allocs r;
    r.eager = eager;
    if (access(dynDaemonPath.c_str(), X_OK) != 0 || access(counterPath.c_str(), R_OK) != 0) {
        r.error = "no dynamic daemon build or allocation counter in the share";
        return r;
    }
    std::string cfg = writeConfig(eager ? "alloc-eager" : "alloc", oneLineConfig(3, eager));
    std::string countsPath = std::string(WORK) + "/alloc.counts";
    std::string outPath = std::string(WORK) + "/alloc.out";
    unlink(countsPath.c_str());
    Proc d = startDaemon(dynDaemonPath, cfg, Backend::SYSFS,
                         {"LD_PRELOAD=" + counterPath, "BENCH_ALLOC_FILE=" + countsPath}, outPath);
    int64_t end = nowUs() + 15000000;
    while (!fileHasLine(outPath, "quillmox: Entering main loop") && nowUs() < end)
        sleepMs(5);
    Keyboard kb;
    if (!fileHasLine(outPath, "quillmox: Entering main loop") || !waitBlockedInPoll(d.pid, 5000) ||
        !openKeyboard(kb, "quillmox", 5000)) {
        auto out = readFile(outPath);
        r.error = "the dynamic daemon did not start: " + (out ? *out : "");
        stopDaemon(d);
        return r;
    }
    int fd = open(countsPath.c_str(), O_RDONLY);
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
    stopDaemon(d);
    auto out = readFile(outPath);
    if (out) {
        for (size_t at = 0; (at = out->find("key press code", at)) != std::string::npos; at++)
            r.keyLines++;
    }
    r.startup = c0;
    r.loop = minus(c1, c0);
    r.reload = minus(c2, c1);
    r.error = why.empty() && !reloaded ? "the reload did not bring a new keyboard" : why;
    munmap(m, sizeof(allocCounts));
    close(kb.fd);
    return r;
}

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
    Proc d = startDaemon(daemonPath, config);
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
    for (int round = 0; round < 2 && why.empty(); round++) {
        if (big) {
            for (int line : {0, 17, 31})
                if (why.empty())
                    pressLine(kb, line, bigPinKeys[line], nullptr, nullptr, 0, &why);
            for (int pin : {32, 47})
                if (why.empty())
                    pressExpanderPin(kb, pin, bigPinKeys[pin], &why);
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

// One life of the daemon: exec to "Entering main loop", then one reload on
// SIGHUP. The daemon is stopped while SIGHUP and SIGTERM are queued, so it
// finds both at once: it reloads, then stops, and the stop's "Unloading
// config" line marks the end of the reload.
// Times in ms from begin to the steps' ends: the first line after from that
// is one of ends closes the set-up of lines and keyboard; the line before it
// closes the file. False when a line is missing.
bool stepsAfter(const Timeline &tl, int64_t begin, const std::string &from, const std::vector<std::string> &ends,
                const std::string &last, std::vector<double> &out)
{
    size_t i = 0;
    while (i < tl.size() && tl[i].second != from)
        i++;
    size_t j = i + 1;
    while (j < tl.size() && std::find(ends.begin(), ends.end(), tl[j].second) == ends.end())
        j++;
    size_t k = tl.empty() ? 0 : tl.size() - 1;
    if (i >= tl.size() || j >= tl.size() || tl[k].second != last)
        return false;
    int64_t t[] = {begin, tl[i].first, tl[j - 1].first, tl[j].first, tl[k].first};
    out.clear();
    for (int s = 1; s < 5; s++)
        out.push_back(double(t[s] - t[s - 1]) / 1000.0);
    return true;
}

const std::string LOADING = "quillmox: Loading config", UNLOADING = "quillmox: Unloading config";
const std::string MAIN_LOOP = "quillmox: Entering main loop", EXPANDERS = "quillmox: Run here!";

// The manager's end of NOTIFY_SOCKET, -1 when it cannot be made.
int notifySocket(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void drainSocket(int fd)
{
    char buf[1024];
    while (fd >= 0 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

// One life of the daemon: exec to "Entering main loop", then one reload on
// SIGHUP. The daemon is stopped while SIGHUP and SIGTERM are queued, so it
// finds both at once: it reloads, then stops, and the stop's "Unloading
// config" line marks the end of the reload. asService: the life as the
// service lives it, under a service manager (NOTIFY_SOCKET names a socket of
// ours, read after the life, so that the daemon never waits for room) and
// with a client holding the keyboard open.
bool startAndReload(const std::string &config, Backend backend, double *startMs, double *reloadMs, std::string &why,
                    LifeSteps *steps = nullptr, const std::string &binary = daemonPath,
                    bool asService = false)
{
    std::string notifyPath = std::string(WORK) + "/notify";
    int notify = asService ? notifySocket(notifyPath) : -1;
    if (asService && notify < 0)
        die("cannot make the notification socket");
    Proc d = startDaemon(binary, config, backend,
                         asService ? std::vector<std::string>{"NOTIFY_SOCKET=" + notifyPath} : std::vector<std::string>{});
    std::string seen;
    Timeline atStart, atReload;
    int64_t tMain = waitLine(d, MAIN_LOOP, 15000, &seen, &atStart);
    int64_t tExec = *execStamp;
    Keyboard client;
    if (tMain < 0 || !waitBlockedInPoll(d.pid, 5000) || (asService && !openKeyboard(client, "quillmox", 5000))) {
        why = "the daemon did not reach its main loop; it printed:\n" + seen;
        stopDaemon(d);
        if (client.fd >= 0)
            close(client.fd);
        if (notify >= 0)
            close(notify);
        return false;
    }
    *startMs = double(tMain - tExec) / 1000.0;
    drainSocket(notify);
    kill(d.pid, SIGSTOP);
    int st;
    waitpid(d.pid, &st, WUNTRACED);
    kill(d.pid, SIGHUP);
    kill(d.pid, SIGTERM);
    int64_t t0 = nowUs();
    kill(d.pid, SIGCONT);
    seen.clear();
    bool ok = waitLine(d, "quillmox: SIGHUP received; force config reload", 10000, &seen, &atReload) >= 0 &&
              waitLine(d, LOADING, 10000, &seen, &atReload) >= 0;
    int64_t tEnd = ok ? waitLine(d, UNLOADING, 10000, &seen, &atReload) : -1;
    int status = waitExit(d, 10000);
    if (client.fd >= 0)
        close(client.fd);
    drainSocket(notify);
    if (notify >= 0)
        close(notify);
    if (tEnd < 0 || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "reload or stop went wrong; the daemon printed:\n" + seen;
        return false;
    }
    *reloadMs = double(tEnd - t0) / 1000.0;
    std::vector<double> start, reload;
    if (steps && stepsAfter(atStart, tExec, LOADING, {EXPANDERS, MAIN_LOOP}, MAIN_LOOP, start)) {
        for (int s = 0; s < START_STEPS; s++)
            steps->start[s].push_back(start[s]);
    }
    // The reload's release ends where its loading begins.
    auto firstUnload = std::find_if(atReload.begin(), atReload.end(), [](auto &l) { return l.second == UNLOADING; });
    if (steps && firstUnload != atReload.end() &&
        stepsAfter(Timeline(firstUnload + 1, atReload.end()), firstUnload->first, LOADING, {EXPANDERS, UNLOADING},
                   UNLOADING, reload)) {
        steps->reload[0].push_back(double(firstUnload->first - t0) / 1000.0);
        for (int s = 0; s < 4; s++)
            steps->reload[s + 1].push_back(reload[s]);
    }
    return true;
}

// The character device's request takes all 32 lines; a line still exported
// through sysfs would be refused. The sysfs daemon of the memory phase has
// unexported them all by now: this only matters when that phase failed.
void unexportAll()
{
    int fd = open("/sys/class/gpio/unexport", O_WRONLY | O_CLOEXEC);
    for (int line = 0; fd >= 0 && line < 32; line++)
        if (access(format("/sys/class/gpio/gpio%d", line).c_str(), F_OK) == 0)
            (void)!write(fd, std::to_string(line).c_str(), std::to_string(line).size());
    if (fd >= 0)
        close(fd);
}

// The lives on the character device alternate with the sysfs ones, so that
// both see the same guest; a failure there leaves the sysfs figures whole.
bool chardevLives(Startup &r, const std::string &big, const std::string &one, bool counted)
{
    double s, l;
    if (!startAndReload(big, Backend::CHARDEV, &s, &l, r.chardevError, counted ? &r.chardevStepsBig : nullptr))
        return false;
    if (counted) {
        r.chardevStartBig.push_back(s);
        r.chardevReloadBig.push_back(l);
    }
    if (!startAndReload(one, Backend::CHARDEV, &s, &l, r.chardevError, counted ? &r.chardevStepsOne : nullptr))
        return false;
    if (counted) {
        r.chardevStartOne.push_back(s);
        r.chardevReloadOne.push_back(l);
    }
    return true;
}

Startup measureStartup()
{
    Startup r;
    std::string big = writeConfig("start-big", bigConfig(2));
    std::string one = writeConfig("start-one", oneLineConfig(2));
    double s, l;
    // A first life of each, not counted.
    if (!startAndReload(big, Backend::SYSFS, &s, &l, r.error) || !startAndReload(one, Backend::SYSFS, &s, &l, r.error))
        return r;
    unexportAll();
    bool chardev = chardevLives(r, big, one, false);
    for (int i = 0; i < STARTUP_RUNS; i++) {
        if (!startAndReload(big, Backend::SYSFS, &s, &l, r.error, &r.stepsBig))
            return r;
        r.startBig.push_back(s);
        r.reloadBig.push_back(l);
        if (!startAndReload(one, Backend::SYSFS, &s, &l, r.error, &r.stepsOne))
            return r;
        r.startOne.push_back(s);
        r.reloadOne.push_back(l);
        chardev = chardev && chardevLives(r, big, one, true);
    }
    return r;
}

// Lives of 1, 16 and 32 lines, one of each size after the other, on sysfs
// and on the character device, and of the daemon beside this one (when
// there is one) in turn with them, so that both see the same guest.
ReloadPerLine measureReloadPerLine()
{
    ReloadPerLine r;
    std::string configs[RELOAD_SIZES];
    for (int i = 0; i < RELOAD_SIZES; i++)
        configs[i] = writeConfig(format("reload-%d", RELOAD_LINES[i]), linesConfig(RELOAD_LINES[i], 2));
    int daemons = besidePath.empty() ? 1 : 2;
    double s, l;
    // A first life of each, not counted.
    for (int run = -1; run < RELOAD_LINE_RUNS; run++)
        for (int b = 0; b < 2; b++)
            for (int d = 0; d < daemons; d++)
                for (int i = 0; i < RELOAD_SIZES; i++) {
                    const std::string &binary = d == 0 ? daemonPath : besidePath;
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

// ---- the table ------------------------------------------------------------------------------

std::string table;

void row(const std::string &what, const std::string &measured, const std::string &reference, const std::string &verdict)
{
    table += format("%-34s %-50s %-46s %s\n", what.c_str(), measured.c_str(), reference.c_str(), verdict.c_str());
}

void note(const std::string &text)
{
    table += format("%-34s %s\n", "", text.c_str());
}

std::string kib(long bytes)
{
    return format("%.1f KiB", double(bytes) / 1024.0);
}

std::string hostValue(const std::string &key)
{
    auto it = host.find(key);
    return it == host.end() ? "" : it->second;
}

std::string range(const std::vector<double> &v)
{
    return format("%.2f ms (%.2f..%.2f)", percentile(v, 50), percentile(v, 0), percentile(v, 100));
}

// The daemon against the two floors of its run, press and release. On the
// character device the rows carry its name and the sample size goes to a note.
void latencyRowsFor(const Latency &r, Backend backend)
{
    bool chardev = backend == Backend::CHARDEV;
    auto rowsFor = [&](const char *edge, const std::vector<double> &d, const std::vector<double> &f,
                       const std::vector<double> &w) {
        double dm = percentile(d, 50), d99 = percentile(d, 99);
        double fm = percentile(f, 50), f99 = percentile(f, 99);
        double wm = percentile(w, 50), w99 = percentile(w, 99);
        std::string what = chardev ? format("chardev: %c%s -> record - 20 ms", edge[0] + ('a' - 'A'), edge + 1)
                                   : format("%s -> record - 20 ms (n=%zu)", edge, d.size());
        row(what, format("median %.3f ms, p99 %.3f ms", dm, d99), "", "");
        row("  floor, no debounce", format("median %.3f ms, p99 %.3f ms", fm, f99),
            format("over it: median %+.0f us x%.2f, p99 %+.0f us x%.2f", (dm - fm) * 1000, fm > 0 ? dm / fm : 0,
                   (d99 - f99) * 1000, f99 > 0 ? d99 / f99 : 0),
            (d99 - f99) * 1000 < 300 ? "met (p99 < +300 us)" : "NOT met (p99 < +300 us)");
        row("  floor, 20 ms poll wait, - 20 ms", format("median %.3f ms, p99 %.3f ms", wm, w99),
            format("over it: median %+.0f us, p99 %+.0f us", (dm - wm) * 1000, (d99 - w99) * 1000), "");
    };
    rowsFor("Press", r.daemonPress, r.floorPress, r.waitPress);
    rowsFor("Release", r.daemonRelease, r.floorRelease, r.waitRelease);
    if (chardev) {
        note(format("n=%zu each; daemon --gpio=chardev --chip=%s; its floors are the floor program on the", r.daemonPress.size(),
                    MOCKUP_LABEL));
        note("character device (one line request, one read of one event per edge), same waiting floor rule");
    } else {
        note("the waiting floor is the floor program debouncing as the daemon does, with one 20 ms poll time-out:");
        note("what any debounced loop pays here; the daemon's own cost is what lies above it");
    }
    note(format("presses: min daemon %.3f, floor %.3f, waiting floor %.3f ms; max %.3f, %.3f, %.3f ms",
                percentile(r.daemonPress, 0), percentile(r.floorPress, 0), percentile(r.waitPress, 0),
                percentile(r.daemonPress, 100), percentile(r.floorPress, 100), percentile(r.waitPress, 100)));
}

void eagerLatencyRows(const EagerLatency &r)
{
    if (r.daemonPress.size() < 200 || r.floorPress.size() < 200) {
        row("Eager latency edge -> record", "not measured", "", "-");
        note(r.error.empty() ? "too few presses" : r.error);
        return;
    }
    auto rowsFor = [&](const char *edge, const std::vector<double> &d, const std::vector<double> &f) {
        double dm = percentile(d, 50), d99 = percentile(d, 99);
        double fm = percentile(f, 50), f99 = percentile(f, 99);
        row(format("EAGER 1: %s -> record (n=%zu)", edge, d.size()), format("median %.3f ms, p99 %.3f ms", dm, d99),
            "", "");
        bool met = (dm - fm) * 1000 < 300 && (d99 - f99) * 1000 < 300;
        row("  floor, no debounce, same phase", format("median %.3f ms, p99 %.3f ms", fm, f99),
            format("over it: median %+.0f us, p99 %+.0f us", (dm - fm) * 1000, (d99 - f99) * 1000),
            met ? "met (both < +300 us)" : "NOT met (both < +300 us)");
    };
    rowsFor("press", r.daemonPress, r.floorPress);
    rowsFor("release", r.daemonRelease, r.floorRelease);
    note(format("no 20 ms to take off: the first edge is the record; held %.0f ms, %.0f ms + 3..12 ms between presses",
                EAGER_HOLD_MS, EAGER_QUIET_MS));
    note(format("presses: min daemon %.3f, floor %.3f ms; max %.3f, %.3f ms", percentile(r.daemonPress, 0),
                percentile(r.floorPress, 0), percentile(r.daemonPress, 100), percentile(r.floorPress, 100)));
    const auto &b = r.blocked;
    note(b.size() >= 4 && b[0] == SYS_poll
             ? format("after the last window: asleep in poll, time-out %d", int(b[3] & 0xffffffff))
             : std::string("after the last window: not asleep in poll"));
}

void padLatencyRows(const PadLatency &r)
{
    if (r.padPress.size() < 200 || r.keyPress.size() < 200) {
        row("Pad: latency edge -> record", "not measured", "", "-");
        note(r.error.empty() ? "too few presses" : r.error);
        return;
    }
    auto rowsFor = [&](const char *edge, const std::vector<double> &p, const std::vector<double> &k) {
        double pm = percentile(p, 50), p99 = percentile(p, 99);
        double km = percentile(k, 50), k99 = percentile(k, 99);
        row(format("Pad: %s -> record - 20 ms", edge), format("median %.3f ms, p99 %.3f ms", pm, p99),
            format("keyboard: median %.3f ms, p99 %.3f ms", km, k99), "");
        note(format("over the keyboard: median %+.0f us, p99 %+.0f us (n=%zu each)", (pm - km) * 1000,
                    (p99 - k99) * 1000, p.size()));
    };
    rowsFor("press", r.padPress, r.keyPress);
    rowsFor("release", r.padRelease, r.keyRelease);
    note(format("one daemon: ENTER on line %d, BTN_SOUTH of \"quillmox gamepad 1\" on line %d, presses interleaved",
                DAEMON_LINE, PAD_LINE));
}

bool enoughPresses(const Latency &r)
{
    return r.daemonPress.size() >= 200 && r.floorPress.size() >= 200 && r.waitPress.size() >= 200;
}

void latencyRows(const Latency &r)
{
    if (!enoughPresses(r)) {
        row("Latency edge -> record", "not measured", "", "-");
        note(r.error.empty() ? "too few presses" : r.error);
        return;
    }
    latencyRowsFor(r, Backend::SYSFS);
}

// sysfs gives the comparison between the two daemons and the two floors.
void chardevLatencyRows(const Latency &r, const Latency &sysfs)
{
    if (!enoughPresses(r)) {
        row("chardev: latency edge -> record", "not measured", "", "-");
        note(r.error.empty() ? "too few presses" : r.error);
        return;
    }
    latencyRowsFor(r, Backend::CHARDEV);
    if (!enoughPresses(sysfs))
        return;
    auto diff = [](const std::vector<double> &a, const std::vector<double> &b, double p) {
        return (percentile(a, p) - percentile(b, p)) * 1000;
    };
    note(format("against sysfs: daemon press median %+.0f us, p99 %+.0f us; release %+.0f, %+.0f us; "
                "floor press %+.0f, %+.0f us",
                diff(r.daemonPress, sysfs.daemonPress, 50), diff(r.daemonPress, sysfs.daemonPress, 99),
                diff(r.daemonRelease, sysfs.daemonRelease, 50), diff(r.daemonRelease, sysfs.daemonRelease, 99),
                diff(r.floorPress, sysfs.floorPress, 50), diff(r.floorPress, sysfs.floorPress, 99)));
}

void syscallRows(const Syscalls &r, const std::string &label = "")
{
    if (!r.error.empty() || r.edges == 0) {
        row(label + "System calls per edge / batch", "not measured", "", "-");
        note(r.error);
        return;
    }
    auto per = [&](const std::string &name, int n) {
        auto it = r.count.find(name);
        return double(it == r.count.end() ? 0 : it->second) / n;
    };
    double poll1 = per("poll, ready", r.edges), lseek1 = per("lseek", r.edges), read1 = per("read", r.edges);
    double poll0 = per("poll, timed out", r.batches), write1 = per("write", r.batches);
    std::string others;
    int otherCalls = 0;
    for (auto &[name, n] : r.count)
        if (name != "poll, ready" && name != "poll, timed out" && name != "lseek" && name != "read" && name != "write") {
            others += format("%s%s %d", others.empty() ? "" : ", ", name.c_str(), n);
            otherCalls += n;
        }
    bool edgeOk = poll1 <= 1.0 && lseek1 <= 1.0 && read1 <= 1.0 && otherCalls == 0;
    row(label.empty() ? format("Syscalls per edge (%d edges)", r.edges) : format("%ssyscalls/edge (%d)", label.c_str(), r.edges),
        format("poll %.2f, lseek %.2f, read %.2f", poll1, lseek1, read1),
        "goal <= 1 poll, 1 lseek, 1 read", edgeOk ? "met" : "NOT met");
    bool batchOk = r.keyWrites == r.batches && r.synWrites == r.batches && r.otherWrites == 0 &&
                   r.wrongSize == 0 && otherCalls == 0;
    row(label.empty() ? format("Syscalls per key batch (%d)", r.batches)
                      : format("%ssyscalls/batch (%d)", label.c_str(), r.batches),
        format("poll (time-out) %.2f, write %.2f", poll0, write1),
        format("goal 1 write per record + 1 SYN"), batchOk ? "met" : "NOT met");
    note(format("writes: %d key records, %d SYN, %d other, %d not of %zu bytes (input_event here)", r.keyWrites,
                r.synWrites, r.otherWrites, r.wrongSize, sizeof(input_event)));
    note(format("other system calls in the loop: %s (strace -p, %d presses)", others.empty() ? "none" : others.c_str(),
                r.edges / 2));
}

// On the character device an edge is one event on the request's descriptor
// and the sampling pass reads every level with one ioctl.
void chardevSyscallRows(const Syscalls &r)
{
    if (!r.error.empty() || r.edges == 0) {
        row("chardev: system calls", "not measured", "", "-");
        note(r.error);
        return;
    }
    auto calls = [&](const std::string &name) {
        auto it = r.count.find(name);
        return it == r.count.end() ? 0 : it->second;
    };
    double poll1 = double(calls("poll, ready")) / r.edges, read1 = double(calls("read")) / r.edges;
    double poll0 = double(calls("poll, timed out")) / r.batches;
    double ioctl0 = double(calls("ioctl GET_VALUES")) / r.batches, write1 = double(calls("write")) / r.batches;
    std::string others;
    int otherCalls = 0;
    for (auto &[name, n] : r.count)
        if (name != "poll, ready" && name != "poll, timed out" && name != "read" && name != "ioctl GET_VALUES" &&
            name != "write") {
            others += format("%s%s %d", others.empty() ? "" : ", ", name.c_str(), n);
            otherCalls += n;
        }
    bool edgeOk = poll1 <= 1.0 && read1 <= 1.0 && r.events == r.edges && r.oddReads == 0 && otherCalls == 0;
    row(format("chardev: syscalls per edge (%d)", r.edges), format("poll %.2f, read %.2f", poll1, read1),
        "goal 1 poll + 1 read", edgeOk ? "met" : "NOT met");
    bool batchOk = calls("ioctl GET_VALUES") == r.batches && r.keyWrites == r.batches && r.synWrites == r.batches &&
                   r.otherWrites == 0 && r.wrongSize == 0 && otherCalls == 0;
    row(format("chardev: syscalls per batch (%d)", r.batches),
        format("poll (time-out) %.2f, ioctl %.2f, write %.2f", poll0, ioctl0, write1),
        "goal 1 GET_VALUES + 1 write per record + SYN", batchOk ? "met" : "NOT met");
    note(format("reads: %d edge events in %d reads (%zu bytes an event), %d not of whole events", r.events,
                calls("read"), sizeof(gpio_v2_line_event), r.oddReads));
    note(format("writes: %d key records, %d SYN, %d other, %d not of %zu bytes", r.keyWrites, r.synWrites,
                r.otherWrites, r.wrongSize, sizeof(input_event)));
    note(format("other system calls in the loop: %s (strace -p, %d presses)", others.empty() ? "none" : others.c_str(),
                r.edges / 2));
}

void idleRows(const Idle &r)
{
    if (!r.error.empty()) {
        row("Idle wake-ups", "not measured", "", "-");
        note(r.error);
        return;
    }
    row(format("Idle wake-ups in %.0f s", r.seconds),
        format("%" PRIu64 " (ctx switches %ld voluntary, %ld forced)", r.runs, r.voluntary, r.involuntary),
        "goal 0", r.runs == 0 && r.voluntary == 0 ? "met" : "NOT met");
    note(format("asleep in %s; CPU used meanwhile %" PRIu64 " ns", r.blocked.c_str(), r.runNs));
}

void allocRows(const Allocs &r)
{
    if (!r.error.empty()) {
        row(r.eager ? "EAGER 1: allocations in the loop" : "Allocations in the loop", "not measured", "", "-");
        note(r.error);
        return;
    }
    const allocCounts &l = r.loop;
    uint64_t total = l.malloc + l.calloc + l.realloc + l.memalign;
    row(format("%s %d presses", r.eager ? "EAGER 1: allocations," : "Allocations,", r.presses),
        format("malloc %" PRIu64 ", calloc %" PRIu64 ", realloc %" PRIu64 ", memalign %" PRIu64 ", free %" PRIu64,
               l.malloc, l.calloc, l.realloc, l.memalign, l.free),
        "goal 0", total == 0 && l.free == 0 ? "met" : "NOT met");
    note(format("counter live: start-up made %" PRIu64 " malloc, one reload %" PRIu64 " malloc (outside the loop)",
                r.startup.malloc, r.reload.malloc));
    note(format("dynamic build, LD_PRELOAD counter, DEBUG 3 (%d press lines printed)", r.keyLines));
}

void memoryRows(const Memory &r)
{
    if (!r.error.empty() || r.big.peak < 0) {
        row("Peak RSS", "not measured", "", "-");
        note(r.error);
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

void startupRows(const Startup &r)
{
    if (!r.error.empty() || r.startBig.empty()) {
        row("Start-up / reload", "not measured", "", "-");
        note(r.error);
        return;
    }
    double sb = percentile(r.startBig, 50), so = percentile(r.startOne, 50);
    double rb = percentile(r.reloadBig, 50), ro = percentile(r.reloadOne, 50);
    row("Start-up, exec -> main loop", "32+2: " + range(r.startBig), "1 line: " + range(r.startOne), "");
    note(format("grows by %.2f ms for 31 more lines and 2 expanders (%.3f ms per line)", sb - so, (sb - so) / 31));
    row("One reload (SIGHUP -> ready)", "32+2: " + range(r.reloadBig), "1 line: " + range(r.reloadOne), "");
    note(format("grows by %.2f ms (%.3f ms per line); medians of %zu lives each, min..max", rb - ro, (rb - ro) / 31,
                r.startBig.size()));
}

// The same lives on the character device, held against sysfs's 32+2: one
// request instead of an export, a direction and an edge file per line.
void chardevStartupRows(const Startup &r)
{
    if (!r.chardevError.empty() || r.chardevStartBig.empty()) {
        row("chardev: start-up / reload", "not measured", "", "-");
        note(r.chardevError.empty() ? "no lives on the character device (the sysfs ones failed first)" : r.chardevError);
        return;
    }
    auto against = [](const std::vector<double> &sysfs, const std::vector<double> &chardev) {
        if (sysfs.empty())
            return std::string("sysfs not measured");
        double s = percentile(sysfs, 50), c = percentile(chardev, 50);
        return format("sysfs 32+2: %.2f ms (x%.2f); goal < 1/2", s, s > 0 ? c / s : 0);
    };
    auto verdict = [](const std::vector<double> &sysfs, const std::vector<double> &chardev) {
        if (sysfs.empty())
            return std::string("-");
        return std::string(percentile(chardev, 50) < percentile(sysfs, 50) / 2 ? "met" : "NOT met");
    };
    // The steps in which the backends differ, each with its 1-line figure.
    auto stepRow = [&](const char *what, const std::vector<double> &sysfs, const std::vector<double> &sysfsOne,
                       const std::vector<double> &big, const std::vector<double> &one) {
        if (big.size() != r.chardevStartBig.size() || sysfs.empty() || sysfsOne.empty() || one.empty()) {
            row(what, "not measured (a message was missing)", "", "-");
            return;
        }
        row(what, format("32+2: %.2f ms, 1 line: %.2f ms", percentile(big, 50), percentile(one, 50)),
            against(sysfs, big), verdict(sysfs, big));
        note(format("sysfs 1 line: %.2f ms; 31 more lines cost chardev %+.2f ms, sysfs %+.2f ms",
                    percentile(sysfsOne, 50), percentile(big, 50) - percentile(one, 50),
                    percentile(sysfs, 50) - percentile(sysfsOne, 50)));
    };
    auto otherSteps = [](const char *what, const LifeSteps &c, const LifeSteps &s, bool reload,
                         std::initializer_list<std::pair<int, const char *>> steps) {
        std::string t;
        for (auto [i, name] : steps) {
            const std::vector<double> &cv = reload ? c.reload[i] : c.start[i], &sv = reload ? s.reload[i] : s.start[i];
            t += format("%s%s %.2f | %.2f", t.empty() ? "" : ", ", name, percentile(cv, 50), percentile(sv, 50));
        }
        note(format("%s, 32+2, chardev | sysfs: %s ms", what, t.c_str()));
    };
    double sb = percentile(r.chardevStartBig, 50), so = percentile(r.chardevStartOne, 50);
    double rb = percentile(r.chardevReloadBig, 50), ro = percentile(r.chardevReloadOne, 50);
    row("chardev: start-up, exec -> loop", "32+2: " + range(r.chardevStartBig), against(r.startBig, r.chardevStartBig),
        verdict(r.startBig, r.chardevStartBig));
    note(format("1 line: %s; grows by %.2f ms for 31 more lines and 2 expanders (%.3f ms per line)",
                range(r.chardevStartOne).c_str(), sb - so, (sb - so) / 31));
    stepRow("  its step: lines + keyboard", r.stepsBig.start[2], r.stepsOne.start[2], r.chardevStepsBig.start[2],
            r.chardevStepsOne.start[2]);
    otherSteps("other steps", r.chardevStepsBig, r.stepsBig, false,
               {{0, "exec -> 'Loading config'"}, {1, "the file"}, {3, "expanders"}});
    row("chardev: reload (SIGHUP -> ready)", "32+2: " + range(r.chardevReloadBig),
        against(r.reloadBig, r.chardevReloadBig), verdict(r.reloadBig, r.chardevReloadBig));
    note(format("1 line: %s; grows by %.2f ms (%.3f ms per line); %zu lives each, between the sysfs ones",
                range(r.chardevReloadOne).c_str(), rb - ro, (rb - ro) / 31, r.chardevStartBig.size()));
    stepRow("  its step: release", r.stepsBig.reload[1], r.stepsOne.reload[1], r.chardevStepsBig.reload[1],
            r.chardevStepsOne.reload[1]);
    stepRow("  its step: lines + keyboard", r.stepsBig.reload[3], r.stepsOne.reload[3], r.chardevStepsBig.reload[3],
            r.chardevStepsOne.reload[3]);
    otherSteps("other steps", r.chardevStepsBig, r.stepsBig, true,
               {{0, "signal -> 'Unloading config'"}, {2, "the file"}, {4, "expanders, stop"}});
    note("steps from the daemon's messages as they arrive: 'Loading config', the file's last message, "
         "'Run here!' (expanders), the next;");
    note("the keyboard is set up (in 'lines + keyboard') and released (in 'release') by the same code on both");
}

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

// The reload per line, both ways it is timed.
void reloadPerLineRows(const ReloadPerLine &r)
{
    if (!r.error.empty() || r.ms[0][0][0].empty() || r.ms[1][0][0].empty()) {
        row("Reload, 1 / 16 / 32 lines", "not measured", "", "-");
        note(r.error);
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

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    int64_t tBegin = nowUs();
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        die("mmap failed");
    execStamp = static_cast<int64_t *>(page);

    if (auto h = readFile("/bed/share/host.txt")) {
        size_t pos = 0;
        while (pos < h->size()) {
            size_t nl = h->find('\n', pos);
            std::string l = h->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? h->size() : nl + 1;
            size_t eq = l.find('=');
            if (eq != std::string::npos)
                host[l.substr(0, eq)] = l.substr(eq + 1);
        }
    }

    mkdir(WORK, 0755);
    daemonPath = std::string(WORK) + "/quillmox";
    dynDaemonPath = std::string(WORK) + "/dyn/quillmox";
    floorPath = std::string(WORK) + "/floor";
    counterPath = std::string(WORK) + "/alloc_count.so";
    mkdir((std::string(WORK) + "/dyn").c_str(), 0755);
    if (!copyFile("/bed/quillmox", daemonPath, 0755) || !copyFile("/bed/share/floor", floorPath, 0755))
        die("cannot copy the daemon and the floor program to tmpfs");
    copyFile("/bed/share/quillmox-dynamic", dynDaemonPath, 0755);
    copyFile("/bed/share/alloc_count.so", counterPath, 0644);
    // The daemon beside this one under the same name, as each names its keyboard.
    mkdir((std::string(WORK) + "/beside").c_str(), 0755);
    if (access("/bed/share/quillmox-beside", X_OK) == 0) {
        besidePath = std::string(WORK) + "/beside/quillmox";
        if (!copyFile("/bed/share/quillmox-beside", besidePath, 0755))
            die("cannot copy the daemon beside to tmpfs");
    }
    // bench/run --reload: only the start-up and reload phases.
    bool all = hostValue("only") != "reload";

    std::string err;
    if (!loadModule("/bed/modules/gpio-mockup.ko", "gpio_mockup_ranges=0,32", err) ||
        !loadModule("/bed/modules/mcp23017_sim.ko", "addrs=0x20,0x21 bank=0", err))
        die(err);
    for (int l = 0; l < 32; l++) {
        lineFd[l] = open(format("%s/%d", MOCKUP_DIR, l).c_str(), O_WRONLY | O_CLOEXEC);
        if (lineFd[l] < 0)
            die(format("no gpio-mockup line %d", l));
        // The model starts with every line low; a released button reads high.
        setLine(l, 1);
    }
    setExpanderPins(0x20, 0xff);
    setExpanderPins(0x21, 0xff);

    Latency lat, cdevLat;
    Idle idle;
    Syscalls sc, eagerSc, cdevSc, padSc;
    EagerLatency eagerLat;
    PadLatency padLat;
    Allocs al, eagerAl;
    Memory mem;
    if (all) {
        // The daemon under test for latency, system calls and idle: one line.
        progress("latency: daemon and floor, %d presses each, interleaved", LATENCY_PRESSES);
        Proc daemon = startDaemon(daemonPath, writeConfig("loop", oneLineConfig(1)));
        Keyboard kb;
        if (!daemonReady(daemon, kb))
            die("the daemon did not start");
        lat = measureLatency(kb, Backend::SYSFS);
        rawLatency("", lat);
        // Idle right after the presses: the last was a release, so no repeat is
        // pending and the loop must sleep for good.
        progress("idle: %d s without input", IDLE_SECONDS);
        idle = measureIdle(daemon);
        progress("system calls: %d presses under strace", SYSCALL_PRESSES);
        sc = countSyscalls(daemon, kb, Backend::SYSFS, "loop.strace");
        stopDaemon(daemon);
        close(kb.fd);

        // The same daemon with EAGER 1, beside the floor in a phase of its own.
        progress("eager latency: daemon with EAGER 1 and floor, %d presses each, interleaved", LATENCY_PRESSES);
        Proc eager = startDaemon(daemonPath, writeConfig("eager", oneLineConfig(1, true)));
        Keyboard kbEager;
        if (!daemonReady(eager, kbEager))
            die("the eager daemon did not start");
        eagerLat = measureEagerLatency(kbEager);
        raw("eager daemon press", eagerLat.daemonPress);
        raw("eager daemon release", eagerLat.daemonRelease);
        raw("floor press, eager phase", eagerLat.floorPress);
        raw("floor release, eager phase", eagerLat.floorRelease);
        // After its last window the loop must sleep for good, as in deferred mode.
        sleepMs(300);
        eagerLat.blocked = blockedIn(eager.pid);
        progress("eager system calls: %d presses under strace", SYSCALL_PRESSES);
        eagerSc = countSyscalls(eager, kbEager, Backend::SYSFS, "loop-eager.strace", EAGER_HOLD_MS);
        stopDaemon(eager);
        close(kbEager.fd);

        // The same on the character device, with floors that use it too. A
        // failure here is reported in its rows; the rest still runs.
        progress("latency on the character device: daemon and floors, %d presses each, interleaved", LATENCY_PRESSES);
        Proc cdev = startDaemon(daemonPath, writeConfig("loop-chardev", oneLineConfig(1)), Backend::CHARDEV);
        Keyboard kbc;
        std::string cdevOut;
        if (!daemonReady(cdev, kbc, &cdevOut)) {
            cdevLat.error = cdevSc.error = "the daemon did not start on the character device; it printed:\n" + cdevOut;
        } else {
            cdevLat = measureLatency(kbc, Backend::CHARDEV);
            rawLatency("chardev ", cdevLat);
            progress("system calls on the character device: %d presses under strace", SYSCALL_PRESSES);
            cdevSc = countSyscalls(cdev, kbc, Backend::CHARDEV, "loop-chardev.strace");
        }
        stopDaemon(cdev);
        if (kbc.fd >= 0)
            close(kbc.fd);

        // A gamepad beside the keyboard, in a daemon of its own.
        progress("pad latency: a pad button and a key of one daemon, %d presses each, interleaved", LATENCY_PRESSES);
        Proc padDaemon = startDaemon(daemonPath, writeConfig("pad", padConfig(1)));
        Keyboard kbPadDaemon, pad;
        if (!daemonReady(padDaemon, kbPadDaemon) || !openKeyboard(pad, "quillmox gamepad 1", 5000)) {
            padLat.error = padSc.error = "the daemon with a pad did not start, or its pad did not appear";
        } else {
            padLat = measurePadLatency(kbPadDaemon, pad);
            raw("pad press - 20 ms", padLat.padPress);
            raw("pad release - 20 ms", padLat.padRelease);
            raw("key press beside the pad - 20 ms", padLat.keyPress);
            raw("key release beside the pad - 20 ms", padLat.keyRelease);
            progress("pad system calls: %d presses under strace", SYSCALL_PRESSES);
            padSc = countSyscalls(padDaemon, pad, Backend::SYSFS, "loop-pad.strace", 0, PAD_LINE, BTN_SOUTH);
        }
        stopDaemon(padDaemon);
        for (Keyboard *k : {&kbPadDaemon, &pad})
            if (k->fd >= 0)
                close(k->fd);

        progress("allocations: dynamic build, %d presses", ALLOC_PRESSES);
        al = countAllocations(false, ALLOC_PRESSES);
        progress("allocations: dynamic build with EAGER 1, %d presses", EAGER_ALLOC_PRESSES);
        eagerAl = countAllocations(true, EAGER_ALLOC_PRESSES);
        progress("memory: 32 lines + 2 expanders, and 1 line");
        mem = measureMemory();
    }
    progress("start-up and reload: %d lives each of 32 lines + 2 expanders and of 1 line, sysfs and chardev",
             STARTUP_RUNS);
    Startup su = measureStartup();
    raw("start-up 32+2", su.startBig);
    raw("start-up 1 line", su.startOne);
    raw("reload 32+2", su.reloadBig);
    raw("reload 1 line", su.reloadOne);
    raw("chardev start-up 32+2", su.chardevStartBig);
    raw("chardev start-up 1 line", su.chardevStartOne);
    raw("chardev reload 32+2", su.chardevReloadBig);
    raw("chardev reload 1 line", su.chardevReloadOne);
    auto rawSteps = [](const char *what, const LifeSteps &l) {
        for (int s = 0; s < START_STEPS; s++)
            raw(format("%s, start-up step %d", what, s), l.start[s]);
        for (int s = 0; s < RELOAD_STEPS; s++)
            raw(format("%s, reload step %d", what, s), l.reload[s]);
    };
    rawSteps("32+2", su.stepsBig);
    rawSteps("1 line", su.stepsOne);
    rawSteps("chardev 32+2", su.chardevStepsBig);
    rawSteps("chardev 1 line", su.chardevStepsOne);
    progress("reload per line: %d lives each of 1, 16 and 32 lines, sysfs and chardev%s", RELOAD_LINE_RUNS,
             besidePath.empty() ? "" : ", in turn with the daemon beside");
    ReloadPerLine perLine = measureReloadPerLine();
    for (int b = 0; b < 2; b++)
        for (int d = 0; d < 2; d++)
            for (int i = 0; i < RELOAD_SIZES; i++)
                if (!perLine.ms[b][d][i].empty()) {
                    std::string what = format("%s%sreload %d lines", d ? "beside: " : "", b ? "chardev " : "",
                                              RELOAD_LINES[i]);
                    raw(what, perLine.ms[b][d][i]);
                    raw(what + ", release", perLine.releaseMs[b][d][i]);
                    raw(what + ", load", perLine.loadMs[b][d][i]);
                }

    utsname u;
    uname(&u);
    table += format("quillmox benchmarks: guest kernel %s, QEMU TCG, %ld CPU; host load at start %s\n", u.release,
                    sysconf(_SC_NPROCESSORS_ONLN), hostValue("load").c_str());
    if (!hostValue("source").empty())
        table += format("daemon built from %s\n", hostValue("source").c_str());
    if (!besidePath.empty())
        table += format("beside it, in the reload rows: the daemon built from %s\n", hostValue("beside_source").c_str());
    // Without high-resolution timers every time-out ends on a tick.
    auto timers = readFile("/proc/timer_list");
    bool hres = timers && timers->find(".hres_active    : 1") != std::string::npos;
    table += format("guest timers: %s\n", hres ? "high resolution (hres_active 1)"
                                              : "periodic tick only (hres_active 0): time-outs end on the next tick");
    table += format("%-34s %-50s %-46s %s\n", "Figure", "Measured", "Reference / goal", "Goal");
    if (all) {
        latencyRows(lat);
        eagerLatencyRows(eagerLat);
        chardevLatencyRows(cdevLat, lat);
        padLatencyRows(padLat);
        syscallRows(sc);
        syscallRows(eagerSc, "EAGER 1: ");
        if (eagerSc.error.empty())
            note("the timed-out poll of a batch is the end of the window its record opened");
        chardevSyscallRows(cdevSc);
        syscallRows(padSc, "Pad: ");
        idleRows(idle);
        allocRows(al);
        allocRows(eagerAl);
        memoryRows(mem);
    }
    startupRows(su);
    chardevStartupRows(su);
    reloadPerLineRows(perLine);
    table += format("guest time for all measurements: %.0f s\n", double(nowUs() - tBegin) / 1e6);

    writeFile("/bed/out/table.txt", table);
    writeFile("/bed/out/raw.txt", rawLog);
    progress("done; the table is in /bed/out/table.txt");
    fflush(stdout);
    return 0;
}
