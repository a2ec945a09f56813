#include <unistd.h>

#include "core/daemon.h"

void runEventLoop(Daemon &d)
{
    while (d.running) {
        if (poll(d.pollSet, POLL_ENTRIES, d.buttons.timeout()) > 0)
            handleInput(d);
        else
            handleTimeout(d);
    }
}

static void reloadFromWatch(void *daemon)
{
    reloadConfig(*static_cast<Daemon *>(daemon));
}

void handleInput(Daemon &d)
{
    for (int line = 0; line < SOC_LINES; line++) {
        pollfd &entry = d.pollSet[line];
        if (entry.revents == 0)
            continue;
        if (d.map.isInterruptLine(line)) {
            int chip = d.map.irqExpander[line] - EXPANDER_BASE_ADDRESS;
            uint8_t pressed[EXPANDER_PORTS];
            if (d.lines.drainInterruptLine(line, d.log) && d.expanders.read(chip, pressed))
                for (int port = 0; port < EXPANDER_PORTS; port++)
                    d.buttons.setExpanderPins(chip, port, pressed[port]);
        } else {
            LineLevel level = d.lines.sampleLine(line, d.log);
            if (level != LineLevel::UNKNOWN)
                d.buttons.setLine(line, level == LineLevel::PRESSED);
        }
        d.buttons.lineActivity();
        entry.revents = 0;
    }
    // Triggers last, so a reload never closes a line we are about to read.
    if (d.pollSet[SIGNAL_ENTRY].revents != 0) {
        SignalAction action = d.triggers.readSignal(d.log);
        if (action == SignalAction::RELOAD)
            reloadConfig(d);
        else if (action == SignalAction::STOP)
            d.running = false;
        d.pollSet[SIGNAL_ENTRY].revents = 0;
    }
    for (int trigger = FILE_WATCH_TRIGGER; trigger <= DIR_WATCH_TRIGGER; trigger++) {
        pollfd &entry = d.pollSet[SIGNAL_ENTRY + trigger];
        if (entry.revents != 0) {
            d.triggers.readWatchRecords(trigger, d.log, ReloadCall{reloadFromWatch, &d});
            entry.revents = 0;
        }
    }
}

static void printComboMessage(const Daemon &d, int32_t code)
{
    const PinSet &mask = d.map.comboMask;
    say(true, "%s: GPIO combo %04X%04X%04X%04X%04X press, release code %d\n", d.log.programName,
        mask.word[4], mask.word[3], mask.word[2], mask.word[1], mask.word[0], code);
}

void handleTimeout(Daemon &d)
{
    d.buttons.expire(d.map, d.batch);
    bool verbose = d.log.level > 2;
    for (int i = 0; i < d.batch.count; i++) {
        const ButtonStep &step = d.batch.step[i];
        switch (step.kind) {
        case ButtonStep::KEY: d.keys.key(step.code, step.value); break;
        case ButtonStep::SYN: d.keys.syn(); break;
        case ButtonStep::PAUSE: usleep(useconds_t(step.value)); break;
        case ButtonStep::PRESS_NOTE:
            say(verbose, "%s: GPIO%02d key press code %d\n", d.log.programName, step.pin,
                step.code);
            break;
        case ButtonStep::RELEASE_NOTE:
            say(verbose, "%s: GPIO%02d key release code %d\n", d.log.programName, step.pin,
                step.code);
            break;
        case ButtonStep::REPEAT_NOTE:
            say(verbose, "%s: repeating key code %d\n", d.log.programName, step.code);
            break;
        case ButtonStep::COMBO_NOTE:
            if (verbose)
                printComboMessage(d, step.code);
            break;
        }
    }
}
