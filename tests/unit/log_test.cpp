// The message helpers: which levels show each kind, and the line each prints.
#include <string>

#include <gtest/gtest.h>

#include "support.h"
#include "util/log.h"

namespace {

using Helper = void (Log::*)(const char *, ...) const;

struct Kind {
    const char *name;
    Helper print;
    bool named;           // the line starts with the program name
    const char *shownAt;  // of the levels 0, 1, 2, 3, 98, 99: '+' shown, '-' not
};

// The board kind alone follows no minimum level: it shows at 1, 3 and 99 but not at 2 or 98, so a
// plain threshold would fail its row.
const Kind KINDS[] = {
    {"lifecycle", &Log::lifecycle, true, "-+++++"},
    {"problem", &Log::problem, true, "-+++++"},
    {"config", &Log::config, true, "--++++"},
    {"keys", &Log::keys, true, "---+++"},
    {"board", &Log::board, true, "-+-+-+"},
    {"always", &Log::always, true, "++++++"},
    {"plain", &Log::plain, false, "++++++"},
};

// In the order of the characters in shownAt; the elements are one byte each, which lets the loop
// take sizeof as their count.
const uint8_t LEVELS[] = {0, 1, 2, 3, 98, 99};

} // namespace

TEST(Log, EachKindAtItsLevels)
{
    for (const Kind &kind : KINDS) {
        for (size_t i = 0; i < sizeof LEVELS; i++) {
            // The % in the name must come out as it stands, not be read as part of the format.
            Log log{"quill%mox", "/usr/sbin/quill%mox", LEVELS[i], 0};
            CapturedOutput output;
            (log.*kind.print)("GPIO%02d %s %d%%\n", 7, "pressed", -3);
            std::string expected = kind.named ? "quill%mox: GPIO07 pressed -3%\n" : "GPIO07 pressed -3%\n";
            EXPECT_EQ(output.stop(), kind.shownAt[i] == '+' ? expected : "")
                << kind.name << " at level " << int(LEVELS[i]);
        }
    }
}

TEST(Log, TheLevelChangesWhatIsShown)
{
    Log log{"quillmox", "/usr/sbin/quillmox", 3, 0};
    CapturedOutput output;
    log.keys("one\n");
    // The level is read at each call: keys needs 3 and now drops "two", while config needs 2 and
    // still prints "three".
    log.level = 2;
    log.keys("two\n");
    log.config("three\n");
    log.level = 0;
    log.problem("four\n");
    log.always("five\n");
    EXPECT_EQ(output.stop(), "quillmox: one\nquillmox: three\nquillmox: five\n");
}
