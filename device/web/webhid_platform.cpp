/*
 * Carries out the HidPlatform calls in the browser by passing them to the page's voltrimWebHid
 * object through small JavaScript shims. Enumeration comes first and yields paths; a path opens a
 * handle for probing or for I/O, and the number the page returns becomes the key in the handles
 * map. A transfer starts with startRead or startWrite, and one left pending is finished by
 * waitPending or dropped by cancelAll. The asynchronous shims suspend the C++ code while the page
 * runs on, so state looked up before such a call may have changed after it.
 */
#include "webhid_platform.h"

#include <emscripten.h>

#include <memory>
#include <string>

namespace {

// clang-format off
EM_ASYNC_JS(int, webhidEnumerate, (), {
    return (await voltrimWebHid.enumerate()) ? 1 : 0;
});
EM_JS(void, webhidRelease, (), { voltrimWebHid.release(); });
EM_JS(int, webhidCount, (), { return voltrimWebHid.count(); });
// Writes the path of the device at index into out (capacity bytes, NUL included); its length, -1 when none.
EM_JS(int, webhidPath, (int index, char* out, int capacity), {
    const path = voltrimWebHid.path(index);
    if (!path || lengthBytesUTF8(path) >= capacity) return -1;
    stringToUTF8(path, out, capacity);
    return lengthBytesUTF8(path);
});
EM_JS(int, webhidProbe, (const char* path), { return voltrimWebHid.probe(UTF8ToString(path)); });
// The pointer arrives as a byte address while HEAPU16 counts in 2-byte units, hence the shift:
// address 1000 is element 500. The caller must supply room for two values, vendor ID first.
EM_JS(int, webhidAttributes, (int handle, uint16_t* out), {
    const ids = voltrimWebHid.attributes(handle);
    if (!ids) return 0;
    HEAPU16[out >> 1] = ids[0];
    HEAPU16[(out >> 1) + 1] = ids[1];
    return 1;
});
// HEAPU32 counts in 4-byte units, so address 1000 is element 250. The order of the four values is
// a contract with capabilities(): usage page, usage, input length, output length.
EM_JS(int, webhidCapabilities, (int handle, uint32_t* out), {
    const caps = voltrimWebHid.capabilities(handle);
    if (!caps) return 0;
    for (let i = 0; i < 4; ++i) HEAPU32[(out >> 2) + i] = caps[i];
    return 1;
});
EM_JS(void, webhidClose, (int handle), { voltrimWebHid.close(handle); });
EM_ASYNC_JS(int, webhidOpenIo, (const char* path), {
    return await voltrimWebHid.openIo(UTF8ToString(path));
});
EM_JS(int, webhidStartRead, (int handle), { return voltrimWebHid.startRead(handle); });
EM_JS(int, webhidTake, (int handle, uint8_t* buffer, uint32_t length), {
    return voltrimWebHid.take(handle, buffer, length);
});
EM_JS(int, webhidStartWrite, (int handle, const uint8_t* buffer, uint32_t length), {
    return voltrimWebHid.startWrite(handle, buffer, length);
});
EM_ASYNC_JS(int, webhidWaitPending, (int handle, uint32_t timeoutMs), {
    return await voltrimWebHid.waitPending(handle, timeoutMs);
});
EM_JS(void, webhidCancel, (int handle), { voltrimWebHid.cancel(handle); });
// The last failure the browser gave, as "operation\npath\nreason" in out.
EM_JS(void, webhidLastFailure, (char* out, int capacity), {
    const f = voltrimWebHid.lastFailure();
    stringToUTF8(f.operation + '\n' + f.path + '\n' + f.reason, out, capacity);
});
// clang-format on

constexpr int PATH_CAPACITY = 64;
// stringToUTF8 cuts the text to fit, NUL included, so an overlong message loses the end of its
// reason first.
constexpr int FAILURE_CAPACITY = 512;

} // namespace

WebHidPlatform::~WebHidPlatform() {
    for (const auto& entry : handles)
        webhidClose(static_cast<int>(entry.first));
}

// The pointer holds until the entry is erased; other insertions and erasures in a std::map don't
// move it.
WebHidPlatform::Handle* WebHidPlatform::find(HidHandle handle) {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : &it->second;
}

void WebHidPlatform::reportBrowserFailure() {
    char text[FAILURE_CAPACITY] = {};
    webhidLastFailure(text, FAILURE_CAPACITY);
    const std::string all = text;
    const size_t path = all.find('\n');
    // Only the first two line breaks separate fields, so a reason may contain more. With
    // "open\nabc\ngone" the breaks are at 4 and 8, and the path is the 3 characters from 5.
    const size_t reason = path == std::string::npos ? std::string::npos : all.find('\n', path + 1);
    if (reason == std::string::npos)
        return;
    HidFailure failure;
    failure.operation = all.substr(0, path);
    failure.path = all.substr(path + 1, reason - path - 1);
    failure.reason = all.substr(reason + 1);
    reportFailure(failure);
}

void WebHidPlatform::reportTransferFailure(Handle& h) {
    if (h.failureReported)
        return;
    h.failureReported = true;
    reportBrowserFailure();
}

bool WebHidPlatform::beginEnumeration() {
    if (webhidEnumerate() != 0)
        return true;
    reportBrowserFailure();
    return false;
}

void WebHidPlatform::endEnumeration() {
    webhidRelease();
}

