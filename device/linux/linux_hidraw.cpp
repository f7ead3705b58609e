// The hidraw backend: sysfs for discovery, the node for reports, and a writer
// thread per handle (hidrawwriter.h) that keeps a write within the time the
// caller gave it.
#include "linux_hidraw.h"

#include "hidlink.h"
#include "hidrawwriter.h"
#include "linkclock.h"
#include "reportdescriptor.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

constexpr char NODE_PREFIX[] = "hidraw";
// The kernel caps report descriptors at 4 KiB and uevent files are small;
// anything larger than this is not what we are looking for.
constexpr size_t MAX_SYSFS_FILE_BYTES = 64 * 1024;

// error gets errno when the system refused, EFBIG for a file too large.
bool readSmallFile(const std::string& path, std::vector<uint8_t>& out, int& error) {
    out.clear();
    error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (r == 0)
            break;
        out.insert(out.end(), chunk, chunk + r);
        if (out.size() > MAX_SYSFS_FILE_BYTES) {
            error = EFBIG;
            break;
        }
    }
    ::close(fd);
    return error == 0;
}

// "hidraw" followed by decimal digits only; gives the number for ordering.
bool nodeNumber(const std::string& name, unsigned long& number) {
    const size_t prefixLength = sizeof NODE_PREFIX - 1;
    if (name.size() <= prefixLength || name.compare(0, prefixLength, NODE_PREFIX) != 0)
        return false;
    number = 0;
    for (size_t i = prefixLength; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 1000000)
            return false;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return true;
}

// One hexadecimal field of HID_ID, 1 to 8 digits.
bool hexField(const std::string& text, size_t begin, size_t end, uint32_t& value) {
    if (end <= begin || end - begin > 8)
        return false;
    value = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    return true;
}

// The HID_ID line of a HID device's uevent: bus:vendor:product in hex,
// for example HID_ID=0003:00000483:00005750.
constexpr char HID_ID_KEY[] = "HID_ID=";
constexpr size_t HID_ID_KEY_LENGTH = sizeof HID_ID_KEY - 1;

bool parseHidId(const std::vector<uint8_t>& uevent, HidAttributes& out) {
    const std::string text(uevent.begin(), uevent.end());
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        if (text.compare(lineStart, HID_ID_KEY_LENGTH, HID_ID_KEY) == 0) {
            const size_t busBegin = lineStart + HID_ID_KEY_LENGTH;
            const size_t firstColon = text.find(':', busBegin);
            if (firstColon == std::string::npos || firstColon >= lineEnd)
                return false;
            const size_t secondColon = text.find(':', firstColon + 1);
            if (secondColon == std::string::npos || secondColon >= lineEnd)
                return false;
            uint32_t bus, vendor, product;
            if (!hexField(text, busBegin, firstColon, bus) ||
                !hexField(text, firstColon + 1, secondColon, vendor) ||
                !hexField(text, secondColon + 1, lineEnd, product) || vendor > 0xFFFF || product > 0xFFFF)
                return false;
            out.vendorId = static_cast<uint16_t>(vendor);
            out.productId = static_cast<uint16_t>(product);
            return true;
        }
        lineStart = lineEnd + 1;
    }
    return false;
}

// error stays 0 when the descriptor was read but is not one we understand.
bool readDescriptor(const std::string& sysfsDevice, ReportDescriptorSummary& summary, int& error) {
    std::vector<uint8_t> bytes;
    if (!readSmallFile(sysfsDevice + "/report_descriptor", bytes, error))
        return false;
    return parseReportDescriptor(bytes.data(), bytes.size(), summary);
}

// Every event that ends a wait for a report: data, or the node going away.
constexpr short READ_ENDING_EVENTS = POLLIN | POLLHUP | POLLERR | POLLNVAL;

} // namespace

LinuxHidraw::LinuxHidraw(std::string sysfsRoot_, std::string devRoot_)
    : sysfsRoot(std::move(sysfsRoot_)), devRoot(std::move(devRoot_)) {}

LinuxHidraw::~LinuxHidraw() {
    for (auto& entry : handles)
        release(entry.second);
}

void LinuxHidraw::release(Handle& h) {
    if (h.writer)
        h.writer->stop();
    if (h.fd >= 0) {
        // The writer's duplicate shares the lock and may close a little later
        // (after a write still in the kernel): the charger is free now, as it
        // is on Windows once the handle is closed.
        ::flock(h.fd, LOCK_UN);
        ::close(h.fd);
    }
}

void LinuxHidraw::reportErrno(const char* operation, const std::string& path, int code) const {
    reportFailure(HidFailure{operation, path, code, std::generic_category().message(code)});
}

void LinuxHidraw::reportTransferFailure(Handle& h, const char* operation, int code) {
    // A charger pulled out fails every later try of the wait it is in; one
    // line tells what happened.
    if (h.failureReported)
        return;
    h.failureReported = true;
    reportErrno(operation, h.path, code);
}

