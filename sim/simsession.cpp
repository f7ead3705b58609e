/*
 * Installs the session's clock and platform, and removes them after closing the device.
 */
#include "simsession.h"

#include "hidlayer.h"
#include "hidplatform.h"
#include "linkclock.h"

SimSession::SimSession() {
    setLinkClock(&clock);
    setHidPlatform(&platform);
}

SimSession::~SimSession() {
    closeHidDevice();
    setHidPlatform(nullptr);
    setLinkClock(nullptr);
}
