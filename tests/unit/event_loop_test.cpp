// The event loop around the button core: ready lines read into it, and the
// steps of an expired wait carried out as records on the key output and
// messages at their levels.
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "core/daemon.h"
#include "support.h"

namespace {

constexpr uint16_t KEY_CODE_A = 30, KEY_CODE_X = 45;
constexpr uint16_t KEY_CODE_ESC = 1, KEY_CODE_ENTER = 28;

enum StepKind { PRESS, RELEASE };

class EventLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        records.attach(d->keys);
        d->log.level = 0;
    }

    // What input handling does for a line edge: the new level into the
    // button core, then the debounce wait.
    void edge(StepKind kind, int pin)
    {
        d->buttons.setLine(pin, kind == PRESS);
        d->buttons.lineActivity(d->map, 0, d->batch);
    }

    std::unique_ptr<Daemon> d = makeDaemon();
    RecordPipe records;
};

const Record SYN = synRecord();
Record key(uint16_t code, int32_t value) { return keyRecord(code, value); }

// Messages by level: the records are the same at every level.
struct MessageCase {
    uint8_t level;
    const char *expected;
};

class LoopMessages : public EventLoop, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LoopMessages, KeyRepeatAndComboLinesOnlyAboveTwo)
{
    d->log.level = GetParam().level;
    d->map.pinKey[40] = KEY_CODE_A; // bit 0 of the expander at 0x21
    d->map.pinKey[5] = KEY_CODE_X;
    pinSetAdd(d->map.comboMask, 5);
    pinSetAdd(d->map.comboMask, 40);
    d->map.comboKey = KEY_CODE_ESC;
    CapturedOutput output;
    edge(PRESS, 40);
    handleTimeout(*d, 0);
    handleTimeout(*d, 0);
    edge(PRESS, 5);
    handleTimeout(*d, 0);
    handleTimeout(*d, 0);
    edge(RELEASE, 40);
    handleTimeout(*d, 0);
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

// Port B pins are named by their pin numbers, three digits from 100 on.
TEST_F(EventLoop, PortBPinMessagesNameThePin)
{
    d->log.level = 3;
    d->map.pinKey[96] = KEY_CODE_X;  // 0x20 GPB0
    d->map.pinKey[100] = KEY_CODE_A; // 0x20 GPB4
    CapturedOutput output;
    edge(PRESS, 96);
    edge(PRESS, 100);
    handleTimeout(*d, 0);
    edge(RELEASE, 100);
    handleTimeout(*d, 0);
    EXPECT_EQ(output.stop(), "quillmox: GPIO96 key press code 45\n"
                             "quillmox: GPIO100 key press code 30\n"
                             "quillmox: GPIO100 key release code 30\n");
    EXPECT_EQ(simplify(records.take()),
              (std::vector<Record>{key(KEY_CODE_X, 1), key(KEY_CODE_A, 1), SYN, key(KEY_CODE_A, 0),
                                   SYN}));
}

TEST_F(EventLoop, RecordsCarryTypeCodeValueAndZeroTime)
{
    d->map.pinKey[17] = KEY_CODE_ENTER;
    edge(PRESS, 17);
    handleTimeout(*d, 0);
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
        if (entry().fd >= 0)
            close(entry().fd);
        entry() = pollfd{-1, 0, 0};
    }
    pollfd &entry() { return d->pollSet[17]; }
    void readyLine(const std::string &contents)
    {
        writeFile(valuePath, contents);
        if (entry().fd < 0)
            entry().fd = open(valuePath.c_str(), O_RDONLY);
        char skip;
        // Leave the offset past the start, as after the previous read.
        ssize_t n = read(entry().fd, &skip, 1);
        (void)n;
        entry().events = 0x3a;
        entry().revents = POLLPRI;
    }
    // Where the loop stands after a press was reported.
    void inRepeat()
    {
        d->map.pinKey[5] = KEY_CODE_X;
        edge(PRESS, 5);
        handleTimeout(*d, 0);
        records.take();
        ASSERT_EQ(d->buttons.timeout(d->map, 0), REPEAT_DELAY);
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
        TearDown();
        d = makeDaemon();
        records.attach(d->keys);
        inRepeat();
        d->buttons.setLine(17, c.before);
        readyLine(c.contents);
        handleInput(*d, 0);
        EXPECT_EQ(d->buttons.isPressed(17), c.after) << "contents '" << c.contents << "'";
        EXPECT_EQ(d->buttons.timeout(d->map, 0), DEBOUNCE_TIME);
        EXPECT_EQ(entry().revents, 0);
        EXPECT_TRUE(records.take().empty());
    }
}

