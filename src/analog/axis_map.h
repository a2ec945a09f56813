// Analog axes: the mapping from a converter's raw codes to a pad's axis
// values, and the range each axis offers. Pure: no system call, no state.
//
// A stick's axis (X, Y, RX, RY) reads -32767..32767: 0 at CENTER, -32767 at
// MIN, +32767 at MAX, each half scaled on its own so an off-centre rest
// still reaches both ends. A trigger (Z, RZ) reads 0..32767 from MIN, its
// rest, to MAX. INVERT turns the axis round (a trigger's rest is then MAX).
// Raw codes past MIN or MAX read as the end. The dead zone is a percentage
// of the way from the centre (a trigger's rest) to each end; inside it the
// axis reads 0, and beyond it the rest of the way is scaled to the full
// half, so the value rises from 0 without a jump.
#pragma once

#include <cstdint>

#include "config/pin_map.h"

// What uinput is told of an axis: its range, fuzz (the input core drops
// changes that small, a resting stick's noise) and flat (joydev reads values
// that small as 0).
struct AxisRange {
    int32_t min, max, fuzz, flat;
};
AxisRange axisRange(const AnalogAxis &axis, ConverterType type);

// The axis value of a raw code.
int32_t mapRaw(const AnalogAxis &axis, int32_t raw);

// The raw code in a conversion register's two bytes, high first: the
// ADS1015's 12 bits are shifted down, and a single-ended input just below
// ground (a negative code) reads 0.
int32_t rawOfConversion(ConverterType type, uint8_t high, uint8_t low);
