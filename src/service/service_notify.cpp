/*
 * Each state message is built in a constant or stack buffer and goes through send(), the one place
 * that writes to the socket. connectTo() stores the descriptor in fd_ only after connecting, so
 * fd_ is either -1 or ready for send(). close() resets it to -1, and connectTo() may then be
 * called again.
 */
#include "service/service_notify.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

void ServiceNotifier::connectTo(const char *socketName, const Log &log)
{
    // Dropped first, so an early return below leaves fd_ at -1.
    close();
    if (socketName == nullptr || socketName[0] == '\0')
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t length = strlen(socketName);
    if ((socketName[0] != '/' && socketName[0] != '@') || length >= sizeof address.sun_path) {
        log.problem("ignoring NOTIFY_SOCKET '%s': not a socket path (not fatal, continuing)\n", socketName);
        return;
    }
    memcpy(address.sun_path, socketName, length);
    // An abstract name has no terminating zero and starts with one.
    if (socketName[0] == '@')
        address.sun_path[0] = '\0';
    // The size tells where an abstract name ends, so no zero is counted: "@abc" gives the offset +
    // 4, "/abc" with its zero the offset + 5.
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (socketName[0] == '/'));
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), size) < 0) {
        log.problem("can't reach the service manager at %s: %s (not fatal, continuing)\n", socketName,
                    strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    fd_ = fd;
}

void ServiceNotifier::send(const char *text, int length)
{
    if (fd_ < 0)
        return;
    // A manager that went away must not stop the daemon: the datagram is lost.
    while (::send(fd_, text, static_cast<size_t>(length), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void ServiceNotifier::ready()
{
    static const char READY[] = "READY=1";
    send(READY, sizeof READY - 1);
}

void ServiceNotifier::reloading(int64_t monotonicUs)
{
    char text[64];
    // At most 47 characters, even for the longest int64_t, so length needs no clamp.
    int length = snprintf(text, sizeof text, "RELOADING=1\nMONOTONIC_USEC=%" PRId64, monotonicUs);
    send(text, length);
}

void ServiceNotifier::stopping()
{
    static const char STOPPING[] = "STOPPING=1";
    send(STOPPING, sizeof STOPPING - 1);
}

void ServiceNotifier::status(const char *text)
{
    char line[640];
    // snprintf returns the uncut length: 700 characters of text give 707, lowered to the 639 that
    // line holds.
    int length = snprintf(line, sizeof line, "STATUS=%s", text);
    if (length >= int(sizeof line))
        length = int(sizeof line) - 1;
    send(line, length);
}

void ServiceNotifier::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
