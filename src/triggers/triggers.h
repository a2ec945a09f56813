// Reload and stop triggers: a signal descriptor for every signal, and two
// inotify instances, one watching the configuration file, one its directory.
//
// Triggers owns the three descriptors, kept in the three poll entries it is
// handed (signals, file watch, directory watch; -1 when missing), and lives
// for the whole run. Every signal is blocked from create() on, so nothing
// interrupts the loop, a reload or a set-up. It never reloads by itself: it
// says what to do, or calls the reload it is handed, in the order the
// records came.
#pragma once

#include <cstdint>
#include <poll.h>
#include <sys/inotify.h>

#include "util/log.h"

constexpr uint32_t FILE_WATCH_MASK = IN_MODIFY | IN_IGNORED;                 // on the file
constexpr uint32_t DIR_WATCH_MASK = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO; // on its directory

constexpr int SIGNAL_TRIGGER = 0;
constexpr int FILE_WATCH_TRIGGER = 1;
constexpr int DIR_WATCH_TRIGGER = 2;
constexpr int TRIGGER_ENTRIES = 3;

// Where the configuration file is: its path, its directory, and its last
// component (pointing into path).
struct ConfigPaths {
    const char *path = nullptr;
    const char *dir = nullptr;
    const char *name = nullptr;
};

enum class SignalAction { NONE, RELOAD, STOP };

// Called for each reload a watch record asks for.
struct ReloadCall {
    void (*reload)(void *context);
    void *context;
};

class Triggers {
public:
    explicit Triggers(pollfd *entries) : entries_(entries) {}

    // Blocks every signal and fills the three entries. Failures leave the
    // trigger missing, silently: poll ignores an entry of -1.
    void create(const ConfigPaths &paths);
    // The signal entry is ready: SIGHUP reloads, any other signal stops.
    SignalAction readSignal(const Log &log);
    // A watch entry is ready: changed, removed, moved out, moved in.
    void readWatchRecords(int trigger, const Log &log, ReloadCall reload);

    int32_t fileWatch() const { return fileWatch_; }

private:
    void watchConfigFile();
    void closeFileWatch();
    void handleWatchRecord(const inotify_event &record, const Log &log, ReloadCall reload);

    pollfd *entries_; // TRIGGER_ENTRIES entries
    ConfigPaths paths_;
    int32_t fileWatch_ = -1; // in the file watch instance; -1 when adding failed
    // One wake-up's worth of records; the kernel never splits an inotify record.
    alignas(inotify_event) char recordBuffer_[1000];
};
