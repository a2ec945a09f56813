// Reload and stop triggers with a real signal descriptor and real inotify
// instances on a temporary directory. Each case runs in a child, since the
// triggers block every signal for the life of the process; the child prints
// what it saw and the test compares.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "support.h"

namespace {

const std::string RELOAD = "quillmox: Unloading config\n"
                           "quillmox: Loading config\n"
                           "quillmox: debug level 2\n";

// The loop's clock, in the child: a test moves it.
int64_t virtualNowUs = 0;
int64_t virtualClock() { return virtualNowUs; }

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
        writeFile("/dev/uinput", ""); // fake_uinput answers its requests
        daemon = makeDaemon();
        daemon->log.level = 2;
        file = dir.path() + "/quillmox.cfg";
        daemon->paths = ConfigPaths{file.c_str(), dir.path().c_str(), "quillmox.cfg"};
    }

    // In the child: triggers up, configuration applied, as at start-up.
    static void startUp(Daemon &d)
    {
        static uint32_t registers[1024];
        d.registers.block = registers;
        d.triggers.create(d.paths);
        if (const char *error = applyConfig(d))
            failAndExit(d, error);
    }

    // In the child: start-up on the virtual clock, then the file opened for
    // writing as a writer would (flags: O_TRUNC or O_APPEND).
    static int startUpWithWriter(Daemon &d, const std::string &path, int flags)
    {
        d.monotonicUs = virtualClock;
        virtualNowUs = 1000000;
        startUp(d);
        return open(path.c_str(), O_WRONLY | flags);
    }

    // One wake-up of the loop.
    static void wakeUp(Daemon &d)
    {
        if (poll(d.pollSet, POLL_ENTRIES, 1000) > 0)
            handleInput(d, 0);
        else
            printf("no wake-up\n");
    }

    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<TmpfsMount> sysClass, sysVirtual, dev;
    TempDir dir;
    std::string file;
};

TEST_F(Triggers, SighupReloads)
{
    writeFile(file, "DEBUG 2\n");
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d] {
        startUp(d);
        kill(getpid(), SIGHUP);
        wakeUp(d);
        printf("running %d\n", d.running);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: SIGHUP received; force config reload\n" +
                                RELOAD + "running 1\n");
}

// Pin 17's key pressed and sampled, then repeated the given number of times.
void holdKeyOn17(Daemon &d, int repeats)
{
    d.map.pinKey[17] = KEY_A;
    d.buttons.setLine(17, true);
    d.buttons.lineActivity(d.map, 0, d.batch);
    d.buttons.expire(d.map, 0, d.batch);
    for (int i = 0; i < repeats; i++)
        d.buttons.expire(d.map, 0, d.batch);
}

// Pins 6 (a key) and 13 (combo only) make the combo; both pressed and sampled.
void holdCombo(Daemon &d)
{
    d.map.pinKey[6] = KEY_A;
    pinSetAdd(d.map.comboMask, 6);
    pinSetAdd(d.map.comboMask, 13);
    d.map.comboKey = KEY_B;
    d.buttons.setLine(6, true);
    d.buttons.setLine(13, true);
    d.buttons.lineActivity(d.map, 0, d.batch);
    d.buttons.expire(d.map, 0, d.batch);
}

