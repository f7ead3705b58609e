// voltrim-cli --json against its own text: each row runs one command line on
// simulated chargers or image files twice, as text and with --json, and the
// document must say what the text said, with the same exit code. Standard
// output of the --json run must be one JSON object and nothing else, and no
// log may reach standard error instead.
#include "buildpaths.h"
#include "cliprogram.h"
#include "updatelog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Why document does not follow docs/voltrim-cli.schema.json, one line per
// error; empty when it does. Python's jsonschema judges, on the build
// machine: a Windows build has none to call and leaves this to Linux's run.
std::string schemaErrors(const QByteArray& document) {
#ifdef _WIN32
    (void)document;
    // Callers take an empty string as "follows the schema", so on Windows their checks against ""
    // hold for whatever document they pass.
    return std::string();
#else
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QString::fromStdString(buildpaths::sourcePath("tests/cli/validate_json.py")),
                  QString::fromStdString(buildpaths::sourcePath("docs/voltrim-cli.schema.json"))});
    // The failure to start comes back as text, not as an empty string, so a build machine without
    // Python fails the test with its reason instead of passing it.
    if (!python.waitForStarted(10000))
        return "python3 did not start: " + python.errorString().toStdString();
    python.write(document);
    // Closing the channel gives the script its end of input once the written bytes are through.
    // Without it, a script that reads its input to the end would wait until the 30 s limit below.
    python.closeWriteChannel();
    if (!python.waitForFinished(30000)) {
        python.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while its
        // child still runs.
        python.waitForFinished();
        return "the validator did not finish within 30 s";
    }
    const std::string said = (python.readAllStandardOutput() + python.readAllStandardError()).toStdString();
    // The exit code means something only after a normal exit, hence both tests. A failure that
    // printed nothing gets a text of its own, because an empty result would count as success; on
    // success, whatever the script printed is dropped.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return said.empty() ? "the validator failed" : said;
    return std::string();
#endif
}

// Every value a script may switch on, wherever it stands in the document:
// the outcomes, stages and failure ids, by their place.
void collectIds(const QJsonValue& v, const QString& at, std::vector<std::string>& ids) {
    // Walks the tree depth first and writes each hit as path=value: an outcome of "succeeded" in
    // the first update becomes "/updates/0/outcome=succeeded". QJsonObject iterates its keys in
    // sorted order, so two documents of the same shape give their ids in the same order and the
    // lists can be compared directly.
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString key = it.key();
            // A null id is recorded too, as an empty value ("/failure_id="), so a document with a
            // null there differs from one that names a failure. An object under one of these keys
            // is searched like any other.
            if ((key == QLatin1String("outcome") || key == QLatin1String("failure_id") ||
                 key == QLatin1String("stage")) &&
                !it.value().isObject())
                ids.push_back(
                    (at + QLatin1Char('/') + key + QLatin1Char('=') + it.value().toString()).toStdString());
            else
                collectIds(it.value(), at + QLatin1Char('/') + key, ids);
        }
    } else if (v.isArray()) {
        const QJsonArray a = v.toArray();
        // The index is part of the path, so the same outcomes in a different order of chargers do
        // not compare equal.
        for (int i = 0; i < a.size(); ++i)
            collectIds(a[i], at + QLatin1Char('/') + QString::number(i), ids);
    }
}

// The marks of the log's lines, from the one place that defines them.
const QString FAILED = QString::fromUtf8(LOG_FAILURE_MARK);
// Texts are joined straight onto these marks and cut off again by the mark's length, so any space
// between mark and text has to be part of the mark itself.
const QString DONE = QString::fromUtf8(LOG_SUCCESS_MARK);

// Chooses the comparison in SaysWhatTheTextSays, and decides in rowsWithLanguage whether a row
// also runs in Chinese.
enum class Command { List, Info, Inspect, Update };

