// Analog input: ADS1115 and ADS1015 converters on the expanders' I2C bus
// (the pin map's i2cBus), each read as its schedule says (schedule.h), its
// codes mapped to the axes of the pads (axis_map.h).
//
// Converters owns one bus descriptor per converter in use (-1 = not open),
// each converter's schedule and the value each axis last sent, and reads
// the pin map it is given. Set-up selects each converter's address and,
// with a ready line, makes ALERT/RDY its conversion-ready output (Lo_thresh
// MSB 0, Hi_thresh MSB 1, the comparator queue on); it reads the config
// register back to see that the converter answers, then starts the first
// conversion. Each conversion is one config write (OS, the channel's MUX,
// PGA ±4.096 V, single-shot, the plan's DR, the comparator queue) and each
// result one pointer write and a two-byte read, all through i2c_bus.h.
// A conversion's time counts from the clock read after its start's write
// (the bus takes its time), and an RDY edge before that time is over is
// taken only when the config register's OS bit says the conversion is done
// (one two-byte read: the pointer is still at the config register).
// A value goes out, as an AxisChange, only when an axis's mapped value
// differs from the one it last sent, and its first sample after a set-up
// always (a pad kept through a reload may hold another).
//
// A converter that does not answer is tried again as an expander is
// (expander.h): three more times, 5 ms apart, each a set-up and a new
// conversion; then it is given up with one message, its axes sent to the
// centre (a trigger to its rest), and asked again every 2 s, which wakes
// the loop only while one is given up; when it answers it is set up anew,
// with one message, and sampling goes on. One whose set-up fails at a load
// is told and not read until the next load. A lost ready line leaves its
// converter read by the conversion time.
#pragma once

#include <cstdint>

#include "analog/schedule.h"
#include "config/pin_map.h"
#include "expander/expander.h"
#include "util/log.h"

struct AxisChange {
    uint8_t axis;  // index into the map's axes
    int32_t value; // the axis value to send
};
struct AxisChanges {
    AxisChange change[AXIS_COUNT];
    int count = 0;
};

// A raw code just read, for the wiring check's calibration.
struct RawSample {
    uint8_t axis;
    int32_t raw;
};
struct RawSamples {
    RawSample sample[AXIS_COUNT];
    int count = 0;
};

class Converters {
public:
    Converters()
    {
        for (int32_t &fd : fd_)
            fd = -1;
    }

    // Sets up every converter the map has and starts its sampling; clock
    // (CLOCK_MONOTONIC in µs) times each conversion from its start's write.
    void setUp(const PinMap &map, const Log &log, int64_t (*clock)());
    // The earliest conversion, retry or ask due, or NO_DEADLINE.
    int64_t nextDeadline() const;
    // Whatever is due by nowUs carried out; true when a converter was given
    // up or answers again (the service status changes).
    bool due(const PinMap &map, int64_t nowUs, const Log &log, AxisChanges &changes, RawSamples &raws);
    // Converter k's ALERT/RDY fell at nowUs: before the conversion's time
    // is over, the converter is asked whether it still converts (its
    // config register's OS bit), and an edge of an earlier one is passed by.
    void ready(const PinMap &map, int k, int64_t nowUs, AxisChanges &changes, RawSamples &raws);
    // Converter k's ready line was dropped.
    void loseReady(int k) { schedule_[k].loseReady(); }
    // Descriptors closed, nothing due.
    void release();

    int32_t descriptor(int k) const { return fd_[k]; }
    // The first converter given up, waiting to answer again, or -1.
    int givenUp() const;
    // Converter k is in the map but did not answer its set-up at the last load.
    bool notSetUp(int k) const { return notSetUp_[k]; }
    // The bus device did not open at the last set-up: its path, else nullptr.
    const char *missingBus() const { return busError_ != 0 ? busPath_ : nullptr; }
    const char *busPath() const { return busPath_; }

private:
    bool setUpConverter(int k, const PinMap &map);
    // Carries a step of converter k out on the bus; false when it did not answer.
    bool carryOut(int k, const PinMap &map, SampleStep step, AxisChanges &changes, RawSamples &raws);
    void failed(int k, int64_t nowUs);
    bool retry(int k, const PinMap &map, int64_t nowUs, const Log &log, AxisChanges &changes, RawSamples &raws);
    void centreAxes(int k, const PinMap &map, AxisChanges &changes);
    // Whether converter k converts still (OS reads 0); false when it did not answer.
    bool stillConverting(int k, bool &converting);

    int64_t (*clock_)() = nullptr;
    int32_t fd_[CONVERTER_COUNT];
    ChannelSchedule schedule_[CONVERTER_COUNT];
    SamplingPlan plan_[CONVERTER_COUNT] = {};
    uint8_t channel_[CONVERTER_COUNT][CONVERTER_CHANNELS] = {}; // each slot's AINn, in channel order
    uint8_t channels_[CONVERTER_COUNT] = {};
    // AXIS_UNSENT until an axis's first sample after a set-up: that one
    // always goes out, since a pad kept through a reload holds the value
    // of the stick before it.
    static constexpr int32_t AXIS_UNSENT = INT32_MIN; // no code maps to it
    int32_t sent_[AXIS_COUNT] = {};
    char busPath_[I2C_PATH_SIZE] = "";
    int32_t busError_ = 0;
    int32_t busErrorTold_ = 0;
    // As an expander's: retries left (0: none pending), when the next is
    // due or a converter given up is asked again, the last error.
    int8_t retriesLeft_[CONVERTER_COUNT] = {};
    int64_t retryAt_[CONVERTER_COUNT] = {};
    int32_t error_[CONVERTER_COUNT] = {};
    bool givenUp_[CONVERTER_COUNT] = {};
    bool notSetUp_[CONVERTER_COUNT] = {};
};
