// The record of updates: its folder, its entries, and the recorder that
// writes one entry per update whatever the update's end.
#include "updaterecord.h"

#include "chargerfaults.h"
#include "hidlink.h"
#include "prgimage.h"
#include "simimage.h"
#include "simsession.h"
#include "updatelog.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name(name), had(qEnvironmentVariableIsSet(name)) {
        old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray old;
};

struct FolderCase {
    const char* name;
    QByteArray value;     // of the folder's variable; null: unset
    const char* expected; // "~" stands for the platform's default folder
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

// The variable that moves the folder, and the default when it says nothing
// usable: XDG_STATE_HOME and ~/.local/state below a HOME set by the test; on
// Windows %LOCALAPPDATA% and the system's own local application data folder.
// One test with rows per platform, so that the Windows suite, which reads the
// test names from this file, runs a case for every name it finds.
#ifdef Q_OS_WIN
const char* const FOLDER_VARIABLE = "LOCALAPPDATA";
std::string defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
}
const FolderCase FOLDER_CASES[] = {
    {"Set", "C:\\Users\\bench\\AppData\\Local", "C:/Users/bench/AppData/Local/Voltrim"},
    {"Unset", QByteArray(), "~/Voltrim"},
    {"Empty", "", "~/Voltrim"},
    {"RelativeIsIgnored", "state", "~/Voltrim"},
};
#else
const char* const FOLDER_VARIABLE = "XDG_STATE_HOME";
std::string defaultFolder() {
    return "/home/bench/.local/state";
}
const FolderCase FOLDER_CASES[] = {
    {"Set", "/srv/state", "/srv/state/voltrim"},
    {"Unset", QByteArray(), "~/voltrim"},
    {"Empty", "", "~/voltrim"},
    {"RelativeIsIgnored", "state", "~/voltrim"},
};
#endif

class RecordFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(RecordFolder, FollowsItsVariableElseThePlatformsDefault) {
    const ScopedEnv home("HOME", "/home/bench");
    const ScopedEnv folder(FOLDER_VARIABLE, GetParam().value);
    std::string expected = GetParam().expected;
    if (expected[0] == '~')
        expected = defaultFolder() + expected.substr(1);
    EXPECT_EQ(updateRecordFolder().toStdString(), expected);
    EXPECT_EQ(updateRecordPath().toStdString(), expected + "/updates.log");
}

INSTANTIATE_TEST_SUITE_P(Platform, RecordFolder, ::testing::ValuesIn(FOLDER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateRecordEntryText, IndentsEveryLogLineAndEndsWithAnEmptyLine) {
    UpdateRecordEntry e;
    e.program = QStringLiteral("voltrim-cli");
    e.started = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 3), Qt::OffsetFromUTC, 7200);
    e.ended = e.started.addMSecs(2450);
    e.imagePath = QStringLiteral("/fw/R7.prg");
    e.outcome = UpdateOutcome::NoCharger;
    // The last piece of a successful log has no line end of its own.
    e.log = failureLineText(Text::NoChargerFound);
    EXPECT_EQ(formatUpdateRecord(e).toStdString(),
              "== 2026-05-01T12:00:03+02:00  voltrim-cli  update failed: no charger found\n"
              "image    /fw/R7.prg\n"
              "charger  none found\n"
              "ended    2026-05-01T12:00:05+02:00 (2.5 s)\n"
              "log\n"
              "    " +
                  failureLineText(Text::NoChargerFound).toStdString() + "\n");
    const QString rebootLine = startLinePieces(Text::RebootToApp).join(QString());
    e.log = rebootLine + successPiece(Text::UpgradeSuccessful);
    EXPECT_NE(formatUpdateRecord(e).indexOf(QStringLiteral("    ") + rebootLine + QStringLiteral("    ") +
                                            successPiece(Text::UpgradeSuccessful) + QStringLiteral("\n\n")),
              -1);
}

// A path or a charger's text that holds a line end or terminal controls
// cannot start an entry of its own, nor reach a terminal that shows the file.
TEST(UpdateRecordEntryText, EscapesControlCharactersSoNoFieldStartsALine) {
    UpdateRecordEntry e;
    e.program = QStringLiteral("voltrim-cli");
    e.started = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 3), Qt::OffsetFromUTC, 7200);
    e.ended = e.started.addMSecs(1000);
    e.imagePath = QStringLiteral(
        "R7.prg\n== 2026-05-01T12:00:04+02:00  voltrim-cli  update succeeded\nimage    forged.prg");
    e.devicePath = QStringLiteral("/dev/hidraw0\r");
    DeviceInfo charger;
    std::memcpy(charger.model, "R7\x1b]0;PWN\x07", 10);
    std::memcpy(charger.manufacturer, "Orvik\xc2\x85", 7); // U+0085, a line end of its own to some
    e.charger = charger;
    e.outcome = UpdateOutcome::Succeeded;
    e.log = QStringLiteral("line\x1b[2J\n");
    const std::string text = formatUpdateRecord(e).toStdString();
    size_t entries = 0;
    for (size_t at = text.find("== "); at != std::string::npos; at = text.find("== ", at + 1))
        entries += at == 0 || text[at - 1] == '\n' ? 1 : 0;
    EXPECT_EQ(entries, 1u) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(
        text.find("image    R7.prg\\n== 2026-05-01T12:00:04+02:00  voltrim-cli  update succeeded\\nimage    "
                  "forged.prg\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("charger  /dev/hidraw0\\r: R7\\e]0;PWN\\x07 by Orvik\\u{0085}, hardware"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    line\\e[2J\n"), std::string::npos) << text;
}

