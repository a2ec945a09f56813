// Start-up: configuration path, foreground test, board revision, peripheral
// base, and the fatal exit.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "gpio/peripheral_base.h"
#include "gpio/sysfs_lines.h"
#include "support.h"

namespace {

// One start of the program and the three strings it must lead to. argv holds what a shell would
// pass, without the closing null that the test adds. Rows that leave out boot get the plain /boot
// directory.
struct PathCase {
    std::vector<const char *> argv;
    const char *path;
    const char *dir;
    const char *name;
    BootDir boot = BootDir::BOOT;
};

// A bare name goes into the boot directory, while an argument with a '/' in it is kept as typed.
// With no argument the last component of argv[0] plus ".cfg" is used: "/usr/local/sbin/padkeys"
// gives "padkeys", then "/boot/padkeys.cfg". The directory of "/keys.cfg" is "/", not an empty
// string, and a trailing slash leaves an empty name.
TEST(ConfigPath, DerivedFromArgumentAndProgramName)
{
    const PathCase cases[] = {
        {{"/usr/local/sbin/padkeys"}, "/boot/padkeys.cfg", "/boot", "padkeys.cfg"},
        {{"quillmox", "keys.cfg"}, "/boot/keys.cfg", "/boot", "keys.cfg"},
        {{"quillmox", "/keys.cfg"}, "/keys.cfg", "/", "keys.cfg"},
        {{"quillmox", "cfg/keys.cfg"}, "cfg/keys.cfg", "cfg", "keys.cfg"},
        {{"quillmox", "/etc/pad/"}, "/etc/pad/", "/etc/pad", ""},
        {{"quillmox", "keys.cfg", "other.cfg"}, "/boot/keys.cfg", "/boot", "keys.cfg"},
        // With the boot partition mounted on /boot/firmware.
        {{"quillmox"}, "/boot/firmware/quillmox.cfg", "/boot/firmware", "quillmox.cfg", BootDir::FIRMWARE},
        {{"quillmox", "keys.cfg"}, "/boot/firmware/keys.cfg", "/boot/firmware", "keys.cfg", BootDir::FIRMWARE},
        {{"quillmox", "/boot/keys.cfg"}, "/boot/keys.cfg", "/boot", "keys.cfg", BootDir::FIRMWARE},
    };
    for (const PathCase &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.argv)
            argv.push_back(const_cast<char *>(a));
        // By the convention of main, argv[argc] is null; argc below is taken from the case's list,
        // so it does not count this entry.
        argv.push_back(nullptr);
        int argc = int(c.argv.size());
        Log log;
        ConfigPaths paths;
        Options options;
        const char *bad = nullptr;
        // Has to run before setConfigPath, which is handed log.programName as the source of the
        // default file name.
        takeProgramName(argc, argv.data(), log);
        ASSERT_TRUE(parseOptions(argc, argv.data(), options, bad));
        ASSERT_TRUE(setConfigPath(options.configArgument, log.programName, c.boot, paths));
        EXPECT_STREQ(paths.path, c.path);
        EXPECT_STREQ(paths.dir, c.dir);
        EXPECT_STREQ(paths.name, c.name);
        // The name is the tail of the path, not a copy.
        EXPECT_EQ(paths.name, paths.path + strlen(paths.path) - strlen(c.name));
        // Comes after the checks because the name is a pointer into the path: in
        // "/boot/padkeys.cfg", 17 characters long, the 11 of the name start at offset 6.
        freeConfigPath(paths);
    }
}

// A tmpfs /boot holding a directory firmware/, itself a mount point or not.
struct BootTree {
    // The outer tmpfs is mounted by the member's initializer, before this body runs. The inner one
    // needs its mount point to exist on that tmpfs, so the directory is made in between.
    explicit BootTree(bool firmwareMounted)
    {
        // Without the tmpfs, makeDirs would create the directory in the host's own /boot. The
        // caller learns of the failure from ok().
        if (!boot.ok())
            return;
        makeDirs("/boot/firmware");
        if (firmwareMounted)
            firmware = std::make_unique<TmpfsMount>("/boot/firmware");
    }
    // A null firmware is no failure by itself: it means that no inner mount was wanted, or that
    // boot failed, which the first operand already reports.
    bool ok() const { return boot.ok() && (firmware == nullptr || firmware->ok()); }

    // The order of these two members matters. Members are destroyed in reverse, so the inner mount
    // goes before the /boot it sits on.
    TmpfsMount boot{"/boot"};
    std::unique_ptr<TmpfsMount> firmware;
};

