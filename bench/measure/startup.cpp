// Start-up and reload: lives of the daemon with 32 lines and 2 expanders and
// with 1 line, exec to main loop and one reload, on sysfs and on the
// character device, each split into its steps by the daemon's messages.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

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

} // namespace

// One life of the daemon: exec to "Entering main loop", then one reload on
// SIGHUP. The daemon is stopped while SIGHUP and SIGTERM are queued, so it
// finds both at once: it reloads, then stops, and the stop's "Unloading
// config" line marks the end of the reload. asService: the life as the
// service lives it, under a service manager (NOTIFY_SOCKET names a socket of
// ours, read after the life, so that the daemon never waits for room) and
// with a client holding the keyboard open.
bool startAndReload(const std::string &config, Backend backend, double *startMs, double *reloadMs, std::string &why,
                    LifeSteps *steps, const std::string &binary, bool asService)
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
    int64_t tExec = lastExecUs();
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

namespace {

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

} // namespace

Startup measureStartup()
{
    Startup r;
    std::string big = writeConfig("start-big", bigConfig(2));
    std::string one = writeConfig("start-one", oneLineConfig(2));
    double s, l;
    // A first life of each, not counted.
    if (!startAndReload(big, Backend::SYSFS, &s, &l, r.error) || !startAndReload(one, Backend::SYSFS, &s, &l, r.error))
        return r;
    unexportAll(); // the character device's request takes all 32 lines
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

void startupRows(const Startup &r)
{
    if (!r.error.empty() || r.startBig.empty()) {
        notMeasured("Start-up / reload", r.error);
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
        notMeasured("chardev: start-up / reload", r.chardevError.empty() ? "no lives on the character device (the sysfs ones failed first)" : r.chardevError);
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

} // namespace bench
