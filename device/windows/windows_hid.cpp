// The Windows backend on SetupAPI, hid.dll and overlapped file I/O.
//
// A transfer's OVERLAPPED and event live in this backend's handle table, never
// in the HidCompletion the caller passes, and the caller's buffer is handed to
// ReadFile/WriteFile. So the only thing a late completion could touch is the
// caller's buffer, and every path that gives a pending transfer up ends in
// settle(): CancelIoEx asks the system to stop it, and GetOverlappedResult(...,
// TRUE) returns only once the system has completed it, cancelled or not. After
// that nothing of the transfer is left in the system; the buffer and record are
// the caller's again. cancelAll, closeHandle and the destructor all go through
// settle(); waitPending gives a transfer up only after the system completed it.
//
// A read can complete in the system just as its caller stops waiting. That report
// has left the device's queue and will not come again, so settle() keeps a copy
// (the buffer is still the transfer's while settle() runs) and the next read
// completes at once with it, as it would have had the cancel come first.
#include "windows_hid.h"

#include "linkclock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <setupapi.h>
// mingw-w64's hid.dll headers lack C linkage of their own.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <utility>
#include <vector>

namespace {

// A device path is at most 32767 UTF-16 units long; a detail record that claims
// more than that is not one we read.
constexpr DWORD MAX_DETAIL_BYTES =
    offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + 32768 * sizeof(WCHAR);

bool toUtf8(const wchar_t* text, size_t length, std::string& out) {
    out.clear();
    if (length == 0)
        return true;
    if (length > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // WC_ERR_INVALID_CHARS: a lone surrogate fails instead of turning into U+FFFD,
    // which would name another file.
    const int wide = static_cast<int>(length);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    out.resize(static_cast<size_t>(bytes));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, wide, &out[0], bytes, nullptr, nullptr) ==
           bytes;
}

bool toWide(const std::string& text, std::wstring& out) {
    out.clear();
    // A NUL would end the path early on the way into Windows and open another file.
    if (text.empty() || text.find('\0') != std::string::npos || text.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const int bytes = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
    if (wide <= 0)
        return false;
    out.resize(static_cast<size_t>(wide));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, &out[0], wide) == wide;
}

// The system's words for code, in UTF-8, without the line break FormatMessage ends them with.
std::string systemText(DWORD code) {
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, text, static_cast<DWORD>(sizeof text / sizeof text[0]), nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
        --length;
    std::string out;
    if (length == 0 || !toUtf8(text, length, out)) {
        char fallback[48];
        std::snprintf(fallback, sizeof fallback, "system error %lu", static_cast<unsigned long>(code));
        out = fallback;
    }
    return out;
}

} // namespace

struct WindowsHid::Enumeration {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    GUID hidGuid{};
};

struct WindowsHid::Direction {
    OVERLAPPED overlapped{};
    HANDLE event = nullptr;          // manual reset; ReadFile/WriteFile clear it, completion sets it
    bool pending = false;            // a transfer is in the system's hands
    HidCompletion* record = nullptr; // the caller's record of the pending transfer
    const uint8_t* buffer = nullptr; // the caller's buffer of the pending transfer
};

struct WindowsHid::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string path;
    bool io = false; // opened for reading and writing; a probe handle moves no reports
    Direction read;
    Direction write;
    std::vector<uint8_t> salvaged; // a report that completed a read given up, for the next read
    bool failureReported = false;  // one transfer failure per handle reaches the sink
};

WindowsHid::WindowsHid() = default;

WindowsHid::~WindowsHid() {
    for (auto& entry : handles)
        release(*entry.second);
    handles.clear();
    endEnumeration();
}

void WindowsHid::fail(const char* operation, const std::string& path, unsigned long code) const {
    reportFailure({operation, path, static_cast<int>(code), systemText(code)});
}

