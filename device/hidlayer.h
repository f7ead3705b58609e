// The process's HID layer: the link on the system's own HID interfaces that
// the window, and every worker it starts, use unless they are given another.
// As a library context, main builds it (SystemHidLink) before the application
// and the window and keeps it until it returns; a process that ends through
// exit() never takes it down. So no order in which globals are first touched
// or destroyed decides whether a worker still has its link.
#pragma once

#include "hidlink.h"

#include <memory>

class SystemHidLink {
public:
    // Becomes the process's link, when there is none yet.
    SystemHidLink();
    ~SystemHidLink();
    SystemHidLink(const SystemHidLink&) = delete;
    SystemHidLink& operator=(const SystemHidLink&) = delete;

    HidLink& link() { return hidLink; }

private:
    std::unique_ptr<HidPlatform> platform;
    HidLink hidLink; // after the backend it uses; goes before it
};

// The link of the SystemHidLink that main built. Called without one, it says
// so on standard error and ends the process: nothing but a program's own main
// may decide when the system's link exists.
HidLink& defaultHidLink();
