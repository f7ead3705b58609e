// The hidraw backend on a sysfs and /dev tree made in a temporary folder; a
// FIFO stands in for a /dev/hidrawN node to show the report framing.
#include "hidlink.h"
#include "linux_hidraw.h"

#include "descriptorfixtures.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <grp.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Vendor page 0x8C, usage 6, 64-byte reports both ways, no report IDs.
const Bytes CHARGER_DESCRIPTOR = {0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0x75,
                                  0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0};
// The same device with its reports numbered (report ID 5).
const Bytes NUMBERED_DESCRIPTOR = {0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x05,
                                   0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0};
// A second collection of the charger with another usage.
const Bytes OTHER_USAGE_DESCRIPTOR = {0x06, 0x8C, 0x00, 0x09, 0x01, 0xA1, 0x01,
                                      0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0};

const char CHARGER_UEVENT[] =
    "DRIVER=hid-generic\nHID_ID=0003:00000483:00005750\nHID_NAME=Orvik R7\n"
    "HID_PHYS=usb-0000:00:14.0-1/input0\nMODALIAS=hid:b0003g0001v00000483p00005750\n";

class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/voltrim-hidraw-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root = made ? made : "";
        sys = root + "/sys";
        dev = root + "/dev";
        ::mkdir(sys.c_str(), 0755);
        ::mkdir(dev.c_str(), 0755);
    }
    ~TempTree() {
        const std::string command = "rm -rf '" + root + "'";
        if (!root.empty() && std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << root;
    }

    // A sysfs entry hidrawN/device/{uevent,report_descriptor}; node: "file",
    // "fifo" or "" (no /dev node).
    void add(const std::string& name, const std::string& uevent, const Bytes& descriptor,
             const std::string& node = "file") {
        const std::string device = sys + "/" + name + "/device";
        ::mkdir((sys + "/" + name).c_str(), 0755);
        ::mkdir(device.c_str(), 0755);
        std::ofstream(device + "/uevent") << uevent;
        std::ofstream(device + "/report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()),
                   static_cast<std::streamsize>(descriptor.size()));
        if (node == "file")
            std::ofstream(dev + "/" + name) << "";
        else if (node == "fifo")
            ::mkfifo((dev + "/" + name).c_str(), 0600);
    }

    std::string root, sys, dev;
};

class LinuxHidrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        link.setFailureSink([this](const HidFailure& f) { failures.push_back(f); });
    }

    TempTree tree;
    LinuxHidraw backend{tree.sys, tree.dev};
    HidLink link{backend, systemClock()};
    // What the backend handed up to the link's listener.
    std::vector<HidFailure> failures;
};

// "open /tmp/x/dev/hidraw0: No such file or directory (2)", one per failure.
std::string describe(const std::vector<HidFailure>& failures) {
    std::string text;
    for (const HidFailure& f : failures)
        text += f.operation + " " + f.path + ": " + f.reason + " (" + std::to_string(f.code) + ")\n";
    return text;
}

TEST_F(LinuxHidrawTest, DiscoverySkipsWhatIsNotTheChargerAndFollowsNodeOrder) {
    // Listed in the kernel's order hidraw0, 2, 3, 4, 5, 10, 11: a lexical
    // order would try hidraw10 before hidraw2.
    tree.add("hidraw0", "HID_ID=0003:0000046D:0000C077\n", CHARGER_DESCRIPTOR); // a mouse
    tree.add("hidraw2", "HID_ID=0003:00000483\n", CHARGER_DESCRIPTOR);          // garbage uevent
    tree.add("hidraw3", CHARGER_UEVENT, CHARGER_DESCRIPTOR, "");                // no /dev node
    tree.add("hidraw4", CHARGER_UEVENT, OTHER_USAGE_DESCRIPTOR);                // other collection
    tree.add("hidraw5", CHARGER_UEVENT, {0x06, 0x8C});                          // broken descriptor
    tree.add("hidraw10", CHARGER_UEVENT, CHARGER_DESCRIPTOR);
    tree.add("hidraw11", CHARGER_UEVENT, CHARGER_DESCRIPTOR);
    ::mkdir((tree.sys + "/hidraw6").c_str(), 0755); // no device directory
    std::ofstream(tree.dev + "/hidraw6") << "";
    ::mkdir((tree.sys + "/power").c_str(), 0755); // not a hidraw node

    ASSERT_TRUE(link.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID));
    EXPECT_EQ(link.deviceTable[0].path, tree.dev + "/hidraw10");
    EXPECT_EQ(link.deviceTable[0].inputReportLength, 65u);
    EXPECT_EQ(link.deviceTable[0].outputReportLength, 65u);
}

