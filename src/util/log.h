// Messages: printf lines on standard output, "name: text", each printed
// through the helper for its kind, which alone knows the levels that show
// it:
//   lifecycle(), problem()  unless the level is 0: start, main loop, end, and
//                           what goes wrong without ending the run
//   config()                above 1: loading and unloading, what set off a
//                           reload, what each line of the file sets up
//   keys()                  above 2: each key's press, release and repeat,
//                           the combo, the hotkeys, the devices made for them
//   board()                 at an odd level: the board's start-up line (every
//                           start-up level is odd: 3, 99, the probe's 1)
//   always()                at every level: the fatal line, the probe's own
//   plain()                 at every level and without the name: one line of
//                           the reader that has always been printed so
// Each helper writes the name and then formats the text once; it allocates
// nothing. Standard output is line-buffered (set at start-up), so under a
// service manager each line reaches the journal as it is printed. The
// reports of --check and --probe and the usage text are not messages: their
// own code prints them.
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

    // Level 0 leaves only always() and plain().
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

void say(bool show, const char *format, ...) __attribute__((format(printf, 2, 3)));
