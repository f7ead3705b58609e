// Wire form and parser of the boot-loader frames, and the image CRC.
#include "framecodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

FrameRecord makeRecord(uint8_t sender, uint8_t receiver, const Bytes& payload) {
    FrameRecord r;
    std::memset(&r, 0, sizeof r);
    r.sender = sender;
    r.receiver = receiver;
    r.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), r.payload);
    return r;
}

FrameRecord request(const Bytes& payload) {
    return makeRecord(HOST_ADDRESS, CHARGER_ADDRESS, payload);
}

Bytes encode(const FrameRecord& r) {
    CFrameCodec codec(HOST_ADDRESS);
    uint8_t out[1000];
    const uint32_t n = codec.encodeFrame(r, out, sizeof out);
    return Bytes(out, out + n);
}

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

// ---------------------------------------------------------------------------
// wordCrc32

struct CrcCase {
    const char* name;
    std::string input;
    uint32_t expected;
};

TEST(WordCrc32, ReferenceValues) {
    const std::vector<CrcCase> cases = {
        {"empty returns start value", std::string(), 0xFFFFFFFF},
        {"one zero word", std::string(4, '\0'), 0xC704DD7B},
        {"three-byte tail only", "abc", 0xE1208697},
        {"two words and a one-byte tail", "123456789", 0xAFF19057},
    };
    const CFrameCodec codec(HOST_ADDRESS);
    for (const CrcCase& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.input.data());
        EXPECT_EQ(codec.wordCrc32(data, static_cast<uint32_t>(c.input.size()), 0xFFFFFFFF), c.expected)
            << c.name;
    }
}

TEST(WordCrc32, TailIsZeroExtendedWord) {
    // A 1..3-byte tail is a whole word with zero high bytes, so padding the
    // input with zeros up to the word border gives the same CRC.
    const CFrameCodec codec(HOST_ADDRESS);
    const uint8_t padded[8] = {'1', '2', '3', '4', '5', 0, 0, 0};
    for (uint32_t tail = 1; tail <= 3; ++tail)
        EXPECT_EQ(codec.wordCrc32(padded, 4 + tail, 0xFFFFFFFF), codec.wordCrc32(padded, 8, 0xFFFFFFFF))
            << "tail " << tail;
}

TEST(WordCrc32, ChainsOverWholeWords) {
    // Images are checked piecewise by the charger; splitting at word borders
    // and passing the CRC on must not change the result.
    std::mt19937 rng(7);
    Bytes data(4096);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    const CFrameCodec codec(HOST_ADDRESS);
    const uint32_t whole = codec.wordCrc32(data.data(), 4096, 0xFFFFFFFF);
    const uint32_t first = codec.wordCrc32(data.data(), 1000, 0xFFFFFFFF);
    EXPECT_EQ(codec.wordCrc32(data.data() + 1000, 3096, first), whole);
}

// The CRC one bit at a time, straight from its definition: each little-endian
// word, a short tail zero-extended, enters the register most significant bit first.
uint32_t crcBitByBit(const uint8_t* data, uint32_t length, uint32_t crc) {
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4 && i + k < length; ++k)
            word |= static_cast<uint32_t>(data[i + k]) << (8 * k);
        for (int bit = 31; bit >= 0; --bit) {
            const bool top = ((crc >> 31) ^ (word >> bit)) & 1u;
            crc = top ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
        }
    }
    return crc;
}

TEST(WordCrc32, AgreesWithTheBitByBitDefinitionOnRandomBytes) {
    // Every byte position of an 8-byte group and every tail length, from
    // unaligned starts and random start values, so that each table lane sees
    // bytes of every value.
    std::mt19937 rng(11);
    Bytes data(4096 + 16);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    const CFrameCodec codec(HOST_ADDRESS);
    for (uint32_t offset = 0; offset < 8; ++offset) {
        for (uint32_t length :
             {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 11u, 12u, 13u, 15u, 16u, 17u, 63u, 4096u}) {
            const uint32_t start = static_cast<uint32_t>(rng());
            EXPECT_EQ(codec.wordCrc32(data.data() + offset, length, start),
                      crcBitByBit(data.data() + offset, length, start))
                << "offset " << offset << ", length " << length;
        }
    }
}