// Which of two chargers is taken must not hang on the order in which a
// directory happens to list them; and numbers order the nodes, not names.
TEST_F(LinuxHidrawTest, ListsNodesInNumberOrder) {
    for (const char* name :
         {"hidraw11", "hidraw2", "hidraw100", "hidraw0", "hidraw10", "hidraw3", "hidraw1", "hidraw9"})
        tree.add(name, CHARGER_UEVENT, CHARGER_DESCRIPTOR);
    ASSERT_TRUE(backend.beginEnumeration());
    std::vector<std::string> listed;
    for (uint32_t i = 0; backend.interfaceAt(i); ++i) {
        std::string path;
        ASSERT_TRUE(backend.devicePath(i, path));
        listed.push_back(path);
    }
    backend.endEnumeration();
    std::vector<std::string> expected;
    for (int n : {0, 1, 2, 3, 9, 10, 11, 100})
        expected.push_back(tree.dev + "/hidraw" + std::to_string(n));
    EXPECT_EQ(listed, expected);
}

// One hidraw node carries every collection of the interface; Windows would
// list the charger's collection as an interface of its own, with its own
// report lengths.
struct SharedNodeCase {
    const char* name;
    Bytes descriptor;
    bool found;
};

void PrintTo(const SharedNodeCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedNodeTest : public LinuxHidrawTest, public ::testing::WithParamInterface<SharedNodeCase> {};

TEST_P(SharedNodeTest, TheChargersCollectionDecides) {
    const SharedNodeCase& c = GetParam();
    tree.add("hidraw0", CHARGER_UEVENT, c.descriptor);
    ASSERT_EQ(link.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID), c.found);
    if (c.found) {
        EXPECT_EQ(link.deviceTable[0].inputReportLength, 65u);
        EXPECT_EQ(link.deviceTable[0].outputReportLength, 65u);
    }
}

INSTANTIATE_TEST_SUITE_P(LinuxHidraw, SharedNodeTest,
                         ::testing::Values(SharedNodeCase{"ChargerSecond", fixtures::CHARGER_SECOND, true},
                                           SharedNodeCase{"ChargerBesideLargerReports",
                                                          fixtures::CHARGER_BESIDE_LARGER_REPORTS, true},
                                           SharedNodeCase{"OtherUsageOnly", OTHER_USAGE_DESCRIPTOR, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows would find such a charger and fail to open it; here it is skipped
// while probing, so that a charger the user may open is still taken, and the
// reason goes to the failure sink. As root the check runs in a child that
// has become nobody (root may open anything).
TEST_F(LinuxHidrawTest, ChargerNodeWithoutReadAndWriteAccessIsSkippedAndNamed) {
    tree.add("hidraw0", CHARGER_UEVENT, CHARGER_DESCRIPTOR);
    tree.add("hidraw1", "HID_ID=0003:0000046D:0000C077\n", CHARGER_DESCRIPTOR); // a mouse
    tree.add("hidraw2", CHARGER_UEVENT, CHARGER_DESCRIPTOR);
    ASSERT_EQ(::chmod(tree.root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tree.dev + "/hidraw0").c_str(), 0), 0);
    ASSERT_EQ(::chmod((tree.dev + "/hidraw1").c_str(), 0), 0);
    ASSERT_EQ(::chmod((tree.dev + "/hidraw2").c_str(), 0666), 0);
    const std::string denied = tree.dev + "/hidraw0";
    const std::string open = tree.dev + "/hidraw2";
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                     ::setresuid(65534, 65534, 65534) != 0))
                std::_Exit(2);
            const bool found = link.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID);
            std::fputs(describe(failures).c_str(), stderr);
            // The mouse the user cannot open either is none of our business.
            const bool named =
                failures.size() == 1 && failures[0].path == denied && failures[0].code == EACCES;
            std::_Exit(found && link.deviceTable[0].path == open && named ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "hidraw0: Permission denied");
}