// One row of the table. The name ends up in the test's name, so it must be unique and made of
// letters and digits. An Update row must have its image as args[1], right after the command,
// because the test reads it from there. The exit code is expected of both the text run and the
// --json run.
struct JsonCase {
    const char* name;
    Command command;
    std::vector<std::string> args; // without --json
    int exitCode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JsonCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

// Decodes each line from UTF-8, so that the marks and the Chinese texts compare as characters with
// the strings of the document.
QStringList textLines(const Result& r) {
    QStringList lines;
    for (const std::string& line : r.out)
        lines << QString::fromStdString(line);
    return lines;
}

// Joins the lines into one string, so that a failed EXPECT_EQ prints both texts readably and one
// comparison covers the number, order and content of the lines.
std::string shown(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')).toStdString();
}

// list: the document's chargers written as list writes its lines.
QStringList listLinesOf(const QJsonObject& doc) {
    // A document without chargers gives no lines, so for ListNone the text run must leave standard
    // output empty.
    QStringList lines;
    for (const QJsonValue& v : doc.value(QStringLiteral("chargers")).toArray()) {
        const QJsonObject c = v.toObject();
        QString line = c.value(QStringLiteral("path")).toString() + QStringLiteral("  ") +
                       c.value(QStringLiteral("vendor_id")).toString() + QLatin1Char(':') +
                       c.value(QStringLiteral("product_id")).toString();
        // The usage and both report sizes hang on this one field: when it is null, the line stops
        // after the product id. The two-string arg() fills %1 and %2 in one step, which leaves %3
        // and %4 for the sizes.
        if (!c.value(QStringLiteral("usage_page")).isNull())
            line += QStringLiteral("  usage %1:%2  input %3 bytes  output %4 bytes")
                        .arg(c.value(QStringLiteral("usage_page")).toString(),
                             c.value(QStringLiteral("usage")).toString())
                        .arg(c.value(QStringLiteral("input_report_bytes")).toInt())
                        .arg(c.value(QStringLiteral("output_report_bytes")).toInt());
        // The order matters: a charger that is in use and therefore also cannot be opened gets
        // only the first remark.
        if (c.value(QStringLiteral("busy")).toBool())
            line += QStringLiteral("  (in use by another program)");
        else if (!c.value(QStringLiteral("can_open")).toBool())
            line += QStringLiteral("  (cannot be opened)");
        lines << line;
    }
    return lines;
}

// info's text lines are "label" padded to 13 columns, then the value.
QString infoValue(const QStringList& text, const char* label) {
    // The padding is part of what is searched for: "model" is matched with its 8 spaces and "boot
    // loader" with its 2, so a longer label that begins with the same word is not taken for it.
    const QString head = QString::fromLatin1(label).leftJustified(13);
    for (const QString& line : text)
        if (line.startsWith(head))
            return line.mid(head.size());
    // A missing line yields a text that names the label, so a comparison with the document fails
    // with a readable reason. compareInfo also relies on the "<no " at its start to prove that
    // there is no image line.
    return QStringLiteral("<no %1 line>").arg(QLatin1String(label));
}

// Takes the failure of the whole command first, then the charger's fields, then the verdict on the
// image, which carries a failure field of its own.
void compareInfo(const QStringList& text, const QJsonObject& doc) {
    const QJsonValue failure = doc.value(QStringLiteral("failure"));
    const QJsonValue charger = doc.value(QStringLiteral("charger"));
    // A key that is absent reads as undefined, not as null, and would enter this branch. The
    // document therefore has to write "failure": null when the charger was read.
    if (!failure.isNull()) {
        // The failure line is all the text says.
        EXPECT_EQ(shown(text), shown({FAILED + failure.toString()}));
        EXPECT_TRUE(charger.isNull());
        return;
    }
    // ASSERT leaves only this function, not the test that called it. It also needs a function that
    // returns void.
    ASSERT_TRUE(charger.isObject());
    const QJsonObject c = charger.toObject();
    EXPECT_EQ(infoValue(text, "charger"), c.value(QStringLiteral("path")).toString());
    EXPECT_EQ(infoValue(text, "model"), c.value(QStringLiteral("model")).toString());
    EXPECT_EQ(infoValue(text, "maker"), c.value(QStringLiteral("maker")).toString());
    EXPECT_EQ(infoValue(text, "hardware"), c.value(QStringLiteral("hardware")).toString());
    EXPECT_EQ(infoValue(text, "boot loader"), c.value(QStringLiteral("boot_loader")).toString());
    EXPECT_EQ(infoValue(text, "application"), c.value(QStringLiteral("application")).toString());
    const QString bootMode = infoValue(text, "boot mode");
    // The colon is compared along with the number, so a mode of 1 in the document does not match a
    // text that says 12.
    EXPECT_TRUE(
        bootMode.startsWith(QString::number(c.value(QStringLiteral("boot_mode")).toInt()) + QLatin1Char(':')))
        << bootMode.toStdString();
    // Checked in both directions: the phrase must be there when the document says true and must be
    // absent when it says false.
    EXPECT_EQ(bootMode.contains(QStringLiteral(": in its boot loader")),
              c.value(QStringLiteral("in_boot_loader")).toBool());

    const QJsonValue image = doc.value(QStringLiteral("image"));
    // An absent key means that no image was judged. A null here would not do: it would read as an
    // empty object, and the empty reason would fail further down.
    if (image.isUndefined()) {
        EXPECT_TRUE(infoValue(text, "image").startsWith(QStringLiteral("<no ")))
            << "the text judged an image";
        return;
    }
    const QJsonObject i = image.toObject();
    const QString path = i.value(QStringLiteral("path")).toString();
    const QString verdict = infoValue(text, "image");
    if (i.value(QStringLiteral("compatible")).toBool()) {
        EXPECT_TRUE(i.value(QStringLiteral("failure")).isNull());
        EXPECT_EQ(verdict, path + QStringLiteral(": passes the compatibility check"));
    } else {
        const QString why = i.value(QStringLiteral("failure")).toString();
        EXPECT_FALSE(why.isEmpty());
        // Both wordings are accepted, with and without "fails the compatibility check". What tells
        // an incompatible image from an unusable one is the row's exit code, 5 or 4. The words
        // around the reason are English in the Chinese row too; only the reason may differ.
        EXPECT_TRUE(verdict == path + QStringLiteral(": fails the compatibility check: ") + why ||
                    verdict == path + QStringLiteral(": ") + why)
            << verdict.toStdString();
    }
}

// inspect: the document written as inspect writes its text.
QStringList inspectLinesOf(const QJsonObject& doc) {
    QStringList lines;
    const QJsonValue header = doc.value(QStringLiteral("header"));
    // The header and the verdict are independent: a document can show a header and still fail, as
    // a failure alone without a header leaves just the verdict line.
    if (header.isObject()) {
        const QJsonObject h = header.toObject();
        // Ten lines, in the order of the text. The two empty strings are its blank lines, after
        // the path and before the load address, and they count in the comparison.
        lines << doc.value(QStringLiteral("path")).toString() << QString()
              << h.value(QStringLiteral("model")).toString() << h.value(QStringLiteral("maker")).toString()
              << QStringLiteral("Hardware :") + h.value(QStringLiteral("hardware")).toString()
              << QStringLiteral("Software :") + h.value(QStringLiteral("software")).toString() << QString()
              << QStringLiteral("load address   ") + h.value(QStringLiteral("load_address")).toString()
              << QStringLiteral("payload        %1 bytes in the header, %2 in the file, CRC %3")
                     .arg(h.value(QStringLiteral("payload_length")).toInt())
                     .arg(doc.value(QStringLiteral("file_payload_bytes")).toInt())
                     .arg(h.value(QStringLiteral("payload_crc")).toString())
              << QStringLiteral("header CRC     ") + h.value(QStringLiteral("header_crc")).toString();
    }
    if (doc.value(QStringLiteral("passes")).toBool())
        lines << DONE + QStringLiteral("full check passed: an update can write this image");
    else
        lines << FAILED + doc.value(QStringLiteral("failure")).toString();
    return lines;
}

// Holds for a single update, where the outcome alone decides the exit code; with several chargers
// only the row's own code is checked. Code 2 is missing because a usage error never becomes the
// outcome of an update.
int exitCodeOfOutcome(const QString& outcome) {
    if (outcome == QLatin1String("succeeded"))
        return 0;
    if (outcome == QLatin1String("no_charger"))
        return 3;
    if (outcome == QLatin1String("bad_image"))
        return 4;
    if (outcome == QLatin1String("incompatible"))
        return 5;
    // An outcome unknown to this table fails the test here and then counts as 1. It has to be
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(outcome, QStringLiteral("failed"));
    return 1;
}

// The progress marks of a stage ("*", one per wait) depend on the time the
// stage took, which differs from run to run: lines are compared without them.
QStringList withoutMarks(QStringList lines) {
    // Only marks at the end of a line go, so a "*" within a text is still compared. The list is
    // taken by value, and the caller's copy keeps its marks.
    for (QString& line : lines)
        while (line.endsWith(QLatin1Char('*')))
            line.chop(1);
    return lines;
}

// Searches from the end, because a log may hold several failure lines and the last one is the
// reason the document must give. The result has no mark and is empty when the log has no failure
// line.
QString lastFailureOf(const QStringList& log) {
    for (int i = log.size() - 1; i >= 0; --i)
        if (log[i].startsWith(FAILED))
            return log[i].mid(FAILED.size());
    return QString();
}

// The times of one update: ISO 8601 with an offset, in order, and seconds between them.
void checkTimes(const QJsonObject& u) {
    const QString started = u.value(QStringLiteral("started")).toString();
    const QString ended = u.value(QStringLiteral("ended")).toString();
    const QDateTime start = QDateTime::fromString(started, Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(ended, Qt::ISODateWithMs);
    ASSERT_TRUE(start.isValid()) << started.toStdString();
    ASSERT_TRUE(end.isValid()) << ended.toStdString();
    // The sign of an offset such as "+02:00" stands six characters before the end. This needs a
    // check of its own because Qt also parses a time without an offset, as local time. The ASSERTs
    // above make sure the string is long enough to be indexed.
    EXPECT_TRUE(started.endsWith(QLatin1Char('Z')) || started.at(started.size() - 6) == QLatin1Char('+') ||
                started.at(started.size() - 6) == QLatin1Char('-'))
        << "no offset from UTC: " << started.toStdString();
    EXPECT_LE(start, end);
    // The seconds must follow from the two written times, to the millisecond: 1250 ms between them
    // has to read 1.25.
    EXPECT_DOUBLE_EQ(u.value(QStringLiteral("seconds")).toDouble(), double(start.msecsTo(end)) / 1000.0);
    // The difference is between instants, whatever the offsets. A start that reads one hour too
    // early is 3,600,000 ms away and exceeds the limit of 600,000.
    EXPECT_LT(start.msecsTo(QDateTime::currentDateTime()), 10 * 60 * 1000) << "not the time of this run";
}

// Rebuilds the expected text from each update's log and counts the successes on the way, so that
// the totals at the end are checked against the entries and not against each other.
void compareUpdate(const QStringList& text, const QJsonObject& doc, int exitCode) {
    const QJsonArray updates = doc.value(QStringLiteral("updates")).toArray();
    // With no entries the loop would compare nothing. Even a run that found no charger must
    // therefore report an entry, with the outcome "no_charger" and exit code 3.
    ASSERT_FALSE(updates.isEmpty());
    int updated = 0;
    for (const QJsonValue& v : updates) {
        const QJsonObject u = v.toObject();
        // Names the charger in each failure reported during this pass, including those from
        // checkTimes.
        SCOPED_TRACE(u.value(QStringLiteral("charger")).toString().toStdString());
        checkTimes(u);
        QStringList log;
        for (const QJsonValue& line : u.value(QStringLiteral("log")).toArray())
            log << line.toString();
        const QString outcome = u.value(QStringLiteral("outcome")).toString();
        updated += outcome == QLatin1String("succeeded") ? 1 : 0;
        EXPECT_EQ(u.value(QStringLiteral("failure")).toString(), lastFailureOf(log));
        // A null and an empty string both read as "" in the line above. This one demands a null
        // exactly when the log has no failure line.
        EXPECT_EQ(u.value(QStringLiteral("failure")).isNull(), lastFailureOf(log).isEmpty());
        if (updates.size() == 1) {
            // One update prints its log as it comes, then the failure of the whole.
            QStringList expected = log;
            // The closing line belongs to the text alone, so it is taken over from there when
            // present, in either language. A document whose log contained it as well would then
            // show it twice and fail.
            if (outcome != QLatin1String("succeeded") && !text.isEmpty() &&
                (text.last() == FAILED + QStringLiteral("Upgrade failed") ||
                 text.last() == FAILED + QStringLiteral("升级失败")))
                expected << text.last();
            EXPECT_EQ(shown(withoutMarks(text)), shown(withoutMarks(expected)));
            // Ties the outcome to the exit code of the --json run, in addition to the code the row
            // expects.
            EXPECT_EQ(exitCode, exitCodeOfOutcome(outcome));
            continue;
        }
        // Several: each line tagged with the charger, then a summary line each.
        const QString charger = u.value(QStringLiteral("charger")).toString();
        // Picking out one charger's lines keeps their order but ignores how the lines of different
        // chargers are interleaved. The closing bracket keeps "simulated-charger-1" from matching
        // "simulated-charger-10".
        const QString tag = QLatin1Char('[') + charger + QStringLiteral("] ");
        QStringList tagged;
        for (const QString& line : text)
            if (line.startsWith(tag))
                tagged << line.mid(tag.size());
        EXPECT_EQ(shown(withoutMarks(tagged)), shown(withoutMarks(log)));
        // These texts are English only. The rows with --all have no --lang, and one with several
        // chargers and --lang zh would need the Chinese texts here.
        const QString result =
            outcome == QLatin1String("succeeded")
                ? DONE + QStringLiteral("Upgrade successful")
                : FAILED + QStringLiteral("Upgrade failed") +
                      (lastFailureOf(log).isEmpty() ? QString() : QStringLiteral(": ") + lastFailureOf(log));
        bool found = false;
        // Only the two ends of the summary line are compared; what stands between the charger and
        // its result is left open. The space after the charger again guards against a longer name
        // with the same start.
        for (const QString& line : text)
            found = found || (line.startsWith(QStringLiteral("  ") + charger + QLatin1Char(' ')) &&
                              line.endsWith(QStringLiteral("  ") + result));
        EXPECT_TRUE(found) << "no summary line " << result.toStdString() << "\n"
                           << text.join('\n').toStdString();
    }
    EXPECT_EQ(doc.value(QStringLiteral("updated")).toInt(), updated);
    EXPECT_EQ(doc.value(QStringLiteral("failed")).toInt(), updates.size() - updated);
    // The total line appears only with more than one charger: UpdateAllTwo must print "2 chargers:
    // 2 updated, 0 failed".
    if (updates.size() > 1) {
        EXPECT_TRUE(text.contains(QStringLiteral("%1 chargers: %2 updated, %3 failed")
                                      .arg(updates.size())
                                      .arg(updated)
                                      .arg(updates.size() - updated)));
    }
}

// Adds the rows to the CliProgram fixture, which supplies run() and the directory that "{dir}"
// stands for.
class JsonRows : public CliProgram, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonRows, SaysWhatTheTextSays) {
    const JsonCase& c = GetParam();
    const Result text = run(c.args);
    std::vector<std::string> jsonArgs = c.args;
    jsonArgs.push_back("--json");
    const Result json = run(jsonArgs);
    EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
    EXPECT_EQ(json.exitCode, c.exitCode) << json.err;

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.rawOut, &error);
    // fromJson also reports an error for anything that follows the document, so a stray line on
    // standard output fails here. The test stops, since the comparisons below need a parsed
    // document.
    ASSERT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << " at " << error.offset << "\n"
        << json.rawOut.toStdString();
    // An array is a valid JSON document too, but object() would turn it into an empty object.
    ASSERT_TRUE(doc.isObject()) << json.rawOut.toStdString();
    EXPECT_EQ(schemaErrors(json.rawOut), "") << json.rawOut.toStdString();
    const QJsonObject object = doc.object();
    EXPECT_EQ(object.value(QStringLiteral("schema_version")).toInt(), 1);
    // What went to standard error is what the text run put there, the log never.
    EXPECT_EQ(json.err.find(LOG_START_MARK), std::string::npos) << json.err;
    EXPECT_EQ(json.err.find("Upgrade"), std::string::npos) << json.err;

