// An in-process stand-in for the GPIO character device's requests, linked
// in place of the kernel's. A plain file in a test's own /dev stands for a
// chip's node: the chips a test lists answer on their node's descriptors,
// and any other descriptor is refused as the kernel refuses one that is no
// chip (ENOTTY). A line request is a pipe: the backend polls and reads its
// end, and the test writes edge events into the other. By default there is
// no chip.
#pragma once

#include <cstdint>
#include <linux/gpio.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct FakeGpioChip {
    std::string node; // its stand-in node: "/dev/gpiochip0"
    std::string label;
    uint32_t lines = 32;
    // Lines requested by others: offset -> their consumer ("" for the kernel).
    std::map<uint32_t, std::string> holders;
};

struct FakeChardev {
    std::vector<FakeGpioChip> chips;
    std::vector<gpio_v2_line_request> requests; // GPIO_V2_GET_LINE as asked, in order
    std::vector<gpio_v2_line_config> configs;   // SET_CONFIG on the request, in order
    uint64_t levels = ~0ull;                    // GET_VALUES by request index: 1 high
    int eventWriter = -1;                       // the last request's other end
    ino_t requestPipe = 0;                      // ... and its pipe
};

extern FakeChardev fakeChardev;

// No chip, no request; the last request's other end closed.
void resetFakeChardev();