// The new keyboard never saw the repeated key go down, and the new file may
// have another combo or none: the reload ends the repeat and the combo
// wait; a pending sample stays.
TEST_F(Triggers, ReloadEndsARepeatAndTheComboWaitAndKeepsASample)
{
    writeFile(file, "DEBUG 0\n");
    struct Case {
        void (*enter)(Daemon &); // drives the button core into the wait
        int32_t timeout, repeat; // the wait entered
        const char *after;
    } cases[] = {
        {[](Daemon &d) { holdKeyOn17(d, 0); }, REPEAT_DELAY, 17, "timeout -1 repeat -1\n"},
        {[](Daemon &d) { holdKeyOn17(d, 4); }, 85, 17, "timeout -1 repeat -1\n"},
        {[](Daemon &d) {
             holdKeyOn17(d, 0);
             d.buttons.lineActivity(d.map, 0, d.batch);
         },
         DEBOUNCE_TIME, 17, "timeout 20 repeat -1\n"},
        {holdCombo, COMBO_TIME, 6, "timeout -1 repeat -1\n"},
        {[](Daemon &) {}, -1, -1, "timeout -1 repeat -1\n"},
    };
    Daemon &d = *daemon;
    for (const Case &c : cases) {
        ChildResult child = runInChild([&d, &c] {
            startUp(d);
            c.enter(d);
            // Only shows when the core did not reach the wait of the case.
            if (d.buttons.timeout(d.map, 0) != c.timeout || d.buttons.repeatPin() != c.repeat)
                printf("entered timeout %d repeat %d\n", d.buttons.timeout(d.map, 0),
                       d.buttons.repeatPin());
            kill(getpid(), SIGHUP);
            wakeUp(d);
            printf("timeout %d repeat %d\n", d.buttons.timeout(d.map, 0), d.buttons.repeatPin());
        });
        EXPECT_EQ(child.output,
                  std::string("quillmox: Loading config\nquillmox: debug level 0\n") + c.after)
            << "timeout " << c.timeout;
    }
}

// A reload takes the debounce settings of the new file, and the button core
// starts over in the new mode: no wait of the old one carries over.
TEST_F(Triggers, ReloadTakesTheNewFilesDebounceSettings)
{
    struct Case {
        const char *before, *after;
        const char *expected;
    } cases[] = {
        {"DEBUG 0\nEAGER 1\nDEBOUNCE 7\n", "DEBUG 0\n",
         "eager 1, 7 ms: timeout 7 repeat 17\neager 0, 20 ms: timeout -1 repeat -1\n"},
        {"DEBUG 0\n", "DEBUG 0\nEAGER 1\nDEBOUNCE 50\n",
         "eager 0, 20 ms: timeout 20 repeat 17\neager 1, 50 ms: timeout -1 repeat -1\n"},
        {"DEBUG 0\nEAGER 1\n", "DEBUG 0\nEAGER 1\nDEBOUNCE 9\n",
         "eager 1, 20 ms: timeout 20 repeat 17\neager 1, 9 ms: timeout -1 repeat -1\n"},
    };
    Daemon &d = *daemon;
    for (const Case &c : cases) {
        writeFile(file, c.before);
        ChildResult child = runInChild([&] {
            const int64_t nowUs = 9000000;
            auto show = [&d, nowUs] {
                printf("eager %d, %d ms: timeout %d repeat %d\n", d.map.debounce.eager,
                       d.map.debounce.debounceTime, d.buttons.timeout(d.map, nowUs),
                       d.buttons.repeatPin());
            };
            startUp(d);
            // Pressed and reported in eager mode; in deferred mode reported
            // and bouncing again.
            d.map.pinKey[17] = KEY_A;
            d.buttons.setLine(17, true);
            d.buttons.lineActivity(d.map, nowUs, d.batch);
            if (!d.map.debounce.eager) {
                d.buttons.expire(d.map, nowUs, d.batch);
                d.buttons.lineActivity(d.map, nowUs, d.batch);
            }
            show();
            writeFile(file, c.after);
            kill(getpid(), SIGHUP);
            wakeUp(d);
            show();
        });
        EXPECT_EQ(child.output, std::string("quillmox: Loading config\nquillmox: debug level 0\n") +
                                    c.expected)
            << c.before;
    }
}

TEST_F(Triggers, EveryOtherSignalStopsSilently)
{
    writeFile(file, "DEBUG 2\n");
    Daemon &d = *daemon;
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGCHLD, SIGWINCH, SIGPIPE, SIGQUIT}) {
        ChildResult child = runInChild([&d, signal] {
            startUp(d);
            printf("--\n");
            kill(getpid(), signal);
            wakeUp(d);
            printf("running %d\n", d.running);
        });
        EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n--\n"
                                "running 0\n")
            << strsignal(signal);
    }
}

