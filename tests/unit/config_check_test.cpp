// The offline check: each kind of problem and warning with its line, the
// exit status, the summary, the header picture, the board's own lines, the
// names suggested for an unknown word, and the daemon's path rules.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "check/config_check.h"
#include "support.h"

namespace {

struct CheckRun {
    int status;
    std::string notes;   // the lines before the count line, the path as "F"
    std::string output;  // everything up to the header picture, the path as "F"
    std::string picture; // the header picture, from its title on
    std::string chips;   // the drawings of the file's chips after it
};

// The temporary directory's name differs from run to run, so the expected texts can only be
// constant once the path in them is replaced.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes behind the text just put in, so a replacement that contains the searched
    // text is not matched again. The searched text must not be empty: an empty string is found at
    // each position and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char PICTURE_TITLE[] = "\nthe 40-pin header";
const char CHIPS_TITLE[] = "\nchip 0x";

// No kernel command line unless a test gives one: the host's /boot stays out.
const char *const NO_CMDLINE[] = {"/nonexistent/cmdline.txt", nullptr};

// No config.txt nor model unless a test gives them.
const char *const NO_CONFIG[] = {"/nonexistent/config.txt", nullptr};
const char NO_MODEL[] = "/nonexistent/model";

// The board as the daemon finds it, from a test's own files.
Board boardWith(const char *const *cmdlinePaths, const char *const *configPaths = NO_CONFIG,
                const char *modelPath = NO_MODEL)
{
    return findBoard(BoardSources{"/nonexistent/proc-cmdline", cmdlinePaths, "/nonexistent/dev", configPaths, modelPath});
}

CheckRun check(const std::string &path, bool colour = false, const Board &board = boardWith(NO_CMDLINE))
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    Log log;
    log.programName = "quillmox";
    int status = checkConfigFile(path.c_str(), board, colour, log, out);
    fclose(out);
    std::string output = replaceAll(std::string(buffer, size), path, "F");
    free(buffer);
    size_t count = output.find(" problem");
    size_t notesEnd = count == std::string::npos ? output.size() : output.rfind('\n', count);
    size_t picture = output.find(PICTURE_TITLE);
    size_t chips = output.find(CHIPS_TITLE, picture == std::string::npos ? 0 : picture);
    std::string pictureText = picture == std::string::npos ? "" : output.substr(picture + 1, chips - picture - 1);
    std::string chipsText = chips == std::string::npos ? "" : output.substr(chips + 1);
    return {status, notesEnd == std::string::npos ? "" : output.substr(0, notesEnd + 1),
            output.substr(0, picture), pictureText, chipsText};
}

TEST(ConfigCheck, ProblemsAndWarningsWithTheirLines)
{
    struct Case {
        const char *file;
        const char *notes;
        int status;
    } cases[] = {
        // The daemon's own messages, less the tail, at the line of the word.
        {"ENTER 17\nFOO 17\n", "F:2: unknown key or command 'FOO'\n", CHECK_PROBLEMS},
        {"ENTER 17\nA x 224 -1\n",
         "F:2: invalid pin 'x'\nF:2: invalid pin '224'\nF:2: invalid pin '-1'\n", CHECK_PROBLEMS},
        {"IRQ 40 0x20\nIRQ 4 0x28 MCP23017 9\n",
         "F:1: invalid pin '40'\nF:2: invalid I2C address '0x28': I2C address must be 0x20..0x27 or 0..7\n"
         "F:2: extraneous parameter '9'\n", CHECK_PROBLEMS},
        // A bad setting's message says what it may be.
        {"DEBUG 4\nDEBOUNCE 0\nEAGER 2\nI2CBUS 32\nPAD 9\n",
         "F:1: invalid debug level '4': debug level must be 0..3\n"
         "F:2: invalid debounce time '0': debounce time must be 1..100 ms\n"
         "F:3: invalid eager setting '2': eager setting must be 0 or 1\n"
         "F:4: invalid I2C bus '32': I2C bus must be 0..31\n"
         "F:5: invalid pad number '9': pad number must be 1..8\n",
         CHECK_PROBLEMS},
        // CR LF line ends and comments count lines as the reader does.
        {"# panel\r\nENTER 17 # start\r\n\r\nBAR\r\n", "F:4: unknown key or command 'BAR'\n", CHECK_PROBLEMS},
        // What DEBUG 0 hides from the daemon's output is still listed, marked.
        {"DEBUG 0\nFOO\nDEBUG 1\nBAR\n",
         "F:2: unknown key or command 'FOO' (the daemon does not report it: DEBUG 0 is in force here)\n"
         "F:4: unknown key or command 'BAR'\n",
         CHECK_PROBLEMS},

        {"ENTER 17\nESC 17\n",
         "F:2: warning: GPIO17 (pin 11) is also given on line 1; this line wins, so it sends ESC\n", CHECK_WARNINGS},
        {"GND 22\nGROUND 22\n", "F:2: warning: GPIO22 (pin 15) is also made ground on line 1\n", CHECK_WARNINGS},
        {"ENTER 17\nGND 17\n",
         "F:2: warning: GPIO17 (pin 11) has ENTER from line 1 and is made ground here; this line wins, so it sends nothing "
         "(a pin is a button or a ground, not both)\n",
         CHECK_WARNINGS},
        {"GND 17\nENTER 17\n",
         "F:2: warning: GPIO17 (pin 11) is ground on line 1 and a key here; this line wins, so it sends ENTER and is not "
         "ground (a pin is a button or a ground, not both)\n",
         CHECK_WARNINGS},
        {"IRQ 4 0x20\nA 32\nB 41\nC 104\n",
         "F:3: warning: pin 41 (0x21 GPA1) is on chip 0x21, which no IRQ line names, so the daemon never reads it\n"
         "F:4: warning: pin 104 (0x21 GPB0) is on chip 0x21, which no IRQ line names, so the daemon never reads "
         "it\n",
         CHECK_WARNINGS},
        {"GND 33\n",
         "F:1: warning: pin 33 (0x20 GPA1) is on an expander, but no IRQ line names one, so no expander is set up "
         "and this pin is never driven low\n",
         CHECK_WARNINGS},
        {"IRQ 4 0x20\nA 32\nB 4\nIRQ 5 0x20\nGND 5\n",
         "F:1: warning: GPIO04 (pin 7) is the IRQ line of chip 0x20 and also a key (line 3); a line carries a "
         "chip's interrupt or a button, not both\n"
         "F:4: warning: GPIO05 (pin 29) is the IRQ line of chip 0x20 and also ground (line 5); a line carries a chip's "
         "interrupt or a button, not both\n",
         CHECK_WARNINGS},
        // Chips may share an IRQ line; ground on it is still a mistake.
        {"IRQ 4 0x20\nIRQ 4 0x21\nA 32\nB 40\n", "", CHECK_CLEAN},
        {"IRQ 4 0x20\nIRQ 4 0x21\nA 32\nB 40\nGND 4\n",
         "F:2: warning: GPIO04 (pin 7) is the IRQ line of chips 0x20 and 0x21 and also ground (line 5); a line "
         "carries a chip's interrupt or a button, not both\n",
         CHECK_WARNINGS},
        // A polled chip's pins are read; beside a chip with an IRQ line it is told.
        {"POLL 0x21 5\nB 40\n", "", CHECK_CLEAN},
        {"IRQ 4 0x20\nA 32\nPOLL 0x21 5\nB 40\nIRQ 5 0x23\n",
         "F:3: warning: chip 0x21 is polled on /dev/i2c-3 beside chips 0x20 and 0x23 with an IRQ line: that "
         "works, and an interrupt's read may wait for a poll's\n",
         CHECK_WARNINGS},
        // A polled chip has a type as an IRQ line's, and the same address
        // named with another type is another chip.
        {"POLL 0x22 5 PCF8575\nA 112\nPOLL 0x38 5 PCF8574A\nB 160\n", "", CHECK_CLEAN},
        {"IRQ 4 0x21 PCF8574\nB 40\nPOLL 0x21 5\n",
         "F:3: warning: chip 0x21 is named PCF8574 on line 1 and MCP23017 here: two chips at one bus address both "
         "answer every message to it; this line's MCP23017 is the one the daemon sets up\n",
         CHECK_WARNINGS},
        {"POLL 0x21 0\nB 40\n",
         "F:1: invalid poll period '0': poll period must be 1..100 ms\n"
         "F:2: warning: pin 40 (0x21 GPA0) is on chip 0x21, which no IRQ line names, so the daemon never reads it\n",
         CHECK_PROBLEMS},
        {"GND 5\nESC 5 6\n",
         "F:2: warning: GPIO05 (pin 29) is ground on line 1 and in the combo here; the combo wins, so it is not ground "
         "(a ground pin cannot be pressed)\n",
         CHECK_WARNINGS},
        {"ESC 5 6\nGND 6\nGND 5\n",
         "F:2: warning: GPIO06 (pin 31) is in the combo of line 1 and made ground here; it leaves the combo (a "
         "ground pin cannot be pressed)\n"
         "F:3: warning: GPIO05 (pin 29) is in the combo of line 1 and made ground here; it leaves the combo (a ground pin "
         "cannot be pressed)\n"
         "F:3: warning: no pin is left in the combo of line 1, so there is no combo\n",
         CHECK_WARNINGS},
        {"ESC 5 6\nTAB 7 8\n",
         "F:2: warning: a second combo; there is only one, so this line replaces the one on line 1\n",
         CHECK_WARNINGS},
        // A combo of buttons with keys of their own is what combos are for.
        {"UP 5\nDOWN 6\nESC 5 6\n", "", CHECK_CLEAN},
        // Problems outrank warnings; every note stays in line order.
        {"ENTER 17\nQ 99x\nESC 17\n",
         "F:2: invalid pin '99x'\nF:3: warning: GPIO17 (pin 11) is also given on line 1; this line wins, so it "
         "sends ESC\n",
         CHECK_PROBLEMS},
    };
    TempDir dir;
    const std::string path = dir.path() + "/quillmox.cfg";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(path, c.file);
        CheckRun run = check(path);
        EXPECT_EQ(run.notes, c.notes);
        EXPECT_EQ(run.status, c.status);
    }
}

