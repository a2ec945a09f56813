// Records every 32-bit store into a stand-in GPIO register page, in order.
// The page is kept read-only; each store faults, is let through for one
// instruction with the trap flag, and its value is read back afterwards.
// Only x86_64 has the single-step flag this needs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gpio/sysfs_lines.h"

struct RegisterWrite {
    int word;
    uint32_t value;
    bool operator==(const RegisterWrite &) const = default;
};

bool registerTraceSupported();
// Points the register block at the traced page and starts recording; the
// page holds zeros but for the preset words, as the registers read before
// any store.
void startRegisterTrace(const std::vector<RegisterWrite> &preset, GpioRegisters &registers);
std::vector<RegisterWrite> stopRegisterTrace();
