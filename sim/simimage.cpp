/*
 * Hands the plain generator's bytes to Qt callers as a copy.
 */
#include "simimage.h"

QByteArray firmwareLikePayload(int bytes) {
    const std::vector<uint8_t> payload = firmwareLikeBytes(size_t(bytes));
    return QByteArray(reinterpret_cast<const char*>(payload.data()), bytes);
}
