#include "startup.h"

#include "dialog.h"

#include <QApplication>
#include <QString>

int runVoltrim(int argc, char* argv[]) {
    const QString title = QStringLiteral("Voltrim V2");

    // Qt reads this attribute only when the application object is created.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication application(argc, argv);

    Dialog window;
    // The window has no system frame; the title shows only where the system lists windows.
    window.setWindowTitle(title);
    window.setFixedSize(window.width(), window.height());
    window.show();
    return application.exec();
}
