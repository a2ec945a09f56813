// Layouts of the kernel records the daemon writes, checked at compile time for
// each target. The kernel reads key records and the device description as raw
// bytes, so a toolchain or libc setting that changes their shape (32-bit time,
// or 64-bit time_t on 32-bit ARM) must stop the build, not reach a board.
#pragma once

#include <cstddef>
#include <linux/input.h>
#include <linux/uinput.h>

// input_event_sec/usec name the time fields whichever way the kernel header
// spells them: timeval members, or plain longs when libc has 64-bit time_t.
static_assert(offsetof(input_event, input_event_sec) == 0, "input_event starts with the time stamp");

#if defined(__arm__)
// 32-bit ARM: two 32-bit time fields, also with _TIME_BITS=64.
static_assert(sizeof(input_event) == 16, "input_event is 16 bytes on 32-bit ARM");
static_assert(offsetof(input_event, input_event_usec) == 4);
static_assert(offsetof(input_event, type) == 8);
static_assert(offsetof(input_event, code) == 10);
static_assert(offsetof(input_event, value) == 12);
#elif defined(__aarch64__) || defined(__x86_64__)
static_assert(sizeof(input_event) == 24, "input_event is 24 bytes on 64-bit targets");
static_assert(offsetof(input_event, input_event_usec) == 8);
static_assert(offsetof(input_event, type) == 16);
static_assert(offsetof(input_event, code) == 18);
static_assert(offsetof(input_event, value) == 20);
#else
#error "record layouts not checked for this architecture: add its sizes here"
#endif

// name[80], id (8), ff_effects_max (4), four tables of 64 signed 32-bit words.
static_assert(sizeof(uinput_user_dev) == 1116, "uinput_user_dev is 1116 bytes");
