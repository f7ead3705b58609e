// The window on a charger whose clock the test holds: an update stays where
// the test left it until the test lets time go on.
#pragma once

#include "chargerfaults.h"
#include "heldclock.h"
#include "windowcommands.h"

#include <atomic>
#include <chrono>
#include <thread>

// Time going on for a stopped worker, as it does for a real one: once the
// worker is asked to stop, each of its sleeps ends at its wake-up time. A
// worker never asked to stop gets its time too after a while, so that a
// missing stop shows as the virtual time the worker took, not as a hang.
class TimeForAStoppedWorker {
public:
    TimeForAStoppedWorker(HeldClock& clock, const DownloadThread* worker)
        : helper([this, &clock, worker] {
              const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
              // The worker is not destroyed before it ends, nor does it end
              // before this lets time go on: reading its flag here is safe.
              while (!worker->stopRequested() && std::chrono::steady_clock::now() < giveUp && !done)
                  std::this_thread::yield();
              while (!done)
                  if (!clock.wakeNext())
                      std::this_thread::yield();
          }) {}
    ~TimeForAStoppedWorker() {
        done = true;
        helper.join();
    }

private:
    std::atomic<bool> done{false};
    std::thread helper;
};

class WindowGoes : public WindowCommands {
protected:
    void SetUp() override {
        heldCharger.info = r7Max();
        WindowCommands::SetUp();
    }
    void TearDown() override {
        heldClock.hold(false); // a worker a failed test left asleep must be able to end
        WindowCommands::TearDown();
    }
    HidLink& windowLink() override { return heldLink; }

    // Starts an update whose request command the charger answers only after
    // replyMs, and returns once the worker sleeps in the wait for that reply.
    const DownloadThread* updateAsleepAt(uint8_t command, uint32_t replyMs) {
        heldCharger.setFault(command, delayed(replyMs));
        const uint32_t before = heldCharger.requestCount(command);
        QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
        EXPECT_TRUE(heldClock.awaitSleeper());
        EXPECT_EQ(heldCharger.requestCount(command), before + 1);
        return window->latestWorker();
    }

    HeldClock heldClock;
    SimCharger heldCharger;
    SimPlatform heldSim{heldCharger, heldClock};
    HidLink heldLink{heldSim, heldClock};
};
