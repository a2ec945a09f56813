#include "buttons/buttons.h"

#include <cassert>
#include <initializer_list>

namespace {

constexpr int64_t US_PER_MS = 1000;

// What each call may add to one batch at most, from the limits that bound
// it; a new kind of step goes into the sums of the calls that add it.
// Deferred expiry: the hotkeys due fire, then the sampling pass (every pin,
// a SYN per device) lets them go again. The repeat's and the combo's waits
// are other expiries. Deferred line activity: the lines found chattering,
// then an expiry when the pass is at its bound.
constexpr int DEFERRED_EXPIRY_STEPS =
    HOTKEY_COUNT * HOTKEY_STEPS + PIN_STEPS * PIN_COUNT + OUTPUT_DEVICES + HOTKEY_COUNT * HOTKEY_LET_GO_STEPS;
constexpr int DEFERRED_ACTIVITY_STEPS = DETENTS_PER_CALL * DETENT_STEPS + CHATTER_STEPS + DEFERRED_EXPIRY_STEPS;
// Eager wake-up: the detents, the lines found chattering, the reports,
// their SYNs, the hotkeys let go or tapped, those due, the repeat and the
// combo's stroke.
constexpr int EAGER_WAKE_UP_STEPS = DETENTS_PER_CALL * DETENT_STEPS + CHATTER_STEPS + PIN_STEPS * PIN_COUNT + OUTPUT_DEVICES +
                                    HOTKEY_COUNT * HOTKEY_LET_GO_STEPS + HOTKEY_COUNT * HOTKEY_STEPS +
                                    REPEAT_STEPS + COMBO_STEPS;
static_assert(DEFERRED_EXPIRY_STEPS <= BATCH_STEPS && DEFERRED_ACTIVITY_STEPS <= BATCH_STEPS &&
                  EAGER_WAKE_UP_STEPS <= BATCH_STEPS,
              "a batch holds the largest call");

void add(ButtonBatch &batch, ButtonStep::Kind kind, int pin = -1, int32_t code = 0,
         int32_t value = 0, int device = KEYBOARD)
{
    assert(batch.count < BATCH_STEPS);
    batch.step[batch.count++] = ButtonStep{kind, int16_t(pin), code, value, uint8_t(device)};
}

// Gamepads send presses and releases only: their pins never repeat, nor
// end the keyboard's repeat.
bool repeats(const PinMap &map, int pin)
{
    return map.pinDevice[pin] == KEYBOARD;
}

// The value of a pad's d-pad axis (0: x, 1: y) from the directions held.
int8_t axisValue(const PinMap &map, const PinSet &held, int pad, int axis)
{
    bool negative = false, positive = false;
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        int32_t code = map.pinKey[pin];
        if (!isDpadCode(code) || map.pinDevice[pin] != pad || !pinSetHas(held, pin))
            continue;
        // UP, DOWN on y; LEFT, RIGHT on x.
        int direction = code - DPAD_UP_CODE;
        if (direction / 2 != 1 - axis)
            continue;
        (direction % 2 == 0 ? negative : positive) = true;
    }
    return int8_t(positive - negative);
}

// The wait after a repeat that ended a wait of this many ms.
int32_t nextRepeatWait(int32_t wait)
{
    if (wait == REPEAT_DELAY)
        return REPEAT_INTERVAL;
    if (wait > REPEAT_FLOOR)
        return wait - REPEAT_STEP;
    return wait;
}

// True when every pin of the combo counts as held among pins.
bool comboCovered(const PinMap &map, const PinSet &pins)
{
    PinSet held{};
    pinSetForEach(pins, [&](int pin) {
        if (map.countsForCombo(pin))
            pinSetAdd(held, pin);
    });
    return pinSetCovers(held, map.comboMask);
}

} // namespace

void ButtonCore::setLine(int line, bool pressed)
{
    if (line < SOC_LINES) {
        if (chatter_.isMuted(line))
            return;
        chatter_.countEdge(line);
    }
    if (pressed)
        pinSetAdd(pinState_, line);
    else
        pinSetRemove(pinState_, line);
    if (encoderAt_[line] != 0)
        stepEncoder(encoderAt_[line] - 1);
    else
        pinSetAdd(edgePins_, line);
}