// Where the boot partition is: /boot/firmware when that is a mount point,
// /boot otherwise (a plain directory /boot/firmware included); and the one
// message for a file that is only in the other directory.
TEST(ConfigPath, BootDirectoryFollowsTheFirmwareMount)
{
    // Comes first, because the tree built below is mounted over /boot.
    REQUIRE_PRIVATE_MOUNTS();
    struct Case {
        const char *name;
        bool firmwareMounted;
        std::vector<const char *> files; // present, under /boot
        // What the user typed as the configuration file; null stands for no argument, where the
        // default name comes from the program name.
        const char *argument;
        const char *path;
        // An empty string means that nothing may be printed, which is as much a part of the check
        // as the text in the other rows.
        const char *message;
    } cases[] = {
        {"no firmware mount", false, {"quillmox.cfg"}, nullptr, "/boot/quillmox.cfg", ""},
        {"firmware mount", true, {"firmware/quillmox.cfg"}, nullptr, "/boot/firmware/quillmox.cfg", ""},
        {"bare name on the mount", true, {"firmware/pad.cfg"}, "pad.cfg", "/boot/firmware/pad.cfg", ""},
        {"only in /boot", true, {"quillmox.cfg"}, nullptr, "/boot/firmware/quillmox.cfg",
         "quillmox: there is no '/boot/firmware/quillmox.cfg', but there is "
         "'/boot/quillmox.cfg': give its path, or move it (not fatal, continuing)\n"},
        {"only on a firmware directory that is no mount", false, {"firmware/pad.cfg"}, "pad.cfg",
         "/boot/pad.cfg",
         "quillmox: there is no '/boot/pad.cfg', but there is '/boot/firmware/pad.cfg': give its "
         "path, or move it (not fatal, continuing)\n"},
        {"in both", true, {"quillmox.cfg", "firmware/quillmox.cfg"}, nullptr,
         "/boot/firmware/quillmox.cfg", ""},
        {"in neither", true, {}, nullptr, "/boot/firmware/quillmox.cfg", ""},
        {"a path is taken as given", true, {"quillmox.cfg"}, "/boot/firmware/quillmox.cfg",
         "/boot/firmware/quillmox.cfg", ""},
    };
    // The tree is built anew in each pass, so a file written for one case cannot be the "other"
    // file of the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BootTree boot(c.firmwareMounted);
        ASSERT_TRUE(boot.ok());
        // The names are relative to /boot. "firmware/pad.cfg" therefore lands on the inner mount
        // when there is one and in a plain directory when there is none, which is the difference
        // the two cases with a message turn on.
        for (const char *file : c.files)
            writeFile(std::string("/boot/") + file, "ENTER 17\n");
        Log log;
        log.programName = "quillmox";
        ConfigPaths paths;
        // findBootDir looks at the tree just built, so the path depends on the real mount state
        // and not on a value the test picks.
        ASSERT_TRUE(setConfigPath(c.argument, log.programName, findBootDir(), paths));
        EXPECT_STREQ(paths.path, c.path);
        // Starts after the path is set, so that the text compared is what tellOtherBootDir alone
        // prints.
        CapturedOutput output;
        tellOtherBootDir(paths, log);
        EXPECT_EQ(output.stop(), c.message);
        freeConfigPath(paths);
    }
}

