// The firmware image file as the program reads it: the check at Open, the
// summary and the full check before an update.
#include "framecodec.h"
#include "imagefile.h"
#include "prgimage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds firmware images from one set of good header fields, spoils them in chosen ways and checks
// what the reading code makes of each. Test data flows from validFields through buildPrgFile,
// then, where a case needs it, through flipped or resigned, and for loadPrgImage into a numbered
// file in a temporary folder. The later tests measure the loader from outside, by the thread's
// read counter and the process's open descriptors. A hook called between the look at a path and
// its opening is shared state: it must be set before the reads of a row and cleared after them.
void setText(uint8_t* field, size_t size, const QByteArray& text) {
    // Clearing first puts NULs behind a short text. A text as long as the field leaves no NUL, and
    // a longer one is cut.
    std::memset(field, 0, size);
    std::memcpy(field, text.constData(), std::min<size_t>(size, static_cast<size_t>(text.size())));
}

// Sets neither payloadLength nor the two CRCs, as buildPrgFile computes them. The expected
// summaries depend on the numbers here, 2.1.3 and 1.4.20, and on the model text.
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

// The size is also the seed, so a given size yields the same bytes in each run, while payloads of
// 4080 and 4096 bytes differ from their start.
QByteArray randomPayload(int size) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    QByteArray p(size, '\0');
    for (char& c : p)
        c = static_cast<char>(rng());
    return p;
}

// ---------------------------------------------------------------------------
// Summary

TEST(PrgSummaryText, Formats) {
    struct Case {
        const char* name;
        // Applied to a fresh validFields header, so one case's change does not reach the next.
        std::function<void(PrgHeader&)> edit;
        QString expected;
    };
    const QString path = QStringLiteral("C:/fw/a.prg");
    // 52 letters, more than either text field takes, so copying 40 or 20 of them leaves no NUL.
    // The summary must then stop one byte before the field's end: at "m" for 39 bytes, at "S" for
    // 19.
    const QByteArray letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::vector<Case> cases = {
        {"example", [](PrgHeader& h) { setText(h.manufacturer, sizeof h.manufacturer, "ACME"); },
         "C:/fw/a.prg\n\nR7 Max\nACME\nHardware :2.1.3\nSoftware :1.4.20"},
        {"manufacturer without NUL shows 39 bytes",
         [&](PrgHeader& h) { std::memcpy(h.manufacturer, letters.constData(), 40); },
         "C:/fw/a.prg\n\nR7 Max\n" + QString::fromLatin1(letters.left(39)) +
             "\nHardware :2.1.3\nSoftware :1.4.20"},
        {"model without NUL shows 19 bytes",
         [&](PrgHeader& h) {
             setText(h.manufacturer, sizeof h.manufacturer, "ACME");
             std::memcpy(h.model, letters.constData(), 20);
         },
         "C:/fw/a.prg\n\n" + QString::fromLatin1(letters.left(19)) +
             "\nACME\nHardware :2.1.3\nSoftware :1.4.20"},
        {"16-bit and byte numbers unsigned",
         [](PrgHeader& h) {
             setText(h.manufacturer, sizeof h.manufacturer, "ACME");
             // 0x1234 is 4660; cut to one byte it would show as 52. The 255 and 65535 below would
             // both show as -1 if read as signed.
             h.hwBuild = 0x1234;
             h.swMajor = 255;
             h.swBuild = 65535;
         },
         "C:/fw/a.prg\n\nR7 Max\nACME\nHardware :2.1.4660\nSoftware :255.4.65535"},
        {"UTF-8 model",
         [](PrgHeader& h) {
             setText(h.manufacturer, sizeof h.manufacturer, "ACME");
             // 12 bytes in UTF-8, three for "R7 " and three for each of the other characters.
             // Decoding byte by byte would show 12 characters instead of 6.
             setText(h.model, sizeof h.model, QStringLiteral("R7 充电器").toUtf8());
         },
         QStringLiteral("C:/fw/a.prg\n\nR7 充电器\nACME\nHardware :2.1.3\nSoftware :1.4.20")},
        {"text ends at its first NUL",
         [](PrgHeader& h) {
             setText(h.manufacturer, sizeof h.manufacturer, "ACME");
             // ACME fills bytes 0 to 3 and byte 4 is NUL, so this X lies behind the end of the
             // text and must not show.
             h.manufacturer[6] = 'X';
         },
         "C:/fw/a.prg\n\nR7 Max\nACME\nHardware :2.1.3\nSoftware :1.4.20"},
    };
    for (const Case& c : cases) {
        PrgHeader h = validFields();
        c.edit(h);
        // Kept to prove that making the summary leaves the header as it was; the two are compared
        // in encoded form.
        const PrgHeader before = h;
        EXPECT_EQ(prgSummaryText(path, h), c.expected) << c.name;
        EXPECT_EQ(encodePrgHeader(h), encodePrgHeader(before)) << c.name << ": header altered";
    }
}

