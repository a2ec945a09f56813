/*
 * Creates a virtual keyboard and the gamepads a pin map uses through /dev/uinput, then writes key,
 * axis and sync records to them. setUp() compares each open pad with a fresh describeDevice()
 * result, destroys what differs, and has createDevice() build what is needed. offerBits() feeds
 * both the stored description and the kernel requests, so the two work from one list. key() and
 * axis() also note what they sent in down_ and axisAt_, which releaseUnheld() reads after a set-up
 * to let go of stale keys and directions on the pads kept.
 */
#include "keyout/key_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

#include "analog/axis_map.h"
#include "keyout/record_layout.h"
#include "keyout/uinput_requests.h"

void fillDeviceDescription(uinput_user_dev &uidev)
{
    // The clearing also terminates the name, since strncpy below stops one byte short of the field
    // and adds no terminator to a name that fills it.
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
    // N counts the terminator, hence >= and not >. "/dev/input/" (11) with "event12" (7) makes 18
    // characters and needs 19 bytes.
    if (prefixLength + nameLength + suffixLength >= N)
        return false;
    memcpy(path, prefix, prefixLength);
    memcpy(path + prefixLength, name, nameLength);
    // One byte more than the suffix brings its terminator along, so an empty suffix still ends the
    // path.
    memcpy(path + prefixLength + nameLength, suffix, suffixLength + 1);
    return true;
}

static int isEventNode(const dirent *entry)
{
    char path[NODE_PATH_SIZE];
    // The join is only a test of length: an entry whose node path would not fit is filtered out
    // here, so findEventNode() can join the entry it gets without checking again.
    return strncmp(entry->d_name, "event", 5) == 0 &&
           joinPath(path, "/dev/input/", entry->d_name);
}

static void freeListing(dirent **list, int count)
{
    // scandir() allocates each entry and the array separately, so the entries go first, while the
    // array still points to them.
    for (int i = 0; i < count; i++)
        free(list[i]);
    free(list);
}

bool findEventNode(const char *sysname, char (&path)[NODE_PATH_SIZE])
{
    // Emptied before the first return, so each refusal leaves it empty; the last line reads
    // success from it.
    path[0] = '\0';
    // The kernel names input devices "inputN"; anything else, or a name
    // that could lead out of the directory, is not one of them.
    if (strncmp(sysname, "input", 5) != 0 || strchr(sysname, '/') != nullptr)
        return false;
    char devicePath[NODE_PATH_SIZE];
    if (!joinPath(devicePath, "/sys/devices/virtual/input/", sysname))
        return false;
    dirent **nodes = nullptr;
    // A failed scan returns -1 and leaves no list to free, while an empty one returns 0 and still
    // has its array, hence > 0 and >= 0 below.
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
    // All zero is already a whole sync record (EV_SYN, SYN_REPORT, value 0), so syn() sends it as
    // it is.
    memset(&synEvent_, 0, sizeof synEvent_);
}

void fillPadDescription(uinput_user_dev &uidev, int pad, bool stick)
{
    memset(&uidev, 0, sizeof uidev);
    snprintf(uidev.name, UINPUT_MAX_NAME_SIZE, VIRTUAL_PAD_NAME, pad);
    uidev.id.bustype = BUS_USB;
    uidev.id.vendor = PAD_VENDOR;
    uidev.id.product = PAD_PRODUCT;
    uidev.id.version = PAD_VERSION;
    for (int axis : {stick ? ABS_X : ABS_HAT0X, stick ? ABS_Y : ABS_HAT0Y}) {
        uidev.absmin[axis] = -1;
        uidev.absmax[axis] = 1;
    }
}

void fillPadAxes(uinput_user_dev &uidev, const PinMap &map, int pad)
{
    for (int a = 0; a < map.axisCount; a++) {
        const AnalogAxis &axis = map.axes[a];
        if (axis.pad != pad)
            continue;
        // The range depends on the type of the converter that reads the axis as well as on the
        // axis itself.
        AxisRange range = axisRange(axis, map.converters[axis.converter].type);
        uint16_t code = AXIS_KIND_TABLE[axis.kind].code;
        uidev.absmin[code] = range.min;
        uidev.absmax[code] = range.max;
        uidev.absfuzz[code] = range.fuzz;
        uidev.absflat[code] = range.flat;
    }
}

