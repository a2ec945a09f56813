// The converters on the in-process bus: set-up and conversions as bus
// messages, values sent only when they change, a converter that stops
// answering (its axes centred, asked again), and the loop carrying the
// values out as a pad's records.
#include <algorithm>
#include <cstdio>
#include <linux/input.h>
#include <string>
#include <vector>

#include "analog/analog.h"
#include "config/config_file.h"
#include "core/daemon.h"
#include "fake_i2c_bus.h"
#include "support.h"

// Found by the standard library's comparisons, so beside AxisChange.
bool operator==(const AxisChange &a, const AxisChange &b) { return a.axis == b.axis && a.value == b.value; }
std::ostream &operator<<(std::ostream &out, const AxisChange &c) { return out << int(c.axis) << "=" << c.value; }

namespace {

void readMap(std::string text, PinMap &map)
{
    Log log{"quillmox", "/usr/sbin/quillmox", 0, 0};
    clearPinMap(map);
    FILE *file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    CapturedOutput quiet;
    readConfigFile(file, LineNumbering{{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
                   log, map);
}

// The tests' clock: the bus's.
int64_t busClock() { return fakeBusNowUs; }

class ConverterBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetFakeBus();
        fakeConverters[0].present = true;
    }

    std::vector<AxisChange> run(int64_t nowUs, bool edge = false)
    {
        AxisChanges changes;
        RawSamples raws;
        fakeBusNowUs = nowUs;
        if (edge)
            converters.ready(map, 0, nowUs, changes, raws);
        else
            status = converters.due(map, nowUs, log, changes, raws);
        return {changes.change, changes.change + changes.count};
    }

    PinMap map;
    Log log{"quillmox", "/usr/sbin/quillmox", 3, 0};
    Converters converters;
    bool status = false;
};


// Without RDY: the config register read back, a conversion started (OS,
// AIN0, ±4.096 V, single-shot, 475 SPS, comparator off), then at each
// slot's end the result read and the next channel started.
TEST_F(ConverterBus, ConversionsByTheirTime)
{
    readMap("I2CBUS 1\nADC 0x48\nAXIS 1 X 0x48 0\nAXIS 1 Y 0x48 1 INVERT\n", map);
    fakeConverters[0].input[0] = 26400;
    fakeConverters[0].input[1] = 13200;
    CapturedOutput output;
    converters.setUp(map, log, busClock);
    EXPECT_EQ(output.stop(), "");
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"open /dev/i2c-1", "slave 0x48", "W 01", "R 85 83", "W 01 c3 c3"}));
    EXPECT_EQ(converters.nextDeadline(), 4000);
    fakeBusLog.clear();
    EXPECT_EQ(run(3999), std::vector<AxisChange>{});
    EXPECT_EQ(run(4000), (std::vector<AxisChange>{{0, 32767}}));
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"W 00", "R 67 20", "W 01 d3 c3"}));
    // Y's first sample is sent at its centre too: a pad kept through a
    // reload may still hold the value of the stick before it.
    EXPECT_EQ(run(8000), (std::vector<AxisChange>{{1, 0}}));
    // Unchanged, nothing; changed, its value.
    // A conversion takes its input as it starts: Y's, started at 12000, read at 16000.
    fakeConverters[0].input[1] = 0;
    EXPECT_EQ(run(12000), std::vector<AxisChange>{});
    EXPECT_EQ(run(16000), (std::vector<AxisChange>{{1, 32767}}));
    EXPECT_EQ(fakeConverters[0].conversions, 5);
    converters.release();
    EXPECT_EQ(converters.nextDeadline(), NO_DEADLINE);
    // Set up again, as at a reload: the first samples go out though their
    // values are the ones last sent.
    fakeBusNowUs = 20000;
    converters.setUp(map, log, busClock);
    int64_t at = converters.nextDeadline();
    EXPECT_EQ(run(at), (std::vector<AxisChange>{{0, 32767}}));
    EXPECT_EQ(run(converters.nextDeadline()), (std::vector<AxisChange>{{1, 32767}}));
}

