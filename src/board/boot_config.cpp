/*
 * Turns the text of config.txt into a record of which header lines are taken, by which line of the
 * file, and whether the header's I2C bus is on. Each line read passes through a Reader, which
 * keeps the section conditions in force, the overlay still open and the last value of each
 * parameter. An overlay's claims are written once the next dtoverlay= line that applies, or the
 * end of the file, closes it; those of the parameters follow after the whole file is read. That
 * order does not decide who wins a header line: claim() compares line numbers of config.txt and
 * the lowest keeps it.
 */
#include "board/boot_config.h"

#include <cctype>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The models the device tree names, longest names first where one starts
// another, and the config.txt sections each answers to.
struct ModelSections {
    // Compared as a prefix, with case, so the revision text that follows it in the device tree
    // does not matter.
    const char *model;
    // Names parted by one space each; answersTo() steps over exactly one.
    const char *sections;
};
constexpr ModelSections MODELS[] = {
    {"Raspberry Pi 500", "pi5 pi500"},
    {"Raspberry Pi 5", "pi5"},
    {"Raspberry Pi Compute Module 5", "pi5 cm5"},
    {"Raspberry Pi 400", "pi4 pi400"},
    {"Raspberry Pi 4", "pi4"},
    {"Raspberry Pi Compute Module 4S", "pi4 cm4s"},
    {"Raspberry Pi Compute Module 4", "pi4 cm4"},
    {"Raspberry Pi 3 Model B Plus", "pi3 pi3+"},
    {"Raspberry Pi 3 Model A Plus", "pi3 pi3+"},
    {"Raspberry Pi 3", "pi3"},
    {"Raspberry Pi Compute Module 3", "pi3"},
    {"Raspberry Pi 2", "pi2"},
    {"Raspberry Pi Zero 2", "pi0 pi02"},
    {"Raspberry Pi Zero W", "pi0 pi0w"},
    {"Raspberry Pi Zero", "pi0"},
    {"Raspberry Pi Compute Module", "pi1"},
    {"Raspberry Pi Model", "pi1"},
};

// Groups of lines several settings take: the header's I2C bus and serial
// UART as the header's table names them, and these.
enum LineGroup : uint8_t {
    // One bit each, so a row can combine them: GROUP_I2S | GROUP_I2C1 is 5, and startInstance()
    // tests each bit by itself.
    NO_GROUP = 0,
    GROUP_I2C1 = 1,   // SDA1 and SCL1; the header's I2C bus is then on
    GROUP_SERIAL = 2, // TXD and RXD
    GROUP_I2S = 4,
    GROUP_SPI0 = 8,   // SPI0's MISO, MOSI and SCLK
};

// One line a setting uses, with its default number until a parameter moves it.
struct TakenLine {
    const char *function = nullptr; // nullptr ends a list
    int8_t line = -1;
    const char *parameter = nullptr; // the overlay parameter that moves it
};
// The empty entry at the end is what stops addList(), which is given no count.
constexpr TakenLine I2S_LINES[] = {{"PCM_CLK", 18}, {"PCM_FS", 19}, {"PCM_DIN", 20}, {"PCM_DOUT", 21}, {}};
constexpr TakenLine SPI0_LINES[] = {{"MISO", 9}, {"MOSI", 10}, {"SCLK", 11}, {}};

// The kind keeps apart names that mean different things: "i2c1" is a row of its own as an overlay
// but another name for i2c_arm as a parameter. It also picks the wording claim() writes.
enum SettingKind : uint8_t { OVERLAY, PARAMETER, UART_SETTING };

// The fullest row, spi1-3cs, uses all six, which leaves it no empty entry to end the list; whoever
// walks own must check this bound too.
constexpr int OWN_LINES = 6;

// One row of the table: the lines taken are those of its groups, its own, and the range if
// rangeFunction is set.
struct BootSetting {
    const char *name;
    SettingKind kind;
    uint8_t groups = NO_GROUP;
    TakenLine own[OWN_LINES] = {};
    const char *groupParameters[2] = {}; // the parameters that move a group's first two lines
    const char *rangeFunction = nullptr; // lines rangeFirst..rangeLast too, each this
    // The defaults make an empty range, last before first; dpi18 gives 0 and 21, both included.
    int8_t rangeFirst = 0, rangeLast = -1;
};

