// The mockup chip and the expander model: loading them for a scenario, the
// chip as the kernel lists it, the INT line the model's interrupt drives, the
// model's registers, and the chip unbound and bound again.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bedrive.h"

namespace bed {

// The mockup chip as it is now (loaded, or bound again): its debugfs
// directory and device, named after each other, every line released.
std::string Run::findChip()
{
    std::string err;
    auto chips = listDir(MOCKUP_DEBUGFS);
    if (chips.size() != 1)
        return "gpio-mockup made no debugfs directory";
    // The directory is named after the chip's device: gpiochipN.
    mockDir = std::string(MOCKUP_DEBUGFS) + "/" + chips[0];
    chipDev = "/dev/" + chips[0];
    int chip = open(chipDev.c_str(), O_RDONLY | O_CLOEXEC);
    gpiochip_info info{};
    if (chip < 0 || ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
        err = format("cannot read the chip information of %s: %s", chipDev.c_str(), strerror(errno));
        if (chip >= 0)
            close(chip);
        return err;
    }
    close(chip);
    chipLabel = info.label;
    chipLines = (int)info.lines;
    // Its first GPIO number, as the kernel lists it: "gpiochipN: GPIOs B-E, ...".
    base = -1;
    std::string head = chips[0] + ": GPIOs ";
    auto listing = readFile(GPIO_DEBUGFS);
    for (const std::string &l : splitLines(listing ? *listing : ""))
        if (l.rfind(head, 0) == 0)
            base = atoi(l.c_str() + head.size());
    if (base < 0)
        return format("%s lists no GPIO numbers for %s", GPIO_DEBUGFS, chips[0].c_str());
    // The model starts with every line pulled low; a released button reads
    // high, one wired to 3V3 low.
    lineLevel.clear();
    for (int l = 0; l < chipLines; l++)
        if (!setLine(l, sc.toSupply.count(l) ? 0 : 1))
            return format("cannot set the level of line %d", l);
    return "";
}

std::string Run::setUp()
{
    std::string err;
    std::string params = sc.chip == "soc512"    ? "gpio_mockup_ranges=512,544 gpio_mockup_label=pinctrl-bcm2711"
                         : sc.chip == "rp1"     ? "gpio_mockup_ranges=0,32 gpio_mockup_label=pinctrl-rp1"
                         : sc.chip == "small16" ? "gpio_mockup_ranges=0,16"
                         : sc.chip == "dynamic" ? "gpio_mockup_ranges=-1,32"
                                                : "gpio_mockup_ranges=0,32";
    if (!loadModule(opt.modDir + "/gpio-mockup.ko", params, err))
        return err;
    err = findChip();
    if (!err.empty())
        return err;
    if (sc.mcpWanted) {
        std::string addrs, types;
        for (int a : sc.mcpAddrs)
            addrs += (addrs.empty() ? "" : ",") + format("0x%02x", a);
        for (const std::string &t : sc.mcpTypes)
            types += (types.empty() ? "" : ",") + t;
        std::string p = format("bank=%d", bank);
        if (!addrs.empty())
            p = "addrs=" + addrs + " types=" + types + " " + p;
        if (sc.mcpBus != 3)
            p += format(" bus=%d", sc.mcpBus);
        if (!sc.adcAddrs.empty()) {
            std::string adcs, adcTypes;
            for (size_t i = 0; i < sc.adcAddrs.size(); i++) {
                adcs += (i ? "," : "") + format("0x%02x", sc.adcAddrs[i]);
                adcTypes += (i ? "," : "") + sc.adcTypes[i];
            }
            p += " adcs=" + adcs + " adc_types=" + adcTypes;
        }
        mcpParams = p;
        if (!sc.mcpLate && !loadExpanders(err))
            return err;
    }
    return "";
}

// The MCP23017 model, with the scenario's chips, bus and layout: its bus
// device appears as i2c-dev makes it.
bool Run::loadExpanders(std::string &err)
{
    if (!loadModule(opt.modDir + "/mcp23017_sim.ko", mcpParams, err))
        return false;
    for (int a : sc.mcpAddrs)
        pins[a] = {0xff, 0xff};
    openRdyFiles();
    return true;
}

void Run::openRdyFiles()
{
    for (auto [addr, line] : sc.rdyLine) {
        Rdy &r = rdy[addr];
        r.line = line;
        r.fd = open(format("%s/0x%02x/rdy", MCP_DEBUGFS, addr).c_str(), O_RDONLY | O_CLOEXEC);
        if (r.fd < 0)
            note('i', format("converter 0x%02x has no rdy file: %s", addr, strerror(errno)));
        else
            relayRdy(r);
    }
}

// The line follows the pin's level as soon as the model says it changed; a
// conversion-ready pulse of continuous mode, too short for a level, becomes
// a low and a high written in turn.
void Run::relayRdy(Rdy &r)
{
    char text[64];
    ssize_t n = r.fd < 0 ? -1 : pread(r.fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return;
    text[n] = 0;
    int level = 1;
    unsigned long pulses = 0;
    if (sscanf(text, "%d %lu", &level, &pulses) != 2)
        return;
    if (pulses != r.pulses && level == 1) {
        setLine(r.line, 0);
        setLine(r.line, 1);
    }
    r.pulses = pulses;
    setLine(r.line, level);
}

// analog ADDRESS CHANNEL MV | raw=CODE: a converter's input, in millivolts
// or as the code a conversion of it gives. A time after the first edge
// (frame ^MIN..MAX) counts from here.
std::string Run::stepAnalog(const Step &st)
{
    const auto &a = st.args;
    long addr, ch, v;
    bool raw = a.size() == 4 && a[3].rfind("raw=", 0) == 0;
    if (a.size() != 4 || !parseInt(a[1], addr) || !parseInt(a[2], ch) || ch < 0 || ch > 3 ||
        !parseInt(raw ? a[3].substr(4) : a[3], v))
        return "analog ADDRESS CHANNEL MV|raw=CODE";
    if (std::find(sc.adcAddrs.begin(), sc.adcAddrs.end(), (int)addr) == sc.adcAddrs.end())
        return format("the scenario loads no converter at 0x%02lx", addr);
    note('a', "analog " + st.rest);
    if (firstEdgeT < 0)
        firstEdgeT = t();
    std::string path = format("%s/0x%02lx/%s%ld", MCP_DEBUGFS, addr, raw ? "raw" : "ain", ch);
    if (!writeFile(path, std::to_string(v), O_WRONLY))
        return format("cannot write %s: %s", path.c_str(), strerror(errno));
    return "";
}

void Run::modelInterrupts()
{
    // The INT output follows INTF: low while any wired expander has an
    // interrupt pending, released again once the daemon has read the port.
    std::map<int, int> level;
    for (auto [addr, line] : sc.intLine) {
        auto v = readFile(format("%s/0x%02x/int_a", MCP_DEBUGFS, addr));
        bool asserted = v && trim(*v) == "1";
        if (!level.count(line))
            level[line] = 1;
        if (asserted)
            level[line] = 0;
    }
    for (auto [line, lv] : level) {
        if (lineLevel[line] != lv)
            note('i', format("INT line %d %s", line, lv ? "released" : "pulled low"));
        setLine(line, lv);
    }
}

// load-expanders: the model of an 'expanders ... late' line, loaded now.
std::string Run::stepLoadExpanders(const Step &)
{
    note('a', "load-expanders");
    std::string err;
    if (!sc.mcpWanted || !sc.mcpLate)
        return "load-expanders needs an 'expanders ... late' line";
    if (!loadExpanders(err))
        return err;
    return "";
}

// regs ADDRESS NAME=VALUE | NAME&MASK=VALUE ...: registers of the expander or
// converter model (a converter's are 16 bits wide).
std::string Run::stepRegs(const Step &st)
{
    const auto &a = st.args;
    long addr;
    if (a.size() < 3 || !parseInt(a[1], addr))
        return "regs ADDRESS NAME=VALUE...";
    std::string path = format("%s/0x%02lx/regs", MCP_DEBUGFS, addr);
    std::string bad;
    std::string w = waitFor([&] {
        auto text = readFile(path);
        if (!text) {
            bad = path + " cannot be read";
            return false;
        }
        std::map<std::string, long> regs;
        for (const std::string &l : splitLines(*text)) {
            auto ws = words(l);
            if (ws.size() == 2)
                regs[ws[0]] = strtol(ws[1].c_str(), nullptr, 16);
        }
        bad.clear();
        for (size_t i = 2; i < a.size(); i++) {
            const std::string &c = a[i];
            size_t eq = c.find('='), amp = c.find('&');
            if (eq == std::string::npos) {
                bad = "bad register check '" + c + "'";
                return true;
            }
            std::string name = c.substr(0, std::min(eq, amp));
            long mask = 0xffff, want;
            if (amp != std::string::npos && amp < eq && !parseInt(c.substr(amp + 1, eq - amp - 1), mask)) {
                bad = "bad mask in '" + c + "'";
                return true;
            }
            if (!parseInt(c.substr(eq + 1), want)) {
                bad = "bad value in '" + c + "'";
                return true;
            }
            if (!regs.count(name)) {
                bad = "the model has no register " + name;
                return false;
            }
            if ((regs[name] & mask) != want) {
                bad += format("%s%s is 0x%02lx", bad.empty() ? "" : ", ", name.c_str(), regs[name]);
                if (amp != std::string::npos)
                    bad += format(" (&0x%02lx = 0x%02lx)", mask, regs[name] & mask);
                bad += format(", expected %s", c.c_str());
            }
        }
        return bad.empty();
    });
    if (!bad.empty())
        return bad;
    return w;
}

// As a USB or I2C GPIO chip that goes away: its driver lets go of the
// device, and the chip is removed under whoever has its lines.
std::string Run::stepUnbindChip(const Step &)
{
    note('a', "unbind-chip");
    if (!mockDevice.empty())
        return "the mockup chip is unbound already";
    for (const std::string &e : listDir(MOCKUP_DRIVER))
        if (e.rfind("gpio-mockup.", 0) == 0)
            mockDevice = e;
    if (mockDevice.empty())
        return format("no device bound to %s", MOCKUP_DRIVER);
    if (!writeFile(std::string(MOCKUP_DRIVER) + "/unbind", mockDevice, O_WRONLY))
        return format("cannot unbind %s: %s", mockDevice.c_str(), strerror(errno));
    return "";
}

// The chip comes back as a new device, maybe under another name.
std::string Run::stepBindChip(const Step &)
{
    note('a', "bind-chip");
    if (mockDevice.empty())
        return "bind-chip needs an unbind-chip before it";
    if (!writeFile(std::string(MOCKUP_DRIVER) + "/bind", mockDevice, O_WRONLY))
        return format("cannot bind %s: %s", mockDevice.c_str(), strerror(errno));
    mockDevice.clear();
    std::string err = findChip();
    if (!err.empty())
        return err;
    note('i', "the chip is back as " + chipDev);
    return "";
}

} // namespace bed
