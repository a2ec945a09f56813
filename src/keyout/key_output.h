// Key output: the uinput virtual devices, the keyboard "quillmox" and the
// gamepads "quillmox gamepad N" in use, and the evdev node the kernel gives
// each, found and opened for writing as ever ("SDL2 init OK" says the
// keyboard's opened), though no record is written to it.
//
// KeyOutput owns every device's descriptors (-1 when not open). setUp()
// creates the keyboard, offering exactly the key codes of the pin map's
// keys, combo, hotkeys and encoders that go to it, and then, in pad order, each gamepad the
// map sends buttons to, offering the fixed set of GAMEPAD_BUTTONS, any other
// button the map gives it, its d-pad's two axes and its analog axes; release() destroys
// them, in the opposite order. Each reload makes new devices, which may get
// other nodes. Records go to a device's uinput descriptor, whether or not
// its event node opened, never to another device; a lost record is not
// retried. A /dev/uinput that cannot be opened is a fatal error: without a
// keyboard the daemon cannot type.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/input.h>
#include <linux/uinput.h>

#include "config/pin_map.h"
#include "util/log.h"

constexpr char VIRTUAL_KEYBOARD_NAME[] = "quillmox";
constexpr char VIRTUAL_PAD_NAME[] = "quillmox gamepad %d";
constexpr size_t NODE_PATH_SIZE = 100; // 99 characters and the terminator

// Every gamepad's ids: bus USB, vendor 1, product 2, version 1, the same for
// each, so that one mapping (SDL's, RetroArch's) fits them all; the
// keyboard's are 1, 1, 1.
constexpr uint16_t PAD_VENDOR = 1, PAD_PRODUCT = 2, PAD_VERSION = 1;

// The buttons every gamepad offers, whatever is wired, so that their
// numbering is the same on every panel: SDL maps a device with BTN_SOUTH
// and hat 0 as a game controller by itself.
constexpr int32_t GAMEPAD_BUTTONS[] = {
    BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2,
    BTN_TR2, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR,
};

// The device descriptions written to /dev/uinput: the keyboard's, and pad
// n's, with its d-pad axes (-1..1) as a hat or, with stick, a stick.
void fillDeviceDescription(uinput_user_dev &uidev);
void fillPadDescription(uinput_user_dev &uidev, int pad, bool stick);
// Pad n's analog axes (AXIS lines) in the description: each one's range,
// fuzz and flat (analog/axis_map.h); the d-pad keeps its own.
void fillPadAxes(uinput_user_dev &uidev, const PinMap &map, int pad);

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

    // One record each, for device (KEYBOARD or pad n); time stamps stay
    // zero, the kernel stamps what the node passes on.
    void key(int device, int32_t code, int32_t value);
    void axis(int device, int32_t code, int32_t value);
    void syn(int device);

    // The keyboard's descriptors, then any device's.
    int uinputFd() const { return devices_[KEYBOARD].uinputFd; }
    int eventFd() const { return devices_[KEYBOARD].eventFd; }
    int keyFd() const { return devices_[KEYBOARD].keyFd; }
    // Tests write the records to a descriptor of their own.
    void useDescriptor(int fd) { devices_[KEYBOARD].keyFd = fd; }
    void useDescriptor(int device, int fd) { devices_[device].keyFd = fd; }

    // Whether a fatal message is one of ours, and whether the kernel refused
    // access to /dev/uinput (where root, or the right group, would help).
    bool wrote(const char *message) const { return message == message_; }
    bool accessDenied() const { return openError_ == EACCES || openError_ == EPERM; }

private:
    struct VirtualDevice {
        int32_t uinputFd = -1;
        int32_t eventFd = -1;
        int32_t keyFd = -1; // uinputFd; tests put a descriptor of their own
    };

    const char *createDevice(int device, const PinMap &map, const Log &log);
    void offerKeys(int device, const PinMap &map) const;
    void write(int device, const input_event &record) const;

    VirtualDevice devices_[OUTPUT_DEVICES];
    int openError_ = 0;  // errno of the failed open of /dev/uinput
    char message_[96] = "";
    input_event keyEvent_;
    input_event synEvent_;
};
