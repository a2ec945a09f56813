// Gamepads across a reload, through the configuration cycle on sysfs
// stand-ins (as sysfs_lines_test has them) and the in-process uinput: a pad
// the new file describes alike stays the same device, with what it holds;
// the keyboard is always made anew.
#include <algorithm>
#include <linux/input.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "fake_uinput.h"
#include "support.h"

namespace {

const std::string GPIO = "/sys/class/gpio";

// Pad 1: BTN_SOUTH on 5, the d-pad's up on 7; pad 2: BTN_SOUTH on 6.
const char TWO_PADS[] = "DEBUG 0\nENTER 17\nPAD 1\nBTN_SOUTH 5\nBTN_DPAD_UP 7\nPAD 2\nBTN_SOUTH 6\n";

class PadReload : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_MOUNTS();
        resetFakeUinput();
        sysClass = std::make_unique<TmpfsMount>("/sys/class");
        sysVirtual = std::make_unique<TmpfsMount>("/sys/devices/virtual");
        dev = std::make_unique<TmpfsMount>("/dev");
        ASSERT_TRUE(sysClass->ok() && sysVirtual->ok() && dev->ok());
        makeDirs(GPIO);
        writeFile(GPIO + "/export", "");
        writeFile(GPIO + "/unexport", "");
        writeFile("/dev/uinput", "");
        for (int n : {5, 6, 7, 8, 17})
            line(n, "1\n");
        configFile = dir.path() + "/quillmox.cfg";
        d->paths.path = configFile.c_str();
        d->registers.block = registers;
    }

    void TearDown() override
    {
        releaseConfig(*d);
        resetFakeUinput();
    }

    void line(int n, const std::string &level)
    {
        std::string base = GPIO + "/gpio" + std::to_string(n);
        makeDirs(base);
        for (const char *attribute : {"active_low", "direction", "edge"})
            writeFile(base + "/" + attribute, "");
        writeFile(base + "/value", level);
    }

    // Lines pressed as the loop reads them, and the keys they send after the debounce.
    void press(const std::vector<int> &lines)
    {
        for (int n : lines) {
            line(n, "0\n");
            d->buttons.setLine(n, true);
        }
        d->buttons.lineActivity(d->map, 0, d->batch);
        handleTimeout(*d, 0);
    }

    std::vector<std::string> madeSince(size_t first) const
    {
        std::vector<std::string> names;
        for (size_t i = first; i < fakeUinput.devices.size(); i++)
            names.push_back(fakeUinput.devices[i].description.name);
        return names;
    }

    std::unique_ptr<TmpfsMount> sysClass, sysVirtual, dev;
    std::unique_ptr<Daemon> d = makeDaemon();
    TempDir dir;
    std::string configFile;
    uint32_t registers[1024] = {};
};

struct ReloadCase {
    const char *what;
    std::vector<int> held;                 // pressed before the reload and through it
    const char *newFile;
    std::vector<std::string> destroyed;    // by the reload, in order
    std::vector<std::string> made;         // by the reload, in order
    std::vector<Record> pad1, pad2;        // records on the pads as they were, from the reload on
};

const std::string KEYBOARD_NAME = "quillmox", PAD1 = "quillmox gamepad 1", PAD2 = "quillmox gamepad 2";

class PadReloadCases : public PadReload, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(PadReloadCases, KeepsThePadsItDescribesAlike)
{
    const ReloadCase &c = GetParam();
    writeFile(configFile, TWO_PADS);
    ASSERT_EQ(applyConfig(*d), nullptr);
    ASSERT_EQ(madeSince(0), (std::vector<std::string>{KEYBOARD_NAME, PAD1, PAD2}));
    RecordPipe pad1, pad2;
    pad1.attach(d->keys, 1);
    pad2.attach(d->keys, 2);
    if (!c.held.empty()) {
        press(c.held);
        pad1.take();
        pad2.take();
    }
    size_t before = fakeUinput.devices.size();
    writeFile(configFile, c.newFile);
    reloadConfig(*d);
    EXPECT_EQ(fakeUinput.destroyedNames, c.destroyed);
    EXPECT_EQ(madeSince(before), c.made);
    EXPECT_EQ(simplify(pad1.take()), c.pad1);
    EXPECT_EQ(simplify(pad2.take()), c.pad2);
    for (int device : {1, 2})
        EXPECT_EQ(d->keys.kept(device),
                  std::count(c.destroyed.begin(), c.destroyed.end(), "quillmox gamepad " + std::to_string(device)) == 0 &&
                      d->keys.isOpen(device))
            << "pad " << device;
}

