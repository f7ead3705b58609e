// The firmware image file as the program reads it: the check at Open, the
// summary, the full check before an update with the facts it names, and the
// writer.
#include "framecodec.h"
#include "imagefile.h"
#include "prgcheck.h"
#include "prgsummary.h"
#include "prgwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Zeroes the whole field before copying, so a short text is NUL padded. A text of size bytes or
// more is cut to fill the field and leaves no NUL at its end.
void setText(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// The left operand is taken by value, so appending never alters the caller's bytes, and valid
// images can be reused as the base of several cases.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The length is clamped to the content, so asking for more than there is returns everything
// instead of running past the end.
Bytes left(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + std::min(n, b.size()));
}

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The baseline that the tests edit. The payload length and both CRCs are not set here, because
// prgFileBytes works them out from the payload it is given.
PrgHeader validFields() {
    PrgHeader h;
    h.loadAddress = APP_LOAD_ADDRESS;
    setText(h.manufacturer, sizeof h.manufacturer, "Orvik");
    setText(h.model, sizeof h.model, "R7 Max");
    h.hwMajor = 2;
    h.hwMinor = 1;
    h.hwBuild = 3;
    h.swMajor = 1;
    h.swMinor = 4;
    h.swBuild = 20;
    return h;
}

// Seeding the generator with the size makes the payload repeatable: the same size gives the same
// bytes in every run, so a failure can be reproduced.
Bytes randomPayload(size_t size) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    Bytes p(size);
    for (uint8_t& c : p)
        c = static_cast<uint8_t>(rng());
    return p;
}

// A folder of the test's own, removed with it.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        // The random number keeps test objects that exist at the same time, or parallel runs, from
        // sharing a folder.
        path = fs::temp_directory_path() / ("voltrim-image-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // With an error_code, remove_all reports a failed removal there instead of throwing, which
        // matters in a destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string filePath(const std::string& name) const { return (path / name).string(); }
    std::string dirPath() const { return path.string(); }

private:
    fs::path path;
};

// ---------------------------------------------------------------------------
// Summary

TEST(PrgSummaryText, Formats) {
    struct Case {
        const char* name;
        // Applied to a fresh validFields() header for each case, so a case lists just what differs
        // from that baseline.
        std::function<void(PrgHeader&)> edit;
        std::string expected;
    };
    const std::string path = "C:/fw/a.prg";
    // The 52 distinct letters show exactly where a text is cut. Copying 40 of them fills the
    // manufacturer field without a NUL, and the expected text stops after 39, at 'm', dropping the
    // 'n' in the last byte.
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::vector<Case> cases = {
        {"example", [](PrgHeader& h) { setText(h.manufacturer, sizeof h.manufacturer, "ACME"); },
         "C:/fw/a.prg\n\nR7 Max\nACME\nHardware :2.1.3\nSoftware :1.4.20"},
        {"manufacturer without NUL shows 39 bytes",
         [&](PrgHeader& h) { std::memcpy(h.manufacturer, letters.data(), 40); },
         "C:/fw/a.prg\n\nR7 Max\n" + letters.substr(0, 39) + "\nHardware :2.1.3\nSoftware :1.4.20"},
        {"model without NUL shows 19 bytes",
         [&](PrgHeader& h) {
             setText(h.manufacturer, sizeof h.manufacturer, "ACME");
             // Fills all 20 bytes of the model, so the last one holds 'T' where a NUL would be;
             // the summary is expected to end at 'S', the 19th letter.
             std::memcpy(h.model, letters.data(), 20);
         },
         "C:/fw/a.prg\n\n" + letters.substr(0, 19) + "\nACME\nHardware :2.1.3\nSoftware :1.4.20"},
        {"16-bit and byte numbers unsigned",
         [](PrgHeader& h) {
             setText(h.manufacturer, sizeof h.manufacturer, "ACME");
             // 0x1234 is 4660, which needs both bytes of the field. The 255 and 65535 below would
             // each come out as -1 if they were read as signed numbers.
             h.hwBuild = 0x1234;
             h.swMajor = 255;
             h.swBuild = 65535;
         },
         "C:/fw/a.prg\n\nR7 Max\nACME\nHardware :2.1.4660\nSoftware :255.4.65535"},
        {"UTF-8 model",
         [](PrgHeader& h) {
             setText(h.manufacturer, sizeof h.manufacturer, "ACME");
             setText(h.model, sizeof h.model, u8"R7 充电器");
         },
         u8"C:/fw/a.prg\n\nR7 充电器\nACME\nHardware :2.1.3\nSoftware :1.4.20"},
        {"text ends at its first NUL",
         [](PrgHeader& h) {
             setText(h.manufacturer, sizeof h.manufacturer, "ACME");
             // "ACME" takes bytes 0 to 3 and its NUL is byte 4, so this 'X' sits behind the
             // terminator and must not reach the summary.
             h.manufacturer[6] = 'X';
         },
         "C:/fw/a.prg\n\nR7 Max\nACME\nHardware :2.1.3\nSoftware :1.4.20"},
    };
    for (const Case& c : cases) {
        PrgHeader h = validFields();
        c.edit(h);
        // A copy taken before the call, compared below in serialized form, so a change that the
        // formatter made to the header would show even if the text were right.
        const PrgHeader before = h;
        EXPECT_EQ(prgSummaryText(path, h), c.expected) << c.name;
        EXPECT_EQ(prgHeaderBytes(h), prgHeaderBytes(before)) << c.name << ": header altered";
    }
}