constexpr TakenLine cs(const char *function, int8_t line, const char *parameter) { return {function, line, parameter}; }

// The settings that take header lines, as the firmware's overlay
// documentation gives their defaults and the parameters that move them.
constexpr BootSetting SETTINGS[] = {
    {"i2c_arm", PARAMETER, GROUP_I2C1},
    {"i2c_vc", PARAMETER, NO_GROUP, {{"SDA0", 0}, {"SCL0", 1}}},
    {"spi", PARAMETER, GROUP_SPI0, {{"CE1", 7}, {"CE0", 8}}},
    {"i2s", PARAMETER, GROUP_I2S},
    {"enable_uart", UART_SETTING, GROUP_SERIAL},

    {"i2c1", OVERLAY, GROUP_I2C1},
    {"i2c1-pi5", OVERLAY, GROUP_I2C1},
    {"i2c0", OVERLAY, NO_GROUP, {{"SDA", 0}, {"SCL", 1}}},
    {"i2c0-pi5", OVERLAY, NO_GROUP, {{"SDA", 0}, {"SCL", 1}}},
    {"i2c2-pi5", OVERLAY, NO_GROUP, {{"SDA", 4}, {"SCL", 5}}},
    {"i2c3-pi5", OVERLAY, NO_GROUP, {{"SDA", 6}, {"SCL", 7}}},
    {"i2c3", OVERLAY, NO_GROUP, {{"SDA", 4}, {"SCL", 5}}},
    {"i2c4", OVERLAY, NO_GROUP, {{"SDA", 6}, {"SCL", 7}}},
    {"i2c5", OVERLAY, NO_GROUP, {{"SDA", 10}, {"SCL", 11}}},
    {"i2c6", OVERLAY, NO_GROUP, {{"SDA", 22}, {"SCL", 23}}},
    {"i2c-gpio", OVERLAY, NO_GROUP, {{"SDA", 23, "i2c_gpio_sda"}, {"SCL", 24, "i2c_gpio_scl"}}},

    {"spi0-0cs", OVERLAY, GROUP_SPI0},
    {"spi0-1cs", OVERLAY, GROUP_SPI0, {cs("CE0", 8, "cs0_pin")}},
    {"spi0-2cs", OVERLAY, GROUP_SPI0, {cs("CE0", 8, "cs0_pin"), cs("CE1", 7, "cs1_pin")}},
    {"spi1-1cs", OVERLAY, NO_GROUP, {cs("CE0", 18, "cs0_pin"), {"MISO", 19}, {"MOSI", 20}, {"SCLK", 21}}},
    {"spi1-2cs", OVERLAY, NO_GROUP,
     {cs("CE0", 18, "cs0_pin"), cs("CE1", 17, "cs1_pin"), {"MISO", 19}, {"MOSI", 20}, {"SCLK", 21}}},
    {"spi1-3cs", OVERLAY, NO_GROUP,
     {cs("CE0", 18, "cs0_pin"), cs("CE1", 17, "cs1_pin"), cs("CE2", 16, "cs2_pin"), {"MISO", 19}, {"MOSI", 20},
      {"SCLK", 21}}},
    {"spi3-1cs", OVERLAY, NO_GROUP, {cs("CE0", 0, "cs0_pin"), {"MISO", 1}, {"MOSI", 2}, {"SCLK", 3}}},
    {"spi3-2cs", OVERLAY, NO_GROUP,
     {cs("CE0", 0, "cs0_pin"), cs("CE1", 24, "cs1_pin"), {"MISO", 1}, {"MOSI", 2}, {"SCLK", 3}}},
    {"spi4-1cs", OVERLAY, NO_GROUP, {cs("CE0", 4, "cs0_pin"), {"MISO", 5}, {"MOSI", 6}, {"SCLK", 7}}},
    {"spi4-2cs", OVERLAY, NO_GROUP,
     {cs("CE0", 4, "cs0_pin"), cs("CE1", 25, "cs1_pin"), {"MISO", 5}, {"MOSI", 6}, {"SCLK", 7}}},
    {"spi5-1cs", OVERLAY, NO_GROUP, {cs("CE0", 12, "cs0_pin"), {"MISO", 13}, {"MOSI", 14}, {"SCLK", 15}}},
    {"spi5-2cs", OVERLAY, NO_GROUP,
     {cs("CE0", 12, "cs0_pin"), cs("CE1", 26, "cs1_pin"), {"MISO", 13}, {"MOSI", 14}, {"SCLK", 15}}},
    {"spi6-1cs", OVERLAY, NO_GROUP, {cs("CE0", 18, "cs0_pin"), {"MISO", 19}, {"MOSI", 20}, {"SCLK", 21}}},
    {"spi6-2cs", OVERLAY, NO_GROUP,
     {cs("CE0", 18, "cs0_pin"), cs("CE1", 27, "cs1_pin"), {"MISO", 19}, {"MOSI", 20}, {"SCLK", 21}}},
    {"mcp2515-can0", OVERLAY, GROUP_SPI0, {{"CE0", 8}, {"the CAN interrupt", 25, "interrupt"}}},

    {"uart0", OVERLAY, GROUP_SERIAL, {}, {"txd0_pin", "rxd0_pin"}},
    {"uart1", OVERLAY, GROUP_SERIAL, {}, {"txd1_pin", "rxd1_pin"}},
    {"uart2", OVERLAY, NO_GROUP, {{"TXD", 0}, {"RXD", 1}}},
    {"uart3", OVERLAY, NO_GROUP, {{"TXD", 4}, {"RXD", 5}}},
    {"uart4", OVERLAY, NO_GROUP, {{"TXD", 8}, {"RXD", 9}}},
    {"uart5", OVERLAY, NO_GROUP, {{"TXD", 12}, {"RXD", 13}}},
    {"uart0-pi5", OVERLAY, GROUP_SERIAL},
    {"uart1-pi5", OVERLAY, NO_GROUP, {{"TXD", 0}, {"RXD", 1}}},
    {"uart2-pi5", OVERLAY, NO_GROUP, {{"TXD", 4}, {"RXD", 5}}},
    {"uart3-pi5", OVERLAY, NO_GROUP, {{"TXD", 8}, {"RXD", 9}}},
    {"uart4-pi5", OVERLAY, NO_GROUP, {{"TXD", 12}, {"RXD", 13}}},
    {"disable-bt", OVERLAY, GROUP_SERIAL},
    {"miniuart-bt", OVERLAY, GROUP_SERIAL},

    // Sound cards: I2S, and the codecs set up over the header's I2C bus.
    {"hifiberry-dac", OVERLAY, GROUP_I2S},
    {"hifiberry-dacplus", OVERLAY, GROUP_I2S | GROUP_I2C1},
    {"hifiberry-amp", OVERLAY, GROUP_I2S | GROUP_I2C1},
    {"hifiberry-digi", OVERLAY, GROUP_I2S | GROUP_I2C1},
    {"iqaudio-dac", OVERLAY, GROUP_I2S | GROUP_I2C1},
    {"iqaudio-dacplus", OVERLAY, GROUP_I2S | GROUP_I2C1},
    {"iqaudio-codec", OVERLAY, GROUP_I2S | GROUP_I2C1},
    {"justboom-dac", OVERLAY, GROUP_I2S | GROUP_I2C1},
    {"allo-boss-dac-pcm512x-audio", OVERLAY, GROUP_I2S | GROUP_I2C1},
    {"googlevoicehat-soundcard", OVERLAY, GROUP_I2S},
    {"adau7002-simple", OVERLAY, GROUP_I2S},
    {"max98357a", OVERLAY, GROUP_I2S},

    {"w1-gpio", OVERLAY, NO_GROUP, {{"the 1-Wire line", 4, "gpiopin"}}},
    {"w1-gpio-pullup", OVERLAY, NO_GROUP, {{"the 1-Wire line", 4, "gpiopin"}}},
    {"gpio-shutdown", OVERLAY, NO_GROUP, {{"the shutdown button", 3, "gpio_pin"}}},
    {"gpio-poweroff", OVERLAY, NO_GROUP, {{"the power-off line", 26, "gpiopin"}}},
    {"gpio-key", OVERLAY, NO_GROUP, {{"the key", 3, "gpio"}}},
    {"gpio-ir", OVERLAY, NO_GROUP, {{"the IR receiver", 18, "gpio_pin"}}},
    {"gpio-ir-tx", OVERLAY, NO_GROUP, {{"the IR LED", 18, "gpio_pin"}}},
    {"gpio-fan", OVERLAY, NO_GROUP, {{"the fan", 12, "gpiopin"}}},
    {"pps-gpio", OVERLAY, NO_GROUP, {{"the PPS input", 18, "gpiopin"}}},
    {"pwm", OVERLAY, NO_GROUP, {{"PWM0", 18, "pin"}}},
    {"pwm-2chan", OVERLAY, NO_GROUP, {{"PWM0", 18, "pin"}, {"PWM1", 19, "pin2"}}},
    {"dpi18", OVERLAY, NO_GROUP, {}, {}, "a display line", 0, 21},
    {"dpi24", OVERLAY, NO_GROUP, {}, {}, "a display line", 0, 27},
};

