// The signals that stop voltrim-cli's updates: SIGINT, SIGTERM and SIGHUP, on
// Windows Ctrl+C, Ctrl+Break, a closed console, log-off and shut-down. While
// an Interrupts object lives, the first one is noted and the updates are
// stopped at their next wait by whoever waits for them; a second one ends the
// process at once with 128 plus its number.
#pragma once

class Interrupts {
public:
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // The number of the first signal that came; 0 when none did.
    static int received();
    // 128 plus that number.
    static int exitStatus();
    // The updates have ended and are recorded: on Windows the handler of a
    // closing console, log-off or shut-down holds the process until then.
    static void updatesEnded();
};

// Makes a write to a closed pipe an error of that write, not the end of the
// process: a reader that goes away never ends or fails an update.
void ignoreBrokenPipes();
