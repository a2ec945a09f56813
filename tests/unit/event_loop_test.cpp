// The event loop in virtual time: edges and expired waits go in, key records
// and the next poll time-out come out.
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "support.h"

namespace {

constexpr uint16_t KEY_CODE_A = 30, KEY_CODE_B = 48, KEY_CODE_X = 45, KEY_CODE_Y = 21;
constexpr uint16_t KEY_CODE_ESC = 1, KEY_CODE_ENTER = 28;

enum StepKind { PRESS, RELEASE, BOUNCE, EXPIRE };

struct Step {
    StepKind kind;
    int pin;                     // PRESS, RELEASE, BOUNCE
    std::vector<Record> records; // written by this step
    int32_t timeoutAfter;
    int32_t repeatPinAfter;
};

class EventLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetDaemonState();
        records.attach();
        debugLevel = 0;
    }

    // What input handling does for a line edge: the new level into pinState
    // (a bounce leaves it), then the debounce wait.
    void edge(StepKind kind, int pin)
    {
        if (kind == PRESS)
            pinSetAdd(pinState, pin);
        else if (kind == RELEASE)
            pinSetRemove(pinState, pin);
        pollTimeout = DEBOUNCE_TIME;
    }

    void run(const std::vector<Step> &steps)
    {
        for (size_t i = 0; i < steps.size(); i++) {
            const Step &step = steps[i];
            if (step.kind == EXPIRE)
                handleTimeout();
            else
                edge(step.kind, step.pin);
            EXPECT_EQ(simplify(records.take()), step.records) << "step " << i;
            EXPECT_EQ(pollTimeout, step.timeoutAfter) << "step " << i;
            EXPECT_EQ(repeatPin, step.repeatPinAfter) << "step " << i;
        }
    }

    RecordPipe records;
};

const Record SYN = synRecord();
Record key(uint16_t code, int32_t value) { return keyRecord(code, value); }

TEST_F(EventLoop, BouncesGiveOnePressAfterTheLastEdge)
{
    pinKey[17] = KEY_CODE_ENTER;
    run({
        {PRESS, 17, {}, DEBOUNCE_TIME, -1},
        {RELEASE, 17, {}, DEBOUNCE_TIME, -1},
        {PRESS, 17, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_ENTER, 1), SYN}, REPEAT_DELAY, 17},
        {RELEASE, 17, {}, DEBOUNCE_TIME, 17},
        {EXPIRE, 0, {key(KEY_CODE_ENTER, 0), SYN}, -1, -1},
    });
}

TEST_F(EventLoop, RepeatScheduleShrinksToThirtyAndStays)
{
    pinKey[17] = KEY_CODE_ENTER;
    run({{PRESS, 17, {}, DEBOUNCE_TIME, -1},
         {EXPIRE, 0, {key(KEY_CODE_ENTER, 1), SYN}, REPEAT_DELAY, 17}});
    std::vector<int32_t> waits;
    for (int i = 0; i < 18; i++) {
        handleTimeout();
        EXPECT_EQ(simplify(records.take()), (std::vector<Record>{key(KEY_CODE_ENTER, 2), SYN}));
        waits.push_back(pollTimeout);
    }
    std::vector<int32_t> expected = {100, 95, 90, 85, 80, 75, 70, 65, 60,
                                     55,  50, 45, 40, 35, 30, 30, 30, 30};
    EXPECT_EQ(waits, expected);
}

TEST_F(EventLoop, TwoPressesInOnePassGoInPinOrderUnderOneSyn)
{
    pinKey[5] = KEY_CODE_X;
    pinKey[6] = KEY_CODE_Y;
    run({
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_X, 1), key(KEY_CODE_Y, 1), SYN}, REPEAT_DELAY, 6},
    });
}

