#include "host_fence.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "expander/expander.h"

namespace {

// A board-like command line without boardrev=: no Rev1 board.
const char FENCE_CMDLINE[] = "console=serial0,115200 root=/dev/mmcblk0p2 rootwait\n";

constexpr uint32_t NAME_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t DIR_EVENTS = IN_OPEN | NAME_EVENTS;

int inotifyFd = -1;
std::map<int, std::string> watchedPaths;

bool failed(const std::string &what)
{
    fprintf(stderr, "unit tests: cannot fence the host's kernel paths: %s: %s\n", what.c_str(),
            strerror(errno));
    return false;
}

bool mountFence(const std::string &dir)
{
    // "fence" as the source tells these mounts from the tests' own in
    // /proc/self/mountinfo and in a trace.
    return mount("fence", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0 ||
           failed("tmpfs on " + dir);
}

bool makeFile(const std::string &path, const char *text = "")
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed(path);
    size_t length = strlen(text);
    bool whole = write(fd, text, length) == ssize_t(length);
    close(fd);
    return whole || failed(path);
}

bool makeDir(const std::string &path)
{
    return mkdir(path.c_str(), 0755) == 0 || failed(path);
}

bool watch(const std::string &path, uint32_t events)
{
    int wd = inotify_add_watch(inotifyFd, path.c_str(), events);
    if (wd < 0)
        return failed("watch on " + path);
    watchedPaths[wd] = path;
    return true;
}

// Copies what programs and the tests themselves use of the host's /dev into
// the staging tree: device nodes and directories bound, links recreated.
bool bindHostDev(const std::string &staging)
{
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty", "ptmx", "pts",
                             "shm", "fd", "stdin", "stdout", "stderr"}) {
        std::string host = std::string("/dev/") + name, copy = staging + "/" + name;
        struct stat st;
        if (lstat(host.c_str(), &st) != 0)
            continue;
        // The kernel looks for the pts instance of a ptmx node beside the
        // node itself, which a bind hides: pts/ptmx reached through a link
        // does the same job.
        if (strcmp(name, "ptmx") == 0) {
            if (symlink("pts/ptmx", copy.c_str()) != 0)
                return failed(copy);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t length = readlink(host.c_str(), target, sizeof target - 1);
            if (length < 0)
                return failed(host);
            target[length] = '\0';
            if (symlink(target, copy.c_str()) != 0)
                return failed(copy);
            continue;
        }
        if (!(S_ISDIR(st.st_mode) ? makeDir(copy) : makeFile(copy)))
            return false;
        if (mount(host.c_str(), copy.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return failed("bind of " + host);
    }
    return true;
}

std::string i2cBusDevice(int bus)
{
    char path[I2C_PATH_SIZE];
    formatI2cBusPath(bus, path);
    return path;
}

// Every bus a configuration can choose.
bool makeI2cBusFences(const std::string &dev)
{
    for (int bus = 0; bus < I2C_BUS_LIMIT; bus++)
        if (!makeFile(dev + i2cBusDevice(bus).substr(4)))
            return false;
    return true;
}

bool watchI2cBusFences()
{
    for (int bus = 0; bus < I2C_BUS_LIMIT; bus++)
        if (!watch(i2cBusDevice(bus), IN_OPEN))
            return false;
    return true;
}

// /dev is the host's devtmpfs, where nothing may be created: the fence is
// built in a staging directory and moved over it whole.
bool fenceDev()
{
    char pattern[] = "/tmp/quillmox-fence-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return failed("staging directory");
    std::string staging = pattern;
    bool made = mountFence(staging) && bindHostDev(staging) && makeDir(staging + "/input") &&
                makeFile(staging + "/mem") && makeFile(staging + "/uinput") &&
                makeI2cBusFences(staging);
    if (made && mount(staging.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        made = failed("move of the staging tree to /dev");
    if (!made)
        umount2(staging.c_str(), MNT_DETACH);
    rmdir(staging.c_str());
    // /dev itself for new names only: the host's nodes bound in are for use.
    return made && watch("/dev", NAME_EVENTS) && watch("/dev/input", DIR_EVENTS) &&
           watch("/dev/mem", IN_OPEN) && watch("/dev/uinput", IN_OPEN) && watchI2cBusFences();
}

// The bind keeps the file once its name is gone.
bool fenceCmdline()
{
    char pattern[] = "/tmp/quillmox-cmdline-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0)
        return failed("file for /proc/cmdline");
    close(fd);
    bool made = makeFile(pattern, FENCE_CMDLINE) &&
                (mount(pattern, "/proc/cmdline", nullptr, MS_BIND, nullptr) == 0 ||
                 failed("bind over /proc/cmdline"));
    unlink(pattern);
    return made;
}

class FenceListener : public testing::EmptyTestEventListener {
    // Listeners end in reverse order: this runs before the result is printed.
    void OnTestEnd(const testing::TestInfo &) override
    {
        for (const std::string &reached : takeFenceReport())
            ADD_FAILURE() << "reached the fence over the host's " << reached
                          << ": mount a stand-in of the test's own over it first";
    }
};

} // namespace

bool raiseHostFences()
{
    inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0)
        return failed("inotify");
    bool made = mountFence("/sys/class") && makeDir("/sys/class/gpio") &&
                makeFile("/sys/class/gpio/export") && makeFile("/sys/class/gpio/unexport") &&
                watch("/sys/class", NAME_EVENTS) && watch("/sys/class/gpio", DIR_EVENTS) &&
                mountFence("/sys/devices/virtual") && makeDir("/sys/devices/virtual/input") &&
                watch("/sys/devices/virtual", NAME_EVENTS) &&
                watch("/sys/devices/virtual/input", DIR_EVENTS) && fenceDev() && fenceCmdline();
    // The device tree lives here; boards without one have no /sys/firmware.
    struct stat st;
    if (made && stat("/sys/firmware", &st) == 0)
        made = mountFence("/sys/firmware");
    takeFenceReport(); // the fences' own making
    return made;
}

std::vector<std::string> takeFenceReport()
{
    std::vector<std::string> reached;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while (inotifyFd >= 0 && (got = read(inotifyFd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof *event + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                reached.push_back("fences (events lost)");
                continue;
            }
            if (event->mask & IN_IGNORED)
                continue;
            std::string path = watchedPaths[event->wd];
            if (event->len > 0) {
                path += '/';
                path += event->name;
            }
            const char *what = event->mask & IN_OPEN     ? "opened"
                               : event->mask & IN_CREATE ? "created"
                               : event->mask & IN_DELETE ? "removed"
                                                         : "moved";
            reached.push_back(path + " (" + what + ")");
        }
    }
    return reached;
}

void failTestsThatReachAFence()
{
    testing::UnitTest::GetInstance()->listeners().Append(new FenceListener);
}