// ---------------------------------------------------------------------------
// Header check at Open and full check before an update

class PrgFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder to write in.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Each call makes a new file, so paths handed out earlier keep their content. The file is
    // closed on return, before a caller reads it. A failed write is recorded with ADD_FAILURE
    // because ASSERT macros cannot be used in a function that returns a value.
    QString write(const QByteArray& content) {
        const QString path = dir.filePath(QStringLiteral("image%1.prg").arg(++files));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            ADD_FAILURE() << "cannot write fixture " << path.toStdString();
        return path;
    }

    QTemporaryDir dir;
    int files = 0;
    const CFrameCodec codec{HOST_ADDRESS};
};

// Works on its own copy, so the caller's image stays intact. Flipping one bit makes sure that the
// byte really changes; index must lie inside the array.
QByteArray flipped(QByteArray b, int index) {
    b[index] = static_cast<char>(b.at(index) ^ 0x01);
    return b;
}

// The edit comes before the build, so the CRCs match the edited fields and only the edit itself
// can cause a refusal. An edit of the length or a CRC would be overwritten; resigned is for those.
QByteArray buildWith(const std::function<void(PrgHeader&)>& edit, const QByteArray& payload) {
    PrgHeader h = validFields();
    edit(h);
    return buildPrgFile(h, payload);
}

// A header whose fields disagree with a payload that matches its CRC cannot
// come from buildPrgFile; this forges one by editing a built file's header and
// signing it again.
QByteArray resigned(const QByteArray& file, const std::function<void(PrgHeader&)>& edit) {
    const CFrameCodec codec(HOST_ADDRESS);
    PrgHeader h;
    // Needs a file whose header can be read, since the edit starts from these fields.
    readPrgHeader(codec, file, h);
    edit(h);
    // The header is encoded twice: here to compute the CRC over its first PRG_HEADER_CRC_SPAN
    // bytes, and again below to carry the new value. The payload and, unless edited, its CRC stay
    // as built.
    const QByteArray unsignedHeader = encodePrgHeader(h);
    h.headerCrc = codec.wordCrc32(reinterpret_cast<const uint8_t*>(unsignedHeader.constData()),
                                  PRG_HEADER_CRC_SPAN, PRG_CRC_START);
    return encodePrgHeader(h) + file.mid(PRG_HEADER_SIZE);
}

