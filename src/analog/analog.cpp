/*
 * Moves analog samples from the converters to the pads' axes. Until setUp() has stored the clock,
 * the slots and the descriptors, nothing is sampled. From then on due() serves the deadlines that
 * nextDeadline() gives and ready() serves the edges; both take a step from the converter's
 * schedule and let carryOut() turn it into register reads and writes. A bus failure goes to
 * failed(), and from there only due(), by way of retry(), talks to that converter until it
 * answers.
 */
#include "analog/analog.h"

#include <cerrno>
#include <cstring>

#include "analog/axis_map.h"
#include "expander/i2c_bus.h"

// A message the converter did not take; a short one sets no error of its own.
static bool sent(ssize_t result, size_t count)
{
    if (result == ssize_t(count))
        return true;
    // A negative result keeps the errno of the failed call, because setUp() and failed() take
    // errno for their messages.
    if (result >= 0)
        errno = EIO;
    return false;
}

static bool writeRegister(int fd, uint8_t reg, uint16_t value)
{
    // Registers go out high byte first: 0x8583 is sent as 0x85, 0x83 after the register number.
    const uint8_t bytes[3] = {reg, uint8_t(value >> 8), uint8_t(value)};
    return sent(i2cWrite(fd, bytes, sizeof bytes), sizeof bytes);
}

static bool readRegister(int fd, uint8_t reg, uint8_t (&value)[2])
{
    // The first write only moves the converter's register pointer, so the read must not happen if
    // it failed; the && also keeps the first failure's errno.
    return sent(i2cWrite(fd, &reg, 1), 1) && sent(i2cRead(fd, value, sizeof value), sizeof value);
}

// The conversion-ready output when there is a line for it; the config
// register read back shows the converter answers.
bool Converters::setUpConverter(int k, const PinMap &map)
{
    int fd = fd_[k];
    // Each retry() comes through here too, so a converter that was reset gets its thresholds back
    // before it samples.
    if (map.converters[k].readyLine >= 0 &&
        !(writeRegister(fd, ADC_LO_THRESH, ADC_READY_LO_THRESH) && writeRegister(fd, ADC_HI_THRESH, ADC_READY_HI_THRESH)))
        return false;
    uint8_t config[2];
    return readRegister(fd, ADC_CONFIG, config);
}

bool Converters::carryOut(int k, const PinMap &map, SampleStep step, AxisChanges &changes, RawSamples &raws)
{
    int fd = fd_[k];
    // The read comes before the start, as the next conversion replaces the result in the
    // conversion register.
    if (step.read >= 0) {
        uint8_t code[2];
        if (!readRegister(fd, ADC_CONVERSION, code))
            return false;
        int32_t raw = rawOfConversion(map.converters[k].type, code[0], code[1]);
        for (int a = 0; a < map.axisCount; a++) {
            const AnalogAxis &axis = map.axes[a];
            if (axis.converter != k || axis.channel != channel_[k][step.read])
                continue;
            // There is no bounds check: a converter takes at most one step in a call of due(),
            // which adds at most one entry per axis, so AXIS_COUNT entries are enough if the lists
            // come in empty.
            raws.sample[raws.count++] = RawSample{uint8_t(a), raw};
            int32_t value = mapRaw(axis, raw);
            if (value != sent_[a]) {
                sent_[a] = value;
                changes.change[changes.count++] = AxisChange{uint8_t(a), value};
            }
        }
    }
    // If the read went well and this write fails, the values already read stay in the lists
    // although the result is false.
    if (step.start >= 0) {
        if (!writeRegister(fd, ADC_CONFIG,
                           adcStartWord(channel_[k][step.start], plan_[k].rateCode, map.converters[k].readyLine >= 0)))
            return false;
        // The bus takes its time: the conversion is timed from its start.
        schedule_[k].started(clock_());
    }
    return true;
}

