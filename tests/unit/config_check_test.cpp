// The offline check: each kind of problem and warning with its line, the
// exit status, the summary, and the daemon's path rules for the file.
#include <cstdio>
#include <cstdlib>

#include "check/config_check.h"
#include "support.h"

namespace {

struct CheckRun {
    int status;
    std::string notes;   // the lines before the count line, the path as "F"
    std::string output;  // everything, the path as "F"
};

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

CheckRun check(const std::string &path)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    Log log;
    log.programName = "quillmox";
    int status = checkConfigFile(path.c_str(), false, log, out);
    fclose(out);
    std::string output = replaceAll(std::string(buffer, size), path, "F");
    free(buffer);
    size_t count = output.find(" problem");
    size_t notesEnd = count == std::string::npos ? output.size() : output.rfind('\n', count);
    return {status, notesEnd == std::string::npos ? "" : output.substr(0, notesEnd + 1), output};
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
         "F:1: invalid pin '40'\nF:2: invalid I2C address '0x28'\nF:2: extraneous parameter '9'\n", CHECK_PROBLEMS},
        {"DEBUG 4\nDEBOUNCE 0\nEAGER 2\nI2CBUS 32\n",
         "F:1: invalid debug level '4'\nF:2: invalid debounce time '0'\nF:3: invalid eager setting '2'\n"
         "F:4: invalid I2C bus '32'\n",
         CHECK_PROBLEMS},
        // CR LF line ends and comments count lines as the reader does.
        {"# panel\r\nENTER 17 # start\r\n\r\nBAR\r\n", "F:4: unknown key or command 'BAR'\n", CHECK_PROBLEMS},
        // What DEBUG 0 hides from the daemon's output is still listed, marked.
        {"DEBUG 0\nFOO\nDEBUG 1\nBAR\n",
         "F:2: unknown key or command 'FOO' (the daemon does not report it: DEBUG 0 is in force here)\n"
         "F:4: unknown key or command 'BAR'\n",
         CHECK_PROBLEMS},

        {"ENTER 17\nESC 17\n", "F:2: warning: GPIO17 is also given on line 1; this line wins, so it sends ESC\n",
         CHECK_WARNINGS},
        {"GND 22\nGROUND 22\n", "F:2: warning: GPIO22 is also made ground on line 1\n", CHECK_WARNINGS},
        {"ENTER 17\nGND 17\n",
         "F:2: warning: GPIO17 has ENTER from line 1 and is made ground here; this line wins, so it sends nothing "
         "(a pin is a button or a ground, not both)\n",
         CHECK_WARNINGS},
        {"GND 17\nENTER 17\n",
         "F:2: warning: GPIO17 is ground on line 1 and a key here; this line wins, so it sends ENTER and is not "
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
         "F:1: warning: GPIO04 is the IRQ line of chip 0x20 and also a key (line 3); a line carries a chip's "
         "interrupt or a button, not both\n"
         "F:4: warning: GPIO05 is the IRQ line of chip 0x20 and also ground (line 5); a line carries a chip's "
         "interrupt or a button, not both\n",
         CHECK_WARNINGS},
        {"GND 5\nESC 5 6\n",
         "F:2: warning: GPIO05 is ground on line 1 and in the combo here; the combo wins, so it is not ground "
         "(a ground pin cannot be pressed)\n",
         CHECK_WARNINGS},
        {"ESC 5 6\nGND 6\nGND 5\n",
         "F:2: warning: GPIO06 is in the combo of line 1 and made ground here; it leaves the combo (a ground pin "
         "cannot be pressed)\n"
         "F:3: warning: GPIO05 is in the combo of line 1 and made ground here; it leaves the combo (a ground pin "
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
         "F:2: invalid pin '99x'\nF:3: warning: GPIO17 is also given on line 1; this line wins, so it sends ESC\n",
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
                          "  GPIO04               IRQ of chip 0x20\n"
                          "  GPIO05               IRQ of chip 0x21\n"
                          "  GPIO17               UP, and in the combo\n"
                          "  GPIO22               ground\n"
                          "  GPIO27               DOWN, and in the combo\n"
                          "  pin 32 (0x20 GPA0)   A\n"
                          "  pin 33 (0x20 GPA1)   ground\n"
                          "  pin 40 (0x21 GPA0)   in the combo only\n"
                          "  pin 96 (0x20 GPB0)   ENTER\n"
                          "combo: GPIO17 + GPIO27 + pin 40 (0x21 GPA0) held together send ESC\n"
                          "ground: GPIO22, pin 33 (0x20 GPA1)\n"
                          "expanders: 0x20 (IRQ GPIO04), 0x21 (IRQ GPIO05) on /dev/i2c-1\n"
                          "debounce: 10 ms, eager\n"
                          "debug level: 2 (line 2)\n");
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
         dir.path() + "/pad.cfg:2: warning: GPIO05 is also given on line 1; this line wins, so it sends ESC",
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
