// GPIO lines against a tmpfs standing in for /sys/class/gpio. The tree holds
// what the kernel would show after an export; files are written at offset 0
// and checked afterwards. The register block is a plain page, except in the
// GpioPullTrace tests, which trace each store into it and so need x86_64.
#include <algorithm>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <cerrno>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "gpio/peripheral_base.h"
#include "gpio/sysfs_lines.h"
#include "register_trace.h"
#include "support.h"

namespace {

const std::string GPIO = "/sys/class/gpio";

struct Chip {
    const char *dir, *label, *base; // nullptr: that file is missing
};

struct NumberingCase {
    const char *what;
    std::vector<Chip> chips;
    int firstGlobal; // global number of SoC line 0
};

class GpioLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_MOUNTS();
        hostFull = open("/dev/full", O_WRONLY);
        sysClass = std::make_unique<TmpfsMount>("/sys/class");
        sysVirtual = std::make_unique<TmpfsMount>("/sys/devices/virtual");
        dev = std::make_unique<TmpfsMount>("/dev");
        ASSERT_TRUE(sysClass->ok() && sysVirtual->ok() && dev->ok());
        makeDirs(GPIO);
        writeFile(GPIO + "/export", "");
        writeFile(GPIO + "/unexport", "");
        // The keyboard each configuration makes (fake_uinput answers its requests).
        writeFile("/dev/uinput", "");
        configFile = dir.path() + "/quillmox.cfg";
        d->paths.path = configFile.c_str();
        // A mapped block, as far as the daemon can tell: a fatal error
        // releases the lines only then.
        d->registers.block = registers;
    }

    void TearDown() override
    {
        d->lines.closeValueFiles();
        if (exportsRefused)
            umount2((GPIO + "/export").c_str(), MNT_DETACH);
        if (hostFull >= 0)
            close(hostFull);
    }

    // The kernel refuses to export a line that is requested already; the
    // host's /dev/full over the export file refuses every number.
    void refuseExports()
    {
        ASSERT_GE(hostFull, 0);
        std::string source = "/proc/self/fd/" + std::to_string(hostFull);
        ASSERT_EQ(mount(source.c_str(), (GPIO + "/export").c_str(), nullptr, MS_BIND, nullptr), 0);
        exportsRefused = true;
    }

    // The configuration cycle as start-up and reloads run it: a fatal error
    // ends the process.
    void apply()
    {
        if (const char *error = applyConfig(*d))
            failAndExit(*d, error);
    }

    // A line as the kernel shows it once exported; missing names an
    // attribute the test leaves out.
    void line(int n, const std::string &level, const std::string &missing = "")
    {
        std::string base = GPIO + "/gpio" + std::to_string(n);
        makeDirs(base);
        for (const char *attribute : {"active_low", "direction", "edge"})
            if (missing != attribute)
                writeFile(base + "/" + attribute, "");
        if (missing != "value")
            writeFile(base + "/value", level);
    }

    std::string attribute(int n, const char *name)
    {
        return readFile(GPIO + "/gpio" + std::to_string(n) + "/" + name);
    }

    // A sparse file as /dev/mem, long enough to hold the register block at
    // blockOffset; the daemon maps it itself.
    void memStandIn(off_t blockOffset)
    {
        d->registers.block = nullptr;
        int mem = open("/dev/mem", O_RDWR | O_CREAT, 0600);
        ASSERT_GE(mem, 0);
        ASSERT_EQ(ftruncate(mem, blockOffset + 4096), 0);
        close(mem);
    }

    // Most lines have no directory in the tree: only files that exist are emptied.
    static void emptyIfPresent(const std::string &path)
    {
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0)
            close(fd);
    }

    void emptyEveryFile()
    {
        for (const char *name : {"export", "unexport"})
            emptyIfPresent(GPIO + "/" + name);
        for (int n = 0; n < SOC_LINES; n++)
            for (const char *name : {"active_low", "direction", "edge"})
                emptyIfPresent(GPIO + "/gpio" + std::to_string(n) + "/" + name);
    }

    // 17 key, 4 key on an expander's INT line, 6 combo only, 27 INT only, 22 ground.
    static constexpr uint32_t EACH_CLASS_PULLED = 1u << 4 | 1u << 6 | 1u << 17 | 1u << 27;
    void eachClassOfLine()
    {
        writeFile(configFile, "DEBUG 0\nENTER 17\nA 4\nESC 6 40\nIRQ 4 0x20\nIRQ 27 0x21\nGND 22\n");
        line(4, "1\n");
        line(6, "x\n");
        line(17, "0\n");
        line(22, "");
        line(27, "");
    }

    // A key on SoC line 17 and ground on 22, exported beside the case's chips.
    void numberedLines(const NumberingCase &c)
    {
        for (const Chip &chip : c.chips) {
            makeDirs(GPIO + "/" + chip.dir);
            writeFile(GPIO + "/" + chip.dir + "/label", chip.label);
            writeFile(GPIO + "/" + chip.dir + "/base", chip.base);
        }
        writeFile(configFile, "DEBUG 2\nENTER 17\nGND 22\n");
        line(c.firstGlobal + 17, "0\n");
        line(c.firstGlobal + 22, "");
    }

    int hostFull = -1;
    bool exportsRefused = false;
    std::unique_ptr<TmpfsMount> sysClass, sysVirtual, dev;
    std::unique_ptr<Daemon> d = makeDaemon();
    TempDir dir;
    std::string configFile;
    uint32_t registers[1024] = {};
};

