// The button core in virtual time: edges and expired waits go in, steps
// (records, pauses, messages) and the next time-out come out. Each case is a
// pin map and a sequence of steps with what each one must give.
#include <initializer_list>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "buttons/buttons.h"

// How a failing case shows a step.
void PrintTo(const ButtonStep &s, std::ostream *out)
{
    *out << "{kind " << int(s.kind) << " pin " << s.pin << " code " << s.code << " value "
         << s.value << "}";
}

namespace {

constexpr int32_t KEY_CODE_A = 30, KEY_CODE_B = 48, KEY_CODE_X = 45, KEY_CODE_Y = 21;
constexpr int32_t KEY_CODE_ESC = 1, KEY_CODE_ENTER = 28;

enum Input { PRESS, RELEASE, BOUNCE, EXPIRE, RELOAD };

struct Step {
    Input input;
    int pin;                     // PRESS, RELEASE, BOUNCE
    std::vector<ButtonStep> out; // what the step gives
    int32_t timeoutAfter;
    int32_t repeatPinAfter;
};

ButtonStep key(int pin, int32_t code, int32_t value)
{
    return {ButtonStep::KEY, int16_t(pin), code, value};
}
ButtonStep press(int pin, int32_t code) { return {ButtonStep::PRESS_NOTE, int16_t(pin), code, 0}; }
ButtonStep release(int pin, int32_t code)
{
    return {ButtonStep::RELEASE_NOTE, int16_t(pin), code, 0};
}
ButtonStep repeat(int pin, int32_t code) { return {ButtonStep::REPEAT_NOTE, int16_t(pin), code, 0}; }
const ButtonStep SYN = {ButtonStep::SYN, -1, 0, 0};

// Press, release, each closed by a SYN; a combo stroke with its pauses.
std::vector<ButtonStep> stroke(int32_t code)
{
    ButtonStep pause = {ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US};
    return {{ButtonStep::COMBO_NOTE, -1, code, 0}, key(-1, code, 1), pause, SYN, pause,
            key(-1, code, 0), pause, SYN, pause};
}

struct Case {
    const char *name;
    std::vector<std::pair<int, int32_t>> keys; // pin, pinKey entry
    std::vector<int> combo;                    // combo pins; key ESC
    int32_t comboKey;
    std::vector<Step> steps;
};

void runCase(const Case &c)
{
    PinMap map;
    clearPinMap(map);
    for (auto [pin, entry] : c.keys)
        map.pinKey[pin] = entry;
    for (int pin : c.combo)
        pinSetAdd(map.comboMask, pin);
    map.comboKey = c.comboKey;

    ButtonCore core;
    ButtonBatch batch;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const Step &step = c.steps[i];
        batch.count = 0;
        switch (step.input) {
        case PRESS: core.setLine(step.pin, true); core.lineActivity(); break;
        case RELEASE: core.setLine(step.pin, false); core.lineActivity(); break;
        case BOUNCE: core.lineActivity(); break;
        case EXPIRE: core.expire(map, batch); break;
        case RELOAD: core.endRepeat(); break;
        }
        std::vector<ButtonStep> out(batch.step, batch.step + batch.count);
        EXPECT_EQ(out, step.out) << c.name << ", step " << i;
        EXPECT_EQ(core.timeout(), step.timeoutAfter) << c.name << ", step " << i;
        EXPECT_EQ(core.repeatPin(), step.repeatPinAfter) << c.name << ", step " << i;
    }
}

