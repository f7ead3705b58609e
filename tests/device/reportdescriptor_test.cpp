// The report descriptor reader against descriptors shaped like real devices,
// and against broken ones.
#include "reportdescriptor.h"

#include "descriptorfixtures.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Outside the anonymous namespace so that EXPECT_EQ and GoogleTest's printer find them.
bool operator==(const ReportCollection& a, const ReportCollection& b) {
    return a.usagePage == b.usagePage && a.usage == b.usage && a.inputReportLength == b.inputReportLength &&
           a.outputReportLength == b.outputReportLength;
}

void PrintTo(const ReportCollection& c, std::ostream* os) {
    *os << std::hex << "{page 0x" << c.usagePage << ", usage 0x" << c.usage << std::dec << ", in "
        << c.inputReportLength << ", out " << c.outputReportLength << "}";
}

namespace {

// The charger's boot loader: vendor page 0x8C, usage 6, 64-byte reports both
// ways, no report IDs.
const Bytes CHARGER = {
    0x06, 0x8C, 0x00, // Usage Page (0x8C)
    0x09, 0x06,       // Usage (6)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x01,       //   Usage (1)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x40,       //   Report Count (64)
    0x81, 0x02,       //   Input (Data, Var, Abs)
    0x09, 0x02,       //   Usage (2)
    0x95, 0x40,       //   Report Count (64)
    0x91, 0x02,       //   Output (Data, Var, Abs)
    0xC0,             // End Collection
};

// Vendor device with numbered reports of different sizes; input 1 also has
// a field that is not a whole number of bytes.
const Bytes REPORT_IDS = {
    0x06, 0x00, 0xFF,       // Usage Page (0xFF00)
    0x09, 0x01,             // Usage (1)
    0xA1, 0x01,             // Collection (Application)
    0x85, 0x01,             //   Report ID (1)
    0x75, 0x08, 0x95, 0x08, //   8 x 8 bits
    0x81, 0x02,             //   Input
    0x75, 0x03, 0x95, 0x01, //   1 x 3 bits: report 1 is 67 bits, 9 bytes
    0x81, 0x02,             //   Input
    0x85, 0x02,             //   Report ID (2)
    0x75, 0x08, 0x95, 0x20, //   32 x 8 bits
    0x81, 0x02,             //   Input
    0x85, 0x03,             //   Report ID (3)
    0x95, 0x10,             //   16 x 8 bits
    0x91, 0x02,             //   Output
    0xC0,                   // End Collection
};

// A composite: a top-level physical collection (not an interface), then a
// consumer-control application collection, then the vendor one.
const Bytes SEVERAL_COLLECTIONS = {
    0x05, 0x01, 0x09, 0x01, 0xA1, 0x00,       // Generic Desktop, Pointer, Collection (Physical)
    0xC0,                                     // End Collection
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,       // Consumer, Consumer Control, Collection (Application)
    0x85, 0x01, 0x75, 0x10, 0x95, 0x01,       //   Report ID 1, 1 x 16 bits
    0x81, 0x00,                               //   Input
    0xC0,                                     // End Collection
    0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, // Usage Page 0x8C, Usage 6, Collection (Application)
    0x85, 0x02, 0x75, 0x08, 0x95, 0x40,       //   Report ID 2, 64 x 8 bits
    0x81, 0x02, 0x91, 0x02,                   //   Input, Output
    0xC0,                                     // End Collection
};

// The boot keyboard every USB keyboard offers: modifiers, reserved byte, LEDs
// (5 bits + 3 padding), six key codes.
const Bytes BOOT_KEYBOARD = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
};

// The charger's descriptor with a long item (tag 0x00, two data bytes) inside.
const Bytes LONG_ITEM = {
    0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0xFE, 0x02, 0x00, 0xAA,
    0xBB, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0,
};

// Push keeps page 0x8C and 4 x 8 bits; the pushed-over state (another page,
// 2 x 16 bits) is gone after Pop. Input: 2 x 16 + 4 x 8 bits = 8 bytes.
const Bytes PUSH_POP = {
    0x06, 0x8C, 0x00,                               // Usage Page (0x8C)
    0x75, 0x08, 0x95, 0x04,                         // 4 x 8 bits
    0xA4,                                           // Push
    0x06, 0x00, 0xFF,                               // Usage Page (0xFF00)
    0x75, 0x10, 0x95, 0x02,                         // 2 x 16 bits
    0x09, 0x06,                                     // Usage (6)
    0xB4,                                           // Pop: page 0x8C again
    0xA1, 0x01,                                     // Collection (Application)
    0xA4, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xB4, // Push, 2 x 16 bits, Input, Pop
    0x81, 0x02,                                     //   Input (4 x 8 bits)
    0xC0,
};

