/*
 * Follows each axis from its first sample through moved and still to done: sample() widens the
 * range seen, times the still period and reports DONE once per walk, until reset() clears every
 * axis.
 */
#include "analog/calibration.h"

void CalibrationWalk::reset()
{
    for (AxisWalk &walk : walk_)
        walk = AxisWalk{};
}

bool CalibrationWalk::allDone(int count) const
{
    for (int a = 0; a < count; a++)
        if (!walk_[a].done)
            return false;
    return count > 0;
}

WalkStep CalibrationWalk::sample(const AnalogAxis &axis, ConverterType type, int a, int32_t raw, int64_t nowUs)
{
    AxisWalk &w = walk_[a];
    int32_t fullScale = converterFacts(type).fullScale;
    // 0.5% of the converter's codes is still; 1.5% is worth showing.
    int32_t still = fullScale / 200, shownStep = 3 * still;
    bool first = !w.sampled;
    if (first) {
        w = AxisWalk{true, false, false, raw, raw, raw, raw, nowUs};
    }
    w.seenMin = raw < w.seenMin ? raw : w.seenMin;
    w.seenMax = raw > w.seenMax ? raw : w.seenMax;
    bool trigger = AXIS_KIND_TABLE[axis.kind].trigger;
    if (trigger)
        w.moved |= w.seenMax - w.seenMin >= (axis.max - axis.min) / 2;
    else
        w.moved |= w.seenMin <= axis.center - (axis.center - axis.min) / 2 &&
                   w.seenMax >= axis.center + (axis.max - axis.center) / 2;
    // Codes are compared with the first of the still period, not the previous one, so a slow drift
    // restarts the time as well.
    if (raw - w.stillFrom > still || w.stillFrom - raw > still) {
        w.stillFrom = raw;
        w.stillSince = nowUs;
    }
    WalkStep step = WalkStep::NOTHING;
    if (first || raw - w.shown >= shownStep || w.shown - raw >= shownStep) {
        w.shown = raw;
        step = WalkStep::SHOW;
    }
    // A finished axis can still return SHOW, but not DONE again.
    if (w.done || !w.moved || nowUs - w.stillSince < CALIBRATION_STILL_US)
        return step;
    // Codes seen from 1000 to 9000 give a quarter of 2000: a stick must rest within 3000..7000, a
    // trigger outside it, and restAtMax means above 5000.
    int32_t quarter = (w.seenMax - w.seenMin) / 4;
    bool middle = raw >= w.seenMin + quarter && raw <= w.seenMax - quarter;
    if (trigger ? middle : !middle)
        return step;
    w.done = true;
    w.rest = w.stillFrom;
    w.restAtMax = w.rest > w.seenMin + 2 * quarter;
    return WalkStep::DONE;
}
