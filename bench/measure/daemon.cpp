// The daemon under test: its configurations, its start and stop, and one
// press of a line or an expander pin as a button makes it.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

namespace {

// The keys the 32-line configuration hands out, in pin order.
const KeyName KEYS[] = {
    {"A", KEY_A}, {"B", KEY_B}, {"C", KEY_C}, {"D", KEY_D}, {"E", KEY_E}, {"F", KEY_F},
    {"G", KEY_G}, {"H", KEY_H}, {"I", KEY_I}, {"J", KEY_J}, {"K", KEY_K}, {"L", KEY_L},
    {"M", KEY_M}, {"N", KEY_N}, {"O", KEY_O}, {"P", KEY_P}, {"Q", KEY_Q}, {"R", KEY_R},
    {"S", KEY_S}, {"T", KEY_T}, {"U", KEY_U}, {"V", KEY_V}, {"W", KEY_W}, {"X", KEY_X},
    {"Y", KEY_Y}, {"Z", KEY_Z}, {"1", KEY_1}, {"2", KEY_2}, {"3", KEY_3}, {"4", KEY_4},
    {"5", KEY_5}, {"6", KEY_6}, {"7", KEY_7}, {"8", KEY_8}, {"9", KEY_9}, {"0", KEY_0},
    {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3}, {"F4", KEY_F4}, {"F5", KEY_F5}, {"F6", KEY_F6},
    {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9}, {"F10", KEY_F10}, {"F11", KEY_F11}, {"F12", KEY_F12},
};

// The fixed seed gives each run of the program the same sequence of pauses; all callers in the
// process draw from this one state.
unsigned jitterState = 12345;

} // namespace

// Pins 0 to 31 are lines and 32 to 47 expander pins. The interrupt lines get no key, and k cannot
// pass the 48 entries of KEYS, one for each pin at most.
std::map<int, KeyName> bigPins()
{
    std::map<int, KeyName> pins;
    size_t k = 0;
    for (int pin = 0; pin < 48; pin++) {
        if (pin == IRQ_LINE_0x20 || pin == IRQ_LINE_0x21)
            continue;
        pins[pin] = KEYS[k++];
    }
    return pins;
}

// Taking the keys from bigPins keeps the configuration in step with the codes a caller expects for
// each pin.
std::string bigConfig(int debug)
{
    std::string c = format("# 32 lines, 2 expanders\nDEBUG %d\nIRQ %d 0x20\nIRQ %d 0x21\n", debug, IRQ_LINE_0x20,
                           IRQ_LINE_0x21);
    for (const auto &[pin, key] : bigPins())
        c += format("%s %d\n", key.name, pin);
    return c;
}

std::string oneLineConfig(int debug, bool eager)
{
    return format("# one line\nDEBUG %d\nENTER %d\n%s", debug, DAEMON_LINE, eager ? "EAGER 1\n" : "");
}

std::string linesConfig(int lines, int debug)
{
    std::string c = format("# %d lines\nDEBUG %d\n", lines, debug);
    for (int line = 0; line < lines; line++)
        c += format("%s %d\n", KEYS[line].name, line);
    return c;
}

std::string padConfig(int debug)
{
    return format("# a key and a pad button\nDEBUG %d\nENTER %d\nPAD 1\nBTN_SOUTH %d\n", debug, DAEMON_LINE, PAD_LINE);
}

std::string writeConfig(const std::string &dir, const std::string &text)
{
    std::string d = std::string(WORK) + "/" + dir;
    // The result is ignored because the directory may already exist; if it could not be made, the
    // write below fails and ends the run.
    mkdir(d.c_str(), 0755);
    std::string path = d + "/quillmox.cfg";
    if (!writeFile(path, text))
        die("cannot write " + path);
    return path;
}

Proc startDaemon(const std::string &binary, const std::string &config, Backend backend,
                 const std::vector<std::string> &env, const std::string &outFile)
{
    // The daemon names its keyboard after itself, so argv[0] is its name.
    std::vector<std::string> argv = {"quillmox"};
    if (backend == Backend::CHARDEV) {
        argv.push_back("--gpio=chardev");
        argv.push_back(std::string("--chip=") + MOCKUP_LABEL);
    }
    argv.push_back(config);
    return spawn(binary, argv, env, outFile);
}

void stopDaemon(Proc &p)
{
    kill(p.pid, SIGTERM);
    waitExit(p, 10000);
}

// The checks run in this order and stop at the first failure, so kb is opened only once the daemon
// waits in poll.
bool daemonReady(Proc &d, Keyboard &kb, std::string *output)
{
    return waitLine(d, "quillmox: Entering main loop", 15000, output) >= 0 &&
           waitBlockedInPoll(d.pid, 5000) && openKeyboard(kb, "quillmox", 5000);
}

// Lines are active low: level 0 is the press and must give value 1, level 1 the release and must
// give 0. Both vectors and why may be null.
bool pressLine(Keyboard &kb, int line, int code, std::vector<double> *press, std::vector<double> *release,
               int64_t minus, std::string *why, double holdMs)
{
    for (int level : {0, 1}) {
        if (level == 1 && holdMs > 0)
            sleepMs(holdMs);
        // Stamped before the write, so the latency includes the cost of changing the line.
        int64_t t0 = nowUs();
        setLine(line, level);
        Frame f = nextFrame(kb, 3000);
        if (!isKeyFrame(f, code, 1 - level)) {
            if (why)
                *why = format("line %d %s: expected key %d=%d, got %s", line, level ? "release" : "press", code,
                              1 - level, describe(f).c_str());
            return false;
        }
        std::vector<double> *into = level == 0 ? press : release;
        // minus takes a known delay off in microseconds: a record 5400 us after t0 with minus 5000
        // is stored as 0.4 ms.
        if (into)
            into->push_back(double(f.tUs - t0 - minus) / 1000.0);
    }
    return true;
}

bool pressExpanderPin(Keyboard &kb, int pin, int code, std::string *why)
{
    // Pin 42 gives k = 1, bit = 2 and address 0x21; pins outside 32 to 47 have no expander here.
    int k = (pin - 32) / 8, bit = (pin - 32) % 8, addr = 0x20 + k;
    int irqLine = k == 0 ? IRQ_LINE_0x20 : IRQ_LINE_0x21;
    for (int level : {0, 1}) {
        // A pressed pin reads low: bit 2 alone gives 0xfb, and the release puts all eight back to
        // 0xff.
        setExpanderPins(addr, uint8_t(level ? 0xff : ~(1u << bit)));
        if (!expanderInterrupt(addr)) {
            *why = format("expander 0x%02x raised no interrupt", addr);
            return false;
        }
        setLine(irqLine, 0);
        Frame f = nextFrame(kb, 3000);
        // The interrupt line stays low until the expander drops its interrupt, for about a second
        // at most. It is raised before the frame is checked, so a wrong frame does not leave it
        // low.
        for (int i = 0; i < 500 && expanderInterrupt(addr); i++)
            sleepMs(2);
        setLine(irqLine, 1);
        if (!isKeyFrame(f, code, 1 - level)) {
            *why = format("pin %d: expected key %d=%d, got %s", pin, code, 1 - level, describe(f).c_str());
            return false;
        }
    }
    return true;
}

void jitterPause()
{
    // Unsigned overflow wraps by definition, which the generator relies on. The bits above 16
    // modulo 10 give 0 to 9, so a pause is 3 to 12 ms; from the seed the first is 9 ms.
    jitterState = jitterState * 1103515245 + 12345;
    sleepMs(3 + (jitterState >> 16) % 10);
}

} // namespace bench