TEST_F(Triggers, SignalReadThatIsShortOrFailsIsIgnored)
{
    writeFile(file, "DEBUG 2\n");
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d] {
        startUp(d);
        int fds[2];
        // The child's own failures show as missing output in the parent.
        if (pipe2(fds, O_NONBLOCK) != 0)
            _exit(2);
        d.pollSet[SIGNAL_ENTRY].fd = fds[0];
        d.pollSet[SIGNAL_ENTRY].revents = POLLIN;
        handleInput(d, 0); // empty: the read fails
        uint32_t sighup[2] = {SIGHUP, 0};
        if (write(fds[1], sighup, sizeof sighup) != ssize_t(sizeof sighup))
            _exit(2);
        d.pollSet[SIGNAL_ENTRY].revents = POLLIN;
        handleInput(d, 0); // 8 bytes of a 128-byte record
        printf("running %d\n", d.running);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\nrunning 1\n");
}

TEST_F(Triggers, SighupAndModifyInOneWakeUpReloadTwice)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file;
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, path] {
        startUp(d);
        kill(getpid(), SIGHUP);
        FILE *f = fopen(path.c_str(), "a");
        fputs("# edited\n", f);
        fclose(f);
        wakeUp(d);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: SIGHUP received; force config reload\n" +
                                RELOAD + "quillmox: Config file changed\n" + RELOAD);
}

TEST_F(Triggers, StopWithModifyReloadsOnceThenTheLoopEnds)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file;
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, path] {
        startUp(d);
        kill(getpid(), SIGTERM);
        FILE *f = fopen(path.c_str(), "a");
        fputs("# edited\n", f);
        fclose(f);
        runEventLoop(d);
        printf("loop ended\n");
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: Config file changed\n" +
                                RELOAD + "loop ended\n");
}

// What the loop does after a wake-up with records on the watches (or none),
// at virtual time.
void watchWakeUp(Daemon &d)
{
    if (poll(d.pollSet, POLL_ENTRIES, 100) > 0)
        handleInput(d, virtualNowUs);
    handleDeadlines(d, virtualNowUs);
}

// Written in place: truncated, then written in pieces. Nothing is read until
// the writer closes the file, and then the whole of it, once: "ENTER 4",
// read half-written, would be a line the board may not have.
TEST_F(Triggers, FileWrittenInPlaceReloadsOnceWhenClosed)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file;
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, path] {
        int fd = startUpWithWriter(d, path, O_TRUNC);
        watchWakeUp(d);
        printf("truncated\n");
        for (const char *piece : {"DEBUG", " 3\n", "ENTER 4", "0\n"}) {
            if (write(fd, piece, strlen(piece)) < 0)
                _exit(2);
            virtualNowUs += 10000;
            watchWakeUp(d);
        }
        printf("written\n");
        close(fd);
        virtualNowUs += 10000;
        watchWakeUp(d);
        virtualNowUs += 1000000;
        watchWakeUp(d);
        printf("key on 40: %d, on 4: %d, waiting %d\n", d.map.pinKey[40], d.map.pinKey[4],
               nextDeadline(d) != NO_DEADLINE);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "truncated\nwritten\n"
                            "quillmox: Config file changed\n"
                            "quillmox: Unloading config\n"
                            "quillmox: Loading config\n"
                            "quillmox: debug level 3\n"
                            "quillmox: virtual key 28 assigned to GPIO40\n"
                            "quillmox: uidev init OK\n"
                            "key on 40: 28, on 4: 0, waiting 0\n");
}

// A writer that keeps the file open: it is read once it has not changed for
// the settling time, counted from the last change, and the loop's wait ends
// then; closing it afterwards reads nothing more.
TEST_F(Triggers, FileKeptOpenReloadsOnceSettled)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file;
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, path] {
        int fd = startUpWithWriter(d, path, O_APPEND);
        if (write(fd, "# one\n", 6) < 0)
            _exit(2);
        watchWakeUp(d);
        virtualNowUs += 30000;
        if (write(fd, "# two\n", 6) < 0)
            _exit(2);
        watchWakeUp(d);
        LoopWait wait = nextWait(d, virtualNowUs);
        printf("wait %d ms, for the file %d\n", wait.timeoutMs, wait.deadlineFirst);
        virtualNowUs += CONFIG_SETTLE_US - 1000;
        handleDeadlines(d, virtualNowUs);
        printf("not yet\n");
        virtualNowUs += 1000;
        handleDeadlines(d, virtualNowUs);
        close(fd);
        watchWakeUp(d);
        printf("waiting %d\n", nextDeadline(d) != NO_DEADLINE);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "wait 50 ms, for the file 1\n"
                            "not yet\n"
                            "quillmox: Config file changed\n" + RELOAD + "waiting 0\n");
}

