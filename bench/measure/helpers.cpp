// Small helpers of the measuring program: time, progress lines, copies,
// percentiles.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

// Reads the clock that openKeyboard also selects for the event stamps, so a frame's tUs and a
// value from here can be subtracted.
int64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sleepMs(double ms)
{
    // nanosleep writes the time left back into ts, so a sleep cut short by a signal goes on for
    // the remainder only.
    timespec ts{time_t(ms / 1000), long(fmod(ms, 1000.0) * 1e6)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void progress(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("bench: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
}

[[noreturn]] void die(const std::string &why)
{
    printf("bench: error: %s\n", why.c_str());
    fflush(stdout);
    exit(1);
}

bool copyFile(const std::string &from, const std::string &to, mode_t mode)
{
    auto data = readFile(from);
    if (!data)
        return false;
    // The old name is removed first, since Linux refuses with ETXTBSY to open for writing a file
    // that a running program executes.
    unlink(to.c_str());
    return writeFile(to, *data) && chmod(to.c_str(), mode) == 0;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank, so the result is a measured value: p 50 of 5 values gives 2.5, rank 3, index
    // 2. The clamp raises rank 0 to 1, which makes p 0 the minimum.
    size_t rank = size_t(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

} // namespace bench