// The encoder's levels now, bit 1 pin A and bit 0 pin B, into its decoder.
void ButtonCore::stepEncoder(int e)
{
    encoderEdges_ = true;
    auto levels = uint8_t(pinSetHas(pinState_, encoderPins_[e][0]) << 1 | pinSetHas(pinState_, encoderPins_[e][1]));
    int8_t detent = decoder_[e].step(levels, encoderDetent_[e]);
    if (detent == 0)
        return;
    int16_t &run = turnRun_[e];
    run = (run > 0) == (detent > 0) && run != 0 ? int16_t(run + detent) : int16_t(detent);
    if (run == INT16_MAX || run == INT16_MIN)
        run = int16_t(detent);
    assert(detentCount_ < DETENTS_PER_CALL);
    if (detentCount_ < DETENTS_PER_CALL)
        detents_[detentCount_++] = Detent{uint8_t(e), run};
}

// Each detent: its message, its key pressed, SYN, released, SYN.
void ButtonCore::sendDetents(const PinMap &map, ButtonBatch &batch)
{
    for (int i = 0; i < detentCount_; i++) {
        const Detent &detent = detents_[i];
        if (detent.encoder >= map.encoderCount)
            continue;
        const Encoder &encoder = map.encoders[detent.encoder];
        bool clockwise = detent.run > 0;
        int32_t code = clockwise ? encoder.keyCw : encoder.keyCcw;
        int device = clockwise ? encoder.deviceCw : encoder.deviceCcw;
        add(batch, ButtonStep::ENCODER_NOTE, detent.encoder + 1, code, detent.run);
        for (int32_t value : {1, 0}) {
            add(batch, ButtonStep::KEY, -1, code, value, device);
            add(batch, ButtonStep::SYN, -1, 0, 0, device);
        }
    }
    detentCount_ = 0;
}

void ButtonCore::setLines(uint32_t pressedLines)
{
    uint32_t lines = pressedLines & ~chatter_.muted();
    uint32_t changed = pinSetSocLines(pinState_) ^ lines;
    if (changed != 0) {
        pinSetReplaceSocLines(recentEdges_, pinSetSocLines(recentEdges_) | changed);
        recentLastUs_ = NO_DEADLINE;
    }
    pinSetReplaceSocLines(pinState_, lines);
}

void ButtonCore::watchAgain(int line, bool pressed)
{
    chatter_.unmute(line);
    setLine(line, pressed);
}

bool ButtonCore::setExpanderPins(int chip, int port, uint8_t pressed)
{
    if (!portNumbered(chip, port))
        return false;
    int first = firstExpanderPin(chip, port);
    uint8_t changed = pinSetPort(pinState_, first) ^ pressed;
    pinSetReplacePort(pinState_, first, pressed);
    // Both pins of an encoder changed in one read are one step of it: a jump.
    uint8_t encoderPins = 0, stepped = 0;
    for (int bit = 0; bit < 8; bit++) {
        int e = encoderAt_[first + bit] - 1;
        if (e < 0)
            continue;
        encoderPins |= uint8_t(1u << bit);
        if (((changed >> bit) & 1u) != 0 && ((stepped >> e) & 1u) == 0) {
            stepped |= uint8_t(1u << e);
            stepEncoder(e);
        }
    }
    static_assert(ENCODER_COUNT <= 8, "stepped has a bit per encoder");
    bool anyChange = changed != 0;
    changed &= uint8_t(~encoderPins);
    pinSetReplacePort(edgePins_, first, pinSetPort(edgePins_, first) | changed);
    return anyChange;
}

void ButtonCore::lineActivity(const PinMap &map, int64_t nowUs, ButtonBatch &batch)
{
    batch.count = 0;
    sendDetents(map, batch);
    bool timed = edgesNeedTime(map);
    if (timed)
        muteChattering(nowUs, batch);
    if (map.debounce.eager) {
        encoderEdges_ = false;
        advanceEager(map, nowUs, batch);
        return;
    }
    // Encoder edges alone leave the wait as it was, kept by the clock: a
    // knob turning never holds off another button's pass.
    bool encoderOnly = encoderEdges_ && pinSetEmpty(edgePins_);
    encoderEdges_ = false;
    if (encoderOnly) {
        if (timed && timeout(map, nowUs) == 0)
            expireDeferred(map, nowUs, batch);
        return;
    }
    pinSetUnite(hotkeyEdges_, edgePins_);
    if (wait_ == Wait::REPEAT)
        cutRepeatWait_ = timeout_;
    int32_t debounce = map.debounce.debounceTime;
    if (timed)
        moveRecentEdges(debounce * US_PER_MS, nowUs, false);
    pinSetUnite(recentEdges_, edgePins_);
    if (!pinSetEmpty(edgePins_) && (!timed || nowUs > recentLastUs_))
        recentLastUs_ = timed ? nowUs : NO_DEADLINE;
    int64_t bound = int64_t(SAMPLE_BOUND_DEBOUNCES) * debounce * US_PER_MS;
    // The first edge waiting for the pass bounds the wait when its time is
    // known; otherwise the next edge does, by a debounce time less, the
    // first being younger than that.
    if (wait_ != Wait::SAMPLE)
        sampleBy_ = timed ? nowUs + bound : NO_DEADLINE;
    else if (sampleBy_ == NO_DEADLINE)
        sampleBy_ = nowUs + bound - debounce * US_PER_MS;
    int32_t wait = debounce;
    if (sampleBy_ != NO_DEADLINE && msUntil(sampleBy_, nowUs) < wait)
        wait = msUntil(sampleBy_, nowUs);
    setDeferredWait(wait, Wait::SAMPLE, nowUs);
    pinSetClear(edgePins_);
    // Poll only times out once the edges stop: what is due runs here.
    if (timed && timeout(map, nowUs) == 0)
        expireDeferred(map, nowUs, batch);
}

