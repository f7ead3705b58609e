// The hidraw writer thread: one write at a time, each waited for only as long
// as its caller chose.
#include "hidrawwriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// How often a writer blocked on a node that honours O_NONBLOCK looks again
// whether its handle was closed.
constexpr int WRITER_RECHECK_MS = 100;

} // namespace

std::shared_ptr<HidrawWriter> HidrawWriter::start(int fd, int& error) {
    error = 0;
    // With a descriptor of its own the thread can still be inside write() after the handle's fd is
    // closed, and cannot hit an unrelated file that was given the same number.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        error = errno;
        return nullptr;
    }
    std::shared_ptr<HidrawWriter> writer(new HidrawWriter(own));
    try {
        // The lambda's shared_ptr keeps the writer alive until run() returns, which is what allows
        // the thread to be detached.
        std::thread([writer] { writer->run(); }).detach();
    } catch (const std::system_error& e) {
        ::close(own);
        error = e.code().value();
        return nullptr;
    }
    return writer;
}

uint64_t HidrawWriter::post(const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t ticket = nextTicket++;
    queue.push_back(Job{ticket, std::vector<uint8_t>(data, data + length)});
    // Only the newest ticket is awaited: if 1 is still being written when 2 is posted, run()
    // discards the result of 1.
    awaited = ticket;
    awaitedDone = false;
    wake.notify_all();
    return ticket;
}

HidrawWriter::Wait HidrawWriter::wait(uint64_t ticket, uint32_t timeoutMs, uint32_t& count, int& error) {
    // A kernel write takes real time whatever clock the link runs on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex);
    // A time-out leaves awaited set, so the caller can wait again on the same ticket or drop it.
    // After drop or stop the condition cannot come true, and a wait lasts until its deadline.
    if (!wake.wait_until(lock, deadline, [&] { return awaited == ticket && awaitedDone; }))
        return Wait::TimedOut;
    awaited = 0;
    if (result <= 0) {
        // A write of 0 bytes sets no errno, so it is reported as EIO.
        error = result == 0 ? EIO : resultError;
        return Wait::Failed;
    }
    count = static_cast<uint32_t>(result);
    return Wait::Done;
}

void HidrawWriter::drop(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const Job& j) { return j.ticket == ticket; }),
                queue.end());
    if (awaited == ticket)
        awaited = 0;
}

void HidrawWriter::stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    queue.clear();
    awaited = 0;
    wake.notify_all();
}

void HidrawWriter::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping)
            break;
        Job job = std::move(queue.front());
        queue.pop_front();
        // Released during the write, so that post, drop and stop do not block behind the kernel,
        // and because writeWhole takes the same mutex itself.
        lock.unlock();
        int error = 0;
        const ssize_t r = writeWhole(job.bytes, error);
        lock.lock();
        if (awaited == job.ticket) {
            result = r;
            resultError = error;
            awaitedDone = true;
            wake.notify_all();
        }
    }
    lock.unlock();
    ::close(fd);
}

ssize_t HidrawWriter::writeWhole(const std::vector<uint8_t>& bytes, int& error) {
    for (;;) {
        // Each retry passes the whole report again, as a failed write consumed nothing; a short
        // count is returned as it is.
        const ssize_t r = ::write(fd, bytes.data(), bytes.size());
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            return -1;
        }
        // Only a node that is not hidraw gets here (a test's FIFO).
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, WRITER_RECHECK_MS);
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
            error = ECANCELED;
            return -1;
        }
    }
}
