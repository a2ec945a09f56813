#include "config/config_file.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/pin_map.h"

namespace {

constexpr int WORD_LIMIT = 49; // longer words are cut to their first 49 characters
// A word as messages quote it: each byte a terminal would not show as \xNN.
constexpr int QUOTED_LIMIT = 4 * WORD_LIMIT;

struct Reader {
    PinMap &map;
    Log &log;
    const LineNumbering &numbering;
    char word[WORD_LIMIT + 1] = {};
    char quotedWord[QUOTED_LIMIT + 1] = {};
    int wordLength = 0;
    bool wordOpen = false;
    bool inComment = false;
    int wordIndex = 0; // 1 = the command word of the line
    int lineCommand = COMMAND_NONE;
    int32_t lineKey = 0;
    bool lineButton = false; // the line's key is a BTN_ name
    int32_t pad = 1;         // where BTN_ lines go: pad 1 until a PAD line
    int32_t linePad = -1;    // a PAD line's number, -1 while invalid
    bool lineStick = false;
    int32_t lineHold = HOTKEY_HOLD; // a COMBO line's hold time
    bool lineHoldValid = true;      // no HOLD= of the COMBO line was out of range
    bool lineKeyValid = false;      // a COMBO line's key word was a key, and its TAP= too
    int32_t lineTap = 0;            // a COMBO line's tap key, 0 none
    bool lineTapButton = false;
    int32_t lineCcw = 0;            // an ENCODER line's counter-clockwise key
    bool lineCcwButton = false;
    uint8_t lineDetent = ENCODER_DETENT;
    bool lineTold = false;          // an ENCODER line's word was bad, and told
    int32_t lineEncoderPins[2] = {-1, -1}; // A, B as the line gives them
    int lineEncoderPinCount = 0;    // the valid pins the ENCODER line named
    PinSet linePins{};
    int32_t irqPin = -1;
    int32_t irqAddress = -1;        // an IRQ or POLL line's chip, set once the line's type is known
    int32_t irqAddressValue = -1;   // the address word as a number, and whether it was one
    bool irqAddressNumber = false;
    bool irqAddressRead = false;    // the line had an address word, not yet judged
    char irqAddressWord[QUOTED_LIMIT + 1] = {};
    ChipType irqType = ChipType::MCP23017;
    bool irqTypeValid = true;
    // An ADC line's converter and an AXIS line's axis as the line gives
    // them; lineTold marks a bad word of either too.
    int32_t lineConverter = -1;     // k of the converter at 0x48 + k; -1 while none is valid
    Converter lineAdc{};
    AnalogAxis lineAxis{};
    int lineAxisWords = 0;          // the AXIS line's pad, axis, converter and channel read valid
    int32_t pollMs = -1;            // a POLL line's period, -1 while invalid
    int32_t fileDebugLevel = -1; // last valid DEBUG level of this file, -1 = none
    const ReadObserver *observer = nullptr;
    int line = 1;
    ReadTally tally{};
};

// A problem of the file: printed for the daemon, or handed to a checker
// with the word it is about.
void reportProblem(Reader &r, ProblemWord kind, const char *format, va_list arguments)
{
    r.tally.problems.add(r.line);
    char text[QUOTED_LIMIT + 128];
    vsnprintf(text, sizeof text, format, arguments);
    if (r.observer != nullptr)
        r.observer->problem(r.observer->context,
                            ReadProblem{r.line, text, !r.log.silent(), kind, kind == WORD_OTHER ? nullptr : r.word});
    else
        r.log.problem("%s (not fatal, continuing)\n", text);
}

// A problem about a word meant as a name or a pin.
__attribute__((format(printf, 3, 4))) void problemWith(Reader &r, ProblemWord kind, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    reportProblem(r, kind, format, arguments);
    va_end(arguments);
}

__attribute__((format(printf, 2, 3))) void problem(Reader &r, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    reportProblem(r, WORD_OTHER, format, arguments);
    va_end(arguments);
}

// The word as a message quotes it: printable ASCII as it is, any other
// byte (a control character, DEL, every byte of a UTF-8 sequence, such as
// an invisible no-break space) as \xNN, so that nothing in it is hidden.
const char *quoted(Reader &r)
{
    static const char HEX[] = "0123456789abcdef";
    int length = 0;
    for (const char *at = r.word; *at != '\0'; at++) {
        auto byte = static_cast<unsigned char>(*at);
        if (byte > ' ' && byte < 0x7F) {
            r.quotedWord[length++] = char(byte);
        } else {
            r.quotedWord[length++] = '\\';
            r.quotedWord[length++] = 'x';
            r.quotedWord[length++] = HEX[byte >> 4];
            r.quotedWord[length++] = HEX[byte & 0xF];
        }
    }
    r.quotedWord[length] = '\0';
    return r.quotedWord;
}

// Any other message: the daemon's, never a checker's; kind is the Log's
// helper that prints it.
#define NOTE(r, kind, ...) ((r).observer == nullptr ? (r).log.kind(__VA_ARGS__) : void())

// White space of the POSIX locale; every other byte, 0x80..0xFF too, is part of a word.
bool isWhiteSpace(int c)
{
    // The range from tab to carriage return also takes in newline, vertical tab and form feed, so
    // files with CR LF line ends read the same.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// An optional sign, then 0x/0X hexadecimal, 0 octal or decimal; the whole
// word must be the number. Values past the 32-bit range stick at its ends.
bool parseInteger(const char *word, int32_t &value)
{
    char *end = nullptr;
    // Base 0 lets the prefix choose: "0x1F" gives 31, "010" gives 8 and "10" gives 10. The end
    // check then refuses "12a" and an empty text, which HOLD= with nothing after it produces.
    long long parsed = strtoll(word, &end, 0);
    if (end == word || *end != '\0')
        return false;
    if (parsed > INT32_MAX)
        parsed = INT32_MAX;
    if (parsed < INT32_MIN)
        parsed = INT32_MIN;
    value = static_cast<int32_t>(parsed);
    return true;
}

} // namespace

bool pinOfWord(const char *word, ProblemWord kind, int32_t &pin)
{
    int32_t value = 0;
    int32_t limit = kind == WORD_IRQ_LINE ? SOC_LINES : PIN_NUMBER_LIMIT;
    if ((kind != WORD_PIN && kind != WORD_IRQ_LINE) || !parseInteger(word, value) || value < 0 || value >= limit)
        return false;
    pin = value;
    return true;
}

int findPadOption(const char *word)
{
    for (const CommandName *option = padOptionTable; option->name != nullptr; option++)
        if (strcasecmp(option->name, word) == 0)
            return option->number;
    return -1;
}

bool takesKeyName(ProblemWord kind, const KeyName &key)
{
    return kind == WORD_COMMAND || (kind == WORD_HOTKEY_KEY && key.code != 0);
}

namespace {

void readCommandWord(Reader &r)
{
    pinSetClear(r.linePins);
    if (const KeyName *key = findKeyName(r.word)) {
        r.lineCommand = COMMAND_KEY;
        r.lineKey = key->code;
        r.lineButton = key->button;
        return;
    }
    for (const CommandName *command = commandTable; command->name != nullptr; command++) {
        if (strcasecmp(command->name, r.word) == 0) {
            r.lineCommand = command->number;
            if (r.lineCommand == COMMAND_IRQ || r.lineCommand == COMMAND_POLL) {
                r.irqPin = -1;
                r.irqAddress = -1;
                r.irqAddressRead = false;
                r.irqType = ChipType::MCP23017;
                r.irqTypeValid = true;
                r.pollMs = -1;
            } else if (r.lineCommand == COMMAND_PAD) {
                r.linePad = -1;
                r.lineStick = false;
            } else if (r.lineCommand == COMMAND_COMBO) {
                r.lineHold = HOTKEY_HOLD;
                r.lineHoldValid = true;
                r.lineKeyValid = false;
                r.lineTap = 0;
                r.lineTapButton = false;
                r.lineKey = 0;
                r.lineButton = false;
            } else if (r.lineCommand == COMMAND_ADC || r.lineCommand == COMMAND_AXIS) {
                r.lineConverter = -1;
                r.lineAdc = Converter{true, ConverterType::ADS1115, -1, int16_t(ADC_RATE)};
                r.lineAxis = AnalogAxis{};
                r.lineAxisWords = 0;
                r.lineTold = false;
            } else if (r.lineCommand == COMMAND_ENCODER) {
                r.lineKey = r.lineCcw = 0;
                r.lineButton = r.lineCcwButton = false;
                r.lineDetent = ENCODER_DETENT;
                r.lineTold = false;
                r.lineEncoderPinCount = 0;
            }
            return;
        }
    }
    problemWith(r, WORD_COMMAND, "unknown key or command '%s'", quoted(r));
    r.lineCommand = COMMAND_NONE;
}

// A pin of a key, GND or COMBO line, or the SoC line of an IRQ line.
void readPin(Reader &r, ProblemWord kind, int32_t &pin)
{
    if (!pinOfWord(r.word, kind, pin)) {
        problemWith(r, kind, "invalid pin '%s'", quoted(r));
        return;
    }
    if (pin < SOC_LINES)
        pin = r.numbering.socLine[pin];
    // A second part would take the encoder's edges from its decoder; a
    // pull is no part.
    bool pullLine = r.lineCommand == COMMAND_PULLDOWN || r.lineCommand == COMMAND_NOPULL;
    if (r.lineCommand != COMMAND_ENCODER && !pullLine && pinSetHas(r.map.encoderPins, pin)) {
        problem(r, "pin '%s' is an encoder's, so this line leaves it out", quoted(r));
        pin = -1;
    } else if (r.lineCommand != COMMAND_ADC && !pullLine && pin < SOC_LINES && r.map.isReadyLine(pin)) {
        problem(r, "pin '%s' is a converter's RDY line, so this line leaves it out", quoted(r));
        pin = -1;
    }
}

void readLinePin(Reader &r)
{
    int32_t pin = -1;
    readPin(r, WORD_PIN, pin);
    if (pin >= 0)
        pinSetAdd(r.linePins, pin);
}

// The expanders have pull-ups alone.
void readPullDownPin(Reader &r)
{
    int32_t pin = -1;
    readPin(r, WORD_PIN, pin);
    if (pin >= SOC_LINES)
        problem(r, "pin '%s' is an expander's, which has no pull-down", quoted(r));
    else if (pin >= 0)
        pinSetAdd(r.linePins, pin);
}

// The address word judged by the line's type, once that is known: 0..7
// stand for the type's eight addresses.
void judgeIrqAddress(Reader &r)
{
    if (!r.irqAddressRead)
        return;
    r.irqAddressRead = false;
    int32_t value = r.irqAddressValue, first = chipFacts(r.irqType).baseAddress, last = first + EXPANDERS_AT_BASE - 1;
    if (r.irqAddressNumber && ((value >= 0 && value < EXPANDERS_AT_BASE) || (value >= first && value <= last)))
        r.irqAddress = value < EXPANDERS_AT_BASE ? value + first : value;
    else
        problem(r, "invalid I2C address '%s': I2C address must be 0x%02X..0x%02X or 0..%d", r.irqAddressWord, first,
                last, EXPANDERS_AT_BASE - 1);
}

// The chip type a word names, in any case; false when it names none.
bool findChipType(const char *word, ChipType &type)
{
    for (int t = 0; t < CHIP_TYPE_COUNT; t++)
        if (strcasecmp(CHIP_FACTS[t].name, word) == 0) {
            type = ChipType(t);
            return true;
        }
    return false;
}

// The address word of an IRQ or POLL line, kept until the line's type is
// known.
void readChipAddress(Reader &r, bool valid, int32_t value)
{
    r.irqAddressRead = true;
    r.irqAddressNumber = valid;
    r.irqAddressValue = value;
    memcpy(r.irqAddressWord, quoted(r), sizeof r.irqAddressWord);
}

// The type word of an IRQ or POLL line. A chip read with another type's
// messages would hand back registers for levels: a word that is no type
// skips the line.
void readChipType(Reader &r)
{
    r.irqTypeValid = findChipType(r.word, r.irqType);
    judgeIrqAddress(r);
    if (!r.irqTypeValid)
        problem(r, "invalid chip type '%s': chip type must be MCP23017, MCP23008, PCF8574, PCF8575 or PCF8574A; "
                   "the line is skipped",
                quoted(r));
}

// IRQ LINE ADDRESS [TYPE]
void readIrqParameter(Reader &r, bool valid, int32_t value)
{
    if (r.wordIndex == 2)
        readPin(r, WORD_IRQ_LINE, r.irqPin);
    else if (r.wordIndex == 3)
        readChipAddress(r, valid, value);
    else if (r.wordIndex == 4)
        readChipType(r);
    else
        problem(r, "extraneous parameter '%s'", quoted(r));
}

// POLL ADDRESS MS [TYPE]
void readPollParameter(Reader &r, bool valid, int32_t value)
{
    if (r.wordIndex == 2) {
        readChipAddress(r, valid, value);
    } else if (r.wordIndex == 3) {
        if (valid && value >= POLL_PERIOD_MIN && value <= POLL_PERIOD_MAX)
            r.pollMs = value;
        else
            problem(r, "invalid poll period '%s': poll period must be %d..%d ms", quoted(r), POLL_PERIOD_MIN,
                    POLL_PERIOD_MAX);
    } else if (r.wordIndex == 4) {
        readChipType(r);
    } else {
        problem(r, "extraneous parameter '%s'", quoted(r));
    }
}

// A pin in use on a port its chip does not have: the file says to read
// it, and nothing can.
void tellPinPastChip(Reader &r, int pin)
{
    if (!pinPastChip(r.map, pin))
        return;
    char name[PIN_NAME_SIZE];
    formatPinName(pin, name);
    int k = expanderOfPin(pin);
    problem(r, "%s is past the 8 pins of the %s at 0x%02X, so it is never read", name, r.map.chipOf(k).name,
            expanderAddress(k));
}

// COMBO KEY PIN [PIN...] [HOLD=ms] [TAP=KEY2]
void readComboParameter(Reader &r)
{
    if (r.wordIndex == 2) {
        if (const KeyName *key = findKeyName(r.word); key != nullptr && takesKeyName(WORD_HOTKEY_KEY, *key)) {
            r.lineKey = key->code;
            r.lineButton = key->button;
            r.lineKeyValid = true;
        } else {
            problemWith(r, WORD_HOTKEY_KEY, "unknown key '%s'", quoted(r));
        }
    } else if (strncasecmp(r.word, "TAP=", 4) == 0) {
        // The key alone is the word a checker is told of, so that it
        // suggests a key name for it.
        memmove(r.word, r.word + 4, strlen(r.word + 4) + 1);
        if (const KeyName *key = findKeyName(r.word); key != nullptr && takesKeyName(WORD_HOTKEY_KEY, *key)) {
            r.lineTap = key->code;
            r.lineTapButton = key->button;
        } else {
            // A tap that would send nothing, or another key, is no tap
            // the file asked for: the line is skipped.
            r.lineTap = -1;
            problemWith(r, WORD_HOTKEY_KEY, "unknown key '%s'", quoted(r));
        }
    } else if (strncasecmp(r.word, "HOLD=", 5) == 0) {
        // A hotkey held longer or shorter than asked could power the board
        // off by surprise: no hotkey rather than one with another time.
        int32_t hold = 0;
        if (parseInteger(r.word + 5, hold) && hold >= HOTKEY_HOLD_MIN && hold <= HOTKEY_HOLD_MAX) {
            r.lineHold = hold;
        } else {
            r.lineHoldValid = false;
            problem(r, "invalid hold time '%s': hold time must be %d..%d ms; the line is skipped", quoted(r),
                    HOTKEY_HOLD_MIN, HOTKEY_HOLD_MAX);
        }
    } else {
        readLinePin(r);
    }
}

// ENCODER KEY_CW KEY_CCW PIN_A PIN_B [DETENT=4|2|1]
void readEncoderParameter(Reader &r)
{
    if (r.wordIndex == 2 || r.wordIndex == 3) {
        const KeyName *key = findKeyName(r.word);
        if (key == nullptr || !takesKeyName(WORD_HOTKEY_KEY, *key)) {
            r.lineTold = true;
            problemWith(r, WORD_HOTKEY_KEY, "unknown key '%s'", quoted(r));
            return;
        }
        (r.wordIndex == 2 ? r.lineKey : r.lineCcw) = key->code;
        (r.wordIndex == 2 ? r.lineButton : r.lineCcwButton) = key->button;
    } else if (strncasecmp(r.word, "DETENT=", 7) == 0) {
        int32_t detent = 0;
        if (parseInteger(r.word + 7, detent) && isEncoderDetent(detent)) {
            r.lineDetent = uint8_t(detent);
        } else {
            r.lineTold = true;
            problem(r, "invalid detent '%s': detent must be 4, 2 or 1 transitions; the line is skipped", quoted(r));
        }
    } else {
        int32_t pin = -1;
        readPin(r, WORD_PIN, pin);
        if (pin < 0) {
            r.lineTold = true;
            return;
        }
        if (r.lineEncoderPinCount < 2)
            r.lineEncoderPins[r.lineEncoderPinCount] = pin;
        r.lineEncoderPinCount++;
        pinSetAdd(r.linePins, pin);
    }
}

// A converter's address: 0x48..0x4B, or 0..3 for the same four.
bool readConverterAddress(Reader &r, bool valid, int32_t value)
{
    if (valid && value >= 0 && value < CONVERTER_COUNT)
        value += CONVERTER_BASE_ADDRESS;
    if (!valid || value < CONVERTER_BASE_ADDRESS || value >= CONVERTER_BASE_ADDRESS + CONVERTER_COUNT) {
        r.lineTold = true;
        problem(r, "invalid converter address '%s': converter address must be 0x%02X..0x%02X or 0..%d", quoted(r),
                CONVERTER_BASE_ADDRESS, CONVERTER_BASE_ADDRESS + CONVERTER_COUNT - 1, CONVERTER_COUNT - 1);
        return false;
    }
    r.lineConverter = value - CONVERTER_BASE_ADDRESS;
    return true;
}

// The number after a NAME= prefix of the word, when the word has it.
bool keywordValue(Reader &r, const char *prefix, bool &valid, int32_t &value)
{
    size_t length = strlen(prefix);
    if (strncasecmp(r.word, prefix, length) != 0)
        return false;
    valid = parseInteger(r.word + length, value);
    return true;
}

// ADC ADDRESS [TYPE] [RDY=LINE] [RATE=n]
void readAdcParameter(Reader &r, bool valid, int32_t value)
{
    int32_t rate = 0;
    bool rateValid = false;
    if (r.wordIndex == 2) {
        readConverterAddress(r, valid, value);
    } else if (strncasecmp(r.word, "RDY=", 4) == 0) {
        // The line alone is the word a checker is told of.
        memmove(r.word, r.word + 4, strlen(r.word + 4) + 1);
        int32_t line = -1;
        readPin(r, WORD_IRQ_LINE, line);
        r.lineAdc.readyLine = int8_t(line);
        r.lineTold |= line < 0;
    } else if (keywordValue(r, "RATE=", rateValid, rate)) {
        if (rateValid && rate >= ADC_RATE_MIN && rate <= ADC_RATE_MAX) {
            r.lineAdc.rate = int16_t(rate);
        } else {
            r.lineTold = true;
            problem(r, "invalid rate '%s': rate must be %d..%d samples per axis per second; the line is skipped",
                    quoted(r), ADC_RATE_MIN, ADC_RATE_MAX);
        }
    } else if (r.wordIndex == 3) {
        bool found = false;
        for (int t = 0; t < CONVERTER_TYPE_COUNT; t++)
            if (strcasecmp(CONVERTER_FACTS[t].name, r.word) == 0) {
                r.lineAdc.type = ConverterType(t);
                found = true;
            }
        if (!found) {
            r.lineTold = true;
            problem(r, "invalid converter type '%s': converter type must be ADS1115 or ADS1015; the line is skipped",
                    quoted(r));
        }
    } else {
        problem(r, "extraneous parameter '%s'", quoted(r));
    }
}

// A raw code of the AXIS line's converter, after its NAME=.
void readRawValue(Reader &r, bool valid, int32_t value, int32_t &raw)
{
    ConverterType type = r.lineConverter >= 0 ? r.map.converters[r.lineConverter].type : ConverterType::ADS1115;
    int32_t limit = converterFacts(type).fullScale;
    if (valid && value >= 0 && value <= limit) {
        raw = value;
        return;
    }
    r.lineTold = true;
    problem(r, "invalid raw value '%s': raw value must be 0..%d; the line is skipped", quoted(r), limit);
}

// AXIS PAD NAME ADDRESS CHANNEL [MIN=raw] [CENTER=raw] [MAX=raw] [DEADZONE=percent] [INVERT]
void readAxisParameter(Reader &r, bool valid, int32_t value)
{
    AnalogAxis &axis = r.lineAxis;
    int32_t number = 0;
    bool numberValid = false;
    if (r.wordIndex == 2) {
        if (valid && value >= 1 && value <= PAD_COUNT) {
            axis.pad = uint8_t(value);
            r.lineAxisWords++;
        } else {
            r.lineTold = true;
            problem(r, "invalid pad number '%s': pad number must be 1..%d", quoted(r), PAD_COUNT);
        }
    } else if (r.wordIndex == 3) {
        for (int kind = 0; kind < AXIS_KINDS; kind++)
            if (strcasecmp(AXIS_KIND_TABLE[kind].name, r.word) == 0) {
                axis.kind = uint8_t(kind);
                r.lineAxisWords++;
                return;
            }
        r.lineTold = true;
        problem(r, "invalid axis '%s': axis must be X, Y, RX, RY, Z or RZ", quoted(r));
    } else if (r.wordIndex == 4) {
        if (!readConverterAddress(r, valid, value))
            return;
        if (!r.map.converters[r.lineConverter].inUse) {
            r.lineTold = true;
            problem(r, "no ADC line before this one sets up the converter at 0x%02X", converterAddress(r.lineConverter));
            return;
        }
        // A common thumbstick's potentiometer spans 0 V to 3.3 V.
        const ConverterFacts &facts = converterFacts(r.map.converters[r.lineConverter].type);
        axis.converter = uint8_t(r.lineConverter);
        axis.min = 0;
        axis.max = codeOfMillivolts(facts, STICK_SUPPLY_MV);
        axis.center = axis.max / 2;
        axis.deadzone = DEADZONE_PERCENT;
        r.lineAxisWords++;
    } else if (r.wordIndex == 5) {
        if (valid && value >= 0 && value < CONVERTER_CHANNELS) {
            axis.channel = uint8_t(value);
            r.lineAxisWords++;
        } else {
            r.lineTold = true;
            problem(r, "invalid channel '%s': channel must be 0..%d", quoted(r), CONVERTER_CHANNELS - 1);
        }
    } else if (keywordValue(r, "MIN=", numberValid, number)) {
        readRawValue(r, numberValid, number, axis.min);
    } else if (keywordValue(r, "CENTER=", numberValid, number)) {
        readRawValue(r, numberValid, number, axis.center);
    } else if (keywordValue(r, "MAX=", numberValid, number)) {
        readRawValue(r, numberValid, number, axis.max);
    } else if (keywordValue(r, "DEADZONE=", numberValid, number)) {
        if (numberValid && number >= 0 && number <= DEADZONE_PERCENT_MAX) {
            axis.deadzone = uint8_t(number);
        } else {
            r.lineTold = true;
            problem(r, "invalid dead zone '%s': dead zone must be 0..%d percent; the line is skipped", quoted(r),
                    DEADZONE_PERCENT_MAX);
        }
    } else if (strcasecmp(r.word, "INVERT") == 0) {
        axis.invert = true;
    } else {
        r.lineTold = true;
        problem(r, "extraneous parameter '%s'; the line is skipped", quoted(r));
    }
}

void readParameter(Reader &r)
{
    int32_t value = 0;
    bool valid = parseInteger(r.word, value);
    switch (r.lineCommand) {
    case COMMAND_KEY:
    case COMMAND_GND:
    case COMMAND_NOPULL:
        readLinePin(r);
        break;
    case COMMAND_PULLDOWN:
        readPullDownPin(r);
        break;
    case COMMAND_IRQ:
        readIrqParameter(r, valid, value);
        break;
    case COMMAND_POLL:
        readPollParameter(r, valid, value);
        break;
    case COMMAND_I2CBUS:
        if (valid && value >= 0 && value < I2C_BUS_LIMIT) {
            r.map.i2cBus = static_cast<uint8_t>(value);
            NOTE(r, config, "expanders on I2C bus %d\n", value);
        } else {
            problem(r, "invalid I2C bus '%s': I2C bus must be 0..%d", quoted(r), I2C_BUS_LIMIT - 1);
        }
        break;
    case COMMAND_DEBUG:
        if (valid && value >= 0 && value <= DEBUG_LEVEL_MAX)
            r.fileDebugLevel = value;
        else
            problem(r, "invalid debug level '%s': debug level must be 0..%d", quoted(r), DEBUG_LEVEL_MAX);
        break;
    case COMMAND_DEBOUNCE:
        if (valid && value >= DEBOUNCE_TIME_MIN && value <= DEBOUNCE_TIME_MAX)
            r.map.debounce.debounceTime = value;
        else
            problem(r, "invalid debounce time '%s': debounce time must be %d..%d ms", quoted(r), DEBOUNCE_TIME_MIN,
                    DEBOUNCE_TIME_MAX);
        break;
    case COMMAND_EAGER:
        if (valid && (value == 0 || value == 1))
            r.map.debounce.eager = value == 1;
        else
            problem(r, "invalid eager setting '%s': eager setting must be 0 or 1", quoted(r));
        break;
    case COMMAND_COMBO:
        readComboParameter(r);
        break;
    case COMMAND_ENCODER:
        readEncoderParameter(r);
        break;
    case COMMAND_ADC:
        readAdcParameter(r, valid, value);
        break;
    case COMMAND_AXIS:
        readAxisParameter(r, valid, value);
        break;
    case COMMAND_PAD:
        if (r.wordIndex == 2 && valid && value >= 1 && value <= PAD_COUNT)
            r.linePad = value;
        else if (r.wordIndex == 2)
            problem(r, "invalid pad number '%s': pad number must be 1..%d", quoted(r), PAD_COUNT);
        else if (r.wordIndex == 3 && findPadOption(r.word) == PAD_STICK)
            r.lineStick = true;
        else
            problemWith(r, r.wordIndex == 3 ? WORD_PAD_OPTION : WORD_OTHER, "extraneous parameter '%s'", quoted(r));
        break;
    default:
        break;
    }
}

void finishWord(Reader &r)
{
    // Always in bounds: readConfigFile stops storing at WORD_LIMIT characters, and the array has
    // one more.
    r.word[r.wordLength] = '\0';
    r.wordOpen = false;
    r.wordIndex++;
    if (r.wordIndex == 1)
        readCommandWord(r);
    else
        readParameter(r);
}

enum ComboVerdict {
    COMBO_TAKEN,
    COMBO_TOLD,      // its key or a HOLD= was bad, told as the word was read
    COMBO_PIN_COUNT, // not 1..8 pins
    COMBO_FULL,      // 16 hotkeys already
};

// Whether a COMBO line makes a hotkey: only when all of it is right.
ComboVerdict judgeComboLine(const Reader &r, int &pinCount)
{
    pinCount = pinSetCount(r.linePins);
    if (!r.lineKeyValid || !r.lineHoldValid || r.lineTap < 0)
        return COMBO_TOLD;
    if (pinCount < HOTKEY_PINS_MIN || pinCount > HOTKEY_PINS_MAX)
        return COMBO_PIN_COUNT;
    return r.map.hotkeyCount == HOTKEY_COUNT ? COMBO_FULL : COMBO_TAKEN;
}

enum EncoderVerdict {
    ENCODER_TAKEN,
    ENCODER_TOLD,      // a key, a pin or DETENT= was bad, told as the word was read
    ENCODER_PIN_COUNT, // not 2 pins
    ENCODER_SAME_PIN,  // A and B the same pin
    ENCODER_APART,     // not both SoC lines, nor both on one expander chip
    ENCODER_IN_USE,    // a pin another line set up
    ENCODER_FULL,      // 8 encoders already
};

// Whether an ENCODER line makes an encoder: only when all of it is right;
// inUse is the pin set up already.
EncoderVerdict judgeEncoderLine(const Reader &r, int &inUse)
{
    // Its pins follow both keys, so a line with pins and nothing told has them.
    if (r.lineTold)
        return ENCODER_TOLD;
    if (r.lineEncoderPinCount != 2)
        return ENCODER_PIN_COUNT;
    int a = r.lineEncoderPins[0], b = r.lineEncoderPins[1];
    if (a == b)
        return ENCODER_SAME_PIN;
    if (!encoderPinsTogether(a, b))
        return ENCODER_APART;
    inUse = pinInUse(r.map, a) ? a : pinInUse(r.map, b) ? b : -1;
    if (inUse >= 0)
        return ENCODER_IN_USE;
    return r.map.encoderCount == ENCODER_COUNT ? ENCODER_FULL : ENCODER_TAKEN;
}

enum AnalogVerdict {
    ANALOG_TAKEN,
    ANALOG_TOLD,        // a word was bad, told as it was read
    ANALOG_SHORT,       // a word the line must have is missing
    ANALOG_TWICE,       // ADC: its converter is set up already; AXIS: the pad has that axis
    ANALOG_CHANNEL,     // AXIS: another axis has that channel
    ANALOG_ORDER,       // AXIS: MIN, CENTER and MAX do not rise
    ANALOG_STICK,       // AXIS: X or Y of a pad whose d-pad is its stick
};

// Whether an ADC line sets up a converter.
AnalogVerdict judgeAdcLine(const Reader &r)
{
    if (r.lineTold)
        return ANALOG_TOLD;
    if (r.lineConverter < 0)
        return ANALOG_SHORT;
    return r.map.converters[r.lineConverter].inUse ? ANALOG_TWICE : ANALOG_TAKEN;
}

// The axis of the map that has pad's kind, or a converter's channel; -1 none.
int axisWith(const PinMap &map, int pad, int kind, int converter, int channel)
{
    for (int a = 0; a < map.axisCount; a++) {
        const AnalogAxis &axis = map.axes[a];
        if ((axis.pad == pad && axis.kind == kind) || (axis.converter == converter && axis.channel == channel))
            return a;
    }
    return -1;
}

bool isStickKind(int kind) { return kind == AXIS_X || kind == AXIS_Y; }

// Whether an AXIS line makes an axis; other is the axis in the way.
AnalogVerdict judgeAxisLine(const Reader &r, int &other)
{
    const AnalogAxis &axis = r.lineAxis;
    if (r.lineTold)
        return ANALOG_TOLD;
    if (r.lineAxisWords < 4)
        return ANALOG_SHORT;
    other = axisWith(r.map, axis.pad, axis.kind, axis.converter, axis.channel);
    if (other >= 0)
        return r.map.axes[other].pad == axis.pad && r.map.axes[other].kind == axis.kind ? ANALOG_TWICE
                                                                                       : ANALOG_CHANNEL;
    bool trigger = AXIS_KIND_TABLE[axis.kind].trigger;
    if (trigger ? axis.min >= axis.max : !(axis.min < axis.center && axis.center < axis.max))
        return ANALOG_ORDER;
    if (isStickKind(axis.kind) && r.map.padHasStick(axis.pad))
        return ANALOG_STICK;
    return ANALOG_TAKEN;
}

// What the line in r does once it is applied.
LineEffect lineEffect(const Reader &r)
{
    int pinCount = pinSetCount(r.linePins);
    switch (r.lineCommand) {
    case COMMAND_KEY: return pinCount == 1 ? EFFECT_KEY : pinCount > 1 ? EFFECT_COMBO : EFFECT_NONE;
    case COMMAND_GND: return pinCount > 0 ? EFFECT_GROUND : EFFECT_NONE;
    case COMMAND_IRQ: return r.irqPin >= 0 && r.irqAddress >= 0 && r.irqTypeValid ? EFFECT_IRQ : EFFECT_NONE;
    case COMMAND_POLL: return r.irqAddress >= 0 && r.pollMs > 0 && r.irqTypeValid ? EFFECT_POLL : EFFECT_NONE;
    // The file's last valid level so far, set again by a later bad line.
    case COMMAND_DEBUG: return r.fileDebugLevel >= 0 ? EFFECT_DEBUG : EFFECT_NONE;
    case COMMAND_COMBO: return judgeComboLine(r, pinCount) == COMBO_TAKEN ? EFFECT_HOTKEY : EFFECT_NONE;
    case COMMAND_ENCODER: return judgeEncoderLine(r, pinCount) == ENCODER_TAKEN ? EFFECT_ENCODER : EFFECT_NONE;
    case COMMAND_PULLDOWN:
    case COMMAND_NOPULL: return pinCount > 0 ? EFFECT_PULL : EFFECT_NONE;
    case COMMAND_ADC: return judgeAdcLine(r) == ANALOG_TAKEN ? EFFECT_CONVERTER : EFFECT_NONE;
    case COMMAND_AXIS: return judgeAxisLine(r, pinCount) == ANALOG_TAKEN ? EFFECT_AXIS : EFFECT_NONE;
    default: return EFFECT_NONE;
    }
}

void completeKeyLine(Reader &r, LineEffect effect)
{
    int onlyPin = -1;
    pinSetForEach(r.linePins, [&](int pin) {
        onlyPin = pin;
        if (r.map.isGround(pin))
            r.map.pinKey[pin] = 0;
        if (effect == EFFECT_KEY || effect == EFFECT_COMBO)
            r.tally.pinLine[pin] = r.line;
    });
    int32_t device = r.lineButton ? r.pad : KEYBOARD;
    if (effect == EFFECT_KEY) {
        r.map.pinKey[onlyPin] = r.lineKey;
        r.map.pinDevice[onlyPin] = static_cast<uint8_t>(device);
        NOTE(r, config, "virtual key %d assigned to GPIO%02d\n", r.lineKey, onlyPin);
    } else if (effect == EFFECT_COMBO) {
        r.map.comboMask = r.linePins;
        r.map.comboKey = r.lineKey;
        r.map.comboDevice = static_cast<uint8_t>(device);
        NOTE(r, config, "virtual key %d has GPIO bitmask " PINSET_HEX "\n", r.lineKey,
             PINSET_HEX_WORDS(r.map.comboMask));
    }
}

void completeGndLine(Reader &r)
{
    pinSetForEach(r.linePins, [&](int pin) {
        r.map.pinKey[pin] = GND_MARK;
        r.map.pinDevice[pin] = KEYBOARD;
        r.tally.pinLine[pin] = r.line;
        NOTE(r, config, "GPIO%02d assigned GND\n", pin);
    });
    pinSetSubtract(r.map.comboMask, r.linePins);
    if (pinSetEmpty(r.map.comboMask))
        r.map.comboKey = 0;
}

// The last pull a pin is given is its own.
void completePullLine(Reader &r)
{
    bool down = r.lineCommand == COMMAND_PULLDOWN;
    pinSetUnite(down ? r.map.pullDownPins : r.map.noPullPins, r.linePins);
    pinSetSubtract(down ? r.map.noPullPins : r.map.pullDownPins, r.linePins);
    char name[PIN_NAME_SIZE];
    pinSetForEach(r.linePins, [&](int pin) {
        formatPinName(pin, name);
        NOTE(r, config, "%s %s\n", name, down ? "pulled down" : "not pulled");
    });
}

// The chip an IRQ or POLL line names takes the line's type; the pins its
// type does not have are told of.
void takeChip(Reader &r)
{
    int k = expanderOfAddress(r.irqAddress);
    r.map.chipType[k] = r.irqType;
    r.tally.chipLine[k] = r.line;
    if (portNumbered(k, PORT_B))
        for (int b = 0; b < 8; b++)
            tellPinPastChip(r, firstExpanderPin(k, PORT_B) + b);
}

void completeIrqLine(Reader &r, LineEffect effect)
{
    if (effect != EFFECT_IRQ)
        return;
    NOTE(r, config, "%s on GPIO%02d, I2C address 0x%02X\n", chipFacts(r.irqType).name, r.irqPin, r.irqAddress);
    r.map.mcpMask |= 1u << r.irqPin;
    r.map.irqChips[r.irqPin] |= 1u << expanderOfAddress(r.irqAddress);
    r.tally.irqLine[r.irqPin] = r.line;
    NOTE(r, plain, "mcpMask is : %d\n", static_cast<int32_t>(r.map.mcpMask));
    takeChip(r);
    r.irqPin = -1;
    r.irqAddress = -1;
}

void completePollLine(Reader &r, LineEffect effect)
{
    if (effect != EFFECT_POLL)
        return;
    NOTE(r, config, "%s at I2C address 0x%02X polled every %d ms\n", chipFacts(r.irqType).name, r.irqAddress,
         r.pollMs);
    r.map.pollMs[expanderOfAddress(r.irqAddress)] = static_cast<uint8_t>(r.pollMs);
    takeChip(r);
}

void completeComboLine(Reader &r)
{
    int pinCount = 0;
    switch (judgeComboLine(r, pinCount)) {
    case COMBO_TOLD:
        return;
    case COMBO_PIN_COUNT:
        problem(r, "a hotkey takes %d to %d pins, not %d", HOTKEY_PINS_MIN, HOTKEY_PINS_MAX, pinCount);
        return;
    case COMBO_FULL:
        problem(r, "too many hotkeys: %d at most", HOTKEY_COUNT);
        return;
    case COMBO_TAKEN:
        break;
    }
    r.tally.hotkeyLine[r.map.hotkeyCount] = r.line;
    Hotkey &hotkey = r.map.hotkeys[r.map.hotkeyCount++];
    hotkey = Hotkey{r.linePins, r.lineKey, uint8_t(r.lineButton ? r.pad : KEYBOARD), uint8_t(pinCount),
                    r.lineHold, r.lineTap, uint8_t(r.lineTapButton ? r.pad : KEYBOARD)};
    pinSetUnite(r.map.hotkeyPins, r.linePins);
    pinSetForEach(r.linePins, [&](int pin) {
        if (r.tally.pinLine[pin] == 0)
            r.tally.pinLine[pin] = r.line;
    });
    NOTE(r, config, "hotkey %d: key %d after %d ms\n", r.map.hotkeyCount, r.lineKey, r.lineHold);
}

void completeEncoderLine(Reader &r)
{
    int inUse = -1;
    int a = r.lineEncoderPins[0], b = r.lineEncoderPins[1];
    switch (judgeEncoderLine(r, inUse)) {
    case ENCODER_TOLD:
        return;
    case ENCODER_PIN_COUNT:
        problem(r, "an encoder takes 2 pins, not %d", r.lineEncoderPinCount);
        return;
    case ENCODER_SAME_PIN:
        problem(r, "an encoder takes 2 pins, not pin %d twice", a);
        return;
    case ENCODER_APART:
        problem(r, "encoder pins %d and %d are on different chips", a, b);
        return;
    case ENCODER_IN_USE:
        problem(r, "pin %d is in use already: an encoder's pins are its own", inUse);
        return;
    case ENCODER_FULL:
        problem(r, "too many encoders: %d at most", ENCODER_COUNT);
        return;
    case ENCODER_TAKEN:
        break;
    }
    r.map.encoders[r.map.encoderCount++] =
        Encoder{int16_t(a), int16_t(b), r.lineKey, r.lineCcw, uint8_t(r.lineButton ? r.pad : KEYBOARD),
                uint8_t(r.lineCcwButton ? r.pad : KEYBOARD), r.lineDetent};
    pinSetAdd(r.map.encoderPins, a);
    pinSetAdd(r.map.encoderPins, b);
    NOTE(r, config, "encoder %d: keys %d and %d on pins %d and %d, %d transitions a detent\n", r.map.encoderCount,
         r.lineKey, r.lineCcw, a, b, r.lineDetent);
}

void completeAdcLine(Reader &r)
{
    switch (judgeAdcLine(r)) {
    case ANALOG_TAKEN: break;
    case ANALOG_SHORT: problem(r, "an ADC line takes a converter's address"); return;
    case ANALOG_TWICE:
        problem(r, "the converter at 0x%02X is set up already, so the line is skipped", converterAddress(r.lineConverter));
        return;
    default: return;
    }
    Converter &converter = r.map.converters[r.lineConverter];
    converter = r.lineAdc;
    int line = converter.readyLine;
    if (line >= 0 && pinInUse(r.map, line)) {
        problem(r, "pin %d is in use already, so the converter at 0x%02X is read without RDY", line,
                converterAddress(r.lineConverter));
        converter.readyLine = -1;
    } else if (line >= 0) {
        r.map.readyMask |= 1u << line;
        r.tally.pinLine[line] = r.line;
    }
    r.tally.converterLine[r.lineConverter] = r.line;
    NOTE(r, config, "converter %s at 0x%02X, %d samples per axis per second%s\n", converterFacts(converter.type).name,
         converterAddress(r.lineConverter), converter.rate, converter.readyLine >= 0 ? ", its RDY on a line" : "");
}

void completeAxisLine(Reader &r)
{
    const AnalogAxis &axis = r.lineAxis;
    int other = -1;
    switch (judgeAxisLine(r, other)) {
    case ANALOG_TAKEN: break;
    case ANALOG_TOLD: return;
    case ANALOG_SHORT: problem(r, "an AXIS line takes a pad, an axis, a converter's address and a channel"); return;
    case ANALOG_TWICE: problem(r, "pad %d has an axis %s already", axis.pad, AXIS_KIND_TABLE[axis.kind].name); return;
    case ANALOG_CHANNEL:
        problem(r, "channel %d of the converter at 0x%02X is pad %d's %s already", axis.channel,
                converterAddress(axis.converter), r.map.axes[other].pad, AXIS_KIND_TABLE[r.map.axes[other].kind].name);
        return;
    case ANALOG_ORDER:
        if (AXIS_KIND_TABLE[axis.kind].trigger)
            problem(r, "MIN and MAX must rise: %d, %d", axis.min, axis.max);
        else
            problem(r, "MIN, CENTER and MAX must rise: %d, %d, %d", axis.min, axis.center, axis.max);
        return;
    case ANALOG_STICK:
        problem(r, "pad %d's d-pad is its stick (PAD %d STICK), so its X and Y can't come from a converter", axis.pad,
                axis.pad);
        return;
    }
    r.map.axes[r.map.axisCount++] = axis;
    NOTE(r, config, "gamepad %d axis %s: converter 0x%02X channel %d\n", axis.pad, AXIS_KIND_TABLE[axis.kind].name,
         converterAddress(axis.converter), axis.channel);
}

// A pad's X or Y from a converter.
bool padHasStickAxis(const PinMap &map, int pad)
{
    for (int a = 0; a < map.axisCount; a++)
        if (map.axes[a].pad == pad && isStickKind(map.axes[a].kind))
            return true;
    return false;
}

void completePadLine(Reader &r)
{
    if (r.linePad < 0)
        return;
    r.pad = r.linePad;
    if (r.lineStick && padHasStickAxis(r.map, r.linePad)) {
        problem(r, "pad %d has X or Y from a converter, so its d-pad stays the hat", r.linePad);
        r.lineStick = false;
    }
    if (r.lineStick)
        r.map.stickPads |= uint8_t(1u << (r.linePad - 1));
    NOTE(r, config, "gamepad %d%s\n", r.linePad, r.lineStick ? ", directions on a stick" : "");
}

// The level changes, told at the louder of the two: going silent is said,
// and so is waking; silent to silent is not.
void changeLevel(const Reader &r, uint8_t level)
{
    if (level > r.log.level)
        r.log.level = level;
    NOTE(r, lifecycle, "debug level %d\n", level);
    r.log.level = level;
}

void completeDebugLine(const Reader &r, LineEffect effect)
{
    if (effect == EFFECT_DEBUG)
        changeLevel(r, static_cast<uint8_t>(r.fileDebugLevel));
}

void completeLine(Reader &r)
{
    bool reported = r.lineCommand == COMMAND_KEY || r.lineCommand == COMMAND_GND ||
                    r.lineCommand == COMMAND_IRQ || r.lineCommand == COMMAND_DEBUG ||
                    r.lineCommand == COMMAND_COMBO || r.lineCommand == COMMAND_ENCODER ||
                    r.lineCommand == COMMAND_I2CBUS || r.lineCommand == COMMAND_PULLDOWN ||
                    r.lineCommand == COMMAND_NOPULL || r.lineCommand == COMMAND_POLL ||
                    r.lineCommand == COMMAND_ADC || r.lineCommand == COMMAND_AXIS;
    if (r.lineCommand == COMMAND_IRQ || r.lineCommand == COMMAND_POLL)
        judgeIrqAddress(r);
    LineEffect effect = lineEffect(r);
    if (r.observer != nullptr && reported) {
        // A GND line that takes the last pins out of the combo ends it.
        const PinSet &combo = r.map.comboMask;
        bool endsCombo = effect == EFFECT_GROUND && r.map.comboKey != 0 && !pinSetEmpty(combo) &&
                         pinSetCovers(r.linePins, combo);
        r.observer->lineDone(r.observer->context,
                             LineFacts{r.line, r.lineCommand, r.lineKey, r.linePins, r.irqPin, r.irqAddress,
                                       r.fileDebugLevel, r.lineButton ? r.pad : KEYBOARD, r.lineHold, effect,
                                       endsCombo, r.irqType, r.pollMs, r.lineConverter});
    }
    switch (r.lineCommand) {
    case COMMAND_KEY: completeKeyLine(r, effect); break;
    case COMMAND_GND: completeGndLine(r); break;
    case COMMAND_IRQ: completeIrqLine(r, effect); break;
    case COMMAND_POLL: completePollLine(r, effect); break;
    case COMMAND_DEBUG: completeDebugLine(r, effect); break;
    case COMMAND_PAD: completePadLine(r); break;
    case COMMAND_COMBO: completeComboLine(r); break;
    case COMMAND_ENCODER: completeEncoderLine(r); break;
    case COMMAND_ADC: completeAdcLine(r); break;
    case COMMAND_AXIS: completeAxisLine(r); break;
    case COMMAND_PULLDOWN:
    case COMMAND_NOPULL: completePullLine(r); break;
    default: break;
    }
    if (r.lineCommand == COMMAND_KEY || r.lineCommand == COMMAND_GND || r.lineCommand == COMMAND_COMBO ||
        r.lineCommand == COMMAND_ENCODER)
        pinSetForEach(r.linePins, [&r](int pin) { tellPinPastChip(r, pin); });
    r.wordIndex = 0;
    r.lineCommand = COMMAND_NONE;
    r.inComment = false;
}

// One byte of the file; false once the file has ended.
bool readByte(Reader &r, int c)
{
    // A 0 byte ends the file as surely as the end does.
    if (c == EOF || c == 0) {
        if (r.wordOpen)
            finishWord(r);
        completeLine(r);
        return false;
    }
    if (isWhiteSpace(c)) {
        if (r.wordOpen)
            finishWord(r);
        if (c == '\n') {
            completeLine(r);
            r.line++;
        }
    } else if (r.inComment) {
        return true;
    } else if (!r.wordOpen) {
        if (c == '#') {
            r.inComment = true;
        } else {
            r.wordOpen = true;
            r.word[0] = static_cast<char>(c);
            r.wordLength = 1;
        }
    } else if (r.wordLength < WORD_LIMIT) {
        r.word[r.wordLength++] = static_cast<char>(c);
    }
    return true;
}

// An editor may save the file with UTF-8's byte-order mark first: it is
// skipped there, and only there. Returns whether the file goes on; bytes
// that only began like the mark are read as the file's.
bool skipByteOrderMark(Reader &r, FILE *file)
{
    static const int MARK[] = {0xEF, 0xBB, 0xBF};
    int seen[3];
    for (int i = 0; i < 3; i++) {
        seen[i] = fgetc(file);
        if (seen[i] != MARK[i]) {
            for (int j = 0; j <= i; j++)
                if (!readByte(r, seen[j]))
                    return false;
            return true;
        }
    }
    return true;
}

} // namespace

ReadTally readConfigFile(FILE *file, const LineNumbering &numbering, Log &log, PinMap &map,
                         const ReadObserver *observer)
{
    Reader r{map, log, numbering};
    r.observer = observer;
    if (skipByteOrderMark(r, file))
        while (readByte(r, fgetc(file))) {
        }
    fclose(file);
    // A file that sets no level falls back to the start-up one, but a
    // silenced daemon stays silent.
    if (r.fileDebugLevel == -1 && !r.log.silent())
        changeLevel(r, r.log.startupLevel);
    return r.tally;
}
