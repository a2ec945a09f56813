// Expanders wired other ways than one chip to one INT line: several chips
// sharing a line, and chips with no INT wire, read on a schedule. The loop
// in virtual time, on the in-process bus.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <tuple>
#include <linux/gpio.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "expander/expander.h"
#include "fake_chardev.h"
#include "fake_i2c_bus.h"
#include "support.h"

namespace {

constexpr int32_t KEY_CODE_A = 30, KEY_CODE_B = 48;
constexpr int64_t MS = 1000;

int64_t virtualNowUs = 0;
int64_t virtualClock() { return virtualNowUs; }

// A daemon on the in-process bus, in virtual time.
class WiringLoop : public ::testing::Test {
protected:
    void startDaemon()
    {
        resetFakeBus();
        d->log.level = 1;
        d->monotonicUs = virtualClock;
        virtualNowUs = 1000000;
        records.attach(d->keys);
    }
    void setUpExpanders()
    {
        uint8_t pressed[EXPANDER_COUNT][EXPANDER_PORTS];
        CapturedOutput quiet;
        d->expanders.setUp(d->map, d->log, pressed);
        for (int k = 0; k < EXPANDER_COUNT; k++)
            for (int port = 0; port < EXPANDER_PORTS; port++)
                d->buttons.setExpanderPins(k, port, pressed[k][port]);
        d->buttons.settle(d->map);
        for (int &count : fakeMessagesTo)
            count = 0;
    }
    // The next wait without input runs out, and the loop handles it as
    // runEventLoop() does; false when it would end after end (or never).
    bool wakeUp(int64_t end = INT64_MAX)
    {
        LoopWait wait = nextWait(*d, virtualNowUs);
        if (wait.timeoutMs < 0 || virtualNowUs + MS * wait.timeoutMs > end)
            return false;
        virtualNowUs += MS * wait.timeoutMs;
        bool deadlinePending = nextDeadline(*d) != NO_DEADLINE;
        if (!wait.deadlineFirst)
            handleTimeout(*d, virtualNowUs);
        if (deadlinePending)
            handleDeadlines(*d, virtualNowUs);
        return true;
    }
    // The loop without input for ms; counts its wake-ups.
    int runFor(int32_t ms)
    {
        int64_t end = virtualNowUs + MS * ms;
        int wakeUps = 0;
        while (wakeUp(end))
            wakeUps++;
        virtualNowUs = end;
        return wakeUps;
    }
    // The time of the first wake-up from now that writes records.
    int64_t nextRecordsAt()
    {
        for (int step = 0; step < 100; step++) {
            if (!wakeUp())
                return -1;
            if (!records.take().empty())
                return virtualNowUs;
        }
        return -1;
    }
    // Reads of a chip's ports since the last call: each is a write of the
    // register pointer and a read, or a PCF857x's plain read.
    int readsOf(int address)
    {
        bool pcf = fakeChips[expanderOfAddress(address)].kind == FakeChipKind::PCF8574 ||
                   fakeChips[expanderOfAddress(address)].kind == FakeChipKind::PCF8575;
        int reads = fakeMessagesTo[address] / (pcf ? 1 : 2);
        fakeMessagesTo[address] = 0;
        return reads;
    }

    // Chip k of that type, in the map and on the bus.
    void chipOfType(int k, ChipType type)
    {
        d->map.chipType[k] = type;
        fakeChips[k].kind = type == ChipType::PCF8574   ? FakeChipKind::PCF8574
                            : type == ChipType::PCF8575 ? FakeChipKind::PCF8575
                                                        : FakeChipKind::MCP23017;
        fakeChips[k].pinLevels = true;
    }

