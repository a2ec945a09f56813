// The character device's line request, built from the pin map: which lines,
// in what order, with which flags and output values; the backend against
// chips that fake_chardev answers for; and its descriptor in the event loop
// once the chip has gone away.
#include <cstring>
#include <fcntl.h>
#include <linux/gpio.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "fake_chardev.h"
#include "gpio/chardev_lines.h"
#include "support.h"

namespace {

constexpr uint64_t BUTTON = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                            GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr uint64_t INTERRUPT = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                               GPIO_V2_LINE_FLAG_EDGE_FALLING;

// The flags and output value the request gives line index i.
struct Line {
    uint32_t offset;
    uint64_t flags;
    int value; // -1: not an output
    bool operator==(const Line &) const = default;
};

std::vector<Line> linesOf(const gpio_v2_line_request &request)
{
    std::vector<Line> lines;
    for (uint32_t i = 0; i < request.num_lines; i++) {
        Line line{request.offsets[i], request.config.flags, -1};
        for (uint32_t a = 0; a < request.config.num_attrs; a++) {
            const gpio_v2_line_config_attribute &attr = request.config.attrs[a];
            if (((attr.mask >> i) & 1u) == 0)
                continue;
            if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
                line.flags = attr.attr.flags;
            else if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
                line.value = int((attr.attr.values >> i) & 1u);
        }
        lines.push_back(line);
    }
    return lines;
}

void PrintTo(const Line &l, std::ostream *out)
{
    *out << "{" << l.offset << " flags 0x" << std::hex << l.flags << std::dec << " value "
         << l.value << "}";
}

TEST(ChardevRequest, EachKindOfLineGetsItsFlags)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, int32_t>> keys;
        std::vector<int> combo;
        std::vector<std::pair<int, int>> irq; // line, address
        std::vector<Line> expected;
        uint32_t attrs;
    } cases[] = {
        {"nothing", {}, {}, {}, {}, 0},
        {"keys in line order", {{17, 28}, {4, 30}}, {}, {}, {{4, BUTTON, -1}, {17, BUTTON, -1}}, 0},
        {"keyless combo pins are buttons; expander pins are not lines",
         {{40, 30}}, {6, 13, 40}, {}, {{6, BUTTON, -1}, {13, BUTTON, -1}}, 0},
        {"an INT line takes the falling edge only", {{40, 30}}, {}, {{27, 0x21}},
         {{27, INTERRUPT, -1}}, 1},
        {"a ground line is an output at 0", {{22, GND_MARK}, {23, 28}}, {}, {},
         {{22, GPIO_V2_LINE_FLAG_OUTPUT, 0}, {23, BUTTON, -1}}, 2},
        {"all at once", {{0, 1}, {22, GND_MARK}, {31, 2}}, {5, 6}, {{4, 0x20}},
         {{0, BUTTON, -1}, {4, INTERRUPT, -1}, {5, BUTTON, -1}, {6, BUTTON, -1},
          {22, GPIO_V2_LINE_FLAG_OUTPUT, 0}, {31, BUTTON, -1}}, 3},
    };
    for (const Case &c : cases) {
        PinMap map;
        clearPinMap(map);
        for (auto [pin, key] : c.keys)
            map.pinKey[pin] = key;
        for (int pin : c.combo)
            pinSetAdd(map.comboMask, pin);
        map.comboKey = c.combo.empty() ? 0 : 1;
        for (auto [line, address] : c.irq) {
            map.mcpMask |= 1u << line;
            map.irqChips[line] = 1u << expanderOfAddress(address);
        }
        gpio_v2_line_request request;
        int count = buildLineRequest(map, request);
        EXPECT_EQ(count, int(c.expected.size())) << c.what;
        EXPECT_EQ(linesOf(request), c.expected) << c.what;
        EXPECT_EQ(request.config.num_attrs, c.attrs) << c.what;
        EXPECT_STREQ(request.consumer, "quillmox") << c.what;
        EXPECT_EQ(request.fd, 0) << c.what;
    }
}

