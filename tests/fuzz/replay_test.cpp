// Replays the fuzzer's seed corpus and every saved finding through the same
// checks as the fuzz target, under each start-up setting, and feeds the
// reader the kinds of bad input a fuzzer's short inputs never reach.
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
