// An in-process stand-in for /dev/i2c-3 with MCP23017 chips on it, linked in
// place of the real bus. It keeps the chips' port A registers, switches
// register layout when IOCON.BANK is written, and logs every message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeChip {
    bool present = true;
    bool bankSeparated = false; // IOCON.BANK: false after power-on
    uint8_t portA[11] = {0xff}; // in bank-separated order, IODIRA..OLATA
    uint8_t gpintenb = 0;
};

extern FakeChip fakeChips[8];             // index = address - 0x20
extern std::vector<std::string> fakeBusLog;
extern bool fakeBusOpenFails;

void resetFakeBus();
