// Picks the backend of the operating system the program was built for.
#include "hidplatform.h"

#if defined(__linux__)
#include "linux_hidraw.h"
using SystemHidPlatform = LinuxHidraw;
#elif defined(_WIN32)
#include "windows_hid.h"
using SystemHidPlatform = WindowsHid;
#else
#error "No HID backend for this operating system: device/ has linux_hidraw and windows_hid only."
#endif

std::unique_ptr<HidPlatform> makeSystemHidPlatform() {
    return std::make_unique<SystemHidPlatform>();
}