TEST_F(EventLoop, PressAndHigherReleaseInOnePassEndsWithoutRepeat)
{
    pinKey[5] = KEY_CODE_X;
    pinKey[6] = KEY_CODE_Y;
    run({
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_Y, 1), SYN}, REPEAT_DELAY, 6},
        {PRESS, 5, {}, DEBOUNCE_TIME, 6},
        {RELEASE, 6, {}, DEBOUNCE_TIME, 6},
        {EXPIRE, 0, {key(KEY_CODE_X, 1), key(KEY_CODE_Y, 0), SYN}, -1, -1},
    });
}

TEST_F(EventLoop, NewPressTakesOverTheRepeat)
{
    pinKey[4] = KEY_CODE_A;
    pinKey[5] = KEY_CODE_B;
    run({
        {PRESS, 4, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_A, 1), SYN}, REPEAT_DELAY, 4},
        {EXPIRE, 0, {key(KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL, 4},
        {PRESS, 5, {}, DEBOUNCE_TIME, 4},
        {EXPIRE, 0, {key(KEY_CODE_B, 1), SYN}, REPEAT_DELAY, 5},
        {EXPIRE, 0, {key(KEY_CODE_B, 2), SYN}, REPEAT_INTERVAL, 5},
    });
}

TEST_F(EventLoop, ReleasingOneOfTwoHeldKeysStopsAllRepeat)
{
    pinKey[4] = KEY_CODE_A;
    pinKey[5] = KEY_CODE_B;
    run({
        {PRESS, 4, {}, DEBOUNCE_TIME, -1},
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_A, 1), key(KEY_CODE_B, 1), SYN}, REPEAT_DELAY, 5},
        {RELEASE, 5, {}, DEBOUNCE_TIME, 5},
        {EXPIRE, 0, {key(KEY_CODE_B, 0), SYN}, -1, -1},
    });
}

TEST_F(EventLoop, EdgeThatChangesNothingStopsRepeatSilently)
{
    pinKey[4] = KEY_CODE_A;
    run({
        {PRESS, 4, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_A, 1), SYN}, REPEAT_DELAY, 4},
        {EXPIRE, 0, {key(KEY_CODE_A, 2), SYN}, REPEAT_INTERVAL, 4},
        {BOUNCE, 4, {}, DEBOUNCE_TIME, 4},
        // No record and no SYN; repeatPin is kept but the wait is unlimited.
        {EXPIRE, 0, {}, -1, 4},
    });
}

TEST_F(EventLoop, UnusedAndGroundPinsAreNeverReported)
{
    pinKey[7] = GND_MARK;
    run({
        {PRESS, 7, {}, DEBOUNCE_TIME, -1},
        {PRESS, 8, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, -1, -1},
    });
}

class Combo : public EventLoop {
protected:
    void SetUp() override
    {
        EventLoop::SetUp();
        pinKey[5] = KEY_CODE_X;
        pinKey[6] = KEY_CODE_Y;
        pinSetAdd(comboMask, 5);
        pinSetAdd(comboMask, 6);
        comboKey = KEY_CODE_ESC;
    }
    const std::vector<Record> stroke = {key(KEY_CODE_ESC, 1), SYN, key(KEY_CODE_ESC, 0), SYN};
};

TEST_F(Combo, FiresAfterItsWaitAndReArmsOnEveryEdge)
{
    run({
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_X, 1), key(KEY_CODE_Y, 1), SYN}, COMBO_TIME, 6},
        {EXPIRE, 0, stroke, -1, 6},
        {BOUNCE, 5, {}, DEBOUNCE_TIME, 6},
        {EXPIRE, 0, {}, COMBO_TIME, 6},
        {EXPIRE, 0, stroke, -1, 6},
    });
}

TEST_F(Combo, CompletingTheComboEndsARepeat)
{
    run({
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_X, 1), SYN}, REPEAT_DELAY, 5},
        {EXPIRE, 0, {key(KEY_CODE_X, 2), SYN}, REPEAT_INTERVAL, 5},
        {PRESS, 6, {}, DEBOUNCE_TIME, 5},
        {EXPIRE, 0, {key(KEY_CODE_Y, 1), SYN}, COMBO_TIME, 6},
        {EXPIRE, 0, stroke, -1, 6},
    });
}

