// Messages: printf lines on standard output, each shown when its threshold
// on the level passes. Standard output is line-buffered (set at start-up), so
// under a service manager each line reaches the journal as it is printed.
//
// The Log is owned by the daemon and handed to every subsystem that speaks;
// the configuration reader changes the level as the file's DEBUG lines say.
#pragma once

#include <cstdint>

struct Log {
    const char *programName = "";    // last component of argv[0]
    const char *invocationPath = ""; // argv[0] as given
    uint8_t level = 3;               // 3, or 99 in the foreground; DEBUG lines change it
    uint8_t startupLevel = 0;        // fallback when a file sets no level
};

// Prints one message when show holds. Every message of the program goes
// through here.
void say(bool show, const char *format, ...) __attribute__((format(printf, 2, 3)));
