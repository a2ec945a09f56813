// A rotary encoder's quadrature decoder. Part of the pure button core: the
// two levels after each edge go in, a detent (+1 clockwise, -1
// counter-clockwise, 0 none) comes out; no time, no debounce. The levels
// are a 2-bit value, bit 1 pin A and bit 0 pin B, 1 for a contact closed
// (the pin pulled to ground). Clockwise, A closes first: open, A, both, B,
// open again.
#pragma once

#include <cstdint>

// The step from one pair of levels to the next, from the 16 transitions:
// +1 or -1 between neighbours of the sequence, 0 for no change and for a
// jump of both pins, which a bounce too fast to be read can leave.
constexpr int8_t QUADRATURE_TABLE[16] = {
    //   to: open  B   A   both
    /* open */ 0, -1, +1, 0,
    /* B    */ +1, 0, 0, -1,
    /* A    */ -1, 0, 0, +1,
    /* both */ 0, +1, -1, 0,
};

constexpr int8_t quadratureStep(uint8_t from, uint8_t to) { return QUADRATURE_TABLE[(from & 3u) << 2 | (to & 3u)]; }

// One encoder's count between detents. A bounce back and forth on one pin
// adds a step and takes it back; a turn reversed in the middle of a detent
// returns to where it started. At a rest position (both open, and with two
// transitions per detent both closed too) a count short of a detent is
// dropped, so a transition lost to a jump never shifts later detents.
class QuadratureDecoder {
public:
    void reset(uint8_t levels)
    {
        levels_ = uint8_t(levels & 3u);
        count_ = 0;
    }
    uint8_t levels() const { return levels_; }
    // The new levels after an edge, with the transitions a detent takes
    // (4, 2 or 1): the detent completed, if any.
    int8_t step(uint8_t levels, uint8_t transitionsPerDetent)
    {
        levels = uint8_t(levels & 3u);
        count_ = int8_t(count_ + quadratureStep(levels_, levels));
        levels_ = levels;
        int8_t detent = 0;
        if (count_ >= int8_t(transitionsPerDetent))
            detent = 1;
        else if (count_ <= -int8_t(transitionsPerDetent))
            detent = -1;
        count_ = int8_t(count_ - detent * int8_t(transitionsPerDetent));
        bool rest = levels == 0 || (transitionsPerDetent == 2 && levels == 3);
        if (rest)
            count_ = 0;
        return detent;
    }

private:
    uint8_t levels_ = 0;
    int8_t count_ = 0;
};
