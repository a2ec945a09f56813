/*
 * Adds each line's fresh edges to its running span total and returns a line once when that passes
 * CHATTER_EDGES, then not again until unmute().
 */
#include "buttons/chatter.h"

uint32_t ChatterWatch::judge(int64_t nowUs)
{
    if (freshLines_ == 0)
        return 0;
    if (nowUs >= spanEnd_) {
        spanEnd_ = nowUs + int64_t(CHATTER_SPAN) * 1000;
        for (uint16_t &count : span_)
            count = 0;
    }
    uint32_t chattering = 0;
    for (uint32_t bits = freshLines_; bits != 0; bits &= bits - 1) {
        int line = __builtin_ctz(bits);
        int total = span_[line] + fresh_[line];
        // Held at the 16-bit maximum: 65535 + 201 would wrap to 200 and no longer count as
        // chattering.
        span_[line] = uint16_t(total < UINT16_MAX ? total : UINT16_MAX);
        fresh_[line] = 0;
        if (span_[line] > CHATTER_EDGES)
            chattering |= 1u << line;
    }
    freshLines_ = 0;
    chattering &= ~muted_;
    muted_ |= chattering;
    return chattering;
}

void ChatterWatch::unmute(int line)
{
    muted_ &= ~(1u << line);
    span_[line] = 0;
    fresh_[line] = 0;
    // A bit left set could make judge() open a new span for edges already dropped.
    freshLines_ &= ~(1u << line);
}

void ChatterWatch::forget()
{
    *this = ChatterWatch{};
}