// The lines whose edges came too fast: released through the debounce as
// if they rose, their edges ignored from now on.
void ButtonCore::muteChattering(int64_t nowUs, ButtonBatch &batch)
{
    for (uint32_t lines = chatter_.judge(nowUs); lines != 0; lines &= lines - 1) {
        int line = __builtin_ctz(lines);
        pinSetRemove(pinState_, line);
        // An encoder's decoder keeps its levels: watched again, the line's
        // level then is its next step.
        if (encoderAt_[line] == 0)
            pinSetAdd(edgePins_, line);
        add(batch, ButtonStep::CHATTER, line, 0, CHATTER_MUTE);
    }
}

void ButtonCore::setDeferredWait(int32_t timeout, Wait wait, int64_t nowUs)
{
    timeout_ = timeout;
    wait_ = wait;
    waitFrom_ = nowUs;
}

void ButtonCore::settle(const PinMap &map)
{
    lastState_ = pinState_;
    // A d-pad held now sends nothing, as a held key does: the new pad's
    // axes start from it.
    for (int pad = 1; pad < OUTPUT_DEVICES; pad++)
        for (int axis = 0; axis < 2; axis++)
            axisSent_[pad][axis] = axisValue(map, lastState_, pad, axis);
    pinSetClear(edgePins_);
    clearEagerTiming();
    // A hotkey held through a reload fires only when pressed again.
    for (int h = 0; h < HOTKEY_COUNT; h++) {
        hotkeyState_[h] = h < map.hotkeyCount && pinSetCovers(pinState_, map.hotkeys[h].pins)
                              ? HotkeyState::SUPPRESSED
                              : HotkeyState::IDLE;
        yieldsTo_[h] = 0;
    }
    pinSetClear(hotkeyEdges_);
    settleEncoders(map);
    if (map.debounce.eager) {
        timeout_ = NO_TIMEOUT;
        wait_ = Wait::NOTHING;
        repeatPin_ = -1;
        // A combo held through a reload does not fire until pressed again.
        comboHeld_ = map.comboKey != 0 && comboCovered(map, lastState_);
    }
}

// The map's encoders start from the levels read: what their pins read now
// is where they rest.
void ButtonCore::settleEncoders(const PinMap &map)
{
    for (uint8_t &at : encoderAt_)
        at = 0;
    for (int e = 0; e < map.encoderCount && e < ENCODER_COUNT; e++) {
        const Encoder &encoder = map.encoders[e];
        encoderAt_[encoder.pinA] = encoderAt_[encoder.pinB] = uint8_t(e + 1);
        encoderPins_[e][0] = encoder.pinA;
        encoderPins_[e][1] = encoder.pinB;
        encoderDetent_[e] = encoder.detent;
        decoder_[e].reset(uint8_t(pinSetHas(pinState_, encoder.pinA) << 1 | pinSetHas(pinState_, encoder.pinB)));
        turnRun_[e] = 0;
    }
    detentCount_ = 0;
    encoderEdges_ = false;
}

void ButtonCore::settlePins(const PinMap &map, const PinSet &pins)
{
    // Held and never reported: held at start. One reported pressed that
    // reads released now was let go while unheard, and the debounce sends
    // its release.
    PinSet fresh = pinSetIntersection(pinState_, pins);
    pinSetSubtract(fresh, lastState_);
    pinSetUnite(lastState_, fresh);
    for (int pad = 1; pad < OUTPUT_DEVICES; pad++)
        for (int axis = 0; axis < 2; axis++)
            axisSent_[pad][axis] = axisValue(map, lastState_, pad, axis);
    for (PinSet *set : {&edgePins_, &windowPins_, &settlingPins_, &hotkeyEdges_})
        pinSetSubtract(*set, fresh);
    for (int h = 0; h < map.hotkeyCount; h++) {
        const PinSet &members = map.hotkeys[h].pins;
        if (hotkeyState_[h] == HotkeyState::IDLE && pinSetIntersects(members, fresh) &&
            pinSetCovers(pinState_, members)) {
            hotkeyState_[h] = HotkeyState::SUPPRESSED;
            yieldsTo_[h] = 0;
        }
    }
    for (int e = 0; e < map.encoderCount && e < ENCODER_COUNT; e++) {
        int pinA = encoderPins_[e][0], pinB = encoderPins_[e][1];
        if (!pinSetHas(pins, pinA) && !pinSetHas(pins, pinB))
            continue;
        decoder_[e].reset(uint8_t(pinSetHas(pinState_, pinA) << 1 | pinSetHas(pinState_, pinB)));
        turnRun_[e] = 0;
    }
}

