// The descriptor walk: global state with push and pop, local usages per main
// item, and report sizes summed per top-level collection and report ID.
#include "reportdescriptor.h"

#include <map>

namespace {

// Item types of the prefix byte (bits 2-3).
constexpr uint8_t TYPE_MAIN = 0;
constexpr uint8_t TYPE_GLOBAL = 1;
constexpr uint8_t TYPE_LOCAL = 2;

// Main item tags.
constexpr uint8_t MAIN_INPUT = 0x8;
constexpr uint8_t MAIN_OUTPUT = 0x9;
constexpr uint8_t MAIN_COLLECTION = 0xA;
constexpr uint8_t MAIN_END_COLLECTION = 0xC;

// Global item tags.
constexpr uint8_t GLOBAL_USAGE_PAGE = 0x0;
constexpr uint8_t GLOBAL_REPORT_SIZE = 0x7;
constexpr uint8_t GLOBAL_REPORT_ID = 0x8;
constexpr uint8_t GLOBAL_REPORT_COUNT = 0x9;
constexpr uint8_t GLOBAL_PUSH = 0xA;
constexpr uint8_t GLOBAL_POP = 0xB;

// Local item tags.
constexpr uint8_t LOCAL_USAGE = 0x0;

constexpr uint8_t LONG_ITEM_PREFIX = 0xFE;
constexpr uint32_t COLLECTION_APPLICATION = 0x01;

// Limits that no real device comes near; they keep the arithmetic bounded.
// Windows gives report lengths as 16-bit values, so longer reports cannot exist.
constexpr uint64_t MAX_REPORT_BYTES = 0xFFFF;
constexpr size_t MAX_GLOBAL_STACK = 16;
constexpr uint32_t MAX_COLLECTION_DEPTH = 64;
// Report IDs are one byte; 0 means "no report IDs". The kernel refuses the
// rest too, and a larger ID would index past any per-ID table.
constexpr uint32_t REPORT_ID_LIMIT = 256;

struct GlobalState {
    uint32_t usagePage = 0;
    uint32_t reportSizeBits = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Bits of each report, by report ID, of one top-level collection and one kind.
using ReportBits = std::map<uint32_t, uint64_t>;

struct CollectionTally {
    ReportCollection capabilities;
    ReportBits input;
    ReportBits output;
};

uint32_t itemValue(const uint8_t* data, uint32_t size) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i)
        v |= static_cast<uint32_t>(data[i]) << (8 * i);
    return v;
}

// A report that ends inside a byte still takes the whole byte on the wire.
uint32_t reportLength(const ReportBits& bits) {
    uint64_t largestBytes = 0;
    for (const auto& report : bits) {
        const uint64_t bytes = (report.second + 7) / 8;
        if (bytes > largestBytes)
            largestBytes = bytes;
    }
    return bits.empty() ? 0 : static_cast<uint32_t>(largestBytes + 1);
}

} // namespace

bool parseReportDescriptor(const uint8_t* data, size_t size, ReportDescriptorSummary& out) {
    out = ReportDescriptorSummary{};
    if (data == nullptr && size > 0)
        return false;

    GlobalState global;
    std::vector<GlobalState> stack;
    // Usages of the current main item (local items end with every main item).
    // A collection takes the first usage declared before it.
    bool haveUsage = false;
    uint32_t firstUsage = 0;
    uint32_t firstUsageSize = 0;

    std::vector<CollectionTally> tallies;
    // Reports count only inside a top-level application collection: nothing
    // else becomes an interface of its own.
    bool inTopLevel = false;
    uint32_t depth = 0;

    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = data[pos];
        if (prefix == LONG_ITEM_PREFIX) {
            // Long item: prefix, data size, tag, data. No long item tag is
            // defined, so the data is skipped.
            if (size - pos < 3)
                return false;
            const size_t dataSize = data[pos + 1];
            if (size - pos - 3 < dataSize)
                return false;
            pos += 3 + dataSize;
            continue;
        }
        static constexpr uint32_t ITEM_DATA_SIZES[4] = {0, 1, 2, 4};
        const uint32_t itemSize = ITEM_DATA_SIZES[prefix & 0x3];
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = (prefix >> 4) & 0xF;
        if (size - pos - 1 < itemSize)
            return false;
        const uint32_t value = itemValue(data + pos + 1, itemSize);
        pos += 1 + itemSize;

        if (type == TYPE_MAIN) {
            if (tag == MAIN_INPUT || tag == MAIN_OUTPUT) {
                if (inTopLevel) {
                    const uint64_t bits = static_cast<uint64_t>(global.reportSizeBits) * global.reportCount;
                    CollectionTally& tally = tallies.back();
                    uint64_t& sum = (tag == MAIN_INPUT ? tally.input : tally.output)[global.reportId];
                    sum += bits;
                    if (sum > MAX_REPORT_BYTES * 8)
                        return false;
                }
            } else if (tag == MAIN_COLLECTION) {
                if (depth == 0 && (value & 0xFF) == COLLECTION_APPLICATION) {
                    CollectionTally tally;
                    // A four-byte usage carries its own page in the high half.
                    tally.capabilities.usagePage = static_cast<uint16_t>(
                        haveUsage && firstUsageSize == 4 ? firstUsage >> 16 : global.usagePage);
                    tally.capabilities.usage = static_cast<uint16_t>(haveUsage ? firstUsage & 0xFFFF : 0);
                    tallies.push_back(std::move(tally));
                    inTopLevel = true;
                }
                if (++depth > MAX_COLLECTION_DEPTH)
                    return false;
            } else if (tag == MAIN_END_COLLECTION) {
                if (depth == 0)
                    return false;
                if (--depth == 0)
                    inTopLevel = false;
            }
            haveUsage = false;
        } else if (type == TYPE_GLOBAL) {
            switch (tag) {
            case GLOBAL_USAGE_PAGE:
                global.usagePage = value;
                break;
            case GLOBAL_REPORT_SIZE:
                global.reportSizeBits = value;
                break;
            case GLOBAL_REPORT_COUNT:
                global.reportCount = value;
                break;
            case GLOBAL_REPORT_ID:
                if (value == 0 || value >= REPORT_ID_LIMIT)
                    return false;
                global.reportId = value;
                out.usesReportIds = true;
                break;
            case GLOBAL_PUSH:
                if (stack.size() >= MAX_GLOBAL_STACK)
                    return false;
                stack.push_back(global);
                break;
            case GLOBAL_POP:
                if (stack.empty())
                    return false;
                global = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == TYPE_LOCAL) {
            if (tag == LOCAL_USAGE && !haveUsage) {
                haveUsage = true;
                firstUsage = value;
                firstUsageSize = itemSize;
            }
        }
        // Type 3 (reserved) items are skipped like the kernel does.
    }

    if (depth != 0 || tallies.empty())
        return false;
    for (const CollectionTally& tally : tallies) {
        ReportCollection c = tally.capabilities;
        c.inputReportLength = reportLength(tally.input);
        c.outputReportLength = reportLength(tally.output);
        out.collections.push_back(c);
    }
    return true;
}

const ReportCollection* findCollection(const ReportDescriptorSummary& summary, uint16_t usagePage,
                                       uint16_t usage) {
    for (const ReportCollection& c : summary.collections)
        if (c.usagePage == usagePage && c.usage == usage)
            return &c;
    return nullptr;
}