// With RDY: ALERT/RDY made the conversion-ready output (Lo_thresh 0x0000,
// Hi_thresh 0x8000, the queue on), the result read at the edge; an
// ADS1015's 12-bit code is its own.
TEST_F(ConverterBus, ConversionsByTheReadyLine)
{
    fakeConverters[0].ads1015 = true;
    readMap("I2CBUS 1\nADC 0x48 ADS1015 RDY=17\nAXIS 2 RX 0x48 2\n", map);
    fakeConverters[0].input[2] = 0;
    CapturedOutput output;
    converters.setUp(map, log, busClock);
    EXPECT_EQ(output.stop(), "");
    // One channel at 125: 250 SPS (DR 001), since 128 SPS and its 10% would not fit the 8 ms slot.
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"open /dev/i2c-1", "slave 0x48", "W 02 00 00", "W 03 80 00", "W 01",
                                                    "R 85 83", "W 01 e3 20"}));
    EXPECT_EQ(fakeConverters[0].reg[2], 0x0000);
    EXPECT_EQ(fakeConverters[0].reg[3], 0x8000);
    fakeBusLog.clear();
    EXPECT_EQ(run(7000, true), (std::vector<AxisChange>{{0, -32767}}));
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"W 00", "R 00 00"}));
    EXPECT_EQ(converters.nextDeadline(), 8000);
    fakeBusLog.clear();
    fakeConverters[0].input[2] = 1650;
    EXPECT_EQ(run(8000), std::vector<AxisChange>{});
    EXPECT_EQ(fakeBusLog, (std::vector<std::string>{"W 01 e3 20"}));
    EXPECT_EQ(run(15000, true), (std::vector<AxisChange>{{0, 32767}}));
}

// A converter that stops answering: three more tries 5 ms apart, then one
// message, its axes to the centre and a try every 2 s, which answers with
// one message and sampling again.
TEST_F(ConverterBus, StopsAnsweringAndComesBack)
{
    readMap("I2CBUS 1\nADC 0x48\nAXIS 1 X 0x48 0\nAXIS 1 Z 0x48 1\n", map);
    fakeConverters[0].input[0] = 0;
    fakeConverters[0].input[1] = 26400;
    CapturedOutput output;
    converters.setUp(map, log, busClock);
    EXPECT_EQ(run(4000), (std::vector<AxisChange>{{0, -32767}}));
    EXPECT_EQ(run(8000), (std::vector<AxisChange>{{1, 32767}}));
    fakeConverters[0].present = false;
    EXPECT_EQ(run(12000), std::vector<AxisChange>{});
    EXPECT_EQ(converters.nextDeadline(), 17000);
    EXPECT_EQ(run(17000), std::vector<AxisChange>{});
    EXPECT_EQ(run(22000), std::vector<AxisChange>{});
    EXPECT_FALSE(status);
    EXPECT_EQ(converters.givenUp(), -1);
    EXPECT_EQ(output.stop(), "");
    CapturedOutput gaveUp;
    EXPECT_EQ(run(27000), (std::vector<AxisChange>{{0, 0}, {1, 0}}));
    EXPECT_TRUE(status);
    EXPECT_EQ(converters.givenUp(), 0);
    EXPECT_EQ(gaveUp.stop(), "quillmox: can't read converter 0x48 on /dev/i2c-1: No such device or address; its axes "
                             "are centred until it answers\n");
    EXPECT_EQ(converters.nextDeadline(), 2027000);
    EXPECT_EQ(run(1000000), std::vector<AxisChange>{});
    CapturedOutput asked;
    EXPECT_EQ(run(2027000), std::vector<AxisChange>{});
    EXPECT_FALSE(status);
    EXPECT_EQ(converters.nextDeadline(), 4027000);
    fakeConverters[0].present = true;
    EXPECT_EQ(run(4027000), std::vector<AxisChange>{});
    EXPECT_TRUE(status);
    EXPECT_EQ(converters.givenUp(), -1);
    EXPECT_EQ(asked.stop(), "quillmox: converter 0x48 on /dev/i2c-1 answers again\n");
    EXPECT_EQ(run(4031000), (std::vector<AxisChange>{{0, -32767}}));
}

// Conversions that take their time on a bus whose messages take theirs
// (300 us each): a result is never read before its conversion is over, so
// no axis gets the result of its neighbour's channel. Two channels at
// RATE=500 convert at 860 SPS, 1163 us each, waited 1380 us; with RDY the
// line is missed at first, and the first conversion's edge comes late, while
// the second one runs.
TEST_F(ConverterBus, NoResultReadBeforeItsConversionIsOver)
{
    for (bool readyLine : {false, true}) {
        SCOPED_TRACE(readyLine ? "RDY" : "no RDY");
        resetFakeBus();
        fakeConverters[0].present = true;
        fakeConverters[0].conversionUs = 1163;
        fakeConverters[0].input[0] = 26400;
        fakeConverters[0].input[1] = 13200;
        fakeBusMessageUs = 300;
        readMap(std::string("I2CBUS 1\nADC 0x48 RATE=500") + (readyLine ? " RDY=17" : "") +
                    "\nAXIS 1 X 0x48 0\nAXIS 1 Y 0x48 1\n",
                map);
        converters.setUp(map, log, busClock);
        std::vector<AxisChange> sent;
        auto step = [&](int64_t atUs, bool edge) {
            fakeBusNowUs = atUs > fakeBusNowUs ? atUs : fakeBusNowUs;
            std::vector<AxisChange> changes = run(fakeBusNowUs, edge);
            sent.insert(sent.end(), changes.begin(), changes.end());
        };
        if (readyLine) {
            // The first conversion's edge missed: it is read by the time.
            step(converters.nextDeadline(), false);
            // Its edge relayed late, while the second converts.
            step(fakeBusNowUs + 100, true);
        }
        for (int i = 0; i < 20; i++)
            step(converters.nextDeadline(), false);
        if (readyLine) {
            // An edge of its own, over by the converter's clock though not
            // yet by the daemon's wait: asked, and read.
            fakeBusMessageUs = 0;
            int64_t startedAt = converters.nextDeadline() - 2 * 1380;
            fakeBusLog.clear();
            step(startedAt + 1200, true);
            EXPECT_EQ(std::vector<std::string>(fakeBusLog.begin(), fakeBusLog.begin() + 2),
                      (std::vector<std::string>{"R d3 e0", "W 00"}));
        }
        EXPECT_EQ(fakeConverters[0].earlyReads, 0);
        // Y at its centre, never X's value.
        EXPECT_EQ(sent, (std::vector<AxisChange>{{0, 32767}, {1, 0}}));
        EXPECT_GE(fakeConverters[0].conversions, 10);
        converters.release();
    }
}

