// An in-process stand-in for the I2C bus with expander chips and converters on it, linked
// in place of the real bus, and logging every message. An MCP23017 keeps the
// registers of both ports, addressed in the layout IOCON.BANK selects
// (switching when it is written); an MCP23008 has port A's alone, always
// bank-separated. A PCF857x keeps the byte last written to each port (its
// latch): a write sets them port 0 first, a read gives each pin's level,
// low where the latch drives it low or its button is held. As i2c-dev does,
// a descriptor keeps address 0 until a selection succeeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FakeChipKind { MCP23017, MCP23008, PCF8574, PCF8575 };

struct FakeChip {
    FakeChipKind kind = FakeChipKind::MCP23017;
    bool present = true;
    bool claimed = false;       // a driver owns the address: selecting it gives EBUSY
    bool bankSeparated = false; // IOCON.BANK: false after power-on
    // In bank-separated order, IODIRx..OLATx; IOCON is portA[5] (portB[5]
    // is never used).
    uint8_t portA[11] = {0xff};
    uint8_t portB[11] = {0xff};
    // Reads answered before the chip stops answering (-1: always), then how
    // many go unanswered (EIO) before it answers again (-1: never).
    int answerReads = -1;
    int failReads = 0;
    // Pins as the board drives them, read through GPIOx: an input with its
    // pull-up reads high unless held (its button pressed); one without
    // floats, and a chip fresh from power-up has no pull-up on: it reads low.
    // A PCF857x reads its pins whatever pinLevels says.
    bool pinLevels = false;
    uint8_t held[2] = {};
    // INT asserted: set by a test, cleared as the chip clears it: by a read
    // of a port's INTCAP or GPIO, or any read of a PCF857x.
    bool interrupt = false;
    uint8_t latch[2] = {0xff, 0xff}; // a PCF857x's ports as last written
};

// An ADS1115 or ADS1015 at 0x48 + k: its four registers behind the pointer
// byte; a config write with OS set converts the channel its MUX names at
// once (the tests keep the time), the ADS1015's code left-justified.
// With conversionUs, a conversion takes that long by fakeBusNowUs instead:
// the conversion register keeps the last result until it is over (a read
// meanwhile is counted in earlyReads), the config register's OS reads 0
// meanwhile, and a config write meanwhile starts none, the conversion under
// way running on with its own channel.
struct FakeConverter {
    bool present = false; // off the bus unless a test puts it there
    bool ads1015 = false;
    uint16_t reg[4] = {0, 0x8583, 0x8000, 0x7fff}; // conversion, config, Lo_thresh, Hi_thresh
    int32_t input[4] = {};                          // each AINn as a code of the converter's
    int conversions = 0;
    uint8_t pointer = 0;
    int64_t conversionUs = 0;
    bool converting = false;
    int64_t doneAt = 0;
    uint16_t result = 0; // what the conversion under way will give
    int earlyReads = 0;
};
extern FakeConverter fakeConverters[4];
// The bus's clock for timed conversions, in µs; every read or write message
// takes fakeBusMessageUs of it (0 unless a test sets it).
extern int64_t fakeBusNowUs;
extern int64_t fakeBusMessageUs;

// Index: address - 0x20 for 0x20..0x27, 8 + address - 0x38 for 0x38..0x3F.
extern FakeChip fakeChips[16];
extern std::vector<std::string> fakeBusLog;
extern bool fakeBusOpenFails;
// Called after an open that failed: the bus device appearing just then.
extern void (*fakeBusAfterFailedOpen)();
// Called after each read a chip answered, with its address: another chip
// may assert its INT just then.
extern void (*fakeBusAfterRead)(int address);
// Messages sent to each 7-bit address; a descriptor never selected sends to 0.
extern int fakeMessagesTo[128];

// A chip as it powers up, of its kind: registers, pins and answers as after FakeChip{},
// IODIRA and IODIRB 0xff; the bus's descriptors stay open.
void powerOnFakeChip(FakeChip &chip);
// Every chip an MCP23017 powered up, the log and the counts emptied, no descriptor open.
void resetFakeBus();
