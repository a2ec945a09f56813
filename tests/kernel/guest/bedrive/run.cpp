// One scenario's run: its transcript, the loop that collects the daemon's
// output and the clients' frames while a step waits, the table of steps, and
// the end of the run, where whatever was left unexpected fails it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bedrive.h"

namespace bed {

// Every step but 'on' and the blocks, by its word.
const Run::StepEntry Run::STEPS[] = {
    {"rm", &Run::stepRm},
    {"mv", &Run::stepMv},
    {"sh", &Run::stepSh},
    {"start", &Run::stepStart},
    {"signal", &Run::stepSignal},
    {"exit", &Run::stepExit},
    {"running", &Run::stepRunning},
    {"wait", &Run::stepWait},
    {"say", &Run::stepSay},
    {"press", &Run::stepPress},
    {"release", &Run::stepPress},
    {"gpio", &Run::stepGpio},
    {"exported", &Run::stepExported},
    {"hold", &Run::stepLines},
    {"unhold", &Run::stepLines},
    {"free", &Run::stepLines},
    {"chatter", &Run::stepChatter},
    {"turn", &Run::stepTurn},
    {"load-expanders", &Run::stepLoadExpanders},
    {"regs", &Run::stepRegs},
    {"analog", &Run::stepAnalog},
    {"unbind-chip", &Run::stepUnbindChip},
    {"bind-chip", &Run::stepBindChip},
    {"device", &Run::stepKeyboard},
    {"pad", &Run::stepPad},
    {"absinfo", &Run::stepAbsInfo},
    {"device-gone", &Run::stepKeyboardGone},
    {"no-device", &Run::stepKeyboardGone},
    {"pad-gone", &Run::stepPadGone},
    {"no-pad", &Run::stepPadGone},
    {"decoy", &Run::stepDecoy},
    {"grab", &Run::stepGrab},
    {"ungrab", &Run::stepGrab},
    {"grabbed", &Run::stepGrabbed},
    {"keys-down", &Run::stepKeysDown},
    {"frame", &Run::stepFrames},
    {"frames", &Run::stepFrames},
    {"no-frames", &Run::stepNoFrames},
    {"out", &Run::stepOut},
    {"count", &Run::stepCount},
    {"count-has", &Run::stepCount},
    {"no-out", &Run::stepNoOut},
};

// Returns "" when the step holds, else the reason it failed. The method gets the whole step, so
// words that share one, such as count and count-has, are told apart by args[0].
std::string Run::step(const Step &st)
{
    const std::string &cmd = st.args[0];
    if (cmd == "on")
        return stepOn(st);
    if (isBlock(cmd))
        return stepBlock(st);
    for (const StepEntry &e : STEPS)
        if (cmd == e.word)
            return (this->*e.run)(st);
    return "unknown step '" + cmd + "'";
}

// on BACKEND STEP...: the rest is a step of its own on that backend.
std::string Run::stepOn(const Step &st)
{
    const char *inForce = chardev ? "chardev" : "sysfs";
    // A step for the other backend is noted and counts as passed.
    if (st.args[1] != inForce) {
        note('i', format("skipped on %s: %s", inForce, afterWord(st.rest).c_str()));
        return "";
    }
    Step inner = st;
    // "on sysfs wait 50" has the args on, sysfs, wait, 50; dropping two leaves wait, 50.
    inner.args.erase(inner.args.begin(), inner.args.begin() + 2);
    // rest lacks the step's own word: "sysfs wait 50" loses the backend, then the inner word,
    // leaving "50".
    inner.rest = afterWord(afterWord(st.rest));
    return step(inner);
}

// wait MS: time passes, output and frames are collected.
std::string Run::stepWait(const Step &st)
{
    long ms;
    if (st.args.size() != 2 || !parseInt(st.args[1], ms))
        return "wait MS";
    pump((double)ms);
    return "";
}

// say TEXT: a line for whoever reads the transcript (the demo's viewer),
// set apart from the steps around it; it checks nothing.
std::string Run::stepSay(const Step &st)
{
    if (st.args.size() < 2)
        return "say TEXT";
    note('s', st.rest);
    return "";
}

// Puts the kernel's stamp on the run's time scale, which starts at t0: a stamp of 12.5 s with t0
// at 12000 gives 500.
double Run::stampMs(const input_event &e) const
{
    return e.input_event_sec * 1000.0 + e.input_event_usec / 1000.0 - t0;
}

// The transcript goes to the log file line by line, so a scenario killed by
// its time-out still leaves what it saw.
void Run::note(char kind, const std::string &s, double at)
{
    // A negative time stands for now.
    if (at < 0)
        at = t();
    const char *tag = kind == 'o' ? "out: " : kind == 'a' ? "> " : kind == 'f' ? "frame: " : kind == 's' ? "say: " : "";
    std::string l = format("%9.3f  %s%s\n", at / 1000, tag, s.c_str());
    if (logFd >= 0)
        (void)!write(logFd, l.data(), l.size());
    // The demo sets say lines apart with a blank line and leaves frames out; the log file gets
    // every kind.
    if (opt.demo && kind == 's') {
        printf("\n           %s\n", s.c_str());
        fflush(stdout);
    } else if (opt.demo && kind != 'f') {
        printf("%9.3f  %s%s\n", at / 1000, kind == 'o' ? "" : kind == 'a' ? "> " : "  ", s.c_str());
        fflush(stdout);
    }
}

// The condition is tested before the time left, so one that already holds succeeds even with ms at
// 0, and one met during the last pump still counts.
std::string Run::waitFor(const std::function<bool()> &done, double ms)
{
    double end = nowMs() + ms;
    for (;;) {
        if (done())
            return "";
        double left = end - nowMs();
        if (left <= 0)
            return "timed out";
        // Short slices, so the condition is looked at again at least about every 5 ms.
        pump(std::min(left, 5.0));
    }
}

// Reads until the pipe has no more for now, which needs a non-blocking fd. partial carries an
// unfinished line between calls: "ab\ncd" gives the line "ab" and keeps "cd" for the next read.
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
                    // The time is when the line was read, not when it was printed.
                    out.push_back({t(), l});
                    note('o', l);
                } else {
                    note('i', "stderr: " + l);
                }
            }
            continue;
        }
        // EAGAIN and EINTR leave the pipe open for a later call. End of file or another error
        // closes it, and the -1 set through the reference takes it out of pump's poll and lets
        // stepOut stop waiting once the daemon has exited.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A last line without a newline still counts as output.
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

