// Fences over the host's kernel paths for a whole test run.
//
// Raised once by main, in the test process's own mount namespace and before
// any test: tmpfs trees replace /sys/class, /sys/devices/virtual,
// /sys/firmware and /dev, and a plain file stands over /proc/cmdline, so
// nothing a test does can reach the host's GPIO lines, register block, input
// devices or I2C bus, and the daemon reads no device tree and no boardrev of
// the host. The fences hold the names the daemon opens (gpio/export,
// gpio/unexport, input/, mem, uinput, i2c-0..i2c-31), each watched through
// inotify: a test that reaches one of them, rather than a stand-in it
// mounted itself, fails. The fenced /dev keeps the host's null, zero, full,
// random, urandom, tty, ptmx, pts and shm, bound in, and its fd and std*
// links.
#pragma once

#include <string>
#include <vector>

// Puts the fences up. False, with the reason on standard error, when a part
// of them cannot be made.
bool raiseHostFences();

// The fenced paths reached since the last call, as "path (event)".
std::vector<std::string> takeFenceReport();

// Makes every test that reached a fence fail, naming what it reached.
void failTestsThatReachAFence();
