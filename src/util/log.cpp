/*
 * Formats one message onto standard output, or drops it unformatted.
 */
#include "util/log.h"

#include <cstdarg>
#include <cstdio>

void say(bool show, const char *format, ...)
{
    if (!show)
        return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}
