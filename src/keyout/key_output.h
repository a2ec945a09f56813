// Key output: the uinput virtual keyboard "quillmox" and the evdev node the
// kernel gives it, opened for writing.
//
// Owns uinputFd, eventFd and keyFd (-1 when not open). setUpKeyOutput()
// creates a keyboard offering exactly the key codes of pinKey and comboKey;
// releaseKeyOutput() destroys it. Each reload makes a new keyboard, which may
// get another node. The event loop writes the records to keyFd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/uinput.h>

extern int32_t uinputFd;
extern int32_t eventFd;
extern int32_t keyFd; // eventFd when open, else uinputFd

constexpr char VIRTUAL_KEYBOARD_NAME[] = "quillmox";
constexpr size_t NODE_PATH_SIZE = 100; // 99 characters and the terminator

// The device description written to /dev/uinput.
void fillDeviceDescription(uinput_user_dev &uidev);

// The node to write key records to: the event node of the first virtual input
// device whose name begins with the program's name, else the highest existing
// /dev/input/eventN (N = 99..0), else /dev/input/event0. Never empty.
void findEventNode(char (&path)[NODE_PATH_SIZE]);

void setUpKeyOutput();
void releaseKeyOutput();
