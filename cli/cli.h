// voltrim-cli as a library: the commands list, info, inspect, update and pack
// on the same libraries as the window. main() hands it the command line, the
// process's console and the machine's HID interfaces; tests hand it their own
// console and a replayed or simulated bench.
#pragma once

#include "hidplatform.h"
#include "linkclock.h"

#include <QString>
#include <QStringList>
#include <memory>

// The process's exit code. With several chargers, the first of 1, 5, 4, 3
// that any of them ended with: a charger left half-written matters most. An
// update stopped by a signal ends the process with 128 plus its number.
enum CliExit : int {
    EXIT_OK = 0,           // every update succeeded (or the command did what it was asked)
    EXIT_FAILED = 1,       // the update failed while it ran, or the command could not finish
    EXIT_USAGE = 2,        // the command line was not understood
    EXIT_NO_CHARGER = 3,   // no charger found, or its node could not be opened
    EXIT_BAD_IMAGE = 4,    // the image cannot be read or fails its check
    EXIT_INCOMPATIBLE = 5, // the charger refused the image: it is not made for it
};
constexpr int EXIT_SIGNAL_BASE = 128;

// Where the tool writes. Both streams may be written from an update's thread.
class Console {
public:
    virtual ~Console() = default;
    virtual void out(const QString& text) = 0;
    virtual void err(const QString& text) = 0;
    // Standard output is a terminal that takes cursor controls: progress bars
    // instead of plain lines.
    virtual bool outIsTerminal() const { return false; }
    virtual int columns() const { return 80; }
};

// The process's standard output and error, UTF-8, each write flushed. A write
// that fails (a closed pipe) is dropped: it never ends or fails an update.
class StdConsole final : public Console {
public:
    StdConsole();
    void out(const QString& text) override;
    void err(const QString& text) override;
    bool outIsTerminal() const override { return terminal; }
    int columns() const override;

private:
    bool terminal;
};

// Where chargers are found: each device link gets a backend of its own, and
// every link and wait runs on the system's clock.
class ChargerSystem {
public:
    virtual ~ChargerSystem() = default;
    virtual std::unique_ptr<HidPlatform> makePlatform() = 0;
    virtual LinkClock& clock() = 0;
};

// Runs one command line (without the program's name) and returns the exit
// code. Without a system the chargers are the machine's HID interfaces, or
// the simulated bench of --simulated-charger.
int runCli(const QStringList& args, Console& console, ChargerSystem* system = nullptr);

// voltrim-cli(1): the general help and every command's help as a manual page,
// dated date, so that the page says what --help says.
QString cliManPage(const QString& date);
