// The commands that talk to a charger without updating it (list, info), and
// the device links every command that talks to chargers uses.
#include "chidcmd.h"
#include "commands.h"
#include "deviceinfo.h"
#include "downloadthread.h"
#include "framecodec.h"
#include "hidlink.h"
#include "inforequest.h"
#include "prgimage.h"
#include "texttable.h"
#include "udevrule.h"
#include "updatelog.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cerrno>

namespace {

// Implements the list and info commands, and the links, waiting and option parsing they rest on.
// Each ChargerLink builds its own platform and HidLink and sends failures to standard error; a
// refused open is also noted in the Context, where runList later looks it up. runList enumerates
// with one link and tries each usable charger with another. runInfo checks its options and image
// first, then waits, opens the charger, asks for its information and, if an image was given,
// compares the two. Both build one JSON document or print text, and return the exit code.
constexpr uint32_t CHARGER_POLL_MS = 250;

// Either code means that the system refused this user, which is the case the udev hint can help
// with.
bool isPermissionFailure(const HidFailure& failure) {
    return failure.code == EACCES || failure.code == EPERM;
}

// Where udev reads rules from; a rule under /usr/local is not read.
const char* const UDEV_RULE_FOLDERS[] = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

void printPermissionHint(Context& context) {
    // exchange returns the old value, so one caller gets past this line for a Context, however
    // many links report a refusal, even at the same moment.
    if (context.permissionHintShown.exchange(true))
        return;
    QString installed;
    // The search does not stop at the first hit, so the last folder holding the rule is the one
    // named: with copies in /etc/udev/rules.d and /lib/udev/rules.d, the hint shows the latter.
    for (const char* folder : UDEV_RULE_FOLDERS) {
        const QString path = QLatin1String(folder) + QLatin1Char('/') + QLatin1String(UDEV_RULE_FILE_NAME);
        if (QFileInfo::exists(path))
            installed = path;
    }
    // A missing rule calls for installing it. With the rule in place the likely cause is the
    // session or a node made before the rule, so the advice changes.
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
                   "  gives the node only to a user logged in at the machine itself, not over ssh. Reconnect "
                   "the\n"
                   "  charger, or run: sudo udevadm trigger --subsystem-match=hidraw")
                   .arg(installed);
    }
    printError(context.console, hint);
}

// Pads with zeros to four digits, so 0x5 becomes "0005"; a larger value is not cut.
QString hex4(unsigned v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

QString versionOf(uint8_t major, uint8_t minor, uint16_t build) {
    return versionText(major, minor, build);
}

// The 13 columns leave two spaces after the longest labels in use, "boot loader" and "application"
// with 11 letters each. A label of 13 letters or more would touch its value.
void field(Context& context, const char* label, const QString& value) {
    context.console.out(QString::fromLatin1(label).leftJustified(13) + value + QLatin1Char('\n'));
}

QString failureLine(Text text) {
    return failureLineText(text);
}

} // namespace

// The lock lets links on different threads share one Context. runList reads these paths to tell a
// node this user may not open from one whose descriptor cannot be read.
void Context::noteAccessRefused(const std::string& path) {
    const std::lock_guard<std::mutex> lock(refusedMutex);
    refusedPaths.insert(path);
}

bool Context::accessRefused(const std::string& path) const {
    const std::lock_guard<std::mutex> lock(refusedMutex);
    return refusedPaths.count(path) != 0;
}