#if defined(__linux__)
// The CRC register after n zero words from `start`: shifting 32 zero bits
// through an MSB-first register multiplies it by x^32 modulo the polynomial,
// so n words give start * x^(32n), computed here by square-and-multiply
// instead of a pass over the words.
uint32_t mulModPoly(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
        if ((b >> bit) & 1u)
            r ^= a;
    }
    return r;
}

uint32_t crcAfterZeroWords(uint32_t start, uint64_t n) {
    uint32_t power = 1;  // x^0
    uint32_t square = 2; // x^1
    for (uint64_t e = 32 * n; e != 0; e >>= 1) {
        if (e & 1u)
            power = mulModPoly(power, square);
        square = mulModPoly(square, square);
    }
    return mulModPoly(start, power);
}

// Zero bytes that end right at an unreadable page, so that a read past the end
// faults instead of going unnoticed. One small zeroed memory file is mapped
// over and over with its page tables filled at once: a 4 GiB range costs 16
// MiB of memory, and the pass over it no page faults.
class ZerosBeforeGuardPage {
public:
    explicit ZerosBeforeGuardPage(uint64_t length) {
        constexpr uint64_t MAPPING_CHUNK = uint64_t{16} << 20;
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t readable = (length + MAPPING_CHUNK - 1) / MAPPING_CHUNK * MAPPING_CHUNK;
        mapped = readable + page;
        void* range = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED)
            return;
        base = static_cast<uint8_t*>(range);
        const int fd = memfd_create("zeros", MFD_CLOEXEC);
        if (fd < 0)
            return;
        bool ok = ftruncate(fd, static_cast<off_t>(MAPPING_CHUNK)) == 0;
        for (uint64_t off = 0; ok && off < readable; off += MAPPING_CHUNK)
            ok = mmap(base + off, MAPPING_CHUNK, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) !=
                 MAP_FAILED;
        close(fd);
        if (ok)
            data = base + (readable - length);
    }
    ~ZerosBeforeGuardPage() {
        if (base != nullptr)
            munmap(base, mapped);
    }
    ZerosBeforeGuardPage(const ZerosBeforeGuardPage&) = delete;
    ZerosBeforeGuardPage& operator=(const ZerosBeforeGuardPage&) = delete;

    const uint8_t* data = nullptr;

private:
    uint8_t* base = nullptr;
    uint64_t mapped = 0;
};
#endif

TEST(WordCrc32, StopsAtTheEndForLengthsUpTo4GiB) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs memfd_create for the guard-paged zeros";
#else
#if !defined(__OPTIMIZE__)
    GTEST_SKIP() << "a pass over 4 GiB takes minutes unoptimised; the optimised build runs it";
#endif
    struct Case {
        const char* name;
        uint32_t length;
    };
    const std::vector<Case> cases = {
        // Checks the reference arithmetic against an ordinary pass.
        {"one page", 4096},
        // A bound of i + 4 <= length wraps at the last word: it reads three
        // bytes past the end, then starts over from the beginning for ever.
        {"last word and a one-byte tail below 4 GiB", 0xFFFFFFFD},
    };
    const CFrameCodec codec(HOST_ADDRESS);
    for (const Case& c : cases) {
        const ZerosBeforeGuardPage zeros(c.length);
        ASSERT_NE(zeros.data, nullptr) << c.name << ": cannot map the bytes";
        const uint64_t words = (uint64_t{c.length} + 3) / 4; // a tail is a whole zero word
        EXPECT_EQ(codec.wordCrc32(zeros.data, c.length, 0xFFFFFFFF), crcAfterZeroWords(0xFFFFFFFF, words))
            << c.name;
    }
#endif
}

// ---------------------------------------------------------------------------
// encodeFrame

struct EncodeCase {
    const char* name;
    Bytes payload;
    Bytes wire;
};

