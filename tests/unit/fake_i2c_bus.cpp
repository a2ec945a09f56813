/*
 * Plays an I2C bus whose expander chips and converters are structs in global arrays that a test
 * sets up and inspects. Opening hands out a made-up descriptor, selecting ties an address to it,
 * and each write or read looks that address up: converters first, then expander chips, with ENXIO
 * where nothing is present. Time passes only in messages to a present converter, which is also
 * when a timed conversion can finish.
 */
#include "fake_i2c_bus.h"

#include <cerrno>
#include <cstdio>
#include <map>

#include "expander/i2c_bus.h"

FakeChip fakeChips[16];
FakeConverter fakeConverters[4];
int64_t fakeBusNowUs = 0;
int64_t fakeBusMessageUs = 0;
std::vector<std::string> fakeBusLog;
bool fakeBusOpenFails = false;
void (*fakeBusAfterFailedOpen)() = nullptr;
void (*fakeBusAfterRead)(int address) = nullptr;
int fakeMessagesTo[128];

namespace {

struct OpenBus {
    int address = 0;
    // Where the next register read on this descriptor starts. Writes and reads to an MCP chip move
    // it on, and selecting another address does not reset it; a converter keeps a pointer of its
    // own.
    uint8_t pointer = 0;
};
std::map<int, OpenBus> openBuses;
int nextFd = 100;

// The log line of a message: its tag, then the bytes in hex. Built by appending:
// GCC 12 at -O2 sees a false overlap (-Wrestrict) in "literal" + std::string.
std::string logLine(const char *tag, const uint8_t *bytes, size_t count)
{
    std::string text = tag;
    // A space, two hex digits and the terminator: bytes 12 and ff tagged W give "W 12 ff".
    char two[4];
    for (size_t i = 0; i < count; i++) {
        snprintf(two, sizeof two, " %02x", bytes[i]);
        text += two;
    }
    return text;
}

FakeChip *chipAt(int address)
{
    if (address >= 0x20 && address <= 0x27)
        return &fakeChips[address - 0x20];
    if (address >= 0x38 && address <= 0x3f)
        return &fakeChips[8 + address - 0x38];
    return nullptr;
}

FakeChip *chipOn(int fd)
{
    auto bus = openBuses.find(fd);
    if (bus == openBuses.end())
        return nullptr;
    FakeChip *chip = chipAt(bus->second.address);
    return chip != nullptr && chip->present ? chip : nullptr;
}

// Returns a converter even when it is not present, so callers must check that themselves.
FakeConverter *converterOn(int fd)
{
    auto bus = openBuses.find(fd);
    if (bus == openBuses.end() || bus->second.address < 0x48 || bus->second.address > 0x4b)
        return nullptr;
    return &fakeConverters[bus->second.address - 0x48];
}

// A message takes its time; a timed conversion over by then lands its result.
void converterMessage(FakeConverter &converter)
{
    // The clock moves before the comparison, so a message ending exactly at doneAt sees the new
    // result. With 100 µs messages and a conversion of 250 µs started at 1000, those ending at
    // 1100 and 1200 are early and the one at 1300 lands it.
    fakeBusNowUs += fakeBusMessageUs;
    if (converter.converting && fakeBusNowUs >= converter.doneAt) {
        converter.converting = false;
        converter.reg[0] = converter.result;
    }
}

ssize_t writeConverter(FakeConverter &converter, const uint8_t *bytes, size_t count)
{
    if (!converter.present) {
        errno = ENXIO;
        return -1;
    }
    converterMessage(converter);
    converter.pointer = bytes[0] & 3;
    // A register value needs two bytes after the pointer, high byte first; anything shorter only
    // moves the pointer for the next read.
    if (count < 3)
        return ssize_t(count);
    uint16_t value = uint16_t(bytes[1] << 8 | bytes[2]);
    converter.reg[converter.pointer] = value;
    if (converter.pointer == 1 && (value & 0x8000) != 0 && !converter.converting) {
        // Values 4 to 7 name the inputs 0 to 3: a config of 0xd000 gives 5, so input[1]. Lower
        // values convert to 0.
        int mux = (value >> 12) & 7;
        int32_t code = mux >= 4 ? converter.input[mux - 4] : 0;
        uint16_t result = uint16_t(converter.ads1015 ? code << 4 : code);
        converter.conversions++;
        if (converter.conversionUs == 0) {
            converter.reg[0] = result;
        } else {
            converter.converting = true;
            converter.doneAt = fakeBusNowUs + converter.conversionUs;
            // Held back until converterMessage finds the time over, so reads until then get the
            // previous result.
            converter.result = result;
        }
    }
    return ssize_t(count);
}

uint16_t converterRegister(FakeConverter &converter)
{
    converterMessage(converter);
    uint16_t value = converter.reg[converter.pointer];
    if (converter.conversionUs == 0)
        return value;
    if (converter.pointer == 0 && converter.converting)
        converter.earlyReads++;
    // OS is worked out at each read and not stored: 0x8583 reads back as 0x0583 while converting
    // and as 0x8583 afterwards.
    if (converter.pointer == 1)
        value = uint16_t((value & ~0x8000) | (converter.converting ? 0 : 0x8000));
    return value;
}

bool isPcf(const FakeChip &chip)
{
    return chip.kind == FakeChipKind::PCF8574 || chip.kind == FakeChipKind::PCF8575;
}

// A register by its bus address in the chip's current layout; null outside
// the register map. IOCON is one register at both of its addresses.
uint8_t *registerAt(FakeChip &chip, uint8_t address)
{
    int port, index;
    if (chip.kind == FakeChipKind::MCP23008)
        return address <= 10 ? &chip.portA[address] : nullptr;
    // Port B's register 9 is at 0x19 when the banks are separated and at 0x13 when the ports
    // alternate.
    if (chip.bankSeparated) {
        port = address >> 4;
        index = address & 0x0f;
        if (port > 1 || index > 10)
            return nullptr;
    } else {
        port = address & 1;
        index = address >> 1;
        if (index > 10)
            return nullptr;
    }
    if (index == 5)
        return &chip.portA[5];
    return port == 0 ? &chip.portA[index] : &chip.portB[index];
}

} // namespace