bool LinuxHidraw::beginEnumeration() {
    snapshot.clear();
    DIR* dir = ::opendir(sysfsRoot.c_str());
    if (dir == nullptr) {
        reportErrno("list HID interfaces", sysfsRoot, errno);
        return false;
    }
    std::vector<std::pair<unsigned long, std::string>> found;
    while (const dirent* entry = ::readdir(dir)) {
        unsigned long number;
        if (nodeNumber(entry->d_name, number))
            found.emplace_back(number, entry->d_name);
    }
    ::closedir(dir);
    // Directory order is arbitrary, and which of two chargers is taken must not
    // hang on it: node order is the order the kernel found the interfaces.
    std::sort(found.begin(), found.end());
    for (auto& f : found)
        snapshot.push_back(f.second);
    return true;
}

void LinuxHidraw::endEnumeration() {
    snapshot.clear();
}

bool LinuxHidraw::interfaceAt(uint32_t index) {
    return index < snapshot.size();
}

bool LinuxHidraw::devicePath(uint32_t index, std::string& path) {
    if (index >= snapshot.size())
        return false;
    path = devRoot + "/" + snapshot[index];
    return true;
}

std::string LinuxHidraw::sysfsDeviceFor(const std::string& path) const {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    unsigned long number;
    if (!nodeNumber(name, number))
        return std::string();
    return sysfsRoot + "/" + name + "/device";
}

LinuxHidraw::Handle* LinuxHidraw::find(HidHandle handle) {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : &it->second;
}

HidHandle LinuxHidraw::openForProbe(const std::string& path) {
    // Probing needs no access to the node itself (like opening without access
    // rights on Windows): it must exist, and sysfs says the rest.
    const std::string sysfsDevice = sysfsDeviceFor(path);
    struct stat st;
    if (sysfsDevice.empty())
        return NO_HID_HANDLE;
    if (::stat(path.c_str(), &st) != 0) {
        reportErrno("probe", path, errno);
        return NO_HID_HANDLE;
    }
    if (::stat(sysfsDevice.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return NO_HID_HANDLE;
    Handle h;
    h.path = path;
    h.sysfsDevice = sysfsDevice;
    handles.emplace(nextHandle, h);
    return nextHandle++;
}

bool LinuxHidraw::attributes(HidHandle handle, HidAttributes& out) {
    const Handle* h = find(handle);
    if (h == nullptr)
        return false;
    std::vector<uint8_t> uevent;
    int error = 0;
    if (!readSmallFile(h->sysfsDevice + "/uevent", uevent, error)) {
        reportErrno("read uevent", h->sysfsDevice + "/uevent", error);
        return false;
    }
    return parseHidId(uevent, out);
}

bool LinuxHidraw::capabilities(HidHandle handle, HidCapabilities& out) {
    const Handle* h = find(handle);
    if (h == nullptr)
        return false;
    ReportDescriptorSummary summary;
    int error = 0;
    if (!readDescriptor(h->sysfsDevice, summary, error)) {
        if (error != 0)
            reportErrno("read report descriptor", h->sysfsDevice + "/report_descriptor", error);
        return false;
    }
    const ReportCollection* charger = findCollection(summary, REQUIRED_USAGE_PAGE, REQUIRED_USAGE);
    if (charger != nullptr && ::faccessat(AT_FDCWD, h->path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        // Windows would find the charger and then fail to open it; here a node
        // the user may not read and write is skipped while probing, so that
        // another charger can still be taken. Only chargers are looked at this
        // closely: the keyboards and mice the user cannot open stay quiet.
        reportErrno("open for reading and writing", h->path, errno);
        return false;
    }
    const ReportCollection& chosen = charger != nullptr ? *charger : summary.collections.front();
    out.usagePage = chosen.usagePage;
    out.usage = chosen.usage;
    out.inputReportLength = chosen.inputReportLength;
    out.outputReportLength = chosen.outputReportLength;
    return true;
}

void LinuxHidraw::closeHandle(HidHandle handle) {
    auto it = handles.find(handle);
    if (it == handles.end())
        return;
    release(it->second);
    handles.erase(it);
}

HidHandle LinuxHidraw::openForIo(const std::string& path) {
    // The read framing depends on whether the device numbers its reports.
    const std::string sysfsDevice = sysfsDeviceFor(path);
    if (sysfsDevice.empty())
        return NO_HID_HANDLE;
    ReportDescriptorSummary summary;
    int error = 0;
    if (!readDescriptor(sysfsDevice, summary, error)) {
        if (error != 0)
            reportErrno("read report descriptor", sysfsDevice + "/report_descriptor", error);
        return NO_HID_HANDLE;
    }
    // Blocking: a read is only made once poll saw a report (each open file of
    // a hidraw node has its own queue, so no one else can take it), and hidraw
    // would block a write anyway.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reportErrno("open for reading and writing", path, errno);
        return NO_HID_HANDLE;
    }
    // hidraw lets any number of programs open a node, and each would take the
    // other's replies for its own. The lock is on this open (kept through the
    // writer's duplicate descriptor), so a second open is refused even in the
    // same process, and it goes with closeHandle or the end of the process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            reportFailure(HidFailure{"open for reading and writing", path, code, HID_BUSY_REASON, true});
        else
            reportErrno("lock for this program alone", path, code);
        return NO_HID_HANDLE;
    }
    Handle h;
    h.fd = fd;
    h.path = path;
    h.sysfsDevice = sysfsDevice;
    h.usesReportIds = summary.usesReportIds;
    handles.emplace(nextHandle, h);
    return nextHandle++;
}

LinuxHidraw::Outcome LinuxHidraw::readNow(Handle& h, uint8_t* buffer, uint32_t length, uint32_t& count) {
    // hidraw hands up a report of a device without report IDs without an ID
    // byte; the layer above expects the Windows form, ID 0 first.
    const uint32_t skip = h.usesReportIds ? 0 : 1;
    if (length <= skip)
        return Outcome::Failed;
    for (;;) {
        const ssize_t r = ::read(h.fd, buffer + skip, length - skip);
        if (r > 0) {
            if (skip)
                buffer[0] = 0;
            count = static_cast<uint32_t>(r) + skip;
            return Outcome::Done;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Outcome::WouldBlock;
        // EIO once the device was removed; 0 is no report at all.
        reportTransferFailure(h, "read", r < 0 ? errno : EIO);
        return Outcome::Failed;
    }
}

HidStart LinuxHidraw::startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                                uint32_t& count) {
    Handle* h = find(handle);
    if (h == nullptr || h->fd < 0 || h->transfer.pending)
        return HidStart::Failed;
    pollfd p{h->fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r > 0 && (p.revents & READ_ENDING_EVENTS)) {
        switch (readNow(*h, buffer, length, count)) {
        case Outcome::Done:
            return HidStart::Completed;
        case Outcome::Failed:
            return HidStart::Failed;
        case Outcome::WouldBlock:
            break;
        }
    }
    Transfer t;
    t.pending = true;
    t.isRead = true;
    t.readBuffer = buffer;
    t.length = length;
    t.record = &record;
    h->transfer = t;
    return HidStart::Pending;
}

HidStart LinuxHidraw::startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length,
                                 HidCompletion& record, uint32_t&) {
    // hidraw takes the report ID first in every write, 0 for a device without IDs.
    Handle* h = find(handle);
    if (h == nullptr || h->fd < 0 || h->transfer.pending || length == 0)
        return HidStart::Failed;
    if (!h->writer) {
        int error = 0;
        h->writer = HidrawWriter::start(h->fd, error);
        if (!h->writer) {
            reportErrno("start writing", h->path, error);
            return HidStart::Failed;
        }
    }
    Transfer t;
    t.pending = true;
    t.writeTicket = h->writer->post(buffer, length);
    t.record = &record;
    h->transfer = t;
    return HidStart::Pending;
}

