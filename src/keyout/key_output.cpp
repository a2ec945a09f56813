#include "keyout/key_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "keyout/record_layout.h"
#include "keyout/uinput_requests.h"

void fillDeviceDescription(uinput_user_dev &uidev)
{
    memset(&uidev, 0, sizeof uidev);
    strncpy(uidev.name, VIRTUAL_KEYBOARD_NAME, UINPUT_MAX_NAME_SIZE - 1);
    uidev.id.bustype = BUS_USB;
    uidev.id.vendor = 1;
    uidev.id.product = 1;
    uidev.id.version = 1;
}

// Joins a path into a fixed buffer; a name that would not fit is refused
// rather than cut, since a cut path could name another file.
template <size_t N>
static bool joinPath(char (&path)[N], const char *prefix, const char *name, const char *suffix = "")
{
    size_t prefixLength = strlen(prefix), nameLength = strlen(name), suffixLength = strlen(suffix);
    if (prefixLength + nameLength + suffixLength >= N)
        return false;
    memcpy(path, prefix, prefixLength);
    memcpy(path + prefixLength, name, nameLength);
    memcpy(path + prefixLength + nameLength, suffix, suffixLength + 1);
    return true;
}

static int isEventNode(const dirent *entry)
{
    char path[NODE_PATH_SIZE];
    return strncmp(entry->d_name, "event", 5) == 0 &&
           joinPath(path, "/dev/input/", entry->d_name);
}

static void freeListing(dirent **list, int count)
{
    for (int i = 0; i < count; i++)
        free(list[i]);
    free(list);
}

bool findEventNode(const char *sysname, char (&path)[NODE_PATH_SIZE])
{
    path[0] = '\0';
    // The kernel names input devices "inputN"; anything else, or a name
    // that could lead out of the directory, is not one of them.
    if (strncmp(sysname, "input", 5) != 0 || strchr(sysname, '/') != nullptr)
        return false;
    char devicePath[NODE_PATH_SIZE];
    if (!joinPath(devicePath, "/sys/devices/virtual/input/", sysname))
        return false;
    dirent **nodes = nullptr;
    int nodeCount = scandir(devicePath, &nodes, isEventNode, nullptr);
    // One evdev handler per device: its node is the only eventN child.
    if (nodeCount > 0)
        joinPath(path, "/dev/input/", nodes[0]->d_name);
    if (nodeCount >= 0)
        freeListing(nodes, nodeCount);
    return path[0] != '\0';
}

KeyOutput::KeyOutput()
{
    memset(&keyEvent_, 0, sizeof keyEvent_);
    memset(&synEvent_, 0, sizeof synEvent_);
    keyEvent_.type = EV_KEY;
}

const char *KeyOutput::createVirtualKeyboard(const PinMap &map, const Log &log)
{
    // Failed bit requests only narrow what the keyboard offers.
    uinputSetBit(uinputFd_, UI_SET_EVBIT, EV_KEY);
    for (int32_t code : map.pinKey)
        if (isKeyCode(code))
            uinputSetBit(uinputFd_, UI_SET_KEYBIT, code);
    if (isKeyCode(map.comboKey))
        uinputSetBit(uinputFd_, UI_SET_KEYBIT, map.comboKey);

    uinput_user_dev uidev;
    fillDeviceDescription(uidev);
    if (write(uinputFd_, &uidev, sizeof uidev) < 0)
        return "write failed";
    if (uinputCreate(uinputFd_) < 0)
        return "DEV_CREATE failed";
    say(log.level > 2, "%s: uidev init OK\n", log.programName);
    return nullptr;
}

const char *KeyOutput::setUp(const PinMap &map, const Log &log)
{
    uinputFd_ = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (uinputFd_ < 0) {
        openError_ = errno;
        snprintf(message_, sizeof message_, "Can't open /dev/uinput: %s", strerror(openError_));
        return message_;
    }
    if (const char *error = createVirtualKeyboard(map, log))
        return error;
    // Only the node of the keyboard just made: another device's node would
    // put our keys into someone else's input.
    char sysname[NODE_PATH_SIZE] = "";
    char node[NODE_PATH_SIZE];
    if (uinputSysname(uinputFd_, sysname, sizeof sysname) >= 0 && findEventNode(sysname, node))
        eventFd_ = open(node, O_WRONLY | O_NONBLOCK);
    // uinput takes the records as well: they reach the same device.
    keyFd_ = eventFd_ >= 0 ? eventFd_ : uinputFd_;
    say(eventFd_ >= 0 && log.level > 2, "%s: SDL2 init OK\n", log.programName);
    return nullptr;
}

void KeyOutput::release()
{
    keyFd_ = -1;
    if (eventFd_ >= 0) {
        close(eventFd_);
        eventFd_ = -1;
    }
    if (uinputFd_ >= 0) {
        uinputDestroy(uinputFd_);
        close(uinputFd_);
        uinputFd_ = -1;
    }
}

void KeyOutput::key(int32_t code, int32_t value)
{
    keyEvent_.code = static_cast<uint16_t>(code);
    keyEvent_.value = value;
    // A lost record is not retried; with no output open keyFd_ is -1.
    ssize_t written = write(keyFd_, &keyEvent_, sizeof keyEvent_);
    (void)written;
}

void KeyOutput::syn()
{
    ssize_t written = write(keyFd_, &synEvent_, sizeof synEvent_);
    (void)written;
}
