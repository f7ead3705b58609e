// voltrim-wine-info.exe: the Windows backend's part of the real-kernel test.
// Under wine in the guest, wine's HID bus reads the uhid charger's hidraw node
// and offers it through SetupAPI and hid.dll; this program finds it through
// our Windows backend and exchanges one CMD_INFO request and reply with it.
// Qt-free. Prints "wine-test: N passed, M failed" last.
#include "chidcmd.h"
#include "framechannel.h"
#include "framecodec.h"
#include "hidlink.h"
#include "inforecord.h"
#include "linkclock.h"
#include "windows_hid.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// wine's HID bus finds the charger a while after wine starts, and the first
// wine process of a boot starts the bus.
constexpr uint64_t DISCOVERY_LIMIT_MS = 60000;
constexpr uint32_t DISCOVERY_PAUSE_MS = 500;
constexpr int INFO_REPLY_WAIT_MS = 2000;

int finish(bool ok, const char* why) {
    std::printf("wine-info: %s\n", why);
    std::printf("wine-test: %d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    std::fflush(stdout);
    return ok ? 0 : 1;
}

std::string field(const uint8_t* text, size_t width) {
    return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), width));
}

} // namespace

int main() {
    WindowsHid backend;
    LinkClock& clock = systemClock();
    HidLink link(backend, clock);
    link.setFailureSink([](const HidFailure& f) {
        std::fprintf(stderr, "voltrim: %s %s: %s (%d)\n", f.operation.c_str(), f.path.c_str(),
                     f.reason.c_str(), f.code);
    });

    const uint64_t started = clock.nowMs();
    bool found = false;
    while (!(found = link.findHidDevice(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID)) &&
           clock.nowMs() - started < DISCOVERY_LIMIT_MS)
        clock.sleepMs(DISCOVERY_PAUSE_MS);
    if (!found)
        return finish(false, "no charger among the HID interfaces");
    std::printf("wine-info: found %s after %llu ms, report lengths %u in, %u out\n",
                link.deviceTable[0].path.c_str(), static_cast<unsigned long long>(clock.nowMs() - started),
                link.deviceTable[0].inputReportLength, link.deviceTable[0].outputReportLength);

    CHidCmd channel(link);
    if (!channel.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID))
        return finish(false, "the charger was found but did not open");
    CFrameCodec codec(HOST_ADDRESS);
    uint8_t frame[1000] = {};
    const uint8_t request[] = {CMD_INFO};
    const uint32_t length = buildRequest(codec, frame, sizeof frame, request, sizeof request);
    if (!sendFrame(channel, frame, length, 1000))
        return finish(false, "the CMD_INFO request could not be written");
    const FrameRecord* reply = awaitReply(channel, codec, INFO_REPLY_WAIT_MS);
    if (reply == nullptr)
        return finish(false, "no reply to CMD_INFO");
    DeviceInfo info;
    if (!replyEchoes(reply, CMD_INFO) || reply->length != DEVICE_INFO_SIZE || !deviceInfoFromReply(*reply, info))
        return finish(false, "the reply is not an information record");
    std::printf("wine-info: the charger says %s %s, boot mode %u\n",
                field(info.manufacturer, sizeof info.manufacturer).c_str(), field(info.model, sizeof info.model).c_str(),
                info.bootMode);
    return finish(true, "CMD_INFO exchanged through SetupAPI, hid.dll and overlapped I/O");
}
