/*
 * Answers GPIO character device requests from one global record, fakeChardev, which a test fills
 * with chips and levels and reads back. Chip requests resolve their descriptor to a path and look
 * for a chip with that node. A line request hands out the read end of a new pipe and keeps the
 * write end; value and config requests accept only a descriptor of the latest such pipe, so a new
 * request retires the one before.
 */
#include "fake_chardev.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gpio/chardev_requests.h"

FakeChardev fakeChardev;

void resetFakeChardev()
{
    // Closed before the record is overwritten, which would lose the number and leave the pipe end
    // open. The read end stays with whoever made the request.
    if (fakeChardev.eventWriter >= 0)
        close(fakeChardev.eventWriter);
    fakeChardev = FakeChardev{};
}

namespace {

// The chip whose node fd is open on; nullptr, with errno set as the kernel
// sets it, for a descriptor that is not open or is no chip.
FakeGpioChip *chipOn(int fd)
{
    char link[32], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, so one byte is kept back for it. A descriptor that is not open
    // has no entry here, hence EBADF.
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0) {
        errno = EBADF;
        return nullptr;
    }
    path[length] = '\0';
    for (FakeGpioChip &chip : fakeChardev.chips)
        if (chip.node == path)
            return &chip;
    errno = ENOTTY;
    return nullptr;
}

// Compares inode numbers, as a pipe has no path to match; requestPipe 0 means no request was made
// yet.
bool isRequest(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        errno = EBADF;
        return false;
    }
    if (fakeChardev.requestPipe == 0 || !S_ISFIFO(status.st_mode) || status.st_ino != fakeChardev.requestPipe) {
        errno = ENOTTY;
        return false;
    }
    return true;
}

} // namespace

int gpioChipInfo(int chipFd, gpiochip_info &info)
{
    FakeGpioChip *chip = chipOn(chipFd);
    if (chip == nullptr)
        return -1;
    memset(&info, 0, sizeof info);
    snprintf(info.name, sizeof info.name, "%s", chip->node.c_str() + strlen("/dev/"));
    snprintf(info.label, sizeof info.label, "%s", chip->label.c_str());
    info.lines = chip->lines;
    return 0;
}

int gpioLineInfo(int chipFd, gpio_v2_line_info &info)
{
    FakeGpioChip *chip = chipOn(chipFd);
    if (chip == nullptr)
        return -1;
    if (info.offset >= chip->lines) {
        errno = EINVAL;
        return -1;
    }
    // The caller passes the offset in the struct that is about to be cleared for the answer.
    uint32_t offset = info.offset;
    memset(&info, 0, sizeof info);
    info.offset = offset;
    auto holder = chip->holders.find(offset);
    if (holder != chip->holders.end()) {
        info.flags = GPIO_V2_LINE_FLAG_USED;
        snprintf(info.consumer, sizeof info.consumer, "%s", holder->second.c_str());
    }
    return 0;
}

int gpioRequestLines(int chipFd, gpio_v2_line_request &request)
{
    FakeGpioChip *chip = chipOn(chipFd);
    if (chip == nullptr)
        return -1;
    // Every line is checked before anything changes, so a refused request leaves the previous one
    // working.
    for (uint32_t i = 0; i < request.num_lines; i++) {
        if (request.offsets[i] >= chip->lines) {
            errno = EINVAL;
            return -1;
        }
        if (chip->holders.count(request.offsets[i]) != 0) {
            errno = EBUSY;
            return -1;
        }
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct stat status;
    fstat(ends[0], &status);
    if (fakeChardev.eventWriter >= 0)
        close(fakeChardev.eventWriter);
    fakeChardev.eventWriter = ends[1];
    fakeChardev.requestPipe = status.st_ino;
    request.fd = ends[0];
    fakeChardev.requests.push_back(request);
    return 0;
}

int gpioReadValues(int requestFd, gpio_v2_line_values &values)
{
    if (!isRequest(requestFd))
        return -1;
    // Bit i is the i-th line requested, not offset i: levels 0b101 with mask 0b011 give 0b001.
    values.bits = fakeChardev.levels & values.mask;
    return 0;
}

int gpioSetLineConfig(int requestFd, const gpio_v2_line_config &config)
{
    if (!isRequest(requestFd))
        return -1;
    fakeChardev.configs.push_back(config);
    return 0;
}
