// The uhid device's event loop: output reports in, the boot loader's replies
// out as 64-byte input reports on the boot loader's own timing.
#include "uhidcharger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/uhid.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace {

// Every report of the charger carries 64 data bytes; the kernel hands an
// output report up with its report ID byte first, 0 for a device without IDs.
constexpr uint32_t REPORT_DATA_BYTES = 64;
constexpr uint32_t OUTPUT_EVENT_BYTES = REPORT_DATA_BYTES + 1;
constexpr uint16_t BUS_USB_ID = 0x03;

// Steady time, so a change of the wall clock can't shift the due times or the deadline in
// waitForNode.
uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Hands the kernel one whole uhid_event per write. An interrupted write is tried again; a short
// one counts as failure. On an error errno is left as write set it, which start() uses for its
// message.
bool writeEvent(int fd, const uhid_event& event) {
    for (;;) {
        const ssize_t r = ::write(fd, &event, sizeof event);
        if (r == static_cast<ssize_t>(sizeof event))
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// std::hex is set only after the size and type, so those two print in decimal. An empty report has
// no first byte: the -1 prints as 0xffffffff, which no real byte can give.
std::string describeOutput(const uint8_t* data, uint32_t size, uint8_t rtype) {
    std::ostringstream text;
    text << "output report of " << size << " bytes, type " << int(rtype) << ", first byte 0x" << std::hex
         << (size > 0 ? int(data[0]) : -1);
    return text.str();
}

} // namespace

// Report Size 8 bits times Report Count 64 gives the 64 data bytes each way. With no Report ID
// item the kernel puts a 0 in front of output reports, which handleEvent checks for.
std::vector<uint8_t> chargerReportDescriptor() {
    return {
        0x06, 0x8C, 0x00, // Usage Page (0x8C)
        0x09, 0x06,       // Usage (6)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x40,       //   Report Count (64)
        0x09, 0x01,       //   Usage (1)
        0x81, 0x02,       //   Input (Data, Var, Abs)
        0x09, 0x02,       //   Usage (2)
        0x91, 0x02,       //   Output (Data, Var, Abs)
        0xC0,             // End Collection
    };
}

UhidCharger::UhidCharger(UhidChargerConfig config_) : config(std::move(config_)) {
    bootLoader.eraseTimeMs = config.eraseTimeMs;
}

UhidCharger::~UhidCharger() {
    stop();
}

// The thread starts last because it uses both descriptors and the device. Each failure undoes the
// earlier steps and sets the descriptors back to -1, so a later stop() finds nothing to close.
bool UhidCharger::start(std::string& error) {
    // Keeps the memcpy into rd_data within its array and the cast of the size to 16 bits lossless.
    if (config.descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        error = "report descriptor too long";
        return false;
    }
    uhidFd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (uhidFd < 0) {
        error = "open /dev/uhid: " + std::generic_category().message(errno);
        return false;
    }
    stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        error = "eventfd: " + std::generic_category().message(errno);
        ::close(uhidFd);
        uhidFd = -1;
        return false;
    }
    // Zeroed first: strncpy copies at most one byte less than each field, so the last byte stays 0
    // and ends the string. A uniq too long for its field would be cut, and hidrawNode, which
    // compares the full string, would then never find the node.
    uhid_event create{};
    create.type = UHID_CREATE2;
    uhid_create2_req& req = create.u.create2;
    std::strncpy(reinterpret_cast<char*>(req.name), config.name.c_str(), sizeof req.name - 1);
    std::strncpy(reinterpret_cast<char*>(req.phys), "voltrim-uhid", sizeof req.phys - 1);
    std::strncpy(reinterpret_cast<char*>(req.uniq), config.uniq.c_str(), sizeof req.uniq - 1);
    req.rd_size = static_cast<uint16_t>(config.descriptor.size());
    req.bus = BUS_USB_ID;
    req.vendor = config.vendorId;
    req.product = config.productId;
    std::memcpy(req.rd_data, config.descriptor.data(), config.descriptor.size());
    if (!writeEvent(uhidFd, create)) {
        // The message is built before the closes, since close may change errno.
        error = "create the uhid device: " + std::generic_category().message(errno);
        ::close(uhidFd);
        ::close(stopFd);
        uhidFd = stopFd = -1;
        return false;
    }
    try {
        worker = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        error = std::string("start the device thread: ") + e.what();
        // The device already exists here, so it has to be destroyed and not just closed over.
        destroyDevice();
        ::close(uhidFd);
        ::close(stopFd);
        uhidFd = stopFd = -1;
        return false;
    }
    return true;
}

