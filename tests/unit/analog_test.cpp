// Analog axes without a bus: raw codes to axis values, the range uinput is
// told of, the converters' sampling plans and schedules, and the probe's
// calibration walk.
#include <vector>

#include <gtest/gtest.h>

#include "analog/axis_map.h"
#include "analog/calibration.h"
#include "analog/schedule.h"
#include "config/pin_map.h"

namespace {

constexpr int X = 0, Z = 4;

AnalogAxis axisOf(int kind, int32_t min, int32_t center, int32_t max, int deadzone, bool invert = false)
{
    return AnalogAxis{1, uint8_t(kind), 0, 0, min, center, max, uint8_t(deadzone), invert};
}

// The defaults of an ADS1115 at ±4.096 V with a 3.3 V stick: 0, 13200, 26400.
const AnalogAxis STICK = axisOf(X, 0, 13200, 26400, 8);
const AnalogAxis TRIGGER = axisOf(Z, 0, 13200, 26400, 8);

TEST(AxisMap, RawCodesToAxisValues)
{
    struct Case {
        const char *name;
        AnalogAxis axis;
        int32_t raw;
        int32_t value;
    } cases[] = {
        {"stick at its centre", STICK, 13200, 0},
        {"stick at MIN", STICK, 0, -32767},
        {"stick at MAX", STICK, 26400, 32767},
        {"past MAX reads MAX", STICK, 32767, 32767},
        {"below MIN reads MIN", axisOf(X, 1000, 13200, 26400, 8), 10, -32767},
        {"the dead zone's edge, 8% of 13200 from the centre", STICK, 13200 + 1056, 0},
        {"just past it", STICK, 13200 + 1057, 2},
        {"halfway through the rest", STICK, 13200 + 1056 + 6072, 16383},
        {"below the centre, inside the dead zone", STICK, 13200 - 1000, 0},
        {"no dead zone: a code off the centre moves it", axisOf(X, 0, 13200, 26400, 0), 13201, 2},
        {"each half on its own: an off-centre rest", axisOf(X, 0, 10000, 26400, 0), 5000, -16383},
        {"... and its longer half", axisOf(X, 0, 10000, 26400, 0), 18200, 16383},
        {"inverted: MIN is +32767", axisOf(X, 0, 13200, 26400, 8, true), 0, 32767},
        {"inverted: MAX is -32767", axisOf(X, 0, 13200, 26400, 8, true), 26400, -32767},
        {"the widest dead zone, 50%", axisOf(X, 0, 13200, 26400, 50), 13200 + 6600, 0},
        {"trigger at rest", TRIGGER, 0, 0},
        {"trigger inside its dead zone", TRIGGER, 2112, 0},
        {"trigger halfway", TRIGGER, 2112 + 12144, 16383},
        {"trigger full", TRIGGER, 26400, 32767},
        {"trigger past MAX", TRIGGER, 30000, 32767},
        {"trigger inverted rests at MAX", axisOf(Z, 0, 13200, 26400, 8, true), 26400, 0},
        {"trigger inverted, full at MIN", axisOf(Z, 0, 13200, 26400, 8, true), 0, 32767},
        {"ADS1015 defaults: centre", axisOf(X, 0, 825, 1650, 8), 825, 0},
        {"ADS1015 defaults: MAX", axisOf(X, 0, 825, 1650, 8), 1650, 32767},
        {"ADS1015: its 12-bit step", axisOf(X, 0, 825, 1650, 0), 826, 39},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mapRaw(c.axis, c.raw), c.value) << c.name;
}

TEST(AxisMap, ConversionRegisterToRawCode)
{
    EXPECT_EQ(rawOfConversion(ConverterType::ADS1115, 0x33, 0x90), 0x3390);
    EXPECT_EQ(rawOfConversion(ConverterType::ADS1115, 0x7f, 0xff), 32767);
    // Single-ended just below ground: a negative code reads 0.
    EXPECT_EQ(rawOfConversion(ConverterType::ADS1115, 0xff, 0xf0), 0);
    // The ADS1015's 12 bits are left-justified.
    EXPECT_EQ(rawOfConversion(ConverterType::ADS1015, 0x33, 0x90), 0x339);
    EXPECT_EQ(rawOfConversion(ConverterType::ADS1015, 0x7f, 0xf0), 2047);
    EXPECT_EQ(rawOfConversion(ConverterType::ADS1015, 0x80, 0x00), 0);
}

// What uinput is told: a stick -32767..32767, a trigger 0..32767, fuzz and
// flat the value a resting input's noise moves on the shorter half.
TEST(AxisMap, RangeFuzzAndFlat)
{
    struct Case {
        const char *name;
        AnalogAxis axis;
        ConverterType type;
        AxisRange range;
    } cases[] = {
        {"ADS1115 stick", STICK, ConverterType::ADS1115, {-32767, 32767, 10, 10}},
        {"ADS1115 trigger", TRIGGER, ConverterType::ADS1115, {0, 32767, 5, 5}},
        {"ADS1015 stick", axisOf(X, 0, 825, 1650, 8), ConverterType::ADS1015, {-32767, 32767, 40, 40}},
        {"off-centre: the shorter half counts", axisOf(X, 0, 20000, 26400, 8), ConverterType::ADS1115,
         {-32767, 32767, 21, 21}},
    };
    for (const Case &c : cases) {
        AxisRange got = axisRange(c.axis, c.type);
        EXPECT_EQ(got.min, c.range.min) << c.name;
        EXPECT_EQ(got.max, c.range.max) << c.name;
        EXPECT_EQ(got.fuzz, c.range.fuzz) << c.name;
        EXPECT_EQ(got.flat, c.range.flat) << c.name;
    }
}

// The slowest data rate whose conversion (and its oscillator's 10%) fits a
// slot of 1 / (channels x RATE); the fastest, and fewer samples, where none does.
TEST(SamplingPlan, DataRateFitsTheSlot)
{
    struct Case {
        ConverterType type;
        int channels, rate;
        int rateCode, conversionUs, slotUs, samplesPerAxis, wakeUps, wakeUpsWithReady;
    } cases[] = {
        {ConverterType::ADS1115, 2, 125, 6, 2416, 4000, 125, 250, 500},
        {ConverterType::ADS1115, 4, 125, 7, 1380, 2000, 125, 500, 1000},
        {ConverterType::ADS1115, 1, 50, 3, 17288, 20000, 50, 50, 100},
        {ConverterType::ADS1115, 4, 500, 7, 1380, 1380, 181, 724, 1449},
        {ConverterType::ADS1015, 4, 500, 6, 434, 500, 500, 2000, 4000},
        {ConverterType::ADS1015, 2, 125, 2, 2345, 4000, 125, 250, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << converterFacts(c.type).name << " " << c.channels << "x" << c.rate);
        SamplingPlan plan = planSampling(c.type, c.channels, c.rate);
        EXPECT_EQ(plan.rateCode, c.rateCode);
        EXPECT_EQ(plan.conversionUs, c.conversionUs);
        EXPECT_EQ(plan.slotUs, c.slotUs);
        EXPECT_EQ(plan.samplesPerAxis, c.samplesPerAxis);
        EXPECT_EQ(samplingWakeUps(plan, false), c.wakeUps);
        EXPECT_EQ(samplingWakeUps(plan, true), c.wakeUpsWithReady);
    }
}

struct Tick {
    enum { EXPIRE, READY } kind;
    int64_t atUs;
    int read, start;
    int64_t dueAt; // after it
};

void runTicks(ChannelSchedule &schedule, const std::vector<Tick> &ticks)
{
    for (const Tick &t : ticks) {
        SCOPED_TRACE(testing::Message() << (t.kind == Tick::EXPIRE ? "expire" : "ready") << " at " << t.atUs);
        SampleStep step = t.kind == Tick::EXPIRE ? schedule.expire(t.atUs) : schedule.ready(t.atUs);
        EXPECT_EQ(step.read, t.read);
        EXPECT_EQ(step.start, t.start);
        EXPECT_EQ(schedule.dueAt(), t.dueAt);
    }
}

// Without RDY: one wake-up a slot, reading the conversion its start began
// and starting the next; late wake-ups keep the cadence, one late by a slot
// starts it anew, and none reads before the conversion time.
TEST(ChannelSchedule, ByTheConversionTime)
{
    ChannelSchedule schedule;
    SamplingPlan plan = planSampling(ConverterType::ADS1115, 2, 125); // slot 4000, conversion 2416
    SampleStep first = schedule.begin(plan, 2, false, 1000);
    EXPECT_EQ(first.read, -1);
    EXPECT_EQ(first.start, 0);
    EXPECT_EQ(schedule.dueAt(), 5000);
    runTicks(schedule, {
                           {Tick::EXPIRE, 4999, -1, -1, 5000},
                           {Tick::EXPIRE, 5000, 0, 1, 9000},
                           {Tick::EXPIRE, 9800, 1, 0, 13000},  // late: the cadence holds
                           {Tick::EXPIRE, 11000, -1, -1, 13000},
                           {Tick::EXPIRE, 13000, 0, 1, 17000},
                           {Tick::EXPIRE, 40000, 1, 0, 44000}, // a slot late or more: anew
                           {Tick::READY, 41000, -1, -1, 44000}, // no ready line, nothing converting by it
                       });
    // Late by less than a slot but more than the slot less the conversion:
    // the read waits out the conversion.
    runTicks(schedule, {{Tick::EXPIRE, 47900, 0, 1, 47900 + 2416}});
    schedule.stop();
    EXPECT_EQ(schedule.dueAt(), NO_DEADLINE);
    runTicks(schedule, {{Tick::EXPIRE, 60000, -1, -1, NO_DEADLINE}, {Tick::READY, 60000, -1, -1, NO_DEADLINE}});
}

// With RDY: a conversion starts at its slot's beginning and is read when
// ALERT/RDY falls; an edge missed is made up for twice the conversion time
// after the start; a ready line lost goes back to the conversion time.
TEST(ChannelSchedule, ByTheReadyLine)
{
    ChannelSchedule schedule;
    SamplingPlan plan = planSampling(ConverterType::ADS1115, 2, 125); // slot 4000, conversion 2416
    SampleStep first = schedule.begin(plan, 2, true, 0);
    EXPECT_EQ(first.start, 0);
    EXPECT_EQ(schedule.dueAt(), 4832);
    runTicks(schedule, {
                           {Tick::READY, 2200, 0, -1, 4000},   // read at once, the next waits for its slot
                           {Tick::READY, 2300, -1, -1, 4000},  // a second edge reads nothing
                           {Tick::EXPIRE, 4000, -1, 1, 8832},
                           {Tick::EXPIRE, 8832, 1, 0, 8832 + 4832}, // its edge missed: read all the same
                           {Tick::READY, 11000, 0, -1, 12000},
                       });
    schedule.loseReady();
    runTicks(schedule, {
                           {Tick::EXPIRE, 12000, -1, 1, 16000},
                           {Tick::EXPIRE, 16000, 1, 0, 20000},
                       });
}

// A stick moved to both ends and let go gives its walk; a trigger gives
// the end it rests at.
TEST(CalibrationWalk, MovedAroundAndLetGo)
{
    CalibrationWalk walk;
    walk.reset();
    int64_t t = 0;
    auto feed = [&](const AnalogAxis &axis, int a, int32_t raw, int64_t stepUs = 8000) {
        t += stepUs;
        return walk.sample(axis, ConverterType::ADS1115, a, raw, t);
    };
    EXPECT_EQ(feed(STICK, 0, 13100), WalkStep::SHOW); // the first code is shown
    EXPECT_EQ(feed(STICK, 0, 13150), WalkStep::NOTHING);
    // Held still at the centre before it moved: not walked yet.
    for (int i = 0; i < 100; i++)
        EXPECT_NE(feed(STICK, 0, 13120), WalkStep::DONE);
    EXPECT_FALSE(walk.axis(0).moved);
    EXPECT_EQ(feed(STICK, 0, 26000), WalkStep::SHOW);
    EXPECT_EQ(feed(STICK, 0, 400), WalkStep::SHOW);
    EXPECT_TRUE(walk.axis(0).moved);
    // Held at one end for a while is no letting go.
    for (int i = 0; i < 100; i++)
        EXPECT_NE(feed(STICK, 0, 400), WalkStep::DONE);
    WalkStep last = WalkStep::NOTHING;
    for (int i = 0; i < 100 && last != WalkStep::DONE; i++)
        last = feed(STICK, 0, 13190 + i % 3);
    EXPECT_EQ(last, WalkStep::DONE);
    EXPECT_EQ(walk.axis(0).seenMin, 400);
    EXPECT_EQ(walk.axis(0).seenMax, 26000);
    EXPECT_EQ(walk.axis(0).rest, 13190);
    EXPECT_FALSE(walk.allDone(2));

    // A trigger pulled and let go back to its MAX end: it rests there.
    feed(TRIGGER, 1, 25000);
    feed(TRIGGER, 1, 3000);
    last = WalkStep::NOTHING;
    for (int i = 0; i < 100 && last != WalkStep::DONE; i++)
        last = feed(TRIGGER, 1, 25100);
    EXPECT_EQ(last, WalkStep::DONE);
    EXPECT_TRUE(walk.axis(1).restAtMax);
    EXPECT_TRUE(walk.allDone(2));
}

} // namespace
