// Notifications to a service manager, read back from a datagram socket of
// our own standing in for the manager's, at a path and in the abstract
// namespace.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "service/service_notify.h"
#include "support.h"

namespace {

// Microseconds on the clock that MONOTONIC_USEC is given in. The nanoseconds are rounded down: 2 s
// and 3456789 ns give 2003456.
int64_t monotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// The name is set because messages start with it, as the expected outputs below show.
Log quietLog()
{
    Log log;
    log.programName = "quillmox";
    return log;
}

TEST(ServiceNotify, EachStateIsOneDatagramAtAPathOrAnAbstractName)
{
    TempDir dir;
    // An abstract name belongs to no directory, so TempDir cannot keep it apart from another test
    // run; the process id does.
    for (const std::string &name :
         {dir.path() + "/notify", "@quillmox-test-notify-" + std::to_string(getpid())}) {
        SCOPED_TRACE(name);
        ManagerSocket manager(name);
        ASSERT_TRUE(manager.bound());
        ServiceNotifier notifier;
        Log log = quietLog();
        CapturedOutput output;
        notifier.connectTo(manager.name(), log);
        // A connection that works prints nothing.
        EXPECT_EQ(output.stop(), "");
        ASSERT_TRUE(notifier.active());
        notifier.ready();
        notifier.reloading(123456789);
        notifier.ready();
        notifier.stopping();
        notifier.status("Can't request GPIO line 17 (used by bed)");
        // Comparing the whole list checks order and number as well: ready() sends the same text at
        // start-up and after a reload, and no call may send a second datagram.
        EXPECT_EQ(manager.take(), (std::vector<std::string>{"READY=1", "RELOADING=1\nMONOTONIC_USEC=123456789",
                                                              "READY=1", "STOPPING=1",
                                                              "STATUS=Can't request GPIO line 17 (used by bed)"}));
    }
}

TEST(ServiceNotify, WithoutAUsableSocketItStaysInertAndSaysWhyOnce)
{
    TempDir dir;
    // One character longer than all of sun_path, so it cannot fit even without a terminating zero.
    const std::string longName = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
    // A well-formed path with no socket behind it: it passes the check of its form and fails only
    // when connecting, hence the other message.
    const std::string missing = dir.path() + "/nobody-listens";
    // An unset or empty variable is the normal case without a manager and stays silent. A relative
    // path and one that is too long are refused by their form, and the last row by the system's
    // error.
    struct Case {
        const char *socketName;
        std::string output;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"run/notify", "quillmox: ignoring NOTIFY_SOCKET 'run/notify': not a socket path (not fatal, continuing)\n"},
        {longName.c_str(),
         "quillmox: ignoring NOTIFY_SOCKET '" + longName + "': not a socket path (not fatal, continuing)\n"},
        {missing.c_str(), "quillmox: can't reach the service manager at " + missing +
                              ": No such file or directory (not fatal, continuing)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.socketName ? c.socketName : "(unset)");
        ServiceNotifier notifier;
        Log log = quietLog();
        CapturedOutput output;
        notifier.connectTo(c.socketName, log);
        // Called before the output is compared, so that a notifier complaining again at each state
        // would fail the test.
        notifier.ready();
        notifier.stopping();
        EXPECT_EQ(output.stop(), c.output);
        EXPECT_FALSE(notifier.active());
    }
}

// A manager that went away must cost the daemon nothing: no signal, no stop.
TEST(ServiceNotify, ManagerGoneAfterConnectIsHarmless)
{
    TempDir dir;
    ManagerSocket manager(dir.path() + "/notify");
    ASSERT_TRUE(manager.bound());
    ChildResult child = runInChild([&manager] {
        ServiceNotifier notifier;
        Log log = quietLog();
        notifier.connectTo(manager.name(), log);
        manager.closeNow();
        unlink(manager.name());
        notifier.ready();
        notifier.stopping();
        // Printed only if both calls return; a signal or an exit inside them would leave the
        // output empty.
        printf("still here\n");
    });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.output, "still here\n");
}

// A fatal error leaves its message with the manager before the process ends.
TEST(ServiceNotify, FatalErrorIsTheStatus)
{
    TempDir dir;
    ManagerSocket manager(dir.path() + "/notify");
    ASSERT_TRUE(manager.bound());
    // The daemon is made here and used in the child, so the manager's socket stays with the test,
    // which reads it once the child has ended.
    std::unique_ptr<Daemon> daemon = makeDaemon();
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, &manager] {
        d.service.connectTo(manager.name(), d.log);
        failAndExit(d, "Can't open /dev/uinput");
    });
    EXPECT_EQ(child.exitStatus, 1);
    // The manager gets the bare message, without the program name that the printed line starts
    // with.
    EXPECT_EQ(manager.take(), std::vector<std::string>{"STATUS=Can't open /dev/uinput"});
}

