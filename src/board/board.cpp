#include "board/board.h"

#include "board/boot_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

const char BOOT_DIR[] = "/boot";
const char FIRMWARE_DIR[] = "/boot/firmware";
const char *const BOOT_CMDLINE_PATHS[] = {"/boot/firmware/cmdline.txt", "/boot/cmdline.txt", nullptr};
const char *const BOOT_CONFIG_PATHS[] = {"/boot/firmware/config.txt", "/boot/config.txt", nullptr};

namespace {

// The firmware of a first-generation board puts boardrev=2 or 3 (hex) on
// the kernel command line.
bool isFirstGeneration(const char *kernelCmdline)
{
    FILE *cmdline = fopen(kernelCmdline, "r");
    if (cmdline == nullptr)
        return false;
    // fgets reads a long command line in pieces; each piece is searched once.
    char piece[1024];
    bool found = false;
    while (!found && fgets(piece, sizeof piece, cmdline) != nullptr) {
        const char *at = strstr(piece, "boardrev=");
        if (at == nullptr)
            continue;
        const char *digits = at + strlen("boardrev=");
        char *end = nullptr;
        unsigned long revision = strtoul(digits, &end, 16);
        found = end != digits && (revision == 2 || revision == 3);
    }
    fclose(cmdline);
    return found;
}

// A directory on another file system than the one holding it is a mount
// point (a bind mount of the same file system is not told apart, nor need
// it be here).
bool isMountPoint(const char *dir, const char *parent)
{
    struct stat dirStatus, parentStatus;
    return stat(dir, &dirStatus) == 0 && S_ISDIR(dirStatus.st_mode) && stat(parent, &parentStatus) == 0 &&
           dirStatus.st_dev != parentStatus.st_dev;
}

// The device tree's model ("Raspberry Pi 4 Model B Rev 1.4", ending in a
// NUL) as the config.txt sections it answers to.
const char *modelSectionsFrom(const char *modelPath)
{
    FILE *file = fopen(modelPath, "r");
    if (file == nullptr)
        return nullptr;
    char model[128];
    size_t length = fread(model, 1, sizeof model - 1, file);
    fclose(file);
    model[length] = '\0';
    return modelSectionsOf(model);
}

} // namespace

BootDir findBootDir()
{
    return isMountPoint(FIRMWARE_DIR, BOOT_DIR) ? BootDir::FIRMWARE : BootDir::BOOT;
}

Board findBoard(const BoardSources &sources)
{
    Board board;
    board.firstGeneration = isFirstGeneration(sources.kernelCmdline);
    board.lines = boardLineNumbering(board.firstGeneration);
    board.bootDir = findBootDir();
    board.cmdlinePaths = sources.cmdlinePaths;
    board.devDir = sources.devDir;
    board.configPaths = sources.configPaths;
    board.modelSections = modelSectionsFrom(sources.modelPath);
    return board;
}

void tellBoard(const Board &board, const Log &log)
{
    if (board.firstGeneration)
        log.board("running on Rev1 Pi 1 Board\n");
}

const char *firstReadable(const char *const *paths)
{
    for (; paths != nullptr && *paths != nullptr; paths++)
        if (access(*paths, R_OK) == 0)
            return *paths;
    return nullptr;
}
