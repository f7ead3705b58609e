// Faults met through the window, end to end against the simulated charger:
// bad image files at Open and at the update's own load, faults of the link
// during an update, and the window or the process going while an update runs.
#include "windowcommands.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The log of an update of the 1024-byte test image that went through, piece by piece.
const std::string BOOT = "→ Check boot connect\n";
const std::string DEVICE = "→ Get device information\n√ HW Ver2.1.3,App Ver1.2.3,Boot Ver1.4.0\n";
const std::string ERASE = "→ Erasure app";
const std::string ERASED = ERASE + "*\n";
const std::string WRITE = "→ Write application data";
const std::string VERIFY = "→ Check download data\n";
const std::string REBOOT = "→ Reboot to app\n";
const std::string UPDATED = BOOT + DEVICE + ERASED + WRITE + "\n" + VERIFY + REBOOT + "√ Upgrade successful";

std::string failureLine(const char* text) {
    return std::string("× ") + text + "\n";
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
    return buildPrgFile(chargerHeader(), QByteArray(1024, '\x5A'));
}

class BadImageFiles : public WindowCommands, public ::testing::WithParamInterface<BadFileCase> {
public:
    QString file(const QString& name, const QByteArray& content) { return writeFile(name, content); }
    QString pathOf(const QString& name) const { return dir.filePath(name); }
    QString folder() const { return dir.path(); }
    QString image(const QString& name) {
        return writeFile(name, buildPrgFile(chargerHeader(), payload()));
    }
    // A valid header for the 1024-byte payload, then nothing but a hole up to size bytes.
    QString sparse(const QString& name, const QByteArray& start) {
        const QString path = writeFile(name, start);
        QFile file(path);
        EXPECT_TRUE(file.resize(SPARSE_SIZE)) << "cannot make a sparse file in " << dir.path().toStdString();
        return path;
    }
    // A valid image whose header, signed again, gives payloadLength as length.
    QString claimingLength(const QString& name, uint32_t length) {
        PrgHeader header = chargerHeader();
        header.payloadLength = length;
        const CFrameCodec codec(HOST_ADDRESS);
        QByteArray file = buildPrgFile(header, payload());
        PrgHeader built;
        readPrgHeader(codec, file, built);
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

void replaceByFifo(const QString& path) {
    QFile::remove(path);
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
}

const std::string LOAD_CANNOT_OPEN = BOOT + failureLine("File opening failure");
const std::string LOAD_ILLEGAL = BOOT + failureLine("Illegal file");

const BadFileCase BAD_FILE_CASES[] = {
    {"Missing", [](BadImageFiles& t) { return t.image(QStringLiteral("gone.prg")); }, "File opening failure",
     LOAD_CANNOT_OPEN, [](const QString& path) { QFile::remove(path); }},
    {"Empty", [](BadImageFiles& t) { return t.file(QStringLiteral("empty.prg"), QByteArray()); },
     "Illegal file", LOAD_ILLEGAL},
    {"Bytes91",
     [](BadImageFiles& t) {
         return t.file(QStringLiteral("short.prg"),
                            validImageBytes().left(PRG_HEADER_SIZE - 1));
     },
     "Illegal file", LOAD_ILLEGAL},
    {"HeaderOnly92Bytes",
     [](BadImageFiles& t) { return t.file(QStringLiteral("header.prg"), buildPrgFile(chargerHeader(), {})); },
     nullptr, LOAD_ILLEGAL},
    {"Folder", [](BadImageFiles& t) { return t.image(QStringLiteral("folder.prg")); }, "File opening failure",
     LOAD_CANNOT_OPEN, removeAndMakeFolder},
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
    {"NonAsciiPath",
     [](BadImageFiles& t) {
         QDir(t.folder()).mkdir(QStringLiteral("固件 Ördner"));
         return t.image(QStringLiteral("固件 Ördner/R7 Prüfung ✓.prg"));
     },
     nullptr, UPDATED},
    {"SparseZeros5GiB", [](BadImageFiles& t) { return t.sparse(QStringLiteral("zeros.prg"), QByteArray()); },
     "Illegal file", LOAD_ILLEGAL},
    {"SparseAfterAValidHeader5GiB",
     [](BadImageFiles& t) {
         return t.sparse(QStringLiteral("hole.prg"),
                         validImageBytes().left(PRG_HEADER_SIZE));
     },
     nullptr, LOAD_ILLEGAL},
    {"LengthClaimsMoreThanTheFileHolds",
     [](BadImageFiles& t) { return t.claimingLength(QStringLiteral("more.prg"), 2048); }, nullptr, LOAD_ILLEGAL},
    {"LengthClaimsLessThanTheFileHolds",
     [](BadImageFiles& t) { return t.claimingLength(QStringLiteral("less.prg"), 1008); }, nullptr, LOAD_ILLEGAL},
    {"PayloadDamagedAfterOpen", [](BadImageFiles& t) { return t.image(QStringLiteral("changed.prg")); }, nullptr,
     LOAD_ILLEGAL, nullptr, damagePayload},
    {"ReplacedByAFifoAfterOpen", [](BadImageFiles& t) { return t.image(QStringLiteral("swapped.prg")); },
     nullptr, LOAD_CANNOT_OPEN, nullptr, replaceByFifo},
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
    const bool updated = c.updateLog == UPDATED;
    EXPECT_EQ(boxes.back().text, updated ? QStringLiteral("Upgrade successful") : QStringLiteral("Upgrade failed"));
    EXPECT_EQ(atBox.back().text.toStdString(), c.updateLog);
    EXPECT_EQ(charger.requestCount(CMD_ERASE), updated ? 1u : 0u);

    const int64_t readAfter = bytesReadByProcess();
    if (readBefore >= 0 && readAfter >= 0) {
        EXPECT_LT(readAfter - readBefore, READ_BOUND);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadImageFiles, ::testing::ValuesIn(BAD_FILE_CASES),
                         [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

} // namespace
