// The offline configuration check (--check): reads a configuration file
// with the daemon's own reader, touching no device, and prints what the
// daemon would make of it for someone editing it at a desk.
//
// Printed, to out: each problem the daemon reports "(not fatal, continuing)"
// as "FILE:LINE: message", with the daemon's text; warnings about what the
// reader accepts but is very likely a mistake, as "FILE:LINE: warning: ...";
// both in file order; then a summary of what the file sets up. Nothing is
// printed about the process itself: the daemon's other messages stay out.
#pragma once

#include <cstdio>

#include "util/log.h"

enum CheckStatus : int {
    CHECK_CLEAN = 0,      // no problem, no warning
    CHECK_WARNINGS = 1,   // warnings only
    CHECK_PROBLEMS = 2,   // at least one problem
    CHECK_UNREADABLE = 3, // the file could not be read (the reason printed)
};

// path: the configuration as the daemon's path rules give it. rev1Board as
// the daemon would take it. Returns the exit status.
CheckStatus checkConfigFile(const char *path, bool rev1Board, const Log &log, FILE *out);