TEST_F(PrgFileTest, ChecksInTheirOrder) {
    struct Case {
        std::string name;
        QByteArray content;
        // What readPrgHeader must return. It can be true while the load refuses the file, as the
        // header says nothing wrong about itself when only the payload is bad.
        bool headerOk;
        PrgLoadResult load;
    };
    // 256 is a multiple of 16, so the cases made from this payload fail only for the fault put
    // into them.
    const QByteArray payload = randomPayload(256);
    const QByteArray valid = buildPrgFile(validFields(), payload);
    auto wrongAddress = [](PrgHeader& h) { h.loadAddress = 0x08000000; };
    const QByteArray atWrongAddress = buildWith(wrongAddress, payload);

    // Rows with two faults fix the order of the checks. A damaged header with a wrong address
    // gives IllegalFile, so the header CRC comes first; a wrong address with a damaged payload
    // gives WrongLoadAddress, so the address comes before the payload. Sizes are picked to single
    // out one rule: 1000 is 62 times 16 plus 8, while 4080 is 255 times 16 and fails only by
    // disagreeing with the other length.
    std::vector<Case> cases = {
        {"valid", valid, true, PrgLoadResult::Ok},
        {"header only, 92 bytes", buildPrgFile(validFields(), QByteArray()), true,
         PrgLoadResult::IllegalFile},
        {"payload 100 bytes, length and CRC right", buildPrgFile(validFields(), randomPayload(100)), true,
         PrgLoadResult::IllegalFile},
        {"payload 1000 bytes, a multiple of 8 but not of 16",
         buildPrgFile(validFields(), randomPayload(1000)), true, PrgLoadResult::IllegalFile},
        {"payload 4096 bytes, payloadLength 4080",
         buildPrgFile(validFields(), randomPayload(4080)) + QByteArray(16, 'x'), true,
         PrgLoadResult::IllegalFile},
        {"payload 4080 bytes, payloadLength 4096",
         buildPrgFile(validFields(), randomPayload(4096)).left(PRG_HEADER_SIZE + 4080), true,
         PrgLoadResult::IllegalFile},
        {"payloadLength 4080 on a 4096-byte payload whose CRC is right",
         resigned(buildPrgFile(validFields(), randomPayload(4096)),
                  [](PrgHeader& h) { h.payloadLength = 4080; }),
         true, PrgLoadResult::IllegalFile},
        {"payload CRC wrong", flipped(valid, PRG_HEADER_SIZE + 17), true, PrgLoadResult::IllegalFile},
        {"load address 0x08000000", atWrongAddress, true, PrgLoadResult::WrongLoadAddress},
        {"wrong load address and damaged payload", flipped(atWrongAddress, PRG_HEADER_SIZE + 3), true,
         PrgLoadResult::WrongLoadAddress},
        {"wrong load address and payload not a multiple of 16", atWrongAddress + "abc", true,
         PrgLoadResult::WrongLoadAddress},
        {"wrong load address and damaged header", flipped(atWrongAddress, 30), false,
         PrgLoadResult::IllegalFile},
        {"headerCrc damaged", flipped(valid, 90), false, PrgLoadResult::IllegalFile},
        {"short file", valid.left(PRG_HEADER_SIZE - 1), false, PrgLoadResult::IllegalFile},
        {"empty file", QByteArray(), false, PrgLoadResult::IllegalFile},
    };
    // Fields that nothing interprets are still guarded by the header CRC.
    for (int i : {0, 1, 2, 3, 16, 17, 18, 19})
        cases.push_back({"reserved header byte " + std::to_string(i) + " changed", flipped(valid, i), false,
                         PrgLoadResult::IllegalFile});

    for (const Case& c : cases) {
        // A new header and image for each case, so nothing left by an earlier one can pass for a
        // result.
        PrgHeader header;
        EXPECT_EQ(readPrgHeader(codec, c.content, header), c.headerOk) << c.name;

        PrgImage image;
        EXPECT_EQ(loadPrgImage(codec, write(c.content), image), c.load) << c.name;
    }
}

TEST_F(PrgFileTest, ValidImageKeepsHeaderAndPayloadAsRead) {
    const QByteArray payload = randomPayload(4096);
    const QByteArray file = buildPrgFile(validFields(), payload);
    PrgImage image;
    ASSERT_EQ(loadPrgImage(codec, write(file), image), PrgLoadResult::Ok);
    EXPECT_EQ(image.payload, payload);
    // The encoded header includes the length and both CRCs, which validFields never set, so a
    // match shows that they came from the file.
    EXPECT_EQ(encodePrgHeader(image.header), file.left(PRG_HEADER_SIZE));
    EXPECT_EQ(image.header.payloadLength, 4096u);
    EXPECT_EQ(image.header.loadAddress, APP_LOAD_ADDRESS);
}

TEST_F(PrgFileTest, BuildComputesLengthAndCrcsWhateverFieldsHold) {
    // Had the build kept any of these three values, the load below would refuse the file.
    PrgHeader junk = validFields();
    junk.payloadLength = 7;
    junk.payloadCrc = 0xDEADBEEF;
    junk.headerCrc = 0x12345678;
    PrgImage image;
    EXPECT_EQ(loadPrgImage(codec, write(buildPrgFile(junk, randomPayload(64))), image), PrgLoadResult::Ok);
}