TEST_F(LinuxHidrawTest, NoSysfsFolderFindsNothing) {
    LinuxHidraw missing(tree.root + "/nowhere", tree.dev);
    HidLink nowhere(missing, systemClock());
    EXPECT_FALSE(nowhere.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID));
}

TEST_F(LinuxHidrawTest, MissingDevNodeFailsTheOpenAndSaysWhy) {
    tree.add("hidraw0", CHARGER_UEVENT, CHARGER_DESCRIPTOR, "");
    const std::string node = tree.dev + "/hidraw0";
    EXPECT_EQ(backend.openForIo(node), NO_HID_HANDLE);
    EXPECT_EQ(backend.openForProbe(node), NO_HID_HANDLE);
    ASSERT_EQ(failures.size(), 2u) << describe(failures);
    for (const HidFailure& f : failures) {
        EXPECT_EQ(f.path, node);
        EXPECT_EQ(f.code, ENOENT);
        EXPECT_EQ(f.reason, std::generic_category().message(ENOENT));
    }
}

struct UeventCase {
    const char* name;
    std::string text;
    bool ok;
    uint16_t vendor, product;
};

void PrintTo(const UeventCase& c, std::ostream* os) {
    *os << c.name;
}

class UeventTest : public LinuxHidrawTest, public ::testing::WithParamInterface<UeventCase> {};

TEST_P(UeventTest, AttributesComeFromTheHidIdLine) {
    const UeventCase& c = GetParam();
    tree.add("hidraw0", c.text, CHARGER_DESCRIPTOR);
    const HidHandle probe = backend.openForProbe(tree.dev + "/hidraw0");
    ASSERT_NE(probe, NO_HID_HANDLE);
    HidAttributes a;
    EXPECT_EQ(backend.attributes(probe, a), c.ok);
    if (c.ok) {
        EXPECT_EQ(a.vendorId, c.vendor);
        EXPECT_EQ(a.productId, c.product);
    }
    backend.closeHandle(probe);
}

