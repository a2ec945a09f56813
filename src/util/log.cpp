#include "util/log.h"

#include <cstdarg>
#include <cstdio>

// The name is copied, not formatted, so the text is the message's one
// formatting pass; unlocked, as the daemon is one thread and vprintf takes
// the stream's lock for the text.
__attribute__((format(printf, 2, 0))) static void printNamed(const char *programName, const char *format,
                                                             va_list arguments)
{
    fputs_unlocked(programName, stdout);
    putc_unlocked(':', stdout);
    putc_unlocked(' ', stdout);
    vprintf(format, arguments);
}

// One helper a row: its name, whether it is shown, and how it prints.
#define LOG_HELPER(helper, shown, print)                                                          \
    void Log::helper(const char *format, ...) const                                              \
    {                                                                                             \
        if (!(shown))                                                                             \
            return;                                                                               \
        va_list arguments;                                                                        \
        va_start(arguments, format);                                                              \
        print;                                                                                    \
        va_end(arguments);                                                                        \
    }

LOG_HELPER(lifecycle, !silent(), printNamed(programName, format, arguments))
LOG_HELPER(problem, !silent(), printNamed(programName, format, arguments))
LOG_HELPER(config, showsConfig(), printNamed(programName, format, arguments))
LOG_HELPER(keys, showsKeys(), printNamed(programName, format, arguments))
LOG_HELPER(board, showsBoard(), printNamed(programName, format, arguments))
LOG_HELPER(always, true, printNamed(programName, format, arguments))
LOG_HELPER(plain, true, vprintf(format, arguments))

#undef LOG_HELPER