// ---------------------------------------------------------------------------
// Header check at Open and full check before an update

class PrgFileTest : public ::testing::Test {
protected:
    // Each call writes a new numbered file, so earlier paths stay valid until the fixture's folder
    // is removed. Binary mode keeps Windows from translating newline bytes in the payload. A
    // failed write marks the test as failed but still returns the path.
    std::string write(const Bytes& content) {
        const std::string path = dir.filePath("image" + std::to_string(++files) + ".prg");
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        if (!f)
            ADD_FAILURE() << "cannot write fixture " << path;
        return path;
    }

    // GoogleTest builds a new fixture object for each test, so every test gets its own folder and
    // its own file count.
    TempDir dir;
    int files = 0;
    const CFrameCodec codec{HOST_ADDRESS};
};

// Changes the lowest bit of one byte in a copy. A CRC-32 detects any single-bit change, so this is
// enough to break whichever CRC covers the byte. The index must lie inside the content, as it is
// not checked.
Bytes flipped(Bytes b, size_t index) {
    b[index] = static_cast<uint8_t>(b[index] ^ 0x01);
    return b;
}

// The edit happens before the file is built, so the CRCs cover the edited fields. A wrong load
// address set this way gets past the header CRC and reaches the check of the address itself.
Bytes buildWith(const std::function<void(PrgHeader&)>& edit, const Bytes& payload) {
    PrgHeader h = validFields();
    edit(h);
    return prgFileBytes(h, payload);
}

// A header whose fields disagree with a payload that matches its CRC cannot
// come from buildPrgFile; this forges one by editing a built file's header and
// signing it again.
Bytes resigned(const Bytes& file, const std::function<void(PrgHeader&)>& edit) {
    const CFrameCodec codec(HOST_ADDRESS);
    PrgHeader h;
    // The result is not looked at, so the file passed in must start with a valid header; otherwise
    // the edit would work on fields that may not have been filled.
    readPrgHeader(codec, file.data(), file.size(), h);
    edit(h);
    // The header is serialized twice. These first bytes still carry the old header CRC, which lies
    // outside the span being summed; the second serialization picks up the new one.
    const auto unsignedHeader = prgHeaderBytes(h);
    h.headerCrc = codec.wordCrc32(unsignedHeader.data(), PRG_HEADER_CRC_SPAN, PRG_CRC_START);
    const auto header = prgHeaderBytes(h);
    // The payload is carried over untouched and the payload CRC in the header stays as it was, so
    // after an edit of payloadLength the length is the one thing that disagrees.
    return Bytes(header.begin(), header.end()) + Bytes(file.begin() + PRG_HEADER_SIZE, file.end());
}