// The thread is woken and joined before the descriptors are closed, so it never polls or writes a
// closed one. A second call, such as the destructor's after an explicit stop(), finds no thread
// and both descriptors at -1 and does nothing.
void UhidCharger::stop() {
    if (worker.joinable()) {
        const uint64_t one = 1;
        if (::write(stopFd, &one, sizeof one) != sizeof one) {
            // The thread still ends when the device goes; nothing else to do.
        }
        worker.join();
    }
    if (uhidFd >= 0) {
        destroyDevice();
        ::close(uhidFd);
        uhidFd = -1;
    }
    if (stopFd >= 0) {
        ::close(stopFd);
        stopFd = -1;
    }
}

// Runs on the device thread when the charger is pulled out, otherwise with no such thread running,
// so the flag needs no lock. It is set only when the write succeeded; after a failure the next
// call tries again.
bool UhidCharger::destroyDevice() {
    if (destroyed)
        return true;
    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    destroyed = writeEvent(uhidFd, destroy);
    return destroyed;
}

void UhidCharger::run() {
    for (;;) {
        const uint64_t now = nowMs();
        // Sent before the timeout is worked out, so whatever is still at the front of the queue
        // lies in the future.
        if (!sendDueInput(now))
            break;
        // -1 waits without limit when nothing is queued. Otherwise the wait runs to the first due
        // time, at most 1000 ms: at now 5000, due 5250 waits 250 and due 9000 waits 1000, then the
        // loop looks again. The inner min keeps the unsigned difference from wrapping below zero.
        int timeout = -1;
        if (!input.empty())
            timeout = static_cast<int>(
                std::min<uint64_t>(input.front().dueMs - std::min(input.front().dueMs, now), 1000));
        pollfd fds[2] = {{uhidFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeout);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            break;
        // The time is read again because poll may have slept since the top of the loop; reply
        // delays count from the arrival of the request.
        if ((fds[0].revents & POLLIN) && !handleEvent(nowMs()))
            break;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
    }
}

// Takes one event per call. False ends the thread's loop, after a failed read or write or once the
// device is pulled out; a malformed output report is only counted.
bool UhidCharger::handleEvent(uint64_t now) {
    uhid_event event{};
    const ssize_t r = ::read(uhidFd, &event, sizeof event);
    if (r < 0)
        return errno == EINTR || errno == EAGAIN;
    if (r < static_cast<ssize_t>(sizeof event.type))
        return false;
    switch (event.type) {
    case UHID_OUTPUT: {
        const uhid_output_req& out = event.u.output;
        const uint32_t size = std::min<uint32_t>(out.size, UHID_DATA_MAX);
        {
            // The lock covers only the counters that other threads may read. The boot loader is
            // used outside it, hence the rule to read charger() only after stop().
            std::lock_guard<std::mutex> lock(mutex);
            ++outputs;
            // A 64-byte write without the leading report ID is taken by the
            // kernel too, and arrives here shifted by one byte.
            if (out.rtype != UHID_OUTPUT_REPORT || size != OUTPUT_EVENT_BYTES || out.data[0] != 0) {
                if (broken++ == 0)
                    firstBroken = describeOutput(out.data, size, out.rtype);
                return true;
            }
        }
        if (!config.answers)
            return true;
        // Skips the report ID, so the boot loader sees just the 64 data bytes.
        std::vector<SimReply> replies = bootLoader.receive(out.data + 1, REPORT_DATA_BYTES);
        // Checked after receive so that the request this report completes is included in the
        // count. With CMD_WRITE and 5, the fifth write request destroys the device, its replies
        // are dropped, and so is any input still queued.
        if (config.unplugAt != 0 && bootLoader.requestCount(config.unplugCommand) >= config.unplugAt) {
            destroyDevice();
            std::lock_guard<std::mutex> lock(mutex);
            pulledOut = true;
            return false;
        }
        for (const SimReply& reply : replies)
            schedule(reply, now);
        return true;
    }
    case UHID_GET_REPORT: {
        // The charger has no feature reports; refuse, or the caller waits 5 s.
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        // The kernel matches a reply to its waiting request by this id.
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        return writeEvent(uhidFd, reply);
    }
    case UHID_SET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
        return writeEvent(uhidFd, reply);
    }
    default:
        // UHID_START, UHID_STOP, UHID_OPEN, UHID_CLOSE: nothing to do.
        return true;
    }
}

