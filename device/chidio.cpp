/*
 * Opens a HID interface through a link others may share, keeping that open's serial so close() can
 * tell its own handle from a later one.
 */
#include "chidio.h"

#include "hidlayer.h"

CHidIO::CHidIO() : CHidIO(defaultHidLink()) {}

CHidIO::CHidIO(HidLink& link) : hidLink(link) {}

CHidIO::~CHidIO() {
    close();
}

void CHidIO::close() {
    if (openedSerial != 0 && hidLink.openSerial() == openedSerial)
        hidLink.closeHidDevice();
    openedSerial = 0;
    opened = false;
}

bool CHidIO::open(uint16_t vendorId, uint16_t productId) {
    // A failed search leaves openedSerial as it was, so close() can still release a handle from an
    // earlier open.
    if (!hidLink.findHidDevice(vendorId, productId)) {
        opened = false;
        return false;
    }
    const bool ok = hidLink.openHidDevice(0);
    inputReportLength = hidLink.deviceTable[0].inputReportLength;
    outputReportLength = hidLink.deviceTable[0].outputReportLength;
    opened = ok;
    openedSerial = ok ? hidLink.openSerial() : 0;
    return ok;
}