// Two programs appending at once: every entry arrives whole. An append that
// seeks to the end when the file is opened, not at each write, loses entries.
TEST(UpdateRecordFile, TwoWritersAtOnceLoseNoEntry) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("updates.log"));
    constexpr int ENTRIES = 200;
    auto writer = [&path](const QString& program) {
        UpdateRecordEntry e;
        e.program = program;
        e.started = QDateTime::currentDateTime();
        e.ended = e.started;
        e.imagePath = QStringLiteral("/fw/R7.prg");
        e.log = QString(200, QLatin1Char('*')) + QLatin1Char('\n');
        for (int i = 0; i < ENTRIES; ++i)
            EXPECT_TRUE(appendUpdateRecord(path, e));
    };
    std::thread first(writer, QStringLiteral("first"));
    std::thread second(writer, QStringLiteral("second"));
    first.join();
    second.join();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_EQ(text.count(QStringLiteral("  first  update ")), ENTRIES);
    EXPECT_EQ(text.count(QStringLiteral("  second  update ")), ENTRIES);
    EXPECT_EQ(text.count(QStringLiteral("\nimage    /fw/R7.prg\ncharger  none found\n")), 2 * ENTRIES);
}

struct RecorderCase {
    const char* name;
    std::function<void(SimSession&)> script;
    const char* heading;
    const char* charger;
    QString lastLogLine;
};

void PrintTo(const RecorderCase& c, std::ostream* os) {
    *os << c.name;
}

class Recorder : public ::testing::TestWithParam<RecorderCase> {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString image() {
        const QString path = dir.filePath(QStringLiteral("R7.prg"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(buildPrgFile(prgHeaderFor(SimChargerInfo{}), QByteArray(448, '\x33')));
        return path;
    }

    // Runs one update with a recorder on it; whether the recorder wrote its entry.
    bool update(const QString& recordPath) {
        auto worker = std::make_unique<DownloadThread>(nullptr, image(), session.link);
        auto* recorder =
            new UpdateRecorder(worker.get(), image(), QStringLiteral("record_tests"), recordPath);
        worker->start();
        // The entry is written on the worker's thread before its run ends.
        worker->wait();
        return recorder->written();
    }

    QString recordText() {
        QFile file(dir.filePath(QStringLiteral("state/updates.log")));
        return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll())
                                                                : QString();
    }

    QTemporaryDir dir;
    SimSession session;
};

TEST_P(Recorder, WritesOneEntryPerUpdateWithItsEndAndTheCharger) {
    GetParam().script(session);
    const QString path = dir.filePath(QStringLiteral("state/updates.log"));
    ASSERT_TRUE(update(path));
    ASSERT_TRUE(update(path)) << "a second update is appended";
    const QString text = recordText();
    const QString heading = QString::fromUtf8(GetParam().heading);
    EXPECT_EQ(text.count(heading), 2) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("== "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("image    ") + image() + QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("charger  ") + QString::fromUtf8(GetParam().charger) +
                              QLatin1Char('\n')))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("    ") + GetParam().lastLogLine + QStringLiteral("\n\n")))
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Recorder,
    ::testing::Values(
        RecorderCase{"Succeeded", [](SimSession&) {}, "  record_tests  update succeeded\n",
                     "sim:charger: R7 by Orvik, hardware 1.0.0, boot loader 1.0.0, application 1.2.3",
                     successPiece(Text::UpgradeSuccessful)},
        RecorderCase{"Incompatible", [](SimSession& s) { s.charger.info.manufacturer = "Other"; },
                     "update failed: incompatible charger\n",
                     "sim:charger: R7 by Other, hardware 1.0.0, boot loader 1.0.0, application 1.2.3",
                     markedFailure(Text::FactoryError)},
        RecorderCase{"EraseRefused", [](SimSession& s) { s.charger.setFault(CMD_ERASE, wrongEcho(0x31)); },
                     "update failed during the update\n",
                     "sim:charger: R7 by Orvik, hardware 1.0.0, boot loader 1.0.0, application 1.2.3",
                     markedFailure(Text::ErasureFailure)},
        RecorderCase{"NoCharger", [](SimSession& s) { s.platform.interfaces.clear(); },
                     "update failed: no charger found\n", "none found", markedFailure(Text::NoChargerFound)},
        // Found, and then refused: the window says no charger, and so does the record.
        RecorderCase{"ChargerThatCannotBeOpened",
                     [](SimSession& s) { s.platform.interfaces[0].ioOpenFails = true; },
                     "update failed: no charger found\n", "none found", markedFailure(Text::NoChargerFound)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recorder, ARecordThatCannotBeWrittenLeavesTheUpdateAlone) {
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(update(dir.filePath(QStringLiteral("plain/voltrim/updates.log"))));
    EXPECT_EQ(session.charger.restarts(), 1u) << "the update itself ran to its end";
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
