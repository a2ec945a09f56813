// The button core: debounce, repeat and the combo, decided from the levels
// the line and expander code sampled, the time, and the waits that ran out.
//
// Pure: no system call, no clock, no global. The caller hands in levels as
// they are read, tells the core when it has read the ready lines and when
// its wait ran out, and gets back the steps to carry out (key records,
// SYNs, pauses, messages) in a fixed-size batch, plus the time-out of its
// next wait. The pin map is only read, and must stay the same from one
// configuration load to the next release; its debounce settings choose the
// mode.
//
// Deferred mode (the default) looks at the time only for edges read while
// a sampling pass is waiting (edgesNeedTime()): every edge restarts the wait
// for quiet, but the pass never waits longer than SAMPLE_BOUND_DEBOUNCES
// debounce times after the first edge waiting for it, and edges too many
// to be a hand's are counted by the time. A pass run at that bound judges
// only the pins with no edge for a debounce time; the others keep their
// reported level (the combo and the hotkeys see that one, and count the
// edge as unjudged) and wait for the next pass, one debounce time later,
// so a pin still bouncing is never reported mid-bounce. Otherwise the
// time-out is the loop's whole timing state, and a wait cut short by a
// trigger restarts with the same time-out. Hotkeys (COMBO lines) wait by the clock in both
// modes: with any in the map (or any encoder, a polled chip, a shared INT line or any
// analog axis, whose sampling wakes the loop every few ms), the caller hands the time in
// deferred mode too, and the deferred wait is kept by it as well. Eager mode is given the time of each step (a
// monotonic clock in microseconds, never going back) and keeps deadlines:
// one per pin, the repeat's and the combo's; its time-out is the earliest
// of them counted from the time given, so the caller asks again after every
// wake-up.
//
// Encoder pins (ENCODER lines) bypass the debounce in both modes: each edge
// is judged as it is handed in, by the encoder's quadrature decoder
// (encoder.h), and never starts or moves the sampling wait or a pin's
// window. Each detent goes out in the batch of the call that follows the
// edge that completed it: its message, its key pressed and released, each
// closed by a SYN. With encoders in the map the caller hands the time in
// deferred mode too, so the wait of another button is kept by the clock
// while a knob turns.
//
// A SoC line with more than CHATTER_EDGES edges in CHATTER_SPAN ms chatters
// (chatter.h): its key is released through the debounce, its edges are
// ignored, and the batch holds a CHATTER step, on which the caller stops
// watching the line; CHATTER_MUTE ms later it hands the line back with its
// level (watchAgain()).
#pragma once

#include <cstdint>

#include "buttons/chatter.h"
#include "buttons/encoder.h"
#include "config/pin_map.h"
#include "util/deadline.h"

constexpr int32_t REPEAT_DELAY = 500;      // press to first repeat
constexpr int32_t REPEAT_INTERVAL = 100;   // after the first repeat...
constexpr int32_t REPEAT_STEP = 5;         // ...each wait shorter by this...
constexpr int32_t REPEAT_FLOOR = 30;       // ...down to this
constexpr int32_t COMBO_TIME = 1500;       // combo held this long fires
constexpr int32_t COMBO_PAUSE_US = 10000;  // after each record of a combo stroke
constexpr int32_t NO_TIMEOUT = -1;         // wait until something happens
constexpr int32_t SAMPLE_BOUND_DEBOUNCES = 5; // deferred: the longest a pass waits, in debounce times

// One thing for the caller to do, in batch order. Records name the device
// they are for: KEYBOARD, or gamepad n.
struct ButtonStep {
    enum Kind : uint8_t {
        KEY,          // an EV_KEY record: code, value (1 press, 0 release, 2 repeat)
        SYN,          // the EV_SYN record that closes a device's batch of records
        AXIS,         // an EV_ABS record of a gamepad's d-pad: code, value -1, 0 or 1
        PAUSE,        // wait value microseconds
        PRESS_NOTE,   // "key press" message for pin, code
        RELEASE_NOTE, // "key release" message for pin, code
        REPEAT_NOTE,  // "repeating key" message for code
        COMBO_NOTE,   // the combo's message, for code
        HOTKEY_NOTE,  // a hotkey's message: pin is its number (1..), code, value 1 or 0
        TAP_NOTE,     // a hotkey's tap message: pin is its number (1..), code its tap key
        ENCODER_NOTE, // an encoder's detent: pin is its number (1..), code its key, value the
                      // detents this way since it last turned the other way (+ clockwise, - not)
        CHATTER,      // SoC line pin chatters: stop watching it for value ms
    };
    Kind kind;
    int16_t pin;
    int32_t code;
    int32_t value;
    uint8_t device = KEYBOARD;
    bool operator==(const ButtonStep &) const = default;
};

