// Key output: the uinput virtual keyboard "quillmox" and the evdev node the
// kernel gives it, opened for writing.
//
// KeyOutput owns both descriptors (-1 when not open). setUp() creates a
// keyboard offering exactly the key codes of the pin map's keys and combo;
// release() destroys it. Each reload makes a new keyboard, which may get
// another node. Records go to that keyboard's own event node when it opened,
// else to uinput, never to another device; a lost record is not retried.
// A /dev/uinput that cannot be opened is a fatal error: without a keyboard
// the daemon cannot type.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/input.h>
#include <linux/uinput.h>

#include "config/pin_map.h"
#include "util/log.h"

constexpr char VIRTUAL_KEYBOARD_NAME[] = "quillmox";
constexpr size_t NODE_PATH_SIZE = 100; // 99 characters and the terminator

// The device description written to /dev/uinput.
void fillDeviceDescription(uinput_user_dev &uidev);

// The event node of the virtual input device sysfs names sysname ("input7",
// as UI_GET_SYSNAME gives it): /dev/input/eventN for its child eventN under
// /sys/devices/virtual/input/sysname. False, path empty, when it has none.
bool findEventNode(const char *sysname, char (&path)[NODE_PATH_SIZE]);

class KeyOutput {
public:
    KeyOutput();
    // Returns the message of a fatal error, or nullptr.
    const char *setUp(const PinMap &map, const Log &log);
    void release();

    // One record each; time stamps stay zero, the kernel stamps what the
    // node passes on.
    void key(int32_t code, int32_t value);
    void syn();

    int uinputFd() const { return uinputFd_; }
    int eventFd() const { return eventFd_; }
    int keyFd() const { return keyFd_; }
    // Tests write the records to a descriptor of their own.
    void useDescriptor(int fd) { keyFd_ = fd; }

    // Whether a fatal message is one of ours, and whether the kernel refused
    // access to /dev/uinput (where root, or the right group, would help).
    bool wrote(const char *message) const { return message == message_; }
    bool accessDenied() const { return openError_ == EACCES || openError_ == EPERM; }

private:
    const char *createVirtualKeyboard(const PinMap &map, const Log &log);

    int32_t uinputFd_ = -1;
    int32_t eventFd_ = -1;
    int32_t keyFd_ = -1; // eventFd_ when open, else uinputFd_
    int openError_ = 0;  // errno of the failed open of /dev/uinput
    char message_[96] = "";
    input_event keyEvent_;
    input_event synEvent_;
};