// Sizes the Reader's arrays as well, which hold one entry for each row at the row's own index.
constexpr int SETTING_COUNT = int(sizeof SETTINGS / sizeof SETTINGS[0]);

// Other names the firmware takes for a setting of the table.
struct SettingAlias {
    SettingKind kind;
    const char *alias, *name;
};
// An entry counts for its own kind only. No name on the right is itself an alias of that kind, so
// one pass in findSetting() is enough.
constexpr SettingAlias ALIASES[] = {
    {PARAMETER, "i2c", "i2c_arm"},
    {PARAMETER, "i2c1", "i2c_arm"},
    {PARAMETER, "i2c0", "i2c_vc"},
    {OVERLAY, "pi3-disable-bt", "disable-bt"},
    {OVERLAY, "pi3-miniuart-bt", "miniuart-bt"},
};

// Looks a name up without regard to case, first swapping an alias for the table's name: parameter
// "i2c1" ends at the i2c_arm row, overlay "i2c1" at its own. The result points into SETTINGS,
// which setParameter() relies on to work out the row's index; nullptr means the table has no such
// setting.
const BootSetting *findSetting(SettingKind kind, const char *name)
{
    for (const SettingAlias &alias : ALIASES)
        if (alias.kind == kind && strcasecmp(alias.alias, name) == 0)
            name = alias.name;
    for (const BootSetting &setting : SETTINGS)
        if (setting.kind == kind && strcasecmp(setting.name, name) == 0)
            return &setting;
    return nullptr;
}

