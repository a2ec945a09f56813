// config.txt, the firmware's own settings on the boot partition, as far as
// a file alone tells them: which of the header's lines the overlays and
// parameters it turns on take for themselves, and whether the header's I2C
// bus (1) is on. Read as the firmware reads it: "#" comments, name=value
// lines, dtparam= lines after a dtoverlay= line given to that overlay (an
// empty dtoverlay= ends it), the last value of a parameter counting;
// conditional sections by the board's model where the model is known
// ([all], [none], [pi4], ...), every other section taken to apply and
// listed as assumed. The overlays, parameters and the lines they take are
// one table, in boot_config.cpp, beside the model names the firmware knows.
// Fixed memory; prints nothing.
#pragma once

#include "board/header_pins.h"

constexpr int BOOT_SECTIONS_LISTED = 8;
constexpr int SECTION_TEXT_SIZE = 40;
constexpr int SETTING_TEXT_SIZE = 48;

// What took one header line.
struct BootClaim {
    int configLine = 0;                // its line in config.txt; 0: the header line is free
    const char *function = nullptr;    // what the line is to it: "SDA1", "the shutdown button"
    char setting[SETTING_TEXT_SIZE] = {}; // "dtoverlay=gpio-shutdown", "dtparam=spi=on", "enable_uart=1"
    const char *moveParameter = nullptr; // the overlay's parameter that gives it another line, or nullptr
};

// A section whose condition the file alone cannot decide, taken to apply.
struct AssumedSection {
    char text[SECTION_TEXT_SIZE]; // "[HDMI:1]"
    int line;
};

struct BootConfig {
    const char *path = nullptr; // the config.txt read; nullptr: none was readable
    BootClaim claim[HEADER_LINES]; // by SoC line, the earliest line of config.txt that takes it
    bool headerI2cOn = false;
    int headerI2cLine = 0; // the line that turned the header's bus on, or last off; 0: none names it
    AssumedSection assumed[BOOT_SECTIONS_LISTED]; // the sections whose settings were taken, in file order
    int assumedCount = 0;
};

// The model sections a board answers to, from the model the device tree
// names ("Raspberry Pi 4 Model B Rev 1.4" answers to "pi4"): a list of
// names, "pi4 pi400", or nullptr for a model the table does not know.
const char *modelSectionsOf(const char *model);

// Reads the first readable file of paths (ending with nullptr; nullptr for
// none) for a board answering to modelSections (nullptr: not known, so
// every model section is assumed).
void readBootConfig(const char *const *paths, const char *modelSections, BootConfig &config);
