// The floor: the least a program can do to turn a button edge into a key.
// One sysfs GPIO line, polled for POLLPRI; on every edge one seek, one
// one-byte read and one write that carries the key record and its SYN
// together. The records go through the uinput descriptor of a keyboard of
// its own, the same road the daemon's records take; its event node is only
// waited for, so that "ready" means a client can open it. No debounce, no tables, no
// messages. The benchmark runs it next to the daemon so that the daemon's
// figures can be read as "so much above what the kernel costs anyway".
//
// With --chip=PATH the line is offset LINE of that GPIO character device
// instead: one request for the one line with both edges, polled for POLLIN;
// on every edge one read of one event, whose id says which way the line
// went, and the same one write.
//
// With a debounce time it is the floor of a debounced loop instead: after
// an edge it waits until the line has been quiet that long (one poll with a
// time-out, restarted by every edge) and then writes the record, if the
// level differs from the one last reported. That is the least any program
// pays for debouncing with a poll time-out, timer granularity included.
//
// Usage: floor [--chip=PATH] LINE KEYCODE NAME [DEBOUNCE_MS]
// NAME is the keyboard's name. Prints "floor: ready /dev/input/eventN" once
// the keyboard's node is open; runs until killed.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

static bool writeAttribute(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == ssize_t(strlen(text));
}

static void fail(const char *what)
{
    fprintf(stderr, "floor: %s: %s\n", what, strerror(errno));
    exit(1);
}

// The event node of the uinput device named inputN in sysfs. devtmpfs makes
// the node a moment after the sysfs entry, so both are waited for.
static int openEventNode(const char *sysname, char *node, size_t size)
{
    char dirPath[128];
    snprintf(dirPath, sizeof dirPath, "/sys/devices/virtual/input/%s", sysname);
    for (int attempt = 0; attempt < 500; attempt++) {
        if (DIR *dir = opendir(dirPath)) {
            while (dirent *entry = readdir(dir)) {
                if (strncmp(entry->d_name, "event", 5) != 0)
                    continue;
                snprintf(node, size, "/dev/input/%s", entry->d_name);
                int fd = open(node, O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    closedir(dir);
                    return fd;
                }
            }
            closedir(dir);
        }
        usleep(2000);
    }
    return -1;
}

// The sysfs line, exported as an input with both edges: its value file.
static int openSysfsLine(int line)
{
    char path[64];
    // Already exported (EBUSY) is fine: the attributes below decide.
    snprintf(path, sizeof path, "%d", line);
    (void)writeAttribute("/sys/class/gpio/export", path);
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/direction", line);
    if (!writeAttribute(path, "in"))
        fail("direction");
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/edge", line);
    if (!writeAttribute(path, "both"))
        fail("edge");
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", line);
    int valueFd = open(path, O_RDONLY | O_NONBLOCK);
    if (valueFd < 0)
        fail("value");
    return valueFd;
}

// The line requested from the character device, as an input with both
// edges: the request's descriptor, and the line's level now.
static int requestChipLine(const char *chipPath, int line, char &level)
{
    int chipFd = open(chipPath, O_RDWR | O_CLOEXEC);
    if (chipFd < 0)
        fail(chipPath);
    gpio_v2_line_request request;
    memset(&request, 0, sizeof request);
    snprintf(request.consumer, sizeof request.consumer, "floor");
    request.offsets[0] = uint32_t(line);
    request.num_lines = 1;
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                           GPIO_V2_LINE_FLAG_EDGE_FALLING;
    if (ioctl(chipFd, GPIO_V2_GET_LINE_IOCTL, &request) < 0)
        fail("GPIO_V2_GET_LINE_IOCTL");
    close(chipFd);
    gpio_v2_line_values values = {0, 1};
    if (ioctl(request.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0)
        fail("GPIO_V2_LINE_GET_VALUES_IOCTL");
    level = (values.bits & 1) ? '1' : '0';
    return request.fd;
}

// The level after an edge: the value file read again from its start, or the
// direction of the one edge event read.
static bool readEdge(int fd, bool chip, char &level)
{
    if (!chip) {
        lseek(fd, 0, SEEK_SET);
        return read(fd, &level, 1) == 1;
    }
    gpio_v2_line_event event;
    if (read(fd, &event, sizeof event) != ssize_t(sizeof event))
        return false;
    level = event.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? '1' : '0';
    return true;
}

int main(int argc, char **argv)
{
    const char *chipPath = nullptr;
    if (argc > 1 && strncmp(argv[1], "--chip=", 7) == 0) {
        chipPath = argv[1] + 7;
        argc--;
        argv++;
    }
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: floor [--chip=PATH] LINE KEYCODE NAME [DEBOUNCE_MS]\n");
        return 2;
    }
    int line = atoi(argv[1]);
    int code = atoi(argv[2]);
    int debounceMs = argc == 5 ? atoi(argv[4]) : 0;

    char level;
    int lineFd;
    if (chipPath != nullptr) {
        lineFd = requestChipLine(chipPath, line, level);
    } else {
        lineFd = openSysfsLine(line);
        if (read(lineFd, &level, 1) != 1)
            fail("first read");
    }

    int uinputFd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (uinputFd < 0)
        fail("/dev/uinput");
    if (ioctl(uinputFd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(uinputFd, UI_SET_KEYBIT, code) < 0)
        fail("UI_SET_*");
    uinput_user_dev uidev;
    memset(&uidev, 0, sizeof uidev);
    snprintf(uidev.name, sizeof uidev.name, "%s", argv[3]);
    uidev.id.bustype = BUS_USB;
    if (write(uinputFd, &uidev, sizeof uidev) != ssize_t(sizeof uidev))
        fail("uinput_user_dev");
    if (ioctl(uinputFd, UI_DEV_CREATE) < 0)
        fail("UI_DEV_CREATE");
    char sysname[64] = {};
    if (ioctl(uinputFd, UI_GET_SYSNAME(sizeof sysname - 1), sysname) < 0)
        fail("UI_GET_SYSNAME");
    char node[300];
    if (openEventNode(sysname, node, sizeof node) < 0)
        fail("event node");
    printf("floor: ready %s\n", node);
    fflush(stdout);

    input_event records[2];
    memset(records, 0, sizeof records);
    records[0].type = EV_KEY;
    records[0].code = uint16_t(code);
    bool chip = chipPath != nullptr;
    pollfd entry = {lineFd, short(chip ? POLLIN : POLLPRI | POLLERR), 0};
    char reported = level;
    for (;;) {
        if (poll(&entry, 1, -1) <= 0)
            continue;
        if (!readEdge(lineFd, chip, level))
            continue;
        if (debounceMs > 0) {
            while (poll(&entry, 1, debounceMs) > 0)
                (void)readEdge(lineFd, chip, level);
            if (level == reported)
                continue;
        }
        reported = level;
        records[0].value = level == '0';
        (void)!write(uinputFd, records, sizeof records);
    }
}