void ButtonCore::forgetPins()
{
    for (uint8_t &at : encoderAt_)
        at = 0;
    detentCount_ = 0;
    encoderEdges_ = false;
    for (HotkeyState &state : hotkeyState_)
        state = HotkeyState::IDLE;
    for (uint16_t &yields : yieldsTo_)
        yields = 0;
    pinSetClear(hotkeyEdges_);
    pinSetClear(pinState_);
    pinSetClear(lastState_);
    pinSetClear(edgePins_);
    clearEagerTiming();
    chatter_.forget();
}

void ButtonCore::clearEagerTiming()
{
    pinSetClear(windowPins_);
    pinSetClear(settlingPins_);
    for (int64_t &at : quietAt_)
        at = 0;
    comboWaiting_ = false;
    comboHeld_ = false;
}

void ButtonCore::endRepeat()
{
    // A combo wait ends too: the pins it counted may not be the new file's
    // combo, and the new file may have none.
    if (wait_ == Wait::COMBO || (repeatPin_ != -1 && wait_ == Wait::REPEAT)) {
        timeout_ = NO_TIMEOUT;
        wait_ = Wait::NOTHING;
    }
    repeatPin_ = -1;
    comboWaiting_ = false;
}

void ButtonCore::expire(const PinMap &map, int64_t nowUs, ButtonBatch &batch)
{
    batch.count = 0;
    if (map.debounce.eager) {
        advanceEager(map, nowUs, batch);
        return;
    }
    expireDeferred(map, nowUs, batch);
}

void ButtonCore::expireDeferred(const PinMap &map, int64_t nowUs, ButtonBatch &batch)
{
    if (waitsByClock(map)) {
        fireDueHotkeys(map, nowUs, batch);
        // The wake-up may have been a hotkey's alone.
        if (timeout_ == NO_TIMEOUT || nowUs < waitFrom_ + int64_t(timeout_) * US_PER_MS)
            return;
    }
    switch (wait_) {
    case Wait::SAMPLE: samplingPass(map, nowUs, batch); break;
    case Wait::COMBO:
        if (map.comboKey != 0 && comboCovered(map, pinState_))
            fireCombo(map, batch);
        setDeferredWait(NO_TIMEOUT, Wait::NOTHING, nowUs);
        break;
    default:
        if (repeatPin_ != -1)
            repeatKey(map, batch);
        waitFrom_ = nowUs;
        break;
    }
}

int32_t ButtonCore::timeout(const PinMap &map, int64_t nowUs) const
{
    if (map.debounce.eager)
        return eagerTimeout(map, nowUs);
    if (!waitsByClock(map))
        return timeout_;
    int64_t next = nextHotkeyAt(map);
    if (timeout_ != NO_TIMEOUT && waitFrom_ + int64_t(timeout_) * US_PER_MS < next)
        next = waitFrom_ + int64_t(timeout_) * US_PER_MS;
    return next == NO_DEADLINE ? NO_TIMEOUT : msUntil(next, nowUs);
}

// ---- deferred mode ----

void ButtonCore::moveRecentEdges(int64_t debounceUs, int64_t nowUs, bool merge)
{
    // Every edge in the recent set was read by now, untimed ones too.
    int64_t last = recentLastUs_ < nowUs ? recentLastUs_ : nowUs;
    if (nowUs >= recentFrom_ + debounceUs) {
        earlierEdges_ = recentEdges_;
        earlierLastUs_ = last;
    } else if (merge) {
        pinSetUnite(earlierEdges_, recentEdges_);
        earlierLastUs_ = last > earlierLastUs_ ? last : earlierLastUs_;
    } else {
        return;
    }
    pinSetClear(recentEdges_);
    recentLastUs_ = 0;
    if (nowUs > recentFrom_)
        recentFrom_ = nowUs;
}

