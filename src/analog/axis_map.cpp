/*
 * Turns converter codes into axis values in integer arithmetic: rawOfConversion() builds the code,
 * mapRaw() clamps it and scales its distance from rest, and axisRange() expresses the converter's
 * noise on that same scale.
 */
#include "analog/axis_map.h"

// 0 inside the dead zone, then the rest of span scaled to AXIS_LIMIT.
static int32_t scaleFromRest(int32_t distance, int32_t span, int32_t deadzonePercent)
{
    int32_t dead = int32_t(int64_t(span) * deadzonePercent / 100);
    if (distance <= dead)
        return 0;
    if (distance >= span)
        return AXIS_LIMIT;
    // Here dead < distance < span, so the divisor is above 0. Span 10000 with a 10% dead zone:
    // distance 5500 gives 4500 * 32767 / 9000 = 16383.
    return int32_t(int64_t(distance - dead) * AXIS_LIMIT / (span - dead));
}

int32_t mapRaw(const AnalogAxis &axis, int32_t raw)
{
    int32_t v = raw < axis.min ? axis.min : raw > axis.max ? axis.max : raw;
    if (AXIS_KIND_TABLE[axis.kind].trigger)
        return scaleFromRest(axis.invert ? axis.max - v : v - axis.min, axis.max - axis.min, axis.deadzone);
    int32_t value = v >= axis.center ? scaleFromRest(v - axis.center, axis.max - axis.center, axis.deadzone)
                                     : -scaleFromRest(axis.center - v, axis.center - axis.min, axis.deadzone);
    return axis.invert ? -value : value;
}

AxisRange axisRange(const AnalogAxis &axis, ConverterType type)
{
    bool trigger = AXIS_KIND_TABLE[axis.kind].trigger;
    // The shorter half: there a code of noise moves the value most.
    int32_t span = trigger ? axis.max - axis.min
                           : (axis.max - axis.center < axis.center - axis.min ? axis.max - axis.center
                                                                              : axis.center - axis.min);
    int64_t noise = converterFacts(type).noiseCodes;
    // Rounded up, so the fuzz covers the noise: 3 codes over a span of 10000 give 10, not 9.
    auto fuzz = int32_t((noise * AXIS_LIMIT + span - 1) / span);
    return {trigger ? 0 : -AXIS_LIMIT, AXIS_LIMIT, fuzz, fuzz};
}

int32_t rawOfConversion(ConverterType type, uint8_t high, uint8_t low)
{
    auto code = int16_t(uint16_t(high << 8 | low));
    // The signed cast comes first so that the shift keeps the sign: 0xFFF0 is -16, shifted by 4 is
    // -1, and returns 0.
    int32_t raw = int32_t(code) >> converterFacts(type).shift;
    return raw < 0 ? 0 : raw;
}
