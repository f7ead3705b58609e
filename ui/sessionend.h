// The system asking the window's program to end: SIGTERM, SIGINT or SIGHUP
// on Linux and other Unix systems. The handler only writes the signal's
// number into a pipe; the window's thread reads it and says so, so that the
// window can stop an update at its next wait and let it be recorded before
// the program ends. (On Windows the window hears of a log-off or shut-down
// through its own messages, Dialog::nativeEvent.)
#pragma once

#include <QObject>

class QSocketNotifier;

class SessionEnd : public QObject {
    Q_OBJECT

public:
    // Catches the signals for as long as it lives; one at a time in a process.
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

signals:
    // On the thread that made this, once per signal.
    void requested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* notifier = nullptr;
};