TEST_F(PrgFileTest, MissingFileCannotBeOpened) {
    PrgImage image;
    EXPECT_EQ(loadPrgImage(codec, dir.filePath(QStringLiteral("absent.prg")), image),
              PrgLoadResult::OpenFailed);
    // The path exists here, so existence alone must not count as a file that can be opened.
    EXPECT_EQ(loadPrgImage(codec, dir.path(), image), PrgLoadResult::OpenFailed) << "a directory";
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
    // The thread-self entry stands for the calling thread, so reads by other threads do not enter
    // the count.
    const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte is held back for the NUL that strstr and strtoll need.
    char text[1024];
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
    // The -1 lets a caller tell missing counters from work that read nothing.
    if (!threadReadCounter(before, cost))
        return -1;
    work();
    threadReadCounter(after, ignored);
    // The first look at the counter is itself counted by now and is taken off; the second is not
    // in its own text yet. With 1000 before, a cost of 100 and 1192 after, the work read 92 bytes.
    return after - before - cost;
}

// The descriptors this process holds open now; -1 where the system does not say.
int openDescriptors() {
    // QDir::System keeps entries that lead to no ordinary file, such as pipes and sockets. Listing
    // the folder takes a descriptor too, so the count is meant for comparing two calls.
    QDir fds(QStringLiteral("/proc/self/fd"));
    return fds.exists() ? int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size())
                        : -1;
}

// Between the look at the path and its opening, the file goes, or a FIFO
// takes its place.
void removeTheFile(const QString& path) {
    QFile::remove(path);
}
void putAFifoInItsPlace(const QString& path) {
    // mkfifo fails on a path that exists, so the file must go first.
    QFile::remove(path);
#ifdef __linux__
    ::mkfifo(QFile::encodeName(path).constData(), 0644);
#endif
}

