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

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/inotify.h>

#include "util/deadline.h"
#include "util/log.h"

// A file written in place (truncated, then written) changes several times
// before it is whole: it is read when its writer closes it, or when it has
// not changed for this long, for a writer that keeps it open.
constexpr int64_t CONFIG_SETTLE_US = 50000;

constexpr uint32_t FILE_WATCH_MASK = IN_MODIFY | IN_CLOSE_WRITE | IN_IGNORED; // on the file
constexpr uint32_t DIR_WATCH_MASK = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO; // on its directory
// On the directory of a device the configuration waits for: made, or given
// its group or access (udev does that just after the kernel makes the node).
constexpr uint32_t DEVICE_WATCH_MASK = IN_CREATE | IN_ATTRIB;
constexpr size_t DEVICE_PATH_SIZE = 64;
// The devices a configuration may wait for at once, a slot each.
constexpr int I2C_BUS_DEVICE = 0;
constexpr int GPIO_CHIP_DEVICE = 1;
constexpr int AWAITED_DEVICES = 2;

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

// Called for each reload a watch record asks for, and when a device awaited
// appears (the reload, without deviceAppeared).
struct ReloadCall {
    void (*reload)(void *context);
    void *context;
    void (*deviceAppeared)(void *context) = nullptr;
};

class Triggers {
public:
    explicit Triggers(pollfd *entries) : entries_(entries) {}

    // Blocks every signal and fills the three entries. Failures leave the
    // trigger missing, silently: poll ignores an entry of -1.
    void create(const ConfigPaths &paths);
    // The signal entry is ready: SIGHUP reloads, any other signal stops.
    SignalAction readSignal(const Log &log);
    // A watch entry is ready, at nowUs: changed, closed after writing,
    // removed, moved out, moved in. A change reloads once the file is
    // closed or has settled; creating or moving in reloads at once.
    void readWatchRecords(int trigger, int64_t nowUs, const Log &log, ReloadCall reload);
    // When a changed file will have settled, or NO_DEADLINE.
    int64_t settleAt() const { return changed_ ? settleAt_ : NO_DEADLINE; }
    // The changed file has settled by nowUs: reload it.
    void settleDue(int64_t nowUs, const Log &log, ReloadCall reload);

    // While a device the configuration needs cannot be opened (an I2C bus
    // whose module loads after the daemon started, a GPIO chip unplugged, or
    // one whose access udev has not granted yet): watch for it in the slot
    // given (I2C_BUS_DEVICE, GPIO_CHIP_DEVICE), and call deviceAppeared when
    // it appears or its access changes. A last component ending in '*' stands for any
    // name that begins with the rest ("/dev/gpiochip*"). nullptr ends the
    // slot's wait. The watches share the directory watch's instance, one
    // per directory. Called before the device is opened, so that a node made
    // in between raises its event.
    void awaitDevice(int device, const char *path);

    int32_t fileWatch() const { return fileWatch_; }

private:
    void watchConfigFile();
    void closeFileWatch();
    void forgetFile();
    void handleWatchRecord(const inotify_event &record, int64_t nowUs, const Log &log,
                           ReloadCall reload);
    void reloadChanged(const Log &log, ReloadCall reload);
    void handleDeviceRecord(const inotify_event &record, const Log &log, ReloadCall reload);

    pollfd *entries_; // TRIGGER_ENTRIES entries
    ConfigPaths paths_;
    int32_t fileWatch_ = -1; // in the file watch instance; -1 when adding failed
    int32_t dirWatch_ = -1;  // in the directory watch instance
    // Devices awaited: the watch on the directory (-1: none), the path as
    // given, and the length of the directory with its '/'.
    struct AwaitedDevice {
        int32_t watch = -1;
        char path[DEVICE_PATH_SIZE] = "";
        int32_t dirLength = 0;
    };
    AwaitedDevice awaited_[AWAITED_DEVICES];
    void endAwait(int device);
    bool changed_ = false;   // modified since the last reload from a watch
    int64_t settleAt_ = 0;   // when changed_: the last change + CONFIG_SETTLE_US
    // One wake-up's worth of records; the kernel never splits an inotify record.
    alignas(inotify_event) char recordBuffer_[1000];
};