bool WebHidPlatform::interfaceAt(uint32_t index) {
    return index < static_cast<uint32_t>(webhidCount());
}

bool WebHidPlatform::devicePath(uint32_t index, std::string& path) {
    char text[PATH_CAPACITY] = {};
    // A path must fit with its NUL: 63 UTF-8 bytes pass, 64 fail. On failure the caller's string
    // stays as it was.
    if (index >= static_cast<uint32_t>(webhidCount()) ||
        webhidPath(static_cast<int>(index), text, PATH_CAPACITY) < 0)
        return false;
    path = text;
    return true;
}

HidHandle WebHidPlatform::openForProbe(const std::string& path) {
    const int handle = webhidProbe(path.c_str());
    if (handle < 0)
        return NO_HID_HANDLE;
    // The default entry has io false, which makes startRead and startWrite refuse a probe handle.
    handles[handle] = Handle{};
    return handle;
}

bool WebHidPlatform::attributes(HidHandle handle, HidAttributes& out) {
    uint16_t ids[2] = {};
    if (find(handle) == nullptr || webhidAttributes(static_cast<int>(handle), ids) == 0)
        return false;
    out.vendorId = ids[0];
    out.productId = ids[1];
    return true;
}

bool WebHidPlatform::capabilities(HidHandle handle, HidCapabilities& out) {
    uint32_t caps[4] = {};
    if (find(handle) == nullptr || webhidCapabilities(static_cast<int>(handle), caps) == 0)
        return false;
    out.usagePage = static_cast<uint16_t>(caps[0]);
    out.usage = static_cast<uint16_t>(caps[1]);
    out.inputReportLength = caps[2];
    out.outputReportLength = caps[3];
    return true;
}

void WebHidPlatform::closeHandle(HidHandle handle) {
    // The browser is told only if the entry existed, so closing a handle twice or closing an
    // unknown one does nothing.
    if (handles.erase(handle) != 0)
        webhidClose(static_cast<int>(handle));
}

HidHandle WebHidPlatform::openForIo(const std::string& path) {
    const int handle = webhidOpenIo(path.c_str());
    if (handle < 0) {
        reportBrowserFailure();
        return NO_HID_HANDLE;
    }
    Handle h;
    h.io = true;
    handles[handle] = h;
    return handle;
}

HidStart WebHidPlatform::startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                                   uint32_t& count) {
    Handle* h = find(handle);
    // Reads and writes share the one transfer slot of a handle, so either is refused while the
    // other is pending.
    if (h == nullptr || !h->io || h->transfer.pending)
        return HidStart::Failed;
    const int started = webhidStartRead(static_cast<int>(handle));
    if (started < 0) {
        reportTransferFailure(*h);
        return HidStart::Failed;
    }
    // A result of 1 means a report is already there to take, and the read completes without a
    // wait; any other non-negative result leaves it pending.
    if (started == 1) {
        const int n = webhidTake(static_cast<int>(handle), buffer, length);
        if (n < 0)
            return HidStart::Failed;
        count = static_cast<uint32_t>(n);
        return HidStart::Completed;
    }
    // Only pointers are kept: buffer and record must stay valid until waitPending completes the
    // transfer or it is cancelled or closed.
    h->transfer = Transfer{true, true, buffer, length, &record};
    return HidStart::Pending;
}

HidStart WebHidPlatform::startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length,
                                    HidCompletion& record, uint32_t& count) {
    (void)count; // a write always completes later, through waitPending
    Handle* h = find(handle);
    if (h == nullptr || !h->io || h->transfer.pending)
        return HidStart::Failed;
    if (webhidStartWrite(static_cast<int>(handle), buffer, length) < 0) {
        reportTransferFailure(*h);
        return HidStart::Failed;
    }
    h->transfer = Transfer{true, false, nullptr, length, &record};
    return HidStart::Pending;
}

bool WebHidPlatform::waitPending(HidHandle handle, uint32_t timeoutMs) {
    Handle* h = find(handle);
    if (h == nullptr || !h->transfer.pending)
        return false;
    const int state = webhidWaitPending(static_cast<int>(handle), timeoutMs);
    // The wait gave the page's event loop its turn: look the handle up again.
    h = find(handle);
    // The handle may have been closed or its transfer cancelled during the wait; the caller's
    // buffer and record must then stay untouched.
    if (h == nullptr || !h->transfer.pending)
        return false;
    if (state < 0) {
        reportTransferFailure(*h);
        return false;
    }
    // On a time-out the transfer stays pending, so the caller can wait again or give it up with
    // cancelAll.
    if (state == 0)
        return false;
    Transfer& t = h->transfer;
    if (t.isRead) {
        const int n = webhidTake(static_cast<int>(handle), t.readBuffer, t.length);
        if (n < 0)
            return false;
        t.record->transferred = static_cast<uint32_t>(n);
    } else {
        // A finished write counts as whole: one started with 64 bytes reports 64.
        t.record->transferred = t.length;
    }
    // Frees the slot; without this the next start on the handle would fail.
    t = Transfer{};
    return true;
}

void WebHidPlatform::cancelAll(HidHandle handle) {
    if (Handle* h = find(handle)) {
        // Clearing the slot also makes a waitPending still suspended on this handle return false
        // when it resumes.
        h->transfer = Transfer{};
        webhidCancel(static_cast<int>(handle));
    }
}

std::unique_ptr<HidPlatform> makeSystemHidPlatform() {
    return std::make_unique<WebHidPlatform>();
}
