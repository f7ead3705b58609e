// voltrim-uhid-charger: the simulated charger as a kernel HID device for as
// long as the program runs, for programs that are not ours to drive it (the
// Windows backend under wine in the real-kernel test, or by hand). Prints the
// charger's node once it exists; on SIGTERM or SIGINT destroys the device and
// prints what came in. Exits non-zero when an output report broke the format.
#include "uhidcharger.h"

#include "framecodec.h"

#include <csignal>
#include <cstdio>
#include <string>

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the device thread starts, so that only sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    UhidChargerConfig config;
    config.uniq = "voltrim-uhid-charger";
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
    std::printf("uhid-charger: %u output reports, %u broke the format%s%s, CMD_INFO answered %u times\n",
                charger.outputReports(), charger.violations(), charger.violations() ? ", first: " : "",
                charger.firstViolation().c_str(), charger.charger().requestCount(CMD_INFO));
    return charger.violations() == 0 ? 0 : 1;
}
