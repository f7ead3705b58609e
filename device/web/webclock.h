// The device link's clock in the browser: the page's performance.now(), and
// waits that are promises of a timer, awaited through Asyncify. A wait thus
// hands the page's event loop back to the browser instead of blocking it.
#pragma once

#include "linkclock.h"

#include <cstdint>

class WebClock final : public LinkClock {
public:
    uint64_t nowMs() override;
    void sleepMs(uint32_t ms) override;
    void sleepUntilMs(uint64_t deadlineMs) override;
};
