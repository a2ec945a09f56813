/*
 * Turns signals and changes of the config file into a reload or the end of the main loop.
 * createTriggers() needs the config path and directory set, and opens a signalfd and two inotify
 * descriptors in the global poll set. One watches the file, the other its directory, so a file
 * that was removed or replaced is noticed when it comes back. The two record handlers read what
 * has arrived on those entries and call reloadConfig() or clear running.
 */
#include <csignal>
#include <cstring>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"

int32_t fileWatch = -1;

// One wake-up's worth of records; the kernel never splits an inotify record.
alignas(inotify_event) static char recordBuffer[1000];
constexpr size_t SIGNAL_RECORD_SIZE = sizeof(signalfd_siginfo); // 128
static_assert(SIGNAL_RECORD_SIZE == 128);

// Opens a new inotify descriptor, so the previous one must be closed first or it would be lost.
static void watchConfigFile()
{
    pollSet[FILE_WATCH_ENTRY] = pollfd{inotify_init(), POLLIN, 0};
    fileWatch = inotify_add_watch(pollSet[FILE_WATCH_ENTRY].fd, configPath, FILE_WATCH_MASK);
}

static void closeFileWatch()
{
    // The kernel has usually dropped the watch already; the result says nothing.
    inotify_rm_watch(pollSet[FILE_WATCH_ENTRY].fd, fileWatch);
    close(pollSet[FILE_WATCH_ENTRY].fd);
    // Makes poll() skip the entry and tells handleWatchRecord() that no file watch is open.
    pollSet[FILE_WATCH_ENTRY].fd = -1;
    pollSet[FILE_WATCH_ENTRY].events = 0;
}

void createTriggers()
{
    sigset_t all;
    sigfillset(&all);
    // Blocked signals stay pending for the signalfd instead of taking their default action.
    // SIGKILL and SIGSTOP can't be blocked.
    sigprocmask(SIG_BLOCK, &all, nullptr);
    pollSet[SIGNAL_ENTRY] = pollfd{signalfd(-1, &all, 0), POLLIN, 0};
    pollSet[FILE_WATCH_ENTRY] = pollfd{inotify_init(), POLLIN, 0};
    pollSet[DIR_WATCH_ENTRY] = pollfd{inotify_init(), POLLIN, 0};
    fileWatch = inotify_add_watch(pollSet[FILE_WATCH_ENTRY].fd, configPath, FILE_WATCH_MASK);
    inotify_add_watch(pollSet[DIR_WATCH_ENTRY].fd, configDir, DIR_WATCH_MASK);
}

void reloadConfig()
{
    releaseConfig();
    applyConfig();
    endRepeat();
}

void handleSignalRecord()
{
    signalfd_siginfo record;
    // A failed or short read carries no signal number: neither reload nor stop.
    if (read(pollSet[SIGNAL_ENTRY].fd, &record, SIGNAL_RECORD_SIZE) != ssize_t(SIGNAL_RECORD_SIZE))
        return;
    if (record.ssi_signo == SIGHUP) {
        say(debugLevel > 1, "%s: SIGHUP received; force config reload\n", programName);
        reloadConfig();
        return;
    }
    running = 0;
}

static bool namesConfigFile(const inotify_event &record)
{
    // A record without a name has len 0, and its name field must not be read.
    return record.len > 0 && strcmp(record.name, configName) == 0;
}

static void handleWatchRecord(const inotify_event &record)
{
    if (record.mask & IN_MODIFY) {
        say(debugLevel > 1, "%s: Config file changed\n", programName);
        reloadConfig();
    } else if (record.mask & IN_IGNORED) {
        say(debugLevel > 1, "%s: Config file removed\n", programName);
        if (pollSet[FILE_WATCH_ENTRY].fd >= 0)
            closeFileWatch();
    } else if (record.mask & IN_MOVED_FROM) {
        if (!namesConfigFile(record))
            return;
        say(debugLevel > 1, "%s: Config file moved out\n", programName);
        if (pollSet[FILE_WATCH_ENTRY].fd >= 0)
            closeFileWatch();
    } else if (record.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (!namesConfigFile(record))
            return;
        say(debugLevel > 1, "%s: Config file moved in\n", programName);
        if (pollSet[FILE_WATCH_ENTRY].fd >= 0)
            closeFileWatch();
        // An inotify watch follows the file, not its name, so a new file under the old name needs
        // a new watch.
        watchConfigFile();
        reloadConfig();
    }
}

void handleWatchRecords(int entry)
{
    ssize_t count = read(pollSet[entry].fd, recordBuffer, sizeof recordBuffer);
    if (count <= 0)
        return;
    // The records are all in the buffer before the walk, so closing or
    // replacing entry 33 on the way does not disturb it.
    for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= count;) {
        const auto *record = reinterpret_cast<const inotify_event *>(recordBuffer + offset);
        handleWatchRecord(*record);
        // len counts the padding after the name: a 16-byte header with len 16 moves on by 32.
        offset += ssize_t(sizeof(inotify_event) + record->len);
    }
}
