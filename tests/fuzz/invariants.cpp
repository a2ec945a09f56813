#include "invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>
#include <unistd.h>

#include "config/config_file.h"
#include "config/pin_map.h"
#include "core/daemon.h"

namespace {

constexpr int32_t HIGHEST_KEY = 767; // the highest code a KEY_ or BTN_ name may have

// Field by field: a Hotkey has padding.
bool sameHotkeys(const PinMap &a, const PinMap &b)
{
    for (int h = 0; h < a.hotkeyCount && h < HOTKEY_COUNT; h++) {
        const Hotkey &x = a.hotkeys[h], &y = b.hotkeys[h];
        if (memcmp(&x.pins, &y.pins, sizeof x.pins) != 0 || x.key != y.key || x.device != y.device ||
            x.pinCount != y.pinCount || x.holdMs != y.holdMs || x.tapKey != y.tapKey || x.tapDevice != y.tapDevice)
            return false;
    }
    return true;
}

// Field by field: Converter and AnalogAxis have padding.
bool sameAnalog(const PinMap &a, const PinMap &b)
{
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        const Converter &x = a.converters[k], &y = b.converters[k];
        if (x.inUse != y.inUse || (x.inUse && (x.type != y.type || x.readyLine != y.readyLine || x.rate != y.rate)))
            return false;
    }
    if (a.axisCount != b.axisCount || a.readyMask != b.readyMask)
        return false;
    for (int i = 0; i < a.axisCount && i < AXIS_COUNT; i++) {
        const AnalogAxis &x = a.axes[i], &y = b.axes[i];
        if (x.pad != y.pad || x.kind != y.kind || x.converter != y.converter || x.channel != y.channel ||
            x.min != y.min || x.center != y.center || x.max != y.max || x.deadzone != y.deadzone ||
            x.invert != y.invert)
            return false;
    }
    return true;
}

bool sameEncoders(const PinMap &a, const PinMap &b)
{
    for (int e = 0; e < a.encoderCount && e < ENCODER_COUNT; e++) {
        const Encoder &x = a.encoders[e], &y = b.encoders[e];
        if (x.pinA != y.pinA || x.pinB != y.pinB || x.keyCw != y.keyCw || x.keyCcw != y.keyCcw ||
            x.deviceCw != y.deviceCw || x.deviceCcw != y.deviceCcw || x.detent != y.detent)
            return false;
    }
    return true;
}

// What one read leaves behind.
struct ReadResult {
    PinMap map;
    uint8_t level;
    std::string messages;
    std::string touched; // what the reader changed besides the map and the level, or empty

    bool sameTables(const ReadResult &other) const
    {
        const PinMap &a = map;
        const PinMap &b = other.map;
        return memcmp(a.pinKey, b.pinKey, sizeof a.pinKey) == 0 &&
               memcmp(&a.comboMask, &b.comboMask, sizeof a.comboMask) == 0 &&
               a.comboKey == b.comboKey && a.mcpMask == b.mcpMask &&
               memcmp(a.irqChips, b.irqChips, sizeof a.irqChips) == 0 &&
               memcmp(a.pollMs, b.pollMs, sizeof a.pollMs) == 0 &&
               memcmp(a.chipType, b.chipType, sizeof a.chipType) == 0 &&
               a.debounce.debounceTime == b.debounce.debounceTime &&
               a.debounce.eager == b.debounce.eager && a.i2cBus == b.i2cBus &&
               a.hotkeyCount == b.hotkeyCount && sameHotkeys(a, b) &&
               memcmp(&a.hotkeyPins, &b.hotkeyPins, sizeof a.hotkeyPins) == 0 && a.stickPads == b.stickPads &&
               memcmp(a.pinDevice, b.pinDevice, sizeof a.pinDevice) == 0 && a.comboDevice == b.comboDevice &&
               a.encoderCount == b.encoderCount && sameEncoders(a, b) &&
               memcmp(&a.encoderPins, &b.encoderPins, sizeof a.encoderPins) == 0 &&
               pinSetEqual(a.pullDownPins, b.pullDownPins) && pinSetEqual(a.noPullPins, b.noPullPins) &&
               sameAnalog(a, b);
    }
};