TEST_F(InputHandling, LinesThatAreNotReadyAreNotRead)
{
    inRepeat();
    readyLine("0\n");
    entry().revents = 0;
    handleInput(*d, 0);
    EXPECT_FALSE(d->buttons.isPressed(17));
    EXPECT_EQ(d->buttons.timeout(d->map, 0), REPEAT_DELAY);
}

// Deferred mode waits for the file's debounce time after any edge.
TEST_F(InputHandling, DeferredWaitIsTheDebounceTime)
{
    for (int32_t debounceTime : {DEBOUNCE_TIME_MIN, DEBOUNCE_TIME, DEBOUNCE_TIME_MAX}) {
        TearDown();
        d = makeDaemon();
        records.attach(d->keys);
        inRepeat();
        d->map.debounce.debounceTime = debounceTime;
        readyLine("0\n");
        handleInput(*d, 0);
        EXPECT_EQ(d->buttons.timeout(d->map, 0), debounceTime);
        EXPECT_TRUE(records.take().empty());
    }
}

// Eager mode: the first edge of a quiet line is written in the wake-up that
// read it, with its message at level 3; its bounces give nothing, and the
// wait is the window's end, counted from the times handed in.
TEST_F(InputHandling, EagerPressIsWrittenInTheWakeUpThatReadIt)
{
    for (uint8_t level : {2, 3}) {
        TearDown();
        d = makeDaemon();
        records.attach(d->keys);
        d->log.level = level;
        d->map.pinKey[17] = KEY_CODE_ENTER;
        d->map.debounce.eager = true;
        const int64_t T0 = 7000000, MS = 1000;
        CapturedOutput output;
        readyLine("0\n");
        handleInput(*d, T0);
        EXPECT_EQ(simplify(records.take()), (std::vector<Record>{key(KEY_CODE_ENTER, 1), SYN}));
        EXPECT_EQ(d->buttons.timeout(d->map, T0), DEBOUNCE_TIME);
        EXPECT_EQ(d->buttons.timeout(d->map, T0 + 5 * MS), DEBOUNCE_TIME - 5);
        readyLine("1\n");
        handleInput(*d, T0 + 2 * MS);
        readyLine("0\n");
        handleInput(*d, T0 + 4 * MS);
        EXPECT_TRUE(records.take().empty());
        handleTimeout(*d, T0 + DEBOUNCE_TIME * MS);
        EXPECT_TRUE(records.take().empty());
        EXPECT_EQ(d->buttons.timeout(d->map, T0 + DEBOUNCE_TIME * MS), REPEAT_DELAY - DEBOUNCE_TIME);
        EXPECT_EQ(output.stop(), level > 2 ? "quillmox: GPIO17 key press code 28\n" : "")
            << "level " << int(level);
    }
}

// A value file that fails to read (the line unexported by another program)
// reports ready on every poll: the line leaves the poll with one message, and
// a key it held is released by the next sampling pass.
TEST_F(InputHandling, LineThatFailsToReadIsDroppedOnce)
{
    for (bool interruptLine : {false, true}) {
        d = makeDaemon();
        records.attach(d->keys);
        d->map.pinKey[17] = interruptLine ? 0 : KEY_CODE_ENTER;
        d->map.irqChips[17] = interruptLine ? 1u : 0u;
        d->buttons.setLine(17, true);
        d->buttons.settle(d->map);
        d->log.level = 1;
        // A directory opens for reading, and every read fails with EISDIR.
        entry() = pollfd{open(dir.path().c_str(), O_RDONLY | O_DIRECTORY), 0x3a, POLLPRI};
        ASSERT_GE(entry().fd, 0);
        CapturedOutput output;
        handleInput(*d, 0);
        EXPECT_EQ(output.stop(), "quillmox: can't read GPIO17: Is a directory; line dropped until "
                                 "the next reload (not fatal, continuing)\n");
        EXPECT_EQ(entry().fd, -1);
        EXPECT_EQ(entry().events, 0);
        EXPECT_EQ(d->buttons.isPressed(17), interruptLine);
        EXPECT_EQ(d->buttons.timeout(d->map, 0), DEBOUNCE_TIME);
        handleTimeout(*d, 0);
        std::vector<Record> expected;
        if (!interruptLine)
            expected = {key(KEY_CODE_ENTER, 0), SYN};
        EXPECT_EQ(simplify(records.take()), expected) << "interrupt line " << interruptLine;
        EXPECT_EQ(d->buttons.timeout(d->map, 0), -1);
    }
}

