// The HID layer's rules (discovery filter, one handle, transfers with time-out
// and cancel) against a scripted platform.
#include "chidcmd.h"
#include "chidio.h"
#include "fakehidplatform.h"
#include "hidlink.h"
#include "virtualclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <ostream>

namespace {

constexpr uint16_t VID = CHARGER_VENDOR_ID;
constexpr uint16_t PID = CHARGER_PRODUCT_ID;

FakeInterface charger(const std::string& path) {
    FakeInterface i;
    i.path = path;
    return i;
}

class HidLayerTest : public ::testing::Test {
protected:
    // Probe handles are all closed once discovery is over; only an I/O handle may stay.
    void expectOnlyIoHandlesOpen() {
        EXPECT_EQ(fake.openHandles, fake.openIoHandles);
        EXPECT_EQ(fake.enumerations, 0) << "interface set not released";
    }
    bool openCharger() {
        fake.interfaces = {charger("charger")};
        return link.findHidDevice(VID, PID) && link.openHidDevice(0);
    }

    VirtualClock clock;
    FakeHidPlatform fake{clock};
    HidLink link{fake, clock};
};

struct DiscoveryCase {
    const char* name;
    std::vector<FakeInterface> interfaces;
    bool found;
    std::string path;
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) {
    *os << c.name;
}

FakeInterface with(FakeInterface i, void (*change)(FakeInterface&)) {
    change(i);
    return i;
}

std::vector<DiscoveryCase> discoveryCases() {
    return {
        {"NoInterface", {}, false, ""},
        {"OtherIdsOnly",
         {with(charger("mouse"),
               [](FakeInterface& i) {
                   i.attributes = {0x046D, 0xC077};
               })},
         false,
         ""},
        {"WrongProductSkipped",
         {with(charger("a"), [](FakeInterface& i) { i.attributes.productId = 0x5740; }), charger("b")},
         true,
         "b"},
        {"SecondCollectionOtherUsageSkipped",
         {with(charger("kbd"), [](FakeInterface& i) { i.caps.usage = 1; }), charger("boot")},
         true,
         "boot"},
        {"OtherUsagePageSkipped",
         {with(charger("a"), [](FakeInterface& i) { i.caps.usagePage = 0xFF00; }), charger("b")},
         true,
         "b"},
        {"PathFailureSkipped",
         {with(charger("a"), [](FakeInterface& i) { i.pathFails = true; }), charger("b")},
         true,
         "b"},
        {"ProbeFailureSkipped",
         {with(charger("a"), [](FakeInterface& i) { i.probeFails = true; }), charger("b")},
         true,
         "b"},
        {"AttributesFailureSkipped",
         {with(charger("a"), [](FakeInterface& i) { i.attributesFail = true; }), charger("b")},
         true,
         "b"},
        {"CapabilitiesFailureSkipped",
         {with(charger("a"), [](FakeInterface& i) { i.capsFail = true; }), charger("b")},
         true,
         "b"},
        {"TwoChargersFirstWins", {charger("first"), charger("second")}, true, "first"},
    };
}

class DiscoveryTest : public HidLayerTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryTest, FilterTakesFirstMatchAndClosesEveryProbe) {
    const DiscoveryCase& c = GetParam();
    fake.interfaces = c.interfaces;
    {
        CHidIO io{link};
        EXPECT_EQ(io.open(VID, PID), c.found);
        EXPECT_EQ(io.opened, c.found);
        EXPECT_EQ(link.deviceTable[0].path, c.path);
        expectOnlyIoHandlesOpen();
        EXPECT_EQ(fake.openIoHandles.size(), c.found ? 1u : 0u);
        EXPECT_EQ(fake.ioOpens, c.found ? 1 : 0);
        if (c.found) {
            EXPECT_EQ(io.inputReportLength, 65u);
            EXPECT_EQ(io.outputReportLength, 65u);
            // Discovery stops at the first match: nothing after it is probed.
            EXPECT_EQ(fake.probedPaths.back(), c.path);
        }
    }
    // The destructor closes the layer's handle.
    EXPECT_TRUE(fake.openHandles.empty());
    EXPECT_EQ(link.ioHandle, NO_HID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(HidLayer, DiscoveryTest, ::testing::ValuesIn(discoveryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the charger is gone from the list or the list cannot be had at all,
// what an earlier discovery found must not be opened again.
TEST_F(HidLayerTest, FailedDiscoveryEmptiesTheTableOfEarlierFinds) {
    struct Case {
        const char* name;
        void (*fail)(FakeHidPlatform&);
    };
    const Case cases[] = {
        {"charger no longer listed", [](FakeHidPlatform& f) { f.interfaces.clear(); }},
        {"listing fails", [](FakeHidPlatform& f) { f.enumerationFails = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.enumerationFails = false;
        ASSERT_TRUE(openCharger());
        link.closeHidDevice();
        c.fail(fake);
        EXPECT_FALSE(link.findHidDevice(VID, PID));
        EXPECT_TRUE(link.deviceTable[0].path.empty());
        EXPECT_FALSE(link.openHidDevice(0));
        EXPECT_EQ(fake.enumerations, 0) << "interface set not released";
    }
}

TEST_F(HidLayerTest, OpenTwiceLeavesExactlyOneHandle) {
    fake.interfaces = {charger("charger")};
    CHidIO first{link};
    CHidIO second{link};
    ASSERT_TRUE(first.open(VID, PID));
    ASSERT_TRUE(second.open(VID, PID));
    EXPECT_EQ(fake.ioOpens, 2);
    EXPECT_EQ(fake.openIoHandles.size(), 1u);
    EXPECT_EQ(fake.openHandles.size(), 1u);
}

TEST_F(HidLayerTest, ACHidIOClosesOnlyTheHandleItOpened) {
    // A finished worker's CHidIO goes when the window does, long after a later
    // worker opened the link again: it must leave that handle alone.
    fake.interfaces = {charger("charger")};
    auto earlier = std::make_unique<CHidIO>(link);
    ASSERT_TRUE(earlier->open(VID, PID));
    CHidIO later{link};
    ASSERT_TRUE(later.open(VID, PID));
    const HidHandle laterHandle = link.ioHandle;
    earlier.reset();
    EXPECT_EQ(link.ioHandle, laterHandle);
    EXPECT_EQ(fake.openIoHandles.size(), 1u);
    EXPECT_EQ(fake.cancels, 1) << "only the reopen may close";
}

TEST_F(HidLayerTest, FailedIoOpenLeavesNoHandle) {
    fake.interfaces = {charger("charger")};
    fake.ioOpenFails = true;
    CHidIO io{link};
    EXPECT_FALSE(io.open(VID, PID));
    EXPECT_FALSE(io.opened);
    EXPECT_EQ(link.ioHandle, NO_HID_HANDLE);
    // The lengths are copied whatever the open gave.
    EXPECT_EQ(io.inputReportLength, 65u);
}

// Whatever lies past the table must never be taken for an entry. A read and a
// write that completed leave their counts in the link, so that memory just
// past the table does not look like an empty entry either.
TEST_F(HidLayerTest, OpenRejectsEntriesOutsideTheTable) {
    ASSERT_TRUE(openCharger());
    fake.reads = {{FakeOutcome::InWait, 0, 65}};
    fake.writes = {{FakeOutcome::InWait, 0, 65}};
    uint8_t buffer[65] = {};
    uint32_t count = 0;
    ASSERT_TRUE(link.readHidReport(buffer, sizeof buffer, count, 100));
    ASSERT_TRUE(link.writeHidReport(buffer, sizeof buffer, count, 100));
    for (int index : {DEVICE_TABLE_SIZE, DEVICE_TABLE_SIZE + 1, -1, INT_MAX, INT_MIN, 1 /* empty */}) {
        EXPECT_FALSE(link.openHidDevice(index)) << index;
        EXPECT_EQ(link.ioHandle, NO_HID_HANDLE) << index;
    }
    EXPECT_EQ(fake.ioOpens, 1) << "only the charger's own entry was opened";
    EXPECT_TRUE(fake.openIoHandles.empty());
}

// The link remembers why its last open failed: a refusal because another
// program holds the charger, and nothing older than that open.
TEST_F(HidLayerTest, LastOpenBusyTellsOfTheLastOpenOnly) {
    std::vector<HidFailure> failures;
    link.setFailureSink([&](const HidFailure& f) { failures.push_back(f); });
    fake.interfaces = {charger("charger")};
    ASSERT_TRUE(link.findHidDevice(VID, PID));
    EXPECT_FALSE(link.lastOpenBusy()) << "before any open";
    struct Step {
        bool busy, fails;
        bool opens, saysBusy;
    };
    for (const Step& step :
         {Step{true, false, false, true}, Step{false, false, true, false}, Step{true, false, false, true},
          Step{false, true, false, false}, Step{true, false, false, true}, Step{false, false, true, false}}) {
        fake.ioOpenBusy = step.busy;
        fake.ioOpenFails = step.fails;
        EXPECT_EQ(link.openHidDevice(0), step.opens);
        EXPECT_EQ(link.lastOpenBusy(), step.saysBusy);
    }
    // A refusal of an entry outside the table is no busy one either.
    fake.ioOpenBusy = true;
    EXPECT_FALSE(link.openHidDevice(0));
    EXPECT_FALSE(link.openHidDevice(1));
    EXPECT_FALSE(link.lastOpenBusy());
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(hidFailureText(failures[0]),
              "open for reading and writing charger: the interface is in use by another program (16)");
}

TEST_F(HidLayerTest, ReadTimeOutIsCancelledAndTheNextReadWorks) {
    ASSERT_TRUE(openCharger());
    uint8_t buffer[65];
    uint32_t count = 7;
    fake.reads = {{FakeOutcome::Never, 0, 0}, {FakeOutcome::InWait, 0, 65}};
    const uint64_t before = clock.nowMs();
    EXPECT_FALSE(link.readHidReport(buffer, sizeof buffer, count, 250));
    EXPECT_EQ(clock.nowMs() - before, 250u);
    EXPECT_EQ(fake.cancels, 1);
    EXPECT_FALSE(fake.outstanding()) << "a timed-out read may still complete into the buffer";
    EXPECT_TRUE(link.readHidReport(buffer, sizeof buffer, count, 250));
    EXPECT_EQ(count, 65u);
    EXPECT_FALSE(fake.overlapped);
    EXPECT_EQ(fake.waitTimeouts, (std::vector<uint32_t>{250, 250}));
}

struct CountCase {
    const char* name;
    bool write;
    FakeTransfer transfer;
    bool ok;
    uint32_t count;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferCountTest : public HidLayerTest, public ::testing::WithParamInterface<CountCase> {};

// A transfer that completes at once reports the start call's count; one that
// completes in the wait reports its record's, never the start call's.
TEST_P(TransferCountTest, CountComesFromWhereTheTransferCompleted) {
    const CountCase& c = GetParam();
    ASSERT_TRUE(openCharger());
    uint8_t buffer[65] = {};
    // A first transfer that completes at once leaves a dirty record behind;
    // the layer clears it before every start.
    (c.write ? fake.writes : fake.reads) = {{FakeOutcome::AtOnce, 65, 0}, c.transfer};
    uint32_t count = 0;
    auto transfer = [&] {
        return c.write ? link.writeHidReport(buffer, sizeof buffer, count, 1000)
                       : link.readHidReport(buffer, sizeof buffer, count, 1000);
    };
    ASSERT_TRUE(transfer());
    count = 12345;
    EXPECT_EQ(transfer(), c.ok);
    if (c.ok) {
        EXPECT_EQ(count, c.count);
    }
    EXPECT_FALSE(fake.recordNotCleared);
    EXPECT_FALSE(fake.outstanding());
    EXPECT_EQ(fake.cancels, c.ok ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    HidLayer, TransferCountTest,
    ::testing::Values(CountCase{"ReadAtOnce", false, {FakeOutcome::AtOnce, 65, 0}, true, 65},
                      CountCase{"ReadInWait", false, {FakeOutcome::InWait, 999, 33}, true, 33},
                      CountCase{"ReadStartFails", false, {FakeOutcome::StartFails, 0, 0}, false, 0},
                      CountCase{"WriteAtOnce", true, {FakeOutcome::AtOnce, 64, 0}, true, 64},
                      CountCase{"WriteInWait", true, {FakeOutcome::InWait, 999, 65}, true, 65},
                      CountCase{"WriteTimesOut", true, {FakeOutcome::Never, 0, 0}, false, 0},
                      CountCase{"WriteStartFails", true, {FakeOutcome::StartFails, 0, 0}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidLayerTest, TransfersWithoutAnOpenHandleFail) {
    uint8_t buffer[65] = {};
    uint32_t count = 0;
    EXPECT_FALSE(link.readHidReport(buffer, sizeof buffer, count, 10));
    EXPECT_FALSE(link.writeHidReport(buffer, sizeof buffer, count, 10));
}

// A device whose input report length is 0, behind a backend that still says
// it moved a whole report: the count must not wrap to 4 GiB, and nothing may
// be copied from the report buffer, let alone past its end.
TEST_F(HidLayerTest, ChannelRefusesToReadADeviceWithoutInputReports) {
    FakeInterface noInput = charger("charger");
    noInput.caps.inputReportLength = 0;
    fake.interfaces = {noInput};
    CHidCmd channel{link};
    ASSERT_TRUE(channel.open(VID, PID));
    fake.reads = {{FakeOutcome::AtOnce, 65, 0}};
    uint8_t dest[128];
    std::fill(std::begin(dest), std::end(dest), uint8_t{0xEE});
    uint32_t count = 7;
    EXPECT_FALSE(channel.read(dest, sizeof dest, count, 100));
    EXPECT_EQ(count, 7u);
    EXPECT_TRUE(std::all_of(std::begin(dest), std::end(dest), [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(HidLayerTest, CloseWithNothingOpenAndTwiceIsHarmless) {
    link.closeHidDevice();
    EXPECT_EQ(fake.cancels, 0);
    ASSERT_TRUE(openCharger());
    link.closeHidDevice();
    link.closeHidDevice();
    EXPECT_EQ(fake.cancels, 1);
    EXPECT_TRUE(fake.openHandles.empty());
    EXPECT_EQ(link.ioHandle, NO_HID_HANDLE);
}

// Listing a bench: every interface with the IDs in the system's order, each
// marked with whether discovery would take it; nothing opened, nothing stored.
TEST_F(HidLayerTest, ListingNamesEveryInterfaceWithTheIdsAndWhichOnesAnUpdateTakes) {
    fake.interfaces = {
        charger("first"),
        with(charger("mouse"),
             [](FakeInterface& i) {
                 i.attributes = {0x046D, 0xC077};
             }),
        with(charger("keys"), [](FakeInterface& i) { i.caps.usage = 1; }),
        with(charger("unreadable"), [](FakeInterface& i) { i.capsFail = true; }),
        with(charger("gone"), [](FakeInterface& i) { i.probeFails = true; }),
        charger("second"),
    };
    const std::vector<HidInterfaceInfo> listed = link.listHidDevices(VID, PID);
    struct Expected {
        const char* path;
        bool capsKnown;
        bool usable;
    };
    const Expected expected[] = {
        {"first", true, true}, {"keys", true, false}, {"unreadable", false, false}, {"second", true, true}};
    ASSERT_EQ(listed.size(), std::size(expected));
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(listed[i].path, expected[i].path);
        EXPECT_EQ(listed[i].capsKnown, expected[i].capsKnown);
        EXPECT_EQ(listed[i].usable, expected[i].usable);
    }
    EXPECT_EQ(listed[0].caps.inputReportLength, 65u);
    EXPECT_TRUE(link.deviceTable[0].path.empty());
    EXPECT_EQ(fake.ioOpens, 0);
    expectOnlyIoHandlesOpen();
    EXPECT_TRUE(fake.openHandles.empty());
}

struct PinCase {
    const char* name;
    std::string pinned;
    bool found;
    std::string opened;
};

void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class PinTest : public HidLayerTest, public ::testing::WithParamInterface<PinCase> {};

// A pinned link opens its own charger of a bench and no other; an unpinned one
// (the window's) still takes the first.
TEST_P(PinTest, PinnedDiscoveryLooksAtItsPathOnly) {
    const PinCase& c = GetParam();
    fake.interfaces = {charger("first"), with(charger("keys"), [](FakeInterface& i) { i.caps.usage = 1; }),
                       charger("second")};
    link.pinDevicePath(c.pinned);
    CHidIO io{link};
    EXPECT_EQ(io.open(VID, PID), c.found);
    EXPECT_EQ(link.deviceTable[0].path, c.opened);
    if (!c.pinned.empty()) {
        for (const std::string& probed : fake.probedPaths) {
            EXPECT_EQ(probed, c.pinned) << "a pinned link probes nothing else";
        }
    }
    expectOnlyIoHandlesOpen();
}

INSTANTIATE_TEST_SUITE_P(HidLayer, PinTest,
                         ::testing::Values(PinCase{"Unpinned", "", true, "first"},
                                           PinCase{"SecondOfTwo", "second", true, "second"},
                                           PinCase{"OtherUsage", "keys", false, ""},
                                           PinCase{"Absent", "unplugged", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