void ButtonCore::samplingPass(const PinMap &map, int64_t nowUs, ButtonBatch &batch)
{
    int32_t debounce = map.debounce.debounceTime;
    // A wait cut short by the bound: the last edges read may be younger
    // than a debounce time, and their pins are left for the next pass. A
    // wait that ran out untimed ran out at the bound.
    bool atBound = timeout_ < debounce;
    int64_t passAt = nowUs > sampleBy_ || sampleBy_ == NO_DEADLINE ? nowUs : sampleBy_;
    PinSet recent{};
    if (atBound) {
        moveRecentEdges(debounce * US_PER_MS, passAt, true);
        // A set whose last edge is a debounce time old holds no recent one.
        if (earlierLastUs_ > passAt - debounce * US_PER_MS)
            recent = earlierEdges_;
    } else {
        pinSetClear(recentEdges_);
        pinSetClear(earlierEdges_);
    }
    PinSet held{}, left{};
    bool keyChanged = false; // a key of the keyboard, which decides the wait
    touched_ = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        if (!map.countsForCombo(pin))
            continue;
        int32_t code = map.pinKey[pin];
        bool pressed = pinSetHas(pinState_, pin);
        if (pinSetHas(recent, pin)) {
            pinSetAdd(left, pin);
        } else if (!isKeyCode(code)) {
            if (pressed)
                pinSetAdd(lastState_, pin);
            else
                pinSetRemove(lastState_, pin);
        } else if (pressed != pinSetHas(lastState_, pin)) {
            if (pressed)
                pinSetAdd(lastState_, pin);
            else
                pinSetRemove(lastState_, pin);
            addRecord(map, pin, pressed, batch);
            if (repeats(map, pin)) {
                keyChanged = true;
                setDeferredWait(pressed ? REPEAT_DELAY : NO_TIMEOUT,
                                pressed ? Wait::REPEAT : Wait::NOTHING, nowUs);
                repeatPin_ = pressed ? pin : -1;
            }
            add(batch, pressed ? ButtonStep::PRESS_NOTE : ButtonStep::RELEASE_NOTE, pin, code);
        }
        // A pin left waiting counts as it was reported.
        if (pinSetHas(lastState_, pin))
            pinSetAdd(held, pin);
    }
    closeDevices(map, batch);
    // Only the pads had records: the keyboard's repeat goes on, its wait,
    // cut short by their edges, restarted in full.
    bool padsOnly = touched_ != 0 && !((touched_ >> KEYBOARD) & 1u);
    if (!keyChanged && padsOnly && repeatPin_ != -1 && cutRepeatWait_ != NO_TIMEOUT)
        setDeferredWait(cutRepeatWait_, Wait::REPEAT, nowUs);
    else if (!keyChanged)
        setDeferredWait(NO_TIMEOUT, Wait::NOTHING, nowUs);
    cutRepeatWait_ = NO_TIMEOUT;
    if (map.comboKey != 0 && pinSetCovers(held, map.comboMask))
        setDeferredWait(COMBO_TIME, Wait::COMBO, nowUs);
    if (map.hotkeyCount != 0) {
        judgeHotkeys(map, held, nowUs, batch);
        pinSetUnite(hotkeyEdges_, left);
    }
    // The pins left are judged a debounce time on, by the bound, as one
    // wait serves them all; their edges cut any other wait short.
    if (!pinSetEmpty(left)) {
        if (wait_ == Wait::REPEAT)
            cutRepeatWait_ = timeout_;
        sampleBy_ = passAt + debounce * US_PER_MS;
        setDeferredWait(debounce, Wait::SAMPLE, passAt);
    }
}

void ButtonCore::fireCombo(const PinMap &map, ButtonBatch &batch)
{
    add(batch, ButtonStep::COMBO_NOTE, -1, map.comboKey);
    for (int32_t value : {1, 0}) {
        add(batch, ButtonStep::KEY, -1, map.comboKey, value, map.comboDevice);
        add(batch, ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US);
        add(batch, ButtonStep::SYN, -1, 0, 0, map.comboDevice);
        add(batch, ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US);
    }
}

void ButtonCore::repeatKey(const PinMap &map, ButtonBatch &batch)
{
    timeout_ = nextRepeatWait(timeout_);
    int32_t code = map.pinKey[repeatPin_];
    add(batch, ButtonStep::REPEAT_NOTE, repeatPin_, code);
    add(batch, ButtonStep::KEY, repeatPin_, code, 2);
    add(batch, ButtonStep::SYN);
}

// ---- eager mode ----

