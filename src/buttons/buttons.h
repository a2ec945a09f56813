// The button core: debounce, repeat and the combo, decided from the levels
// the line and expander code sampled and from the waits that ran out.
//
// Pure: no system call, no clock, no global. The caller hands in levels as
// they are read, tells the core when its wait ran out, and gets back the
// steps to carry out (key records, SYNs, pauses, messages) in a fixed-size
// batch, plus the time-out of its next wait. That time-out is the loop's
// whole timing state: a wait cut short by a trigger restarts with the same
// time-out. The pin map is only read, and must stay the same from one
// configuration load to the next release.
#pragma once

#include <cstdint>

#include "config/pin_map.h"

constexpr int32_t DEBOUNCE_TIME = 20;      // ms of quiet after the last edge
constexpr int32_t REPEAT_DELAY = 500;      // press to first repeat
constexpr int32_t REPEAT_INTERVAL = 100;   // after the first repeat...
constexpr int32_t REPEAT_STEP = 5;         // ...each wait shorter by this...
constexpr int32_t REPEAT_FLOOR = 30;       // ...down to this
constexpr int32_t COMBO_TIME = 1500;       // combo held this long fires
constexpr int32_t COMBO_PAUSE_US = 10000;  // after each record of a combo stroke
constexpr int32_t NO_TIMEOUT = -1;         // wait until something happens

// One thing for the caller to do, in batch order.
struct ButtonStep {
    enum Kind : uint8_t {
        KEY,          // an EV_KEY record: code, value (1 press, 0 release, 2 repeat)
        SYN,          // the EV_SYN record that closes a batch of key records
        PAUSE,        // wait value microseconds
        PRESS_NOTE,   // "key press" message for pin, code
        RELEASE_NOTE, // "key release" message for pin, code
        REPEAT_NOTE,  // "repeating key" message for code
        COMBO_NOTE,   // the combo's message, for code
    };
    Kind kind;
    int16_t pin;
    int32_t code;
    int32_t value;
    bool operator==(const ButtonStep &) const = default;
};

// Room for one sampling pass over every pin (a record and a message each,
// then the SYN), the largest batch there is.
constexpr int BATCH_STEPS = 2 * PIN_COUNT + 1;

struct ButtonBatch {
    ButtonStep step[BATCH_STEPS];
    int count = 0;
};

class ButtonCore {
public:
    // Levels as read; true means pressed (the button pulls its pin low).
    void setLine(int line, bool pressed);
    void setLines(uint32_t pressedLines);
    void setExpanderPins(int chip, int port, uint8_t pressed);
    bool isPressed(int pin) const { return pinSetHas(pinState_, pin); }

    // An input line was ready: whatever it said, wait for quiet again.
    void lineActivity() { timeout_ = DEBOUNCE_TIME; }

    // A configuration came into service: buttons held now count as
    // reported, so they send no press.
    void settle() { lastState_ = pinState_; }
    // A configuration was taken down: no pin pressed or reported.
    void forgetPins();
    // A reload makes a new keyboard, which never saw the repeated key go
    // down: only the repeat's own wait ends; a pending sample or combo wait
    // stays.
    void endRepeat();

    // The wait of timeout() ran out: the action of the current state.
    void expire(const PinMap &map, ButtonBatch &batch);

    int32_t timeout() const { return timeout_; }
    int32_t repeatPin() const { return repeatPin_; }
    const PinSet &pressedPins() const { return pinState_; }
    const PinSet &reportedPins() const { return lastState_; }

private:
    void samplingPass(const PinMap &map, ButtonBatch &batch);
    void fireCombo(const PinMap &map, ButtonBatch &batch);
    void repeatKey(const PinMap &map, ButtonBatch &batch);

    PinSet pinState_{};  // pressed now, as last sampled
    PinSet lastState_{}; // as last reported through key records
    int32_t timeout_ = NO_TIMEOUT;
    int32_t repeatPin_ = -1;
};
