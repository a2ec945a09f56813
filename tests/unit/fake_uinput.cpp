/*
 * Records uinput requests in one global, fakeUinput, and answers them as the test has set. Bits
 * and phys gather in a pending device, which a successful create completes, appends to the devices
 * and replaces with an empty one. Pending is not tied to a descriptor, so one device's set-up must
 * end in its create before another's begins.
 */
#include "fake_uinput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <unistd.h>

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
    // Key bits are kept twice: one list runs across all devices, the pending one goes to the next
    // device created. Request codes not matched here succeed unrecorded.
    if (request == UI_SET_KEYBIT) {
        fakeUinput.keyBits.push_back(bit);
        fakeUinput.pending.keyBits.push_back(bit);
    } else if (request == UI_SET_EVBIT) {
        fakeUinput.pending.evBits.push_back(bit);
    } else if (request == UI_SET_ABSBIT) {
        fakeUinput.pending.absBits.push_back(bit);
    }
    return 0;
}

int uinputSetPhys(int fd, const char *phys)
{
    if (!isOpen(fd))
        return -1;
    fakeUinput.pending.phys = phys;
    return 0;
}

int uinputCreate(int fd)
{
    if (!isOpen(fd))
        return -1;
    // A refusal keeps the pending bits, so a later create still gets them.
    if (fakeUinput.createRefused) {
        errno = EINVAL;
        return -1;
    }
    fakeUinput.created++;
    // Every device's descriptor writes at the start of the one stand-in
    // file: what is there now is this device's description.
    FakeDevice device = fakeUinput.pending;
    // Cleared first, so a failed open or a short read leaves zeros.
    memset(&device.description, 0, sizeof device.description);
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // Opening through /proc gives a readable descriptor even where fd was opened for writing only.
    int reader = open(path, O_RDONLY);
    if (reader >= 0) {
        ssize_t got = pread(reader, &device.description, sizeof device.description, 0);
        (void)got;
        close(reader);
    }
    device.fd = fd;
    device.alive = true;
    fakeUinput.devices.push_back(device);
    fakeUinput.pending = FakeDevice{};
    return 0;
}

int uinputSysname(int fd, char *name, size_t size)
{
    if (!isOpen(fd))
        return -1;
    if (fakeUinput.sysname.empty() || size == 0) {
        errno = ENOTTY;
        return -1;
    }
    // As uinput copies it: cut to size, always terminated.
    size_t length = std::min(fakeUinput.sysname.size() + 1, size);
    // The result counts the terminator: "input7" into 4 bytes gives "inp" and returns 4, into 64
    // it returns 7.
    memcpy(name, fakeUinput.sysname.c_str(), length - 1);
    name[length - 1] = '\0';
    return int(length);
}

int uinputDestroy(int fd)
{
    if (!isOpen(fd))
        return -1;
    // Counted even when no live device is on the descriptor.
    fakeUinput.destroyed++;
    for (FakeDevice &device : fakeUinput.devices)
        if (device.alive && device.fd == fd) {
            // Descriptor numbers are reused after a close; marking the device dead keeps a later
            // destroy on the same number from naming it again.
            device.alive = false;
            fakeUinput.destroyedNames.push_back(device.description.name);
        }
    return 0;
}
