// Picks the backend of the operating system the program was built for.
#include "hidplatform.h"

#if defined(__linux__)
#include "linux_hidraw.h"
#else
#error "No HID backend for this operating system: device/ has linux_hidraw only so far."
#endif

std::unique_ptr<HidPlatform> makeSystemHidPlatform() {
    return std::make_unique<LinuxHidraw>();
}