// The largest batch: every limit at its worst in the same call. Every pin
// changing at once (a record and a message each; a d-pad's axis record
// stands in for its pins' own), a SYN for each device, every hotkey both
// pressed and let go, or tapped (a deferred expiry fires those due, then its sampling
// pass may find their pins released), a repeat, a combo stroke, and every
// line found chattering. buttons.cpp checks each call's own worst case
// against it.
constexpr int PIN_STEPS = 2;
constexpr int REPEAT_STEPS = 3;
constexpr int COMBO_STEPS = 9;
constexpr int HOTKEY_STEPS = 3; // its message, its record, its SYN
constexpr int TAP_STEPS = 5;    // its message, the press and the release, a SYN each
// A hotkey let go sends its key's release or its tap, never both.
constexpr int HOTKEY_LET_GO_STEPS = TAP_STEPS > HOTKEY_STEPS ? TAP_STEPS : HOTKEY_STEPS;
constexpr int CHATTER_STEPS = SOC_LINES;
constexpr int DETENT_STEPS = 5; // its message, the press and the release, a SYN each
// The detents one call may send: an edge completes one at most, and a
// wake-up reads each SoC line once (the character device 16 edges at a
// time) and each expander's ports at most twice.
constexpr int DETENTS_PER_CALL = SOC_LINES + 2 * EXPANDER_COUNT * EXPANDER_PORTS;
constexpr int BATCH_STEPS = PIN_STEPS * PIN_COUNT + OUTPUT_DEVICES + HOTKEY_COUNT * (HOTKEY_STEPS + HOTKEY_LET_GO_STEPS) +
                            REPEAT_STEPS + COMBO_STEPS + CHATTER_STEPS + DETENTS_PER_CALL * DETENT_STEPS;

// A gamepad's d-pad as its hat axes (ABS_HAT0X, ABS_HAT0Y), or as a stick's
// (ABS_X, ABS_Y) on a pad the file gives STICK: up and left -1, down and
// right +1, both of a pair held 0.
constexpr int32_t HAT_X_AXIS = 0x10, HAT_Y_AXIS = 0x11;
constexpr int32_t STICK_X_AXIS = 0x00, STICK_Y_AXIS = 0x01;

struct ButtonBatch {
    ButtonStep step[BATCH_STEPS];
    int count = 0;
};

class ButtonCore {
public:
    // Levels as read; true means pressed (the button pulls its pin low, or
    // high for a line pulled down: the line backends turn that round).
    // Each call is an edge of that line; of an expander's pins, those whose
    // level changed had one. An encoder pin's edge is decoded here, with the
    // encoders of the map last settled. A port that has no pin numbers
    // (port B of a PCF8574A) is left alone.
    void setLine(int line, bool pressed);
    // True when a pin of the port changed.
    bool setExpanderPins(int chip, int port, uint8_t pressed);
    // Levels read on demand, or while a configuration is set up: no edges,
    // but a line that differs from its edges had one still queued, at an
    // unknown time, and counts as recent for a pass at the bound.
    void setLines(uint32_t pressedLines);
    bool isPressed(int pin) const { return pinSetHas(pinState_, pin); }

    // The ready input lines have been read, at nowUs. Deferred: whatever
    // they said, wait for quiet again, unless the pass has waited its bound
    // (edges that never stop keep poll from timing out): then it runs now,
    // with whatever else is due. Eager: the edges are judged now, with
    // whatever else is due by nowUs. batch gets what to carry out: the
    // records of the pins that report at once, and the lines found
    // chattering.
    void lineActivity(const PinMap &map, int64_t nowUs, ButtonBatch &batch);
    // Whether the edges read now must be handed their time (nowUs above):
    // always with waitsByClock(); in deferred mode otherwise only while a
    // sampling pass is waiting, so a lone edge costs no clock read.
    bool edgesNeedTime(const PinMap &map) const { return waitsByClock(map) || wait_ == Wait::SAMPLE; }
    // The next lineActivity() at nowUs runs a deferred pass at its bound: a
    // line backend that reads levels only on demand reads them before it.
    bool passOverdue(const PinMap &map, int64_t nowUs) const
    {
        return !map.debounce.eager && wait_ == Wait::SAMPLE && sampleBy_ <= nowUs;
    }
    // A line that chattered is watched again, and reads pressed or not.
    void watchAgain(int line, bool pressed);
    uint32_t mutedLines() const { return chatter_.muted(); }

