/*
 * Hands each uinput request to ioctl() and returns its result unchanged, so errno is still there
 * for the caller.
 */
#include "keyout/uinput_requests.h"

#include <linux/uinput.h>
#include <sys/ioctl.h>

int uinputSetBit(int fd, unsigned long request, int bit)
{
    return ioctl(fd, request, bit);
}

int uinputSetPhys(int fd, const char *phys)
{
    return ioctl(fd, UI_SET_PHYS, phys);
}

int uinputCreate(int fd)
{
    return ioctl(fd, UI_DEV_CREATE);
}

int uinputSysname(int fd, char *name, size_t size)
{
    // The buffer's size is part of the request number, so it is built for each call.
    return ioctl(fd, UI_GET_SYSNAME(size), name);
}

int uinputDestroy(int fd)
{
    return ioctl(fd, UI_DEV_DESTROY);
}