// The same tree; each test records the stores into the register page
// between its own start and stop of the trace.
class GpioPullTrace : public GpioLines {
protected:
    void SetUp() override
    {
        if (!registerTraceSupported())
            GTEST_SKIP() << "register tracing needs x86_64's trap flag";
        GpioLines::SetUp();
    }

    void TearDown() override
    {
        stopRegisterTrace(); // after a failed assertion too
        GpioLines::TearDown();
    }
};

std::vector<RegisterWrite> pullSequence(uint32_t control, uint32_t mask)
{
    return {{GPPUD, control}, {GPPUDCLK0, mask}, {GPPUD, 0}, {GPPUDCLK0, 0}};
}

TEST_F(GpioLines, EachClassOfLineIsSetUpAndReleased)
{
    eachClassOfLine();
    CapturedOutput output;
    apply();
    const uint32_t pulled = EACH_CLASS_PULLED;

    EXPECT_EQ(readFile(GPIO + "/export"), "46172227");
    struct Expect {
        int line;
        const char *direction, *edge, *value;
    } expected[] = {
        {4, "in", "falling", "1\n"}, {6, "in", "both", "x\n"}, {17, "in", "both", "0\n"},
        {22, "out", "", "0"},        {27, "in", "falling", ""},
    };
    for (const Expect &e : expected) {
        EXPECT_EQ(attribute(e.line, "active_low"), "0") << e.line;
        EXPECT_EQ(attribute(e.line, "direction"), e.direction) << e.line;
        EXPECT_EQ(attribute(e.line, "edge"), e.edge) << e.line;
        EXPECT_EQ(attribute(e.line, "value"), e.value) << e.line;
    }
    for (int n = 0; n < SOC_LINES; n++) {
        bool polled = (pulled >> n) & 1u;
        EXPECT_EQ(d->pollSet[n].fd >= 0, polled) << "entry " << n;
        EXPECT_EQ(d->pollSet[n].events, polled ? 0x3a : 0) << "entry " << n;
    }
    // Only line 17 read '0'; '1', another byte and an empty read are released.
    EXPECT_EQ(d->buttons.pressedPins().word[0], 1u << 17);
    EXPECT_EQ(d->buttons.reportedPins().word[0], 1u << 17);

    emptyEveryFile();
    releaseConfig(*d);
    EXPECT_EQ(readFile(GPIO + "/unexport"), "46172227");
    EXPECT_EQ(attribute(22, "direction"), "in");
    EXPECT_EQ(attribute(17, "direction"), "");
    for (int n = 0; n < POLL_ENTRIES - 3; n++)
        EXPECT_EQ(d->pollSet[n].fd, -1) << "entry " << n;
    EXPECT_EQ(d->map.pinKey[17], 0);
    EXPECT_EQ(d->map.mcpMask, 0u);
    output.stop();
}