// --help tells the boot directory's rule and the default path it gives on
// this system, from the same decision the daemon takes.
TEST(Help, NamesTheDefaultPathAsTheDaemonTakesIt)
{
    REQUIRE_PRIVATE_MOUNTS();
    struct Case {
        const char *name;
        bool firmwareMounted;
        const char *argv0;
        const char *here;
    } cases[] = {
        {"no firmware mount", false, "quillmox", "(here: /boot/quillmox.cfg)"},
        {"firmware mount", true, "quillmox", "(here: /boot/firmware/quillmox.cfg)"},
        {"another program name", true, "/usr/local/sbin/padkeys", "(here: /boot/firmware/padkeys.cfg)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BootTree boot(c.firmwareMounted);
        ASSERT_TRUE(boot.ok());
        // runDaemon's result becomes the exit status of a separate process, and what it prints can
        // be compared as a string.
        ChildResult child = runInChild([&c] {
            char *argv[] = {const_cast<char *>(c.argv0), const_cast<char *>("--help"), nullptr};
            exit(runDaemon(2, argv));
        });
        EXPECT_EQ(child.exitStatus, 0);
        std::string help = child.output;
        // The paragraph of CONFIG, its lines joined.
        size_t start = help.find("  CONFIG ");
        // The paragraph ends where the next option begins, at a line indented by two spaces and
        // starting with "--". If there is no such line, end is npos and substr takes the rest of
        // the text.
        size_t end = help.find("\n  --", start);
        // Must stop the test before substr, which throws when its start is npos. The search for
        // the end above is harmless in that case and just gives npos too.
        ASSERT_NE(start, std::string::npos) << help;
        std::string paragraph;
        // Undoes the line wrapping: newlines are dropped, and so is a space that follows a space.
        // "file;\n      without" becomes "file; without". The two spaces before CONFIG shrink to
        // one, which is why the expected text starts with a single space.
        for (char ch : help.substr(start, end - start))
            if (ch != '\n' && !(ch == ' ' && !paragraph.empty() && paragraph.back() == ' '))
                paragraph += ch;
        std::string program = strrchr(c.argv0, '/') != nullptr ? strrchr(c.argv0, '/') + 1 : c.argv0;
        EXPECT_EQ(paragraph, " CONFIG the configuration file; without one, " + program +
                                 ".cfg in the boot directory: /boot/firmware when that is a mount point, else "
                                 "/boot; a name without '/' is looked for there too " + c.here);
    }
}

// The rows fix these rules: the last of two --gpio options wins, the first plain argument is the
// file and later ones are ignored, a single dash does not make an option, and after "--" even a
// name with two dashes is a file.
TEST(Options, ParsedBeforeOrAfterTheConfigurationFile)
{
    // Rows may stop early: the fields left out are zero-initialized, so help and version are
    // false, pinList is null and mode is the Mode with value 0.
    struct Case {
        std::vector<const char *> argv;
        bool ok;
        GpioChoice gpio;
        const char *chip;
        const char *config;
        // The whole argument that was rejected, such as "--gpio=mem", or null when parsing
        // succeeds.
        const char *bad;
        bool help, version;
        Mode mode;
        const char *pinList;
    } cases[] = {
        {{"quillmox"}, true, GpioChoice::AUTO, nullptr, nullptr, nullptr},
        {{"quillmox", "--gpio=chardev", "keys.cfg"}, true, GpioChoice::CHARDEV, nullptr, "keys.cfg", nullptr},
        {{"quillmox", "keys.cfg", "--gpio=sysfs"}, true, GpioChoice::SYSFS, nullptr, "keys.cfg", nullptr},
        {{"quillmox", "--gpio=sysfs", "--gpio=auto"}, true, GpioChoice::AUTO, nullptr, nullptr, nullptr},
        {{"quillmox", "--chip=gpiochip4", "/etc/pad.cfg", "other"}, true, GpioChoice::AUTO, "gpiochip4", "/etc/pad.cfg", nullptr},
        {{"quillmox", "--", "--odd.cfg"}, true, GpioChoice::AUTO, nullptr, "--odd.cfg", nullptr},
        {{"quillmox", "-x.cfg"}, true, GpioChoice::AUTO, nullptr, "-x.cfg", nullptr},
        {{"quillmox", "--help"}, true, GpioChoice::AUTO, nullptr, nullptr, nullptr, true},
        {{"quillmox", "--version"}, true, GpioChoice::AUTO, nullptr, nullptr, nullptr, false, true},
        {{"quillmox", "--gpio=mem"}, false, GpioChoice::AUTO, nullptr, nullptr, "--gpio=mem"},
        {{"quillmox", "--chip="}, false, GpioChoice::AUTO, nullptr, nullptr, "--chip="},
        {{"quillmox", "keys.cfg", "--verbose"}, false, GpioChoice::AUTO, nullptr, "keys.cfg", "--verbose"},
        {{"quillmox", "--check", "pad.cfg"}, true, GpioChoice::AUTO, nullptr, "pad.cfg", nullptr, false, false, Mode::CHECK},
        {{"quillmox", "pad.cfg", "--probe", "--lines=2-27,40"}, true, GpioChoice::AUTO, nullptr, "pad.cfg", nullptr,
         false, false, Mode::PROBE, "2-27,40"},
        {{"quillmox", "--probe", "--gpio=chardev"}, true, GpioChoice::CHARDEV, nullptr, nullptr, nullptr, false, false, Mode::PROBE},
        {{"quillmox", "--probe", "--lines="}, false, GpioChoice::AUTO, nullptr, nullptr, "--lines=", false, false, Mode::PROBE},
        {{"quillmox", "--checks"}, false, GpioChoice::AUTO, nullptr, nullptr, "--checks"},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.argv)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        Options options;
        const char *bad = nullptr;
        // Labels a failure with the first argument after the program name. The size check keeps
        // the row that has only a program name from reading past the end of the list.
        std::string what = c.argv.size() > 1 ? c.argv[1] : "(none)";
        // A mismatch does not end the pass, and neither does a rejected command line: the fields
        // are compared after a failed parse too. "keys.cfg --verbose" must still leave keys.cfg as
        // the file.
        EXPECT_EQ(parseOptions(int(c.argv.size()), argv.data(), options, bad), c.ok) << what;
        EXPECT_EQ(options.gpio, c.gpio) << what;
        // EXPECT_STREQ takes two null pointers as equal and a null against a string as different,
        // so absent values need no case of their own.
        EXPECT_STREQ(options.chip, c.chip) << what;
        EXPECT_STREQ(options.configArgument, c.config) << what;
        EXPECT_STREQ(bad, c.bad) << what;
        EXPECT_EQ(options.help, c.help) << what;
        EXPECT_EQ(options.version, c.version) << what;
        EXPECT_EQ(options.mode, c.mode) << what;
        EXPECT_STREQ(options.pinList, c.pinList) << what;
    }
}

