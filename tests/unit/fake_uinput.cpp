#include "fake_uinput.h"

#include <cerrno>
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

int uinputDestroy(int fd)
{
    if (!isOpen(fd))
        return -1;
    fakeUinput.destroyed++;
    return 0;
}
