#include "startup.h"

#include "dialog.h"
#include "sessionend.h"

#include <QApplication>
#include <QString>
#include <cstdio>

namespace {

const char* const WINDOW_TITLE = "Voltrim V2";

} // namespace

void prepareApplication() {
    // Qt reads this attribute only when the application object is created.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
}

std::unique_ptr<Dialog> showMainWindow(HidLink& link) {
    auto window = std::make_unique<Dialog>(nullptr, link);
    // The window has no system frame; the title shows only where the system lists windows.
    window->setWindowTitle(QString::fromLatin1(WINDOW_TITLE));
    window->setFixedSize(window->width(), window->height());
    window->show();
    return window;
}

void reportLinkFailures(HidLink& link) {
    link.setFailureSink([](const HidFailure& failure) {
        std::fprintf(stderr, "voltrim: %s\n", hidFailureText(failure).c_str());
    });
}

int runVoltrim(int argc, char* argv[], HidLink& link) {
    prepareApplication();
    QApplication application(argc, argv);
    reportLinkFailures(link);
    const std::unique_ptr<Dialog> window = showMainWindow(link);
    const SessionEnd sessionEnd;
    QObject::connect(&sessionEnd, &SessionEnd::requested, window.get(), &Dialog::endSession);
    return application.exec();
}
