// The GPIO chips of the SoCs' pin controllers, by the labels their drivers
// give them: the chips whose lines a configuration names when no --chip=
// says otherwise. Both backends and the choice between them look here.
#pragma once

#include <cstring>

struct SocChip {
    const char *label;
    // Its lines are the register block's, numbered by sysfs from the
    // chip's base: the BCM283x and BCM2711. The Pi 5's RP1 is driven on
    // the character device only.
    bool sysfsNumbered;
};

constexpr SocChip SOC_CHIPS[] = {
    {"pinctrl-bcm2835", true},
    {"pinctrl-bcm2711", true},
    {"pinctrl-rp1", false},
};
constexpr const char *PI5_CHIP_LABEL = SOC_CHIPS[2].label;

// Whether label is a SoC chip's (one whose lines sysfs numbers, when
// sysfsNumbered).
inline bool isSocChipLabel(const char *label, bool sysfsNumbered)
{
    for (const SocChip &chip : SOC_CHIPS)
        if ((chip.sysfsNumbered || !sysfsNumbered) && strcmp(label, chip.label) == 0)
            return true;
    return false;
}
