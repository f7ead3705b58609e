// Turning a signal into an event of the window's thread.
#include "sessionend.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// End 0 is read by the notifier and end 1 written by the handler; they are global because a
// handler gets nothing but the signal's number.
int pipeEnds[2] = {-1, -1};
const int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction before[3];

void onSignal(int number) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // write() is async-signal-safe; a full pipe already holds a signal to read.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}
#endif

} // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    // Non-blocking ends keep the handler from stalling on a full pipe and let readSignal() stop at
    // an empty one. On failure notifier stays null, which tells the destructor to undo nothing.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SessionEnd::readSignal);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(ENDING_SIGNALS[i], &action, &before[i]);
#endif
}

SessionEnd::~SessionEnd() {
#ifdef Q_OS_UNIX
    if (notifier == nullptr)
        return;
    // The former actions come back first: with the ends closed, a signal would make onSignal()
    // write to a closed descriptor.
    for (int i = 0; i < 3; ++i)
        sigaction(ENDING_SIGNALS[i], &before[i], nullptr);
    delete notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
#endif
}

void SessionEnd::readSignal() {
#ifdef Q_OS_UNIX
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
        emit requested(byte);
#endif
}