// What Open and the update's load read of each file: Open never more than the
// header, the load a valid image exactly once and, of a file it refuses,
// nothing past the header. A FIFO, a device or a folder is not read at all,
// and nothing here may block or grow with the file. Neither leaves a file
// descriptor open, whatever the result.
TEST_F(PrgFileTest, ReadsOnlyWhatTheChecksNeed) {
    // Work that reads nothing must count as 0. This also ends the test on systems without the
    // counters, before it needs a FIFO.
    if (bytesReadDuring([] {}) != 0)
        GTEST_SKIP() << "no per-thread I/O counters on this system";
    struct Case {
        std::string name;
        std::function<QString()> path; // called before each of the two reads
        // Whether readPrgFileStart succeeds, which says nothing about the content: the 60-byte
        // file and the empty hole count as opened.
        bool opens;
        int64_t openBytes;
        PrgLoadResult load;
        int64_t loadBytes;
        ImageFileOpenHook race = nullptr;
    };
    const QByteArray valid = buildPrgFile(validFields(), randomPayload(4096));
    const int64_t header = PRG_HEADER_SIZE;
    auto file = [&](const QByteArray& content) {
        const QString path = write(content);
        return [path] { return path; };
    };
    // Writes a new file on each call, for the rows whose hook removes it: the load would otherwise
    // find the path already gone or changed by the first read.
    auto fresh = [&](const QByteArray& content) { return [this, content] { return write(content); }; };
    auto at = [](const QString& path) { return [path] { return path; }; };
    auto sparse = [&](const QByteArray& start) {
        const QString path = write(start);
        QFile file(path);
        // The cast comes before the shift because 5 GiB does not fit in 32 bits. Growing the file
        // this way adds a hole without writing the bytes.
        EXPECT_TRUE(file.resize(qint64(5) << 30)) << "no sparse file in " << dir.path().toStdString();
        return [path] { return path; };
    };
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test.
    const QString fifo = dir.filePath(QStringLiteral("fifo.prg"));
#ifdef __linux__
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
#endif
    const QString folder = dir.filePath(QStringLiteral("folder.prg"));
    ASSERT_TRUE(QDir().mkdir(folder));

    // With a header of 92 bytes, the valid image costs the load 92 + 4096 = 4188 bytes, and one
    // refused by its header or its size costs 92.
    const Case cases[] = {
        {"valid image", file(valid), true, header, PrgLoadResult::Ok, valid.size()},
        {"length 4080 on a 4096-byte payload",
         file(resigned(valid, [](PrgHeader& h) { h.payloadLength = 4080; })), true, header,
         PrgLoadResult::IllegalFile, header},
        {"length 8192 on a 4096-byte payload",
         file(resigned(valid, [](PrgHeader& h) { h.payloadLength = 8192; })), true, header,
         PrgLoadResult::IllegalFile, header},
        {"wrong load address", file(resigned(valid, [](PrgHeader& h) { h.loadAddress = 0x08000000; })), true,
         header, PrgLoadResult::WrongLoadAddress, header},
        {"valid header, then a hole up to 5 GiB", sparse(valid.left(PRG_HEADER_SIZE)), true, header,
         PrgLoadResult::IllegalFile, header},
        {"a hole of 5 GiB", sparse(QByteArray()), true, header, PrgLoadResult::IllegalFile, header},
        {"60 bytes", file(valid.left(60)), true, 60, PrgLoadResult::IllegalFile, 60},
        // Its size says 0 and its content goes on: the one byte looked at past
        // the size makes the load fail.
        {"a size that differs from the content", at(QStringLiteral("/proc/self/status")), true, header,
         PrgLoadResult::ReadFailed, 1},
        {"FIFO", at(fifo), false, 0, PrgLoadResult::OpenFailed, 0},
        {"character device", at(QStringLiteral("/dev/zero")), false, 0, PrgLoadResult::OpenFailed, 0},
        {"folder", at(folder), false, 0, PrgLoadResult::OpenFailed, 0},
        {"missing", at(dir.filePath(QStringLiteral("missing.prg"))), false, 0, PrgLoadResult::OpenFailed, 0},
        {"removed between the look and the open", fresh(valid), false, 0, PrgLoadResult::OpenFailed, 0,
         removeTheFile},
        {"a FIFO in its place between the look and the open", fresh(valid), false, 0,
         PrgLoadResult::OpenFailed, 0, putAFifoInItsPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before either read, so both are held to the same count.
        const int descriptors = openDescriptors();
        QByteArray start;
        const QString openPath = c.path();
        // Set only once the path is made, and left in place for both reads of the row.
        setImageFileOpenHook(c.race);
        EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readPrgFileStart(openPath, start), c.opens); }),
                  c.openBytes);
        // The bytes handed back must equal the bytes read, so nothing is read and dropped, and a
        // failed open leaves the array empty.
        EXPECT_EQ(start.size(), c.openBytes);
        EXPECT_EQ(openDescriptors(), descriptors) << "left open by the read at Open";

        PrgImage image;
        const QString loadPath = c.path();
        EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(loadPrgImage(codec, loadPath, image), c.load); }),
                  c.loadBytes);
        // Cleared for the next row and for later tests. Only EXPECT checks stand between setting
        // and clearing, so a failed one does not skip this line.
        setImageFileOpenHook(nullptr);
        EXPECT_EQ(openDescriptors(), descriptors) << "left open by the load";
    }
}

// A size that differs from what reading gives needs a file whose reported size
// lies; only Linux's /proc offers one (size 0, content not empty). Elsewhere
// this result cannot be produced from a test.
TEST(PrgFileReadFailed, SizeDiffersFromBytesRead) {
#ifdef __linux__
    const QString path = QStringLiteral("/proc/self/status");
    // The test rests on a reported size of 0, so it is skipped where /proc is absent or gives
    // another size.
    if (!QFile::exists(path) || QFile(path).size() != 0)
        GTEST_SKIP() << "no /proc file with a zero size";
    const CFrameCodec codec(HOST_ADDRESS);
    PrgImage image;
    // An ordinary empty file gives IllegalFile; here the content that follows a size of 0 must
    // give ReadFailed instead.
    EXPECT_EQ(loadPrgImage(codec, path, image), PrgLoadResult::ReadFailed);
#else
    GTEST_SKIP() << "no file with a false size on this platform";
#endif
}

} // namespace
