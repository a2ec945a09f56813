// The button core in virtual time: edges and expired waits go in, steps
// (records, pauses, messages) and the next time-out come out. Each case is a
// pin map, its debounce settings and a sequence of steps with what each one
// must give; eager cases give each step its time.
#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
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

// The codes have the values of linux/input-event-codes.h, which follow key positions and not
// letters: X is 45 and Y is 21. So when pin 5 carries X and pin 6 carries Y, an expected batch
// with X first shows pin order, since sorting by code would put Y first.
constexpr int32_t KEY_CODE_A = 30, KEY_CODE_B = 48, KEY_CODE_X = 45, KEY_CODE_Y = 21;
constexpr int32_t KEY_CODE_ESC = 1, KEY_CODE_ENTER = 28, KEY_CODE_POWER = 116;

// PRESS_READ: a press read in the same wake-up as the next step's edge.
// JUMP: expander pins pin and pin + 1 both change in one read of their port.
enum Input { PRESS, RELEASE, BOUNCE, PRESS_READ, EXPIRE, RELOAD, JUMP };

// One row of a case. runCase feeds the input to the core, then compares three things at the same
// virtual time: the whole batch, the next time-out and the repeating pin. Nothing checks that an
// EXPIRE comes when the previous time-out said, so the author of a row must keep its time in line
// with the row before it.
struct Step {
    Input input;
    // JUMP uses it too, as the lower of its two pins. EXPIRE and RELOAD ignore it, and the rows
    // give 0 there.
    int pin;                     // PRESS, RELEASE, BOUNCE, PRESS_READ
    // Compared in full and in order, so an empty list asserts that the step gives nothing at all.
    // PRESS_READ and RELOAD pass no batch to the core, so their list has to be empty.
    std::vector<ButtonStep> out; // what the step gives
    // Milliseconds from the step's own time to the nearest deadline, as poll takes them; -1 is a
    // wait without limit.
    int32_t timeoutAfter;
    // The pin whose key repeats after the step, or -1. It can stay set while no repeat is due:
    // after an edge that changes nothing in deferred mode the pin is kept, but the time-out is -1.
    int32_t repeatPinAfter;
    // Rows that leave it out run at time 0, which suits the plain deferred cases because there the
    // EXPIRE itself stands for the wait running out. The deferred hotkey and encoder cases do set
    // it, and their time-outs depend on it: a hold completed at 120 ms with 200 ms to go has 100
    // ms left at 220.
    int32_t atMs = 0;            // virtual time; deferred mode never looks
};

// An eager case's step: at a time, so written with it first.
Step at(int32_t ms, Input input, int pin, std::vector<ButtonStep> out, int32_t timeoutAfter,
        int32_t repeatPinAfter)
{
    // The time moves from the first argument to the last field, where it has a default, so that
    // deferred rows can be written without it.
    return {input, pin, std::move(out), timeoutAfter, repeatPinAfter, ms};
}

// A key record without a device, the fifth field that padKey fills, so that field takes
// ButtonStep's default. Pin -1 is used for records that come from a combo, a hotkey or an encoder
// and so belong to no single pin.
ButtonStep key(int pin, int32_t code, int32_t value)
{
    // The cast is needed: brace initialisation refuses to narrow an int variable to int16_t.
    return {ButtonStep::KEY, int16_t(pin), code, value};
}
// The message that goes with a press. In the expected batches it follows the pin's key record, and
// for a direction of the d-pad, which has no key record, it stands alone before the axis records.
ButtonStep press(int pin, int32_t code) { return {ButtonStep::PRESS_NOTE, int16_t(pin), code, 0}; }
// The release's message, placed like the press's: after the key record, before the SYN.
ButtonStep release(int pin, int32_t code)
{
    return {ButtonStep::RELEASE_NOTE, int16_t(pin), code, 0};
}
// Unlike the press and release messages, this one comes before its record: a repeat is the
// message, then value 2, then a SYN.
ButtonStep repeat(int pin, int32_t code) { return {ButtonStep::REPEAT_NOTE, int16_t(pin), code, 0}; }
// Closes the keyboard's records of one batch. It belongs to no pin, hence -1, and a pass that
// reports several keys still has one.
const ButtonStep SYN = {ButtonStep::SYN, -1, 0, 0};

// Records of gamepad n.
ButtonStep padKey(int pad, int pin, int32_t code, int32_t value)
{
    // The same record as key, with the device written out. Device numbers of gamepads start at 1;
    // the encoder helper also passes KEYBOARD here, so the function serves every output device.
    return {ButtonStep::KEY, int16_t(pin), code, value, uint8_t(pad)};
}
// An axis record, with the axis in the code field. The cases give it pin -1, because the position
// of a hat axis comes from two pins together: up and down both held make 0, whichever moved last.
ButtonStep padAxis(int pad, int pin, int32_t axis, int32_t value)
{
    return {ButtonStep::AXIS, int16_t(pin), axis, value, uint8_t(pad)};
}
// Each device that got records in a batch needs a SYN of its own. When several are due they stand
// at the end of the pins' part, the keyboard's first and then the pads' by number.
ButtonStep padSyn(int pad) { return {ButtonStep::SYN, -1, 0, 0, uint8_t(pad)}; }

