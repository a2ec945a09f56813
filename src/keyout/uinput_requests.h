// The one boundary to uinput's requests: every ioctl the key output makes
// on its /dev/uinput descriptor is one of these calls. Opening, the device
// description and the key records are plain file operations and stay in
// key_output.cpp. Tests link their own, since no stand-in file answers
// these.
#pragma once

#include <cstddef>

// UI_SET_EVBIT or UI_SET_KEYBIT (request) for one bit; -1 with errno set
// when refused.
int uinputSetBit(int fd, unsigned long request, int bit);
// UI_SET_PHYS: the physical path of the device about to be created.
int uinputSetPhys(int fd, const char *phys);
// UI_DEV_CREATE: the device described so far comes into being.
int uinputCreate(int fd);
// UI_GET_SYSNAME: the name of the created device's directory under
// /sys/devices/virtual/input ("input7"), terminated within size bytes.
int uinputSysname(int fd, char *name, size_t size);
// UI_DEV_DESTROY.
int uinputDestroy(int fd);