// A line that chatters has its edge detection turned off and back on; the
// other lines keep theirs, and a line the tree does not have is refused.
TEST_F(GpioLines, EdgesOfOneLineOffAndBackOn)
{
    eachClassOfLine();
    CapturedOutput output;
    apply();
    output.stop();
    auto edges = [&] {
        return attribute(4, "edge") + " " + attribute(6, "edge") + " " + attribute(17, "edge") + " " +
               attribute(27, "edge");
    };
    ASSERT_EQ(edges(), "falling both both falling");
    EXPECT_TRUE(d->lines.watchEdges(17, false));
    EXPECT_EQ(edges(), "falling both none falling");
    EXPECT_TRUE(d->lines.watchEdges(17, true));
    EXPECT_EQ(edges(), "falling both both falling");
    EXPECT_FALSE(d->lines.watchEdges(23, false));
    // Its value file stays in the poll, and is read for its level.
    EXPECT_GE(d->pollSet[17].fd, 0);
    EXPECT_EQ(d->lines.readLine(17, d->log), LineLevel::PRESSED);
}

TEST_F(GpioLines, NoSocLineExportsNoneAndUnexportsNone)
{
    writeFile(configFile, "A 40\n");
    apply();
    EXPECT_EQ(readFile(GPIO + "/export"), "");
    releaseConfig(*d);
    EXPECT_EQ(readFile(GPIO + "/unexport"), "");
}

// Line 5 is another program's output, exported and driven high before the
// daemon starts. Reloads and the stop release only the daemon's own lines.
TEST_F(GpioLines, AnotherProgramsLineOutsideTheConfigurationIsLeftAlone)
{
    line(5, "1");
    writeFile(GPIO + "/gpio5/direction", "out");
    writeFile(configFile, "DEBUG 0\nENTER 17\nGND 22\n");
    line(17, "1\n");
    line(22, "");
    CapturedOutput quiet;
    apply();
    for (const char *step : {"reload", "stop"}) {
        writeFile(GPIO + "/unexport", "");
        releaseConfig(*d);
        EXPECT_EQ(readFile(GPIO + "/unexport"), "1722") << step;
        if (std::string(step) == "reload")
            apply();
    }
    EXPECT_EQ(readFile(GPIO + "/export"), "1722");
    EXPECT_EQ(attribute(5, "direction"), "out");
    EXPECT_EQ(attribute(5, "value"), "1");
    EXPECT_EQ(attribute(5, "edge"), "");
    EXPECT_EQ(attribute(5, "active_low"), "");
}

TEST_F(GpioLines, MissingConfigFileTouchesNoLine)
{
    // Without an export file, any attempt to set up lines would be fatal.
    unlink((GPIO + "/export").c_str());
    d->log.level = 2;
    ChildResult child = runInChild([this] { apply(); });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: could not open config file '" +
                                configFile + "' (not fatal, continuing)\n");
}

struct FatalCase {
    const char *what;
    int line;            // line whose attribute is left out, -1: the export file
    const char *missing; // "line": no directory, and every export refused
    const char *message;
    const char *unexported;
};

