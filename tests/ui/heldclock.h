// A link clock for window tests that must find an update where they left it.
#pragma once

#include "linkclock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

// A link clock that moves only when the test lets it. A worker that sleeps on
// it stays asleep, so the test knows where the update is while it acts. Let go,
// time jumps to each sleeper's wake-up, as on a virtual clock.
class HeldClock final : public LinkClock {
public:
    uint64_t nowMs() override {
        std::lock_guard<std::mutex> lock(mutex);
        return now;
    }
    void sleepMs(uint32_t ms) override {
        std::unique_lock<std::mutex> lock(mutex);
        const uint64_t until = now + ms;
        if (!held) {
            now = std::max(now, until);
            return;
        }
        const auto wake = wakeTimes.insert(until);
        changed.notify_all();
        changed.wait(lock, [&] { return now >= until; });
        wakeTimes.erase(wake);
        changed.notify_all();
    }
    // Waits, in real time, until a thread sleeps on the clock.
    bool awaitSleeper() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return !wakeTimes.empty(); });
    }
    // Moves time on to the earliest wake-up of a sleeper; false when none sleeps.
    bool wakeNext() {
        std::lock_guard<std::mutex> lock(mutex);
        if (wakeTimes.empty() || now >= *wakeTimes.begin())
            return false;
        now = *wakeTimes.begin();
        changed.notify_all();
        return true;
    }
    // Held, nobody's sleep ends until wakeNext; let go, every sleep just moves time on.
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        held = on;
        if (!on && !wakeTimes.empty())
            now = std::max(now, *wakeTimes.rbegin());
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t now = 1000000;
    bool held = true;
    std::multiset<uint64_t> wakeTimes;
};
