// The device links every command that talks to chargers uses: one per
// charger, with its failures and the udev hint on standard error and, with
// --verbose, its reports; and waiting for a charger to appear.
#include "commands.h"
#include "interrupts.h"
#include "udevrule.h"
#include "updateengine.h"
#include "visibletext.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdio>

namespace {

// Connects the commands to chargers and to standard error. A ChargerLink stacks a platform, an
// optional recorder and a HidLink, and its sinks turn failures and, with --verbose, reports into
// lines that printError makes visible and writes out. The Context gathers what links and engines
// share under two mutexes: the refused paths, and the running engines that stopAll asks to stop.
// Waiting polls with short-lived links until a charger appears, the time is up or a signal has
// come.
constexpr uint32_t CHARGER_POLL_MS = 250;

bool isPermissionFailure(const HidFailure& failure) {
    return failure.code == EACCES || failure.code == EPERM;
}

// Where udev reads rules from; a rule under /usr/local is not read.
const char* const UDEV_RULE_FOLDERS[] = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

void printPermissionHint(Context& context) {
    // Later refusals return here, so the long hint appears once for a Context and not once for
    // each charger.
    if (context.permissionHintShown.exchange(true))
        return;
    QString installed;
    // A later folder overrides an earlier one, so the hint names the last copy found.
    for (const char* folder : UDEV_RULE_FOLDERS) {
        const QString path = QLatin1String(folder) + QLatin1Char('/') + QLatin1String(UDEV_RULE_FILE_NAME);
        if (QFileInfo::exists(path))
            installed = path;
    }
    QString hint;
    if (installed.isEmpty()) {
        hint =
            QStringLiteral(
                "this user may not open the charger's node. The udev rule %1 gives it to the user logged in\n"
                "  at the machine; the voltrim package installs it. Without the package, install it with\n"
                "    echo '%2' | sudo tee /etc/udev/rules.d/%1\n"
                "    sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw\n"
                "  then reconnect the charger.")
                .arg(QLatin1String(UDEV_RULE_FILE_NAME), QLatin1String(UDEV_RULE_TEXT));
    } else {
        hint = QStringLiteral(
                   "this user may not open the charger's node, although the udev rule %1 is installed: it\n"
                   "  gives the node only to a user logged in at the machine itself, not over ssh. "
                   "Reconnect the\n"
                   "  charger, or run: sudo udevadm trigger --subsystem-match=hidraw")
                   .arg(installed);
    }
    // Several lines of the tool's own: not through printError, which would escape their line ends.
    context.console.err(QStringLiteral("voltrim-cli: ") + hint + QLatin1Char('\n'));
}

// "simulated-charger-1  1520 ms  out  00 a5 11 …": one report of --verbose.
QString reportLine(const std::string& path, const TranscriptReport& r) {
    QString bytes;
    for (size_t i = 0; i < r.bytes.size(); ++i) {
        char hex[4];
        // Four chars hold a space, two digits and the closing zero. The first byte goes without
        // the space, so 0x00 and 0xa5 come out as "00 a5".
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", r.bytes[i]);
        bytes += QLatin1String(hex);
    }
    // The path and the bytes are joined on outside the arg calls, so a percent sign in a path
    // cannot be taken for a placeholder.
    return shown(path) +
           QStringLiteral("  %1 ms  %2  ")
               .arg(r.atMs)
               .arg(r.toDevice ? QStringLiteral("out") : QStringLiteral("in ")) +
           bytes;
}

} // namespace

QString shown(const QString& text) {
    return shown(text.toStdString());
}

QString shown(const std::string& text) {
    return QString::fromStdString(visibleText(text));
}

// The whole message goes through shown, so control characters in a path or an option's text cannot
// act on the terminal. Callers pass a single line without the prefix or the line end.
void printError(Console& console, const QString& message) {
    console.err(QStringLiteral("voltrim-cli: ") + shown(message) + QLatin1Char('\n'));
}

void Context::noteAccessRefused(const std::string& path) {
    const std::lock_guard<std::mutex> lock(refusedMutex);
    refusedPaths.insert(path);
}

bool Context::accessRefused(const std::string& path) const {
    const std::lock_guard<std::mutex> lock(refusedMutex);
    return refusedPaths.count(path) != 0;
}