// What a device offers, one bit request at a time: offer(request, bit) for
// each, in the order they go to uinput.
template <class Offer>
static void offerBits(int device, const PinMap &map, Offer &&offer)
{
    offer(UI_SET_EVBIT, EV_KEY);
    if (device != KEYBOARD) {
        for (int32_t code : GAMEPAD_BUTTONS)
            offer(UI_SET_KEYBIT, code);
        offer(UI_SET_EVBIT, EV_ABS);
        bool stick = map.padHasStick(device);
        offer(UI_SET_ABSBIT, stick ? ABS_X : ABS_HAT0X);
        offer(UI_SET_ABSBIT, stick ? ABS_Y : ABS_HAT0Y);
        for (int a = 0; a < map.axisCount; a++)
            if (map.axes[a].pad == device)
                offer(UI_SET_ABSBIT, AXIS_KIND_TABLE[map.axes[a].kind].code);
    }
    for (int pin = 0; pin < PIN_COUNT; pin++) {
        int32_t code = map.pinKey[pin];
        // On a pad the d-pad codes move the two axes offered above and so are no buttons; on the
        // keyboard the same codes stay keys.
        if (isKeyCode(code) && map.pinDevice[pin] == device && !(device != KEYBOARD && isDpadCode(code)))
            offer(UI_SET_KEYBIT, code);
    }
    if (isKeyCode(map.comboKey) && map.comboDevice == device)
        offer(UI_SET_KEYBIT, map.comboKey);
    for (int h = 0; h < map.hotkeyCount; h++) {
        if (map.hotkeys[h].device == device)
            offer(UI_SET_KEYBIT, map.hotkeys[h].key);
        // A tapKey of 0 means the hotkey has none. A code that several pins or hotkeys share is
        // offered more than once, which only sets the same bit again.
        if (map.hotkeys[h].tapKey != 0 && map.hotkeys[h].tapDevice == device)
            offer(UI_SET_KEYBIT, map.hotkeys[h].tapKey);
    }
    for (int e = 0; e < map.encoderCount; e++) {
        if (map.encoders[e].deviceCw == device)
            offer(UI_SET_KEYBIT, map.encoders[e].keyCw);
        if (map.encoders[e].deviceCcw == device)
            offer(UI_SET_KEYBIT, map.encoders[e].keyCcw);
    }
}

static bool hasBit(const uint64_t *words, int bit)
{
    // BTN_SOUTH is 304: word 304 / 64 = 4, bit 304 % 64 = 48.
    return (words[bit / 64] >> (bit % 64)) & 1u;
}

static void setBit(uint64_t *words, int bit, bool on)
{
    // The 1 must be 64 bits wide before the shift, since shifting a plain int by 32 or more is
    // undefined.
    uint64_t mask = uint64_t(1) << (bit % 64);
    words[bit / 64] = on ? words[bit / 64] | mask : words[bit / 64] & ~mask;
}

void describeDevice(int device, const PinMap &map, DeviceDescription &description)
{
    memset(&description, 0, sizeof description);
    if (device == KEYBOARD) {
        fillDeviceDescription(description.uidev);
        snprintf(description.phys, sizeof description.phys, "%s", KEYBOARD_PHYS);
    } else {
        fillPadDescription(description.uidev, device, map.padHasStick(device));
        // Must follow fillPadDescription(), which clears the whole uidev and would wipe these
        // ranges.
        fillPadAxes(description.uidev, map, device);
        snprintf(description.phys, sizeof description.phys, PAD_PHYS, device);
    }
    // The bounds keep setBit() inside its array; evBits and absBits are a single word each, so a
    // bit of 64 or more would land in the field after it.
    offerBits(device, map, [&description](unsigned long request, int bit) {
        if (request == UI_SET_EVBIT && bit >= 0 && bit < EV_CNT)
            setBit(&description.evBits, bit, true);
        else if (request == UI_SET_ABSBIT && bit >= 0 && bit < ABS_CNT)
            setBit(&description.absBits, bit, true);
        else if (request == UI_SET_KEYBIT && bit >= 0 && bit < KEY_CNT)
            setBit(description.keyBits, bit, true);
    });
}