const std::vector<Case> CASES = {
    {"bounces give one press after the last edge", {{17, KEY_CODE_ENTER}}, {}, 0, {
        {PRESS, 17, {}, DEBOUNCE_TIME, -1},
        {RELEASE, 17, {}, DEBOUNCE_TIME, -1},
        {PRESS, 17, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, REPEAT_DELAY, 17},
        {RELEASE, 17, {}, DEBOUNCE_TIME, 17},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, -1, -1},
    }},
    {"two presses in one pass go in pin order under one SYN", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {}, 0, {
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                     press(6, KEY_CODE_Y), SYN}, REPEAT_DELAY, 6},
    }},
    {"a press and a higher release in one pass end without repeat", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {}, 0, {
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(6, KEY_CODE_Y, 1), press(6, KEY_CODE_Y), SYN}, REPEAT_DELAY, 6},
        {PRESS, 5, {}, DEBOUNCE_TIME, 6},
        {RELEASE, 6, {}, DEBOUNCE_TIME, 6},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 0),
                     release(6, KEY_CODE_Y), SYN}, -1, -1},
    }},
    {"a new press takes over the repeat", {{4, KEY_CODE_A}, {5, KEY_CODE_B}}, {}, 0, {
        {PRESS, 4, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(4, KEY_CODE_A, 1), press(4, KEY_CODE_A), SYN}, REPEAT_DELAY, 4},
        {EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL, 4},
        {PRESS, 5, {}, DEBOUNCE_TIME, 4},
        {EXPIRE, 0, {key(5, KEY_CODE_B, 1), press(5, KEY_CODE_B), SYN}, REPEAT_DELAY, 5},
        {EXPIRE, 0, {repeat(5, KEY_CODE_B), key(5, KEY_CODE_B, 2), SYN}, REPEAT_INTERVAL, 5},
    }},
    {"releasing one of two held keys stops all repeat", {{4, KEY_CODE_A}, {5, KEY_CODE_B}}, {}, 0, {
        {PRESS, 4, {}, DEBOUNCE_TIME, -1},
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(4, KEY_CODE_A, 1), press(4, KEY_CODE_A), key(5, KEY_CODE_B, 1),
                     press(5, KEY_CODE_B), SYN}, REPEAT_DELAY, 5},
        {RELEASE, 5, {}, DEBOUNCE_TIME, 5},
        {EXPIRE, 0, {key(5, KEY_CODE_B, 0), release(5, KEY_CODE_B), SYN}, -1, -1},
    }},
    {"an edge that changes nothing stops the repeat silently", {{4, KEY_CODE_A}}, {}, 0, {
        {PRESS, 4, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(4, KEY_CODE_A, 1), press(4, KEY_CODE_A), SYN}, REPEAT_DELAY, 4},
        {EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL, 4},
        {BOUNCE, 4, {}, DEBOUNCE_TIME, 4},
        // No record and no SYN; the repeat pin is kept but the wait is unlimited.
        {EXPIRE, 0, {}, -1, 4},
    }},
    {"unused and ground pins are never reported", {{7, GND_MARK}}, {}, 0, {
        {PRESS, 7, {}, DEBOUNCE_TIME, -1},
        {PRESS, 8, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, -1, -1},
    }},
    {"an expander pin types like a line", {{40, KEY_CODE_A}}, {}, 0, {
        {PRESS, 40, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(40, KEY_CODE_A, 1), press(40, KEY_CODE_A), SYN}, REPEAT_DELAY, 40},
        {RELEASE, 40, {}, DEBOUNCE_TIME, 40},
        {EXPIRE, 0, {key(40, KEY_CODE_A, 0), release(40, KEY_CODE_A), SYN}, -1, -1},
    }},
    {"a reload ends a repeat: no value-2 record for the new keyboard", {{17, KEY_CODE_ENTER}}, {}, 0, {
        {PRESS, 17, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, REPEAT_DELAY, 17},
        {EXPIRE, 0, {repeat(17, KEY_CODE_ENTER), key(17, KEY_CODE_ENTER, 2), SYN}, REPEAT_INTERVAL, 17},
        {RELOAD, 0, {}, -1, -1},
        {EXPIRE, 0, {}, -1, -1},
        // Still held: no second press; the release is reported.
        {RELEASE, 17, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, -1, -1},
    }},
    {"a reload keeps a pending sample", {{17, KEY_CODE_ENTER}}, {}, 0, {
        {PRESS, 17, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, REPEAT_DELAY, 17},
        {RELEASE, 17, {}, DEBOUNCE_TIME, 17},
        {RELOAD, 0, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, -1, -1},
    }},
    {"the combo fires after its wait and re-arms on every edge", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                     press(6, KEY_CODE_Y), SYN}, COMBO_TIME, 6},
        {EXPIRE, 0, stroke(KEY_CODE_ESC), -1, 6},
        {BOUNCE, 5, {}, DEBOUNCE_TIME, 6},
        {EXPIRE, 0, {}, COMBO_TIME, 6},
        {EXPIRE, 0, stroke(KEY_CODE_ESC), -1, 6},
    }},
    {"a reload keeps the combo wait", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                     press(6, KEY_CODE_Y), SYN}, COMBO_TIME, 6},
        {RELOAD, 0, {}, COMBO_TIME, -1},
        {EXPIRE, 0, stroke(KEY_CODE_ESC), -1, -1},
    }},
    {"completing the combo ends a repeat", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), SYN}, REPEAT_DELAY, 5},
        {EXPIRE, 0, {repeat(5, KEY_CODE_X), key(5, KEY_CODE_X, 2), SYN}, REPEAT_INTERVAL, 5},
        {PRESS, 6, {}, DEBOUNCE_TIME, 5},
        {EXPIRE, 0, {key(6, KEY_CODE_Y, 1), press(6, KEY_CODE_Y), SYN}, COMBO_TIME, 6},
        {EXPIRE, 0, stroke(KEY_CODE_ESC), -1, 6},
    }},
    {"combo key 0 is no combo", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6}, 0, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                     press(6, KEY_CODE_Y), SYN}, REPEAT_DELAY, 6},
    }},
    {"combo pins without keys of their own count while pressed", {}, {5, 6}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, -1, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, COMBO_TIME, -1},
        {EXPIRE, 0, stroke(KEY_CODE_ESC), -1, -1},
    }},
    {"a keyless expander pin and a line make a combo", {}, {5, 32}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, -1, -1},
        {PRESS, 32, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, COMBO_TIME, -1},
        {EXPIRE, 0, stroke(KEY_CODE_ESC), -1, -1},
    }},
    {"a ground pin never completes a combo", {{5, KEY_CODE_X}, {6, GND_MARK}}, {5, 6}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), SYN}, REPEAT_DELAY, 5},
    }},
    {"a keyless port B pin and a line make a combo", {}, {5, 100}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, -1, -1},
        {PRESS, 100, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, COMBO_TIME, -1},
        {EXPIRE, 0, stroke(KEY_CODE_ESC), -1, -1},
    }},
    {"a combo pin not pressed keeps the combo from completing", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6, 100}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                     press(6, KEY_CODE_Y), SYN}, REPEAT_DELAY, 6},
    }},
};

