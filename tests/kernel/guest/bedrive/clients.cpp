// The keyboard and gamepad clients: each of the daemon's devices opened as it
// appears and read frame by frame, decoys of the driver's own, grabs, the
// keys a client finds down, and the devices' names, ids and codes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/uinput.h>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bedrive.h"

namespace bed {

namespace {

// Time stamps on CLOCK_MONOTONIC, the clock of the bed's own times.
void useMonotonicClock(int fd)
{
    int clk = CLOCK_MONOTONIC;
    ioctl(fd, EVIOCSCLOCKID, &clk);
}

// The codes whose bits are set, up to max.
std::set<int> codesOf(const uint8_t *bits, int max)
{
    std::set<int> codes;
    for (int c = 0; c <= max; c++)
        if (bits[c / 8] & (1 << (c % 8)))
            codes.insert(c);
    return codes;
}

// The codes of one event type a device offers (EVIOCGBIT), up to max.
std::set<int> offered(int fd, int type, int max)
{
    uint8_t bits[KEY_MAX / 8 + 1] = {};
    ioctl(fd, EVIOCGBIT(type, (max + 8) / 8), bits);
    return codesOf(bits, max);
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

// The demo's transcript: each record of a frame as a user reads it.
void showFrame(const Frame &f)
{
    for (const Rec &r : f.recs) {
        const char *what = r.type != EV_KEY ? "?" : r.value == 0 ? "release" : r.value == 1 ? "press" : r.value == 2 ? "repeat" : "?";
        if (f.source == 0)
            printf("%9.3f  key %-10s %s\n", f.t / 1000, keyName(r.code).c_str(), what);
        else if (r.type == EV_ABS)
            printf("%9.3f  pad %d %-14s %d\n", f.t / 1000, f.source, absName(r.code).c_str(), r.value);
        else
            printf("%9.3f  pad %d %-14s %s\n", f.t / 1000, f.source, keyName(r.code).c_str(), what);
    }
    fflush(stdout);
}

} // namespace

std::string deviceName(int source)
{
    return source == 0 ? std::string(DEVICE_NAME) : format(PAD_NAME, source);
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
    return name == deviceName(source);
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
                double ts = stampMs(e);
                Frame f{ts, src.opened, src.partial, source};
                src.partial.clear();
                if (opt.demo)
                    showFrame(f);
                note('f', describe(f), ts);
                // The devices' streams merge by the kernel's time stamps: the
                // daemon writes a batch's keyboard frame before its pads'.
                auto at = frames.end();
                while (at != frames.begin() && std::prev(at)->t > ts)
                    --at;
                frames.insert(at, f);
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
            useMonotonicClock(fd);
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
    useMonotonicClock(made.evFd);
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
                double ts = stampMs(e);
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
                double ts = stampMs(ev[i]);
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
        useMonotonicClock(fd);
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
        down = codesOf(bits, KEY_MAX);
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
    std::map<int, std::pair<long, long>> range; // axes given with =MIN..MAX
    bool axesGiven = false;
    for (size_t i = 1; i < a.size(); i++) {
        if (pad && a[i].rfind("axes=", 0) == 0) {
            axesGiven = true;
            std::string list = a[i].substr(5) + ",";
            for (size_t pos = 0, comma; (comma = list.find(',', pos)) != std::string::npos; pos = comma + 1) {
                // NAME, ranging -1..1, or NAME=MIN..MAX.
                std::string item = list.substr(pos, comma - pos);
                size_t eq = item.find('='), dots = item.find("..");
                int c = absCode(item.substr(0, eq));
                if (c < 0)
                    return "unknown axis '" + item.substr(0, eq) + "'";
                if (eq != std::string::npos) {
                    long lo, hi;
                    if (dots == std::string::npos || !parseInt(item.substr(eq + 1, dots - eq - 1), lo) ||
                        !parseInt(item.substr(dots + 2), hi))
                        return "bad axis range '" + item + "' (NAME=MIN..MAX)";
                    range[c] = {lo, hi};
                }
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
    std::string expectedName = deviceName(source);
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
        auto [lo, hi] = range.count(c) ? range[c] : std::pair<long, long>{-1, 1};
        if (info.minimum != lo || info.maximum != hi)
            return format("%s ranges %d..%d, expected %ld..%ld", absName(c).c_str(), info.minimum, info.maximum, lo,
                          hi);
    }
    return "";
}

// absinfo N AXIS [value=V] [min=V] [max=V] [fuzz=V] [flat=V]: what a client
// asking the kernel (EVIOCGABS) finds of gamepad N's axis, whatever frames it
// was given; waits for it to come true.
std::string Run::stepAbsInfo(const Step &st)
{
    const auto &a = st.args;
    long n;
    int code = a.size() >= 3 ? absCode(a[2]) : -1;
    if (a.size() < 4 || !parseInt(a[1], n) || n < 1 || n > PAD_SOURCES || code < 0)
        return format("absinfo N AXIS [value=V] [min=V] [max=V] [fuzz=V] [flat=V] (N 1..%d)", PAD_SOURCES);
    static const char *const FIELDS[] = {"value", "min", "max", "fuzz", "flat"};
    std::map<int, long> want; // index in FIELDS -> value
    for (size_t i = 3; i < a.size(); i++) {
        size_t eq = a[i].find('=');
        int field = -1;
        for (int f = 0; f < 5; f++)
            if (a[i].substr(0, eq) == FIELDS[f])
                field = f;
        long v;
        if (eq == std::string::npos || field < 0 || !parseInt(a[i].substr(eq + 1), v))
            return "bad field '" + a[i] + "' (value=, min=, max=, fuzz=, flat=)";
        want[field] = v;
    }
    Source &src = sources[n];
    input_absinfo info{};
    bool read = false;
    std::string w = waitFor([&] {
        read = src.fd >= 0 && ioctl(src.fd, EVIOCGABS(code), &info) == 0;
        if (!read)
            return false;
        const int32_t have[] = {info.value, info.minimum, info.maximum, info.fuzz, info.flat};
        for (auto [f, v] : want)
            if (have[f] != v)
                return false;
        return true;
    });
    if (w.empty())
        return "";
    if (!read)
        return format("cannot read %s of gamepad %ld", absName(code).c_str(), n);
    return format("%s of gamepad %ld: value %d, min %d, max %d, fuzz %d, flat %d", absName(code).c_str(), n, info.value,
                  info.minimum, info.maximum, info.fuzz, info.flat);
}

std::string Run::stepGone(const Step &st, int source)
{
    // device-gone / pad-gone N: the open device went away (or, never
    // opened, none of its name is left); no-device / no-pad N: no input
    // device of its name exists.
    Source &src = sources[source];
    std::string name = deviceName(source);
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

std::string Run::stepKeyboard(const Step &st)
{
    return stepDevice(st, 0);
}

std::string Run::stepKeyboardGone(const Step &st)
{
    return stepGone(st, 0);
}

std::string Run::stepPadGone(const Step &st)
{
    const auto &a = st.args;
    const std::string &cmd = a[0];
    long n;
    if (a.size() != 2 || !parseInt(a[1], n) || n < 1 || n > PAD_SOURCES)
        return format("%s N (1..%d)", cmd.c_str(), PAD_SOURCES);
    return stepGone(st, (int)n);
}

// decoy NAME: a keyboard of the driver's own that no record may reach.
std::string Run::stepDecoy(const Step &st)
{
    const auto &a = st.args;
    if (a.size() != 2)
        return "decoy NAME";
    return makeDecoy(a[1]);
}

} // namespace bed