TEST(EncodeFrame, ReferenceFrames) {
    const std::vector<EncodeCase> cases = {
        {"CMD_INFO", {CMD_INFO}, {0x55, 0x55, 0x55, 0x11, 0x20, 0x01, 0x20, 0x52, 0x00}},
        {"CMD_REBOOT", {CMD_REBOOT}, {0x55, 0x55, 0x55, 0x11, 0x20, 0x01, 0x21, 0x53, 0x00}},
        {"two 0x55", {0x55, 0x55}, {0x55, 0x55, 0x55, 0x11, 0x20, 0x02, 0x55, 0x55, 0x11, 0xDD, 0x00}},
        {"three 0x55",
         {0x55, 0x55, 0x55},
         {0x55, 0x55, 0x55, 0x11, 0x20, 0x03, 0x55, 0x55, 0x11, 0x55, 0x33, 0x01}},
        {"four 0x55",
         {0x55, 0x55, 0x55, 0x55},
         {0x55, 0x55, 0x55, 0x11, 0x20, 0x04, 0x55, 0x55, 0x11, 0x55, 0x55, 0x11, 0x89, 0x01}},
        // Sum 0x0155: the low byte is the second 0x55 in a row and gets its
        // stuffing byte; the high byte never does.
        {"sum low stuffed", {0xCD, 0x55}, {0x55, 0x55, 0x55, 0x11, 0x20, 0x02, 0xCD, 0x55, 0x55, 0x11, 0x01}},
        {"empty payload", {}, {0x55, 0x55, 0x55, 0x11, 0x20, 0x00, 0x31, 0x00}},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(hex(encode(request(c.payload))), hex(c.wire)) << c.name;
}

TEST(EncodeFrame, StuffingRunsAcrossFieldBorders) {
    // length 0x55 followed by a first payload byte 0x55.
    Bytes payload(0x55, 0x00);
    payload[0] = 0x55;
    const Bytes wire = encode(request(payload));
    ASSERT_GE(wire.size(), 8u);
    EXPECT_EQ(hex(Bytes(wire.begin(), wire.begin() + 8)),
              hex({0x55, 0x55, 0x55, 0x11, 0x20, 0x55, 0x55, 0x11}));

    // The sync bytes are not counted: a sender 0x55 after them is a first 0x55.
    const Bytes fromSync = encode(makeRecord(0x55, 0x20, {0x01}));
    EXPECT_EQ(hex(fromSync), hex({0x55, 0x55, 0x55, 0x55, 0x20, 0x01, 0x01, 0x77, 0x00}));
}

// Sum 0x5555 from an 86-byte payload without any other 0x55: sum low is a
// first 0x55, sum high the second one.
FrameRecord sum5555Request() {
    Bytes payload(86, 0xFF);
    payload.back() = 0x23;
    return request(payload);
}

TEST(EncodeFrame, SumHighIsNeverStuffed) {
    const Bytes wire = encode(sum5555Request());
    ASSERT_EQ(wire.size(), 94u);
    EXPECT_EQ(hex(Bytes(wire.end() - 3, wire.end())), hex({0x23, 0x55, 0x55}));
}

TEST(EncodeFrame, EveryFrameStartsAFreshStuffingCount) {
    // The previous frame ended on a sum low 0x55; its count must not carry
    // over to the next frame's sender byte.
    CFrameCodec codec(HOST_ADDRESS);
    uint8_t out[1000];
    ASSERT_EQ(codec.encodeFrame(sum5555Request(), out, sizeof out), 94u);
    const uint32_t n = codec.encodeFrame(makeRecord(0x55, 0x20, {0x01}), out, sizeof out);
    EXPECT_EQ(hex(Bytes(out, out + n)), hex({0x55, 0x55, 0x55, 0x55, 0x20, 0x01, 0x01, 0x77, 0x00}));
}

TEST(EncodeFrame, RefusesWhatDoesNotFitAndLeavesBufferUntouched) {
    constexpr uint8_t FILL = 0xA5;
    CFrameCodec codec(HOST_ADDRESS);

    const FrameRecord info = request({CMD_INFO});
    const FrameRecord stuffed = request(Bytes(40, 0x55)); // 3 + 3 + 40 + 20 + 2 = 68 bytes
    const uint32_t stuffedSize = static_cast<uint32_t>(encode(stuffed).size());
    ASSERT_EQ(stuffedSize, 68u);
    FrameRecord tooLong = request({CMD_INFO});
    tooLong.length = FRAME_MAX_PAYLOAD + 1;

    struct Case {
        const char* name;
        FrameRecord record;
        uint32_t capacity;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"capacity 8", info, 8, 0},
        {"capacity 0", info, 0, 0},
        {"capacity 9 holds a one-byte payload", info, 9, 9},
        {"one short of the stuffed size", stuffed, stuffedSize - 1, 0},
        {"exactly the stuffed size", stuffed, stuffedSize, stuffedSize},
        {"length above 252", tooLong, 1000, 0},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 1000> out;
        out.fill(FILL);
        const uint32_t n = codec.encodeFrame(c.record, out.data(), c.capacity);
        EXPECT_EQ(n, c.expected) << c.name;
        const auto firstTouched =
            std::find_if(out.begin() + n, out.end(), [](uint8_t b) { return b != FILL; });
        EXPECT_EQ(firstTouched, out.end()) << c.name << ": bytes written beyond the result";
    }
}

