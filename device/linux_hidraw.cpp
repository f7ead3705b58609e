#include "linux_hidraw.h"

#include "linkclock.h"
#include "reportdescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

constexpr char NODE_PREFIX[] = "hidraw";
// The kernel caps report descriptors at 4 KiB and uevent files are small;
// anything larger than this is not what we are looking for.
constexpr size_t MAX_SYSFS_FILE_BYTES = 64 * 1024;

bool readSmallFile(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (r == 0)
            break;
        out.insert(out.end(), chunk, chunk + r);
        if (out.size() > MAX_SYSFS_FILE_BYTES) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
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
bool parseHidId(const std::vector<uint8_t>& uevent, HidAttributes& out) {
    const std::string text(uevent.begin(), uevent.end());
    static const std::string key = "HID_ID=";
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        if (text.compare(lineStart, key.size(), key) == 0) {
            const size_t busBegin = lineStart + key.size();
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

bool readDescriptor(const std::string& sysfsDevice, ReportDescriptorSummary& summary) {
    std::vector<uint8_t> bytes;
    if (!readSmallFile(sysfsDevice + "/report_descriptor", bytes))
        return false;
    return parseReportDescriptor(bytes.data(), bytes.size(), summary);
}

} // namespace

LinuxHidraw::LinuxHidraw(std::string sysfsRoot_, std::string devRoot_)
    : sysfsRoot(std::move(sysfsRoot_)), devRoot(std::move(devRoot_)) {}

LinuxHidraw::~LinuxHidraw() {
    for (auto& entry : handles)
        if (entry.second.fd >= 0)
            ::close(entry.second.fd);
}

bool LinuxHidraw::beginEnumeration() {
    snapshot.clear();
    DIR* dir = ::opendir(sysfsRoot.c_str());
    if (dir == nullptr)
        return false;
    std::vector<std::pair<unsigned long, std::string>> found;
    while (const dirent* entry = ::readdir(dir)) {
        unsigned long number;
        if (nodeNumber(entry->d_name, number))
            found.emplace_back(number, entry->d_name);
    }
    ::closedir(dir);
    // Directory order is arbitrary; node order is the order the kernel found the interfaces.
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
    if (sysfsDevice.empty() || ::stat(path.c_str(), &st) != 0 || ::stat(sysfsDevice.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return NO_HID_HANDLE;
    Handle h;
    h.sysfsDevice = sysfsDevice;
    handles.emplace(nextHandle, h);
    return nextHandle++;
}

bool LinuxHidraw::attributes(HidHandle handle, HidAttributes& out) {
    const Handle* h = find(handle);
    std::vector<uint8_t> uevent;
    return h != nullptr && readSmallFile(h->sysfsDevice + "/uevent", uevent) && parseHidId(uevent, out);
}

bool LinuxHidraw::capabilities(HidHandle handle, HidCapabilities& out) {
    const Handle* h = find(handle);
    ReportDescriptorSummary summary;
    if (h == nullptr || !readDescriptor(h->sysfsDevice, summary))
        return false;
    out.usagePage = summary.usagePage;
    out.usage = summary.usage;
    out.inputReportLength = summary.inputReportLength;
    out.outputReportLength = summary.outputReportLength;
    return true;
}

void LinuxHidraw::closeHandle(HidHandle handle) {
    auto it = handles.find(handle);
    if (it == handles.end())
        return;
    if (it->second.fd >= 0)
        ::close(it->second.fd);
    handles.erase(it);
}

HidHandle LinuxHidraw::openForIo(const std::string& path) {
    // The read framing depends on whether the device numbers its reports.
    const std::string sysfsDevice = sysfsDeviceFor(path);
    ReportDescriptorSummary summary;
    if (sysfsDevice.empty() || !readDescriptor(sysfsDevice, summary))
        return NO_HID_HANDLE;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // The commonest cause is a node the user may not open (no udev rule).
        const int code = errno;
        reportFailure({"open for reading and writing", path, code, std::generic_category().message(code)});
        return NO_HID_HANDLE;
    }
    Handle h;
    h.fd = fd;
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
        // EIO after the device was removed; 0 is no report at all.
        return Outcome::Failed;
    }
}

LinuxHidraw::Outcome LinuxHidraw::writeNow(Handle& h, const uint8_t* buffer, uint32_t length,
                                           uint32_t& count) {
    // hidraw takes the report ID first in every write, 0 for a device without IDs.
    if (length == 0)
        return Outcome::Failed;
    for (;;) {
        const ssize_t r = ::write(h.fd, buffer, length);
        if (r > 0) {
            count = static_cast<uint32_t>(r);
            return Outcome::Done;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Outcome::WouldBlock;
        // ENODEV after the device was removed.
        return Outcome::Failed;
    }
}

HidStart LinuxHidraw::startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                                uint32_t& count) {
    Handle* h = find(handle);
    if (h == nullptr || h->fd < 0 || h->transfer.pending)
        return HidStart::Failed;
    switch (readNow(*h, buffer, length, count)) {
    case Outcome::Done:
        return HidStart::Completed;
    case Outcome::Failed:
        return HidStart::Failed;
    case Outcome::WouldBlock:
        break;
    }
    h->transfer = Transfer{true, true, buffer, nullptr, length, &record};
    return HidStart::Pending;
}

HidStart LinuxHidraw::startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length,
                                 HidCompletion& record, uint32_t& count) {
    Handle* h = find(handle);
    if (h == nullptr || h->fd < 0 || h->transfer.pending)
        return HidStart::Failed;
    switch (writeNow(*h, buffer, length, count)) {
    case Outcome::Done:
        return HidStart::Completed;
    case Outcome::Failed:
        return HidStart::Failed;
    case Outcome::WouldBlock:
        break;
    }
    h->transfer = Transfer{true, false, nullptr, buffer, length, &record};
    return HidStart::Pending;
}

bool LinuxHidraw::waitPending(HidHandle handle, uint32_t timeoutMs) {
    Handle* h = find(handle);
    if (h == nullptr || h->fd < 0 || !h->transfer.pending)
        return false;
    Transfer& t = h->transfer;
    const short wanted = t.isRead ? POLLIN : POLLOUT;
    const uint64_t deadline = systemClock().nowMs() + timeoutMs;
    for (;;) {
        const uint64_t now = systemClock().nowMs();
        const int remaining =
            now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 1u << 30));
        pollfd p{h->fd, wanted, 0};
        const int r = ::poll(&p, 1, remaining);
        if (r < 0) {
            if (errno == EINTR && remaining > 0)
                continue;
            return false;
        }
        if (r == 0)
            return false; // timed out; nothing was queued, nothing stays outstanding in the kernel
        if (p.revents & wanted) {
            uint32_t count = 0;
            const Outcome o = t.isRead ? readNow(*h, t.readBuffer, t.length, count)
                                       : writeNow(*h, t.writeBuffer, t.length, count);
            if (o == Outcome::Done) {
                t.record->transferred = count;
                t = Transfer{};
                return true;
            }
            if (o == Outcome::Failed)
                return false;
            // Readiness without data (another reader took it): wait on.
            if (remaining == 0)
                return false;
            continue;
        }
        // POLLHUP / POLLERR / POLLNVAL without data: the device is gone.
        return false;
    }
}

void LinuxHidraw::cancelAll(HidHandle handle) {
    // Bytes move only inside startRead/startWrite/waitPending on the caller's
    // thread, so forgetting the transfer is all it takes: once this returns,
    // nothing can write into its buffer or record.
    if (Handle* h = find(handle))
        h->transfer = Transfer{};
}
