// voltrim-cli list: every interface with the charger's IDs, and whether this
// user can open it.
#include "chidio.h"
#include "commands.h"
#include "jsonoutput.h"

#include <QJsonArray>

namespace {

// Finds the interfaces that carry the charger's IDs, tries to open each usable one, and reports
// them as text or JSON. listChargers does all the probing and settles the exit code; printText and
// toJson only render its ListResult, so both forms describe the same probe. Messages about
// unreadable interfaces and about finding no charger go out through printError during the probe,
// before either form is written.
struct Listed {
    HidInterfaceInfo info;
    bool canOpen = false;
    bool busy = false; // another program holds it
};

// The exit code speaks for the whole list: EXIT_OK needs one interface that opened, so chargers
// may hold entries even when it is EXIT_NO_CHARGER.
struct ListResult {
    std::vector<Listed> chargers;
    int exitCode = EXIT_OK;
};

// Pads with zeros to four lowercase hex digits: 0x1a becomes "001a".
QString hex4(unsigned v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

ListResult listChargers(Context& context) {
    ListResult result;
    ChargerLink lister(context, std::string(), false);
    int openable = 0;
    for (const HidInterfaceInfo& i : lister.link().listHidDevices(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID)) {
        // Without capabilities there is no usage to judge, so this case comes before the check of
        // usable. An interface refused for lack of rights is still listed, as one that cannot be
        // opened; any other gets an error line and is left out of the list.
        if (!i.capsKnown) {
            // The Linux backend skips a charger's node that this user may not
            // open while it probes, so its report lengths stay unknown; the
            // reason and the udev hint are on standard error already.
            if (context.accessRefused(i.path))
                result.chargers.push_back({i, false, false});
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
        // Both the link and the CHidIO on it are local to this pass of the loop, so nothing opened
        // here outlives it.
        CHidIO io(tryLink.link());
        Listed listed{i, io.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID), false};
        // Asked of the same link straight after its failed open, because the answer concerns that
        // link's last open. An interface that did open is never marked busy.
        listed.busy = !listed.canOpen && tryLink.link().lastOpenBusy();
        openable += listed.canOpen ? 1 : 0;
        result.chargers.push_back(listed);
    }
    // One charger that opens is enough for success, even if others in the list are busy or
    // refused.
    if (openable > 0)
        return result;
    result.exitCode = EXIT_NO_CHARGER;
    // Chosen by whether the permission hint has been shown: the text points back to that rule, and
    // advice about the boot loader would mislead a user who only lacks the rights.
    if (context.permissionHintShown) {
        // Its boot loader is running: the node exists. Only the rights miss.
        printError(context.console,
                   QStringLiteral("no charger that can be opened by this user; see the udev rule above"));
    } else {
        printError(context.console,
                   QStringLiteral("no charger that can be opened (USB %1:%2, usage %3:%4); is it in "
                                  "its boot loader? Hold CH, connect the power, then USB.")
                       .arg(hex4(CHARGER_VENDOR_ID), hex4(CHARGER_PRODUCT_ID), hex4(REQUIRED_USAGE_PAGE),
                            hex4(REQUIRED_USAGE)));
    }
    return result;
}

void printText(Context& context, const ListResult& result) {
    for (const Listed& c : result.chargers) {
        QString line = shown(c.info.path) + QStringLiteral("  ") + hex4(CHARGER_VENDOR_ID) +
                       QLatin1Char(':') + hex4(CHARGER_PRODUCT_ID);
        // An interface listed without known capabilities has no usage or report lengths to print,
        // so its line goes straight from the IDs to the reason it cannot be opened.
        if (c.info.capsKnown)
            line += QStringLiteral("  usage ") + hex4(c.info.caps.usagePage) + QLatin1Char(':') +
                    hex4(c.info.caps.usage) +
                    QStringLiteral("  input %1 bytes  output %2 bytes")
                        .arg(c.info.caps.inputReportLength)
                        .arg(c.info.caps.outputReportLength);
        // Busy is tested first, because a busy interface also has canOpen false and would
        // otherwise get the less exact remark.
        if (c.busy)
            line += QStringLiteral("  (in use by another program)");
        else if (!c.canOpen)
            line += QStringLiteral("  (cannot be opened)");
        context.console.out(line + QLatin1Char('\n'));
    }
}

QJsonObject toJson(Context& context, const ListResult& result) {
    QJsonArray listed;
    for (const Listed& c : result.chargers) {
        // The four capability fields start as null and are filled in below only when known, so
        // each entry has the same keys.
        QJsonObject charger{{QStringLiteral("path"), QString::fromStdString(c.info.path)},
                            {QStringLiteral("vendor_id"), hex4(CHARGER_VENDOR_ID)},
                            {QStringLiteral("product_id"), hex4(CHARGER_PRODUCT_ID)},
                            {QStringLiteral("usage_page"), QJsonValue::Null},
                            {QStringLiteral("usage"), QJsonValue::Null},
                            {QStringLiteral("input_report_bytes"), QJsonValue::Null},
                            {QStringLiteral("output_report_bytes"), QJsonValue::Null},
                            {QStringLiteral("can_open"), c.canOpen},
                            {QStringLiteral("busy"), c.busy}};
        if (c.info.capsKnown) {
            charger[QStringLiteral("usage_page")] = hex4(c.info.caps.usagePage);
            charger[QStringLiteral("usage")] = hex4(c.info.caps.usage);
            charger[QStringLiteral("input_report_bytes")] = int(c.info.caps.inputReportLength);
            charger[QStringLiteral("output_report_bytes")] = int(c.info.caps.outputReportLength);
        }
        listed.append(charger);
    }
    const bool found = result.exitCode == EXIT_OK;
    QJsonObject document = jsonDocument(context, found ? "succeeded" : "no_charger");
    document[QStringLiteral("chargers")] = listed;
    // No update ran, so there is no failure to take over. One is made with only its id set, which
    // gives the document a failure_id that a script can test.
    std::optional<UpdateFailure> failure;
    if (!found) {
        failure = UpdateFailure{};
        failure->id = FailureId::NoCharger;
    }
    putFailure(document, failure,
               found ? QString() : QString::fromUtf8(textUtf8(Text::NoChargerFound, context.language)));
    return document;
}

} // namespace

// Probes once, then renders. The exit code is the same with and without JSON output.
int runList(Context& context) {
    const ListResult result = listChargers(context);
    if (context.json())
        printJson(context, toJson(context, result));
    else
        printText(context, result);
    return result.exitCode;
}