TEST(EncodeFrame, LargestFrameFitsTheWorstCaseSize) {
    FrameRecord r = makeRecord(0x55, 0x55, Bytes(FRAME_MAX_PAYLOAD, 0x55));
    const Bytes wire = encode(r);
    EXPECT_LE(wire.size(), FRAME_MAX_WIRE_SIZE);
    EXPECT_GT(wire.size(), FRAME_MAX_WIRE_SIZE - 4);
}

// The wire form written out from its rule: three sync bytes, then sender,
// receiver, length, payload and sum low, each 0x55 that follows a 0x55 of
// the frame's own bytes with a stuffing byte after it, then sum high.
Bytes encodeByRule(const FrameRecord& r) {
    Bytes wire = {SYNC_BYTE, SYNC_BYTE, SYNC_BYTE};
    Bytes body = {r.sender, r.receiver, r.length};
    body.insert(body.end(), r.payload, r.payload + r.length);
    uint16_t sum = 0;
    for (uint8_t b : body)
        sum = static_cast<uint16_t>(sum + b);
    body.push_back(static_cast<uint8_t>(sum & 0xFF));
    bool afterSync = false;
    for (uint8_t b : body) {
        wire.push_back(b);
        if (b == SYNC_BYTE && afterSync) {
            wire.push_back(STUFF_BYTE);
            afterSync = false;
        } else {
            afterSync = b == SYNC_BYTE;
        }
    }
    wire.push_back(static_cast<uint8_t>(sum >> 8));
    return wire;
}

TEST(EncodeFrame, FollowsTheStuffingRuleOnRandomPayloads) {
    // Runs of 0x55 of every length, at the start, the end and amid other
    // bytes, into a buffer that holds any frame and into one just large enough.
    std::mt19937 rng(5);
    for (int k = 0; k < 500; ++k) {
        Bytes payload(rng() % (FRAME_MAX_PAYLOAD + 1));
        for (auto& b : payload)
            b = (rng() % 3 != 0) ? SYNC_BYTE : static_cast<uint8_t>(rng());
        const FrameRecord r = makeRecord(HOST_ADDRESS, CHARGER_ADDRESS, payload);
        const Bytes expected = encodeByRule(r);
        EXPECT_EQ(hex(encode(r)), hex(expected)) << "payload " << hex(payload);

        // Below 9 bytes every buffer is refused, even for the 8-byte empty frame.
        CFrameCodec codec(HOST_ADDRESS);
        Bytes tight(std::max<size_t>(expected.size(), FRAME_MIN_WIRE_SIZE));
        ASSERT_EQ(codec.encodeFrame(r, tight.data(), static_cast<uint32_t>(tight.size())), expected.size());
        tight.resize(expected.size());
        EXPECT_EQ(hex(tight), hex(expected)) << "into a buffer just large enough";
    }
}

// ---------------------------------------------------------------------------
// pushByte

struct Completion {
    size_t index; // position in the fed stream of the byte that completed the frame
    FrameRecord record;
};

// Feeds the stream in two pieces cut at `cut`, as two reads would, and
// collects the frames with the position of the byte that completed each.
std::vector<Completion> feed(CFrameCodec& codec, const Bytes& stream, size_t cut) {
    std::vector<Completion> done;
    auto run = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (const FrameRecord* r = codec.pushByte(stream[i]))
                done.push_back({i, *r}); // read before the next byte, as callers must
        }
    };
    run(0, cut);
    run(cut, stream.size());
    return done;
}

struct Expected {
    size_t index; // in the case's bytes, before padding
    uint8_t sender;
    Bytes payload;
};

struct ParseCase {
    const char* name;
    Bytes bytes;
    std::vector<Expected> frames;
    std::vector<size_t> huntAfter; // indices after which the parser must be hunting again
};

