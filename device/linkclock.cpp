// The link clock's shared wait and the machine's steady clock.
#include "linkclock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

class SteadyClock final : public LinkClock {
public:
    uint64_t nowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void sleepUntilMs(uint64_t deadlineMs) override {
        using namespace std::chrono;
        std::this_thread::sleep_until(steady_clock::time_point(milliseconds(deadlineMs)));
    }
};

} // namespace

void LinkClock::sleepUntilMs(uint64_t deadlineMs) {
    for (uint64_t now = nowMs(); now < deadlineMs; now = nowMs())
        sleepMs(static_cast<uint32_t>(std::min<uint64_t>(deadlineMs - now, UINT32_MAX)));
}

LinkClock& systemClock() {
    // Never destroyed: a worker that still runs while the process ends through
    // exit() keeps its clock, whichever static was made first.
    static SteadyClock* const clock = new SteadyClock;
    return *clock;
}