// Empty sysfs GPIO, input and device trees for a configuration cycle.
struct BoardTree {
    BoardTree()
    {
        // The members are mounted before this body runs. If one of the mounts failed, the writes
        // below would go to the host's own tree, so nothing is written and the test stops at ok().
        if (!ok())
            return;
        makeDirs("/sys/class/gpio");
        writeFile("/sys/class/gpio/export", "");
        writeFile("/sys/class/gpio/unexport", "");
    }
    bool ok() const { return sysClass.ok() && sysVirtual.ok() && dev.ok(); }
    TmpfsMount sysClass{"/sys/class"}, sysVirtual{"/sys/devices/virtual"}, dev{"/dev"};
};

// A SoC line as the kernel shows it once exported, level high.
void exportedLine(int line)
{
    std::string dir = "/sys/class/gpio/gpio" + std::to_string(line);
    makeDirs(dir);
    for (const char *attribute : {"active_low", "direction", "edge"})
        writeFile(dir + "/" + attribute, "");
    writeFile(dir + "/value", "1\n");
}

// In a child: the configuration loaded under the manager, as at start-up,
// then next.
ChildResult loadUnderManager(Daemon &d, const ManagerSocket &manager, void (*next)(Daemon &))
{
    return runInChild([&d, &manager, next] {
        // 1024 words make one 4096-byte page of zeros, static so that it lasts as long as the
        // child.
        static uint32_t registers[1024];
        d.registers.block = registers;
        // Connected before the configuration is applied, so that a failure there still reaches the
        // manager as a status.
        d.service.connectTo(manager.name(), d.log);
        // Null means success; any other result is the message to die with.
        if (const char *error = applyConfig(d))
            failAndExit(d, error);
        next(d);
    });
}

