// The one boundary to the I2C bus device: every access of the expander code
// is one of these, each a single I2C message. Tests link their own bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

int i2cOpenBus(const char *path);
// False, with errno set, when the kernel refuses the address (EBUSY: a
// driver owns it); the descriptor then still talks to address 0.
bool i2cSelectChip(int fd, int address);
ssize_t i2cWrite(int fd, const uint8_t *bytes, size_t count);
ssize_t i2cRead(int fd, uint8_t *bytes, size_t count);
void i2cClose(int fd);
