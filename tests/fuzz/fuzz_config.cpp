// libFuzzer target: the configuration reader over any bytes, with the pin map
// rules checked after every read (tools/fuzz builds and runs it).
#include <cstdio>
#include <cstdlib>

#include "invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FUZZ_INPUT_LIMIT)
        return -1; // not kept in the corpus
    ReadSettings settings = settingsFromByte(size > 0 ? data[0] : 0);
    std::string broken = readAndCheck(data, size, settings);
    if (!broken.empty()) {
        fprintf(stderr, "pin map rule broken: %s (%s)\n", broken.c_str(),
                describeSettings(settings).c_str());
        abort();
    }
    return 0;
}
