// Lines that change far faster than a hand can press them: a worn switch, a
// loose wire. Part of the pure button core: no system call, no clock. Edges
// are counted as they are read, and judged at the times the caller hands
// in; a line found chattering is muted until unmute() (its edges are not
// counted), and the caller stops watching it meanwhile.
#pragma once

#include <cstdint>

#include "config/pin_map.h"

constexpr int CHATTER_EDGES = 200;     // more edges of one line than this...
constexpr int32_t CHATTER_SPAN = 100;  // ...within this many ms: it chatters,
constexpr int32_t CHATTER_MUTE = 2000; // and is not watched for this many ms

class ChatterWatch {
public:
    bool isMuted(int line) const { return (muted_ >> line) & 1u; }
    uint32_t muted() const { return muted_; }

    void countEdge(int line)
    {
        if (fresh_[line] != UINT16_MAX)
            fresh_[line]++;
        freshLines_ |= 1u << line;
    }
    // The edges counted since the last call were read by nowUs. The counts
    // run in spans of CHATTER_SPAN ms, the first opened by the first edge
    // judged; returns the lines with more than CHATTER_EDGES in the span,
    // muted from now on.
    uint32_t judge(int64_t nowUs);
    // Watched again: its count starts from nothing.
    void unmute(int line);
    // A configuration was taken down: its lines are set up afresh.
    void forget();

private:
    uint16_t fresh_[SOC_LINES] = {}; // edges not judged yet
    uint16_t span_[SOC_LINES] = {};  // edges judged in the current span
    uint32_t freshLines_ = 0;
    uint32_t muted_ = 0;
    int64_t spanEnd_ = INT64_MIN;
};
