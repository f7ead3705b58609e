// Catching the signals that stop an update, as async-signal-safe as it must
// be: the handler only notes the signal in a lock-free atomic; the thread
// that waits for the updates reads it and stops them.
#include "interrupts.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::atomic<int> caught{0};
std::atomic<bool> ended{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may touch lock-free atomics only");

// Notes the first signal; a second one ends the process at once.
void note(int number) {
    int none = 0;
    if (!caught.compare_exchange_strong(none, number))
        _exit(128 + number);
}

#ifdef _WIN32

// Windows' signal numbers for the console's events: SIGINT 2 for Ctrl+C,
// SIGBREAK 21 for Ctrl+Break, and SIGHUP's 1 for the console, the session or
// the machine going away.
BOOL WINAPI onControl(DWORD type) {
    const int number = type == CTRL_C_EVENT ? 2 : type == CTRL_BREAK_EVENT ? 21 : 1;
    note(number);
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
        return TRUE;
    // The process ends as soon as this returns: hold it until the updates
    // have stopped and are recorded, within the few seconds Windows grants.
    for (int i = 0; i < 450 && !ended.load(); ++i)
        Sleep(10);
    return TRUE;
}

#else

void onSignal(int number) {
    note(number);
}

const int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[3];

#endif

} // namespace

Interrupts::Interrupts() {
    caught.store(0);
    ended.store(false);
#ifdef _WIN32
    SetConsoleCtrlHandler(onControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(STOPPING_SIGNALS[i], &action, &before[i]);
#endif
}

Interrupts::~Interrupts() {
    updatesEnded();
#ifdef _WIN32
    SetConsoleCtrlHandler(onControl, FALSE);
#else
    for (int i = 0; i < 3; ++i)
        sigaction(STOPPING_SIGNALS[i], &before[i], nullptr);
#endif
}

int Interrupts::received() {
    return caught.load();
}

int Interrupts::exitStatus() {
    return 128 + caught.load();
}

void Interrupts::updatesEnded() {
    ended.store(true);
}

void ignoreBrokenPipes() {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}