    const QStringList lines = textLines(text);
    // Without a default label, compilers that warn about unhandled enum values point here when a
    // Command is added.
    switch (c.command) {
    case Command::List:
        EXPECT_EQ(shown(listLinesOf(object)), shown(lines));
        break;
    case Command::Info:
        compareInfo(lines, object);
        break;
    case Command::Inspect:
        EXPECT_EQ(shown(inspectLinesOf(object)), shown(lines));
        break;
    case Command::Update:
        compareUpdate(lines, object, json.exitCode);
        // The document must give the absolute path. absoluteFilePath() does not need the file to
        // exist, which the UpdateImageMissing row depends on.
        EXPECT_EQ(object.value(QStringLiteral("image")).toString(),
                  QFileInfo(QString::fromStdString(c.args[1]).replace(QStringLiteral("{dir}"), dir.path()))
                      .absoluteFilePath());
        break;
    }
}

// Each row runs in JsonRows, and all but the List rows run again in JsonLanguages. The codes show
// what counts as finding a charger: list gives 0 when one of several can be opened ("ok,in-use")
// and 3 when none can ("no-access"), although the document still describes the refused one.
const JsonCase JSON_CASES[] = {
    {"ListOne", Command::List, {"list", "--simulated-charger", "1"}, 0},
    {"ListSeveralOneRefused", Command::List, {"list", "--simulated-charger", "ok,no-access,ok"}, 0},
    {"ListNone", Command::List, {"list", "--simulated-charger", "0"}, 3},
    {"ListOneInUse", Command::List, {"list", "--simulated-charger", "ok,in-use"}, 0},
    {"ListOnlyRefused", Command::List, {"list", "--simulated-charger", "no-access"}, 3},

    {"Info", Command::Info, {"info", "--simulated-charger", "1"}, 0},
    {"InfoOtherDevice",
     Command::Info,
     {"info", "--simulated-charger", "ok,other-model", "--device", "simulated-charger-2"},
     0},
    {"InfoNotInBootLoader", Command::Info, {"info", "--simulated-charger", "not-in-boot"}, 0},
    {"InfoImagePasses", Command::Info, {"info", "--simulated-charger", "1", "--image", "{dir}/good.prg"}, 0},
    {"InfoImageIncompatible",
     Command::Info,
     {"info", "--simulated-charger", "1", "--image", "{dir}/r9.prg"},
     5},
    {"InfoImageIncompatibleChinese",
     Command::Info,
     {"info", "--simulated-charger", "1", "--image", "{dir}/r9.prg", "--lang", "zh"},
     5},
    {"InfoImageDamaged",
     Command::Info,
     {"info", "--simulated-charger", "1", "--image", "{dir}/damaged.prg"},
     4},
    {"InfoImageElsewhere",
     Command::Info,
     {"info", "--simulated-charger", "1", "--image", "{dir}/elsewhere.prg"},
     4},
    {"InfoImageMissing",
     Command::Info,
     {"info", "--simulated-charger", "1", "--image", "{dir}/missing.prg"},
     4},
    {"InfoNone", Command::Info, {"info", "--simulated-charger", "0"}, 3},
    {"InfoNoneChinese", Command::Info, {"info", "--simulated-charger", "0", "--lang", "zh"}, 3},

    {"InspectGood", Command::Inspect, {"inspect", "{dir}/good.prg"}, 0},
    {"InspectDamagedPayload", Command::Inspect, {"inspect", "{dir}/damaged.prg"}, 4},
    {"InspectWrongLoadAddress", Command::Inspect, {"inspect", "{dir}/elsewhere.prg"}, 4},
    {"InspectTooShort", Command::Inspect, {"inspect", "{dir}/short.prg"}, 4},
    {"InspectMissing", Command::Inspect, {"inspect", "{dir}/missing.prg"}, 4},
    {"InspectChinese", Command::Inspect, {"inspect", "{dir}/short.prg", "--lang", "zh"}, 4},

    {"UpdateOne", Command::Update, {"update", "{dir}/good.prg", "--simulated-charger", "1"}, 0},
    {"UpdateChinese",
     Command::Update,
     {"update", "{dir}/good.prg", "--simulated-charger", "erase-fails", "--lang", "zh"},
     1},
    {"UpdateNone", Command::Update, {"update", "{dir}/good.prg", "--simulated-charger", "0"}, 3},
    {"UpdateBadImage", Command::Update, {"update", "{dir}/damaged.prg", "--simulated-charger", "1"}, 4},
    {"UpdateImageMissing", Command::Update, {"update", "{dir}/missing.prg", "--simulated-charger", "1"}, 4},
    {"UpdateWrongLoadAddress",
     Command::Update,
     {"update", "{dir}/elsewhere.prg", "--simulated-charger", "1"},
     4},
    {"UpdateIncompatible", Command::Update, {"update", "{dir}/r9.prg", "--simulated-charger", "1"}, 5},
    {"UpdateNotInBootLoader",
     Command::Update,
     {"update", "{dir}/good.prg", "--simulated-charger", "not-in-boot"},
     1},
    {"UpdateAllTwo", Command::Update, {"update", "{dir}/good.prg", "--all", "--simulated-charger", "2"}, 0},
    {"UpdateAllMixed",
     Command::Update,
     {"update", "{dir}/good.prg", "--all", "--simulated-charger", "ok,other-model,erase-fails"},
     1},
    {"UpdateAllNone", Command::Update, {"update", "{dir}/good.prg", "--all", "--simulated-charger", "0"}, 3},
    {"UpdateInUse", Command::Update, {"update", "{dir}/good.prg", "--simulated-charger", "in-use"}, 3},
};