// Shared IRQ lines list their chips; a polled chip is listed with its
// period, and what the period costs is told.
TEST(ConfigCheck, SummaryShowsSharedLinesAndPolledChips)
{
    TempDir dir;
    const std::string path = dir.path() + "/quillmox.cfg";
    writeFile(path, "IRQ 4 0x20\nIRQ 4 0x21 PCF8574\nA 32\nB 40\nPOLL 0x22 5\nC 48\nPOLL 0x23 3 PCF8575\nD 56\n"
                    "E 120\n");
    CheckRun run = check(path);
    for (const char *expected :
         {"  GPIO04 (pin 7)       IRQ of chips 0x20 and 0x21\n",
          "\nexpanders on /dev/i2c-3 (no I2CBUS line):\n"
          "  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103\n"
          "  0x21 PCF8574, IRQ GPIO04 (pin 7): pins 40..47\n"
          "  0x22 MCP23017, polled every 5 ms: pins 48..55, 112..119\n"
          "  0x23 PCF8575, polled every 3 ms: pins 56..63, 120..127\n"
          "0x22 polled every 5 ms: 200 wake-ups a second\n"
          "0x23 polled every 3 ms: 333 wake-ups a second\n",
          })
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\nin:\n" << run.output;
    EXPECT_NE(run.picture.find(" GPIO04 IRQ of 0x20 and 0x21  7 * . 8 "), std::string::npos) << run.picture;
}

TEST(ConfigCheck, CleanFileGivesTheSummary)
{
    TempDir dir;
    const std::string path = dir.path() + "/quillmox.cfg";
    writeFile(path, "# arcade panel\nDEBUG 2\nUP 17\nDOWN 27\nGND 22 33\nIRQ 4 0x20\nA 32\nENTER 96\n"
                    "ESC 17 27 40\nIRQ 5 0x21\nDEBOUNCE 10\nEAGER 1\nI2CBUS 1\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.status, CHECK_CLEAN);
    EXPECT_EQ(run.output, "0 problems, 0 warnings\n"
                          "\n"
                          "F sets up 9 pins:\n"
                          "  GPIO04 (pin 7)       IRQ of chip 0x20\n"
                          "  GPIO05 (pin 29)      IRQ of chip 0x21\n"
                          "  GPIO17 (pin 11)      UP, and in the combo\n"
                          "  GPIO22 (pin 15)      ground\n"
                          "  GPIO27 (pin 13)      DOWN, and in the combo\n"
                          "  pin 32 (0x20 GPA0)   A\n"
                          "  pin 33 (0x20 GPA1)   ground\n"
                          "  pin 40 (0x21 GPA0)   in the combo only\n"
                          "  pin 96 (0x20 GPB0)   ENTER\n"
                          "combo: GPIO17 (pin 11) + GPIO27 (pin 13) + pin 40 (0x21 GPA0) held together send ESC\n"
                          "ground: GPIO22 (pin 15), pin 33 (0x20 GPA1)\n"
                          "expanders on /dev/i2c-1:\n"
                          "  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103\n"
                          "  0x21 MCP23017, IRQ GPIO05 (pin 29): pins 40..47, 104..111\n"
                          "debounce: 10 ms, eager\n"
                          "debug level: 2 (line 2)\n");
}

// Without an I2CBUS line the expanders are on /dev/i2c-3, and the summary
// says that is the default; where the system has the header's bus and not
// that one, the first IRQ line is told to name bus 1. A file that names its
// bus, a system that has bus 3 or shows neither, and a file on another
// system's boot partition (its config.txt or cmdline.txt beside it), whose
// buses this system's /dev cannot tell, are left alone.
TEST(ConfigCheck, ExpandersWithoutABusLineAreToldOfTheHeadersBus)
{
    const char *told = "F:1: warning: no I2CBUS line, so the expanders are on /dev/i2c-3, which this system does not "
                       "have; the header's bus (pins 3 and 5) is /dev/i2c-1: I2CBUS 1\n";
    struct Case {
        const char *file;
        std::vector<const char *> nodes; // in the system's /dev
        const char *notes;
        const char *expanders; // the summary's lines, after "expanders"
        const char *beside = nullptr; // a boot file beside the checked one: a card from another system
    } cases[] = {
        {"IRQ 4 0x20\nA 32\n", {"i2c-1"}, told, " on /dev/i2c-3 (no I2CBUS line):\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-1", "i2c-20"}, told, " on /dev/i2c-3 (no I2CBUS line):\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-1", "i2c-3"}, "", " on /dev/i2c-3 (no I2CBUS line):\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103"},
        {"IRQ 4 0x20\nA 32\n", {}, "", " on /dev/i2c-3 (no I2CBUS line):\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-3"}, "", " on /dev/i2c-3 (no I2CBUS line):\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-1"}, "", " on /dev/i2c-3 (no I2CBUS line):\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103", "config.txt"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-1"}, "", " on /dev/i2c-3 (no I2CBUS line):\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103",
         "cmdline.txt"},
        {"IRQ 4 0x20\nA 32\nI2CBUS 3\n", {"i2c-1"}, "", " on /dev/i2c-3:\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103"},
        {"IRQ 4 0x20\nA 32\nI2CBUS 1\n", {"i2c-1"}, "", " on /dev/i2c-1:\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103"},
        {"A 17\n", {"i2c-1"}, "", ": none"},
        {"A 17\nIRQ 5 0x21\nB 40\nIRQ 4 0x20\n", {"i2c-1"},
         "F:2: warning: no I2CBUS line, so the expanders are on /dev/i2c-3, which this system does not have; the "
         "header's bus (pins 3 and 5) is /dev/i2c-1: I2CBUS 1\n",
         " on /dev/i2c-3 (no I2CBUS line):\n  0x20 MCP23017, IRQ GPIO04 (pin 7): pins 32..39, 96..103\n"
         "  0x21 MCP23017, IRQ GPIO05 (pin 29): pins 40..47, 104..111"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const std::string path = dir.path() + "/quillmox.cfg";
        const std::string dev = dir.path() + "/dev";
        makeDirs(dev);
        for (const char *node : c.nodes)
            writeFile(dev + "/" + node, "");
        writeFile(path, c.file);
        if (c.beside != nullptr)
            writeFile(dir.path() + "/" + c.beside, "");
        Board board = findBoard(BoardSources{"/nonexistent/proc-cmdline", NO_CMDLINE, dev.c_str(), NO_CONFIG, NO_MODEL});
        CheckRun run = check(path, false, board);
        EXPECT_EQ(run.notes, c.notes);
        EXPECT_EQ(run.status, c.notes[0] == '\0' ? CHECK_CLEAN : CHECK_WARNINGS);
        EXPECT_NE(run.output.find(std::string("\nexpanders") + c.expanders + "\n"), std::string::npos)
            << run.output;
    }
}

