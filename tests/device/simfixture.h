// The command channel over the simulated charger in virtual time: the fixture
// the channel and charger tests share.
#pragma once

#include "chidcmd.h"
#include "framechannel.h"
#include "hidlink.h"
#include "simsession.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

class SimChannelTest : public ::testing::Test {
protected:
    bool open() { return channel.open(CHARGER_VENDOR_ID, CHARGER_PRODUCT_ID); }

    // One request as the update makes it: a 1000-byte frame buffer, build, send, wait.
    const FrameRecord* exchange(const Bytes& payload, int waitMs, bool* sent = nullptr) {
        uint8_t frame[1000] = {};
        const uint32_t length =
            buildRequest(codec, frame, sizeof frame, payload.data(), static_cast<int>(payload.size()));
        const bool ok = sendFrame(channel, frame, length, 1000);
        if (sent)
            *sent = ok;
        return ok ? awaitReply(channel, codec, waitMs) : nullptr;
    }

    std::vector<Bytes> reports(bool toDevice) const {
        std::vector<Bytes> out;
        for (const SimTranscriptEntry& e : sim.transcript())
            if (e.toDevice == toDevice)
                out.push_back(e.bytes);
        return out;
    }

    // data bytes after report ID 0, zero-padded to a 64-byte report
    static Bytes padded(const Bytes& data) {
        Bytes r(65, 0);
        std::copy(data.begin(), data.end(), r.begin() + 1);
        return r;
    }

    SimSession session;
    VirtualClock& clock = session.clock;
    SimCharger& charger = session.charger;
    SimPlatform& sim = session.platform;
    CHidCmd channel{session.link};
    CFrameCodec codec{HOST_ADDRESS};
};

inline Bytes rangePayload(uint8_t command, uint32_t address, uint32_t length) {
    uint8_t p[RANGE_REQUEST_LENGTH];
    encodeRangeRequest(p, command, address, length);
    return Bytes(p, p + sizeof p);
}

inline Bytes writePayload(uint32_t address, const Bytes& data) {
    FrameRecord r{};
    encodeWriteRequest(r, address, data.data(), static_cast<uint32_t>(data.size()));
    return Bytes(r.payload, r.payload + r.length);
}