bool LinuxHidraw::waitPending(HidHandle handle, uint32_t timeoutMs) {
    Handle* h = find(handle);
    if (h == nullptr || h->fd < 0 || !h->transfer.pending)
        return false;
    Transfer& t = h->transfer;
    if (!t.isRead) {
        uint32_t count = 0;
        int error = 0;
        switch (h->writer->wait(t.writeTicket, timeoutMs, count, error)) {
        case HidrawWriter::Wait::Done:
            t.record->transferred = count;
            t = Transfer{};
            return true;
        case HidrawWriter::Wait::Failed:
            // ENODEV once the device was removed.
            t = Transfer{};
            reportTransferFailure(*h, "write", error);
            return false;
        case HidrawWriter::Wait::TimedOut:
            return false;
        }
        return false;
    }
    const uint64_t deadline = systemClock().nowMs() + timeoutMs;
    for (;;) {
        const uint64_t now = systemClock().nowMs();
        const int remaining =
            now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 1u << 30));
        pollfd p{h->fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remaining);
        if (r < 0) {
            if (errno == EINTR && remaining > 0)
                continue;
            return false;
        }
        if (r == 0)
            return false; // timed out; nothing was queued, nothing stays outstanding in the kernel
        if ((p.revents & READ_ENDING_EVENTS) == 0)
            continue;
        // A report, or the node is gone (POLLHUP, POLLERR): hidraw still hands
        // up the reports queued before the unplug, then fails the read with
        // EIO. Either way the read returns at once; waiting on would spin.
        uint32_t count = 0;
        const Outcome o = readNow(*h, t.readBuffer, t.length, count);
        if (o == Outcome::Done) {
            t.record->transferred = count;
            t = Transfer{};
            return true;
        }
        if (o == Outcome::Failed)
            return false;
        if (remaining == 0)
            return false;
    }
}

void LinuxHidraw::cancelAll(HidHandle handle) {
    // Read bytes move only inside startRead and waitPending on the caller's
    // thread, and the writer works on a copy and never touches a record, so
    // forgetting the transfer is all it takes: once this returns, nothing can
    // write into its buffer or record.
    Handle* h = find(handle);
    if (h == nullptr)
        return;
    if (h->transfer.pending && !h->transfer.isRead && h->writer)
        h->writer->drop(h->transfer.writeTicket);
    h->transfer = Transfer{};
}

std::unique_ptr<HidPlatform> makeSystemHidPlatform() {
    return std::make_unique<LinuxHidraw>();
}