TEST_F(PrgFileTest, ChecksInTheirOrderAndNameWhatTheyFound) {
    struct Case {
        std::string name;
        Bytes content;
        // What readPrgHeader alone returns. It can be true for a file the full check refuses: a
        // wrong load address or a damaged payload does not make the header itself invalid.
        bool headerOk;
        PrgLoadResult load;
        PrgDefect defect;
        std::string said; // what prgDefectText says of it
    };
    const Bytes payload = randomPayload(256);
    const Bytes valid = prgFileBytes(validFields(), payload);
    auto wrongAddress = [](PrgHeader& h) { h.loadAddress = 0x08000000; };
    const Bytes atWrongAddress = buildWith(wrongAddress, payload);
    // The expected messages quote both the stored and the computed CRC, so these values are worked
    // out here from the same files that the cases use.
    const uint32_t validPayloadCrc = PrgHeader(decodePrgHeader(valid.data())).payloadCrc;
    const CFrameCodec crc(HOST_ADDRESS);
    // Offset 17 past the header is inside the 256-byte payload, so the header CRC still matches
    // and the payload CRC is what fails.
    const Bytes damaged = flipped(valid, PRG_HEADER_SIZE + 17);
    const uint32_t damagedCrc = crc.wordCrc32(damaged.data() + PRG_HEADER_SIZE, 256, PRG_CRC_START);
    // Byte 90 belongs to the stored header CRC, outside the span it covers. The computed CRC is
    // therefore still the one from the valid file, and the message must show the damaged value as
    // stored and the valid value as computed.
    const Bytes badHeader = flipped(valid, 90);
    const uint32_t headerCrcOfValid = decodePrgHeader(valid.data()).headerCrc;

    // Files with two faults pin the order of the checks. A damaged header is reported before a
    // wrong load address, and a wrong load address before a partial line or a damaged payload.
    // With 16 bytes added after a 4080-byte payload, the stored payload CRC no longer fits either,
    // yet the length is what must be named.
    std::vector<Case> cases = {
        {"valid", valid, true, PrgLoadResult::Ok, PrgDefect::None, ""},
        {"header only, 92 bytes", prgFileBytes(validFields(), Bytes()), true, PrgLoadResult::IllegalFile,
         PrgDefect::PayloadNotWholeLines, "payload of 0 bytes, not a whole number of 16-byte lines"},
        {"payload 100 bytes, length and CRC right", prgFileBytes(validFields(), randomPayload(100)), true,
         PrgLoadResult::IllegalFile, PrgDefect::PayloadNotWholeLines,
         "payload of 100 bytes, not a whole number of 16-byte lines"},
        {"payload 1000 bytes, a multiple of 8 but not of 16",
         prgFileBytes(validFields(), randomPayload(1000)), true, PrgLoadResult::IllegalFile,
         PrgDefect::PayloadNotWholeLines, "payload of 1000 bytes, not a whole number of 16-byte lines"},
        {"payload 4096 bytes, payloadLength 4080",
         prgFileBytes(validFields(), randomPayload(4080)) + Bytes(16, 'x'), true, PrgLoadResult::IllegalFile,
         PrgDefect::PayloadLengthDiffers, "payload length 4080 in the header, 4096 bytes in the file"},
        {"payload 4080 bytes, payloadLength 4096",
         left(prgFileBytes(validFields(), randomPayload(4096)), PRG_HEADER_SIZE + 4080), true,
         PrgLoadResult::IllegalFile, PrgDefect::PayloadLengthDiffers,
         "payload length 4096 in the header, 4080 bytes in the file"},
        {"payloadLength 4080 on a 4096-byte payload whose CRC is right",
         resigned(prgFileBytes(validFields(), randomPayload(4096)),
                  [](PrgHeader& h) { h.payloadLength = 4080; }),
         true, PrgLoadResult::IllegalFile, PrgDefect::PayloadLengthDiffers,
         "payload length 4080 in the header, 4096 bytes in the file"},
        {"payload CRC wrong", damaged, true, PrgLoadResult::IllegalFile, PrgDefect::PayloadCrc,
         "payload CRC " + hexWord(validPayloadCrc) + " in the header, " + hexWord(damagedCrc) +
             " over the payload"},
        {"load address 0x08000000", atWrongAddress, true, PrgLoadResult::WrongLoadAddress,
         PrgDefect::WrongLoadAddress, "load address 0x08000000: the charger takes images at 0x08008000 only"},
        {"wrong load address and damaged payload", flipped(atWrongAddress, PRG_HEADER_SIZE + 3), true,
         PrgLoadResult::WrongLoadAddress, PrgDefect::WrongLoadAddress,
         "load address 0x08000000: the charger takes images at 0x08008000 only"},
        {"wrong load address and payload not a multiple of 16", atWrongAddress + bytesOf("abc"), true,
         PrgLoadResult::WrongLoadAddress, PrgDefect::WrongLoadAddress,
         "load address 0x08000000: the charger takes images at 0x08008000 only"},
        {"wrong load address and damaged header", flipped(atWrongAddress, 30), false,
         PrgLoadResult::IllegalFile, PrgDefect::HeaderCrc, ""},
        {"headerCrc damaged", badHeader, false, PrgLoadResult::IllegalFile, PrgDefect::HeaderCrc,
         "header CRC " + hexWord(decodePrgHeader(badHeader.data()).headerCrc) + " in the header, " +
             hexWord(headerCrcOfValid) + " over it"},
        {"short file", left(valid, PRG_HEADER_SIZE - 1), false, PrgLoadResult::IllegalFile,
         PrgDefect::TooShort, "it is 91 bytes, shorter than the 92 bytes of a header"},
        {"empty file", Bytes(), false, PrgLoadResult::IllegalFile, PrgDefect::TooShort,
         "it is 0 bytes, shorter than the 92 bytes of a header"},
    };
    // Fields that nothing interprets are still guarded by the header CRC.
    for (int i : {0, 1, 2, 3, 16, 17, 18, 19})
        cases.push_back({"reserved header byte " + std::to_string(i) + " changed", flipped(valid, size_t(i)),
                         false, PrgLoadResult::IllegalFile, PrgDefect::HeaderCrc, ""});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrgHeader header;
        // The header check on its own, as distinct from the two full checks below, which also
        // judge the load address and the payload.
        EXPECT_EQ(readPrgHeader(codec, c.content.data(), c.content.size(), header), c.headerOk);

        // The file read from disk and the bytes already read meet the same checks.
        PrgImage fromFile;
        const PrgCheck loaded = loadPrgImage(codec, write(c.content), fromFile);
        PrgImage fromBytes;
        const PrgCheck checked = checkPrgImage(codec, c.content, fromBytes);
        for (const PrgCheck& check : {loaded, checked}) {
            EXPECT_EQ(check.result, c.load);
            EXPECT_EQ(check.defect, c.defect);
            // An empty text means that the wording is not compared for this case, not that the
            // message has to be empty.
            if (!c.said.empty()) {
                EXPECT_EQ(prgDefectText(check), c.said);
            }
        }
        EXPECT_EQ(fromFile.payload, fromBytes.payload);
        // A refused image must leave the payload empty, so a caller that overlooked the result
        // would have no firmware bytes to send.
        EXPECT_EQ(fromFile.payload.empty(), c.load != PrgLoadResult::Ok);
    }
}

