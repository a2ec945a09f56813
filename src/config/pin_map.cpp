#include "config/pin_map.h"

#include <cstdio>

#include "config/config_file.h"
#include "core/daemon.h"
#include "expander/expander.h"
#include "gpio/gpio_lines.h"
#include "keyout/key_output.h"

int32_t pinKey[PIN_COUNT];
PinSet comboMask;
int32_t comboKey;
uint32_t mcpMask;
uint8_t irqExpander[SOC_LINES];
int32_t mcpFd[EXPANDER_COUNT];
PinSet pinState;
PinSet lastState;
pollfd pollSet[POLL_ENTRIES];

void pinSetClear(PinSet &set)
{
    for (uint32_t &w : set.word)
        w = 0;
}

bool pinSetEmpty(const PinSet &set)
{
    for (uint32_t w : set.word)
        if (w != 0)
            return false;
    return true;
}

bool pinSetCovers(const PinSet &whole, const PinSet &part)
{
    for (int i = 0; i < PINSET_WORDS; i++)
        if ((part.word[i] & ~whole.word[i]) != 0)
            return false;
    return true;
}

void pinSetSubtract(PinSet &set, const PinSet &other)
{
    for (int i = 0; i < PINSET_WORDS; i++)
        set.word[i] &= ~other.word[i];
}

// The tables a configuration fills; the poll set and the descriptors of the
// key output are reset by their own owners.
static void resetTables()
{
    for (int32_t &k : pinKey)
        k = 0;
    comboKey = 0;
    pinSetClear(comboMask);
    pinSetClear(pinState);
    pinSetClear(lastState);
    for (uint8_t &a : irqExpander)
        a = 0;
    for (int32_t &fd : mcpFd)
        fd = 0;
    mcpMask = 0;
}

void resetPinMap()
{
    for (pollfd &entry : pollSet)
        entry = pollfd{-1, 0, 0};
    resetTables();
}

void applyConfig()
{
    say(debugLevel > 1, "%s: Loading config\n", programName);
    FILE *file = fopen(configPath, "r");
    if (file == nullptr) {
        say(debugLevel != 0, "%s: could not open config file '%s' (not fatal, continuing)\n",
            programName, configPath);
        return;
    }
    readConfigFile(file);
    setUpGpioLines();
    setUpKeyOutput();
    if (mcpMask != 0)
        setUpExpanders();
    // Buttons held right now count as reported: they send no press.
    lastState = pinState;
}

void releaseConfig()
{
    say(debugLevel > 1, "%s: Unloading config\n", programName);
    closeLineValueFiles();
    releaseKeyOutput();
    // Lines, pull-ups and expanders are undone from the tables of the
    // configuration being released, so the reset comes last.
    releaseGpioLines();
    releaseExpanders();
    resetTables();
}
