// What this machine allows a thread that wakes once a millisecond: it sleeps
// until each next millisecond of the steady clock and counts the slots it
// missed. The update's ratio over the 1 ms link cannot be better than this
// one, which the machine's load alone decides.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int SLOTS = 5000;

} // namespace

int main() {
    using namespace std::chrono;
    const auto started = steady_clock::now();
    auto slot = duration_cast<milliseconds>(started.time_since_epoch()).count();
    long missed = 0;
    double latestMs = 0;
    for (int i = 0; i < SLOTS; ++i) {
        ++slot;
        const steady_clock::time_point due{milliseconds(slot)};
        std::this_thread::sleep_until(due);
        const auto now = steady_clock::now();
        latestMs = std::max(latestMs, duration<double, std::milli>(now - due).count());
        const auto reached = duration_cast<milliseconds>(now.time_since_epoch()).count();
        if (reached > slot) {
            missed += reached - slot;
            slot = reached;
        }
    }
    const double wallMs = duration<double, std::milli>(steady_clock::now() - started).count();
    std::printf("clock wakeups=%d ratio=%.4f missed_slots=%ld late_max_ms=%.2f\n", SLOTS, wallMs / SLOTS,
                missed, latestMs);
    return 0;
}