// A hotkey of the map, and what it sends.
Hotkey hotkey(std::initializer_list<int> pins, int32_t key, int32_t holdMs, int device = KEYBOARD)
{
    // The member count is taken from the list and not from the pin set, so list a pin once: a
    // repeated one would raise the count without adding a member. The tap key is not named here
    // and keeps Hotkey's default.
    Hotkey h{{}, key, uint8_t(device), uint8_t(pins.size()), holdMs};
    for (int pin : pins)
        pinSetAdd(h.pins, pin);
    return h;
}
// One half of a hotkey's key: value 1 when the hold time is reached, value 0 when a member is let
// go. Each half is three steps, message, record and SYN. The number counts from 1 in the order of
// the map's hotkeys and travels in the message's pin field.
std::vector<ButtonStep> hotkeyStroke(int number, int32_t code, int32_t value)
{
    return {{ButtonStep::HOTKEY_NOTE, int16_t(number), code, value}, key(-1, code, value), SYN};
}
// A tap-or-hold hotkey (HOLD=ms TAP=KEY2), and the tap it sends at a release
// before the hold time: its message, the press and the release, each closed.
Hotkey tapHotkey(std::initializer_list<int> pins, int32_t key, int32_t holdMs, int32_t tap)
{
    // Everything but the tap key is as for a plain hotkey, so the same hold rules apply until a
    // member is released early.
    Hotkey h = hotkey(pins, key, holdMs);
    h.tapKey = tap;
    return h;
}
// Unlike hotkeyStroke, the press and the release come in one batch, since the key was not down
// before the release that causes the tap. That makes five steps: one message, then two records
// with a SYN after each. The records are the keyboard's.
std::vector<ButtonStep> tapStroke(int number, int32_t code)
{
    return {{ButtonStep::TAP_NOTE, int16_t(number), code, 0}, key(-1, code, 1), SYN, key(-1, code, 0), SYN};
}
// Steps one after the other.
std::vector<ButtonStep> operator+(std::vector<ButtonStep> a, const std::vector<ButtonStep> &b)
{
    // The left operand is a copy, so it can be appended to and returned without touching the
    // caller's list. A bare brace list cannot be an operand of +, which is why the cases spell out
    // the vector type before the first one.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Press, release, each closed by a SYN; a combo stroke with its pauses.
std::vector<ButtonStep> stroke(int32_t code)
{
    // A pause follows each record and each SYN, so the stroke is nine steps: the message, then
    // press, pause, SYN, pause, release, pause, SYN, pause. The pause is a step with its length in
    // microseconds as its value; the core does not wait, it hands the waiting to whoever carries
    // out the batch.
    ButtonStep pause = {ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US};
    return {{ButtonStep::COMBO_NOTE, -1, code, 0}, key(-1, code, 1), pause, SYN, pause,
            key(-1, code, 0), pause, SYN, pause};
}

// The fields that vary most come first and have no default; the later ones do, so a plain keyboard
// case ends after its steps. The fields are filled by position, so a new one belongs at the end,
// or existing rows would shift into the wrong fields.
struct Case {
    const char *name;
    // A pin left out keeps what clearPinMap gives it and is not reported. GND_MARK as an entry
    // makes a ground pin, which is neither reported nor counted towards a combo.
    std::vector<std::pair<int, int32_t>> keys; // pin, pinKey entry
    // The pins need no keys of their own: a keyless combo pin still counts while it is pressed.
    std::vector<int> combo;                    // combo pins; key ESC
    // Zero means no combo even when pins are listed: then both pins just type, and the repeat
    // starts in place of the combo's wait.
    int32_t comboKey;
    // Run in order on one core, so each row builds on the levels and waits the rows before it left
    // behind.
    std::vector<Step> steps;
    // The time in milliseconds, then whether the mode is eager. Left empty it is DebounceSettings'
    // own default, which the deferred cases expect to wait DEBOUNCE_TIME.
    DebounceSettings debounce = {};
    // A pin that is not listed sends to the keyboard, so a case can mix keys and pads.
    std::vector<std::pair<int, int>> devices = {}; // pin, gamepad its key goes to
    // A bit mask of the pads whose directions move ABS_X and ABS_Y in place of the hat: 0x02 in
    // the STICK case stands for pad 2.
    uint8_t stickPads = 0;
    // Where the combo's key goes. It is set apart from the pins' devices: a combo of two keyboard
    // pins can press a button on pad 3.
    uint8_t comboDevice = KEYBOARD;
    // Their order gives the numbers in the expected messages, counted from 1.
    std::vector<Hotkey> hotkeys = {};
    // A case with encoders has the map settled before its first step; the others start on a fresh
    // core.
    std::vector<Encoder> encoders = {};
};

// Eager mode reports at the edge and then holds the pin's window open for DEBOUNCE_TIME. With a
// press at 1000 ms the window ends at 1020, so the time-out is 20 at the press and 12 after a
// bounce at 1008.
const DebounceSettings EAGER = {DEBOUNCE_TIME, true};

// An edge as the loop reads it: a line's level, or an expander's whole port
// read after its interrupt (where a pin that did not change had no edge).
void edge(ButtonCore &core, int pin, bool pressed)
{
    // Gives the core the level alone; nothing is judged until lineActivity or expire is called.
    // That split lets several pins change and then be judged together.
    if (pin < FIRST_EXPANDER_PIN) {
        core.setLine(pin, pressed);
        return;
    }
    // An expander pin number falls into a side, a chip and a bit. Pin 40 is on port A: (40 - 32) /
    // 8 is chip 1, whose first pin is 40, so bit 0. Pin 100 is on port B, which starts at 96: chip
    // 0, bit 4.
    int side = pin < FIRST_PORT_B_PIN ? PORT_A : PORT_B;
    int chip = (pin - firstExpanderPin(0, side)) / 8;
    int first = firstExpanderPin(chip, side);
    // The core takes a port as a whole byte, so the byte is rebuilt from the levels it already
    // holds. Sending the changed bit alone would release the other seven pins of that port.
    uint8_t port = 0;
    for (int bit = 0; bit < 8; bit++)
        if (core.isPressed(first + bit))
            port |= uint8_t(1u << bit);
    int bit = pin - first;
    // Changes the one bit and leaves its neighbours: with 0x01 held, pressing bit 4 gives 0x11 and
    // releasing it again gives 0x01. The shift binds tighter than the bitwise or, so no inner
    // brackets are needed. A BOUNCE writes the byte back unchanged, which is no edge on an
    // expander.
    port = pressed ? uint8_t(port | 1u << bit) : uint8_t(port & ~(1u << bit));
    core.setExpanderPins(chip, side, port);
}

// Builds the map from the case, then plays the steps on one core. The checks are EXPECTs labelled
// with the case and the step's index from 0, so a failing step does not stop the ones after it;
// read the first failure first, since later steps depend on its state.
void runCase(const Case &c)
{
    // The map is cleared before any field is set, so whatever a case does not mention has the
    // value of an empty map.
    PinMap map;
    clearPinMap(map);
    for (auto [pin, entry] : c.keys)
        map.pinKey[pin] = entry;
    for (int pin : c.combo)
        pinSetAdd(map.comboMask, pin);
    map.comboKey = c.comboKey;
    map.debounce = c.debounce;
    for (auto [pin, device] : c.devices)
        map.pinDevice[pin] = uint8_t(device);
    map.stickPads = c.stickPads;
    map.comboDevice = c.comboDevice;
    // hotkeyPins must hold the union of the members of the hotkeys in the map. It is kept beside
    // the hotkeys themselves, so the two are filled together here; the tests that build a map by
    // hand do the same.
    for (const Hotkey &hotkey : c.hotkeys) {
        map.hotkeys[map.hotkeyCount++] = hotkey;
        for (int w = 0; w < PINSET_WORDS; w++)
            map.hotkeyPins.word[w] |= hotkey.pins.word[w];
    }
    // As with the hotkeys, the list and its pin set go together: both pins of each encoder enter
    // encoderPins, which sets them apart from buttons that debounce.
    for (const Encoder &encoder : c.encoders) {
        map.encoders[map.encoderCount++] = encoder;
        pinSetAdd(map.encoderPins, encoder.pinA);
        pinSetAdd(map.encoderPins, encoder.pinB);
    }

    // One core and one batch for the whole case: the batch is reused, while the core carries
    // levels, deadlines and the repeat from step to step.
    ButtonCore core;
    ButtonBatch batch;
    // Encoders are the core's from the map settled.
    if (!c.encoders.empty())
        core.settle(map);
    for (size_t i = 0; i < c.steps.size(); i++) {
        const Step &step = c.steps[i];
        // Rows count in milliseconds and the core in microseconds. Widening comes before the
        // multiplication, so the product is formed in 64 bits.
        int64_t nowUs = int64_t(step.atMs) * 1000;
        // Inputs that give the core no batch, PRESS_READ and RELOAD, would otherwise be compared
        // with the steps of the row before.
        batch.count = 0;
        switch (step.input) {
        // Both set the level in the same way. They part further down, where PRESS goes on to
        // lineActivity and PRESS_READ leaves its edge waiting for the next step to judge.
        case PRESS:
        case PRESS_READ: edge(core, step.pin, true); break;
        case RELEASE: edge(core, step.pin, false); break;
        // Sets the level the pin already has. For a line that is still an edge, and it starts
        // waits again; for an expander pin it is an unchanged port byte and so no edge.
        case BOUNCE: edge(core, step.pin, core.isPressed(step.pin)); break;
        // Stands for poll timing out, whatever the wait was for: a sample, a repeat, a combo or a
        // hold. The core decides what is due from its own state and the time given.
        case EXPIRE: core.expire(map, nowUs, batch); break;
        // The last part of a reload only: the levels and a pending sample stay. The full sequence,
        // with the pins forgotten and a new map settled, has tests of its own below.
        case RELOAD: core.endRepeat(); break;
        // Rebuilds the port byte as edge does, but flips two bits in one read, which two separate
        // edges could not show. The lower pin must not be bit 7, because the second flip would
        // fall outside the byte.
        case JUMP: {
            int side = step.pin < FIRST_PORT_B_PIN ? PORT_A : PORT_B;
            int chip = (step.pin - firstExpanderPin(0, side)) / 8;
            int first = firstExpanderPin(chip, side);
            uint8_t port = 0;
            for (int bit = 0; bit < 8; bit++)
                if (core.isPressed(first + bit))
                    port |= uint8_t(1u << bit);
            // Exclusive or flips both pins at once. With pin 32 pressed the port is 0x01; flipping
            // bits 0 and 1 gives 0x02, so A opens and B closes in one read, a change of two
            // transitions whose direction cannot be told.
            core.setExpanderPins(chip, side, uint8_t(port ^ (3u << (step.pin - first))));
            break;
        }
        }
        // PRESS_READ is left out on purpose of these inputs: its edge is picked up by the next
        // step's call, which is how two pins read in one wake-up come to share a SYN.
        if (step.input == PRESS || step.input == RELEASE || step.input == BOUNCE || step.input == JUMP)
            core.lineActivity(map, nowUs, batch);
        // The batch is a fixed array with a count, and the part in use is copied out so that the
        // comparison covers length, order and content in one go.
        std::vector<ButtonStep> out(batch.step, batch.step + batch.count);
        EXPECT_EQ(out, step.out) << c.name << ", step " << i;
        // Asked at the step's own time, before the clock moves on, so the number is the wait the
        // loop would hand to poll right after this step.
        EXPECT_EQ(core.timeout(map, nowUs), step.timeoutAfter) << c.name << ", step " << i;
        EXPECT_EQ(core.repeatPin(), step.repeatPinAfter) << c.name << ", step " << i;
    }
}

// In the deferred rows an edge gives nothing and starts the DEBOUNCE_TIME wait again; the EXPIRE
// after it samples the pins. So in the first case press, release, press gives one press, and the
// wait becomes REPEAT_DELAY. In the eager rows the press comes with its edge at 1000 ms, and the
// time-out is the nearer of the window's end (20) and the repeat (500), then 480 once the window
// ends at 1020.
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
    {"a reload ends the combo wait; held through it, the combo fires when pressed again",
     {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6}, KEY_CODE_ESC, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                     press(6, KEY_CODE_Y), SYN}, COMBO_TIME, 6},
        {RELOAD, 0, {}, -1, -1},
        {EXPIRE, 0, {}, -1, -1},
        {RELEASE, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(6, KEY_CODE_Y, 0), release(6, KEY_CODE_Y), SYN}, -1, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(6, KEY_CODE_Y, 1), press(6, KEY_CODE_Y), SYN}, COMBO_TIME, 6},
        {EXPIRE, 0, stroke(KEY_CODE_ESC), -1, 6},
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

    // DEBOUNCE n in deferred mode: the wait for quiet is n ms, and nothing else changes.
    {"DEBOUNCE 5: five ms of quiet", {{17, KEY_CODE_ENTER}}, {}, 0, {
        {PRESS, 17, {}, 5, -1},
        {RELEASE, 17, {}, 5, -1},
        {PRESS, 17, {}, 5, -1},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, REPEAT_DELAY, 17},
        {EXPIRE, 0, {repeat(17, KEY_CODE_ENTER), key(17, KEY_CODE_ENTER, 2), SYN}, REPEAT_INTERVAL, 17},
        {RELEASE, 17, {}, 5, 17},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, -1, -1},
    }, {5, false}},
    // 100 ms is also the repeat interval: the wait is told apart by what it is for.
    {"DEBOUNCE 100: a sample and a repeat wait alike", {{17, KEY_CODE_ENTER}}, {}, 0, {
        {PRESS, 17, {}, 100, -1},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, REPEAT_DELAY, 17},
        {EXPIRE, 0, {repeat(17, KEY_CODE_ENTER), key(17, KEY_CODE_ENTER, 2), SYN}, REPEAT_INTERVAL, 17},
        {EXPIRE, 0, {repeat(17, KEY_CODE_ENTER), key(17, KEY_CODE_ENTER, 2), SYN}, 95, 17},
        {BOUNCE, 17, {}, 100, 17},
        {RELOAD, 0, {}, 100, -1},
        {EXPIRE, 0, {}, -1, -1},
        {RELEASE, 17, {}, 100, -1},
        {EXPIRE, 0, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, -1, -1},
    }, {100, false}},

    // Eager mode. The time-out after each step is the earliest deadline:
    // a window's end, the repeat or the combo.
    {"eager: a clean press and release report at their edges", {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(1000, PRESS, 17, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, 20, 17),
        at(1020, EXPIRE, 0, {}, 480, 17),
        at(1300, RELEASE, 17, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, 20, -1),
        at(1320, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: a press bouncing 1 to 3 ms apart for 10 ms gives one record, at the first edge",
     {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(1000, PRESS, 17, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, 20, 17),
        at(1001, RELEASE, 17, {}, 19, 17),
        at(1003, PRESS, 17, {}, 17, 17),
        at(1005, RELEASE, 17, {}, 15, 17),
        at(1006, PRESS, 17, {}, 14, 17),
        at(1008, RELEASE, 17, {}, 12, 17),
        at(1010, PRESS, 17, {}, 10, 17),
        // Sampled at the window's end: still pressed, nothing to send.
        at(1020, EXPIRE, 0, {}, 480, 17),
    }, EAGER},
    {"eager: a release bouncing gives one record, at the first edge", {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(1000, PRESS, 17, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, 20, 17),
        at(1020, EXPIRE, 0, {}, 480, 17),
        at(1200, RELEASE, 17, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, 20, -1),
        at(1202, PRESS, 17, {}, 18, -1),
        at(1203, RELEASE, 17, {}, 17, -1),
        at(1206, PRESS, 17, {}, 14, -1),
        at(1209, RELEASE, 17, {}, 11, -1),
        at(1220, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: a glitch shorter than the window gives its press, and its release at the window's end",
     {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(1000, PRESS, 17, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, 20, 17),
        at(1004, RELEASE, 17, {}, 16, 17),
        at(1020, EXPIRE, 0, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, 20, -1),
        at(1040, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: a pin still bouncing after its window waits for quiet and sends nothing more",
     {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(1000, PRESS, 17, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, 20, 17),
        at(1015, RELEASE, 17, {}, 5, 17),
        at(1019, PRESS, 17, {}, 1, 17),
        at(1020, EXPIRE, 0, {}, 480, 17),
        // 6 ms after the last edge: not quiet, so not a new press or release.
        at(1025, RELEASE, 17, {}, 20, 17),
        at(1027, PRESS, 17, {}, 20, 17),
        at(1047, EXPIRE, 0, {}, 453, 17),
    }, EAGER},
    {"eager: a change too soon after the last edge is reported once the pin is quiet",
     {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(1000, PRESS, 17, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, 20, 17),
        at(1019, BOUNCE, 17, {}, 1, 17),
        at(1020, EXPIRE, 0, {}, 480, 17),
        at(1030, RELEASE, 17, {}, 20, 17),
        at(1050, EXPIRE, 0, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, 20, -1),
        at(1070, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: two pins bouncing at once each keep their own window", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {}, 0, {
        at(1000, PRESS, 5, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), SYN}, 20, 5),
        at(1002, RELEASE, 5, {}, 18, 5),
        // Pin 5 bouncing does not hold pin 6 up.
        at(1003, PRESS, 6, {key(6, KEY_CODE_Y, 1), press(6, KEY_CODE_Y), SYN}, 17, 6),
        at(1004, PRESS, 5, {}, 16, 6),
        at(1005, RELEASE, 6, {}, 15, 6),
        at(1007, PRESS, 6, {}, 13, 6),
        at(1008, RELEASE, 5, {}, 12, 6),
        at(1020, EXPIRE, 0, {key(5, KEY_CODE_X, 0), release(5, KEY_CODE_X), SYN}, 3, -1),
        at(1023, EXPIRE, 0, {}, 17, -1),
        at(1040, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: edges of two pins in one wake-up share a SYN", {{5, KEY_CODE_X}, {40, KEY_CODE_Y}}, {}, 0, {
        at(1000, PRESS_READ, 40, {}, -1, -1),
        at(1000, PRESS, 5, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(40, KEY_CODE_Y, 1),
                            press(40, KEY_CODE_Y), SYN}, 20, 40),
        at(1020, EXPIRE, 0, {}, 480, 40),
    }, EAGER},
    {"eager: an expander pin reports from its interrupt reads", {{40, KEY_CODE_A}}, {}, 0, {
        at(1000, PRESS, 40, {key(40, KEY_CODE_A, 1), press(40, KEY_CODE_A), SYN}, 20, 40),
        // A read with the same port byte is no edge of the pin.
        at(1001, BOUNCE, 40, {}, 19, 40),
        at(1002, RELEASE, 40, {}, 18, 40),
        at(1020, EXPIRE, 0, {key(40, KEY_CODE_A, 0), release(40, KEY_CODE_A), SYN}, 20, -1),
        at(1040, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: the repeat runs from the press record, and no edge stops it", {{4, KEY_CODE_A}}, {}, 0, {
        at(1000, PRESS, 4, {key(4, KEY_CODE_A, 1), press(4, KEY_CODE_A), SYN}, 20, 4),
        at(1020, EXPIRE, 0, {}, 480, 4),
        at(1100, BOUNCE, 4, {}, 400, 4),
        at(1500, EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL, 4),
        at(1600, EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, 95, 4),
        // Woken 10 ms late: the next repeat keeps to the schedule.
        at(1705, EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, 80, 4),
        // So late that the schedule has passed: counted from now.
        at(1900, EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, 85, 4),
        at(1950, RELEASE, 4, {key(4, KEY_CODE_A, 0), release(4, KEY_CODE_A), SYN}, 20, -1),
        at(1970, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: a reload ends the repeat", {{4, KEY_CODE_A}}, {}, 0, {
        at(1000, PRESS, 4, {key(4, KEY_CODE_A, 1), press(4, KEY_CODE_A), SYN}, 20, 4),
        at(1010, RELOAD, 0, {}, 10, -1),
        at(1020, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: the combo waits from the press record that completes it, and ends a repeat",
     {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6}, KEY_CODE_ESC, {
        at(1000, PRESS, 5, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), SYN}, 20, 5),
        at(1020, EXPIRE, 0, {}, 480, 5),
        at(1100, PRESS, 6, {key(6, KEY_CODE_Y, 1), press(6, KEY_CODE_Y), SYN}, 20, -1),
        at(1101, RELEASE, 6, {}, 19, -1),
        at(1102, PRESS, 6, {}, 18, -1),
        at(1120, EXPIRE, 0, {}, 1480, -1),
        at(2600, EXPIRE, 0, stroke(KEY_CODE_ESC), -1, -1),
        // Held on, it fires once; released and pressed again, it waits again.
        at(3000, RELEASE, 5, {key(5, KEY_CODE_X, 0), release(5, KEY_CODE_X), SYN}, 20, -1),
        at(3100, PRESS, 5, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), SYN}, 20, -1),
        at(3120, EXPIRE, 0, {}, 1480, -1),
        // Released before its time: no stroke.
        at(3500, RELEASE, 6, {key(6, KEY_CODE_Y, 0), release(6, KEY_CODE_Y), SYN}, 20, -1),
        at(3520, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager: combo pins without keys are debounced and send nothing", {}, {5, 6}, KEY_CODE_ESC, {
        at(1000, PRESS, 5, {}, 20, -1),
        at(1002, RELEASE, 5, {}, 18, -1),
        at(1003, PRESS, 5, {}, 17, -1),
        at(1020, EXPIRE, 0, {}, -1, -1),
        at(1100, PRESS, 6, {}, 20, -1),
        at(1120, EXPIRE, 0, {}, 1480, -1),
        at(2600, EXPIRE, 0, stroke(KEY_CODE_ESC), -1, -1),
    }, EAGER},
    {"eager: unused and ground pins are never reported", {{7, GND_MARK}}, {}, 0, {
        at(1000, PRESS, 7, {}, -1, -1),
        at(1001, PRESS, 8, {}, -1, -1),
        at(1100, EXPIRE, 0, {}, -1, -1),
    }, EAGER},
    {"eager, DEBOUNCE 5: a five ms window", {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(1000, PRESS, 17, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, 5, 17),
        at(1005, EXPIRE, 0, {}, 495, 17),
        at(1006, RELEASE, 17, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, 5, -1),
        at(1011, EXPIRE, 0, {}, -1, -1),
    }, {5, true}},
};

// The keyboard and combo cases in both modes. Each case gets a new map and a new core, so the
// order of the table has no effect on the results.
TEST(ButtonCore, Cases)
{
    for (const Case &c : CASES)
        runCase(c);
}

// From a settled map: pins 5 and 6 pressed at atUs, sampled after the
// debounce time.
void holdFiveAndSix(ButtonCore &core, const PinMap &map, int64_t atUs, ButtonBatch &batch)
{
    // Settling first, with nothing pressed, makes 5 and 6 start as released, so their presses are
    // changes. When it returns, deferred mode has just sampled them, at atUs plus the debounce
    // time, while eager mode took them at atUs. The batch then holds what the expiry gave, because
    // each call of the core starts the batch afresh.
    core.settle(map);
    core.setLine(5, true);
    core.setLine(6, true);
    core.lineActivity(map, atUs, batch);
    core.expire(map, atUs + 1000 * DEBOUNCE_TIME, batch);
}

// Two key pins that are also the combo.
PinMap comboMap(int pinA, int32_t keyA, int pinB, int32_t keyB, int32_t comboKey, bool eager)
{
    // Both pins keep keys of their own beside the combo, so a press also starts a repeat until the
    // combo is complete.
    PinMap map;
    clearPinMap(map);
    map.pinKey[pinA] = keyA;
    map.pinKey[pinB] = keyB;
    pinSetAdd(map.comboMask, pinA);
    pinSetAdd(map.comboMask, pinB);
    map.comboKey = comboKey;
    // Sets the mode alone; the debounce time stays as clearPinMap leaves it.
    map.debounce.eager = eager;
    return map;
}

// A reload as the configuration cycle makes it: pins forgotten, the new
// file's map settled with what is held, then the end of the repeat. A combo
// wait pending from the old file sends nothing, whether the new file has
// another combo (not held) or none.
TEST(ButtonCore, ReloadDuringTheComboWaitSendsNothing)
{
    // Both modes matter here because they keep the wait differently: deferred mode reports it as a
    // length, eager mode as a deadline on the clock.
    for (bool eager : {false, true}) {
        // Zero gives the new map pins for a combo but no key, which is no combo.
        for (int32_t newComboKey : {KEY_CODE_ENTER, 0}) {
            SCOPED_TRACE(std::string(eager ? "eager" : "deferred") +
                         (newComboKey != 0 ? ", new combo 7+8" : ", no combo"));
            PinMap oldMap = comboMap(5, KEY_CODE_X, 6, KEY_CODE_Y, KEY_CODE_ESC, eager);
            PinMap newMap = comboMap(7, KEY_CODE_A, 8, KEY_CODE_B, newComboKey, eager);

            ButtonCore core;
            ButtonBatch batch;
            holdFiveAndSix(core, oldMap, 1000000, batch);
            // Makes sure that it is the combo that is pending. A repeat's wait is at most
            // REPEAT_DELAY, 500 ms, while the combo still has 1400 ms or more to go at this time
            // in either mode. Without this the test could pass with nothing pending at all.
            ASSERT_GT(core.timeout(oldMap, 1100000), REPEAT_DELAY) << "the combo wait";

            // The order matters: the old levels go, the lines are read again, and settle takes
            // that reading as already reported for the new map. endRepeat comes last and ends what
            // was still timed from the old map.
            core.forgetPins();
            core.setLines(0);
            core.settle(newMap);
            core.endRepeat();
            // No deadline may be left, not even a harmless one: a pending time-out would wake the
            // loop for a combo that is gone.
            EXPECT_EQ(core.timeout(newMap, 1100000), NO_TIMEOUT);
            // 1000 + 1500 + 20 ms is 2520 ms, the later of the two moments the old combo could
            // have fired: deferred mode counts from the sampling pass at 1020 ms, eager mode from
            // the press at 1000 ms.
            core.expire(newMap, 1000000 + 1000 * COMBO_TIME + 1000 * DEBOUNCE_TIME, batch);
            EXPECT_EQ(batch.count, 0);
        }
    }
}

// Button codes of linux/input-event-codes.h. A pin's code does not choose its device; the map's
// pinDevice does, so the cases list the pad of each of these pins.
constexpr int32_t BTN_SOUTH_CODE = 0x130, BTN_EAST_CODE = 0x131;
// The direction codes show up in the messages, but the cases expect no key record with them: a
// direction is sent as an axis at -1, 0 or 1.
constexpr int32_t DPAD_UP = 0x220, DPAD_DOWN = 0x221, DPAD_LEFT = 0x222, DPAD_RIGHT = 0x223;

// A pad's press leaves the time-out at -1 and the repeat pin as it was, since a pad button does
// not repeat. Directions are worked out after the pins, one record for an axis that changed: up
// held gives -1, down added gives 0, up let go gives 1. Left and right pressed in one pass leave
// the axis at 0, so there is no record and no SYN. A pad's edge cuts a key's repeat wait short,
// and that wait then starts again in full.
const std::vector<Case> PAD_CASES = {
    {"a pad button presses and releases, never repeats", {{5, BTN_SOUTH_CODE}}, {}, 0, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {padKey(1, 5, BTN_SOUTH_CODE, 1), press(5, BTN_SOUTH_CODE), padSyn(1)}, -1, -1},
        {RELEASE, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {padKey(1, 5, BTN_SOUTH_CODE, 0), release(5, BTN_SOUTH_CODE), padSyn(1)}, -1, -1},
    }, {}, {{5, 1}}},
    {"a key and two pads in one pass: one SYN each, the keyboard's first",
     {{4, KEY_CODE_A}, {5, BTN_SOUTH_CODE}, {6, BTN_EAST_CODE}}, {}, 0, {
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 4, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(4, KEY_CODE_A, 1), press(4, KEY_CODE_A), padKey(1, 5, BTN_SOUTH_CODE, 1),
                     press(5, BTN_SOUTH_CODE), padKey(2, 6, BTN_EAST_CODE, 1), press(6, BTN_EAST_CODE),
                     SYN, padSyn(1), padSyn(2)}, REPEAT_DELAY, 4},
        // The keyboard's key repeats; the pad's press does not end it.
        {EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL, 4},
    }, {}, {{5, 1}, {6, 2}}},
    {"a pad's press and release while a key repeats: the repeat goes on, its cut wait in full",
     {{4, KEY_CODE_A}, {5, BTN_SOUTH_CODE}, {10, DPAD_UP}}, {}, 0, {
        {PRESS, 4, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(4, KEY_CODE_A, 1), press(4, KEY_CODE_A), SYN}, REPEAT_DELAY, 4},
        {EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL, 4},
        {PRESS, 5, {}, DEBOUNCE_TIME, 4},
        {EXPIRE, 0, {padKey(1, 5, BTN_SOUTH_CODE, 1), press(5, BTN_SOUTH_CODE), padSyn(1)}, REPEAT_INTERVAL, 4},
        {EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL - REPEAT_STEP, 4},
        {PRESS, 10, {}, DEBOUNCE_TIME, 4},
        {EXPIRE, 0, {press(10, DPAD_UP), padAxis(1, -1, HAT_Y_AXIS, -1), padSyn(1)},
         REPEAT_INTERVAL - REPEAT_STEP, 4},
        {RELEASE, 5, {}, DEBOUNCE_TIME, 4},
        {EXPIRE, 0, {padKey(1, 5, BTN_SOUTH_CODE, 0), release(5, BTN_SOUTH_CODE), padSyn(1)},
         REPEAT_INTERVAL - REPEAT_STEP, 4},
        {EXPIRE, 0, {repeat(4, KEY_CODE_A), key(4, KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL - 2 * REPEAT_STEP, 4},
        // A keyboard key's release still ends it.
        {RELEASE, 4, {}, DEBOUNCE_TIME, 4},
        {EXPIRE, 0, {key(4, KEY_CODE_A, 0), release(4, KEY_CODE_A), SYN}, -1, -1},
    }, {}, {{5, 1}, {10, 1}}},
    {"the d-pad drives the hat: up -1, down +1, both held 0, left and right on x",
     {{10, DPAD_UP}, {11, DPAD_DOWN}, {12, DPAD_LEFT}, {13, DPAD_RIGHT}}, {}, 0, {
        {PRESS, 10, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {press(10, DPAD_UP), padAxis(1, -1, HAT_Y_AXIS, -1), padSyn(1)}, -1, -1},
        {PRESS, 11, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {press(11, DPAD_DOWN), padAxis(1, -1, HAT_Y_AXIS, 0), padSyn(1)}, -1, -1},
        {RELEASE, 10, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {release(10, DPAD_UP), padAxis(1, -1, HAT_Y_AXIS, 1), padSyn(1)}, -1, -1},
        {RELEASE, 11, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {release(11, DPAD_DOWN), padAxis(1, -1, HAT_Y_AXIS, 0), padSyn(1)}, -1, -1},
        {PRESS, 12, {}, DEBOUNCE_TIME, -1},
        {PRESS, 13, {}, DEBOUNCE_TIME, -1},
        // Both at once: the axis stays 0, so no record, only the messages.
        {EXPIRE, 0, {press(12, DPAD_LEFT), press(13, DPAD_RIGHT)}, -1, -1},
        {RELEASE, 12, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {release(12, DPAD_LEFT), padAxis(1, -1, HAT_X_AXIS, 1), padSyn(1)}, -1, -1},
        {RELEASE, 13, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {release(13, DPAD_RIGHT), padAxis(1, -1, HAT_X_AXIS, 0), padSyn(1)}, -1, -1},
    }, {}, {{10, 1}, {11, 1}, {12, 1}, {13, 1}}},
    {"STICK: the directions of pad 2 are ABS_X and ABS_Y", {{10, DPAD_LEFT}, {11, DPAD_UP}}, {}, 0, {
        {PRESS, 10, {}, DEBOUNCE_TIME, -1},
        {PRESS, 11, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {press(10, DPAD_LEFT), press(11, DPAD_UP), padAxis(2, -1, STICK_X_AXIS, -1),
                     padAxis(2, -1, STICK_Y_AXIS, -1), padSyn(2)}, -1, -1},
    }, {}, {{10, 2}, {11, 2}}, 0x02},
    {"the combo's key may be a pad button", {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6}, BTN_SOUTH_CODE, {
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                     press(6, KEY_CODE_Y), SYN}, COMBO_TIME, 6},
        {EXPIRE, 0, {{ButtonStep::COMBO_NOTE, -1, BTN_SOUTH_CODE, 0}, padKey(3, -1, BTN_SOUTH_CODE, 1),
                     {ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US}, padSyn(3),
                     {ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US}, padKey(3, -1, BTN_SOUTH_CODE, 0),
                     {ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US}, padSyn(3),
                     {ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US}}, -1, 6},
    }, {}, {}, 0, 3},
    {"eager: a pad's press and release at their edges, no repeat",
     {{5, BTN_SOUTH_CODE}, {10, DPAD_RIGHT}}, {}, 0, {
        at(1000, PRESS, 5, {padKey(1, 5, BTN_SOUTH_CODE, 1), press(5, BTN_SOUTH_CODE), padSyn(1)}, 20, -1),
        at(1020, EXPIRE, 0, {}, -1, -1),
        at(1030, PRESS, 10, {press(10, DPAD_RIGHT), padAxis(1, -1, HAT_X_AXIS, 1), padSyn(1)}, 20, -1),
        at(1900, RELEASE, 10, {release(10, DPAD_RIGHT), padAxis(1, -1, HAT_X_AXIS, 0), padSyn(1)}, 20, -1),
        at(1950, RELEASE, 5, {padKey(1, 5, BTN_SOUTH_CODE, 0), release(5, BTN_SOUTH_CODE), padSyn(1)}, 20, -1),
    }, EAGER, {{5, 1}, {10, 1}}},
};

