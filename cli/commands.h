// What the commands of voltrim-cli share: the parsed command line, a device
// link per charger with its failures on standard error, the hint for a node
// the user may not open, and waiting for a charger to appear.
#pragma once

#include "cli.h"
#include "hidlink.h"
#include "inputfiles.h"
#include "recordingplatform.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct CommandLine {
    QString command;
    QStringList positional;
    QMap<QString, QString> values; // options with a value, by name without "--"
    QSet<QString> flags;           // options without one

    bool has(const QString& name) const { return values.contains(name) || flags.contains(name); }
    QString value(const QString& name) const { return values.value(name); }
};

struct Context {
    Context(Console& console, ChargerSystem& system, const CommandLine& line)
        : console(console), system(system), line(line) {}

    Console& console;
    ChargerSystem& system;
    const CommandLine& line;
    // The files line names, open for reading: the only way a command reads one.
    InputFiles inputs;
    std::atomic<bool> permissionHintShown{false};

    // Nodes the system refused to open for this user, as the device links
    // reported them (from any of the links' threads).
    void noteAccessRefused(const std::string& path);
    bool accessRefused(const std::string& path) const;

private:
    mutable std::mutex refusedMutex;
    std::set<std::string> refusedPaths;
};

// Writes "voltrim-cli: <message>\n" to standard error.
void printError(Console& console, const QString& message);

// One device link on a backend of its own. Failures of the backend go to
// standard error as they happen, followed once per run by the udev hint when
// the system refused access.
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

// Reads an option that must be a whole number in [min, max]; false after
// printing the usage error.
bool intOption(Context& context, const QString& name, int min, int max, int& value);

// --json was given: standard output gets one JSON document and nothing else.
bool jsonOutput(const Context& context);
// Writes document to standard output, indented, with a line end.
void printJson(Context& context, const QJsonObject& document);
// A text for a JSON field: null when it is empty.
QJsonValue textOrNull(const QString& text);

int runList(Context& context);
int runInfo(Context& context);
int runInspect(Context& context);
int runPack(Context& context);
int runUpdate(Context& context);