// No converter at its address: told at the set-up and not read, so it
// costs no wake-up.
TEST_F(ConverterBus, NotThereAtTheSetUp)
{
    fakeConverters[0].present = false;
    readMap("I2CBUS 1\nADC 0x48\nAXIS 1 X 0x48 0\n", map);
    CapturedOutput output;
    converters.setUp(map, log, busClock);
    EXPECT_EQ(output.stop(), "quillmox: converter 0x48 on /dev/i2c-1 did not answer its set-up: No such device or "
                             "address (not fatal, continuing)\n");
    EXPECT_TRUE(converters.notSetUp(0));
    EXPECT_EQ(converters.nextDeadline(), NO_DEADLINE);
}

// The loop: a value read goes out as the pad's ABS record and a SYN; with
// no ADC line the loop has no deadline of the converters'.
TEST(ConverterLoop, ValuesReachThePadAsRecords)
{
    resetFakeBus();
    fakeConverters[0].present = true;
    std::unique_ptr<Daemon> d = makeDaemon();
    d->log.level = 0;
    EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
    readMap("I2CBUS 1\nADC 0x48\nPAD 2\nAXIS 2 RY 0x48 3\nAXIS 2 RX 0x48 1\n", d->map);
    RecordPipe records;
    records.attach(d->keys, 2);
    fakeConverters[0].input[1] = 26400;
    fakeConverters[0].input[3] = 0;
    d->monotonicUs = busClock;
    d->converters.setUp(d->map, d->log, busClock);
    EXPECT_EQ(nextDeadline(*d), 4000);
    for (int64_t at : {4000, 8000}) {
        fakeBusNowUs = at;
        handleDeadlines(*d, at);
    }
    EXPECT_EQ(simplify(records.take()),
              (std::vector<Record>{{EV_ABS, ABS_RX, 32767}, synRecord(), {EV_ABS, ABS_RY, -32767}, synRecord()}));
    d->converters.release();
}

// The converters wake the loop every few ms: a button's debounce is kept
// by the clock through those wake-ups, so its press still comes 20 ms after
// its edge, as the loop (runEventLoop) would carry it out.
TEST(ConverterLoop, ButtonsStillPressBetweenConversions)
{
    resetFakeBus();
    fakeConverters[0].present = true;
    std::unique_ptr<Daemon> d = makeDaemon();
    d->log.level = 0;
    readMap("I2CBUS 1\nADC 0x48\nPAD 1\nBTN_SOUTH 9\nAXIS 1 X 0x48 0\nAXIS 1 Y 0x48 1\n", d->map);
    RecordPipe records;
    records.attach(d->keys, 1);
    fakeConverters[0].input[0] = fakeConverters[0].input[1] = 13200;
    d->monotonicUs = busClock;
    d->converters.setUp(d->map, d->log, busClock);
    d->buttons.settle(d->map);
    int64_t now = 1000;
    d->buttons.setLine(9, true);
    d->buttons.lineActivity(d->map, now, d->batch);
    while (now < 100000) {
        LoopWait wait = nextWait(*d, now);
        now += int64_t(wait.timeoutMs) * 1000;
        fakeBusNowUs = now;
        if (!wait.deadlineFirst)
            handleTimeout(*d, now);
        handleDeadlines(*d, now);
        // The sticks' first samples, at their centre, go out too.
        std::vector<input_event> taken = records.take();
        if (std::any_of(taken.begin(), taken.end(), [](const input_event &e) { return e.type == EV_KEY; }))
            break;
    }
    EXPECT_GE(now, 21000);
    EXPECT_LE(now, 26000);
    d->converters.release();
}

} // namespace