    // A configuration came into service: buttons held now count as
    // reported, so they send no press. Eager mode starts from here with no
    // window, repeat or combo wait.
    void settle(const PinMap &map);
    // Pins of the configuration in service came in late (their GPIO chip or
    // their expanders' bus appeared), their levels handed in: those held and
    // not reported count as reported, as at settle(); one reported pressed
    // that reads released keeps its edge, for the debounce to release it;
    // the other pins keep their state, waits and windows. A hotkey held with
    // one of them fires only when pressed again; an encoder on them starts
    // from their levels.
    void settlePins(const PinMap &map, const PinSet &pins);
    // A configuration was taken down: no pin pressed or reported.
    void forgetPins();
    // A reload makes a new keyboard, which never saw the repeated key go
    // down, and may bring another combo or none: the repeat and a combo
    // wait end; a pending sample stays. A combo held through the reload
    // fires only when pressed again.
    void endRepeat();

    // The wait of timeout() ran out (or poll failed), at nowUs: deferred,
    // the action of the current state; eager, whatever is due by nowUs.
    void expire(const PinMap &map, int64_t nowUs, ButtonBatch &batch);

    // The time-out of the next wait in ms, for a wait starting at nowUs
    // (which deferred mode does not look at unless the map has hotkeys).
    int32_t timeout(const PinMap &map, int64_t nowUs) const;
    // Whether the core waits by the clock with this map, and so must be
    // handed the time of every step. A polled chip or a converter wakes the loop on its
    // schedule, and a shared INT line may be looked at again a few ms after
    // its edge: a deferred wait counted afresh at each wake-up would run
    // late, or never out.
    static bool waitsByClock(const PinMap &map)
    {
        return map.debounce.eager || map.hotkeyCount != 0 || map.encoderCount != 0 || map.axisCount != 0 ||
               map.pollsExpanders() || map.hasSharedInterruptLine();
    }
    // The wait that runs out next may sample pins: a line backend that reads
    // levels only on demand reads them now.
    bool samplingDue(const PinMap &map) const
    {
        if (!map.debounce.eager)
            return wait_ == Wait::SAMPLE;
        return !pinSetEmpty(windowPins_) || !pinSetEmpty(settlingPins_);
    }
    int32_t repeatPin() const { return repeatPin_; }
    const PinSet &pressedPins() const { return pinState_; }
    const PinSet &reportedPins() const { return lastState_; }
    // Each pad's d-pad axes (x, y) as last sent, or as settle() took them.
    const int8_t (&axesSent() const)[OUTPUT_DEVICES][2] { return axisSent_; }

private:
    // What the deferred mode's single wait is for.
    enum class Wait : uint8_t { NOTHING, SAMPLE, REPEAT, COMBO };

    void expireDeferred(const PinMap &map, int64_t nowUs, ButtonBatch &batch);
    void samplingPass(const PinMap &map, int64_t nowUs, ButtonBatch &batch);
    // The recent-edge sets move on at a timed moment: a debounce time or
    // more after the last move, what was recent becomes the earlier set;
    // sooner, with merge (a pass at the bound), the two merge.
    void moveRecentEdges(int64_t debounceUs, int64_t nowUs, bool merge);
    void muteChattering(int64_t nowUs, ButtonBatch &batch);
    // Encoders: an edge of encoder e, and the detents it completed, sent.
    void stepEncoder(int e);
    void settleEncoders(const PinMap &map);
    void sendDetents(const PinMap &map, ButtonBatch &batch);
    // A key pin's new level as its record: a key, or a d-pad axis.
    void addRecord(const PinMap &map, int pin, bool pressed, ButtonBatch &batch);
    void closeDevices(const PinMap &map, ButtonBatch &batch);
    void fireCombo(const PinMap &map, ButtonBatch &batch);
    void repeatKey(const PinMap &map, ButtonBatch &batch);

    void advanceEager(const PinMap &map, int64_t nowUs, ButtonBatch &batch);

    // Hotkeys: after the levels were judged, which of them are held, armed
    // (waiting out their hold), let go; then those whose hold ran out fire.
    void judgeHotkeys(const PinMap &map, const PinSet &held, int64_t nowUs, ButtonBatch &batch);
    void fireDueHotkeys(const PinMap &map, int64_t nowUs, ButtonBatch &batch);
    int64_t nextHotkeyAt(const PinMap &map) const;
    // Pins whose last edges are not judged yet: a hotkey with one among its
    // members is not held with no edge since its hold began, whatever its
    // deadline says, until they are.
    PinSet unjudgedPins() const;
    void setDeferredWait(int32_t timeout, Wait wait, int64_t nowUs);
    void report(const PinMap &map, int pin, int64_t nowUs, ButtonBatch &batch);
    void closeReports(const PinMap &map, int64_t nowUs, ButtonBatch &batch);
    int32_t eagerTimeout(const PinMap &map, int64_t nowUs) const;
    void clearEagerTiming();

