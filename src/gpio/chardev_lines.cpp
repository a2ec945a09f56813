/*
 * Turns the pin map into one line request to the kernel and keeps it going while its chip comes
 * and goes. Set-up opens a dropped chip again, builds the request, notes which line stands at
 * which request index and reads the first levels. From then on the descriptor in entries_[0] tells
 * whether a request stands: level reads and edge switches fail while it is -1. Level values and
 * attribute masks count by request index, line information and edge events by line offset, so the
 * two numberings must be kept apart. A request ends in release(), or in a drop that closes the
 * chip as well.
 */
#include "gpio/chardev_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

#include "gpio/chardev_requests.h"

// The bias of an input line: the map's pull for it.
static uint64_t lineBias(const PinMap &map, int line)
{
    // Pull-down is tested first, so it wins should a line be in both masks; a line in neither gets
    // the pull-up.
    return (map.pullDownMask() >> line) & 1u ? GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN
           : (map.noPullMask() >> line) & 1u ? GPIO_V2_LINE_FLAG_BIAS_DISABLED
                                             : GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
}

// GND_MARK divides the map's codes: from it upwards a line is a driven ground, below it an input.
// A ground's flags are the output flag alone, which buildLineRequest() compares with to find the
// lines to hold at 0.
static uint64_t lineFlags(const PinMap &map, int line)
{
    if (map.pinKey[line] >= GND_MARK)
        return GPIO_V2_LINE_FLAG_OUTPUT;
    uint64_t edges = map.isSignalLine(line) ? GPIO_V2_LINE_FLAG_EDGE_FALLING
                                             : GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    return GPIO_V2_LINE_FLAG_INPUT | lineBias(map, line) | edges;
}

int buildLineRequest(const PinMap &map, gpio_v2_line_request &request)
{
    // The kernel refuses a request whose padding is not zero. Clearing it all also starts
    // num_attrs at 0, which the search below counts from.
    memset(&request, 0, sizeof request);
    snprintf(request.consumer, sizeof request.consumer, "%s", LINE_CONSUMER);
    gpio_v2_line_config &config = request.config;
    // Buttons pulled up are the default; each other kind of line has an
    // attribute of its own, at most five of them and the ground's values.
    config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                   GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    uint32_t used = map.socLinesInUse();
    uint64_t groundBits = 0;
    int count = 0;
    for (int line = 0; line < SOC_LINES; line++) {
        if (((used >> line) & 1u) == 0)
            continue;
        uint64_t flags = lineFlags(map, line);
        if (flags == GPIO_V2_LINE_FLAG_OUTPUT)
            groundBits |= 1ull << count;
        if (flags != config.flags) {
            // Lines with equal flags share an attribute: the search stops at the one that has
            // them, or at num_attrs, the next free slot. If the first lines to differ are two
            // grounds at indexes 2 and 5, the first opens attribute 0 with mask 0x4 and the second
            // makes that mask 0x24.
            uint32_t a = 0;
            while (a < config.num_attrs && config.attrs[a].attr.flags != flags)
                a++;
            config.attrs[a].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
            config.attrs[a].attr.flags = flags;
            config.attrs[a].mask |= 1ull << count;
            config.num_attrs = a == config.num_attrs ? a + 1 : config.num_attrs;
        }
        request.offsets[count++] = uint32_t(line);
    }
    request.num_lines = uint32_t(count);
    // Added after the loop, when groundBits is complete. The search above compares attr.flags,
    // which shares its storage with attr.values, so a values entry must not stand among those it
    // looks through.
    if (groundBits != 0) {
        gpio_v2_line_config_attribute &values = config.attrs[config.num_attrs++];
        values.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        values.attr.values = 0;
        values.mask = groundBits;
    }
    request.event_buffer_size = 0; // the kernel's default, 16 per line
    return count;
}