TEST_F(PrgFileTest, ValidImageKeepsHeaderAndPayloadAsRead) {
    const Bytes payload = randomPayload(4096);
    const Bytes file = prgFileBytes(validFields(), payload);
    PrgImage image;
    ASSERT_TRUE(loadPrgImage(codec, write(file), image).ok());
    EXPECT_EQ(image.payload, payload);
    const auto header = prgHeaderBytes(image.header);
    // Serializing the decoded header again and comparing it with the first 92 bytes of the file
    // also covers the reserved bytes, which no named expectation here mentions.
    EXPECT_EQ(Bytes(header.begin(), header.end()), left(file, PRG_HEADER_SIZE));
    EXPECT_EQ(image.header.payloadLength, 4096u);
    EXPECT_EQ(image.header.loadAddress, APP_LOAD_ADDRESS);
}

TEST_F(PrgFileTest, BuildComputesLengthAndCrcsWhateverFieldsHold) {
    // All three values are wrong for a 64-byte payload, so the load can succeed only if the
    // builder replaced every one of them.
    PrgHeader junk = validFields();
    junk.payloadLength = 7;
    junk.payloadCrc = 0xDEADBEEF;
    junk.headerCrc = 0x12345678;
    PrgImage image;
    EXPECT_TRUE(loadPrgImage(codec, write(prgFileBytes(junk, randomPayload(64))), image).ok());
}