// A four-byte usage carries its page in the high half and overrides the global page.
const Bytes EXTENDED_USAGE = {
    0x05, 0x01,                   // Usage Page (Generic Desktop)
    0x0B, 0x06, 0x00, 0x8C, 0x00, // Usage (page 0x8C, usage 6)
    0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0xC0,
};

// Two usages before the collection: the collection is the first one's.
const Bytes TWO_USAGES = {
    0x06, 0x8C, 0x00, 0x09, 0x06, 0x09, 0x01, // Usage Page 0x8C, Usage 6, Usage 1
    0xA1, 0x01, 0x75, 0x08, 0x95, 0x40,       // Collection (Application), 64 x 8 bits
    0x81, 0x02, 0x91, 0x02, 0xC0,             //   Input, Output, End Collection
};

// Reports that end inside a byte: 64 bytes and 3 bits in, 4 bits out.
const Bytes PART_BYTES = {
    0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, // Usage Page 0x8C, Usage 6, Collection (Application)
    0x75, 0x08, 0x95, 0x40, 0x81, 0x02,       //   64 x 8 bits, Input
    0x75, 0x03, 0x95, 0x01, 0x81, 0x02,       //   1 x 3 bits, Input
    0x75, 0x01, 0x95, 0x04, 0x91, 0x02,       //   4 x 1 bit, Output
    0xC0,                                     // End Collection
};

// The boot mouse: buttons and axes inside a physical collection nested in the
// application collection, and items outside every collection, which belong to
// no interface.
const Bytes BOOT_MOUSE = {
    0x75, 0x08, 0x95, 0x10, 0x81, 0x02, // 16 x 8 bits, Input, outside any collection
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, // Generic Desktop, Mouse, Collection (Application)
    0x09, 0x01, 0xA1, 0x00,             //   Pointer, Collection (Physical)
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, //     Buttons 1 to 3
    0x15, 0x00, 0x25, 0x01,             //     Logical Minimum (0), Logical Maximum (1)
    0x95, 0x03, 0x75, 0x01, 0x81, 0x02, //     3 x 1 bit, Input
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01, //     1 x 5 bits padding, Input
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, //     X, Y
    0x15, 0x81, 0x25, 0x7F,             //     Logical Minimum (-127), Logical Maximum (127)
    0x75, 0x08, 0x95, 0x02, 0x81, 0x06, //     2 x 8 bits, Input
    0xC0, 0xC0,                         //   End Collection, End Collection
};

struct GoodCase {
    const char* name;
    Bytes bytes;
    std::vector<ReportCollection> collections;
    bool usesReportIds;
    std::vector<size_t> wholePrefixes = {}; // prefix lengths that are descriptors of their own
};

void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportDescriptorGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ReportDescriptorGood, GivesEveryTopLevelCollection) {
    const GoodCase& c = GetParam();
    ReportDescriptorSummary s;
    ASSERT_TRUE(parseReportDescriptor(c.bytes.data(), c.bytes.size(), s));
    EXPECT_EQ(s.collections, c.collections);
    EXPECT_EQ(s.usesReportIds, c.usesReportIds);
}