// Whatever is not one of these words counts as on, so "on", "1" and "yes" need no list.
bool isTrue(const char *value)
{
    for (const char *no : {"off", "false", "no", "0", "disabled"})
        if (strcasecmp(value, no) == 0)
            return false;
    return true;
}

// One loaded overlay, or a parameter turned on, with its lines as its
// parameters leave them.
constexpr int INSTANCE_LINES = OWN_LINES + 8;
// A working copy of a row's lines, since parameters move them and the table itself is constant.
struct Instance {
    const BootSetting *setting = nullptr; // nullptr: no overlay, or one the table does not know
    // The line of config.txt that set it, by which claim() ranks it against others.
    int configLine = 0;
    TakenLine lines[INSTANCE_LINES];
    int count = 0;
};

// Lines beyond the array's size are dropped.
void addLine(Instance &in, const char *function, int line, const char *parameter)
{
    if (in.count < INSTANCE_LINES)
        in.lines[in.count++] = {function, int8_t(line), parameter};
}

// Lays out a row's lines at their defaults. The order matters to applyParameter() and commit(),
// which take the first two entries as the bus's pair: the header's I2C lines therefore go in
// before anything else. For a null setting the list stays empty, so later parameters find nothing
// to move and commit() skips it.
Instance startInstance(const BootSetting *setting, int configLine)
{
    Instance in;
    in.setting = setting;
    in.configLine = configLine;
    if (setting == nullptr)
        return in;
    // Takes the lines and their names from the header's table in pin order. The first two get the
    // row's groupParameters, so for uart0 the first serial line is moved by txd0_pin and the
    // second by rxd0_pin.
    auto addHeaderUse = [&](BoardUse use) {
        int moved = 0;
        for (int pin = 0; pin < HEADER_PINS; pin++)
            if (headerPins[pin].use == use) {
                addLine(in, headerPins[pin].function, headerPins[pin].line,
                        moved < 2 ? setting->groupParameters[moved] : nullptr);
                moved++;
            }
    };
    auto addList = [&](const TakenLine *list) {
        for (; list->function != nullptr; list++)
            addLine(in, list->function, list->line, list->parameter);
    };
    if (setting->groups & GROUP_I2C1)
        addHeaderUse(BOARD_I2C1);
    if (setting->groups & GROUP_SERIAL)
        addHeaderUse(BOARD_SERIAL);
    // Both tests are needed: a short list ends at its empty entry, a full one only at OWN_LINES.
    for (int i = 0; i < OWN_LINES && setting->own[i].function != nullptr; i++)
        addLine(in, setting->own[i].function, setting->own[i].line, setting->own[i].parameter);
    if (setting->groups & GROUP_SPI0)
        addList(SPI0_LINES);
    if (setting->groups & GROUP_I2S)
        addList(I2S_LINES);
    return in;
}

