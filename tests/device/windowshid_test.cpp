// The Windows backend on the real Windows API (run under wine in CI): discovery
// through SetupAPI over whatever HID devices the system presents, and the
// overlapped read, write, time-out and cancel logic against a message-mode named
// pipe whose other end a test thread plays as the charger would. The command
// channel then runs over that pipe with the simulated boot loader answering.
#include "chidcmd.h"
#include "framechannel.h"
#include "hidlink.h"
#include "littleendian.h"
#include "simcharger.h"
#include "windows_hid.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t REPORT = 65;
constexpr uint8_t SENTINEL = 0xEE;

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

Bytes pattern(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

struct FailureLog {
    void attach(HidPlatform& platform) {
        platform.setFailureSink([this](const HidFailure& f) { failures.push_back(f); });
    }
    std::string describe() const {
        std::string text;
        for (const HidFailure& f : failures)
            text += f.operation + " " + f.path + ": " + std::to_string(f.code) + " " + f.reason + "\n";
        return text;
    }
    std::vector<HidFailure> failures;
};

// The server end of a message-mode named pipe, named with non-ASCII characters so
// that every test also carries a path through the UTF-8 / UTF-16 conversion.
// Synchronous: only one thread at a time uses it.
class PipeEnd {
public:
    // toClientBuffer / fromClientBuffer: the pipe's buffer per direction. 0 leaves
    // a transfer pending until the other end takes it.
    PipeEnd(DWORD toClientBuffer, DWORD fromClientBuffer) {
        static std::atomic<int> serial{0};
        name = L"\\\\.\\pipe\\voltrim-\u5145\u7535\u5668-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(serial++);
        handle = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, toClientBuffer,
                                  fromClientBuffer, 0, nullptr);
    }
    ~PipeEnd() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    std::string path() const { return utf8(name); }
    // After the client opened: completes the connection on this side.
    bool accept() { return ConnectNamedPipe(handle, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
    bool send(const Bytes& message) {
        DWORD written = 0;
        return WriteFile(handle, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
               written == message.size();
    }
    // One message; false once the client is gone.
    bool receive(Bytes& message) {
        message.assign(512, 0);
        DWORD read = 0;
        if (!ReadFile(handle, message.data(), static_cast<DWORD>(message.size()), &read, nullptr))
            return false;
        message.resize(read);
        return true;
    }
    // The charger pulled out: the client's handle fails every transfer from now on.
    bool disconnect() { return DisconnectNamedPipe(handle) != 0; }
    // Bytes waiting for this end; -1 once the client has closed its handle.
    long waiting() {
        DWORD available = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
            return -1;
        return static_cast<long>(available);
    }

private:
    std::wstring name;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// --- Discovery over the devices the system presents ---------------------------

struct Presented {
    std::string path;
    HidAttributes attributes;
    HidCapabilities caps;
};

class WindowsHidDiscovery : public ::testing::Test {
protected:
    void SetUp() override { log.attach(windows); }

    // Every interface listed, each probed and closed again through the backend alone.
    std::vector<Presented> present() {
        std::vector<Presented> found;
        EXPECT_TRUE(windows.beginEnumeration()) << log.describe();
        for (uint32_t index = 0; windows.interfaceAt(index) && index < 256; ++index) {
            Presented p;
            if (!windows.devicePath(index, p.path)) {
                ADD_FAILURE() << "no path for interface " << index << "\n" << log.describe();
                continue;
            }
            const HidHandle probe = windows.openForProbe(p.path);
            if (probe == NO_HID_HANDLE)
                continue;
            EXPECT_TRUE(windows.attributes(probe, p.attributes)) << p.path << "\n" << log.describe();
            EXPECT_TRUE(windows.capabilities(probe, p.caps)) << p.path << "\n" << log.describe();
            windows.closeHandle(probe);
            found.push_back(p);
        }
        windows.endEnumeration();
        return found;
    }

    WindowsHid windows;
    FailureLog log;
};

TEST_F(WindowsHidDiscovery, ListsProbesAndClosesWhatTheSystemPresents) {
    const std::vector<Presented> found = present();
    for (const Presented& p : found) {
        std::printf("  %s  %04X:%04X  usage %02X/%02X  reports %u/%u\n", p.path.c_str(),
                    p.attributes.vendorId, p.attributes.productId, p.caps.usagePage, p.caps.usage,
                    p.caps.inputReportLength, p.caps.outputReportLength);
        EXPECT_GT(p.caps.inputReportLength, 0u) << p.path;
    }
    EXPECT_EQ(windows.openHandles(), 0u);
    // A machine may well have no HID device; wine always presents its virtual mouse and keyboard.
    if (underWine()) {
        EXPECT_GE(found.size(), 1u) << "wine presented no HID interface\n" << log.describe();
    }
    // Without a list, and after it, there is nothing to look at.
    EXPECT_FALSE(windows.interfaceAt(0));
    std::string path;
    EXPECT_FALSE(windows.devicePath(0, path));
    ASSERT_TRUE(windows.beginEnumeration());
    EXPECT_FALSE(windows.interfaceAt(static_cast<uint32_t>(found.size()) + 1000));
    windows.endEnumeration();
    windows.endEnumeration();
}

TEST_F(WindowsHidDiscovery, NothingPresentIsTakenForTheCharger) {
    const std::vector<Presented> found = present();
    HidLink link(windows, systemClock());
    // The charger's own IDs, then each present device's IDs: the latter pass the ID
    // check and must fall at the usage (wine's keyboard has usage 6, on page 1).
    std::vector<HidAttributes> asked = {{CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID}};
    for (const Presented& p : found) {
        if (p.caps.usagePage == REQUIRED_USAGE_PAGE && p.caps.usage == REQUIRED_USAGE)
            GTEST_SKIP() << "a charger is attached: " << p.path;
        asked.push_back(p.attributes);
    }
    for (const HidAttributes& ids : asked) {
        EXPECT_FALSE(link.findHidDevice(ids.vendorId, ids.productId))
            << std::hex << ids.vendorId << ":" << ids.productId;
        EXPECT_TRUE(link.deviceTable[0].path.empty());
        EXPECT_EQ(windows.openHandles(), 0u) << "a probe handle stayed open";
    }
    EXPECT_FALSE(link.openHidDevice(0));
    if (underWine()) {
        EXPECT_TRUE(log.failures.empty()) << log.describe();
    }
}

// --- Transfers over a pipe ------------------------------------------------------

class WindowsHidPipe : public ::testing::Test {
protected:
    // Replies wait in the pipe for the read; writes stay pending until the far end reads.
    explicit WindowsHidPipe(DWORD toClientBuffer = 4096, DWORD fromClientBuffer = 0)
        : farEnd(toClientBuffer, fromClientBuffer) {}

    void SetUp() override {
        log.attach(windows);
        ASSERT_TRUE(farEnd.valid());
        io = windows.openForIo(farEnd.path());
        ASSERT_NE(io, NO_HID_HANDLE) << log.describe();
        ASSERT_TRUE(farEnd.accept());
    }
    void TearDown() override {
        for (std::thread& t : helpers)
            t.join();
    }

    // The far end sends message after delayMs, on a thread of its own.
    void sendAfter(uint32_t delayMs, const Bytes& message) {
        helpers.emplace_back([this, delayMs, message] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (!farEnd.send(message))
                ADD_FAILURE() << "the far end could not send";
        });
    }
    void waitForHelpers() {
        for (std::thread& t : helpers)
            t.join();
        helpers.clear();
    }

    PipeEnd farEnd;
    WindowsHid windows;
    FailureLog log;
    HidHandle io = NO_HID_HANDLE;
    std::vector<std::thread> helpers;
};

struct ReadCase {
    const char* name;
    int sendAfterMs; // -1: the charger never answers; 0: the reply is there before the read starts
    size_t bytes;    // the reply's size
    HidStart started;
    bool completes;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowsHidRead : public WindowsHidPipe, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(WindowsHidRead, ReportLandsInTheBufferWithItsCount) {
    const ReadCase& c = GetParam();
    const Bytes reply = pattern(c.bytes, 0x10);
    if (c.sendAfterMs == 0)
        ASSERT_TRUE(farEnd.send(reply));
    else if (c.sendAfterMs > 0)
        sendAfter(static_cast<uint32_t>(c.sendAfterMs), reply);

    Bytes buffer(REPORT, SENTINEL);
    HidCompletion record;
    uint32_t count = 0;
    const HidStart started = windows.startRead(io, buffer.data(), REPORT, record, count);
    ASSERT_EQ(started, c.started) << log.describe();
    if (started == HidStart::Pending) {
        const bool completed = windows.waitPending(io, c.completes ? 5000 : 150);
        ASSERT_EQ(completed, c.completes) << log.describe();
        if (!completed)
            windows.cancelAll(io);
        count = completed ? record.transferred : 0;
    }
    const size_t expected = c.completes ? c.bytes : 0;
    EXPECT_EQ(count, expected);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(expected)),
              Bytes(reply.begin(), reply.begin() + static_cast<long>(expected)));
    EXPECT_EQ(std::count(buffer.begin() + static_cast<long>(expected), buffer.end(), SENTINEL),
              static_cast<long>(REPORT - expected))
        << "bytes past the report were written";
    EXPECT_TRUE(log.failures.empty()) << log.describe();
}

INSTANTIATE_TEST_SUITE_P(WindowsHid, WindowsHidRead,
                         ::testing::Values(ReadCase{"ReplyAtOnce", 0, REPORT, HidStart::Completed, true},
                                           ReadCase{"ReplyWhileWaiting", 100, REPORT, HidStart::Pending,
                                                    true},
                                           ReadCase{"FewerBytes", 100, 10, HidStart::Pending, true},
                                           ReadCase{"FewerBytesAtOnce", 0, 10, HidStart::Completed, true},
                                           ReadCase{"NeverReplies", -1, REPORT, HidStart::Pending, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsHidPipe, ATimedOutWaitWaitsForItsTimeOut) {
    Bytes buffer(REPORT, SENTINEL);
    HidCompletion record;
    uint32_t count = 0;
    ASSERT_EQ(windows.startRead(io, buffer.data(), REPORT, record, count), HidStart::Pending);
    const uint64_t begin = systemClock().nowMs();
    EXPECT_FALSE(windows.waitPending(io, 200));
    EXPECT_GE(systemClock().nowMs() - begin, 150u) << "gave up long before the time-out";
    windows.cancelAll(io);
}

TEST_F(WindowsHidPipe, AReplyAfterTheTimeOutLandsOnlyInTheNextRead) {
    Bytes given(REPORT, SENTINEL);
    HidCompletion givenRecord;
    uint32_t count = 0;
    ASSERT_EQ(windows.startRead(io, given.data(), REPORT, givenRecord, count), HidStart::Pending);
    EXPECT_FALSE(windows.waitPending(io, 50));
    windows.cancelAll(io);
    // The caller owns both again: marks that any late write would spoil.
    givenRecord.transferred = 12345;

    const Bytes late = pattern(REPORT, 0x40);
    sendAfter(100, late);
    Bytes next(REPORT, SENTINEL);
    HidCompletion nextRecord;
    const HidStart started = windows.startRead(io, next.data(), REPORT, nextRecord, count);
    ASSERT_NE(started, HidStart::Failed) << log.describe();
    if (started == HidStart::Pending) {
        ASSERT_TRUE(windows.waitPending(io, 5000)) << "the late reply went to the cancelled read";
        count = nextRecord.transferred;
    }
    waitForHelpers();
    EXPECT_EQ(count, REPORT);
    EXPECT_EQ(next, late);
    EXPECT_EQ(given, Bytes(REPORT, SENTINEL)) << "the cancelled read's buffer was written";
    EXPECT_EQ(givenRecord.transferred, 12345u) << "the cancelled read's record was written";
    EXPECT_TRUE(log.failures.empty()) << log.describe();
}

TEST_F(WindowsHidPipe, AReportThatCompletesAGivenUpReadGoesToTheNextRead) {
    Bytes given(REPORT, SENTINEL);
    HidCompletion givenRecord;
    uint32_t count = 0;
    ASSERT_EQ(windows.startRead(io, given.data(), REPORT, givenRecord, count), HidStart::Pending);
    // The report completes the read in the system just as the caller stops waiting:
    // the time-out and the report cross. The device does not send it again.
    const Bytes report = pattern(REPORT, 0x50);
    ASSERT_TRUE(farEnd.send(report));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    windows.cancelAll(io);

    Bytes next(REPORT, SENTINEL);
    HidCompletion nextRecord;
    const HidStart started = windows.startRead(io, next.data(), REPORT, nextRecord, count);
    ASSERT_NE(started, HidStart::Failed) << log.describe();
    if (started == HidStart::Pending) {
        ASSERT_TRUE(windows.waitPending(io, 500)) << "the report was lost with the read given up";
        count = nextRecord.transferred;
    }
    EXPECT_EQ(count, REPORT);
    EXPECT_EQ(next, report);
    EXPECT_TRUE(log.failures.empty()) << log.describe();
}

TEST_F(WindowsHidPipe, WriteWaitsForTheFarEndAndACancelledOneNeverArrives) {
    // Nobody reads: the write stays pending and is cancelled.
    const Bytes first = pattern(REPORT, 0x20);
    HidCompletion record;
    uint32_t count = 0;
    ASSERT_EQ(windows.startWrite(io, first.data(), REPORT, record, count), HidStart::Pending)
        << log.describe();
    EXPECT_FALSE(windows.waitPending(io, 100));
    windows.cancelAll(io);
    EXPECT_EQ(farEnd.waiting(), 0) << "the cancelled write reached the far end";

    // The far end reads while the next write waits: it gets this one only.
    const Bytes second = pattern(REPORT, 0x60);
    Bytes received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        farEnd.receive(received);
    });
    record = HidCompletion{};
    const HidStart started = windows.startWrite(io, second.data(), REPORT, record, count);
    bool completed = started == HidStart::Completed;
    if (started == HidStart::Pending) {
        completed = windows.waitPending(io, 5000);
        count = record.transferred;
    }
    reader.join();
    EXPECT_TRUE(completed) << log.describe();
    EXPECT_EQ(count, REPORT);
    EXPECT_EQ(received, second);
    EXPECT_TRUE(log.failures.empty()) << log.describe();
}

TEST_F(WindowsHidPipe, OneTransferPerDirectionAtATime) {
    Bytes readBuffer(REPORT, SENTINEL);
    const Bytes out = pattern(REPORT, 1);
    HidCompletion readRecord, writeRecord, extra;
    uint32_t count = 0;
    ASSERT_EQ(windows.startRead(io, readBuffer.data(), REPORT, readRecord, count), HidStart::Pending);
    ASSERT_EQ(windows.startWrite(io, out.data(), REPORT, writeRecord, count), HidStart::Pending);
    // Its OVERLAPPED is in use: a second read or write is refused, not started over it.
    Bytes other(REPORT, SENTINEL);
    EXPECT_EQ(windows.startRead(io, other.data(), REPORT, extra, count), HidStart::Failed);
    EXPECT_EQ(windows.startWrite(io, out.data(), REPORT, extra, count), HidStart::Failed);
    windows.cancelAll(io);
    EXPECT_EQ(farEnd.waiting(), 0);
    // Both directions are free again.
    EXPECT_EQ(windows.startWrite(io, out.data(), REPORT, writeRecord, count), HidStart::Pending);
    windows.cancelAll(io);
    EXPECT_FALSE(windows.waitPending(io, 0)) << "nothing is pending after cancelAll";
    EXPECT_TRUE(log.failures.empty()) << log.describe();
}

TEST_F(WindowsHidPipe, ClosingReleasesTheSystemHandleEvenWithATransferPending) {
    Bytes buffer(REPORT, SENTINEL);
    HidCompletion record;
    uint32_t count = 0;
    ASSERT_EQ(windows.startRead(io, buffer.data(), REPORT, record, count), HidStart::Pending);
    windows.closeHandle(io);
    EXPECT_EQ(windows.openHandles(), 0u);
    EXPECT_EQ(farEnd.waiting(), -1) << "the far end still sees the pipe open";
    EXPECT_EQ(windows.startRead(io, buffer.data(), REPORT, record, count), HidStart::Failed);
    EXPECT_EQ(buffer, Bytes(REPORT, SENTINEL));
}

TEST_F(WindowsHidPipe, AChargerPulledOutIsReportedOnceHoweverOftenItIsTried) {
    // A reply wait tries again every few milliseconds until its time is up;
    // each try fails at once, and one line tells what happened.
    ASSERT_TRUE(farEnd.disconnect());
    Bytes buffer(REPORT, 0);
    HidCompletion record;
    uint32_t count = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        EXPECT_EQ(windows.startRead(io, buffer.data(), REPORT, record, count), HidStart::Failed);
        EXPECT_EQ(windows.startWrite(io, buffer.data(), REPORT, record, count), HidStart::Failed);
    }
    ASSERT_EQ(log.failures.size(), 1u) << log.describe();
    EXPECT_EQ(log.failures[0].operation, "start a read");
    EXPECT_NE(log.failures[0].code, 0);
}

TEST(WindowsHidProbe, AProbeHandleIsClosedInTheSystem) {
    PipeEnd farEnd(0, 0);
    ASSERT_TRUE(farEnd.valid());
    WindowsHid windows;
    const HidHandle probe = windows.openForProbe(farEnd.path());
    ASSERT_NE(probe, NO_HID_HANDLE);
    ASSERT_TRUE(farEnd.accept());
    EXPECT_EQ(farEnd.waiting(), 0);
    // No reports through a probe handle.
    Bytes buffer(REPORT, SENTINEL);
    HidCompletion record;
    uint32_t count = 0;
    EXPECT_EQ(windows.startRead(probe, buffer.data(), REPORT, record, count), HidStart::Failed);
    windows.closeHandle(probe);
    EXPECT_EQ(farEnd.waiting(), -1);
    EXPECT_EQ(windows.openHandles(), 0u);
}

// --- One program per charger ----------------------------------------------------

// A file of its own in the temporary folder, removed at the end.
class ScratchFile {
public:
    ScratchFile() {
        wchar_t folder[MAX_PATH + 1];
        wchar_t name[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        if (length > 0 && length <= MAX_PATH && GetTempFileNameW(folder, L"vlt", 0, name) != 0)
            wide = name;
    }
    ~ScratchFile() {
        if (!wide.empty())
            DeleteFileW(wide.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool valid() const { return !wide.empty(); }
    std::string path() const { return utf8(wide); }

private:
    std::wstring wide;
};

// An I/O handle holds its interface alone (share mode 0): another open for
// I/O, from this program or another, is refused as busy; a probe, which asks
// for no access, still gets through, so the charger can be found and named.
// A file plays the interface: the system checks share modes on every open of
// the same file, and a named pipe gives each open an instance of its own, so
// share modes never meet there.
TEST(WindowsHidSharing, ASecondIoOpenIsRefusedAsBusyWhileAProbeStillWorks) {
    ScratchFile node;
    ASSERT_TRUE(node.valid());
    WindowsHid first;
    WindowsHid second;
    FailureLog firstLog;
    FailureLog secondLog;
    firstLog.attach(first);
    secondLog.attach(second);
    const HidHandle held = first.openForIo(node.path());
    ASSERT_NE(held, NO_HID_HANDLE) << firstLog.describe();

    EXPECT_EQ(second.openForIo(node.path()), NO_HID_HANDLE);
    ASSERT_EQ(secondLog.failures.size(), 1u) << secondLog.describe();
    const HidFailure& refusal = secondLog.failures[0];
    EXPECT_TRUE(refusal.busy);
    EXPECT_EQ(refusal.code, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(hidFailureText(refusal), "open for reading and writing " + node.path() +
                                           ": the interface is in use by another program (32)");
    EXPECT_TRUE(second.takeBusyRefusal());
    EXPECT_EQ(second.openHandles(), 0u);

    const HidHandle probe = second.openForProbe(node.path());
    EXPECT_NE(probe, NO_HID_HANDLE) << secondLog.describe();
    second.closeHandle(probe);

    // The holder goes on: a report goes out through its handle.
    const Bytes report = pattern(REPORT, 0x30);
    HidCompletion record;
    uint32_t count = 0;
    HidStart started = first.startWrite(held, report.data(), REPORT, record, count);
    if (started == HidStart::Pending) {
        started = first.waitPending(held, 5000) ? HidStart::Completed : HidStart::Failed;
        count = record.transferred;
    }
    EXPECT_EQ(started, HidStart::Completed) << firstLog.describe();
    EXPECT_EQ(count, REPORT);
    EXPECT_TRUE(firstLog.failures.empty()) << firstLog.describe();

    // Closed, the interface is free again, and the refusal is no more than that:
    // a plain failure to open says nothing of busy.
    first.closeHandle(held);
    const HidHandle reopened = second.openForIo(node.path());
    EXPECT_NE(reopened, NO_HID_HANDLE) << secondLog.describe();
    second.closeHandle(reopened);
    EXPECT_EQ(second.openForIo(node.path() + ".missing"), NO_HID_HANDLE);
    EXPECT_FALSE(second.takeBusyRefusal());
    ASSERT_EQ(secondLog.failures.size(), 2u) << secondLog.describe();
    EXPECT_FALSE(secondLog.failures[1].busy);
}

// --- Failures carry the system's code and words ---------------------------------

struct FailureCase {
    const char* name;
    std::string path;
    bool forIo;
    const char* operation;
    int code; // 0: whatever the system says, as long as it says something
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowsHidFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WindowsHidFailure, OpenFailureIsReportedWithTheSystemReason) {
    const FailureCase& c = GetParam();
    WindowsHid windows;
    FailureLog log;
    log.attach(windows);
    const HidHandle h = c.forIo ? windows.openForIo(c.path) : windows.openForProbe(c.path);
    EXPECT_EQ(h, NO_HID_HANDLE);
    EXPECT_EQ(windows.openHandles(), 0u);
    ASSERT_EQ(log.failures.size(), 1u) << log.describe();
    const HidFailure& f = log.failures[0];
    EXPECT_EQ(f.operation, c.operation);
    EXPECT_EQ(f.path, c.path);
    if (c.code != 0) {
        EXPECT_EQ(f.code, c.code);
    }
    EXPECT_NE(f.code, 0);
    EXPECT_FALSE(f.reason.empty());
    EXPECT_EQ(f.reason.find("system error"), std::string::npos)
        << "no text from FormatMessageW: " << f.reason;
    EXPECT_NE(f.reason.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    WindowsHid, WindowsHidFailure,
    ::testing::Values(FailureCase{"MissingDeviceForIo", "\\\\.\\pipe\\voltrim-no-such-pipe", true,
                                  "open for reading and writing", ERROR_FILE_NOT_FOUND},
                      FailureCase{"MissingDeviceForProbe", u8"\\\\.\\pipe\\voltrim-\u5145\u7535\u5668-none",
                                  false, "open for probing", ERROR_FILE_NOT_FOUND},
                      FailureCase{"PathNotUtf8", "\\\\.\\pipe\\voltrim-\xff", true,
                                  "open for reading and writing", ERROR_NO_UNICODE_TRANSLATION},
                      FailureCase{"PathWithNul", std::string("\\\\.\\pipe\\a") + '\0' + "b", false,
                                  "open for probing", ERROR_INVALID_NAME},
                      FailureCase{"EmptyPath", "", true, "open for reading and writing", ERROR_INVALID_NAME}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsHidProbe, SomethingThatIsNoHidDeviceFailsItsQueriesWithAReason) {
    PipeEnd farEnd(0, 0);
    ASSERT_TRUE(farEnd.valid());
    WindowsHid windows;
    FailureLog log;
    log.attach(windows);
    const HidHandle probe = windows.openForProbe(farEnd.path());
    ASSERT_NE(probe, NO_HID_HANDLE);
    HidAttributes attributes;
    HidCapabilities caps;
    EXPECT_FALSE(windows.attributes(probe, attributes));
    EXPECT_FALSE(windows.capabilities(probe, caps));
    windows.closeHandle(probe);
    ASSERT_EQ(log.failures.size(), 2u) << log.describe();
    EXPECT_EQ(log.failures[0].operation, "read the attributes");
    EXPECT_EQ(log.failures[1].operation, "read the report descriptor");
    for (const HidFailure& f : log.failures) {
        EXPECT_EQ(f.path, farEnd.path());
        EXPECT_NE(f.code, 0);
        EXPECT_FALSE(f.reason.empty());
    }
}

// --- The command channel over the pipe ------------------------------------------

// The system's backend for every transfer, but discovery lists the pipe alone,
// with the charger's IDs and usage: so the real overlapped code carries the
// command channel to the far end of the pipe.
class PipeChargerPlatform final : public HidPlatform {
public:
    PipeChargerPlatform(WindowsHid& io, std::string path) : io(io), path(std::move(path)) {}

    bool beginEnumeration() override { return true; }
    void endEnumeration() override {}
    bool interfaceAt(uint32_t index) override { return index == 0; }
    bool devicePath(uint32_t index, std::string& out) override {
        out = path;
        return index == 0;
    }
    HidHandle openForProbe(const std::string& p) override { return p == path ? PROBE : NO_HID_HANDLE; }
    bool attributes(HidHandle h, HidAttributes& out) override {
        out = {CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID};
        return h == PROBE;
    }
    bool capabilities(HidHandle h, HidCapabilities& out) override {
        out = {REQUIRED_USAGE_PAGE, REQUIRED_USAGE, REPORT, REPORT};
        return h == PROBE;
    }
    void closeHandle(HidHandle h) override {
        if (h != PROBE)
            io.closeHandle(h);
    }
    HidHandle openForIo(const std::string& p) override { return io.openForIo(p); }
    HidStart startRead(HidHandle h, uint8_t* buffer, uint32_t length, HidCompletion& record,
                       uint32_t& count) override {
        return io.startRead(h, buffer, length, record, count);
    }
    HidStart startWrite(HidHandle h, const uint8_t* buffer, uint32_t length, HidCompletion& record,
                        uint32_t& count) override {
        return io.startWrite(h, buffer, length, record, count);
    }
    bool waitPending(HidHandle h, uint32_t timeoutMs) override {
        const bool completed = io.waitPending(h, timeoutMs);
        if (!completed)
            ++timeOuts;
        return completed;
    }
    void cancelAll(HidHandle h) override { io.cancelAll(h); }

    std::atomic<int> timeOuts{0}; // read by the charger's thread

private:
    static constexpr HidHandle PROBE = HidHandle{1} << 40; // never one of WindowsHid's
    WindowsHid& io;
    std::string path;
};

// The simulated boot loader on the far end of the pipe: it takes the data of each
// 65-byte report and answers in 65-byte reports, after the time its work takes.
class PipeCharger {
public:
    PipeCharger() : farEnd(0, 0) {}
    ~PipeCharger() {
        if (thread.joinable())
            thread.join(); // ends once the near end is closed
    }

    bool start() {
        if (!farEnd.accept())
            return false;
        thread = std::thread([this] { serve(); });
        return true;
    }
    uint32_t requests(uint8_t command) {
        std::lock_guard<std::mutex> lock(mutex);
        return charger.requestCount(command);
    }
    // Each reply waits until ready() says so (at most 10 s), after the time its work takes.
    void holdRepliesUntil(std::function<bool()> ready) {
        std::lock_guard<std::mutex> lock(mutex);
        replyReady = std::move(ready);
    }

    PipeEnd farEnd;

private:
    void serve() {
        Bytes report;
        while (farEnd.receive(report)) {
            if (report.size() != REPORT || report[0] != 0)
                continue;
            std::vector<SimReply> replies;
            std::function<bool()> ready;
            {
                std::lock_guard<std::mutex> lock(mutex);
                replies = charger.receive(report.data() + 1, REPORT - 1);
                ready = replyReady;
            }
            for (const SimReply& reply : replies) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
                for (int waited = 0; ready && !ready() && waited < 10000; waited += 5)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                for (size_t at = 0; at < reply.bytes.size(); at += REPORT - 1) {
                    Bytes out(REPORT, 0);
                    const size_t n = std::min<size_t>(REPORT - 1, reply.bytes.size() - at);
                    std::copy(reply.bytes.begin() + static_cast<long>(at),
                              reply.bytes.begin() + static_cast<long>(at + n), out.begin() + 1);
                    if (!farEnd.send(out))
                        return;
                }
            }
        }
    }

    std::mutex mutex;
    SimCharger charger;
    std::function<bool()> replyReady;
    std::thread thread;
};

class WindowsHidChannel : public ::testing::Test {
protected:
    void SetUp() override {
        log.attach(windows);
        ASSERT_TRUE(charger.farEnd.valid());
        ASSERT_TRUE(channel.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID)) << log.describe();
        ASSERT_TRUE(charger.start());
    }

    const FrameRecord* exchange(const Bytes& payload, int waitMs) {
        uint8_t frame[1000] = {};
        const uint32_t length =
            buildRequest(codec, frame, sizeof frame, payload.data(), static_cast<int>(payload.size()));
        if (!sendFrame(channel, frame, length, 1000))
            return nullptr;
        return awaitReply(channel, codec, waitMs);
    }

    PipeCharger charger; // its thread ends when the channel below has closed the pipe
    WindowsHid windows;
    FailureLog log;
    PipeChargerPlatform platform{windows, charger.farEnd.path()};
    HidLink link{platform, systemClock()};
    CHidCmd channel{link};
    CFrameCodec codec{HOST_ADDRESS};
};

TEST_F(WindowsHidChannel, InfoRequestIsAnswered) {
    const FrameRecord* reply = exchange({CMD_INFO}, 10000);
    ASSERT_NE(reply, nullptr) << log.describe();
    EXPECT_EQ(reply->payload[0], CMD_INFO);
    ASSERT_EQ(reply->length, DEVICE_INFO_SIZE);
    // The reply crosses a report border: the maker is in the first report, the model in the second.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->payload) + 24), "Orvik");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->payload) + 64), "R7");
    EXPECT_EQ(charger.requests(CMD_INFO), 1u);
    EXPECT_TRUE(log.failures.empty()) << log.describe();
}

TEST_F(WindowsHidChannel, EraseIsAnsweredAfterSeveralWaits) {
    // However slow the machine, the reply comes only after three of the channel's
    // waits have run out and been cancelled.
    charger.holdRepliesUntil([this] { return platform.timeOuts >= 3; });
    Bytes erase(12, 0);
    erase[0] = CMD_ERASE;
    writeLe32(&erase[4], SimCharger::DEFAULT_FLASH_BASE);
    writeLe32(&erase[8], 4096);
    const FrameRecord* reply = exchange(erase, 10000);
    ASSERT_NE(reply, nullptr) << log.describe();
    EXPECT_EQ(reply->payload[0], CMD_ERASE);
    EXPECT_EQ(charger.requests(CMD_ERASE), 1u);
    // Then the channel goes on as before.
    charger.holdRepliesUntil(nullptr);
    reply = exchange({CMD_INFO}, 10000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->payload[0], CMD_INFO);
    EXPECT_TRUE(log.failures.empty()) << "time-outs and cancels are no failures:\n" << log.describe();
}

} // namespace
