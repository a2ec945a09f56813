// Buttons and levels: presses and releases on SoC lines and expander pins, a
// chattering line, an encoder turned, and the daemon's lines as sysfs and the character device
// show them (gpio, exported), held from it or found free (hold, free).
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/gpio.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bedrive.h"

namespace bed {

namespace {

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
    for (const std::string &l : splitLines(*text)) {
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

} // namespace

bool Run::setLine(int line, int level)
{
    auto it = lineLevel.find(line);
    if (it != lineLevel.end() && it->second == level)
        return true;
    lineLevel[line] = level;
    return writeFile(mockDir + "/" + std::to_string(line), level ? "1" : "0", O_WRONLY);
}

// press PINS / release PINS: SoC lines, and expander pins changed one port
// of a chip in one write.
std::string Run::stepPress(const Step &st)
{
    const auto &a = st.args;
    const std::string &cmd = a[0];
    if (a.size() < 2)
        return cmd + " needs pins";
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
        if (!parseInt(a[i], p) || p < 0 || p > 223)
            return "bad pin '" + a[i] + "'";
        int level = cmd == "press" ? 0 : 1;
        if (p < 32) {
            if (sc.toSupply.count((int)p)) // the button connects the line to 3V3
                level = 1 - level;
            lineLevel.erase((int)p); // always write: the step is the edge
            if (!setLine((int)p, level))
                return format("cannot set line %ld", p);
        } else {
            // 160..223: a PCF8574A's pins, at 0x38..0x3f.
            int port = p < 96 || p >= 160 ? 0 : 1;
            int first = p >= 160 ? 160 : port == 0 ? 32 : 96;
            int addr = (p >= 160 ? 0x38 : 0x20) + (int)(p - first) / 8, bit = (int)(p - first) % 8;
            if (!pins.count(addr))
                return format("pin %ld is on expander 0x%02x, which the scenario does not load", p, addr);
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
            return format("cannot set the pins of expander 0x%02x", where.first);
    if (!touched.empty() && !sc.intLine.empty())
        modelInterrupts();
    return "";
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
            for (const std::string &l : splitLines(text ? *text : "")) {
                auto ws = words(l);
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

// turn A B DETENTS cw|ccw [bounce]: a quadrature encoder between lines A
// and B turned DETENTS detents of four transitions each, one transition a
// millisecond (clockwise A closes first: both open, A, both, B, open). With
// bounce each transition's pin changes, goes back and changes again at
// once, as a worn contact does. A child drives the lines on the clock, so
// the driver goes on reading frames; the step ends when it has turned.
std::string Run::stepTurn(const Step &st)
{
    const auto &a = st.args;
    long lineA, lineB, detents;
    bool bounce = a.size() == 6 && a[5] == "bounce";
    if ((a.size() != 5 && !bounce) || !parseInt(a[1], lineA) || !parseInt(a[2], lineB) || lineA < 0 ||
        lineA >= chipLines || lineB < 0 || lineB >= chipLines || lineA == lineB || !parseInt(a[3], detents) ||
        detents < 1 || detents > 100000 || (a[4] != "cw" && a[4] != "ccw"))
        return "turn A B DETENTS cw|ccw [bounce]";
    note('a', "turn " + st.rest);
    if (firstEdgeT < 0)
        firstEdgeT = t();
    // Closed is low: the contact pulls the line to ground.
    lineLevel.erase((int)lineA);
    lineLevel.erase((int)lineB);
    if (!setLine((int)lineA, 1) || !setLine((int)lineB, 1))
        return "cannot set the encoder's lines";
    int fd[2] = {open((mockDir + "/" + std::to_string(lineA)).c_str(), O_WRONLY | O_CLOEXEC),
                 open((mockDir + "/" + std::to_string(lineB)).c_str(), O_WRONLY | O_CLOEXEC)};
    if (fd[0] < 0 || fd[1] < 0)
        return format("cannot open the encoder's lines: %s", strerror(errno));
    bool clockwise = a[4] == "cw";
    pid_t pid = fork();
    if (pid == 0) {
        // The pin that changes at each transition of a detent, in order.
        const int first = clockwise ? 0 : 1, second = 1 - first;
        const int order[4] = {first, second, first, second};
        int level[2] = {1, 1};
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (long d = 0; d < detents; d++)
            for (int pin : order) {
                level[pin] ^= 1;
                const char *now = level[pin] ? "1" : "0", *back = level[pin] ? "0" : "1";
                if (write(fd[pin], now, 1) != 1)
                    _exit(1);
                if (bounce && (write(fd[pin], back, 1) != 1 || write(fd[pin], now, 1) != 1))
                    _exit(1);
                next.tv_nsec += 1000000L;
                if (next.tv_nsec >= 1000000000L) {
                    next.tv_nsec -= 1000000000L;
                    next.tv_sec++;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        _exit(0);
    }
    close(fd[0]);
    close(fd[1]);
    if (pid < 0)
        return format("cannot fork the turn: %s", strerror(errno));
    int status = 0;
    std::string w = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, (double)detents * 4 + 5000);
    if (!w.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "the turn did not end";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the turn could not write a line";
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

} // namespace bed
