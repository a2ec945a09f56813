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
};

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char PICTURE_TITLE[] = "\nthe 40-pin header";

// No kernel command line unless a test gives one: the host's /boot stays out.
const char *const NO_CMDLINE[] = {"/nonexistent/cmdline.txt", nullptr};

// The board as the daemon finds it, from a test's own files.
Board boardWith(const char *const *cmdlinePaths)
{
    return findBoard(BoardSources{"/nonexistent/proc-cmdline", cmdlinePaths, "/nonexistent/dev"});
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
    std::string pictureText = picture == std::string::npos ? "" : output.substr(picture + 1);
    return {status, notesEnd == std::string::npos ? "" : output.substr(0, notesEnd + 1),
            output.substr(0, picture), pictureText};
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
        {"ENTER 17\nA x 160 -1\n",
         "F:2: invalid pin 'x'\nF:2: invalid pin '160'\nF:2: invalid pin '-1'\n", CHECK_PROBLEMS},
        {"IRQ 40 0x20\nIRQ 4 0x28 9\n",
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
    writeFile(path, "IRQ 4 0x20\nIRQ 4 0x21\nA 32\nB 40\nPOLL 0x22 5\nC 48\nPOLL 0x23 3\nD 56\n");
    CheckRun run = check(path);
    for (const char *expected :
         {"  GPIO04 (pin 7)       IRQ of chips 0x20 and 0x21\n",
          "\nexpanders: 0x20 (IRQ GPIO04, pin 7), 0x21 (IRQ GPIO04, pin 7), 0x22 (polled every 5 ms), 0x23 (polled "
          "every 3 ms) on /dev/i2c-3 (no I2CBUS line)\n"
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
                          "expanders: 0x20 (IRQ GPIO04, pin 7), 0x21 (IRQ GPIO05, pin 29) on /dev/i2c-1\n"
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
        const char *expanders; // the summary's line
        const char *beside = nullptr; // a boot file beside the checked one: a card from another system
    } cases[] = {
        {"IRQ 4 0x20\nA 32\n", {"i2c-1"}, told, "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-3 (no I2CBUS line)"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-1", "i2c-20"}, told, "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-3 (no I2CBUS line)"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-1", "i2c-3"}, "", "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-3 (no I2CBUS line)"},
        {"IRQ 4 0x20\nA 32\n", {}, "", "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-3 (no I2CBUS line)"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-3"}, "", "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-3 (no I2CBUS line)"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-1"}, "", "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-3 (no I2CBUS line)", "config.txt"},
        {"IRQ 4 0x20\nA 32\n", {"i2c-1"}, "", "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-3 (no I2CBUS line)",
         "cmdline.txt"},
        {"IRQ 4 0x20\nA 32\nI2CBUS 3\n", {"i2c-1"}, "", "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-3"},
        {"IRQ 4 0x20\nA 32\nI2CBUS 1\n", {"i2c-1"}, "", "0x20 (IRQ GPIO04, pin 7) on /dev/i2c-1"},
        {"A 17\n", {"i2c-1"}, "", "none"},
        {"A 17\nIRQ 5 0x21\nB 40\nIRQ 4 0x20\n", {"i2c-1"},
         "F:2: warning: no I2CBUS line, so the expanders are on /dev/i2c-3, which this system does not have; the "
         "header's bus (pins 3 and 5) is /dev/i2c-1: I2CBUS 1\n",
         "0x20 (IRQ GPIO04, pin 7), 0x21 (IRQ GPIO05, pin 29) on /dev/i2c-3 (no I2CBUS line)"},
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
        Board board = findBoard(BoardSources{"/nonexistent/proc-cmdline", NO_CMDLINE, dev.c_str()});
        CheckRun run = check(path, false, board);
        EXPECT_EQ(run.notes, c.notes);
        EXPECT_EQ(run.status, c.notes[0] == '\0' ? CHECK_CLEAN : CHECK_WARNINGS);
        EXPECT_NE(run.output.find(std::string("\nexpanders: ") + c.expanders + "\n"), std::string::npos)
            << run.output;
    }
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
    const char *saved = getenv("NO_COLOR");
    std::string savedValue = saved != nullptr ? saved : "";
    unsetenv("NO_COLOR");

    char *buffer = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&buffer, &size);
    EXPECT_FALSE(colourWanted(memory));
    fclose(memory);
    free(buffer);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    FILE *terminal = fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    EXPECT_TRUE(colourWanted(terminal));
    setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(colourWanted(terminal));
    setenv("NO_COLOR", "", 1);
    EXPECT_TRUE(colourWanted(terminal));
    fclose(terminal);
    close(master);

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
        {"IRQ GPIO40 0x20\nA GPIO160 GPIO GPIOx\n",
         "F:1: invalid pin 'GPIO40'\nF:2: invalid pin 'GPIO160'\nF:2: invalid pin 'GPIO'\nF:2: invalid pin 'GPIOx'\n"},
        // A PAD line's word.
        {"PAD 1 STIK\n", "F:1: extraneous parameter 'STIK' (did you mean STICK?)\n"},
        {"PAD 1 stik\n", "F:1: extraneous parameter 'stik' (did you mean STICK?)\n"},
        {"PAD 1 STICK STIK\n", "F:1: extraneous parameter 'STIK'\n"},
        {"PAD 1 JOYSTICK\n", "F:1: extraneous parameter 'JOYSTICK'\n"},
        // Other problems are not about a misspelt name.
        {"IRQ 4 0x20 STICK\nDEBOUNCE ENTR\n",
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
    EXPECT_EQ(run.notes,
              "F:6: warning: hotkey 3 has the same pins as hotkey 1 (line 4), which wins whenever both are "
              "held, so this one never fires\n"
              "F:7: warning: hotkey 4 can never fire: GPIO24 (pin 18) is ground\n"
              "F:8: warning: hotkey 5 can never fire: GPIO04 (pin 7) carries the interrupt of chip 0x20, "
              "not a button\n"
              "F:10: warning: hotkey 6 can never fire: pin 40 (0x21 GPA0) is on chip 0x21, which no IRQ "
              "line names, so the daemon never reads it\n");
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
    ASSERT_TRUE(boot.ok());
    TempDir dir;
    writeFile("/boot/quillmox.cfg", "ENTER 17\n");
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
        ChildResult child = runInChild([&c] {
            std::vector<char *> argv;
            for (const std::string &a : c.argv)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            exit(runDaemon(int(c.argv.size()), argv.data()));
        });
        EXPECT_EQ(child.output.substr(0, child.output.find('\n')), c.firstLine);
        EXPECT_EQ(child.exitStatus, c.status);
    }
}

} // namespace