// A line whose value file reports far more edges than a hand makes (201 in
// 60 ms): one message at level 1, its key released through the debounce,
// its edges ignored, and the loop's own deadline 2 s on; then its level is
// read again, and a button held there is pressed again.
TEST_F(InputHandling, ChatteringLineIsIgnoredForTwoSeconds)
{
    for (bool eager : {false, true}) {
        SCOPED_TRACE(eager ? "eager" : "deferred");
        TearDown();
        d = makeDaemon();
        records.attach(d->keys);
        d->log.level = 1;
        d->map.pinKey[17] = KEY_CODE_ENTER;
        d->map.debounce.eager = eager;
        d->buttons.setLines(1u << 17);
        d->buttons.settle(d->map);
        const int64_t MS = 1000;
        int64_t nowUs = 5000 * MS;
        CapturedOutput output;
        for (int i = 0; i < 201; i++, nowUs += 300) {
            readyLine(i % 2 == 0 ? "1\n" : "0\n");
            handleInput(*d, nowUs);
        }
        int64_t mutedAt = nowUs - 300;
        EXPECT_EQ(output.stop(), "quillmox: GPIO17 chatters: ignored for 2 s\n");
        EXPECT_EQ(d->buttons.mutedLines(), 1u << 17);
        EXPECT_EQ(nextDeadline(*d), mutedAt + CHATTER_MUTE * MS);
        handleTimeout(*d, mutedAt + DEBOUNCE_TIME * MS);
        handleTimeout(*d, mutedAt + 2 * DEBOUNCE_TIME * MS);
        std::vector<Record> sent = simplify(records.take());
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(std::vector<Record>(sent.end() - 2, sent.end()),
                  (std::vector<Record>{key(KEY_CODE_ENTER, 0), SYN}));
        // Edges still queued change nothing.
        readyLine("0\n");
        handleInput(*d, mutedAt + 100 * MS);
        handleTimeout(*d, mutedAt + 200 * MS);
        EXPECT_FALSE(d->buttons.isPressed(17));
        EXPECT_TRUE(records.take().empty());
        // Watched again, the button still held.
        int64_t backAt = mutedAt + CHATTER_MUTE * MS;
        LoopWait wait = nextWait(*d, mutedAt + 200 * MS);
        EXPECT_TRUE(wait.deadlineFirst);
        EXPECT_EQ(wait.timeoutMs, CHATTER_MUTE - 200);
        handleDeadlines(*d, backAt);
        EXPECT_EQ(d->buttons.mutedLines(), 0u);
        EXPECT_EQ(nextDeadline(*d), NO_DEADLINE);
        handleTimeout(*d, backAt + DEBOUNCE_TIME * MS);
        EXPECT_EQ(simplify(records.take()), (std::vector<Record>{key(KEY_CODE_ENTER, 1), SYN}));
    }
}

int clockReads = 0;
int64_t countedClock()
{
    clockReads++;
    return 1000000;
}

// Deferred mode reads the clock for an edge only while a sampling pass
// waits: a lone press and its pass read none; each bounce one.
TEST_F(EventLoop, DeferredModeTimesOnlyTheEdgesAPassWaitsFor)
{
    d->monotonicUs = countedClock;
    d->map.pinKey[17] = KEY_CODE_ENTER;
    struct Wake {
        const char *what;
        int ready;
        int reads;
    } wakes[] = {{"the press", 1, 0}, {"its pass", 0, 0}, {"the release", 1, 0},
                 {"a bounce", 1, 1},  {"a bounce", 1, 1}, {"the pass", 0, 0}};
    bool pressed = true;
    for (const Wake &w : wakes) {
        clockReads = 0;
        int64_t nowUs = wakeUpTime(*d, false, w.ready);
        EXPECT_EQ(clockReads, w.reads) << w.what;
        if (w.ready > 0) {
            d->buttons.setLine(17, pressed);
            d->buttons.lineActivity(d->map, nowUs, d->batch);
            pressed = false;
        } else {
            handleTimeout(*d, nowUs);
        }
    }
    EXPECT_EQ(simplify(records.take()),
              (std::vector<Record>{key(KEY_CODE_ENTER, 1), SYN, key(KEY_CODE_ENTER, 0), SYN}));
}

} // namespace