// Each chip with its type, bus, address, INT line and pin numbers; two
// types at one address are two chips answering the same messages.
TEST(ConfigCheck, ExpandersListedWithTheirTypes)
{
    TempDir dir;
    const std::string path = dir.path() + "/quillmox.cfg";
    writeFile(path, "I2CBUS 1\nIRQ 4 0x20\nIRQ 5 0x21 MCP23008\nIRQ 6 0x22 PCF8574\nIRQ 12 0x23 PCF8575\n"
                    "IRQ 13 0x38 PCF8574A\nA 32\nB 40\nC 48\nD 120\nE 160\nIRQ 16 0x20 PCF8574\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.notes, "F:12: warning: chip 0x20 is named MCP23017 on line 2 and PCF8574 here: two chips at one "
                         "bus address both answer every message to it; this line's PCF8574 is the one the daemon "
                         "sets up\n");
    EXPECT_NE(run.output.find("expanders on /dev/i2c-1:\n"
                              "  0x20 PCF8574, IRQ GPIO04 (pin 7) and GPIO16 (pin 36): pins 32..39\n"
                              "  0x21 MCP23008, IRQ GPIO05 (pin 29): pins 40..47\n"
                              "  0x22 PCF8574, IRQ GPIO06 (pin 31): pins 48..55\n"
                              "  0x23 PCF8575, IRQ GPIO12 (pin 32): pins 56..63, 120..127\n"
                              "  0x38 PCF8574A, IRQ GPIO13 (pin 33): pins 160..167\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("  pin 160 (0x38 GPA0)  E\n"), std::string::npos) << run.output;
    // One type named twice is one chip, and an address alone is no second chip.
    writeFile(path, "IRQ 4 0x20 PCF8575\nIRQ 5 0x20 PCF8575\nIRQ 6 0x21\nA 32\n");
    EXPECT_EQ(check(path).notes, "");
}

// The header bus's SDA and SCL are drawn as the expanders' when they are on it.
TEST(ConfigCheck, HeaderPictureMarksTheExpandersBus)
{
    struct Case {
        const char *file;
        const char *sda, *scl;
    } cases[] = {
        {"IRQ 4 0x20\nA 32\nI2CBUS 1\n", "  GPIO02 (SDA1) expanders' bus  3 * . 4  5V\n",
         "  GPIO03 (SCL1) expanders' bus  5 * . 6  GND\n"},
        {"IRQ 4 0x20\nA 32\n", " GPIO02 (SDA1)  3 . . 4  5V\n", " GPIO03 (SCL1)  5 . . 6  GND\n"},
        {"A 17\nI2CBUS 1\n", " GPIO02 (SDA1)  3 . . 4  5V\n", " GPIO03 (SCL1)  5 . . 6  GND\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const std::string path = dir.path() + "/quillmox.cfg";
        writeFile(path, c.file);
        CheckRun run = check(path);
        EXPECT_NE(run.picture.find(c.sda), std::string::npos) << run.picture;
        EXPECT_NE(run.picture.find(c.scl), std::string::npos) << run.picture;
    }
}

// Each chip the file sets up is drawn after the header, its pins as they
// stand on the chip: its port pins with the file's keys, its address pins
// strapped for its address, RESET and VDD at 3V3, INTA to its IRQ line, SDA
// and SCL to the bus's lines.
TEST(ConfigCheck, ChipsDrawnWithTheirWiring)
{
    TempDir dir;
    const std::string path = dir.path() + "/quillmox.cfg";
    writeFile(path, "IRQ 4 0x21\nI2CBUS 1\nA 40\nB 104\nGND 47\nIRQ 17 0x26\nENTER 80\nC 32\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.chips.substr(0, run.chips.find("\nchip 0x26")),
              "chip 0x21 (MCP23017), pin 1 at the notch:\n"
              "              B GPB0  1 |  U  | 28 GPA7  ground (GND 47)\n"
              "                GPB1  2 |     | 27 GPA6\n"
              "                GPB2  3 |     | 26 GPA5\n"
              "                GPB3  4 |     | 25 GPA4\n"
              "                GPB4  5 |     | 24 GPA3\n"
              "                GPB5  6 |     | 23 GPA2\n"
              "                GPB6  7 |     | 22 GPA1\n"
              "                GPB7  8 |     | 21 GPA0  A\n"
              "             3V3 VDD  9 |     | 20 INTA  GPIO04 (pin 7)\n"
              "             GND VSS 10 |     | 19 INTB  free (INTA tells of both ports)\n"
              "                  NC 11 |     | 18 RESET 3V3\n"
              "  GPIO03 (pin 5) SCL 12 |     | 17 A2    GND\n"
              "  GPIO02 (pin 3) SDA 13 |     | 16 A1    GND\n"
              "                  NC 14 |     | 15 A0    3V3\n");
    // Its address 0x26 strapped A2 A1 A0 = 1 1 0; the chip of pin 32, with
    // no IRQ line, is not drawn.
    size_t second = run.chips.find("\nchip 0x26");
    ASSERT_NE(second, std::string::npos) << run.chips;
    for (const char *row : {" 17 A2    3V3\n", " 16 A1    3V3\n", " 15 A0    GND\n", " 20 INTA  GPIO17 (pin 11)\n",
                            " 21 GPA0  ENTER\n", "SCL 12 |"})
        EXPECT_NE(run.chips.find(row, second), std::string::npos) << row << run.chips;
    EXPECT_EQ(run.chips.find("chip 0x20"), std::string::npos) << run.chips;

    // Off the header's bus, SDA and SCL are the bus's.
    writeFile(path, "IRQ 4 0x20\nA 32\n");
    CheckRun otherBus = check(path);
    EXPECT_NE(otherBus.chips.find("  SCL of /dev/i2c-3 SCL 12 |"), std::string::npos) << otherBus.chips;
    EXPECT_NE(otherBus.chips.find("  SDA of /dev/i2c-3 SDA 13 |"), std::string::npos) << otherBus.chips;
    // No chips, no drawing.
    writeFile(path, "A 17\n");
    EXPECT_EQ(check(path).chips, "");

    // Each type in its own package: a PCF8574A at 0x3D (A2 A1 A0 = 1 0 1),
    // an MCP23008 and a PCF8575 with its A0 apart from A1 and A2.
    writeFile(path, "I2CBUS 1\nIRQ 4 0x3D PCF8574A\nA 200\nIRQ 17 0x22 MCP23008\nB 48\nPOLL 0x23 10 PCF8575\nC 120\n");
    CheckRun types = check(path);
    size_t pcfA = types.chips.find("chip 0x3D (PCF8574A)");
    ASSERT_NE(pcfA, std::string::npos) << types.chips;
    for (const char *row : {"GND A1  2 |     | 15 SDA", "  3V3 A2  3 |", "3V3 A0  1 |  U  | 16 VDD   3V3\n",
                            " 13 INT   GPIO04 (pin 7)\n", "A P0  4 |", "GND VSS  8 |"})
        EXPECT_NE(types.chips.find(row, pcfA), std::string::npos) << row << types.chips;
    size_t mcp8 = types.chips.find("chip 0x22 (MCP23008)");
    ASSERT_NE(mcp8, std::string::npos) << types.chips;
    for (const char *row : {"GPIO03 (pin 5) SCL  1 |  U  | 18 VDD", "GND A0  5 |", "3V3 A1  4 |",
                            "GPIO17 (pin 11) INT  8 |", " 10 GP0   B\n"})
        EXPECT_NE(types.chips.find(row, mcp8), std::string::npos) << row << types.chips;
    size_t pcf16 = types.chips.find("chip 0x23 (PCF8575)");
    ASSERT_NE(pcf16, std::string::npos) << types.chips;
    for (const char *row : {"free (polled every 10 ms) INT  1 |  U  | 24 VDD", " 21 A0    3V3\n", "3V3 A1  2 |",
                            "GND A2  3 |", " 13 P10   C\n"})
        EXPECT_NE(types.chips.find(row, pcf16), std::string::npos) << row << types.chips;
    EXPECT_EQ(types.chips.find("RESET", pcfA), std::string::npos) << types.chips;
}

// A file written with the header's pin numbers: with no IRQ line, numbers
// that are no usable GPIO line (28 and up) but a line of the header, more
// of them than numbers that are the header's power or ground pins. Told
// once, at the first such pin, naming its line; files numbered by GPIO
// lines, expander files and the examples of the documentation are not.
TEST(ConfigCheck, HeaderPinNumbersAreRecognised)
{
    const char *none = nullptr;
    struct Case {
        const char *what;
        const char *file;
        const char *told; // the one warning, or nullptr
    } cases[] = {
        {"a panel by header pins", "UP 11\nDOWN 13\nLEFT 15\nRIGHT 16\nA 29\nB 31\nESC 40\n",
         "F:5: warning: these look like header pin numbers: pin 29 is GPIO05\n"},
        {"the high pins late in the file", "# by the pinout card\nUP 12\nDOWN 18\nSPACE 38\nESC 40\n",
         "F:4: warning: these look like header pin numbers: pin 38 is GPIO20\n"},
        {"grounds and a combo by header pins", "ENTER 36\nGND 33 35\nESC 36 37\n",
         "F:1: warning: these look like header pin numbers: pin 36 is GPIO16\n"},
        {"lines off the header", "A 28\nB 29\nC 31\n",
         "F:1: warning: these look like header pin numbers: pin 28 is GPIO01\n"},
        {"ordinary GPIO lines", "UP 17\nDOWN 27\nLEFT 22\nRIGHT 23\nA 5\nB 6\nGND 24\nESC 5 6\n", none},
        {"GPIO lines that are power pins by the header", "A 4\nB 6\nC 9\nD 14\nE 17\nF 20\nG 25\n", none},
        {"expander pins with their IRQ line", "IRQ 4 0x20\nA 32\nB 33\nC 34\nD 35\nE 40\nGND 39\n", none},
        {"two expanders", "IRQ 4 0x20\nIRQ 5 0x21\nA 32\nB 40\nC 96\nD 104\n", none},
        {"lines off the header beside an IRQ line", "A 28\nB 29\nIRQ 4 0x20\nC 31\n", none},
        {"one number up high", "UP 11\nDOWN 13\nESC 40\n", none},
        {"as many power pins as high ones", "A 1\nB 2\nC 38\nD 40\n", none},
        {"expander pins past the header", "A 38\nB 40\nC 41\nD 96\n", none},
        {"the README's panel",
         "IRQ 4 0x20\nPOWER 24\nESC 26 27\nPAD 1\nBTN_DPAD_UP 17\nBTN_DPAD_DOWN 25\nBTN_DPAD_LEFT 22\n"
         "BTN_DPAD_RIGHT 23\nBTN_SOUTH 5\nBTN_EAST 6\nBTN_START 12\nBTN_SELECT 26\nKEY_5 13\nPAD 2 STICK\n"
         "BTN_DPAD_UP 32\nBTN_DPAD_DOWN 33\nBTN_DPAD_LEFT 34\nBTN_DPAD_RIGHT 35\nBTN_SOUTH 36\nBTN_EAST 37\n"
         "BTN_START 38\nBTN_SELECT 27\nBTN_TRIGGER_HAPPY1 39\nKEY_6 16\nI2CBUS 1\n",
         none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/quillmox.cfg";
        writeFile(path, c.file);
        CheckRun run = check(path);
        size_t at = run.notes.find("these look like header pin numbers");
        if (c.told == nullptr) {
            EXPECT_EQ(at, std::string::npos) << run.notes;
            continue;
        }
        EXPECT_NE(run.notes.find(c.told), std::string::npos) << run.notes;
        EXPECT_EQ(run.notes.find("these look like header pin numbers", at + 1), std::string::npos) << run.notes;
        EXPECT_NE(run.status, CHECK_CLEAN);
    }
}

// The header as the pins stand on the board, the file's lines at their
// pins, the board's power and ground at theirs; plain text off a terminal.
TEST(ConfigCheck, HeaderPictureShowsTheFilesLinesWhereTheyAre)
{
    TempDir dir;
    const std::string path = dir.path() + "/quillmox.cfg";
    writeFile(path, "UP 17\nDOWN 27\nLEFTCTRL 5\nESC 5 6\nGND 22\nIRQ 4 0x20\nENTER 32\nA 30\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.picture, "the 40-pin header, pin 1 at the top ('*': the file's lines):\n"
                           "                     3V3  1 . . 2  5V\n"
                           "           GPIO02 (SDA1)  3 . . 4  5V\n"
                           "           GPIO03 (SCL1)  5 . . 6  GND\n"
                           "      GPIO04 IRQ of 0x20  7 * . 8  GPIO14 (TXD)\n"
                           "                     GND  9 . . 10 GPIO15 (RXD)\n"
                           "               GPIO17 UP 11 * . 12 GPIO18\n"
                           "             GPIO27 DOWN 13 * . 14 GND\n"
                           "  GPIO22 ground (GND 22) 15 * . 16 GPIO23\n"
                           "                     3V3 17 . . 18 GPIO24\n"
                           "                  GPIO10 19 . . 20 GND\n"
                           "                  GPIO09 21 . . 22 GPIO25\n"
                           "                  GPIO11 23 . . 24 GPIO08\n"
                           "                     GND 25 . . 26 GPIO07\n"
                           "          GPIO00 (ID_SD) 27 . . 28 GPIO01 (ID_SC)\n"
                           "  GPIO05 LEFTCTRL, combo 29 * . 30 GND\n"
                           "            GPIO06 combo 31 * . 32 GPIO12\n"
                           "                  GPIO13 33 . . 34 GND\n"
                           "                  GPIO19 35 . . 36 GPIO16\n"
                           "                  GPIO26 37 . . 38 GPIO20\n"
                           "                     GND 39 . . 40 GPIO21\n");
    // Expander pins and lines off the header stay in the listing.
    EXPECT_NE(run.output.find("  pin 32 (0x20 GPA0)   ENTER\n"), std::string::npos);
    EXPECT_NE(run.output.find("  GPIO30               A\n"), std::string::npos);

    // In colour the file's lines stand out, grounds and power have their
    // own, and the lines left alone are dimmed.
    CheckRun coloured = check(path, true);
    for (const char *row : {
             "               \033[1;32mGPIO17 UP\033[0m 11 \033[1;32m*\033[0m . 12 \033[2mGPIO18\033[0m\n",
             "  \033[1;36mGPIO22 ground (GND 22)\033[0m 15 \033[1;36m*\033[0m . 16 \033[2mGPIO23\033[0m\n",
             "                     \033[31m3V3\033[0m  1 . . 2  \033[31m5V\033[0m\n",
             "                     \033[36mGND\033[0m 39 . . 40 \033[2mGPIO21\033[0m\n",
         })
        EXPECT_NE(coloured.picture.find(row), std::string::npos) << row;
    // Only the picture has colour.
    EXPECT_EQ(coloured.output, run.output);
}

// Colour only on a terminal, and never when NO_COLOR asks for none.
TEST(ConfigCheck, ColourOnlyOnATerminal)
{
    // The environment belongs to the whole process, so the value found here is put back at the end
    // for the tests that run later.
    const char *saved = getenv("NO_COLOR");
    // A copy is needed because the pointer from getenv may no longer hold the old value once the
    // variable is changed below.
    std::string savedValue = saved != nullptr ? saved : "";
    // With the variable set on the host, the terminal would be refused colour and the first check
    // on it would fail, so the test starts without it.
    unsetenv("NO_COLOR");

    char *buffer = nullptr;
    size_t size = 0;
    // A memory stream has no terminal behind it, so it stands for output sent to a file or a pipe.
    FILE *memory = open_memstream(&buffer, &size);
    EXPECT_FALSE(colourWanted(memory));
    fclose(memory);
    free(buffer);

    // A pseudo-terminal gives the test a real terminal even where it runs without one, as under a
    // build server. O_NOCTTY keeps it from becoming the controlling terminal of the process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end can be opened by name only after grantpt and unlockpt, in this order.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    FILE *terminal = fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    // The same stream is asked again after each change of the variable, which shows that the
    // answer is worked out anew on each call and not remembered.
    EXPECT_TRUE(colourWanted(terminal));
    setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(colourWanted(terminal));
    setenv("NO_COLOR", "", 1);
    EXPECT_TRUE(colourWanted(terminal));
    fclose(terminal);
    close(master);

    // The pointer is only compared with null here, not read. It tells a variable that was unset
    // from one that was set but empty, which savedValue alone could not.
    if (saved != nullptr)
        setenv("NO_COLOR", savedValue.c_str(), 1);
    else
        unsetenv("NO_COLOR");
}

// Lines the board keeps for itself or shares, and lines not on the header.
TEST(ConfigCheck, WarnsOfTheBoardsOwnLines)
{
    TempDir dir;
    const std::string path = dir.path() + "/quillmox.cfg";
    const std::string cmdline = dir.path() + "/cmdline.txt";
    const std::string missing = dir.path() + "/firmware-cmdline.txt";
    const char *const cmdlines[] = {missing.c_str(), cmdline.c_str(), nullptr};
    const char *const NO_FILE = nullptr;
    struct Case {
        const char *file;
        const char *cmdline; // nullptr: none readable
        std::string notes;
        int status;
    } cases[] = {
        {"TAB 0\nESC 5 1\n", NO_FILE,
         "F:1: warning: GPIO00 (pin 27) is ID_SD, the bus of a HAT's ID EEPROM, which the firmware reads at boot; "
         "keep it free and take another line\n"
         "F:2: warning: GPIO01 (pin 28) is ID_SC, the bus of a HAT's ID EEPROM, which the firmware reads at boot; "
         "keep it free and take another line\n",
         CHECK_WARNINGS},
        {"A 2\nGND 3\nIRQ 4 0x20\nI2CBUS 1\n", NO_FILE,
         "F:1: warning: GPIO02 (pin 3) is SDA1 of I2C bus 1, which the expanders are on (I2CBUS 1); anything else "
         "on it stops the bus: take another line\n"
         "F:2: warning: GPIO03 (pin 5) is SCL1 of I2C bus 1, which the expanders are on (I2CBUS 1); anything else "
         "on it stops the bus: take another line\n",
         CHECK_WARNINGS},
        // Bus 1 is free for buttons when the expanders are on another, or none is set up.
        {"A 2\nGND 3\nIRQ 4 0x20\n", NO_FILE, "", CHECK_CLEAN},
        {"A 2\nB 3\nI2CBUS 1\n", NO_FILE, "", CHECK_CLEAN},
        {"A 14\nB 4\nB 15\n", "coherent_pool=1M console=serial0,115200 console=tty1 root=PARTUUID=1-02\n",
         "F:1: warning: GPIO14 (pin 8) is TXD of the serial console (console=serial0,115200 in " + cmdline +
             "), which a button cannot share: take another line, or the console out of that file\n"
             "F:3: warning: GPIO15 (pin 10) is RXD of the serial console (console=serial0,115200 in " + cmdline +
             "), which a button cannot share: take another line, or the console out of that file\n",
         CHECK_WARNINGS},
        {"ESC 15 16\n", "console=ttyAMA0 root=/dev/mmcblk0p2",
         "F:1: warning: GPIO15 (pin 10) is RXD of the serial console (console=ttyAMA0 in " + cmdline +
             "), which a button cannot share: take another line, or the console out of that file\n",
         CHECK_WARNINGS},
        {"IRQ 14 0x20\nA 32\n", "root=/dev/mmcblk0p2\tconsole=ttyS0,115200",
         "F:1: warning: GPIO14 (pin 8) is TXD of the serial console (console=ttyS0,115200 in " + cmdline +
             "), which a button cannot share: take another line, or the console out of that file\n",
         CHECK_WARNINGS},
        // No console there, a console elsewhere, or no file to tell.
        {"A 14\nB 15\n", "console=tty1 root=/dev/mmcblk0p2 console=ttyS01", "", CHECK_CLEAN},
        {"A 14\nB 15\n", "serial0 xconsole=serial0", "", CHECK_CLEAN},
        {"A 14\nB 15\n", NO_FILE, "", CHECK_CLEAN},
        {"A 28\nGND 31\nIRQ 30 0x20\nB 32\n", NO_FILE,
         "F:1: warning: GPIO28 is not on the 40-pin header (lines 0..27 are): no button wired there can reach it\n"
         "F:2: warning: GPIO31 is not on the 40-pin header (lines 0..27 are): no button wired there can reach it\n"
         "F:3: warning: GPIO30 is not on the 40-pin header (lines 0..27 are): no button wired there can reach it\n",
         CHECK_WARNINGS},
        // Among the other notes, in file order; problems still outrank them.
        {"ENTER 17\nTAB 1\nESC 17\nQ 99x\n", NO_FILE,
         "F:2: warning: GPIO01 (pin 28) is ID_SC, the bus of a HAT's ID EEPROM, which the firmware reads at boot; "
         "keep it free and take another line\n"
         "F:3: warning: GPIO17 (pin 11) is also given on line 1; this line wins, so it sends ESC\n"
         "F:4: invalid pin '99x'\n",
         CHECK_PROBLEMS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(path, c.file);
        unlink(cmdline.c_str());
        if (c.cmdline != nullptr)
            writeFile(cmdline, c.cmdline);
        CheckRun run = check(path, false, boardWith(cmdlines));
        EXPECT_EQ(run.notes, c.notes);
        EXPECT_EQ(run.status, c.status);
    }
}

// A config.txt beside the file (a boot partition in a card reader) is read:
// the pins its overlays and parameters claim, each line's own and an
// overlay's with its parameters on its line or on dtparam= lines after it,
// against the file's lines, one warning a line. The model is not known
// here, so model sections are taken as applying, [none] as not.
TEST(ConfigCheck, PinsClaimedByConfigTxtBesideTheFile)
{
    auto claimed = [](const char *line, const char *what, const char *setting, int at, const char *tail) {
        return std::string("F:") + line + ": warning: " + what + " of " + setting + " (line " + std::to_string(at) +
               " of C), which a button cannot share: take another line, or " + tail + "\n";
    };
    const char *out = "the setting out of that file";
    struct Case {
        const char *configTxt;
        const char *file;
        std::string notes;
    } cases[] = {
        {"dtparam=i2c_arm=on\n", "A 2\nB 3\nC 4\n",
         claimed("1", "GPIO02 (pin 3) is SDA1", "dtparam=i2c_arm=on", 1, out) +
             claimed("2", "GPIO03 (pin 5) is SCL1", "dtparam=i2c_arm=on", 1, out)},
        {"# a display\ndtparam=spi=on\n", "A 7\nB 8\nC 9\nD 10\nE 11\nF 12\n",
         claimed("1", "GPIO07 (pin 26) is CE1", "dtparam=spi=on", 2, out) +
             claimed("2", "GPIO08 (pin 24) is CE0", "dtparam=spi=on", 2, out) +
             claimed("3", "GPIO09 (pin 21) is MISO", "dtparam=spi=on", 2, out) +
             claimed("4", "GPIO10 (pin 19) is MOSI", "dtparam=spi=on", 2, out) +
             claimed("5", "GPIO11 (pin 23) is SCLK", "dtparam=spi=on", 2, out)},
        {"enable_uart=1\n", "A 14\nB 15\n",
         claimed("1", "GPIO14 (pin 8) is TXD", "enable_uart=1", 1, out) +
             claimed("2", "GPIO15 (pin 10) is RXD", "enable_uart=1", 1, out)},
        {"dtparam=i2s=on\n", "A 18\nB 21\n",
         claimed("1", "GPIO18 (pin 12) is PCM_CLK", "dtparam=i2s=on", 1, out) +
             claimed("2", "GPIO21 (pin 40) is PCM_DOUT", "dtparam=i2s=on", 1, out)},
        // A sound card's codec on the header's I2C bus, its samples on I2S.
        {"dtoverlay=hifiberry-dacplus\n", "A 2\nB 19\n",
         claimed("1", "GPIO02 (pin 3) is SDA1", "dtoverlay=hifiberry-dacplus", 1, out) +
             claimed("2", "GPIO19 (pin 35) is PCM_FS", "dtoverlay=hifiberry-dacplus", 1, out)},
        {"dtoverlay=w1-gpio\n", "A 4\n",
         claimed("1", "GPIO04 (pin 7) is the 1-Wire line", "dtoverlay=w1-gpio", 1,
                 "another pin for it there (gpiopin=)")},
        // Parameters on the overlay's line, and on dtparam= lines after it.
        {"dtoverlay=w1-gpio,gpiopin=17\n", "A 4\nB 17\n",
         claimed("2", "GPIO17 (pin 11) is the 1-Wire line", "dtoverlay=w1-gpio", 1,
                 "another pin for it there (gpiopin=)")},
        {"dtoverlay=gpio-shutdown\ndtparam=gpio_pin=21\n", "A 3\nB 21\n",
         claimed("2", "GPIO21 (pin 40) is the shutdown button", "dtoverlay=gpio-shutdown", 1,
                 "another pin for it there (gpio_pin=)")},
        {"dtoverlay=gpio-shutdown\n", "A 3\n",
         claimed("1", "GPIO03 (pin 5) is the shutdown button", "dtoverlay=gpio-shutdown", 1,
                 "another pin for it there (gpio_pin=)")},
        {"dtoverlay=gpio-key,gpio=26,keycode=116\n", "A 26\nB 3\n",
         claimed("1", "GPIO26 (pin 37) is the key", "dtoverlay=gpio-key", 1, "another pin for it there (gpio=)")},
        {"dtoverlay=gpio-ir\ndtoverlay=gpio-ir-tx,gpio_pin=17\n", "A 18\nB 17\n",
         claimed("1", "GPIO18 (pin 12) is the IR receiver", "dtoverlay=gpio-ir", 1,
                 "another pin for it there (gpio_pin=)") +
             claimed("2", "GPIO17 (pin 11) is the IR LED", "dtoverlay=gpio-ir-tx", 2,
                     "another pin for it there (gpio_pin=)")},
        {"dtoverlay=pwm-2chan\ndtoverlay=pwm,pin=12\n", "A 18\nB 19\nC 12\n",
         claimed("1", "GPIO18 (pin 12) is PWM0", "dtoverlay=pwm-2chan", 1, "another pin for it there (pin=)") +
             claimed("2", "GPIO19 (pin 35) is PWM1", "dtoverlay=pwm-2chan", 1, "another pin for it there (pin2=)") +
             claimed("3", "GPIO12 (pin 32) is PWM0", "dtoverlay=pwm", 2, "another pin for it there (pin=)")},
        {"dtoverlay=spi1-3cs\n", "A 16\nB 21\nC 22\n",
         claimed("1", "GPIO16 (pin 36) is CE2", "dtoverlay=spi1-3cs", 1, "another pin for it there (cs2_pin=)") +
             claimed("2", "GPIO21 (pin 40) is SCLK", "dtoverlay=spi1-3cs", 1, out)},
        {"dtoverlay=uart3\n", "A 4\nB 5\n",
         claimed("1", "GPIO04 (pin 7) is TXD", "dtoverlay=uart3", 1, out) +
             claimed("2", "GPIO05 (pin 29) is RXD", "dtoverlay=uart3", 1, out)},
        {"dtoverlay=uart0,txd0_pin=32,rxd0_pin=33\ndtoverlay=uart1\n", "A 14\n",
         claimed("1", "GPIO14 (pin 8) is TXD", "dtoverlay=uart1", 2, "another pin for it there (txd1_pin=)")},
        {"dtoverlay=i2c3,pins_2_3\n", "A 2\nB 4\n",
         claimed("1", "GPIO02 (pin 3) is SDA", "dtoverlay=i2c3", 1, out)},
        // What is turned off, left out or commented out claims nothing.
        {"dtparam=spi=on\ndtparam=spi=off\nenable_uart=0\n#dtoverlay=gpio-shutdown\n", "A 8\nB 14\nC 3\n", ""},
        {"dtoverlay=gpio-shutdown\ndtoverlay=unknown-thing\ndtparam=gpio_pin=5\n", "A 3\nB 5\n",
         claimed("1", "GPIO03 (pin 5) is the shutdown button", "dtoverlay=gpio-shutdown", 1,
                 "another pin for it there (gpio_pin=)")},
        // A dtparam= after an overlay is the overlay's, until an empty dtoverlay=.
        {"dtoverlay=gpio-shutdown,gpio_pin=21\ndtparam=spi=on\n", "A 8\n", ""},
        {"dtoverlay=gpio-shutdown,gpio_pin=21\ndtoverlay=\ndtparam=spi=on\n", "A 8\n",
         claimed("1", "GPIO08 (pin 24) is CE0", "dtparam=spi=on", 3, out)},
        // Aliases, spaces and case as the firmware takes them.
        {"  DTPARAM = i2c = ON  # bus 1\ndtoverlay=pi3-disable-bt\n", "A 3\nB 15\n",
         claimed("1", "GPIO03 (pin 5) is SCL1", "dtparam=i2c_arm=on", 1, out) +
             claimed("2", "GPIO15 (pin 10) is RXD", "dtoverlay=disable-bt", 2, out)},
        // Sections: the model cannot be told from a card, so model sections
        // are taken to apply; [none] never does, [all] always.
        {"[pi3]\ndtoverlay=gpio-shutdown\n[none]\ndtparam=spi=on\n[all]\nenable_uart=1\n", "A 3\nB 8\nC 14\n",
         claimed("1", "GPIO03 (pin 5) is the shutdown button", "dtoverlay=gpio-shutdown", 2,
                 "another pin for it there (gpio_pin=)") +
             claimed("3", "GPIO14 (pin 8) is TXD", "enable_uart=1", 6, out)},
        // One warning a line: the board's own comes first.
        {"dtparam=i2c_arm=on\n", "A 2\nIRQ 4 0x20\nI2CBUS 1\n",
         "F:1: warning: GPIO02 (pin 3) is SDA1 of I2C bus 1, which the expanders are on (I2CBUS 1); anything else "
         "on it stops the bus: take another line\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.configTxt) + "--\n" + c.file);
        TempDir dir;
        const std::string path = dir.path() + "/quillmox.cfg";
        writeFile(path, c.file);
        writeFile(dir.path() + "/config.txt", c.configTxt);
        CheckRun run = check(path);
        EXPECT_EQ(replaceAll(run.notes, dir.path() + "/config.txt", "C"), c.notes);
        EXPECT_EQ(run.status, c.notes.empty() ? CHECK_CLEAN : CHECK_WARNINGS);
    }
}

// Expanders on the header's bus need config.txt to turn the bus on.
TEST(ConfigCheck, ExpandersOnBusOneNeedI2cTurnedOn)
{
    const char *notOn = "F:3: warning: the expanders are on I2C bus 1 (I2CBUS 1), which C does not turn on: "
                        "add dtparam=i2c_arm=on to it\n";
    struct Case {
        const char *configTxt; // nullptr: none beside the file
        const char *file;
        const char *notes;
    } cases[] = {
        {"dtparam=spi=on\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", notOn},
        {"", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", notOn},
        {"[none]\ndtparam=i2c_arm=on\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", notOn},
        {"dtparam=i2c_arm=on\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
        {"dtparam=i2c=on\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
        {"dtparam=i2c1\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
        {"dtoverlay=i2c1\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
        {"dtoverlay=i2c1-pi5,pins_2_3\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
        {"dtoverlay=hifiberry-dacplus\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
        {"[pi4]\ndtparam=i2c_arm=on\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
        // Debian's own images boot the mainline kernel, whose device trees have
        // the header's bus on and know no dtparam= of the firmware's.
        {"arm_64bit=1\nenable_uart=1\nupstream_kernel=1\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
        {"upstream_kernel=0\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n", notOn},
        {"dtparam=i2c_arm=on\ndtparam=i2c_arm=off\n", "IRQ 4 0x20\nA 32\nI2CBUS 1\n",
         "F:3: warning: the expanders are on I2C bus 1 (I2CBUS 1), which line 2 of C turns off: "
         "dtparam=i2c_arm=on\n"},
        // Another bus, no expanders, or no config.txt to tell.
        {"dtparam=spi=on\n", "IRQ 4 0x20\nA 32\nI2CBUS 3\n", ""},
        {"dtparam=spi=on\n", "A 17\nI2CBUS 1\n", ""},
        {nullptr, "IRQ 4 0x20\nA 32\nI2CBUS 1\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configTxt == nullptr ? "(none)" : c.configTxt);
        TempDir dir;
        const std::string path = dir.path() + "/quillmox.cfg";
        writeFile(path, c.file);
        if (c.configTxt != nullptr)
            writeFile(dir.path() + "/config.txt", c.configTxt);
        else
            writeFile(dir.path() + "/cmdline.txt", "root=/dev/mmcblk0p2\n");
        CheckRun run = check(path);
        EXPECT_EQ(replaceAll(run.notes, dir.path() + "/config.txt", "C"), c.notes);
    }
}

// Without boot files beside the file, the running system's config.txt is
// read, and its model decides the model sections: a Pi 4 answers to [pi4],
// not to [pi3] nor [pi5]; a condition the file cannot decide is taken to
// apply, and so are the sections of a model not known, each listed; a
// section of settings not about the header's lines is not.
TEST(ConfigCheck, RunningSystemsConfigTxtWithItsModelsSections)
{
    const char *configTxt = "dtparam=audio=on\n"
                            "[pi3]\ndtoverlay=gpio-shutdown\n"
                            "[pi4]\ndtparam=spi=on\n"
                            "[HDMI:1]\nenable_uart=1\n"
                            "[pi5]\ndtoverlay=w1-gpio\n"
                            "[all]\ndtoverlay=pwm\n"
                            "[EDID=VSC-TD2220]\nhdmi_group=2\n"
                            "[pi02]\n[none]\ndtoverlay=gpio-ir,gpio_pin=22\n";
    const char *file = "A 3\nB 8\nC 14\nD 4\nE 18\nF 22\n";
    struct Case {
        const char *what;
        const char *model; // nullptr: none readable
        std::vector<int> warned; // the file's lines warned of
        const char *assumed;     // the summary's line, or nullptr for none
    } cases[] = {
        {"a Pi 4", "Raspberry Pi 4 Model B Rev 1.4", {2, 3, 5},
         "config.txt sections assumed to apply: [HDMI:1] (line 6)\n"},
        {"a Pi 400", "Raspberry Pi 400 Rev 1.0", {2, 3, 5}, "config.txt sections assumed to apply: [HDMI:1] (line 6)\n"},
        {"a Pi 3", "Raspberry Pi 3 Model B Plus Rev 1.3", {1, 5}, nullptr},
        // [pi5] takes [pi4]'s place; [HDMI:1], of another kind, stays.
        {"a Pi 5", "Raspberry Pi 5 Model B Rev 1.0", {4, 5}, "config.txt sections assumed to apply: [HDMI:1] (line 6)\n"},
        // With [pi3] taken, its overlay has the dtparam= of [pi4].
        {"a board of no model known", nullptr, {1, 3, 4, 5},
         "config.txt sections assumed to apply: [pi3] (line 2), [pi4] (line 4), [HDMI:1] (line 6), [pi5] (line 8)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string config = dir.path() + "/boot/config.txt";
        const std::string model = dir.path() + "/model";
        makeDirs(dir.path() + "/boot");
        makeDirs(dir.path() + "/panel");
        writeFile(config, configTxt);
        if (c.model != nullptr)
            writeFile(model, std::string(c.model) + '\0');
        const char *const configPaths[] = {"/nonexistent/firmware/config.txt", config.c_str(), nullptr};
        const std::string path = dir.path() + "/panel/quillmox.cfg";
        writeFile(path, file);
        CheckRun run = check(path, false, boardWith(NO_CMDLINE, configPaths, model.c_str()));
        std::string lines; // "F:2: F:3: " of the notes
        for (size_t at = 0; at < run.notes.size(); at = run.notes.find('\n', at) + 1)
            lines += run.notes.substr(at, run.notes.find(':', at + 2) + 1 - at) + " ";
        std::string expected;
        for (int line : c.warned)
            expected += "F:" + std::to_string(line) + ": ";
        EXPECT_EQ(lines, expected) << run.notes;
        EXPECT_NE(run.notes.find("PWM0 of dtoverlay=pwm (line 11 of " + config + ")"), std::string::npos) << run.notes;
        EXPECT_NE(run.output.find("boot files: " + config + "\n"), std::string::npos) << run.output;
        size_t assumed = run.output.find("config.txt sections assumed");
        if (c.assumed == nullptr)
            EXPECT_EQ(assumed, std::string::npos) << run.output;
        else
            EXPECT_EQ(run.output.substr(assumed), c.assumed) << run.output;
    }
}

// The card's cmdline.txt, not the running system's, tells the serial
// console; a card with only a config.txt has no console to tell.
TEST(ConfigCheck, CmdlineTxtBesideTheFileIsTheOneRead)
{
    TempDir dir;
    const std::string own = dir.path() + "/own-cmdline.txt";
    writeFile(own, "console=serial0,115200 root=/dev/mmcblk0p2\n");
    const char *const ownCmdline[] = {own.c_str(), nullptr};
    const std::string card = dir.path() + "/card";
    makeDirs(card);
    const std::string path = card + "/quillmox.cfg";
    writeFile(path, "A 14\n");

    writeFile(card + "/config.txt", "dtparam=audio=on\n");
    CheckRun onlyConfig = check(path, false, boardWith(ownCmdline));
    EXPECT_EQ(onlyConfig.notes, "");

    writeFile(card + "/cmdline.txt", "console=ttyAMA0,115200 root=/dev/mmcblk0p2\n");
    CheckRun withCmdline = check(path, false, boardWith(ownCmdline));
    EXPECT_EQ(withCmdline.notes, "F:1: warning: GPIO14 (pin 8) is TXD of the serial console (console=ttyAMA0,115200 "
                                 "in " + card + "/cmdline.txt), which a button cannot share: take another line, or "
                                 "the console out of that file\n");
    EXPECT_NE(withCmdline.output.find("boot files: " + card + "/config.txt, " + card + "/cmdline.txt\n"),
              std::string::npos)
        << withCmdline.output;
}

// An unknown word gets the nearest names of the reader's own tables; the
// daemon's message for it stays as it was (FuzzReplay compares them).
TEST(ConfigCheck, SuggestsTheNearestNames)
{
    struct Case {
        const char *file;
        const char *notes;
    } cases[] = {
        {"ENTR 17\n", "F:1: unknown key or command 'ENTR' (did you mean ENTER?)\n"},
        {"ENTRE 17\n", "F:1: unknown key or command 'ENTRE' (did you mean ENTER?)\n"},
        {"eNtR 17\n", "F:1: unknown key or command 'eNtR' (did you mean ENTER?)\n"},
        {"leftctl 29\n", "F:1: unknown key or command 'leftctl' (did you mean LEFTCTRL?)\n"},
        {"GROUDN 22\n", "F:1: unknown key or command 'GROUDN' (did you mean GROUND?)\n"},
        {"Debounse 10\n", "F:1: unknown key or command 'Debounse' (did you mean DEBOUNCE?)\n"},
        // The best few, in the table's order.
        {"F1O 17\n", "F:1: unknown key or command 'F1O' (did you mean F1, F10 or F11?)\n"},
        {"DEBUG 0\nENTR 17\n",
         "F:2: unknown key or command 'ENTR' (did you mean ENTER?) (the daemon does not report it: DEBUG 0 is "
         "in force here)\n"},
        // Nothing near: no guess.
        {"XYZZY 17\n", "F:1: unknown key or command 'XYZZY'\n"},
        {"FOO 17\n", "F:1: unknown key or command 'FOO'\n"},
        // Names are compared with and without their KEY_ or BTN_ prefix; a
        // KEY_ word is answered in its own style.
        {"KEY_ENTR 22\n", "F:1: unknown key or command 'KEY_ENTR' (did you mean KEY_ENTER?)\n"},
        {"key_entr 22\n", "F:1: unknown key or command 'key_entr' (did you mean KEY_ENTER?)\n"},
        {"KEY_SOUTH 5\n", "F:1: unknown key or command 'KEY_SOUTH' (did you mean BTN_SOUTH?)\n"},
        {"BTN_SOTH 5\n", "F:1: unknown key or command 'BTN_SOTH' (did you mean BTN_SOUTH?)\n"},
        {"BTN_ENTER 5\n", "F:1: unknown key or command 'BTN_ENTER' (did you mean ENTER?)\n"},
        // A BTN_ name without its prefix is that button, not a key a few
        // letters away (SOUND, TRIGGER_HAPPY's neighbours).
        {"south 5\n", "F:1: unknown key or command 'south' (did you mean BTN_SOUTH?)\n"},
        {"START 5\n", "F:1: unknown key or command 'START' (did you mean BTN_START?)\n"},
        {"dpad_up 5\n", "F:1: unknown key or command 'dpad_up' (did you mean BTN_DPAD_UP?)\n"},
        // A hotkey's key, from the key names only.
        {"COMBO ESCC 5 6\n", "F:1: unknown key 'ESCC' (did you mean ESC?)\n"},
        {"COMBO POWRE 5 6\n", "F:1: unknown key 'POWRE' (did you mean POWER?)\n"},
        {"COMBO GROUDN 5 6\n", "F:1: unknown key 'GROUDN'\n"},
        {"COMBO RESERVED 5 6\n", "F:1: unknown key 'RESERVED'\n"},
        // A pin written as the line's name.
        {"SPACE GPIO23\n", "F:1: invalid pin 'GPIO23' (pins are GPIO numbers: 23)\n"},
        {"GND gpio05 GPIO0x10\n",
         "F:1: invalid pin 'gpio05' (pins are GPIO numbers: 5)\nF:1: invalid pin 'GPIO0x10' (pins are GPIO numbers: 16)\n"},
        {"COMBO ESC GPIO5 6 7\n", "F:1: invalid pin 'GPIO5' (pins are GPIO numbers: 5)\n"},
        {"IRQ GPIO4 0x20\n", "F:1: invalid pin 'GPIO4' (pins are GPIO numbers: 4)\n"},
        // ...but only as a pin the line could take.
        {"IRQ GPIO40 0x20\nA GPIO224 GPIO GPIOx\n",
         "F:1: invalid pin 'GPIO40'\nF:2: invalid pin 'GPIO224'\nF:2: invalid pin 'GPIO'\nF:2: invalid pin 'GPIOx'\n"},
        // A PAD line's word.
        {"PAD 1 STIK\n", "F:1: extraneous parameter 'STIK' (did you mean STICK?)\n"},
        {"PAD 1 stik\n", "F:1: extraneous parameter 'stik' (did you mean STICK?)\n"},
        {"PAD 1 STICK STIK\n", "F:1: extraneous parameter 'STIK'\n"},
        {"PAD 1 JOYSTICK\n", "F:1: extraneous parameter 'JOYSTICK'\n"},
        // Other problems are not about a misspelt name.
        {"IRQ 4 0x20 PCF8574 STICK\nDEBOUNCE ENTR\n",
         "F:1: extraneous parameter 'STICK'\nF:2: invalid debounce time 'ENTR': debounce time must be 1..100 ms\n"},
    };
    TempDir dir;
    const std::string path = dir.path() + "/quillmox.cfg";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(path, c.file);
        CheckRun run = check(path);
        EXPECT_EQ(run.notes, c.notes);
        EXPECT_EQ(run.status, CHECK_PROBLEMS);
    }
}

// Hotkeys: listed with their pins, hold and key; warned of when they can
// never fire (a ground pin, an IRQ line, a chip no IRQ line names) or never
// win (the same pins as an earlier one).
TEST(ConfigCheck, HotkeysListedAndTheirMistakesWarned)
{
    TempDir dir;
    std::string path = dir.path() + "/panel.cfg";
    writeFile(path, "UP 17\nGND 24\nIRQ 4 0x20\n"
                    "COMBO ESC 17 27 HOLD=500\n"
                    "COMBO F1 22 32\n"
                    "COMBO ENTER 27 17\n"
                    "COMBO Y 24 25\n"
                    "COMBO Z 4 25\n"
                    "PAD 2\nCOMBO BTN_MODE 40 41\nBTN_A 12\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.status, CHECK_WARNINGS);
    // Hotkey 6 has both its pins on the unread chip but gets one note, naming the first. UP on
    // GPIO17, which is also in hotkey 1, gives no note.
    EXPECT_EQ(run.notes,
              "F:6: warning: hotkey 3 has the same pins as hotkey 1 (line 4), which wins whenever both are "
              "held, so this one never fires\n"
              "F:7: warning: hotkey 4 can never fire: GPIO24 (pin 18) is ground\n"
              "F:8: warning: hotkey 5 can never fire: GPIO04 (pin 7) carries the interrupt of chip 0x20, "
              "not a button\n"
              "F:10: warning: hotkey 6 can never fire: pin 40 (0x21 GPA0) is on chip 0x21, which no IRQ "
              "line names, so the daemon never reads it\n");
    // A few lines are looked for instead of the whole listing. Without HOLD= the hold is 1500 ms,
    // as for hotkeys 2 and 6. Hotkey 6 is listed although it can never fire, and BTN_A appears as
    // BTN_SOUTH because both names stand for one key code.
    for (const char *listed : {
             "  GPIO22 (pin 15)      in a hotkey only\n",
             "  GPIO12 (pin 32)      BTN_SOUTH on gamepad 2\n",
             "hotkey 1: GPIO17 (pin 11) + GPIO27 (pin 13) held 500 ms send ESC\n",
             "hotkey 2: GPIO22 (pin 15) + pin 32 (0x20 GPA0) held 1500 ms send F1\n",
             "hotkey 6: pin 40 (0x21 GPA0) + pin 41 (0x21 GPA1) held 1500 ms send BTN_MODE on gamepad 2\n",
         })
        EXPECT_NE(run.output.find(listed), std::string::npos) << listed << run.output;
    EXPECT_NE(run.picture.find("GPIO22 hotkey 15 *"), std::string::npos) << run.picture;
}

// Encoders: listed with their keys, pins and detent, their pins in the
// listing and the picture; the lines the reader refuses are problems at
// their lines, and one on a chip no IRQ line names is warned of.
TEST(ConfigCheck, EncodersListedAndMarked)
{
    TempDir dir;
    std::string path = dir.path() + "/knob.cfg";
    writeFile(path, "ENCODER VOLUMEUP VOLUMEDOWN 5 6\nMUTE 13\nENCODER UP DOWN 13 19\nENTER 6\n"
                    "ENCODER LEFT RIGHT 40 41 DETENT=2\nENCODER LEFT RIGHT 20 32\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.status, CHECK_PROBLEMS);
    EXPECT_EQ(run.notes,
              "F:3: pin 13 is in use already: an encoder's pins are its own\n"
              "F:4: pin '6' is an encoder's, so this line leaves it out\n"
              "F:5: warning: pin 40 (0x21 GPA0) is on chip 0x21, which no IRQ line names, so the daemon never "
              "reads it\n"
              "F:5: warning: pin 41 (0x21 GPA1) is on chip 0x21, which no IRQ line names, so the daemon never "
              "reads it\n"
              "F:6: encoder pins 20 and 32 are on different chips\n");
    for (const char *listed : {
             "  GPIO05 (pin 29)      pin A of encoder 1\n",
             "  GPIO06 (pin 31)      pin B of encoder 1\n",
             "  GPIO13 (pin 33)      MUTE\n",
             "  pin 41 (0x21 GPA1)   pin B of encoder 2\n",
             "encoder 1: VOLUMEUP/VOLUMEDOWN on GPIO5/GPIO6 (pins 29/31), 4 transitions a detent\n",
             "encoder 2: LEFT/RIGHT on pins 40/41 (0x21 GPA0/GPA1), 2 transitions a detent\n",
         })
        EXPECT_NE(run.output.find(listed), std::string::npos) << listed << run.output;
    EXPECT_NE(run.picture.find("GPIO05 encoder 1 A 29 * . 30 GND"), std::string::npos) << run.picture;
    EXPECT_NE(run.picture.find("GPIO06 encoder 1 B 31 *"), std::string::npos) << run.picture;
}

// Converters and their axes: each with its sampling, the data rate it
// takes and the wake-ups a second it costs, the RDY line in the pin list
// and the picture; a file without ADC lines says nothing of them.
TEST(ConfigCheck, ConvertersListedWithTheirWakeUps)
{
    TempDir dir;
    std::string path = dir.path() + "/sticks.cfg";
    writeFile(path, "I2CBUS 1\nADC 0x48 RDY=17\nADC 0x49 ADS1015 RATE=500\nADC 0x4A\nPAD 1\nBTN_SOUTH 5\n"
                    "AXIS 1 X 0x48 0\nAXIS 1 Y 0x48 1 INVERT\nAXIS 1 RX 0x49 0 MIN=40 CENTER=800 MAX=1600 DEADZONE=5\n"
                    "AXIS 1 RY 0x49 1\nAXIS 1 Z 0x49 2\nAXIS 1 RZ 0x49 3\nAXIS 2 X 0x4B 0\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.notes, "F:13: no ADC line before this one sets up the converter at 0x4B\n");
    EXPECT_NE(run.output.find("converters on /dev/i2c-1:\n"
                              "  0x48 ADS1115, RDY GPIO17 (pin 11): 125 samples per axis per second at 475 SPS, "
                              "500 wake-ups a second\n"
                              "    pad 1 X: AIN0, MIN=0 CENTER=13200 MAX=26400, dead zone 8%\n"
                              "    pad 1 Y: AIN1, MIN=0 CENTER=13200 MAX=26400, dead zone 8%, inverted\n"
                              "  0x49 ADS1015, no RDY line: 500 samples per axis per second at 3300 SPS, "
                              "2000 wake-ups a second\n"
                              "    pad 1 RX: AIN0, MIN=40 CENTER=800 MAX=1600, dead zone 5%\n"
                              "    pad 1 RY: AIN1, MIN=0 CENTER=825 MAX=1650, dead zone 8%\n"
                              "    pad 1 Z: AIN2, MIN=0 MAX=1650, dead zone 8%\n"
                              "    pad 1 RZ: AIN3, MIN=0 MAX=1650, dead zone 8%\n"
                              "  0x4A ADS1115, no RDY line: no axis, not read\n"
                              "sampling: 2500 wake-ups a second\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("  GPIO17 (pin 11)      RDY of converter 0x48\n"), std::string::npos) << run.output;
    EXPECT_NE(run.picture.find("GPIO17 RDY of 0x48 11"), std::string::npos) << run.picture;
    // Their bus is the header's: its SDA and SCL are drawn as theirs.
    EXPECT_NE(run.picture.find("GPIO02 (SDA1) expanders' bus  3"), std::string::npos) << run.picture;
    // Four axes of an ADS1115 at 500 each are more than it converts: the rate reached is told.
    writeFile(path, "ADC 0x48 RATE=500\nAXIS 1 X 0x48 0\nAXIS 1 Y 0x48 1\nAXIS 1 RX 0x48 2\nAXIS 1 RY 0x48 3\n");
    EXPECT_NE(check(path).output.find("  0x48 ADS1115, no RDY line: 181 samples per axis per second (RATE=500 asked) "
                                      "at 860 SPS, 724 wake-ups a second\n"),
              std::string::npos)
        << check(path).output;
    writeFile(path, "ENTER 17\n");
    EXPECT_EQ(check(path).output.find("converters"), std::string::npos);
}

// Buttons to 3V3 and pins with a resistor of their own: listed, marked in
// the picture; a pull that does nothing (on a ground, a pull-down on an INT
// line, a pin the file sets up for nothing) is warned of at its line.
TEST(ConfigCheck, PullsListedAndMarked)
{
    TempDir dir;
    std::string path = dir.path() + "/pulls.cfg";
    writeFile(path, "ENTER 17\nESC 27\nIRQ 4 0x20\nA 32\nGND 22\n"
                    "PULLDOWN 17 22 4\nNOPULL 27 32 9\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.status, CHECK_WARNINGS);
    EXPECT_EQ(run.notes,
              "F:6: warning: GPIO04 (pin 7) carries the interrupt of chip 0x20, which pulls it low: it keeps "
              "its pull-up\n"
              "F:6: warning: GPIO22 (pin 15) is ground: it is driven low, never pulled\n"
              "F:7: warning: GPIO09 (pin 21) is pulled, but the file sets it up for nothing\n");
    for (const char *listed : {
             "pulled down (buttons to 3V3): GPIO17 (pin 11)\n",
             "not pulled (resistors on the board): GPIO27 (pin 13), pin 32 (0x20 GPA0)\n",
         })
        EXPECT_NE(run.output.find(listed), std::string::npos) << listed << run.output;
    EXPECT_NE(run.picture.find("GPIO17 ENTER, to 3V3 11 *"), std::string::npos) << run.picture;
    EXPECT_NE(run.picture.find("GPIO27 ESC, no pull 13 *"), std::string::npos) << run.picture;
    // Without pulls, no such line: files as before keep their summary.
    writeFile(path, "ENTER 17\n");
    run = check(path);
    EXPECT_EQ(run.output.find("pulled"), std::string::npos) << run.output;
}

// A tap-or-hold hotkey whose pin has its own key too sends both on a tap,
// and a system key on a pin of its own goes out at the first touch.
TEST(ConfigCheck, TapsThatSendTooMuchAreWarned)
{
    TempDir dir;
    std::string path = dir.path() + "/panel.cfg";
    writeFile(path, "ENTER 5\nCOMBO POWER 5 HOLD=3000 TAP=ESC\nPOWER 21\nSLEEP 22\nCOMBO F1 6 7 TAP=TAB\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.status, CHECK_WARNINGS);
    EXPECT_EQ(run.notes,
              "F:2: warning: hotkey 1: GPIO05 (pin 29) also sends ENTER, so a tap sends ENTER and ESC\n"
              "F:3: warning: a tap on pin 21 powers the board off: use COMBO POWER 21 HOLD=3000\n"
              "F:4: warning: a tap on pin 22 suspends the board: use COMBO SLEEP 22 HOLD=3000\n");
    EXPECT_NE(run.output.find("hotkey 1: GPIO05 (pin 29) held 3000 ms send POWER, a tap ESC\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("hotkey 2: GPIO06 (pin 31) + GPIO07 (pin 26) held 1500 ms send F1, a tap TAB\n"),
              std::string::npos)
        << run.output;
}

// A hotkey whose HOLD= is out of range is not made: the check says why
// and lists no such hotkey, nor warns of it.
TEST(ConfigCheck, HotkeyWithABadHoldIsNotListed)
{
    TempDir dir;
    std::string path = dir.path() + "/panel.cfg";
    writeFile(path, "COMBO POWER 13 19 5 HOLD=12000\nCOMBO ESC 13 19\nCOMBO F1 13 19 HOLD=20\n");
    CheckRun run = check(path);
    EXPECT_EQ(run.status, CHECK_PROBLEMS);
    EXPECT_EQ(run.notes, "F:1: invalid hold time 'HOLD=12000': hold time must be 50..10000 ms; the line is skipped\n"
                         "F:3: invalid hold time 'HOLD=20': hold time must be 50..10000 ms; the line is skipped\n");
    EXPECT_NE(run.output.find("hotkey 1: GPIO13 (pin 33) + GPIO19 (pin 35) held 1500 ms send ESC\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("hotkey 2"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("POWER"), std::string::npos) << run.output;
}

// The two paths fail at different points: a missing file can't be opened, while on Linux a
// directory can be opened for reading and fails at the read. Both have to end in the same status
// with the system's own reason.
TEST(ConfigCheck, UnreadableFileSaysWhy)
{
    TempDir dir;
    struct Case {
        std::string path;
        std::string output;
    } cases[] = {
        {dir.path() + "/missing.cfg", "F: can't read the configuration: No such file or directory\n"},
        {dir.path(), "F: can't read the configuration: Is a directory\n"},
    };
    for (const Case &c : cases) {
        CheckRun run = check(c.path);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, CHECK_UNREADABLE);
    }
}

// --check finds the file as the daemon does, and opens nothing else: the
// host fences fail the test if it reaches for a device.
TEST(ConfigCheck, TakesTheDaemonsPathRules)
{
    REQUIRE_PRIVATE_MOUNTS();
    TmpfsMount boot("/boot");
    // Has to stop the test: without the mount, the files below would be written into the host's
    // own /boot.
    ASSERT_TRUE(boot.ok());
    TempDir dir;
    writeFile("/boot/quillmox.cfg", "ENTER 17\n");
    // Two files named pad.cfg with different contents: an unknown word here, a repeated pin in the
    // other directory. The first line of output thus shows which of them was read.
    writeFile("/boot/pad.cfg", "FOO\n");
    writeFile(dir.path() + "/pad.cfg", "ESC 5\nESC 5\n");
    struct Case {
        std::vector<std::string> argv;
        std::string firstLine;
        int status;
    } cases[] = {
        {{"quillmox", "--check"}, "0 problems, 0 warnings", CHECK_CLEAN},
        {{"quillmox", "--check", "pad.cfg"}, "/boot/pad.cfg:1: unknown key or command 'FOO'", CHECK_PROBLEMS},
        {{"quillmox", dir.path() + "/pad.cfg", "--check"},
         dir.path() + "/pad.cfg:2: warning: GPIO05 (pin 29) is also given on line 1; this line wins, so it sends ESC",
         CHECK_WARNINGS},
        {{"/usr/sbin/panelkeys", "--check"}, "/boot/panelkeys.cfg: can't read the configuration: No such file or "
                                             "directory", CHECK_UNREADABLE},
        {{"quillmox", "--check", "--lines=2-5"}, "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv[1]);
        // The daemon's entry point runs in a child, so its exit and anything it changes in its
        // process stay away from the test. The captured case lives in the table, which outlasts
        // the call.
        ChildResult child = runInChild([&c] {
            std::vector<char *> argv;
            // The entry point takes char pointers as main does. They point into the case's own
            // strings, so those must not be changed or moved while the child uses them.
            for (const std::string &a : c.argv)
                argv.push_back(const_cast<char *>(a.c_str()));
            // Ends the array as main's argv ends, but is not counted: for "quillmox --check" the
            // count passed is 2 while the array holds 3 pointers.
            argv.push_back(nullptr);
            // Turns the returned status into the child's exit status, which is what a caller of
            // --check sees, and flushes the standard streams on the way.
            exit(runDaemon(int(c.argv.size()), argv.data()));
        });
        // The first line is enough to show which file was taken. Output without a newline is
        // compared whole, since find then gives npos.
        EXPECT_EQ(child.output.substr(0, child.output.find('\n')), c.firstLine);
        EXPECT_EQ(child.exitStatus, c.status);
    }
}

} // namespace
