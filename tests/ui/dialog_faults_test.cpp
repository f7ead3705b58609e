// Faults met through the window, end to end against the simulated charger:
// bad image files at Open and at the update's own load, faults of the link
// during an update, and the window or the process going while an update runs.
#include "chargerfaults.h"
#include "faultrows.h"
#include "heldclock.h"
#include "heldwindow.h"
#include "updatetrace.h"
#include "windowcommands.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The log of an update of the 1024-byte test image that went through.
std::string updatedLog() {
    return logOf(succeeded1024(r7Max()));
}

// Bytes this process has read through read() and its kind so far, from Linux's
// per-process I/O counters; -1 where there are none.
int64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Far more than Open and an update of any row read on their own (the dialog's
// folder listings included), far less than any payload of a sparse file.
constexpr int64_t READ_BOUND = 16 * 1024 * 1024;
constexpr qint64 SPARSE_SIZE = qint64(5) << 30;

// Runs the rest of its scope as a user who may read only what everyone may,
// when the suite runs as root; a user who is not root is that already.
#ifdef Q_OS_UNIX
class AsUserWithoutRights {
public:
    AsUserWithoutRights() {
        if (geteuid() == 0)
            switched = seteuid(NOBODY) == 0;
    }
    ~AsUserWithoutRights() {
        if (switched && seteuid(0) != 0)
            std::abort(); // the rest of the suite cannot run as nobody
    }
    bool ok() const { return switched || geteuid() != 0; }

private:
    static constexpr uid_t NOBODY = 65534;
    bool switched = false;
};
#else
// Windows has no such user to become; the rows that need one are Unix's.
class AsUserWithoutRights {
public:
    bool ok() const { return false; }
};
#endif

// ---------------------------------------------------------------------------
// Bad image files

class BadImageFiles;

struct BadFileCase {
    const char* name;
    // Makes what the dialog is answered with and returns its path.
    std::function<QString(BadImageFiles&)> make;
    const char* openBox;   // the box Open shows; nullptr: Open shows the summary
    std::string updateLog; // the whole log when the result box opens
    // Changes what the path names as the dialog closes, before Open reads it
    // (a file the dialog itself would not give back: missing, a folder).
    std::function<void(const QString&)> atChoice = nullptr;
    // Changes the file between Open and Update.
    std::function<void(const QString&)> beforeUpdate = nullptr;
    bool unreadable = false; // Open and Update run as a user who may not read the file
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

QByteArray validImageBytes() {
    return buildPrgFile(chargerHeader(), imagePayload());
}

class BadImageFiles : public WindowCommands, public ::testing::WithParamInterface<BadFileCase> {
public:
    QString file(const QString& name, const QByteArray& content) { return writeFile(name, content); }
    QString pathOf(const QString& name) const { return dir.filePath(name); }
    QString folder() const { return dir.path(); }
    QString image(const QString& name) { return writeFile(name, buildPrgFile(chargerHeader(), payload())); }
    // start, then nothing but a hole up to SPARSE_SIZE bytes.
    QString sparse(const QString& name, const QByteArray& start) {
        const QString path = writeFile(name, start);
        QFile file(path);
        EXPECT_TRUE(file.resize(SPARSE_SIZE)) << "cannot make a sparse file in " << dir.path().toStdString();
        return path;
    }
    // A valid image whose header, signed again, gives payloadLength as length.
    QString claimingLength(const QString& name, uint32_t length) {
        const CFrameCodec codec(HOST_ADDRESS);
        PrgHeader built;
        readPrgHeader(codec, validImageBytes(), built);
        built.payloadLength = length;
        const QByteArray unsignedHeader = encodePrgHeader(built);
        built.headerCrc = codec.wordCrc32(reinterpret_cast<const uint8_t*>(unsignedHeader.constData()),
                                          PRG_HEADER_CRC_SPAN, PRG_CRC_START);
        return writeFile(name, encodePrgHeader(built) + payload());
    }
};

void removeAndMakeFolder(const QString& path) {
    QFile::remove(path);
    QDir().mkdir(path);
}

void damagePayload(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(PRG_HEADER_SIZE + 100);
    file.write("!", 1);
}

#ifdef Q_OS_UNIX
void replaceByFifo(const QString& path) {
    QFile::remove(path);
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
}
#endif

// The log of an update whose load stage refused the image with text.
std::string loadRefused(Text text) {
    return logOf(startLine(Text::CheckBootConnect) + failureLine(text));
}
const std::string LOAD_CANNOT_OPEN = loadRefused(Text::FileOpeningFailure);
const std::string LOAD_ILLEGAL = loadRefused(Text::IllegalFile);

const BadFileCase BAD_FILE_CASES[] = {
    {"Missing", [](BadImageFiles& t) { return t.image(QStringLiteral("gone.prg")); }, "File opening failure",
     LOAD_CANNOT_OPEN, [](const QString& path) { QFile::remove(path); }},
    {"Empty", [](BadImageFiles& t) { return t.file(QStringLiteral("empty.prg"), QByteArray()); },
     "Illegal file", LOAD_ILLEGAL},
    {"Bytes91",
     [](BadImageFiles& t) {
         return t.file(QStringLiteral("short.prg"), validImageBytes().left(PRG_HEADER_SIZE - 1));
     },
     "Illegal file", LOAD_ILLEGAL},
    {"HeaderOnly92Bytes",
     [](BadImageFiles& t) { return t.file(QStringLiteral("header.prg"), buildPrgFile(chargerHeader(), {})); },
     nullptr, LOAD_ILLEGAL},
    {"Folder", [](BadImageFiles& t) { return t.image(QStringLiteral("folder.prg")); }, "File opening failure",
     LOAD_CANNOT_OPEN, removeAndMakeFolder},
#ifdef Q_OS_UNIX
    // FIFOs, device nodes and a user without rights are Unix's.
    {"Fifo",
     [](BadImageFiles& t) {
         const QString path = t.pathOf(QStringLiteral("fifo.prg"));
         replaceByFifo(path);
         return path;
     },
     "File opening failure", LOAD_CANNOT_OPEN},
    {"CharacterDevice", [](BadImageFiles&) { return QStringLiteral("/dev/zero"); }, "File opening failure",
     LOAD_CANNOT_OPEN},
    {"NoReadPermission",
     [](BadImageFiles& t) {
         const QString path = t.image(QStringLiteral("secret.prg"));
         QFile::setPermissions(path, QFileDevice::WriteOwner);
         QFile::setPermissions(t.folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther);
         return path;
     },
     "File opening failure", LOAD_CANNOT_OPEN, nullptr, nullptr, true},
#endif
    {"NonAsciiPath",
     [](BadImageFiles& t) {
         QDir(t.folder()).mkdir(QStringLiteral("固件 Ördner"));
         return t.image(QStringLiteral("固件 Ördner/R7 Prüfung ✓.prg"));
     },
     nullptr, updatedLog()},
    {"SparseZeros5GiB", [](BadImageFiles& t) { return t.sparse(QStringLiteral("zeros.prg"), QByteArray()); },
     "Illegal file", LOAD_ILLEGAL},
    {"SparseAfterAValidHeader5GiB",
     [](BadImageFiles& t) {
         return t.sparse(QStringLiteral("hole.prg"), validImageBytes().left(PRG_HEADER_SIZE));
     },
     nullptr, LOAD_ILLEGAL},
    {"LengthClaimsMoreThanTheFileHolds",
     [](BadImageFiles& t) { return t.claimingLength(QStringLiteral("more.prg"), 2048); }, nullptr,
     LOAD_ILLEGAL},
    {"LengthClaimsLessThanTheFileHolds",
     [](BadImageFiles& t) { return t.claimingLength(QStringLiteral("less.prg"), 1008); }, nullptr,
     LOAD_ILLEGAL},
    {"PayloadDamagedAfterOpen", [](BadImageFiles& t) { return t.image(QStringLiteral("changed.prg")); },
     nullptr, LOAD_ILLEGAL, nullptr, damagePayload},
#ifdef Q_OS_UNIX
    {"ReplacedByAFifoAfterOpen", [](BadImageFiles& t) { return t.image(QStringLiteral("swapped.prg")); },
     nullptr, LOAD_CANNOT_OPEN, nullptr, replaceByFifo},
#endif
};

// Open and Update on the same path: the box or summary of Open, then the
// update's whole log. Nothing hangs, and neither reads more than a bounded
// number of bytes, whatever the path names.
TEST_P(BadImageFiles, OpenAndUpdateGiveTheirTextsAndReadLittle) {
    const BadFileCase& c = GetParam();
    const QString path = c.make(*this);
    ASSERT_FALSE(HasFatalFailure());
    const QString instructions = form->textEdit->toPlainText();
    if (c.atChoice)
        whenChosen = [&] { c.atChoice(path); };
    const int64_t readBefore = bytesReadByProcess();
    {
        std::optional<AsUserWithoutRights> user;
        if (c.unreadable) {
            user.emplace();
            ASSERT_TRUE(user->ok()) << "cannot take the rights away";
        }
        clickOpen(path);
        EXPECT_TRUE(fileDialogSeen);
        EXPECT_EQ(window->chosenFile(), path);
        if (c.openBox != nullptr) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
            EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.openBox));
            EXPECT_EQ(form->textEdit->toPlainText(), instructions);
            EXPECT_FALSE(window->isFileLoaded());
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(form->textEdit->toPlainText(), path + QString::fromUtf8(SUMMARY_TAIL));
        }
        const size_t boxesOfOpen = boxes.size();

        if (c.beforeUpdate)
            c.beforeUpdate(path);
        QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
        finishUpdate();
        ASSERT_EQ(boxes.size(), boxesOfOpen + 1);
    }
    const bool updated = c.updateLog == updatedLog();
    EXPECT_EQ(boxes.back().text,
              updated ? QStringLiteral("Upgrade successful") : QStringLiteral("Upgrade failed"));
    EXPECT_EQ(atBox.back().text.toStdString(), c.updateLog);
    EXPECT_EQ(charger.requestCount(CMD_ERASE), updated ? 1u : 0u);

    const int64_t readAfter = bytesReadByProcess();
    if (readBefore >= 0 && readAfter >= 0) {
        EXPECT_LT(readAfter - readBefore, READ_BOUND);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadImageFiles, ::testing::ValuesIn(BAD_FILE_CASES),
                         [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Faults of the link during an update

class LinkFaults : public WindowCommands, public ::testing::WithParamInterface<FaultRow> {
protected:
    size_t reportsDelivered() const {
        const auto t = sim.transcript();
        return size_t(
            std::count_if(t.begin(), t.end(), [](const SimTranscriptEntry& e) { return e.toDevice; }));
    }
    // The charger as the fixture made it: every fault and change gone, plugged in.
    void soundCharger() {
        charger.clearFaults();
        charger.eraseTimeMs = 0;
        charger.info = r7Max();
        sim.link = SimLinkKnobs{};
        sim.interfaces = {SimInterface{}};
        if (sim.vanished())
            sim.plugIn();
    }
};

// Every row of the shared fault table through the window: the row's log and
// progress at the result box, its requests, no request after the one that
// failed, the worker ended, and the next update with the charger sound again
// (plugged in anew if it was pulled, a minute later) goes through.
TEST_P(LinkFaults, EndsWithItsLineAndTheNextUpdateGoesThrough) {
    const FaultRow& row = GetParam();
    clickOpen(validImage());
    const Trace expected = row.expected(charger.info);
    row.script(charger, sim);
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    finishUpdate();

    const bool updated = expected.back() == res(1).back();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              updated ? QStringLiteral("Upgrade successful") : QStringLiteral("Upgrade failed"));
    EXPECT_EQ(atBox[0].text.toStdString(), logOf(expected));
    const int progress = lastPercent(expected);
    EXPECT_EQ(atBox[0].barVisible, progress >= 0);
    if (progress >= 0) {
        EXPECT_EQ(atBox[0].barValue, progress);
    }
    if (row.requests) {
        EXPECT_EQ(commandsReceived(sim), *row.requests);
    }
    EXPECT_EQ(sim.outputReportsTried(), reportsDelivered() + row.unsentReports)
        << "a report was tried after the failure";
    EXPECT_TRUE(window->latestWorker()->isFinished());

    soundCharger();
    clock.advanceMs(60000);
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    finishUpdate();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, QStringLiteral("Upgrade successful"));
    EXPECT_EQ(atBox[1].text.toStdString(), updatedLog());
    EXPECT_EQ(0, std::memcmp(charger.flash().data(), payload().constData(), size_t(payload().size())));
}