constexpr const char *PROGRAM_NAME = "quillmox";
constexpr const char *INVOCATION_PATH = "/usr/sbin/quillmox";

// The reader is handed the log and the map of a daemon in its start-up
// state, as a load hands them over; the rest of the daemon must stay as it
// was made.
std::string daemonTouched(const Daemon &daemon, const ReadSettings &settings)
{
    if (!pinSetEmpty(daemon.buttons.pressedPins()) || !pinSetEmpty(daemon.buttons.reportedPins()))
        return "pin state touched by the reader";
    // Every descriptor 0, as the expanders are made.
    static_assert(std::has_unique_object_representations_v<Expanders>);
    const Expanders closed{};
    if (memcmp(&daemon.expanders, &closed, sizeof closed) != 0)
        return "expander descriptor touched by the reader";
    for (int i = 0; i < POLL_ENTRIES; i++)
        if (daemon.pollSet[i].fd != -1 || daemon.pollSet[i].events != 0)
            return "poll entry touched by the reader";
    if (daemon.log.programName != PROGRAM_NAME || daemon.log.invocationPath != INVOCATION_PATH ||
        daemon.log.startupLevel != settings.startupLevel)
        return "the log changed beyond its level";
    return "";
}

// The reader prints through stdout; a scratch file stands in for it during
// a read, so nothing reaches the terminal and the text can be compared.
FILE *scratch()
{
    static FILE *file = tmpfile();
    return file;
}

std::string takeScratch(FILE *file)
{
    fflush(file);
    std::string text(static_cast<size_t>(ftell(file)), '\0');
    rewind(file);
    if (!text.empty() && fread(text.data(), 1, text.size(), file) != text.size())
        text = "(scratch file unreadable)";
    rewind(file);
    if (ftruncate(fileno(file), 0) != 0)
        text += "(scratch file not truncated)";
    return text;
}

ReadResult readBytes(const std::string &bytes, const ReadSettings &settings,
                     const ReadObserver *observer = nullptr)
{
    Daemon daemon;
    daemon.log = Log{PROGRAM_NAME, INVOCATION_PATH, settings.level, settings.startupLevel};
    daemon.board.lines = boardLineNumbering(settings.rev1Board);

    // An empty input is the same file as a lone 0 byte, and fmemopen wants a size.
    std::string data = bytes.empty() ? std::string(1, '\0') : bytes;
    FILE *config = fmemopen(data.data(), data.size(), "r");
    FILE *out = scratch();
    FILE *savedStdout = stdout;
    fflush(stdout);
    stdout = out;
    readConfigFile(config, daemon.board.lines, daemon.log, daemon.map, observer);
    stdout = savedStdout;

    ReadResult result{};
    result.map = daemon.map;
    result.level = daemon.log.level;
    result.messages = takeScratch(out);
    result.touched = daemonTouched(daemon, settings);
    return result;
}

// The checker's way of reading: every problem handed over with its line.
struct ObservedRead {
    ReadResult result;
    std::vector<std::string> shownProblems; // as the daemon prints them
    std::string broken;                      // a line number out of order or range
};