    std::unique_ptr<Daemon> d = makeDaemon();
    RecordPipe records;
};

std::string typeName(ChipType type) { return type == ChipType::MCP23017 ? "" : chipFacts(type).name; }

// Chips 0x20 (pin 32 sends A) and 0x21 (pin 40 sends B; an MCP23017 or a
// PCF8574, whose read is a plain one that clears its INT), their
// open-drain INT outputs both on line 4: the line reads low while either
// asserts, as the backend reads it: a value file on sysfs, the request's
// levels on the character device.
class SharedLine : public WiringLoop, public ::testing::WithParamInterface<std::tuple<GpioBackend, ChipType>> {
protected:
    GpioBackend backend() const { return std::get<0>(GetParam()); }
    void SetUp() override
    {
        startDaemon();
        d->lines.use(backend());
        d->map.pinKey[32] = KEY_CODE_A;
        d->map.pinKey[40] = KEY_CODE_B;
        d->map.mcpMask = 1u << 4;
        d->map.irqChips[4] = 1u << 0 | 1u << 1;
        if (backend() == GpioBackend::SYSFS) {
            valueFile = dir.path() + "/value";
            writeFile(valueFile, "1\n");
            d->pollSet[4] = pollfd{open(valueFile.c_str(), O_RDONLY | O_CLOEXEC), LINE_POLL_EVENTS, 0};
            ASSERT_GE(d->pollSet[4].fd, 0);
        } else {
            REQUIRE_PRIVATE_MOUNTS();
            dev = std::make_unique<TmpfsMount>("/dev");
            ASSERT_TRUE(dev->ok());
            resetFakeChardev();
            writeFile("/dev/gpiochip0", "");
            fakeChardev.chips = {{"/dev/gpiochip0", "pinctrl-bcm2711", 58}};
            CapturedOutput quiet;
            uint32_t pressed = 0;
            ASSERT_STREQ(d->lines.chardev().openChip(nullptr, d->log), nullptr);
            ASSERT_STREQ(d->lines.setUp(d->map, d->log, pressed), nullptr);
        }
        chipOfType(0, ChipType::MCP23017);
        chipOfType(1, std::get<1>(GetParam()));
        setUpExpanders();
        current = this;
        fakeBusAfterRead = [](int address) { current->chipRead(address); };
    }
    void TearDown() override
    {
        fakeBusAfterRead = nullptr;
        if (backend() == GpioBackend::SYSFS && d->pollSet[4].fd >= 0)
            close(d->pollSet[4].fd);
        if (backend() == GpioBackend::CHARDEV) {
            d->lines.release(d->map);
            resetFakeChardev();
        }
    }

    // Chip k's button b pressed: its INT asserts, and the line is low.
    void press(int k)
    {
        fakeChips[k].held[0] = 0x01;
        fakeChips[k].interrupt = true;
        followInterrupts();
    }
    // The line's level, wired-OR of the chips' outputs and a stray one.
    void followInterrupts()
    {
        bool low = fakeChips[0].interrupt || fakeChips[1].interrupt || strayLow;
        if (backend() == GpioBackend::SYSFS)
            writeFile(valueFile, low ? "0\n" : "1\n");
        else
            fakeChardev.levels = low ? ~1ull : ~0ull; // line 4 is the request's index 0
    }
    void chipRead(int address)
    {
        if (duringRead)
            duringRead(address);
        followInterrupts();
    }
    // The line fell: the loop wakes on it, then runs on for 100 ms.
    void edge()
    {
        wake();
        runFor(100);
    }
    void wake()
    {
        if (backend() == GpioBackend::SYSFS) {
            d->pollSet[4].revents = POLLPRI;
        } else {
            gpio_v2_line_event event{};
            event.id = GPIO_V2_LINE_EVENT_FALLING_EDGE;
            event.offset = 4;
            ASSERT_EQ(write(fakeChardev.eventWriter, &event, sizeof event), ssize_t(sizeof event));
            d->pollSet[0].revents = POLLIN;
        }
        handleInput(*d, virtualNowUs);
    }

    static SharedLine *current;
    std::function<void(int)> duringRead; // after a read of the chip at that address
    bool strayLow = false;
    TempDir dir;
    std::string valueFile;
    std::unique_ptr<TmpfsMount> dev;
};

SharedLine *SharedLine::current = nullptr;

const std::vector<Record> BOTH_PRESSED = {keyRecord(KEY_CODE_A, 1), keyRecord(KEY_CODE_B, 1), synRecord()};

// 0x21 asserts; the loop reads 0x20 first, and just after that read 0x20
// asserts too, while 0x21 still holds the line low: no edge. Once 0x21 is
// read the line is still low, so both are read again and 0x20's press
// arrives as well.
TEST_P(SharedLine, AChipThatAssertsDuringTheOthersReadIsReadAgain)
{
    duringRead = [this](int address) {
        if (address == 0x20 && !fakeChips[0].held[0])
            press(0);
    };
    CapturedOutput output;
    press(1);
    edge();
    EXPECT_EQ(simplify(records.take()), BOTH_PRESSED);
    EXPECT_EQ(readsOf(0x20), 2);
    EXPECT_EQ(readsOf(0x21), 2);
    EXPECT_EQ(output.stop(), "");
    EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
}

// Both read once, and the line goes high: nothing more to read.
TEST_P(SharedLine, EachPressIsOneReadOfEveryChipOnTheLine)
{
    press(0);
    edge();
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    press(1);
    edge();
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_B, 1), synRecord()}));
    EXPECT_EQ(readsOf(0x20), 2);
    EXPECT_EQ(readsOf(0x21), 2);
}

