/*
 * Keeps one converter's timing as a small state machine: converting_ is the slot whose result is
 * awaited, slotStart_ the time the next may begin, dueAt_ the next wake-up. begin() gives a start,
 * the caller confirms its write with started(), and expire() or ready() gives what follows. A
 * returned step has to be carried out, as the state has already moved past it.
 */
#include "analog/schedule.h"

SamplingPlan planSampling(ConverterType type, int channels, int rate)
{
    const ConverterFacts &facts = converterFacts(type);
    // Two channels at 250 samples a second give a slot of 2000 µs.
    int32_t slotUs = 1000000 / (channels * rate);
    int code = DATA_RATE_CODES - 1;
    // The search takes the first code that fits; the last code stands if none does.
    for (int c = 0; c < DATA_RATE_CODES; c++)
        if (conversionWaitUs(facts, c) <= slotUs) {
            code = c;
            break;
        }
    int32_t conversionUs = conversionWaitUs(facts, code);
    if (conversionUs > slotUs)
        slotUs = conversionUs;
    return {uint8_t(code), conversionUs, slotUs, 1000000 / (slotUs * channels)};
}

int32_t samplingWakeUps(const SamplingPlan &plan, bool readyLine)
{
    return (readyLine ? 2 : 1) * 1000000 / plan.slotUs;
}

SampleStep ChannelSchedule::begin(const SamplingPlan &plan, int channels, bool readyLine, int64_t nowUs)
{
    plan_ = plan;
    channels_ = channels;
    readyLine_ = readyLine;
    next_ = 0;
    slotStart_ = nowUs;
    SampleStep step;
    startNext(nowUs, step);
    return step;
}

void ChannelSchedule::stop()
{
    converting_ = -1;
    dueAt_ = NO_DEADLINE;
}

void ChannelSchedule::startNext(int64_t nowUs, SampleStep &step)
{
    // A wake-up late by a slot or more starts the cadence anew.
    if (nowUs - slotStart_ >= plan_.slotUs)
        slotStart_ = nowUs;
    step.start = int8_t(next_);
    converting_ = next_;
    next_ = (next_ + 1) % channels_;
    slotStart_ += plan_.slotUs;
    // Until started() says when the start went out.
    started(nowUs);
}

void ChannelSchedule::started(int64_t atUs)
{
    startedAt_ = atUs;
    int64_t doneBy = atUs + plan_.conversionUs;
    if (readyLine_) {
        // With a ready line this is only the fallback for a missed edge.
        dueAt_ = atUs + 2 * int64_t(plan_.conversionUs);
    } else {
        // A late start pushes the slot's end back: with a slot end at 2000, a start at 300 and a
        // 1900 µs conversion, the read waits until 2200.
        if (slotStart_ < doneBy)
            slotStart_ = doneBy;
        dueAt_ = slotStart_;
    }
}

bool ChannelSchedule::edgeNeedsAsking(int64_t nowUs) const
{
    return readyLine_ && converting_ >= 0 && nowUs < startedAt_ + plan_.conversionUs;
}

void ChannelSchedule::readAndGoOn(int64_t nowUs, SampleStep &step)
{
    if (converting_ >= 0) {
        step.read = int8_t(converting_);
        converting_ = -1;
    }
    // After an early edge the result is read now and the next start waits for its slot; that later
    // wake-up finds converting_ at -1 and only starts.
    if (nowUs >= slotStart_)
        startNext(nowUs, step);
    else
        dueAt_ = slotStart_;
}

SampleStep ChannelSchedule::expire(int64_t nowUs)
{
    SampleStep step;
    if (dueAt_ == NO_DEADLINE || nowUs < dueAt_)
        return step;
    readAndGoOn(nowUs, step);
    return step;
}

SampleStep ChannelSchedule::ready(int64_t nowUs)
{
    SampleStep step;
    // An edge with nothing converting: the result was read by its time
    // already; without a ready line (lost, say) edges mean nothing.
    if (!readyLine_ || converting_ < 0 || dueAt_ == NO_DEADLINE)
        return step;
    readAndGoOn(nowUs, step);
    return step;
}