// Since the last message to a converter converting was the config write
// that started it, its pointer is at the config register.
bool Converters::stillConverting(int k, bool &converting)
{
    uint8_t config[2];
    if (!sent(i2cRead(fd_[k], config, sizeof config), sizeof config))
        return false;
    // The register's high byte arrives first, so ADC_OS is shifted down by 8 to be tested in
    // config[0].
    converting = (config[0] & (ADC_OS >> 8)) == 0;
    return true;
}

// Call release() before setting up again: descriptors still open would be overwritten here, and
// pending retries are not cleared.
void Converters::setUp(const PinMap &map, const Log &log, int64_t (*clock)())
{
    clock_ = clock;
    int64_t nowUs = clock();
    busError_ = 0;
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        notSetUp_[k] = false;
        channels_[k] = 0;
        // Channels are the outer loop, so the order of the map's axes does not matter: axes on
        // channels 3 and 0 give slot 0 channel 0 and slot 1 channel 3.
        for (int channel = 0; channel < CONVERTER_CHANNELS; channel++)
            for (int a = 0; a < map.axisCount; a++)
                if (map.axes[a].converter == k && map.axes[a].channel == channel)
                    channel_[k][channels_[k]++] = uint8_t(channel);
    }
    for (int32_t &value : sent_)
        value = AXIS_UNSENT;
    formatI2cBusPath(map.i2cBus, busPath_);
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        const Converter &converter = map.converters[k];
        // A converter without axes is not opened, which also keeps a channel count of 0 out of
        // planSampling()'s division. All converters share one bus path, so after one failed open
        // the others are not tried.
        if (!converter.inUse || channels_[k] == 0 || busError_ != 0)
            continue;
        fd_[k] = openI2cBus(busPath_, "converters", busError_, busErrorTold_, log);
        if (fd_[k] < 0)
            continue;
        plan_[k] = planSampling(converter.type, channels_[k], converter.rate);
        // The step from begin() holds a start and no read, so carryOut() puts nothing in these two
        // lists.
        AxisChanges none;
        RawSamples unused;
        if (!i2cSelectChip(fd_[k], converterAddress(k))) {
            log.problem("can't select I2C address 0x%02X: %s (not fatal, continuing)\n", converterAddress(k),
                        strerror(errno));
        } else if (!setUpConverter(k, map) ||
                   !carryOut(k, map, schedule_[k].begin(plan_[k], channels_[k], converter.readyLine >= 0, nowUs), none,
                             unused)) {
            log.problem("converter 0x%02X on %s did not answer its set-up: %s (not fatal, continuing)\n",
                        converterAddress(k), busPath_, strerror(errno));
        } else {
            continue;
        }
        // Both failures above end here. With its descriptor at -1 the converter is passed over by
        // nextDeadline(), due() and ready(), so it gets no retries.
        schedule_[k].stop();
        i2cClose(fd_[k]);
        fd_[k] = -1;
        notSetUp_[k] = true;
    }
}

int64_t Converters::nextDeadline() const
{
    int64_t next = NO_DEADLINE;
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        if (fd_[k] < 0)
            continue;
        // A failed converter's schedule is stopped and has no deadline of its own, so its retry
        // time has to stand in for it.
        int64_t at = retriesLeft_[k] > 0 || givenUp_[k] ? retryAt_[k] : schedule_[k].dueAt();
        next = at < next ? at : next;
    }
    return next;
}

void Converters::failed(int k, int64_t nowUs)
{
    // Saved first, before a later call can change errno.
    error_[k] = errno;
    schedule_[k].stop();
    if (retriesLeft_[k] > 0 || givenUp_[k])
        return;
    retriesLeft_[k] = EXPANDER_READ_RETRIES;
    retryAt_[k] = nowUs + EXPANDER_RETRY_GAP_US;
}

void Converters::centreAxes(int k, const PinMap &map, AxisChanges &changes)
{
    // An axis still at AXIS_UNSENT counts as not 0 and is centred too. Recording the 0 in sent_
    // makes the first sample after recovery go out only if it differs from the centre.
    for (int a = 0; a < map.axisCount; a++)
        if (map.axes[a].converter == k && sent_[a] != 0) {
            sent_[a] = 0;
            changes.change[changes.count++] = AxisChange{uint8_t(a), 0};
        }
}