// The test may itself run without a terminal, so it makes one: forkpty puts the child in a new
// session with the pseudo-terminal as its controlling terminal and its standard streams.
TEST(Foreground, TerminalForegroundRaisesBothLevels)
{
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // The child cannot report through the test framework of the parent, so the outcome travels in
    // its exit status. _exit leaves without running the exit handlers or flushing the stdio
    // buffers copied from the parent.
    if (pid == 0) {
        Log log;
        testForeground(log);
        _exit(log.level == 99 && log.startupLevel == 99 ? 0 : 1);
    }
    int status = 0;
    // Waits before closing the master side, as closing it earlier could hang up the terminal and
    // kill the child with SIGHUP.
    waitpid(pid, &status, 0);
    close(master);
    // A child ended by a signal has no exit status, so WIFEXITED is asked before the status is
    // read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The child's output is collected by the test instead of going to a terminal, so the levels must
// end at 3 and 0 rather than at 99.
TEST(Foreground, RedirectedOutputIsNotTheForeground)
{
    ChildResult child = runInChild([] {
        Log log;
        testForeground(log);
        printf("%d %d", log.level, log.startupLevel);
    });
    EXPECT_EQ(child.output, "3 0");
}

// Whether the board found from this kernel command line is a first-generation
// one, told as the daemon tells it.
bool boardFrom(const std::string &cmdline, const Log &log)
{
    // cmdline is the path of a file holding the command line, not its text. The second source is
    // null, which leaves that file to decide the result.
    Board board = findBoard(BoardSources{cmdline.c_str(), nullptr});
    tellBoard(board, log);
    return board.firstGeneration;
}

// Revisions 2 and 3 count as first generation. The key is found with or without "bcm2708." in
// front, and the whole value counts: 0x10 is not taken for a 1. A value that is empty or no number
// gives false.
TEST(BoardRevision, FirstGenerationBoardsFromTheCommandLine)
{
    struct Case {
        const char *cmdline;
        bool rev1;
    } cases[] = {
        {"console=tty1 bcm2708.boardrev=0x2 root=/dev/mmcblk0p2\n", 1},
        {"bcm2708.boardrev=0x3\n", 1},
        {"boardrev=2\n", 1},
        {"bcm2708.boardrev=0x10\n", 0},
        {"bcm2708.boardrev=0xa02082\n", 0},
        {"bcm2708.boardrev=zz\n", 0},
        {"bcm2708.boardrev=\n", 0},
        // Only the first occurrence in a piece counts.
        {"boardrev=0x10 boardrev=0x2\n", 0},
        // A later line is a later piece.
        {"boardrev=0x10\nboardrev=0x2\n", 1},
        {"console=tty1\n", 0},
    };
    // Level 3 is odd, so the board line is printed when a first-generation board is found, with
    // the program name in front.
    Log log{"quillmox", "/usr/sbin/quillmox", 3, 0};
    TempDir dir;
    std::string path = dir.path() + "/cmdline";
    for (const Case &c : cases) {
        writeFile(path, c.cmdline);
        CapturedOutput output;
        bool rev1 = boardFrom(path, log);
        std::string text = output.stop();
        EXPECT_EQ(rev1, c.rev1) << c.cmdline;
        EXPECT_EQ(text, c.rev1 ? "quillmox: running on Rev1 Pi 1 Board\n" : "") << c.cmdline;
    }
    // A command line that cannot be opened is no error: the board then counts as a later one.
    EXPECT_FALSE(boardFrom(dir.path() + "/missing", log));
}

// The board's line is told at an odd level, not at any level but 0: every
// level at start-up is odd (3, 99, the probe's 1), but the test is the bit.
TEST(BoardRevision, TheBoardLineAtOddLevelsOnly)
{
    TempDir dir;
    std::string path = dir.path() + "/cmdline";
    writeFile(path, "bcm2708.boardrev=0x2\n");
    // 2 and 98 are the telling values: a test for "not 0" would print at both, while the test of
    // the lowest bit stays silent.
    for (uint8_t level : {0, 1, 2, 3, 98, 99}) {
        Log log{"quillmox", "/usr/sbin/quillmox", level, 0};
        CapturedOutput output;
        // The level affects the message, never the answer, so the board must be recognized in each
        // pass.
        EXPECT_TRUE(boardFrom(path, log));
        EXPECT_EQ(output.stop(), level % 2 == 1 ? "quillmox: running on Rev1 Pi 1 Board\n" : "")
            << "level " << int(level);
    }
}

TEST(BoardRevision, PieceBoundaryAt1023Characters)
{
    // fgets hands over 1023 characters at a time: a value cut off at the end
    // of one piece is read at the start of the next one, without its key.
    Log log;
    TempDir dir;
    std::string path = dir.path() + "/cmdline";
    // "boardrev=" has 9 characters, so 1014 fillers put its '=' at character 1023, the last of the
    // first piece. The next piece is "0x2" without a key, and the revision is not found.
    writeFile(path, std::string(1023 - strlen("boardrev="), 'x') + "boardrev=0x2\n");
    EXPECT_FALSE(boardFrom(path, log));
    // Here key and value end at character 1013 (1000 + 1 + 9 + 3), within the first piece, so the
    // same revision is found.
    writeFile(path, std::string(1000, 'x') + " boardrev=0x2\n");
    // Keeps the board line, which this second call prints, out of the test's own output.
    CapturedOutput quiet;
    EXPECT_TRUE(boardFrom(path, log));
}

// The bytes are big-endian 32-bit cells: bus address, CPU address, size. In the first row 7e000000
// maps to 20000000. In the third the CPU address takes two cells and the first is 0, so the base
// comes from bytes 8 to 11, fe000000. Two bytes are too short to read and give the default
// 0x20000000, whereas a full cell with an unknown base gives 0.
TEST(PeripheralBase, ReadFromTheDeviceTreeRanges)
{
    struct Case {
        std::vector<unsigned char> ranges;
        uint32_t base;
    } cases[] = {
        {{0x7e, 0, 0, 0, 0x20, 0, 0, 0, 0x01, 0, 0, 0}, 0x20000000},
        {{0x7e, 0, 0, 0, 0x3f, 0, 0, 0, 0x01, 0, 0, 0}, 0x3F000000},
        {{0x7e, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0, 0, 0, 0x01, 0x80, 0, 0}, 0xFE000000},
        {{0x7e, 0}, 0x20000000},
        // Boards we do not know (a Pi 5's soc node, a base of nobody's) are
        // never to be mapped.
        {{0x7c, 0, 0, 0, 0, 0, 0, 0x10, 0x7c, 0, 0, 0, 0x04, 0, 0, 0}, 0},
        {{0x7e, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x01, 0, 0, 0}, 0},
        {{0x7e, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    TempDir dir;
    std::string path = dir.path() + "/ranges";
    for (const Case &c : cases) {
        // Built from the iterators, because the data is full of zero bytes and a C string would
        // end at the first.
        writeFile(path, std::string(c.ranges.begin(), c.ranges.end()));
        EXPECT_EQ(peripheralBaseFrom(path.c_str()), c.base);
    }
    // No file means no device tree, which is treated like the short file above and not like an
    // unknown board.
    EXPECT_EQ(peripheralBaseFrom((dir.path() + "/missing").c_str()), 0x20000000u);
}

// The counterpart of the next test: with no registers mapped, the message is the whole output and
// no "Unloading config" follows. failAndExit ends the process, hence the child.
TEST(FailAndExit, PrintsOneLineAndExitsOne)
{
    auto daemon = makeDaemon();
    ChildResult child = runInChild([&daemon] {
        daemon->registers.block = nullptr;
        failAndExit(*daemon, "Can't open /dev/mem");
    });
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, "quillmox: Can't open /dev/mem.  Try 'sudo /usr/sbin/quillmox' ?\n");
}

TEST(FailAndExit, ReleasesWhatWasSetUpOnceTheRegistersAreMapped)
{
    // The release unexports the line that was set up: a stand-in tree takes
    // the writes.
    REQUIRE_PRIVATE_MOUNTS();
    // Hides the host's GPIO tree, so the writes of setUp and of the release go to ordinary files
    // that can be read back.
    TmpfsMount sysClass("/sys/class");
    ASSERT_TRUE(sysClass.ok());
    makeDirs("/sys/class/gpio/gpio17");
    // On a real system the kernel makes the gpio17 files when 17 is written to export. Plain files
    // trigger nothing, so they have to exist beforehand.
    for (const char *name : {"export", "unexport", "gpio17/active_low", "gpio17/direction", "gpio17/edge",
                             "gpio17/value"})
        writeFile(std::string("/sys/class/gpio/") + name, "");
    auto daemon = makeDaemon();
    ChildResult child = runInChild([&daemon] {
        // 1024 words make 4096 bytes, one page. Being static, the array starts zeroed and is still
        // valid while failAndExit runs, and its non-null address is what marks the registers as
        // mapped.
        static uint32_t registers[1024];
        daemon->registers.block = registers;
        daemon->map.pinKey[17] = 28;
        uint32_t pressed = 0;
        // setUp returns null on success. Were it to fail, failAndExit would not be reached and the
        // checks on status and output would show it.
        if (daemon->lines.setUp(daemon->map, daemon->log, pressed) == nullptr)
            failAndExit(*daemon, "Pin config failed");
    });
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, "quillmox: Pin config failed.  Try 'sudo /usr/sbin/quillmox' ?\n"
                            "quillmox: Unloading config\n");
    // Shows that the release really reached the line: its number was written to unexport, without
    // a newline.
    EXPECT_EQ(readFile("/sys/class/gpio/unexport"), "17");
}

TEST(Startup, WithoutDevMemItStopsWithTheMappingMessage)
{
    // A /dev of our own without mem, and sysfs GPIO, whatever the host has.
    REQUIRE_PRIVATE_MOUNTS();
    TmpfsMount dev("/dev");
    TmpfsMount sysClass("/sys/class");
    ASSERT_TRUE(dev.ok() && sysClass.ok());
    makeDirs("/sys/class/gpio");
    // With this file present the automatic choice is sysfs with the registers, which leads to
    // opening /dev/mem. Without it the character device would be chosen and a different message
    // printed.
    writeFile("/sys/class/gpio/export", "");
    ChildResult child = runInChild([] {
        char name[] = "/usr/sbin/quillmox";
        char *argv[] = {name, nullptr};
        exit(runDaemon(1, argv));
    });
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, "quillmox: Config file is '/boot/quillmox.cfg'\n"
                            "quillmox: Can't open /dev/mem.  Try 'sudo /usr/sbin/quillmox' ?\n");
}

// A /dev/mem the kernel refuses, as Debian's kernels (IO_STRICT_DEVMEM) refuse
// the GPIO block while the pin controller owns it: auto goes over to the
// character device and says why; anything else that fails stays fatal.
enum class DevMem {
    MMAP_REFUSED,   // a write-sealed memfd: the mapping fails with EPERM
    OPEN_REFUSED,   // an immutable file: the open fails with EPERM
    OPEN_DENIED,    // mode 0, root without CAP_DAC_OVERRIDE: EACCES
    NOT_ROOT,       // mode 0, another user: EACCES, and root would help
    CANNOT_MAP,     // a FIFO: opens, but the mapping fails with ENODEV
};

// Reads the current sets first, so that the other capabilities stay as they are. Version 3 of the
// interface uses two 32-bit words per set, hence the array of two; both capabilities dropped here
// lie in the first word. Pid 0 is the calling thread, so this belongs in the child.
static void dropFileCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

// EPERM sends auto to the character device. EACCES does so just for root, since for another user
// sudo may be the cure. ENODEV is no refusal and stays fatal, and with --gpio=sysfs there is no
// change of back end whatever the error.
TEST(Startup, AutoTakesTheCharacterDeviceWhereDevMemIsRefused)
{
    REQUIRE_PRIVATE_MOUNTS();
    const std::string config = "quillmox: Config file is '/boot/quillmox.cfg'\n";
    const std::string refused =
        "quillmox: /dev/mem refuses the GPIO registers (a kernel built with IO_STRICT_DEVMEM): "
        "using the GPIO character device\n";
    // No chip in this /dev: the character device's own fatal shows it was taken.
    const std::string noChip = "quillmox: Can't find the SoC's GPIO chip (pinctrl-bcm2835, "
                               "pinctrl-bcm2711 or pinctrl-rp1); name one with --chip.\n";
    struct Case {
        const char *what;
        DevMem mem;
        const char *option; // nullptr: auto
        std::string expected;
    } cases[] = {
        {"the mapping refused", DevMem::MMAP_REFUSED, nullptr, config + refused + noChip},
        {"the open refused", DevMem::OPEN_REFUSED, nullptr, config + refused + noChip},
        {"the open denied to root", DevMem::OPEN_DENIED, nullptr, config + refused + noChip},
        {"sysfs asked for, the mapping refused", DevMem::MMAP_REFUSED, "--gpio=sysfs",
         config + "quillmox: Can't mmap().  Try 'sudo /usr/sbin/quillmox' ?\n"},
        {"sysfs asked for, the open refused", DevMem::OPEN_REFUSED, "--gpio=sysfs",
         config + "quillmox: Can't open /dev/mem.  Try 'sudo /usr/sbin/quillmox' ?\n"},
        {"not root", DevMem::NOT_ROOT, nullptr,
         config + "quillmox: Can't open /dev/mem.  Try 'sudo /usr/sbin/quillmox' ?\n"},
        {"a /dev/mem that cannot be mapped", DevMem::CANNOT_MAP, nullptr,
         config + "quillmox: Can't mmap().  Try 'sudo /usr/sbin/quillmox' ?\n"},
    };
    for (const Case &c : cases) {
        TmpfsMount dev("/dev");
        TmpfsMount sysClass("/sys/class");
        ASSERT_TRUE(dev.ok() && sysClass.ok());
        // Lets the unprivileged user search /dev, so that the denial comes from the mode of the
        // file itself.
        chmod("/dev", 0755);
        makeDirs("/sys/class/gpio");
        writeFile("/sys/class/gpio/export", "");
        // The peripheral base 0x20000000 plus the GPIO block's offset 0x200000. The files are made
        // one page longer than this, so the mapping lies within them; they are sparse and take up
        // hardly any memory.
        const off_t block = 0x20200000; // no device tree: a BCM2835's
        int sealed = -1;
        switch (c.mem) {
        case DevMem::MMAP_REFUSED: {
            sealed = memfd_create("mem", MFD_ALLOW_SEALING | MFD_CLOEXEC);
            ASSERT_GE(sealed, 0);
            // The size has to be set before the seals, because F_SEAL_GROW forbids any later
            // extension. F_SEAL_WRITE is the seal that makes a shared writable mapping fail, while
            // opening still works.
            ASSERT_EQ(ftruncate(sealed, block + 4096), 0);
            ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0);
            // Opened through its /proc link, the memfd keeps its seals.
            ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(sealed)).c_str(), "/dev/mem"), 0);
            break;
        }
        case DevMem::OPEN_REFUSED: {
            int mem = open("/dev/mem", O_RDWR | O_CREAT, 0600);
            ASSERT_GE(mem, 0);
            // Comes before the immutable flag, after which the size could no longer be changed.
            ASSERT_EQ(ftruncate(mem, block + 4096), 0);
            int flags = FS_IMMUTABLE_FL;
            ASSERT_EQ(ioctl(mem, FS_IOC_SETFLAGS, &flags), 0) << strerror(errno);
            close(mem);
            break;
        }
        case DevMem::OPEN_DENIED:
        case DevMem::NOT_ROOT: {
            // Mode 0 applies to later opens. The descriptor that creates the file is still
            // writable, so ftruncate works.
            int mem = open("/dev/mem", O_RDWR | O_CREAT, 0);
            ASSERT_GE(mem, 0);
            ASSERT_EQ(ftruncate(mem, block + 4096), 0);
            close(mem);
            break;
        }
        case DevMem::CANNOT_MAP:
            ASSERT_EQ(mkfifo("/dev/mem", 0600), 0);
            break;
        }
        // Capabilities and user id are given up inside the child, so the test process keeps the
        // rights it needs for the mounts of the next pass.
        ChildResult child = runInChild([&c] {
            if (c.mem == DevMem::OPEN_DENIED)
                dropFileCapabilities();
            // Sets the real, effective and saved ids together, so root cannot be regained. 99
            // differs from the expected status 1, so a failed change of user is not mistaken for
            // the daemon's fatal exit.
            if (c.mem == DevMem::NOT_ROOT && setresuid(1000, 1000, 1000) != 0)
                exit(99);
            char name[] = "/usr/sbin/quillmox";
            // "--gpio=sysfs" needs 13 bytes with its null, so 16 are enough. Without an option the
            // string is empty and argc is 1, which keeps it from being read as an argument.
            char option[16] = "";
            snprintf(option, sizeof option, "%s", c.option != nullptr ? c.option : "");
            char *argv[] = {name, option, nullptr};
            exit(runDaemon(c.option != nullptr ? 2 : 1, argv));
        });
        EXPECT_EQ(child.exitStatus, 1) << c.what;
        EXPECT_EQ(child.output, c.expected) << c.what;
        // Takes the immutable flag off again. The descriptor is read-only because the file still
        // refuses to be opened for writing.
        if (c.mem == DevMem::OPEN_REFUSED) {
            int mem = open("/dev/mem", O_RDONLY);
            int flags = 0;
            ASSERT_EQ(ioctl(mem, FS_IOC_SETFLAGS, &flags), 0);
            close(mem);
        }
        // Closed only after the child has ended: /proc/self/fd is resolved in the child, against
        // its inherited copy of this descriptor. In the other cases sealed is still -1.
        if (sealed >= 0)
            close(sealed);
    }
}