void powerOnFakeChip(FakeChip &chip)
{
    // Only the kind survives: claimed, held, the latch and the read counters all return to their
    // defaults.
    FakeChipKind kind = chip.kind;
    chip = FakeChip{};
    chip.kind = kind;
    for (uint8_t &r : chip.portA)
        r = 0;
    for (uint8_t &r : chip.portB)
        r = 0;
    chip.portA[0] = 0xff;
    chip.portB[0] = 0xff;
}

void resetFakeBus()
{
    for (FakeChip &chip : fakeChips) {
        chip.kind = FakeChipKind::MCP23017;
        powerOnFakeChip(chip);
    }
    for (FakeConverter &converter : fakeConverters)
        converter = FakeConverter{};
    fakeBusNowUs = 0;
    fakeBusMessageUs = 0;
    fakeBusLog.clear();
    fakeBusOpenFails = false;
    fakeBusAfterFailedOpen = nullptr;
    fakeBusAfterRead = nullptr;
    for (int &count : fakeMessagesTo)
        count = 0;
    openBuses.clear();
    nextFd = 100;
}

int i2cOpenBus(const char *path)
{
    fakeBusLog.push_back(std::string("open ") + path);
    if (fakeBusOpenFails) {
        // Runs before errno is set, so nothing the hook does can change the error the caller sees.
        if (fakeBusAfterFailedOpen != nullptr)
            fakeBusAfterFailedOpen();
        errno = ENOENT;
        return -1;
    }
    openBuses[nextFd] = OpenBus{};
    return nextFd++;
}

bool i2cSelectChip(int fd, int address)
{
    // Absence is not noticed here: selecting an empty address succeeds and the first message to it
    // fails. A busy one leaves the descriptor on its former address.
    bool claimed = chipAt(address) != nullptr && chipAt(address)->claimed;
    char text[32];
    snprintf(text, sizeof text, claimed ? "slave 0x%02x busy" : "slave 0x%02x", address);
    fakeBusLog.push_back(text);
    if (claimed) {
        errno = EBUSY;
        return false;
    }
    openBuses[fd].address = address;
    return true;
}