// A retry or an ask: the converter set up and its sampling begun anew.
bool Converters::retry(int k, const PinMap &map, int64_t nowUs, const Log &log, AxisChanges &changes,
                       RawSamples &raws)
{
    SampleStep first = schedule_[k].begin(plan_[k], channels_[k], map.converters[k].readyLine >= 0, nowUs);
    if (setUpConverter(k, map) && carryOut(k, map, first, changes, raws)) {
        // Success within the quick retries returns false and logs nothing, since the converter was
        // never reported as given up.
        retriesLeft_[k] = 0;
        if (!givenUp_[k])
            return false;
        givenUp_[k] = false;
        log.problem("converter 0x%02X on %s answers again\n", converterAddress(k), busPath_);
        return true;
    }
    error_[k] = errno;
    schedule_[k].stop();
    // With three retries, a failure at 0 ms is tried again at 5, 10 and 15 ms at the earliest; the
    // third failure brings the count to 0 and falls through to giving up. Once given up, the ||
    // skips the decrement, so the count stays at 0.
    if (givenUp_[k] || --retriesLeft_[k] > 0) {
        retryAt_[k] = nowUs + (givenUp_[k] ? EXPANDER_REASK_US : EXPANDER_RETRY_GAP_US);
        return false;
    }
    log.problem("can't read converter 0x%02X on %s: %s; its axes are centred until it answers\n",
                converterAddress(k), busPath_, strerror(error_[k]));
    givenUp_[k] = true;
    retryAt_[k] = nowUs + EXPANDER_REASK_US;
    centreAxes(k, map, changes);
    return true;
}

bool Converters::due(const PinMap &map, int64_t nowUs, const Log &log, AxisChanges &changes, RawSamples &raws)
{
    bool statusChanged = false;
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        if (fd_[k] < 0)
            continue;
        if (retriesLeft_[k] > 0 || givenUp_[k]) {
            if (retryAt_[k] <= nowUs)
                statusChanged |= retry(k, map, nowUs, log, changes, raws);
            // The schedule is not asked while a retry or an ask is pending; retry() begins it
            // anew.
            continue;
        }
        SampleStep step = schedule_[k].expire(nowUs);
        if ((step.read >= 0 || step.start >= 0) && !carryOut(k, map, step, changes, raws))
            failed(k, nowUs);
    }
    return statusChanged;
}

void Converters::ready(const PinMap &map, int k, int64_t nowUs, AxisChanges &changes, RawSamples &raws)
{
    if (k < 0 || fd_[k] < 0 || retriesLeft_[k] > 0 || givenUp_[k])
        return;
    bool converting = false;
    // The register is read only for an early edge, while the pointer is still at config. An edge
    // passed by leaves the schedule's deadline in place, so the result is read then if no other
    // edge comes.
    if (schedule_[k].edgeNeedsAsking(nowUs) && !stillConverting(k, converting)) {
        failed(k, nowUs);
        return;
    }
    // An earlier conversion's edge: this one's is still to come.
    if (converting)
        return;
    SampleStep step = schedule_[k].ready(nowUs);
    if ((step.read >= 0 || step.start >= 0) && !carryOut(k, map, step, changes, raws))
        failed(k, nowUs);
}

void Converters::release()
{
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        // Setting each descriptor to -1 afterwards makes a second release() harmless.
        if (fd_[k] >= 0)
            i2cClose(fd_[k]);
        fd_[k] = -1;
        schedule_[k].stop();
        retriesLeft_[k] = 0;
        givenUp_[k] = false;
    }
}

int Converters::givenUp() const
{
    for (int k = 0; k < CONVERTER_COUNT; k++)
        if (givenUp_[k])
            return k;
    return -1;
}
