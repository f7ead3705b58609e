// The version line logged for a charger that passes the compatibility check.
// (Which text each failing rule logs, the update's fault rows show.)
#include "deviceinfo.h"
#include "recordfixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Success line

TEST(DeviceVersionLine, Formats) {
    struct Case {
        const char* name;
        std::function<void(DeviceInfo&)> edit;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"full line", [](DeviceInfo&) {}, "√ HW Ver2.3.9,App Ver1.2.3,Boot Ver1.4.11\n"},
        {"appVersion bits 24..31 ignored", [](DeviceInfo& i) { i.appVersion = 0xAB010203; },
         "√ HW Ver2.3.9,App Ver1.2.3,Boot Ver1.4.11\n"},
        {"hwBuild 0x0102", [](DeviceInfo& i) { i.hwBuild = 0x0102; },
         "√ HW Ver2.3.258,App Ver1.2.3,Boot Ver1.4.11\n"},
        {"numbers unsigned",
         [](DeviceInfo& i) {
             i.hwMajor = 255;
             i.bootBuild = 65535;
             i.appVersion = 0x00FFFEFD;
         },
         "√ HW Ver255.3.9,App Ver255.254.253,Boot Ver1.4.65535\n"},
    };
    for (const Case& c : cases) {
        DeviceInfo info = matchingInfo();
        c.edit(info);
        EXPECT_EQ(deviceVersionLine(info), c.expected) << c.name;
    }
}

} // namespace