// Runs the pad table through the same driver as the keyboard's, with the device column filled in.
TEST(ButtonCore, GamepadCases)
{
    for (const Case &c : PAD_CASES)
        runCase(c);
}

// Hotkeys in virtual time, deferred mode too (it is handed the time when
// the map has hotkeys). Pins without keys unless the case gives them.
const std::vector<Case> HOTKEY_CASES = {
    {"a hotkey: pressed at its hold time, its members' repeat ended, released with the first member",
     {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                           press(6, KEY_CODE_Y), SYN}, 200, 6),
        at(220, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ESC, 1), -1, -1),
        // Once per hold.
        at(300, EXPIRE, 0, {}, -1, -1),
        at(900, RELEASE, 5, {}, DEBOUNCE_TIME, -1),
        at(920, EXPIRE, 0, std::vector<ButtonStep>{key(5, KEY_CODE_X, 0), release(5, KEY_CODE_X), SYN} +
                               hotkeyStroke(1, KEY_CODE_ESC, 0), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_ESC, 200)}},
    {"a bounce on a member starts the hold over", {}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 200, -1),
        at(100, BOUNCE, 5, {}, DEBOUNCE_TIME, -1),
        at(120, EXPIRE, 0, {}, 200, -1),
        at(220, EXPIRE, 0, {}, 100, -1),
        at(320, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ESC, 1), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_ESC, 200)}},
    // A member let go, or bouncing, within the debounce time before the
    // deadline: its edge is still to be judged, so the hotkey waits for the
    // sampling pass, which sees the release or starts the hold over.
    {"COMBO POWER 5 6 HOLD=3000: a member let go 15 ms before the deadline, no POWER", {}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 3000, -1),
        at(3005, RELEASE, 5, {}, DEBOUNCE_TIME, -1),
        at(3020, EXPIRE, 0, {}, 5, -1),
        at(3025, EXPIRE, 0, {}, -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_POWER, 3000)}},
    {"COMBO POWER 5 6 HOLD=3000: a bounce 15 ms before the deadline starts the hold over", {}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 3000, -1),
        at(3005, BOUNCE, 6, {}, DEBOUNCE_TIME, -1),
        at(3020, EXPIRE, 0, {}, 5, -1),
        at(3025, EXPIRE, 0, {}, 3000, -1),
        at(6025, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 1), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_POWER, 3000)}},
    {"eager: a member waiting for quiet at the deadline keeps the hotkey from firing", {}, {}, 0, {
        at(1000, PRESS, 5, {}, 20, -1),
        at(1000, PRESS, 6, {}, 20, -1),
        at(1020, EXPIRE, 0, {}, 180, -1),
        // An edge that changes nothing, then the release too soon after it.
        at(1185, BOUNCE, 5, {}, 15, -1),
        at(1190, RELEASE, 5, {}, 20, -1),
        at(1200, EXPIRE, 0, {}, 10, -1),
        at(1210, EXPIRE, 0, {}, 20, -1),
        at(1230, EXPIRE, 0, {}, -1, -1),
    }, EAGER, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_POWER, 200)}},
    {"eager, DEBOUNCE 100, HOLD=50: a member let go in its window at the deadline, no hotkey", {}, {}, 0, {
        at(1000, PRESS, 5, {}, 100, -1),
        at(1000, PRESS, 6, {}, 50, -1),
        at(1030, RELEASE, 5, {}, 70, -1),
        at(1050, EXPIRE, 0, {}, 50, -1),
        at(1100, EXPIRE, 0, {}, 100, -1),
        at(1200, EXPIRE, 0, {}, -1, -1),
    }, {100, true}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_POWER, 50)}},
    {"two hotkeys with their own hold times", {}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 200, -1),
        at(100, PRESS, 7, {}, DEBOUNCE_TIME, -1),
        at(100, PRESS, 8, {}, DEBOUNCE_TIME, -1),
        at(120, EXPIRE, 0, {}, 100, -1),
        at(220, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ESC, 1), 300, -1),
        at(520, EXPIRE, 0, hotkeyStroke(2, KEY_CODE_ENTER, 1), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_ESC, 200), hotkey({7, 8}, KEY_CODE_ENTER, 400)}},
    {"nested, complete together: the larger wins, the smaller waits for a new hold", {}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 7, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 500, -1),
        at(220, EXPIRE, 0, {}, 300, -1),
        at(520, EXPIRE, 0, hotkeyStroke(2, KEY_CODE_ENTER, 1), -1, -1),
        at(600, RELEASE, 7, {}, DEBOUNCE_TIME, -1),
        at(620, EXPIRE, 0, hotkeyStroke(2, KEY_CODE_ENTER, 0), -1, -1),
        at(700, RELEASE, 6, {}, DEBOUNCE_TIME, -1),
        at(720, EXPIRE, 0, {}, -1, -1),
        at(800, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(820, EXPIRE, 0, {}, 200, -1),
        at(1020, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ESC, 1), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_ESC, 200), hotkey({5, 6, 7}, KEY_CODE_ENTER, 500)}},
    // COMBO ESC 13 19 and COMBO POWER 13 19 5 HOLD=3000: 5 touched while
    // 13 and 19 are held. POWER stops being armed when 5 is let go, and
    // ESC's hold starts from that moment.
    {"a larger hotkey let go before it fires: the smaller one held inside it holds again", {}, {}, 0, {
        at(0, PRESS, 13, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 19, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, HOTKEY_HOLD, -1),
        at(500, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(520, EXPIRE, 0, {}, 3000, -1),
        // A bounce on the larger one's pin starts its hold over: still armed.
        at(600, BOUNCE, 5, {}, DEBOUNCE_TIME, -1),
        at(620, EXPIRE, 0, {}, 3000, -1),
        at(700, RELEASE, 5, {}, DEBOUNCE_TIME, -1),
        at(720, EXPIRE, 0, {}, HOTKEY_HOLD, -1),
        at(2220, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ESC, 1), -1, -1),
        at(5000, RELEASE, 13, {}, DEBOUNCE_TIME, -1),
        at(5020, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ESC, 0), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({13, 19}, KEY_CODE_ESC, HOTKEY_HOLD), hotkey({13, 19, 5}, KEY_CODE_POWER, 3000)}},
    {"eager: a larger hotkey let go before it fires: the smaller one held inside it holds again", {}, {}, 0, {
        at(1000, PRESS, 13, {}, 20, -1),
        at(1000, PRESS, 19, {}, 20, -1),
        at(1020, EXPIRE, 0, {}, HOTKEY_HOLD - 20, -1),
        at(1500, PRESS, 5, {}, 20, -1),
        at(1520, EXPIRE, 0, {}, 2980, -1),
        at(1700, RELEASE, 5, {}, 20, -1),
        at(1720, EXPIRE, 0, {}, HOTKEY_HOLD - 20, -1),
        at(3200, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ESC, 1), -1, -1),
        at(6000, RELEASE, 13, hotkeyStroke(1, KEY_CODE_ESC, 0), 20, -1),
    }, EAGER, {}, 0, KEYBOARD, {hotkey({13, 19}, KEY_CODE_ESC, HOTKEY_HOLD), hotkey({13, 19, 5}, KEY_CODE_POWER, 3000)}},
    {"a smaller hotkey held first gives way to a larger one completed later", {}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 500, -1),
        at(100, PRESS, 7, {}, DEBOUNCE_TIME, -1),
        at(120, EXPIRE, 0, {}, 200, -1),
        at(320, EXPIRE, 0, hotkeyStroke(2, KEY_CODE_ENTER, 1), -1, -1),
        at(520, EXPIRE, 0, {}, -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_ESC, 500), hotkey({5, 6, 7}, KEY_CODE_ENTER, 200)}},
    {"beside today's combo on the same pins: each fires at its own time",
     {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {5, 6}, KEY_CODE_ESC, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), key(6, KEY_CODE_Y, 1),
                           press(6, KEY_CODE_Y), SYN}, 200, 6),
        at(220, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ENTER, 1), 1300, -1),
        at(1520, EXPIRE, 0, stroke(KEY_CODE_ESC), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_ENTER, 200)}},
    {"a hotkey's key may be a pad button", {}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 50, -1),
        at(70, EXPIRE, 0, {{ButtonStep::HOTKEY_NOTE, 1, BTN_SOUTH_CODE, 1}, padKey(2, -1, BTN_SOUTH_CODE, 1),
                           padSyn(2)}, -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({5, 6}, BTN_SOUTH_CODE, 50, 2)}},
    {"eager: the hold counts from the report that completes it",
     {{5, KEY_CODE_X}, {6, KEY_CODE_Y}}, {}, 0, {
        at(1000, PRESS, 5, {key(5, KEY_CODE_X, 1), press(5, KEY_CODE_X), SYN}, 20, 5),
        at(1010, PRESS, 6, {key(6, KEY_CODE_Y, 1), press(6, KEY_CODE_Y), SYN}, 10, 6),
        at(1030, EXPIRE, 0, {}, 180, 6),
        at(1210, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_ENTER, 1), -1, -1),
        at(1300, RELEASE, 5, std::vector<ButtonStep>{key(5, KEY_CODE_X, 0), release(5, KEY_CODE_X), SYN} +
                                 hotkeyStroke(1, KEY_CODE_ENTER, 0), 20, -1),
    }, EAGER, {}, 0, KEYBOARD, {hotkey({5, 6}, KEY_CODE_ENTER, 200)}},
    // COMBO POWER 21 HOLD=3000: a long press on one button.
    {"one pin: pressed at the hold time, once per hold, released with the pin", {}, {}, 0, {
        at(0, PRESS, 21, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 3000, -1),
        at(3020, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 1), -1, -1),
        at(5000, EXPIRE, 0, {}, -1, -1),
        at(6000, RELEASE, 21, {}, DEBOUNCE_TIME, -1),
        at(6020, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 0), -1, -1),
        // A short press sends nothing.
        at(7000, PRESS, 21, {}, DEBOUNCE_TIME, -1),
        at(7020, EXPIRE, 0, {}, 3000, -1),
        at(8000, RELEASE, 21, {}, DEBOUNCE_TIME, -1),
        at(8020, EXPIRE, 0, {}, -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({21}, KEY_CODE_POWER, 3000)}},
    {"one pin: a bounce starts the hold over", {}, {}, 0, {
        at(0, PRESS, 21, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 3000, -1),
        at(2000, BOUNCE, 21, {}, DEBOUNCE_TIME, -1),
        at(2020, EXPIRE, 0, {}, 3000, -1),
        at(3020, EXPIRE, 0, {}, 2000, -1),
        at(5020, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 1), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({21}, KEY_CODE_POWER, 3000)}},
    {"one pin with its own key: the key types, its repeat ends when the hold fires",
     {{21, KEY_CODE_ENTER}}, {}, 0, {
        at(0, PRESS, 21, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {key(21, KEY_CODE_ENTER, 1), press(21, KEY_CODE_ENTER), SYN}, 500, 21),
        at(520, EXPIRE, 0, {repeat(21, KEY_CODE_ENTER), key(21, KEY_CODE_ENTER, 2), SYN}, 100, 21),
        at(620, EXPIRE, 0, {repeat(21, KEY_CODE_ENTER), key(21, KEY_CODE_ENTER, 2), SYN}, 95, 21),
        at(715, EXPIRE, 0, {repeat(21, KEY_CODE_ENTER), key(21, KEY_CODE_ENTER, 2), SYN}, 90, 21),
        at(805, EXPIRE, 0, {repeat(21, KEY_CODE_ENTER), key(21, KEY_CODE_ENTER, 2), SYN}, 85, 21),
        at(890, EXPIRE, 0, {repeat(21, KEY_CODE_ENTER), key(21, KEY_CODE_ENTER, 2), SYN}, 80, 21),
        at(970, EXPIRE, 0, {repeat(21, KEY_CODE_ENTER), key(21, KEY_CODE_ENTER, 2), SYN}, 50, 21),
        at(1020, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 1), -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({21}, KEY_CODE_POWER, 1000)}},
    {"one pin inside a larger hotkey: the larger, completed later, wins", {}, {}, 0, {
        at(0, PRESS, 13, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 1000, -1),
        at(100, PRESS, 19, {}, DEBOUNCE_TIME, -1),
        at(120, EXPIRE, 0, {}, 200, -1),
        at(320, EXPIRE, 0, hotkeyStroke(2, KEY_CODE_ESC, 1), -1, -1),
        at(2000, EXPIRE, 0, {}, -1, -1),
    }, {}, {}, 0, KEYBOARD, {hotkey({13}, KEY_CODE_POWER, 1000), hotkey({13, 19}, KEY_CODE_ESC, 200)}},
    {"eager: one pin, pressed at the hold time from its report, released with it", {}, {}, 0, {
        at(1000, PRESS, 21, {}, 20, -1),
        at(1020, EXPIRE, 0, {}, 2980, -1),
        at(4000, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 1), -1, -1),
        at(4500, RELEASE, 21, hotkeyStroke(1, KEY_CODE_POWER, 0), 20, -1),
        at(4520, EXPIRE, 0, {}, -1, -1),
    }, EAGER, {}, 0, KEYBOARD, {hotkey({21}, KEY_CODE_POWER, 3000)}},
    // COMBO POWER 21 HOLD=3000 TAP=ESC: a tap sends ESC, a hold POWER.
    {"tap or hold: a tap sends the tap key only, at the release", {}, {}, 0, {
        at(0, PRESS, 21, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 3000, -1),
        at(300, RELEASE, 21, {}, DEBOUNCE_TIME, -1),
        at(320, EXPIRE, 0, tapStroke(1, KEY_CODE_ESC), -1, -1),
    }, {}, {}, 0, KEYBOARD, {tapHotkey({21}, KEY_CODE_POWER, 3000, KEY_CODE_ESC)}},
    {"tap or hold: a hold sends the hold key only", {}, {}, 0, {
        at(0, PRESS, 21, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 3000, -1),
        at(3020, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 1), -1, -1),
        at(4000, RELEASE, 21, {}, DEBOUNCE_TIME, -1),
        at(4020, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 0), -1, -1),
    }, {}, {}, 0, KEYBOARD, {tapHotkey({21}, KEY_CODE_POWER, 3000, KEY_CODE_ESC)}},
    {"tap or hold: let go 5 ms before the hold time, the tap", {}, {}, 0, {
        at(0, PRESS, 21, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 3000, -1),
        at(3015, RELEASE, 21, {}, DEBOUNCE_TIME, -1),
        at(3035, EXPIRE, 0, tapStroke(1, KEY_CODE_ESC), -1, -1),
    }, {}, {}, 0, KEYBOARD, {tapHotkey({21}, KEY_CODE_POWER, 3000, KEY_CODE_ESC)}},
    {"tap or hold on two pins: a bounce is no tap, letting go of one is", {}, {}, 0, {
        at(0, PRESS, 5, {}, DEBOUNCE_TIME, -1),
        at(0, PRESS, 6, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 500, -1),
        at(100, BOUNCE, 5, {}, DEBOUNCE_TIME, -1),
        at(120, EXPIRE, 0, {}, 500, -1),
        at(200, RELEASE, 6, {}, DEBOUNCE_TIME, -1),
        at(220, EXPIRE, 0, tapStroke(1, KEY_CODE_ENTER), -1, -1),
        at(300, RELEASE, 5, {}, DEBOUNCE_TIME, -1),
        at(320, EXPIRE, 0, {}, -1, -1),
    }, {}, {}, 0, KEYBOARD, {tapHotkey({5, 6}, KEY_CODE_ESC, 500, KEY_CODE_ENTER)}},
    {"tap or hold inside a larger hotkey that fired: no tap", {}, {}, 0, {
        at(0, PRESS, 13, {}, DEBOUNCE_TIME, -1),
        at(20, EXPIRE, 0, {}, 1000, -1),
        at(100, PRESS, 19, {}, DEBOUNCE_TIME, -1),
        at(120, EXPIRE, 0, {}, 200, -1),
        at(320, EXPIRE, 0, hotkeyStroke(2, KEY_CODE_ESC, 1), -1, -1),
        at(400, RELEASE, 13, {}, DEBOUNCE_TIME, -1),
        at(420, EXPIRE, 0, hotkeyStroke(2, KEY_CODE_ESC, 0), -1, -1),
    }, {}, {}, 0, KEYBOARD, {tapHotkey({13}, KEY_CODE_POWER, 1000, KEY_CODE_ENTER),
                             hotkey({13, 19}, KEY_CODE_ESC, 200)}},
    {"eager tap or hold: a tap sends the tap key at the release's edge", {}, {}, 0, {
        at(1000, PRESS, 21, {}, 20, -1),
        at(1020, EXPIRE, 0, {}, 2980, -1),
        at(1300, RELEASE, 21, tapStroke(1, KEY_CODE_ESC), 20, -1),
        at(1320, EXPIRE, 0, {}, -1, -1),
    }, EAGER, {}, 0, KEYBOARD, {tapHotkey({21}, KEY_CODE_POWER, 3000, KEY_CODE_ESC)}},
    {"eager tap or hold: let go 1 ms before the hold time, the tap; a hold, the hold key", {}, {}, 0, {
        at(1000, PRESS, 21, {}, 20, -1),
        at(1020, EXPIRE, 0, {}, 2980, -1),
        at(3999, RELEASE, 21, tapStroke(1, KEY_CODE_ESC), 20, -1),
        at(4019, EXPIRE, 0, {}, -1, -1),
        at(5000, PRESS, 21, {}, 20, -1),
        at(5020, EXPIRE, 0, {}, 2980, -1),
        at(8000, EXPIRE, 0, hotkeyStroke(1, KEY_CODE_POWER, 1), -1, -1),
        at(8500, RELEASE, 21, hotkeyStroke(1, KEY_CODE_POWER, 0), 20, -1),
    }, EAGER, {}, 0, KEYBOARD, {tapHotkey({21}, KEY_CODE_POWER, 3000, KEY_CODE_ESC)}},
};