TEST(PrgWriter, PadsToWholeLinesWithErasedFlashAndStoresTextsThatFit) {
    const struct {
        size_t size;
        // The next multiple of 16: 17 becomes 32, and 2040, which is 127 lines and 8 bytes,
        // becomes 2048. A size that is already whole, such as 16, must not gain a line.
        size_t padded;
    } sizes[] = {{1, 16}, {15, 16}, {16, 16}, {17, 32}, {2040, 2048}};
    for (const auto& c : sizes) {
        // The filler differs from the 0xFF padding, so the two cannot be confused.
        Bytes payload(c.size, 0x11);
        padPayload(payload);
        // This has to be fatal: the next check steps c.size bytes into the payload, which is valid
        // only if it is at least that long.
        ASSERT_EQ(payload.size(), c.padded) << c.size;
        // Looks at the added bytes alone. For size 16 the range is empty, and all_of is true for
        // an empty range.
        EXPECT_TRUE(std::all_of(payload.begin() + long(c.size), payload.end(), [](uint8_t b) {
            return b == 0xFF;
        })) << c.size;
        EXPECT_EQ(paddedPayloadSize(c.size), c.padded);
    }
    uint8_t model[20];
    // A known pattern in the field makes it visible whether a refused text wrote anything.
    std::memset(model, 0xAA, sizeof model);
    EXPECT_FALSE(setPrgText(model, sizeof model, "")) << "an empty text";
    EXPECT_FALSE(setPrgText(model, sizeof model, std::string(21, 'M'))) << "one byte too long";
    EXPECT_EQ(model[0], 0xAA) << "a refused text leaves the field alone";
    // Twenty characters fill the field and leave no room for a NUL, which is accepted; the limit
    // is the field size, not one less.
    EXPECT_TRUE(setPrgText(model, sizeof model, std::string(20, 'M'))) << "a text that fills the field";
    EXPECT_TRUE(setPrgText(model, sizeof model, "R7"));
    // The explicit length of 3 brings the NUL into the comparison; a string built from the pointer
    // alone would stop before it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(model), 3), std::string("R7\0", 3));
    // The field was full of 'M' just before, so this shows that a shorter text clears the rest and
    // leaves nothing of the previous one.
    EXPECT_TRUE(std::all_of(model + 2, model + 20, [](uint8_t b) { return b == 0; }));
}

TEST_F(PrgFileTest, MissingFileCannotBeOpened) {
    PrgImage image;
    const PrgCheck missing = loadPrgImage(codec, dir.filePath("absent.prg"), image);
    EXPECT_EQ(missing.result, PrgLoadResult::OpenFailed);
    EXPECT_EQ(missing.defect, PrgDefect::CannotOpen);
    // The reason only has to be present here; its wording is not fixed by the test.
    EXPECT_FALSE(missing.reason.empty());
    // A folder exists and could be mistaken for a file, so it must be refused at opening, with a
    // message that says why.
    const PrgCheck folder = loadPrgImage(codec, dir.dirPath(), image);
    EXPECT_EQ(folder.result, PrgLoadResult::OpenFailed) << "a directory";
    EXPECT_EQ(prgDefectText(folder), "cannot open it: it is a directory, not a regular file");
}

// The bytes this thread has read through read() and its kind, from Linux's
// per-thread I/O counters, taken with one read() whose own bytes (cost) the
// counter does not hold yet; false where there are no such counters.
bool threadReadCounter(int64_t& rchar, int64_t& cost) {
#ifndef __linux__
    (void)rchar;
    (void)cost;
    return false;
#else
    // The thread-self entry counts the calling thread alone, so reads made by other threads do not
    // disturb the figure.
    const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    // One byte of the buffer is held back for the NUL that strstr needs. A single read keeps the
    // cost equal to its return value.
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* at = std::strstr(text, "rchar:");
    if (at == nullptr)
        return false;
    // Skips the six characters of "rchar:"; strtoll passes over the blank that follows.
    rchar = std::strtoll(at + 6, nullptr, 10);
    cost = n;
    return true;
#endif
}