// A button to 3V3 (PULLDOWN) is pulled down, read active-high: no
// active-low flag, the level is the line's own. A line with a resistor of its
// own (NOPULL) has its bias disabled, an INT line too; grounds stay outputs.
TEST(ChardevRequest, PulledDownAndUnpulledLinesGetTheirBias)
{
    constexpr uint64_t EDGES = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    constexpr uint64_t TO_3V3 = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | EDGES;
    constexpr uint64_t UNPULLED = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_DISABLED | EDGES;
    constexpr uint64_t UNPULLED_INT =
        GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_DISABLED | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    PinMap map;
    clearPinMap(map);
    for (int line : {4, 5, 6, 17})
        map.pinKey[line] = 28;
    map.pinKey[22] = map.pinKey[23] = GND_MARK;
    map.mcpMask = 1u << 26 | 1u << 27;
    map.irqChips[26] = 1u << 0;
    map.irqChips[27] = 1u << 1;
    for (int pin : {5, 22, 27})
        pinSetAdd(map.pullDownPins, pin);
    for (int pin : {6, 23, 26})
        pinSetAdd(map.noPullPins, pin);
    gpio_v2_line_request request;
    ASSERT_EQ(buildLineRequest(map, request), 8);
    EXPECT_EQ(linesOf(request), (std::vector<Line>{{4, BUTTON, -1},
                                                   {5, TO_3V3, -1},
                                                   {6, UNPULLED, -1},
                                                   {17, BUTTON, -1},
                                                   {22, GPIO_V2_LINE_FLAG_OUTPUT, 0},
                                                   {23, GPIO_V2_LINE_FLAG_OUTPUT, 0},
                                                   {26, UNPULLED_INT, -1},
                                                   {27, INTERRUPT, -1}}));
    EXPECT_LE(request.config.num_attrs, uint32_t(GPIO_V2_LINE_NUM_ATTRS_MAX));
}

// The set-config of a line that chatters names that line alone, as an input
// with its bias, its edges off or on; the others have no direction, which
// the kernel leaves as they are.
TEST(ChardevRequest, EdgeConfigTouchesOneLine)
{
    constexpr uint64_t UP = GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    constexpr uint64_t DOWN = GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    constexpr uint64_t OFF = GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    constexpr uint64_t EDGES = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    struct Case {
        int index;
        uint64_t bias;
        bool on;
        uint64_t flags;
    } cases[] = {
        {0, UP, false, GPIO_V2_LINE_FLAG_INPUT | UP},
        {2, UP, true, BUTTON},
        {5, 0, false, GPIO_V2_LINE_FLAG_INPUT},
        {63, UP, true, BUTTON},
        {7, DOWN, false, GPIO_V2_LINE_FLAG_INPUT | DOWN},
        {8, DOWN, true, GPIO_V2_LINE_FLAG_INPUT | DOWN | EDGES},
        {9, OFF, true, GPIO_V2_LINE_FLAG_INPUT | OFF | EDGES},
    };
    for (const Case &c : cases) {
        gpio_v2_line_config config;
        memset(&config, 0xff, sizeof config);
        buildEdgeConfig(c.index, c.bias, c.on, config);
        EXPECT_EQ(config.flags, 0u) << c.index;
        ASSERT_EQ(config.num_attrs, 1u) << c.index;
        EXPECT_EQ(config.attrs[0].attr.id, uint32_t(GPIO_V2_LINE_ATTR_ID_FLAGS)) << c.index;
        EXPECT_EQ(config.attrs[0].attr.flags, c.flags) << c.index;
        EXPECT_EQ(config.attrs[0].mask, 1ull << c.index) << c.index;
        for (uint32_t p : config.padding)
            EXPECT_EQ(p, 0u);
    }
}

// Without a request, or for a line it does not hold, nothing is asked; a
// descriptor that is no request refuses the set-config.
TEST(ChardevRequest, EdgesOfALineOutsideARequestAreRefused)
{
    pollfd entries[SOC_LINES];
    for (pollfd &e : entries)
        e = pollfd{-1, 0, 0};
    ChardevLines lines(entries);
    EXPECT_FALSE(lines.watchEdges(17, false));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    entries[0] = pollfd{ends[0], POLLIN, 0};
    EXPECT_FALSE(lines.watchEdges(17, false));
    close(ends[0]);
    close(ends[1]);
}

