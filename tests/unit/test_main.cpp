#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_fence.h"
#include "support.h"

static bool privateMounts = false;

bool havePrivateMounts()
{
    return privateMounts;
}

int main(int argc, char **argv)
{
    // Must happen before any thread exists. Mounts made by tests stay inside.
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0)
        privateMounts = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // As root nothing else keeps a test that forgot a stand-in off the host's
    // lines and devices: without the fences no test runs.
    if (privateMounts && !raiseHostFences())
        return 1;
    testing::InitGoogleTest(&argc, argv);
    if (privateMounts)
        failTestsThatReachAFence();
    return RUN_ALL_TESTS();
}
