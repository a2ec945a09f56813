#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