INSTANTIATE_TEST_SUITE_P(
    LinuxHidraw, UeventTest,
    ::testing::Values(UeventCase{"Charger", CHARGER_UEVENT, true, 0x0483, 0x5750},
                      UeventCase{"LastLineWithoutNewline", "HID_ID=0005:0000054C:000009CC", true, 0x054C,
                                 0x09CC},
                      UeventCase{"NoHidIdLine", "DRIVER=hid-generic\nHID_NAME=x\n", false, 0, 0},
                      UeventCase{"Empty", "", false, 0, 0},
                      UeventCase{"TwoFieldsOnly", "HID_ID=0003:00000483\n", false, 0, 0},
                      UeventCase{"NotHex", "HID_ID=0003:0000048G:00005750\n", false, 0, 0},
                      UeventCase{"VendorAbove16Bits", "HID_ID=0003:00010483:00005750\n", false, 0, 0},
                      UeventCase{"EmptyField", "HID_ID=0003::00005750\n", false, 0, 0},
                      UeventCase{"Binary", std::string("\xFF\x00HID_ID=\x01", 10), false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxHidrawTest, UnreadableUeventIsSkipped) {
    tree.add("hidraw0", CHARGER_UEVENT, CHARGER_DESCRIPTOR);
    tree.add("hidraw1", CHARGER_UEVENT, CHARGER_DESCRIPTOR);
    // A folder in place of the file: reading it fails even for root.
    const std::string uevent = tree.sys + "/hidraw0/device/uevent";
    ASSERT_EQ(::unlink(uevent.c_str()), 0);
    ASSERT_EQ(::mkdir(uevent.c_str(), 0755), 0);
    ASSERT_TRUE(link.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID));
    EXPECT_EQ(link.deviceTable[0].path, tree.dev + "/hidraw1");
}

// The FIFO plays the node: what the test writes into it is what the kernel
// would hand up, and what the backend writes is what would go to the device.
class HidrawFramingTest : public LinuxHidrawTest {
protected:
    bool openNode(const Bytes& descriptor) {
        tree.add("hidraw0", CHARGER_UEVENT, descriptor, "fifo");
        if (!link.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID) || !link.openHidDevice(0))
            return false;
        peer = ::open((tree.dev + "/hidraw0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return peer >= 0;
    }
    void TearDown() override {
        if (peer >= 0)
            ::close(peer);
        LinuxHidrawTest::TearDown();
    }
    bool inject(const Bytes& bytes) {
        return ::write(peer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    int peer = -1;
};

Bytes counting(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

TEST_F(HidrawFramingTest, ReportWithoutIdGetsIdZeroInFront) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    const Bytes data = counting(64, 1);
    ASSERT_TRUE(inject(data));
    uint8_t report[65];
    uint32_t count = 0;
    ASSERT_TRUE(link.readHidReport(report, sizeof report, count, 1000));
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(Bytes(report + 1, report + 65), data);
}

TEST_F(HidrawFramingTest, NumberedReportIsHandedUpAsItCame) {
    ASSERT_TRUE(openNode(NUMBERED_DESCRIPTOR));
    const Bytes report = counting(65, 5);
    ASSERT_TRUE(inject(report));
    uint8_t buffer[65];
    uint32_t count = 0;
    ASSERT_TRUE(link.readHidReport(buffer, sizeof buffer, count, 1000));
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(Bytes(buffer, buffer + 65), report);
}

TEST_F(HidrawFramingTest, WriteSendsTheWholeReportIdFirst) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    Bytes report = counting(65, 0);
    uint32_t count = 0;
    ASSERT_TRUE(link.writeHidReport(report.data(), 65, count, 1000));
    EXPECT_EQ(count, 65u);
    uint8_t sent[100];
    ASSERT_EQ(::read(peer, sent, sizeof sent), 65);
    EXPECT_EQ(Bytes(sent, sent + 65), report);
}

TEST_F(HidrawFramingTest, ReadTimesOutWithNothingLeftBehindThenWaitsForTheNextReport) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    uint8_t report[65];
    uint32_t count = 0;
    EXPECT_FALSE(link.readHidReport(report, sizeof report, count, 20));
    // The report arrives while the read waits in poll.
    const Bytes data = counting(64, 9);
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(inject(data));
    });
    const bool ok = link.readHidReport(report, sizeof report, count, 5000);
    device.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(Bytes(report + 1, report + 65), data);
}

// hidraw keeps a write in the kernel until the USB transfer ends (up to 5 s),
// whatever O_NONBLOCK says; a full FIFO does the same to the backend's
// blocking descriptor. The write still ends at its time-out; the report it
// gave up on may go out later, ahead of the next one. The peer drains the
// FIFO once the write returned, or after a while if it never does, so that a
// write that waits in the kernel fails this test instead of hanging it.
TEST_F(HidrawFramingTest, WriteBlockedInTheKernelEndsAtItsTimeOut) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    const Bytes filler(4096, 0xEE);
    size_t filled = 0;
    for (ssize_t n; (n = ::write(peer, filler.data(), filler.size())) > 0;)
        filled += static_cast<size_t>(n);
    std::promise<void> returned;
    std::atomic<bool> drained{false};
    std::thread drainer([&, done = returned.get_future()] {
        done.wait_for(std::chrono::seconds(3));
        std::vector<uint8_t> sink(filled);
        size_t got = 0;
        while (got < filled) {
            const ssize_t n = ::read(peer, sink.data() + got, filled - got);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
        drained = true;
    });
    const Bytes first = counting(65, 0);
    uint32_t count = 0;
    const bool firstWritten = link.writeHidReport(first.data(), 65, count, 100);
    const bool drainedBefore = drained;
    returned.set_value();
    drainer.join();
    EXPECT_FALSE(firstWritten);
    EXPECT_FALSE(drainedBefore) << "the write waited until the FIFO had room";

    const Bytes second = counting(65, 100);
    ASSERT_TRUE(link.writeHidReport(second.data(), 65, count, 5000));
    uint8_t sent[200];
    ASSERT_EQ(::read(peer, sent, sizeof sent), 130);
    EXPECT_EQ(Bytes(sent, sent + 65), first);
    EXPECT_EQ(Bytes(sent + 65, sent + 130), second);
}