void WindowsHid::transferFailed(Handle& h, const char* operation, unsigned long code) const {
    // A charger pulled out fails every later try of the wait it is in, a few
    // milliseconds apart; one line tells what happened.
    if (h.failureReported)
        return;
    h.failureReported = true;
    fail(operation, h.path, code);
}

WindowsHid::Handle* WindowsHid::find(HidHandle handle) {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : it->second.get();
}

HidHandle WindowsHid::keep(std::unique_ptr<Handle> handle) {
    const HidHandle id = nextHandle++;
    handles.emplace(id, std::move(handle));
    return id;
}

bool WindowsHid::beginEnumeration() {
    endEnumeration();
    auto list = std::make_unique<Enumeration>();
    HidD_GetHidGuid(&list->hidGuid);
    list->set = SetupDiGetClassDevsW(&list->hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list->set == INVALID_HANDLE_VALUE) {
        fail("list the HID interfaces", std::string(), GetLastError());
        return false;
    }
    enumeration = std::move(list);
    return true;
}

void WindowsHid::endEnumeration() {
    if (!enumeration)
        return;
    SetupDiDestroyDeviceInfoList(enumeration->set);
    enumeration.reset();
}

bool WindowsHid::interfaceAt(uint32_t index) {
    if (!enumeration)
        return false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (SetupDiEnumDeviceInterfaces(enumeration->set, nullptr, &enumeration->hidGuid, index, &data))
        return true;
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_ITEMS)
        fail("list the HID interfaces", std::string(), code);
    return false;
}

bool WindowsHid::devicePath(uint32_t index, std::string& path) {
    if (!enumeration)
        return false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(enumeration->set, nullptr, &enumeration->hidGuid, index, &data)) {
        fail("list the HID interfaces", std::string(), GetLastError());
        return false;
    }
    // The first call only learns the size; it fails by design.
    DWORD required = 0;
    if (SetupDiGetDeviceInterfaceDetailW(enumeration->set, &data, nullptr, 0, &required, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        const DWORD code = GetLastError();
        fail("read an interface's path", std::string(), code != ERROR_SUCCESS ? code : ERROR_INVALID_DATA);
        return false;
    }
    constexpr DWORD fixedPart = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    if (required < fixedPart + sizeof(WCHAR) || required > MAX_DETAIL_BYTES) {
        fail("read an interface's path", std::string(), ERROR_INVALID_DATA);
        return false;
    }
    // DWORD storage: the record starts with a DWORD and must be aligned for it.
    std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // The size of the fixed part, as this process's structure has it (8 here, 6 in a 32-bit process).
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(enumeration->set, &data, detail, required, nullptr, nullptr)) {
        fail("read an interface's path", std::string(), GetLastError());
        return false;
    }
    // Never past the buffer, terminated or not.
    const size_t length = wcsnlen(detail->DevicePath, (required - fixedPart) / sizeof(WCHAR));
    if (length == 0 || !toUtf8(detail->DevicePath, length, path)) {
        fail("read an interface's path", std::string(), length == 0 ? ERROR_INVALID_DATA : GetLastError());
        return false;
    }
    return true;
}

HidHandle WindowsHid::openForProbe(const std::string& path) {
    std::wstring wide;
    if (!toWide(path, wide)) {
        fail("open for probing", path, GetLastError());
        return NO_HID_HANDLE;
    }
    // No access rights: attributes and capabilities need none, and so a device
    // that another program holds open (a keyboard, the charger in use) can still be looked at.
    const HANDLE file =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("open for probing", path, GetLastError());
        return NO_HID_HANDLE;
    }
    auto h = std::make_unique<Handle>();
    h->file = file;
    h->path = path;
    return keep(std::move(h));
}

bool WindowsHid::attributes(HidHandle handle, HidAttributes& out) {
    const Handle* h = find(handle);
    if (h == nullptr)
        return false;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(h->file, &attributes)) {
        fail("read the attributes", h->path, GetLastError());
        return false;
    }
    out.vendorId = attributes.VendorID;
    out.productId = attributes.ProductID;
    return true;
}

