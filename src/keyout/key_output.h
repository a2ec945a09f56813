// Key output: the uinput virtual keyboard "quillmox" and the evdev node the
// kernel gives it, opened for writing.
//
// KeyOutput owns both descriptors (-1 when not open). setUp() creates a
// keyboard offering exactly the key codes of the pin map's keys and combo;
// release() destroys it. Each reload makes a new keyboard, which may get
// another node. Records go to the event node when it opened, else to uinput;
// a lost record is not retried.
#pragma once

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

// The node to write key records to: the event node of the first virtual input
// device whose name begins with programName, else the highest existing
// /dev/input/eventN (N = 99..0), else /dev/input/event0. Never empty.
void findEventNode(const char *programName, char (&path)[NODE_PATH_SIZE]);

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

private:
    const char *createVirtualKeyboard(const PinMap &map, const Log &log);

    int32_t uinputFd_ = -1;
    int32_t eventFd_ = -1;
    int32_t keyFd_ = -1; // eventFd_ when open, else uinputFd_
    input_event keyEvent_;
    input_event synEvent_;
};