TEST(ButtonCore, Cases)
{
    for (const Case &c : CASES)
        runCase(c);
}

TEST(ButtonCore, RepeatScheduleShrinksToThirtyAndStays)
{
    PinMap map;
    clearPinMap(map);
    map.pinKey[17] = KEY_CODE_ENTER;
    ButtonCore core;
    ButtonBatch batch;
    core.setLine(17, true);
    core.lineActivity();
    core.expire(map, batch);
    ASSERT_EQ(core.timeout(), REPEAT_DELAY);
    std::vector<int32_t> waits;
    for (int i = 0; i < 18; i++) {
        core.expire(map, batch);
        EXPECT_EQ(std::vector<ButtonStep>(batch.step, batch.step + batch.count),
                  (std::vector<ButtonStep>{repeat(17, KEY_CODE_ENTER), key(17, KEY_CODE_ENTER, 2), SYN}));
        waits.push_back(core.timeout());
    }
    std::vector<int32_t> expected = {100, 95, 90, 85, 80, 75, 70, 65, 60,
                                     55,  50, 45, 40, 35, 30, 30, 30, 30};
    EXPECT_EQ(waits, expected);
}

// Buttons held when a configuration comes into service send no press; a
// release after it is reported. Pins set through the expander bytes land on
// their own pins only.
TEST(ButtonCore, SettledPinsAndExpanderBytes)
{
    PinMap map;
    clearPinMap(map);
    map.pinKey[3] = KEY_CODE_A;
    map.pinKey[40] = KEY_CODE_B;  // chip 1, bit 0
    map.pinKey[95] = KEY_CODE_X;  // chip 7, bit 7
    map.pinKey[100] = KEY_CODE_A; // chip 0, port B bit 4
    map.pinKey[159] = KEY_CODE_B; // chip 7, port B bit 7
    ButtonCore core;
    ButtonBatch batch;
    core.setLines(1u << 3);
    core.setExpanderPins(1, PORT_A, 0x01);
    core.setExpanderPins(7, PORT_A, 0x80);
    core.setExpanderPins(0, PORT_B, 0x10);
    core.setExpanderPins(7, PORT_B, 0x80);
    for (int pin : {3, 40, 95, 100, 159})
        EXPECT_TRUE(core.isPressed(pin)) << pin;
    for (int pin : {2, 4, 39, 41, 94, 96, 99, 101, 104, 152, 158})
        EXPECT_FALSE(core.isPressed(pin)) << pin;
    core.settle();
    core.lineActivity();
    core.expire(map, batch);
    EXPECT_EQ(batch.count, 0);
    core.setExpanderPins(1, PORT_A, 0x00);
    core.lineActivity();
    core.expire(map, batch);
    EXPECT_EQ(std::vector<ButtonStep>(batch.step, batch.step + batch.count),
              (std::vector<ButtonStep>{key(40, KEY_CODE_B, 0), release(40, KEY_CODE_B), SYN}));
    EXPECT_TRUE(core.isPressed(95));
    core.setExpanderPins(0, PORT_B, 0x00);
    core.lineActivity();
    core.expire(map, batch);
    EXPECT_EQ(std::vector<ButtonStep>(batch.step, batch.step + batch.count),
              (std::vector<ButtonStep>{key(100, KEY_CODE_A, 0), release(100, KEY_CODE_A), SYN}));
    EXPECT_TRUE(core.isPressed(159));
    core.forgetPins();
    EXPECT_FALSE(core.isPressed(3));
    EXPECT_FALSE(core.isPressed(95));
    EXPECT_FALSE(core.isPressed(159));
}

// Every pin changing in one pass is the largest batch: it must fit.
TEST(ButtonCore, AllPinsInOnePassFitTheBatch)
{
    PinMap map;
    clearPinMap(map);
    ButtonCore core;
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        map.pinKey[pin] = 1 + pin;
        core.setLine(pin, true);
    }
    ButtonBatch batch;
    core.lineActivity();
    core.expire(map, batch);
    ASSERT_EQ(batch.count, BATCH_STEPS);
    EXPECT_EQ(batch.step[BATCH_STEPS - 1], SYN);
    EXPECT_EQ(batch.step[2 * 95], key(95, 96, 1));
    EXPECT_EQ(batch.step[2 * 159], key(159, 160, 1));
}

} // namespace
