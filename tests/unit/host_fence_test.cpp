// The fences main raises over the host's kernel paths: what stands where a
// test without stand-ins of its own would land, and what is reported.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host_fence.h"
#include "support.h"

namespace {

// Opens fenced paths and compares what inotify reports, then checks that the nodes bound from the
// host still work as such. Both tests read the one event queue through takeFenceReport, which
// empties it; that also keeps FenceListener from failing them at their end for events they caused
// on purpose.
TEST(HostFence, EveryPathTheDaemonWritesIsAWatchedFence)
{
    REQUIRE_PRIVATE_MOUNTS();
    struct Case {
        const char *path;
        int flags;
    } cases[] = {
        {"/sys/class/gpio", O_RDONLY | O_DIRECTORY},
        {"/sys/class/gpio/export", O_WRONLY},
        {"/sys/class/gpio/unexport", O_WRONLY},
        {"/sys/devices/virtual/input", O_RDONLY | O_DIRECTORY},
        {"/dev/input", O_RDONLY | O_DIRECTORY},
        {"/dev/mem", O_RDWR},
        {"/dev/uinput", O_WRONLY},
        {"/dev/i2c-0", O_RDWR},
        {"/dev/i2c-3", O_RDWR},
        {"/dev/i2c-31", O_RDWR},
    };
    // Drops earlier events, since the comparisons below are exact.
    takeFenceReport();
    for (const Case &c : cases) {
        int fd = open(c.path, c.flags);
        ASSERT_GE(fd, 0) << c.path;
        struct statfs fs;
        ASSERT_EQ(fstatfs(fd, &fs), 0) << c.path;
        EXPECT_EQ(fs.f_type, TMPFS_MAGIC) << c.path;
        close(fd);
        // One open gives one report: export is seen through the watch on its directory, /dev/mem
        // through its own.
        EXPECT_EQ(takeFenceReport(), std::vector<std::string>{std::string(c.path) + " (opened)"});
    }
    // Creating and opening are separate events, in that order; the write and close are not watched
    // for.
    writeFile("/dev/input/event0", "");
    unlink("/dev/input/event0");
    EXPECT_EQ(takeFenceReport(), (std::vector<std::string>{"/dev/input/event0 (created)",
                                                           "/dev/input/event0 (opened)",
                                                           "/dev/input/event0 (removed)"}));
}

TEST(HostFence, HostNodesStayUsableAndTheBoardIsNeutral)
{
    REQUIRE_PRIVATE_MOUNTS();
    // Character devices as the host has them: null 1:3, zero 1:5, full 1:7.
    struct Node {
        const char *path;
        unsigned minor;
    } nodes[] = {{"/dev/null", 3}, {"/dev/zero", 5}, {"/dev/full", 7}};
    for (const Node &n : nodes) {
        struct stat st;
        ASSERT_EQ(stat(n.path, &st), 0) << n.path;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << n.path;
        EXPECT_EQ(major(st.st_rdev), 1u) << n.path;
        EXPECT_EQ(minor(st.st_rdev), n.minor) << n.path;
    }
    EXPECT_EQ(readFile("/proc/cmdline"), "console=serial0,115200 root=/dev/mmcblk0p2 rootwait\n");
    // /proc/device-tree is a link into /sys/firmware, where an empty tmpfs hides the host's tree.
    EXPECT_EQ(access("/proc/device-tree/soc/ranges", F_OK), -1);
    // Stays empty because stat opens nothing and /proc/cmdline has no watch.
    EXPECT_TRUE(takeFenceReport().empty());
}

} // namespace
