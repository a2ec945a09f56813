// The driver's main: runs each scenario file once per GPIO backend and
// expander layout, each run in a child of its own under a time limit, puts
// the kernel back in order between runs, and reports the verdicts.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bedrive.h"

namespace bed {

Options opt;

namespace {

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

} // namespace bed

using namespace bed;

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
