#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/board.h"
#include "core/daemon.h"

uint8_t debugLevel = 3;
uint8_t startupDebugLevel = 0;
uint8_t running = 1;
uint8_t rev1Board = 0;
volatile uint32_t *gpioRegs = nullptr;
const char *configPath = nullptr;
const char *configDir = nullptr;
const char *configName = nullptr;
const char *programName = "";
const char *invocationPath = "";

static const char BOOT_DIR[] = "/boot";

void say(bool show, const char *format, ...)
{
    if (!show)
        return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void failAndExit(const char *message)
{
    printf("%s: %s.  Try 'sudo %s' ?\n", programName, message, invocationPath);
    if (gpioRegs != nullptr)
        releaseConfig();
    exit(1);
}

void takeProgramName(int argc, char **argv)
{
    if (argc < 1 || argv[0] == nullptr)
        return;
    invocationPath = argv[0];
    const char *slash = strrchr(argv[0], '/');
    programName = slash != nullptr ? slash + 1 : argv[0];
}

void testForeground()
{
    // tcgetpgrp() fails (-1) when standard output is not a terminal.
    if (getpgrp() == tcgetpgrp(STDOUT_FILENO)) {
        debugLevel = 99;
        startupDebugLevel = 99;
    }
}

static char *allocateString(size_t length)
{
    char *s = static_cast<char *>(malloc(length + 1));
    if (s == nullptr)
        failAndExit("malloc() fail");
    return s;
}

void setConfigPath(int argc, char **argv)
{
    const char *argument = argc > 1 ? argv[1] : nullptr;
    const char *lastSlash = argument != nullptr ? strrchr(argument, '/') : nullptr;
    if (argument == nullptr || lastSlash == nullptr) {
        // A bare name, or none: the file lives in /boot.
        const char *name = argument != nullptr ? argument : programName;
        const char *suffix = argument != nullptr ? "" : ".cfg";
        size_t length = strlen(BOOT_DIR) + 1 + strlen(name) + strlen(suffix);
        char *path = allocateString(length);
        snprintf(path, length + 1, "%s/%s%s", BOOT_DIR, name, suffix);
        configPath = path;
        configDir = BOOT_DIR;
        configName = path + strlen(BOOT_DIR) + 1;
        return;
    }
    size_t length = strlen(argument);
    char *path = allocateString(length);
    memcpy(path, argument, length + 1);
    configPath = path;
    size_t dirLength = size_t(lastSlash - argument);
    configName = path + dirLength + 1;
    if (dirLength == 0) {
        configDir = "/";
        return;
    }
    char *dir = allocateString(dirLength);
    memcpy(dir, argument, dirLength);
    dir[dirLength] = '\0';
    configDir = dir;
}

void probeBoardRevision(const char *cmdlinePath)
{
    rev1Board = 0;
    FILE *cmdline = fopen(cmdlinePath, "r");
    if (cmdline == nullptr)
        return;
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
            rev1Board = 1;
            say(debugLevel & 1, "%s: running on Rev1 Pi 1 Board\n", programName);
            return;
        }
    }
    fclose(cmdline);
}

void mapGpioRegisters(uint32_t base)
{
    int mem = open("/dev/mem", O_RDWR | O_SYNC);
    if (mem < 0)
        failAndExit("Can't open /dev/mem");
    void *block = MAP_FAILED;
    if (base != UNKNOWN_PERIPHERAL_BASE)
        block = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mem,
                     off_t(base) + GPIO_BLOCK_OFFSET);
    close(mem);
    if (block == MAP_FAILED)
        failAndExit("Can't mmap()");
    gpioRegs = static_cast<volatile uint32_t *>(block);
    socPeripheralBase = base;
}

int runDaemon(int argc, char **argv)
{
    // Under a service manager standard output is a pipe to the journal:
    // every line must leave when it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    takeProgramName(argc, argv);
    testForeground();
    setConfigPath(argc, argv);
    say(debugLevel != 0, "%s: Config file is '%s'\n", programName, configPath);
    resetPinMap();
    prepareEventRecords();
    createTriggers();
    probeBoardRevision("/proc/cmdline");
    mapGpioRegisters(peripheralBase());
    applyConfig();
    say(debugLevel != 0, "%s: Entering main loop\n", programName);
    runEventLoop();
    releaseConfig();
    say(debugLevel != 0, "%s: Done.\n", programName);
    return 0;
}
