// A process that ends through exit() while an update runs, in each of its
// stages, as Qt's X11 plug-in ends it when the display goes away at the end
// of a session: the worker is stopped and has ended before the process takes
// anything down, and the process ends with the status it was given, with
// nothing for a sanitizer to report on the way.
#include "downloadthread.h"
#include "prgimage.h"
#include "simimage.h"
#include "simsession.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr int EXIT_STATUS = 3;
constexpr auto HOLD_LIMIT = std::chrono::seconds(20);

// What the handler below reads; exit handlers take no arguments, and these
// have nothing to destroy.
std::atomic<const DownloadThread*> exitingWorker{nullptr};
char imageDir[4096] = {};

// Registered before the worker exists, so it runs after the handler that
// stops the workers: by then the worker must have ended.
void checkTheWorkerEnded() {
    const DownloadThread* worker = exitingWorker.load();
    std::error_code ignored;
    std::filesystem::remove_all(imageDir, ignored);
    if (worker != nullptr && worker->isRunning()) {
        std::fputs("the worker still ran when the process ended\n", stderr);
        std::_Exit(1);
    }
}

// A folder of its own for the image, whose name the handler can read.
bool makeImageDir() {
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error) /
                                      ("voltrim-exit-" + std::to_string(std::random_device{}()));
    if (error || !std::filesystem::create_directory(dir, error))
        return false;
    std::snprintf(imageDir, sizeof imageDir, "%s", dir.string().c_str());
    return true;
}

// Holds the worker's thread at the start of one stage until the worker is
// told to stop, and tells when it holds.
class StageHold {
public:
    StageHold(DownloadThread& worker, UpdateStage stage) {
        QObject::connect(
            &worker, &DownloadThread::stageStarted, &worker,
            [this, &worker, stage](UpdateStage started) {
                if (started != stage)
                    return;
                held = true;
                const auto giveUp = std::chrono::steady_clock::now() + HOLD_LIMIT;
                while (!worker.stopRequested() && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            Qt::DirectConnection);
    }

    bool awaitHeld() const {
        const auto giveUp = std::chrono::steady_clock::now() + HOLD_LIMIT;
        while (!held && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return held;
    }

private:
    std::atomic<bool> held{false};
};

class ProcessExit : public ::testing::TestWithParam<UpdateStage> {};

TEST_P(ProcessExit, StopsTheWorkerFirstAndEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(checkTheWorkerEnded);
            if (!makeImageDir())
                std::_Exit(2);
            SimSession session;
            QFile image(QString::fromLocal8Bit(imageDir) + QStringLiteral("/image.prg"));
            if (!image.open(QIODevice::WriteOnly) ||
                image.write(buildPrgFile(prgHeaderFor(session.charger.info), firmwareLikePayload(1024))) < 0)
                std::_Exit(2);
            image.close();

            DownloadThread worker(nullptr, image.fileName(), session.link);
            StageHold hold(worker, GetParam());
            exitingWorker = &worker;
            worker.start();
            if (!hold.awaitHeld())
                std::_Exit(2);
            std::exit(EXIT_STATUS);
        },
        ::testing::ExitedWithCode(EXIT_STATUS), "");
}

const char* const STAGE_NAMES[] = {"OpenDevice", "CheckBoot", "LoadFile",  "GetDeviceInfo",
                                   "EraseApp",   "WriteApp",  "VerifyApp", "RebootApp"};
static_assert(sizeof STAGE_NAMES / sizeof STAGE_NAMES[0] == UPDATE_STAGE_COUNT, "a name for each stage");

INSTANTIATE_TEST_SUITE_P(EachStage, ProcessExit,
                         ::testing::Values(UpdateStage::OpenDevice, UpdateStage::CheckBoot,
                                           UpdateStage::LoadFile, UpdateStage::GetDeviceInfo,
                                           UpdateStage::EraseApp, UpdateStage::WriteApp,
                                           UpdateStage::VerifyApp, UpdateStage::RebootApp),
                         [](const ::testing::TestParamInfo<UpdateStage>& info) {
                             return STAGE_NAMES[static_cast<int>(info.param)];
                         });

} // namespace
