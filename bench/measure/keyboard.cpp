// A client of a keyboard's event node: opened by the device's name, read
// frame by frame with the kernel's time stamps.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

// Searches by name again and again until a node opens, since the device may appear only after the
// call. At least one search is made, even when timeoutMs is zero or negative. On success an
// earlier descriptor is closed and replaced; when the time runs out kb is left as it was.
bool openKeyboard(Keyboard &kb, const std::string &name, double timeoutMs)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    do {
        // Every input device, the daemon's (virtual) and a platform driver's.
        DIR *d = opendir("/sys/class/input");
        std::vector<std::string> nodes;
        while (dirent *e = d ? readdir(d) : nullptr) {
            if (strncmp(e->d_name, "input", 5) != 0)
                continue;
            auto n = readFile(format("/sys/class/input/%s/name", e->d_name));
            if (!n || trim(*n) != name)
                continue;
            std::string dir = format("/sys/class/input/%s", e->d_name);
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
            // A node that cannot be opened yet is tried again in the next round. O_NONBLOCK is
            // what lets readRecords read until EAGAIN instead of hanging there.
            int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            // Event stamps use the realtime clock by default; without this they could not be
            // compared with nowUs.
            int clk = CLOCK_MONOTONIC;
            if (ioctl(fd, EVIOCSCLOCKID, &clk) != 0)
                die("EVIOCSCLOCKID failed on " + node);
            if (kb.fd >= 0)
                close(kb.fd);
            kb.fd = fd;
            kb.node = node;
            // Records left from an earlier device must not be taken for the new one's.
            kb.partial.clear();
            kb.frames.clear();
            return true;
        }
        sleepMs(2);
    } while (nowUs() < end);
    return false;
}

namespace {

// Empties the descriptor and cuts the records into frames at each SYN_REPORT. A frame whose end
// has not arrived stays in kb.partial for the next call.
void readRecords(Keyboard &kb)
{
    input_event ev[64];
    for (;;) {
        ssize_t n = read(kb.fd, ev, sizeof ev);
        if (n < 0 && errno == EAGAIN)
            return;
        // End of file, or an error such as ENODEV, means the device is gone. The marker is queued
        // behind the frames already read, so those are still delivered first.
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
                // The frame carries the stamp of its closing SYN_REPORT, in microseconds.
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

} // namespace

// Hands out the oldest queued frame, without waiting if there is one. With nothing queued at the
// time-out, or on a closed keyboard, it returns a default Frame, which the callers know by its
// negative tUs.
Frame nextFrame(Keyboard &kb, double timeoutMs)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    while (kb.frames.empty() && kb.fd >= 0) {
        int64_t left = end - nowUs();
        if (left <= 0)
            break;
        pollfd p{kb.fd, POLLIN, 0};
        // The 1 rounds up: with 400 us left poll waits 1 ms, where a time-out of 0 would make the
        // loop spin.
        if (poll(&p, 1, int(left / 1000) + 1) > 0)
            readRecords(kb);
    }
    if (kb.frames.empty())
        return Frame{};
    Frame f = kb.frames.front();
    kb.frames.pop_front();
    return f;
}

// Throws frames away until the old device has gone, and only then searches, as the old one could
// otherwise be found again under the same name. Both steps share one deadline; false also means
// that the old device never went.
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

// The frame must hold this one record and nothing else, so a second key or another record type in
// it is a mismatch. Value 1 is a press, 0 a release.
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

} // namespace bench
