// voltrim-cli update against transcripts recorded from the simulated charger
// (tests/cli/transcripts, written by the target record-transcripts): the
// program must send exactly the recorded bytes and end as it did then. A
// change to what an update sends fails here until the transcripts are
// recorded again on purpose.
#include "buildpaths.h"
#include "cli.h"
#include "framecodec.h"
#include "prgimage.h"
#include "replaysystem.h"
#include "updatelog.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>

namespace {

const QString SAMPLE_IMAGE =
    QString::fromStdString(buildpaths::sourcePath("packaging/samples/R7-sample-1.0.20.prg"));

class CapturingConsole final : public Console {
public:
    void out(const QString& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        outText += text;
    }
    void err(const QString& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        errText += text;
    }
    std::mutex mutex;
    QString outText;
    QString errText;
};

struct ReplayCase {
    const char* name;
    const char* transcript;
    int exitCode;
    QString lastLogLine;
};

void PrintTo(const ReplayCase& c, std::ostream* os) {
    *os << c.name;
}

class Replay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(Replay, TheUpdateSendsTheRecordedBytesAndEndsAsRecorded) {
    const ReplayCase& c = GetParam();
    ReplaySystem system(loadTranscript(c.transcript));
    CapturingConsole console;
    const int code = runCli({QStringLiteral("update"), SAMPLE_IMAGE}, console, &system);
    EXPECT_EQ(system.bench.verdict(), "");
    EXPECT_EQ(code, c.exitCode) << console.outText.toStdString() << console.errText.toStdString();
    EXPECT_TRUE(console.outText.contains(c.lastLogLine + QLatin1Char(QChar::LineFeed)))
        << console.outText.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Transcripts, Replay,
    ::testing::Values(
        ReplayCase{"Success", "success.transcript", 0, successPiece(Text::UpgradeSuccessful)},
        ReplayCase{"EraseRefused", "erase-refused.transcript", 1, markedFailure(Text::ErasureFailure)},
        ReplayCase{"Incompatible", "incompatible.transcript", 5, markedFailure(Text::ProductModelError)},
        ReplayCase{"NotInBootLoader", "not-in-boot.transcript", 1, markedFailure(Text::CommunicationError)}),
    [](const auto& info) { return std::string(info.param.name); });

// The replay is only worth something if it notices a program that sends
// otherwise: the same update of an image one payload byte apart is caught at
// the first write, and the update fails there.
TEST(ReplayCatches, AnUpdateThatSendsOtherBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile sample(SAMPLE_IMAGE);
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    PrgHeader header;
    const QByteArray content = sample.readAll();
    ASSERT_TRUE(readPrgHeader(CFrameCodec(HOST_ADDRESS), content, header));
    QByteArray payload = content.mid(PRG_HEADER_SIZE);
    payload[1000] = char(payload[1000] ^ 0x40);
    const QString changed = dir.filePath(QStringLiteral("changed.prg"));
    QFile out(changed);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(buildPrgFile(header, payload));
    out.close();

    ReplaySystem system(loadTranscript("success.transcript"));
    CapturingConsole console;
    EXPECT_EQ(runCli({QStringLiteral("update"), changed}, console, &system), 1);
    const std::string verdict = system.bench.verdict();
    EXPECT_NE(verdict.find("of simulated-charger-1: byte "), std::string::npos) << verdict;
    EXPECT_NE(verdict.find(" differs: the program sent "), std::string::npos) << verdict;
    EXPECT_TRUE(console.outText.contains(failureLineText(Text::DataWriteTimeout)))
        << console.outText.toStdString();
}

} // namespace
