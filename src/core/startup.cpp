/*
 * Turns the command line into a mode, a configuration path and a line backend, then either prints
 * something and returns or brings the daemon up, runs its loop and takes it down. runDaemon()
 * holds the one Daemon and hands parts of it to the helpers in an order they depend on: the
 * program name before the default path is built from it, the board before its boot directory is
 * used, the backend before the first load. Mistakes on the command line return 2, while a start
 * that fails later leaves through failAndExit() and never comes back to its caller.
 */
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "check/config_check.h"
#include "core/daemon.h"
#include "probe/wiring_probe.h"
#include "gpio/peripheral_base.h"

// A named array rather than a literal in place: freeConfigPath() recognises it by its address.
static const char ROOT_DIR[] = "/";

// Both members get parts of the same pollSet, the triggers from entry 32 on, so trigger n sits at
// pollSet[SIGNAL_ENTRY + n]. registers and pollSet are declared before lines and triggers in
// Daemon and must stay so, as members are constructed in that order.
Daemon::Daemon() : lines(registers, pollSet), triggers(pollSet + SIGNAL_ENTRY)
{
    // poll() skips an entry with a negative descriptor and reports no events for it, so all 35 can
    // be passed from the start, used or not.
    for (pollfd &entry : pollSet)
        entry = pollfd{-1, 0, 0};
    clearPinMap(map);
    clearPinMap(configMap);
    clearPinMap(readMap);
}

void failAndExit(Daemon &daemon, const char *message)
{
    // Root helps with every sysfs failure, but on the character device and
    // with /dev/uinput only where the kernel refused access.
    const ChardevLines &chardev = daemon.lines.chardev();
    const KeyOutput &keys = daemon.keys;
    // The sudo advice is left out only when the character device or the key output wrote the
    // message and access was not what failed; every other message gets it.
    if ((chardev.wrote(message) && !chardev.accessDenied()) ||
        (keys.wrote(message) && !keys.accessDenied()))
        daemon.log.always("%s.\n", message);
    else
        daemon.log.always("%s.  Try 'sudo %s' ?\n", message, daemon.log.invocationPath);
    daemon.service.status(message);
    // A failure can come before anything was set up, a failed path allocation for example, so the
    // release is conditional.
    if (daemon.lines.readyToRelease(daemon.registers))
        releaseConfig(daemon);
    // exit() does not destroy automatic objects, and the Daemon in runDaemon() is one: what must
    // be undone has to be undone above. The path strings go with the process.
    exit(1);
}

// Nothing is copied: the strings in options and badOption point into argv. Of repeated choices the
// last wins, so "--check --probe" probes, whereas the first configuration file stays.
bool parseOptions(int argc, char **argv, Options &options, const char *&badOption)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        // Only two dashes make an option, so "-x" is taken as a file name; after "--" even
        // "--check" is one.
        if (optionsEnded || strncmp(word, "--", 2) != 0) {
            if (options.configArgument == nullptr)
                options.configArgument = word;
            continue;
        }
        // An empty value, as in "--chip=" or "--lines=", matches no branch and ends as an unknown
        // option.
        if (strcmp(word, "--") == 0)
            optionsEnded = true;
        else if (strcmp(word, "--gpio=auto") == 0)
            options.gpio = GpioChoice::AUTO;
        else if (strcmp(word, "--gpio=sysfs") == 0)
            options.gpio = GpioChoice::SYSFS;
        else if (strcmp(word, "--gpio=chardev") == 0)
            options.gpio = GpioChoice::CHARDEV;
        else if (strncmp(word, "--chip=", 7) == 0 && word[7] != '\0')
            options.chip = word + 7;
        else if (strcmp(word, "--check") == 0)
            options.mode = Mode::CHECK;
        else if (strcmp(word, "--probe") == 0)
            options.mode = Mode::PROBE;
        else if (strncmp(word, "--lines=", 8) == 0 && word[8] != '\0')
            options.pinList = word + 8;
        else if (strcmp(word, "--help") == 0)
            options.help = true;
        else if (strcmp(word, "--version") == 0)
            options.version = true;
        else {
            badOption = word;
            return false;
        }
    }
    return true;
}

