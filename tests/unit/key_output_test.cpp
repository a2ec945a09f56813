// Key output against tmpfs trees standing in for /sys/devices/virtual/input
// and /dev. Creating a real keyboard needs the kernel's uinput (see the
// kernel test bed); here /dev/uinput is a plain file, which takes the device
// description, and fake_uinput answers the requests.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "fake_uinput.h"
#include "keyout/key_output.h"
#include "support.h"

namespace {

const std::string VIRTUAL_INPUT = "/sys/devices/virtual/input";

class KeyOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon = makeDaemon();
        resetFakeUinput();
        REQUIRE_PRIVATE_MOUNTS();
        hostFull = open("/dev/full", O_WRONLY);
        sysVirtual = std::make_unique<TmpfsMount>("/sys/devices/virtual");
        dev = std::make_unique<TmpfsMount>("/dev");
        ASSERT_TRUE(sysVirtual->ok() && dev->ok());
        makeDirs(VIRTUAL_INPUT);
        makeDirs("/dev/input");
    }
    void TearDown() override
    {
        daemon->keys.release();
        resetFakeUinput();
        if (hostFull >= 0)
            close(hostFull);
    }

    // A virtual input device; an empty name leaves the name file out.
    void device(const std::string &entry, const std::string &name,
                const std::vector<std::string> &children)
    {
        makeDirs(VIRTUAL_INPUT + "/" + entry);
        if (!name.empty())
            writeFile(VIRTUAL_INPUT + "/" + entry + "/name", name + "\n");
        for (const std::string &child : children)
            makeDirs(VIRTUAL_INPUT + "/" + entry + "/" + child);
    }

    // The stand-in tree: our keyboard (input7, as the fake names it), a
    // second instance's keyboard of the same name, a keyboard named like the
    // program run under another name, a touch screen with the highest node,
    // and a device without an event node.
    void severalDevices()
    {
        device("input3", "quillmox", {"event3"});
        device("input4", "panelkeys", {"event4"});
        device("input7", "quillmox", {"capabilities", "event7"});
        device("input9", "panel touch", {"event12"});
        device("input5", "quillmox", {"mouse1"});
        for (const char *node : {"event3", "event4", "event7", "event12"})
            writeFile(std::string("/dev/input/") + node, "");
    }

    std::string found(const std::string &sysname, bool &ok)
    {
        char path[NODE_PATH_SIZE];
        ok = findEventNode(sysname.c_str(), path);
        return path;
    }

    // The fatal exit start-up takes when the keyboard cannot be set up.
    ChildResult setUpOrFail()
    {
        Daemon &d = *daemon;
        return runInChild([&d] {
            if (const char *error = d.keys.setUp(d.map, d.log))
                failAndExit(d, error);
        });
    }

    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<TmpfsMount> sysVirtual, dev;
    int hostFull = -1;
};

TEST_F(KeyOutput, EventNodeIsTheNamedDevicesOwn)
{
    severalDevices();
    const std::string longName = "input" + std::string(90, '9');
    device(longName, "quillmox", {"event1"});
    struct Case {
        std::string sysname;
        const char *node; // "" when there is none to take
    } cases[] = {
        {"input7", "/dev/input/event7"},
        {"input3", "/dev/input/event3"},
        {"input9", "/dev/input/event12"},
        {"input5", ""},           // no event node: no other device's instead
        {"input8", ""},           // no such device
        {"input7/../input3", ""}, // not a name the kernel gives
        {"event7", ""},
        {"", ""},
        {longName, ""},           // too long for the path buffer
    };
    for (const Case &c : cases) {
        bool ok = false;
        EXPECT_EQ(found(c.sysname, ok), c.node) << c.sysname;
        EXPECT_EQ(ok, c.node[0] != '\0') << c.sysname;
    }
}

struct RecordCase {
    const char *what;
    const char *programName;
    const char *sysname;    // the fake's answer to UI_GET_SYSNAME; "": refused
    const char *removed;    // a node of the tree taken away, or ""
    bool nodeOpens;         // the keyboard's own event node is found and opens
};

