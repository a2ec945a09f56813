#include "triggers/triggers.h"

#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

constexpr size_t SIGNAL_RECORD_SIZE = sizeof(signalfd_siginfo); // 128
static_assert(SIGNAL_RECORD_SIZE == 128);

void Triggers::watchConfigFile()
{
    entries_[FILE_WATCH_TRIGGER] = pollfd{inotify_init(), POLLIN, 0};
    fileWatch_ = inotify_add_watch(entries_[FILE_WATCH_TRIGGER].fd, paths_.path, FILE_WATCH_MASK);
}

void Triggers::closeFileWatch()
{
    // The kernel has usually dropped the watch already; the result says nothing.
    inotify_rm_watch(entries_[FILE_WATCH_TRIGGER].fd, fileWatch_);
    // Closing the whole instance also drops records still queued for the old file. poll skips an
    // entry whose descriptor is negative.
    close(entries_[FILE_WATCH_TRIGGER].fd);
    entries_[FILE_WATCH_TRIGGER].fd = -1;
    entries_[FILE_WATCH_TRIGGER].events = 0;
}

// The file is gone, or another one stands at its path: its change pending
// and its watch end.
void Triggers::forgetFile()
{
    changed_ = false;
    if (entries_[FILE_WATCH_TRIGGER].fd >= 0)
        closeFileWatch();
}

void Triggers::create(const ConfigPaths &paths)
{
    // Copies pointers only: the strings must outlive this object, as the file watch is added again
    // later.
    paths_ = paths;
    sigset_t all;
    sigfillset(&all);
    // Needed for signalfd: a signal left unblocked would take its usual effect instead of waiting
    // to be read.
    sigprocmask(SIG_BLOCK, &all, nullptr);
    entries_[SIGNAL_TRIGGER] = pollfd{signalfd(-1, &all, 0), POLLIN, 0};
    entries_[FILE_WATCH_TRIGGER] = pollfd{inotify_init(), POLLIN, 0};
    entries_[DIR_WATCH_TRIGGER] = pollfd{inotify_init(), POLLIN, 0};
    fileWatch_ = inotify_add_watch(entries_[FILE_WATCH_TRIGGER].fd, paths_.path, FILE_WATCH_MASK);
    dirWatch_ = inotify_add_watch(entries_[DIR_WATCH_TRIGGER].fd, paths_.dir, DIR_WATCH_MASK);
}

void Triggers::endAwait(int device)
{
    AwaitedDevice &awaited = awaited_[device];
    if (awaited.watch < 0)
        return;
    // Devices in one directory share its watch: it goes with the last.
    bool shared = false;
    for (int other = 0; other < AWAITED_DEVICES; other++)
        shared |= other != device && awaited_[other].watch == awaited.watch;
    if (!shared)
        inotify_rm_watch(entries_[DIR_WATCH_TRIGGER].fd, awaited.watch);
    awaited.watch = -1;
}

void Triggers::awaitDevice(int device, const char *path)
{
    AwaitedDevice &awaited = awaited_[device];
    if (path != nullptr && awaited.watch >= 0 && strcmp(path, awaited.path) == 0)
        return;
    endAwait(device);
    const char *slash = path != nullptr ? strrchr(path, '/') : nullptr;
    if (slash == nullptr || slash == path || strlen(path) >= sizeof awaited.path)
        return;
    memcpy(awaited.path, path, strlen(path) + 1);
    awaited.dirLength = int32_t(slash - path) + 1;
    awaited.path[slash - path] = '\0'; // the directory, for the watch
    // A configuration kept in that directory would share the watch: not done.
    if (paths_.dir == nullptr || strcmp(awaited.path, paths_.dir) != 0)
        awaited.watch =
            inotify_add_watch(entries_[DIR_WATCH_TRIGGER].fd, awaited.path, DEVICE_WATCH_MASK);
    awaited.path[slash - path] = '/';
}

