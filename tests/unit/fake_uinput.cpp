/*
 * Answers uinput requests from one global record: each request first checks that its descriptor is
 * open, then follows the settings in fakeUinput and notes there what was asked.
 */
#include "fake_uinput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>

#include "keyout/uinput_requests.h"

FakeUinput fakeUinput;

void resetFakeUinput()
{
    fakeUinput = FakeUinput{};
}

// A request on a descriptor that is not open fails as the kernel's would.
static bool isOpen(int fd)
{
    if (fcntl(fd, F_GETFD) >= 0)
        return true;
    errno = EBADF;
    return false;
}

int uinputSetBit(int fd, unsigned long request, int bit)
{
    if (!isOpen(fd))
        return -1;
    // Other requests succeed too, but leave no trace.
    if (request == UI_SET_KEYBIT)
        fakeUinput.keyBits.push_back(bit);
    return 0;
}

int uinputCreate(int fd)
{
    if (!isOpen(fd))
        return -1;
    if (fakeUinput.createRefused) {
        errno = EINVAL;
        return -1;
    }
    fakeUinput.created++;
    return 0;
}

int uinputSysname(int fd, char *name, size_t size)
{
    if (!isOpen(fd))
        return -1;
    // Size 0 must stop here: length - 1 below would wrap around.
    if (fakeUinput.sysname.empty() || size == 0) {
        errno = ENOTTY;
        return -1;
    }
    // As uinput copies it: cut to size, always terminated.
    size_t length = std::min(fakeUinput.sysname.size() + 1, size);
    memcpy(name, fakeUinput.sysname.c_str(), length - 1);
    name[length - 1] = '\0';
    // The count includes the terminator: "input7" gives 7, or 4 with "inp" stored when size is 4.
    return int(length);
}

int uinputDestroy(int fd)
{
    if (!isOpen(fd))
        return -1;
    fakeUinput.destroyed++;
    return 0;
}
