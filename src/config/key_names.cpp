#include "config/config_file.h"

#include <strings.h>

// Code 84 has no key of its own in the kernel's list and so no name here.
const KeyName keyNameTable[] = {
#include "key_names_table.inc"
    {nullptr, -1, false, false},
};

const CommandName commandTable[] = {
    {"GND", COMMAND_GND},
    {"GROUND", COMMAND_GND},
    {"IRQ", COMMAND_IRQ},
    {"DEBUG", COMMAND_DEBUG},
    {"DEBOUNCE", COMMAND_DEBOUNCE},
    {"EAGER", COMMAND_EAGER},
    {"I2CBUS", COMMAND_I2CBUS},
    {"PAD", COMMAND_PAD},
    {"COMBO", COMMAND_COMBO},
    {"ENCODER", COMMAND_ENCODER},
    {"PULLDOWN", COMMAND_PULLDOWN},
    {"NOPULL", COMMAND_NOPULL},
    {"POLL", COMMAND_POLL},
    {"ADC", COMMAND_ADC},
    {"AXIS", COMMAND_AXIS},
    {nullptr, -1},
};

const CommandName padOptionTable[] = {
    {"STICK", PAD_STICK},
    {nullptr, -1},
};

const KeyName *findKeyName(const char *word)
{
    // "KEY_ENTER" is ENTER; the prefix never leads to a BTN_ name.
    bool keyPrefix = strncasecmp(word, "KEY_", 4) == 0;
    for (const KeyName *key = keyNameTable; key->name != nullptr; key++) {
        if (strcasecmp(key->name, word) == 0)
            return key;
        if (keyPrefix && !key->button && strcasecmp(key->name, word + 4) == 0)
            return key;
    }
    return nullptr;
}

const char *keyNameOf(int32_t code)
{
    const char *first = nullptr;
    for (const KeyName *key = keyNameTable; key->name != nullptr; key++) {
        if (key->code != code)
            continue;
        if (key->shown)
            return key->name;
        if (first == nullptr)
            first = key->name;
    }
    return first;
}