// The backend against stand-in nodes in a private /dev, answered by
// fake_chardev: another chip first, then the board's own.
class ChardevChip : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_MOUNTS();
        dev = std::make_unique<TmpfsMount>("/dev");
        ASSERT_TRUE(dev->ok());
        resetFakeChardev();
        for (const char *node : {"/dev/gpiochip0", "/dev/gpiochip1"})
            writeFile(node, "");
        fakeChardev.chips = {{"/dev/gpiochip0", "mcp23008"}, {"/dev/gpiochip1", "pinctrl-bcm2711", 58}};
        for (pollfd &e : entries)
            e = pollfd{-1, 0, 0};
        log.programName = "quillmox";
        log.level = 1;
        clearPinMap(map);
    }

    void TearDown() override
    {
        lines.release();
        resetFakeChardev();
    }

    // 17 a key, 22 ground, 27 an expander's INT line.
    void eachKindOfLine()
    {
        map.pinKey[17] = 28;
        map.pinKey[22] = GND_MARK;
        map.mcpMask = 1u << 27;
        map.irqChips[27] = 1u << 0;
    }

    // Edge events as the kernel queues them, (line, rising) each, and what
    // the backend makes of them once the loop's poll finds the request ready.
    using Edges = std::vector<std::pair<int, LineEdge>>;
    Edges edgesOf(const std::vector<std::pair<uint32_t, bool>> &queued)
    {
        std::vector<gpio_v2_line_event> events(queued.size());
        for (size_t i = 0; i < queued.size(); i++) {
            events[i].offset = queued[i].first;
            events[i].id = queued[i].second ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
        }
        size_t size = events.size() * sizeof events[0];
        EXPECT_EQ(write(fakeChardev.eventWriter, events.data(), size), ssize_t(size));
        pollfd ready = entries[0];
        EXPECT_EQ(poll(&ready, 1, 0), 1);
        entries[0].revents = ready.revents;
        Edges edges;
        lines.readEdges(map, log, [&edges](int line, LineEdge edge) { edges.emplace_back(line, edge); });
        return edges;
    }

    std::unique_ptr<TmpfsMount> dev;
    pollfd entries[SOC_LINES];
    ChardevLines lines{entries};
    Log log;
    PinMap map;
};

TEST_F(ChardevChip, TheBoardsChipIsRequestedWatchedAndReleased)
{
    eachKindOfLine();
    fakeChardev.levels = ~1ull; // line 17, request index 0, held low
    uint32_t pressed = 0;
    CapturedOutput output;
    const char *opened = lines.openChip(nullptr, log);
    const char *setUp = opened == nullptr ? lines.setUp(map, log, pressed) : nullptr;
    EXPECT_EQ(output.stop(), "quillmox: GPIO chip /dev/gpiochip1 'pinctrl-bcm2711', 58 lines\n");
    ASSERT_STREQ(opened, nullptr);
    ASSERT_STREQ(setUp, nullptr);
    EXPECT_EQ(pressed, 1u << 17);
    ASSERT_EQ(fakeChardev.requests.size(), 1u);
    EXPECT_EQ(linesOf(fakeChardev.requests[0]), (std::vector<Line>{{17, BUTTON, -1},
                                                                   {22, GPIO_V2_LINE_FLAG_OUTPUT, 0},
                                                                   {27, INTERRUPT, -1}}));
    EXPECT_EQ(entries[0].fd, fakeChardev.requests[0].fd);
    EXPECT_EQ(entries[0].events, POLLIN);

    // The key line's edges off: a set-config for its index alone.
    EXPECT_TRUE(lines.watchEdges(17, false));
    EXPECT_FALSE(lines.watchEdges(5, false));
    ASSERT_EQ(fakeChardev.configs.size(), 1u);
    EXPECT_EQ(fakeChardev.configs[0].attrs[0].mask, 1ull);

    // The INT line's edge asks for its chip.
    EXPECT_EQ(edgesOf({{17, true}, {27, false}}), (Edges{{17, LineEdge::RELEASED}, {27, LineEdge::INTERRUPT}}));

    // Bias off for the pulled lines, the others inputs as found; then closed.
    lines.release();
    ASSERT_EQ(fakeChardev.configs.size(), 2u);
    const gpio_v2_line_config &undone = fakeChardev.configs[1];
    EXPECT_EQ(undone.flags, uint64_t(GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_DISABLED));
    ASSERT_EQ(undone.num_attrs, 1u);
    EXPECT_EQ(undone.attrs[0].attr.flags, uint64_t(GPIO_V2_LINE_FLAG_INPUT));
    EXPECT_EQ(undone.attrs[0].mask, 1ull << 1); // the ground line
    EXPECT_EQ(entries[0].fd, -1);
    EXPECT_FALSE(lines.readLevels(pressed));
}