// A chip the reads never clear (here one the file does not name, holding
// the line low): the line is read a bounded number of times, one message
// says so, and the loop sleeps.
TEST_P(SharedLine, ALineThatNeverRisesIsReadABoundedNumberOfTimes)
{
    strayLow = true;
    CapturedOutput output;
    press(1);
    edge();
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_B, 1), synRecord()}));
    EXPECT_EQ(readsOf(0x20), INT_LINE_READS);
    EXPECT_EQ(readsOf(0x21), INT_LINE_READS);
    EXPECT_EQ(output.stop(), "quillmox: INT line GPIO04 stays low after 4 reads of its expanders: a chip on "
                             "it cannot be cleared\n");
    EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
}

// 0x21's read after its interrupt fails, and 0x20 asserts before the retry
// (no edge: 0x21 still holds the line). The retry reads 0x21, the line is
// still low, and 0x20 is read.
TEST_P(SharedLine, ARetryOnASharedLineReadsTheChipThatAssertedMeanwhile)
{
    fakeChips[1].answerReads = 0;
    fakeChips[1].failReads = 1;
    press(1);
    wake();
    press(0);
    runFor(100);
    EXPECT_EQ(simplify(records.take()), BOTH_PRESSED);
    EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
}

// A read again that finds nothing new (the line was still low from a chip
// slow to let go) does not begin the wait for quiet again: the press is
// sent one debounce time after its edge.
TEST_P(SharedLine, AReadAgainThatFindsNothingNewDoesNotDelayThePress)
{
    strayLow = true;
    int readsOf0x21 = 0;
    duringRead = [this, &readsOf0x21](int address) {
        if (address == 0x21 && ++readsOf0x21 == 2)
            strayLow = false;
    };
    press(1);
    int64_t edgeAt = virtualNowUs;
    wake();
    int64_t sentAt = nextRecordsAt();
    EXPECT_EQ(readsOf0x21, 2);
    EXPECT_EQ(sentAt - edgeAt, DEBOUNCE_TIME * MS);
}

INSTANTIATE_TEST_SUITE_P(Backend, SharedLine,
                         ::testing::Combine(::testing::Values(GpioBackend::SYSFS, GpioBackend::CHARDEV),
                                            ::testing::Values(ChipType::MCP23017, ChipType::PCF8574)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) == GpioBackend::SYSFS ? "Sysfs" : "Chardev") +
                                    typeName(std::get<1>(info.param));
                         });


// Chip 0x22 polled every 5 ms, no INT wire: pin 48 sends A. An MCP23017,
// or a PCF8575, read with a plain read of its two port bytes.
class PolledChip : public WiringLoop, public ::testing::WithParamInterface<std::tuple<bool, ChipType>> {
protected:
    bool eager() const { return std::get<0>(GetParam()); }
    void SetUp() override
    {
        startDaemon();
        d->map.pinKey[48] = KEY_CODE_A;
        d->map.pollMs[2] = 5;
        d->map.debounce.eager = eager();
        chipOfType(2, std::get<1>(GetParam()));
        setUpExpanders();
    }
    FakeChip &chip = fakeChips[2];
};

// The loop wakes on the chip's schedule alone: a read at once after the
// set-up, then one every 5 ms, each wait one time-out that ends at the
// next read; an unchanged read sends nothing.
TEST_P(PolledChip, IsReadOnItsSchedule)
{
    EXPECT_EQ(nextDeadline(*d), 0);
    EXPECT_EQ(runFor(0), 1);
    EXPECT_EQ(readsOf(0x22), 1);
    for (int step = 0; step < 3; step++) {
        LoopWait wait = nextWait(*d, virtualNowUs);
        EXPECT_EQ(wait.timeoutMs, 5) << step;
        EXPECT_TRUE(wait.deadlineFirst) << step;
        EXPECT_EQ(runFor(5), 1) << step;
        EXPECT_EQ(readsOf(0x22), 1) << step;
    }
    // A wake-up 2 ms late keeps the pace: the next read is 3 ms after it.
    virtualNowUs += 7 * MS;
    handleDeadlines(*d, virtualNowUs);
    EXPECT_EQ(readsOf(0x22), 1);
    EXPECT_EQ(nextWait(*d, virtualNowUs).timeoutMs, 3);
    EXPECT_EQ(runFor(1000), 200);
    EXPECT_EQ(readsOf(0x22), 200);
    EXPECT_TRUE(records.take().empty());
}

