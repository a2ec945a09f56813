// The kernel's models: the mockup's lines, written through descriptors kept
// open, and the expander model's pins and interrupt flag (its converter is
// analog.cpp's).
#include <fcntl.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

constexpr const char *MOCKUP_DIR = "/sys/kernel/debug/gpio-mockup/gpiochip0";
constexpr const char *MCP_DIR = "/sys/kernel/debug/mcp23017_sim";

int lineFd[32];

} // namespace

void setUpModels()
{
    std::string err;
    if (!loadModule("/bed/modules/gpio-mockup.ko", "gpio_mockup_ranges=0,32", err) ||
        !loadModule("/bed/modules/mcp23017_sim.ko", "addrs=0x20,0x21 bank=0 adcs=0x48", err))
        die(err);
    for (int l = 0; l < 32; l++) {
        lineFd[l] = open(format("%s/%d", MOCKUP_DIR, l).c_str(), O_WRONLY | O_CLOEXEC);
        if (lineFd[l] < 0)
            die(format("no gpio-mockup line %d", l));
        // The model starts with every line low; a released button reads high.
        setLine(l, 1);
    }
    setExpanderPins(0x20, 0xff);
    setExpanderPins(0x21, 0xff);
}

// gpio-mockup takes the new level at offset 0 on every write, so the
// descriptors stay open and a press costs the one write() it is timed by.
void setLine(int line, int level)
{
    if (write(lineFd[line], level ? "1" : "0", 1) != 1)
        die(format("cannot set line %d", line));
}

// The chip's base is 0, so a line's number in sysfs is its offset.
void unexportAll()
{
    int fd = open("/sys/class/gpio/unexport", O_WRONLY | O_CLOEXEC);
    for (int line = 0; fd >= 0 && line < 32; line++)
        if (access(format("/sys/class/gpio/gpio%d", line).c_str(), F_OK) == 0)
            (void)!write(fd, std::to_string(line).c_str(), std::to_string(line).size());
    if (fd >= 0)
        close(fd);
}

void setExpanderPins(int addr, uint8_t levels)
{
    if (!writeFile(format("%s/0x%02x/pins_a", MCP_DIR, addr), format("%02x", levels), O_WRONLY))
        die(format("cannot set the pins of expander 0x%02x", addr));
}

bool expanderInterrupt(int addr)
{
    auto v = readFile(format("%s/0x%02x/int_a", MCP_DIR, addr));
    return v && trim(*v) == "1";
}

} // namespace bench