void buildEdgeConfig(int index, uint64_t bias, bool on, gpio_v2_line_config &config)
{
    memset(&config, 0, sizeof config);
    gpio_v2_line_config_attribute &a = config.attrs[config.num_attrs++];
    a.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    a.attr.flags = GPIO_V2_LINE_FLAG_INPUT | bias |
                   (on ? GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING : 0);
    // The bit is the request index, not the line number: index 3 gives 0x8. The other lines fall
    // back to config.flags, left at 0.
    a.mask = 1ull << index;
}

// The message for a board without its chip names every one of them.
static_assert(std::size(SOC_CHIPS) == 3);

namespace {

// On success the open descriptor passes to the caller, who keeps or closes it. On failure fd is
// -1, so openChip() can let it write straight into chipFd_.
bool readChipInfo(const char *path, int &fd, gpiochip_info &info)
{
    fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (gpioChipInfo(fd, info) != 0) {
        close(fd);
        fd = -1;
        return false;
    }
    return true;
}

// At least one digit, and nothing else, must follow the prefix: "gpiochip10" passes, while
// "gpiochip" and "gpiochip1a" do not and are looked up as labels.
bool isGpioChipName(const char *name)
{
    if (strncmp(name, "gpiochip", 8) != 0 || name[8] == '\0')
        return false;
    for (const char *c = name + 8; *c != '\0'; c++)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

} // namespace

// Opens nothing: with chipDropped_ set, the first reopenChip() takes the same way as after a lost
// chip. A path or a gpiochipN name fixes nodePath_; for a label it keeps the pattern it began
// with.
const char *ChardevLines::nameChip(const char *name)
{
    chipName_ = name;
    chipDropped_ = true;
    // Five of the 64 bytes are kept back for "/dev/", so a name of 59 characters or more is
    // refused.
    if (strlen(name) >= sizeof chipPath_ - 5) {
        snprintf(message_, sizeof message_, "GPIO chip name too long");
        return message_;
    }
    if (name[0] == '/')
        snprintf(nodePath_, sizeof nodePath_, "%.63s", name);
    else if (isGpioChipName(name))
        snprintf(nodePath_, sizeof nodePath_, "/dev/%.50s", name);
    return nullptr;
}

// A path or gpiochipN name is opened directly, anything else is searched for by label. No chip may
// be open on entry, as the search takes a chipFd_ of 0 or more for a chip found.
const char *ChardevLines::openChip(const char *name, const Log &log)
{
    gpiochip_info info{};
    chipName_ = name;
    if (name != nullptr && strlen(name) >= sizeof chipPath_ - 5) {
        snprintf(message_, sizeof message_, "GPIO chip name too long");
        return message_;
    }
    if (name != nullptr && (name[0] == '/' || isGpioChipName(name))) {
        if (name[0] == '/')
            snprintf(chipPath_, sizeof chipPath_, "%.63s", name);
        else
            snprintf(chipPath_, sizeof chipPath_, "/dev/%.50s", name);
        if (!readChipInfo(chipPath_, chipFd_, info)) {
            lastError_ = errno;
            snprintf(message_, sizeof message_, "Can't open GPIO chip %s: %s", chipPath_,
                     strerror(errno));
            return message_;
        }
    } else {
        // By label: the one named, or the SoC's pin controller.
        DIR *dev = opendir("/dev");
        char refused[64] = ""; // a chip we may not open: maybe the one
        while (dirent *entry = dev != nullptr ? readdir(dev) : nullptr) {
            if (!isGpioChipName(entry->d_name))
                continue;
            char path[sizeof "/dev/" + sizeof entry->d_name];
            snprintf(path, sizeof path, "/dev/%s", entry->d_name);
            int fd;
            if (!readChipInfo(path, fd, info)) {
                if (errno == EACCES || errno == EPERM) {
                    // The search goes on, since a later chip may still match. Only when none does
                    // is this refusal reported, in place of a chip not found.
                    lastError_ = errno;
                    snprintf(refused, sizeof refused, "%.63s", path);
                }
                continue;
            }
            if (name != nullptr ? strcmp(info.label, name) == 0 : isSocChipLabel(info.label, false)) {
                chipFd_ = fd;
                snprintf(chipPath_, sizeof chipPath_, "%.63s", path);
                break;
            }
            close(fd);
        }
        if (dev != nullptr)
            closedir(dev);
        if (chipFd_ < 0) {
            if (refused[0] != '\0')
                snprintf(message_, sizeof message_, "Can't open GPIO chip %s: %s", refused,
                         strerror(lastError_));
            else if (name != nullptr)
                snprintf(message_, sizeof message_, "Can't find a GPIO chip labelled '%s'", name);
            else
                snprintf(message_, sizeof message_,
                         "Can't find the SoC's GPIO chip (%s, %s or %s); name one with --chip",
                         SOC_CHIPS[0].label, SOC_CHIPS[1].label, SOC_CHIPS[2].label);
            return message_;
        }
    }
    snprintf(chipLabel_, sizeof chipLabel_, "%s", info.label);
    // Kept for describeRequestError(), which picks out the offsets that are not below this count.
    chipLines_ = info.lines;
    log.lifecycle("GPIO chip %s '%s', %u lines\n", chipPath_, chipLabel_, info.lines);
    return nullptr;
}

// To be called while this object holds no request: its own lines would be reported as in use too.
// A chip that does not open gives 0, no busy lines.
uint32_t ChardevLines::busyLines(uint32_t wanted, const Log &log)
{
    if (!reopenChip(log))
        return 0;
    uint32_t busy = 0;
    bool heldByService = false;
    for (int line = 0; line < SOC_LINES; line++) {
        if (((wanted >> line) & 1u) == 0)
            continue;
        gpio_v2_line_info info{};
        info.offset = uint32_t(line);
        if (gpioLineInfo(chipFd_, info) != 0) {
            log.always("GPIO%02d skipped: not a line of %s '%s' (%s)\n", line, chipPath_, chipLabel_,
                       strerror(errno));
        } else if (info.flags & GPIO_V2_LINE_FLAG_USED) {
            heldByService = heldByService || strcmp(info.consumer, LINE_CONSUMER) == 0;
            if (info.consumer[0] != '\0')
                log.always("GPIO%02d skipped: in use by \"%s\"\n", line, info.consumer);
            else
                log.always("GPIO%02d skipped: in use by the kernel\n", line);
        } else {
            // Only free lines leave here, so the bit below is set both for a line in use and for
            // one the chip would not describe.
            continue;
        }
        busy |= 1u << line;
    }
    // Our own name on a line: the daemon runs, as the service most likely.
    if (heldByService)
        log.always("stop the service first: systemctl stop quillmox\n");
    return busy;
}

// The kernel's errno names no line, so each requested line is looked up again to find the cause.
// This needs offsetOf_ and lineCount_ as they were for the refused request, and the chip still
// open.
const char *ChardevLines::describeRequestError(int error)
{
    lastError_ = error;
    // Name the lines someone else holds, as the kernel reports them.
    char busy[120] = "";
    size_t used = 0;
    for (int i = 0; i < lineCount_; i++) {
        gpio_v2_line_info info{};
        info.offset = offsetOf_[i];
        if (gpioLineInfo(chipFd_, info) != 0 ||
            (info.flags & GPIO_V2_LINE_FLAG_USED) == 0)
            continue;
        // Entries read like "17 (used by spi0), 22", the second having no consumer name. One that
        // does not fit ends the list, cut short but still terminated.
        int n = snprintf(busy + used, sizeof busy - used, "%s%u%s%s%s", used ? ", " : "",
                         info.offset, info.consumer[0] ? " (used by " : "", info.consumer,
                         info.consumer[0] ? ")" : "");
        if (n < 0 || size_t(n) >= sizeof busy - used)
            break;
        used += size_t(n);
    }
    // An offset past the chip's last line is refused with EINVAL too.
    char pastEnd[120] = "";
    used = 0;
    for (int i = 0; i < lineCount_; i++) {
        if (offsetOf_[i] < chipLines_)
            continue;
        int n = snprintf(pastEnd + used, sizeof pastEnd - used, "%s%u", used ? ", " : "", offsetOf_[i]);
        if (n < 0 || size_t(n) >= sizeof pastEnd - used)
            break;
        used += size_t(n);
    }
    if (error == EINVAL && pastEnd[0] != '\0')
        snprintf(message_, sizeof message_, "Can't request GPIO line %s of %s '%s': the chip has only %u lines",
                 pastEnd, chipPath_, chipLabel_, chipLines_);
    else if (error == ENOTTY || error == EINVAL)
        snprintf(message_, sizeof message_,
                 "Can't request GPIO lines of %s '%s': %s (kernel without GPIO uAPI v2?)",
                 chipPath_, chipLabel_, strerror(error));
    else if (busy[0] != '\0')
        snprintf(message_, sizeof message_, "Can't request GPIO line %s of %s '%s': %s", busy,
                 chipPath_, chipLabel_, strerror(error));
    else
        snprintf(message_, sizeof message_, "Can't request GPIO lines of %s '%s': %s", chipPath_,
                 chipLabel_, strerror(error));
    return message_;
}

// An earlier request must be released first, since its descriptor in entries_[0] is overwritten
// here. nullptr does not mean that lines were requested: a chip still awaited and a map without
// lines return it too.
const char *ChardevLines::setUp(const PinMap &map, const Log &log, uint32_t &pressedLines)
{
    pressedLines = 0;
    lineCount_ = 0;
    if (!reopenChip(log))
        return nullptr;
    gpio_v2_line_request request;
    lineCount_ = buildLineRequest(map, request);
    inputBits_ = pulledBits_ = unpulledBits_ = 0;
    highLines_ = map.pullDownMask();
    uint32_t pulled = map.pullUpMask() | highLines_;
    for (int i = 0; i < lineCount_; i++) {
        uint32_t line = request.offsets[i];
        offsetOf_[i] = line;
        if (map.pinKey[line] < GND_MARK)
            inputBits_ |= 1ull << i;
        if ((pulled >> line) & 1u)
            pulledBits_ |= 1ull << i;
        if ((map.noPullMask() >> line) & 1u)
            unpulledBits_ |= 1ull << i;
    }
    if (lineCount_ == 0)
        return nullptr;
    if (gpioRequestLines(chipFd_, request) != 0) {
        // Saved at once, because the look-ups for the message make system calls that may change
        // errno.
        int error = errno;
        // The message names the busy lines among those asked for: before
        // the count goes.
        const char *message = describeRequestError(error);
        lineCount_ = 0;
        return message;
    }
    // From here the request's descriptor belongs to this entry, until release() or dropRequest()
    // closes it.
    entries_[0] = pollfd{request.fd, POLLIN, 0};
    // Unread levels stay released; the sampling pass reads them again.
    (void)readLevels(pressedLines);
    return nullptr;
}

ssize_t ChardevLines::readEvents()
{
    ssize_t got = read(entries_[0].fd, events_, sizeof events_);
    // An interrupted or empty read counts as no events. Only a real failure gives -1, on which
    // readEdges() drops the whole request.
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    // The kernel hands over whole events of 48 bytes, so 96 bytes are two. Events beyond the
    // buffer stay queued and make the next poll ready again.
    return got / ssize_t(sizeof events_[0]);
}

void ChardevLines::dropRequest(int error, const Log &log)
{
    log.problem("can't read GPIO chip %s '%s': %s; its lines dropped until the next reload (not fatal, "
                "continuing)\n",
                chipPath_, chipLabel_, strerror(error));
    close(entries_[0].fd);
    // poll() passes over a negative descriptor, so the dead request no longer wakes the loop.
    entries_[0] = pollfd{-1, 0, 0};
    lineCount_ = 0;
    // The chip's descriptor is as dead as the request's; closing it lets the
    // kernel free the device, so a chip that comes back may take its name.
    if (chipFd_ >= 0)
        close(chipFd_);
    chipFd_ = -1;
    chipDropped_ = true;
}

bool ChardevLines::reopenChip(const Log &log)
{
    // The chip that went away may be back, as a new device. Until its node
    // is there and udev has given it its access, every error is a wait.
    if (!chipDropped_)
        return true;
    // The text is only logged, not handed on, which keeps a missing chip from being fatal in
    // setUp().
    const char *error = openChip(chipName_, log);
    chipDropped_ = error != nullptr;
    if (chipDropped_ && !missingTold_)
        log.problem("%s; its lines wait for it (not fatal, continuing)\n", error);
    // Three failed loads in a row give one message. A successful open clears the flag, so the next
    // loss is told again.
    missingTold_ = chipDropped_;
    return !chipDropped_;
}

// On failure pressedLines is left untouched, which is why setUp() clears it beforehand. INT lines
// are among the inputs, so a low one has its bit set as well.
bool ChardevLines::readLevels(uint32_t &pressedLines) const
{
    if (entries_[0].fd < 0)
        return false;
    gpio_v2_line_values values{};
    values.mask = inputBits_;
    if (gpioReadValues(entries_[0].fd, values) != 0)
        return false;
    // A button to ground pulls its line low: a 0 among the inputs is
    // pressed; a 1 on a line pulled down.
    uint32_t pressed = 0;
    // Pressed means that the level equals the line's bit in highLines_: 0 for a line pulled up or
    // left unpulled, 1 for one pulled down. The level is found by index, the other bit by line
    // number.
    for (int i = 0; i < lineCount_; i++)
        if ((inputBits_ >> i) & 1u && ((values.bits >> i) & 1u) == ((highLines_ >> offsetOf_[i]) & 1u))
            pressed |= 1u << offsetOf_[i];
    pressedLines = pressed;
    return true;
}

bool ChardevLines::watchEdges(int line, bool on) const
{
    if (entries_[0].fd < 0)
        return false;
    for (int i = 0; i < lineCount_; i++) {
        if (offsetOf_[i] != uint32_t(line))
            continue;
        // The new flags replace the line's old ones, so its bias is given again along with the
        // edges. highLines_ is shifted by line number, unpulledBits_ by request index.
        gpio_v2_line_config config;
        // Only a button's edges go off: it is pulled one of the three ways.
        uint64_t bias = (highLines_ >> line) & 1u   ? GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN
                        : (unpulledBits_ >> i) & 1u ? GPIO_V2_LINE_FLAG_BIAS_DISABLED
                                                    : GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
        buildEdgeConfig(i, bias, on, config);
        return gpioSetLineConfig(entries_[0].fd, config) == 0;
    }
    return false;
}

// The chip's descriptor stays open, so the next setUp() can request lines again at once. A second
// call finds the entry at -1 and does nothing.
void ChardevLines::release()
{
    pollfd &entry = entries_[0];
    if (entry.fd < 0)
        return;
    // Every line an input without bias, as we found it: a ground line stops
    // driving, a pulled line floats again. Then the lines are given back.
    gpio_v2_line_config config{};
    config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    // With three lines and pulledBits_ 0x3, unpulled is 0x4. Sixty-four lines are a case apart,
    // because shifting a 64-bit value by 64 is undefined.
    uint64_t unpulled = ~pulledBits_ & (lineCount_ == 64 ? ~0ull : (1ull << lineCount_) - 1);
    if (unpulled != 0) {
        // Lines we never pulled, the grounds among them, become plain inputs with no word about
        // bias; the default above switches it off for the pulled ones.
        config.num_attrs = 1;
        config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
        config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_INPUT;
        config.attrs[0].mask = unpulled;
    }
    // A refusal changes nothing here: closing still frees the lines.
    (void)gpioSetLineConfig(entry.fd, config);
    close(entry.fd);
    entry = pollfd{-1, 0, 0};
    lineCount_ = 0;
}
