// Reload and stop triggers with a real signal descriptor and real inotify
// instances on a temporary directory. Each case runs in a child, since the
// triggers block every signal for the life of the process; the child prints
// what it saw and the test compares.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "support.h"

namespace {

const std::string RELOAD = "quillmox: Unloading config\n"
                           "quillmox: Loading config\n"
                           "quillmox: debug level 2\n";

class Triggers : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_MOUNTS();
        // A reload sets up lines and key output: give them empty trees.
        sysClass = std::make_unique<TmpfsMount>("/sys/class");
        sysVirtual = std::make_unique<TmpfsMount>("/sys/devices/virtual");
        dev = std::make_unique<TmpfsMount>("/dev");
        ASSERT_TRUE(sysClass->ok() && sysVirtual->ok() && dev->ok());
        makeDirs("/sys/class/gpio");
        writeFile("/sys/class/gpio/export", "");
        writeFile("/sys/class/gpio/unexport", "");
        resetDaemonState();
        debugLevel = 2;
        file = dir.path() + "/quillmox.cfg";
        configPath = file.c_str();
        configDir = dir.path().c_str();
        configName = "quillmox.cfg";
    }

    // In the child: triggers up, configuration applied, as at start-up.
    static void startUp()
    {
        static uint32_t registers[1024];
        gpioRegs = registers;
        createTriggers();
        applyConfig();
    }

    // One wake-up of the loop.
    static void wakeUp()
    {
        if (poll(pollSet, POLL_ENTRIES, 1000) > 0)
            handleInput();
        else
            printf("no wake-up\n");
    }

    std::unique_ptr<TmpfsMount> sysClass, sysVirtual, dev;
    TempDir dir;
    std::string file;
};

TEST_F(Triggers, SighupReloads)
{
    writeFile(file, "DEBUG 2\n");
    ChildResult child = runInChild([] {
        startUp();
        kill(getpid(), SIGHUP);
        wakeUp();
        printf("running %d\n", running);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: SIGHUP received; force config reload\n" +
                                RELOAD + "running 1\n");
}

// The new keyboard never saw the repeated key go down: the reload ends the
// repeat, and only the repeat; a pending sample or combo wait stays.
TEST_F(Triggers, ReloadEndsARepeatAndKeepsOtherWaits)
{
    writeFile(file, "DEBUG 0\n");
    struct Case {
        int32_t timeout, repeat;
        const char *after;
    } cases[] = {
        {REPEAT_DELAY, 17, "timeout -1 repeat -1\n"},
        {85, 17, "timeout -1 repeat -1\n"},
        {DEBOUNCE_TIME, 17, "timeout 20 repeat -1\n"},
        {COMBO_TIME, 6, "timeout 1500 repeat -1\n"},
        {-1, -1, "timeout -1 repeat -1\n"},
    };
    for (const Case &c : cases) {
        ChildResult child = runInChild([&c] {
            startUp();
            pollTimeout = c.timeout;
            repeatPin = c.repeat;
            kill(getpid(), SIGHUP);
            wakeUp();
            printf("timeout %d repeat %d\n", pollTimeout, repeatPin);
        });
        EXPECT_EQ(child.output,
                  std::string("quillmox: Loading config\nquillmox: debug level 0\n") + c.after)
            << "timeout " << c.timeout;
    }
}

TEST_F(Triggers, EveryOtherSignalStopsSilently)
{
    writeFile(file, "DEBUG 2\n");
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGCHLD, SIGWINCH, SIGPIPE, SIGQUIT}) {
        ChildResult child = runInChild([signal] {
            startUp();
            printf("--\n");
            kill(getpid(), signal);
            wakeUp();
            printf("running %d\n", running);
        });
        EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n--\n"
                                "running 0\n")
            << strsignal(signal);
    }
}