TEST_F(Combo, ComboKeyZeroIsNoCombo)
{
    comboKey = 0;
    run({
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_X, 1), key(KEY_CODE_Y, 1), SYN}, REPEAT_DELAY, 6},
    });
}

TEST_F(Combo, PinsWithoutKeysOfTheirOwnCountWhilePressed)
{
    pinKey[5] = 0;
    pinKey[6] = 0;
    run({
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, -1, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {}, COMBO_TIME, -1},
        {EXPIRE, 0, stroke, -1, -1},
    });
}

TEST_F(Combo, GroundPinNeverCompletesACombo)
{
    pinKey[6] = GND_MARK;
    run({
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_X, 1), SYN}, REPEAT_DELAY, 5},
    });
}

TEST_F(Combo, PinWithoutContactNeverCompletesACombo)
{
    pinSetAdd(comboMask, 100);
    run({
        {PRESS, 5, {}, DEBOUNCE_TIME, -1},
        {PRESS, 6, {}, DEBOUNCE_TIME, -1},
        {EXPIRE, 0, {key(KEY_CODE_X, 1), key(KEY_CODE_Y, 1), SYN}, REPEAT_DELAY, 6},
    });
}

// Messages by level: the records are the same at every level.
struct MessageCase {
    uint8_t level;
    const char *expected;
};

class LoopMessages : public EventLoop, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LoopMessages, KeyRepeatAndComboLinesOnlyAboveTwo)
{
    debugLevel = GetParam().level;
    pinKey[40] = KEY_CODE_A; // bit 0 of the expander at 0x21
    pinKey[5] = KEY_CODE_X;
    pinSetAdd(comboMask, 5);
    pinSetAdd(comboMask, 40);
    comboKey = KEY_CODE_ESC;
    CapturedOutput output;
    edge(PRESS, 40);
    handleTimeout();
    handleTimeout();
    edge(PRESS, 5);
    handleTimeout();
    handleTimeout();
    edge(RELEASE, 40);
    handleTimeout();
    EXPECT_EQ(output.stop(), GetParam().expected);
    EXPECT_EQ(simplify(records.take()),
              (std::vector<Record>{key(KEY_CODE_A, 1), SYN, key(KEY_CODE_A, 2), SYN,
                                   key(KEY_CODE_X, 1), SYN, key(KEY_CODE_ESC, 1), SYN,
                                   key(KEY_CODE_ESC, 0), SYN, key(KEY_CODE_A, 0), SYN}));
}

const char *const VERBOSE_LOOP = "quillmox: GPIO40 key press code 30\n"
                                 "quillmox: repeating key code 30\n"
                                 "quillmox: GPIO05 key press code 45\n"
                                 "quillmox: GPIO combo 00000000000001000020 press, release code 1\n"
                                 "quillmox: GPIO40 key release code 30\n";

INSTANTIATE_TEST_SUITE_P(Levels, LoopMessages,
                         ::testing::Values(MessageCase{0, ""}, MessageCase{1, ""},
                                           MessageCase{2, ""}, MessageCase{3, VERBOSE_LOOP},
                                           MessageCase{99, VERBOSE_LOOP}));

TEST_F(EventLoop, RecordsCarryTypeCodeValueAndZeroTime)
{
    pinKey[17] = KEY_CODE_ENTER;
    edge(PRESS, 17);
    handleTimeout();
    std::vector<input_event> events = records.take();
    ASSERT_EQ(events.size(), 2u);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&events[0]);
    for (size_t i = 0; i < offsetof(input_event, type); i++)
        EXPECT_EQ(bytes[i], 0) << "time stamp byte " << i;
    uint16_t type, code;
    int32_t value;
    memcpy(&type, bytes + offsetof(input_event, type), 2);
    memcpy(&code, bytes + offsetof(input_event, code), 2);
    memcpy(&value, bytes + offsetof(input_event, value), 4);
    EXPECT_EQ(type, EV_KEY);
    EXPECT_EQ(code, KEY_CODE_ENTER);
    EXPECT_EQ(value, 1);
    const auto *syn = reinterpret_cast<const unsigned char *>(&events[1]);
    for (size_t i = 0; i < sizeof(input_event); i++)
        EXPECT_EQ(syn[i], 0) << "SYN byte " << i;
}

