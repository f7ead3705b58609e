// Fuzz target: the reply parser fed any byte stream (the first byte is the
// parser's own address). It must write nowhere but its record, and every frame
// it completes must be for us, fit the record, end on the high byte of the sum
// of what it holds, and come back unchanged through the encoder and a fresh parser.
#include "framecodec.h"
#include "fuzzcheck.h"

#include <cstring>

namespace {

constexpr uint8_t CANARY = 0xC3;

// Writes past the record land in the canaries (or in the codec's own state,
// which the bounds sanitizer sees as an index past the payload array).
struct GuardedCodec {
    explicit GuardedCodec(uint8_t ownAddress) : codec(ownAddress) {
        std::memset(front, CANARY, sizeof front);
        std::memset(back, CANARY, sizeof back);
    }
    bool canariesIntact() const {
        for (size_t i = 0; i < sizeof front; ++i) {
            if (front[i] != CANARY || back[i] != CANARY)
                return false;
        }
        return true;
    }
    uint8_t front[64];
    CFrameCodec codec;
    uint8_t back[64];
};

uint16_t sumOf(const FrameRecord& r) {
    uint32_t sum = r.sender + r.receiver + r.length;
    for (uint32_t i = 0; i < r.length; ++i)
        sum += r.payload[i];
    return static_cast<uint16_t>(sum);
}

void checkRoundTrip(const FrameRecord& got, uint8_t ownAddress) {
    CFrameCodec encoder(got.sender);
    uint8_t wire[FRAME_MAX_WIRE_SIZE];
    const uint32_t n = encoder.encodeFrame(got, wire, sizeof wire);
    FUZZ_CHECK(n >= FRAME_MIN_WIRE_SIZE - 1 && n <= FRAME_MAX_WIRE_SIZE);

    CFrameCodec parser(ownAddress);
    const FrameRecord* again = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        again = parser.pushByte(wire[i]);
        FUZZ_CHECK(again == nullptr || i == n - 1);
    }
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->sender == got.sender && again->receiver == got.receiver);
    FUZZ_CHECK(again->length == got.length);
    FUZZ_CHECK(std::memcmp(again->payload, got.payload, got.length) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t ownAddress = data[0];
    GuardedCodec g(ownAddress);
    for (size_t i = 1; i < size; ++i) {
        const FrameRecord* r = g.codec.pushByte(data[i]);
        FUZZ_CHECK(g.codec.state() <= CFrameCodec::WaitSumLow);
        if (r == nullptr)
            continue;
        FUZZ_CHECK(g.codec.state() == CFrameCodec::Hunt);
        FUZZ_CHECK(r->receiver == ownAddress);
        FUZZ_CHECK(r->length <= FRAME_MAX_PAYLOAD);
        FUZZ_CHECK(data[i] == static_cast<uint8_t>(sumOf(*r) >> 8));
        checkRoundTrip(*r, ownAddress);
    }
    FUZZ_CHECK(g.canariesIntact());
    return 0;
}
