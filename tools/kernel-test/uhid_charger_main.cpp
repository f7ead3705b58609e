// voltrim-uhid-charger: the simulated charger as a kernel HID device for as
// long as the program runs, for programs that are not ours to drive it (the
// Windows backend under wine and voltrim-cli in the real-kernel test, or by
// hand). Prints the charger's node once it exists; on SIGTERM or SIGINT
// destroys the device and prints what came in. Exits non-zero when an output
// report broke the format.
//
//   --expect-flash FILE  also exits non-zero unless the flash starts with the
//                        bytes of FILE (the payload an update should write)
//   --unplug-at STAGE    pulls the charger out (destroys the device) when the
//                        erase request, the fifth chunk or the verify request
//                        arrives: STAGE is erase, write or verify
#include "uhidcharger.h"

#include "framecodec.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

bool readFile(const char* path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// One line on what the flash holds against the expected payload; true when
// the flash starts with it.
bool flashHolds(const SimCharger& charger, const char* path, const std::vector<uint8_t>& expected) {
    const std::vector<uint8_t>& flash = charger.flash();
    size_t same = 0;
    while (same < expected.size() && same < flash.size() && flash[same] == expected[same])
        ++same;
    if (same == expected.size()) {
        std::printf("uhid-charger: the flash at 0x%08x holds the %zu bytes of %s\n", charger.flashBase(),
                    expected.size(), path);
        return true;
    }
    std::printf("uhid-charger: the flash at 0x%08x differs from %s (%zu bytes) at byte %zu\n",
                charger.flashBase(), path, expected.size(), same);
    return false;
}

// The requests the update is waiting on at each stage: the erase, a chunk
// well inside the write, the verify.
bool unplugStage(const char* stage, UhidChargerConfig& config) {
    const struct {
        const char* name;
        uint8_t command;
        uint32_t at;
    } stages[] = {{"erase", CMD_ERASE, 1}, {"write", CMD_WRITE, 5}, {"verify", CMD_VERIFY, 1}};
    for (const auto& s : stages) {
        if (std::strcmp(stage, s.name) == 0) {
            config.unplugCommand = s.command;
            config.unplugAt = s.at;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const char* expectPath = nullptr;
    UhidChargerConfig config;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (hasValue && std::strcmp(argv[i], "--expect-flash") == 0) {
            expectPath = argv[++i];
            continue;
        }
        if (hasValue && std::strcmp(argv[i], "--unplug-at") == 0 && unplugStage(argv[i + 1], config)) {
            ++i;
            continue;
        }
        std::printf("uhid-charger: usage: voltrim-uhid-charger [--expect-flash FILE] "
                    "[--unplug-at erase|write|verify]\n");
        return 2;
    }
    std::vector<uint8_t> expected;
    if (expectPath && !readFile(expectPath, expected)) {
        std::printf("uhid-charger: cannot read %s\n", expectPath);
        return 2;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the device thread starts, so that only sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Each running charger tells its own node apart by it.
    config.uniq = "voltrim-uhid-charger-" + std::to_string(::getpid());
    UhidCharger charger(config);
    std::string error;
    if (!charger.start(error)) {
        std::printf("uhid-charger: %s\n", error.c_str());
        return 1;
    }
    const std::string node = charger.waitForNode(10000);
    if (node.empty()) {
        std::printf("uhid-charger: no hidraw node appeared\n");
        return 1;
    }
    std::printf("uhid-charger: %s\n", node.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    charger.stop();
    const bool flashAsExpected = !expectPath || flashHolds(charger.charger(), expectPath, expected);
    std::printf("uhid-charger: %u output reports, %u broke the format%s%s, CMD_INFO answered %u times%s\n",
                charger.outputReports(), charger.violations(), charger.violations() ? ", first: " : "",
                charger.firstViolation().c_str(), charger.charger().requestCount(CMD_INFO),
                charger.unplugged() ? ", pulled out" : "");
    return charger.violations() == 0 && flashAsExpected ? 0 : 1;
}