// A press between two reads comes with the next one. Deferred, the 20 ms
// wait for quiet is kept by the clock through the wake-ups of the reads
// between (it would never run out if each began it again); eager, it is
// sent at once.
TEST_P(PolledChip, APressComesWithTheNextRead)
{
    runFor(12);
    int64_t pressedAt = virtualNowUs;
    chip.held[0] = 0x01;
    runFor(100);
    ASSERT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    // When it was sent: the wait after the read that saw it.
    chip.held[0] = 0x00;
    int64_t readAt = pressedAt + 3 * MS; // reads at 15, 20, ... ms after the start
    virtualNowUs = pressedAt + 100 * MS;
    int64_t releaseReadAt = readAt + 100 * MS;
    EXPECT_EQ(nextRecordsAt() - releaseReadAt, eager() ? 0 : DEBOUNCE_TIME * MS);
}

// Reads that fail are handled as an interrupt's: retried 5 ms apart, then
// the chip is given up with its keys released and no poll in between, and
// asked again every 2 s until it answers; then the polls go on.
TEST_P(PolledChip, FailedReadsAreRetriedThenTheChipIsGivenUpAndAskedAgain)
{
    chip.held[0] = 0x01;
    runFor(100);
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    chip.answerReads = 0;
    chip.failReads = -1;
    CapturedOutput output;
    runFor(100);
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 0), synRecord()}));
    EXPECT_EQ(std::count(fakeBusLog.begin(), fakeBusLog.end(), "R failed"), 1 + EXPANDER_READ_RETRIES);
    // Given up: the loop sleeps until the ask, 2 s on.
    LoopWait wait = nextWait(*d, virtualNowUs);
    EXPECT_TRUE(wait.deadlineFirst);
    EXPECT_GT(wait.timeoutMs, EXPANDER_REASK_US / 1000 - 100);
    EXPECT_EQ(runFor(int32_t(EXPANDER_REASK_US / 1000) - 150), 0);
    chip.failReads = 0;
    runFor(200);
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_A, 1), synRecord()}));
    EXPECT_EQ(output.stop(), "quillmox: can't read expander 0x22 on /dev/i2c-3: Input/output error; its keys "
                             "are released until it answers\n"
                             "quillmox: expander 0x22 on /dev/i2c-3 answers again\n");
    readsOf(0x22);
    EXPECT_EQ(runFor(100), 20);
    EXPECT_EQ(readsOf(0x22), 20);
}

INSTANTIATE_TEST_SUITE_P(Debounce, PolledChip,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(ChipType::MCP23017, ChipType::PCF8575)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "Eager" : "Deferred") +
                                    typeName(std::get<1>(info.param));
                         });

// The wait is the earliest of everything waiting: a SoC button's debounce
// before a slow poll, the poll once the key is sent.
TEST_F(WiringLoop, TheWaitIsTheEarliestOfThePollAndTheButtons)
{
    startDaemon();
    d->map.pinKey[17] = KEY_CODE_B;
    d->map.pinKey[48] = KEY_CODE_A;
    d->map.pollMs[2] = 50;
    fakeChips[2].pinLevels = true;
    setUpExpanders();
    runFor(0); // the first read, at once
    d->buttons.setLine(17, true);
    judgeEdges(*d, virtualNowUs);
    LoopWait wait = nextWait(*d, virtualNowUs);
    EXPECT_EQ(wait.timeoutMs, DEBOUNCE_TIME);
    EXPECT_FALSE(wait.deadlineFirst);
    runFor(DEBOUNCE_TIME);
    EXPECT_EQ(simplify(records.take()), (std::vector<Record>{keyRecord(KEY_CODE_B, 1), synRecord()}));
    wait = nextWait(*d, virtualNowUs);
    EXPECT_EQ(wait.timeoutMs, 50 - DEBOUNCE_TIME);
    EXPECT_TRUE(wait.deadlineFirst);
}

// Without a POLL line nothing wakes the loop of its own: chips on INT
// lines are read on their edges only, and the button core keeps no clock.
TEST_F(WiringLoop, WithoutAPollLineTheLoopNeverWakesByItself)
{
    startDaemon();
    d->map.pinKey[32] = KEY_CODE_A;
    d->map.mcpMask = 1u << 4;
    d->map.irqChips[4] = 1u << 0;
    fakeChips[0].pinLevels = true;
    setUpExpanders();
    EXPECT_FALSE(ButtonCore::waitsByClock(d->map));
    EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
    EXPECT_EQ(runFor(60000), 0);
    EXPECT_EQ(readsOf(0x20), 0);
    d->map.pollMs[0] = 5;
    EXPECT_TRUE(ButtonCore::waitsByClock(d->map));
}

} // namespace
