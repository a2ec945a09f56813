// An in-process stand-in for uinput's requests, linked in place of the
// kernel's. With a plain file at /dev/uinput in a test's own /dev, the key
// output then opens it, writes the device description and, without a node,
// its key records there, and the requests are answered as the test says:
// by default the keyboard is created and its sysfs name is not given.
#pragma once

#include <linux/uinput.h>
#include <string>
#include <vector>

// A device as UI_DEV_CREATE made it: its description (read back from the
// file it was written to) and the bits asked for on its descriptor.
struct FakeDevice {
    uinput_user_dev description;
    std::vector<int> evBits, keyBits, absBits;
    std::string phys; // UI_SET_PHYS's, the last one asked
    int fd = -1;      // the descriptor it was created on
    bool alive = false;
};

struct FakeUinput {
    bool createRefused = false;  // UI_DEV_CREATE fails with EINVAL
    std::string sysname;         // UI_GET_SYSNAME's answer; empty: ENOTTY, as a kernel before 3.15
    std::vector<int> keyBits;    // UI_SET_KEYBIT requests, in order
    int created = 0;             // UI_DEV_CREATE requests that succeeded
    int destroyed = 0;           // UI_DEV_DESTROY requests
    std::vector<std::string> destroyedNames; // the name of each device destroyed, in order
    std::vector<FakeDevice> devices; // in the order they were created
    FakeDevice pending;              // bits asked for since the last create
};

extern FakeUinput fakeUinput;

void resetFakeUinput();