// Stores the bare pointer without owning it. The engine must be untracked before it is destroyed,
// or stopAll would call into a dead object.
void Context::track(UpdateEngine* engine) {
    const std::lock_guard<std::mutex> lock(enginesMutex);
    engines.insert(engine);
}

void Context::untrack(UpdateEngine* engine) {
    const std::lock_guard<std::mutex> lock(enginesMutex);
    engines.erase(engine);
}

// Holds the lock throughout, so an engine being untracked on another thread waits until the loop
// is done. requestStop must therefore not call track or untrack on the same thread, which would
// lock the mutex twice.
void Context::stopAll() {
    const std::lock_guard<std::mutex> lock(enginesMutex);
    for (UpdateEngine* engine : engines)
        engine->requestStop();
}

ChargerLink::ChargerLink(Context& context, const std::string& pinnedPath, bool recording)
    : platform(context.system.makePlatform()) {
    HidPlatform* backend = platform.get();
    // Verbose output needs the recorder as well, so its presence does not prove that the caller
    // asked for a recording.
    if (recording || context.verbose()) {
        recorder = std::make_unique<RecordingHidPlatform>(*platform, context.system.clock());
        backend = recorder.get();
    }
    hidLink = std::make_unique<HidLink>(*backend, context.system.clock());
    hidLink->pinDevicePath(pinnedPath);
    Context* c = &context;
    // The report sink reads the path through this pointer as each report arrives, so a line names
    // the device the table holds at that time and not the one at construction.
    HidLink* link = hidLink.get();
    if (recorder && context.verbose())
        recorder->setReportSink([c, link](const TranscriptReport& r) {
            printError(c->console, reportLine(link->deviceTable[0].path, r));
        });
    // The sink holds the Context by pointer; it must outlive the link.
    hidLink->setFailureSink([c](const HidFailure& failure) {
        printError(c->console, QString::fromStdString(hidFailureText(failure)));
        if (isPermissionFailure(failure)) {
            c->noteAccessRefused(failure.path);
            printPermissionHint(*c);
        }
    });
}

ChargerLink::~ChargerLink() {
    // The link closes its handle through the backends, so it goes first.
    hidLink.reset();
    recorder.reset();
}

std::vector<HidInterfaceInfo> usableChargers(Context& context) {
    ChargerLink probe(context, std::string(), false);
    std::vector<HidInterfaceInfo> usable;
    for (HidInterfaceInfo& i : probe.link().listHidDevices(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID))
        if (i.usable)
            usable.push_back(std::move(i));
    return usable;
}

// Says nothing about the outcome: the caller finds out by opening the charger. Zero or negative
// seconds mean no wait and no scan.
void waitForCharger(Context& context, int seconds, const QString& device) {
    if (seconds <= 0)
        return;
    auto present = [&] {
        for (const HidInterfaceInfo& i : usableChargers(context))
            if (device.isEmpty() || QString::fromStdString(i.path) == device)
                return true;
        return false;
    };
    if (present())
        return;
    printError(context.console, QStringLiteral("waiting up to %1 s for %2")
                                    .arg(seconds)
                                    .arg(device.isEmpty() ? QStringLiteral("a charger") : device));
    LinkClock& clock = context.system.clock();
    const uint64_t deadline = clock.nowMs() + uint64_t(seconds) * 1000;
    // A signal ends the wait as it ends an update's.
    while (clock.nowMs() < deadline && Interrupts::received() == 0) {
        // A signal during the sleep is noticed after one more scan, so the wait can run on for
        // about 250 ms and the time of that scan.
        clock.sleepMs(CHARGER_POLL_MS);
        if (present())
            return;
    }
}

// Leaves value untouched when the option is absent, so the caller sets the default beforehand;
// after false it may hold the rejected number.
bool intOption(Context& context, const QString& name, int min, int max, int& value) {
    if (!context.line.has(name))
        return true;
    bool ok = false;
    value = context.line.value(name).toInt(&ok);
    if (ok && value >= min && value <= max)
        return true;
    // The raw option text is inserted last, so placeholders typed into it stay as they are.
    usageErrorIn(context, QStringLiteral("%1: --%2 takes a whole number from %3 to %4, not '%5'")
                              .arg(context.line.command, name)
                              .arg(min)
                              .arg(max)
                              .arg(context.line.value(name)));
    return false;
}
