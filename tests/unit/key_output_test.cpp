// Key output against tmpfs trees standing in for /sys/devices/virtual/input
// and /dev. Creating a real keyboard needs the kernel's uinput (see the
// kernel test bed); here /dev/uinput is a plain file, which takes the device
// description, and fake_uinput answers the requests.
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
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

    std::string found()
    {
        char path[NODE_PATH_SIZE];
        findEventNode(daemon->log.programName, path);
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

TEST_F(KeyOutput, FirstMatchingDeviceInDirectoryOrderWins)
{
    device("input1", "quillmox", {"capabilities", "event4"});
    device("input7", "quillmox", {"event9"});
    device("input2", "other keyboard", {"event2"});
    // tmpfs lists entries in its own order: take the first of ours it lists.
    std::string expected;
    DIR *listing = opendir(VIRTUAL_INPUT.c_str());
    while (dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "input1" || name == "input7") {
            expected = name == "input1" ? "/dev/input/event4" : "/dev/input/event9";
            break;
        }
    }
    closedir(listing);
    EXPECT_EQ(found(), expected);
}

TEST_F(KeyOutput, NameIsComparedOverTheProgramNamesLength)
{
    device("input3", "quillmox-panel", {"event5"});
    EXPECT_EQ(found(), "/dev/input/event5");
    daemon->log.programName = "quill";
    EXPECT_EQ(found(), "/dev/input/event5");
    daemon->log.programName = "quillmoxd";
    EXPECT_EQ(found(), "/dev/input/event0");
}

TEST_F(KeyOutput, WithoutOurDeviceTheHighestNodeIsTaken)
{
    device("input5", "", {"event1"}); // no name file: counts as an empty name
    device("input6", "other", {"event2"});
    writeFile("/dev/input/event3", "");
    writeFile("/dev/input/event7", "");
    EXPECT_EQ(found(), "/dev/input/event7");
}

TEST_F(KeyOutput, OurDeviceWithoutEventNodeFallsBack)
{
    device("input1", "quillmox", {"mouse0"});
    writeFile("/dev/input/event12", "");
    EXPECT_EQ(found(), "/dev/input/event12");
}

TEST_F(KeyOutput, NoNodeAtAllGivesEventZero)
{
    umount2(VIRTUAL_INPUT.c_str(), MNT_DETACH); // a listing that fails
    rmdir(VIRTUAL_INPUT.c_str());
    EXPECT_EQ(found(), "/dev/input/event0");
}

TEST_F(KeyOutput, EntryNameTooLongForThePathBufferIsPassedOver)
{
    device("input" + std::string(90, '9'), "quillmox", {"event1"});
    writeFile("/dev/input/event2", "");
    EXPECT_EQ(found(), "/dev/input/event2");
}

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
    if (c.nodeExists)
        writeFile("/dev/input/event3", "");
    daemon->log.level = c.level;
    ::KeyOutput &keys = daemon->keys;
    CapturedOutput output;
    const char *error = keys.setUp(daemon->map, daemon->log);
    EXPECT_EQ(output.stop(), c.output);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(keys.uinputFd(), -1); // no /dev/uinput here
    EXPECT_EQ(keys.eventFd() >= 0, c.nodeExists);
    EXPECT_EQ(keys.keyFd(), c.nodeExists ? keys.eventFd() : -1);
    keys.release();
    EXPECT_EQ(keys.keyFd(), -1);
    EXPECT_EQ(keys.eventFd(), -1);
    keys.release(); // a second release finds nothing to close
    EXPECT_EQ(keys.keyFd(), -1);
}

INSTANTIATE_TEST_SUITE_P(Levels, KeyOutputMessages,
                         ::testing::Values(NodeMessageCase{2, true, ""},
                                           NodeMessageCase{3, true, "quillmox: SDL2 init OK\n"},
                                           NodeMessageCase{99, true, "quillmox: SDL2 init OK\n"},
                                           NodeMessageCase{3, false, ""}));

} // namespace