TEST_F(Triggers, EditorSaveReplacesTheWatchAndReloads)
{
    writeFile(file, "DEBUG 2\n");
    std::string path = file, temp = dir.path() + "/.quillmox.cfg.swp";
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, path, temp] {
        startUp(d);
        int before = d.pollSet[FILE_WATCH_ENTRY].fd;
        writeFile(temp, "DEBUG 2\nA 40\n");
        rename(temp.c_str(), path.c_str());
        wakeUp(d);
        printf("watching %d\n",
               d.pollSet[FILE_WATCH_ENTRY].fd >= 0 && d.triggers.fileWatch() >= 0);
        (void)before;
        // The new watch follows the new file.
        FILE *f = fopen(path.c_str(), "a");
        fputs("# edited\n", f);
        fclose(f);
        wakeUp(d);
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
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, path, away, other] {
        startUp(d);
        rename(path.c_str(), away.c_str());
        wakeUp(d);
        printf("watching %d\n", d.pollSet[FILE_WATCH_ENTRY].fd >= 0);
        writeFile(other, "A 4\n"); // another name in the directory: ignored
        rename(away.c_str(), path.c_str());
        wakeUp(d);
        printf("watching %d\n", d.pollSet[FILE_WATCH_ENTRY].fd >= 0);
        unlink(path.c_str());
        wakeUp(d);
        printf("watching %d\n", d.pollSet[FILE_WATCH_ENTRY].fd >= 0);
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
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, path] {
        startUp(d);
        printf("file watch %d\n", d.triggers.fileWatch());
        writeFile(path, "DEBUG 2\nENTER 40\n");
        wakeUp(d);
        printf("watching %d\n", d.triggers.fileWatch() >= 0);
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
    std::string records = record(IN_MODIFY) + record(IN_MODIFY) + record(IN_CLOSE_WRITE) +
                          record(IN_MODIFY) + record(IN_CREATE, "other.cfg") + record(IN_MOVED_FROM, "quillmox.cfgx") +
                          record(IN_IGNORED) + record(IN_MOVED_TO, "quillmox.cfg") +
                          record(IN_Q_OVERFLOW);
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, records] {
        startUp(d);
        int fds[2];
        if (pipe(fds) != 0 ||
            write(fds[1], records.data(), records.size()) != ssize_t(records.size()))
            _exit(2);
        int directoryWatch = d.pollSet[DIR_WATCH_ENTRY].fd;
        d.pollSet[DIR_WATCH_ENTRY].fd = fds[0];
        d.triggers.readWatchRecords(
            DIR_WATCH_TRIGGER, 0, d.log,
            ReloadCall{[](void *daemon) { reloadConfig(*static_cast<Daemon *>(daemon)); }, &d});
        printf("watching %d, directory entry kept %d\n", d.pollSet[FILE_WATCH_ENTRY].fd >= 0,
               d.pollSet[DIR_WATCH_ENTRY].fd == fds[0]);
        (void)directoryWatch;
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 2\n"
                            "quillmox: Config file changed\n" +
                                RELOAD + "quillmox: Config file removed\n"
                                "quillmox: Config file moved in\n" +
                                RELOAD + "watching 1, directory entry kept 1\n");
}

TEST_F(Triggers, QuietBelowLevelTwo)
{
    writeFile(file, "DEBUG 1\n");
    std::string path = file;
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, path] {
        startUp(d);
        kill(getpid(), SIGHUP);
        wakeUp(d);
        unlink(path.c_str());
        wakeUp(d);
        printf("watching %d\n", d.pollSet[FILE_WATCH_ENTRY].fd >= 0);
    });
    EXPECT_EQ(child.output, "quillmox: Loading config\nquillmox: debug level 1\n"
                            "quillmox: debug level 1\n"
                            "watching 0\n");
}

} // namespace