// A button to 3V3 reads pressed when high and released when low, in the
// levels and in the edges; a button to ground beside it as ever. Its edges
// off keep its pull-down, and the release takes the pull-down off.
TEST_F(ChardevChip, AButtonTo3V3IsPressedWhenHigh)
{
    map.pinKey[4] = 30;
    map.pinKey[17] = 28;
    pinSetAdd(map.pullDownPins, 17);
    fakeChardev.levels = 0b11; // both high: 17 (index 1) pressed, 4 (index 0) released
    uint32_t pressed = 0;
    CapturedOutput output;
    ASSERT_STREQ(lines.openChip(nullptr, log), nullptr);
    ASSERT_STREQ(lines.setUp(map, log, pressed), nullptr);
    output.stop();
    EXPECT_EQ(pressed, 1u << 17);
    fakeChardev.levels = 0b00;
    ASSERT_TRUE(lines.readLevels(pressed));
    EXPECT_EQ(pressed, 1u << 4);

    EXPECT_EQ(edgesOf({{17, true}, {17, false}, {4, false}, {4, true}}),
              (Edges{{17, LineEdge::PRESSED}, {17, LineEdge::RELEASED}, {4, LineEdge::PRESSED},
                     {4, LineEdge::RELEASED}}));

    EXPECT_TRUE(lines.watchEdges(17, false));
    ASSERT_EQ(fakeChardev.configs.size(), 1u);
    EXPECT_EQ(fakeChardev.configs[0].attrs[0].attr.flags,
              uint64_t(GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN));
    lines.release();
    ASSERT_EQ(fakeChardev.configs.size(), 2u);
    EXPECT_EQ(fakeChardev.configs[1].flags, uint64_t(GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_DISABLED));
    EXPECT_EQ(fakeChardev.configs[1].num_attrs, 0u); // both lines were pulled
}

// Lines the chip refuses: each named in the one fatal message, as the
// kernel's line information tells who holds them; nothing stays requested.
TEST_F(ChardevChip, ARefusedRequestNamesItsLines)
{
    struct Case {
        const char *what;
        std::map<uint32_t, std::string> holders;
        uint32_t chipLines;
        const char *message;
    } cases[] = {
        {"held by a program and by the kernel", {{17, "bed"}, {27, ""}}, 58,
         "Can't request GPIO line 17 (used by bed), 27 of /dev/gpiochip1 'pinctrl-bcm2711': Device or "
         "resource busy"},
        {"past the chip's end", {}, 20,
         "Can't request GPIO line 22, 27 of /dev/gpiochip1 'pinctrl-bcm2711': the chip has only 20 lines"},
    };
    eachKindOfLine();
    for (const Case &c : cases) {
        fakeChardev.chips[1].holders = c.holders;
        fakeChardev.chips[1].lines = c.chipLines;
        ChardevLines fresh(entries);
        uint32_t pressed = 0;
        CapturedOutput quiet;
        const char *opened = fresh.openChip("pinctrl-bcm2711", log);
        const char *message = opened == nullptr ? fresh.setUp(map, log, pressed) : nullptr;
        quiet.stop();
        ASSERT_STREQ(opened, nullptr) << c.what;
        EXPECT_STREQ(message, c.message) << c.what;
        EXPECT_TRUE(fresh.wrote(message)) << c.what;
        EXPECT_EQ(entries[0].fd, -1) << c.what;
        EXPECT_TRUE(fakeChardev.requests.empty()) << c.what;
    }
}

// The wiring check's question, which lines are not ours: one message each.
TEST_F(ChardevChip, BusyLinesAreToldByTheirHolder)
{
    fakeChardev.chips[1].lines = 20;
    fakeChardev.chips[1].holders = {{4, "bed"}, {14, ""}};
    CapturedOutput output;
    const char *opened = lines.openChip("/dev/gpiochip1", log);
    uint32_t busy = opened == nullptr ? lines.busyLines(1u << 4 | 1u << 14 | 1u << 17 | 1u << 25, log) : 0;
    std::string said = output.stop();
    ASSERT_STREQ(opened, nullptr);
    EXPECT_EQ(said, "quillmox: GPIO chip /dev/gpiochip1 'pinctrl-bcm2711', 20 lines\n"
                             "quillmox: GPIO04 skipped: in use by \"bed\"\n"
                             "quillmox: GPIO14 skipped: in use by the kernel\n"
                             "quillmox: GPIO25 skipped: not a line of /dev/gpiochip1 'pinctrl-bcm2711' "
                             "(Invalid argument)\n");
    EXPECT_EQ(busy, 1u << 4 | 1u << 14 | 1u << 25);
}