// "pins_2_3" puts an overlay's first two lines (its SDA and SCL) there;
// a named parameter moves its own line.
void applyParameter(Instance &in, const char *name, const char *value)
{
    int first, second;
    char end;
    if (sscanf(name, "pins_%d_%d%c", &first, &second, &end) == 2 && in.count >= 2) {
        in.lines[0].line = int8_t(first);
        in.lines[1].line = int8_t(second);
        return;
    }
    // A name that no line carries changes nothing, nor does a name without a value.
    for (int i = 0; i < in.count; i++)
        if (in.lines[i].parameter != nullptr && strcasecmp(in.lines[i].parameter, name) == 0 && value != nullptr)
            in.lines[i].line = int8_t(atoi(value));
}

// What must be remembered from one line of config.txt to the next. Claims and assumed sections go
// straight into the caller's config. It starts as APPLIES, so settings above the first section
// header count.
struct Reader {
    BootConfig &config;
    const char *modelSections;
    // The section state: the model part true, false or assumed; the other
    // conditions in force, by kind (the text before '=' or ':'), assumed.
    enum { APPLIES, NEVER, ASSUMED } model = APPLIES;
    // The section last entered that names a model; takeLine() uses it only while model is ASSUMED.
    AssumedSection modelSection{};
    AssumedSection others[BOOT_SECTIONS_LISTED] = {};
    int otherCount = 0;
    Instance overlay = {};     // the overlay the dtparam= lines go to
    // Kept apart from overlay.setting, which is also nullptr for an unknown overlay: dtparam=
    // lines after one belong to it and must not be taken for the board's own parameters.
    bool inOverlay = false;    // a dtoverlay= line was the last one, known or not
    // Indexed like SETTINGS; set for "off" as well as "on", and 0 when no line named the
    // parameter.
    int parameterLine[SETTING_COUNT] = {}; // the line that set each last
    bool parameterOn[SETTING_COUNT] = {};
    // The first overlay that put the bus on the header's own pins, 0 for none.
    int i2cOverlayLine = 0;
    bool upstreamKernel = false; // upstream_kernel=1: the mainline kernel's device trees
};

// Whole words only, in any case: "pi4" is found in "pi4 pi400", "pi40" is not.
bool answersTo(const char *sections, const char *name)
{
    size_t length = strlen(name);
    for (const char *at = sections; *at != '\0';) {
        size_t word = strcspn(at, " ");
        if (word == length && strncasecmp(at, name, length) == 0)
            return true;
        at += word + (at[word] == ' ');
    }
    return false;
}

