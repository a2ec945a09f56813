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
// them, in the opposite order. Each device has a physical path that names
// it and never changes ("quillmox/keyboard", "quillmox/pad1"), so udev can
// give it a stable link whatever node it gets.
//
// A reload makes a new keyboard, which may get another node, but keeps a
// pad whose description (name, ids, phys, buttons, axes and the analog
// axes' ranges, fuzz and flat) the new map leaves
// the same: a client keeps it open, and what it holds down stays down.
// Only what the new map no longer holds is let go (releaseUnheld()). A pad
// described anew is destroyed and made again, in pad order; one no longer
// in use is destroyed. Records go to a device's uinput descriptor, whether or not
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
// The physical paths: the keyboard's, and pad n's (udev's links match them).
constexpr char KEYBOARD_PHYS[] = "quillmox/keyboard";
constexpr char PAD_PHYS[] = "quillmox/pad%d";
constexpr size_t PHYS_SIZE = 24;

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

// Everything a client can tell of a device: its description, its physical
// path and the bits it offers. Equal ones (compared whole, since
// describeDevice() clears every byte first) make the same device.
constexpr int KEY_WORDS = (KEY_CNT + 63) / 64;
struct DeviceDescription {
    uinput_user_dev uidev;
    char phys[PHYS_SIZE];
    uint64_t evBits;
    uint64_t absBits;
    uint64_t keyBits[KEY_WORDS];
};
static_assert(EV_CNT <= 64 && ABS_CNT <= 64, "one word each for the event types and the axes");
void describeDevice(int device, const PinMap &map, DeviceDescription &description);
bool sameDescription(const DeviceDescription &a, const DeviceDescription &b);

// The event node of the virtual input device sysfs names sysname ("input7",
// as UI_GET_SYSNAME gives it): /dev/input/eventN for its child eventN under
// /sys/devices/virtual/input/sysname. False, path empty, when it has none.
bool findEventNode(const char *sysname, char (&path)[NODE_PATH_SIZE]);

class KeyOutput {
public:
    KeyOutput();
    // Returns the message of a fatal error, or nullptr.
    // Keeps the pads open since the last set-up whose description stays.
    const char *setUp(const PinMap &map, const Log &log);
    void release();
    // At a reload: the keyboard only; the pads wait for setUp() to tell
    // which stay.
    void releaseKeyboard();
    // After a reload's set-up: on each pad kept, the keys down that no pin
    // of map held (held) sends any more are released, and an axis the new
    // map's d-pad does not hold where it stands (axes, as the button core
    // has them: x, y) is centred.
    void releaseUnheld(const PinMap &map, const PinSet &held, const int8_t (&axes)[OUTPUT_DEVICES][2]);
    // Whether device n is open, and was kept open by the last set-up.
    bool isOpen(int device) const { return devices_[device].uinputFd >= 0; }
    bool kept(int device) const { return kept_[device]; }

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
    void destroyDevice(int device);
    void write(int device, const input_event &record) const;

    VirtualDevice devices_[OUTPUT_DEVICES];
    DeviceDescription described_[OUTPUT_DEVICES]; // as each open device was made
    bool kept_[OUTPUT_DEVICES] = {};
    // What each device holds now, as the records sent left it: keys down,
    // and the axes (by code; the d-pad's ABS_X, ABS_Y, ABS_HAT0X, ABS_HAT0Y).
    uint64_t down_[OUTPUT_DEVICES][KEY_WORDS] = {};
    int32_t axisAt_[OUTPUT_DEVICES][ABS_HAT0Y + 1] = {};
    int openError_ = 0;  // errno of the failed open of /dev/uinput
    char message_[96] = "";
    input_event keyEvent_;
    input_event synEvent_;
};
