// Daemon core: start-up and shutdown, the event loop, and the reload and stop
// triggers.
//
// One thread, one waiting point: a poll over the 35 entries of pollSet.
// Signals are blocked for the whole run and read from a signal descriptor,
// so nothing interrupts the loop, a reload or a set-up. The values below are
// process-wide and live for the whole run; the configuration path strings are
// allocated once at start-up and never freed.
#pragma once

#include <cstdint>
#include <linux/input.h>
#include <sys/inotify.h>

#include "config/pin_map.h"

// ---- Start-up and shutdown --------------------------------------------------

extern uint8_t debugLevel;          // 3, or 99 in the foreground; DEBUG lines change it
extern uint8_t startupDebugLevel;   // fallback when a file sets no level
extern uint8_t running;             // cleared by a stop signal
extern uint8_t rev1Board;           // boardrev=2/3 on the kernel command line
extern volatile uint32_t *gpioRegs; // 4096-byte GPIO register block, null until mapped
extern const char *configPath;
extern const char *configDir;
extern const char *configName;      // points into configPath
extern const char *programName;     // last component of argv[0]
extern const char *invocationPath;  // argv[0] as given

// The whole program: start-up, the event loop, shutdown. Returns the exit
// status of a clean stop; fatal errors leave through failAndExit().
int runDaemon(int argc, char **argv);

// Start-up steps, in the order runDaemon() takes them.
void takeProgramName(int argc, char **argv);
void testForeground();
void setConfigPath(int argc, char **argv);
void probeBoardRevision(const char *cmdlinePath);
// Maps the GPIO register block of the peripherals at base; a base we do not
// know is refused as a failed mapping, before anything is mapped.
void mapGpioRegisters(uint32_t base);

// Prints one message when show holds. Every message of the program goes
// through here, so each is flushed to the journal as it is printed.
void say(bool show, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The one fatal-error exit: message, release of what a load set up (when the
// register block is mapped), status 1.
[[noreturn]] void failAndExit(const char *message);

// ---- Event loop ---------------------------------------------------------------

constexpr int32_t DEBOUNCE_TIME = 20;      // ms of quiet after the last edge
constexpr int32_t REPEAT_DELAY = 500;      // press to first repeat
constexpr int32_t REPEAT_INTERVAL = 100;   // after the first repeat...
constexpr int32_t REPEAT_STEP = 5;         // ...each wait shorter by this...
constexpr int32_t REPEAT_FLOOR = 30;       // ...down to this
constexpr int32_t COMBO_TIME = 1500;       // combo held this long fires
constexpr unsigned COMBO_PAUSE_US = 10000; // after each record of a combo stroke

// The loop's whole timing state: the time-out of the next poll and the pin
// being repeated. Neither is touched by a reload.
extern int32_t pollTimeout;
extern int32_t repeatPin;
extern PinSet heldKeys;
extern input_event keyEvent;
extern input_event synEvent;

void prepareEventRecords();
// Poll until running is cleared.
void runEventLoop();
// After poll reported readiness: sample the ready lines, then the triggers.
void handleInput();
// After poll timed out (or failed): the action of the current state.
void handleTimeout();
// A reload makes a new keyboard, which never saw the repeated key go down:
// value-2 records there would stand for a press it never had.
void endRepeat();

// ---- Reload and stop triggers -----------------------------------------------

constexpr uint32_t FILE_WATCH_MASK = IN_MODIFY | IN_IGNORED;                 // on configPath
constexpr uint32_t DIR_WATCH_MASK = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO; // on configDir

// Watch descriptor of the file watch in entry 33's instance; -1 when adding failed.
extern int32_t fileWatch;

// Blocks every signal and fills poll entries 32 (signals), 33 (file watch)
// and 34 (directory watch). Failures leave the trigger missing, silently.
void createTriggers();
// Entry 32 is ready: SIGHUP reloads, any other signal clears running.
void handleSignalRecord();
// Entry 33 or 34 is ready: changed, removed, moved out, moved in.
void handleWatchRecords(int entry);
void reloadConfig();
