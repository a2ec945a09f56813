// What must hold after the configuration reader has read any bytes at all,
// shared by the fuzz target and the replay of its saved inputs so both judge
// alike.
//
// Each read starts from a cleared pin map, with the reader's messages caught
// instead of printed. After every read the tables must be well-formed, and
// related inputs must read alike: the same bytes again, the bytes before the
// first 0 byte, the same with a newline added at the end, LF line ends
// turned into CR LF, other white space turned into blanks, a UTF-8
// byte-order mark put before a file that has none, ASCII letters
// lower-cased, and the file read at another debug level. The reader gets the
// log and the map of a daemon in its start-up state, and the rest of that
// daemon must stay as it was made. Read for a checker (with an observer),
// the file gives the same tables, prints nothing, and hands over exactly
// the problems the daemon prints, in order, with lines that never go back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Fuzz inputs and saved inputs are no longer than this; a configuration
// file is a few hundred bytes.
constexpr size_t FUZZ_INPUT_LIMIT = 4096;

// What a read starts from besides the cleared pin map.
struct ReadSettings {
    uint8_t level;        // log.level before the read
    uint8_t startupLevel; // log.startupLevel
    bool rev1Board;
};

// The settings a fuzz input's first byte selects: bits 0..2 the level before
// the read (0..3, or the foreground's 99 for 4..7), bit 3 the fallback level
// (99, else 0), bit 4 a first-generation board. The byte is still read as
// part of the file.
ReadSettings settingsFromByte(uint8_t byte);

// Reads size bytes of data as the configuration file, then the related
// inputs, checking every read. Returns the first broken rule, or an empty
// string.
std::string readAndCheck(const uint8_t *data, size_t size, const ReadSettings &settings);

std::string describeSettings(const ReadSettings &settings);

// The "(not fatal, continuing)" lines the daemon prints for bytes as its
// configuration file, when it starts as a service (level 3, no fallback).
std::vector<std::string> daemonProblems(const std::string &bytes);