class GpioFatal : public GpioLines, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(GpioFatal, EndsTheProcessAndUnexportsTheLinesItExported)
{
    const FatalCase &c = GetParam();
    writeFile(configFile, "DEBUG 2\nENTER 17\nGND 22\n");
    if (std::string(c.missing) == "line")
        refuseExports();
    else
        line(17, "1\n", c.line == 17 ? c.missing : "");
    line(22, "", c.line == 22 ? c.missing : "");
    if (c.line < 0)
        unlink((GPIO + "/export").c_str());
    // Set-up hands the error up; the fatal exit is core's.
    {
        CapturedOutput quiet;
        auto other = makeDaemon();
        other->paths.path = configFile.c_str();
        other->registers.block = registers;
        other->log.level = 0;
        EXPECT_STREQ(applyConfig(*other), c.message);
        releaseConfig(*other);
        EXPECT_EQ(readFile(GPIO + "/unexport"), c.unexported);
        emptyEveryFile();
    }
    ChildResult child = runInChild([this] { apply(); });
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: virtual key 28 assigned to GPIO17\n"
                            "quillmox: GPIO22 assigned GND\n"
                            "quillmox: " + std::string(c.message) +
                                ".  Try 'sudo /usr/sbin/quillmox' ?\n"
                                "quillmox: Unloading config\n");
    EXPECT_EQ(readFile(GPIO + "/unexport"), c.unexported);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpioFatal,
    ::testing::Values(
        FatalCase{"export", -1, "", "Can't open GPIO export file", ""},
        // A driver holds line 17: its export is refused and it has no directory.
        FatalCase{"refused export", 17, "line", "Pin config failed: GPIO17 (export: No space left on device)",
                  ""},
        FatalCase{"direction", 17, "direction",
                  "Pin config failed: GPIO17 (direction: No such file or directory)", "1722"},
        FatalCase{"edge", 17, "edge", "Pin config failed: GPIO17 (edge: No such file or directory)", "1722"},
        FatalCase{"ground value", 22, "value",
                  "Pin config failed (GND): GPIO22 (value: No such file or directory)", "1722"},
        FatalCase{"ground direction", 22, "direction",
                  "Pin config failed (GND): GPIO22 (direction: No such file or directory)", "1722"},
        FatalCase{"value file", 17, "value", "Can't access pin value", "1722"}),
    [](const auto &info) {
        std::string name = info.param.what;
        for (char &ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST(GpioRegisters, MappedFromDevMemAtTheGpioBlock)
{
    REQUIRE_PRIVATE_MOUNTS();
    TmpfsMount dev("/dev");
    ASSERT_TRUE(dev.ok());
    // Without a device tree the peripherals are at 0x20000000.
    const off_t block = 0x20200000;
    int mem = open("/dev/mem", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(mem, 0);
    ASSERT_EQ(ftruncate(mem, block + 4096), 0);
    GpioRegisters registers;
    ASSERT_EQ(mapGpioRegisters(0x20000000, registers), nullptr);
    ASSERT_NE(registers.block, nullptr);
    EXPECT_EQ(registers.base, 0x20000000u);
    writePullControl(registers, PULL_UP, 0x20000);
    registers.block[GPPUDCLK0] = 0xA5A5A5A5;
    uint32_t word = 0;
    ASSERT_EQ(pread(mem, &word, 4, block + 0x98), 4);
    EXPECT_EQ(word, 0xA5A5A5A5u);
    munmap(const_cast<uint32_t *>(registers.block), 4096);
    close(mem);
}

} // namespace

namespace {

TEST_F(GpioLines, DaemonExportsItsLinesAndUnexportsThemWhenStopped)
{
    memStandIn(0x20200000);
    writeFile(configFile, "DEBUG 3\nENTER 17\n");
    line(17, "1\n");
    std::string path = configFile;
    ChildResult child = runInChild([&path] {
        // SIGALRM is a stop signal like any other; it arrives once the
        // daemon waits in its loop.
        itimerval stopSoon{};
        stopSoon.it_value.tv_usec = 200000;
        setitimer(ITIMER_REAL, &stopSoon, nullptr);
        char name[] = "/usr/sbin/quillmox";
        char *argv[] = {name, path.data(), nullptr};
        exit(runDaemon(2, argv));
    });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.output, "quillmox: Config file is '" + configFile + "'\n"
                            "quillmox: Loading config\n"
                            "quillmox: debug level 3\n"
                            "quillmox: virtual key 28 assigned to GPIO17\n"
                            "quillmox: uidev init OK\n"
                            "quillmox: Entering main loop\n"
                            "quillmox: Unloading config\n"
                            "quillmox: Done.\n");
    EXPECT_EQ(readFile(GPIO + "/export"), "17");
    EXPECT_EQ(attribute(17, "direction"), "in");
    EXPECT_EQ(attribute(17, "edge"), "both");
    EXPECT_EQ(readFile(GPIO + "/unexport"), "17");
}

} // namespace

// Kernels from 6.6 on number the SoC's lines from its chip's base.
namespace {

class GpioNumbering : public GpioLines, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(GpioNumbering, ExportsAndUnexportsFromTheSocChipBase)
{
    const NumberingCase &c = GetParam();
    numberedLines(c);
    const int key = c.firstGlobal + 17, ground = c.firstGlobal + 22;
    CapturedOutput output;
    apply();
    std::string messages = output.stop();
    // Messages stay in the SoC's own line numbers.
    EXPECT_NE(messages.find("quillmox: virtual key 28 assigned to GPIO17\n"), std::string::npos);
    EXPECT_EQ(readFile(GPIO + "/export"), std::to_string(key) + std::to_string(ground));
    EXPECT_EQ(attribute(key, "direction"), "in");
    EXPECT_EQ(attribute(key, "edge"), "both");
    EXPECT_EQ(attribute(ground, "direction"), "out");
    EXPECT_EQ(attribute(ground, "value"), "0");
    EXPECT_EQ(d->buttons.pressedPins().word[0], 1u << 17);

    ASSERT_EQ(truncate((GPIO + "/gpio" + std::to_string(ground) + "/direction").c_str(), 0), 0);
    CapturedOutput quiet;
    releaseConfig(*d);
    quiet.stop();
    EXPECT_EQ(readFile(GPIO + "/unexport"), std::to_string(key) + std::to_string(ground));
    EXPECT_EQ(attribute(ground, "direction"), "in");
}

const NumberingCase NUMBERING_CASES[] = {
    NumberingCase{"bcm2711_at_512_beside_an_expander",
                  {{"gpiochip496", "mcp23017\n", "496\n"},
                   {"gpiochip512", "pinctrl-bcm2711\n", "512\n"}},
                  512},
    NumberingCase{"bcm2835_at_512", {{"gpiochip512", "pinctrl-bcm2835\n", "512\n"}}, 512},
    NumberingCase{"only_another_chip", {{"gpiochip496", "mcp23017\n", "496\n"}}, 0},
    // The Pi 5's header lines are not on a chip we drive by number.
    NumberingCase{"rp1_is_not_the_soc_chip", {{"gpiochip571", "pinctrl-rp1\n", "571\n"}}, 0},
    NumberingCase{"no_chip_at_all", {}, 0},
};

std::string numberingName(const ::testing::TestParamInfo<NumberingCase> &info)
{
    return info.param.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, GpioNumbering, ::testing::ValuesIn(NUMBERING_CASES),
                         numberingName);

TEST_F(GpioLines, SocChipWithoutAReadableBaseStopsBeforeAnyExport)
{
    for (const char *base : {"", "five\n", "-3\n", "512x\n"}) {
        makeDirs(GPIO + "/gpiochip512");
        writeFile(GPIO + "/gpiochip512/label", "pinctrl-bcm2711\n");
        writeFile(GPIO + "/gpiochip512/base", base);
        writeFile(configFile, "DEBUG 0\nENTER 17\n");
        line(17, "1\n");
        line(529, "1\n");
        emptyEveryFile();
        ChildResult child = runInChild([this] { apply(); });
        EXPECT_EQ(child.exitStatus, 1) << base;
        EXPECT_EQ(child.output,
                  "quillmox: Loading config\nquillmox: debug level 0\n"
                  "quillmox: Can't read GPIO chip base.  Try 'sudo /usr/sbin/quillmox' ?\n")
            << base;
        EXPECT_EQ(readFile(GPIO + "/export"), "") << base;
    }
}

// The BCM2711 sets pulls with two bits a line in GPIO_PUP_PDN_CNTRL_REG0..1
// (lines 0..31); GPPUD and GPPUDCLK0 do nothing there.
TEST_F(GpioPullTrace, Bcm2711PullsAreReadModifyWrittenPerLine)
{
    const int reg0 = 0xE4 / 4, reg1 = 0xE8 / 4;
    d->registers.base = 0xFE000000;
    // Power-on style settings of other lines: pull-downs (10) and the
    // reserved 11, which must come through untouched.
    startRegisterTrace({{reg0, 0xAAAAAAAA}, {reg1, 0xFFFFFFFF}}, d->registers);
    writePullControl(d->registers, PULL_UP, 1u << 4 | 1u << 17 | 1u << 27);
    EXPECT_EQ(stopRegisterTrace(),
              (std::vector<RegisterWrite>{{reg0, 0xAAAAA9AA}, {reg1, 0xFF7FFFF7}}));

    startRegisterTrace({{reg0, 0xAAAAA9AA}, {reg1, 0xFF7FFFF7}}, d->registers);
    writePullControl(d->registers, PULL_OFF, 1u << 4 | 1u << 17 | 1u << 27);
    EXPECT_EQ(stopRegisterTrace(),
              (std::vector<RegisterWrite>{{reg0, 0xAAAAA8AA}, {reg1, 0xFF3FFFF3}}));

    // A word with none of the mask's lines is not written at all.
    startRegisterTrace({{reg0, 0x12345678}, {reg1, 0}}, d->registers);
    writePullControl(d->registers, PULL_UP, 1u << 31);
    EXPECT_EQ(stopRegisterTrace(), (std::vector<RegisterWrite>{{reg1, 0x40000000}}));
    startRegisterTrace({}, d->registers);
    writePullControl(d->registers, PULL_UP, 0);
    EXPECT_TRUE(stopRegisterTrace().empty());
}

TEST_F(GpioPullTrace, Bcm2836KeepsTheClockedSequence)
{
    d->registers.base = 0x3F000000;
    startRegisterTrace({{0xE4 / 4, 0xAAAAAAAA}}, d->registers);
    writePullControl(d->registers, PULL_UP, 0x0A020010);
    EXPECT_EQ(stopRegisterTrace(), pullSequence(PULL_UP, 0x0A020010));
}

// The whole path on a Pi 4: device tree, /dev/mem at 0xFE200000, set-up and
// release, with the register words read back from the stand-in.
TEST_F(GpioLines, Bcm2711BoardFromItsDeviceTree)
{
    const off_t block = 0xFE200000;
    int mem = open("/dev/mem", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(mem, 0);
    ASSERT_EQ(ftruncate(mem, block + 4096), 0);
    auto word = [mem](int offset) {
        uint32_t value = 0;
        EXPECT_EQ(pread(mem, &value, 4, block + offset), 4);
        return value;
    };
    auto setWord = [mem](int offset, uint32_t value) {
        EXPECT_EQ(pwrite(mem, &value, 4, block + offset), 4);
    };
    setWord(0x94, 0x11111111); // GPPUD, GPPUDCLK0: must stay as they are
    setWord(0x98, 0x22222222);
    setWord(0xE4, 0xAAAAAAAA);
    setWord(0xE8, 0xAAAAAAAA);
    const unsigned char pi4[] = {0x7e, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0, 0, 0, 0x01, 0x80, 0, 0};
    writeFile(dir.path() + "/ranges", std::string(pi4, pi4 + sizeof pi4));
    ASSERT_EQ(mapGpioRegisters(peripheralBaseFrom((dir.path() + "/ranges").c_str()), d->registers),
              nullptr);
    ASSERT_EQ(d->registers.base, 0xFE000000u);

    writeFile(configFile, "DEBUG 0\nENTER 9\nA 27\nGND 3\n");
    line(3, "");
    line(9, "1\n");
    line(27, "1\n");
    apply();
    EXPECT_EQ(word(0xE4), 0xAAA6AAAAu); // line 9 pull-up, ground line 3 left alone
    EXPECT_EQ(word(0xE8), 0xAA6AAAAAu); // line 27
    EXPECT_EQ(word(0x94), 0x11111111u);
    EXPECT_EQ(word(0x98), 0x22222222u);
    releaseConfig(*d);
    EXPECT_EQ(word(0xE4), 0xAAA2AAAAu);
    EXPECT_EQ(word(0xE8), 0xAA2AAAAAu);
    EXPECT_EQ(word(0x94), 0x11111111u);
    EXPECT_EQ(word(0x98), 0x22222222u);
    munmap(const_cast<uint32_t *>(d->registers.block), 4096);
    d->registers.block = nullptr;
    close(mem);
}

TEST_F(GpioLines, UnknownBoardIsNeverMapped)
{
    memStandIn(0x20200000);
    // A Pi 5's soc ranges: its GPIOs are not in a block we know.
    const unsigned char pi5[] = {0x7c, 0, 0, 0, 0, 0, 0, 0x10, 0x7c, 0, 0, 0, 0x04, 0, 0, 0};
    writeFile(dir.path() + "/ranges", std::string(pi5, pi5 + sizeof pi5));
    std::string ranges = dir.path() + "/ranges";
    ChildResult child = runInChild([this, &ranges] {
        if (const char *error = mapGpioRegisters(peripheralBaseFrom(ranges.c_str()), d->registers))
            failAndExit(*d, error);
        printf("mapped\n");
    });
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, "quillmox: Can't mmap().  Try 'sudo /usr/sbin/quillmox' ?\n");
    // Nothing was written anywhere in the stand-in: it is still one hole.
    int mem = open("/dev/mem", O_RDONLY);
    ASSERT_GE(mem, 0);
    EXPECT_EQ(lseek(mem, 0, SEEK_DATA), -1);
    EXPECT_EQ(errno, ENXIO);
    close(mem);
}

} // namespace

// Pull-up stores, traced: x86_64 only.
namespace {

TEST_F(GpioPullTrace, PulledUpAtSetUpAndOffAtRelease)
{
    struct Case {
        const char *what;
        std::function<void()> scene;
        uint32_t pulled;
        bool fileFound;
    } cases[] = {
        {"each class of line", [this] { eachClassOfLine(); }, EACH_CLASS_PULLED, true},
        // Without a SoC line the sequence still runs, with mask 0.
        {"no SoC line", [this] { writeFile(configFile, "A 40\n"); }, 0, true},
        // Without a file nothing is stored at set-up; the release runs as ever.
        {"no file", [this] { unlink(configFile.c_str()); }, 0, false},
    };
    for (const Case &c : cases) {
        c.scene();
        CapturedOutput quiet;
        startRegisterTrace({}, d->registers);
        apply();
        EXPECT_EQ(stopRegisterTrace(), c.fileFound ? pullSequence(PULL_UP, c.pulled)
                                                   : std::vector<RegisterWrite>{})
            << c.what;
        startRegisterTrace({}, d->registers);
        releaseConfig(*d);
        EXPECT_EQ(stopRegisterTrace(), pullSequence(PULL_OFF, c.pulled)) << c.what;
    }
}

// Exports refused, as the kernel refuses a line that is requested already:
// one whose directory is there is exported (a run killed before its release
// left it) and is taken over; one without is a driver's, and the set-up
// stops before any pull is written, so its pin keeps the driver's setting.
TEST_F(GpioPullTrace, RefusedExportsDecideWhichLinesArePulledAndReleased)
{
    struct Case {
        const char *what, *config;
        std::vector<int> exported; // lines with a directory
        const char *error, *messages;
        uint32_t pulled;
        const char *unexported;
        std::vector<int> configured;
    } cases[] = {
        {"exported already", "DEBUG 1\nENTER 17\nGND 22\n", {17, 22}, nullptr,
         "quillmox: GPIO17 is exported already, by another program or an earlier run; using it (not fatal, "
         "continuing)\n"
         "quillmox: GPIO22 is exported already, by another program or an earlier run; using it (not fatal, "
         "continuing)\n",
         1u << 17, "1722", {17, 22}},
        {"a driver's line", "DEBUG 1\nENTER 4\nA 15\nB 17\n", {4, 17},
         "Pin config failed: GPIO15 (export: No space left on device)",
         "quillmox: GPIO04 is exported already, by another program or an earlier run; using it (not fatal, "
         "continuing)\n",
         0, "", {}},
    };
    refuseExports();
    for (const Case &c : cases) {
        for (int n : c.exported)
            line(n, "1\n");
        writeFile(configFile, c.config);
        writeFile(GPIO + "/unexport", "");
        CapturedOutput output;
        startRegisterTrace({}, d->registers);
        const char *error = applyConfig(*d);
        std::vector<RegisterWrite> setUp = stopRegisterTrace();
        std::string messages = output.stop();
        EXPECT_STREQ(error, c.error) << c.what;
        EXPECT_EQ(messages.substr(messages.find('\n', messages.find("debug level")) + 1), c.messages)
            << c.what;
        EXPECT_EQ(setUp, c.pulled != 0 ? pullSequence(PULL_UP, c.pulled) : std::vector<RegisterWrite>{})
            << c.what;
        for (int n : c.exported) {
            bool configured = std::find(c.configured.begin(), c.configured.end(), n) != c.configured.end();
            EXPECT_EQ(attribute(n, "direction"), configured ? (n == 22 ? "out" : "in") : "") << c.what << n;
        }
        CapturedOutput quiet;
        startRegisterTrace({}, d->registers);
        releaseConfig(*d);
        EXPECT_EQ(stopRegisterTrace(), pullSequence(PULL_OFF, c.pulled)) << c.what;
        EXPECT_EQ(readFile(GPIO + "/unexport"), c.unexported) << c.what;
    }
}

// A button to 3V3 (PULLDOWN) is pulled down and its value file inverted, so
// that a press still reads '0'; a line with a resistor of its own (NOPULL)
// has its pull switched off. Grounds take neither. The release takes off the
// pulls it put on.
TEST_F(GpioPullTrace, PulledDownAndUnpulledLines)
{
    writeFile(configFile, "DEBUG 0\nENTER 17\nPULLDOWN 5 22\nESC 5\nNOPULL 6 23\nA 6\nGND 22 23\nIRQ 27 0x20\n");
    for (int n : {5, 6, 17, 27})
        line(n, "1\n");
    line(22, "");
    line(23, "");
    CapturedOutput quiet;
    startRegisterTrace({}, d->registers);
    apply();
    std::vector<RegisterWrite> expected = pullSequence(PULL_UP, 1u << 17 | 1u << 27);
    for (RegisterWrite write : pullSequence(1, 1u << 5)) // GPPUD 1: pull-down
        expected.push_back(write);
    for (RegisterWrite write : pullSequence(0, 1u << 6))
        expected.push_back(write);
    EXPECT_EQ(stopRegisterTrace(), expected);
    EXPECT_EQ(attribute(5, "active_low"), "1");
    for (int n : {6, 17, 22, 23, 27})
        EXPECT_EQ(attribute(n, "active_low"), "0") << n;
    EXPECT_EQ(attribute(5, "edge"), "both");
    startRegisterTrace({}, d->registers);
    releaseConfig(*d);
    EXPECT_EQ(stopRegisterTrace(), pullSequence(PULL_OFF, 1u << 5 | 1u << 17 | 1u << 27));
}

// Each SoC's own pull-down value: 1 in GPPUD, clocked into the lines; 2 in
// the BCM2711's two bits a line, the other lines' bits kept.
TEST_F(GpioPullTrace, PullDownIsEachSocsOwnValue)
{
    const int reg0 = 0xE4 / 4, reg1 = 0xE8 / 4;
    d->registers.base = 0xFE000000;
    startRegisterTrace({{reg0, 0x55555555}, {reg1, 0x55555555}}, d->registers);
    writePullControl(d->registers, PULL_DOWN, 1u << 4 | 1u << 17);
    EXPECT_EQ(stopRegisterTrace(), (std::vector<RegisterWrite>{{reg0, 0x55555655}, {reg1, 0x55555559}}));
    d->registers.base = 0x20000000;
    startRegisterTrace({}, d->registers);
    writePullControl(d->registers, PULL_DOWN, 1u << 4 | 1u << 17);
    EXPECT_EQ(stopRegisterTrace(), pullSequence(1, 1u << 4 | 1u << 17));
}

class GpioNumberingPullTrace : public GpioPullTrace,
                               public ::testing::WithParamInterface<NumberingCase> {};

// Pull-up bits stay in the SoC's own line numbers, whatever the chip's base.
TEST_P(GpioNumberingPullTrace, PullsTheSocLinesOwnBits)
{
    numberedLines(GetParam());
    CapturedOutput quiet;
    startRegisterTrace({}, d->registers);
    apply();
    EXPECT_EQ(stopRegisterTrace(), pullSequence(PULL_UP, 1u << 17));
    startRegisterTrace({}, d->registers);
    releaseConfig(*d);
    EXPECT_EQ(stopRegisterTrace(), pullSequence(PULL_OFF, 1u << 17));
}

INSTANTIATE_TEST_SUITE_P(Cases, GpioNumberingPullTrace, ::testing::ValuesIn(NUMBERING_CASES),
                         numberingName);

} // namespace

// The wiring check asks first which lines are not ours: one another program
// exported, two the pin controller gave to I2C; the free one is exported and
// let go again, as the test for a driver's claim.
TEST_F(GpioLines, ProbeLeavesLinesThatAreNotOurs)
{
    line(5, "1\n");
    registers[GPFSEL0] = 4u << 6 | 4u << 9; // lines 2 and 3: ALT0
    CapturedOutput output;
    uint32_t busy = d->lines.busyLines(1u << 2 | 1u << 3 | 1u << 5 | 1u << 17, d->log);
    EXPECT_EQ(output.stop(), "quillmox: GPIO02 skipped: set to an alternate function (I2C, SPI, UART...)\n"
                             "quillmox: GPIO03 skipped: set to an alternate function (I2C, SPI, UART...)\n"
                             "quillmox: GPIO05 skipped: exported by another program\n");
    EXPECT_EQ(busy, 1u << 2 | 1u << 3 | 1u << 5);
    EXPECT_EQ(readFile(GPIO + "/export"), "17");
    EXPECT_EQ(readFile(GPIO + "/unexport"), "17");
}