// The bytes this thread reads while work runs.
int64_t bytesReadDuring(const std::function<void()>& work) {
    int64_t before = 0;
    int64_t cost = 0;
    int64_t after = 0;
    int64_t ignored = 0;
    if (!threadReadCounter(before, cost))
        return -1;
    work();
    threadReadCounter(after, ignored);
    // The first look's own read reaches the counter only after that look, so it is taken off here.
    // If the counter showed 1000, that look read 100 bytes and the work read 92, the second look
    // shows 1192, and 1192 - 1000 - 100 gives 92.
    return after - before - cost;
}

// The descriptors this process holds open now; -1 where the system does not say.
int openDescriptors() {
    std::error_code error;
    fs::directory_iterator fds("/proc/self/fd", error);
    if (error)
        return -1;
    // Listing the folder needs a descriptor of its own, which is counted too. That does no harm
    // because the counts are only compared with each other.
    return int(std::distance(fds, fs::directory_iterator()));
}

// Between the look at the path and its opening, the file goes, or a FIFO
// takes its place.
void removeTheFile(const std::string& path) {
    std::remove(path.c_str());
}
void putAFifoInItsPlace(const std::string& path) {
    // The file has to go first, because mkfifo fails when the path already exists.
    std::remove(path.c_str());
#ifdef __linux__
    ::mkfifo(path.c_str(), 0644);
#endif
}

// What Open reads: the header's bytes through the same safe open.
bool readStart(const std::string& path, Bytes& start) {
    // Cleared before opening, so that a refused file leaves a size of 0, which the test compares
    // with the expected byte count.
    start.clear();
    ImageFile file;
    return file.open(path) && readPrgFileStart(file, start);
}

