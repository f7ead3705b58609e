// Texts from outside the program reach the terminal with their control
// characters made visible: a model packed into an image, a charger's record.
// Neither can set the terminal's title, clear its screen or start a line.
#include "cli.h"
#include "cliprogram.h"
#include "simbench.h"
#include "virtualclock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

// The model as an attacker would pack it: set the title, clear the screen.
const std::string HOSTILE = "\x1b]0;PWN\x07\x1b[2J";
const std::string SHOWN = "\\e]0;PWN\\x07\\e[2J";

TEST_F(CliProgram, InspectShowsAnImagesControlCharactersAsEscapes) {
    const Result packed =
        run({"pack", "--payload", "{dir}/payload.bin", "--model", HOSTILE, "--maker", "Orvik\nforged line",
             "--hw", "1.0.0", "--sw", "1.0.20", "-o", "{dir}/hostile.prg"});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const Result r = run({"inspect", "{dir}/hostile.prg"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string out = r.rawOut.toStdString();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_NE(out.find("\n" + SHOWN + "\nOrvik\\nforged line\nHardware :"), std::string::npos) << out;
}

class Captured final : public Console {
public:
    void out(const QString& text) override {
        const std::lock_guard<std::mutex> lock(mutex);
        outText += text.toStdString();
    }
    void err(const QString& text) override {
        const std::lock_guard<std::mutex> lock(mutex);
        errText += text.toStdString();
    }
    std::mutex mutex;
    std::string outText;
    std::string errText;
};

// A bench of one charger whose record carries controls in its texts.
class HostileCharger final : public ChargerSystem {
public:
    HostileCharger() : bench(clock_) {
        SimBenchCharger& c = bench.add(SimChargerKind::Healthy);
        c.charger.info.model = HOSTILE;
        c.charger.info.manufacturer = "Orvik\r\n";
    }
    std::unique_ptr<HidPlatform> makePlatform() override { return bench.makePlatform(); }
    LinkClock& clock() override { return clock_; }

    VirtualClock clock_;
    SimBench bench;
};

TEST(ChargerTexts, InfoShowsTheRecordsControlCharactersAsEscapes) {
    HostileCharger system;
    Captured console;
    EXPECT_EQ(runCli({QStringLiteral("info")}, console, &system), EXIT_OK) << console.errText;
    EXPECT_EQ(console.outText.find('\x1b'), std::string::npos) << console.outText;
    EXPECT_NE(console.outText.find("model        " + SHOWN + "\n"), std::string::npos) << console.outText;
    EXPECT_NE(console.outText.find("maker        Orvik\\r\\n\n"), std::string::npos) << console.outText;
}

} // namespace