class KeyOutputRecords : public KeyOutput, public ::testing::WithParamInterface<RecordCase> {};

// Records go through uinput whether or not our keyboard's node opened, and
// nothing is written to any event node, our own included: the input core
// passes what uinput takes to every client, a grabbing one too.
TEST_P(KeyOutputRecords, GoThroughUinputAndNoEventNode)
{
    const RecordCase &c = GetParam();
    severalDevices();
    if (c.removed[0] != '\0')
        unlink(c.removed);
    writeFile("/dev/uinput", "");
    fakeUinput.sysname = c.sysname;
    daemon->log.programName = c.programName;
    daemon->map.pinKey[17] = 28;
    ::KeyOutput &keys = daemon->keys;
    ASSERT_EQ(keys.setUp(daemon->map, daemon->log), nullptr);
    keys.key(KEYBOARD, 28, 1);
    keys.syn(KEYBOARD);
    keys.key(KEYBOARD, 28, 0);
    keys.syn(KEYBOARD);
    EXPECT_EQ(keys.eventFd() >= 0, c.nodeOpens);
    EXPECT_EQ(keys.keyFd(), keys.uinputFd());
    keys.release();

    uinput_user_dev description;
    fillDeviceDescription(description);
    const std::string described(reinterpret_cast<const char *>(&description), sizeof description);
    const std::vector<Record> typed = {keyRecord(28, 1), synRecord(), keyRecord(28, 0), synRecord()};
    std::vector<std::string> written = {"/dev/uinput"};
    DIR *nodes = opendir("/dev/input");
    ASSERT_NE(nodes, nullptr);
    while (dirent *entry = readdir(nodes))
        if (entry->d_name[0] != '.')
            written.push_back(std::string("/dev/input/") + entry->d_name);
    closedir(nodes);
    for (const std::string &path : written) {
        std::string bytes = readFile(path);
        if (path == "/dev/uinput") {
            ASSERT_EQ(bytes.compare(0, described.size(), described), 0) << "the description first";
            bytes.erase(0, described.size());
        }
        std::vector<input_event> records(bytes.size() / sizeof(input_event));
        if (!records.empty())
            memcpy(records.data(), bytes.data(), records.size() * sizeof(input_event));
        EXPECT_EQ(bytes.size() % sizeof(input_event), 0u) << path;
        EXPECT_EQ(simplify(records), path == "/dev/uinput" ? typed : std::vector<Record>{}) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyOutputRecords,
    ::testing::Values(
        RecordCase{"our_node_among_several", "quillmox", "input7", "", true},
        RecordCase{"under_another_name", "panelkeys", "input7", "", true},
        RecordCase{"our_node_cannot_be_opened", "quillmox", "input7", "/dev/input/event7", false},
        RecordCase{"our_device_has_no_event_node", "quillmox", "input5", "", false},
        RecordCase{"kernel_gives_no_sysname", "quillmox", "", "", false}),
    [](const auto &info) { return std::string(info.param.what); });

struct UinputOpenCase {
    const char *what;
    bool present;      // a /dev/uinput only root may open
    uid_t user;        // the child sets up as this user
    const char *message;
    const char *output;
};

class UinputOpen : public KeyOutput, public ::testing::WithParamInterface<UinputOpenCase> {};

// A daemon that cannot type stops, naming the device and the reason.
TEST_P(UinputOpen, FailureIsFatal)
{
    const UinputOpenCase &c = GetParam();
    if (c.present) {
        writeFile("/dev/uinput", "");
        chmod("/dev/uinput", 0600);
    }
    Daemon &d = *daemon;
    ChildResult child = runInChild([&d, &c] {
        if (c.user != 0 && (setgid(c.user) != 0 || setuid(c.user) != 0))
            _exit(99);
        const char *error = d.keys.setUp(d.map, d.log);
        if (error != nullptr && (strcmp(error, c.message) != 0 || d.keys.keyFd() != -1 ||
                                 d.keys.uinputFd() != -1 || fakeUinput.created != 0))
            _exit(98);
        if (error != nullptr)
            failAndExit(d, error);
    });
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UinputOpen,
    ::testing::Values(
        UinputOpenCase{"absent", false, 0, "Can't open /dev/uinput: No such file or directory",
                       "quillmox: Can't open /dev/uinput: No such file or directory.\n"},
        UinputOpenCase{"refused", true, 65534, "Can't open /dev/uinput: Permission denied",
                       "quillmox: Can't open /dev/uinput: Permission denied.  Try 'sudo /usr/sbin/quillmox' ?\n"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(KeyOutput, DeviceDescription)
{
    uinput_user_dev uidev;
    memset(&uidev, 0xff, sizeof uidev);
    fillDeviceDescription(uidev);
    static_assert(sizeof uidev == 1116);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&uidev);
    std::string name(reinterpret_cast<const char *>(bytes));
    EXPECT_EQ(name, "quillmox");
    for (size_t i = name.size(); i < UINPUT_MAX_NAME_SIZE; i++)
        ASSERT_EQ(bytes[i], 0) << "name byte " << i;
    EXPECT_EQ(uidev.id.bustype, BUS_USB);
    EXPECT_EQ(uidev.id.bustype, 3);
    EXPECT_EQ(uidev.id.vendor, 1);
    EXPECT_EQ(uidev.id.product, 1);
    EXPECT_EQ(uidev.id.version, 1);
    for (size_t i = offsetof(uinput_user_dev, ff_effects_max); i < sizeof uidev; i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// A keyboard always, then each pad the map sends buttons to, in pad order:
// named and numbered, all with the same ids, each offering the fixed set,
// the other buttons the file gives it (not its d-pad's) and the two axes of
// its d-pad. Records go to the device they name.
TEST_F(KeyOutput, GamepadsAfterTheKeyboardInPadOrder)
{
    daemon->log.level = 0;
    severalDevices();
    writeFile("/dev/uinput", "");
    fakeUinput.sysname = "input7";
    PinMap &map = daemon->map;
    map.pinKey[17] = KEY_POWER;
    map.pinKey[5] = BTN_SOUTH, map.pinDevice[5] = 3;
    map.pinKey[6] = BTN_TRIGGER_HAPPY1, map.pinDevice[6] = 3;
    map.pinKey[7] = BTN_DPAD_UP, map.pinDevice[7] = 3;
    map.pinKey[8] = BTN_DPAD_LEFT, map.pinDevice[8] = 1;
    map.stickPads = 0x01;
    map.hotkeys[0] = Hotkey{{}, KEY_ESC, KEYBOARD, 2, 1500};
    map.hotkeys[1] = Hotkey{{}, BTN_TRIGGER_HAPPY2, 1, 2, 1500};
    map.hotkeyCount = 2;
    ::KeyOutput &keys = daemon->keys;
    ASSERT_EQ(keys.setUp(map, daemon->log), nullptr);
    ASSERT_EQ(fakeUinput.devices.size(), 3u);
    const std::vector<int> fixed = {BTN_SOUTH, BTN_EAST,   BTN_NORTH, BTN_WEST,   BTN_TL,
                                    BTN_TR,    BTN_TL2,    BTN_TR2,   BTN_SELECT, BTN_START,
                                    BTN_MODE,  BTN_THUMBL, BTN_THUMBR};
    struct Expected {
        const char *name;
        const char *phys;
        uint16_t product;
        std::vector<int> evBits, keyBits, absBits;
    } expected[] = {
        {"quillmox", "quillmox/keyboard", 1, {EV_KEY}, {KEY_POWER, KEY_ESC}, {}},
        {"quillmox gamepad 1", "quillmox/pad1", 2, {EV_KEY, EV_ABS}, fixed, {ABS_X, ABS_Y}},
        {"quillmox gamepad 3", "quillmox/pad3", 2, {EV_KEY, EV_ABS}, fixed, {ABS_HAT0X, ABS_HAT0Y}},
    };
    expected[1].keyBits.push_back(BTN_TRIGGER_HAPPY2);
    expected[2].keyBits.push_back(BTN_SOUTH);
    expected[2].keyBits.push_back(BTN_TRIGGER_HAPPY1);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(expected[i].name);
        const FakeDevice &made = fakeUinput.devices[i];
        EXPECT_STREQ(made.description.name, expected[i].name);
        EXPECT_EQ(made.phys, expected[i].phys);
        EXPECT_EQ(made.description.id.bustype, BUS_USB);
        EXPECT_EQ(made.description.id.vendor, 1);
        EXPECT_EQ(made.description.id.product, expected[i].product);
        EXPECT_EQ(made.description.id.version, 1);
        EXPECT_EQ(made.evBits, expected[i].evBits);
        EXPECT_EQ(made.keyBits, expected[i].keyBits);
        EXPECT_EQ(made.absBits, expected[i].absBits);
        for (int axis = 0; axis < ABS_CNT; axis++) {
            bool used = std::count(expected[i].absBits.begin(), expected[i].absBits.end(), axis) > 0;
            EXPECT_EQ(made.description.absmin[axis], used ? -1 : 0) << "axis " << axis;
            EXPECT_EQ(made.description.absmax[axis], used ? 1 : 0) << "axis " << axis;
        }
    }
    // Each device its own descriptor: here all find the same node, so give
    // each a pipe of its own.
    RecordPipe keyboard, pad1, pad3;
    keyboard.attach(keys, KEYBOARD);
    pad1.attach(keys, 1);
    pad3.attach(keys, 3);
    keys.key(3, BTN_SOUTH, 1);
    keys.syn(3);
    keys.axis(1, ABS_X, -1);
    keys.syn(1);
    keys.key(KEYBOARD, KEY_POWER, 1);
    keys.syn(KEYBOARD);
    EXPECT_EQ(simplify(pad3.take()), (std::vector<Record>{keyRecord(BTN_SOUTH, 1), synRecord()}));
    EXPECT_EQ(simplify(pad1.take()), (std::vector<Record>{{EV_ABS, ABS_X, -1}, synRecord()}));
    EXPECT_EQ(simplify(keyboard.take()), (std::vector<Record>{keyRecord(KEY_POWER, 1), synRecord()}));
    keys.release();
    EXPECT_EQ(fakeUinput.destroyed, 3);
}

// A pad with axes from a converter offers them beside its hat, each with
// its range, fuzz and flat; a pad with only axes is made too.
TEST_F(KeyOutput, PadsOfferTheirAnalogAxes)
{
    daemon->log.level = 0;
    severalDevices();
    writeFile("/dev/uinput", "");
    PinMap &map = daemon->map;
    map.converters[0] = Converter{true, ConverterType::ADS1115, -1, 125};
    map.converters[1] = Converter{true, ConverterType::ADS1015, -1, 125};
    map.axes[0] = AnalogAxis{2, 1, 0, 1, 0, 13200, 26400, 8, false};   // Y
    map.axes[1] = AnalogAxis{2, 0, 0, 0, 0, 13200, 26400, 8, true};    // X
    map.axes[2] = AnalogAxis{2, 5, 1, 2, 0, 825, 1650, 8, false};      // RZ, an ADS1015's trigger
    map.axisCount = 3;
    ASSERT_EQ(daemon->keys.setUp(map, daemon->log), nullptr);
    ASSERT_EQ(fakeUinput.devices.size(), 2u);
    const FakeDevice &pad = fakeUinput.devices[1];
    EXPECT_STREQ(pad.description.name, "quillmox gamepad 2");
    EXPECT_EQ(pad.absBits, (std::vector<int>{ABS_HAT0X, ABS_HAT0Y, ABS_Y, ABS_X, ABS_RZ}));
    struct Want {
        int axis, min, max, fuzz, flat;
    } wants[] = {
        {ABS_HAT0X, -1, 1, 0, 0}, {ABS_HAT0Y, -1, 1, 0, 0}, {ABS_X, -32767, 32767, 10, 10},
        {ABS_Y, -32767, 32767, 10, 10}, {ABS_RZ, 0, 32767, 20, 20}, {ABS_Z, 0, 0, 0, 0},
    };
    for (const Want &w : wants) {
        EXPECT_EQ(pad.description.absmin[w.axis], w.min) << w.axis;
        EXPECT_EQ(pad.description.absmax[w.axis], w.max) << w.axis;
        EXPECT_EQ(pad.description.absfuzz[w.axis], w.fuzz) << w.axis;
        EXPECT_EQ(pad.description.absflat[w.axis], w.flat) << w.axis;
    }
    daemon->keys.release();
}

TEST_F(KeyOutput, DescriptionIsWrittenWholeThenCreateFailureIsFatal)
{
    writeFile("/dev/uinput", "");
    fakeUinput.createRefused = true;
    daemon->map.pinKey[17] = 28;
    EXPECT_STREQ(daemon->keys.setUp(daemon->map, daemon->log), "DEV_CREATE failed");
    daemon->keys.release();
    uinput_user_dev expected;
    fillDeviceDescription(expected);
    EXPECT_EQ(readFile("/dev/uinput"),
              std::string(reinterpret_cast<const char *>(&expected), sizeof expected));
    ChildResult child = setUpOrFail();
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, "quillmox: DEV_CREATE failed.  Try 'sudo /usr/sbin/quillmox' ?\n");
}

TEST_F(KeyOutput, FailedDescriptionWriteIsFatal)
{
    // The host's /dev/full, under the tmpfs: it opens and refuses every write.
    ASSERT_GE(hostFull, 0);
    writeFile("/dev/uinput", "");
    std::string source = "/proc/self/fd/" + std::to_string(hostFull);
    ASSERT_EQ(mount(source.c_str(), "/dev/uinput", nullptr, MS_BIND, nullptr), 0);
    const char *error = daemon->keys.setUp(daemon->map, daemon->log);
    daemon->keys.release();
    ChildResult child = setUpOrFail();
    umount2("/dev/uinput", MNT_DETACH);
    EXPECT_STREQ(error, "write failed");
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, "quillmox: write failed.  Try 'sudo /usr/sbin/quillmox' ?\n");
}

struct NodeMessageCase {
    uint8_t level;
    bool nodeExists;
    const char *output;
};

class KeyOutputMessages : public KeyOutput, public ::testing::WithParamInterface<NodeMessageCase> {};

TEST_P(KeyOutputMessages, NodeOpenedAndReportedAboveLevelTwo)
{
    const NodeMessageCase &c = GetParam();
    writeFile("/dev/uinput", "");
    device("input3", "quillmox", {"event3"});
    fakeUinput.sysname = "input3";
    if (c.nodeExists)
        writeFile("/dev/input/event3", "");
    daemon->log.level = c.level;
    ::KeyOutput &keys = daemon->keys;
    CapturedOutput output;
    const char *error = keys.setUp(daemon->map, daemon->log);
    EXPECT_EQ(output.stop(), c.output);
    EXPECT_EQ(error, nullptr);
    EXPECT_GE(keys.uinputFd(), 0);
    EXPECT_EQ(keys.eventFd() >= 0, c.nodeExists);
    EXPECT_EQ(keys.keyFd(), keys.uinputFd());
    keys.release();
    EXPECT_EQ(keys.keyFd(), -1);
    EXPECT_EQ(keys.eventFd(), -1);
    EXPECT_EQ(keys.uinputFd(), -1);
    EXPECT_EQ(fakeUinput.destroyed, 1);
    keys.release(); // a second release finds nothing to close
    EXPECT_EQ(keys.keyFd(), -1);
    EXPECT_EQ(fakeUinput.destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Levels, KeyOutputMessages,
                         ::testing::Values(NodeMessageCase{2, true, ""},
                                           NodeMessageCase{3, true, "quillmox: uidev init OK\nquillmox: SDL2 init OK\n"},
                                           NodeMessageCase{99, true, "quillmox: uidev init OK\nquillmox: SDL2 init OK\n"},
                                           NodeMessageCase{3, false, "quillmox: uidev init OK\n"}));

} // namespace