GpioBackend chooseBackend(const Options &options, uint32_t peripheralBase)
{
    // Tested first, so --gpio=sysfs holds even beside --chip=NAME.
    if (options.gpio == GpioChoice::SYSFS)
        return GpioBackend::SYSFS;
    // A chip is named only on the character device.
    if (options.gpio == GpioChoice::CHARDEV || options.chip != nullptr)
        return GpioBackend::CHARDEV;
    char exportPath[64];
    snprintf(exportPath, sizeof exportPath, "%s/export", sysfsRoot);
    // F_OK asks whether the file exists, not whether we may write it: missing rights do not steer
    // the choice here.
    if (access(exportPath, F_OK) != 0 || peripheralBase == UNKNOWN_PERIPHERAL_BASE ||
        sysfsHasChipLabelled(PI5_CHIP_LABEL))
        return GpioBackend::CHARDEV;
    return GpioBackend::SYSFS;
}

// Takes the program name three times; each call that prints it must pass all three.
static const char USAGE[] =
    "usage: %s [--gpio=auto|sysfs|chardev] [--chip=NAME] [--help] [--version] [CONFIG]\n"
    "       %s --check [CONFIG]\n"
    "       %s --probe [--lines=LIST] [--gpio=...] [--chip=NAME] [CONFIG]\n";

// The default path is the one this system gives, found as a start finds it.
static void printHelp(const char *programName, const Board &board)
{
    ConfigPaths paths;
    // Only a failed allocation leaves the path unset.
    (void)setConfigPath(nullptr, programName, board.bootDir, paths);
    printf(USAGE, programName, programName, programName);
    printf("Turns push-buttons on GPIO lines and MCP23017 expanders into key presses.\n"
           "  CONFIG           the configuration file; without one, %s.cfg in the\n"
           "                   boot directory: %s when that is a mount\n"
           "                   point, else %s; a name without '/' is looked for\n"
           "                   there too (here: %s)\n",
           programName, FIRMWARE_DIR, BOOT_DIR, paths.path != nullptr ? paths.path : "?");
    freeConfigPath(paths);
    printf("  --gpio=BACKEND   how to drive the SoC's lines: sysfs (/sys/class/gpio and\n"
           "                   /dev/mem), chardev (/dev/gpiochipN, no root needed), or\n"
           "                   auto (default: sysfs where it works, else chardev)\n"
           "  --chip=NAME      the GPIO chip to use (gpiochipN, a path, or its label);\n"
           "                   implies --gpio=chardev\n"
           "  --check          read CONFIG as the daemon would, touching no device, and\n"
           "                   print its problems (FILE:LINE), warnings, what it sets up\n"
           "                   and the 40-pin header with its lines; exit 0 clean,\n"
           "                   1 warnings, 2 problems, 3 unreadable\n"
           "  --probe          wiring check: set up CONFIG's lines (no keyboard) and print\n"
           "                   each change, e.g. \"GPIO17 (pin 11) pressed\"; Ctrl-C ends\n"
           "  --lines=LIST     with --probe, also these pins, e.g. 2-27 or 2-27,32-47\n"
           "  --help           this text\n"
           "  --version        the version\n"
           "SIGHUP or a change of the file reloads it; any other signal stops.\n");
}

// Both names point into argv. Started as /usr/bin/quillmox, programName is "quillmox" and the
// default file quillmox.cfg; started through a link of another name, the default file changes with
// it. Without argv[0] the log keeps the names it had.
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