// Builds the chain from the bottom up: the platform, then the recorder around it if asked for,
// then the link on whichever of the two is outermost. The link works through that backend for its
// whole life, so the backend must be chosen before the link is made.
ChargerLink::ChargerLink(Context& context, const std::string& pinnedPath, bool recording)
    : platform(context.system.makePlatform()) {
    HidPlatform* backend = platform.get();
    if (recording) {
        recorder = std::make_unique<RecordingHidPlatform>(*platform, context.system.clock());
        backend = recorder.get();
    }
    hidLink = std::make_unique<HidLink>(*backend, context.system.clock());
    hidLink->pinDevicePath(pinnedPath);
    // The sink keeps this pointer as long as the link lives, so the Context must outlive the
    // ChargerLink.
    Context* c = &context;
    hidLink->setFailureSink([c](const HidFailure& failure) {
        printError(c->console, QString::fromStdString(hidFailureText(failure)));
        if (isPermissionFailure(failure)) {
            // The path is noted on each refusal, while the hint below prints once. A second
            // refused charger therefore still gets its entry for runList.
            c->noteAccessRefused(failure.path);
            printPermissionHint(*c);
        }
    });
}

ChargerLink::~ChargerLink() {
    // The link closes its handle through the backends, so it goes first.
    hidLink.reset();
    // The recorder wraps the platform, so it goes before it; the platform itself is destroyed with
    // the members, after this body.
    recorder.reset();
}

// Makes a fresh link for each call, so a repeated call sees chargers that were plugged in
// meanwhile.
std::vector<HidInterfaceInfo> usableChargers(Context& context) {
    ChargerLink probe(context, std::string(), false);
    std::vector<HidInterfaceInfo> usable;
    // The entries are taken by non-const reference so that they can be moved out. The probe link
    // is dropped on return, and nothing reads the emptied entries again.
    for (HidInterfaceInfo& i : probe.link().listHidDevices(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID))
        if (i.usable)
            usable.push_back(std::move(i));
    return usable;
}

// Returns nothing, whether a charger appeared or the time ran out: the caller goes on to open one
// and reports its absence there.
void waitForCharger(Context& context, int seconds, const QString& device) {
    if (seconds <= 0)
        return;
    // An empty device accepts any usable charger; otherwise the path must match exactly.
    auto present = [&] {
        for (const HidInterfaceInfo& i : usableChargers(context))
            if (device.isEmpty() || QString::fromStdString(i.path) == device)
                return true;
        return false;
    };
    // Looks once before the message, so a charger that is already there causes neither output nor
    // delay.
    if (present())
        return;
    printError(context.console, QStringLiteral("waiting up to %1 s for %2")
                                    .arg(seconds)
                                    .arg(device.isEmpty() ? QStringLiteral("a charger") : device));
    LinkClock& clock = context.system.clock();
    // Widening before the multiplication keeps the product in 64 bits, whatever number of seconds
    // an int can hold.
    const uint64_t deadline = clock.nowMs() + uint64_t(seconds) * 1000;
    // The time is tested before each sleep and the charger after it, so there is a last look at or
    // just past the deadline. With 1 s and instant scans that makes looks at 250, 500, 750 and
    // 1000 ms.
    while (clock.nowMs() < deadline) {
        clock.sleepMs(CHARGER_POLL_MS);
        if (present())
            return;
    }
}

// An absent option is a success that leaves value alone, so the caller's initial value serves as
// the default. On false, value may already be overwritten and must not be used.
bool intOption(Context& context, const QString& name, int min, int max, int& value) {
    if (!context.line.has(name))
        return true;
    bool ok = false;
    value = context.line.value(name).toInt(&ok);
    // Both ends are allowed. Text such as "12x" clears ok, and so does a number too large for int.
    if (ok && value >= min && value <= max)
        return true;
    // The user's text is filled in last, so a "%1" typed by the user is printed as it stands and
    // not taken for a placeholder.
    printError(context.console, QStringLiteral("%1: --%2 takes a whole number from %3 to %4, not '%5'")
                                    .arg(context.line.command, name)
                                    .arg(min)
                                    .arg(max)
                                    .arg(context.line.value(name)));
    return false;
}