// A node that fails ends the read there, rather than the error being taken
// for "no report yet" and polled again until the deadline or for ever; the
// alarm ends a child that spins. /dev/fuse with no file system on it answers
// poll with POLLERR alone and fails every read, as a hidraw node does once its
// device is gone, before the read starts; a pty whose master is closed while
// the read waits is hung up (POLLHUP with POLLERR and POLLIN, reads ending at
// once). A hidraw node whose device goes during the wait reports POLLHUP and
// POLLERR without POLLIN, as a pty's master does (POLLHUP alone) when its
// other end closes: nothing to read, and the read fails with EIO.
enum class FailingNode { ErrorBeforeTheRead, HangUpWhileTheReadWaits, OtherEndGoneWhileTheReadWaits };

// The descriptor of this process that is a pty master, or -1.
int ptyMasterDescriptor() {
    char target[4096];
    for (int fd = 0; fd < 1024; ++fd) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
        if (path == "/dev/ptmx" || path == "/dev/pts/ptmx")
            return fd;
    }
    return -1;
}

struct NodeFailureCase {
    const char* name;
    FailingNode node;
};

void PrintTo(const NodeFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class NodeFailureTest : public HidrawFramingTest, public ::testing::WithParamInterface<NodeFailureCase> {};

TEST_P(NodeFailureTest, ReadEndsAtOnce) {
    const FailingNode node = GetParam().node;
    if (node == FailingNode::ErrorBeforeTheRead && ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs /dev/fuse open for reading and writing";
    if (node != FailingNode::ErrorBeforeTheRead && ::access("/dev/ptmx", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs /dev/ptmx open for reading and writing";
    tree.add("hidraw0", CHARGER_UEVENT, CHARGER_DESCRIPTOR, "");
    const std::string path = tree.dev + "/hidraw0";
    // Everything in the child: the pty's master must have no other holder, or
    // closing it would not hang the node up.
    EXPECT_EXIT(
        {
            ::alarm(20);
            int otherEnd = -1; // closed while the read waits
            if (node == FailingNode::ErrorBeforeTheRead) {
                if (::symlink("/dev/fuse", path.c_str()) != 0)
                    std::_Exit(2);
            } else if (node == FailingNode::HangUpWhileTheReadWaits) {
                otherEnd = ::posix_openpt(O_RDWR | O_NOCTTY);
                if (otherEnd < 0 || ::grantpt(otherEnd) != 0 || ::unlockpt(otherEnd) != 0 ||
                    ::symlink(::ptsname(otherEnd), path.c_str()) != 0)
                    std::_Exit(2);
            } else if (::symlink("/dev/ptmx", path.c_str()) != 0) {
                std::_Exit(2); // the backend's open makes a master; its other end is opened below
            }
            if (!link.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID) || !link.openHidDevice(0))
                std::_Exit(3);
            if (node == FailingNode::OtherEndGoneWhileTheReadWaits) {
                const int master = ptyMasterDescriptor();
                if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
                    (otherEnd = ::open(::ptsname(master), O_RDWR | O_NOCTTY)) < 0)
                    std::_Exit(4);
            }
            std::thread unplug;
            if (otherEnd >= 0)
                unplug = std::thread([otherEnd] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::close(otherEnd);
                });
            uint8_t report[65];
            uint32_t count = 0;
            const bool ok = link.readHidReport(report, sizeof report, count, 60000);
            std::fputs(ok ? "read completed\n" : "read failed\n", stderr);
            if (unplug.joinable())
                unplug.join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "read failed");
}

INSTANTIATE_TEST_SUITE_P(
    LinuxHidraw, NodeFailureTest,
    ::testing::Values(NodeFailureCase{"ErrorBeforeTheRead", FailingNode::ErrorBeforeTheRead},
                      NodeFailureCase{"HangUpWhileTheReadWaits", FailingNode::HangUpWhileTheReadWaits},
                      NodeFailureCase{"OtherEndGoneWhileTheReadWaits",
                                      FailingNode::OtherEndGoneWhileTheReadWaits}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer thread on a FIFO that the test fills and drains: a full FIFO
// blocks the writer's write in the kernel as a hidraw write waits for its USB
// transfer.
class HidrawWriterTest : public HidrawFramingTest {
protected:
    void TearDown() override {
        drain(); // lets a write still blocked in the kernel end, so its thread can
        HidrawFramingTest::TearDown();
    }
    // Fills the FIFO from the peer until a write of the backend would block.
    void fill() {
        const Bytes filler(4096, 0xEE);
        for (ssize_t n; (n = ::write(peer, filler.data(), filler.size())) > 0;)
            filled += static_cast<size_t>(n);
    }
    // Takes the filler out again; what the backend wrote after it stays.
    void drain() {
        std::vector<uint8_t> sink(4096);
        while (filled > 0) {
            const ssize_t n = ::read(peer, sink.data(), std::min(filled, sink.size()));
            if (n > 0)
                filled -= static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool write(const Bytes& report, uint32_t timeoutMs) {
        uint32_t count = 0;
        return link.writeHidReport(report.data(), static_cast<uint32_t>(report.size()), count, timeoutMs);
    }
    // What the backend has written since the FIFO was last drained.
    Bytes sent() {
        uint8_t bytes[1024];
        const ssize_t n = ::read(peer, bytes, sizeof bytes);
        return n > 0 ? Bytes(bytes, bytes + n) : Bytes();
    }

    size_t filled = 0;
};

Bytes joined(const Bytes& a, const Bytes& b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// The writer keeps the result of the write it finished last: a write after it
// that blocks must report its own time-out, not that earlier success.
TEST_F(HidrawWriterTest, BlockedWriteAfterASuccessfulOneReportsItsOwnResult) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    const Bytes first = counting(65, 0);
    ASSERT_TRUE(write(first, 1000));
    EXPECT_EQ(sent(), first);
    fill();
    EXPECT_FALSE(write(counting(65, 100), 100)) << "the blocked write took the earlier write's result";
}

// A write given up on while it still waits behind one blocked in the kernel
// is dropped: once the blocked one is through, only the next write follows it.
TEST_F(HidrawWriterTest, WriteThatTimesOutInTheQueueNeverReachesTheNode) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    fill();
    const Bytes blocked = counting(65, 0);
    const Bytes queued = counting(65, 70);
    const Bytes next = counting(65, 140);
    EXPECT_FALSE(write(blocked, 100));
    EXPECT_FALSE(write(queued, 100));
    drain();
    ASSERT_TRUE(write(next, 5000));
    EXPECT_EQ(sent(), joined(blocked, next));
}

// The descriptors open on path in this process now.
int descriptorsOn(const std::string& path) {
    int count = 0;
    char target[4096];
    for (int fd = 0; fd < 1024; ++fd) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
            ++count;
    }
    return count;
}

// The threads of this process now, by id.
std::vector<std::string> threadIds() {
    std::vector<std::string> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Closing the handle ends its writer thread, which closes the descriptor it
// duplicated. Both happen on the writer's own thread, so the test looks again
// for a while; a writer that never ends fails it after that.
TEST_F(HidrawWriterTest, ClosingTheHandleEndsTheWriterAndClosesItsDescriptor) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    char real[4096];
    ASSERT_NE(::realpath((tree.dev + "/hidraw0").c_str(), real), nullptr);
    const std::string node = real;
    const std::vector<std::string> before = threadIds();
    ASSERT_TRUE(write(counting(65, 0), 1000));
    std::vector<std::string> started;
    const std::vector<std::string> after = threadIds();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "the first write starts the writer";
    EXPECT_EQ(descriptorsOn(node), 3) << "the handle's, the writer's and the peer's";

    link.closeHidDevice();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto writerGone = [&] {
        const std::vector<std::string> now = threadIds();
        return !std::binary_search(now.begin(), now.end(), started[0]) && descriptorsOn(node) == 1;
    };
    while (!writerGone() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(descriptorsOn(node), 1) << "only the peer's may stay";
    const std::vector<std::string> now = threadIds();
    EXPECT_FALSE(std::binary_search(now.begin(), now.end(), started[0])) << "the writer thread still runs";
}

TEST_F(HidrawFramingTest, TransfersOnAClosedHandleFail) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    const HidHandle handle = link.ioHandle;
    link.closeHidDevice();
    uint8_t report[65] = {};
    uint32_t count = 0;
    HidCompletion record;
    EXPECT_EQ(backend.startRead(handle, report, 65, record, count), HidStart::Failed);
    EXPECT_EQ(backend.startWrite(handle, report, 65, record, count), HidStart::Failed);
    EXPECT_FALSE(backend.waitPending(handle, 0));
}

// One program per charger: while a link holds the node, another link, of this
// program or of another, may still find it but not open it; its refusal says
// busy. The first goes on moving reports, and the node is free as soon as it
// closes, though its writer's descriptor may still be open for a moment.
TEST_F(HidrawFramingTest, ASecondOpenIsRefusedAsBusyAndTheFirstGoesOn) {
    ASSERT_TRUE(openNode(CHARGER_DESCRIPTOR));
    const std::string node = tree.dev + "/hidraw0";
    LinuxHidraw otherBackend{tree.sys, tree.dev};
    HidLink other{otherBackend, systemClock()};
    std::vector<HidFailure> refusals;
    other.setFailureSink([&](const HidFailure& f) { refusals.push_back(f); });

    ASSERT_TRUE(other.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID));
    EXPECT_FALSE(other.openHidDevice(0));
    EXPECT_TRUE(other.lastOpenBusy());
    EXPECT_EQ(other.ioHandle, NO_HID_HANDLE);
    ASSERT_EQ(refusals.size(), 1u) << describe(refusals);
    EXPECT_TRUE(refusals[0].busy);
    EXPECT_EQ(hidFailureText(refusals[0]), "open for reading and writing " + node +
                                               ": the interface is in use by another program (" +
                                               std::to_string(EWOULDBLOCK) + ")");
    // Another process opens the node on its own.
    EXPECT_EXIT(
        {
            LinuxHidraw childBackend(tree.sys, tree.dev);
            HidLink child(childBackend, systemClock());
            const bool opened =
                child.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID) && child.openHidDevice(0);
            std::fputs(opened ? "opened\n" : child.lastOpenBusy() ? "busy\n" : "failed\n", stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "busy");

    // The first link has lost nothing: a report goes out, one comes in.
    const Bytes request = counting(65, 0);
    uint32_t count = 0;
    ASSERT_TRUE(link.writeHidReport(request.data(), 65, count, 1000));
    uint8_t sent[100];
    ASSERT_EQ(::read(peer, sent, sizeof sent), 65);
    EXPECT_EQ(Bytes(sent, sent + 65), request);
    const Bytes reply = counting(64, 7);
    ASSERT_TRUE(inject(reply));
    uint8_t report[65];
    ASSERT_TRUE(link.readHidReport(report, sizeof report, count, 1000));
    EXPECT_EQ(Bytes(report + 1, report + 65), reply);
    EXPECT_FALSE(link.lastOpenBusy());
    EXPECT_TRUE(failures.empty()) << describe(failures);

    link.closeHidDevice();
    EXPECT_TRUE(other.openHidDevice(0)) << describe(refusals);
    EXPECT_FALSE(other.lastOpenBusy());
}

} // namespace
