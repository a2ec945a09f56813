// Configuration edits and the daemon's life: file blocks written as editors
// and shells write them, file operations and shell commands, the daemon
// started as a service manager starts it, its signals and its exit.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bedrive.h"

namespace bed {

namespace {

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

// The chip labels the daemon takes without --chip=.
bool isSocLabel(const std::string &label)
{
    return label == "pinctrl-bcm2835" || label == "pinctrl-bcm2711" || label == "pinctrl-rp1";
}

} // namespace

// file, append, replace, silent [PATH]: the block written as the step says.
std::string Run::stepBlock(const Step &st)
{
    const auto &a = st.args;
    const std::string &cmd = a[0];
    std::string path = a.size() > 1 ? a[1] : "/boot/quillmox.cfg";
    note('a', format("%s %s", cmd.c_str(), path.c_str()));
    if (cmd == "file") {
        if (!writeFile(path, st.block))
            return "cannot write " + path;
    } else if (cmd == "append") {
        if (!writeFile(path, st.block, O_WRONLY | O_APPEND | O_CREAT))
            return "cannot append to " + path;
    } else if (cmd == "silent") {
        // Through a shared mapping, which inotify does not report: the
        // daemon sees the new text only when something else reloads it.
        std::string err = rewriteMapped(path, st.block);
        if (!err.empty())
            return err;
    } else {
        // As an editor saves: a new file beside it, renamed over the old name.
        std::string dir = path.substr(0, path.rfind('/') + 1);
        std::string tmp = dir + ".bed-save.tmp";
        if (!writeFile(tmp, st.block) || rename(tmp.c_str(), path.c_str()) != 0)
            return "cannot save " + path;
    }
    return "";
}

std::string Run::stepRm(const Step &st)
{
    const auto &a = st.args;
    note('a', "rm " + st.rest);
    if (a.size() != 2 || unlink(a[1].c_str()) != 0)
        return "cannot remove " + st.rest;
    return "";
}

std::string Run::stepMv(const Step &st)
{
    const auto &a = st.args;
    note('a', "mv " + st.rest);
    if (a.size() != 3 || rename(a[1].c_str(), a[2].c_str()) != 0)
        return "cannot move " + st.rest;
    return "";
}

std::string Run::stepSh(const Step &st)
{
    note('a', "sh " + st.rest);
    pid_t p = fork();
    if (p == 0) {
        execl("/bin/sh", "sh", "-c", st.rest.c_str(), (char *)nullptr);
        _exit(127);
    }
    int s;
    waitpid(p, &s, 0);
    if (!WIFEXITED(s) || WEXITSTATUS(s) != 0)
        return "command failed: " + st.rest;
    return "";
}

std::string Run::stepStart(const Step &st)
{
    const auto &a = st.args;
    if (daemonPid > 0 && !exited)
        return "the daemon is already running";
    if (outFd >= 0 || errFd >= 0)
        return "the last daemon's output is still open";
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
            return err;
    }
    int po[2], pe[2];
    if (pipe2(po, O_CLOEXEC) || pipe2(pe, O_CLOEXEC))
        return "pipe failed";
    std::string shown;
    for (const std::string &g : args)
        shown += " " + g;
    // Under another name the daemon is run as a renamed binary is: a
    // link of that name to it, its argv[0] the bare name.
    std::string binary = opt.daemon;
    if (sc.program != DEVICE_NAME) {
        binary = "/tmp/" + sc.program;
        if (access(binary.c_str(), F_OK) != 0 && symlink(opt.daemon.c_str(), binary.c_str()) != 0)
            return format("cannot link %s to the daemon: %s", binary.c_str(), strerror(errno));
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
        defaultSignals();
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

std::string Run::stepSignal(const Step &st)
{
    const auto &a = st.args;
    static const std::map<std::string, int> sigs = {
        {"HUP", SIGHUP},   {"TERM", SIGTERM}, {"INT", SIGINT},   {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
        {"CHLD", SIGCHLD}, {"PIPE", SIGPIPE}, {"WINCH", SIGWINCH}, {"QUIT", SIGQUIT}, {"ALRM", SIGALRM}};
    if (a.size() != 2 || !sigs.count(a[1]))
        return "signal NAME (HUP, TERM, INT, USR1, CHLD, ...)";
    if (daemonPid <= 0 || exited)
        return "no running daemon to signal";
    note('a', "signal " + a[1]);
    kill(daemonPid, sigs.at(a[1]));
    return "";
}

std::string Run::stepExit(const Step &st)
{
    const auto &a = st.args;
    long want;
    if (a.size() != 2 || !parseInt(a[1], want))
        return "exit STATUS";
    if (daemonPid <= 0)
        return "the daemon was not started";
    if (!waitFor([&] { return exited && outFd < 0 && errFd < 0; }).empty())
        return "the daemon did not exit";
    if (!WIFEXITED(exitStatus))
        return format("the daemon was killed by signal %d", WTERMSIG(exitStatus));
    if (WEXITSTATUS(exitStatus) != want)
        return format("exit status %d, expected %ld", WEXITSTATUS(exitStatus), want);
    return "";
}

std::string Run::stepRunning(const Step &)
{
    // The daemon is still alive (it did not stop on a fatal error).
    pump(0);
    if (daemonPid <= 0 || exited)
        return "the daemon is not running";
    return "";
}

} // namespace bed
