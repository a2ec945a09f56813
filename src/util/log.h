// Messages: lines on standard output, "name: text" with the program's short
// name, each printed through the helper for its kind, the one place that
// knows which levels show it:
//   lifecycle()  unless the level is 0: start-up, the main loop, the end;
//   problem()    and what goes wrong without ending the run
//   config()     above 1: loading and unloading, what set off a reload, what
//                each line of the file sets up
//   keys()       above 2: each key's press, release and repeat, the combo,
//                the hotkeys, and the devices made to send them
//   board()      at an odd level: the first-generation board's line (every
//                start-up level is odd: 3, 99, the probe's 1)
//   always()     at every level: a fatal error, the probe's lines about the
//                pins it watches, the expanders' "Run here!"
//   plain()      at every level and without the name: the reader's
//                "mcpMask is" line
// A helper writes the name, then formats the text in one pass; it allocates
// nothing. Standard output is line-buffered (set at start-up), so under a
// service manager each line reaches the journal as it is printed. The
// reports of --check and --probe, the usage and the version are no
// messages: their own code prints them, to their own stream.
//
// The Log is owned by the daemon and handed to every subsystem that speaks;
// the configuration reader changes the level as the file's DEBUG lines say.
#pragma once

#include <cstdint>

#define LOG_FORMAT __attribute__((format(printf, 2, 3)))

struct Log {
    const char *programName = "";    // last component of argv[0]
    const char *invocationPath = ""; // argv[0] as given
    uint8_t level = 3;               // 3, or 99 in the foreground; DEBUG lines change it
    uint8_t startupLevel = 0;        // fallback when a file sets no level

    // The thresholds, written here only; level 0 leaves always() and plain().
    bool silent() const { return level == 0; }
    bool showsConfig() const { return level > 1; }
    bool showsKeys() const { return level > 2; }
    bool showsBoard() const { return (level & 1) != 0; }

    void lifecycle(const char *format, ...) const LOG_FORMAT;
    void problem(const char *format, ...) const LOG_FORMAT;
    void config(const char *format, ...) const LOG_FORMAT;
    void keys(const char *format, ...) const LOG_FORMAT;
    void board(const char *format, ...) const LOG_FORMAT;
    void always(const char *format, ...) const LOG_FORMAT;
    void plain(const char *format, ...) const LOG_FORMAT;
};

#undef LOG_FORMAT