TEST_F(Triggers, SignalReadThatIsShortOrFailsIsIgnored)
{
    writeFile(file, "DEBUG 2\n");
    ChildResult child = runInChild([] {
        startUp();
        int fds[2];
        // The child's own failures show as missing output in the parent.
        if (pipe2(fds, O_NONBLOCK) != 0)
            _exit(2);
        pollSet[SIGNAL_ENTRY].fd = fds[0];
        handleSignalRecord(); // empty: the read fails
        uint32_t sighup[2] = {SIGHUP, 0};
        if (write(fds[1], sighup, sizeof sighup) != ssize_t(sizeof sighup))
            _exit(2);
        handleSignalRecord(); // 8 bytes of a 128-byte record
        printf("running %d\n", running);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\nrunning 1\n");
}

TEST_F(Triggers, SighupAndModifyInOneWakeUpReloadTwice)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file;
    ChildResult child = runInChild([path] {
        startUp();
        kill(getpid(), SIGHUP);
        FILE *f = fopen(path.c_str(), "a");
        fputs("# edited\n", f);
        fclose(f);
        wakeUp();
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: SIGHUP received; force config reload\n" +
                                RELOAD + "quillmox: Config file changed\n" + RELOAD);
}

TEST_F(Triggers, StopWithModifyReloadsOnceThenTheLoopEnds)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file;
    ChildResult child = runInChild([path] {
        startUp();
        kill(getpid(), SIGTERM);
        FILE *f = fopen(path.c_str(), "a");
        fputs("# edited\n", f);
        fclose(f);
        runEventLoop();
        printf("loop ended\n");
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: Config file changed\n" +
                                RELOAD + "loop ended\n");
}

TEST_F(Triggers, EditorSaveReplacesTheWatchAndReloads)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file, temp = dir.path() + "/.quillmox.cfg.swp";
    ChildResult child = runInChild([path, temp] {
        startUp();
        int before = pollSet[FILE_WATCH_ENTRY].fd;
        writeFile(temp, "DEBUG 2\nA 40\n");
        rename(temp.c_str(), path.c_str());
        wakeUp();
        printf("watching %d\n", pollSet[FILE_WATCH_ENTRY].fd >= 0 && fileWatch >= 0);
        (void)before;
        // The new watch follows the new file.
        FILE *f = fopen(path.c_str(), "a");
        fputs("# edited\n", f);
        fclose(f);
        wakeUp();
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: Config file removed\n"
                            "quillmox: Config file moved in\n" +
                                RELOAD + "quillmox: virtual key 30 assigned to GPIO40\n"
                                         "watching 1\n"
                                         "quillmox: Config file changed\n" +
                                RELOAD + "quillmox: virtual key 30 assigned to GPIO40\n");
}

TEST_F(Triggers, DeletedOrMovedAwayKeepsTheConfigurationUntilMovedBack)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file, away = dir.path() + "/saved.cfg", other = dir.path() + "/other.cfg";
    ChildResult child = runInChild([path, away, other] {
        startUp();
        rename(path.c_str(), away.c_str());
        wakeUp();
        printf("watching %d\n", pollSet[FILE_WATCH_ENTRY].fd >= 0);
        writeFile(other, "A 4\n"); // another name in the directory: ignored
        rename(away.c_str(), path.c_str());
        wakeUp();
        printf("watching %d\n", pollSet[FILE_WATCH_ENTRY].fd >= 0);
        unlink(path.c_str());
        wakeUp();
        printf("watching %d\n", pollSet[FILE_WATCH_ENTRY].fd >= 0);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: Config file moved out\n"
                            "watching 0\n"
                            "quillmox: Config file moved in\n" +
                                RELOAD + "watching 1\n"
                                         "quillmox: Config file removed\n"
                                         "watching 0\n");
}

TEST_F(Triggers, FileCreatedAfterStartIsApplied)
{
    std::string path = file;
    ChildResult child = runInChild([path] {
        startUp();
        printf("file watch %d\n", fileWatch);
        writeFile(path, "DEBUG 2\nENTER 40\n");
        wakeUp();
        printf("watching %d\n", fileWatch >= 0);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: could not open config file '" +
                                file + "' (not fatal, continuing)\n"
                                       "file watch -1\n"
                                       "quillmox: Config file moved in\n"
                                       "quillmox: Unloading config\nquillmox: Loading config\n"
                                       "quillmox: debug level 2\n"
                                       "quillmox: virtual key 28 assigned to GPIO40\n"
                                       "watching 1\n");
}

// Hand-made records through a pipe: several in one read, each handled in turn.
std::string record(uint32_t mask, const char *name = nullptr)
{
    size_t len = name != nullptr ? 16 : 0;
    std::string bytes(sizeof(inotify_event) + len, '\0');
    inotify_event header{};
    header.wd = 1;
    header.mask = mask;
    header.len = uint32_t(len);
    memcpy(bytes.data(), &header, sizeof header);
    if (name != nullptr)
        memcpy(bytes.data() + sizeof header, name, strlen(name));
    return bytes;
}

TEST_F(Triggers, RecordWalkOverOneRead)
{
    writeFile(file, "DEBUG 2\n");
    std::string records = record(IN_MODIFY) + record(IN_MODIFY) +
                          record(IN_CREATE, "other.cfg") + record(IN_MOVED_FROM, "quillmox.cfgx") +
                          record(IN_IGNORED) + record(IN_MOVED_TO, "quillmox.cfg") +
                          record(IN_Q_OVERFLOW);
    ChildResult child = runInChild([records] {
        startUp();
        int fds[2];
        if (pipe(fds) != 0 ||
            write(fds[1], records.data(), records.size()) != ssize_t(records.size()))
            _exit(2);
        int directoryWatch = pollSet[DIR_WATCH_ENTRY].fd;
        pollSet[DIR_WATCH_ENTRY].fd = fds[0];
        handleWatchRecords(DIR_WATCH_ENTRY);
        printf("watching %d, directory entry kept %d\n", pollSet[FILE_WATCH_ENTRY].fd >= 0,
               pollSet[DIR_WATCH_ENTRY].fd == fds[0]);
        (void)directoryWatch;
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: Config file changed\n" +
                                RELOAD + "quillmox: Config file changed\n" + RELOAD +
                                "quillmox: Config file removed\n"
                                "quillmox: Config file moved in\n" +
                                RELOAD + "watching 1, directory entry kept 1\n");
}

TEST_F(Triggers, QuietBelowLevelTwo)
{
    writeFile(file, "DEBUG 1\n");
    std::string path = file;
    ChildResult child = runInChild([path] {
        startUp();
        kill(getpid(), SIGHUP);
        wakeUp();
        unlink(path.c_str());
        wakeUp();
        printf("watching %d\n", pollSet[FILE_WATCH_ENTRY].fd >= 0);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 1\n"
                            "quillmox: debug level 1\n"
                            "watching 0\n");
}

} // namespace
