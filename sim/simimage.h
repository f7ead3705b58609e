// Firmware images that suit a simulated charger, as the Qt programs and tests
// hold them (simfirmware.h has the plain ones).
#pragma once

#include "prgimage.h"
#include "simfirmware.h"

#include <QByteArray>

// The bytes of firmwareLikeBytes.
QByteArray firmwareLikePayload(int bytes);