// In deferred mode a hold counts from the pass that sees the last member pressed: edges at 0, the
// pass at 20, a hold of 200, so the key at 220. In eager mode it counts from the edge: 1000 plus
// 200, so 180 left when the window ends at 1020. Any edge on a member starts the hold over, and an
// edge not yet judged at the deadline puts the firing off until it is.
TEST(ButtonCore, HotkeyCases)
{
    for (const Case &c : HOTKEY_CASES)
        runCase(c);
}

// An encoder of the map: pins A and B, its keys, the transitions a detent.
Encoder encoder(int pinA, int pinB, int32_t keyCw, int32_t keyCcw, uint8_t detent = ENCODER_DETENT,
                int deviceCw = KEYBOARD, int deviceCcw = KEYBOARD)
{
    // Positional, in the order of Encoder's fields: the two pins, the clockwise key, the other
    // key, then their devices, and the detent last. Swapping the pins turns the direction round:
    // for encoder(40, 96), pin 96 closing first is counter-clockwise.
    return {int16_t(pinA), int16_t(pinB), keyCw, keyCcw, uint8_t(deviceCw), uint8_t(deviceCcw), detent};
}
// A detent of encoder number (1..): its message with the run since the
// last reversal (+ clockwise), its key pressed and released, each closed.
std::vector<ButtonStep> detent(int number, int32_t code, int32_t run, int device = KEYBOARD)
{
    // The message carries the encoder's number in its pin field and the run in its value: 1, 2 for
    // two detents clockwise, then -1 after a reversal. The key goes down and up within the batch,
    // so a knob cannot leave a key held or start a repeat. A SYN after each half keeps the two
    // from merging into one report.
    return {{ButtonStep::ENCODER_NOTE, int16_t(number), code, run}, padKey(device, -1, code, 1), padSyn(device),
            padKey(device, -1, code, 0), padSyn(device)};
}