// sysfs and the registers wherever they work, else the character device;
// the command line decides when it says.
TEST(Startup, BackendChoice)
{
    REQUIRE_PRIVATE_MOUNTS();
    // Unlike the test above, one mount serves all the cases, so each pass has to remove what the
    // one before left.
    TmpfsMount sysClass("/sys/class");
    ASSERT_TRUE(sysClass.ok());
    struct Case {
        const char *what;
        bool exportFile;
        const char *chipLabel; // under /sys/class/gpio, or nullptr
        // The peripheral base as peripheralBaseFrom would give it, with 0 for a board whose
        // registers must not be mapped.
        uint32_t base;
        GpioChoice choice;
        const char *chip;
        GpioBackend expected;
    } cases[] = {
        {"a Pi 4 as today", true, "pinctrl-bcm2711", 0xFE000000, GpioChoice::AUTO, nullptr, GpioBackend::SYSFS},
        {"no device tree, no chip", true, nullptr, 0x20000000, GpioChoice::AUTO, nullptr, GpioBackend::SYSFS},
        {"a kernel without sysfs GPIO", false, nullptr, 0x3F000000, GpioChoice::AUTO, nullptr, GpioBackend::CHARDEV},
        {"an unknown peripheral base", true, nullptr, 0, GpioChoice::AUTO, nullptr, GpioBackend::CHARDEV},
        {"the Pi 5's chip", true, "pinctrl-rp1", 0x20000000, GpioChoice::AUTO, nullptr, GpioBackend::CHARDEV},
        {"asked for chardev", true, nullptr, 0xFE000000, GpioChoice::CHARDEV, nullptr, GpioBackend::CHARDEV},
        {"a chip named", true, nullptr, 0xFE000000, GpioChoice::AUTO, "gpiochip2", GpioBackend::CHARDEV},
        {"asked for sysfs on a Pi 5", true, "pinctrl-rp1", 0, GpioChoice::SYSFS, nullptr, GpioBackend::SYSFS},
    };
    for (const Case &c : cases) {
        std::string gpio = "/sys/class/gpio";
        makeDirs(gpio + "/gpiochip512");
        // The results are ignored on purpose: in the first pass, and after a case without these
        // files, there is nothing to remove.
        unlink((gpio + "/export").c_str());
        unlink((gpio + "/gpiochip512/label").c_str());
        if (c.exportFile)
            writeFile(gpio + "/export", "");
        // The newline is there because sysfs attributes end with one, so the label has to be
        // recognized in spite of it.
        if (c.chipLabel != nullptr)
            writeFile(gpio + "/gpiochip512/label", std::string(c.chipLabel) + "\n");
        Options options;
        options.gpio = c.choice;
        options.chip = c.chip;
        // An explicit sysfs wins even over a base of 0 and the Pi 5's chip. A named chip selects
        // the character device although the choice is still auto and sysfs would work.
        EXPECT_EQ(chooseBackend(options, c.base), c.expected) << c.what;
    }
}

} // namespace