ssize_t i2cWrite(int fd, const uint8_t *bytes, size_t count)
{
    // Logged and counted before the lookup, so messages nobody answers show up too.
    fakeBusLog.push_back(logLine("W", bytes, count));
    fakeMessagesTo[openBuses[fd].address & 0x7f]++;
    if (FakeConverter *converter = converterOn(fd))
        return writeConverter(*converter, bytes, count);
    FakeChip *chip = chipOn(fd);
    if (chip == nullptr) {
        errno = ENXIO;
        return -1;
    }
    if (isPcf(*chip)) {
        int ports = chip->kind == FakeChipKind::PCF8575 ? 2 : 1;
        // On a PCF8575 the bytes alternate between the ports, so in a longer write the last byte
        // for each port is the one that stays.
        for (size_t i = 0; i < count; i++)
            chip->latch[i % size_t(ports)] = bytes[i];
        return ssize_t(count);
    }
    // The layout a message starts in holds for the whole message.
    bool bankSeparated = chip->bankSeparated;
    uint8_t pointer = bytes[0];
    // The first byte is the register address, so a one-byte write just sets where the next read
    // starts. Bytes outside the register map are dropped, but the pointer still advances.
    for (size_t i = 1; i < count; i++, pointer++) {
        chip->bankSeparated = bankSeparated;
        if (uint8_t *r = registerAt(*chip, pointer))
            *r = bytes[i];
    }
    // A new layout counts from the next message on: after 0x0a 0x80 in the alternating layout,
    // address 0x09 means portA[9].
    chip->bankSeparated = (chip->portA[5] & 0x80) != 0;
    openBuses[fd].pointer = pointer;
    return ssize_t(count);
}

ssize_t i2cRead(int fd, uint8_t *bytes, size_t count)
{
    fakeMessagesTo[openBuses[fd].address & 0x7f]++;
    if (FakeConverter *converter = converterOn(fd)) {
        if (!converter->present || count != 2) {
            fakeBusLog.push_back("R failed");
            errno = ENXIO;
            return -1;
        }
        uint16_t value = converterRegister(*converter);
        bytes[0] = uint8_t(value >> 8);
        bytes[1] = uint8_t(value);
        fakeBusLog.push_back(logLine("R", bytes, count));
        return ssize_t(count);
    }
    FakeChip *chip = chipOn(fd);
    if (chip == nullptr) {
        fakeBusLog.push_back("R failed");
        errno = ENXIO;
        return -1;
    }
    // With answerReads 2 and failReads 1, two reads succeed, the third gives EIO and later ones
    // succeed again. At -1, answerReads never reaches 0, so failReads has no effect.
    if (chip->answerReads == 0 && chip->failReads != 0) {
        if (chip->failReads > 0)
            chip->failReads--;
        fakeBusLog.push_back("R failed");
        errno = EIO;
        return -1;
    }
    if (chip->answerReads > 0)
        chip->answerReads--;
    if (isPcf(*chip)) {
        int ports = chip->kind == FakeChipKind::PCF8575 ? 2 : 1;
        for (size_t i = 0; i < count; i++)
            bytes[i] = uint8_t(chip->latch[i % size_t(ports)] & ~chip->held[i % size_t(ports)]);
        chip->interrupt = false;
    } else {
        // A reference, so the descriptor remembers the advance and the next read carries on from
        // there.
        uint8_t &pointer = openBuses[fd].pointer;
        for (size_t i = 0; i < count; i++, pointer++) {
            uint8_t *r = registerAt(*chip, pointer);
            bytes[i] = r != nullptr ? *r : 0;
            // Pull-ups less held buttons: portA[6] 0xff with held 0x01 reads 0xfe. Without
            // pinLevels the stored byte is returned.
            if (chip->pinLevels && r == &chip->portA[9])
                bytes[i] = uint8_t(chip->portA[6] & ~chip->held[0]);
            else if (chip->pinLevels && r == &chip->portB[9])
                bytes[i] = uint8_t(chip->portB[6] & ~chip->held[1]);
            if (r == &chip->portA[8] || r == &chip->portA[9] || r == &chip->portB[8] || r == &chip->portB[9])
                chip->interrupt = false;
        }
    }
    fakeBusLog.push_back(logLine("R", bytes, count));
    // The answer is already filled in and logged, so chip changes made by the hook show from the
    // next read on. Converter reads and failed reads return earlier and do not call it.
    if (fakeBusAfterRead != nullptr)
        fakeBusAfterRead(openBuses[fd].address);
    return ssize_t(count);
}

void i2cClose(int fd)
{
    fakeBusLog.push_back("close");
    openBuses.erase(fd);
}
