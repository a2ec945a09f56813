// The quadrature decoder from a table of level sequences: each case is the
// pair of levels after each edge, from rest, and the detents it must count.
#include <vector>

#include <gtest/gtest.h>

#include "buttons/encoder.h"

namespace {

// Levels as A and B pressed (pulled to ground by the encoder's contacts):
// 0 both open (rest), A for A closed, AB both, B for B closed.
constexpr uint8_t R = 0, A = 2, B = 1, AB = 3;

struct DecoderCase {
    const char *name;
    uint8_t transitionsPerDetent;
    std::vector<uint8_t> levels; // after each edge
    std::vector<int8_t> detents; // what each edge gives
};

const std::vector<DecoderCase> DECODER_CASES = {
    {"clockwise, one detent of four", 4, {A, AB, B, R}, {0, 0, 0, 1}},
    {"counter-clockwise, one detent of four", 4, {B, AB, A, R}, {0, 0, 0, -1}},
    {"two detents clockwise", 4, {A, AB, B, R, A, AB, B, R}, {0, 0, 0, 1, 0, 0, 0, 1}},
    {"a bounce on A at every edge cancels itself", 4, {A, R, A, AB, A, AB, B, AB, B, R, B, R},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
    {"a reversal in the middle of a detent counts none", 4, {A, AB, A, R}, {0, 0, 0, 0}},
    {"a reversal, then the other way: one detent counter-clockwise", 4, {A, AB, A, R, B, AB, A, R},
     {0, 0, 0, 0, 0, 0, 0, -1}},
    {"an impossible jump of both pins is ignored", 4, {A, B, AB, B, R}, {0, 0, 0, 0, 0}},
    {"after a jump at rest the next detent counts whole", 4, {AB, R, A, AB, B, R}, {0, 0, 0, 0, 0, 1}},
    {"DETENT=2: a detent at each rest, both open and both closed", 2, {A, AB, B, R}, {0, 1, 0, 1}},
    {"DETENT=2 counter-clockwise", 2, {B, AB, A, R}, {0, -1, 0, -1}},
    {"DETENT=1: every transition", 1, {A, AB, B, R, B}, {1, 1, 1, 1, -1}},
    {"an edge that changes neither level counts none", 4, {R, A, A, AB, B, R}, {0, 0, 0, 0, 0, 1}},
};

TEST(Encoder, DecoderCases)
{
    for (const DecoderCase &c : DECODER_CASES) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.levels.size(), c.detents.size());
        QuadratureDecoder decoder;
        decoder.reset(R);
        for (size_t i = 0; i < c.levels.size(); i++)
            EXPECT_EQ(decoder.step(c.levels[i], c.transitionsPerDetent), c.detents[i]) << "edge " << i;
    }
}

// Every one of the 16 transitions: one step either way between neighbours
// of the sequence, none for no change or a jump of both.
TEST(Encoder, TransitionTable)
{
    const uint8_t clockwise[4] = {R, A, AB, B};
    for (int from = 0; from < 4; from++)
        for (int to = 0; to < 4; to++) {
            int expected = 0;
            for (int k = 0; k < 4; k++) {
                if (clockwise[k] == from && clockwise[(k + 1) % 4] == to)
                    expected = 1;
                if (clockwise[k] == from && clockwise[(k + 3) % 4] == to)
                    expected = -1;
            }
            EXPECT_EQ(quadratureStep(uint8_t(from), uint8_t(to)), expected) << from << " to " << to;
        }
}

} // namespace
