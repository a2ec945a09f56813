/*
 * Passes each call straight to one system call on the bus descriptor: nothing is retried here, and
 * a failure leaves errno for the caller to read.
 */
#include "expander/i2c_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

int i2cOpenBus(const char *path)
{
    return open(path, O_RDWR | O_NONBLOCK);
}

bool i2cSelectChip(int fd, int address)
{
    return ioctl(fd, I2C_SLAVE, address) == 0;
}

ssize_t i2cWrite(int fd, const uint8_t *bytes, size_t count)
{
    return write(fd, bytes, count);
}

ssize_t i2cRead(int fd, uint8_t *bytes, size_t count)
{
    return read(fd, bytes, count);
}

void i2cClose(int fd)
{
    close(fd);
}