// One wake-up: the edges read (none after a wait ran out), then every
// deadline due by nowUs. An edge in a pin's window changes nothing, and a
// settling pin's edge moves its wait for quiet on; a window due now is
// sampled with the levels of this wake-up. A noisy pin keeps poll returning
// ready, so the windows of the others end here too, not only after a wait.
void ButtonCore::advanceEager(const PinMap &map, int64_t nowUs, ButtonBatch &batch)
{
    int64_t window = map.debounce.debounceTime * US_PER_MS;
    bool reported = false;
    touched_ = 0;
    auto reportPin = [&](int pin) {
        report(map, pin, nowUs, batch);
        reported = true;
    };
    pinSetForEach(edgePins_, [&](int pin) {
        if (!map.countsForCombo(pin))
            return;
        bool quiet = nowUs >= quietAt_[pin];
        quietAt_[pin] = nowUs + window;
        if (pinSetHas(windowPins_, pin) || pinSetHas(settlingPins_, pin))
            return;
        if (pinSetHas(pinState_, pin) == pinSetHas(lastState_, pin))
            return;
        if (quiet)
            reportPin(pin);
        else
            pinSetAdd(settlingPins_, pin);
    });
    pinSetClear(edgePins_);

    pinSetForEach(pinSetUnion(windowPins_, settlingPins_), [&](int pin) {
        int64_t end = pinSetHas(windowPins_, pin) ? windowEnd_[pin] : quietAt_[pin];
        if (end > nowUs)
            return;
        pinSetRemove(windowPins_, pin);
        pinSetRemove(settlingPins_, pin);
        if (pinSetHas(pinState_, pin) != pinSetHas(lastState_, pin))
            reportPin(pin);
    });
    if (reported)
        closeReports(map, nowUs, batch);
    if (map.hotkeyCount != 0) {
        if (reported)
            judgeHotkeys(map, lastState_, nowUs, batch);
        fireDueHotkeys(map, nowUs, batch);
    }

    if (repeatPin_ != -1 && repeatAt_ <= nowUs) {
        repeatWait_ = nextRepeatWait(repeatWait_);
        // On schedule from the press record, unless the loop fell behind.
        repeatAt_ += repeatWait_ * US_PER_MS;
        if (repeatAt_ <= nowUs)
            repeatAt_ = nowUs + repeatWait_ * US_PER_MS;
        int32_t code = map.pinKey[repeatPin_];
        add(batch, ButtonStep::REPEAT_NOTE, repeatPin_, code);
        add(batch, ButtonStep::KEY, repeatPin_, code, 2);
        add(batch, ButtonStep::SYN);
    }
    if (comboWaiting_ && comboAt_ <= nowUs) {
        comboWaiting_ = false;
        if (map.comboKey != 0 && comboCovered(map, lastState_))
            fireCombo(map, batch);
    }
}

// The pin's level becomes its reported one and opens its window; a key pin
// sends its record and message.
void ButtonCore::report(const PinMap &map, int pin, int64_t nowUs, ButtonBatch &batch)
{
    bool pressed = pinSetHas(pinState_, pin);
    if (pressed)
        pinSetAdd(lastState_, pin);
    else
        pinSetRemove(lastState_, pin);
    pinSetRemove(settlingPins_, pin);
    pinSetAdd(windowPins_, pin);
    windowEnd_[pin] = nowUs + map.debounce.debounceTime * US_PER_MS;
    int32_t code = map.pinKey[pin];
    if (!isKeyCode(code))
        return;
    addRecord(map, pin, pressed, batch);
    if (repeats(map, pin)) {
        repeatPin_ = pressed ? pin : -1;
        repeatWait_ = REPEAT_DELAY;
        repeatAt_ = nowUs + REPEAT_DELAY * US_PER_MS;
    }
    add(batch, pressed ? ButtonStep::PRESS_NOTE : ButtonStep::RELEASE_NOTE, pin, code);
}

// After the reports of one wake-up: their SYNs, and the combo's wait, which
// starts when the report that completes it is made and ends a repeat, as a
// completed combo does in deferred mode.
void ButtonCore::closeReports(const PinMap &map, int64_t nowUs, ButtonBatch &batch)
{
    closeDevices(map, batch);
    if (map.comboKey == 0)
        return;
    bool held = comboCovered(map, lastState_);
    if (held && !comboHeld_) {
        comboWaiting_ = true;
        comboAt_ = nowUs + COMBO_TIME * US_PER_MS;
        repeatPin_ = -1;
    } else if (!held) {
        comboWaiting_ = false;
    }
    comboHeld_ = held;
}

int32_t ButtonCore::eagerTimeout(const PinMap &map, int64_t nowUs) const
{
    int64_t next = NO_DEADLINE;
    pinSetForEach(windowPins_, [&](int pin) { next = windowEnd_[pin] < next ? windowEnd_[pin] : next; });
    pinSetForEach(settlingPins_, [&](int pin) { next = quietAt_[pin] < next ? quietAt_[pin] : next; });
    if (repeatPin_ != -1 && repeatAt_ < next)
        next = repeatAt_;
    if (comboWaiting_ && comboAt_ < next)
        next = comboAt_;
    int64_t hotkey = nextHotkeyAt(map);
    if (hotkey < next)
        next = hotkey;
    return next == NO_DEADLINE ? NO_TIMEOUT : msUntil(next, nowUs);
}