// True if any model of the table answers to the name, not just this board. That is how [pi5] on a
// Pi 4 is known as a model section that is false, rather than a condition of some other kind to be
// assumed.
bool isModelSection(const char *name)
{
    if (strncasecmp(name, "board-type=", 11) == 0)
        return true;
    for (const ModelSections &m : MODELS)
        if (answersTo(m.sections, name))
            return true;
    return false;
}

// Many settings can stand under one section header, so the header's line number serves to list it
// once. When the list is full, further sections are left out; their settings are still taken.
void listAssumed(BootConfig &config, const AssumedSection &section)
{
    for (int i = 0; i < config.assumedCount; i++)
        if (config.assumed[i].line == section.line)
            return;
    if (config.assumedCount < BOOT_SECTIONS_LISTED)
        config.assumed[config.assumedCount++] = section;
}

// Updates the conditions for the lines that follow. Model sections replace one another, other
// kinds add up, and [all] clears both.
void enterSection(Reader &r, const char *name, int line)
{
    AssumedSection section{};
    snprintf(section.text, sizeof section.text, "[%s]", name);
    section.line = line;
    if (strcasecmp(name, "all") == 0) {
        r.model = Reader::APPLIES;
        r.otherCount = 0;
    } else if (strcasecmp(name, "none") == 0) {
        // Leaves the other conditions standing; the next model section or [all] replaces it.
        r.model = Reader::NEVER;
    } else if (isModelSection(name)) {
        bool decided = r.modelSections != nullptr && strncasecmp(name, "board-type=", 11) != 0;
        // For a board answering to "pi4 pi400", [pi4] applies and [pi5] does not. With the model
        // unknown both are assumed, and a board-type= section is assumed even when the model is
        // known.
        r.model = !decided ? Reader::ASSUMED : answersTo(r.modelSections, name) ? Reader::APPLIES : Reader::NEVER;
        r.modelSection = section;
    } else {
        // A condition of another kind than the model's is and-ed with it;
        // one of the same kind takes the earlier one's place.
        size_t kind = strcspn(name, "=:");
        int i = 0;
        // The + 1 skips the "[" stored in front of the name. After [HDMI:0], entering [HDMI:1]
        // compares the four letters "HDMI", matches and overwrites that slot.
        while (i < r.otherCount && strncasecmp(r.others[i].text + 1, name, kind) != 0)
            i++;
        // With no match i equals otherCount and the section is appended; once the array is full, a
        // new kind is not kept.
        if (i < BOOT_SECTIONS_LISTED) {
            r.others[i] = section;
            if (i == r.otherCount)
                r.otherCount++;
        }
    }
}

// A line of the settings read is taken: the sections it stands under that
// could not be decided are listed.
void takeLine(Reader &r)
{
    if (r.model == Reader::ASSUMED)
        listAssumed(r.config, r.modelSection);
    for (int i = 0; i < r.otherCount; i++)
        listAssumed(r.config, r.others[i]);
}

// Records who takes a header line. The setting must not be null, which commit() has checked.
void claim(BootConfig &config, const Instance &in, const char *function, int line, const char *parameter)
{
    // Parameters can name a line the header does not have; this also keeps the index within
    // config.claim.
    if (line < 0 || line >= HEADER_LINES)
        return;
    BootClaim &c = config.claim[line];
    if (c.configLine != 0 && c.configLine <= in.configLine)
        return;
    c.configLine = in.configLine;
    c.function = function;
    c.moveParameter = parameter;
    const BootSetting &s = *in.setting;
    // The name is the table's, so a file saying dtparam=i2c=on is reported as dtparam=i2c_arm=on.
    if (s.kind == OVERLAY)
        snprintf(c.setting, sizeof c.setting, "dtoverlay=%s", s.name);
    else if (s.kind == PARAMETER)
        snprintf(c.setting, sizeof c.setting, "dtparam=%s=on", s.name);
    else
        snprintf(c.setting, sizeof c.setting, "%s=1", s.name);
}