// The work no polled descriptor announces, done once per pass of pump: reaping the daemon, looking
// for devices, and serving the expander model, decoys and grabber.
void Run::tick()
{
    if (daemonPid > 0 && !exited) {
        int st;
        if (waitpid(daemonPid, &st, WNOHANG) == daemonPid) {
            // Collect what it printed last before noting the exit.
            for (int i = 0; i < 100 && outFd >= 0; i++)
                readPipe(outFd, outPartial, true);
            // The count bounds the loop: a child of the daemon may still hold the write end, and
            // then end of file never comes.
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
    // The keyboard, source 0, is always wanted; the pads only count when the scenario watches
    // them.
    bool closed = sources[0].fd < 0;
    for (int source = 1; source < SOURCES && sc.watchPads; source++)
        closed = closed || sources[source].fd < 0;
    // While a wanted device is missing, scan again, but at most every 5 ms.
    if (closed && nowMs() - lastDeviceScan >= 5) {
        lastDeviceScan = nowMs();
        scanDevice();
    }
    if (sc.mcpWanted && !sc.intLine.empty())
        modelInterrupts();
    readDecoys();
    readGrabber();
}

// The body runs before the time is checked, so pump(0) still makes one pass and collects what is
// already waiting, as stepCount relies on.
void Run::pump(double ms)
{
    double end = nowMs() + ms;
    do {
        pollfd p[2 + SOURCES + 4];
        int n = 0;
        int iOut = -1, iErr = -1, iEv[SOURCES];
        int iRdy = -1;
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
        // Where the rdy descriptors begin in p; it stays -1 when there are none, which skips the
        // relay loop below.
        if (!rdy.empty())
            iRdy = n;
        for (auto &[addr, r] : rdy)
            if (r.fd >= 0 && n < (int)(sizeof p / sizeof p[0]))
                p[n++] = {r.fd, POLLIN, 0};
        double left = end - nowMs();
        // Poll sleeps 5 ms at most, however long the wait, so that tick keeps running while no
        // descriptor has anything.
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
            // Entries without a descriptor were left out of p, so positions don't line up with rdy
            // and each one is found again by its fd.
            for (int i = iRdy; i >= 0 && i < n; i++)
                if (p[i].revents)
                    for (auto &[addr, r] : rdy)
                        if (r.fd == p[i].fd)
                            relayRdy(r);
        }
        tick();
    } while (nowMs() < end);
}

// Ends the run whether or not its steps passed. Chatter stops and the daemon dies first, so that
// the checks after them see everything that was sent.
std::string Run::finish()
{
    stopChatter();
    if (daemonPid > 0 && !exited) {
        note('i', "daemon still running at the end: killed");
        kill(daemonPid, SIGKILL);
        // Waiting through pump lets tick reap the daemon and collect its last output; exited is
        // set there.
        waitFor([&] { return exited; }, 5000);
    }
    // A last 20 ms for records still on their way.
    pump(20);
    for (const Decoy &d : decoys)
        if (!d.received.empty())
            return format("%zu records reached the decoy keyboard '%s' (%s), the first %s", d.received.size(),
                          d.name.c_str(), d.node.c_str(), d.received.front().c_str());
    // stepFrames takes matched frames off the queue, so what is left was never expected. A demo
    // may leave frames over.
    if (!frames.empty() && !opt.demo)
        return format("unexpected frame %s at %.3f s (every frame must be expected)", describe(frames.front()).c_str(),
                      frames.front().t / 1000);
    return "";
}

// An empty result is a pass; other text becomes the reason main reports.
std::string Run::execute()
{
    std::string err = setUp();
    if (!err.empty())
        return "set-up: " + err;
    for (const Step &st : sc.steps) {
        // Written before the step runs, so the log of a killed run ends in the step that hung. It
        // bypasses note, which keeps it off the demo's screen.
        if (logFd >= 0) {
            std::string l = format("%9.3f  -- line %d: %s %s\n", t() / 1000, st.line, st.args[0].c_str(), st.rest.c_str());
            (void)!write(logFd, l.data(), l.size());
        }
        err = step(st);
        if (!err.empty()) {
            // Called for its clean-up; its own verdict is dropped so that the first failure is the
            // one reported.
            finish();
            return format("line %d (%s): %s", st.line, st.args[0].c_str(), err.c_str());
        }
    }
    return finish();
}

} // namespace bed