// ---- records ----

void ButtonCore::addRecord(const PinMap &map, int pin, bool pressed, ButtonBatch &batch)
{
    int32_t code = map.pinKey[pin];
    int device = map.pinDevice[pin];
    if (device == KEYBOARD || !isDpadCode(code)) {
        touched_ |= uint16_t(1u << device);
        add(batch, ButtonStep::KEY, pin, code, pressed ? 1 : 0, device);
        return;
    }
    // A level of the pair, worked out once every pin of the pass is in.
    int axis = (code - DPAD_UP_CODE) / 2 == 0 ? 1 : 0;
    axesChanged_ |= uint32_t(1u << (2 * device + axis));
}

// The d-pad axes that changed, then one SYN for each device the batch's
// records are for, the keyboard's first.
void ButtonCore::closeDevices(const PinMap &map, ButtonBatch &batch)
{
    for (int device = 0; device < OUTPUT_DEVICES; device++) {
        for (int axis = 0; axis < 2 && device != KEYBOARD; axis++) {
            if (!((axesChanged_ >> (2 * device + axis)) & 1u))
                continue;
            int8_t value = axisValue(map, lastState_, device, axis);
            if (value == axisSent_[device][axis])
                continue;
            axisSent_[device][axis] = value;
            bool stick = map.padHasStick(device);
            int32_t code = axis == 0 ? (stick ? STICK_X_AXIS : HAT_X_AXIS)
                                     : (stick ? STICK_Y_AXIS : HAT_Y_AXIS);
            add(batch, ButtonStep::AXIS, -1, code, value, device);
            touched_ |= uint16_t(1u << device);
        }
        if ((touched_ >> device) & 1u)
            add(batch, ButtonStep::SYN, -1, 0, 0, device);
    }
    axesChanged_ = 0;
}

// ---- hotkeys ----

namespace {

// Hotkey g takes the hold of h: more pins, all of h's among them.
bool outranks(const Hotkey &g, const Hotkey &h)
{
    return g.pinCount > h.pinCount && pinSetCovers(g.pins, h.pins);
}

} // namespace

void ButtonCore::judgeHotkeys(const PinMap &map, const PinSet &held, int64_t nowUs, ButtonBatch &batch)
{
    int count = map.hotkeyCount;
    bool armedNow[HOTKEY_COUNT] = {};
    uint16_t letGo = 0;
    for (int h = 0; h < count; h++) {
        const Hotkey &hotkey = map.hotkeys[h];
        bool complete = pinSetCovers(held, hotkey.pins);
        HotkeyState &state = hotkeyState_[h];
        if (!complete && state == HotkeyState::FIRED) {
            add(batch, ButtonStep::HOTKEY_NOTE, h + 1, hotkey.key, 0);
            add(batch, ButtonStep::KEY, -1, hotkey.key, 0, hotkey.device);
            add(batch, ButtonStep::SYN, -1, 0, 0, hotkey.device);
        } else if (!complete && state == HotkeyState::ARMED && hotkey.tapKey != 0) {
            // Let go before its hold time, its own hold: a tap. One that
            // gave way to another, or was held through a reload, sends none.
            add(batch, ButtonStep::TAP_NOTE, h + 1, hotkey.tapKey);
            for (int32_t value : {1, 0}) {
                add(batch, ButtonStep::KEY, -1, hotkey.tapKey, value, hotkey.tapDevice);
                add(batch, ButtonStep::SYN, -1, 0, 0, hotkey.tapDevice);
            }
        }
        if (!complete) {
            state = HotkeyState::IDLE;
            letGo |= uint16_t(1u << h);
        } else if (state == HotkeyState::IDLE ||
                   (state == HotkeyState::ARMED && pinSetIntersects(hotkeyEdges_, hotkey.pins))) {
            // Complete now, or a bounce on one of its pins: the hold starts over.
            armedNow[h] = state == HotkeyState::IDLE;
            state = HotkeyState::ARMED;
            hotkeyAt_[h] = nowUs + int64_t(hotkey.holdMs) * US_PER_MS;
        }
    }
    // One that gave way to others, all of them let go before they fired,
    // holds again from now.
    for (int h = 0; h < count; h++) {
        if (hotkeyState_[h] != HotkeyState::SUPPRESSED || (yieldsTo_[h] & letGo) == 0)
            continue;
        yieldsTo_[h] &= uint16_t(~letGo);
        if (yieldsTo_[h] == 0) {
            hotkeyState_[h] = HotkeyState::ARMED;
            hotkeyAt_[h] = nowUs + int64_t(map.hotkeys[h].holdMs) * US_PER_MS;
        }
    }
    // Of those complete at the same moment, the one with the most pins.
    int best = -1;
    for (int h = 0; h < count; h++)
        if (armedNow[h] && (best < 0 || map.hotkeys[h].pinCount > map.hotkeys[best].pinCount))
            best = h;
    for (int h = 0; h < count; h++) {
        if (armedNow[h] && h != best) {
            hotkeyState_[h] = HotkeyState::SUPPRESSED;
            yieldsTo_[h] = uint16_t(1u << best);
        }
    }
    // One held inside a larger one armed waits for it; inside one fired, for
    // nothing.
    for (int h = 0; h < count; h++) {
        if (hotkeyState_[h] != HotkeyState::ARMED)
            continue;
        uint16_t armedOver = 0;
        bool firedOver = false;
        for (int g = 0; g < count; g++) {
            if (!outranks(map.hotkeys[g], map.hotkeys[h]))
                continue;
            if (hotkeyState_[g] == HotkeyState::ARMED)
                armedOver |= uint16_t(1u << g);
            firedOver = firedOver || hotkeyState_[g] == HotkeyState::FIRED;
        }
        if (armedOver != 0 || firedOver) {
            hotkeyState_[h] = HotkeyState::SUPPRESSED;
            yieldsTo_[h] = firedOver ? 0 : armedOver;
        }
    }
    pinSetClear(hotkeyEdges_);
}

