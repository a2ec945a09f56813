#include "keyout/key_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "keyout/record_layout.h"

int32_t uinputFd = -1;
int32_t eventFd = -1;
int32_t keyFd = -1;

static const char VIRTUAL_INPUT_DIR[] = "/sys/devices/virtual/input";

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

static bool startsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int isOurInputDevice(const dirent *entry)
{
    if (strncmp(entry->d_name, "input", 5) != 0)
        return 0;
    char path[NODE_PATH_SIZE];
    if (!joinPath(path, "/sys/devices/virtual/input/", entry->d_name, "/name"))
        return 0;
    char line[NODE_PATH_SIZE] = "";
    // A name file that cannot be read counts as an empty name.
    if (FILE *nameFile = fopen(path, "r")) {
        if (fgets(line, sizeof line, nameFile) == nullptr)
            line[0] = '\0';
        fclose(nameFile);
    }
    return startsWith(line, programName);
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

static void findNodeOfOurDevice(char (&path)[NODE_PATH_SIZE])
{
    dirent **devices = nullptr;
    int deviceCount = scandir(VIRTUAL_INPUT_DIR, &devices, isOurInputDevice, nullptr);
    if (deviceCount <= 0) {
        free(devices);
        return;
    }
    char devicePath[NODE_PATH_SIZE];
    if (joinPath(devicePath, "/sys/devices/virtual/input/", devices[0]->d_name)) {
        dirent **nodes = nullptr;
        int nodeCount = scandir(devicePath, &nodes, isEventNode, nullptr);
        if (nodeCount > 0)
            joinPath(path, "/dev/input/", nodes[0]->d_name);
        if (nodeCount >= 0)
            freeListing(nodes, nodeCount);
    }
    freeListing(devices, deviceCount);
}

void findEventNode(char (&path)[NODE_PATH_SIZE])
{
    path[0] = '\0';
    findNodeOfOurDevice(path);
    if (path[0] != '\0')
        return;
    for (int number = 99; number >= 0; number--) {
        struct stat status;
        snprintf(path, NODE_PATH_SIZE, "/dev/input/event%d", number);
        if (stat(path, &status) == 0)
            return;
    }
    snprintf(path, NODE_PATH_SIZE, "/dev/input/event0");
}

static void createVirtualKeyboard()
{
    // Failed bit requests only narrow what the keyboard offers.
    ioctl(uinputFd, UI_SET_EVBIT, EV_KEY);
    for (int32_t code : pinKey)
        if (isKeyCode(code))
            ioctl(uinputFd, UI_SET_KEYBIT, code);
    if (isKeyCode(comboKey))
        ioctl(uinputFd, UI_SET_KEYBIT, comboKey);

    uinput_user_dev uidev;
    fillDeviceDescription(uidev);
    if (write(uinputFd, &uidev, sizeof uidev) < 0)
        failAndExit("write failed");
    if (ioctl(uinputFd, UI_DEV_CREATE) < 0)
        failAndExit("DEV_CREATE failed");
    say(debugLevel > 2, "%s: uidev init OK\n", programName);
}

void setUpKeyOutput()
{
    uinputFd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (uinputFd >= 0)
        createVirtualKeyboard();
    char node[NODE_PATH_SIZE];
    findEventNode(node);
    eventFd = open(node, O_WRONLY | O_NONBLOCK);
    keyFd = eventFd >= 0 ? eventFd : uinputFd;
    say(eventFd >= 0 && debugLevel > 2, "%s: SDL2 init OK\n", programName);
}

void releaseKeyOutput()
{
    keyFd = -1;
    if (eventFd >= 0) {
        close(eventFd);
        eventFd = -1;
    }
    if (uinputFd >= 0) {
        ioctl(uinputFd, UI_DEV_DESTROY);
        close(uinputFd);
        uinputFd = -1;
    }
}
