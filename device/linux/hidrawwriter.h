// The thread that moves the output reports of one hidraw I/O handle. hidraw
// takes no notice of O_NONBLOCK on writes: on a USB device a write waits in the
// kernel for its interrupt transfer (or a SET_REPORT control transfer), up to
// the USB core's own time-out of 5 s, longer than the 1 s a request may take,
// and no signal ends that wait. So the caller waits only as long as it chose,
// and a write it gave up on may still finish later and reach the device, as a
// cancelled transfer may on Windows. The thread works on bytes of its own and
// a descriptor of its own, so it may outlive the handle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

class HidrawWriter {
public:
    enum class Wait { Done, Failed, TimedOut };

    // A writer on a duplicate of fd, its thread started. Null when the
    // descriptor cannot be duplicated or the thread not started; error then
    // holds the reason.
    static std::shared_ptr<HidrawWriter> start(int fd, int& error);

    // Queues a copy of the report; the ticket names it in wait and drop.
    uint64_t post(const uint8_t* data, uint32_t length);
    // Waits up to timeoutMs of real time for the report of ticket to be written:
    // Done with the bytes written in count, Failed with the reason in error.
    Wait wait(uint64_t ticket, uint32_t timeoutMs, uint32_t& count, int& error);
    // Forgets the report: still queued, it never goes out; already in the
    // kernel, its end goes unnoticed.
    void drop(uint64_t ticket);
    // The thread ends after the write it is in, if any, and closes its descriptor.
    void stop();

private:
    struct Job {
        uint64_t ticket;
        std::vector<uint8_t> bytes;
    };

    explicit HidrawWriter(int fd_) : fd(fd_) {}

    void run();
    ssize_t writeWhole(const std::vector<uint8_t>& bytes, int& error);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    uint64_t nextTicket = 1;
    uint64_t awaited = 0; // the ticket whose end a caller wants to hear of
    bool awaitedDone = false;
    ssize_t result = 0;
    int resultError = 0;
    bool stopping = false;
    const int fd;
};