// Cuts a reply into 64-byte reports and queues them gapMs apart. A reply of 150 bytes gives three,
// the last with 22 bytes and 42 zeros. With now 1000, delay 20 and gap 2 they are due at 1020,
// 1022 and 1024, and lastDueMs becomes 1026: a following reply starts no earlier, which keeps the
// queue in due order.
void UhidCharger::schedule(const SimReply& reply, uint64_t now) {
    // The boot loader fills every report with 64 bytes of its stream; the
    // replies of one request follow one another.
    uint64_t due = std::max(now + reply.delayMs, lastDueMs);
    for (size_t at = 0; at < reply.bytes.size(); at += REPORT_DATA_BYTES) {
        PendingInput report;
        report.dueMs = due;
        report.data.assign(REPORT_DATA_BYTES, 0);
        const size_t n = std::min<size_t>(REPORT_DATA_BYTES, reply.bytes.size() - at);
        std::copy(reply.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  reply.bytes.begin() + static_cast<std::ptrdiff_t>(at + n), report.data.begin());
        input.push_back(std::move(report));
        due += reply.gapMs;
    }
    lastDueMs = due;
}

// Relies on the due order: the first report not yet due ends the loop, and those sent are erased
// together. After a failed write the queue is left as it is, since run() then ends.
bool UhidCharger::sendDueInput(uint64_t now) {
    size_t sent = 0;
    for (; sent < input.size() && input[sent].dueMs <= now; ++sent) {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<uint16_t>(input[sent].data.size());
        std::memcpy(event.u.input2.data, input[sent].data.data(), input[sent].data.size());
        if (!writeEvent(uhidFd, event))
            return false;
    }
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(sent));
    return true;
}

// Looks through sysfs for the device whose HID_UNIQ line equals ours. The whole line is compared,
// so a uniq ending in 12 doesn't match one ending in 123. config.uniq must be non-empty and differ
// between running devices, or another device's node could be returned.
std::string UhidCharger::hidrawNode() const {
    const std::string root = "/sys/class/hidraw";
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr)
        return std::string();
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 6, "hidraw") != 0)
            continue;
        std::ifstream uevent(root + "/" + name + "/device/uevent");
        for (std::string line; std::getline(uevent, line);)
            if (line == "HID_UNIQ=" + config.uniq)
                found = "/dev/" + name;
        if (!found.empty())
            break;
    }
    ::closedir(dir);
    return found;
}

// Looks at least once, even with a timeout of 0, then about every 10 ms. An empty string means the
// time ran out.
std::string UhidCharger::waitForNode(uint32_t timeoutMs) const {
    const uint64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        const std::string node = hidrawNode();
        // devtmpfs makes the node a moment after sysfs lists it.
        if (!node.empty() && ::access(node.c_str(), F_OK) == 0)
            return node;
        if (nowMs() >= deadline)
            return std::string();
        ::usleep(10000);
    }
}

uint32_t UhidCharger::outputReports() const {
    std::lock_guard<std::mutex> lock(mutex);
    return outputs;
}

uint32_t UhidCharger::violations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return broken;
}

// Returns a copy made under the lock; empty while no report has broken the format.
std::string UhidCharger::firstViolation() const {
    std::lock_guard<std::mutex> lock(mutex);
    return firstBroken;
}

// True only for a pull-out by unplugAt, not after a plain stop().
bool UhidCharger::unplugged() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pulledOut;
}
