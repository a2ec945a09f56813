#include "gpio/peripheral_base.h"

#include <fcntl.h>
#include <unistd.h>

uint32_t peripheralBase()
{
    return peripheralBaseFrom("/proc/device-tree/soc/ranges");
}

static uint32_t bigEndianWord(const unsigned char *bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// soc/ranges starts <child bus address> <parent address> ...; the parent
// address is one cell on older SoCs, and two cells (high word 0, then the
// base) on the BCM2711.
uint32_t peripheralBaseFrom(const char *rangesPath)
{
    int fd = open(rangesPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return DEFAULT_PERIPHERAL_BASE;
    unsigned char ranges[12];
    ssize_t got = read(fd, ranges, sizeof ranges);
    close(fd);
    if (got < 8)
        return DEFAULT_PERIPHERAL_BASE;
    uint32_t base = bigEndianWord(ranges + 4);
    if (base == 0 && got >= 12)
        base = bigEndianWord(ranges + 8);
    // Mapping a guessed address would write pull-up words into whatever
    // lies there on a board we do not know (the Pi 5's GPIOs are elsewhere).
    switch (base) {
    case BCM2835_PERIPHERAL_BASE:
    case BCM2836_PERIPHERAL_BASE:
    case BCM2711_PERIPHERAL_BASE:
        return base;
    default:
        return UNKNOWN_PERIPHERAL_BASE;
    }
}
