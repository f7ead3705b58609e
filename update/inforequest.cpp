// The CMD_INFO exchange, one request and one wait, on the update's frame operations.
#include "inforequest.h"

#include "framechannel.h"

InfoReply requestDeviceInfo(CHidCmd& channel, CFrameCodec& codec, uint8_t* frameBuffer, uint32_t capacity,
                            DeviceInfo& info) {
    const uint8_t request[] = {CMD_INFO};
    uint32_t frameLength = 0;
    if (!sendRequestFrame(channel, codec, frameBuffer, capacity, request, sizeof request,
                          INFO_WRITE_TIMEOUT_MS, frameLength))
        return InfoReply::SendFailed;
    const FrameRecord* reply = awaitReply(channel, codec, INFO_REPLY_WAIT_MS);
    // The reply is dereferenced only once its echo has been accepted, so the order of these two
    // tests matters. A missing reply, a wrong echo and an unreadable record all give None, which
    // callers cannot tell apart.
    if (!replyEchoes(reply, CMD_INFO) || !deviceInfoFromReply(*reply, info))
        return InfoReply::None;
    return InfoReply::Received;
}