// Each prefix sits in a buffer of exactly its size, so a read past the end is
// a read past the allocation (caught by the sanitizer build).
TEST_P(ReportDescriptorGood, TruncatedCopiesFail) {
    const GoodCase& c = GetParam();
    for (size_t n = 0; n < c.bytes.size(); ++n) {
        const Bytes prefix(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        ReportDescriptorSummary s;
        EXPECT_EQ(parseReportDescriptor(prefix.data(), prefix.size(), s),
                  std::count(c.wholePrefixes.begin(), c.wholePrefixes.end(), n) == 1)
            << "prefix of " << n << " bytes";
    }
}

const ReportCollection CHARGER_COLLECTION{0x8C, 6, 65, 65};

INSTANTIATE_TEST_SUITE_P(
    ReportDescriptor, ReportDescriptorGood,
    ::testing::Values(GoodCase{"Charger", CHARGER, {CHARGER_COLLECTION}, false},
                      GoodCase{"ReportIds", REPORT_IDS, {{0xFF00, 1, 33, 17}}, true},
                      GoodCase{"SeveralCollections",
                               SEVERAL_COLLECTIONS,
                               {{0x0C, 1, 3, 0}, CHARGER_COLLECTION},
                               true,
                               {22, 25, 27}},
                      GoodCase{"ChargerSecond",
                               fixtures::CHARGER_SECOND,
                               {{0x01, 2, 5, 0}, CHARGER_COLLECTION},
                               true,
                               {15, 18, 20}},
                      GoodCase{"ChargerBesideLargerReports",
                               fixtures::CHARGER_BESIDE_LARGER_REPORTS,
                               {CHARGER_COLLECTION, {0xFF00, 1, 257, 129}},
                               true,
                               {18, 21, 23}},
                      GoodCase{"TwoUsagesBeforeTheCollection", TWO_USAGES, {CHARGER_COLLECTION}, false},
                      GoodCase{"ReportsEndingInsideAByte", PART_BYTES, {{0x8C, 6, 66, 2}}, false},
                      GoodCase{"BootKeyboard", BOOT_KEYBOARD, {{0x01, 6, 9, 2}}, false},
                      GoodCase{"BootMouse", BOOT_MOUSE, {{0x01, 2, 4, 0}}, false},
                      GoodCase{"LongItem", LONG_ITEM, {CHARGER_COLLECTION}, false},
                      GoodCase{"PushPop", PUSH_POP, {{0x8C, 6, 9, 0}}, false},
                      GoodCase{"ExtendedUsage", EXTENDED_USAGE, {{0x8C, 6, 65, 0}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the hidraw backend asks of a summary: the charger's collection
// wherever it stands, or none.
TEST(ReportDescriptor, FindCollectionLooksAtEveryCollection) {
    ReportDescriptorSummary s;
    ASSERT_TRUE(parseReportDescriptor(fixtures::CHARGER_SECOND.data(), fixtures::CHARGER_SECOND.size(), s));
    const ReportCollection* charger = findCollection(s, 0x8C, 6);
    ASSERT_NE(charger, nullptr);
    EXPECT_EQ(charger, &s.collections[1]);
    EXPECT_EQ(findCollection(s, 0x8C, 1), nullptr);
    EXPECT_EQ(findCollection(s, 0x01, 6), nullptr);
}

// A whole descriptor with bytes after it: a fault in them is not hidden by an
// unfinished collection.
Bytes withTail(Bytes b, const Bytes& tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

struct BadCase {
    const char* name;
    Bytes bytes;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportDescriptorBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ReportDescriptorBad, Fails) {
    const Bytes& b = GetParam().bytes;
    ReportDescriptorSummary s;
    EXPECT_FALSE(parseReportDescriptor(b.data(), b.size(), s));
}

INSTANTIATE_TEST_SUITE_P(
    ReportDescriptor, ReportDescriptorBad,
    ::testing::Values(BadCase{"Empty", {}},
                      BadCase{"LongItemLongerThanTheRest",
                              {0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0xFE, 0x05, 0x00, 0x01, 0xC0}},
                      BadCase{"EndWithoutCollection", {0x06, 0x8C, 0x00, 0xC0, 0x09, 0x06, 0xA1, 0x01, 0xC0}},
                      BadCase{"PopWithoutPush", {0xB4, 0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0xC0}},
                      BadCase{"ReportId256",
                              // Report ID (256) as a two-byte item
                              {0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0x86, 0x00, 0x01, 0x75, 0x08, 0x95,
                               0x01, 0x81, 0x02, 0xC0}},
                      BadCase{"LongItemDataCutShort", withTail(CHARGER, {0xFE, 0x04, 0x00, 0xAA})},
                      BadCase{"LongItemHeaderCutShort", withTail(CHARGER, {0xFE, 0x02})},
                      BadCase{"ReportIdZero",
                              {0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x00, 0x75, 0x08, 0x95, 0x01,
                               0x81, 0x02, 0xC0}},
                      BadCase{"NoApplicationCollection", {0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0}},
                      BadCase{"ReportTooLongForAnyDevice",
                              // Report Size 65536 bits, Report Count 65536, Input
                              {0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0x77, 0x00, 0x00,
                               0x01, 0x00, 0x97, 0x00, 0x00, 0x01, 0x00, 0x81, 0x02, 0xC0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportDescriptor, PushBeyondAnyRealDepthFails) {
    Bytes b = {0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01};
    b.insert(b.end(), 100, 0xA4);
    b.push_back(0xC0);
    ReportDescriptorSummary s;
    EXPECT_FALSE(parseReportDescriptor(b.data(), b.size(), s));
}

} // namespace