ObservedRead readObserved(const std::string &bytes, const ReadSettings &settings)
{
    struct Seen {
        std::vector<std::string> shown;
        int lastLine = 1;
        int lines;
        std::string broken;
    } seen;
    seen.lines = 1;
    for (char c : bytes.substr(0, bytes.find('\0')))
        seen.lines += c == '\n';
    ReadObserver observer{
        &seen,
        [](void *context, const ReadProblem &problem) {
            Seen &s = *static_cast<Seen *>(context);
            if (problem.line < s.lastLine || problem.line > s.lines)
                s.broken = "problem on line " + std::to_string(problem.line) + " after line " +
                           std::to_string(s.lastLine) + " of " + std::to_string(s.lines);
            s.lastLine = problem.line;
            // The word a problem is about is the one its text quotes, each
            // byte outside printable ASCII shown as \xNN.
            std::string quoted = "'";
            for (const char *at = problem.word != nullptr ? problem.word : ""; *at != '\0'; at++) {
                auto byte = static_cast<unsigned char>(*at);
                char escaped[8];
                snprintf(escaped, sizeof escaped, byte > ' ' && byte < 0x7F ? "%c" : "\\x%02x", byte);
                quoted += escaped;
            }
            quoted += "'";
            if (strpbrk(problem.text, "\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
                                      "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f") != nullptr ||
                std::any_of(problem.text, problem.text + strlen(problem.text),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                s.broken = "a problem's text shows a byte a terminal would not: " + std::string(problem.text);
            if (problem.kind != WORD_OTHER && (problem.word == nullptr || !strstr(problem.text, quoted.c_str())))
                s.broken = "a problem's word is not the one it quotes: " + std::string(problem.text);
            if (problem.shown)
                s.shown.push_back(std::string(PROGRAM_NAME) + ": " + problem.text + " (not fatal, continuing)\n");
        },
        [](void *, const LineFacts &) {},
    };
    ObservedRead observed{};
    observed.result = readBytes(bytes, settings, &observer);
    observed.shownProblems = seen.shown;
    observed.broken = seen.broken;
    return observed;
}

// The "(not fatal, continuing)" lines of a read's messages, in order.
std::vector<std::string> problemLines(const std::string &messages)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        end = end == std::string::npos ? messages.size() : end + 1;
        std::string line = messages.substr(start, end - start);
        if (line.find(" (not fatal, continuing)\n") != std::string::npos)
            lines.push_back(line);
        start = end;
    }
    return lines;
}