// The row's name completes the test's name, for example Json/JsonRows.SaysWhatTheTextSays/ListOne,
// which can be used to run that row alone.
INSTANTIATE_TEST_SUITE_P(Json, JsonRows, ::testing::ValuesIn(JSON_CASES),
                         [](const ::testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

// A fixture of its own, so that this test can be instantiated with fewer rows than JsonRows.
class JsonLanguages : public CliProgram, public ::testing::WithParamInterface<JsonCase> {};

// The same row in Chinese: a document that follows the schema, and the same
// outcomes, stages and failure ids in the same places as in English.
TEST_P(JsonLanguages, KeepTheirIdsInChinese) {
    const JsonCase& c = GetParam();
    std::vector<std::string> english = c.args;
    // Some rows already ask for Chinese. Taking out "zh" and "--lang" gives the English command,
    // and the Chinese one is built from that, so the option occurs once. Each argument equal to
    // "zh" goes, wherever it stands, so a row cannot use that word for anything else.
    english.erase(std::remove(english.begin(), english.end(), std::string("zh")), english.end());
    english.erase(std::remove(english.begin(), english.end(), std::string("--lang")), english.end());
    english.push_back("--json");
    std::vector<std::string> chinese = english;
    chinese.insert(chinese.end(), {"--lang", "zh"});
    const Result en = run(english);
    const Result zh = run(chinese);
    EXPECT_EQ(zh.exitCode, en.exitCode);
    EXPECT_EQ(schemaErrors(zh.rawOut), "") << zh.rawOut.toStdString();
    std::vector<std::string> enIds;
    std::vector<std::string> zhIds;
    collectIds(QJsonDocument::fromJson(en.rawOut).object(), QString(), enIds);
    collectIds(QJsonDocument::fromJson(zh.rawOut).object(), QString(), zhIds);
    // Output that does not parse gives an empty object and no ids, and two empty lists would be
    // equal.
    EXPECT_FALSE(enIds.empty());
    EXPECT_EQ(zhIds, enIds);
}

// The rows of the commands that take --lang: list shows no text of the table.
std::vector<JsonCase> rowsWithLanguage() {
    // Leaves out List and keeps the rest, so rows of a command added later are included without a
    // change here.
    std::vector<JsonCase> rows;
    for (const JsonCase& c : JSON_CASES)
        if (c.command != Command::List)
            rows.push_back(c);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Json, JsonLanguages, ::testing::ValuesIn(rowsWithLanguage()),
                         [](const ::testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

// A command line that must be refused. The text in "says" is searched for both on standard error
// and in the document's failure, so it need only be a part of the message.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* command; // null: the command itself was not understood
    const char* says;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonUsageErrors : public CliProgram, public ::testing::WithParamInterface<UsageCase> {};

// A command line that was not understood still yields one document, beside
// the error on standard error.
TEST_P(JsonUsageErrors, AreADocumentToo) {
    const UsageCase& c = GetParam();
    const Result r = run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(schemaErrors(r.rawOut), "") << r.rawOut.toStdString();
    // Parse errors need no check of their own: the object would be empty and the outcome below
    // would not match.
    const QJsonObject o = QJsonDocument::fromJson(r.rawOut).object();
    EXPECT_EQ(o.value(QStringLiteral("outcome")).toString(), QStringLiteral("usage_error"));
    EXPECT_EQ(o.value(QStringLiteral("failure_id")).toString(), QStringLiteral("usage_error"));
    EXPECT_NE(o.value(QStringLiteral("failure")).toString().toStdString().find(c.says), std::string::npos);
    // An unknown command must appear as an explicit null; leaving the key out reads as undefined
    // and fails.
    if (c.command)
        EXPECT_EQ(o.value(QStringLiteral("command")).toString().toStdString(), c.command);
    else
        EXPECT_TRUE(o.value(QStringLiteral("command")).isNull());
}

// Each row carries --json itself instead of having it appended, because ValueMissing needs --wait
// to be the last argument. The rows also place it before the offending option, so the request for
// JSON must survive an error that comes later.
const UsageCase USAGE_CASES[] = {
    {"UnknownCommand", {"flash", "--json"}, nullptr, "unknown command 'flash'"},
    {"UnknownOption", {"list", "--json", "--fast"}, "list", "unknown option '--fast'"},
    {"ImageMissing", {"update", "--json", "--simulated-charger", "1"}, "update", "the image FILE is missing"},
    {"ValueMissing",
     {"update", "{dir}/good.prg", "--json", "--wait"},
     "update",
     "option --wait needs SECONDS"},
    {"BadWait",
     {"update", "{dir}/good.prg", "--json", "--wait", "soon"},
     "update",
     "--wait takes a whole number"},
    {"AllAndDevice",
     {"update", "{dir}/good.prg", "--json", "--all", "--device", "x"},
     "update",
     "--all and --device exclude each other"},
    {"BadLanguage", {"info", "--json", "--lang", "fr"}, "info", "--lang takes en or zh, not 'fr'"},
};

INSTANTIATE_TEST_SUITE_P(Json, JsonUsageErrors, ::testing::ValuesIn(USAGE_CASES),
                         [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

} // namespace
