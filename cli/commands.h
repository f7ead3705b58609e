// What the commands of voltrim-cli share: the parsed command line with its
// language, a device link per charger with its failures on standard error,
// the hint for a node the user may not open, waiting for a charger to
// appear, and the one place that turns a command's result into text or JSON.
#pragma once

#include "cli.h"
#include "commandline.h"
#include "hidlink.h"
#include "inputfiles.h"
#include "recordingplatform.h"
#include "texts.h"
#include "updateevents.h"

#include <QJsonObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class UpdateEngine;

struct Context {
    Context(Console& console, ChargerSystem& system, const CommandLine& line, Language language)
        : console(console), system(system), line(line), language(language) {}

    Console& console;
    ChargerSystem& system;
    const CommandLine& line;
    Language language;
    // The files line names, open for reading: the only way a command reads one.
    InputFiles inputs;
    std::atomic<bool> permissionHintShown{false};

    // Nodes the system refused to open for this user, as the device links
    // reported them (from any of the links' threads).
    void noteAccessRefused(const std::string& path);
    bool accessRefused(const std::string& path) const;

    bool json() const { return line.has(QStringLiteral("json")); }
    bool quiet() const { return line.has(QStringLiteral("quiet")); }
    bool verbose() const { return line.has(QStringLiteral("verbose")); }

    // Every update's engine while it runs, so that a signal can stop them all.
    void track(UpdateEngine* engine);
    void untrack(UpdateEngine* engine);
    // Stops every update that runs; from the thread that waits for them.
    void stopAll();

private:
    mutable std::mutex refusedMutex;
    std::set<std::string> refusedPaths;
    std::mutex enginesMutex;
    std::set<UpdateEngine*> engines;
};

// Writes "voltrim-cli: <message>\n" to standard error, control characters
// made visible.
void printError(Console& console, const QString& message);
// A text from outside the program (a path, the charger's or the image's
// fields) with its control characters made visible, for a terminal.
QString shown(const QString& text);
QString shown(const std::string& text);

// One device link on a backend of its own. Failures of the backend go to
// standard error as they happen, followed once per run by the udev hint when
// the system refused access. With --verbose, or when recording, the reports
// go through a recorder that also shows each one on standard error.
class ChargerLink {
public:
    // pinnedPath empty: discovery takes the first charger, as the window's does.
    ChargerLink(Context& context, const std::string& pinnedPath, bool recording);
    ~ChargerLink();
    ChargerLink(const ChargerLink&) = delete;
    ChargerLink& operator=(const ChargerLink&) = delete;

    HidLink& link() { return *hidLink; }
    const RecordingHidPlatform* recording() const { return recorder.get(); }

private:
    std::unique_ptr<HidPlatform> platform;
    std::unique_ptr<RecordingHidPlatform> recorder;
    std::unique_ptr<HidLink> hidLink;
};

// Every interface with the charger's IDs that discovery would take.
std::vector<HidInterfaceInfo> usableChargers(Context& context);

// With a wait of seconds > 0, waits until a charger (the one at device, when
// given) is listed or the time is up. Says on standard error that it waits.
void waitForCharger(Context& context, int seconds, const QString& device);

// The exit code of an update or a question that ended so: an update stopped
// by a signal ends the process with the signal's status.
int exitCodeOf(UpdateOutcome outcome);

// A command line its command did not understand: the message on standard
// error, and with --json the document that says so. Returns EXIT_USAGE.
int usageErrorIn(Context& context, const QString& message);

// Reads an option that must be a whole number in [min, max]; false after
// the usage error (usageErrorIn).
bool intOption(Context& context, const QString& name, int min, int max, int& value);

// What every --json document begins with: the schema's version, the command
// and its outcome.
QJsonObject jsonDocument(const Context& context, const char* outcome);
// Writes document to standard output, indented, with a line end.
void printJson(Context& context, const QJsonObject& document);

int runList(Context& context);
int runInfo(Context& context);
int runInspect(Context& context);
int runPack(Context& context);
int runUpdate(Context& context);
