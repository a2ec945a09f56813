// The board as the kernel describes it: where the SoC's peripherals sit in
// physical memory.
#pragma once

#include <cstdint>

constexpr uint32_t GPIO_BLOCK_OFFSET = 0x200000; // GPIO registers within the peripherals
constexpr uint32_t DEFAULT_PERIPHERAL_BASE = 0x20000000; // first-generation boards

// Physical base of the peripheral block, from the device tree's soc/ranges
// (Pi 1 and Zero 0x20000000, Pi 2 and 3 0x3F000000, Pi 4 0xFE000000).
uint32_t peripheralBase();
// The same read from another file, for tests.
uint32_t peripheralBaseFrom(const char *rangesPath);
