// The board the daemon runs on, as one value: found once at start-up (and
// by --check, from the same files) and handed to whoever needs it; nothing
// else reads these files or keeps these facts.
//
// What it holds: whether the board is a first-generation Pi 1 (boardrev 2
// or 3 on the kernel command line, /proc/cmdline) and so how a file's line
// numbers are its SoC lines; where the boot partition is mounted; the
// kernel command lines the firmware hands over (cmdline.txt on the boot
// partition) and the firmware's own settings (config.txt there, read by
// boot_config.h); the model the device tree names, as the config.txt
// sections it answers to; the device directory its I2C buses show in; and
// the 40-pin header (header_pins.h), with the lines the board keeps for
// itself. Built from paths, so that tests build it from files of their own. Where the SoC's peripherals sit is the GPIO register
// block's to know (gpio/peripheral_base.h).
#pragma once

#include "board/header_pins.h"
#include "config/config_file.h"
#include "util/log.h"

// Where a configuration named without a directory lives: /boot/firmware
// when it is a mount point (current Raspberry Pi OS mounts the FAT boot
// partition, the one a PC sees, there), else /boot.
enum class BootDir { BOOT, FIRMWARE };
extern const char BOOT_DIR[];     // "/boot"
extern const char FIRMWARE_DIR[]; // "/boot/firmware"

// Where the firmware reads the kernel's command line from: the boot
// partition as current Raspberry Pi OS mounts it, then as older ones do;
// ends with nullptr.
extern const char *const BOOT_CMDLINE_PATHS[];
// And its own settings, config.txt, likewise.
extern const char *const BOOT_CONFIG_PATHS[];

// The files a board is found from.
struct BoardSources {
    const char *kernelCmdline = "/proc/cmdline";
    const char *const *cmdlinePaths = BOOT_CMDLINE_PATHS;
    const char *devDir = "/dev";
    const char *const *configPaths = BOOT_CONFIG_PATHS;
    const char *modelPath = "/proc/device-tree/model";
};

// A first-generation board wired header pins 3, 5 and 13 to lines 0, 1 and
// 21, which files name by the later boards' lines 2, 3 and 27; on every
// later board each line is its own number.
constexpr LineNumbering boardLineNumbering(bool firstGeneration)
{
    LineNumbering lines{};
    for (int line = 0; line < SOC_LINES; line++)
        lines.socLine[line] = uint8_t(line);
    if (firstGeneration) {
        lines.socLine[2] = 0;
        lines.socLine[3] = 1;
        lines.socLine[27] = 21;
    }
    return lines;
}

struct Board {
    bool firstGeneration = false;
    LineNumbering lines = boardLineNumbering(false); // the file's SoC line numbers as this board's lines
    BootDir bootDir = BootDir::BOOT;
    // The kernel command lines (cmdline.txt) to find the serial console in,
    // the first readable one counting; ends with nullptr.
    const char *const *cmdlinePaths = nullptr;
    const HeaderPin *header = headerPins; // HEADER_PINS pins, pin n at header[n - 1]
    // The system's device directory, to tell which I2C buses it has; nullptr
    // when the files checked are not this system's.
    const char *devDir = nullptr;
    // The firmware's settings (config.txt) to read, the first readable one
    // counting; ends with nullptr.
    const char *const *configPaths = nullptr;
    // The config.txt model sections the board answers to ("pi4 pi400"), as
    // boot_config.h names them; nullptr when the model is not known.
    const char *modelSections = nullptr;
};

// The board as the files of sources tell it, the boot directory as the
// mounts show it. Prints nothing.
Board findBoard(const BoardSources &sources = BoardSources{});
BootDir findBootDir();

// The first of paths (ending with nullptr; nullptr for none) that can be
// opened for reading, or nullptr.
const char *firstReadable(const char *const *paths);

// "running on Rev1 Pi 1 Board" for a first-generation board.
void tellBoard(const Board &board, const Log &log);