bool WindowsHid::capabilities(HidHandle handle, HidCapabilities& out) {
    const Handle* h = find(handle);
    if (h == nullptr)
        return false;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(h->file, &preparsed)) {
        fail("read the report descriptor", h->path, GetLastError());
        return false;
    }
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        // HidP_ calls give a status of their own and leave GetLastError alone.
        char text[64];
        std::snprintf(text, sizeof text, "HidP_GetCaps status 0x%08lX", static_cast<unsigned long>(status));
        reportFailure({"read the capabilities", h->path, static_cast<int>(status), text});
        return false;
    }
    out.usagePage = caps.UsagePage;
    out.usage = caps.Usage;
    out.inputReportLength = caps.InputReportByteLength;
    out.outputReportLength = caps.OutputReportByteLength;
    return true;
}

void WindowsHid::release(Handle& h) {
    if (h.io) {
        settle(h, h.read);
        settle(h, h.write);
        CloseHandle(h.read.event);
        CloseHandle(h.write.event);
    }
    CloseHandle(h.file);
}

void WindowsHid::closeHandle(HidHandle handle) {
    auto it = handles.find(handle);
    if (it == handles.end())
        return;
    release(*it->second);
    handles.erase(it);
}

HidHandle WindowsHid::openForIo(const std::string& path) {
    std::wstring wide;
    if (!toWide(path, wide)) {
        fail("open for reading and writing", path, GetLastError());
        return NO_HID_HANDLE;
    }
    auto h = std::make_unique<Handle>();
    h->path = path;
    // Share mode 0: one program per charger, each would take the other's
    // replies for its own. An open with access while this handle is open fails
    // with a sharing violation; probing (no access rights) still works.
    h->file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (h->file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            reportFailure(
                {"open for reading and writing", path, static_cast<int>(code), HID_BUSY_REASON, true});
        else
            fail("open for reading and writing", path, code);
        return NO_HID_HANDLE;
    }
    h->read.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    h->write.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (h->read.event == nullptr || h->write.event == nullptr) {
        fail("create a transfer event", path, GetLastError());
        if (h->read.event != nullptr)
            CloseHandle(h->read.event);
        if (h->write.event != nullptr)
            CloseHandle(h->write.event);
        CloseHandle(h->file);
        return NO_HID_HANDLE;
    }
    h->io = true;
    return keep(std::move(h));
}

HidStart WindowsHid::start(HidHandle handle, bool isRead, void* buffer, uint32_t length,
                           HidCompletion& record, uint32_t& count) {
    Handle* h = find(handle);
    if (h == nullptr || !h->io)
        return HidStart::Failed;
    Direction& d = isRead ? h->read : h->write;
    // Its OVERLAPPED still belongs to the system.
    if (d.pending)
        return HidStart::Failed;
    if (isRead && !h->salvaged.empty()) {
        count = static_cast<uint32_t>(std::min<size_t>(h->salvaged.size(), length));
        std::copy(h->salvaged.begin(), h->salvaged.begin() + count, static_cast<uint8_t*>(buffer));
        h->salvaged.clear();
        return HidStart::Completed;
    }
    d.overlapped = OVERLAPPED{};
    d.overlapped.hEvent = d.event;
    // No count pointer: on an overlapped handle the count is read from the OVERLAPPED.
    const BOOL done = isRead ? ReadFile(h->file, buffer, length, nullptr, &d.overlapped)
                             : WriteFile(h->file, buffer, length, nullptr, &d.overlapped);
    if (done) {
        DWORD moved = 0;
        if (!GetOverlappedResult(h->file, &d.overlapped, &moved, FALSE)) {
            transferFailed(*h, isRead ? "finish a read" : "finish a write", GetLastError());
            return HidStart::Failed;
        }
        count = moved;
        return HidStart::Completed;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) {
        transferFailed(*h, isRead ? "start a read" : "start a write", code);
        return HidStart::Failed;
    }
    d.pending = true;
    d.record = &record;
    d.buffer = static_cast<const uint8_t*>(buffer);
    return HidStart::Pending;
}