bool sameDescription(const DeviceDescription &a, const DeviceDescription &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

const char *KeyOutput::createDevice(int device, const PinMap &map, const Log &log)
{
    VirtualDevice &out = devices_[device];
    out.uinputFd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (out.uinputFd < 0) {
        // Saved at once, before later library calls can change errno; accessDenied() reads it
        // afterwards.
        openError_ = errno;
        // wrote() knows this message by its address, so it has to be built in message_ and
        // returned from there, unlike the literals below.
        snprintf(message_, sizeof message_, "Can't open /dev/uinput: %s", strerror(openError_));
        return message_;
    }
    DeviceDescription &description = described_[device];
    // Filled in place, because the next setUp() compares the new map's description with this one.
    describeDevice(device, map, description);
    // Failed bit requests only narrow what the device offers.
    int fd = out.uinputFd;
    offerBits(device, map, [fd](unsigned long request, int bit) { uinputSetBit(fd, request, bit); });
    // Refused by kernels before 2.6.31's uinput only: the device has no phys.
    uinputSetPhys(fd, description.phys);
    // uinput takes the name, ids and axis ranges from this one write, and the bits and phys from
    // the requests above; all of it has to come before uinputCreate().
    if (::write(out.uinputFd, &description.uidev, sizeof description.uidev) < 0)
        return "write failed";
    // A new device holds nothing. State left from the one before it would make a later
    // releaseUnheld() release keys this device never pressed.
    memset(down_[device], 0, sizeof down_[device]);
    memset(axisAt_[device], 0, sizeof axisAt_[device]);
    if (uinputCreate(out.uinputFd) < 0)
        return "DEV_CREATE failed";
    if (device == KEYBOARD)
        log.keys("uidev init OK\n");
    else
        log.keys("gamepad %d init OK\n", device);
    // Only the node of the device just made: another device's node would
    // put our keys into someone else's input.
    char sysname[NODE_PATH_SIZE] = "";
    char node[NODE_PATH_SIZE];
    // Not finding the name or the node is no error: eventFd stays -1 and the device works without
    // it.
    if (uinputSysname(out.uinputFd, sysname, sizeof sysname) >= 0 && findEventNode(sysname, node))
        out.eventFd = open(node, O_WRONLY | O_NONBLOCK);
    // Records go through uinput even where the node opened: what uinput
    // takes reaches every client, one holding EVIOCGRAB too, with no
    // difference between a daemon run by root and the service.
    out.keyFd = out.uinputFd;
    if (device == KEYBOARD && out.eventFd >= 0)
        log.keys("SDL2 init OK\n");
    return nullptr;
}

const char *KeyOutput::setUp(const PinMap &map, const Log &log)
{
    // Bit n stands for pad n: with pads 1 and 3 in use the value is 10 (binary 1010).
    uint16_t pads = map.padsInUse();
    // A pad still open from before stays when the new map describes it
    // alike; the others go first, so that those made again come in pad
    // order.
    for (int device = OUTPUT_DEVICES - 1; device >= 0; device--) {
        kept_[device] = false;
        if (!isOpen(device))
            continue;
        DeviceDescription wanted;
        // The keyboard fails this test, so an open one is destroyed at each set-up, as is a pad
        // whose bit is clear.
        if (device != KEYBOARD && ((pads >> device) & 1u)) {
            describeDevice(device, map, wanted);
            kept_[device] = sameDescription(wanted, described_[device]);
        }
        if (!kept_[device])
            destroyDevice(device);
    }
    // The keyboard whether or not a key goes to it, then the pads in use.
    for (int device = 0; device < OUTPUT_DEVICES; device++)
        if ((device == KEYBOARD || ((pads >> device) & 1u)) && !kept_[device])
            if (const char *error = createDevice(device, map, log))
                return error;
    return nullptr;
}

void KeyOutput::destroyDevice(int device)
{
    VirtualDevice &out = devices_[device];
    // keyFd is a copy of uinputFd, or a descriptor lent by a test, so it is forgotten and not
    // closed; closing it too would close one descriptor twice.
    out.keyFd = -1;
    if (out.eventFd >= 0) {
        close(out.eventFd);
        out.eventFd = -1;
    }
    // The checks for -1 make a second call on the same device do nothing, so release() can run
    // over devices that were never opened.
    if (out.uinputFd >= 0) {
        uinputDestroy(out.uinputFd);
        close(out.uinputFd);
        out.uinputFd = -1;
    }
    kept_[device] = false;
}

void KeyOutput::release()
{
    for (int device = OUTPUT_DEVICES - 1; device >= 0; device--)
        destroyDevice(device);
}

void KeyOutput::releaseKeyboard()
{
    // Leaves the pads' described_, down_ and axisAt_ untouched for setUp() and releaseUnheld() to
    // work from.
    destroyDevice(KEYBOARD);
}

void KeyOutput::releaseUnheld(const PinMap &map, const PinSet &held, const int8_t (&axes)[OUTPUT_DEVICES][2])
{
    for (int device = 1; device < OUTPUT_DEVICES; device++) {
        // Devices made anew start with nothing held, and the keyboard is never kept, so only pads
        // that outlived the reload need this.
        if (!kept_[device])
            continue;
        // Built from held pins alone: a key that is down because of a combo, hotkey or encoder is
        // released unless a held pin sends it too.
        uint64_t stillDown[KEY_WORDS] = {};
        pinSetForEach(held, [&](int pin) {
            int32_t code = map.pinKey[pin];
            if (isKeyCode(code) && map.pinDevice[pin] == device && !isDpadCode(code) && code < KEY_CNT)
                setBit(stillDown, code, true);
        });
        bool sent = false;
        for (int code = 0; code < KEY_CNT; code++) {
            if (hasBit(down_[device], code) && !hasBit(stillDown, code)) {
                key(device, code, 0);
                sent = true;
            }
        }
        // The new map's answer also fits the old device, since a pad that changed between stick
        // and hat would differ in its axes and not have been kept.
        bool stick = map.padHasStick(device);
        for (int axis = 0; axis < 2; axis++) {
            int32_t code = axis == 0 ? (stick ? ABS_X : ABS_HAT0X) : (stick ? ABS_Y : ABS_HAT0Y);
            int32_t at = axisAt_[device][code];
            // A direction is only centred here, never replaced: standing at -1 with the new map at
            // 1 sends 0, and the 1 is not sent from here.
            if (at != 0 && at != axes[device][axis]) {
                this->axis(device, code, 0);
                sent = true;
            }
        }
        // One sync after the last change lets clients see all the releases as a single report;
        // without a change nothing is sent.
        if (sent)
            syn(device);
    }
}

void KeyOutput::write(int device, const input_event &record) const
{
    // A lost record is not retried; with no output open keyFd is -1.
    ssize_t written = ::write(devices_[device].keyFd, &record, sizeof record);
    (void)written;
}

void KeyOutput::key(int device, int32_t code, int32_t value)
{
    // axis() shares this record, so type, code and value are all set on each call.
    keyEvent_.type = EV_KEY;
    keyEvent_.code = static_cast<uint16_t>(code);
    keyEvent_.value = value;
    write(device, keyEvent_);
    // Noted even when the write was lost. Any value but 0 counts as down, so a repeat (2) keeps
    // the bit set.
    if (code >= 0 && code < KEY_CNT)
        setBit(down_[device], code, value != 0);
}

void KeyOutput::axis(int device, int32_t code, int32_t value)
{
    keyEvent_.type = EV_ABS;
    keyEvent_.code = static_cast<uint16_t>(code);
    keyEvent_.value = value;
    write(device, keyEvent_);
    // axisAt_ ends at ABS_HAT0Y (17); an axis with a higher code is sent but not remembered.
    if (code >= 0 && code <= ABS_HAT0Y)
        axisAt_[device][code] = value;
}

void KeyOutput::syn(int device)
{
    write(device, synEvent_);
}
