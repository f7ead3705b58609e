// The widgets need one QApplication for the whole run. Test discovery runs this
// program at build time too, so it falls back to the offscreen platform itself.
// The window's updates go to a record of updates in a folder of the run's own,
// never into the user's.
#include "startup.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir stateHome;
    qputenv("XDG_STATE_HOME", stateHome.path().toLocal8Bit());
    qputenv("LOCALAPPDATA", stateHome.path().toLocal8Bit()); // its place on Windows
    prepareApplication();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
