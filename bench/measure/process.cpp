// The processes under test: spawned with their output on a pipe or in a
// file, their lines as they come, their exit, and their state in /proc.
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

// The child writes its exec time here just before execve.
int64_t *execStamp;

} // namespace

// Must run before the first spawn(), which writes through execStamp. MAP_SHARED keeps the page
// common to parent and child after fork(); with a private mapping the child's stamp would stay in
// its own copy.
void setUpExecStamp()
{
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        die("mmap failed");
    execStamp = static_cast<int64_t *>(page);
}

// Holds the stamp of the latest spawn() only, and 0 until that child has come as far as its
// execve. Read it after the child's first output and before the next spawn().
int64_t lastExecUs()
{
    return *execStamp;
}

Proc spawn(const std::string &path, const std::vector<std::string> &argv, const std::vector<std::string> &env,
           const std::string &outFile)
{
    Proc p;
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC closes both pipe ends in the child at execve. The copies dup2() makes on 1 and 2
    // do not inherit the flag, so they stay open.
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
        defaultSignals();
        // These arrays hold pointers into the strings of argv and env, which the child has in its
        // own copy of memory; execve needs each array to end in a null pointer.
        std::vector<char *> args, envp;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        *execStamp = nowUs();
        execve(path.c_str(), args.data(), envp.data());
        // Reached only when execve fails. _exit() leaves out the exit handlers and stdio buffers
        // inherited from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    if (p.pid < 0)
        die("fork failed");
    if (outFile.empty()) {
        // While the parent held a write end, read() could never report end of file.
        close(pipeFds[1]);
        p.out = pipeFds[0];
        fcntl(p.out, F_SETFL, O_NONBLOCK);
    }
    return p;
}

// Takes what the pipe holds now and returns at once. All lines completed by one read() share its
// time, and an unfinished line stays in partial until its newline comes. End of file sets p.out to
// -1; an empty pipe leaves it open.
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

// Consumes lines up to and including the match and leaves later ones queued, so successive calls
// must ask for messages in the order they are printed. The result is the time the line was read,
// or -1 on time-out or when the output has ended.
int64_t waitLine(Proc &p, const std::string &text, double timeoutMs, std::string *seen, Timeline *timeline)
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
        // Rounded up: with 400 us left, a plain division would give 0 and the loop would spin
        // until the deadline.
        if (poll(&pf, 1, int(left / 1000) + 1) > 0)
            readOutput(p);
    }
}

bool fileHasLine(const std::string &path, const std::string &text)
{
    auto t = readFile(path);
    // The newline keeps a line that is still being written from matching.
    return t && t->find(text + "\n") != std::string::npos;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and the like. On time-out the
// child is killed and reaped and the result is -1, while p.status holds the status of the kill.
int waitExit(Proc &p, double timeoutMs)
{
    int64_t end = nowUs() + int64_t(timeoutMs * 1000);
    while (nowUs() < end) {
        int st;
        if (waitpid(p.pid, &st, WNOHANG) == p.pid) {
            p.status = st;
            if (p.out >= 0) {
                // The last output can still be in the pipe after the child is gone.
                readOutput(p);
                close(p.out);
                p.out = -1;
            }
            return st;
        }
        // Keeps emptying the pipe, as a child blocked on a full one would never exit.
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
    // The 2 skips the newline and the colon around the name, and strtol passes over the blanks:
    // "\nVmRSS:\t  1234 kB" gives 1234.
    return strtol(s->c_str() + at + strlen(field) + 2, nullptr, 10);
}

SchedStat schedStat(pid_t pid)
{
    SchedStat s;
    auto t = readFile(format("/proc/%d/schedstat", pid));
    if (t)
        sscanf(t->c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64, &s.runNs, &s.waitNs, &s.runs);
    return s;
}

// The system call's number, then up to three of its arguments. A process that is not blocked reads
// "running", which does not parse and gives an empty vector.
std::vector<unsigned long long> blockedIn(pid_t pid)
{
    std::vector<unsigned long long> v;
    auto t = readFile(format("/proc/%d/syscall", pid));
    if (!t)
        return v;
    const char *c = t->c_str();
    char *end;
    for (int i = 0; i < 4; i++) {
        // Base 0 takes both forms in the file: the number is decimal, the arguments are
        // hexadecimal with 0x.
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
    // The state is looked at once even when the time-out is 0.
    do {
        auto v = blockedIn(pid);
        if (!v.empty() && (v[0] == SYS_poll || v[0] == SYS_ppoll))
            return true;
        sleepMs(1);
    } while (nowUs() < end);
    return false;
}

long smapsField(pid_t pid, const char *field)
{
    auto t = readFile(format("/proc/%d/smaps_rollup", pid));
    // The file opens with an address range, so every field has a newline before it, and key.size()
    // already counts that newline and the colon.
    std::string key = std::string("\n") + field + ":";
    size_t at = t ? t->find(key) : std::string::npos;
    return at == std::string::npos ? -1 : strtol(t->c_str() + at + key.size(), nullptr, 10);
}

} // namespace bench