// Input handling reads the ready lines' value files.
class InputHandling : public EventLoop {
protected:
    void SetUp() override
    {
        EventLoop::SetUp();
        valuePath = dir.path() + "/value";
    }
    void TearDown() override
    {
        if (pollSet[17].fd >= 0)
            close(pollSet[17].fd);
        pollSet[17] = pollfd{-1, 0, 0};
    }
    void readyLine(const std::string &contents)
    {
        writeFile(valuePath, contents);
        if (pollSet[17].fd < 0)
            pollSet[17].fd = open(valuePath.c_str(), O_RDONLY);
        char skip;
        // Leave the offset past the start, as after the previous read.
        ssize_t n = read(pollSet[17].fd, &skip, 1);
        (void)n;
        pollSet[17].events = 0x3a;
        pollSet[17].revents = POLLPRI;
    }
    TempDir dir;
    std::string valuePath;
};

TEST_F(InputHandling, LevelsSetAndClearTheLineBit)
{
    struct Case {
        const char *contents;
        bool before;
        bool after;
    } cases[] = {
        {"0\n", false, true}, {"1\n", true, false}, {"x\n", true, true},
        {"x\n", false, false}, {"", true, true},
    };
    for (const Case &c : cases) {
        pinState.word[0] = c.before ? 1u << 17 : 0;
        pollTimeout = REPEAT_DELAY;
        readyLine(c.contents);
        handleInput();
        EXPECT_EQ(pinSetHas(pinState, 17), c.after) << "contents '" << c.contents << "'";
        EXPECT_EQ(pollTimeout, DEBOUNCE_TIME);
        EXPECT_EQ(pollSet[17].revents, 0);
        EXPECT_TRUE(records.take().empty());
    }
}

TEST_F(InputHandling, LinesThatAreNotReadyAreNotRead)
{
    readyLine("0\n");
    pollSet[17].revents = 0;
    pollTimeout = REPEAT_DELAY;
    handleInput();
    EXPECT_FALSE(pinSetHas(pinState, 17));
    EXPECT_EQ(pollTimeout, REPEAT_DELAY);
}

// A value file that fails to read (the line unexported by another program)
// reports ready on every poll: the line leaves the poll with one message, and
// a key it held is released by the next sampling pass.
TEST_F(InputHandling, LineThatFailsToReadIsDroppedOnce)
{
    for (bool interruptLine : {false, true}) {
        pinKey[17] = interruptLine ? 0 : KEY_CODE_ENTER;
        irqExpander[17] = interruptLine ? 0x20 : 0;
        pinSetAdd(pinState, 17);
        pinSetAdd(lastState, 17);
        debugLevel = 1;
        // A directory opens for reading, and every read fails with EISDIR.
        pollSet[17] = pollfd{open(dir.path().c_str(), O_RDONLY | O_DIRECTORY), 0x3a, POLLPRI};
        ASSERT_GE(pollSet[17].fd, 0);
        CapturedOutput output;
        handleInput();
        EXPECT_EQ(output.stop(), "quillmox: can't read GPIO17: Is a directory; line dropped until "
                                 "the next reload (not fatal, continuing)\n");
        EXPECT_EQ(pollSet[17].fd, -1);
        EXPECT_EQ(pollSet[17].events, 0);
        EXPECT_FALSE(pinSetHas(pinState, 17));
        EXPECT_EQ(pollTimeout, DEBOUNCE_TIME);
        handleTimeout();
        std::vector<Record> expected;
        if (!interruptLine)
            expected = {key(KEY_CODE_ENTER, 0), SYN};
        EXPECT_EQ(simplify(records.take()), expected) << "interrupt line " << interruptLine;
        EXPECT_EQ(pollTimeout, -1);
        resetDaemonState();
        records.attach();
    }
}

} // namespace