// The lines an overlay or a parameter turned on takes; the header's bus on
// when it puts SDA1 and SCL1 where the header has them.
void commit(Reader &r, const Instance &in)
{
    if (in.setting == nullptr)
        return;
    for (int i = 0; i < in.count; i++)
        claim(r.config, in, in.lines[i].function, in.lines[i].line, in.lines[i].parameter);
    for (int line = in.setting->rangeFirst; in.setting->rangeFunction != nullptr && line <= in.setting->rangeLast;
         line++)
        claim(r.config, in, in.setting->rangeFunction, line, nullptr);
    // Header pins 3 and 5 are at indexes 2 and 4. An overlay whose pair was moved elsewhere does
    // not turn the header's bus on; a sound card row with GROUP_I2C1 does. Parameters are left to
    // readBootConfig(), which reads their state from the Reader.
    if ((in.setting->groups & GROUP_I2C1) && in.setting->kind == OVERLAY && in.count >= 2 &&
        in.lines[0].line == headerPins[2].line && in.lines[1].line == headerPins[4].line && r.i2cOverlayLine == 0)
        r.i2cOverlayLine = in.configLine;
}

// "name=value", "name" alone, in a comma-separated list.
template <typename Each> void forEachParameter(char *list, Each each)
{
    // Cuts the list up in place, so item and value are valid only as long as the line's buffer.
    // strtok keeps its position between calls, so each must not call it. Empty items are skipped,
    // and an item without "=" passes a null value.
    for (char *item = strtok(list, ","); item != nullptr; item = strtok(nullptr, ",")) {
        while (isspace(uint8_t(*item)))
            item++;
        char *equals = strchr(item, '=');
        char *value = nullptr;
        if (equals != nullptr) {
            *equals = '\0';
            value = equals + 1;
            while (isspace(uint8_t(*value)))
                value++;
        }
        for (char *end = item + strlen(item); end > item && isspace(uint8_t(end[-1]));)
            *--end = '\0';
        if (value != nullptr)
            for (char *end = value + strlen(value); end > value && isspace(uint8_t(end[-1]));)
                *--end = '\0';
        if (*item != '\0')
            each(item, value);
    }
}

void setParameter(Reader &r, SettingKind kind, const char *name, const char *value, int line)
{
    const BootSetting *setting = findSetting(kind, name);
    if (setting == nullptr)
        return;
    int index = int(setting - SETTINGS);
    r.parameterOn[index] = value == nullptr || isTrue(value);
    r.parameterLine[index] = line;
}

// Works in place on one line: the comment goes first, then the blanks at both ends, including the
// line's newline.
void readLine(Reader &r, char *text, int line)
{
    *strchrnul(text, '#') = '\0';
    for (char *end = text + strlen(text); end > text && isspace(uint8_t(end[-1]));)
        *--end = '\0';
    while (isspace(uint8_t(*text)))
        text++;
    // Section headers are handled before the NEVER test below; otherwise nothing could end a
    // section that does not apply.
    if (*text == '[') {
        char *close = strchr(text, ']');
        if (close != nullptr) {
            *close = '\0';
            enterSection(r, text + 1, line);
        }
        return;
    }
    if (r.model == Reader::NEVER)
        return;
    // Splits at the first "=" only, so "dtparam=i2c_arm=on" gives the name "dtparam" and the value
    // "i2c_arm=on".
    char *equals = strchr(text, '=');
    if (equals == nullptr)
        return;
    *equals = '\0';
    char *value = equals + 1;
    for (char *end = equals; end > text && isspace(uint8_t(end[-1]));)
        *--end = '\0';
    while (isspace(uint8_t(*value)))
        value++;
    if (strcasecmp(text, "dtoverlay") == 0 || strcasecmp(text, "device_tree_overlay") == 0) {
        takeLine(r);
        // Only now is the previous overlay finished, as dtparam= lines up to here could still move
        // its lines. Clearing it afterwards keeps it from being committed again at the end of the
        // file.
        commit(r, r.overlay);
        r.overlay = Instance{};
        r.inOverlay = *value != '\0';
        if (!r.inOverlay)
            return;
        // "gpio-fan,gpiopin=14" becomes "gpio-fan" and "gpiopin=14", and the fan's line moves from
        // 12 to 14. Without a comma, parameters points at the closing NUL and the list is empty.
        size_t nameLength = strcspn(value, ",");
        char *parameters = value + nameLength;
        if (*parameters == ',')
            *parameters++ = '\0';
        for (char *end = value + strlen(value); end > value && isspace(uint8_t(end[-1]));)
            *--end = '\0';
        r.overlay = startInstance(findSetting(OVERLAY, value), line);
        forEachParameter(parameters, [&](const char *name, const char *v) { applyParameter(r.overlay, name, v); });
    } else if (strcasecmp(text, "dtparam") == 0 || strcasecmp(text, "device_tree_param") == 0) {
        takeLine(r);
        forEachParameter(value, [&](const char *name, const char *v) {
            if (r.inOverlay)
                applyParameter(r.overlay, name, v);
            else
                setParameter(r, PARAMETER, name, v, line);
        });
    } else if (strcasecmp(text, "upstream_kernel") == 0) {
        // Taken without takeLine(), so the sections around it are not listed on its account.
        r.upstreamKernel = isTrue(value);
    } else if (findSetting(UART_SETTING, text) != nullptr) {
        takeLine(r);
        setParameter(r, UART_SETTING, text, value, line);
    }
}

} // namespace

