// An in-process stand-in for uinput's requests, linked in place of the
// kernel's. With a plain file at /dev/uinput in a test's own /dev, the key
// output then opens it, writes the device description and, without a node,
// its key records there, and the requests are answered as the test says:
// by default the keyboard is created and its sysfs name is not given.
#pragma once

#include <string>
#include <vector>

struct FakeUinput {
    bool createRefused = false;  // UI_DEV_CREATE fails with EINVAL
    std::string sysname;         // UI_GET_SYSNAME's answer; empty: ENOTTY, as a kernel before 3.15
    std::vector<int> keyBits;    // UI_SET_KEYBIT requests, in order
    int created = 0;             // UI_DEV_CREATE requests that succeeded
    int destroyed = 0;           // UI_DEV_DESTROY requests
};

extern FakeUinput fakeUinput;

void resetFakeUinput();
