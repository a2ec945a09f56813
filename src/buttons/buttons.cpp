#include "buttons/buttons.h"

#include <initializer_list>

static void add(ButtonBatch &batch, ButtonStep::Kind kind, int pin = -1, int32_t code = 0,
                int32_t value = 0)
{
    batch.step[batch.count++] = ButtonStep{kind, int16_t(pin), code, value};
}

void ButtonCore::setLine(int line, bool pressed)
{
    if (pressed)
        pinSetAdd(pinState_, line);
    else
        pinSetRemove(pinState_, line);
}

void ButtonCore::setLines(uint32_t pressedLines)
{
    pinState_.word[0] = pressedLines;
}

void ButtonCore::setExpanderPins(int chip, int port, uint8_t pressed)
{
    int first = firstExpanderPin(chip, port);
    uint32_t &word = pinState_.word[first / 32];
    int shift = first % 32;
    word = (word & ~(0xFFu << shift)) | uint32_t(pressed) << shift;
}

void ButtonCore::forgetPins()
{
    pinSetClear(pinState_);
    pinSetClear(lastState_);
}

void ButtonCore::endRepeat()
{
    if (repeatPin_ != -1 && timeout_ != DEBOUNCE_TIME && timeout_ != COMBO_TIME)
        timeout_ = NO_TIMEOUT;
    repeatPin_ = -1;
}

void ButtonCore::expire(const PinMap &map, ButtonBatch &batch)
{
    batch.count = 0;
    if (timeout_ == DEBOUNCE_TIME)
        samplingPass(map, batch);
    else if (timeout_ == COMBO_TIME)
        fireCombo(map, batch);
    else if (repeatPin_ != -1)
        repeatKey(map, batch);
}

void ButtonCore::samplingPass(const PinMap &map, ButtonBatch &batch)
{
    PinSet held{};
    bool wroteRecord = false;
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        int32_t code = map.pinKey[pin];
        bool pressed = pinSetHas(pinState_, pin);
        if (isKeyCode(code) && pressed != pinSetHas(lastState_, pin)) {
            if (pressed)
                pinSetAdd(lastState_, pin);
            else
                pinSetRemove(lastState_, pin);
            add(batch, ButtonStep::KEY, pin, code, pressed ? 1 : 0);
            wroteRecord = true;
            if (pressed) {
                timeout_ = REPEAT_DELAY;
                repeatPin_ = pin;
                add(batch, ButtonStep::PRESS_NOTE, pin, code);
            } else {
                timeout_ = NO_TIMEOUT;
                repeatPin_ = -1;
                add(batch, ButtonStep::RELEASE_NOTE, pin, code);
            }
        }
        if (pressed && map.countsForCombo(pin))
            pinSetAdd(held, pin);
    }
    if (!wroteRecord)
        timeout_ = NO_TIMEOUT;
    if (map.comboKey != 0 && pinSetCovers(held, map.comboMask))
        timeout_ = COMBO_TIME;
    if (wroteRecord)
        add(batch, ButtonStep::SYN);
}

void ButtonCore::fireCombo(const PinMap &map, ButtonBatch &batch)
{
    add(batch, ButtonStep::COMBO_NOTE, -1, map.comboKey);
    for (int32_t value : {1, 0}) {
        add(batch, ButtonStep::KEY, -1, map.comboKey, value);
        add(batch, ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US);
        add(batch, ButtonStep::SYN);
        add(batch, ButtonStep::PAUSE, -1, 0, COMBO_PAUSE_US);
    }
    timeout_ = NO_TIMEOUT;
}

void ButtonCore::repeatKey(const PinMap &map, ButtonBatch &batch)
{
    if (timeout_ == REPEAT_DELAY)
        timeout_ = REPEAT_INTERVAL;
    else if (timeout_ > REPEAT_FLOOR)
        timeout_ -= REPEAT_STEP;
    int32_t code = map.pinKey[repeatPin_];
    add(batch, ButtonStep::REPEAT_NOTE, repeatPin_, code);
    add(batch, ButtonStep::KEY, repeatPin_, code, 2);
    add(batch, ButtonStep::SYN);
}
