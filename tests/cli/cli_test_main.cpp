// The commands run in this process need Qt's core application for their
// event loop; every record of updates goes to a folder of the run's own.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QTemporaryDir stateHome;
    qputenv("XDG_STATE_HOME", stateHome.path().toLocal8Bit());
    qputenv("LOCALAPPDATA", stateHome.path().toLocal8Bit()); // its place on Windows
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