namespace {

// The chip of the character device gone when a reload comes (unplugged, its
// driver unbound, while the file was saved): its lines stay dropped, with
// one message, the status says so, and the chip's node appearing in /dev
// reloads, as many times as it takes, with the I2C bus awaited beside it.
TEST_F(Triggers, ChipGoneAtAReloadIsAwaitedBesideTheBus)
{
    writeFile(file, "DEBUG 2\nENTER 17\nIRQ 4 0x21\nA 40\n");
    ManagerSocket manager(dir.path() + "/notify");
    ASSERT_TRUE(manager.bound());
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, &manager, this] {
        d.service.connectTo(manager.name(), d.log);
        d.triggers.create(d.paths);
        d.lines.use(GpioBackend::CHARDEV);
        // The chip as it was named, and its request failing as it goes.
        (void)d.lines.chardev().openChip("/dev/gpiochip7", d.log);
        d.pollSet[0] = pollfd{open(dir.path().c_str(), O_RDONLY | O_DIRECTORY), POLLIN, POLLIN};
        handleInput(d, 0);
        kill(getpid(), SIGHUP);
        wakeUp(d);
        printf("dropped %d\n", d.lines.linesDropped());
        // Directories: their opens fail alike on every target, where an
        // ioctl on a plain file fails with ENOTTY or, under qemu-user, ENOSYS.
        mkdir("/dev/i2c-3", 0755);
        wakeUp(d);
        mkdir("/dev/gpiochip7", 0755);
        wakeUp(d);
        printf("dropped %d, running %d\n", d.lines.linesDropped(), d.running);
    });
    const std::string load = "quillmox: Unloading config\n"
                             "quillmox: Loading config\n"
                             "quillmox: debug level 2\n"
                             "quillmox: virtual key 28 assigned to GPIO17\n"
                             "quillmox: MCP23017 on GPIO04, I2C address 0x21\n"
                             "mcpMask is : 16\n"
                             "quillmox: virtual key 30 assigned to GPIO40\n";
    const std::string keys = "quillmox: Run here!\n";
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.output,
              "quillmox: can't read GPIO chip /dev/gpiochip7 '': Is a directory; its lines dropped "
              "until the next reload (not fatal, continuing)\n"
              "quillmox: SIGHUP received; force config reload\n" + load +
                  "quillmox: Can't open GPIO chip /dev/gpiochip7: No such file or directory; its "
                  "lines wait for it (not fatal, continuing)\n" + keys +
                  "quillmox: can't open /dev/i2c-3: No such file or directory; its expanders wait "
                  "for it (not fatal, continuing)\n"
                  "dropped 1\n"
                  "quillmox: /dev/i2c-3 appeared\n" + load + keys +
                  "quillmox: can't open /dev/i2c-3: Is a directory; its expanders wait for it (not "
                  "fatal, continuing)\n"
                  "quillmox: /dev/gpiochip7 appeared\n" + load + keys +
                  "dropped 1, running 1\n");
    std::vector<std::string> statuses;
    for (const std::string &datagram : manager.take())
        if (datagram.rfind("STATUS=", 0) == 0)
            statuses.push_back(datagram);
    const std::string missing = "STATUS=GPIO chip /dev/gpiochip7 missing: its lines wait for it";
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "STATUS=GPIO lines dropped (see the journal): a reload requests them again",
                            missing, missing, missing}));
}