    PinSet pinState_{};  // pressed now, as last sampled
    PinSet lastState_{}; // as last reported (key pins, and keyless combo pins)
    PinSet edgePins_{};  // pins with an edge since the last lineActivity()
    uint16_t touched_ = 0; // devices with records in the batch being made
    uint32_t axesChanged_ = 0; // bit 2n + a: pad n's axis a (0 x, 1 y) may have changed
    int8_t axisSent_[OUTPUT_DEVICES][2] = {}; // each pad's d-pad axes, as last sent

    // Deferred mode.
    int32_t timeout_ = NO_TIMEOUT;
    Wait wait_ = Wait::NOTHING;
    int32_t repeatPin_ = -1; // both modes: the pin whose key repeats
    int32_t cutRepeatWait_ = NO_TIMEOUT; // the repeat's wait an edge cut short
    int64_t sampleBy_ = NO_DEADLINE;     // the pass waited for runs by then (unknown: NO_DEADLINE)
    // Which pins a pass at the bound must leave: those with edges since
    // recentFrom_, and earlier ones since at most a debounce time before
    // it (an edge read untimed counts as recent). A pin in neither had no
    // edge for a debounce time.
    PinSet recentEdges_{};
    PinSet earlierEdges_{};
    int64_t recentFrom_ = 0;
    // The time of each set's last edge read (untimed: NO_DEADLINE until
    // the set moves on, then the time it moved).
    int64_t recentLastUs_ = 0;
    int64_t earlierLastUs_ = 0;
    ChatterWatch chatter_;               // both modes

    // Eager mode. A pin in its window ignores its edges until windowEnd_; a
    // settling pin had an edge before it was quiet, and is sampled once it
    // is. Every report opens the pin's window.
    PinSet windowPins_{};
    PinSet settlingPins_{};
    int64_t windowEnd_[PIN_COUNT] = {};
    int64_t quietAt_[PIN_COUNT] = {}; // last edge + the debounce time
    int64_t repeatAt_ = 0;            // when repeatPin_ is set
    int32_t repeatWait_ = 0;          // ms from the last press or repeat to repeatAt_
    // Hotkeys, by their index in the map.
    enum class HotkeyState : uint8_t {
        IDLE,       // not all its pins held
        ARMED,      // all held since hotkeyAt_ - hold, no edge on them since;
                    // it fires at hotkeyAt_ once no edge of a member waits to be judged
        FIRED,      // its key is down until the first of its pins is let go
        SUPPRESSED, // held, but another won this hold: nothing until let go,
                    // unless those in yieldsTo_ all go before they fire
    };
    HotkeyState hotkeyState_[HOTKEY_COUNT] = {};
    // When SUPPRESSED: bit g, hotkey g took the hold while armed; once every
    // one of them is let go unfired, the hold starts again. 0: another fired
    // during this hold, or it was held through a reload.
    uint16_t yieldsTo_[HOTKEY_COUNT] = {};
    static_assert(HOTKEY_COUNT <= 16, "yieldsTo_ has a bit per hotkey");
    int64_t hotkeyAt_[HOTKEY_COUNT] = {}; // when ARMED: when it fires
    PinSet hotkeyEdges_{};                // edges since hotkeys were last judged
    int64_t waitFrom_ = 0;                // deferred, with hotkeys: when the wait began

    // Encoders, as the map settled has them: the pin's encoder number (1..), 0 none.
    uint8_t encoderAt_[PIN_COUNT] = {};
    int16_t encoderPins_[ENCODER_COUNT][2] = {}; // A, B
    uint8_t encoderDetent_[ENCODER_COUNT] = {};
    QuadratureDecoder decoder_[ENCODER_COUNT];
    int16_t turnRun_[ENCODER_COUNT] = {}; // detents since the last reversal, + clockwise
    struct Detent {
        uint8_t encoder;
        int16_t run; // turnRun_ after it
    };
    Detent detents_[DETENTS_PER_CALL] = {}; // completed since the last call, in edge order
    int detentCount_ = 0;
    bool encoderEdges_ = false; // an encoder edge since the last lineActivity()

    bool comboWaiting_ = false;
    bool comboHeld_ = false;          // every combo pin reported pressed
    int64_t comboAt_ = 0;             // when comboWaiting_
};
