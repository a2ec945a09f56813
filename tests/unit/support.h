// Shared fixtures of the unit tests: daemon state reset, standard output
// capture, key records read back from a pipe, child processes for fatal
// paths, and private mount trees standing in for fixed kernel paths.
#pragma once

#include <functional>
#include <linux/input.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/daemon.h"

// A daemon in its start-up state, as runDaemon() makes it before the first
// step: nothing set up, loop idle, level 3, running, named as installed.
std::unique_ptr<Daemon> makeDaemon();

// Everything printed to standard output between start and stop.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    std::string stop();

private:
    int savedFd_;
    int captureFd_;
    bool stopped_ = false;
};

// A pipe for reading back the records a key output writes.
class RecordPipe {
public:
    RecordPipe();
    ~RecordPipe();
    // Makes the pipe the descriptor keys writes its records to, for the
    // keyboard or the given device.
    void attach(KeyOutput &keys) const;
    void attach(KeyOutput &keys, int device) const;
    std::vector<input_event> take();

private:
    int readFd_;
    int writeFd_;
};

struct Record {
    uint16_t type;
    uint16_t code;
    int32_t value;
    bool operator==(const Record &) const = default;
};
std::vector<Record> simplify(const std::vector<input_event> &events);
Record keyRecord(uint16_t code, int32_t value);
Record synRecord();
std::ostream &operator<<(std::ostream &out, const Record &r);

// A service manager's end of $NOTIFY_SOCKET: a bound datagram socket at a
// path, or in the abstract namespace for a name starting with '@'; name() is
// what $NOTIFY_SOCKET holds.
class ManagerSocket {
public:
    explicit ManagerSocket(const std::string &name);
    ~ManagerSocket() { closeNow(); }
    bool bound() const { return bound_; }
    const char *name() const { return name_.c_str(); }
    void closeNow();
    // Every datagram waiting, one string each.
    std::vector<std::string> take();

private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

struct ChildResult {
    int exitStatus; // -1 when the child did not exit normally
    std::string output;
};
// Runs body in a forked child with standard output captured; the child exits 0
// if body returns.
ChildResult runInChild(const std::function<void()> &body);

// True when the test process has its own mount namespace (made in main when
// running as root), so tests may mount over fixed paths.
bool havePrivateMounts();
#define REQUIRE_PRIVATE_MOUNTS()                                                               \
    do {                                                                                       \
        if (!havePrivateMounts())                                                              \
            GTEST_SKIP() << "needs root and a private mount namespace";                       \
    } while (0)

// A tmpfs mounted over an existing directory for the life of the object.
class TmpfsMount {
public:
    explicit TmpfsMount(const std::string &dir);
    ~TmpfsMount();
    bool ok() const { return ok_; }

private:
    std::string dir_;
    bool ok_;
};

void writeFile(const std::string &path, const std::string &text);
std::string readFile(const std::string &path);
void makeDirs(const std::string &path);
// A unique empty directory under /tmp, removed with its contents at exit of the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }

private:
    std::string path_;
};
