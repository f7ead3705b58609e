// Renders the main window in English and in Chinese, a message box over it,
// and the end of an update against the simulated charger to PNG files,
// without a display, for checking the layout by eye.
//
//   voltrim-snapshot [output folder]
//
// The default folder is snapshots/ in the build directory.
#include "buildpaths.h"
#include "dialog.h"
#include "downloadthread.h"
#include "messagebox.h"
#include "prgimage.h"
#include "simimage.h"
#include "simsession.h"
#include "startup.h"
#include "texttable.h"
#include "ui_dialog.h"
#include "ui_messagebox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr int SAMPLE_PAYLOAD_BYTES = 24 * 1024;
constexpr int MODAL_POLL_MS = 5;

bool save(QWidget& window, const QDir& folder, const char* name, QTextStream& out) {
    const QString path = folder.filePath(QLatin1String(name));
    if (!window.grab().save(path, "PNG")) {
        out << "cannot write " << path << "\n";
        return false;
    }
    out << path << "\n";
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    prepareApplication();
    QApplication application(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    const QDir folder(args.size() > 1 ? args.at(1) : QString::fromUtf8(buildpaths::snapshotDir()));
    if (!QDir().mkpath(folder.path())) {
        out << "cannot create " << folder.path() << "\n";
        return 1;
    }

    // As the program starts it, over a simulated charger in virtual time.
    SimSession simulation;
    const std::unique_ptr<Dialog> shown = showMainWindow(simulation.link);
    Dialog& window = *shown;
    QApplication::processEvents();

    bool ok = save(window, folder, "window-en.png", out);
    window.form()->pushButton_Language->click();
    ok = save(window, folder, "window-zh.png", out) && ok;
    window.form()->pushButton_Language->click();

    {
        Messagebox box(&window, textTable.getText(Text::Warning), textTable.getText(Text::PleaseSelectFile));
        centreBox(&window, &box);
        box.show();
        QApplication::processEvents();
        ok = save(window, folder, "messagebox.png", out) && ok;
    }

    // A whole update through the buttons; the picture is taken while the result box is open.
    QTemporaryDir scratch;
    const QString image = scratch.filePath(QStringLiteral("R7 firmware.prg"));
    {
        const PrgHeader header = prgHeaderFor(simulation.charger.info);
        QFile file(image);
        ok = file.open(QIODevice::WriteOnly) &&
             file.write(buildPrgFile(header, QByteArray(SAMPLE_PAYLOAD_BYTES, '\x3C'))) > 0 && ok;
    }
    QTimer answer;
    answer.setInterval(MODAL_POLL_MS);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->selectFile(image);
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        for (Messagebox* box : window.findChildren<Messagebox*>()) {
            if (box->isVisible()) {
                ok = save(window, folder, "update.png", out) && ok;
                box->form()->pushButton->click();
            }
        }
    });
    answer.start();
    window.form()->pushButton_Open->click();
    window.form()->pushButton_Update->click();
    while (window.isBusy())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    answer.stop();
    return ok ? 0 : 1;
}