// Shows the chargers that can be used or were refused to this user. The exit code rests on whether
// at least one could be opened, not on how many were shown.
int runList(Context& context) {
    const bool json = jsonOutput(context);
    QJsonArray listed;
    auto show = [&](const HidInterfaceInfo& i, bool opens) {
        const QString path = QString::fromStdString(i.path);
        if (json) {
            // The keys are there for each charger, with null for what is unknown; the block below
            // replaces the nulls once the capabilities have been read. A reader of the JSON need
            // not test for missing keys.
            QJsonObject charger{{QStringLiteral("path"), path},
                                {QStringLiteral("vendor_id"), hex4(CHARGER_VENDOR_ID)},
                                {QStringLiteral("product_id"), hex4(CHARGER_PRODUCT_ID)},
                                {QStringLiteral("usage_page"), QJsonValue::Null},
                                {QStringLiteral("usage"), QJsonValue::Null},
                                {QStringLiteral("input_report_bytes"), QJsonValue::Null},
                                {QStringLiteral("output_report_bytes"), QJsonValue::Null},
                                {QStringLiteral("can_open"), opens}};
            if (i.capsKnown) {
                charger[QStringLiteral("usage_page")] = hex4(i.caps.usagePage);
                charger[QStringLiteral("usage")] = hex4(i.caps.usage);
                charger[QStringLiteral("input_report_bytes")] = int(i.caps.inputReportLength);
                charger[QStringLiteral("output_report_bytes")] = int(i.caps.outputReportLength);
            }
            listed.append(charger);
            return;
        }
        QString line = path + QStringLiteral("  ") + hex4(CHARGER_VENDOR_ID) + QLatin1Char(':') +
                       hex4(CHARGER_PRODUCT_ID);
        if (i.capsKnown)
            line += QStringLiteral("  usage ") + hex4(i.caps.usagePage) + QLatin1Char(':') +
                    hex4(i.caps.usage) +
                    QStringLiteral("  input %1 bytes  output %2 bytes")
                        .arg(i.caps.inputReportLength)
                        .arg(i.caps.outputReportLength);
        context.console.out(line + (opens ? QString() : QStringLiteral("  (cannot be opened)")) +
                            QLatin1Char('\n'));
    };

    ChargerLink lister(context, std::string(), false);
    int openable = 0;
    // This link only enumerates. The trial opens below use links of their own, so they leave the
    // list being walked alone.
    for (const HidInterfaceInfo& i : lister.link().listHidDevices(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID)) {
        if (!i.capsKnown) {
            // The Linux backend skips a charger's node that this user may not
            // open while it probes, so its report lengths stay unknown; the
            // reason and the udev hint are on standard error already.
            if (context.accessRefused(i.path))
                show(i, false);
            else
                printError(context.console,
                           QString::fromStdString(i.path) +
                               QStringLiteral(" has the charger's IDs, but its report descriptor "
                                              "cannot be read"));
            continue;
        }
        if (!i.usable)
            continue; // another collection of the same device
        // Opened the way an update opens it, and closed again at once.
        ChargerLink tryLink(context, i.path, false);
        // Declared after tryLink, so it is destroyed first; both go at the end of each round,
        // before the next charger is tried.
        CHidIO io(tryLink.link());
        const bool opens = io.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID);
        // A node refused during probing is shown above without reaching this count, so a list of
        // nothing but refused chargers still ends in EXIT_NO_CHARGER.
        openable += opens ? 1 : 0;
        show(i, opens);
    }
    // Printed before the exit code is chosen, so that JSON output appears even with no charger, as
    // an empty array.
    if (json)
        printJson(context, QJsonObject{{QStringLiteral("chargers"), listed}});
    if (openable > 0)
        return EXIT_OK;
    // A refusal proves that a node exists, so advice on entering the boot loader would mislead;
    // the user is sent to the hint instead. The exit code is the same in both cases.
    if (context.permissionHintShown) {
        // Its boot loader is running: the node exists. Only the rights miss.
        printError(context.console,
                   QStringLiteral("no charger that can be opened by this user; see the udev rule above"));
        return EXIT_NO_CHARGER;
    }
    printError(context.console,
               QStringLiteral("no charger that can be opened (USB %1:%2, usage %3:%4); is it in "
                              "its boot loader? Hold CH, connect the power, then USB.")
                   .arg(hex4(CHARGER_VENDOR_ID), hex4(CHARGER_PRODUCT_ID), hex4(REQUIRED_USAGE_PAGE),
                        hex4(REQUIRED_USAGE)));
    return EXIT_NO_CHARGER;
}