const Bytes REPLY = {0x55, 0x55, 0x55, 0x20, 0x11, 0x01, 0x21, 0x53, 0x00};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<ParseCase> parseCases() {
    std::vector<ParseCase> cases = {
        {"reply completes on its ninth byte", REPLY, {{8, 0x20, {0x21}}}, {8}},
        {"own request fed back is dropped at its receiver",
         cat({{0x55, 0x55, 0x55, 0x11, 0x20, 0x01, 0x20, 0x52, 0x00}, REPLY}),
         {{17, 0x20, {0x21}}},
         {4}},
        {"fourth 0x55 is the sender, 0x20 the wrong receiver",
         cat({{0x55}, REPLY, REPLY}),
         {{18, 0x20, {0x21}}},
         {4}},
        {"length 0", {0x55, 0x55, 0x55, 0x20, 0x11, 0x00, 0x31, 0x00}, {{7, 0x20, {}}}, {7}},
        {"wrong sum low, good reply right after",
         cat({{0x55, 0x55, 0x55, 0x20, 0x11, 0x01, 0x21, 0x54, 0x00}, REPLY}),
         {{17, 0x20, {0x21}}},
         {7}},
        {"wrong sum high",
         cat({{0x55, 0x55, 0x55, 0x20, 0x11, 0x01, 0x21, 0x53, 0x01}, REPLY}),
         {{17, 0x20, {0x21}}},
         {8}},
        // The sum high 0x55 of a frame dropped at its sum low byte is a first
        // sync byte; the next frame's third sync byte becomes its sender.
        {"single 0x55 before the sync bytes loses the frame",
         cat({{0x55, 0x55, 0x55, 0x20, 0x11, 0x01, 0x21, 0x54, 0x55}, REPLY, REPLY}),
         {{26, 0x20, {0x21}}},
         {7, 12}},
        {"wrong receiver 0x55 is consumed, not a sync byte",
         cat({{0x55, 0x55, 0x55, 0x20, 0x55, 0x55, 0x55}, {0x20, 0x11, 0x01, 0x21, 0x53, 0x00}, REPLY}),
         {{21, 0x20, {0x21}}},
         {4}},
        {"byte after two 0x55 in a frame is dropped whatever its value",
         {0x55, 0x55, 0x55, 0x20, 0x11, 0x02, 0x55, 0x55, 0x77, 0xDD, 0x00},
         {{10, 0x20, {0x55, 0x55}}},
         {10}},
        {"stuffing byte after a sum low 0x55 is dropped",
         {0x55, 0x55, 0x55, 0x20, 0x11, 0x02, 0xCD, 0x55, 0x55, 0x11, 0x01},
         {{10, 0x20, {0xCD, 0x55}}},
         {10}},
        {"fourth 0x55 in a row is taken as the sender",
         {0x55, 0x55, 0x55, 0x55, 0x11, 0x01, 0x55, 0xBC, 0x00},
         {{8, 0x55, {0x55}}},
         {8}},
        {"two replies back to back", cat({REPLY, REPLY}), {{8, 0x20, {0x21}}, {17, 0x20, {0x21}}}, {8, 17}},
    };
    for (uint8_t length : {uint8_t{253}, uint8_t{254}, uint8_t{255}}) {
        Bytes bogus = {0x55, 0x55, 0x55, 0x20, 0x11, length};
        bogus.insert(bogus.end(), 16, 0xAB);
        cases.push_back({"length above 252 dropped at its length byte",
                         cat({bogus, REPLY}),
                         {{bogus.size() + 8, 0x20, {0x21}}},
                         {5}});
    }
    return cases;
}