INSTANTIATE_TEST_SUITE_P(Link, LinkFaults, ::testing::ValuesIn(faultRows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The window, or the whole process, going while an update runs

// The first chunk's reply wait: the longest single wait of an update.
constexpr uint64_t LONGEST_WAIT_MS = 10000;

struct GoingCase {
    const char* name;
    uint8_t asleepAt; // the request whose reply the worker waits for when the window goes
    uint32_t replyMs; // when the reply would come: the update would go on
    bool afterAnUpdate;
};

void PrintTo(const GoingCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowDestroyed : public WindowGoes, public ::testing::WithParamInterface<GoingCase> {};

// The window destroyed in the middle of an update (as when the application
// quits at the end of a session), while the charger works on a request it
// will answer: the worker is stopped within the longest wait of an update,
// sends nothing more, and every handle is closed; a worker of an earlier
// update, still holding its place on the link, changes nothing.
TEST_P(WindowDestroyed, StopsTheWorkerWithinTheLongestWait) {
    const GoingCase& c = GetParam();
    clickOpen(validImage());
    if (c.afterAnUpdate) {
        heldClock.hold(false);
        QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
        finishUpdate();
        ASSERT_EQ(boxes.size(), 1u);
        ASSERT_EQ(boxes[0].text, QStringLiteral("Upgrade successful"));
        heldClock.hold(true);
    }
    const DownloadThread* worker = updateAsleepAt(c.asleepAt, c.replyMs);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(worker->isRunning());

    const uint32_t triedBefore = heldSim.outputReportsTried();
    const uint64_t goneAt = heldClock.nowMs();
    {
        TimeForAStoppedWorker time(heldClock, worker);
        window.reset();
    }
    EXPECT_LE(heldClock.nowMs() - goneAt, LONGEST_WAIT_MS);
    EXPECT_EQ(heldSim.outputReportsTried(), triedBefore) << "a request went out after the window went";
    EXPECT_EQ(heldSim.openHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shutdown, WindowDestroyed,
                         ::testing::Values(GoingCase{"DuringTheErase", CMD_ERASE, 14000, false},
                                           GoingCase{"DuringTheFirstChunksWait", CMD_WRITE, 9000, false},
                                           GoingCase{"WhileASecondUpdateRuns", CMD_ERASE, 14000, true}),
                         [](const ::testing::TestParamInfo<GoingCase>& info) { return info.param.name; });

// What the process-exit check below needs; exit handlers take no arguments.
struct AtExit {
    HeldClock* clock = nullptr;
    SimPlatform* sim = nullptr;
    const DownloadThread* worker = nullptr;
    uint64_t exitAt = 0;
    uint32_t triedBefore = 0;
} atExit;

// Registered before any worker exists, so it runs after the program's own
// handler: by then the worker must have ended, soon, without a request.
void checkTheWorkerEndedFirst() {
    const bool ended = !atExit.worker->isRunning();
    const bool soon = atExit.clock->nowMs() - atExit.exitAt <= LONGEST_WAIT_MS;
    const bool quiet = atExit.sim->outputReportsTried() == atExit.triedBefore;
    if (!ended)
        std::fputs("the worker still ran when the process ended\n", stderr);
    _exit(ended && soon && quiet ? 7 : 1);
}

// The process ending through exit() in the middle of an update, as Qt ends it
// when the display goes away at the end of a session: the worker is stopped
// and has ended before the process takes down what it uses.
TEST_F(WindowGoes, ProcessExitStopsTheWorkerBeforeAnythingIsTakenDown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(checkTheWorkerEndedFirst);
            clickOpen(validImage());
            atExit.worker = updateAsleepAt(CMD_ERASE, 14000);
            atExit.clock = &heldClock;
            atExit.sim = &heldSim;
            atExit.triedBefore = heldSim.outputReportsTried();
            atExit.exitAt = heldClock.nowMs();
            new TimeForAStoppedWorker(heldClock, atExit.worker); // runs on until the process ends
            std::exit(3);
        },
        ::testing::ExitedWithCode(7), "");
}

} // namespace
