// The sampling of one converter: which data rate it converts at, when each
// single-shot conversion starts and when its result is read. Pure: no
// system call, the time handed in (CLOCK_MONOTONIC in µs).
//
// A converter's channels are read in turn, one conversion each, so that
// each axis is sampled RATE times a second: a slot of 1 / (channels x
// RATE) per conversion. It converts at the slowest data rate whose
// conversion, with its oscillator's 10%, fits in a slot (a slower rate is
// a quieter one); where none fits, at its fastest, and the slot grows to
// that conversion, the rate reached falling short of RATE.
// - Without a ready line each wake-up at a slot's end reads the conversion
//   started at its beginning and starts the next: one wake-up a slot.
// - With one, a conversion starts at its slot's beginning and ALERT/RDY
//   falling tells that it is done: it is read at once, so the value is as
//   fresh as the conversion is short, for two wake-ups a slot. An edge
//   missed is made up for: twice the conversion time after the start the
//   result is read all the same.
// The schedule never starts a conversion before the last one was read, and
// never reads one before its conversion time is over, counted from when its
// start went out on the bus (started()), or its edge came. An edge before
// that time may be an earlier conversion's, relayed late: the converter is
// asked whether it still converts (edgeNeedsAsking()) before it is taken.
#pragma once

#include <cstdint>

#include "config/converters.h"
#include "util/deadline.h"

struct SamplingPlan {
    uint8_t rateCode;      // the DR code of the config register
    int32_t conversionUs;  // a conversion's wait, its oscillator's 10% in
    int32_t slotUs;        // from one conversion's start to the next
    int32_t samplesPerAxis; // each second, as reached
};
SamplingPlan planSampling(ConverterType type, int channels, int rate);
// What the sampling costs: the loop's wake-ups a second.
int32_t samplingWakeUps(const SamplingPlan &plan, bool readyLine);

// What to do on the bus now: read the conversion of a slot, then start
// the one of another (indices into the converter's channels, -1 none).
struct SampleStep {
    int8_t read = -1;
    int8_t start = -1;
};

class ChannelSchedule {
public:
    // Sampling begins at nowUs: the step starts slot 0's conversion.
    SampleStep begin(const SamplingPlan &plan, int channels, bool readyLine, int64_t nowUs);
    // No sampling: no deadline, no step.
    void stop();
    // When the loop must wake for it, or NO_DEADLINE.
    int64_t dueAt() const { return dueAt_; }
    // The loop's wait ran out at nowUs: what is due by then.
    SampleStep expire(int64_t nowUs);
    // The step's start went out at atUs (the clock read after its write):
    // its conversion's time counts from then.
    void started(int64_t atUs);
    // ALERT/RDY fell at nowUs, before the conversion under way is over by
    // its time: only the converter can tell whether the edge is its own.
    bool edgeNeedsAsking(int64_t nowUs) const;
    // ALERT/RDY fell at nowUs, and the conversion under way is over.
    SampleStep ready(int64_t nowUs);
    // The ready line is gone: conversions are waited for by their time.
    void loseReady() { readyLine_ = false; }

private:
    void startNext(int64_t nowUs, SampleStep &step);
    // The conversion running, if any, read; the next started when its slot has come.
    void readAndGoOn(int64_t nowUs, SampleStep &step);

    SamplingPlan plan_{};
    int channels_ = 0;
    bool readyLine_ = false;
    int converting_ = -1;    // the slot whose conversion runs, -1 none
    int next_ = 0;           // the slot converted next
    int64_t slotStart_ = 0;  // when the next slot begins
    int64_t startedAt_ = 0;  // when the conversion under way was started
    int64_t dueAt_ = NO_DEADLINE;
};