std::string checkTables(const ReadResult &r, const ReadSettings &settings)
{
    char text[128];
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        int32_t entry = r.map.pinKey[pin];
        if ((entry < 0 || entry > HIGHEST_KEY) && entry != GND_MARK) {
            snprintf(text, sizeof text, "pinKey[%d] is %d", pin, entry);
            return text;
        }
        if (r.map.pinDevice[pin] > PAD_COUNT) {
            snprintf(text, sizeof text, "pinDevice[%d] is %d", pin, r.map.pinDevice[pin]);
            return text;
        }
    }
    // Only a ground line empties a combo, and it clears the key with it. A
    // combo line for RESERVED (code 0) leaves pins with no key: no combo.
    if (pinSetEmpty(r.map.comboMask) && r.map.comboKey != 0)
        return "comboKey set without a combo";
    if (!pinSetEmpty(r.map.comboMask) && (r.map.comboKey < 0 || r.map.comboKey > HIGHEST_KEY)) {
        snprintf(text, sizeof text, "combo with comboKey %d", r.map.comboKey);
        return text;
    }
    for (int line = 0; line < SOC_LINES; line++) {
        bool marked = (r.map.mcpMask >> line) & 1u;
        uint32_t chips = r.map.irqChips[line];
        if (marked != (chips != 0)) {
            snprintf(text, sizeof text, "line %d: mcpMask bit %d, irqChips 0x%X", line, marked, chips);
            return text;
        }
        if ((chips >> EXPANDER_COUNT) != 0) {
            snprintf(text, sizeof text, "line %d: irqChips 0x%X", line, chips);
            return text;
        }
    }
    for (int k = 0; k < EXPANDER_COUNT; k++) {
        if (r.map.pollMs[k] > POLL_PERIOD_MAX) {
            snprintf(text, sizeof text, "chip %d: poll period %d", k, r.map.pollMs[k]);
            return text;
        }
        // A chip's type is one whose addresses it is at.
        int address = expanderAddress(k);
        if (chipFacts(r.map.chipType[k]).baseAddress != address - address % 8) {
            snprintf(text, sizeof text, "expander 0x%02X of type %d", address, int(r.map.chipType[k]));
            return text;
        }
    }
    if (r.map.i2cBus >= I2C_BUS_LIMIT) {
        snprintf(text, sizeof text, "I2C bus %d", r.map.i2cBus);
        return text;
    }
    if (r.map.debounce.debounceTime < DEBOUNCE_TIME_MIN || r.map.debounce.debounceTime > DEBOUNCE_TIME_MAX) {
        snprintf(text, sizeof text, "debounce time %d", r.map.debounce.debounceTime);
        return text;
    }
    // Each hotkey as its COMBO line asked: a key, 1..8 pins, a hold time
    // 50..10000 ms, no tap key or one for a device; every pin of one in
    // hotkeyPins and no other.
    if (r.map.hotkeyCount > HOTKEY_COUNT) {
        snprintf(text, sizeof text, "%d hotkeys", r.map.hotkeyCount);
        return text;
    }
    PinSet hotkeyPins{};
    for (int h = 0; h < r.map.hotkeyCount; h++) {
        const Hotkey &hotkey = r.map.hotkeys[h];
        int pins = 0;
        for (int pin = 0; pin < PIN_COUNT; pin++)
            pins += pinSetHas(hotkey.pins, pin);
        if (hotkey.key < 1 || hotkey.key > HIGHEST_KEY || hotkey.device > PAD_COUNT || pins != hotkey.pinCount ||
            pins < HOTKEY_PINS_MIN || pins > HOTKEY_PINS_MAX || hotkey.holdMs < HOTKEY_HOLD_MIN ||
            hotkey.holdMs > HOTKEY_HOLD_MAX || hotkey.tapKey < 0 || hotkey.tapKey > HIGHEST_KEY ||
            hotkey.tapDevice > PAD_COUNT || (hotkey.tapKey == 0 && hotkey.tapDevice != KEYBOARD)) {
            snprintf(text, sizeof text, "hotkey %d: key %d, device %d, %d pins (%d counted), %d ms", h + 1,
                     hotkey.key, hotkey.device, pins, hotkey.pinCount, hotkey.holdMs);
            return text;
        }
        for (int w = 0; w < PINSET_WORDS; w++)
            hotkeyPins.word[w] |= hotkey.pins.word[w];
    }
    if (memcmp(&hotkeyPins, &r.map.hotkeyPins, sizeof hotkeyPins) != 0)
        return "hotkeyPins is not the hotkeys' pins";
    // Each encoder as its ENCODER line asked: two keys, two different pins
    // read together (both SoC lines, or both on one expander chip), a
    // detent of 4, 2 or 1; every pin of one in encoderPins and no other,
    // and no part but that: no key, no ground, no combo, hotkey or IRQ.
    if (r.map.encoderCount > ENCODER_COUNT) {
        snprintf(text, sizeof text, "%d encoders", r.map.encoderCount);
        return text;
    }
    PinSet encoderPins{};
    for (int e = 0; e < r.map.encoderCount; e++) {
        const Encoder &encoder = r.map.encoders[e];
        int a = encoder.pinA, b = encoder.pinB;
        if (encoder.keyCw < 1 || encoder.keyCw > HIGHEST_KEY || encoder.keyCcw < 1 || encoder.keyCcw > HIGHEST_KEY ||
            encoder.deviceCw > PAD_COUNT || encoder.deviceCcw > PAD_COUNT || !isEncoderDetent(encoder.detent) ||
            a < 0 || a >= PIN_COUNT || b < 0 || b >= PIN_COUNT || a == b || !encoderPinsTogether(a, b) ||
            pinSetHas(encoderPins, a) || pinSetHas(encoderPins, b)) {
            snprintf(text, sizeof text, "encoder %d: keys %d/%d, pins %d/%d, detent %d", e + 1, encoder.keyCw,
                     encoder.keyCcw, a, b, encoder.detent);
            return text;
        }
        pinSetAdd(encoderPins, a);
        pinSetAdd(encoderPins, b);
    }
    if (memcmp(&encoderPins, &r.map.encoderPins, sizeof encoderPins) != 0)
        return "encoderPins is not the encoders' pins";
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        if (!pinSetHas(encoderPins, pin))
            continue;
        if (r.map.pinKey[pin] != 0 || pinSetHas(r.map.comboMask, pin) || pinSetHas(r.map.hotkeyPins, pin) ||
            (pin < SOC_LINES && r.map.isInterruptLine(pin))) {
            snprintf(text, sizeof text, "encoder pin %d has another part", pin);
            return text;
        }
    }
    // A pin has one pull; only SoC lines have a pull-down, and an INT line never takes it.
    if (pinSetIntersects(r.map.pullDownPins, r.map.noPullPins))
        return "a pin both pulled down and not pulled";
    PinSet socLinesOnly{};
    pinSetReplaceSocLines(socLinesOnly, pinSetSocLines(r.map.pullDownPins));
    if (!pinSetEqual(socLinesOnly, r.map.pullDownPins))
        return "an expander pin pulled down";
    if ((r.map.pullDownMask() & r.map.mcpMask) != 0)
        return "an INT line pulled down";
    // Each converter's RDY line its own, and each axis on a converter in
    // use, its channel and its pad's kind once, its codes rising in the
    // converter's range, and no STICK on a pad with X or Y.
    uint32_t ready = 0;
    for (int k = 0; k < CONVERTER_COUNT; k++) {
        const Converter &converter = r.map.converters[k];
        if (!converter.inUse || converter.readyLine < 0)
            continue;
        if (converter.readyLine >= SOC_LINES || ((ready >> converter.readyLine) & 1u) != 0 ||
            roleOf(r.map, converter.readyLine) != PinRole::ADC_READY || converter.rate < ADC_RATE_MIN ||
            converter.rate > ADC_RATE_MAX)
            return "converter " + std::to_string(k) + " with a bad RDY line or rate";
        ready |= 1u << converter.readyLine;
    }
    if (ready != r.map.readyMask)
        return "readyMask is not the converters' RDY lines";
    if (r.map.axisCount > AXIS_COUNT)
        return "too many axes";
    for (int i = 0; i < r.map.axisCount; i++) {
        const AnalogAxis &axis = r.map.axes[i];
        bool bad = axis.converter >= CONVERTER_COUNT || !r.map.converters[axis.converter].inUse ||
                   axis.channel >= CONVERTER_CHANNELS || axis.kind >= AXIS_KINDS || axis.pad < 1 ||
                   axis.pad > PAD_COUNT || axis.deadzone > DEADZONE_PERCENT_MAX || axis.min < 0 ||
                   axis.max > converterFacts(r.map.converters[axis.converter].type).fullScale ||
                   axis.min >= axis.max || (axis.kind <= AXIS_Y && r.map.padHasStick(axis.pad));
        for (int j = 0; j < i; j++)
            bad |= (r.map.axes[j].converter == axis.converter && r.map.axes[j].channel == axis.channel) ||
                   (r.map.axes[j].pad == axis.pad && r.map.axes[j].kind == axis.kind);
        if (bad)
            return "axis " + std::to_string(i) + " breaks its rules";
    }
    // Pins without a contact live in the combo mask and nowhere else.
    if (!r.touched.empty())
        return r.touched;
    // A level from the file is 0..3; without one, the fallback level.
    if (r.level > 3 && r.level != settings.startupLevel) {
        snprintf(text, sizeof text, "debug level %d", r.level);
        return text;
    }
    if (settings.level == 0 && r.level > 3)
        return "a silent read took the fallback level";
    return "";
}

