// voltrim-cli update stopped by a signal in each stage a user can catch it in
// on the simulated bench: the tool says where each charger stopped and that
// it stays in its boot loader, records the update as stopped, and exits with
// 128 plus the signal's number. A reader that goes away (a closed pipe) ends
// neither the tool nor the update.
#include "buildpaths.h"
#include "cliprogram.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs the command-line program as a child process, reads its output up to a chosen point,
// disturbs it there, and judges the run by its exit status and the update record. The disturbance
// is a signal in the parameterised test and a closed output pipe in the last one. The environment
// of each run places the program's state under the test's own directory, away from the user's. The
// bound applies separately to the start, to the output waited for and to the end of the process.
constexpr int BOUND_MS = 60000;

// A row ties a signal to the moment it is sent and to the stage name expected back. waitFor has to
// be text that first shows when that stage begins: text shown earlier would send the signal too
// soon, and the stage checks would fail.
struct StopCase {
    const char* name;
    int number;
    std::vector<std::string> args; // after "update", "{dir}/big.prg"
    const char* waitFor;           // the signal goes once standard output or error shows this
    const char* stage;             // where the record and the message say it stopped
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases need an image large enough that the signal still finds the write going on; with a
// small one the update could succeed before the signal arrives.
class Stops : public CliProgram, public ::testing::WithParamInterface<StopCase> {
protected:
    void SetUp() override {
        CliProgram::SetUp();
        // 128 KiB: the write takes seconds over the bench's link.
        write("big.prg", buildPrgFile(prgHeaderFor(SimChargerInfo{}), firmwareLikePayload(128 * 1024)));
    }
};

TEST_P(Stops, SayWhereRecordAndExitWithTheSignal) {
    const StopCase& c = GetParam();
    QStringList args{QStringLiteral("update"), path("big.prg")};
    for (const std::string& a : c.args)
        args << QString::fromStdString(a);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment is a copy of the caller's with this one variable replaced, so the program
    // still finds everything else it needs from its surroundings.
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    process.setProcessEnvironment(env);
    process.start(QString::fromUtf8(buildpaths::cliProgram()), args);
    ASSERT_TRUE(process.waitForStarted(BOUND_MS));

    QByteArray out;
    QByteArray err;
    QElapsedTimer time;
    time.start();
    // The text may come on either stream, so both are collected. The short wait of 100 ms lets the
    // loop look again at the time and at the process, so a program that ends early or stays silent
    // cannot hold the test for ever.
    while (!out.contains(c.waitFor) && !err.contains(c.waitFor) && time.elapsed() < BOUND_MS &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }
    ASSERT_TRUE(out.contains(c.waitFor) || err.contains(c.waitFor))
        << "never showed \"" << c.waitFor << "\"\n"
        << out.toStdString() << err.toStdString();
    ::kill(pid_t(process.processId()), c.number);
    // A program that ignores the signal is killed before the assertion, because a failed ASSERT
    // leaves the test function at once.
    const bool ended = process.waitForFinished(BOUND_MS);
    if (!ended)
        process.kill();
    ASSERT_TRUE(ended) << "still running " << BOUND_MS << " ms after the signal";
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();

    // NormalExit means that the program caught the signal and returned by itself; a process ended
    // by the signal's default action would be reported as CrashExit.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // SIGINT is 2, SIGTERM 15 and SIGHUP 1, so the codes are 130, 143 and 129.
    EXPECT_EQ(process.exitCode(), 128 + c.number) << err.toStdString();
    const std::string said = err.toStdString();
    EXPECT_NE(said.find(std::string("stopped in the stage ") + c.stage +
                        "; the charger stays in its boot loader and needs the update again\n"),
              std::string::npos)
        << said;
    const QString record = recordText();
    // Exactly one entry: the stop must not add a second one beside the update's own.
    EXPECT_EQ(record.count(QStringLiteral("  voltrim-cli  update ")), 1) << record.toStdString();
    EXPECT_TRUE(record.contains(QStringLiteral("  voltrim-cli  update stopped in ") + QLatin1String(c.stage) +
                                QLatin1Char('\n')))
        << record.toStdString();
    EXPECT_TRUE(
        record.contains(QStringLiteral("reason   stopped: stopped in the stage ") + QLatin1String(c.stage)))
        << record.toStdString();
}

// Three stages, each with three signals. The cases that wait for a charger allow 30 s, which
// leaves the signal ample time to arrive before the wait runs out.
const StopCase STOP_CASES[] = {
    {"InterruptWhileWaitingForACharger",
     SIGINT,
     {"--simulated-charger", "late", "--wait", "30"},
     "waiting up to 30 s for a charger",
     "open_device"},
    {"TerminateWhileWaitingForACharger",
     SIGTERM,
     {"--simulated-charger", "late", "--wait", "30"},
     "waiting up to 30 s for a charger",
     "open_device"},
    {"HangUpWhileWaitingForACharger",
     SIGHUP,
     {"--simulated-charger", "late", "--wait", "30"},
     "waiting up to 30 s for a charger",
     "open_device"},
    {"InterruptDuringTheErase", SIGINT, {"--simulated-charger", "ok"}, "Erasure app", "erase_app"},
    {"TerminateDuringTheErase", SIGTERM, {"--simulated-charger", "ok"}, "Erasure app", "erase_app"},
    {"HangUpDuringTheErase", SIGHUP, {"--simulated-charger", "ok"}, "Erasure app", "erase_app"},
    {"InterruptDuringTheWrite", SIGINT, {"--simulated-charger", "ok"}, "Write application data", "write_app"},
    {"TerminateDuringTheWrite",
     SIGTERM,
     {"--simulated-charger", "ok"},
     "Write application data",
     "write_app"},
    {"HangUpDuringTheWrite", SIGHUP, {"--simulated-charger", "ok"}, "Write application data", "write_app"},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Signals, Stops, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// update big.prg | head -c 60: the reader goes after 60 bytes; the update
// goes on to its end, succeeds and is recorded.
TEST_F(CliProgram, AReaderThatGoesAwayEndsNothing) {
    write("big.prg", buildPrgFile(prgHeaderFor(SimChargerInfo{}), firmwareLikePayload(64 * 1024)));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    process.setProcessEnvironment(env);
    process.start(QString::fromUtf8(buildpaths::cliProgram()),
                  {QStringLiteral("update"), path("big.prg"), QStringLiteral("--simulated-charger"),
                   QStringLiteral("ok")});
    ASSERT_TRUE(process.waitForStarted(BOUND_MS));
    QByteArray head;
    QElapsedTimer time;
    time.start();
    // Each read asks only for what is still lacking, so head never passes 60 bytes: after 45 bytes
    // the next read takes at most 15.
    while (head.size() < 60 && time.elapsed() < BOUND_MS && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        head += process.read(60 - head.size());
    }
    ASSERT_EQ(head.size(), 60);
    // From here on the program writes to a pipe without a reader. Unless it deals with SIGPIPE,
    // its next write to standard output would end it, which the exit status below would show.
    process.closeReadChannel(QProcess::StandardOutput);
    const bool ended = process.waitForFinished(BOUND_MS);
    if (!ended)
        process.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by a signal";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString record = recordText();
    EXPECT_TRUE(record.contains(QStringLiteral("  voltrim-cli  update succeeded\n"))) << record.toStdString();
}

} // namespace
