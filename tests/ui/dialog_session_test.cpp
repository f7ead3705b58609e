// The system asking the window's program to end while an update runs: the
// update is stopped at its next wait, recorded as stopped, and the program
// ends with 128 plus the signal's number; the charger is given back.
#include "heldwindow.h"
#include "sessionend.h"

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <ostream>

namespace {

struct SignalCase {
    const char* name;
    int number;
};

// GoogleTest finds this by argument lookup and prints the case's name in its reports; without it
// the struct would appear as raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowSessionEnds : public WindowGoes, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(WindowSessionEnds, StopTheUpdateRecordItAndEndTheProgram) {
    const int number = GetParam().number;
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QByteArray previous = qgetenv("XDG_STATE_HOME");
    // The record read back below is looked for under this fresh directory, so text from an earlier
    // run cannot satisfy the checks.
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    SessionEnd sessionEnd;
    QObject::connect(&sessionEnd, &SessionEnd::requested, window.get(), &Dialog::endSession);

    clickOpen(validImage());
    // The erase command is already sent and counted when this returns, so erasesBefore includes
    // it; the equal count at the end means no further erase went out.
    const DownloadThread* worker = updateAsleepAt(CMD_ERASE, 14000);
    ASSERT_NE(worker, nullptr);
    const uint32_t erasesBefore = heldCharger.requestCount(CMD_ERASE);
    int status = -1;
    {
        // Must exist before exec(), which blocks this thread: its helper moves the held clock on
        // once the worker is asked to stop. Leaving the scope joins the helper.
        TimeForAStoppedWorker time(heldClock, worker);
        // Fires once the event loop runs, so the signal is raised inside exec().
        QTimer::singleShot(0, [number] { std::raise(number); });
        status = QApplication::exec();
    }
    qputenv("XDG_STATE_HOME", previous);

    // SIGTERM is 15 and gives 143, SIGINT is 2 and gives 130, SIGHUP is 1 and gives 129.
    EXPECT_EQ(status, 128 + number);
    EXPECT_TRUE(worker->isFinished());
    EXPECT_EQ(worker->outcome(), UpdateOutcome::Stopped);
    EXPECT_EQ(heldCharger.requestCount(CMD_ERASE), erasesBefore);
    EXPECT_EQ(heldCharger.requestCount(CMD_WRITE), 0u) << "nothing written after the stop";
    EXPECT_EQ(heldSim.openHandles(), 0u);
    QFile record(state.path() + QStringLiteral("/voltrim/updates.log"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(record.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("  update stopped in erase_app\n"))) << text.toStdString();
    EXPECT_TRUE(
        text.contains(QStringLiteral("reason   stopped: stopped in the stage erase_app; the charger stays in "
                                     "its boot loader and needs the update again\n")))
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSessionEnds,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

} // namespace
