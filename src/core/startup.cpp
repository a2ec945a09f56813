#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/daemon.h"
#include "gpio/board.h"

static const char BOOT_DIR[] = "/boot";
static const char ROOT_DIR[] = "/";

Daemon::Daemon() : lines(registers, pollSet), triggers(pollSet + SIGNAL_ENTRY)
{
    for (pollfd &entry : pollSet)
        entry = pollfd{-1, 0, 0};
    clearPinMap(map);
}

void failAndExit(Daemon &daemon, const char *message)
{
    printf("%s: %s.  Try 'sudo %s' ?\n", daemon.log.programName, message,
           daemon.log.invocationPath);
    if (daemon.registers.block != nullptr)
        releaseConfig(daemon);
    exit(1);
}

void takeProgramName(int argc, char **argv, Log &log)
{
    if (argc < 1 || argv[0] == nullptr)
        return;
    log.invocationPath = argv[0];
    const char *slash = strrchr(argv[0], '/');
    log.programName = slash != nullptr ? slash + 1 : argv[0];
}

void testForeground(Log &log)
{
    // tcgetpgrp() fails (-1) when standard output is not a terminal.
    if (getpgrp() == tcgetpgrp(STDOUT_FILENO)) {
        log.level = 99;
        log.startupLevel = 99;
    }
}

bool setConfigPath(int argc, char **argv, const char *programName, ConfigPaths &paths)
{
    const char *argument = argc > 1 ? argv[1] : nullptr;
    const char *lastSlash = argument != nullptr ? strrchr(argument, '/') : nullptr;
    if (argument == nullptr || lastSlash == nullptr) {
        // A bare name, or none: the file lives in /boot.
        const char *name = argument != nullptr ? argument : programName;
        const char *suffix = argument != nullptr ? "" : ".cfg";
        size_t length = strlen(BOOT_DIR) + 1 + strlen(name) + strlen(suffix);
        char *path = static_cast<char *>(malloc(length + 1));
        if (path == nullptr)
            return false;
        snprintf(path, length + 1, "%s/%s%s", BOOT_DIR, name, suffix);
        paths.path = path;
        paths.dir = BOOT_DIR;
        paths.name = path + strlen(BOOT_DIR) + 1;
        return true;
    }
    size_t length = strlen(argument);
    char *path = static_cast<char *>(malloc(length + 1));
    if (path == nullptr)
        return false;
    memcpy(path, argument, length + 1);
    paths.path = path;
    size_t dirLength = size_t(lastSlash - argument);
    paths.name = path + dirLength + 1;
    if (dirLength == 0) {
        paths.dir = ROOT_DIR;
        return true;
    }
    char *dir = static_cast<char *>(malloc(dirLength + 1));
    if (dir == nullptr)
        return false;
    memcpy(dir, argument, dirLength);
    dir[dirLength] = '\0';
    paths.dir = dir;
    return true;
}

void freeConfigPath(ConfigPaths &paths)
{
    free(const_cast<char *>(paths.path));
    if (paths.dir != BOOT_DIR && paths.dir != ROOT_DIR)
        free(const_cast<char *>(paths.dir));
    paths = ConfigPaths{};
}

bool probeBoardRevision(const char *cmdlinePath, const Log &log)
{
    FILE *cmdline = fopen(cmdlinePath, "r");
    if (cmdline == nullptr)
        return false;
    // fgets reads a long command line in pieces; each piece is searched once.
    char piece[1024];
    while (fgets(piece, sizeof piece, cmdline) != nullptr) {
        const char *found = strstr(piece, "boardrev=");
        if (found == nullptr)
            continue;
        const char *digits = found + strlen("boardrev=");
        char *end = nullptr;
        unsigned long revision = strtoul(digits, &end, 16);
        if (end != digits && (revision == 2 || revision == 3)) {
            fclose(cmdline);
            say(log.level & 1, "%s: running on Rev1 Pi 1 Board\n", log.programName);
            return true;
        }
    }
    fclose(cmdline);
    return false;
}

int runDaemon(int argc, char **argv)
{
    // Under a service manager standard output is a pipe to the journal:
    // every line must leave when it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Daemon daemon;
    Log &log = daemon.log;
    takeProgramName(argc, argv, log);
    testForeground(log);
    if (!setConfigPath(argc, argv, log.programName, daemon.paths))
        failAndExit(daemon, "malloc() fail");
    say(log.level != 0, "%s: Config file is '%s'\n", log.programName, daemon.paths.path);
    daemon.triggers.create(daemon.paths);
    daemon.rev1Board = probeBoardRevision("/proc/cmdline", log);
    if (const char *error = mapGpioRegisters(peripheralBase(), daemon.registers))
        failAndExit(daemon, error);
    if (const char *error = applyConfig(daemon))
        failAndExit(daemon, error);
    say(log.level != 0, "%s: Entering main loop\n", log.programName);
    runEventLoop(daemon);
    releaseConfig(daemon);
    say(log.level != 0, "%s: Done.\n", log.programName);
    freeConfigPath(daemon.paths);
    return 0;
}
