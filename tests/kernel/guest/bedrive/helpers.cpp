// Small helpers of the scenario driver: text, key and axis names, directory
// listings, module unloading.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bedrive.h"
#include "key_table.h" // generated from <linux/input-event-codes.h>: KEY_TABLE, BTN_TABLE, ABS_TABLE

namespace bed {

// Milliseconds on the monotonic clock: setting the wall clock doesn't move it, but its zero is
// arbitrary, so only differences count.
double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Blanks are spaces and tabs; a run of them makes no empty word, and a blank string gives no
// words.
std::vector<std::string> words(const std::string &s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            i++;
        if (i >= s.size())
            break;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t')
            j++;
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string afterWord(const std::string &s)
{
    size_t sp = s.find_first_of(" \t");
    return sp == std::string::npos ? "" : trim(s.substr(sp));
}

// Base 0 takes the prefixes too: "0x10" is 16 and "010" is 8. Trailing text and overflow fail, but
// v is overwritten by then; only an empty string leaves it alone.
bool parseInt(const std::string &s, long &v)
{
    if (s.empty())
        return false;
    char *end;
    errno = 0;
    v = strtol(s.c_str(), &end, 0);
    return errno == 0 && *end == 0;
}

// Names match in any case and go before numbers, so "0x1e" falls through both tables and gives 30.
// The number's range is not checked here.
int keyCode(const std::string &name)
{
    for (const auto &k : KEY_TABLE)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return k.code;
    for (const auto &k : BTN_TABLE)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return k.code;
    long v;
    if (parseInt(name, v))
        return (int)v;
    return -1;
}

// When several names share a code, the first in the table is shown.
std::string keyName(int code)
{
    for (const auto &k : KEY_TABLE)
        if (k.code == code)
            return k.name;
    for (const auto &k : BTN_TABLE)
        if (k.code == code)
            return k.name;
    return format("%d", code);
}

// Unlike keyCode, plain numbers are not accepted.
int absCode(const std::string &name)
{
    for (const auto &k : ABS_TABLE)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return k.code;
    return -1;
}

std::string absName(int code)
{
    for (const auto &k : ABS_TABLE)
        if (k.code == code)
            return k.name;
    return format("ABS_%d", code);
}

// Sorted because readdir promises no order. A directory that can't be opened looks like an empty
// one.
std::vector<std::string> listDir(const std::string &path)
{
    std::vector<std::string> out;
    DIR *d = opendir(path.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

void unloadModule(const char *name)
{
    // A module still in use by a dying process frees up within moments.
    for (int i = 0; i < 200; i++) {
        // O_NONBLOCK makes a busy module fail at once, so the wait is this loop's: 200 tries of 10
        // ms, about 2 s. ENOENT means it was not loaded, which is as good.
        if (syscall(SYS_delete_module, name, O_NONBLOCK) == 0 || errno == ENOENT)
            return;
        usleep(10000);
    }
    fprintf(stderr, "bed: cannot unload %s: %s\n", name, strerror(errno));
}

} // namespace bed
