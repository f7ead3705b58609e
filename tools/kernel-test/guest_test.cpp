// The real-kernel stage's own rows in the hidraw guest: it plays chargers
// through /dev/uhid and updates them through their hidraw nodes with the
// update worker, exactly as the program does with a charger on USB. Each row
// is a test case; the stage runs each in the guest as a CTest test of its
// own (ci/guest.py run).
//
// "--probe" runs discovery alone and prints the node it found, for the
// permission row, which starts it as an unprivileged user.
#include "downloadthread.h"
#include "hidlink.h"
#include "linkclock.h"
#include "linux_hidraw.h"
#include "prgimage.h"
#include "simimage.h"
#include "texttable.h"
#include "uhidcharger.h"
#include "updatelog.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QObject>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t NODE_WAIT_MS = 10000;
// Beyond every wait of the update sequence (an erase may be waited for 15 s):
// a worker still running then hangs.
constexpr unsigned long WORKER_LIMIT_MS = 90000;
constexpr int PAYLOAD_BYTES = 8192;
constexpr uint32_t ERASE_TIME_MS = 600;
constexpr uid_t NOBODY = 65534;
const char* const IMAGE_PATH = "/tmp/voltrim-kernel-test.prg";

struct RowResult {
    bool ok = true;
    std::string detail;

    void fail(const std::string& why) {
        if (ok)
            detail.clear();
        ok = false;
        detail += (detail.empty() ? "" : "; ") + why;
    }
    void note(const std::string& what) {
        if (ok)
            detail += (detail.empty() ? "" : ", ") + what;
    }
};

void printFailure(const HidFailure& failure) {
    std::fprintf(stderr, "voltrim: %s %s: %s (%d)\n", failure.operation.c_str(), failure.path.c_str(),
                 failure.reason.c_str(), failure.code);
}

double cpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

