// The window during a whole update on the 1 ms link, offscreen: a timer that
// asks to fire every millisecond measures the longest time the GUI thread's
// event loop gave no turn, from the click on Update until the result box was
// answered, and beforehand for a few seconds with the window idle; beside it
// the longest stretch of work between two waits of the event loop, and the
// longest stall of a plain thread keeping the same beat meanwhile. The file
// dialog and the result box are answered from the event loop they run, as a
// user would.
//
//   bench_window [payload bytes]      default 1 MiB
#include "benchrig.h"
#include "dialog.h"
#include "messagebox.h"
#include "startup.h"
#include "ui_dialog.h"
#include "ui_messagebox.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

namespace {

constexpr uint32_t DEFAULT_SIZE = 1024 * 1024;
constexpr int ANSWER_INTERVAL_MS = 5;
constexpr double FRAME_MS = 16;
constexpr int IDLE_MS = 3000;

// A timer that asks to fire every millisecond on the GUI thread and keeps
// the longest time between two of its turns.
struct Beat {
    explicit Beat(std::function<void()> onTick = {}) : onTick(std::move(onTick)) {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        started = lastTick = steadyMs();
        timer.start();
    }
    void stop() {
        timer.stop();
        stopped = steadyMs();
    }
    void tick() {
        const double now = steadyMs();
        if (now - lastTick > longestGap) {
            longestGap = now - lastTick;
            longestGapEnd = now;
        }
        if (now - lastTick >= FRAME_MS)
            ++framesMissed;
        lastTick = now;
        if (onTick)
            onTick();
    }

    std::function<void()> onTick;
    QTimer timer;
    double started = 0;
    double stopped = 0;
    double lastTick = 0;
    double longestGap = 0;
    double longestGapEnd = 0;
    long framesMissed = 0; // gaps of a whole frame (16 ms) or more
};

// The longest stretch the GUI thread worked between two of its event loop's
// waits (nested loops, such as a modal box's, count their own waits): the
// window's own share of a stall, whatever the machine's load adds to it.
struct BusyStretch {
    BusyStretch() {
        auto* dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
            if (measuring && awakeAt == 0)
                awakeAt = steadyMs();
        });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (measuring && awakeAt != 0)
                longest = std::max(longest, steadyMs() - awakeAt);
            awakeAt = 0;
        });
    }

    bool measuring = false;
    double awakeAt = 0;
    double longest = 0;
};

// The same 1 ms beat kept by a plain thread with no Qt in it, over the same
// time: where it stalls as long as the GUI thread, the machine held both.
class ThreadBeat {
public:
    void start() {
        running = true;
        worker = std::thread([this] { run(); });
    }
    void stop() {
        running = false;
        worker.join();
    }
    double longestGap() const { return longest; }

private:
    void run() {
        using namespace std::chrono;
        double last = steadyMs();
        auto due = steady_clock::now();
        while (running) {
            due += milliseconds(1);
            std::this_thread::sleep_until(due);
            const double now = steadyMs();
            longest = std::max(longest, now - last);
            last = now;
            due = std::max(due, steady_clock::now());
        }
    }

    std::atomic<bool> running{false};
    std::thread worker;
    double longest = 0; // written by worker only, read after stop()
};

} // namespace

int main(int argc, char* argv[]) {
    const uint32_t size = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : DEFAULT_SIZE;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own event dispatcher signals awake and aboutToBlock once around each
    // wait, which BusyStretch relies on; the GLib one does not pair them.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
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

    // The same beat first with the window idle: what the machine's load alone
    // does to the GUI thread, to set the figure of the update against.
    Beat idle;
    QEventLoop idleLoop;
    QTimer::singleShot(IDLE_MS, &idleLoop, &QEventLoop::quit);
    idle.start();
    idleLoop.exec();
    idle.stop();

    BusyStretch busy;
    QEventLoop loop;
    Beat during([&] {
        if (resultAnswered && !window->isBusy())
            loop.quit();
    });
    ThreadBeat plain;
    plain.start();
    during.start();
    busy.measuring = true;
    window->form()->pushButton_Update->click();
    loop.exec();
    busy.measuring = false;
    during.stop();
    plain.stop();
    responder.stop();

    if (resultText != QStringLiteral("Upgrade successful")) {
        std::fprintf(stderr, "bench_window: the update ended with \"%s\"\n", qPrintable(resultText));
        return 1;
    }
    std::printf("gui size=%u link=1ms gui_stall_max_ms=%.2f stall_ended_at_ms=%.0f stalls_over_16ms=%ld "
                "gui_busy_max_ms=%.2f thread_stall_max_ms=%.2f idle_stall_max_ms=%.2f wall_ms=%.0f\n",
                size, during.longestGap, during.longestGapEnd - during.started, during.framesMissed, busy.longest,
                plain.longestGap(), idle.longestGap, during.stopped - during.started);
    return 0;
}
