// Where the SoC's peripherals sit in physical memory, as the device tree
// tells it: all the GPIO register block needs to know of the board.
#pragma once

#include <cstdint>

constexpr uint32_t GPIO_BLOCK_OFFSET = 0x200000; // GPIO registers within the peripherals

// The boards we know, by where their peripherals sit.
constexpr uint32_t BCM2835_PERIPHERAL_BASE = 0x20000000; // Pi 1, Zero
constexpr uint32_t BCM2836_PERIPHERAL_BASE = 0x3F000000; // Pi 2, 3
constexpr uint32_t BCM2711_PERIPHERAL_BASE = 0xFE000000; // Pi 4, 400, CM4
constexpr uint32_t DEFAULT_PERIPHERAL_BASE = BCM2835_PERIPHERAL_BASE; // no device tree
// Any other base: a board whose GPIO block we do not know, never to be mapped.
constexpr uint32_t UNKNOWN_PERIPHERAL_BASE = 0;

// Physical base of the peripheral block, from the device tree's soc/ranges,
// or UNKNOWN_PERIPHERAL_BASE for a board not listed above.
uint32_t peripheralBase();
// The same read from another file, for tests.
uint32_t peripheralBaseFrom(const char *rangesPath);