static bool namesDevice(const char *name, const char *pattern)
{
    size_t length = strlen(pattern);
    if (length > 0 && pattern[length - 1] == '*')
        return strncmp(name, pattern, length - 1) == 0;
    return strcmp(name, pattern) == 0;
}

void Triggers::handleDeviceRecord(const inotify_event &record, const Log &log, ReloadCall reload)
{
    if (!(record.mask & DEVICE_WATCH_MASK) || record.len == 0)
        return;
    for (const AwaitedDevice &awaited : awaited_) {
        if (awaited.watch != record.wd || !namesDevice(record.name, awaited.path + awaited.dirLength))
            continue;
        log.config("%.*s%s appeared\n", int(awaited.dirLength), awaited.path, record.name);
        // One call sets up whatever has come.
        (reload.deviceAppeared != nullptr ? reload.deviceAppeared : reload.reload)(reload.context);
        return;
    }
}

SignalAction Triggers::readSignal(const Log &log)
{
    signalfd_siginfo record;
    // A failed or short read carries no signal number: neither reload nor stop.
    if (read(entries_[SIGNAL_TRIGGER].fd, &record, SIGNAL_RECORD_SIZE) !=
        ssize_t(SIGNAL_RECORD_SIZE))
        return SignalAction::NONE;
    if (record.ssi_signo == SIGHUP) {
        log.config("SIGHUP received; force config reload\n");
        return SignalAction::RELOAD;
    }
    return SignalAction::STOP;
}

static bool namesConfigFile(const inotify_event &record, const char *configName)
{
    return record.len > 0 && strcmp(record.name, configName) == 0;
}

void Triggers::reloadChanged(const Log &log, ReloadCall reload)
{
    changed_ = false;
    log.config("Config file changed\n");
    reload.reload(reload.context);
}

void Triggers::handleWatchRecord(const inotify_event &record, int64_t nowUs, const Log &log,
                                 ReloadCall reload)
{
    if (record.mask & IN_MODIFY) {
        changed_ = true;
        settleAt_ = nowUs + CONFIG_SETTLE_US;
    } else if (record.mask & IN_CLOSE_WRITE) {
        // Opened for writing and closed unchanged: nothing to read.
        if (changed_)
            reloadChanged(log, reload);
    } else if (record.mask & IN_IGNORED) {
        log.config("Config file removed\n");
        forgetFile();
    } else if (record.mask & IN_MOVED_FROM) {
        if (!namesConfigFile(record, paths_.name))
            return;
        log.config("Config file moved out\n");
        forgetFile();
    } else if (record.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (!namesConfigFile(record, paths_.name))
            return;
        log.config("Config file moved in\n");
        forgetFile();
        watchConfigFile();
        reload.reload(reload.context);
    }
}

void Triggers::settleDue(int64_t nowUs, const Log &log, ReloadCall reload)
{
    if (changed_ && settleAt_ <= nowUs)
        reloadChanged(log, reload);
}

void Triggers::readWatchRecords(int trigger, int64_t nowUs, const Log &log, ReloadCall reload)
{
    ssize_t count = read(entries_[trigger].fd, recordBuffer_, sizeof recordBuffer_);
    if (count <= 0)
        return;
    // The records are all in the buffer before the walk, so closing or
    // replacing the file watch on the way does not disturb it.
    for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= count;) {
        const auto *record = reinterpret_cast<const inotify_event *>(recordBuffer_ + offset);
        // The device watch, or one just ended (its IN_IGNORED): not the
        // configuration's directory.
        if (trigger == DIR_WATCH_TRIGGER && record->wd != dirWatch_)
            handleDeviceRecord(*record, log, reload);
        else
            handleWatchRecord(*record, nowUs, log, reload);
        // len counts the name with its padding zeros, and is 0 without a name, so this lands on
        // the next record's header.
        offset += ssize_t(sizeof(inotify_event) + record->len);
    }
}