TEST(PushByte, ParseCasesWithEveryCut) {
    constexpr size_t PAD = 3; // zero bytes before and after the case's bytes
    for (const ParseCase& c : parseCases()) {
        Bytes stream(PAD, 0x00);
        stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
        stream.insert(stream.end(), PAD, 0x00);

        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            CFrameCodec codec(HOST_ADDRESS);
            const std::vector<Completion> got = feed(codec, stream, cut);
            ASSERT_EQ(got.size(), c.frames.size()) << c.name << ", cut at " << cut;
            for (size_t k = 0; k < got.size(); ++k) {
                const Expected& e = c.frames[k];
                const FrameRecord& r = got[k].record;
                EXPECT_EQ(got[k].index, e.index + PAD) << c.name;
                EXPECT_EQ(r.sender, e.sender) << c.name;
                EXPECT_EQ(r.receiver, HOST_ADDRESS) << c.name;
                ASSERT_EQ(r.length, e.payload.size()) << c.name;
                EXPECT_EQ(hex(Bytes(r.payload, r.payload + r.length)), hex(e.payload)) << c.name;
            }
            EXPECT_EQ(codec.state(), CFrameCodec::Hunt) << c.name << ": parser left mid-frame";
        }

        // Where a frame attempt must end.
        CFrameCodec codec(HOST_ADDRESS);
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            codec.pushByte(c.bytes[i]);
            if (std::find(c.huntAfter.begin(), c.huntAfter.end(), i) != c.huntAfter.end()) {
                EXPECT_EQ(codec.state(), CFrameCodec::Hunt) << c.name << ", after byte " << i;
            }
        }
    }
}

// Feeds the stream in two pieces cut at `cut` through pushBytes, going on
// after each completed frame with the bytes it left, as feed does with pushByte.
std::vector<Completion> feedInBlocks(CFrameCodec& codec, const Bytes& stream, size_t cut) {
    std::vector<Completion> done;
    auto run = [&](size_t from, size_t to) {
        while (from < to) {
            uint32_t consumed = 0;
            const FrameRecord* r =
                codec.pushBytes(stream.data() + from, static_cast<uint32_t>(to - from), consumed);
            EXPECT_GE(consumed, 1u);
            EXPECT_LE(consumed, to - from);
            from += std::max<uint32_t>(consumed, 1);
            if (r != nullptr)
                done.push_back({from - 1, *r});
            else
                EXPECT_EQ(from, to) << "no frame completed, yet bytes were left";
        }
    };
    run(0, cut);
    run(cut, stream.size());
    return done;
}

TEST(PushBytes, ParsesLikePushByteByteForByte) {
    constexpr size_t PAD = 3;
    for (const ParseCase& c : parseCases()) {
        Bytes stream(PAD, 0x00);
        stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
        stream.insert(stream.end(), PAD, 0x00);
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            CFrameCodec byByte(HOST_ADDRESS);
            CFrameCodec inBlocks(HOST_ADDRESS);
            const std::vector<Completion> expected = feed(byByte, stream, cut);
            const std::vector<Completion> got = feedInBlocks(inBlocks, stream, cut);
            ASSERT_EQ(got.size(), expected.size()) << c.name << ", cut at " << cut;
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].index, expected[k].index) << c.name;
                EXPECT_EQ(std::memcmp(&got[k].record, &expected[k].record, sizeof(FrameRecord)), 0) << c.name;
            }
            EXPECT_EQ(inBlocks.state(), byByte.state()) << c.name << ", cut at " << cut;
        }
    }
}

TEST(PushByte, HalfFrameWaitsForTheRest) {
    // No time limit and no reset: a frame in progress stays so between reads.
    CFrameCodec codec(HOST_ADDRESS);
    for (size_t i = 0; i < 6; ++i)
        ASSERT_EQ(codec.pushByte(REPLY[i]), nullptr);
    EXPECT_EQ(codec.state(), CFrameCodec::WaitPayload);
    const FrameRecord* r = nullptr;
    for (size_t i = 6; i < REPLY.size(); ++i)
        r = codec.pushByte(REPLY[i]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->payload[0], 0x21);
}

TEST(PushByte, SenderByteCountsTowardsTheFramesOwnRun) {
    // Seen only with an own address of 0x55: sender and receiver 0x55 are two
    // in a row, so the byte after them is stuffing, not the length.
    CFrameCodec parser(0x55);
    const Bytes wire = encode(makeRecord(0x55, 0x55, {0x42}));
    ASSERT_EQ(hex(Bytes(wire.begin(), wire.begin() + 6)), hex({0x55, 0x55, 0x55, 0x55, 0x55, 0x11}));
    const FrameRecord* r = nullptr;
    for (uint8_t b : wire)
        r = parser.pushByte(b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 1);
    EXPECT_EQ(r->payload[0], 0x42);
}

