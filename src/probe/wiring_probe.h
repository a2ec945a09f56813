// The wiring check (--probe): which pins to watch while someone presses the
// buttons of a panel one by one, and the line printed for each change.
//
// The probe sets up a pin map of its own, made here from the configuration
// and the pins listed on the command line, and runs it through the daemon's
// own lines, expanders, converters, button core and release, without a keyboard. It
// opens nothing and asks no device: its only system calls are the writes of
// what it prints to standard output (the changes, the start line, a pin
// skipped), and the lines that are not ours to touch come in as a mask.
#pragma once

#include <cstdint>

#include "analog/calibration.h"
#include "config/pin_map.h"
#include "util/log.h"

// A pin the probe watches that has no key of its own: the button core
// tracks key pins only, and no key name has this code, so none is ever sent.
constexpr int32_t PROBE_KEY = 767;

// "2-27", "17", "2-27,32-47": pin numbers 0..159, in the configuration's
// numbering. False, with pins untouched, for anything else.
bool parsePinList(const char *text, PinSet &pins);

// The SoC lines the probe would set up for config and listed: the ones to
// ask the line backend about. Never the header bus's SDA and SCL when config
// puts the expanders on that bus.
uint32_t probeLineCandidates(const PinMap &config, const PinSet &listed);

// The map the probe sets up: every key, combo and listed pin as an input
// pulled as config pulls it (up, unless a PULLDOWN or NOPULL line says
// otherwise), with the debounce of config, ground pins still driven low (buttons
// wired to them need that ground; on an expander, as the daemon does, even
// when no IRQ line names its chip), IRQ lines and their expanders as config
// has them, polled chips polled as config has them, each chip of its type,
// the encoders whose pins are all read, and no combo. Lines in busyLines are
// left out, as are expander pins read as buttons whose chip is neither
// polled nor has an IRQ line that is set up (one message each), and the header bus's
// SDA and SCL when the expanders are on it (one message for both).
void buildProbeMap(const PinMap &config, const PinSet &listed, uint32_t busyLines, const Log &log,
                   PinMap &probe);

// "GPIO17 (pin 11) pressed (ENTER)", "pin 40 (0x21 GPA0) released": the
// pin's change, with what config makes of it; a line of the 40-pin header
// with its physical pin.
void printPinChange(const PinMap &config, int pin, const char *change);

// "encoder on GPIO5/GPIO6 (pins 29/31): 3 detents clockwise": printed at
// each detent, run being the detents it has turned this way since it last
// turned the other way (since the probe started, at first), + clockwise.
void printEncoderTurn(const Encoder &encoder, int run);

// "GPIO17 (pin 11) held (UP)" for each of the probe's buttons (the file's key and
// combo pins, the listed pins) found pressed when it starts. The other pins
// read are no buttons: grounds read low as they are driven, a port's unused
// pins may float low, and an IRQ line is low while its chip has an
// interrupt pending.
void printHeldPins(const PinMap &config, const PinMap &probe, const PinSet &pressed);

// The calibration walk: "pad 1 X (0x48 AIN0): raw 13204" as an axis's code
// moves (a step SHOW), and once it is walked (DONE) the AXIS line of what
// was seen, "pad 1 X walked: AXIS 1 X 0x48 0 MIN=310 CENTER=13190
// MAX=26105", its dead zone and INVERT kept (a trigger's INVERT from the
// end it rests at); after the last axis a line saying so.
void printAxisWalk(const PinMap &probe, const CalibrationWalk &walk, int a, WalkStep step, int32_t raw);

// "quillmox: probing 12 lines and 8 expander pins; ..." with what to do,
// and, with axes, "quillmox: reading 4 axes: move each stick ...".
void printProbeStart(const PinMap &probe, const Log &log);