// Deferred, the edges since the last sampling pass; eager, the pins waiting
// for quiet, and those in their window whose level is not the one reported.
PinSet ButtonCore::unjudgedPins() const
{
    PinSet pins = pinSetUnion(hotkeyEdges_, settlingPins_);
    pinSetUnite(pins, pinSetIntersection(windowPins_, pinSetChanged(lastState_, pinState_)));
    return pins;
}

void ButtonCore::fireDueHotkeys(const PinMap &map, int64_t nowUs, ButtonBatch &batch)
{
    int count = map.hotkeyCount;
    PinSet unjudged = unjudgedPins();
    for (;;) {
        int due = -1;
        for (int h = 0; h < count; h++)
            if (hotkeyState_[h] == HotkeyState::ARMED && hotkeyAt_[h] <= nowUs &&
                !pinSetIntersects(unjudged, map.hotkeys[h].pins) &&
                (due < 0 || map.hotkeys[h].pinCount > map.hotkeys[due].pinCount))
                due = h;
        if (due < 0)
            return;
        const Hotkey &hotkey = map.hotkeys[due];
        hotkeyState_[due] = HotkeyState::FIRED;
        add(batch, ButtonStep::HOTKEY_NOTE, due + 1, hotkey.key, 1);
        add(batch, ButtonStep::KEY, -1, hotkey.key, 1, hotkey.device);
        add(batch, ButtonStep::SYN, -1, 0, 0, hotkey.device);
        // Its members' own keys stop repeating, as for the combo.
        if (repeatPin_ >= 0 && pinSetHas(hotkey.pins, repeatPin_)) {
            repeatPin_ = -1;
            if (!map.debounce.eager && wait_ == Wait::REPEAT)
                setDeferredWait(NO_TIMEOUT, Wait::NOTHING, nowUs);
        }
        // This hold is its: those inside it, and those that gave way to
        // it, wait for the next.
        for (int h = 0; h < count; h++) {
            if (hotkeyState_[h] == HotkeyState::ARMED && outranks(hotkey, map.hotkeys[h])) {
                hotkeyState_[h] = HotkeyState::SUPPRESSED;
                yieldsTo_[h] = 0;
            } else if (hotkeyState_[h] == HotkeyState::SUPPRESSED && (yieldsTo_[h] >> due) & 1u) {
                yieldsTo_[h] = 0;
            }
        }
    }
}

// A hotkey held up by an unjudged member waits for the wait that judges it
// (the sampling pass, or the member's quiet or window end), not its own.
int64_t ButtonCore::nextHotkeyAt(const PinMap &map) const
{
    int64_t next = NO_DEADLINE;
    PinSet unjudged = unjudgedPins();
    for (int h = 0; h < map.hotkeyCount; h++)
        if (hotkeyState_[h] == HotkeyState::ARMED && hotkeyAt_[h] < next &&
            !pinSetIntersects(unjudged, map.hotkeys[h].pins))
            next = hotkeyAt_[h];
    return next;
}