// The codec sits between canaries: an over-long frame that were taken into the
// record would write past its payload.
struct GuardedCodec {
    std::array<uint8_t, 512> front;
    CFrameCodec codec{HOST_ADDRESS};
    std::array<uint8_t, 512> back;
};

TEST(PushByte, OverlongLengthNeverWritesPastTheRecord) {
    constexpr uint8_t CANARY = 0xC3;
    constexpr uint8_t BOGUS = 0xAB;
    GuardedCodec g;
    g.front.fill(CANARY);
    g.back.fill(CANARY);

    // A full-size reply first, so that the whole payload area holds known bytes.
    const Bytes full = encode(makeRecord(0x20, HOST_ADDRESS, Bytes(FRAME_MAX_PAYLOAD, 0x00)));
    const FrameRecord* r = nullptr;
    for (uint8_t b : full)
        r = g.codec.pushByte(b);
    ASSERT_NE(r, nullptr);

    for (int length = 253; length <= 255; ++length) {
        Bytes bogus = {0x55, 0x55, 0x55, 0x20, 0x11, static_cast<uint8_t>(length)};
        bogus.insert(bogus.end(), 300, BOGUS);
        for (uint8_t b : bogus)
            EXPECT_EQ(g.codec.pushByte(b), nullptr) << "length " << length;
    }
    for (uint8_t b : REPLY)
        r = g.codec.pushByte(b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 1);
    EXPECT_EQ(r->payload[0], 0x21);
    for (uint32_t i = 1; i < FRAME_MAX_PAYLOAD; ++i)
        ASSERT_EQ(r->payload[i], 0x00) << "payload byte " << i << " overwritten by a refused frame";
    EXPECT_TRUE(std::all_of(g.front.begin(), g.front.end(), [](uint8_t b) { return b == CANARY; }));
    EXPECT_TRUE(std::all_of(g.back.begin(), g.back.end(), [](uint8_t b) { return b == CANARY; }));
}

// ---------------------------------------------------------------------------
// Round trip: whatever the charger sends comes back unchanged, whatever the
// pieces the transport cuts it into.

TEST(FrameRoundTrip, AnyPayloadAnyCut) {
    std::mt19937 rng(20240611);
    std::vector<Bytes> payloads;
    const FrameRecord sum5555 = sum5555Request();
    payloads.emplace_back(sum5555.payload, sum5555.payload + sum5555.length);
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{127}, size_t{251}, size_t{252}}) {
        payloads.emplace_back(n, 0x55);
        Bytes mixed(n);
        for (size_t i = 0; i < n; ++i)
            mixed[i] = (i % 3 == 2) ? 0x11 : 0x55;
        payloads.push_back(mixed);
    }
    for (int k = 0; k < 300; ++k) {
        Bytes p(rng() % (FRAME_MAX_PAYLOAD + 1));
        // Bias towards the bytes that matter to stuffing.
        for (auto& b : p) {
            const uint32_t pick = rng() % 4;
            b = pick == 0 ? 0x55 : pick == 1 ? 0x11 : static_cast<uint8_t>(rng());
        }
        payloads.push_back(p);
    }

    CFrameCodec parser(HOST_ADDRESS); // one parser for all: state carries from frame to frame
    for (const Bytes& p : payloads) {
        const Bytes wire = encode(makeRecord(CHARGER_ADDRESS, HOST_ADDRESS, p));
        ASSERT_FALSE(wire.empty());
        ASSERT_LE(wire.size(), FRAME_MAX_WIRE_SIZE);

        std::vector<FrameRecord> got;
        size_t pos = 0;
        while (pos < wire.size()) {
            const size_t piece = std::min<size_t>(1 + rng() % 64, wire.size() - pos);
            for (size_t i = pos; i < pos + piece; ++i) {
                if (const FrameRecord* r = parser.pushByte(wire[i])) {
                    EXPECT_EQ(i, wire.size() - 1) << "completed before the last byte";
                    got.push_back(*r);
                }
            }
            pos += piece;
        }
        ASSERT_EQ(got.size(), 1u) << "payload " << hex(p);
        EXPECT_EQ(got[0].sender, CHARGER_ADDRESS);
        EXPECT_EQ(got[0].receiver, HOST_ADDRESS);
        EXPECT_EQ(hex(Bytes(got[0].payload, got[0].payload + got[0].length)), hex(p));
    }
}

} // namespace