const Record SOUTH_UP = keyRecord(BTN_SOUTH, 0), HAT_CENTRED = {EV_ABS, ABS_HAT0Y, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, PadReloadCases,
    ::testing::Values(
        ReloadCase{"only_keyboard_keys_changed", {}, "DEBUG 0\nA 17\nB 8\nPAD 1\nBTN_SOUTH 5\nBTN_DPAD_UP 7\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME}, {KEYBOARD_NAME}, {}, {}},
        ReloadCase{"pad_1_changed", {}, "DEBUG 0\nENTER 17\nPAD 1\nBTN_SOUTH 5\nBTN_C 8\nBTN_DPAD_UP 7\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME, PAD1}, {KEYBOARD_NAME, PAD1}, {}, {}},
        ReloadCase{"pad_1_made_a_stick", {}, "DEBUG 0\nENTER 17\nPAD 1 STICK\nBTN_SOUTH 5\nBTN_DPAD_UP 7\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME, PAD1}, {KEYBOARD_NAME, PAD1}, {}, {}},
        ReloadCase{"pad_2_no_longer_used", {}, "DEBUG 0\nENTER 17\nPAD 1\nBTN_SOUTH 5\nBTN_DPAD_UP 7\n",
                   {KEYBOARD_NAME, PAD2}, {KEYBOARD_NAME}, {}, {}},
        ReloadCase{"pad_1_no_longer_used", {}, "DEBUG 0\nENTER 17\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME, PAD1}, {KEYBOARD_NAME}, {}, {}},
        // Held through an unchanged pad: no release, no press.
        ReloadCase{"buttons_held_through_it", {5, 6, 7}, "DEBUG 0\nA 17\nPAD 1\nBTN_SOUTH 5\nBTN_DPAD_UP 7\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME}, {KEYBOARD_NAME}, {}, {}},
        // The pin moved to another line: what it held is let go.
        ReloadCase{"held_buttons_pin_gone", {5, 6}, "DEBUG 0\nENTER 17\nPAD 1\nBTN_SOUTH 8\nBTN_DPAD_UP 7\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME}, {KEYBOARD_NAME}, {SOUTH_UP, synRecord()}, {}},
        ReloadCase{"held_direction_gone", {5, 7}, "DEBUG 0\nENTER 17\nPAD 1\nBTN_SOUTH 5\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME}, {KEYBOARD_NAME}, {HAT_CENTRED, synRecord()}, {}},
        // The same pin sends another button of the same pad: the old one is
        // let go, the new one is held unsent, as a button held at a load is.
        ReloadCase{"held_pin_sends_another_button", {5}, "DEBUG 0\nENTER 17\nPAD 1\nBTN_EAST 5\nBTN_DPAD_UP 7\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME}, {KEYBOARD_NAME}, {SOUTH_UP, synRecord()}, {}},
        // A pad made again never hears of what its old self held.
        ReloadCase{"held_on_a_pad_made_again", {5, 6}, "DEBUG 0\nENTER 17\nPAD 1\nBTN_SOUTH 5\nBTN_C 8\nPAD 2\nBTN_SOUTH 6\n",
                   {KEYBOARD_NAME, PAD1}, {KEYBOARD_NAME, PAD1}, {}, {}}),
    [](const auto &info) { return std::string(info.param.what); });

// A held button kept through the reload is released when let go, on the
// same device; the stop destroys every device.
TEST_F(PadReload, HeldButtonIsLetGoOnTheDeviceKept)
{
    writeFile(configFile, TWO_PADS);
    ASSERT_EQ(applyConfig(*d), nullptr);
    RecordPipe pad1;
    pad1.attach(d->keys, 1);
    press({5});
    EXPECT_EQ(simplify(pad1.take()), (std::vector<Record>{keyRecord(BTN_SOUTH, 1), synRecord()}));
    reloadConfig(*d);
    line(5, "1\n");
    d->buttons.setLine(5, false);
    d->buttons.lineActivity(d->map, 0, d->batch);
    handleTimeout(*d, 0);
    EXPECT_EQ(simplify(pad1.take()), (std::vector<Record>{keyRecord(BTN_SOUTH, 0), synRecord()}));
    releaseConfig(*d);
    EXPECT_EQ(fakeUinput.destroyedNames, (std::vector<std::string>{KEYBOARD_NAME, PAD2, PAD1, KEYBOARD_NAME}));
}

} // namespace
