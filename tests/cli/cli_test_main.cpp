// The commands run in this process need Qt's core application for their
// event loop; every record of updates goes to a folder of the run's own. On
// Linux the program also acts as voltrim-cli itself for the rows of a file
// that goes between the look at its path and its open (badinputs.h).
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef __linux__
#include "badinputs.h"
#endif

int main(int argc, char* argv[]) {
#ifdef __linux__
    int cliExitCode = 0;
    if (runAsCliRemovingBeforeItsOpen(argc, argv, cliExitCode))
        return cliExitCode;
#endif
    QCoreApplication application(argc, argv);
    QTemporaryDir stateHome;
    qputenv("XDG_STATE_HOME", stateHome.path().toLocal8Bit());
    qputenv("LOCALAPPDATA", stateHome.path().toLocal8Bit()); // its place on Windows
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