HidStart WindowsHid::startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                               uint32_t& count) {
    return start(handle, true, buffer, length, record, count);
}

HidStart WindowsHid::startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length,
                                HidCompletion& record, uint32_t& count) {
    // WriteFile takes a const buffer; the cast only lets one start() serve both directions.
    return start(handle, false, const_cast<uint8_t*>(buffer), length, record, count);
}

bool WindowsHid::waitPending(HidHandle handle, uint32_t timeoutMs) {
    Handle* h = find(handle);
    if (h == nullptr || !h->io || (!h->read.pending && !h->write.pending))
        return false;
    // The layer has one transfer under way at a time; should both directions be,
    // both must complete within the one time-out.
    const uint64_t deadline = systemClock().nowMs() + timeoutMs;
    for (Direction* d : {&h->read, &h->write}) {
        if (!d->pending)
            continue;
        const uint64_t now = systemClock().nowMs();
        // INFINITE is one below 2^32; a time-out never becomes it.
        const DWORD remaining =
            static_cast<DWORD>(std::min<uint64_t>(now >= deadline ? 0 : deadline - now, INFINITE - 1));
        const DWORD waited = WaitForSingleObject(d->event, remaining);
        if (waited == WAIT_TIMEOUT)
            return false;
        const bool isRead = d == &h->read;
        if (waited != WAIT_OBJECT_0) {
            transferFailed(*h, isRead ? "wait for a read" : "wait for a write", GetLastError());
            return false;
        }
        DWORD moved = 0;
        if (!GetOverlappedResult(h->file, &d->overlapped, &moved, FALSE)) {
            const DWORD code = GetLastError();
            // Still under way after all: it stays pending for cancelAll to settle.
            if (code != ERROR_IO_INCOMPLETE) {
                d->pending = false;
                d->record = nullptr;
                d->buffer = nullptr;
            }
            transferFailed(*h, isRead ? "finish a read" : "finish a write", code);
            return false;
        }
        d->record->transferred = moved;
        d->pending = false;
        d->record = nullptr;
        d->buffer = nullptr;
    }
    return true;
}

void WindowsHid::settle(Handle& h, Direction& d) {
    if (!d.pending)
        return;
    const bool isRead = &d == &h.read;
    if (!CancelIoEx(h.file, &d.overlapped)) {
        // ERROR_NOT_FOUND: it completed before the cancel came; there is nothing to cancel.
        const DWORD code = GetLastError();
        if (code != ERROR_NOT_FOUND)
            transferFailed(h, isRead ? "cancel a read" : "cancel a write", code);
    }
    // Returns only once the system has completed the transfer, however it ended.
    DWORD moved = 0;
    if (GetOverlappedResult(h.file, &d.overlapped, &moved, TRUE)) {
        if (isRead && moved > 0)
            h.salvaged.assign(d.buffer, d.buffer + moved);
    } else {
        const DWORD code = GetLastError();
        if (code != ERROR_OPERATION_ABORTED)
            transferFailed(h, isRead ? "finish a cancelled read" : "finish a cancelled write", code);
    }
    // The record is left as it was: the caller has given this transfer up.
    d.pending = false;
    d.record = nullptr;
    d.buffer = nullptr;
}

void WindowsHid::cancelAll(HidHandle handle) {
    Handle* h = find(handle);
    if (h == nullptr || !h->io)
        return;
    settle(*h, h->read);
    settle(*h, h->write);
}

std::unique_ptr<HidPlatform> makeSystemHidPlatform() {
    return std::make_unique<WindowsHid>();
}