// The two keys most cases turn the knob into, one for each direction, so a wrong direction shows
// as a wrong code and not merely a wrong sign of the run.
constexpr int32_t KEY_CODE_UP = 103, KEY_CODE_DOWN = 108;
// Two pad buttons for the encoder whose keys go to a pad; both of its directions send to pad 2.
constexpr int32_t BTN_TL_CODE = 0x136, BTN_TR_CODE = 0x137;

// Encoder pins A 5 and B 6 (clockwise: A closes first, then B, then A
// opens, then B): every edge judged as it comes, in both modes, and never
// a wait of their own; a button beside them debounces as ever.
const std::vector<Case> ENCODER_CASES = {
    {"clockwise: a detent of four at the rest that completes it", {}, {}, 0, {
        at(0, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(2, RELEASE, 5, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 6, detent(1, KEY_CODE_UP, 1), NO_TIMEOUT, -1),
        at(4, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(5, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(6, RELEASE, 5, {}, NO_TIMEOUT, -1),
        at(7, RELEASE, 6, detent(1, KEY_CODE_UP, 2), NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN)}},
    {"counter-clockwise, then clockwise: the run starts again", {}, {}, 0, {
        at(0, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(2, RELEASE, 6, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 5, detent(1, KEY_CODE_DOWN, -1), NO_TIMEOUT, -1),
        at(4, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(5, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(6, RELEASE, 5, {}, NO_TIMEOUT, -1),
        at(7, RELEASE, 6, detent(1, KEY_CODE_UP, 1), NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN)}},
    {"a bounce on one pin at every edge cancels itself", {}, {}, 0, {
        at(0, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(0, RELEASE, 5, {}, NO_TIMEOUT, -1),
        at(0, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(1, RELEASE, 6, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(2, RELEASE, 5, {}, NO_TIMEOUT, -1),
        at(2, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(2, RELEASE, 5, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 6, detent(1, KEY_CODE_UP, 1), NO_TIMEOUT, -1),
        at(3, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 6, {}, NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN)}},
    {"a reversal in the middle of a detent sends nothing", {}, {}, 0, {
        at(0, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(2, RELEASE, 6, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 5, {}, NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN)}},
    {"an impossible jump of both pins, on an expander, is ignored", {}, {}, 0, {
        at(0, PRESS, 32, {}, NO_TIMEOUT, -1),
        at(1, JUMP, 32, {}, NO_TIMEOUT, -1),
        at(2, PRESS, 32, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 32, {}, NO_TIMEOUT, -1),
        at(4, RELEASE, 33, {}, NO_TIMEOUT, -1),
        // From rest again, a whole detent counts.
        at(5, PRESS, 32, {}, NO_TIMEOUT, -1),
        at(6, PRESS, 33, {}, NO_TIMEOUT, -1),
        at(7, RELEASE, 32, {}, NO_TIMEOUT, -1),
        at(8, RELEASE, 33, detent(1, KEY_CODE_UP, 1), NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(32, 33, KEY_CODE_UP, KEY_CODE_DOWN)}},
    {"an encoder on an expander chip, A on port A and B on port B, its keys on a pad", {}, {}, 0, {
        at(0, PRESS, 96, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 40, {}, NO_TIMEOUT, -1),
        at(2, RELEASE, 96, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 40, detent(1, BTN_TR_CODE, -1, 2), NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(40, 96, BTN_TL_CODE, BTN_TR_CODE, 4, 2, 2)}},
    {"DETENT=2: both at rest, open and closed, end a detent", {}, {}, 0, {
        at(0, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 6, detent(1, KEY_CODE_UP, 1), NO_TIMEOUT, -1),
        at(2, RELEASE, 5, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 6, detent(1, KEY_CODE_UP, 2), NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN, 2)}},
    {"DETENT=1: every transition, either way", {}, {}, 0, {
        at(0, PRESS, 5, detent(1, KEY_CODE_UP, 1), NO_TIMEOUT, -1),
        at(1, PRESS, 6, detent(1, KEY_CODE_UP, 2), NO_TIMEOUT, -1),
        at(2, RELEASE, 6, detent(1, KEY_CODE_DOWN, -1), NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN, 1)}},
    {"two encoders, each its own decoder", {}, {}, 0, {
        at(0, PRESS, 5, {}, NO_TIMEOUT, -1),
        at(0, PRESS, 8, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 6, {}, NO_TIMEOUT, -1),
        at(1, PRESS, 7, {}, NO_TIMEOUT, -1),
        at(2, RELEASE, 5, {}, NO_TIMEOUT, -1),
        at(2, RELEASE, 8, {}, NO_TIMEOUT, -1),
        at(3, RELEASE, 6, detent(1, KEY_CODE_UP, 1), NO_TIMEOUT, -1),
        at(3, RELEASE, 7, detent(2, KEY_CODE_X, -1), NO_TIMEOUT, -1),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN), encoder(7, 8, KEY_CODE_Y, KEY_CODE_X)}},
    {"deferred: a knob turning neither starts nor moves another button's wait", {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(0, PRESS, 17, {}, DEBOUNCE_TIME, -1),
        at(5, PRESS, 5, {}, 15, -1),
        at(10, PRESS, 6, {}, 10, -1),
        at(12, RELEASE, 17, {}, DEBOUNCE_TIME, -1),
        at(13, PRESS, 17, {}, DEBOUNCE_TIME, -1),
        at(15, RELEASE, 5, {}, 18, -1),
        at(19, RELEASE, 6, detent(1, KEY_CODE_UP, 1), 14, -1),
        at(33, EXPIRE, 0, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, REPEAT_DELAY, 17),
        // The repeat's wait is kept by the clock while the knob turns.
        at(100, PRESS, 5, {}, REPEAT_DELAY - 67, 17),
        at(533, PRESS, 6, {{ButtonStep::REPEAT_NOTE, 17, KEY_CODE_ENTER, 0}, key(17, KEY_CODE_ENTER, 2), SYN},
           REPEAT_INTERVAL, 17),
    }, {}, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN)}},
    {"eager: the knob opens no window, a button still ignores its bounces in its own", {{17, KEY_CODE_ENTER}}, {}, 0, {
        at(0, PRESS, 17, {key(17, KEY_CODE_ENTER, 1), press(17, KEY_CODE_ENTER), SYN}, DEBOUNCE_TIME, 17),
        at(5, PRESS, 5, {}, 15, 17),
        at(7, RELEASE, 17, {}, 13, 17),
        at(8, PRESS, 17, {}, 12, 17),
        at(10, PRESS, 6, {}, 10, 17),
        at(15, RELEASE, 5, {}, 5, 17),
        at(19, RELEASE, 6, detent(1, KEY_CODE_UP, 1), 1, 17),
        at(20, EXPIRE, 0, {}, REPEAT_DELAY - 20, 17),
        at(40, RELEASE, 17, {key(17, KEY_CODE_ENTER, 0), release(17, KEY_CODE_ENTER), SYN}, DEBOUNCE_TIME, -1),
    }, EAGER, {}, 0, KEYBOARD, {}, {encoder(5, 6, KEY_CODE_UP, KEY_CODE_DOWN)}},
};

// Clockwise from rest the pair (A, B) reads 10, 11, 01, 00, and the default detent is reported at
// the fourth change. A bounce goes one change forward and one back, so it adds nothing, which is
// why these pins need no debounce wait and their time-out stays unlimited. After the impossible
// jump the knob gets back to rest without a detent, and the next four changes give exactly one.
TEST(ButtonCore, EncoderCases)
{
    for (const Case &c : ENCODER_CASES)
        runCase(c);
}

// A reload during a hold, as the configuration cycle makes it: the hold
// ends; a hotkey held through it, fired or not, sends nothing until its
// pins are let go and held again.
TEST(ButtonCore, ReloadDuringAHotkeyHold)
{
    // Four runs: both modes, each with the hotkey still counting and already pressed. From the
    // reload on the expectations are the same for all of them.
    for (bool eager : {false, true}) {
        for (bool fired : {false, true}) {
            SCOPED_TRACE(std::string(eager ? "eager" : "deferred") + (fired ? ", fired" : ", armed"));
            PinMap map;
            clearPinMap(map);
            map.hotkeys[0] = hotkey({5, 6}, KEY_CODE_ESC, 200);
            map.hotkeyCount = 1;
            // The map is built by hand here, so the members have to be entered in hotkeyPins as
            // well as in the hotkey.
            pinSetAdd(map.hotkeyPins, 5);
            pinSetAdd(map.hotkeyPins, 6);
            map.debounce.eager = eager;
            ButtonCore core;
            ButtonBatch batch;
            // Pressed at 0, the hotkey is complete at 20 ms in deferred mode and at once in eager
            // mode, so a hold of 200 ms ends at 220 or 200 ms.
            holdFiveAndSix(core, map, 0, batch);
            if (fired) {
                // 220 ms is late enough for both modes. The three steps are the hotkey's message,
                // its record and a SYN; pins 5 and 6 have no keys and add nothing.
                core.expire(map, 220000, batch);
                ASSERT_EQ(batch.count, 3);
            }
            core.forgetPins();
            // Both members read as still held. Settling takes that as the starting state, not as a
            // new press, so the hotkey is not armed by it.
            core.setLines((1u << 5) | (1u << 6));
            core.settle(map);
            core.endRepeat();
            EXPECT_EQ(core.timeout(map, 300000), NO_TIMEOUT);
            // Far beyond any hold time counted from the reload at about 300 ms, so a hotkey
            // wrongly armed by the settling would show up here.
            core.expire(map, 1000000, batch);
            EXPECT_EQ(batch.count, 0);
            // Letting one member go sends no release either, even in the run where the key had
            // been pressed: that press belonged to the time before the reload.
            core.setLine(6, false);
            core.lineActivity(map, 1100000, batch);
            core.expire(map, 1120000, batch);
            EXPECT_EQ(batch.count, 0);
            // One member pressed again is enough to complete the hotkey, as 5 was held all along.
            // The hold runs to 1420 ms in deferred mode, from the pass at 1220, and to 1400 in
            // eager mode, so the expiry at 1420 finds it due in both.
            core.setLine(6, true);
            core.lineActivity(map, 1200000, batch);
            core.expire(map, 1220000, batch);
            core.expire(map, 1420000, batch);
            EXPECT_EQ(std::vector<ButtonStep>(batch.step, batch.step + batch.count),
                      hotkeyStroke(1, KEY_CODE_ESC, 1));
        }
    }
}

// The clock stays at 0 throughout. A deferred map without hotkeys or encoders keeps its waits as
// lengths, so each expire stands for the current wait having run out, however long it was.
TEST(ButtonCore, RepeatScheduleShrinksToThirtyAndStays)
{
    PinMap map;
    clearPinMap(map);
    map.pinKey[17] = KEY_CODE_ENTER;
    ButtonCore core;
    ButtonBatch batch;
    core.setLine(17, true);
    core.lineActivity(map, 0, batch);
    // This expiry is the sampling pass: it reports the press and starts the repeat with its first,
    // longer wait.
    core.expire(map, 0, batch);
    ASSERT_EQ(core.timeout(map, 0), REPEAT_DELAY);
    std::vector<int32_t> waits;
    // Eighteen rounds reach past the end of the shrinking: from 100 down to 30 in steps of 5 is
    // fifteen waits, and three more show that it stays at 30.
    for (int i = 0; i < 18; i++) {
        core.expire(map, 0, batch);
        EXPECT_EQ(std::vector<ButtonStep>(batch.step, batch.step + batch.count),
                  (std::vector<ButtonStep>{repeat(17, KEY_CODE_ENTER), key(17, KEY_CODE_ENTER, 2), SYN}));
        // The wait read after a repeat is the one before the next, so the list begins with
        // REPEAT_INTERVAL; the initial REPEAT_DELAY was checked above.
        waits.push_back(core.timeout(map, 0));
    }
    std::vector<int32_t> expected = {100, 95, 90, 85, 80, 75, 70, 65, 60,
                                     55,  50, 45, 40, 35, 30, 30, 30, 30};
    EXPECT_EQ(waits, expected);
}

// The same schedule in eager mode, from the press record's time.
TEST(ButtonCore, EagerRepeatScheduleShrinksToThirtyAndStays)
{
    PinMap map;
    clearPinMap(map);
    map.pinKey[17] = KEY_CODE_ENTER;
    map.debounce.eager = true;
    ButtonCore core;
    ButtonBatch batch;
    // The start is not 0, so a deadline kept as a bare length instead of a time on the clock would
    // give wrong waits.
    int64_t nowUs = 5000000;
    core.setLine(17, true);
    core.lineActivity(map, nowUs, batch);
    // The record, its message and the SYN come with the edge, without an expiry in between.
    ASSERT_EQ(batch.count, 3);
    nowUs += 1000 * int64_t(DEBOUNCE_TIME);
    core.expire(map, nowUs, batch);
    // The end of the window reports nothing but wakes the loop, and the repeat's 500 ms have been
    // running since the press: 480 are left.
    ASSERT_EQ(core.timeout(map, nowUs), REPEAT_DELAY - DEBOUNCE_TIME);
    std::vector<int32_t> waits;
    for (int i = 0; i < 18; i++) {
        // Moves the clock by exactly what the core asked for, so no repeat is late and each
        // interval can be compared as it stands. The first round goes from 5020 ms to 5500 ms,
        // which is the press plus REPEAT_DELAY.
        nowUs += 1000 * int64_t(core.timeout(map, nowUs));
        core.expire(map, nowUs, batch);
        EXPECT_EQ(std::vector<ButtonStep>(batch.step, batch.step + batch.count),
                  (std::vector<ButtonStep>{repeat(17, KEY_CODE_ENTER), key(17, KEY_CODE_ENTER, 2), SYN}));
        waits.push_back(core.timeout(map, nowUs));
    }
    // The same numbers as in deferred mode: the two modes differ in where the schedule starts and
    // not in how it shrinks.
    std::vector<int32_t> expected = {100, 95, 90, 85, 80, 75, 70, 65, 60,
                                     55,  50, 45, 40, 35, 30, 30, 30, 30};
    EXPECT_EQ(waits, expected);
}

// A deadline less than a millisecond away is waited for as one: poll's
// time-out never ends a window early.
TEST(ButtonCore, EagerTimeOutRoundsUp)
{
    PinMap map;
    clearPinMap(map);
    map.pinKey[17] = KEY_CODE_ENTER;
    map.debounce.eager = true;
    ButtonCore core;
    ButtonBatch batch;
    core.setLine(17, true);
    core.lineActivity(map, 1234, batch); // the window ends at 21234 us
    // The time that is left, rounded up: at 1235 us it is 19999 us, so 20 ms; at 2234 exactly
    // 19000, so 19; at 21233 a single microsecond, still 1. From the deadline on the answer is 0.
    // It must not go below that for a deadline long past, as at 30000, since poll takes a negative
    // time-out as no limit.
    const std::pair<int64_t, int32_t> cases[] = {
        {1234, 20}, {1235, 20}, {2234, 19}, {21000, 1}, {21233, 1}, {21234, 0}, {30000, 0},
    };
    for (auto [nowUs, timeout] : cases)
        EXPECT_EQ(core.timeout(map, nowUs), timeout) << "at " << nowUs << " us";
}

// Buttons held when a configuration comes into service send no press; a
// release after it is reported. Pins set through the expander bytes land on
// their own pins only.
TEST(ButtonCore, SettledPinsAndExpanderBytes)
{
    // Both modes are held to the same expectations, with the batches of the edge and of the expiry
    // joined, so it does not matter which of the two gives the report.
    for (bool eager : {false, true}) {
        SCOPED_TRACE(eager ? "eager" : "deferred");
        PinMap map;
        clearPinMap(map);
        map.pinKey[3] = KEY_CODE_A;
        map.pinKey[40] = KEY_CODE_B;  // chip 1, bit 0
        map.pinKey[95] = KEY_CODE_X;  // chip 7, bit 7
        map.pinKey[100] = KEY_CODE_A; // chip 0, port B bit 4
        map.pinKey[159] = KEY_CODE_B; // chip 7, port B bit 7
        map.debounce.eager = eager;
        ButtonCore core;
        ButtonBatch batch;
        std::vector<ButtonStep> out;
        // What one wake-up on the lines and the wait after it give.
        auto wakeUp = [&](int64_t nowUs) {
            // Eager mode answers here and deferred mode in the expire below. The first batch has
            // to be copied out before the second call, which reuses it.
            core.lineActivity(map, nowUs, batch);
            out.assign(batch.step, batch.step + batch.count);
            // A debounce time later, which is where a deferred sample is taken; in eager mode it
            // closes the window so that the next wake-up starts with quiet pins.
            core.expire(map, nowUs + 1000 * DEBOUNCE_TIME, batch);
            out.insert(out.end(), batch.step, batch.step + batch.count);
        };
        core.setLines(1u << 3);
        // One byte each for a chip and a side: 0x01 on chip 1 is pin 40, 0x80 on chip 7 is pin 95,
        // and on port B 0x10 on chip 0 is pin 100 and 0x80 on chip 7 is pin 159.
        core.setExpanderPins(1, PORT_A, 0x01);
        core.setExpanderPins(7, PORT_A, 0x80);
        core.setExpanderPins(0, PORT_B, 0x10);
        core.setExpanderPins(7, PORT_B, 0x80);
        for (int pin : {3, 40, 95, 100, 159})
            EXPECT_TRUE(core.isPressed(pin)) << pin;
        // The pins a wrong bit, chip or side would hit: the neighbours of the pressed ones, 96
        // where port B begins right after pin 95, 104 as the port B counterpart of pin 40, and 152
        // as the first pin of the last port.
        for (int pin : {2, 4, 39, 41, 94, 96, 99, 101, 104, 152, 158})
            EXPECT_FALSE(core.isPressed(pin)) << pin;
        // Takes the present levels as already reported, so the wake-up that follows finds five
        // held pins and no change.
        core.settle(map);
        wakeUp(1000000);
        EXPECT_TRUE(out.empty());
        // Clears the whole port of chip 1, on which pin 40 was the one pin held, so a single
        // release is due. Pin 95 on the same side but another chip must stay pressed.
        core.setExpanderPins(1, PORT_A, 0x00);
        wakeUp(2000000);
        EXPECT_EQ(out, (std::vector<ButtonStep>{key(40, KEY_CODE_B, 0), release(40, KEY_CODE_B), SYN}));
        EXPECT_TRUE(core.isPressed(95));
        core.setExpanderPins(0, PORT_B, 0x00);
        wakeUp(3000000);
        EXPECT_EQ(out, (std::vector<ButtonStep>{key(100, KEY_CODE_A, 0), release(100, KEY_CODE_A), SYN}));
        EXPECT_TRUE(core.isPressed(159));
        // One pin from each of the three groups, lines, port A and port B, is checked after this,
        // since each group is set by a call of its own.
        core.forgetPins();
        EXPECT_FALSE(core.isPressed(3));
        EXPECT_FALSE(core.isPressed(95));
        EXPECT_FALSE(core.isPressed(159));
    }
}

// Every pin changing in one pass is the largest deferred batch: it must fit.
TEST(ButtonCore, AllPinsInOnePassFitTheBatch)
{
    PinMap map;
    clearPinMap(map);
    ButtonCore core;
    // setLine takes any pin number here, expander pins included, which avoids building the port
    // bytes. The codes are pin + 1, so each pin has its own code and none has 0.
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        map.pinKey[pin] = 1 + pin;
        core.setLine(pin, true);
    }
    ButtonBatch batch;
    core.lineActivity(map, 0, batch);
    core.expire(map, 0, batch);
    // Two steps a pin, record and message, and one SYN, as all the pins are the keyboard's.
    ASSERT_EQ(batch.count, 2 * PIN_COUNT + 1);
    // BATCH_STEPS is the size to raise if pins are added or a pin comes to give more steps; this
    // assertion is what ties the two together.
    ASSERT_LE(batch.count, BATCH_STEPS);
    EXPECT_EQ(batch.step[2 * PIN_COUNT], SYN);
    // With two steps a pin in pin order, the record of pin n stands at 2n and its message right
    // after it. Pin 95 is the last of port A and 159 the last of port B.
    EXPECT_EQ(batch.step[2 * 95], key(95, 96, 1));
    EXPECT_EQ(batch.step[2 * 159], key(159, 160, 1));
}

// Deferred mode's largest expiry: every hotkey due, so pressed, and in the
// same sampling pass every pin changing, on every device, which lets every
// hotkey go again. The lines read released without an edge, as the
// character device's levels read before the pass can say when edge events
// were lost; the expander pins were pressed.
TEST(ButtonCore, HotkeysPressedAndReleasedInOneExpiryFitTheBatch)
{
    const int64_t MS = 1000;
    PinMap map;
    clearPinMap(map);
    // Spreading the pins over the devices in turn makes the pass owe a SYN to every device, which
    // is the most it can add.
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        map.pinKey[pin] = 1 + pin;
        map.pinDevice[pin] = uint8_t(pin % OUTPUT_DEVICES);
    }
    // Hotkey h on lines 2h and 2h + 1, completed 100 ms after the one
    // before, held so that every hold ends at 3020 ms.
    for (int h = 0; h < HOTKEY_COUNT; h++) {
        // Hotkey h is complete at 100h + 20 ms and held 3000 - 100h ms, so the sum is 3020 for
        // each: h = 1 gives 120 + 2900. The codes count up from ESC, so a hotkey reported out of
        // order would be seen.
        map.hotkeys[h] = hotkey({2 * h, 2 * h + 1}, KEY_CODE_ESC + h, 3000 - 100 * h);
        pinSetAdd(map.hotkeyPins, 2 * h);
        pinSetAdd(map.hotkeyPins, 2 * h + 1);
    }
    map.hotkeyCount = HOTKEY_COUNT;
    ButtonCore core;
    ButtonBatch batch;
    core.settle(map);
    // Completed one by one and not together, so each pair's batch can be checked on its own before
    // the large expiry.
    for (int h = 0; h < HOTKEY_COUNT; h++) {
        core.setLine(2 * h, true);
        core.setLine(2 * h + 1, true);
        core.lineActivity(map, 100 * h * MS, batch);
        core.expire(map, (100 * h + DEBOUNCE_TIME) * MS, batch);
        ASSERT_EQ(batch.count, 6) << "hotkey " << h; // two records, their messages, a SYN each
    }
    for (int pin = FIRST_EXPANDER_PIN; pin < PIN_COUNT; pin++)
        core.setLine(pin, true);
    // The edge of the expander pins at 3000 ms sets the sampling pass for 3020 ms, the same moment
    // at which the holds end.
    core.lineActivity(map, 3000 * MS, batch);
    ASSERT_EQ(core.timeout(map, 3000 * MS), DEBOUNCE_TIME);
    // Changes the levels without a lineActivity call, so no edge is recorded on a member and the
    // hotkeys still count as held when they come due. The sampling pass inside the same expiry
    // then finds the lines released.
    core.setLines(0);
    core.expire(map, 3020 * MS, batch);

    // What the presses take, and the releases take as much again: one message, one record and one
    // SYN for each hotkey.
    const int hotkeySteps = HOTKEY_COUNT * HOTKEY_STEPS;
    // In the order of the batch: the hotkeys' presses, a record and a message for every pin, a SYN
    // for every device, the hotkeys' releases. The sum needs every line to belong to a hotkey, as
    // a line that was never pressed would report nothing in the pass.
    ASSERT_EQ(batch.count, hotkeySteps + 2 * PIN_COUNT + OUTPUT_DEVICES + hotkeySteps);
    ASSERT_LE(batch.count, BATCH_STEPS);
    std::vector<ButtonStep> out(batch.step, batch.step + batch.count);
    std::vector<ButtonStep> pressed, released;
    // Both lists run in the map's order, since hotkeys due or released at the same time are
    // reported by number.
    for (int h = 0; h < HOTKEY_COUNT; h++) {
        pressed = pressed + hotkeyStroke(h + 1, KEY_CODE_ESC + h, 1);
        released = released + hotkeyStroke(h + 1, KEY_CODE_ESC + h, 0);
    }
    EXPECT_EQ(std::vector<ButtonStep>(out.begin(), out.begin() + hotkeySteps), pressed);
    // The pass begins with pin 0 on device 0, code 1, and value 0 because the lines were let go.
    EXPECT_EQ(out[hotkeySteps], padKey(0, 0, 1, 0));
    // The last pin's record, one before its message at the end of the pins' part. Its value is 1:
    // the expander pins are pressed in the very pass that releases the lines.
    EXPECT_EQ(out[hotkeySteps + 2 * PIN_COUNT - 2], padKey((PIN_COUNT - 1) % OUTPUT_DEVICES, PIN_COUNT - 1, PIN_COUNT, 1));
    EXPECT_EQ(out[hotkeySteps + 2 * PIN_COUNT + OUTPUT_DEVICES - 1], padSyn(OUTPUT_DEVICES - 1));
    EXPECT_EQ(std::vector<ButtonStep>(out.end() - hotkeySteps, out.end()), released);
}

// Eager mode's largest wake-up: every other pin reporting as its wait for
// quiet ends, and the combo's stroke due at the same time.
TEST(ButtonCore, EagerReportsAndAComboStrokeFitTheBatch)
{
    // In eager mode reports usually come pin by pin, so it takes some staging to make them fall
    // together: the waits for quiet of all the pins but two are made to end at the moment the
    // combo is due.
    PinMap map;
    clearPinMap(map);
    map.debounce.eager = true;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        map.pinKey[pin] = 1 + pin;
    pinSetAdd(map.comboMask, 0);
    pinSetAdd(map.comboMask, 1);
    map.comboKey = KEY_CODE_ESC;
    ButtonCore core;
    ButtonBatch batch;
    const int64_t MS = 1000;
    core.setLine(0, true);
    core.setLine(1, true);
    // Both presses are reported at time 0 and complete the combo there, which also ends their
    // repeat, so nothing but the combo is due until 1500 ms.
    core.lineActivity(map, 0, batch); // the combo fires at 1500 ms
    // Every other pin: an edge that changes nothing, then a press too soon after
    // it, which waits for quiet until 1500 ms.
    for (bool pressed : {false, true}) {
        for (int pin = 2; pin < PIN_COUNT; pin++)
            core.setLine(pin, pressed);
        // At 1470 ms the pins are set to the level they already have, at 1480 they are pressed.
        // Ten milliseconds is less than the 20 of quiet an eager report needs, so the press is
        // held back until 1480 + 20 = 1500 ms, and neither call gives a step.
        core.lineActivity(map, pressed ? 1480 * MS : 1470 * MS, batch);
        EXPECT_EQ(batch.count, 0);
    }
    ASSERT_EQ(core.timeout(map, 1480 * MS), 20);
    core.expire(map, 1500 * MS, batch);
    // Two steps for each of the held-back pins, one SYN for them together, and then the combo's
    // stroke, which comes after the reports.
    ASSERT_EQ(batch.count, 2 * (PIN_COUNT - 2) + 1 + COMBO_STEPS);
    ASSERT_LE(batch.count, BATCH_STEPS);
    // Pins 0 and 1 were reported at the start, so the batch begins with pin 2 and its code 3.
    EXPECT_EQ(batch.step[0], key(2, 3, 1));
    EXPECT_EQ(batch.step[2 * (PIN_COUNT - 2) - 1], press(PIN_COUNT - 1, PIN_COUNT));
    EXPECT_EQ(batch.step[2 * (PIN_COUNT - 2)], SYN);
    // The stroke is compared as a whole, so a batch that cut it short or mixed the pins' SYN into
    // it would fail here.
    std::vector<ButtonStep> tail(batch.step + 2 * (PIN_COUNT - 2) + 1, batch.step + batch.count);
    EXPECT_EQ(tail, stroke(KEY_CODE_ESC));
}

} // namespace

namespace {

// The loop around the core in virtual time: the edges at their times (in
// us), each read in a wake-up of its own, and the waits that run out
// between them as poll's time-outs would. What the core gives, with when.
struct Edge {
    // Lists of edges are taken in the order given, so they must be sorted by time before they
    // reach runEdges.
    int64_t atUs;
    int pin;
    bool pressed;
};
// The steps themselves carry no time, so the time of the call that gave them is put beside them
// here.
struct Given {
    int64_t atUs;
    ButtonStep step;
};
// Plays the edges against the core's own time-outs: before each edge it runs the waits that end by
// then, then it sets the level and has it judged. After the last edge it goes on to untilUs. To
// carry on with a core that has been used before, sinceUs must be the time the previous run
// reached.
std::vector<Given> runEdges(ButtonCore &core, const PinMap &map, const std::vector<Edge> &edges,
                            int64_t untilUs, int64_t sinceUs = 0)
{
    std::vector<Given> given;
    ButtonBatch batch;
    // A time-out counts from the last call, so this must move with every call of the core, edges
    // included; collect does that.
    int64_t waitFrom = sinceUs; // when the core was last called
    auto collect = [&](int64_t nowUs) {
        for (int i = 0; i < batch.count; i++)
            given.push_back({nowUs, batch.step[i]});
        waitFrom = nowUs;
    };
    // A wait that ends exactly at the limit still runs, so a deadline at the time of an edge comes
    // before the edge. The time-out is asked for again after each expiry, because one expiry can
    // start the next wait, as a repeat does.
    auto expireUntil = [&](int64_t limitUs) {
        for (int32_t t = core.timeout(map, waitFrom); t != NO_TIMEOUT && waitFrom + t * 1000 <= limitUs;
             t = core.timeout(map, waitFrom)) {
            core.expire(map, waitFrom + t * 1000, batch);
            collect(waitFrom + t * 1000);
        }
    };
    // Every edge has a lineActivity call of its own, so two edges at the same time are judged one
    // after the other and not together.
    for (const Edge &e : edges) {
        expireUntil(e.atUs);
        core.setLine(e.pin, e.pressed);
        core.lineActivity(map, e.atUs, batch);
        collect(e.atUs);
    }
    expireUntil(untilUs);
    return given;
}

// Line 19 changing every periodUs from 0 to endUs, and 17 pressed at
// pressUs and released at releaseUs.
std::vector<Edge> chatterBeside(int64_t periodUs, int64_t endUs, int64_t pressUs, int64_t releaseUs)
{
    std::vector<Edge> edges;
    bool level = false;
    for (int64_t t = 0; t < endUs; t += periodUs) {
        if (pressUs >= t && pressUs < t + periodUs)
            edges.push_back({pressUs, 17, true});
        if (releaseUs >= t && releaseUs < t + periodUs)
            edges.push_back({releaseUs, 17, false});
        level = !level;
        // The comparison adds 0 or 1: when 17 changes at the very time of an edge of 19, the edge
        // of 19 comes one microsecond later. std::sort promises no order between equal times, so
        // this keeps the result fixed.
        edges.push_back({t + (t == pressUs || t == releaseUs), 19, level});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.atUs < b.atUs; });
    return edges;
}

// A key record, with when.
struct Record {
    // Times in whole milliseconds, without the pin or the device, so the expected lists stay short
    // and can be compared as whole vectors.
    int64_t atMs;
    int32_t code, value;
    bool operator==(const Record &) const = default;
};
// The test library finds this by the type of its argument, so it has to stay in the namespace
// Record is in; without it a failure would print the raw bytes.
void PrintTo(const Record &r, std::ostream *out)
{
    *out << "{at " << r.atMs << " ms, code " << r.code << ", value " << r.value << "}";
}

// The time of the first matching record, in microseconds, or -1 when there is none. A missing
// record therefore fails the lower-bound checks, and a test that wants no record compares with -1.
int64_t whenKey(const std::vector<Given> &given, int32_t code, int32_t value)
{
    for (const Given &g : given)
        if (g.step.kind == ButtonStep::KEY && g.step.code == code && g.step.value == value)
            return g.atUs;
    return -1;
}

} // namespace

// Deferred mode: a line whose edges never leave the debounce time quiet
// (every 5 ms, too slow to count as chatter) still lets another button's
// press and release through, each a debounce time or more after its edge
// and at most five debounce times after the line's edge before it, even
// one that lands just before a pass at the bound.
TEST(ButtonCore, DeferredPassWaitsAtMostFiveDebounceTimes)
{
    struct Row {
        int32_t debounceTime;
        int64_t pressMs, releaseMs;
    } rows[] = {
        {DEBOUNCE_TIME, 203, 1003},
        {10, 203, 1003},
        // 4 ms before the first pass at the bound (85 ms, 45 ms), and before
        // one of those that follow it.
        {DEBOUNCE_TIME, 81, 1001},
        {10, 41, 1001},
    };
    // Each row has its own map and core, and the debounce time varies, so the bound is tested as a
    // multiple and not as a fixed number of milliseconds.
    for (const Row &row : rows) {
        int32_t debounceTime = row.debounceTime;
        SCOPED_TRACE("DEBOUNCE " + std::to_string(debounceTime) + ", pressed at " + std::to_string(row.pressMs) +
                     " ms, released at " + std::to_string(row.releaseMs) + " ms");
        PinMap map;
        clearPinMap(map);
        map.pinKey[17] = KEY_CODE_ENTER;
        map.pinKey[19] = KEY_CODE_X;
        map.debounce.debounceTime = debounceTime;
        ButtonCore core;
        const int64_t MS = 1000, BOUND = SAMPLE_BOUND_DEBOUNCES * debounceTime * MS, DEBOUNCE = debounceTime * MS;
        std::vector<Given> given = runEdges(
            core, map, chatterBeside(5 * MS, 2000 * MS, row.pressMs * MS, row.releaseMs * MS), 3000 * MS);
        int64_t pressed = whenKey(given, KEY_CODE_ENTER, 1);
        int64_t released = whenKey(given, KEY_CODE_ENTER, 0);
        // The line's edge before each: on the 5 ms.
        int64_t lineBeforePress = row.pressMs / 5 * 5 * MS, lineBeforeRelease = row.releaseMs / 5 * 5 * MS;
        // For a press at 203 ms and a debounce time of 20 the record must come from 223 to 300 ms:
        // at least one debounce time after the press, at most five after the other line's edge at
        // 200. The integer division above gives that 200.
        EXPECT_GE(pressed, row.pressMs * MS + DEBOUNCE);
        EXPECT_LE(pressed, lineBeforePress + BOUND);
        EXPECT_GE(released, row.releaseMs * MS + DEBOUNCE);
        EXPECT_LE(released, lineBeforeRelease + BOUND);
    }
}

// A pass at the bound judges only the pins quiet for a debounce time; the
// others keep their reported level (for the combo and the hotkeys too) and
// wait for the next pass, a debounce time later. So a press just before it
// comes with the next, a bounce across it invents nothing, and the line
// that keeps the passes at their bound (19, X, changing every 5 ms, last
// pressed) is reported only once it is quiet.
TEST(ButtonCore, DeferredPassAtTheBoundJudgesOnlyQuietPins)
{
    const int64_t MS = 1000;
    struct Row {
        const char *what;
        int32_t debounceTime;
        std::vector<Hotkey> hotkeys;
        int64_t chatterFromMs, chatterToMs; // 19's edges, the first a press
        std::vector<Edge> edges;            // the others
        int64_t untilMs;
        // The list is complete, so an invented press, a doubled release or a repeat fails the row
        // as surely as a missing record. A tap puts two records at the same millisecond, press and
        // release.
        std::vector<Record> records;        // every key record, with when
    } rows[] = {
        {"a press and a release 4 ms before a pass at the bound come with the next", DEBOUNCE_TIME, {}, 0, 400,
         {{81 * MS, 17, true}, {301 * MS, 17, false}}, 600,
         {{105, KEY_CODE_ENTER, 1}, {325, KEY_CODE_ENTER, 0}, {425, KEY_CODE_X, 1}}},
        {"DEBOUNCE 10: the same a debounce time on", 10, {}, 0, 400,
         {{41 * MS, 17, true}, {301 * MS, 17, false}}, 600,
         {{55, KEY_CODE_ENTER, 1}, {315, KEY_CODE_ENTER, 0}, {415, KEY_CODE_X, 1}}},
        {"a glitch across a pass at the bound invents no press", DEBOUNCE_TIME, {}, 0, 400,
         {{83 * MS, 17, true}, {87 * MS, 17, false}}, 600,
         {{425, KEY_CODE_X, 1}}},
        {"a press bouncing across a pass at the bound is one press once quiet", DEBOUNCE_TIME, {}, 0, 400,
         {{78 * MS, 17, true}, {83 * MS, 17, false}, {87 * MS, 17, true}, {302 * MS, 17, false}}, 600,
         {{125, KEY_CODE_ENTER, 1}, {325, KEY_CODE_ENTER, 0}, {425, KEY_CODE_X, 1}}},
        {"a member of a fired hotkey bouncing across a pass at the bound keeps it held", DEBOUNCE_TIME,
         {hotkey({5, 6}, KEY_CODE_POWER, 100)}, 1200, 1400,
         {{1000 * MS, 5, true}, {1001 * MS, 6, true}, {1296 * MS, 6, false}, {1302 * MS, 6, true},
          {1600 * MS, 5, false}, {1601 * MS, 6, false}}, 1700,
         {{1121, KEY_CODE_POWER, 1}, {1420, KEY_CODE_X, 1}, {1621, KEY_CODE_POWER, 0}}},
        {"a member of an armed tap-or-hold hotkey bouncing across a pass at the bound sends no tap", DEBOUNCE_TIME,
         {tapHotkey({5, 6}, KEY_CODE_POWER, 1000, KEY_CODE_ENTER)}, 1200, 1400,
         {{1000 * MS, 5, true}, {1001 * MS, 6, true}, {1296 * MS, 6, false}, {1302 * MS, 6, true},
          {1600 * MS, 5, false}, {1601 * MS, 6, false}}, 1700,
         {{1420, KEY_CODE_X, 1}, {1621, KEY_CODE_ENTER, 1}, {1621, KEY_CODE_ENTER, 0}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PinMap map;
        clearPinMap(map);
        map.pinKey[17] = KEY_CODE_ENTER;
        map.pinKey[19] = KEY_CODE_X;
        map.debounce.debounceTime = row.debounceTime;
        // Adds the members to hotkeyPins along with the hotkey, since the core needs both.
        for (const Hotkey &h : row.hotkeys) {
            map.hotkeys[map.hotkeyCount++] = h;
            pinSetUnite(map.hotkeyPins, h.pins);
        }
        std::vector<Edge> edges = row.edges;
        bool level = false;
        for (int64_t t = row.chatterFromMs; t <= row.chatterToMs; t += 5)
            edges.push_back({t * MS, 19, level = !level});
        std::stable_sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.atUs < b.atUs; });
        ButtonCore core;
        std::vector<Record> records;
        // Messages and SYNs are dropped. What is left are the key records of pins, hotkeys and
        // taps alike, so a row with a hotkey sees its key in the same list.
        for (const Given &g : runEdges(core, map, edges, row.untilMs * MS))
            if (g.step.kind == ButtonStep::KEY)
                records.push_back({g.atUs / MS, g.step.code, g.step.value});
        EXPECT_EQ(records, row.records);
    }
}

// Bounces that settle within three debounce times of the first: one press,
// a debounce time after the last of them, as ever.
TEST(ButtonCore, DeferredBouncesWithinTheBoundAreUnchanged)
{
    // The gaps between the edges are 3, 15, 17, 15 and 10 ms, all below the 20 ms of quiet, so
    // each edge starts the wait again. The last one repeats a level already set and still counts
    // as an edge: the pass comes at 1060 + 20 ms and not at 1070.
    PinMap map;
    clearPinMap(map);
    map.pinKey[17] = KEY_CODE_ENTER;
    const int64_t MS = 1000;
    std::vector<Edge> edges = {{1000 * MS, 17, true},  {1003 * MS, 17, false}, {1018 * MS, 17, true},
                               {1035 * MS, 17, false}, {1050 * MS, 17, true},  {1060 * MS, 17, true}};
    ButtonCore core;
    // The run ends exactly at the expected pass, which is still included, so neither an early
    // record nor a later repeat can hide in the result.
    std::vector<Given> given = runEdges(core, map, edges, (1060 + DEBOUNCE_TIME) * MS);
    // The record, its message and the SYN, and nothing else: no step was given for any of the
    // bounces.
    ASSERT_EQ(given.size(), 3u);
    for (const Given &g : given)
        EXPECT_EQ(g.atUs, (1060 + DEBOUNCE_TIME) * MS);
    EXPECT_EQ(given[0].step, key(17, KEY_CODE_ENTER, 1));
}

// The chatter rule: more than CHATTER_EDGES edges of a line within one span
// of CHATTER_SPAN ms, counted from the first edge judged.
TEST(ChatterWatch, MoreThanTwoHundredEdgesInOneSpan)
{
    struct Case {
        const char *what;
        int edges;          // of line 19, judged one by one
        int64_t periodUs;   // apart
        bool chatters;
    } cases[] = {
        {"200 edges in 99.5 ms", 200, 500, false},
        {"201 edges in 99.8 ms", 201, 499, true},
        {"201 edges 1 ms apart: over two spans", 201, 1000, false},
        {"3000 edges 0.2 ms apart", 3000, 200, true},
    };
    // The time of the last edge decides. 201 edges 499 us apart end at 200 x 499 = 99800 us,
    // inside the span; 1000 us apart they take 200 ms and are split over two spans, with too few
    // in either. 200 edges are not enough however close they are, and at 200 us apart the 201st
    // comes after 40 ms.
    for (const Case &c : cases) {
        ChatterWatch watch;
        uint32_t found = 0;
        int64_t at = 5000000;
        for (int i = 0; i < c.edges && found == 0; i++, at += c.periodUs) {
            watch.countEdge(19);
            watch.countEdge(4); // a line beside it, at the same pace till the 100th
            if (i >= 100)
                watch.unmute(4);
            found = watch.judge(at);
        }
        EXPECT_EQ(found, c.chatters ? 1u << 19 : 0u) << c.what;
        EXPECT_EQ(watch.isMuted(19), c.chatters) << c.what;
        EXPECT_FALSE(watch.isMuted(4)) << c.what;
    }
}

// Edges counted in wake-ups that were not timed are judged with the next
// one that is; a line watched again counts from nothing; a muted line is
// found once.
TEST(ChatterWatch, UntimedEdgesCountAtTheNextJudgement)
{
    // Counting takes no time, judging does: 150 edges wait until the judgement at 1000 us and are
    // too few, and 51 more make 201 within the same span at 2000 us.
    ChatterWatch watch;
    for (int i = 0; i < 150; i++)
        watch.countEdge(7);
    EXPECT_EQ(watch.judge(1000), 0u);
    for (int i = 0; i < 51; i++)
        watch.countEdge(7);
    EXPECT_EQ(watch.judge(2000), 1u << 7);
    // The line is still muted but not found anew, so a caller that sends a message for each line
    // found sends one. muted() goes on giving the state.
    EXPECT_EQ(watch.judge(3000), 0u);
    EXPECT_EQ(watch.muted(), 1u << 7);
    // Another 150 edges after this stay below the limit. Had the old count been kept, they would
    // have muted the line at once.
    watch.unmute(7);
    for (int i = 0; i < 150; i++)
        watch.countEdge(7);
    EXPECT_EQ(watch.judge(4000), 0u);
    watch.forget();
    EXPECT_EQ(watch.muted(), 0u);
}

// A held button whose line starts to chatter: in both modes one CHATTER
// step, its key released through the debounce, its edges ignored; watched
// again with its level, a press is reported again. The button beside it
// types meanwhile.
TEST(ButtonCore, AChatteringLineIsReleasedAndIgnoredTillWatchedAgain)
{
    // In both modes the sequence is the same: held from the start, chattering, muted, then watched
    // again. The modes differ only in when the records come, which the checks allow for.
    for (bool eager : {false, true}) {
        SCOPED_TRACE(eager ? "eager" : "deferred");
        PinMap map;
        clearPinMap(map);
        map.pinKey[17] = KEY_CODE_ENTER;
        map.pinKey[19] = KEY_CODE_X;
        map.debounce.eager = eager;
        const int64_t MS = 1000;
        ButtonCore core;
        // Held when the map is settled, so there is no press record for X; its key counts as down
        // all the same, and a release is due once the line is muted.
        core.setLines(1u << 19);
        core.settle(map);
        // 19 changing every 0.3 ms from 1 s on: its 201st edge is at 1060 ms.
        std::vector<Edge> edges;
        // The line starts held, so the even edges are releases. 400 edges last until about 1120 ms
        // and go on well after the 201st, which shows that the later ones are ignored.
        for (int i = 0; i < 400; i++)
            edges.push_back({1000 * MS + 300 * i, 19, i % 2 == 1});
        std::vector<Given> given = runEdges(core, map, edges, 1200 * MS);
        const ButtonStep chatter = {ButtonStep::CHATTER, 19, 0, CHATTER_MUTE};
        std::vector<Given> chatters;
        // Searches the whole run, as a second CHATTER step for edges after the muting would be as
        // wrong as none.
        for (const Given &g : given)
            if (g.step.kind == ButtonStep::CHATTER)
                chatters.push_back(g);
        ASSERT_EQ(chatters.size(), 1u);
        EXPECT_EQ(chatters[0].step, chatter);
        // The 201st edge has index 200, and 200 x 0.3 ms is 60 ms after the first.
        EXPECT_EQ(chatters[0].atUs, 1000 * MS + 300 * 200);
        // A muted line counts as released whatever level its edges last showed; the last one in
        // this list was a press.
        EXPECT_FALSE(core.isPressed(19));
        EXPECT_EQ(core.mutedLines(), 1u << 19);
        // The last record of X is its release.
        int64_t released = -1, pressed = -1;
        // The conditional picks which variable is assigned. Later records overwrite earlier ones,
        // so each ends up with the time of its last record, and a repeat would count as pressed.
        for (const Given &g : given)
            if (g.step.kind == ButtonStep::KEY && g.step.code == KEY_CODE_X)
                (g.step.value == 0 ? released : pressed) = g.atUs;
        // If X was not pressed again during the chatter, pressed is still -1 and the release alone
        // satisfies this. What must not happen is a press after the last release, which would
        // leave the key held down while its line is ignored.
        EXPECT_GT(released, pressed);
        // The release comes no earlier than the first edge and within the bound on a deferred
        // pass, 5 x 20 = 100 ms, so by 1100 ms; the chatter does not hold it up until it ends.
        EXPECT_GE(released, 1000 * MS);
        EXPECT_LE(released, 1000 * MS + SAMPLE_BOUND_DEBOUNCES * DEBOUNCE_TIME * MS);
        // Muted: its edges change nothing; 17 types.
        given = runEdges(core, map, {{1300 * MS, 19, true}, {1400 * MS, 17, true}}, 1500 * MS, 1200 * MS);
        // The press of 19 at 1300 ms reached the core as an ordinary edge, and neither the level
        // nor a record came of it.
        EXPECT_FALSE(core.isPressed(19));
        EXPECT_EQ(whenKey(given, KEY_CODE_X, 1), -1);
        EXPECT_EQ(whenKey(given, KEY_CODE_ENTER, 1), eager ? 1400 * MS : (1400 + DEBOUNCE_TIME) * MS);
        // Watched again, held: pressed again through the debounce.
        ButtonBatch batch;
        // The level has to be handed over, since the edges missed while muted left the core with
        // no true one. It is not reported by itself: the lineActivity call that follows judges it
        // like a fresh edge.
        core.watchAgain(19, true);
        core.lineActivity(map, 3100 * MS, batch);
        // No edges are passed, so this only runs the waits that end between 3100 and 3200 ms,
        // which is where deferred mode samples the line.
        given = runEdges(core, map, {}, 3200 * MS, 3100 * MS);
        // Eager mode has already answered in the lineActivity call above, which runEdges did not
        // see, so those steps are put in front. That reverses their order among themselves, which
        // does not matter for looking up a single record by code and value.
        for (int i = 0; i < batch.count; i++)
            given.insert(given.begin(), {3100 * MS, batch.step[i]});
        EXPECT_EQ(core.mutedLines(), 0u);
        // The same debounce rule as for any press: at the call itself in eager mode, 20 ms after
        // it in deferred mode.
        EXPECT_EQ(whenKey(given, KEY_CODE_X, 1), eager ? 3100 * MS : (3100 + DEBOUNCE_TIME) * MS);
    }
}