// The first row whose name starts the model string wins. "Raspberry Pi 4 Model B Rev 1.4" passes
// "Raspberry Pi 400" and stops at "Raspberry Pi 4", giving "pi4"; with "Raspberry Pi 5" placed
// before "Raspberry Pi 500", the latter would never be reached.
const char *modelSectionsOf(const char *model)
{
    for (const ModelSections &m : MODELS)
        if (strncmp(model, m.model, strlen(m.model)) == 0)
            return m.sections;
    return nullptr;
}

// Starts from an empty config, so nothing of an earlier read remains and path stays nullptr if no
// file opens. Otherwise path is the caller's own pointer, not a copy of the text.
void readBootConfig(const char *const *paths, const char *modelSections, BootConfig &config)
{
    config = BootConfig{};
    FILE *file = nullptr;
    for (; paths != nullptr && *paths != nullptr && file == nullptr; paths++)
        if ((file = fopen(*paths, "r")) != nullptr)
            config.path = *paths;
    if (file == nullptr)
        return;
    Reader r{config, modelSections};
    // A line too long for the buffer is read on as its next piece, which
    // counts as no line of its own.
    char text[512];
    int line = 0;
    bool whole = true;
    while (fgets(text, sizeof text, file) != nullptr) {
        // Adds 1 for the start of a line and 0 for a further piece, which keeps the numbers those
        // of the file.
        line += whole;
        size_t length = strlen(text);
        // Must be worked out before readLine(), which strips the newline from text. The feof test
        // lets a last line without a newline count as complete.
        bool continues = length > 0 && text[length - 1] != '\n' && !feof(file);
        if (whole)
            readLine(r, text, line);
        whole = !continues;
    }
    fclose(file);
    // The last overlay has no dtoverlay= line after it to commit it.
    commit(r, r.overlay);
    int i2cParameter = 0;
    for (int i = 0; i < SETTING_COUNT; i++) {
        if (SETTINGS[i].kind != OVERLAY && SETTINGS[i].groups & GROUP_I2C1)
            i2cParameter = i;
        // Parameters still on after the last line claim their lines now, each with the line that
        // set it last.
        if (r.parameterOn[i])
            commit(r, startInstance(&SETTINGS[i], r.parameterLine[i]));
    }
    // Debian's own images boot the mainline kernel (upstream_kernel=1),
    // whose device trees have the header's bus on already.
    config.headerI2cOn = r.parameterOn[i2cParameter] || r.i2cOverlayLine != 0 || r.upstreamKernel;
    config.headerI2cLine = r.parameterOn[i2cParameter] ? r.parameterLine[i2cParameter]
                           : r.i2cOverlayLine != 0    ? r.i2cOverlayLine
                                                      : r.parameterLine[i2cParameter];
}