std::string mapBytes(const std::string &bytes, char (*change)(char))
{
    std::string out = bytes;
    for (char &c : out)
        c = change(c);
    return out;
}

const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char blankSpace(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' ? ' ' : c; }

std::string crlfLines(const std::string &bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

ReadSettings settingsFromByte(uint8_t byte)
{
    ReadSettings settings{};
    int level = byte & 7;
    settings.level = static_cast<uint8_t>(level <= 3 ? level : 99);
    settings.startupLevel = static_cast<uint8_t>((byte & 8) ? 99 : 0);
    settings.rev1Board = ((byte >> 4) & 1) != 0;
    return settings;
}

std::string describeSettings(const ReadSettings &settings)
{
    char text[96];
    snprintf(text, sizeof text, "log.level %d, log.startupLevel %d, rev1Board %d", settings.level,
             settings.startupLevel, settings.rev1Board);
    return text;
}

std::string readAndCheck(const uint8_t *data, size_t size, const ReadSettings &settings)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    ReadResult first = readBytes(bytes, settings);
    std::string broken = checkTables(first, settings);
    if (!broken.empty())
        return broken;

    ReadResult again = readBytes(bytes, settings);
    if (!again.sameTables(first) || again.messages != first.messages ||
        again.level != first.level)
        return "the same bytes read differently";

    // Everything from the first 0 byte on is never read.
    std::string text = bytes.substr(0, bytes.find('\0'));
    if (text.size() != bytes.size()) {
        ReadResult cut = readBytes(text, settings);
        if (!cut.sameTables(first) || cut.messages != first.messages)
            return "the bytes after a 0 byte were read";
    }

    // Line ends and blanks: exactly the same reading, messages included.
    struct Variant {
        const char *rule;
        std::string bytes;
    };
    const Variant sameReading[] = {
        {"a newline at the end changed the reading", text + "\n"},
        {"CR LF line ends read unlike LF", crlfLines(text)},
        {"tabs, CR, VT or FF read unlike blanks", mapBytes(text, blankSpace)},
        // An editor's UTF-8 byte-order mark before a file that has none.
        {"a byte-order mark at the start changed the reading",
         text.compare(0, 3, BYTE_ORDER_MARK) == 0 ? text : BYTE_ORDER_MARK + text},
    };
    for (const Variant &variant : sameReading) {
        ReadResult r = readBytes(variant.bytes, settings);
        if (!r.sameTables(first) || r.messages != first.messages ||
            r.level != first.level)
            return variant.rule;
    }

    // Names and hexadecimal digits are matched without regard to case; the
    // messages quote the words as written.
    ReadResult lower = readBytes(mapBytes(text, lowerCase), settings);
    if (!lower.sameTables(first) || lower.level != first.level)
        return "lower-case letters read differently";

    // The level before the read changes only what is printed.
    ReadSettings other = settings;
    other.level = settings.level == 0 ? 3 : 0;
    ReadResult otherLevel = readBytes(text, other);
    if (!otherLevel.sameTables(first))
        return "the debug level changed the tables";

    // A checker reads the same file to the same tables, prints nothing, and
    // is handed exactly the problems the daemon prints, in their order.
    ObservedRead observed = readObserved(bytes, settings);
    if (!observed.result.sameTables(first) || observed.result.level != first.level)
        return "a read for a checker changed the tables";
    if (!observed.result.messages.empty())
        return "a read for a checker printed: " + observed.result.messages;
    if (!observed.broken.empty())
        return observed.broken;
    if (observed.shownProblems != problemLines(first.messages))
        return "the problems handed to a checker are not the ones the daemon prints";
    return "";
}

std::vector<std::string> daemonProblems(const std::string &bytes)
{
    ReadSettings service{3, 0, false};
    return problemLines(readBytes(bytes, service).messages);
}
