// Service manager notification: when a supervising service manager hands us
// a notification socket ($NOTIFY_SOCKET), tell it that start-up is done,
// that a reload begins and ends, and that we are stopping, each as one
// datagram of the manager's "KEY=VALUE" lines.
//
// ServiceNotifier owns that socket for the run. Without the variable, or
// when the socket cannot be reached, it stays inert and every call is a
// no-op; the daemon works the same either way. Sending allocates nothing.
#pragma once

#include <cstdint>

#include "util/log.h"

class ServiceNotifier {
public:
    ServiceNotifier() = default;
    ServiceNotifier(const ServiceNotifier &) = delete;
    ServiceNotifier &operator=(const ServiceNotifier &) = delete;
    ~ServiceNotifier() { close(); }

    // socketName is the variable's value: a path, or "@name" for the
    // abstract namespace; null or empty leaves the notifier inert. A socket
    // that cannot be reached gets one message.
    void connectTo(const char *socketName, const Log &log);
    bool active() const { return fd_ >= 0; }

    void ready();
    // monotonicUs: CLOCK_MONOTONIC at the start of the reload, which newer
    // managers use to match the reload to the request that caused it.
    void reloading(int64_t monotonicUs);
    void stopping();
    // A free-form status line for "systemctl status": the fatal error that
    // ends the run, which the unit's restarts would otherwise bury.
    void status(const char *text);
    void close();

private:
    void send(const char *text, int length);

    int fd_ = -1;
};