// What Open and the update's load read of each file: Open never more than the
// header, the load a valid image exactly once and, of a file it refuses,
// nothing past the header. A FIFO, a device or a folder is not read at all,
// and nothing here may block or grow with the file. Neither leaves a file
// descriptor open, whatever the result.
TEST_F(PrgFileTest, ReadsOnlyWhatTheChecksNeed) {
    // Measuring empty work tests the measurement itself: it must give exactly 0, and both missing
    // counters and a cost that does not cancel out lead to a skip.
    if (bytesReadDuring([] {}) != 0)
        GTEST_SKIP() << "no per-thread I/O counters on this system";
    struct Case {
        std::string name;
        std::function<std::string()> path; // called before each of the two reads
        bool opens;
        int64_t openBytes;
        PrgLoadResult load;
        int64_t loadBytes;
        // Run between the look at the path and its opening; null for the cases in which nothing
        // interferes.
        ImageFileOpenHook race = nullptr;
    };
    const Bytes valid = prgFileBytes(validFields(), randomPayload(4096));
    const int64_t header = PRG_HEADER_SIZE;
    // Writes the file once, while the table is being built, and hands out the same path for both
    // reads.
    auto file = [&](const Bytes& content) {
        const std::string path = write(content);
        return [path] { return path; };
    };
    // Writes a new file at every call, because the race hook removes the one it is given and the
    // second read needs its own. The content is captured by value, as the returned function
    // outlives the argument.
    auto fresh = [&](const Bytes& content) { return [this, content] { return write(content); }; };
    auto at = [](const std::string& path) { return [path] { return path; }; };
    auto sparse = [&](const Bytes& start) {
        const std::string path = write(start);
        std::error_code error;
        // Extending the file writes no data, so 5 GiB need hardly any disk space where sparse
        // files exist. The cast comes before the shift, since 5 << 30 does not fit in a 32-bit
        // int.
        fs::resize_file(path, uintmax_t(5) << 30, error);
        EXPECT_FALSE(error) << "no sparse file in " << dir.dirPath();
        return [path] { return path; };
    };
    const std::string fifo = dir.filePath("fifo.prg");
#ifdef __linux__
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait forever
    // and the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
#endif
    const std::string folder = dir.filePath("folder.prg");
    ASSERT_TRUE(fs::create_directory(folder));

    // The byte counts are the point of the table. The valid image is 92 + 4096 = 4188 bytes, and
    // its load must read precisely that many, so a second pass over the file would show. The
    // refused regular files stop at 92 bytes, or at 60 where the file ends there.
    const Case cases[] = {
        {"valid image", file(valid), true, header, PrgLoadResult::Ok, int64_t(valid.size())},
        {"length 4080 on a 4096-byte payload",
         file(resigned(valid, [](PrgHeader& h) { h.payloadLength = 4080; })), true, header,
         PrgLoadResult::IllegalFile, header},
        {"length 8192 on a 4096-byte payload",
         file(resigned(valid, [](PrgHeader& h) { h.payloadLength = 8192; })), true, header,
         PrgLoadResult::IllegalFile, header},
        {"wrong load address", file(resigned(valid, [](PrgHeader& h) { h.loadAddress = 0x08000000; })), true,
         header, PrgLoadResult::WrongLoadAddress, header},
        {"valid header, then a hole up to 5 GiB", sparse(left(valid, PRG_HEADER_SIZE)), true, header,
         PrgLoadResult::IllegalFile, header},
        {"a hole of 5 GiB", sparse(Bytes()), true, header, PrgLoadResult::IllegalFile, header},
        {"60 bytes", file(left(valid, 60)), true, 60, PrgLoadResult::IllegalFile, 60},
        // Its size says 0 and its content goes on: the one byte looked at past
        // the size makes the load fail.
        {"a size that differs from the content", at("/proc/self/status"), true, header,
         PrgLoadResult::ReadFailed, 1},
        {"FIFO", at(fifo), false, 0, PrgLoadResult::OpenFailed, 0},
        {"character device", at("/dev/zero"), false, 0, PrgLoadResult::OpenFailed, 0},
        {"folder", at(folder), false, 0, PrgLoadResult::OpenFailed, 0},
        {"missing", at(dir.filePath("missing.prg")), false, 0, PrgLoadResult::OpenFailed, 0},
        {"removed between the look and the open", fresh(valid), false, 0, PrgLoadResult::OpenFailed, 0,
         removeTheFile},
        {"a FIFO in its place between the look and the open", fresh(valid), false, 0,
         PrgLoadResult::OpenFailed, 0, putAFifoInItsPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int descriptors = openDescriptors();
        Bytes start;
        // The path is made before the hook is set and outside the measured work, so creating the
        // file is not mixed up with the reads being counted.
        const std::string openPath = c.path();
        setImageFileOpenHook(c.race);
        // The inner expectation checks whether the file opens, the outer one how many bytes that
        // took; the size of start then confirms that the bytes read were also delivered.
        EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readStart(openPath, start), c.opens); }), c.openBytes);
        EXPECT_EQ(int64_t(start.size()), c.openBytes);
        EXPECT_EQ(openDescriptors(), descriptors) << "left open by the read at Open";

        PrgImage image;
        // Asked for again, so that a file removed during the first read exists once more for the
        // load.
        const std::string loadPath = c.path();
        EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(loadPrgImage(codec, loadPath, image).result, c.load); }),
                  c.loadBytes);
        // The hook stays in force until it is replaced, so it is cleared here to keep it from
        // acting on later opens.
        setImageFileOpenHook(nullptr);
        EXPECT_EQ(openDescriptors(), descriptors) << "left open by the load";
    }
}

// A size that differs from what reading gives needs a file whose reported size
// lies; only Linux's /proc offers one (size 0, content not empty). Elsewhere
// this result cannot be produced from a test.
TEST(PrgFileReadFailed, SizeDiffersFromBytesRead) {
#ifdef __linux__
    const std::string path = "/proc/self/status";
    std::error_code error;
    // The case depends on the reported size being 0; where the system reports something else, the
    // test is skipped rather than failed.
    if (!fs::exists(path, error) || fs::file_size(path, error) != 0)
        GTEST_SKIP() << "no /proc file with a zero size";
    const CFrameCodec codec(HOST_ADDRESS);
    PrgImage image;
    const PrgCheck check = loadPrgImage(codec, path, image);
    EXPECT_EQ(check.result, PrgLoadResult::ReadFailed);
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(prgDefectText(check).rfind("cannot read it: it is longer than", 0), 0u) << prgDefectText(check);
#else
    GTEST_SKIP() << "no file with a false size on this platform";
#endif
}

} // namespace