// On success name points into the path string and must not be freed by itself, while dir is either
// one of the three constants or an allocation of its own. Whatever paths held before is
// overwritten, not freed.
bool setConfigPath(const char *argument, const char *programName, BootDir boot,
                   ConfigPaths &paths)
{
    const char *bootDir = boot == BootDir::FIRMWARE ? FIRMWARE_DIR : BOOT_DIR;
    const char *lastSlash = argument != nullptr ? strrchr(argument, '/') : nullptr;
    if (argument == nullptr || lastSlash == nullptr) {
        // A bare name, or none: the file lives in the boot directory.
        const char *name = argument != nullptr ? argument : programName;
        const char *suffix = argument != nullptr ? "" : ".cfg";
        // With /boot and no argument: 5 + 1 + 8 for "quillmox" + 4 for ".cfg" = 18, and one more
        // byte for the terminator. The name then starts at offset 6. A bare name that was given
        // gets no suffix.
        size_t length = strlen(bootDir) + 1 + strlen(name) + strlen(suffix);
        char *path = static_cast<char *>(malloc(length + 1));
        if (path == nullptr)
            return false;
        snprintf(path, length + 1, "%s/%s%s", bootDir, name, suffix);
        paths.path = path;
        // The constant itself, not a copy: tellOtherBootDir() and freeConfigPath() compare this
        // pointer.
        paths.dir = bootDir;
        paths.name = path + strlen(bootDir) + 1;
        return true;
    }
    size_t length = strlen(argument);
    char *path = static_cast<char *>(malloc(length + 1));
    if (path == nullptr)
        return false;
    memcpy(path, argument, length + 1);
    paths.path = path;
    // For "/etc/pad.cfg" the last slash is at 4: the directory is the first 4 characters, "/etc",
    // and the name starts at 5.
    size_t dirLength = size_t(lastSlash - argument);
    paths.name = path + dirLength + 1;
    // "/pad.cfg" has nothing before its slash; cutting there would give an empty directory instead
    // of the root.
    if (dirLength == 0) {
        paths.dir = ROOT_DIR;
        return true;
    }
    char *dir = static_cast<char *>(malloc(dirLength + 1));
    // path is already stored in paths, so the caller can still release it.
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
    // Compared by address, not by text: "/boot/pad.cfg" given in full has an allocated "/boot",
    // which must be freed.
    if (paths.dir != BOOT_DIR && paths.dir != FIRMWARE_DIR && paths.dir != ROOT_DIR)
        free(const_cast<char *>(paths.dir));
    // Cleared so that no pointer to freed memory stays behind.
    paths = ConfigPaths{};
}

void tellOtherBootDir(const ConfigPaths &paths, const Log &log)
{
    // Only a bare or default name carries one of these two pointers. A path given with its
    // directory yields nullptr here, even if it names the boot directory, and gets no hint.
    const char *other = paths.dir == FIRMWARE_DIR ? BOOT_DIR
                        : paths.dir == BOOT_DIR   ? FIRMWARE_DIR
                                                  : nullptr;
    if (other == nullptr || access(paths.path, F_OK) == 0)
        return;
    char otherPath[PATH_MAX];
    // snprintf() returns the length it wanted, so a result of the buffer's size or more means a
    // cut path, which could name some other file.
    if (snprintf(otherPath, sizeof otherPath, "%s/%s", other, paths.name) >= int(sizeof otherPath) ||
        access(otherPath, F_OK) != 0)
        return;
    log.problem("there is no '%s', but there is '%s': give its path, or move it (not fatal, continuing)\n",
                paths.path, otherPath);
}

// --check: the path rules and the board as the daemon takes them, then the
// file, and nothing else: no signal blocked, no device opened.
static int runCheck(Daemon &daemon, const Options &options)
{
    if (!setConfigPath(options.configArgument, daemon.log.programName, daemon.board.bootDir,
                       daemon.paths)) {
        daemon.log.always("malloc() fail.\n");
        return CHECK_UNREADABLE;
    }
    tellOtherBootDir(daemon.paths, daemon.log);
    int status = checkConfigFile(daemon.paths.path, daemon.board, colourWanted(stdout), daemon.log, stdout);
    // runDaemon() returns this status directly, without reaching its own freeConfigPath().
    freeConfigPath(daemon.paths);
    return status;
}

