// voltrim-cli's chargers for the replay tests: the interfaces of a transcript
// in tests/cli/transcripts, each answering as it did when it was recorded,
// in virtual time.
#pragma once

#include "buildpaths.h"
#include "cli.h"
#include "replayplatform.h"
#include "reporttranscript.h"
#include "virtualclock.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ReplaySystem final : public ChargerSystem {
public:
    explicit ReplaySystem(std::vector<TranscriptInterface> recorded) : bench(std::move(recorded), clock_) {}
    std::unique_ptr<HidPlatform> makePlatform() override { return bench.makePlatform(); }
    LinkClock& clock() override { return clock_; }

    VirtualClock clock_;
    ReplayBench bench;
};

// The interfaces of the committed transcript name; a test that cannot read it fails.
inline std::vector<TranscriptInterface> loadTranscript(const std::string& name) {
    QFile file(QString::fromStdString(buildpaths::sourcePath("tests/cli/transcripts/" + name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    std::vector<TranscriptInterface> interfaces;
    std::string error;
    EXPECT_TRUE(parseTranscript(file.readAll().toStdString(), interfaces, error)) << name << ": " << error;
    return interfaces;
}
