#include "check/config_check.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "check/check_parts.h"

namespace {

// The file opened for one read, or nullptr with the reason printed.
FILE *openConfig(const char *path, FILE *out)
{
    FILE *file = fopen(path, "r");
    struct stat status;
    int error = errno;
    if (file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        fclose(file);
        file = nullptr;
        error = EISDIR;
    }
    if (file == nullptr)
        fprintf(out, "%s: can't read the configuration: %s\n", path, strerror(error));
    return file;
}

// One read of the file, as the daemon starts one when run as a service;
// the file's DEBUG lines decide the rest, as they would there.
bool readOnce(Check &c, PinMap &map, Log &readLog, const Log &log)
{
    FILE *file = openConfig(c.path, c.out);
    if (file == nullptr)
        return false;
    readLog = log;
    readLog.level = 3;
    readLog.startupLevel = 0;
    clearPinMap(map);
    c.problems = c.warnings = c.comboLine = c.debugLine = c.i2cBusLine = c.hotkeys = c.encoders = 0;
    for (int pin = 0; pin < PIN_COUNT; pin++)
        c.keyLine[pin] = c.groundLine[pin] = 0;
    for (int &line : c.irqLine)
        line = 0;
    for (int k = 0; k < EXPANDER_COUNT; k++)
        c.pollLine[k] = c.chipLine[k] = 0;
    ReadObserver observer{&c, onProblem, onLineDone};
    readConfigFile(file, c.board.lines, readLog, map, &observer);
    return true;
}

// The firmware's files of a boot partition the checked file sits on.
struct CardFiles {
    char config[PATH_MAX + 16]; // the directory and the longest name
    char cmdline[PATH_MAX + 16];
    const char *configPaths[2] = {config, nullptr};
    const char *cmdlinePaths[2] = {cmdline, nullptr};
};

// The file sits on another system's boot partition (a card in a reader):
// its directory holds the firmware's files and is not this system's boot
// directory. Then those files are the ones that tell the board, its model
// is not known, and this system's devices say nothing about that one's.
bool onAnotherBootPartition(const char *path, const Board &board, CardFiles &card)
{
    const char *slash = strrchr(path, '/');
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%.*s", slash == nullptr ? 1 : int(slash - path), slash == nullptr ? "." : path);
    const char *ownBoot = board.bootDir == BootDir::FIRMWARE ? FIRMWARE_DIR : BOOT_DIR;
    char own[PATH_MAX], here[PATH_MAX];
    if (realpath(dir, here) != nullptr && realpath(ownBoot, own) != nullptr && strcmp(here, own) == 0)
        return false;
    snprintf(card.config, sizeof card.config, "%s/config.txt", dir);
    snprintf(card.cmdline, sizeof card.cmdline, "%s/cmdline.txt", dir);
    return access(card.config, F_OK) == 0 || access(card.cmdline, F_OK) == 0;
}

} // namespace

bool colourWanted(FILE *out)
{
    const char *noColour = getenv("NO_COLOR");
    return isatty(fileno(out)) && (noColour == nullptr || noColour[0] == '\0');
}

CheckStatus checkConfigFile(const char *path, const Board &board, bool colour, const Log &log, FILE *out)
{
    PinMap map;
    Log readLog;
    Board checked = board;
    CardFiles card;
    if (onAnotherBootPartition(path, board, card)) {
        checked.cmdlinePaths = card.cmdlinePaths;
        checked.configPaths = card.configPaths;
        checked.modelSections = nullptr;
        checked.devDir = nullptr;
    }
    Check check(map, path, checked, out);
    readBootConfig(checked.configPaths, checked.modelSections, check.boot);
    if (!readOnce(check, map, readLog, log))
        return CHECK_UNREADABLE;
    finalWarnings(check);
    check.printing = true;
    if (!readOnce(check, map, readLog, log))
        return CHECK_UNREADABLE;
    printFinalsBefore(check, INT32_MAX);
    int problems = check.problems;
    int warnings = check.warnings + check.finalCount;
    fprintf(out, "%d problem%s, %d warning%s\n\n", problems, problems == 1 ? "" : "s", warnings,
            warnings == 1 ? "" : "s");
    printSummary(out, path, map, readLog, check);
    printHeader(out, map, board.header, colour);
    printChips(out, map, board.header);
    if (problems > 0)
        return CHECK_PROBLEMS;
    return warnings > 0 ? CHECK_WARNINGS : CHECK_CLEAN;
}