// Cheap checks come first: a bad --wait or an unreadable image ends the command before it waits
// for a charger. The charger's data is then gathered in document or printed as text, and the
// image's verdict comes last and sets the exit code.
int runInfo(Context& context) {
    int wait = 0;
    if (!intOption(context, QStringLiteral("wait"), 0, 86400, wait))
        return EXIT_USAGE;
    const bool json = jsonOutput(context);
    // Starts with nulls so that both keys exist on each JSON path. The image key is added only
    // when --image was given and a verdict on it was reached.
    QJsonObject document{{QStringLiteral("charger"), QJsonValue::Null},
                         {QStringLiteral("failure"), QJsonValue::Null}};
    // An image that cannot be read is said so before any charger is asked.
    if (const std::optional<Text> refused = context.inputs.refusal(QStringLiteral("image"))) {
        if (json) {
            // As a failure before the charger is asked, with the image's verdict beside it.
            const QString failure = textTable.getText(*refused);
            document[QStringLiteral("failure")] = failure;
            document[QStringLiteral("image")] =
                QJsonObject{{QStringLiteral("path"), context.line.value(QStringLiteral("image"))},
                            {QStringLiteral("compatible"), false},
                            {QStringLiteral("failure"), failure}};
            printJson(context, document);
        } else {
            context.console.out(failureLine(*refused));
        }
        return EXIT_BAD_IMAGE;
    }
    const QString device = context.line.value(QStringLiteral("device"));
    waitForCharger(context, wait, device);

    // Ends the command before the charger has answered, so "charger" is still null in the printed
    // document. It hands the code back so that callers can report and return in one statement.
    auto failed = [&](Text text, int code) {
        if (json) {
            document[QStringLiteral("failure")] = textTable.getText(text);
            printJson(context, document);
        } else {
            context.console.out(failureLine(text));
        }
        return code;
    };

    ChargerLink charger(context, device.toStdString(), false);
    // Uses the link inside charger, so it must stay declared after it and be destroyed before it.
    CHidCmd channel(charger.link());
    if (!channel.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID))
        return failed(Text::NoChargerFound, EXIT_NO_CHARGER);
    CFrameCodec codec(HOST_ADDRESS);
    uint8_t frame[DownloadThread::TX_BUFFER_SIZE];
    DeviceInfo info;
    // A request that could not be sent and one that got no usable reply show different texts but
    // share EXIT_FAILED. Only Received goes on, since info is read from here on.
    switch (requestDeviceInfo(channel, codec, frame, sizeof frame, info)) {
    case InfoReply::SendFailed:
        return failed(Text::DataWriteTimeout, EXIT_FAILED);
    case InfoReply::None:
        return failed(Text::CommunicationError, EXIT_FAILED);
    case InfoReply::Received:
        break;
    }
    // Taken from the link, because --device may be empty and the user should see which charger
    // answered.
    const QString chargerPath = QString::fromStdString(charger.link().deviceTable[0].path);
    if (json) {
        // Filled in but not printed yet: the image's verdict may still be added, and the output
        // must be a single JSON document.
        document[QStringLiteral("charger")] = QJsonObject{
            {QStringLiteral("path"), chargerPath},
            {QStringLiteral("model"), chargerModelText(info)},
            {QStringLiteral("maker"), chargerMakerText(info)},
            {QStringLiteral("hardware"), versionOf(info.hwMajor, info.hwMinor, info.hwBuild)},
            {QStringLiteral("boot_loader"), versionOf(info.bootMajor, info.bootMinor, info.bootBuild)},
            {QStringLiteral("application"), appVersionText(info)},
            {QStringLiteral("boot_mode"), int(info.bootMode)},
            {QStringLiteral("in_boot_loader"), info.bootMode != 0}};
    } else {
        field(context, "charger", chargerPath);
        field(context, "model", chargerModelText(info));
        field(context, "maker", chargerMakerText(info));
        field(context, "hardware", versionOf(info.hwMajor, info.hwMinor, info.hwBuild));
        field(context, "boot loader", versionOf(info.bootMajor, info.bootMinor, info.bootBuild));
        field(context, "application", appVersionText(info));
        // A charger outside its boot loader is reported, not treated as an error; the exit code
        // does not depend on it.
        field(context, "boot mode",
              info.bootMode != 0
                  ? QStringLiteral("%1: in its boot loader, ready for an update").arg(info.bootMode)
                  : QStringLiteral("0: not in its boot loader; an update would stop at "
                                   "the boot check"));
    }

    if (!context.line.has(QStringLiteral("image"))) {
        if (json)
            printJson(context, document);
        return EXIT_OK;
    }
    // Reached only with --image on the command line, which is what the unchecked dereference
    // relies on.
    InputFile& input = *context.inputs.find(QStringLiteral("image"));
    const QString path = input.path();
    // The image's verdict: null when it passes, else why not.
    auto verdict = [&](const QString& failure, int code) {
        // Empty text means that the image passed, so a failing case must bring a text. Only a
        // failed comparison gets the "fails the compatibility check" wording; an unreadable or
        // malformed image shows its reason alone.
        if (json) {
            document[QStringLiteral("image")] = QJsonObject{{QStringLiteral("path"), path},
                                                            {QStringLiteral("compatible"), failure.isEmpty()},
                                                            {QStringLiteral("failure"), textOrNull(failure)}};
            printJson(context, document);
        } else if (failure.isEmpty()) {
            field(context, "image", path + QStringLiteral(": passes the compatibility check"));
        } else if (code == EXIT_INCOMPATIBLE) {
            field(context, "image", path + QStringLiteral(": fails the compatibility check: ") + failure);
        } else {
            field(context, "image", path + QStringLiteral(": ") + failure);
        }
        return code;
    };
    PrgImage image;
    switch (loadPrgImage(codec, input.file(), image)) {
    case PrgLoadResult::Ok:
        break;
    case PrgLoadResult::OpenFailed:
        return verdict(textTable.getText(Text::FileOpeningFailure), EXIT_BAD_IMAGE);
    case PrgLoadResult::ReadFailed:
        return verdict(textTable.getText(Text::FileReadFailure), EXIT_BAD_IMAGE);
    case PrgLoadResult::IllegalFile:
        return verdict(textTable.getText(Text::IllegalFile), EXIT_BAD_IMAGE);
    case PrgLoadResult::WrongLoadAddress:
        // The address comes from the header of the refused image. Both numbers are padded to eight
        // hex digits so they can be compared by eye.
        return verdict(QStringLiteral("load address 0x%1, not the charger's 0x%2")
                           .arg(image.header.loadAddress, 8, 16, QLatin1Char('0'))
                           .arg(APP_LOAD_ADDRESS, 8, 16, QLatin1Char('0')),
                       EXIT_BAD_IMAGE);
    }
    // Yields the first text to show when a rule fails, or nothing when the image fits. A sound
    // image for another charger thus ends in EXIT_INCOMPATIBLE, while a bad file ended in
    // EXIT_BAD_IMAGE above.
    const std::optional<Text> failedRule = deviceInfoMismatch(info, image.header);
    if (!failedRule)
        return verdict(QString(), EXIT_OK);
    return verdict(textTable.getText(*failedRule), EXIT_INCOMPATIBLE);
}