// Lines the daemon's own program holds are the service's: the probe cannot
// have them while it runs, and says how to stop it, once.
TEST_F(ChardevChip, BusyLinesHeldByTheServiceSayHowToStopIt)
{
    const char *hint = "quillmox: stop the service first: systemctl stop quillmox\n";
    struct Case {
        const char *what;
        std::map<uint32_t, std::string> holders;
        uint32_t busy;
        bool told;
    } cases[] = {
        {"another program", {{4, "bed"}}, 1u << 4, false},
        {"the kernel", {{17, ""}}, 1u << 17, false},
        {"the service, one line", {{17, "quillmox"}}, 1u << 17, true},
        {"the service, every line", {{4, "quillmox"}, {17, "quillmox"}, {22, "quillmox"}},
         1u << 4 | 1u << 17 | 1u << 22, true},
        {"the service and another", {{4, "bed"}, {22, "quillmox"}}, 1u << 4 | 1u << 22, true},
        {"a name that only begins so", {{4, "quillmox-old"}}, 1u << 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fakeChardev.chips[1].holders = c.holders;
        ChardevLines fresh(entries);
        CapturedOutput output;
        const char *opened = fresh.openChip("/dev/gpiochip1", log);
        uint32_t busy = opened == nullptr ? fresh.busyLines(1u << 4 | 1u << 17 | 1u << 22, log) : 0;
        std::string said = output.stop();
        ASSERT_STREQ(opened, nullptr);
        EXPECT_EQ(busy, c.busy);
        size_t at = said.find(hint);
        EXPECT_EQ(at != std::string::npos, c.told) << said;
        if (at != std::string::npos) {
            EXPECT_EQ(said.find(hint, at + 1), std::string::npos) << said;
            EXPECT_EQ(at + strlen(hint), said.size()) << "after the lines: " << said;
        }
    }
}

// A request whose chip went away (unplugged, its driver unbound) is ready on
// every poll and every read of it fails. It leaves the poll with one message,
// so the loop sleeps again, and the key its line held is released; a live
// request is read as before. The stand-ins: a directory (its reads fail with
// EISDIR) and a pipe's write end without a reader (POLLERR, reads fail with
// EBADF); no chip was opened, so the message's path and label are empty.
TEST(ChardevDroppedRequest, LeavesThePollOnceAndReleasesItsKeys)
{
    constexpr int32_t KEY_CODE_ENTER = 28;
    enum Descriptor { LIVE, DIRECTORY, READERLESS_PIPE };
    struct Case {
        Descriptor descriptor;
        const char *error; // nullptr: not dropped
    } cases[] = {
        {LIVE, nullptr},
        {DIRECTORY, "Is a directory"},
        {READERLESS_PIPE, "Bad file descriptor"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::unique_ptr<Daemon> d = makeDaemon();
        RecordPipe records;
        records.attach(d->keys);
        d->log.level = 1;
        d->lines.use(GpioBackend::CHARDEV);
        d->map.pinKey[17] = KEY_CODE_ENTER;
        d->map.pinKey[22] = GND_MARK;
        d->map.mcpMask = 1u << 27;
        d->map.irqChips[27] = 1u << 0;
        d->buttons.setLine(17, true);
        d->buttons.settle(d->map);
        int fd = -1, writer = -1;
        if (c.descriptor == DIRECTORY) {
            fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } else {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            if (c.descriptor == LIVE) {
                // The release of line 17, as the kernel queues it.
                gpio_v2_line_event event{};
                event.id = GPIO_V2_LINE_EVENT_RISING_EDGE;
                event.offset = 17;
                ASSERT_EQ(write(ends[1], &event, sizeof event), ssize_t(sizeof event));
            }
            fd = ends[c.descriptor == LIVE ? 0 : 1];
            // A live request's writer stays, or its end would hang up.
            if (c.descriptor == LIVE)
                writer = ends[1];
            else
                close(ends[0]);
        }
        ASSERT_GE(fd, 0);
        pollfd &entry = d->pollSet[0];
        entry = pollfd{fd, POLLIN, 0};
        ASSERT_EQ(poll(d->pollSet, POLL_ENTRIES, 0), 1) << c.descriptor;
        CapturedOutput output;
        handleInput(*d, 0);
        std::string expected;
        if (c.error != nullptr)
            expected = std::string("quillmox: can't read GPIO chip  '': ") + c.error +
                       "; its lines dropped until the next reload (not fatal, continuing)\n";
        EXPECT_EQ(output.stop(), expected) << c.descriptor;
        EXPECT_EQ(entry.fd, c.error != nullptr ? -1 : fd) << c.descriptor;
        EXPECT_FALSE(d->buttons.isPressed(17)) << c.descriptor;
        // The loop goes back to sleep: nothing is ready any more.
        EXPECT_EQ(poll(d->pollSet, POLL_ENTRIES, 0), 0) << c.descriptor;
        EXPECT_EQ(d->buttons.timeout(d->map, 0), DEBOUNCE_TIME) << c.descriptor;
        handleTimeout(*d, 0);
        EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_ENTER, 0), synRecord()}))
            << c.descriptor;
        if (entry.fd >= 0)
            close(entry.fd);
        if (writer >= 0)
            close(writer);
        entry = pollfd{-1, 0, 0};
    }
}

} // namespace