std::string text(Text t) {
    return textTable.getText(t).toStdString();
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool writeImage(const QByteArray& payload) {
    QFile file(QString::fromLatin1(IMAGE_PATH));
    return file.open(QIODevice::WriteOnly) &&
           file.write(buildPrgFile(prgHeaderFor(SimChargerInfo{}), payload)) > 0;
}

// What one update worker did, on a link of its own over the real hidraw backend.
struct UpdateRun {
    std::string log;
    std::vector<int> progress;
    std::vector<Text> failures;                    // the worker's failed events
    UpdateOutcome outcome = UpdateOutcome::Failed; // its finished event
    int result = -1;
    std::string takenPath;
    uint64_t wallMs = 0;
    double cpuMs = 0;
};

UpdateRun runUpdate() {
    LinuxHidraw backend;
    HidLink link(backend, systemClock());
    link.setFailureSink(printFailure);
    UpdateRun run;
    std::mutex m;
    DownloadThread worker(nullptr, QString::fromLatin1(IMAGE_PATH), link);
    QObject::connect(
        &worker, &DownloadThread::resultPercent, &worker,
        [&](int v) {
            std::lock_guard<std::mutex> lock(m);
            run.progress.push_back(v);
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &DownloadThread::resultMsg, &worker,
        [&](const QString& s) {
            std::lock_guard<std::mutex> lock(m);
            run.log += s.toStdString();
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &DownloadThread::failed, &worker,
        [&](Text t) {
            std::lock_guard<std::mutex> lock(m);
            run.failures.push_back(t);
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &DownloadThread::finished, &worker,
        [&](UpdateOutcome o) {
            std::lock_guard<std::mutex> lock(m);
            run.outcome = o;
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &DownloadThread::result, &worker,
        [&](int v) {
            std::lock_guard<std::mutex> lock(m);
            run.result = v;
        },
        Qt::DirectConnection);
    const uint64_t started = systemClock().nowMs();
    const double cpuStarted = cpuMs();
    worker.start();
    if (!worker.wait(QDeadlineTimer(WORKER_LIMIT_MS))) {
        // A running worker cannot be destroyed: end the whole run here.
        std::printf("the worker still runs after %lu ms; its log so far:\n%s\n", WORKER_LIMIT_MS,
                    run.log.c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }
    run.wallMs = systemClock().nowMs() - started;
    run.cpuMs = cpuMs() - cpuStarted;
    run.takenPath = link.deviceTable[0].path;
    return run;
}

// The worker said it succeeded, and its log ends as a successful update's does.
bool updated(const UpdateRun& run) {
    return run.result == 1 && run.outcome == UpdateOutcome::Succeeded && run.failures.empty() &&
           endsWith(run.log, successPiece(Text::UpgradeSuccessful).toStdString());
}

// Starts a charger and waits for its node; false with the reason in row.
bool plugIn(UhidCharger& charger, std::string& node, RowResult& row) {
    std::string error;
    if (!charger.start(error)) {
        row.fail(error);
        return false;
    }
    node = charger.waitForNode(NODE_WAIT_MS);
    if (node.empty()) {
        row.fail("no hidraw node appeared");
        return false;
    }
    return true;
}

void checkReportFormat(const UhidCharger& charger, RowResult& row) {
    if (charger.violations() != 0)
        row.fail(std::to_string(charger.violations()) +
                 " output reports broke the format, first: " + charger.firstViolation());
}

void checkFlash(const UhidCharger& charger, const QByteArray& payload, RowResult& row) {
    const SimCharger& c = charger.charger();
    const std::vector<uint8_t>& flash = c.flash();
    if (c.flashBase() != APP_LOAD_ADDRESS || flash.size() < size_t(payload.size()) ||
        std::memcmp(flash.data(), payload.constData(), size_t(payload.size())) != 0) {
        row.fail("the charger's flash differs from the image");
        return;
    }
    if (c.restarts() != 1)
        row.fail("restarts: " + std::to_string(c.restarts()));
    row.note(std::to_string(payload.size()) + " bytes in flash match the image");
}

UhidChargerConfig chargerConfig(const std::string& uniq) {
    UhidChargerConfig config;
    config.uniq = uniq;
    config.eraseTimeMs = ERASE_TIME_MS;
    return config;
}

// The detector the other rows rely on: a 64-byte write without the leading
// report ID reaches the device shifted by one byte, and must be caught.
RowResult shiftedWriteIsCaught() {
    RowResult row;
    UhidCharger charger(chargerConfig("voltrim-shifted"));
    std::string node;
    if (!plugIn(charger, node, row))
        return row;
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        row.fail("open " + node + ": " + std::generic_category().message(errno));
        return row;
    }
    std::vector<uint8_t> data(64, 0x55);
    const ssize_t written = ::write(fd, data.data(), data.size());
    ::close(fd);
    // The kernel queues the report for the device; give the device a moment.
    for (int i = 0; i < 100 && charger.outputReports() == 0; ++i)
        ::usleep(10000);
    charger.stop();
    if (written != 64)
        row.fail("the kernel refused the 64-byte write");
    if (charger.violations() != 1)
        row.fail("the shifted report was not caught");
    else
        row.note("caught: " + charger.firstViolation());
    return row;
}

// A device with the charger's IDs and another usage page comes first; the
// charger behind it is updated, and its flash is the image.
RowResult updateBesideADecoy(const QByteArray& payload) {
    RowResult row;
    UhidChargerConfig decoyConfig = chargerConfig("voltrim-decoy");
    decoyConfig.name = "Orvik R7 other interface";
    decoyConfig.answers = false;
    decoyConfig.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                              0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0};
    UhidCharger decoy(decoyConfig);
    UhidCharger charger(chargerConfig("voltrim-update"));
    std::string decoyNode, node;
    if (!plugIn(decoy, decoyNode, row) || !plugIn(charger, node, row))
        return row;
    const UpdateRun run = runUpdate();
    charger.stop();
    decoy.stop();
    if (!updated(run))
        row.fail("the update failed: " + run.log);
    if (run.takenPath != node)
        row.fail("took " + run.takenPath + ", the charger is " + node + ", the decoy " + decoyNode);
    if (decoy.outputReports() != 0)
        row.fail("the decoy got " + std::to_string(decoy.outputReports()) + " reports");
    checkReportFormat(charger, row);
    checkFlash(charger, payload, row);
    row.note("decoy " + decoyNode + " skipped, " + node + " updated in " + std::to_string(run.wallMs) +
             " ms");
    return row;
}

struct UnplugCase {
    const char* name;
    uint8_t command;
    uint32_t at;
    std::string logEnd;
    Text failure; // the worker's failed event
    int lastProgress;
};

// The charger is pulled out (its uhid device destroyed) while a request
// waits for its reply: the update fails with the sequence's line for that
// stage, once that stage's waits are over, without spinning the processor.
RowResult unplugged(const UnplugCase& c) {
    RowResult row;
    UhidChargerConfig config = chargerConfig(std::string("voltrim-") + c.name);
    config.unplugCommand = c.command;
    config.unplugAt = c.at;
    UhidCharger charger(config);
    std::string node;
    if (!plugIn(charger, node, row))
        return row;
    const UpdateRun run = runUpdate();
    charger.stop();
    if (!charger.unplugged())
        row.fail("the charger was never pulled out");
    if (run.result != 0 || run.outcome != UpdateOutcome::Failed)
        row.fail("result " + std::to_string(run.result));
    if (run.failures != std::vector<Text>{c.failure})
        row.fail("failed events other than the stage's one");
    if (!endsWith(run.log, c.logEnd))
        row.fail("the log ends otherwise: " + run.log);
    if (run.progress.empty() || run.progress.back() != c.lastProgress)
        row.fail("last progress " +
                 (run.progress.empty() ? std::string("none") : std::to_string(run.progress.back())));
    // A wait that retried its failing reads without a pause would keep the
    // processor busy for all of it.
    if (run.cpuMs > 0.5 * double(run.wallMs))
        row.fail("the waits spun: " + std::to_string(int(run.cpuMs)) + " ms of processor time in " +
                 std::to_string(run.wallMs) + " ms");
    checkReportFormat(charger, row);
    row.note("ended after " + std::to_string(run.wallMs) + " ms using " + std::to_string(int(run.cpuMs)) +
             " ms of processor time");
    return row;
}

// Discovery as the user nobody, in a process of its own: returns what it
// printed on standard output and standard error.
bool probeAsNobody(std::string& out, std::string& err) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return false;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = '\0';
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0 || ::setgroups(0, nullptr) != 0 ||
            ::setresgid(NOBODY, NOBODY, NOBODY) != 0 || ::setresuid(NOBODY, NOBODY, NOBODY) != 0)
            ::_exit(127);
        char probe[] = "--probe";
        char* const args[] = {self, probe, nullptr};
        ::execv(self, args);
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    auto drain = [](int fd, std::string& into) {
        char buffer[512];
        for (ssize_t r; (r = ::read(fd, buffer, sizeof buffer)) > 0;)
            into.append(buffer, size_t(r));
        ::close(fd);
    };
    drain(outPipe[0], out);
    drain(errPipe[0], err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A charger node the user may not read and write is skipped by discovery,
// quietly but for one line on standard error that names the node and the
// reason; given the rights, the same charger is found.
RowResult permissions() {
    RowResult row;
    UhidCharger charger(chargerConfig("voltrim-permissions"));
    std::string node;
    if (!plugIn(charger, node, row))
        return row;
    std::string out, err;
    if (::chmod(node.c_str(), 0600) != 0 || !probeAsNobody(out, err)) {
        row.fail("the probe as nobody did not run");
        return row;
    }
    const std::string reason = node + ": " + std::generic_category().message(EACCES);
    if (out != "none\n")
        row.fail("without rights the probe said: " + out);
    if (err.find(reason) == std::string::npos)
        row.fail("standard error does not say \"" + reason + "\": " + err);
    row.note("without rights: " + err.substr(0, err.find('\n')));
    out.clear();
    err.clear();
    if (::chmod(node.c_str(), 0666) != 0 || !probeAsNobody(out, err)) {
        row.fail("the second probe did not run");
        return row;
    }
    if (out != "found " + node + "\n")
        row.fail("with rights the probe said: " + out + err);
    charger.stop();
    return row;
}

// A fresh charger after the unplugs: nothing of them stays in the way.
RowResult freshChargerUpdates(const QByteArray& payload) {
    RowResult row;
    UhidCharger charger(chargerConfig("voltrim-fresh"));
    std::string node;
    if (!plugIn(charger, node, row))
        return row;
    const UpdateRun run = runUpdate();
    charger.stop();
    if (!updated(run))
        row.fail("the update failed: " + run.log);
    checkReportFormat(charger, row);
    checkFlash(charger, payload, row);
    row.note("updated in " + std::to_string(run.wallMs) + " ms");
    return row;
}

int probeMain() {
    LinuxHidraw backend;
    HidLink link(backend, systemClock());
    link.setFailureSink(printFailure);
    if (link.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID))
        std::printf("found %s\n", link.deviceTable[0].path.c_str());
    else
        std::printf("none\n");
    return 0;
}

// The payload every update writes, and its image file.
class KernelHidraw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        payload = firmwareLikePayload(PAYLOAD_BYTES);
        ASSERT_TRUE(writeImage(payload)) << "cannot write " << IMAGE_PATH;
    }
    // The row's verdict, with what it noted along the way.
    static void expectOk(const RowResult& row) {
        std::printf("%s\n", row.detail.c_str());
        EXPECT_TRUE(row.ok) << row.detail;
    }
    static QByteArray payload;
};
QByteArray KernelHidraw::payload;

UnplugCase unplugCase(const char* name) {
    const std::string stars = std::string(size_t(DownloadThread::ERASE_WAITS), '*');
    const std::string end = lineEnd().toStdString();
    auto failureLine = [](Text t) { return failureLineText(t).toStdString(); };
    const UnplugCase cases[] = {
        {"unplug-during-erase", CMD_ERASE, 1,
         text(Text::ErasureApp) + stars + end + failureLine(Text::ErasureFailure), Text::ErasureFailure, 9},
        {"unplug-during-write", CMD_WRITE, 5, failureLine(Text::DataReadTimeout) + end, Text::DataReadTimeout,
         10 + 4 * 224 * 85 / PAYLOAD_BYTES},
        {"unplug-during-verify", CMD_VERIFY, 1,
         text(Text::CheckDownloadData) + end + failureLine(Text::DataCheckFailure), Text::DataCheckFailure,
         97},
    };
    for (const UnplugCase& c : cases)
        if (std::strcmp(c.name, name) == 0)
            return c;
    std::abort();
}

TEST_F(KernelHidraw, ShiftedWriteIsCaught) {
    expectOk(shiftedWriteIsCaught());
}

TEST_F(KernelHidraw, UpdateBesideADecoy) {
    expectOk(updateBesideADecoy(payload));
}

TEST_F(KernelHidraw, UnplugDuringErase) {
    expectOk(unplugged(unplugCase("unplug-during-erase")));
}

TEST_F(KernelHidraw, UnplugDuringWrite) {
    expectOk(unplugged(unplugCase("unplug-during-write")));
}

TEST_F(KernelHidraw, UnplugDuringVerify) {
    expectOk(unplugged(unplugCase("unplug-during-verify")));
}

// After the unplugs (the stage orders it so): nothing of them stays in the way.
TEST_F(KernelHidraw, FreshChargerUpdates) {
    expectOk(freshChargerUpdates(payload));
}

TEST_F(KernelHidraw, NodeWithoutRightsIsSkipped) {
    expectOk(permissions());
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0)
        return probeMain();
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