// A chip that goes away under a running daemon (a USB chip pulled out) is
// awaited as one missing at a reload: its node made again reloads.
TEST_F(Triggers, ChipGoneWhileRunningIsAwaited)
{
    writeFile(file, "DEBUG 2\nENTER 17\n");
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, this] {
        d.triggers.create(d.paths);
        d.lines.use(GpioBackend::CHARDEV);
        (void)d.lines.chardev().openChip("/dev/gpiochip7", d.log);
        d.pollSet[0] = pollfd{open(dir.path().c_str(), O_RDONLY | O_DIRECTORY), POLLIN, POLLIN};
        handleInput(d, 0);
        mkdir("/dev/gpiochip7", 0755);
        wakeUp(d);
    });
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.output,
              "quillmox: can't read GPIO chip /dev/gpiochip7 '': Is a directory; its lines dropped "
              "until the next reload (not fatal, continuing)\n"
              "quillmox: /dev/gpiochip7 appeared\n"
              "quillmox: Unloading config\n"
              "quillmox: Loading config\n"
              "quillmox: debug level 2\n"
              "quillmox: virtual key 28 assigned to GPIO17\n"
              // The stand-in node is no chip: awaited again.
              "quillmox: Can't open GPIO chip /dev/gpiochip7: Is a directory; its lines wait for "
              "it (not fatal, continuing)\n");
}

// At start-up a chip named with --chip= may not be there yet (a USB chip
// still being enumerated): it is awaited as at a reload. The board's own
// chip, taken by its label, is fatal when missing.
TEST_F(Triggers, ChipMissingAtStartUpIsAwaitedOnlyWhenNamed)
{
    writeFile(file, "DEBUG 1\nENTER 17\n");
    struct Case {
        const char *option;
        int status;
        std::string output;
        std::string lastStatus;
    } cases[] = {
        {"--chip=/dev/gpiochip7", 0,
         "quillmox: Config file is '" + file + "'\n"
         "quillmox: Loading config\n"
         "quillmox: debug level 1\n"
         "quillmox: Can't open GPIO chip /dev/gpiochip7: No such file or directory; its lines wait "
         "for it (not fatal, continuing)\n"
         "quillmox: Entering main loop\n"
         "quillmox: Done.\n",
         "STATUS=GPIO chip /dev/gpiochip7 missing: its lines wait for it"},
        {"--chip=gpio-mockup-A", 0,
         "quillmox: Config file is '" + file + "'\n"
         "quillmox: Loading config\n"
         "quillmox: debug level 1\n"
         "quillmox: Can't find a GPIO chip labelled 'gpio-mockup-A'; its lines wait for it (not "
         "fatal, continuing)\n"
         "quillmox: Entering main loop\n"
         "quillmox: Done.\n",
         "STATUS=GPIO chip gpio-mockup-A missing: its lines wait for it"},
        {"--gpio=chardev", 1,
         "quillmox: Config file is '" + file + "'\n"
         "quillmox: Can't find the SoC's GPIO chip (pinctrl-bcm2835, pinctrl-bcm2711 or "
         "pinctrl-rp1); name one with --chip.\n",
         "STATUS=Can't find the SoC's GPIO chip (pinctrl-bcm2835, pinctrl-bcm2711 or "
         "pinctrl-rp1); name one with --chip"},
    };
    for (const Case &c : cases) {
        ManagerSocket manager(dir.path() + "/notify");
        ASSERT_TRUE(manager.bound());
        std::string path = file;
        ChildResult child = runInChild([&c, &manager, &path] {
            // A daemon that did start stops at this alarm, with status 0.
            itimerval stopSoon{};
            stopSoon.it_value.tv_usec = 300000;
            setitimer(ITIMER_REAL, &stopSoon, nullptr);
            setenv("NOTIFY_SOCKET", manager.name(), 1);
            char name[] = "/usr/sbin/quillmox";
            char *argv[] = {name, const_cast<char *>(c.option), path.data(), nullptr};
            exit(runDaemon(3, argv));
        });
        EXPECT_EQ(child.exitStatus, c.status) << c.option;
        EXPECT_EQ(child.output, c.output) << c.option;
        std::vector<std::string> statuses;
        for (const std::string &datagram : manager.take())
            if (datagram.rfind("STATUS=", 0) == 0)
                statuses.push_back(datagram);
        ASSERT_FALSE(statuses.empty()) << c.option;
        EXPECT_EQ(statuses.back(), c.lastStatus) << c.option;
        unlink((dir.path() + "/notify").c_str());
    }
}

} // namespace