// The reload of the loop is bracketed, and the time it names is the reload's.
TEST(ServiceNotify, ReloadIsBracketedByReloadingAndReady)
{
    REQUIRE_PRIVATE_MOUNTS();
    BoardTree board;
    ASSERT_TRUE(board.ok());
    writeFile("/dev/uinput", ""); // fake_uinput answers its requests
    TempDir dir;
    const std::string file = dir.path() + "/quillmox.cfg";
    exportedLine(4);
    writeFile(file, "DEBUG 0\nENTER 4\n");
    ManagerSocket manager(dir.path() + "/notify");
    ASSERT_TRUE(manager.bound());
    std::unique_ptr<Daemon> daemon = makeDaemon();
    Daemon &d = *daemon;
    d.paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
    int64_t before = monotonicUs();
    ChildResult child = loadUnderManager(d, manager, reloadConfig);
    int64_t after = monotonicUs();
    ASSERT_EQ(child.exitStatus, 0) << child.output;
    std::vector<std::string> got = manager.take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "READY=1");
    EXPECT_EQ(got[2], "STATUS=typing: 1 button, 0 expanders");
    long long stamp = 0;
    ASSERT_EQ(sscanf(got[0].c_str(), "RELOADING=1\nMONOTONIC_USEC=%lld", &stamp), 1) << got[0];
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// What "systemctl status" shows after a load: what keeps the configuration
// from working, else what it types.
TEST(ServiceNotify, StatusSaysWhatIsMissingOrWhatTypes)
{
    REQUIRE_PRIVATE_MOUNTS();
    struct Case {
        const char *file; // null: none
        std::string status;
    } cases[] = {
        {nullptr, "STATUS=no configuration file at "},
        {"ENTER 40\nIRQ 4 0x20\nA 32\n",
         "STATUS=I2C bus /dev/i2c-3 missing: its expanders wait for it"},
        {"ENTER 4\nB 5\n", "STATUS=typing: 2 buttons, 0 expanders"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        TmpfsMount sysClass("/sys/class"), sysVirtual("/sys/devices/virtual"), dev("/dev");
        ASSERT_TRUE(sysClass.ok() && sysVirtual.ok() && dev.ok());
        makeDirs("/sys/class/gpio");
        writeFile("/sys/class/gpio/export", "");
        writeFile("/sys/class/gpio/unexport", "");
        writeFile("/dev/uinput", "");
        // The expander's IRQ line or the keys' lines, exported as the kernel
        // would show them.
        exportedLine(4);
        exportedLine(5);
        TempDir dir;
        const std::string file = dir.path() + "/quillmox.cfg";
        if (c.file != nullptr)
            writeFile(file, std::string("DEBUG 0\n") + c.file);
        ManagerSocket manager(dir.path() + "/notify");
        ASSERT_TRUE(manager.bound());
        std::unique_ptr<Daemon> daemon = makeDaemon();
        Daemon &d = *daemon;
        d.log.level = 0;
        d.paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
        ChildResult child = loadUnderManager(d, manager, tellServiceStatus);
        ASSERT_EQ(child.exitStatus, 0) << child.output;
        std::string expected = c.status + (c.file == nullptr ? file : "");
        EXPECT_EQ(manager.take(), std::vector<std::string>{expected});
    }
}

// Every load counts its problems, at every level alike: each the reader
// reports "(not fatal, continuing)", printed or not, and each button on a
// chip that no IRQ line names (--check's warning, which the journal never
// has). The status names the first in file order; standard output keeps
// exactly the reader's messages of the level.
TEST(ServiceNotify, StatusCountsTheLoadsProblems)
{
    REQUIRE_PRIVATE_MOUNTS();
    struct Case {
        const char *what;
        const char *file;  // from line 2: line 1 sets the level
        int printed;       // problems the reader prints above level 0
        const char *status; // %s: the file's path
    } cases[] = {
        {"none", "ENTER 4\nB 5\n", 0, "typing: 2 buttons, 0 expanders"},
        {"a typo", "ENTER 4\nSPCAE 5\n", 1, "1 problem in %s, at line 3: run quillmox --check"},
        {"a bad value", "DEBOUNCE 0\nENTER 4\n", 1, "1 problem in %s, at line 2: run quillmox --check"},
        {"several", "ENTER 4\nXYZ 5\nDEBOUNCE 0\nB 40\n", 2,
         "3 problems in %s, first at line 3: run quillmox --check"},
        {"a button no IRQ line reads", "ENTER 4\nB 40\nC 41\n", 0,
         "2 problems in %s, first at line 3: run quillmox --check"},
        {"the first in file order", "B 40\nENTER 4 x\n", 1,
         "2 problems in %s, first at line 2: run quillmox --check"},
        {"a combo pin on a chip no IRQ line names", "ENTER 4\nLEFTALT 5 33\n", 0,
         "1 problem in %s, at line 3: run quillmox --check"},
    };
    const char *levels[] = {"# no level\n", "DEBUG 0\n", "DEBUG 1\n", "DEBUG 2\n", "DEBUG 3\n"};
    for (const Case &c : cases) {
        for (const char *level : levels) {
            SCOPED_TRACE(std::string(c.what) + " at " + level);
            BoardTree board;
            ASSERT_TRUE(board.ok());
            writeFile("/dev/uinput", "");
            exportedLine(4);
            exportedLine(5);
            TempDir dir;
            const std::string file = dir.path() + "/quillmox.cfg";
            writeFile(file, std::string(level) + c.file);
            ManagerSocket manager(dir.path() + "/notify");
            ASSERT_TRUE(manager.bound());
            std::unique_ptr<Daemon> daemon = makeDaemon();
            Daemon &d = *daemon;
            d.paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
            ChildResult child = loadUnderManager(d, manager, tellServiceStatus);
            ASSERT_EQ(child.exitStatus, 0) << child.output;
            char status[512];
            snprintf(status, sizeof status, c.status, file.c_str());
            EXPECT_EQ(manager.take(), std::vector<std::string>{std::string("STATUS=") + status});
            int shown = 0;
            for (size_t at = 0; (at = child.output.find("(not fatal, continuing)", at)) != std::string::npos; at++)
                shown++;
            EXPECT_EQ(shown, std::string(level) == "DEBUG 0\n" ? 0 : c.printed) << child.output;
            EXPECT_EQ(child.output.find("IRQ line"), std::string::npos) << child.output;
        }
    }
}

// A line that the board's config.txt gives to an overlay or a parameter
// counts as a problem, as --check warns of it; standard output has nothing
// of it.
TEST(ServiceNotify, StatusCountsLinesConfigTxtTakes)
{
    REQUIRE_PRIVATE_MOUNTS();
    BoardTree board;
    ASSERT_TRUE(board.ok());
    writeFile("/dev/uinput", "");
    exportedLine(4);
    exportedLine(5);
    TempDir dir;
    const std::string file = dir.path() + "/quillmox.cfg";
    writeFile(file, "DEBUG 1\nENTER 4\nB 5\n");
    const std::string config = dir.path() + "/config.txt";
    writeFile(config, "dtparam=audio=on\ndtoverlay=gpio-key,gpio=5,keycode=116\n");
    const char *const configPaths[] = {config.c_str(), nullptr};
    ManagerSocket manager(dir.path() + "/notify");
    ASSERT_TRUE(manager.bound());
    std::unique_ptr<Daemon> daemon = makeDaemon();
    Daemon &d = *daemon;
    d.paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
    d.board.configPaths = configPaths;
    ChildResult child = loadUnderManager(d, manager, tellServiceStatus);
    ASSERT_EQ(child.exitStatus, 0) << child.output;
    EXPECT_EQ(manager.take(),
              std::vector<std::string>{"STATUS=1 problem in " + file + ", at line 3: run quillmox --check"});
    EXPECT_EQ(child.output.find("config.txt"), std::string::npos) << child.output;
}

// A daemon that cannot type never tells the manager it is ready: the fatal
// error is its last word, at start-up and at a reload alike.
TEST(ServiceNotify, NoKeyboardIsFatalBeforeReady)
{
    REQUIRE_PRIVATE_MOUNTS();
    BoardTree board;
    ASSERT_TRUE(board.ok());
    // The register block's stand-in for start-up: a sparse file reaching
    // past the block of a board without a device tree.
    int mem = open("/dev/mem", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(mem, 0);
    // Only the length is set, nothing is written, so the file of some 514 MB takes up no such
    // memory in the tmpfs.
    ASSERT_EQ(ftruncate(mem, 0x20200000 + 4096), 0);
    close(mem);
    TempDir dir;
    std::string file = dir.path() + "/quillmox.cfg";
    writeFile(file, "DEBUG 0\n");
    // Used for both the printed line and the status, which have to agree.
    const std::string fatal = "Can't open /dev/uinput: No such file or directory";
    struct Case {
        const char *what;
        bool reload;
        std::string output;
    } cases[] = {
        {"start-up", false,
         "quillmox: Config file is '" + file + "'\nquillmox: Loading config\nquillmox: debug level 0\n"
         "quillmox: " + fatal + ".\n"},
        {"reload", true, "quillmox: Loading config\nquillmox: debug level 0\nquillmox: " + fatal + ".\n"},
    };
    for (const Case &c : cases) {
        // Closing a socket leaves its file behind, and bind fails on a name that exists, so each
        // case gets its own.
        ManagerSocket manager(dir.path() + "/notify-" + c.what);
        ASSERT_TRUE(manager.bound());
        std::unique_ptr<Daemon> daemon = makeDaemon();
        Daemon &d = *daemon;
        d.paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
        ChildResult child = runInChild([&d, &c, &manager, &file] {
            if (!c.reload) {
                // A daemon that did start stops at this alarm, with status 0.
                itimerval stopSoon{};
                // 200000 microseconds are 0.2 s. The interval stays zero, so the alarm comes once;
                // without it, a daemon that started by mistake would keep the test waiting.
                stopSoon.it_value.tv_usec = 200000;
                setitimer(ITIMER_REAL, &stopSoon, nullptr);
                // Set in the child only and before runDaemon, which is given the socket by no
                // other way.
                setenv("NOTIFY_SOCKET", manager.name(), 1);
                char name[] = "/usr/sbin/quillmox";
                // The count of 2 leaves out the closing null. main's arguments are writable, hence
                // the array for the name and file.data() for the path.
                char *argv[] = {name, file.data(), nullptr};
                exit(runDaemon(2, argv));
            }
            // The module goes away while the daemon runs: the reload finds
            // no /dev/uinput.
            static uint32_t registers[1024];
            d.registers.block = registers;
            d.service.connectTo(manager.name(), d.log);
            // An empty file is enough to let the first load succeed, so that the failure belongs
            // to the reload.
            close(open("/dev/uinput", O_WRONLY | O_CREAT, 0600));
            if (const char *error = applyConfig(d))
                failAndExit(d, error);
            // Only after the first load, or the child would die there and never send RELOADING.
            unlink("/dev/uinput");
            reloadConfig(d);
        });
        EXPECT_EQ(child.exitStatus, 1) << c.what;
        EXPECT_EQ(child.output, c.output) << c.what;
        std::vector<std::string> got = manager.take();
        // At start-up the error is all that is sent; a reload announces itself first. Neither
        // leaves room for a READY=1.
        ASSERT_EQ(got.size(), c.reload ? 2u : 1u) << c.what;
        if (c.reload) {
            // rfind from position 0 can match only at the start; the time that follows differs
            // from run to run.
            EXPECT_EQ(got[0].rfind("RELOADING=1\n", 0), 0u) << got[0];
        }
        EXPECT_EQ(got.back(), "STATUS=" + fatal) << c.what;
    }
}

} // namespace
