// A client of the system guest's input devices, and its clock, for the checks.
//
//   evread now           CLOCK_MONOTONIC in seconds, the clock that
//                        journalctl -o short-monotonic stamps lines with
//   evread keys NODE N MS
//                        opens the event node NODE, prints "ready", then
//                        the first N key records as "key CODE VALUE", one
//                        a line as they arrive; status 1 when MS milliseconds
//                        pass first, 2 when NODE cannot be opened or read
//   evread name NODE     the device name of an event node (EVIOCGNAME)
//   evread make NAME     makes a keyboard of its own through uinput, named
//                        NAME, prints "ready" and keeps it until killed:
//                        another program's input device
//
// Built static on the host, so the guest needs nothing of its own for it.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int keys(const char *node, int count, int ms)
{
    int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "evread: %s: %s\n", node, strerror(errno));
        return 2;
    }
    printf("ready\n");
    fflush(stdout);
    double end = now() + ms / 1000.0;
    int seen = 0;
    while (seen < count) {
        int left = (int)((end - now()) * 1000);
        if (left <= 0)
            return 1;
        struct pollfd p = {.fd = fd, .events = POLLIN};
        int r = poll(&p, 1, left);
        if (r < 0 && errno != EINTR)
            return 2;
        if (r <= 0)
            continue;
        struct input_event ev[16];
        ssize_t n = read(fd, ev, sizeof ev);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            fprintf(stderr, "evread: reading %s: %s\n", node, n < 0 ? strerror(errno) : "end of file");
            return 2;
        }
        for (size_t i = 0; i < (size_t)n / sizeof ev[0] && seen < count; i++) {
            if (ev[i].type != EV_KEY)
                continue;
            printf("key %d %d\n", ev[i].code, ev[i].value);
            fflush(stdout);
            seen++;
        }
    }
    return 0;
}

static int make(const char *name)
{
    int fd = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "evread: /dev/uinput: %s\n", strerror(errno));
        return 2;
    }
    struct uinput_setup setup = {.id = {.bustype = BUS_VIRTUAL, .vendor = 1, .product = 2, .version = 1}};
    snprintf(setup.name, sizeof setup.name, "%s", name);
    if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd, UI_SET_KEYBIT, KEY_A) < 0 ||
        ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0) {
        fprintf(stderr, "evread: making %s: %s\n", name, strerror(errno));
        return 2;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;)
        pause();
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "now") == 0) {
        printf("%.6f\n", now());
        return 0;
    }
    if (argc == 5 && strcmp(argv[1], "keys") == 0)
        return keys(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (argc == 3 && strcmp(argv[1], "name") == 0) {
        char name[256] = "";
        int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0)
            return 2;
        printf("%s\n", name);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "make") == 0)
        return make(argv[2]);
    fprintf(stderr, "usage: evread now | keys NODE N MS | name NODE | make NAME\n");
    return 2;
}
