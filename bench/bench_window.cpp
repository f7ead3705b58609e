// The window during a whole update on the 1 ms link, offscreen: a timer that
// asks to fire every millisecond measures the longest time the GUI thread's
// event loop gave no turn, from the click on Update until the result box was
// answered. The file dialog and the result box are answered from the event
// loop they run, as a user would.
//
//   bench_window [payload bytes]      default 1 MiB
#include "benchrig.h"
#include "dialog.h"
#include "messagebox.h"
#include "startup.h"
#include "ui_dialog.h"
#include "ui_messagebox.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t DEFAULT_SIZE = 1024 * 1024;
constexpr int ANSWER_INTERVAL_MS = 5;

} // namespace

int main(int argc, char* argv[]) {
    const uint32_t size = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : DEFAULT_SIZE;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's notes about the offscreen platform would break up the figure lines.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    prepareApplication();
    QApplication application(argc, argv);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.prg"));
    if (!dir.isValid() || !writeFirmwareImage(path, size)) {
        std::fprintf(stderr, "bench_window: could not write the image\n");
        return 1;
    }
    RealTimeCharger rig(1, size);
    const std::unique_ptr<Dialog> window = showMainWindow(rig.link);

    bool resultAnswered = false;
    QString resultText;
    QTimer responder;
    responder.setInterval(ANSWER_INTERVAL_MS);
    QObject::connect(&responder, &QTimer::timeout, [&] {
        if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            fd->selectFile(path);
            QMetaObject::invokeMethod(fd, "accept");
            return;
        }
        for (Messagebox* box : window->findChildren<Messagebox*>()) {
            if (!box->isVisible())
                continue;
            resultText = box->form()->label->text();
            resultAnswered = true;
            box->form()->pushButton->click();
        }
    });
    responder.start();
    window->form()->pushButton_Open->click();
    if (!window->isFileLoaded()) {
        std::fprintf(stderr, "bench_window: Open did not load the image\n");
        return 1;
    }

    double longestGap = 0;
    double lastTick = 0;
    long ticks = 0;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = steadyMs();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        ++ticks;
        if (resultAnswered && !window->isBusy())
            loop.quit();
    });

    const double started = steadyMs();
    lastTick = started;
    ticker.start();
    window->form()->pushButton_Update->click();
    loop.exec();
    const double wall = steadyMs() - started;
    ticker.stop();
    responder.stop();

    if (resultText != QStringLiteral("Upgrade successful")) {
        std::fprintf(stderr, "bench_window: the update ended with \"%s\"\n", qPrintable(resultText));
        return 1;
    }
    std::printf("gui size=%u link=1ms gui_stall_max_ms=%.2f wall_ms=%.0f ticks=%ld\n", size, longestGap, wall, ticks);
    return 0;
}
