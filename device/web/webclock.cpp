#include "webclock.h"

#include <emscripten.h>

namespace {

// clang-format off
EM_JS(double, webNowMs, (), { return Math.floor(performance.now()); });
// A timer fires no sooner than its delay, but the delay is whole milliseconds
// and performance.now() has fractions: the wait goes on until the clock has
// really reached the deadline.
EM_ASYNC_JS(void, webSleepUntilMs, (double deadlineMs), {
    for (let left = deadlineMs - performance.now(); left > 0; left = deadlineMs - performance.now())
        await new Promise((resolve) => setTimeout(resolve, Math.ceil(left)));
});
EM_JS(double, webPreciseNowMs, (), { return performance.now(); });
// clang-format on

} // namespace

uint64_t WebClock::nowMs() {
    return static_cast<uint64_t>(webNowMs());
}

void WebClock::sleepMs(uint32_t ms) {
    webSleepUntilMs(webPreciseNowMs() + ms);
}

void WebClock::sleepUntilMs(uint64_t deadlineMs) {
    webSleepUntilMs(static_cast<double>(deadlineMs));
}
