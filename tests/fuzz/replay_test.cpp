// Replays the fuzzer's seed corpus and every saved finding through the same
// checks as the fuzz target, under each start-up setting, and feeds the
// reader the kinds of bad input a fuzzer's short inputs never reach.
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/config_check.h"
#include "invariants.h"

namespace {

std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> paths;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d))
            if (entry->d_name[0] != '.' && std::string(entry->d_name) != "README")
                paths.push_back(dir + "/" + entry->d_name);
        closedir(d);
    }
    return paths;
}

std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every combination of levels and board generation the first byte can select.
void expectRulesHold(const std::string &name, const std::string &bytes)
{
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    for (int byte = 0; byte < 32; byte++) {
        ReadSettings settings = settingsFromByte(static_cast<uint8_t>(byte));
        EXPECT_EQ(readAndCheck(data, bytes.size(), settings), "")
            << name << " with " << describeSettings(settings);
    }
}

} // namespace

TEST(FuzzReplay, SeedCorpusAndFindings)
{
    std::vector<std::string> seeds = filesIn(FUZZ_DIR "/corpus");
    ASSERT_GE(seeds.size(), 8u) << "seed corpus missing from " FUZZ_DIR "/corpus";
    std::vector<std::string> all = seeds;
    for (const std::string &path : filesIn(FUZZ_DIR "/findings"))
        all.push_back(path);
    for (const std::string &path : all)
        expectRulesHold(path, contents(path));
}

// What --check lists as problems is what the daemon prints "(not fatal,
// continuing)" for the same file, in order; the ones a DEBUG 0 line keeps
// the daemon from printing are listed too, marked as such.
TEST(FuzzReplay, CheckListsExactlyTheDaemonsProblems)
{
    const std::string SILENCED = " (the daemon does not report it: DEBUG 0 is in force here)";
    const std::string TAIL = " (not fatal, continuing)\n";
    char dir[] = "/tmp/quillmox-check-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/quillmox.cfg";
    std::vector<std::string> all = filesIn(FUZZ_DIR "/corpus");
    for (const std::string &finding : filesIn(FUZZ_DIR "/findings"))
        all.push_back(finding);
    int problemsSeen = 0, silencedSeen = 0, hintsSeen = 0;
    for (const std::string &file : all) {
        std::string bytes = contents(file);
        std::ofstream(path, std::ios::binary) << bytes;
        char *buffer = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&buffer, &size);
        Log log{"quillmox", "/usr/sbin/quillmox", 3, 0};
        Board board;
        board.cmdlinePaths = BOOT_CMDLINE_PATHS;
        checkConfigFile(path.c_str(), board, false, log, out);
        fclose(out);
        std::istringstream lines(std::string(buffer, size));
        free(buffer);

        std::vector<std::string> listed;
        const std::string prefix = path + ":";
        for (std::string line; std::getline(lines, line) && line.rfind(prefix, 0) == 0;) {
            std::string text = line.substr(line.find(": ", prefix.size()) + 2);
            if (text.rfind("warning: ", 0) == 0)
                continue;
            if (text.size() > SILENCED.size() && text.compare(text.size() - SILENCED.size(), SILENCED.size(), SILENCED) == 0) {
                silencedSeen++;
                continue;
            }
            // What the check suggests for a misspelt word is its own.
            for (const char *opening : {" (did you mean ", " (pins are GPIO numbers: "}) {
                size_t hint = text.rfind(opening);
                if (hint != std::string::npos && text.back() == ')') {
                    text.erase(hint);
                    hintsSeen++;
                }
            }
            listed.push_back(text);
        }
        std::vector<std::string> printed;
        for (const std::string &message : daemonProblems(bytes))
            printed.push_back(message.substr(strlen("quillmox: "), message.size() - strlen("quillmox: ") - TAIL.size()));
        EXPECT_EQ(listed, printed) << file;
        problemsSeen += int(printed.size());
    }
    unlink(path.c_str());
    rmdir(dir);
    // The corpus must hold problems of both kinds, or this compares nothing.
    EXPECT_GT(problemsSeen, 10);
    EXPECT_GT(silencedSeen, 0);
    EXPECT_GT(hintsSeen, 5);
}

TEST(FuzzReplay, BadInputNeverBreaksThePinMap)
{
    std::mt19937 random(2026);
    std::string garbage(1 << 20, '\0');
    for (char &c : garbage)
        c = static_cast<char>(random() & 0xFF);
    // Keep the garbage free of 0 bytes, or the reader would stop at the first.
    for (char &c : garbage)
        if (c == '\0')
            c = '\x7F';

    std::string longLine(1000000, 'x');
    std::string longWords;
    for (int i = 0; i < 200; i++)
        longWords += std::string(3000 + i, i % 2 ? '7' : 'Q') + (i % 10 == 9 ? "\n" : " ");
    std::string manyLines;
    while (manyLines.size() < (2u << 20))
        manyLines += "ENTER 17\nGND 22 23\nESC 5 6 120\nIRQ 4 0x20\nA 32\n# note\n";
    std::string withZeros = "ENTER 17\n";
    withZeros += std::string(1, '\0') + "GND 17\n" + std::string(64, '\0') + "IRQ 4 0x21";

    const std::pair<const char *, std::string> cases[] = {
        {"binary garbage", garbage},
        {"a line of a million characters", longLine},
        {"words of thousands of characters", longWords},
        {"a file of megabytes", manyLines},
        {"0 bytes", withZeros},
    };
    for (const auto &[name, bytes] : cases) {
        ReadSettings settings = settingsFromByte(3);
        EXPECT_EQ(readAndCheck(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                               settings),
                  "")
            << name;
    }
}
