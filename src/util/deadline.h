// Deadlines of the loop's waits: CLOCK_MONOTONIC in microseconds, read by the
// core and handed down; nothing here reads a clock.
#pragma once

#include <cstdint>

constexpr int64_t NO_DEADLINE = INT64_MAX; // nothing to wait for

// The poll time-out in ms that ends at deadline, counted from nowUs: 0 when
// it is due, rounded up otherwise, since a wait that ends early would only
// be waited again.
constexpr int32_t msUntil(int64_t deadline, int64_t nowUs)
{
    if (deadline <= nowUs)
        return 0;
    int64_t ms = (deadline - nowUs + 999) / 1000;
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}