int runDaemon(int argc, char **argv)
{
    // Under a service manager standard output is a pipe to the journal:
    // every line must leave when it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Daemon daemon;
    Log &log = daemon.log;
    // Before the options are parsed, because the error messages below print the name.
    takeProgramName(argc, argv, log);
    Options options;
    const char *badOption = nullptr;
    if (!parseOptions(argc, argv, options, badOption)) {
        fprintf(stderr, "%s: unknown option '%s'\n", log.programName, badOption);
        fprintf(stderr, USAGE, log.programName, log.programName, log.programName);
        return 2;
    }
    if (options.pinList != nullptr && options.mode != Mode::PROBE) {
        fprintf(stderr, "%s: --lines=LIST goes with --probe\n", log.programName);
        return 2;
    }
    daemon.board = findBoard();
    // Help and version win over --check and --probe, and help over version. The --lines test above
    // still comes first.
    if (options.help || options.version) {
        if (options.help)
            printHelp(log.programName, daemon.board);
        else
            printf("%s %s\n", log.programName, QUILLMOX_VERSION);
        return 0;
    }
    if (options.mode == Mode::CHECK)
        return runCheck(daemon, options);
    if (options.mode == Mode::PROBE) {
        if (options.pinList != nullptr && !parsePinList(options.pinList, daemon.probeList)) {
            fprintf(stderr, "%s: bad --lines list '%s': pin numbers 0..159 and ranges, e.g. 2-27,32-47\n",
                    log.programName, options.pinList);
            return 2;
        }
        daemon.probing = true;
    }
    // Must precede the probe's own levels below, which replace what a terminal set here.
    testForeground(log);
    // The probe's output is its presses: of the daemon's own messages only
    // the problems, unless the file asks for more.
    if (daemon.probing)
        log.level = log.startupLevel = 1;
    if (!setConfigPath(options.configArgument, log.programName, daemon.board.bootDir, daemon.paths))
        failAndExit(daemon, "malloc() fail");
    log.lifecycle("Config file is '%s'\n", daemon.paths.path);
    tellOtherBootDir(daemon.paths, log);
    daemon.triggers.create(daemon.paths);
    // Connected before the steps that can fail, so that failAndExit() has a status line to write
    // its message to.
    daemon.service.connectTo(getenv("NOTIFY_SOCKET"), log);
    tellBoard(daemon.board, log);
    // The character device needs neither /dev/mem nor the register block.
    uint32_t base = peripheralBase();
    daemon.lines.use(chooseBackend(options, base));
    if (daemon.lines.backend() == GpioBackend::SYSFS) {
        bool refused = false;
        // A refusal is fatal like any other error when --gpio=sysfs was asked for.
        const char *error = mapGpioRegisters(base, daemon.registers, &refused);
        // Debian's kernels give the block to the pin controller alone; its
        // character device works there. Only auto may go over to it.
        if (error != nullptr && refused && options.gpio == GpioChoice::AUTO) {
            log.lifecycle("/dev/mem refuses the GPIO registers (a kernel built with IO_STRICT_DEVMEM): "
                          "using the GPIO character device\n");
            // The backend is asked again below, so this change leads straight into the character
            // device's set-up.
            daemon.lines.use(GpioBackend::CHARDEV);
        } else if (error != nullptr) {
            failAndExit(daemon, error);
        }
    }
    if (daemon.lines.backend() == GpioBackend::CHARDEV) {
        // A chip named may come later (a USB chip still being enumerated):
        // the load opens it, or waits for it. The board's own must be there.
        ChardevLines &chardev = daemon.lines.chardev();
        if (const char *error = options.chip != nullptr ? chardev.nameChip(options.chip)
                                                        : chardev.openChip(nullptr, log))
            failAndExit(daemon, error);
    }
    // On an error the half-done set-up is left as it is for failAndExit() to release.
    if (const char *error = applyConfig(daemon))
        failAndExit(daemon, error);
    log.lifecycle("Entering main loop\n");
    // Told only after the load succeeded, so a service manager does not count a start that failed
    // as up.
    daemon.service.ready();
    tellServiceStatus(daemon);
    // Returns once a stop signal has cleared running; a wake-up's handling is finished first.
    runEventLoop(daemon);
    daemon.service.stopping();
    releaseConfig(daemon);
    log.lifecycle("Done.\n");
    freeConfigPath(daemon.paths);
    return 0;
}
