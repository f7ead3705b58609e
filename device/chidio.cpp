#include "chidio.h"

#include "hidlayer.h"

CHidIO::~CHidIO() {
    closeHidDevice();
}

bool CHidIO::open(uint16_t vendorId, uint16_t productId) {
    if (!findHidDevice(vendorId, productId)) {
        opened = false;
        return false;
    }
    const bool ok = openHidDevice(0);
    inputReportLength = deviceTable[0].inputReportLength;
    outputReportLength = deviceTable[0].outputReportLength;
    opened = ok;
    return ok;
}
