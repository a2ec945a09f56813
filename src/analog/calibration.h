// The calibration walk of the wiring check (--probe): each axis's raw codes
// as someone moves its stick (or trigger) around its range and lets it go,
// and the MIN, CENTER and MAX seen. Pure: no system call, the time handed in.
//
// An axis has been moved around once its codes reached half the way from
// the centre to both ends of the range its AXIS line gives (a trigger: half
// its range); it has been let go once, after that, its codes stay within
// CALIBRATION_STILL of each other for CALIBRATION_STILL_US, in the middle
// half of what was seen (a trigger: in the quarter at either end). The code
// it rests at is then its CENTER (a trigger's end it rests at tells INVERT),
// and the walk of that axis is done. Live codes are handed back whenever
// they moved by CALIBRATION_SHOWN since last shown.
#pragma once

#include <cstdint>

#include "config/pin_map.h"

constexpr int64_t CALIBRATION_STILL_US = 500000;

enum class WalkStep : uint8_t { NOTHING, SHOW, DONE };

struct AxisWalk {
    bool sampled = false;
    bool moved = false;
    bool done = false;
    int32_t seenMin = 0, seenMax = 0;
    int32_t shown = 0;       // the code last handed back to be shown
    int32_t stillFrom = 0;   // the first code of the still period
    int64_t stillSince = 0;
    int32_t rest = 0;        // when done: the code it rests at
    bool restAtMax = false;  // when done, a trigger: it rests at its MAX end
};

class CalibrationWalk {
public:
    void reset();
    WalkStep sample(const AnalogAxis &axis, ConverterType type, int a, int32_t raw, int64_t nowUs);
    const AxisWalk &axis(int a) const { return walk_[a]; }
    // Every axis of count has been walked.
    bool allDone(int count) const;

private:
    AxisWalk walk_[AXIS_COUNT];
};
